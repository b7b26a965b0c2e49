// Time values and sleeping.
#pragma once

#include <cstdint>

namespace qz {

// {seconds, microseconds 0..999999}.
struct SysTime {
  std::uint32_t seconds;
  std::uint32_t micros;
};

// The wall clock (gettimeofday): event stamps handed to scripts.
void GetSysTime(SysTime* time);
// The monotonic clock: ages and time-outs that a clock step must not move.
void GetMonotonicTime(SysTime* time);
// The same clock at tick resolution (a few milliseconds), much cheaper to
// read: for ages measured in seconds.
void GetMonotonicTimeCoarse(SysTime* time);
// a -= b, borrowing one second when a's microseconds are the smaller.
void SubTime(SysTime* a, const SysTime* b);
// a += b, carrying one second when the microseconds pass 999999.
void AddTime(SysTime* a, const SysTime* b);
// -1, 0 or 1; seconds first, then microseconds.
int CmpTime(const SysTime* a, const SysTime* b);
// The wall clock as seconds + microseconds / 1e6.
double GetTimeSeconds();

// Blocks the calling thread for `ms` milliseconds without serving events.
// Signals (timer expiries) do not shorten the sleep.
void Delay(std::uint32_t ms);

// Test seam: replaces the clock behind GetMonotonicTime and
// GetMonotonicTimeCoarse (nullptr restores it).
using ClockFunction = void (*)(SysTime* time);
void SetMonotonicClock(ClockFunction clock);
// Test seam: replaces the wall clock behind GetSysTime, and with it the
// dates and times of the system services (nullptr restores it).
void SetWallClock(ClockFunction clock);
// Test seam: replaces the sleep behind Delay (nullptr restores it).
using DelayFunction = void (*)(std::uint32_t ms);
void SetDelayFunction(DelayFunction delay);

}  // namespace qz
