// The hand-over to the requester thread and the native requesters, with the
// console prompts for every kind the platform's console requesters do not
// cover (string, list, font, colour).
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/sysinfo.h"
#include "platform/linux/thread.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/requesters/console_requesters.h"
#include "platform/requesters/gtk_requesters.h"
#include "platform/requesters/gtk_thread_state.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"

namespace qz {

// Holds one request at a time. The caller fills the fields, RunRequest publishes them by storing
// the code, and from then on the block belongs to the requester thread until the code is
// kRequestIdle again.
RequestBlock g_requestBlock{};
RequesterThreadState g_requesterState{};

namespace {

RequesterWaitHook g_waitHook = nullptr;
bool g_gtkAllowed = true;
::Display* g_parentDisplay = nullptr;
unsigned long g_parentWindow = 0;
bool g_parentGrabbed = false;

std::FILE* g_in = nullptr;
std::FILE* g_out = nullptr;
std::FILE* In() { return g_in ? g_in : stdin; }
std::FILE* Out() { return g_out ? g_out : stdout; }

// One line without its line feed; false at the end of input, which every
// prompt takes as cancel.
bool ReadLine(std::string* line, std::size_t limit = 1024) {
  // The extra byte is for the terminator, so up to `limit` bytes are read, the line feed counted
  // among them.
  std::vector<char> buffer(limit + 1);
  std::fflush(Out());
  if (!std::fgets(buffer.data(), static_cast<int>(buffer.size()), In())) return false;
  std::size_t n = std::strlen(buffer.data());
  if (n > 0 && buffer[n - 1] == '\n') --n;
  if (n > 0 && buffer[n - 1] == '\r') --n;
  line->assign(buffer.data(), n);
  return true;
}

// The copy comes from MemAlloc and goes to the caller, who must release it; null when there is no
// memory.
char* MemCopy(const std::string& text) {
  char* copy = static_cast<char*>(MemAlloc(text.size() + 1, 0));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Resets the answer fields alone. The question fields keep what the last request left there, so
// each requester must set every field its dialog reads.
void ClearResults(RequestBlock& r) {
  r.result = 0;
  r.resultFolder = r.resultNames = nullptr;
  r.resultCount = 0;
  r.resultColour = -1;
  r.resultIndex = -1;
}

// Returns 0 both for an answer and for a cancel; the caller tells them apart by the text, which
// stays null on cancel. An empty line is an answer and gives an empty string.
int ConsoleString(const char* prompt, int mode, int maxLength, char** text) {
  *text = nullptr;
  for (;;) {
    PrintTo(Out(), "%s: ", prompt ? prompt : "");
    std::string line;
    if (!ReadLine(&line)) return 0;
    // A limit of zero or less means no limit.
    if (maxLength > 0 && line.size() > static_cast<std::size_t>(maxLength)) {
      PrintTo(Out(), "String too long, %d characters max. Try again.\n", maxLength);
      continue;
    }
    if (mode == 3) {
      bool digits = true;
      for (char c : line) digits = digits && c >= '0' && c <= '9';
      if (!digits) {
        PrintTo(Out(), "Only numbers accepted, try again.\n");
        continue;
      }
    }
    *text = MemCopy(line);
    return *text ? 0 : ERR_MEM;
  }
}

int ConsoleList(const char* body, const char* entries, int* index) {
  *index = -1;
  PrintTo(Out(), "%s\n", body ? body : "");
  int n = 0;
  // The entries lie one after another, each with its terminator, and an empty one ends the list:
  // "red\0blue\0\0" prints (1) red and (2) blue. Typing 2 then gives index 1.
  for (const char* e = entries ? entries : ""; *e; e += std::strlen(e) + 1)
    PrintTo(Out(), "(%d) %s\n", ++n, e);
  for (;;) {
    PrintTo(Out(), "Your choice: ");
    std::string line;
    if (!ReadLine(&line) || line.empty()) return 0;
    char* end = nullptr;
    long choice = std::strtol(line.c_str(), &end, 10);
    if (end != line.c_str() && choice >= 1 && choice <= n) {
      *index = static_cast<int>(choice - 1);
      return 0;
    }
    PrintTo(Out(), "Invalid choice. Valid choices between 1 and %d, try again.\n", n);
  }
}

int ConsoleFont(FontRequestResult* result) {
  std::memset(result, 0, sizeof *result);
  PrintTo(Out(), "Enter font name: ");
  std::string name;
  // An empty name cancels, and the cleared result with its empty family tells the caller so.
  if (!ReadLine(&name, 256) || name.empty()) return 0;
  for (;;) {
    PrintTo(Out(), "Enter font size: ");
    std::string size;
    if (!ReadLine(&size)) return 0;  // cancelled: the family stays empty
    if (!size.empty() && size[0] >= '0' && size[0] <= '9') {
      std::snprintf(result->family, sizeof result->family, "%s", name.c_str());
      result->size = std::atoi(size.c_str());
      // The same weight that FontWeightFromPango gives for a normal font.
      result->weight = 80;
      return 0;
    }
    PrintTo(Out(), "Error. Invalid size specified.\n");
  }
}

int ConsoleColour(std::int32_t* colour) {
  *colour = -1;
  for (;;) {
    PrintTo(Out(), "Enter RGB color in a hexadecimal notation: ");
    std::string line;
    if (!ReadLine(&line) || line.empty()) return 0;
    if (line[0] != '#') {
      PrintTo(Out(), "Error. Color must be prefixed with a '#' character.\n");
      continue;
    }
    // Seven characters are the '#' and six digits, so "#FF8000" passes and gives 0xFF8000. The
    // length is tested first, which keeps the loop's index inside the line.
    bool hex = line.size() == 7;
    for (std::size_t i = 1; hex && i < 7; ++i) hex = std::isxdigit(static_cast<unsigned char>(line[i])) != 0;
    if (!hex) {
      PrintTo(Out(), "Error. Color must use be 6 characters (two per red, green, blue).\n");
      continue;
    }
    *colour = static_cast<std::int32_t>(std::strtol(line.c_str() + 1, nullptr, 16));
    return 0;
  }
}

}  // namespace

void SetRequesterWaitHook(RequesterWaitHook hook) { g_waitHook = hook; }
void SetRequesterGtkAllowed(bool allowed) { g_gtkAllowed = allowed; }

// Passes the streams on as well, because system, file and path prompts run in the console
// requesters with stream pointers of their own.
void SetRequesterConsoleStreams(std::FILE* in, std::FILE* out) {
  g_in = in;
  g_out = out;
  SetConsoleRequesterStreams(in, out);
}

// Stored for the next requests; RunRequest reads these values each time it hands a request over.
void SetRequesterParent(void* xdisplay, unsigned long window, bool grabbed) {
  g_parentDisplay = static_cast<::Display*>(xdisplay);
  g_parentWindow = window;
  g_parentGrabbed = grabbed;
}

// Returns 1 when a dialog can be asked for and 0 when the caller must use the console. The checks
// run from cheap to costly, and a running thread answers before any of the later ones.
int EnsureRequesterThread() {
  if (!g_gtkAllowed) return 0;
  if (g_platform.haveRequesterThread) return 1;
  // A thread that did not stop in time may still be inside the toolkit:
  // no second one beside it.
  if (g_platform.requesterAbandoned) return 0;
  // An open connection already proves that there is an X server; without one, a short-lived
  // connection finds out.
  if (!FirstScreenConnection()) {
    ::Display* probe = XOpenDisplay(nullptr);
    if (!probe) return 0;
    XCloseDisplay(probe);
  }
  // Only now: without an X server (the report that there is none) the
  // toolkit would be opened for nothing.
  BindToolkitLibraries();
  // The flag is set by the binding just above, so it cannot be tested earlier.
  if (!g_optionalLibraries.gtkGroup) return 0;
  return StartGtkRequesterThread() ? 1 : 0;
}

bool StopRequesterThread() { return StopRequesterThreadWithin(kRequesterStopMs); }

// Hands the filled request block to the requester thread and blocks until it is answered. On
// return the result fields may be read, and a result of -1 means that no dialog could answer.
void RunRequest(int code) {
  // Cleared first, so that a request without a parent does not inherit the window of the one
  // before; PrepareDialog takes 0 as no parent.
  g_requesterState.parentWindow = 0;
  g_requesterState.parentDisplayName[0] = '\0';
  bool regrab = false;
  if (g_parentDisplay && g_parentWindow && !g_platform.adapterInstalled) {
    g_requesterState.parentWindow = g_parentWindow;
    std::snprintf(g_requesterState.parentDisplayName, sizeof g_requesterState.parentDisplayName, "%s",
                  DisplayString(g_parentDisplay));
    // A full-screen window holds the pointer and keyboard: let the dialog
    // have them while it is up.
    if (g_parentGrabbed) {
      XUngrabPointer(g_parentDisplay, CurrentTime);
      XUngrabKeyboard(g_parentDisplay, CurrentTime);
      // The ungrab requests wait in Xlib's output buffer until flushed, and the loop below might
      // not send them before the dialog needs the pointer.
      XFlush(g_parentDisplay);
      regrab = true;
    }
  }
  // The release store makes the plain fields written before it visible to the thread, which loads
  // the code with acquire. Every field must be filled by now.
  g_requestBlock.code.store(code, std::memory_order_release);
  // A thread told to stop answers the request (Cancel) or leaves it
  // untouched when it ends first: then the dialog could not be made.
  while (g_requestBlock.code.load(std::memory_order_acquire) == code) {
    if (g_platform.requesterEnded.load(std::memory_order_acquire)) {
      g_requestBlock.result = -1;
      // Nobody else will reset the code once the thread has ended, so the waiter does it, leaving
      // the block ready for another request.
      g_requestBlock.code.store(kRequestIdle, std::memory_order_release);
      break;
    }
    // A hook takes the place of the event reading and is called once per round, about every 20
    // milliseconds.
    if (g_waitHook) {
      g_waitHook();
    } else {
      // Read what the servers sent into each connection's own queue, where
      // the event pump finds it afterwards: nothing is thrown away.
      for (ScreenConnection* c = FirstScreenConnection(); c; c = c->next)
        if (c->display) XEventsQueued(c->display, QueuedAfterReading);
    }
    usleep(20000);
  }
  // Takes the grabs back only when this call gave them up.
  if (regrab) {
    XGrabPointer(g_parentDisplay, g_parentWindow, True, 0x204C, GrabModeAsync, GrabModeAsync, None, None,
                 CurrentTime);
    XGrabKeyboard(g_parentDisplay, g_parentWindow, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    XFlush(g_parentDisplay);
  }
}

int NativeSystemRequest(const char* title, const char* body, const char* buttons, int icon, int* choice) {
  *choice = 0;
  if (!EnsureRequesterThread()) {
    *choice = ConsoleSystemRequest(title, body, buttons);
    return 0;
  }
  std::string texts = buttons ? buttons : "";
  // Set 3 is the dialog's single OK button; set 4 makes buttons from the texts. The mapping below
  // gets the set by pointer and can replace it.
  int set = texts.empty() ? 3 : 4;
  // A writable copy for the mapping. The request block points into it, so it has to live until
  // RunRequest returns.
  std::vector<char> mapped(texts.begin(), texts.end());
  mapped.push_back('\0');
  if (!texts.empty()) MapRequesterButtons(mapped.data(), &set);
  RequestBlock& r = g_requestBlock;
  ClearResults(r);
  r.title = title;
  r.body = body;
  r.buttons = mapped.data();
  r.buttonSet = set;
  r.icon = icon;
  RunRequest(kRequestSystem);
  // SystemDialog turns every negative response into 0, so -1 can only mean that there was no
  // dialog. The body is then printed, so that the message still reaches the user.
  if (r.result == -1) {
    PrintTo(Out(), "%s\n", body ? body : "");
    std::fflush(Out());
    *choice = 0;
  } else {
    *choice = r.result;
  }
  return 0;
}

int NativeFileRequest(const char* title, const char* pattern, int mode, const char* folder, const char* file,
                      FileRequestResult* result) {
  *result = FileRequestResult{nullptr, nullptr, 0, 0};
  if (!EnsureRequesterThread()) {
    char dir[1024], name[1024];
    int ok = ConsoleFileRequest(title, mode == 2 ? kConsoleFileSave : kConsoleFileOpen, dir, sizeof dir, name,
                                sizeof name);
    if (!ok) return 0;
    MemPtr<char[]> folderCopy{MemCopy(dir)};
    std::size_t n = std::strlen(name);
    // Room for the name, its terminator and the one that ends the list: "a.txt" needs 7 bytes.
    // Only the name itself is copied in, so both terminators come from the allocation.
    auto names = MemAllocPtr<char[]>(n + 2, 1);
    // If just one allocation succeeded, its owner releases it here.
    if (!folderCopy || !names) return ERR_MEM;
    std::memcpy(names.get(), name, n);
    result->folder = folderCopy.release();
    result->names = names.release();
    result->count = 1;
    result->ok = 1;
    return 0;
  }
  RequestBlock& r = g_requestBlock;
  ClearResults(r);
  r.title = title;
  r.patterns = pattern;
  // Mode 2 saves, mode 1 opens several files, and other modes open one.
  r.save = mode == 2;
  r.multiSelect = mode == 1;
  r.folder = folder;
  r.file = file;
  RunRequest(kRequestFile);
  // Folder and names now belong to the caller. The status is 1 when files were chosen, 0 on cancel
  // and -1 on failure.
  result->folder = r.resultFolder;
  result->names = r.resultNames;
  result->count = r.resultCount;
  result->ok = r.result;
  return 0;
}

int NativePathRequest(const char* title, int mode, const char* initial, char** path) {
  *path = nullptr;
  if (!EnsureRequesterThread()) {
    // Eight bytes are enough for the name, as the path modes fill it with an empty string.
    char dir[1024], name[8];
    if (!ConsoleFileRequest(title, mode == 2 ? kConsolePathSave : kConsolePath, dir, sizeof dir, name,
                            sizeof name))
      return 0;
    *path = MemCopy(dir);
    return *path ? 0 : ERR_MEM;
  }
  RequestBlock& r = g_requestBlock;
  ClearResults(r);
  r.title = title;
  r.save = mode == 2;
  r.folder = initial;
  RunRequest(kRequestPath);
  if (r.result == 1) {
    *path = r.resultFolder;
  } else {
    MemFree(r.resultFolder);
  }
  return 0;
}

int NativeStringRequest(const char* title, const char* prompt, const char* defaultText, int mode,
                        int maxLength, int hidden, char** text) {
  *text = nullptr;
  if (!EnsureRequesterThread()) return ConsoleString(prompt, mode, maxLength, text);
  RequestBlock& r = g_requestBlock;
  ClearResults(r);
  r.title = title;
  r.body = prompt;
  r.defaultText = defaultText;
  r.buttonSet = mode;
  r.maxLength = maxLength;
  r.hidden = hidden;
  // The requester thread writes the string straight through this pointer, so the caller's variable
  // must stay valid until RunRequest returns.
  r.stringResult = text;
  RunRequest(kRequestString);
  if (r.result != 1 && *text) {
    MemFree(*text);
    *text = nullptr;
  }
  return 0;
}

int NativeListRequest(const char* title, const char* body, const char* entries, int initial, int* index) {
  *index = -1;
  if (!EnsureRequesterThread()) return ConsoleList(body, entries, index);
  RequestBlock& r = g_requestBlock;
  ClearResults(r);
  r.title = title;
  r.body = body;
  r.entries = entries;
  r.initialIndex = initial;
  RunRequest(kRequestList);
  *index = r.result == 1 ? r.resultIndex : -1;
  return 0;
}

int NativeFontRequest(const char* title, const char* family, int size, FontRequestResult* result) {
  std::memset(result, 0, sizeof *result);
  // The order matters: EnsureRequesterThread binds the toolkit, and Pango's handle can be set only
  // after that. FontDialog reads its answer through Pango, so without it the console asks instead.
  if (!EnsureRequesterThread() || !OptLibHandle(OptLib::Pango)) return ConsoleFont(result);
  RequestBlock& r = g_requestBlock;
  ClearResults(r);
  r.title = title;
  r.fontFamily = family;
  r.fontSize = size;
  r.fontResult = result;
  RunRequest(kRequestFont);
  // An empty family is the sign of a cancel, as with the console prompt.
  if (r.result != 1) result->family[0] = '\0';
  return 0;
}

int NativeColorRequest(const char* title, std::int32_t initial, std::int32_t* colour) {
  *colour = -1;
  if (!EnsureRequesterThread()) return ConsoleColour(colour);
  RequestBlock& r = g_requestBlock;
  ClearResults(r);
  r.title = title;
  r.initialColour = initial;
  RunRequest(kRequestColor);
  *colour = r.result == 1 ? r.resultColour : -1;
  return 0;
}

}  // namespace qz
