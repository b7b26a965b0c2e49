// Latency from a timer's expiry to the wake-up message being read (signal,
// handler, pipe, select), beside the jitter of clock_nanosleep for the same
// interval on the same machine. Each iteration's time is its overshoot past
// the requested 1 ms, so the two rows compare directly.
#include <sys/select.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"

namespace {

constexpr long kIntervalNs = 1000000;  // 1 ms

double SecondsBetween(const timespec& a, const timespec& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

void BM_TimerSignalToWakeup(benchmark::State& state) {
  if (qz::InitTimerSignals() != 0) {
    state.SkipWithError("no timer signals");
    return;
  }
  int fd = qz::WakeupReadEnd();
  const qz::ObjectID owner{1, nullptr};
  for (auto _ : state) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (qz::TimerOp(qz::TIMEROP_ADD_ONESHOT, owner, 1) != 0) {
      state.SkipWithError("timer not armed");
      break;
    }
    bool woke = false;
    while (!woke) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(fd, &readable);
      if (select(fd + 1, &readable, nullptr, nullptr, nullptr) < 0 && errno != EINTR) break;
      qz::WakeupMessage message;
      while (qz::ReadWakeupMessage(fd, &message) == 1) {
        if (message.type == qz::WAKEUP_TIMER) woke = true;
      }
    }
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    state.SetIterationTime(SecondsBetween(start, end) - kIntervalNs * 1e-9);
    qz::TimerOp(qz::TIMEROP_DELETE_ONESHOT, owner, 0);
  }
}
BENCHMARK(BM_TimerSignalToWakeup)->UseManualTime()->Iterations(500);

void BM_ClockNanosleepJitter(benchmark::State& state) {
  const timespec interval{0, kIntervalNs};
  for (auto _ : state) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    clock_nanosleep(CLOCK_MONOTONIC, 0, &interval, nullptr);
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    state.SetIterationTime(SecondsBetween(start, end) - kIntervalNs * 1e-9);
  }
}
BENCHMARK(BM_ClockNanosleepJitter)->UseManualTime()->Iterations(500);

}  // namespace
