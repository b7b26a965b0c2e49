/*
 * Pure arithmetic on times in seconds: results depend on the arguments alone, and the one thing
 * written through a pointer is the caller's skip counter, which has to persist from picture to
 * picture.
 */
#include "media/video_timing.h"

#include <algorithm>
#include <cmath>

namespace qz {

PictureDelay StepDelay(double pts, double lastPts, double lastDelay) {
  const double step = pts - lastPts;
  if (step <= 0.0 || step >= 10.0) return {lastDelay, lastDelay};
  return {step, step};
}

double PicturePts(double firstTime, double secondTime) {
  if (secondTime != -1.0) return secondTime;
  if (firstTime != -1.0) return firstTime;
  return 0.0;
}

double SyncDelay(double delay, double diff) {
  // Negated so that a NaN difference also leaves the delay unchanged.
  if (!(std::fabs(diff) < 10.0)) return delay;
  const double threshold = std::max(delay, 0.01);
  if (diff <= -threshold) return 0.0;
  if (diff >= threshold) return 2.0 * delay;
  return delay;
}

double PictureHold(double pts, double master, double frameDuration, double sinceShown, bool held) {
  const double threshold = held ? kHeldSlack : std::max(frameDuration, 0.01);
  const double ahead = pts - master;
  // The negated tests make a NaN show the picture at once instead of holding it.
  if (!(ahead >= threshold) || ahead >= 10.0 || !(sinceShown < 1.0)) return 0.0;
  return std::min(ahead, kHoldLook);
}

bool SkipPicture(double* counter, double ratio) {
  *counter += 1.0;
  // From 0 with ratio 1.5 the counter goes 1 (skip), 2 (show, leaves 0.5), 1.5 (show, leaves 0):
  // one in three is dropped.
  if (*counter < ratio) return true;
  *counter -= std::max(ratio, 1.0);
  return false;
}

// At the 0.95 floor nothing is skipped, and one raise gives 0.9975, still below 1; a second starts
// skipping.
double RelaxSkipRatio(double ratio) { return std::max(ratio * 0.95, 0.95); }

LateCheck CheckLate(int queued, double now, double due, double pictureClock, double pts, double nextDue) {
  LateCheck c{false, false};
  if (queued >= 2) {
    c.late = c.dropCandidate = nextDue < now;
  } else {
    const double t = due + (pictureClock - pts);
    c.late = t < now;
    c.dropCandidate = t + 0.5 < now;
  }
  return c;
}

double MasterClock(const MasterClockInputs& in) {
  if (!in.sound) return in.paused ? in.frozenClock : in.clockOffset + in.now;
  // Two bytes a sample: 2 channels at 48000 make 192000 bytes a second, so 19200 pending bytes set
  // the clock back 0.1 s.
  const double bytesPerSecond = static_cast<double>(in.channels) * in.rate * 2.0;
  if (bytesPerSecond <= 0) return in.soundClock;
  const auto pending = static_cast<double>(in.undeliveredBytes + in.ringBytes);
  return in.soundClock - pending / bytesPerSecond - in.deviceDelay;
}

std::int64_t MsToUnits(std::int64_t ms, double baseSeconds, std::int64_t baseUnits,
                       std::uint32_t unitsPerSecond) {
  // Whole milliseconds, so a base of 1.2345 s asked for as 1234 ms gives exactly `baseUnits`.
  const double baseMs = std::trunc(baseSeconds * 1000.0);
  const double units =
      static_cast<double>(baseUnits) + (static_cast<double>(ms) - baseMs) / 1000.0 * unitsPerSecond;
  if (!(units > 0)) return 0;
  // Casting a double beyond the int64 range is undefined, so it is capped first.
  if (units >= 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(units);
}

}  // namespace qz
