// A script loop with the event loop's line hook installed against the same
// loop without a hook: a loop of plain instructions and a loop that calls a
// command on every pass.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "event/event_loop.h"
#include "event_state.h"
#include "engine/vm.h"
#include "platform/linux/wakeup.h"
#include "qz_asm.h"
#include "runtime/event_queue.h"

namespace qz {
namespace {

// 100000 iterations of a three-line body: each line fires the hook.
const char* const kLoop = R"(
.function
.registers 5
.const 1
.const 100000
.const 0
.line 1
  LOADK 0 k0
  LOADK 1 k1
  LOADK 2 k0
  LOADK 3 k2
  SUB 0 0 2
  JMP test
body:
.line 2
  ADD 3 3 0
.line 3
  ADD 4 3 0
.line 4
  SUB 4 4 0
test:
  FORLOOP 0 body
  RETURN 3 2 0
.end)";

// 100000 iterations of a two-line body whose first line calls a command
// that does nothing: every call is a look of the gate.
const char* const kCommandLoop = R"(
.function
.registers 6
.const 1
.const 100000
.const 0
.const "nop"
.line 1
  LOADK 0 k0
  LOADK 1 k1
  LOADK 2 k0
  LOADK 3 k2
  SUB 0 0 2
  JMP test
body:
.line 2
  GETGLOBAL 4 k3
  CALL 4 1 1
.line 3
  ADD 3 3 0
test:
  FORLOOP 0 body
  RETURN 3 2 0
.end)";

int Nop(VmState*) { return 0; }

struct Cursor {
  const std::vector<std::uint8_t>* chunk;
  bool done;
};
const char* ReadChunk(VmState*, void* data, std::size_t* size) {
  auto* c = static_cast<Cursor*>(data);
  if (c->done) {
    *size = 0;
    return nullptr;
  }
  c->done = true;
  *size = c->chunk->size();
  return reinterpret_cast<const char*>(c->chunk->data());
}

// The player's hook: gated, so idle lines do not call it.
void EventHook(VmState* vm, VmDebugInfo*, int* out, int) {
  if (int err = EventLineHookPoll(vm)) *out = err;
}

// The per-line pass called on every line, without the gate.
void UngatedEventHook(VmState* vm, VmDebugInfo*, int* out, int) {
  if (int err = EventLineHookPass(vm)) *out = err;
}

void EmptyHook(VmState*, VmDebugInfo*, int*, int) {}

void RunLoop(benchmark::State& state, VmHook hook, const char* source = kLoop, int linesPerPass = 3) {
  std::vector<std::uint8_t> chunk;
  std::string error;
  if (!tools::Assemble(source, &chunk, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  EventStateKeeper keep;
  InitEventQueue();
  CreateWakeupPipe(nullptr, nullptr);
  InitEventCore();
  GateEventLineHook(EventHook);
  VmState* vm = VmOpen();
  VmCommandEntry rows[] = {{"Nop", Nop}, {nullptr, nullptr}};
  VmPushValue(vm, VM_GLOBALSINDEX);
  VmRegisterFunctions(vm, nullptr, rows, 0);
  VmSetTop(vm, 0);
  if (hook) VmSetHook(vm, hook, VM_MASKLINE, 0);
  for (auto _ : state) {
    Cursor c{&chunk, false};
    if (VmLoad(vm, ReadChunk, &c, "=loop") || VmPCall(vm, 0, 1, 0)) {
      state.SkipWithError("the loop did not run");
      break;
    }
    VmSetTop(vm, 0);
  }
  state.SetItemsProcessed(state.iterations() * 100000 * linesPerPass);
  VmClose(vm);
  GateEventLineHook(nullptr);
  FreeEventCore(nullptr);
  FreeEventQueue();
}

void BM_ScriptLoopWithIdleLineHook(benchmark::State& state) { RunLoop(state, EventHook); }
BENCHMARK(BM_ScriptLoopWithIdleLineHook)->Unit(benchmark::kMillisecond);

void BM_ScriptLoopWithUngatedLineHook(benchmark::State& state) { RunLoop(state, UngatedEventHook); }
BENCHMARK(BM_ScriptLoopWithUngatedLineHook)->Unit(benchmark::kMillisecond);

void BM_Anchor_ScriptLoopWithoutHook(benchmark::State& state) { RunLoop(state, nullptr); }
BENCHMARK(BM_Anchor_ScriptLoopWithoutHook)->Unit(benchmark::kMillisecond);

void BM_CommandLoopWithIdleLineHook(benchmark::State& state) { RunLoop(state, EventHook, kCommandLoop, 2); }
BENCHMARK(BM_CommandLoopWithIdleLineHook)->Unit(benchmark::kMillisecond);

void BM_Anchor_CommandLoopWithoutHook(benchmark::State& state) { RunLoop(state, nullptr, kCommandLoop, 2); }
BENCHMARK(BM_Anchor_CommandLoopWithoutHook)->Unit(benchmark::kMillisecond);

// The engine's own cost of calling a line hook that does nothing.
void BM_Anchor_ScriptLoopWithEmptyHook(benchmark::State& state) { RunLoop(state, EmptyHook); }
BENCHMARK(BM_Anchor_ScriptLoopWithEmptyHook)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
