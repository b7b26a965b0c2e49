// The built-in system requesters: GTK+ 2 dialogs on a requester thread of
// their own when the GTK group of optional libraries is bound and an X
// server can be reached, else prompts on the console. The script thread
// fills the process-wide request block, hands it over and waits, keeping
// its X connections pumped, until the requester thread marks it done.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qz {

enum RequestCode : int {
  kRequestIdle = 0,
  kRequestSystem = 1,
  kRequestFile = 2,
  kRequestPath = 3,
  kRequestString = 4,
  kRequestList = 5,
  kRequestFont = 6,
  kRequestColor = 7,
};

// One font for every caller of the font requester.
struct FontRequestResult {
  char family[256];
  std::int32_t size;
  std::int32_t weight;     // fontconfig scale: 0 thin .. 80 regular .. 215
  std::int32_t slant;      // 110 oblique, 100 italic, 0 upright
  std::int32_t underline;  // 0
  std::int32_t strikeout;  // 0
  std::int32_t bold;       // weight 180, 200 or 205
  std::int32_t italic;     // slant 100 or 110
  std::int32_t colour;     // 0
};

// Maps a Pango weight (100..1000) onto the fontconfig scale the text
// library uses, and fills the bold and italic flags.
std::int32_t FontWeightFromPango(int pangoWeight);
void SetFontStyleFlags(FontRequestResult* result);

// The hand-over block. Strings are owned by the caller unless noted.
struct RequestBlock {
  std::atomic<int> code;  // RequestCode; the requester thread clears it last
  int result;             // -1 when the dialog could not be created
  const char* title;
  const char* body;
  const char* buttons;   // system message, "|"-separated
  int buttonSet;         // system: 0 OK/Cancel .. 4 texts; string: mode
  int icon;              // system: 1 info, 2 error, 3 warning, 4 question
  const char* folder;    // file: initial folder; path: initial path
  const char* file;      // file: initial name
  const char* patterns;  // file: "|"-separated extensions or null
  int save;
  int multiSelect;
  char* resultFolder;  // MemAlloc block (file and path)
  char* resultNames;   // MemAlloc block, NUL-separated names
  int resultCount;
  const char* defaultText;
  char** stringResult;  // string: receives a MemAlloc copy or null
  int maxLength;
  int hidden;
  std::int32_t initialColour;  // 0xRRGGBB or -1
  std::int32_t resultColour;
  const char* entries;  // list: NUL-ended entries, ended by an empty one
  int initialIndex;
  int resultIndex;
  const char* fontFamily;
  int fontSize;
  FontRequestResult* fontResult;
};
extern RequestBlock g_requestBlock;

// 1 when the GTK requester thread serves requests (started on the first
// call), 0 to use the console.
int EnsureRequesterThread();
// Hands the filled block to the requester thread and waits until it is done.
void RunRequest(int code);
// Stops the requester thread: a dialog that is up is cancelled, and the
// thread is joined within kRequesterStopMs (see StopRequesterThreadWithin,
// which platform shutdown calls). True when it ended.
bool StopRequesterThread();

// Called every 20 ms while the script thread waits for a dialog. The display
// library installs a non-dispatching pump pass here that drops the input
// made on its windows (the dialog has the user's input) and keeps repaints,
// selection requests and close requests; without one, pending X events are
// read into each connection's queue and kept.
using RequesterWaitHook = void (*)();
void SetRequesterWaitHook(RequesterWaitHook hook);

// The parent window of the next request (0: none) and whether it holds the
// pointer and keyboard grab (full screen); the display layer sets it from
// the first open display before a request.
void SetRequesterParent(void* xdisplay, unsigned long window, bool grabbed);

// Test seam: the streams of every console prompt (null restores stdin and
// stdout); also passed to the console requesters of the platform layer.
void SetRequesterConsoleStreams(std::FILE* in, std::FILE* out);
// Test seam: 0 forces the console even when GTK could be used.
void SetRequesterGtkAllowed(bool allowed);

// The native requesters; each returns 0 or ERR_MEM.
struct FileRequestResult {
  char* folder;  // MemAlloc, or null
  char* names;   // MemAlloc, NUL-separated
  int count;
  int ok;  // 1 chosen, 0 cancelled, -1 failed
};
int NativeSystemRequest(const char* title, const char* body, const char* buttons, int icon, int* choice);
// mode: 2 save, 1 multi-select, 0 load.
int NativeFileRequest(const char* title, const char* pattern, int mode, const char* folder, const char* file,
                      FileRequestResult* result);
// *path receives a MemAlloc copy or null.
int NativePathRequest(const char* title, int mode, const char* initial, char** path);
// mode 3: numbers only. *text receives a MemAlloc copy or null (cancel).
int NativeStringRequest(const char* title, const char* prompt, const char* defaultText, int mode,
                        int maxLength, int hidden, char** text);
int NativeListRequest(const char* title, const char* body, const char* entries, int initial, int* index);
// An empty family in the result means cancelled.
int NativeFontRequest(const char* title, const char* family, int size, FontRequestResult* result);
int NativeColorRequest(const char* title, std::int32_t initial, std::int32_t* colour);

}  // namespace qz
