// Shape outlines: ellipses sampled at a step that depends on the radius,
// boxes with rounded corners joined from four quarter arcs, polygons read
// from script tables and grown into mitred borders; bounding boxes and the
// extents a shadow adds.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "engine/vm.h"
#include "graphics/draw.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// The test is exact, so a matrix off by a rounding error counts as a transform and takes the
// general route.
bool IsIdentity(const Matrix2 m) { return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1; }

// Converting an out-of-range double to an integer is undefined in C++, so the value is saturated
// first. The negated comparisons also catch NaN, which becomes INT32_MIN.
int32_t Trunc(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// A transformed coordinate, kept within a million pixels of the origin:
// a shape reaching that far is refused as an image later, and the sums and
// differences of such coordinates stay within int32.
int32_t TruncCoord(double v) {
  if (!(v > -1e6)) return -1000000;
  if (!(v < 1e6)) return 1000000;
  return static_cast<int32_t>(v);
}

// A 16.16 value to a whole pixel: the value is rounded to a whole 16.16 unit
// and its fraction dropped (towards minus infinity), so outline points land on
// the pixel whose square holds them, as applets' pixels and collisions expect.
int32_t FixedToPixel(double v) {
  // 98304.0 (1.5 pixels) gives 1, and -26214.0 (about -0.4) gives -1, where plain truncation would
  // give 0. The clamp to 48 bits keeps the shifted result within int32.
  const double r = std::nearbyint(v);
  const double clamped = std::clamp(r, -140737488355328.0, 140737488355327.0);
  const auto n = static_cast<int64_t>(clamped);
  return static_cast<int32_t>(std::clamp<int64_t>(n >> 16, INT32_MIN, INT32_MAX));
}

// Each step divides both 90 and 360, so quarter arcs and full ellipses end exactly on a sample. A
// radius below 3 gives a four-sided diamond, one of 15 or more 72 sides.
int32_t AngleStep(int32_t r) {
  if (r < 3) return 90;
  if (r < 10) return 30;
  if (r < 15) return 18;
  return 5;
}

// Appends the first pair when the last differs from it.
int ClosePoints(double* points, int first, int count) {
  // Pairs before `first` are not part of the ring: arcs pass 2 to skip their two bounds pairs. A
  // full buffer is left open rather than overrun.
  if (count <= first) return count;
  const double* a = points + 2 * first;
  const double* z = points + 2 * (count - 1);
  if ((a[0] != z[0] || a[1] != z[1]) && count < kMaxShapePoints) {
    points[2 * count] = a[0];
    points[2 * count + 1] = a[1];
    ++count;
  }
  return count;
}

}  // namespace

// Turns a point about the pivot that the anchor picks in the width x height box. With {0, 1, -1,
// 0}, a 101 x 101 box and anchor 0.5 the pivot is (50, 50), and (100, 50) goes to (50, 100). The
// offset is truncated before the pivot is added back, so points on opposite sides of it stay
// symmetric.
void TransformShapePoint(int32_t x, int32_t y, int32_t width, int32_t height, const Matrix2 m, int32_t* outX,
                         int32_t* outY, double anchorX, double anchorY) {
  if (IsIdentity(m)) {
    *outX = x;
    *outY = y;
    return;
  }
  const int32_t px = Trunc(width * anchorX), py = Trunc(height * anchorY);
  const double dx = static_cast<double>(x) - px, dy = static_cast<double>(y) - py;
  *outX = TruncCoord(px + static_cast<double>(Trunc(m[0] * dx + m[2] * dy)));
  *outY = TruncCoord(py + static_cast<double>(Trunc(m[1] * dx + m[3] * dy)));
}

// Samples the arc about its own centre, applies the matrix to each offset, then shifts the result
// for the anchor. Returns the number of pairs written, at least 2, counting the two bounds pairs
// that lead when `bounds` is set.
int ShapeArcPoints(double* out, int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t start, int32_t end,
                   const Matrix2 m, bool pie, bool bounds, double anchorX, double anchorY) {
  const double X = rx * 65536.0, Y = ry * 65536.0;
  const double qx = cx * 65536.0, qy = cy * 65536.0;
  const int32_t r = std::max(rx, ry);
  // The anchor moves the whole arc by the difference it makes to the centre.
  const int32_t boxW = Trunc(2.0 * rx + 1), boxH = Trunc(2.0 * ry + 1);
  int32_t ax = 0, ay = 0, hx = 0, hy = 0;
  TransformShapePoint(cx, cy, boxW, boxH, m, &ax, &ay, anchorX, anchorY);
  TransformShapePoint(cx, cy, boxW, boxH, m, &hx, &hy, 0.5, 0.5);
  // At scale 2 with centre 50, radius 50 and anchor 0, the centre goes to 100 about the anchor but
  // stays at 50 about the middle, so the shift is 50. The left edge, sampled at 50 - 100 = -50,
  // returns to 0. Callers passing 0.5 get no shift.
  const double sx = static_cast<double>(ax) - hx, sy = static_cast<double>(ay) - hy;

  // The range is made ascending and moved so that it ends within 0..360. 350..370 becomes -10..10,
  // and the negative part is wrapped when the tables are indexed. A span of 361 degrees or more
  // becomes one full turn.
  if (start > end) std::swap(start, end);
  while (start < 0) {
    start += 360;
    end += 360;
  }
  while (end > 360) {
    start -= 360;
    end -= 360;
  }
  if (int64_t{end} - start >= 361) {
    start = 0;
    end = 360;
  }
  const int32_t step = AngleStep(r);
  const double* cosT = DrawCosTable();
  const double* sinT = DrawSinTable();
  auto at = [&](int32_t a, double* p) {
    const int idx = std::clamp(a < 0 ? a + 360 : a, 0, 360);
    const double u = X * cosT[idx], v = Y * sinT[idx];
    p[0] = FixedToPixel(qx + m[0] * u + m[2] * v);
    p[1] = FixedToPixel(qy + m[1] * u + m[3] * v);
  };
  int n = 0;
  // The box is taken over the whole ellipse, not just start..end, so an arc's position and image
  // size don't depend on its angles.
  if (bounds) {
    double lo[2] = {100000, 100000}, hi[2] = {-100000, -100000};
    for (int32_t a = 0; a <= 360; a += step) {
      double p[2];
      at(a, p);
      lo[0] = std::min(lo[0], p[0]);
      lo[1] = std::min(lo[1], p[1]);
      hi[0] = std::max(hi[0], p[0]);
      hi[1] = std::max(hi[1], p[1]);
    }
    out[0] = lo[0];
    out[1] = lo[1];
    out[2] = hi[0];
    out[3] = hi[1];
    n = 2;
  }
  const int firstArc = n;
  // The last pass may overshoot and is cut to `end`: 0..92 in steps of 5 samples 90 and then 92,
  // while 0..90 stops at 90. Two places stay free for the centre and for the pair ClosePoints may
  // add.
  for (int64_t a = start; a < int64_t{end} + step && n < kMaxShapePoints - 2; a += step) {
    double p[2];
    at(static_cast<int32_t>(std::min<int64_t>(a, end)), p);
    // Small radii round neighbouring angles to the same pixel. The test against firstArc keeps the
    // first sample from being compared with a bounds pair, or with memory before the buffer.
    if (n > firstArc && out[2 * n - 2] == p[0] && out[2 * n - 1] == p[1]) continue;
    out[2 * n] = p[0];
    out[2 * n + 1] = p[1];
    ++n;
  }
  // A full turn gets no centre, which would cut a notch into a whole circle or ellipse.
  if (pie && end - start < 360) {
    out[2 * n] = cx;
    out[2 * n + 1] = cy;
    ++n;
  }
  // A radius of 0 collapses to one point. It is doubled because PlaceOutline refuses fewer than
  // two pairs.
  while (n < 2) {
    out[2 * n] = n > 0 ? out[2 * n - 2] : cx;
    out[2 * n + 1] = n > 0 ? out[2 * n - 1] : cy;
    ++n;
  }
  // The bounds pairs move along with the outline, so the box still fits it.
  for (int i = 0; i < n; ++i) {
    out[2 * i] += sx;
    out[2 * i + 1] += sy;
  }
  return n;
}

// Curved shapes come back with matrix and anchor applied, plain boxes and polygons without.
// PlaceOutline uses IsCurvedShape to decide whether the transform is still due, so the two must
// agree or a shape is turned twice or not at all. `out` needs room for kMaxShapePoints pairs.
int BuildShapeOutline(const ShapeRecord& s, int32_t w, int32_t h, double* out) {
  const double* m = s.display.matrix;
  switch (s.type) {
    case OBJ_BOX: {
      if (!IsCurvedShape(s)) {
        // The last pixel of a side w long is w - 1. The first corner is repeated to close the
        // ring.
        const double pts[10] = {0, 0, w - 1.0, 0, w - 1.0, h - 1.0, 0, h - 1.0, 0, 0};
        std::copy(pts, pts + 10, out);
        return 5;
      }
      const int32_t half = std::min(w, h) / 2;
      int32_t radius[4];
      for (int i = 0; i < 4; ++i) {
        const int32_t level = s.corners[i];
        // Levels are percentages of half the shorter side: 50 on a 200 x 100 box gives radius 25.
        // A level of 0 or less counts as 1 percent, which truncates to a sharp corner while half
        // the side is below 100.
        const double f = level > 100 ? 1.0 : level <= 0 ? 0.01 : level / 100.0;
        radius[i] = Trunc(f * half);
      }
      struct Corner {
        int32_t cx, cy, from, to, px, py;
      };
      const int32_t ra = radius[0], rb = radius[1], rc = radius[2], rd = radius[3];
      // The order runs top left, down the left side, along the bottom and up the right side, with
      // each arc starting where the previous side ends. Changing the order or an angle range would
      // make the joined outline cross itself.
      const Corner corners[4] = {
          {ra, ra, 90, 180, 0, 0},
          {rb, h - 1 - rb, 180, 270, 0, h - 1},
          {w - 1 - rc, h - 1 - rc, 270, 360, w - 1, h - 1},
          {w - 1 - rd, rd, 0, 90, w - 1, 0},
      };
      int n = 0;
      for (int i = 0; i < 4; ++i) {
        const Corner& c = corners[i];
        if (radius[i] == 0) {
          int32_t x = 0, y = 0;
          TransformShapePoint(c.px, c.py, w, h, m, &x, &y, 0.5, 0.5);
          out[2 * n] = x;
          out[2 * n + 1] = y;
          ++n;
          continue;
        }
        int32_t x = 0, y = 0;
        TransformShapePoint(c.cx, c.cy, w, h, m, &x, &y, 0.5, 0.5);
        // The corner's centre is already turned about the middle of the box, so the arc is built
        // around it with anchor 0.5, which adds no shift. The anchor is applied once below, to the
        // whole outline.
        n += ShapeArcPoints(out + 2 * n, x, y, radius[i], radius[i], c.from, c.to, m, false, false, 0.5, 0.5);
      }
      n = ClosePoints(out, 0, n);
      int32_t ax = 0, ay = 0, hx = 0, hy = 0;
      TransformShapePoint(w / 2, h / 2, w, h, m, &ax, &ay, s.display.anchorX, s.display.anchorY);
      TransformShapePoint(w / 2, h / 2, w, h, m, &hx, &hy, 0.5, 0.5);
      for (int i = 0; i < n; ++i) {
        out[2 * i] += static_cast<double>(ax) - hx;
        out[2 * i + 1] += static_cast<double>(ay) - hy;
      }
      return n;
    }
    case OBJ_CIRCLE:
    case OBJ_ELLIPSE: {
      const int n = ShapeArcPoints(out, w / 2, h / 2, w / 2, h / 2, 0, 360, m, true, false, s.display.anchorX,
                                   s.display.anchorY);
      return ClosePoints(out, 0, n);
    }
    case OBJ_POLYGON: {
      // Points are copied untransformed. A null list yields 0, which PlaceOutline reports as an
      // error.
      const int n = std::clamp(s.pointCount, 0, kMaxShapePoints);
      if (s.points != nullptr) std::copy(s.points, s.points + 2 * n, out);
      return s.points != nullptr ? n : 0;
    }
    case OBJ_ARC: {
      // The angles are unwound in 64 bits so that the sweep runs the requested way round:
      // clockwise 270 to 90 becomes 270 to 450. Negating them gives -270 and -450, which
      // ShapeArcPoints orders and normalises to -90..90. The clamp bounds its loops.
      int64_t start = s.startAngle, end = s.endAngle;
      if (s.clockwise) {
        while (start > end) end += 360;
      } else {
        while (start < end) start += 360;
      }
      const auto clampAngle = [](int64_t a) {
        return static_cast<int32_t>(std::clamp<int64_t>(a, -1000000, 1000000));
      };
      const int n = ShapeArcPoints(out, w / 2, h / 2, w / 2, h / 2, clampAngle(-start), clampAngle(-end), m,
                                   true, true, s.display.anchorX, s.display.anchorY);
      return ClosePoints(out, 2, n);
    }
    default: return 0;
  }
}

// Reads x and y pairs from raw indices 0, 1, 2 and so on, closes the ring and moves it to start at
// (0, 0). On success the caller owns the buffer and releases it with FreePolygonTable; on an error
// `out` stays empty.
int ReadPolygonTable(VmState* state, int tableIndex, int32_t count, PolygonTable* out) {
  *out = PolygonTable{};
  // The count bounds the buffer: checked before anything is read.
  if (count < 2 || count > 999) return ERR_WRONGUSAGE;
  auto* points = static_cast<double*>(MemAlloc(sizeof(double) * 2 * kMaxShapePoints, 0));
  if (points == nullptr) return ERR_MEM;
  SetErrorDetail("polygon");
  double minX = 0, minY = 0;
  int64_t loX = 0, loY = 0, hiX = 0, hiY = 0;
  for (int32_t i = 0; i < count; ++i) {
    double v[2];
    for (int k = 0; k < 2; ++k) {
      VmRawGetI(state, tableIndex, 2 * i + k);
      const bool number = VmType(state, -1) == VM_TNUMBER;
      v[k] = number ? VmToNumber(state, -1) : 0;
      VmSetTop(state, -2);
      // The limit of 1e9 also keeps the size within int32: from -1e9 to 1e9 the width is
      // 2000000001.
      if (!number || !std::isfinite(v[k]) || std::fabs(v[k]) > 1e9) {
        MemFree(points);
        return ERR_NUMTABLEARG;
      }
    }
    points[2 * i] = v[0];
    points[2 * i + 1] = v[1];
    // The size comes from rounded coordinates while the points keep their fractions: x values 0.4
    // and 10.6 give width 12 and points at 0 and 10.2.
    const int64_t rx = std::llrint(v[0]), ry = std::llrint(v[1]);
    if (i == 0) {
      minX = v[0];
      minY = v[1];
      loX = hiX = rx;
      loY = hiY = ry;
    } else {
      minX = std::min(minX, v[0]);
      minY = std::min(minY, v[1]);
      loX = std::min(loX, rx);
      hiX = std::max(hiX, rx);
      loY = std::min(loY, ry);
      hiY = std::max(hiY, ry);
    }
  }
  int32_t n = count;
  // A ring the script already closed gets no second closing point.
  if (points[0] != points[2 * n - 2] || points[1] != points[2 * n - 1]) {
    points[2 * n] = points[0];
    points[2 * n + 1] = points[1];
    ++n;
  }
  for (int32_t i = 0; i < n; ++i) {
    points[2 * i] -= minX;
    points[2 * i + 1] -= minY;
  }
  out->points = points;
  out->count = n;
  out->width = static_cast<int32_t>(hiX - loX + 1);
  out->height = static_cast<int32_t>(hiY - loY + 1);
  out->minX = static_cast<int32_t>(loX);
  out->minY = static_cast<int32_t>(loY);
  return 0;
}

void FreePolygonTable(PolygonTable* table) {
  MemFree(table->points);
  table->points = nullptr;
  table->count = 0;
}

// Moves the points in place so that their minimum is (0, 0), and returns where that minimum was: x
// values 3 to 7 become 0 to 4 with x 3 and width 5. It needs at least one pair, as an empty list
// would give a negative size.
PointBounds PointListBounds(int32_t* p, int count) {
  int32_t loX = 100000, loY = 100000, hiX = -100000, hiY = -100000;
  for (int i = 0; i < count; ++i) {
    loX = std::min(loX, p[2 * i]);
    hiX = std::max(hiX, p[2 * i]);
    loY = std::min(loY, p[2 * i + 1]);
    hiY = std::max(hiY, p[2 * i + 1]);
  }
  for (int i = 0; i < count; ++i) {
    p[2 * i] -= loX;
    p[2 * i + 1] -= loY;
  }
  return {loX, loY, hiX - loX + 1, hiY - loY + 1};
}

// Uses the same arithmetic as TransformShapePoint, but in place and for a whole list. The returned
// box gives the position before normalising, so the caller can still place the points once they
// start at 0.
PointBounds TransformedPointBounds(int32_t* p, int count, int32_t width, int32_t height, const Matrix2 m,
                                   bool normalise, double anchorX, double anchorY) {
  const int32_t px = Trunc(width * anchorX), py = Trunc(height * anchorY);
  int32_t loX = 100000, loY = 100000, hiX = -100000, hiY = -100000;
  for (int i = 0; i < count; ++i) {
    const double dx = static_cast<double>(p[2 * i]) - px, dy = static_cast<double>(p[2 * i + 1]) - py;
    p[2 * i] = TruncCoord(px + static_cast<double>(Trunc(m[0] * dx + m[2] * dy)));
    p[2 * i + 1] = TruncCoord(py + static_cast<double>(Trunc(m[1] * dx + m[3] * dy)));
    loX = std::min(loX, p[2 * i]);
    hiX = std::max(hiX, p[2 * i]);
    loY = std::min(loY, p[2 * i + 1]);
    hiY = std::max(hiY, p[2 * i + 1]);
  }
  if (normalise) {
    for (int i = 0; i < count; ++i) {
      p[2 * i] -= loX;
      p[2 * i + 1] -= loY;
    }
  }
  return {loX, loY, hiX - loX + 1, hiY - loY + 1};
}

// The corner levels count for boxes only, and a single nonzero one makes the whole box curved.
bool IsCurvedShape(const ShapeRecord& s) {
  if (s.type == OBJ_CIRCLE || s.type == OBJ_ELLIPSE || s.type == OBJ_ARC) return true;
  if (s.type != OBJ_BOX) return false;
  return s.corners[0] != 0 || s.corners[1] != 0 || s.corners[2] != 0 || s.corners[3] != 0;
}

// Gives the room a shadow needs on each side: direction 3 with size 4 gives right 4 and bottom 4.
// A direction above 7 adds nothing.
ShadowExtents ShadowDirOffsets(int32_t size, uint32_t d) {
  ShadowExtents e{0, 0, 0, 0};
  if (d >= 5 && d <= 7) e.left = size;
  if (d == 0 || d == 1 || d == 7) e.top = size;
  if (d >= 1 && d <= 3) e.right = size;
  if (d >= 3 && d <= 5) e.bottom = size;
  return e;
}

// Diagonal directions grow both sides, 0 and 4 the height only, 2 and 6 the width only. This has
// to match the sums of the sides in ShadowDirOffsets.
void AddShadowExtent(uint32_t d, int32_t size, int32_t* width, int32_t* height) {
  if (d == 0 || d == 1 || d == 3 || d == 4 || d == 5 || d == 7) *height += size;
  if (d == 1 || d == 2 || d == 3 || d == 5 || d == 6 || d == 7) *width += size;
}

// Moves each corner outwards by `b` along its mitre, or falls back to a grown bounding rectangle
// when the corners allow no mitre. `out` is shifted to start at (0, 0), and `box` tells where it
// lies relative to the polygon.
int PolygonBorderOutline(const double* points, int count, int32_t b, int32_t* out, PointBounds* box) {
  // The ring without its closing vertex.
  std::vector<std::array<double, 2>> ring;
  for (int i = 0; i < count; ++i) ring.push_back({points[2 * i], points[2 * i + 1]});
  while (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
  // The shoelace sum is twice the signed area, and its sign gives the direction the ring is walked
  // in. The square (0,0), (10,0), (10,10), (0,10) gives 200, so o is 1.
  double sum = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const auto& p = ring[i];
    const auto& q = ring[(i + 1) % ring.size()];
    sum += p[0] * q[1] - q[0] * p[1];
  }
  const double o = ring.size() >= 2 && sum > 0 ? 1 : -1;
  // Repeats go, then the inner vertices of horizontal and vertical runs.
  std::vector<std::array<double, 2>> kept;
  for (const auto& p : ring)
    if (kept.empty() || kept.back() != p) kept.push_back(p);
  std::vector<std::array<double, 2>> clean;
  const size_t k = kept.size();
  // With fewer than three distinct points `clean` stays empty, which leads to the rectangle below.
  for (size_t i = 0; i < k && k >= 3; ++i) {
    const auto& prev = kept[(i + k - 1) % k];
    const auto& p = kept[i];
    const auto& next = kept[(i + 1) % k];
    const bool inner = (prev[0] == p[0] && next[0] == p[0]) || (prev[1] == p[1] && next[1] == p[1]);
    if (!inner) clean.push_back(p);
  }
  std::vector<std::array<double, 2>> moved;
  bool straight = clean.size() < 3;
  for (size_t i = 0; i < clean.size() && !straight; ++i) {
    const size_t n = clean.size();
    const auto& p = clean[i];
    const auto& prev = clean[(i + n - 1) % n];
    const auto& next = clean[(i + 1) % n];
    auto unit = [](double x, double y) -> std::array<double, 2> {
      const double l = std::hypot(x, y);
      return l > 0 ? std::array<double, 2>{x / l, y / l} : std::array<double, 2>{0, 0};
    };
    const auto u1 = unit(p[0] - prev[0], p[1] - prev[1]);
    const auto u2 = unit(p[0] - next[0], p[1] - next[1]);
    const double c = u1[0] * u2[1] - u1[1] * u2[0];
    // The mitre divides by sinA, which nears 0 when the two edges are almost parallel and would
    // throw the corner far out. One such corner sends the whole polygon to the rectangle.
    if (std::fabs(c) < 0.001) {
      straight = true;
      break;
    }
    const double dot = u1[0] * u2[0] + u1[1] * u2[1];
    const double sinA = std::sqrt(std::max(0.0, 1 - dot * dot));
    // u1 + u2 points out of the shape at a convex corner and into it at a reflex one, so the turn
    // is compared with the winding to pick the outward sign. For the square above with b = 2,
    // corner (0, 0) has c = -1 and s = 1 and moves to (-2, -2).
    const double s = (c < 0 && o > 0) || (c > 0 && o < 0) ? 1 : -1;
    moved.push_back({p[0] + b * s * (u1[0] + u2[0]) / sinA, p[1] + b * s * (u1[1] + u2[1]) / sinA});
  }
  if (straight) {
    // A line from (0, 0) to (20, 0) with b = 3 gives a rectangle from (-3, -3) to (23, 3). It is
    // laid out from 0, so it relies on the polygon starting at (0, 0), as ReadPolygonTable leaves
    // it.
    const auto& from = clean.size() >= 1 ? clean : ring;
    double loX = 0, hiX = 0, loY = 0, hiY = 0;
    for (size_t i = 0; i < from.size(); ++i) {
      loX = i ? std::min(loX, from[i][0]) : from[i][0];
      hiX = i ? std::max(hiX, from[i][0]) : from[i][0];
      loY = i ? std::min(loY, from[i][1]) : from[i][1];
      hiY = i ? std::max(hiY, from[i][1]) : from[i][1];
    }
    const double W = std::nearbyint(hiX - loX), H = std::nearbyint(hiY - loY);
    moved = {{-1.0 * b, -1.0 * b}, {W + b, -1.0 * b}, {W + b, H + b}, {-1.0 * b, H + b}};
  }
  // `moved` holds at least the rectangle's four corners or three mitred ones here, so front() is
  // valid even for an empty input.
  moved.push_back(moved.front());
  const int n = static_cast<int>(std::min<size_t>(moved.size(), kMaxShapePoints));
  for (int i = 0; i < n; ++i) {
    out[2 * i] = static_cast<int32_t>(std::clamp(std::nearbyint(moved[i][0]), -1e6, 1e6));
    out[2 * i + 1] = static_cast<int32_t>(std::clamp(std::nearbyint(moved[i][1]), -1e6, 1e6));
  }
  *box = PointListBounds(out, n);
  return n;
}

}  // namespace qz
