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

}  // namespace

void SetFrameRateLimit(int fps) { g_displayLib.frameRateLimit = fps < 1 ? kDefaultFrameRateLimit : fps; }

int GetFrameRateLimit() { return g_displayLib.frameRateLimit; }

void LimitFrameRate(VmState*, Display* display, bool force) {
  if (display == nullptr) return;
  if (!force && display->state != DISPSTATE_OPEN) return;
  const int64_t frameMicros = 1000000 / g_displayLib.frameRateLimit;
  const int64_t last = std::llround(display->lastFrameTime * 1e6);
  const int64_t elapsed = NowMicros() - last;
  // A mark in the future (another clock, a display record reused) counts as
  // an old one: no sleep.
  if (last > 0 && elapsed >= 0 && elapsed < 1000000 && elapsed < frameMicros) {
    Delay(static_cast<uint32_t>((frameMicros - elapsed) / 1000));
  }
  display->lastFrameTime = static_cast<double>(NowMicros()) / 1e6;
}

}  // namespace qz
