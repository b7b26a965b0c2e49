/*
 * Draws lines, coverage maps and polygons. Lines and maps go pixel by pixel to PlotPixel through a
 * PlotContext, whose level field holds the strength of the next pixel: the anti-aliased line and
 * the coverage map rewrite it as they go, while the thick line leaves it as the caller set it.
 * Polygons use no context: one scan-line template collects and sorts the edge crossings of a row,
 * and a callback turns each pair into bits or bytes.
 */
#include "raster/plot_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qz {

namespace {

// Coverage c at the drawing's alpha.
inline int32_t AtAlpha(const PlotContext& c, int32_t coverage) {
  return c.drawAlpha == 255 ? coverage : c.drawAlpha * coverage / 255;
}

// Leaves c.level overwritten, so a caller that needs the old level must save it first, as
// PlotCoverage does. Coverage 128 at drawAlpha 128 plots at 128 * 128 / 255 = 64.
inline void PlotAt(PlotContext& c, int32_t x, int32_t y, int32_t coverage) {
  const int32_t level = AtAlpha(c, coverage);
  if (level <= 0) return;
  c.level = level;
  PlotPixel(c, x, y);
}

inline void Run(PlotContext& c, int32_t x, int32_t y, int32_t n, bool horizontal) {
  for (int32_t i = 0; i < n; ++i) {
    if (horizontal)
      PlotPixel(c, x + i, y);
    else
      PlotPixel(c, x, y + i);
  }
}

// With a clip rectangle, the steps of the major axis outside it plot
// nothing: the walk starts and ends at its edges.
void LimitToClip(const PlotContext& c, int32_t origin, int32_t size, int64_t* first, int64_t* last) {
  // A line wholly outside the clip ends with first beyond last, and the caller's loop then runs
  // zero times.
  if (!c.clip) return;
  *first = std::max<int64_t>(*first, origin);
  *last = std::min<int64_t>(*last, int64_t{origin} + size - 1);
}

// Calls span(y, from, to), both ends inclusive, for each pair of sorted crossings, which is the
// even-odd rule: an area the outline covers twice stays empty. An edge adds at most one crossing
// to a row, so count entries in work are enough. Columns are not clipped here; the callbacks do
// that.
template <class Span>
void PolygonScan(const int32_t* points, int32_t count, int32_t* work, int32_t rows, Span span) {
  if (count <= 0 || points == nullptr || work == nullptr) return;
  int32_t minY = points[1], maxY = points[1];
  for (int32_t i = 1; i < count; ++i) {
    minY = std::min(minY, points[2 * i + 1]);
    maxY = std::max(maxY, points[2 * i + 1]);
  }
  // Rows outside the plane cannot receive bits; skip them.
  const int32_t first = std::max(minY, 0), last = std::min(maxY, rows - 1);
  for (int32_t y = first; y <= last; ++y) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
      // The edge runs from the previous point to this one; point 0 pairs with the last and closes
      // the shape.
      const int32_t j = i == 0 ? count - 1 : i - 1;
      int32_t x0 = points[2 * j], y0 = points[2 * j + 1];
      int32_t x1 = points[2 * i], y1 = points[2 * i + 1];
      // Horizontal edges add no crossing and would divide by zero below.
      if (y0 == y1) continue;
      if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
      }
      // The bottom scan line counts an edge that ends on it, so that a
      // shape includes its lowest row.
      const bool crosses = (y0 <= y && y < y1) || (y == maxY && y0 < y && y <= y1);
      // On other rows the lower end is left out, so a corner where one edge ends and the next
      // begins counts once and the pairs stay in step.
      if (!crosses) continue;
      // The product is taken in 64 bits. For an edge from (0, 0) to (10, 4), row 1 gives 10 / 4 =
      // 2.5, and adding 0.5 puts the crossing at x = 3.
      const float q =
          static_cast<float>((int64_t{x1} - x0) * (int64_t{y} - y0)) / static_cast<float>(int64_t{y1} - y0);
      // Crossings far outside only need to stay outside.
      const float fx = std::clamp(static_cast<float>(x0) + q + 0.5f, -1073741824.0f, 1073741824.0f);
      const auto x = static_cast<int32_t>(fx);
      // Insertion sort keeps work ascending while the row is collected.
      int32_t k = n++;
      while (k > 0 && work[k - 1] > x) {
        work[k] = work[k - 1];
        --k;
      }
      work[k] = x;
    }
    for (int32_t i = 0; i + 1 < n; i += 2) span(y, work[i], work[i + 1]);
  }
}

}  // namespace

// Walks the longer axis one pixel at a time with the other coordinate in 16.16 fixed point. Equal
// lengths take the y walk, and since a single point has already returned, neither division can
// meet a zero.
void PlotLine(PlotContext& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x1 == x2 && y1 == y2) {
    PlotAt(c, x1, y1, 255);
    return;
  }
  const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
  if (std::llabs(dy) >= std::llabs(dx)) {
    if (y1 > y2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    const int64_t step = ((int64_t{x2} - x1) * 65536) / (int64_t{y2} - y1);
    int64_t first = y1, last = y2;
    LimitToClip(c, c.clipY, c.clipHeight, &first, &last);
    // Skipped steps are added in one product, so a clipped walk hits the same positions as a full
    // one.
    int64_t x = int64_t{x1} * 65536 + step * (first - y1);
    for (int64_t yy = first; yy <= last; ++yy, x += step) {
      const auto y = static_cast<int32_t>(yy);
      // The fraction shares out 255 between two neighbours: x = 2.25 is 147456, f is 64, and
      // pixels 2 and 3 get coverage 191 and 64.
      const auto f = static_cast<int32_t>((x >> 8) & 255);
      const auto px = static_cast<int32_t>(x >> 16);
      PlotAt(c, px, y, 255 - f);
      PlotAt(c, px + 1, y, f);
    }
  } else {
    if (x1 > x2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    const int64_t step = ((int64_t{y2} - y1) * 65536) / (int64_t{x2} - x1);
    int64_t first = x1, last = x2;
    LimitToClip(c, c.clipX, c.clipWidth, &first, &last);
    int64_t y = int64_t{y1} * 65536 + step * (first - x1);
    for (int64_t xx = first; xx <= last; ++xx, y += step) {
      const auto x = static_cast<int32_t>(xx);
      const auto f = static_cast<int32_t>((y >> 8) & 255);
      const auto py = static_cast<int32_t>(y >> 16);
      PlotAt(c, x, py, 255 - f);
      PlotAt(c, x, py + 1, f);
    }
  }
}

// Dividing the thickness by the sine or cosine of the slope lengthens the runs, so a slanted line
// keeps its width measured at right angles. Thickness 4 at 45 degrees gives n = 5 and offset -2.
// The walk itself is not limited to the clip.
void LineKernel(PlotContext& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int32_t adx = std::abs(x2 - x1), ady = std::abs(y2 - y1);
  const double t = std::atan2(static_cast<double>(ady), static_cast<double>(adx));
  const double thickness = c.kernelWords[kPlotThicknessWord];
  if (adx < ady) {
    const double s = std::sin(t);
    int32_t n = s == 0.0 ? 0 : static_cast<int32_t>(thickness / s);
    int32_t offset = -n / 2;
    if (n <= 0) {
      n = 1;
      offset = 0;
    }
    if (y1 > y2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    const int32_t sx = x2 >= x1 ? 1 : -1;
    // Doubled error term, kept in integers. With adx = 2 and ady = 4 it goes 0, -4, 0, -4, so x
    // moves on every second row.
    int32_t x = x1, e = 2 * adx - ady;
    Run(c, x + offset, y1, n, true);
    for (int64_t y = int64_t{y1} + 1; y <= y2; ++y) {
      if (e >= 0) {
        x += sx;
        e += 2 * (adx - ady);
      } else {
        e += 2 * adx;
      }
      Run(c, x + offset, static_cast<int32_t>(y), n, true);
    }
    return;
  }
  const double co = std::cos(t);
  int32_t n = (co == 0.0 || adx == 0) ? 0 : static_cast<int32_t>(thickness / co);
  int32_t offset = -n / 2;
  if (n <= 0) {
    n = 1;
    offset = 0;
  }
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const int32_t sy = y2 >= y1 ? 1 : -1;
  int32_t y = y1, e = 2 * ady - adx;
  Run(c, x1, y + offset, n, false);
  for (int64_t x = int64_t{x1} + 1; x <= x2; ++x) {
    if (e >= 0) {
      y += sy;
      e += 2 * (ady - adx);
    } else {
      e += 2 * ady;
    }
    Run(c, static_cast<int32_t>(x), y + offset, n, false);
  }
}

// Without plain, the map byte scaled by drawAlpha replaces the context's level instead of
// multiplying it. The caller's level is put back at the end.
void PlotCoverage(const uint8_t* map, int32_t x, int32_t y, PlotContext& c, int32_t width, int32_t height,
                  BytePitch mapPitch, int plain) {
  if (map == nullptr) return;
  const int32_t level = c.level;
  for (int32_t j = 0; j < height; ++j) {
    const uint8_t* row = map + static_cast<intptr_t>(j) * mapPitch.bytes;
    for (int32_t i = 0; i < width; ++i) {
      const uint8_t b = row[i];
      if (b == 0) continue;
      if (plain) {
        c.level = level;
        PlotPixel(c, x + i, y + j);
      } else {
        PlotAt(c, x + i, y + j, b);
      }
    }
  }
  c.level = level;
}

void PolygonFillPlane(uint8_t* bits, BytePitch pitch, int32_t* work, const int32_t* points, int32_t count,
                      int32_t columns, int32_t rows) {
  if (bits == nullptr) return;
  // A span must not run past the bytes of its row, whatever column count is passed.
  columns = std::min(columns, pitch.bytes * 8);
  PolygonScan(points, count, work, rows, [&](int32_t y, int32_t from, int32_t to) {
    from = std::max(from, 0);
    to = std::min(to, columns - 1);
    uint8_t* row = bits + static_cast<intptr_t>(y) * pitch.bytes;
    for (int32_t x = from; x <= to; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
  });
}

void PolygonFillBytes(uint8_t* plane, BytePitch pitch, int32_t* work, const int32_t* points, int32_t count,
                      int32_t columns, int32_t rows) {
  if (plane == nullptr) return;
  columns = std::min(columns, pitch.bytes);
  PolygonScan(points, count, work, rows, [&](int32_t y, int32_t from, int32_t to) {
    from = std::max(from, 0);
    to = std::min(to, columns - 1);
    // Must come before memset: a negative length would turn into a huge size_t.
    if (from > to) return;
    std::memset(plane + static_cast<intptr_t>(y) * pitch.bytes + from, 255,
                static_cast<size_t>(to - from + 1));
  });
}

}  // namespace qz
