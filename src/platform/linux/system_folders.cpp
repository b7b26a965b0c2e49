/*
 * Answers queries from /proc, the environment and fixed paths, handing folder names back through
 * CopyBounded, which cuts them to the caller's buffer.
 */
#include "platform/linux/system_folders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace qz {

namespace {

// A null text becomes an empty string, so GetSpecialFolder still returns 1 with an empty buffer
// when HOME or USER is unset.
void CopyBounded(char* buffer, std::size_t size, const char* text) {
  if (!size) return;
  std::snprintf(buffer, size, "%s", text ? text : "");
}

}  // namespace

std::uint64_t GetFreeMemory(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  char line[256];
  std::uint64_t bytes = 0;
  while (std::fgets(line, sizeof line, f)) {
    // Other lines are passed over; "MemFree: 2048 kB" gives 2048 * 1024 = 2097152 bytes.
    if (std::strncmp(line, "MemFree:", 8) != 0) continue;
    const char* p = line + 8;
    while (*p == ' ' || *p == '\t') ++p;
    // The kernel reports kibibytes.
    bytes = static_cast<std::uint64_t>(std::strtoull(p, nullptr, 10)) * 1024u;
    break;
  }
  std::fclose(f);
  return bytes;
}

int GetSpecialFolder(int id, char* buffer, std::size_t size) {
  if (size) buffer[0] = 0;
  switch (id) {
    case 13: CopyBounded(buffer, size, "/tmp"); return 1;
    case 6: CopyBounded(buffer, size, std::getenv("HOME")); return 1;
    case 7: CopyBounded(buffer, size, std::getenv("USER")); return 1;
    default: return 0;
  }
}

void GetPrefsDir(char* buffer, std::size_t size) {
  std::string path = std::getenv("HOME") ? std::getenv("HOME") : "";
  path += "/.quazelite-kit";
  // mkdir makes one level at a time, so the parent comes first. Its result is ignored because the
  // folder usually exists already.
  mkdir(path.c_str(), 0755);
  path += "/preferences";
  mkdir(path.c_str(), 0755);
  CopyBounded(buffer, size, path.c_str());
}

}  // namespace qz
