/*
 * Sends each kind of requester either to an installed plug-in adapter or to the built-in dialogs.
 * Every front end follows the same path: preset the result to its cancelled value, ask AdapterFor,
 * then call the adapter with a tag list, end quietly, or name the parent window and call the
 * built-in requester. The adapter, its flags and the parent callback are shared state in
 * g_displayLib. Texts from an adapter are copied and then given back through its FreeRequest, so
 * callers deal only with memory from MemAlloc.
 */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display_state.h"
#include "display/requesters_adapter.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"
#include "runtime/startup.h"

namespace qz {

namespace {

// Names the owning display's window to the built-in requesters.
void UpdateParent() {
  if (g_displayLib.requesterParentUpdate) g_displayLib.requesterParentUpdate();
}

// The adapter when one is installed for this requester kind. A foreign
// call-kind adapter is never called: *skip tells the caller to end the
// request without a result.
const QzRequesterAdapter* AdapterFor(std::uint32_t bit, bool* skip) {
  *skip = false;
  if (!g_displayLib.requesterAdapter || !(g_displayLib.requesterAdapterFlags & bit)) return nullptr;
  // Null therefore has two meanings: with *skip false the caller goes on to the built-in
  // requester, with *skip true it returns 0 and leaves the result as cancelled.
  if (g_displayLib.requesterAdapter->callKind == QZ_ADAPTERCALL_FOREIGN) {
    *skip = true;
    return nullptr;
  }
  return g_displayLib.requesterAdapter;
}

// Collects the optional arguments of an adapter call. End() adds the closing zero tag and returns
// a pointer into the vector, so it must come last, and the list must live until the adapter
// returns.
struct TagList {
  std::vector<QzAdapterTag> tags;
  void Add(std::uint32_t tag, uintptr_t value) { tags.push_back(QzAdapterTag{tag, 0, value}); }
  const QzAdapterTag* End() {
    tags.push_back(QzAdapterTag{0, 0, 0});
    return tags.data();
  }
};

// Takes a length because file lists hold NULs between the names. The extra NUL it adds then closes
// such a list with an empty entry.
char* MemCopy(const char* text, std::size_t n) {
  char* copy = static_cast<char*>(MemAlloc(n + 1, 0));
  if (copy) {
    std::memcpy(copy, text, n);
    copy[n] = '\0';
  }
  return copy;
}

// The order matters: the index is the `kind` of ShowMessageBox and also the number PresetOf
// reports to adapters.
const char* const kPresetButtons[] = {"OK", "OK|Cancel", "Yes|No", "Yes|No|Cancel"};

// The standard set a buttons text names (case-insensitive), or -1.
int PresetOf(const char* buttons) {
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(buttons, kPresetButtons[i]) == 0) return i;
  return -1;
}

int MessageRequesterHook(const char* title, const char* body, const char* buttons, int kind) {
  int choice = 0;
  // The hook's kind is passed as the icon, while the button kind is fixed at 0, so missing buttons
  // become "OK". The error code is dropped.
  ShowMessageBox(0, title, body, buttons, 0, kind, &choice);
  return choice;
}

// Returns 1 for a chosen file, 0 when cancelled, else the error code. `folder` and `file` work
// both ways: they supply the initial selection and are overwritten only after a choice, cut to
// their sizes if too long.
int FileRequesterHook(const char* title, const char* pattern, char* folder, std::size_t folderSize,
                      char* file, std::size_t fileSize) {
  FileRequesterResult result{};
  int rc = ShowFileRequester(0, title, 0, pattern, folder, file, 0, &result);
  if (rc != 0) return rc;
  if (!result.folder) return 0;
  std::snprintf(folder, folderSize, "%s", result.folder);
  std::snprintf(file, fileSize, "%s", result.files ? result.files : "");
  MemFree(result.folder);
  MemFree(result.files);
  return 1;
}

}  // namespace

void SetRequesterAdapterPhaseQuery(bool (*inStartupPhase)()) {
  g_displayLib.requesterStartupPhase = inStartupPhase;
}

// Keeps the pointer, not a copy. An installed adapter blocks later ones only if it is exclusive;
// otherwise the new one replaces it for all requester kinds, even those its flags leave out.
// Without a phase query the call is refused.
int SetRequesterAdapter(const QzRequesterAdapter* adapter, std::uint32_t flags) {
  if (!CheckAppletVersion(6, 0)) {
    SetErrorDetail("6.0");
    return ERR_OLDAPPLET;
  }
  if (!adapter || !(adapter->capabilities & kPluginCapsRequesterAdapter)) return ERR_WRONGUSAGE;
  if (!g_displayLib.requesterStartupPhase || !g_displayLib.requesterStartupPhase()) return ERR_SETADAPTER;
  if (g_displayLib.requesterAdapter && (g_displayLib.requesterAdapterFlags & REQADAPTER_EXCLUSIVE))
    return ERR_SETADAPTER;
  g_displayLib.requesterAdapter = adapter;
  g_displayLib.requesterAdapterFlags = flags;
  return 0;
}

void ForgetRequesterAdapter() {
  g_displayLib.requesterAdapter = nullptr;
  g_displayLib.requesterAdapterFlags = 0;
}

int ShowMessageBox(uintptr_t window, const char* title, const char* body, const char* buttons, int kind,
                   int icon, int* choice) {
  *choice = 0;
  if (!buttons || !*buttons) buttons = kPresetButtons[(kind >= 0 && kind <= 3) ? kind : 0];
  bool skip;
  if (const QzRequesterAdapter* a = AdapterFor(REQADAPTER_MESSAGEBOX, &skip)) {
    TagList tags;
    tags.Add(1, reinterpret_cast<uintptr_t>(buttons));
    int preset = PresetOf(buttons);
    // Tag 2 is sent only for a standard set: "yes|no" gives 2, while "Save|Quit" is passed as text
    // in tag 1 alone.
    if (preset >= 0) tags.Add(2, static_cast<uintptr_t>(preset));
    return a->SystemRequest(window, title, body, tags.End(), choice);
  }
  if (skip) return 0;
  UpdateParent();
  return NativeSystemRequest(title, body, buttons, icon, choice);
}

int ShowPathRequester(uintptr_t window, const char* title, int mode, const char* initial, std::int32_t first,
                      char** path) {
  *path = nullptr;
  bool skip;
  if (const QzRequesterAdapter* a = AdapterFor(REQADAPTER_PATH, &skip)) {
    TagList tags;
    // The step through uint32_t stops sign extension: -1 arrives as 0xFFFFFFFF instead of filling
    // all 64 bits. The other front ends do the same.
    tags.Add(1, static_cast<uintptr_t>(static_cast<std::uint32_t>(first)));
    if (initial) tags.Add(2, reinterpret_cast<uintptr_t>(initial));
    char* text = nullptr;
    int rc = a->PathRequest(window, title, mode == 2, tags.End(), &text);
    if (rc != 0) return rc;
    // No text with a zero return code means cancelled, so *path stays null. The copy is made
    // before the adapter's text is released.
    if (text) {
      *path = MemCopy(text, std::strlen(text));
      a->FreeRequest(1, text);
      if (!*path) return ERR_MEM;
    }
    return 0;
  }
  if (skip) return 0;
  UpdateParent();
  return NativePathRequest(title, mode, initial, path);
}

int ShowFileRequester(uintptr_t window, const char* title, int mode, const char* pattern, const char* folder,
                      const char* file, std::int32_t first, FileRequesterResult* result) {
  *result = FileRequesterResult{nullptr, nullptr, 0};
  // No pattern, an empty one and "#?" (alone) stand for every file.
  if (pattern && (!*pattern || std::strcmp(pattern, "#?") == 0)) pattern = nullptr;
  bool skip;
  if (const QzRequesterAdapter* a = AdapterFor(REQADAPTER_FILE, &skip)) {
    TagList tags;
    tags.Add(1, static_cast<uintptr_t>(static_cast<std::uint32_t>(first)));
    if (pattern) tags.Add(2, reinterpret_cast<uintptr_t>(pattern));
    if (folder) tags.Add(3, reinterpret_cast<uintptr_t>(folder));
    if (file) tags.Add(4, reinterpret_cast<uintptr_t>(file));
    char* text = nullptr;
    int rc = a->FileRequest(window, title, mode, tags.End(), &text);
    if (rc != 0) return rc;
    if (!text) return 0;
    // One full name, or with multi-select a run of full names ended by an
    // empty one: the first name's folder, then every file part.
    std::vector<std::string> names;
    for (const char* n = text; *n; n += std::strlen(n) + 1) {
      names.emplace_back(n);
      // A single name need not be followed by an empty one, so reading on would run past its end.
      // Only mode 1 promises the closing empty name.
      if (mode != 1) break;
    }
    a->FreeRequest(0, text);
    if (names.empty()) return 0;
    std::size_t slash = names[0].rfind('/');
    // Keeps the slash. A name without one gives an empty folder text rather than null, because
    // null would mean cancelled.
    std::string dir = slash == std::string::npos ? "" : names[0].substr(0, slash + 1);
    std::string files;
    // "/tmp/a.txt" and "/tmp/b.txt" give the folder "/tmp/", the files "a.txt" and "b.txt" each
    // with its NUL, and a count of 2.
    for (const std::string& n : names) {
      std::size_t s = n.rfind('/');
      files += s == std::string::npos ? n : n.substr(s + 1);
      files += '\0';
    }
    result->folder = MemCopy(dir.c_str(), dir.size());
    result->files = MemCopy(files.data(), files.size());
    if (!result->folder || !result->files) {
      MemFree(result->folder);
      MemFree(result->files);
      *result = FileRequesterResult{nullptr, nullptr, 0};
      return ERR_MEM;
    }
    result->count = static_cast<int>(names.size());
    return 0;
  }
  if (skip) return 0;
  // The built-in requester filters nothing for a pattern that begins with
  // "*" either.
  if (pattern && pattern[0] == '*') pattern = nullptr;
  FileRequestResult native{};
  UpdateParent();
  int rc = NativeFileRequest(title, pattern, mode, folder, file, &native);
  if (rc != 0) return rc;
  // On a choice the two texts pass to the caller without copying; otherwise they are freed here
  // and the result stays empty.
  if (native.ok == 1) {
    result->folder = native.folder;
    result->files = native.names;
    result->count = native.count;
  } else {
    MemFree(native.folder);
    MemFree(native.names);
  }
  return 0;
}

int ShowStringRequester(uintptr_t window, const char* title, const char* body, int kind, bool numbersOnly,
                        const char* defaultText, int maxLength, bool hidden, std::int32_t first,
                        char** text) {
  *text = nullptr;
  bool skip;
  if (const QzRequesterAdapter* a = AdapterFor(REQADAPTER_STRING, &skip)) {
    // Kinds 1 to 4 become the bits 1, 2, 4 and 8, and digits-only adds 16: kind 3 with numbersOnly
    // gives 20. The built-in requester instead gets kind 3 whenever numbersOnly is set.
    std::uint32_t modeWord = (kind >= 1 && kind <= 4) ? (1u << (kind - 1)) : 0;
    if (numbersOnly) modeWord |= 16;
    TagList tags;
    tags.Add(1, static_cast<uintptr_t>(static_cast<std::uint32_t>(first)));
    if (defaultText) tags.Add(2, reinterpret_cast<uintptr_t>(defaultText));
    if (maxLength > 0) tags.Add(3, static_cast<uintptr_t>(maxLength));
    char* answer = nullptr;
    int rc = a->StringRequest(window, title, body, modeWord, &answer, tags.End());
    if (rc != 0) return rc;
    if (answer) {
      *text = MemCopy(answer, std::strlen(answer));
      a->FreeRequest(2, answer);
      if (!*text) return ERR_MEM;
    }
    return 0;
  }
  if (skip) return 0;
  UpdateParent();
  return NativeStringRequest(title, body, defaultText, numbersOnly ? 3 : kind, maxLength, hidden ? 1 : 0,
                             text);
}

int ShowListRequester(uintptr_t window, const char* title, const char* body, const char* entries, int initial,
                      std::int32_t first, int* index) {
  *index = -1;
  bool skip;
  if (const QzRequesterAdapter* a = AdapterFor(REQADAPTER_LIST, &skip)) {
    TagList tags;
    tags.Add(1, static_cast<uintptr_t>(static_cast<std::uint32_t>(first)));
    // A negative start means no preselection, so the tag is left out.
    if (initial >= 0) tags.Add(2, static_cast<uintptr_t>(initial));
    return a->ListRequest(window, title, body, entries, index, tags.End());
  }
  if (skip) return 0;
  UpdateParent();
  return NativeListRequest(title, body, entries, initial, index);
}

// Reads "Sans|12|255" as family "Sans", size 12 and colour 255. Parts that are absent leave their
// fields alone, and so do weight and slant without a style bit, so the caller must set defaults
// first. A family too long for its field is cut.
void ParseAdapterFont(const char* text, std::uint32_t style, FontRequestResult* r) {
  const char* bar = std::strchr(text, '|');
  std::size_t n = bar ? static_cast<std::size_t>(bar - text) : std::strlen(text);
  if (n > sizeof r->family - 1) n = sizeof r->family - 1;
  std::memcpy(r->family, text, n);
  r->family[n] = '\0';
  if (bar) {
    r->size = std::atoi(bar + 1);
    if (const char* bar2 = std::strchr(bar + 1, '|')) r->colour = std::atoi(bar2 + 1);
  }
  static const std::int32_t kWeights[] = {0, 40, 50, 75, 80, 100, 180, 200, 205, 210, 215};
  // The lowest set bit wins: style 0x24 has bits 2 and 5, and the weight becomes 50.
  for (int bit = 0; bit < 11; ++bit)
    if (style & (1u << bit)) {
      r->weight = kWeights[bit];
      break;
    }
  if (style & 0x800)
    r->slant = 0;
  else if (style & 0x1000)
    r->slant = 100;
  else if (style & 0x2000)
    r->slant = 110;
  r->bold = (style & 0x4000) ? 1 : 0;
  r->italic = (style & 0x8000) ? 1 : 0;
  r->underline = (style & 0x10000) ? 1 : 0;
  r->strikeout = (style & 0x20000) ? 1 : 0;
}

int ShowFontRequester(uintptr_t window, const char* title, const char* family, int size, std::int32_t first,
                      FontRequestResult* result) {
  // The empty family left by this is what tells the caller that nothing was chosen.
  std::memset(result, 0, sizeof *result);
  bool skip;
  if (const QzRequesterAdapter* a = AdapterFor(REQADAPTER_FONT, &skip)) {
    TagList tags;
    tags.Add(1, static_cast<uintptr_t>(static_cast<std::uint32_t>(first)));
    if (family && *family) tags.Add(2, reinterpret_cast<uintptr_t>(family));
    if (size > 0) tags.Add(3, static_cast<uintptr_t>(size));
    char* text = nullptr;
    std::uint32_t style = 0;
    int rc = a->FontRequest(window, title, 0, &text, &style, tags.End());
    if (rc != 0) return rc;
    if (text) {
      // Set before parsing, as the default for an answer whose style word has no weight bit.
      result->weight = 80;
      ParseAdapterFont(text, style, result);
      a->FreeRequest(3, text);
    }
    return 0;
  }
  if (skip) return 0;
  UpdateParent();
  return NativeFontRequest(title, family, size, result);
}

int ShowColorRequester(uintptr_t window, const char* title, std::int32_t initial, std::int32_t first,
                       std::int32_t* colour) {
  *colour = -1;
  bool skip;
  if (const QzRequesterAdapter* a = AdapterFor(REQADAPTER_COLOR, &skip)) {
    TagList tags;
    tags.Add(1, static_cast<uintptr_t>(static_cast<std::uint32_t>(first)));
    if (initial != -1) tags.Add(2, static_cast<uintptr_t>(static_cast<std::uint32_t>(initial)));
    // All bits set stands for no choice, which keeps it apart from white, 0x00FFFFFF. In other
    // answers the top byte is dropped: 0xFF3366CC becomes 0x3366CC.
    std::uint32_t chosen = 0xFFFFFFFFu;
    int rc = a->ColorRequest(window, title, 0, &chosen, tags.End());
    if (rc != 0) return rc;
    *colour = chosen == 0xFFFFFFFFu ? -1 : static_cast<std::int32_t>(chosen & 0xFFFFFF);
    return 0;
  }
  if (skip) return 0;
  UpdateParent();
  return NativeColorRequest(title, initial, colour);
}

void SetRequesterParentUpdate(void (*update)()) { g_displayLib.requesterParentUpdate = update; }

void InstallRequesterFrontEnds() {
  SetMessageRequester(&MessageRequesterHook);
  SetFileRequester(&FileRequesterHook);
}

}  // namespace qz
