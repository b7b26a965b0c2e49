// Names of files linked into the applet (":::chunk" and ":::chunkS"), as
// the file layer and the loaders split them, and the helpers that take
// file parts of any name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/chunk_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  const char* text = name.c_str();  // up to the first NUL, as a C caller sees it

  std::uint64_t offset = 0, length = 0;
  char stored[256], container[1024], suffix[64];
  void* stringFile = nullptr;
  bool isString = false;
  qz::ChunkNameParts parts;
  parts.offset = &offset;
  parts.size = &length;
  parts.storedName = stored;
  parts.storedNameSize = sizeof stored;
  parts.containerPath = container;
  parts.containerPathSize = sizeof container;
  parts.suffix = suffix;
  parts.suffixSize = sizeof suffix;
  parts.stringFile = &stringFile;
  parts.isStringChunk = &isString;
  if (qz::ParseChunkName(text, parts) && !isString && offset <= static_cast<std::uint64_t>(INT64_MAX)) {
    // The parts make a name again that splits into the same parts.
    char again[2048];
    if (!qz::MakeChunkName(stored, again, sizeof again, static_cast<std::int64_t>(offset), length, 0,
                           container))
      std::abort();
    std::uint64_t offset2 = 0, length2 = 0;
    char stored2[256], container2[1024];
    qz::ChunkNameParts parts2;
    parts2.offset = &offset2;
    parts2.size = &length2;
    parts2.storedName = stored2;
    parts2.storedNameSize = sizeof stored2;
    parts2.containerPath = container2;
    parts2.containerPathSize = sizeof container2;
    if (!qz::ParseChunkName(again, parts2) || offset2 != offset || length2 != length ||
        std::strcmp(stored2, stored) != 0 || std::strcmp(container2, container) != 0)
      std::abort();
  }
  // Small buffers: every part must be cut or refused, never overrun.
  char tiny[4];
  qz::ChunkNameParts small;
  small.storedName = tiny;
  small.storedNameSize = sizeof tiny;
  small.containerPath = tiny;
  small.containerPathSize = sizeof tiny;
  qz::ParseChunkName(text, small);

  qz::IsChunkName(text);
  qz::GetFilePartOfName(text);
  qz::PathFilePart(text);
  char path[64];
  qz::ChunkPathName(text, path, sizeof path);
  char joined[32] = "base";
  qz::AddPathPart(joined, text, sizeof joined);
  return 0;
}
