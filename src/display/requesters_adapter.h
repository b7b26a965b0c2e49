// The requester front ends: message box, path, file, string, list, font and
// colour requester. Each hands its request to an installed requester
// adapter (a plug-in that asked for that requester kind) or to the built-in
// requesters (GTK dialogs, console prompts).
#pragma once

#include <cstdint>

#include "display/display_adapter.h"
#include "platform/requesters/gtk_requesters.h"

namespace qz {

// Flags word of an installed requester adapter.
enum RequesterAdapterFlags : std::uint32_t {
  REQADAPTER_EXCLUSIVE = 1,
  REQADAPTER_MESSAGEBOX = 2,
  REQADAPTER_FILE = 4,
  REQADAPTER_PATH = 8,
  REQADAPTER_STRING = 16,
  REQADAPTER_LIST = 32,
  REQADAPTER_FONT = 64,
  REQADAPTER_COLOR = 128,
};

inline constexpr std::uint32_t kPluginCapsRequesterAdapter = 8192;

// The eight operations a requester adapter plug-in binds by name, typed in
// the public header. Each answers 0 or an error code; texts it returns are
// released with FreeRequest (kind 0 file, 1 path, 2 string, 3 font).
// `handle` is the plug-in's own record (its info block), kept for the host.
struct QzRequesterAdapter {
  void* handle;
  std::uint32_t capabilities;  // the plug-in's capability word
  std::uint32_t callKind;      // QZ_ADAPTERCALL_*
  QzSystemRequestFunc SystemRequest;
  QzFileRequestFunc FileRequest;
  QzPathRequestFunc PathRequest;
  QzStringRequestFunc StringRequest;
  QzListRequestFunc ListRequest;
  QzFontRequestFunc FontRequest;
  QzColorRequestFunc ColorRequest;
  QzFreeRequestFunc FreeRequest;
};

// The plug-in host's install call: 0, ERR_OLDAPPLET (applet before 6.0),
// ERR_WRONGUSAGE (no requester-adapter capability) or ERR_SETADAPTER (not
// during plug-in start-up, or an exclusive adapter is installed). The record
// must outlive the run.
int SetRequesterAdapter(const QzRequesterAdapter* adapter, std::uint32_t flags);
// Whether plug-ins are starting up; the plug-in host installs its query.
void SetRequesterAdapterPhaseQuery(bool (*inStartupPhase)());
// Tests and shutdown.
void ForgetRequesterAdapter();

// ---- Front ends -------------------------------------------------------------
// `window` is the X window (or adapter handle) of the display that owns the
// requester, 0 for none.

// buttons null or "": the kind chooses "OK" (0, 4), "OK|Cancel" (1),
// "Yes|No" (2) or "Yes|No|Cancel" (3). *choice: buttons count 1, 2, ...
// from the left, the rightmost 0.
int ShowMessageBox(uintptr_t window, const char* title, const char* body, const char* buttons, int kind,
                   int icon, int* choice);

// *path: a MemAlloc copy, or null when cancelled.
int ShowPathRequester(uintptr_t window, const char* title, int mode, const char* initial, std::int32_t first,
                      char** path);

struct FileRequesterResult {
  char* folder;  // MemAlloc copy, null when cancelled
  char* files;   // MemAlloc, NUL-terminated names one after another
  int count;
};
// mode: 1 multi-select, 2 save, 0 load. A null pattern, the default pattern
// or "#?" means every file.
int ShowFileRequester(uintptr_t window, const char* title, int mode, const char* pattern, const char* folder,
                      const char* file, std::int32_t first, FileRequesterResult* result);

// kind 1..4 is the input kind; numbersOnly restricts to digits.
int ShowStringRequester(uintptr_t window, const char* title, const char* body, int kind, bool numbersOnly,
                        const char* defaultText, int maxLength, bool hidden, std::int32_t first, char** text);

// entries: NUL-terminated, ended by an empty entry. *index from 0, -1 when
// cancelled.
int ShowListRequester(uintptr_t window, const char* title, const char* body, const char* entries, int initial,
                      std::int32_t first, int* index);

// result->family empty when cancelled.
int ShowFontRequester(uintptr_t window, const char* title, const char* family, int size, std::int32_t first,
                      FontRequestResult* result);

// initial 0xRRGGBB or -1; *colour -1 when cancelled.
int ShowColorRequester(uintptr_t window, const char* title, std::int32_t initial, std::int32_t first,
                       std::int32_t* colour);

// Parses an adapter's font answer ("name|size|further") and style word.
void ParseAdapterFont(const char* text, std::uint32_t style, FontRequestResult* result);

// Routes the run's message and file requesters (error reports, the applet
// requester) through these front ends.
void InstallRequesterFrontEnds();

// Called before each built-in requester opens so that it can name its parent
// window (SetRequesterParent); null for none.
void SetRequesterParentUpdate(void (*update)());

}  // namespace qz
