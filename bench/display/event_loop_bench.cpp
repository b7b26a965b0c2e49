// Event loop costs, each beside its anchor:
//  - callbacks through CheckEvents against a raw protected call;
//  - cross-thread post to callback against a bare pipe + select ping-pong;
//  - interval period error against a bare POSIX timer loop;
//  - the line hook's per-line pass against a loop without it;
//  - script calls of the event library's own commands against calls of an
//    empty native command of the same shape.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "event/event_loop.h"
#include "event_state.h"
#include "engine/vm.h"
#include "platform/linux/timers.h"
#include "qz_asm.h"
#include "platform/linux/wakeup.h"
#include "runtime/event_queue.h"
#include "runtime/runtime_lists.h"
#include "support/fake_display_events.h"

namespace qz {
namespace {

// Measures the event loop from the posting side, the waiting side and the script side, pairing
// each figure with a loop that does the same outer work without the loop's machinery. Benchmarks
// that need script calls build a VmFixture, which opens a VM and makes g_display the one display.
// The latency and interval benchmarks run without a VM: they replace g_events.invoker, so a
// dispatched event ends in a C++ function that writes to g_reply or appends to g_stamps. All of
// them change process-wide event state, so an EventStateKeeper must be built before any set-up
// call and outlive the tear-down.
Display g_display{};
Display* TheDisplay() { return &g_display; }

int EmptyCallback(VmState*) { return 0; }

// Being the first member, `keep` takes its snapshot before the constructor's body changes
// anything.
struct VmFixture {
  EventStateKeeper keep;  // destroyed last: puts back what the destructor's body freed
  VmState* vm = nullptr;
  test::FakeDisplayEvents displays;  // g_display, the one display
  VmFixture() {
    vm = VmOpen();
    InstallRuntimeHost();
    InitEventQueue();
    CreateWakeupPipe(nullptr, nullptr);
    InitTimerSignals();
    OpenLibrary(vm, kEventLibrary);
    // A slot holds -1 when it has no function, as the destructor leaves it; the zeroes of a fresh
    // global would not say that.
    for (HandlerSlot& s : g_display.input.handlers) s = HandlerSlot{-1, -1};
    displays.first = TheDisplay;
    displays.current = TheDisplay;
    VmPushCClosure(vm, EmptyCallback, 0);
    g_display.input.handlers[DH_CLOSEWINDOW].function = VmRef(vm, VM_REGISTRYINDEX);
  }
  // The reference and the library are released while the VM they belong to is still open; VmClose
  // comes last in the body, and only then do the members go.
  ~VmFixture() {
    VmUnref(vm, VM_REGISTRYINDEX, g_display.input.handlers[DH_CLOSEWINDOW].function);
    g_display.input.handlers[DH_CLOSEWINDOW].function = -1;
    FreeLibrary(vm, kEventLibrary);
    FreeEventQueue();
    VmClose(vm);
  }
};

constexpr int kBatch = 256;

// Posting is kept out of the time, so the figure covers dispatch alone. The drain stops at a step
// that ran nothing, so each batch of 256 also pays for that one empty step.
void BM_CallbacksThroughCheckEvents(benchmark::State& state) {
  VmFixture f;
  DispatchRecord r{};
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) PostEvent(&g_display, EVT_CLOSEWINDOW, 0, 0, 0, 0);
    state.ResumeTiming();
    do {
      // Cleared before each step, so a `ran` left by the step before cannot keep the loop going.
      r = DispatchRecord{};
      RunDispatchStep(f.vm, false, &r);
      // Drops whatever the step left on the stack, which would otherwise pile up over the batch.
      VmSetTop(f.vm, 0);
    } while (r.ran);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CallbacksThroughCheckEvents);

// Calls the same EmptyCallback as the dispatch benchmark, in the same batch size, so the items per
// second compare directly. The closure's creation is timed with its call.
void BM_Anchor_RawPCallOfEmptyFunction(benchmark::State& state) {
  VmFixture f;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      VmPushCClosure(f.vm, EmptyCallback, 0);
      VmPCall(f.vm, 0, 0, 0);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Anchor_RawPCallOfEmptyFunction);

// ---- cross-thread latency -------------------------------------------------------

int g_reply[2] = {-1, -1};

// Takes the place of the script call on the script thread: its byte releases the benchmark thread
// from WaitByte.
int ReplyInvoker(VmState*, DispatchRecord*, int, int) {
  char c = 1;
  (void)!write(g_reply[1], &c, 1);
  return 0;
}

// Blocks until one byte has come; a read interrupted by a signal is tried again.
void WaitByte(int fd) {
  char c;
  while (read(fd, &c, 1) != 1) {}
}

// One round is a post, the wake-up of the script thread's blocking step, ReplyInvoker's byte and
// the return of WaitByte. The figure is therefore a full round trip, like the anchor's ping and
// pong.
void BM_CrossThreadPostToCallback(benchmark::State& state) {
  EventStateKeeper keep;
  InitEventQueue();
  CreateWakeupPipe(nullptr, nullptr);
  (void)!pipe(g_reply);
  std::atomic<bool> ready{false};
  g_events.onQuit = nullptr;
  std::thread script([&] {
    InitEventCore();
    g_events.invoker = ReplyInvoker;
    // The posts below use EVT_FIRST_CUSTOM, so this must stay the first custom type registered on
    // the new event core.
    int type = RegisterCustomEventType("BenchPing", 0, nullptr, nullptr);
    // With no VM, 1 refers to no real function; ReplyInvoker never looks it up.
    FindCustomEventType(type)->function = 1;
    // Set only after the type is registered, because the benchmark thread starts posting as soon
    // as it sees it.
    ready = true;
    for (;;) {
      DispatchRecord r{};
      if (RunDispatchStep(nullptr, true, &r)) break;  // quit ends the loop
    }
    FreeEventCore(nullptr);
  });
  while (!ready) std::this_thread::yield();
  for (auto _ : state) {
    HostPostEvent(nullptr, EVT_FIRST_CUSTOM, nullptr);
    WaitByte(g_reply[0]);
  }
  // Event 0 is the quit that makes the blocking step return non-zero. The join must come before
  // the pipe is closed and the queue freed, since the script thread uses both.
  HostPostEvent(nullptr, 0, nullptr);
  script.join();
  // The quit that ended the script thread must not end later benchmarks.
  GetRuntimeAttributes().quit.store(0);
  g_events.onQuit = nullptr;
  close(g_reply[0]);
  close(g_reply[1]);
  g_events.invoker = nullptr;
  FreeEventQueue();
}
BENCHMARK(BM_CrossThreadPostToCallback)->UseRealTime();

void BM_Anchor_PipeSelectPingPong(benchmark::State& state) {
  int ping[2], pong[2];
  (void)!pipe(ping);
  (void)!pipe(pong);
  std::thread peer([&] {
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(ping[0], &set);
      select(ping[0] + 1, &set, nullptr, nullptr, nullptr);
      char c;
      // Pings carry 1, so a zero byte is free to mean stop.
      if (read(ping[0], &c, 1) != 1 || c == 0) break;
      (void)!write(pong[1], &c, 1);
    }
  });
  for (auto _ : state) {
    char c = 1;
    (void)!write(ping[1], &c, 1);
    WaitByte(pong[0]);
  }
  char stop = 0;
  (void)!write(ping[1], &stop, 1);
  peer.join();
  for (int fd : {ping[0], ping[1], pong[0], pong[1]}) close(fd);
}
BENCHMARK(BM_Anchor_PipeSelectPingPong)->UseRealTime();

// ---- interval period error ----------------------------------------------------------

constexpr int kPeriodMs = 5;
constexpr int kTicks = 200;

// The monotonic clock is also the anchor timer's clock, and a change of the wall clock does not
// disturb the intervals.
double NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Each error is the distance of one gap from 5000 us, early and late alike: a gap of 5080 gives
// 80, one of 4950 gives 50. 200 stamps make 199 errors, so p50 is the sorted entry 99 and p99
// entry 197 (199 * 99 / 100). Fewer than two stamps report nothing.
void ReportErrors(benchmark::State& state, std::vector<double> stamps) {
  std::vector<double> errors;
  for (size_t i = 1; i < stamps.size(); ++i) {
    errors.push_back(std::abs(stamps[i] - stamps[i - 1] - kPeriodMs * 1000.0));
  }
  std::sort(errors.begin(), errors.end());
  if (errors.empty()) return;
  state.counters["p50_us"] = errors[errors.size() / 2];
  state.counters["p99_us"] = errors[errors.size() * 99 / 100];
}

std::vector<double> g_stamps;
int StampInvoker(VmState*, DispatchRecord*, int, int) {
  g_stamps.push_back(NowUs());
  return 0;
}

// A pass of the inner loop may run no callback, so the loop counts stamps, not passes. 200 ticks
// of 5 ms take about a second, which is why a single iteration is enough.
void BM_IntervalPeriodError(benchmark::State& state) {
  EventStateKeeper keep;
  InitEventQueue();
  CreateWakeupPipe(nullptr, nullptr);
  InitTimerSignals();
  for (auto _ : state) {
    InitEventCore();
    g_events.invoker = StampInvoker;
    g_stamps.clear();
    AddIntervalTimer(nullptr, false, ObjectID{1, nullptr}, kPeriodMs, 1, -1, nullptr);
    while (g_stamps.size() < kTicks) {
      WaitForEvents(nullptr, 8);
      int err;
      ProcessPendingEvents(nullptr, 8, &err);
      DispatchRecord r{};
      RunDispatchStep(nullptr, false, &r);
    }
    FreeEventCore(nullptr);
    ReportErrors(state, g_stamps);
  }
  g_events.invoker = nullptr;
  FreeEventQueue();
}
BENCHMARK(BM_IntervalPeriodError)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Anchor_PosixTimerLoop(benchmark::State& state) {
  int sig = SIGRTMIN + 3;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // Blocked, the signal stays pending for sigwaitinfo; unblocked, its default action would end the
  // process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (auto _ : state) {
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = sig;
    timer_t timer;
    timer_create(CLOCK_MONOTONIC, &ev, &timer);
    itimerspec spec{};
    spec.it_interval.tv_nsec = kPeriodMs * 1000000L;
    // A zero first expiry would leave the timer disarmed, so the first tick is set one period
    // ahead.
    spec.it_value = spec.it_interval;
    timer_settime(timer, 0, &spec, nullptr);
    std::vector<double> stamps;
    while (stamps.size() < kTicks) {
      siginfo_t info;
      if (sigwaitinfo(&set, &info) == sig) stamps.push_back(NowUs());
    }
    timer_delete(timer);
    ReportErrors(state, stamps);
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
BENCHMARK(BM_Anchor_PosixTimerLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- line hook ---------------------------------------------------------------------

void BM_LineHookPass(benchmark::State& state) {
  // Nothing is posted to the new queue, so the figure is that of a pass that finds no work.
  EventStateKeeper keep;
  InitEventQueue();
  CreateWakeupPipe(nullptr, nullptr);
  InitEventCore();
  int sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      sum += i;
      benchmark::DoNotOptimize(sum);
      benchmark::DoNotOptimize(EventLineHookPass(nullptr));
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  FreeEventCore(nullptr);
  FreeEventQueue();
}
BENCHMARK(BM_LineHookPass);

void BM_Anchor_LinesWithoutHook(benchmark::State& state) {
  int sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      sum += i;
      // Forces every addition to happen; otherwise the compiler could fold the inner loop into one
      // addition of 499500.
      benchmark::DoNotOptimize(sum);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Anchor_LinesWithoutHook);

// ---- native command calls ----------------------------------------------------------

constexpr long kCommandCalls = 1000000;

// A bytecode loop of kCommandCalls calls of the global `name`, with one
// string argument when `argument` is given; it returns the last result.
std::string CommandCallLoop(const char* name, const char* argument) {
  // Register 0 is the index, 1 the limit and 2 the step. The index starts at 1 - 1 = 0 and the
  // loop is entered at its test, where FORLOOP adds the step first, so the body runs for 1 to
  // 1000000.
  std::string text = ".function\n.registers 8\n.const 1\n.const " + std::to_string(kCommandCalls) +
                     "\n.const 0\n.const \"" + name + "\"\n.const \"" + (argument ? argument : "") + "\"\n" +
                     "  LOADK 0 k0\n  LOADK 1 k1\n  LOADK 2 k0\n  SUB 0 0 2\n  JMP test\nbody:\n"
                     "  GETGLOBAL 4 k3\n";
  // CALL's operands are one more than the number of arguments and of results. The result replaces
  // the function in register 4, so the global is fetched again on every pass and RETURN finds the
  // last answer there.
  text += argument ? "  LOADK 5 k4\n  CALL 4 2 2\n" : "  CALL 4 1 2\n";
  return text + "test:\n  FORLOOP 0 body\n  RETURN 4 2 0\n.end";
}

int PushZero(VmState* vm) {
  VmPushNumber(vm, 0);
  return 1;
}

int PushFalse(VmState* vm) {
  VmPushBoolean(vm, 0);
  return 1;
}

// Hands over the whole chunk at once and empties the vector, so the following call sees size 0 and
// ends the load.
const char* ReadWholeChunk(VmState*, void* data, std::size_t* size) {
  auto* chunk = static_cast<std::vector<std::uint8_t>*>(data);
  *size = chunk->size();
  if (*size == 0) return nullptr;
  const char* bytes = reinterpret_cast<const char*>(chunk->data());
  chunk->clear();  // the next read ends the chunk
  return bytes;
}

// Runs the loop with the event library open and a current display whose
// input words the commands read; the last result must be `expected` (a
// boolean counts as 0 or 1), so a loop that calls the wrong thing stops.
void CommandCalls(benchmark::State& state, const char* name, const char* argument, double expected) {
  std::vector<std::uint8_t> chunk;
  std::string error;
  if (!tools::Assemble(CommandCallLoop(name, argument), &chunk, &error))
    return state.SkipWithError(error.c_str());
  VmFixture f;
  // With a scale of 1 the stored position 100 comes back as 100, the value BM_CommandCallMouseX
  // expects.
  g_display.scaleX = g_display.scaleY = 1.0;
  g_display.input.lastMouseX = 100;
  // The bytecode calls these by lower-case names, as it does the library's own commands.
  VmCommandEntry rows[] = {{"BenchPushZero", PushZero}, {"BenchPushFalse", PushFalse}, {nullptr, nullptr}};
  VmPushValue(f.vm, VM_GLOBALSINDEX);
  VmRegisterFunctions(f.vm, nullptr, rows, 0);
  VmSetTop(f.vm, 0);
  for (auto _ : state) {
    // ReadWholeChunk empties what it is given, so each iteration loads a copy and the assembled
    // chunk stays whole.
    std::vector<std::uint8_t> copy = chunk;
    if (VmLoad(f.vm, ReadWholeChunk, &copy, "=calls") || VmPCall(f.vm, 0, 1, 0)) {
      state.SkipWithError("the loop did not run");
      break;
    }
    double result = VmType(f.vm, -1) == VM_TBOOLEAN ? VmToBoolean(f.vm, -1) : VmToNumber(f.vm, -1);
    if (result != expected) {
      state.SkipWithError("the command answered a wrong value");
      break;
    }
    VmSetTop(f.vm, 0);
  }
  // An inverted rate is time divided by calls: 10 iterations in 0.5 s are 10 million calls, or 50
  // ns each. Loading the chunk and the loop's own instructions are included, which the anchors pay
  // as well.
  state.counters["ns_per_call"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kCommandCalls,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

// MouseX reads the current display's input words; IsKeyDown also reads and
// parses its argument.
void BM_CommandCallMouseX(benchmark::State& state) { CommandCalls(state, "mousex", nullptr, 100); }
BENCHMARK(BM_CommandCallMouseX)->Unit(benchmark::kMillisecond);

void BM_Anchor_EmptyCommandCall(benchmark::State& state) { CommandCalls(state, "benchpushzero", nullptr, 0); }
BENCHMARK(BM_Anchor_EmptyCommandCall)->Unit(benchmark::kMillisecond);

// No key is down on the fixture's display, so the answer is false, counted as 0.
void BM_CommandCallIsKeyDown(benchmark::State& state) { CommandCalls(state, "iskeydown", "space", 0); }
BENCHMARK(BM_CommandCallIsKeyDown)->Unit(benchmark::kMillisecond);

// PushFalse ignores its argument, but the loop still loads and passes it, so the difference from
// IsKeyDown is the command's own work.
void BM_Anchor_EmptyCommandCallWithArgument(benchmark::State& state) {
  CommandCalls(state, "benchpushfalse", "space", 0);
}
BENCHMARK(BM_Anchor_EmptyCommandCallWithArgument)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
