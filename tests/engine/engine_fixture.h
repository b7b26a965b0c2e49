// Shared set-up of the engine tests: a fresh machine per test, a host record
// that remembers what the engine reported, and helpers that assemble, load
// and run bytecode.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "qz_asm.h"
#include "support/chunk_source.h"

namespace qz::test {

struct HostRecord {
  std::string detail;
  int argIndex = 0;
  int errorLine = -99;
  std::string printed;
};

HostRecord& Reported();

// A native function that fails with error code 1003.
inline int Fails1003(VmState*) { return 1003; }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Assembles the text (failing the test on a syntax error).
  std::vector<std::uint8_t> Asm(const std::string& text);
  // Loads a chunk and pushes its function: the load result.
  int Load(const std::vector<std::uint8_t>& chunk);
  // Assembles, loads and runs in a protected call with all results kept.
  // Returns the code; results stay on the stack.
  int Run(const std::string& text);

  VmState* L = nullptr;
};

}  // namespace qz::test
