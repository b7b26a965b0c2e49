// The timing rules of video playback as plain functions: how long a
// picture stays, how it follows the master clock, which late pictures are
// skipped or dropped, what the master clock and the position are, and how
// milliseconds become reader units.
#pragma once

#include <cstdint>

namespace qz {

// The time a picture stays from its pts and the previous picture's: a step
// that is not positive or is 10 s or more keeps the last delay; any other
// step becomes the new last delay.
struct PictureDelay {
  double delay;
  double lastDelay;
};
PictureDelay StepDelay(double pts, double lastPts, double lastDelay);

// A picture's pts from the decoder's two times: the second unless it is
// -1.0, else the first unless it is -1.0, else 0.
double PicturePts(double firstTime, double secondTime);

// Follows the master clock: `diff` is the picture clock minus the master
// clock. Within 10 s, a picture behind by the threshold (the delay, at
// least 10 ms) is shown at once, one ahead by it stays twice as long.
double SyncDelay(double delay, double diff);

// The refresh side's check of a due picture against the master clock of the
// sound: when what is heard is behind the picture by its threshold (the
// frame duration, at least 10 ms), the picture is held this long before
// the next look; 0 shows it. Once `held`, it waits until its sound is
// heard (within kHeldSlack), not only until it is within the threshold: a
// hold ends on time. A hold lasts until the sound is due at the clock's
// pace, but no longer than kHoldLook, so that a clock that stood still (a
// sound server filling its share) and then starts is followed within that
// time rather than a picture's. A picture is held no longer than until a
// second has passed since the last one shown, so that a sound that stops
// short leaves a picture a second.
inline constexpr double kHeldSlack = 0.002;
inline constexpr double kHoldLook = 0.01;
double PictureHold(double pts, double master, double frameDuration, double sinceShown, bool held);

// Frame skipping on the decoding side: true when this picture is dropped.
bool SkipPicture(double* counter, double ratio);
// The skip ratio once the picture queue is full and the refresh is idle.
double RelaxSkipRatio(double ratio);
// The skip ratio once a picture is late.
inline double RaiseSkipRatio(double ratio) { return ratio * 1.05; }

// The refresh side's late check for the picture about to be shown.
struct LateCheck {
  bool late;           // raise the skip ratio
  bool dropCandidate;  // may be dropped
};
// One picture queued: t = due + (picture clock - pts) is late once it has
// passed and a drop candidate half a second after. Two queued: late and a
// drop candidate once the next picture is due.
LateCheck CheckLate(int queued, double now, double due, double pictureClock, double pts, double nextDue);
// A drop candidate is dropped only while a picture was shown less than a
// second ago, so that one picture a second still shows.
inline bool DropPicture(bool candidate, double now, double lastShown) {
  return candidate && now - lastShown < 1.0;
}

// What the master clock is made of.
struct MasterClockInputs {
  bool sound;
  bool paused;
  double now;
  double frozenClock;             // the pts of the picture on screen, kept while paused
  double clockOffset;             // that pts minus the time it was shown
  double soundClock;              // the pts at the end of the sound decoded so far
  std::int64_t undeliveredBytes;  // decoded, not yet handed to the sound engine
  std::int64_t ringBytes;         // in the sound engine's ring, not yet written
  double deviceDelay;             // seconds the output holds before it is heard
  int channels, rate;
};
// With sound, the time of what is being heard: the sound clock less what is
// decoded but not yet heard; else the system time through the offset (the
// frozen clock while paused).
double MasterClock(const MasterClockInputs& in);

// A position in milliseconds as reader units, counted from a known base
// (seconds, units); never negative.
std::int64_t MsToUnits(std::int64_t ms, double baseSeconds, std::int64_t baseUnits,
                       std::uint32_t unitsPerSecond);

}  // namespace qz
