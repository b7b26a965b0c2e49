// The positions of a move, frame by frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/error_codes.h"
#include "graphics/move.h"
#include "raster/clip_rect.h"

namespace qz {

namespace {

// Positions are 32-bit, their differences and sums are worked in 64 bits
// (a move may run from -2^31 to 2^31 - 1) and held to 32 bits where stored.
int32_t Sign(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

int32_t DirectionCode(int64_t dx, int64_t dy) {
  static const int32_t kCodes[3][3] = {{7, 6, 5}, {0, 0, 4}, {1, 2, 3}};
  return kCodes[Sign(dx) + 1][Sign(dy) + 1];
}

// The minor coordinate at a distance along the line, kept within the path:
// rounded to the nearest pixel as the midpoint line steps. Worked out at
// each step, not kept in a table: a fast move with an overshoot runs over
// millions of distances and visits a few.
int32_t MinorAt(const MovePath* p, int32_t position) {
  const int64_t i = std::clamp(position, 0, p->minorCount - 1), len = p->length;
  return SaturateToInt32(p->minorStart + p->minorSign * ((2 * i * p->minorRun + len) / (2 * len)));
}

void Place(MovePath* p) {
  const int32_t major =
      SaturateToInt32(int64_t{p->majorX ? p->x1 : p->y1} + int64_t{p->direction} * p->position);
  const int32_t minor = MinorAt(p, p->position);
  p->x = p->majorX ? major : minor;
  p->y = p->majorX ? minor : major;
}

void StepWave(MovePath* p) {
  const int32_t dir = Sign(int64_t{p->x2} - p->x1);
  int64_t x = p->x + int64_t{dir} * p->speed;
  if ((dir > 0 && x >= p->x2) || (dir < 0 && x <= p->x2)) x = p->x2;
  p->x = static_cast<int32_t>(x);  // between x1 and x2
  if (x == p->x2) {
    p->y = p->y1;
    p->done = true;
    return;
  }
  if (p->effect == MOVEFX_SINE || p->effect == MOVEFX_BIGSINE) {
    p->waveIndex = (p->waveIndex + p->waveStep) % kWaveEntries;
    p->y = static_cast<int32_t>(p->table[p->waveIndex]);
    return;
  }
  const int64_t t = std::llabs(x - p->x1);
  const auto offset = static_cast<int32_t>(std::sin(static_cast<double>(t + 1) * p->angleStep) * 150);
  p->y = SaturateToInt32(p->effect == MOVEFX_LOWERCURVE ? int64_t{p->y1} + offset : int64_t{p->y1} - offset);
}

}  // namespace

int32_t PixelsPerFrame(int32_t speed) {
  switch (speed) {
    case kFastSpeed: return 15;
    case kNormalSpeed: return 10;
    case kSlowSpeed: return 5;
    default: return speed >= 1 ? speed : -ERR_WRONGUSAGE;
  }
}

int InitMovePath(MovePath* p, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t speed, int32_t effect,
                 int32_t pictureHeight) {
  *p = MovePath{};
  p->x1 = p->x = x1;
  p->y1 = p->y = y1;
  p->x2 = x2;
  p->y2 = y2;
  p->speed = speed;
  p->effect = effect;
  const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
  p->directionCode = DirectionCode(dx, dy);
  if (x1 == x2 && y1 == y2) {
    p->done = true;
    return 0;
  }
  if (y1 == y2 && effect >= MOVEFX_SINE && effect <= MOVEFX_UPPERCURVE) {
    p->wave = true;
    const int64_t distance = std::llabs(dx);
    if (effect <= MOVEFX_BIGSINE) {
      const double amplitude = effect == MOVEFX_SINE ? 50 : pictureHeight / 2;
      for (int k = 0; k < kWaveEntries; ++k) p->table[k] = y1 + std::sin(0.08 * (k + 1)) * amplitude;
      const int64_t steps = distance / speed + (distance % speed != 0 ? 1 : 0);
      p->waveStep = std::max(1, speed / 4);
      p->waveIndex = static_cast<int32_t>(kWaveEntries - (p->waveStep * steps) % kWaveEntries);
    } else {
      p->angleStep = M_PI / static_cast<double>(distance);
    }
    return 0;
  }
  p->majorX = std::llabs(dx) >= std::llabs(dy);
  const int64_t major = p->majorX ? dx : dy, minor = p->majorX ? dy : dx;
  p->direction = Sign(major);
  p->step = speed;
  const int64_t extension = effect == MOVEFX_BOUNCE   ? 24LL * speed
                            : effect == MOVEFX_DAMPED ? 8LL * speed
                                                      : 0;
  const int64_t count = std::llabs(major) + extension + 1;
  if (count > (1 << 24)) return ERR_MEM;
  p->length = static_cast<int32_t>(std::llabs(major));
  p->minorCount = static_cast<int32_t>(count);
  // The line continued past the end.
  p->minorStart = p->majorX ? y1 : x1;
  p->minorSign = Sign(minor);
  p->minorRun = std::llabs(minor);
  const int32_t s = speed, end = p->length;
  switch (effect) {
    case MOVEFX_BOUNCE:
      p->turnCount = 6;
      p->turns[0] = {end + 16 * s, true, 0, false};
      p->turns[1] = {end - 8 * s, true, 0, false};
      p->turns[2] = {end + 4 * s, true, 0, false};
      p->turns[3] = {end - 2 * s, true, 0, false};
      p->turns[4] = {end + s, true, 0, false};
      p->turns[5] = {end, false, 0, true};
      break;
    case MOVEFX_DAMPED:
      p->turnCount = 3;
      p->turns[0] = {end, false, 4, false};
      p->turns[1] = {end + 8 * s, true, 2, false};
      p->turns[2] = {end, false, 0, true};
      break;
    default:
      p->turnCount = 1;
      p->turns[0] = {end, false, 0, true};
      break;
  }
  if (effect == MOVEFX_SMOOTHOUT) {
    p->smoothStep = std::max(1, s / 10 + (s % 10 >= 5 ? 1 : 0));
    // Six steps' travel, in 64 bits: a script's speed can be near 2^31. No
    // more than the length is ever used.
    p->smoothDistance = static_cast<int32_t>(std::min<int64_t>(6LL * s, p->length));
  }
  return 0;
}

void StepMovePath(MovePath* p) {
  if (p->done) return;
  if (p->wave) {
    StepWave(p);
    return;
  }
  if (p->smoothDistance > 0 && p->length - p->position <= p->smoothDistance)
    p->step = std::max(1, p->step - p->smoothStep);
  p->position += p->step;
  const MoveTurn& t = p->turns[p->turnIndex];
  if ((p->step > 0 && p->position >= t.at) || (p->step < 0 && p->position <= t.at)) {
    p->position = t.at;
    if (t.divisor > 0) {
      const int32_t size = std::abs(p->step);
      p->step = Sign(p->step) * std::max(1, size - size / t.divisor);
    }
    if (t.reverse) p->step = -p->step;
    p->done = t.last;
    ++p->turnIndex;
  }
  Place(p);
}

void FreeMovePath(MovePath* p) { p->minorCount = 0; }

}  // namespace qz
