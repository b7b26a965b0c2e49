// Clipping a rectangle placed at (x, y) to an area that starts at (0, 0): a
// part left of or above the area moves the source offset instead, and the
// size is cut at the area's width and height.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qz {

struct ClippedRect {
  int32_t x, y, width, height;  // where it lands in the area
  int32_t sourceX, sourceY;     // where it starts in the source
  bool Empty() const { return width < 1 || height < 1; }
};

// A 64-bit sum or size held within the 32 bits a coordinate has.
inline int32_t SaturateToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Worked in 64 bits: positions and sizes anywhere in the 32-bit range clip
// without wrapping; a rectangle wholly outside comes back empty.
inline ClippedRect ClipRectToArea(int32_t x, int32_t y, int32_t width, int32_t height, int32_t areaWidth,
                                  int32_t areaHeight) {
  int64_t rx = x, ry = y, rw = width, rh = height, sx = 0, sy = 0;
  if (rx < 0) {
    sx = -rx;
    rw += rx;
    rx = 0;
  }
  if (ry < 0) {
    sy = -ry;
    rh += ry;
    ry = 0;
  }
  rw = std::min(rw, int64_t{areaWidth} - rx);
  rh = std::min(rh, int64_t{areaHeight} - ry);
  return ClippedRect{SaturateToInt32(rx), SaturateToInt32(ry), SaturateToInt32(rw),
                     SaturateToInt32(rh), SaturateToInt32(sx), SaturateToInt32(sy)};
}

}  // namespace qz
