/*
 * Turns the inside pixels of a mask or alpha plane into a list of rectangles. CollectShapeRects
 * locks the bitmap and clips the area to it, then CollectShapeRectsRaw scans the rows from the
 * top, extending a rectangle of the row above when a run repeats and appending a new one
 * otherwise. The list keeps its storage from call to call; only its count starts again at zero.
 */
#include "display/x11/x11_window_shape.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/bitmap.h"

namespace qz {

ShapeRects::~ShapeRects() { MemFree(rects); }

namespace {

// Doubles the capacity, from 256 up. The old block is freed only after the copy, so a failed
// allocation leaves the list as it was.
bool Grow(ShapeRects* out) {
  int capacity = out->capacity ? out->capacity * 2 : 256;
  auto* bigger = static_cast<XRectangle*>(MemAlloc(sizeof(XRectangle) * static_cast<size_t>(capacity), 0));
  if (!bigger) return false;
  if (out->count) std::memcpy(bigger, out->rects, sizeof(XRectangle) * static_cast<size_t>(out->count));
  MemFree(out->rects);
  out->rects = bigger;
  out->capacity = capacity;
  return true;
}

// For a mask, x = 10 reads bit 5 of byte 1.
inline bool Inside(const uint8_t* row, bool isMask, int x) {
  return isMask ? ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0 : row[x] != 0;
}

}  // namespace

int CollectShapeRectsRaw(const uint8_t* pixels, int pitch, bool isMask, int width, int height,
                         ShapeRects* out) {
  out->count = 0;
  if (width <= 0 || height <= 0) return 0;
  // The rectangles still open at the previous row (their last row is y - 1),
  // in x order, and those of the current row.
  size_t most = static_cast<size_t>(width) / 2 + 1;
  // One block holds both lists. Runs need a gap between them, so a row of width 5 has at most 3 (5
  // / 2 + 1). They hold indices because Grow moves the rectangles.
  int* open = static_cast<int*>(MemAlloc(sizeof(int) * most * 2, 0));
  if (!open) return ERR_MEM;
  int* previous = open;
  int* current = open + most;
  int previousCount = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * pitch;
    int currentCount = 0;
    int p = 0;
    for (int x = 0; x < width;) {
      if (!Inside(row, isMask, x)) {
        ++x;
        continue;
      }
      int x0 = x;
      while (x < width && Inside(row, isMask, x)) ++x;
      int runWidth = x - x0;
      while (p < previousCount && out->rects[previous[p]].x < x0) ++p;
      // Both lists are in x order, so p never has to step back within a row.
      int index = -1;
      if (p < previousCount && out->rects[previous[p]].x == x0 && out->rects[previous[p]].width == runWidth) {
        // The same run one row further down: the rectangle above grows.
        index = previous[p++];
        ++out->rects[index].height;
      } else {
        if (out->count == out->capacity && !Grow(out)) {
          MemFree(open);
          out->count = 0;
          return ERR_MEM;
        }
        index = out->count++;
        out->rects[index] = XRectangle{static_cast<short>(x0), static_cast<short>(y),
                                       static_cast<unsigned short>(runWidth), 1};
      }
      current[currentCount++] = index;
    }
    // Rectangles that this row did not extend drop out here, so an empty row closes them all.
    int* swap = previous;
    previous = current;
    current = swap;
    previousCount = currentCount;
  }
  MemFree(open);
  return 0;
}

int CollectShapeRects(Bitmap* source, int width, int height, ShapeRects* out) {
  ScopedPixelLock held(source, 0);
  if (!held.ok()) return ERR_LOCKBMAP;
  const PixelLock& lock = *held;
  bool isMask = source->kind == BITMAP_MASK;
  int w = width < lock.width ? width : lock.width;
  int h = height < lock.height ? height : lock.height;
  return CollectShapeRectsRaw(static_cast<const uint8_t*>(lock.pixels), lock.rowLength, isMask, w, h, out);
}

}  // namespace qz
