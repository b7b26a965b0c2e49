// A seeded mutation fuzzer for the bytecode loader and the interpreter:
// chunks assembled from a built-in corpus are corrupted byte by byte, loaded,
// and (when the checker accepts them) run under an instruction budget.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace qz::tools
