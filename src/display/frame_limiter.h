// The frame-rate limiter: the built-in frame wait of a display. A frame
// lasts at least 1000000 / limit microseconds since the display's last
// frame mark; the limit is one program-wide number of frames per second.
#pragma once

#include <cstdint>

namespace qz {

struct Display;
struct VmState;

inline constexpr int kDefaultFrameRateLimit = 60;

// Sets the limit (frames per second); below 1 sets the default, 60.
void SetFrameRateLimit(int fps);
int GetFrameRateLimit();

// Sleeps (without serving events) for what is left of the display's frame,
// then marks the frame's end. Unless `force` is set it does nothing for a
// display that is not open. A frame mark one second old or older, or none
// yet, gives no sleep.
void LimitFrameRate(VmState* vm, Display* display, bool force);

// The limiter's clock and sleep: monotonic microseconds and a sleep of
// whole milliseconds. Tests install their own; null restores the system's.
struct FrameClock {
  int64_t (*nowMicros)();
  void (*sleepMs)(uint32_t ms);
};
void SetFrameClock(const FrameClock* clock);

}  // namespace qz
