// A plain switch-dispatch interpreter over the engine's instruction
// encoding, with just the instructions the dispatch benchmarks use. It is
// the yardstick for the engine's own interpreter loop.
#pragma once

#include <cstdint>
#include <vector>

namespace qz::bench {

struct SwitchProgram {
  std::vector<std::uint32_t> code;
  std::vector<double> constants;  // numbers only
  int registers = 0;
};

// Runs the program and returns the number in the register RETURN names.
double RunSwitch(const SwitchProgram& p);

}  // namespace qz::bench
