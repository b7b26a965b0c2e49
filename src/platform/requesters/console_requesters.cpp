/*
 * Asks the user by plain text on a pair of streams and hands back the same kind of result a dialog
 * would. Both requesters prompt through Out and read answers through ReadLine, which reports the
 * end of input so that they can cancel. A bad answer leads back to the prompt, so a call returns
 * on a valid answer or a cancel.
 */
#include "platform/requesters/console_requesters.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/sysinfo.h"

namespace qz {

namespace {

std::FILE* g_in = nullptr;
std::FILE* g_out = nullptr;

std::FILE* In() { return g_in ? g_in : stdin; }
std::FILE* Out() { return g_out ? g_out : stdout; }

// Reads one line of at most 1024 bytes without its line feed; false at the
// end of input.
bool ReadLine(std::string* line) {
  char buffer[1024];
  std::fflush(Out());
  // fgets keeps one byte for the terminator, so a call takes at most 1023 bytes of a line.
  if (std::fgets(buffer, sizeof(buffer), In()) == nullptr) return false;
  std::size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
  // The line feed goes first, so that "abc\r\n" ends as "abc".
  if (length > 0 && buffer[length - 1] == '\r') buffer[--length] = '\0';
  line->assign(buffer, length);
  return true;
}

// Cuts the text to fit and terminates it: with size 8, ten characters keep seven. Size 0 returns
// before size - 1 could wrap round.
void CopyOut(char* buffer, std::size_t size, const std::string& text) {
  if (size == 0) return;
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

void SetConsoleRequesterStreams(std::FILE* in, std::FILE* out) {
  g_in = in;
  g_out = out;
}

int ConsoleSystemRequest(const char* title, const char* body, const char* buttons) {
  (void)title;
  PrintTo(Out(), "%s\n", body ? body : "");
  if (buttons == nullptr || std::strchr(buttons, '|') == nullptr) {
    std::fflush(Out());
    return 0;
  }
  std::vector<std::string> choices;
  const char* start = buttons;
  for (const char* p = buttons;; ++p) {
    // The terminator closes a part too, so the last button text is stored before the loop ends.
    // "Yes|No|Cancel" gives three choices.
    if (*p == '|' || *p == '\0') {
      choices.emplace_back(start, static_cast<std::size_t>(p - start));
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  int n = static_cast<int>(choices.size());
  for (int i = 0; i < n; ++i) PrintTo(Out(), "(%d) %s\n", i + 1, choices[i].c_str());
  for (;;) {
    PrintTo(Out(), "Your choice: ");
    std::string line;
    if (!ReadLine(&line)) return 0;
    char* end = nullptr;
    long choice = std::strtol(line.c_str(), &end, 10);
    // The end pointer rejects a line without a leading number. With three choices, 1 and 2 return
    // themselves and 3 returns 0.
    if (end != line.c_str() && choice >= 1 && choice <= n) return choice == n ? 0 : static_cast<int>(choice);
    PrintTo(Out(), "Invalid choice. Valid choices between 1 and %d, try again.\n", n);
  }
}

int ConsoleFileRequest(const char* title, int mode, char* folder, std::size_t folderSize, char* file,
                       std::size_t fileSize) {
  const bool path = mode == kConsolePath || mode == kConsolePathSave;
  const bool save = mode == kConsoleFileSave || mode == kConsolePathSave;
  for (;;) {
    PrintTo(Out(), "%s: ", title ? title : "");
    std::string name;
    if (!ReadLine(&name) || name.empty()) return 0;
    struct stat st {};
    const bool exists = ::stat(name.c_str(), &st) == 0;
    const bool isDir = exists && S_ISDIR(st.st_mode);
    if (!exists) {
      // A name to save under may be new; one to open must be there.
      if (!save) {
        PrintTo(Out(), "%s does not exist, try again.\n", name.c_str());
        continue;
      }
    } else if (path && !isDir) {
      PrintTo(Out(), "%s is not a directory, try again.\n", name.c_str());
      continue;
    } else if (!path && isDir) {
      PrintTo(Out(), "%s is a directory, try again.\n", name.c_str());
      continue;
    } else if (save) {
      PrintTo(Out(), "%s does already exist. Overwrite? (y/n) ", name.c_str());
      std::string answer;
      if (!ReadLine(&answer)) return 0;
      // Anything but y or Y asks for a new name.
      if (answer != "y" && answer != "Y") continue;
    }
    if (path) {
      CopyOut(folder, folderSize, name);
      CopyOut(file, fileSize, "");
      return 1;
    }
    std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) {
      CopyOut(folder, folderSize, "");
      CopyOut(file, fileSize, name);
    } else {
      // "/tmp/a.txt" splits into "/tmp/" and "a.txt"; the folder keeps its slash.
      CopyOut(folder, folderSize, name.substr(0, slash + 1));
      CopyOut(file, fileSize, name.substr(slash + 1));
    }
    return 1;
  }
}

}  // namespace qz
