// Event loop costs, each beside its anchor:
//  - callbacks through CheckEvents against a raw protected call;
//  - cross-thread post to callback against a bare pipe + select ping-pong;
//  - interval period error against a bare POSIX timer loop;
//  - the line hook's per-line pass against a loop without it.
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
#include <thread>
#include <vector>

#include "display/event_loop.h"
#include "engine/vm.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "runtime/event_queue.h"
#include "runtime/runtime_lists.h"

namespace qz {
namespace {

Display g_display{};
Display* TheDisplay() { return &g_display; }

int EmptyCallback(VmState*) { return 0; }

struct VmFixture {
  VmState* vm = nullptr;
  VmFixture() {
    vm = VmOpen();
    InstallRuntimeHost();
    InitEventQueue();
    CreateWakeupPipe(nullptr, nullptr);
    InitTimerSignals();
    OpenEventLibrary(vm);
    for (HandlerSlot& s : g_display.handlers) s = HandlerSlot{-1, -1};
    g_events.firstDisplay = TheDisplay;
    g_events.currentDisplay = TheDisplay;
    VmPushCClosure(vm, EmptyCallback, 0);
    g_display.handlers[DH_CLOSEWINDOW].function = VmRef(vm, VM_REGISTRYINDEX);
  }
  ~VmFixture() {
    VmUnref(vm, VM_REGISTRYINDEX, g_display.handlers[DH_CLOSEWINDOW].function);
    g_display.handlers[DH_CLOSEWINDOW].function = -1;
    FreeEventLibrary(vm);
    FreeEventQueue();
    VmClose(vm);
  }
};

constexpr int kBatch = 256;

void BM_CallbacksThroughCheckEvents(benchmark::State& state) {
  VmFixture f;
  DispatchRecord r{};
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) PostEvent(&g_display, EVT_CLOSEWINDOW, 0, 0, 0, 0);
    state.ResumeTiming();
    do {
      r = DispatchRecord{};
      RunDispatchStep(f.vm, false, &r);
      VmSetTop(f.vm, 0);
    } while (r.ran);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CallbacksThroughCheckEvents);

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

int ReplyInvoker(VmState*, DispatchRecord*, int, int) {
  char c = 1;
  (void)!write(g_reply[1], &c, 1);
  return 0;
}

void WaitByte(int fd) {
  char c;
  while (read(fd, &c, 1) != 1) {}
}

void BM_CrossThreadPostToCallback(benchmark::State& state) {
  InitEventQueue();
  CreateWakeupPipe(nullptr, nullptr);
  (void)!pipe(g_reply);
  std::atomic<bool> ready{false};
  g_events.onQuit = nullptr;
  std::thread script([&] {
    InitEventCore();
    g_events.invoker = ReplyInvoker;
    int type = RegisterCustomEventType("BenchPing", 0, nullptr, nullptr);
    FindCustomEventType(type)->function = 1;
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

double NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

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

void BM_IntervalPeriodError(benchmark::State& state) {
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
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (auto _ : state) {
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = sig;
    timer_t timer;
    timer_create(CLOCK_MONOTONIC, &ev, &timer);
    itimerspec spec{};
    spec.it_interval.tv_nsec = kPeriodMs * 1000000L;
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
      benchmark::DoNotOptimize(sum);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Anchor_LinesWithoutHook);

}  // namespace
}  // namespace qz
