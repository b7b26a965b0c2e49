#include "display/frame_limiter.h"

#include <cmath>
#include <cstdint>

#include "display/display.h"
#include "display/display_state.h"
#include "platform/linux/systime.h"

namespace qz {

namespace {

// Frame marks are monotonic time; the display keeps them in seconds.
int64_t NowMicros() {
  SysTime t;
  GetMonotonicTime(&t);
  return static_cast<int64_t>(t.seconds) * 1000000 + t.micros;
}

void SystemSleep(uint32_t ms) { Delay(ms); }

FrameClock g_clock{NowMicros, SystemSleep};

}  // namespace

void SetFrameClock(const FrameClock* clock) {
  g_clock = clock != nullptr ? *clock : FrameClock{NowMicros, SystemSleep};
}

void SetFrameRateLimit(int fps) { g_displayLib.frameRateLimit = fps < 1 ? kDefaultFrameRateLimit : fps; }

int GetFrameRateLimit() { return g_displayLib.frameRateLimit; }

void LimitFrameRate(VmState*, Display* display, bool force) {
  if (display == nullptr) return;
  if (!force && display->state != DISPSTATE_OPEN) return;
  const int64_t frameMicros = 1000000 / g_displayLib.frameRateLimit;
  const int64_t last = std::llround(display->lastFrameTime * 1e6);
  const int64_t elapsed = g_clock.nowMicros() - last;
  // A mark in the future (another clock, a display record reused) counts as
  // an old one: no sleep.
  if (last > 0 && elapsed >= 0 && elapsed < 1000000 && elapsed < frameMicros) {
    g_clock.sleepMs(static_cast<uint32_t>((frameMicros - elapsed) / 1000));
  }
  display->lastFrameTime = static_cast<double>(g_clock.nowMicros()) / 1e6;
}

}  // namespace qz
