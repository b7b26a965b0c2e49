// The bytecode loader, and the interpreter on whatever it accepts: a chunk
// loads or fails with a loader error, and a loaded chunk runs (under an
// instruction budget) without a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/memory.h"
#include "engine/vm.h"
#include "qz_fuzz.h"

namespace {

// A chunk may legally build big tables in a loop; blocks above 64 KB fail
// (the script gets "Out of memory") so that a run within the instruction
// budget stays within the time limit of a fuzz run.
bool RefuseBigBlocks(std::size_t size, void*) { return size > (64u << 10); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static long runs = 0;
  static qz::VmState* state = nullptr;
  if (state == nullptr) {
    qz::SetMemAllocFailHook(RefuseBigBlocks, nullptr);
    state = qz::VmOpen();
  }
  int code = qz::tools::LoadAndRunChunk(state, data, size);
  if (!qz::tools::ExpectedLoadCode(code)) {
    std::fprintf(stderr, "unexpected load result %d\n", code);
    std::abort();
  }
  // A fresh state now and then, so that what runs leave behind cannot pile up.
  if (++runs % 512 == 0) {
    qz::VmClose(state);
    state = qz::VmOpen();
  }
  return 0;
}
