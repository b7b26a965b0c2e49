// Scan-line flood fill bounded by a border colour.
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/pixel_loops.h"

namespace qz {

namespace {

// One pending level of the scan-line fill: its span, the neighbour row being
// scanned (0 above, 1 below) and where the scan stands. The explicit stack
// keeps the visiting order of the recursive fill without using the call stack.
struct FloodFrame {
  int32_t y, left, right, scan;
  int32_t phase;
  int32_t inRun;
};

// Paints the span through the start pixel, then works depth first from the explicit stack: the row
// above a span before the row below it, and a child's whole subtree before its parent's scan
// resumes. It returns 0 for an empty area, a start outside it or a start on the border colour, and
// ERR_MEM when the stack cannot grow; spans painted by then stay painted.
template <class Pixel>
int FloodFill(const FloodRecord& r, int32_t x, int32_t y, uint32_t compareMask,
              FloodSpanTrace trace = nullptr, void* user = nullptr) {
  auto* pixels = static_cast<Pixel*>(r.pixels);
  const int32_t left = r.areaLeft, top = r.areaTop;
  const int32_t right = left + r.areaWidth - 1, last = top + r.areaHeight - 1;
  const uint32_t border = r.border & compareMask, fillKey = r.fill & compareMask;
  const Pixel fill = static_cast<Pixel>(r.fill);
  auto px = [&](int32_t cx, int32_t cy) -> Pixel& {
    return pixels[static_cast<intptr_t>(cy) * r.pitch.pixels + cx];
  };
  auto stops = [&](int32_t cx, int32_t cy) { return (px(cx, cy) & compareMask) == border; };
  // A pixel already in the fill colour is closed here, though it does not stop a span. Each span
  // pushed by a scan starts on an open pixel and paints it, so that pixel cannot start another
  // span, which is why the loop ends.
  auto open = [&](int32_t cx, int32_t cy) {
    const uint32_t v = px(cx, cy) & compareMask;
    return v != border && v != fillKey;
  };

  if (r.areaWidth <= 0 || r.areaHeight <= 0) return 0;
  if (x < left || x > right || y < top || y > last || stops(x, y)) return 0;

  FloodFrame* stack = nullptr;
  size_t size = 0, capacity = 0;
  int result = 0;
  // Fills the span through (sx, sy) and pushes its frame.
  auto spanFill = [&](int32_t sx, int32_t sy) -> bool {
    int32_t l = sx;
    px(sx, sy) = fill;
    while (l - 1 >= left && !stops(l - 1, sy)) px(--l, sy) = fill;
    int32_t rr = sx;
    while (rr + 1 <= right && !stops(rr + 1, sy)) px(++rr, sy) = fill;
    if (trace != nullptr) trace(user, sy, l, rr);
    if (size == capacity) {
      const size_t grown = capacity == 0 ? 256 : capacity * 2;
      auto* bigger = static_cast<FloodFrame*>(MemAlloc(grown * sizeof(FloodFrame), 0));
      if (bigger == nullptr) return false;
      if (size != 0) std::memcpy(bigger, stack, size * sizeof(FloodFrame));
      MemFree(stack);
      stack = bigger;
      capacity = grown;
    }
    stack[size++] = FloodFrame{sy, l, rr, l, 0, 0};
    return true;
  };

  if (!spanFill(x, y)) return ERR_MEM;
  while (size > 0) {
    FloodFrame& f = stack[size - 1];
    // A span on the top row has no row above it, so it goes straight to the row below.
    if (f.phase == 0 && !(f.y > top)) {
      f.phase = 1;
      f.scan = f.left;
      f.inRun = 0;
    }
    if (f.phase == 1 && !(f.y < last)) {
      --size;
      continue;
    }
    const int32_t row = f.phase == 0 ? f.y - 1 : f.y + 1;
    bool descended = false;
    while (f.scan <= f.right) {
      const int32_t cx = f.scan++;
      if (open(cx, row)) {
        if (!f.inRun) {
          // The run flag and the scan position are stored before the push, because spanFill may
          // move the stack to a larger block and leave f dangling; the next pass of the outer loop
          // fetches the frame again.
          f.inRun = 1;
          if (!spanFill(cx, row)) {
            result = ERR_MEM;
            // Emptying the stack ends the outer loop, so the one MemFree after it still runs.
            size = 0;
          }
          descended = true;
          break;
        }
      } else {
        f.inRun = 0;
      }
    }
    if (descended) continue;
    if (f.phase == 0) {
      f.phase = 1;
      f.scan = f.left;
      f.inRun = 0;
    } else {
      --size;
    }
  }
  MemFree(stack);
  return result;
}

}  // namespace

int FloodFill32(const FloodRecord& r, int32_t x, int32_t y, uint32_t compareMask) {
  return FloodFill<uint32_t>(r, x, y, compareMask);
}

int FloodFill16(const FloodRecord& r, int32_t x, int32_t y) { return FloodFill<uint16_t>(r, x, y, 0xFFFF); }

int FloodFillTraced32(const FloodRecord& r, int32_t x, int32_t y, uint32_t compareMask, FloodSpanTrace trace,
                      void* user) {
  return FloodFill<uint32_t>(r, x, y, compareMask, trace, user);
}

}  // namespace qz
