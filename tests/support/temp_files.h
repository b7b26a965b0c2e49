// A private temporary folder per test, removed with everything in it, and
// small helpers to write, read and make file contents.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace qz::testsupport {

// Ties a folder's life to a scope: the constructor makes it under /tmp and the destructor deletes
// the tree, so the object must outlive the use of paths built with operator/, which the file
// helpers take.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "qztest") {
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable string; on failure path_ stays empty
    // and the destructor removes nothing.
    if (const char* made = mkdtemp(tmpl.data())) path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string; Exists tells the two apart.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

inline std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Keeps the low byte of each draw, so 0x12345678 gives 0x78; the same seed repeats the same
  // bytes.
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

}  // namespace qz::testsupport
