// Helpers shared by the engine benchmarks: a machine with an assembled
// chunk loaded, and a one-block chunk reader.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/vm.h"
#include "qz_asm.h"

namespace qz::bench {

inline std::vector<std::uint8_t> AssembleOrDie(const std::string& text) {
  std::vector<std::uint8_t> chunk;
  std::string err;
  if (!tools::Assemble(text, &chunk, &err)) {
    std::fprintf(stderr, "assembly failed: %s\n", err.c_str());
    std::abort();
  }
  return chunk;
}

struct ChunkCursor {
  const std::vector<std::uint8_t>* data;
  bool done;
};

inline const char* ReadChunk(VmState*, void* ud, std::size_t* size) {
  auto* c = static_cast<ChunkCursor*>(ud);
  if (c->done) return nullptr;
  c->done = true;
  *size = c->data->size();
  return reinterpret_cast<const char*>(c->data->data());
}

// Loads the chunk and leaves its function on the stack.
inline void LoadOrDie(VmState* L, const std::vector<std::uint8_t>& chunk) {
  ChunkCursor c{&chunk, false};
  if (VmLoad(L, ReadChunk, &c, "=bench") != 0) {
    std::fprintf(stderr, "load failed\n");
    std::abort();
  }
}

}  // namespace qz::bench
