#include "text/outline_box.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qz {

namespace {

// One axis of the box.
struct Range {
  FT_Pos min, max;
  void Take(FT_Pos v) {
    min = std::min(min, v);
    max = std::max(max, v);
  }
  bool Beyond(FT_Pos v) const { return v < min || v > max; }
};

// An arc's extreme v (26.6 units, as a double, reckoned from terms of
// size up to `size`) taken into the range: the maximum floored, the
// minimum ceiled. A value within the rounding those terms allow of a whole
// unit counts as that unit: the extreme of a symmetric arc often is one
// exactly.
void TakeExtreme(Range* r, double v, double size) {
  const double slack = 1e-9 + size * 2e-15;
  const double up = std::floor(v + slack), down = std::ceil(v - slack);
  if (up > static_cast<double>(r->max)) r->max = static_cast<FT_Pos>(up);
  if (down < static_cast<double>(r->min)) r->min = static_cast<FT_Pos>(down);
}

// The extremes inside the cubic arc p0 p1 p2 p3 on one axis: where its
// derivative, the quadratic a t^2 + b t + c with a = A - 2B + C,
// b = 2 (B - A), c = A (A, B, C the steps between the points), is zero for
// 0 < t < 1. Solved relative to p0, so large coordinates keep their units.
void CubicExtremes(Range* r, FT_Pos p0, FT_Pos p1, FT_Pos p2, FT_Pos p3) {
  const double q1 = static_cast<double>(p1 - p0), q2 = static_cast<double>(p2 - p0),
               q3 = static_cast<double>(p3 - p0);
  const double A = q1, B = q2 - q1, C = q3 - q2;
  const double a = A - 2 * B + C, b = 2 * (B - A), c = A;
  double roots[2];
  int n = 0;
  if (a == 0) {
    if (b != 0) roots[n++] = -c / b;
  } else {
    const double d = b * b - 4 * a * c;
    if (d >= 0) {
      // The root of larger size from the formula, the other from the
      // product of the two, so neither loses its digits to cancellation.
      const double s = std::sqrt(d);
      const double k = -0.5 * (b + (b >= 0 ? s : -s));
      if (k != 0) {
        roots[n++] = k / a;
        roots[n++] = c / k;
      } else {
        roots[n++] = 0;  // b and d both 0: a double root at 0
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    const double t = roots[i];
    if (!(t > 0 && t < 1)) continue;
    const double u = 1 - t;
    const double v = 3 * u * t * (u * q1 + t * q2) + t * t * t * q3;
    const double size =
        std::fabs(static_cast<double>(p0)) + std::max({std::fabs(q1), std::fabs(q2), std::fabs(q3)});
    TakeExtreme(r, static_cast<double>(p0) + v, size);
  }
}

// The extreme inside the conic arc p0 p1 p2 on one axis, whose control p1
// lies beyond the range: p1 + (p0 - p1)(p2 - p1) / (p0 + p2 - 2 p1),
// rounded to the nearest unit.
void ConicExtreme(Range* r, FT_Pos p0, FT_Pos p1, FT_Pos p2) {
  const __int128 y1 = p0 - p1, y3 = p2 - p1, den = y1 + y3;
  if (den == 0) return;
  // Both steps lie on one side of the control, so the product is not
  // negative and the quotient has the sign of the denominator.
  const __int128 num = y1 * y3;
  const __int128 mag = den < 0 ? -den : den;
  const __int128 q = (num + mag / 2) / mag;
  const FT_Pos v = static_cast<FT_Pos>(p1 + (den < 0 ? -q : q));
  r->Take(v);
}

struct Box {
  Range x, y;
  void Take(const FT_Vector& p) {
    x.Take(p.x);
    y.Take(p.y);
  }
  void Conic(const FT_Vector& from, const FT_Vector& c, const FT_Vector& to) {
    Take(to);  // an implicit point between two controls
    if (x.Beyond(c.x)) ConicExtreme(&x, from.x, c.x, to.x);
    if (y.Beyond(c.y)) ConicExtreme(&y, from.y, c.y, to.y);
  }
  void Cubic(const FT_Vector& from, const FT_Vector& c1, const FT_Vector& c2, const FT_Vector& to) {
    Take(to);  // on the curve, even when the outline tags it otherwise
    if (x.Beyond(c1.x) || x.Beyond(c2.x)) CubicExtremes(&x, from.x, c1.x, c2.x, to.x);
    if (y.Beyond(c1.y) || y.Beyond(c2.y)) CubicExtremes(&y, from.y, c1.y, c2.y, to.y);
  }
};

FT_Vector Middle(const FT_Vector& a, const FT_Vector& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Walks the contours as FreeType's decomposition does, taking each arc's
// extremes into the box; false for an outline it would refuse.
bool WalkArcs(const FT_Outline& o, Box* box) {
  int first = 0;
  for (int n = 0; n < o.n_contours; ++n) {
    const int last = o.contours[n];
    if (last < first || last >= o.n_points) return false;
    const FT_Vector* p = o.points;
    const char* tags = o.tags;
    FT_Vector start = p[first];
    int tag = FT_CURVE_TAG(tags[first]);
    int limit = last, i = first;
    if (tag == FT_CURVE_TAG_CUBIC) return false;
    if (tag == FT_CURVE_TAG_CONIC) {
      if (FT_CURVE_TAG(tags[last]) == FT_CURVE_TAG_ON) {
        start = p[last];
        --limit;
      } else {
        start = Middle(start, p[last]);
      }
      --i;
    }
    box->Take(start);
    FT_Vector at = start;
    while (i < limit) {
      ++i;
      tag = FT_CURVE_TAG(tags[i]);
      if (tag == FT_CURVE_TAG_ON) {
        at = p[i];
        continue;
      }
      if (tag == FT_CURVE_TAG_CONIC) {
        FT_Vector control = p[i];
        bool closed = true;
        while (i < limit) {
          ++i;
          const FT_Vector v = p[i];
          tag = FT_CURVE_TAG(tags[i]);
          if (tag == FT_CURVE_TAG_ON) {
            box->Conic(at, control, v);
            at = v;
            closed = false;
            break;
          }
          if (tag != FT_CURVE_TAG_CONIC) return false;
          const FT_Vector middle = Middle(control, v);
          box->Conic(at, control, middle);
          at = middle;
          control = v;
        }
        if (closed) {
          box->Conic(at, control, start);
          at = start;
          break;
        }
        continue;
      }
      if (i + 1 > limit || FT_CURVE_TAG(tags[i + 1]) != FT_CURVE_TAG_CUBIC) return false;
      const FT_Vector c1 = p[i], c2 = p[i + 1];
      i += 2;
      if (i <= limit) {
        box->Cubic(at, c1, c2, p[i]);
        at = p[i];
        continue;
      }
      box->Cubic(at, c1, c2, start);
      at = start;
      break;
    }
    first = last + 1;
  }
  return true;
}

}  // namespace

FT_BBox ExactOutlineBox(const FT_Outline& o) {
  if (o.n_points <= 0 || o.n_contours <= 0 || o.points == nullptr) return {0, 0, 0, 0};
  // The on-curve points' box and the control box; where the one holds the
  // other, no arc reaches beyond its on-curve points.
  constexpr FT_Pos kFar = std::numeric_limits<FT_Pos>::max();
  Box on{{kFar, -kFar}, {kFar, -kFar}}, all = on;
  for (int i = 0; i < o.n_points; ++i) {
    all.Take(o.points[i]);
    if (FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON) on.Take(o.points[i]);
  }
  const bool inside =
      all.x.min >= on.x.min && all.x.max <= on.x.max && all.y.min >= on.y.min && all.y.max <= on.y.max;
  Box box = on;
  // An outline the decomposition would refuse is taken as its control
  // box, which holds whatever may be drawn of it.
  if (!inside && !WalkArcs(o, &box)) box = all;
  return {box.x.min, box.y.min, box.x.max, box.y.max};
}

}  // namespace qz
