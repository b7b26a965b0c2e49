// The timed wait of the event loop: WaitTimeout(1) from call to return,
// beside a bare clock_nanosleep of 1 ms. Both report wall time per wait;
// "late_us" is the mean time past the millisecond.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>

#include "event/event_loop.h"
#include "event_state.h"
#include "event/event_wait.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "runtime/event_queue.h"

namespace qz {
namespace {

void ReportLateness(benchmark::State& state, std::chrono::steady_clock::duration total) {
  double perWaitUs =
      std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(state.iterations());
  state.counters["late_us"] = perWaitUs - 1000.0;
}

void BM_WaitTimeout1ms(benchmark::State& state) {
  EventStateKeeper keep;
  InitEventQueue();
  CreateWakeupPipe(nullptr, nullptr);
  InitTimerSignals();
  InitEventCore();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(WaitTimeout(nullptr, 1));
  ReportLateness(state, std::chrono::steady_clock::now() - start);
  FreeEventCore(nullptr);
  FreeEventQueue();
}
BENCHMARK(BM_WaitTimeout1ms)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Anchor_ClockNanosleep1ms(benchmark::State& state) {
  const timespec ms{0, 1000000L};
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(clock_nanosleep(CLOCK_MONOTONIC, 0, &ms, nullptr));
  ReportLateness(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_Anchor_ClockNanosleep1ms)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qz
