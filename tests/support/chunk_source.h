// A chunk held in memory, handed to the engine's loader in one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/vm.h"

namespace qz::test {

struct ChunkSource {
  std::vector<std::uint8_t> bytes;
  bool given = false;
};

// The loader's reader over a ChunkSource.
inline const char* ReadChunk(VmState*, void* data, std::size_t* size) {
  auto* source = static_cast<ChunkSource*>(data);
  if (source->given || source->bytes.empty()) {
    *size = 0;
    return nullptr;
  }
  source->given = true;
  *size = source->bytes.size();
  return reinterpret_cast<const char*>(source->bytes.data());
}

// Loads `chunk` and leaves its function (or the error message) on the stack.
inline int LoadChunk(VmState* L, const std::vector<std::uint8_t>& chunk, const char* name) {
  ChunkSource source{chunk};
  return VmLoad(L, ReadChunk, &source, name);
}

}  // namespace qz::test
