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

inline ClippedRect ClipRectToArea(int32_t x, int32_t y, int32_t width, int32_t height, int32_t areaWidth,
                                  int32_t areaHeight) {
  ClippedRect r{x, y, width, height, 0, 0};
  if (r.x < 0) {
    r.sourceX = -r.x;
    r.width += r.x;
    r.x = 0;
  }
  if (r.y < 0) {
    r.sourceY = -r.y;
    r.height += r.y;
    r.y = 0;
  }
  r.width = std::min(r.width, areaWidth - r.x);
  r.height = std::min(r.height, areaHeight - r.y);
  return r;
}

}  // namespace qz
