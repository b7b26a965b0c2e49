// The font file list's readers over one file's bytes: the sfnt name table
// of a ".ttf", the faces of a ".ttc" collection, the records of a ".dfont"
// and the sizes of a ".font" contents file. Every read is bounded by the
// bytes given.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text/font_engines.h"

namespace {

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
};

bool ReadBytes(void* context, std::uint64_t offset, void* buffer, std::size_t count) {
  const auto* b = static_cast<const Bytes*>(context);
  if (offset > b->size || count > b->size - offset) return false;
  if (count == 0) return true;
  std::memcpy(buffer, b->data + offset, count);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes{data, size};
  std::vector<qz::FontFileEntry> entries;
  for (const char* path : {"f.ttf", "f.ttc", "f.dfont", "f.font"}) {
    qz::ScanFontFile(path, ReadBytes, &bytes, size, false, &entries);
  }
  std::string family, style;
  if (size > 0) qz::ReadSfntNames(ReadBytes, &bytes, data[0], &family, &style);
  return 0;
}
