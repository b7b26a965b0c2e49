// Not outside data: random curves measured by the path code, each box
// checked against the same curves' box in long doubles; a side more than a
// 64th of a pixel away aborts. Two kinds, chosen by the first byte's low
// bit:
//  - a path of moves, lines, cubics and closes (absolute points as raw
//    doubles, within 2^40 pixels), filled, through PathExtents: the
//    reference takes each point as the path code keeps it (in 64ths,
//    truncated, beside the base the outline is built from); the stroke of
//    the path is measured too, for the sanitizers;
//  - a 26.6 outline of on-curve, conic and cubic points (32-bit
//    coordinates) in up to four contours, through ExactOutlineBox.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/outline_box.h"
#include "text/outline_clip.h"
#include "text/vector.h"

namespace {

using Real = long double;

struct RefBox {
  Real x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  void Take(Real x, Real y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y);
    x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
};

// The extremes of a cubic on one axis, by the quadratic formula on its
// derivative, in long doubles.
void CubicAxis(Real p0, Real p1, Real p2, Real p3, Real* lo, Real* hi) {
  const Real a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  Real roots[2];
  int n = 0;
  if (a == 0) {
    if (b != 0) roots[n++] = -c / b;
  } else {
    const Real d = b * b - 4 * a * c;
    if (d >= 0) {
      roots[n++] = (-b + std::sqrt(d)) / (2 * a);
      roots[n++] = (-b - std::sqrt(d)) / (2 * a);
    }
  }
  for (int i = 0; i < n; ++i) {
    const Real t = roots[i];
    if (!(t > 0 && t < 1)) continue;
    const Real u = 1 - t;
    const Real v = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
    *lo = std::min(*lo, v);
    *hi = std::max(*hi, v);
  }
}

void Cubic(RefBox* box, const Real p[8]) {
  box->Take(p[0], p[1]);
  box->Take(p[6], p[7]);
  CubicAxis(p[0], p[2], p[4], p[6], &box->x0, &box->x1);
  CubicAxis(p[1], p[3], p[5], p[7], &box->y0, &box->y1);
}

void Conic(RefBox* box, const Real p[6]) {
  box->Take(p[0], p[1]);
  box->Take(p[4], p[5]);
  for (int axis = 0; axis < 2; ++axis) {
    const Real a = p[axis], b = p[2 + axis], c = p[4 + axis];
    const Real den = a - 2 * b + c;
    if (den == 0) continue;
    const Real t = (a - b) / den;
    if (!(t > 0 && t < 1)) continue;
    const Real v = (1 - t) * (1 - t) * a + 2 * (1 - t) * t * b + t * t * c;
    if (axis == 0)
      box->x0 = std::min(box->x0, v), box->x1 = std::max(box->x1, v);
    else
      box->y0 = std::min(box->y0, v), box->y1 = std::max(box->y1, v);
  }
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// ---- paths through PathExtents -------------------------------------------

struct Reader {
  const std::uint8_t* at;
  const std::uint8_t* end;
  bool More() const { return at < end; }
  std::uint8_t Byte() { return at < end ? *at++ : 0; }
  // A coordinate within 2^40 pixels: raw doubles outside are folded in.
  double Coordinate() {
    double d = 0;
    if (end - at >= 8) {
      std::memcpy(&d, at, 8);
      at += 8;
    } else {
      at = end;
    }
    if (!std::isfinite(d)) return 0;
    return std::fmod(d, 0x1p40);
  }
};

void PathCase(Reader r) {
  qz::PathNode path{};
  // The points as given, per subpath: code 0 move, 1 line, 2 cubic, 3 close.
  struct Item {
    int code;
    double p[6];
  };
  std::vector<Item> items;
  for (int n = 0; r.More() && n < 48; ++n) {
    Item it{r.Byte() % 4, {}};
    const int count = it.code == 0 || it.code == 1 ? 2 : it.code == 2 ? 6 : 0;
    for (int i = 0; i < count; ++i) it.p[i] = r.Coordinate();
    int e = 0;
    switch (it.code) {
      case 0: e = qz::AppendPoint(&path, qz::PATH_MOVETO, false, it.p[0], it.p[1]); break;
      case 1: e = qz::AppendPoint(&path, qz::PATH_LINETO, false, it.p[0], it.p[1]); break;
      case 2: e = qz::AppendCurve(&path, false, it.p); break;
      default: e = qz::AppendBare(&path, qz::PATH_CLOSEPATH); break;
    }
    if (e != 0) break;
    items.push_back(it);
  }
  if (path.items == nullptr) return;
  // The base: the first point, floored on each axis where it lies beyond
  // 2^20 pixels.
  double base[2] = {0, 0};
  for (const Item& it : items) {
    if (it.code == 3) continue;
    for (int a = 0; a < 2; ++a) base[a] = std::fabs(it.p[a]) > 1048576.0 ? std::floor(it.p[a]) : 0.0;
    break;
  }
  // A coordinate as the path code keeps it, in 64ths from the base.
  auto fixed = [&](double v, int axis) { return static_cast<Real>(std::trunc(((0 - base[axis]) + v) * 64)); };
  RefBox ref;
  // Each subpath counts once it draws: a line to a new point, or a curve
  // whose points do not all lie within a 64th of the one before.
  RefBox sub;
  bool drawn = false, open = false;
  Real at[2] = {0, 0};
  auto end = [&] {
    if (open && drawn) {
      ref.Take(sub.x0, sub.y0);
      ref.Take(sub.x1, sub.y1);
    }
    sub = RefBox{};
    drawn = open = false;
  };
  for (const Item& it : items) {
    if (it.code == 3) {
      end();
      continue;
    }
    const int points = it.code == 2 ? 3 : 1;
    Real q[6];
    for (int i = 0; i < points; ++i)
      q[2 * i] = fixed(it.p[2 * i], 0), q[2 * i + 1] = fixed(it.p[2 * i + 1], 1);
    if (it.code == 0) end();
    if (!open) {
      open = true;
      at[0] = q[0], at[1] = q[1];
      sub.Take(at[0], at[1]);
      if (it.code == 0) continue;
    }
    if (it.code == 1) {
      if (q[0] != at[0] || q[1] != at[1]) drawn = true;
      sub.Take(q[0], q[1]);
    } else {
      const Real c[8] = {at[0], at[1], q[0], q[1], q[2], q[3], q[4], q[5]};
      auto near = [](const Real* a, const Real* b) {
        return std::fabs(a[0] - b[0]) < 2 && std::fabs(a[1] - b[1]) < 2;
      };
      if (!(near(c, c + 2) && near(c + 2, c + 4) && near(c + 4, c + 6))) drawn = true;
      Cubic(&sub, c);
    }
    at[0] = q[2 * points - 2], at[1] = q[2 * points - 1];
  }
  end();
  double box[4], stroke[4];
  const bool made = qz::PathExtents(path.items, qz::VectorStyle{}, true, 1, 0, 0, nullptr, box);
  const bool stroked = qz::PathExtents(path.items, qz::VectorStyle{}, false, 1, 0, 0, nullptr, stroke);
  std::free(path.items);
  if (!made || !std::isfinite(static_cast<double>(ref.x0))) return;
  // A 64th, and what adding the base to it rounds away.
  const Real slack =
      1 / 64.0L + 4 * std::ldexp(1.0L, std::ilogb(std::fabs(base[0]) + std::fabs(base[1]) + 0x1p40) - 52);
  const Real want[4] = {ref.x0 / 64 + base[0], ref.y0 / 64 + base[1], ref.x1 / 64 + base[0],
                        ref.y1 / 64 + base[1]};
  for (int i = 0; i < 4; ++i) Check(std::fabs(static_cast<Real>(box[i]) - want[i]) <= slack);
  // The stroke of the same path is measured too (far out, at each corner
  // and curve): its sides are numbers.
  if (!stroked) return;
  for (int i = 0; i < 4; ++i) Check(std::isfinite(stroke[i]));
}

// ---- 26.6 outlines through ExactOutlineBox -------------------------------

void OutlineCase(Reader r) {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  const int contourCount = 1 + r.Byte() % 4;
  for (int c = 0; c < contourCount && r.More(); ++c) {
    const int n = 1 + r.Byte() % 12;
    // Points on the curve, conic points and cubic pairs in any order
    // (also ones FreeType refuses).
    int i = 0;
    while (i < n && r.More()) {
      const std::uint8_t kind = r.Byte() % 3;
      const int count = kind == 2 ? 2 : 1;
      const bool first = i == 0;
      for (int k = 0; k < count; ++k) {
        std::int32_t x = 0, y = 0;
        for (int b = 0; b < 4; ++b)
          x = static_cast<std::int32_t>((static_cast<std::uint32_t>(x) << 8) | r.Byte());
        for (int b = 0; b < 4; ++b)
          y = static_cast<std::int32_t>((static_cast<std::uint32_t>(y) << 8) | r.Byte());
        points.push_back({x / 2, y / 2});
        tags.push_back(first && kind == 2 ? FT_CURVE_TAG_ON
                       : kind == 0        ? FT_CURVE_TAG_ON
                       : kind == 1        ? FT_CURVE_TAG_CONIC
                                          : FT_CURVE_TAG_CUBIC);
        ++i;
      }
    }
    // A contour of no points is not made.
    if (points.size() > (contours.empty() ? 0 : static_cast<std::size_t>(contours.back()) + 1))
      contours.push_back(static_cast<short>(points.size() - 1));
  }
  if (points.empty()) return;
  const FT_BBox box = qz::ExactOutlineBox(qz::OutlineOver(points, tags, contours, 0));
  // The reference walks the contours as FreeType's decomposition does; an
  // outline it refuses (a cubic point alone) gets the control box.
  RefBox ref, control;
  for (const FT_Vector& p : points) control.Take(p.x, p.y);
  bool refused = false;
  int first = 0;
  for (short last : contours) {
    auto P = [&](int i) { return std::pair<Real, Real>(points[i].x, points[i].y); };
    auto tag = [&](int i) { return FT_CURVE_TAG(tags[i]); };
    // The contour from its first point on the curve, each point once.
    const int n = last - first + 1;
    int start = -1;
    for (int k = 0; k < n && start < 0; ++k)
      if (tag(first + k) == FT_CURVE_TAG_ON) start = k;
    std::vector<std::pair<Real, Real>> pts;
    std::vector<int> kinds;
    if (start < 0) {
      // All off the curve: conics from the middle of the last and first.
      if (tag(first) == FT_CURVE_TAG_CUBIC) {
        refused = true;
        break;
      }
      for (int k = 0; k < n; ++k) {
        if (tag(first + k) != FT_CURVE_TAG_CONIC) {
          refused = true;
          break;
        }
      }
      if (refused) break;
      // FreeType's middle truncates toward zero.
      const FT_Vector a = points[first], b = points[last];
      pts.push_back({static_cast<Real>((a.x + b.x) / 2), static_cast<Real>((a.y + b.y) / 2)});
      kinds.push_back(FT_CURVE_TAG_ON);
      for (int k = 0; k < n; ++k) pts.push_back(P(first + k)), kinds.push_back(FT_CURVE_TAG_CONIC);
    } else {
      if (tag(first) == FT_CURVE_TAG_CUBIC) {
        refused = true;
        break;
      }
      if (tag(first) == FT_CURVE_TAG_CONIC) {
        if (tag(last) == FT_CURVE_TAG_ON) {
          pts.push_back(P(last)), kinds.push_back(FT_CURVE_TAG_ON);
          for (int k = 0; k < n - 1; ++k) pts.push_back(P(first + k)), kinds.push_back(tag(first + k));
        } else {
          const FT_Vector a = points[first], b = points[last];
          pts.push_back({static_cast<Real>((a.x + b.x) / 2), static_cast<Real>((a.y + b.y) / 2)});
          kinds.push_back(FT_CURVE_TAG_ON);
          for (int k = 0; k < n; ++k) pts.push_back(P(first + k)), kinds.push_back(tag(first + k));
        }
      } else {
        for (int k = 0; k < n; ++k) pts.push_back(P(first + k)), kinds.push_back(tag(first + k));
      }
    }
    // Walk pts[0] (on the curve) round to itself.
    const std::size_t m = pts.size();
    std::pair<Real, Real> at = pts[0];
    ref.Take(at.first, at.second);
    std::size_t i = 1;
    while (i <= m && !refused) {
      const bool closing = i == m;
      const auto pt = closing ? pts[0] : pts[i];
      const int k = closing ? FT_CURVE_TAG_ON : kinds[i];
      if (k == FT_CURVE_TAG_ON) {
        ref.Take(pt.first, pt.second);
        at = pt;
        ++i;
      } else if (k == FT_CURVE_TAG_CONIC) {
        const auto next = i + 1 < m ? pts[i + 1] : pts[0];
        const int nk = i + 1 < m ? kinds[i + 1] : FT_CURVE_TAG_ON;
        std::pair<Real, Real> to = next;
        if (nk == FT_CURVE_TAG_CONIC) {
          const FT_Vector c{static_cast<FT_Pos>(pt.first), static_cast<FT_Pos>(pt.second)};
          const FT_Vector v{static_cast<FT_Pos>(next.first), static_cast<FT_Pos>(next.second)};
          to = {static_cast<Real>((c.x + v.x) / 2), static_cast<Real>((c.y + v.y) / 2)};
        } else if (nk == FT_CURVE_TAG_CUBIC) {
          refused = true;
          break;
        }
        const Real c[6] = {at.first, at.second, pt.first, pt.second, to.first, to.second};
        Conic(&ref, c);
        at = to;
        i += nk == FT_CURVE_TAG_ON ? 2 : 1;
      } else {
        if (i + 1 >= m || kinds[i + 1] != FT_CURVE_TAG_CUBIC) {
          refused = true;
          break;
        }
        const auto c2 = pts[i + 1];
        // The point after a cubic pair ends it, whatever its tag.
        const auto to = i + 2 < m ? pts[i + 2] : pts[0];
        const Real c[8] = {at.first, at.second, pt.first, pt.second,
                           c2.first, c2.second, to.first, to.second};
        Cubic(&ref, c);
        ref.Take(to.first, to.second);
        at = to;
        i += 3;
      }
    }
    if (refused) break;
    first = last + 1;
  }
  if (refused) ref = control;
  // Conic extremes are rounded to the nearest unit, cubic ones inwards:
  // within a unit either way.
  Check(std::fabs(box.xMin - ref.x0) <= 1 && std::fabs(box.yMin - ref.y0) <= 1 &&
        std::fabs(box.xMax - ref.x1) <= 1 && std::fabs(box.yMax - ref.y1) <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Reader r{data + 1, data + size};
  if (data[0] & 1) {
    OutlineCase(r);
  } else {
    PathCase(r);
  }
  return 0;
}
