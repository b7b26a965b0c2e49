// A seeded mutation fuzzer for the bytecode loader and the interpreter:
// chunks assembled from a built-in corpus are corrupted byte by byte, loaded,
// and (when the checker accepts them) run under an instruction budget.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/vm.h"

namespace qz::tools {

struct FuzzStats {
  long iterations = 0;
  long loaded = 0;       // chunks the loader accepted
  long ran = 0;          // of those, runs that ended without an error
  int badCode = 0;       // a load result outside 0, 1000, 1198..1205 (0: none)
  std::string badInput;  // hex of the offending chunk
};

// Runs `iterations` mutations (or until `seconds` have passed when > 0).
FuzzStats RunBytecodeFuzz(std::uint64_t seed, long iterations, double seconds);

// The built-in corpus, assembled (empty when a program does not assemble):
// the seeds of the mutation loop above and of the coverage-guided fuzzer.
std::vector<std::vector<std::uint8_t>> BytecodeSeedChunks();

// Whether a load result is one the loader may give for damaged input.
bool ExpectedLoadCode(int code);

// Loads one chunk into `state` and, when the loader accepts it, runs it
// under an instruction budget (the run's result in `runResult`, when
// given). Returns the load result. The caller keeps huge allocations
// failing (see RefuseHugeBlocks).
int LoadAndRunChunk(VmState* state, const std::uint8_t* bytes, std::size_t size, int* runResult = nullptr);

// A memory-allocation fail hook that refuses blocks above 8 MB, so that
// sizes in damaged input cannot exhaust the machine.
bool RefuseHugeBlocks(std::size_t size, void*);

}  // namespace qz::tools
