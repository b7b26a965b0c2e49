/*
 * Reads the wall and monotonic clocks into second and microsecond pairs, does arithmetic on such
 * pairs, and sleeps. Each clock read and each non-zero delay first looks for a replacement
 * function and calls the system only when there is none. The replacements sit in atomics, stored
 * with release and loaded with acquire, so they may be set from another thread.
 */
#include "platform/linux/systime.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace qz {

namespace {
std::atomic<ClockFunction> g_monotonicClock{nullptr};
std::atomic<DelayFunction> g_delay{nullptr};
std::atomic<ClockFunction> g_wallClock{nullptr};

void ReadMonotonic(clockid_t id, SysTime* time) {
  // A replacement ignores the clock id, so the precise and the coarse reading then come from the
  // same function.
  if (ClockFunction clock = g_monotonicClock.load(std::memory_order_acquire)) {
    clock(time);
    return;
  }
  timespec now{};
  clock_gettime(id, &now);
  time->seconds = static_cast<std::uint32_t>(now.tv_sec);
  time->micros = static_cast<std::uint32_t>(now.tv_nsec / 1000);
}

}  // namespace

void GetSysTime(SysTime* time) {
  if (ClockFunction clock = g_wallClock.load(std::memory_order_acquire)) {
    clock(time);
    return;
  }
  timeval now{};
  gettimeofday(&now, nullptr);
  time->seconds = static_cast<std::uint32_t>(now.tv_sec);
  time->micros = static_cast<std::uint32_t>(now.tv_usec);
}

void GetMonotonicTime(SysTime* time) { ReadMonotonic(CLOCK_MONOTONIC, time); }

void GetMonotonicTimeCoarse(SysTime* time) { ReadMonotonic(CLOCK_MONOTONIC_COARSE, time); }

void SetMonotonicClock(ClockFunction clock) { g_monotonicClock.store(clock, std::memory_order_release); }

void SetWallClock(ClockFunction clock) { g_wallClock.store(clock, std::memory_order_release); }

void SetDelayFunction(DelayFunction delay) { g_delay.store(delay, std::memory_order_release); }

// {5, 200000} - {3, 700000} borrows: 1200000 - 700000 = 500000 and 5 - 3 - 1 = 1. The seconds are
// unsigned, so a must not be earlier than b or they wrap.
void SubTime(SysTime* a, const SysTime* b) {
  if (a->micros < b->micros) {
    a->micros = a->micros + 1000000 - b->micros;
    a->seconds = a->seconds - b->seconds - 1;
  } else {
    a->micros -= b->micros;
    a->seconds -= b->seconds;
  }
}

void AddTime(SysTime* a, const SysTime* b) {
  a->seconds += b->seconds;
  a->micros += b->micros;
  // One carry is enough, since two values up to 999999 add to at most 1999998: 600000 + 700000
  // leaves 300000 and one more second.
  if (a->micros > 999999) {
    a->micros -= 1000000;
    a->seconds += 1;
  }
}

int CmpTime(const SysTime* a, const SysTime* b) {
  if (a->seconds != b->seconds) return a->seconds < b->seconds ? -1 : 1;
  if (a->micros != b->micros) return a->micros < b->micros ? -1 : 1;
  return 0;
}

double GetTimeSeconds() {
  SysTime now;
  GetSysTime(&now);
  return static_cast<double>(now.seconds) + static_cast<double>(now.micros) / 1e6;
}

void Delay(std::uint32_t ms) {
  // Comes before the replacement is looked up, so a test's delay function does not see zero
  // delays.
  if (ms == 0) return;
  if (DelayFunction delay = g_delay.load(std::memory_order_acquire)) {
    delay(ms);
    return;
  }
  // Sleep towards an absolute deadline: a signal (a timer expiry) ends
  // clock_nanosleep early with EINTR, and the loop sleeps the rest.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // clock_nanosleep rejects tv_nsec of 1000000000 or more: 700 ms past the second plus a 500 ms
  // delay becomes 200 ms in the next second.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    deadline.tv_sec += 1;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
}

}  // namespace qz
