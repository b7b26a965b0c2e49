// The "moveobject" library: a brush, a layer or a sprite moved from a start
// point to an end point one step a frame, along a line (with a bounce, a
// damped swing or a smooth stop), a wave or a curve, while the command waits
// or as an asynchronous draw object. A running move holds its object: its
// use counter stays raised until the move ends, however it ends.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "runtime/library_module.h"

namespace qz {

struct VmState;

// Movement effects.
enum MoveEffect : int32_t {
  MOVEFX_NONE = 0,
  MOVEFX_BOUNCE = 1,
  MOVEFX_SMOOTHOUT = 2,
  MOVEFX_DAMPED = 3,
  MOVEFX_SINE = 4,
  MOVEFX_BIGSINE = 5,
  MOVEFX_LOWERCURVE = 6,
  MOVEFX_UPPERCURVE = 7,
};

inline constexpr int32_t kWaveEntries = 79;

// A point where the travel along the major axis changes: turn back,
// shrink the step, or end.
struct MoveTurn {
  int32_t at;       // distance from the start along the major axis
  bool reverse;     // the travel turns here
  int32_t divisor;  // the step shrinks by step / divisor (0: not at all), at least 1 left
  bool last;        // the move ends here
};

// The path of one move: the positions it takes, frame by frame.
struct MovePath {
  int32_t x1, y1, x2, y2;
  int32_t x, y;  // the current position
  int32_t effect, speed;
  bool done;
  // Lines: travel along the major axis, the minor coordinate from the line
  // at the distance travelled (extended for overshoots, held to distances
  // 0 .. minorCount - 1).
  bool majorX;
  int32_t direction;  // +1 or -1 along the major axis
  int32_t length;     // |end - start| on the major axis
  int32_t position;   // distance travelled (may pass the end or go below 0)
  int32_t step;       // signed: towards the end while positive
  int32_t minorStart, minorSign;
  int64_t minorRun;  // |end - start| on the minor axis
  int32_t minorCount;
  MoveTurn turns[6];
  int32_t turnCount, turnIndex;
  int32_t smoothStep, smoothDistance;
  // Horizontal waves and curves.
  bool wave;
  double table[kWaveEntries];
  int32_t waveIndex, waveStep;
  double angleStep;
  // The direction code: 0 up, 1 up-right, 2 right ... 7 up-left.
  int32_t directionCode;
};

// Sets up the path from (x1, y1) to (x2, y2) at `speed` pixels a frame
// (above 0) with an effect; `pictureHeight` sizes the big sine. 0, or
// ERR_MEM for a line that runs, with its overshoot, over more than 2^24
// pixels.
// A path whose start is its end is done at once.
int InitMovePath(MovePath* path, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t speed,
                 int32_t effect, int32_t pictureHeight);
// One frame's step: the new position in path->x, path->y; path->done after
// the last.
void StepMovePath(MovePath* path);
void FreeMovePath(MovePath* path);

// Speed constants and what they become.
inline constexpr int32_t kNormalSpeed = -1, kFastSpeed = -2, kSlowSpeed = -3, kDefaultSpeed = -4;
// Pixels a frame for a script speed, or ERR_WRONGUSAGE (as a negative
// number) for one below 1 that names no speed.
int32_t PixelsPerFrame(int32_t speed);

extern const LibraryModule kMoveObjectLibrary;

}  // namespace qz
