// The command fuzzer with three stand-in commands beside the player's, so
// its tests can show that it reports a crash and a hang and passes a
// harmless command: CmdFuzzTestSafe does nothing, CmdFuzzTestCrash writes
// through a null pointer when its first argument is Nil, CmdFuzzTestHang
// never returns when its first argument is a table (it sleeps), nor does
// CmdFuzzTestSpin (it works).
#include <time.h>

#include "cmd_fuzz.h"

namespace {

int CmdFuzzTestSafe(qz::VmState*) { return 0; }

int CmdFuzzTestCrash(qz::VmState* state) {
  if (qz::VmGetTop(state) >= 1 && qz::VmType(state, 1) == qz::VM_TNIL) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  return 0;
}

int CmdFuzzTestHang(qz::VmState* state) {
  if (qz::VmGetTop(state) >= 1 && qz::VmType(state, 1) == qz::VM_TTABLE)
    for (;;) {
      timespec pause{0, 50 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  return 0;
}

int CmdFuzzTestSpin(qz::VmState* state) {
  if (qz::VmGetTop(state) >= 1 && qz::VmType(state, 1) == qz::VM_TTABLE) {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  }
  return 0;
}

const qz::VmCommandEntry kStandIns[] = {
    {"CmdFuzzTestSafe", CmdFuzzTestSafe},
    {"CmdFuzzTestCrash", CmdFuzzTestCrash},
    {"CmdFuzzTestHang", CmdFuzzTestHang},
    {"CmdFuzzTestSpin", CmdFuzzTestSpin},
    {nullptr, nullptr},
};

}  // namespace

int main(int argc, char** argv) { return qz::cmdfuzz::Main(argc, argv, kStandIns); }
