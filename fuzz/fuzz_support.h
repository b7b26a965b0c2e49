// Shared pieces of the fuzz targets: a private scratch folder (removed at
// exit) for the readers that take files, and whole-file writes into it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qz::fuzz {

// The process's scratch folder, made on first use and removed at exit. The
// name lives on the heap: the exit handler runs after static strings are
// gone.
inline const std::string& ScratchDir() {
  static const std::string* dir = [] {
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    auto* made = new std::string(base + "/qz_fuzz.XXXXXX");
    if (mkdtemp(made->data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return made;
  }();
  static const bool removeAtExit = std::atexit([] {
                                     std::error_code ec;
                                     std::filesystem::remove_all(*dir, ec);
                                   }) == 0;
  (void)removeAtExit;
  return *dir;
}

inline std::string ScratchPath(const char* name) { return ScratchDir() + "/" + name; }

// Writes the bytes as the whole file; aborts when it cannot (the fuzz run
// would test nothing).
inline void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

}  // namespace qz::fuzz
