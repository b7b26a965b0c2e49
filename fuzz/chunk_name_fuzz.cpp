// Names of files linked into the applet (":::chunk" and ":::chunkS"), as
// the file layer and the loaders split them, and the helpers that take
// file parts of any name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/chunk_names.h"

namespace {

// The parts a name splits into, with buffers of their own.
struct SplitName {
  std::uint64_t offset = 0, length = 0;
  char stored[256] = {}, container[1024] = {};
  qz::ChunkNameParts Parts() {
    qz::ChunkNameParts parts;
    parts.offset = &offset;
    parts.size = &length;
    parts.storedName = stored;
    parts.storedNameSize = sizeof stored;
    parts.containerPath = container;
    parts.containerPathSize = sizeof container;
    return parts;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  const char* text = name.c_str();  // up to the first NUL, as a C caller sees it

  SplitName first;
  char suffix[64];
  void* stringFile = nullptr;
  bool isString = false;
  qz::ChunkNameParts parts = first.Parts();
  parts.suffix = suffix;
  parts.suffixSize = sizeof suffix;
  parts.stringFile = &stringFile;
  parts.isStringChunk = &isString;
  if (qz::ParseChunkName(text, parts) && !isString && first.offset <= static_cast<std::uint64_t>(INT64_MAX)) {
    // The parts make a name again that splits into the same parts.
    char again[2048];
    if (!qz::MakeChunkName(first.stored, again, sizeof again, static_cast<std::int64_t>(first.offset),
                           first.length, 0, first.container))
      std::abort();
    SplitName second;
    if (!qz::ParseChunkName(again, second.Parts()) || second.offset != first.offset ||
        second.length != first.length || std::strcmp(second.stored, first.stored) != 0 ||
        std::strcmp(second.container, first.container) != 0)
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
