// Folders and figures of the system the libraries ask for: free memory,
// the special folders (temporary, home, user) and the preferences folder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// Free memory in bytes (MemFree of /proc/meminfo is in kibibytes); 0 when
// unknown. `path` is for tests.
std::uint64_t GetFreeMemory(const char* path = "/proc/meminfo");
// id 13 "/tmp", 6 HOME, 7 USER; 1 when the id is known, else 0.
int GetSpecialFolder(int id, char* buffer, std::size_t size);
// HOME/.quazelite-kit/preferences, made when missing.
void GetPrefsDir(char* buffer, std::size_t size);

}  // namespace qz
