// Bounded string copies, path splitting and the names under which files
// linked into the applet (":::chunk"), strings held by the engine
// (":::chunkS") and memory buffers (":::memory") reach the file layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/vm.h"

namespace qz {

// Copy / append within `size` bytes, always NUL-terminated; true when all of
// the text fitted. The Safe forms do nothing for size 0.
bool StrCopyN(char* buffer, std::size_t size, const char* text);
bool StrCatN(char* buffer, std::size_t size, const char* text);
bool StrCopySafe(char* buffer, std::size_t size, const char* text);
bool StrCatSafe(char* buffer, std::size_t size, const char* text);

// Adds "/" unless the path is empty or ends in a separator, then the part
// (cut to fit). False only when the separator does not fit.
bool AddPathPart(char* path, const char* part, std::size_t size);
// Where the file part of a path begins (see the .cpp).
const char* PathFilePart(const char* path);
// The file part of a name; a ":::chunk" name gives its stored name's file
// part. Points into `name` or into a process-wide buffer.
const char* GetFilePartOfName(const char* name);

// A new temporary file's name followed by the extension of `name` (of its
// stored name for a ":::chunk" name). False when no file can be made.
bool GetNameExtension(char* buffer, std::size_t size, const char* name);
// The name the file layer reports for a linked file: the current folder
// joined with the file part of the chunk's stored name. False when the
// chunk name does not parse.
bool ChunkPathName(const char* chunkName, char* buffer, std::size_t size);

bool IsChunkName(const char* name);
// ":::chunk<offset+base>:<size>*<stored>?<container>" or, for offset -1,
// ":::chunkS<reference>:<size>*<stored>?<container>". False when it does
// not fit.
bool MakeChunkName(const char* storedName, char* buffer, std::size_t size, std::int64_t offset,
                   std::uint64_t dataSize, std::int64_t baseOrReference, const char* containerPath);

struct ChunkNameParts {
  std::uint64_t* offset = nullptr;
  std::uint64_t* size = nullptr;
  char* storedName = nullptr;
  std::size_t storedNameSize = 0;
  char* containerPath = nullptr;
  std::size_t containerPathSize = 0;
  char* suffix = nullptr;
  std::size_t suffixSize = 0;
  void** stringFile = nullptr;
  bool* isStringChunk = nullptr;
};
// Splits a chunk name into the parts asked for; false when a number is
// malformed or out of range, a buffer is too small, or a string reference
// does not name a string file.
bool ParseChunkName(const char* name, const ChunkNameParts& parts);

// The dos library's virtual string files: the resolver looks up a registry
// reference in the main state and answers the file and its size, or
// nullptr when the value is no string file.
using StringFileResolver = void* (*)(int reference, std::uint64_t* size);
void SetStringFileResolver(StringFileResolver resolver);

// A file name for bytes in memory: the file layer reads the pointer that
// follows the text, so only a descriptor made by MakeMemoryFileName and still
// alive is taken as one; the same text from a script or an applet file is no
// file at all.
struct MemoryFileName {
  char name[10];  // ":::memory"
  const void* data;
  std::uint32_t size;

  MemoryFileName() = default;
  MemoryFileName(const MemoryFileName&) = delete;
  MemoryFileName& operator=(const MemoryFileName&) = delete;
  ~MemoryFileName();
};
void MakeMemoryFileName(MemoryFileName* descriptor, const void* data, std::uint32_t size);
// The descriptor whose text starts at `name`, or nullptr when `name` is not
// the text of a live descriptor.
const MemoryFileName* FindMemoryFileName(const char* name);

}  // namespace qz
