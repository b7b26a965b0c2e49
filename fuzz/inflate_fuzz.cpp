// The inflater of packed data: a magic, four bytes (for a compressed applet
// the plain size it declares), one zlib stream. Inflated into a buffer from
// a memory file, and into a file with the declared size as its bound; the
// file never grows past that size.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "fuzz_support.h"
#include "runtime/chunk_names.h"
#include "runtime/packed_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string source = qz::fuzz::ScratchPath("packed");
  static const std::string target = qz::fuzz::ScratchPath("plain");

  qz::MemoryFileName name;
  qz::MakeMemoryFileName(&name, data, static_cast<std::uint32_t>(size));
  std::vector<std::uint8_t> buffer(4096);
  std::int64_t unpacked = 0;
  qz::InflateWithMagic("QZPK", reinterpret_cast<const char*>(&name), nullptr, 0, nullptr, &unpacked,
                       buffer.data(), buffer.size());
  if (unpacked < 0 || unpacked > static_cast<std::int64_t>(buffer.size())) std::abort();

  // The same bytes as a compressed applet file.
  qz::fuzz::WriteWholeFile(source, data, size);
  std::remove(target.c_str());
  int code =
      qz::InflateWithMagic("QZZ", source.c_str(), nullptr, 0, target.c_str(), &unpacked, nullptr, 0, true);
  struct stat st {};
  if (size >= 8 && stat(target.c_str(), &st) == 0) {
    std::int64_t declared = qz::LoadBE32(data + 4);
    if (st.st_size > declared || unpacked > declared || (code == 0 && st.st_size != unpacked)) std::abort();
  }
  return 0;
}
