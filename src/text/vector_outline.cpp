// Paths into FreeType outlines: the items walk, arcs and rounded boxes as
// cubic Bezier segments, the fill outline and the stroke (a second walk
// into a stroker set to the real radius, so that every subpath keeps its
// own open or closed ending), and the built-in engine's extents, coverage,
// translation and current point.
#include <ft2build.h>
#include FT_SIZES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

#include "platform/linux/text_encoding.h"
#include "text/font_engines.h"
#include "text/outline_box.h"
#include "text/outline_clip.h"
#include "text/vector_scan.h"
#include "text/vector_stroker.h"

namespace qz {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMaxCoordinate = kMaxOutlineCoordinate;
// A path whose first point lies within this of the origin is built where
// it is: ordinary paths keep their exact 26.6 values.
constexpr double kFarOut = 1048576.0;

// Sets one of the thread's conversion settings below for a scope, and
// puts the old value back when it ends.
template <typename T>
class ScopedSetting {
 public:
  ScopedSetting(T* setting, T value) : setting_(setting), old_(*setting) { *setting = value; }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;
  ~ScopedSetting() { *setting_ = old_; }

 private:
  T* setting_;
  T old_;
};

// While a far-reaching stroke is measured again about one of its corners:
// that corner, and how far from it a point may lie. A point farther out is
// drawn in along its ray from the corner, so that every line and curve
// leaving the corner keeps its direction there (its join and cap stay as
// they are), however far its other end lies.
struct PullToCorner {
  bool on = false;
  double cx = 0, cy = 0, reach = 0;
};
thread_local PullToCorner t_pull;

FT_Vector Fixed(double x, double y) {
  if (t_pull.on) {
    const double d = std::max(std::fabs(x - t_pull.cx), std::fabs(y - t_pull.cy));
    if (d > t_pull.reach && std::isfinite(d)) {
      const double k = t_pull.reach / d;
      x = t_pull.cx + (x - t_pull.cx) * k;
      y = t_pull.cy + (y - t_pull.cy) * k;
    }
  }
  return {ToFixed26(x), ToFixed26(y)};
}

bool Same(FT_Vector a, FT_Vector b) { return a.x == b.x && a.y == b.y; }

double Finite(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Reads the item fields; doubles sit on 4-byte boundaries.
struct ItemReader {
  const std::uint8_t* at;
  std::uint32_t Word() {
    std::uint32_t w;
    std::memcpy(&w, at, 4);
    at += 4;
    return w;
  }
  double Number() {
    double d;
    std::memcpy(&d, at, 8);
    at += 8;
    return d;
  }
};

std::uint32_t CodeAt(const std::uint8_t* item) {
  std::uint32_t code;
  std::memcpy(&code, item, 4);
  return code;
}

FT_Library Library() {
  if (FreeTypeLibrary() == nullptr && StartFreeType() != 0) return nullptr;
  return static_cast<FT_Library>(FreeTypeLibrary());
}

bool IsIdentity(const double* m) {
  return m == nullptr || (m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1);
}

// A matrix entry as FreeType takes it, in 16.16.
FT_Fixed MatrixEntry(double v) {
  return static_cast<FT_Fixed>(std::trunc(std::clamp(Finite(v, 0), -32767.0, 32767.0) * 65536));
}

void Transform(FT_Outline* outline, const double* m) {
  if (IsIdentity(m)) return;
  FT_Matrix matrix{MatrixEntry(m[0]), MatrixEntry(m[2]), MatrixEntry(m[1]), MatrixEntry(m[3])};
  FT_Outline_Transform(outline, &matrix);
}

// What every coordinate is multiplied by before it is made 26.6: 1 but
// while the extents of a path that reaches farther than the fixed point
// holds are measured (a power of two, so the measure stays exact where the
// path's own values are).
thread_local double t_fixedScale = 1;

// The largest coordinate a fill outline is built with while its box alone
// is wanted: the fill only copies its points, and its box is solved in 64
// bits, so a path reaching this far from its base keeps its own 64ths.
// (FreeType's stroker and rasterisers take no more than kMaxCoordinate.)
constexpr double kMaxMeasuredCoordinate = 0x1p45;
thread_local double t_fixedLimit = kMaxCoordinate;

}  // namespace

FT_Pos ToFixed26(double v) {
  if (std::isnan(v)) return 0;
  if (t_fixedScale != 1) v *= t_fixedScale;
  return static_cast<FT_Pos>(std::trunc(std::clamp(v, -t_fixedLimit, t_fixedLimit) * 64));
}

// ---- the subpath buffer and the two stroker additions -------------------------------

void SubpathBuffer::Begin(FT_Vector at) {
  segments_.clear();
  drawn_ = 0;
  begun_ = true;
  start_ = last_ = at;
}

void SubpathBuffer::LineTo(FT_Vector to) {
  if (Same(to, last_)) return;
  ++drawn_;
  segments_.push_back({false, {}, {}, to});
  last_ = to;
}

void SubpathBuffer::CubicTo(FT_Vector c1, FT_Vector c2, FT_Vector to) {
  if (Same(to, last_) && Same(c1, last_) && Same(c2, last_)) return;
  // The stroker skips a curve whose consecutive points (pen, c1, c2, end)
  // each lie within a unit of the one before (it only moves its pen); such
  // curves alone make no segment, and ending a subpath without one writes
  // outside the stroker's borders.
  auto near = [](FT_Vector a, FT_Vector b) { return std::labs(a.x - b.x) < 2 && std::labs(a.y - b.y) < 2; };
  if (!(near(last_, c1) && near(c1, c2) && near(c2, to))) ++drawn_;
  segments_.push_back({true, c1, c2, to});
  last_ = to;
}

void SubpathBuffer::Clear() {
  segments_.clear();
  drawn_ = 0;
  begun_ = false;
}

FT_Error StrokerEndSubPathAs(FT_Stroker stroker, SubpathBuffer* subpath, bool open) {
  FT_Error error = 0;
  if (subpath->Begun() && subpath->Drawn()) {
    FT_Vector start = subpath->Start();
    error = FT_Stroker_BeginSubPath(stroker, &start, open);
    for (const SubpathBuffer::Segment& s : subpath->Segments()) {
      if (error != 0) break;
      FT_Vector c1 = s.c1, c2 = s.c2, to = s.to;
      error = s.cubic ? FT_Stroker_CubicTo(stroker, &c1, &c2, &to) : FT_Stroker_LineTo(stroker, &to);
    }
    if (error == 0) error = FT_Stroker_EndSubPath(stroker);
  }
  subpath->Clear();
  return error;
}

FT_Error StrokerParseOutlineAppend(FT_Stroker stroker, const FT_Outline* outline, bool open) {
  if (stroker == nullptr || outline == nullptr) return FT_Err_Invalid_Argument;
  int first = 0;
  for (int n = 0; n < outline->n_contours; ++n) {
    const int last = outline->contours[n];
    if (last <= first) {
      first = last + 1;
      continue;
    }
    const FT_Vector* points = outline->points;
    const char* tags = outline->tags;
    int limit = last;
    FT_Vector start = points[first];
    const FT_Vector lastPoint = points[last];
    int tag = FT_CURVE_TAG(tags[first]);
    if (tag == FT_CURVE_TAG_CUBIC) return FT_Err_Invalid_Outline;
    FT_Vector control = start;
    if (tag == FT_CURVE_TAG_CONIC) {
      if (FT_CURVE_TAG(tags[last]) == FT_CURVE_TAG_ON) {
        start = lastPoint;
        --limit;
      } else {
        start = {(start.x + lastPoint.x) / 2, (start.y + lastPoint.y) / 2};
      }
    }
    if (FT_Error e = FT_Stroker_BeginSubPath(stroker, &start, open)) return e;
    // The stroker ends only a subpath that produced a segment, and skips
    // degenerate ones: count alike.
    int segments = 0;
    FT_Vector at = start;
    auto moved = [&at, &segments](FT_Vector to, const FT_Vector* c1, const FT_Vector* c2) {
      auto small = [](FT_Pos d) { return d > -2 && d < 2; };
      const bool still = c1 == nullptr ? (to.x == at.x && to.y == at.y)
                                       : small(at.x - c1->x) && small(at.y - c1->y) && small(c1->x - to.x) &&
                                             small(c1->y - to.y) &&
                                             (c2 == nullptr || (small(c2->x - to.x) && small(c2->y - to.y)));
      if (!still) ++segments;
      at = to;
    };
    int i = tag == FT_CURVE_TAG_CONIC ? first - 1 : first;
    bool closedByCurve = false;
    while (i < limit && !closedByCurve) {
      ++i;
      tag = FT_CURVE_TAG(tags[i]);
      if (tag == FT_CURVE_TAG_ON) {
        FT_Vector to = points[i];
        if (FT_Error e = FT_Stroker_LineTo(stroker, &to)) return e;
        moved(to, nullptr, nullptr);
      } else if (tag == FT_CURVE_TAG_CONIC) {
        control = points[i];
        while (true) {
          if (i < limit) {
            ++i;
            FT_Vector vec = points[i];
            tag = FT_CURVE_TAG(tags[i]);
            if (tag == FT_CURVE_TAG_ON) {
              if (FT_Error e = FT_Stroker_ConicTo(stroker, &control, &vec)) return e;
              moved(vec, &control, nullptr);
              break;
            }
            if (tag != FT_CURVE_TAG_CONIC) return FT_Err_Invalid_Outline;
            FT_Vector middle{(control.x + vec.x) / 2, (control.y + vec.y) / 2};
            if (FT_Error e = FT_Stroker_ConicTo(stroker, &control, &middle)) return e;
            moved(middle, &control, nullptr);
            control = vec;
            continue;
          }
          if (FT_Error e = FT_Stroker_ConicTo(stroker, &control, &start)) return e;
          moved(start, &control, nullptr);
          closedByCurve = true;
          break;
        }
      } else {
        if (i + 1 > limit || FT_CURVE_TAG(tags[i + 1]) != FT_CURVE_TAG_CUBIC) return FT_Err_Invalid_Outline;
        FT_Vector c1 = points[i], c2 = points[i + 1];
        i += 2;
        if (i <= limit) {
          FT_Vector to = points[i];
          if (FT_Error e = FT_Stroker_CubicTo(stroker, &c1, &c2, &to)) return e;
          moved(to, &c1, &c2);
          continue;
        }
        if (FT_Error e = FT_Stroker_CubicTo(stroker, &c1, &c2, &start)) return e;
        moved(start, &c1, &c2);
        closedByCurve = true;
      }
    }
    if (segments > 0) {
      if (FT_Error e = FT_Stroker_EndSubPath(stroker)) return e;
    }
    first = last + 1;
  }
  return 0;
}

// ---- the fill outline ----------------------------------------------------------------

void FillOutlineSink::End(SubpathBuffer* subpath, bool open) {
  const auto& segments = subpath->Segments();
  if (!subpath->Begun() || !subpath->Drawn()) {
    subpath->Clear();
    return;
  }
  auto add = [this](FT_Vector p, char tag) {
    points_.push_back(p);
    tags_.push_back(tag);
  };
  add(subpath->Start(), FT_CURVE_TAG_ON);
  for (const auto& s : segments) {
    if (s.cubic) {
      add(s.c1, FT_CURVE_TAG_CUBIC);
      add(s.c2, FT_CURVE_TAG_CUBIC);
    }
    add(s.to, FT_CURVE_TAG_ON);
  }
  if (open) {
    // Back along the same segments: the contour encloses nothing.
    for (std::size_t i = segments.size(); i-- > 0;) {
      const auto& s = segments[i];
      if (s.cubic) {
        add(s.c2, FT_CURVE_TAG_CUBIC);
        add(s.c1, FT_CURVE_TAG_CUBIC);
      }
      if (i > 0) add(segments[i - 1].to, FT_CURVE_TAG_ON);
    }
  } else if (!segments.back().cubic && Same(segments.back().to, subpath->Start())) {
    points_.pop_back();  // the implicit closing edge makes it
    tags_.pop_back();
  }
  contours_.push_back(static_cast<short>(std::min<std::size_t>(points_.size() - 1, 0x7FFF)));
  subpath->Clear();
}

void FillOutlineSink::AddOutline(const FT_Outline& outline) {
  if (outline.n_points <= 0 || outline.n_contours <= 0) return;
  const std::size_t base = points_.size();
  points_.insert(points_.end(), outline.points, outline.points + outline.n_points);
  for (int i = 0; i < outline.n_points; ++i)
    tags_.push_back(static_cast<char>(FT_CURVE_TAG(outline.tags[i])));
  for (int i = 0; i < outline.n_contours; ++i)
    contours_.push_back(static_cast<short>(std::min<std::size_t>(base + outline.contours[i], 0x7FFF)));
}

bool FillOutlineSink::Make(FT_Library library, bool evenOdd, FT_Outline* out) const {
  if (points_.empty() || points_.size() > FT_OUTLINE_POINTS_MAX || contours_.size() > FT_OUTLINE_CONTOURS_MAX)
    return false;
  if (FT_Outline_New(library, static_cast<FT_UInt>(points_.size()), static_cast<FT_Int>(contours_.size()),
                     out) != 0)
    return false;
  std::memcpy(out->points, points_.data(), points_.size() * sizeof(FT_Vector));
  std::memcpy(out->tags, tags_.data(), tags_.size());
  std::memcpy(out->contours, contours_.data(), contours_.size() * sizeof(short));
  if (evenOdd)
    out->flags |= FT_OUTLINE_EVEN_ODD_FILL;  // FT_Outline_Done frees only what the owner flag marks
  return true;
}

// ---- arcs and rounded boxes -------------------------------------------------------

int ArcSegments(double sweep, double radius, const double* matrix) {
  sweep = std::fabs(sweep);
  const int least = std::max(1, static_cast<int>(std::ceil(sweep / (kPi / 2) - 1e-9)));
  double major = 1;
  if (matrix != nullptr) {
    const double i = matrix[0] * matrix[0] + matrix[1] * matrix[1];
    const double j = matrix[2] * matrix[2] + matrix[3] * matrix[3];
    const double f = (i + j) / 2, g = (i - j) / 2, h = matrix[0] * matrix[2] + matrix[1] * matrix[3];
    major = std::sqrt(f + std::sqrt(g * g + h * h));
  }
  // Beyond the largest coordinate more segments change nothing.
  const double scale = std::min(std::fabs(radius) * major, kMaxCoordinate);
  if (!(scale > 0)) return least;
  const double tolerance = 0.1 / scale;
  for (int n = least; n < 1024; ++n) {
    const double q = sweep / n / 4;
    const double error = 2.0 / 27.0 * std::pow(std::sin(q), 6) / (std::cos(q) * std::cos(q));
    if (error <= tolerance) return n;
  }
  return 1024;
}

namespace {

double ReduceSweep(double a0, double a1) {
  double delta = a1 - a0;
  if (delta > 4 * kPi) delta -= 2 * kPi * std::ceil((delta - 4 * kPi) / (2 * kPi));
  return delta;
}

// From a0 to a1 (a0 <= a1) forward, or from a1 back to a0 when `forward` is false.
void ArcToCubics(ArcTarget target, bool forward, const double* matrix, double* endX, double* endY, double xc,
                 double yc, double ra, double rb, double a0, double a1) {
  const double delta = ReduceSweep(a0, a1);
  a1 = a0 + delta;
  if (delta > kPi) {
    const double m = a0 + delta / 2;
    if (forward) {
      ArcToCubics(target, forward, matrix, endX, endY, xc, yc, ra, rb, a0, m);
      ArcToCubics(target, forward, matrix, endX, endY, xc, yc, ra, rb, m, a1);
    } else {
      ArcToCubics(target, forward, matrix, endX, endY, xc, yc, ra, rb, m, a1);
      ArcToCubics(target, forward, matrix, endX, endY, xc, yc, ra, rb, a0, m);
    }
    return;
  }
  if (!(delta > 0)) return;
  const int n = ArcSegments(delta, std::max(ra, rb), matrix);
  const double step = (forward ? delta : -delta) / n;
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  double alpha = forward ? a0 : a1;
  for (int i = 0; i < n; ++i) {
    const double beta = alpha + step;
    const double ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
    const double ex = xc + ra * cb, ey = yc + rb * sb;
    target.subpath->CubicTo(Fixed(xc + ra * (ca - sa * k), yc + rb * (sa + ca * k)),
                            Fixed(xc + ra * (cb + sb * k), yc + rb * (sb - cb * k)), Fixed(ex, ey));
    *endX = ex;
    *endY = ey;
    alpha = beta;
  }
}

}  // namespace

void AddArcToStroker(ArcTarget target, bool arcOnly, bool clockwise, const double* matrix, bool* pending,
                     double* endX, double* endY, bool joinLine, double* startX, double* startY, double xc,
                     double yc, double ra, double rb, double startDegrees, double endDegrees) {
  ra = std::fabs(Finite(ra, 0));
  rb = std::fabs(Finite(rb, 0));
  const bool full = startDegrees == 0 && endDegrees == 360;
  const double a0 = std::clamp(Finite(startDegrees, 0), -1e6, 1e6) * kPi / 180;
  double a1 = std::clamp(Finite(endDegrees, 0), -1e6, 1e6) * kPi / 180;
  if (!clockwise && a0 < a1) a1 -= 2 * kPi * std::ceil((a1 - a0) / (2 * kPi));
  if (clockwise && a0 > a1) a1 += 2 * kPi * std::ceil((a0 - a1) / (2 * kPi));
  const FT_Vector s = Fixed(xc + ra * std::cos(a0), yc + rb * std::sin(a0));
  const FT_Vector z = Fixed(xc, yc);
  const FT_Vector f = arcOnly || full ? s : z;
  if (pending != nullptr && *pending) {
    target.subpath->Begin(f);
    *startX = f.x / 64.0;
    *startY = f.y / 64.0;
  }
  if (!Same(s, f) || joinLine) target.subpath->LineTo(s);
  *endX = s.x / 64.0;
  *endY = s.y / 64.0;
  if (clockwise) {
    ArcToCubics(target, true, matrix, endX, endY, xc, yc, ra, rb, a0, a1);
  } else {
    ArcToCubics(target, false, matrix, endX, endY, xc, yc, ra, rb, a1, a0);
  }
  if (!arcOnly && !full) {
    target.subpath->LineTo(z);
    *endX = xc;
    *endY = yc;
  }
  if (pending != nullptr) *pending = false;
}

void AddRoundedBoxToStroker(ArcTarget target, const std::int32_t corners[4], const double* matrix,
                            double* startX, double* startY, double x1, double y1, double x2, double y2) {
  const double w = std::trunc(x2 - x1), h = std::trunc(y2 - y1);
  const double half = std::fabs(std::min(w, h)) / 2;
  double r[4];
  for (int i = 0; i < 4; ++i) {
    const double f = corners[i] > 100 ? 1.0 : corners[i] <= 0 ? 0.01 : corners[i] / 100.0;
    r[i] = half * f;
  }
  SubpathBuffer* sp = target.subpath;
  const double sx = corners[0] > 0 ? x1 + r[0] : x1;
  sp->Begin(Fixed(sx, y1));
  *startX = sx;
  *startY = y1;
  double ex = 0, ey = 0, ignoreX = 0, ignoreY = 0;
  auto corner = [&](int i, double cx, double cy, double from, double to, double lx, double ly, double qx,
                    double qy) {
    if (corners[i] > 0) {
      AddArcToStroker(target, true, false, matrix, nullptr, &ex, &ey, true, &ignoreX, &ignoreY, cx, cy, r[i],
                      r[i], from, to);
      sp->LineTo(Fixed(lx, ly));
    } else {
      sp->LineTo(Fixed(qx, qy));
    }
  };
  corner(0, x1 + r[0], y1 + r[0], 270, 180, x1, y1 + r[0], x1, y1);
  corner(1, x1 + r[1], y2 - r[1], 180, 90, x1 + r[1], y2, x1, y2);
  corner(2, x2 - r[2], y2 - r[2], 90, 0, x2, y2 - r[2], x2, y2);
  corner(3, x2 - r[3], y1 + r[3], 360, 270, x2 - r[3], y1, x2, y1);
}

// ---- the items walk -------------------------------------------------------------

namespace {

// The glyphs of a Text item's UTF-8 text (whole code points; a malformed
// byte counts as itself), each placed with its baseline origin at the
// current point, which moves on by the glyph's advance. The face keeps the
// size and transform the text library set on it: the glyphs are loaded at
// a size of their own. A glyph that fails to load ends the text.
void WalkText(std::uint32_t fontIndex, std::uint32_t size, const char* text, PathPoint* current,
              SubpathSink* sink) {
  Font* font = nullptr;
  if (!VectorFontEntry(fontIndex, nullptr, nullptr, &font)) return;
  auto* face = static_cast<FT_Face>(FreeTypeFace(font, nullptr));
  if (face == nullptr) return;
  FT_Size own = nullptr, old = face->size;
  if (FT_New_Size(face, &own) != 0) return;
  FT_Matrix oldMatrix;
  FT_Vector oldDelta;
  FT_Get_Transform(face, &oldMatrix, &oldDelta);
  FT_Set_Transform(face, nullptr, nullptr);
  FT_Activate_Size(own);
  const FT_F26Dot6 height = static_cast<FT_F26Dot6>(std::clamp<std::uint32_t>(size, 1, 4096)) * 64;
  if (FT_Set_Char_Size(face, 0, height, 72, 72) == 0) {
    const char* end = text + std::strlen(text);
    // Glyphs take the scale of the coordinates they are placed among.
    const auto unit = static_cast<FT_Fixed>(std::lround(0x10000 * t_fixedScale));
    const FT_Matrix flip{unit, 0, 0, -unit};
    for (const char* p = text; p < end;) {
      std::uint32_t code = 0;
      p += std::max(1, Utf8DecodeBounded(p, end, &code));
      if (FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_NO_BITMAP) != 0) break;
      FT_GlyphSlot slot = face->glyph;
      if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline_Transform(&slot->outline, &flip);
        FT_Outline_Translate(&slot->outline, ToFixed26(current->x), ToFixed26(current->y));
        sink->AddOutline(slot->outline);
      }
      current->x += slot->advance.x / 64.0;
    }
  }
  FT_Activate_Size(old);
  FT_Done_Size(own);
  FT_Set_Transform(face, &oldMatrix, &oldDelta);
}

}  // namespace

PathPoint WalkPathItems(const std::uint8_t* items, double ox, double oy, SubpathSink* sink) {
  SubpathBuffer subpath;
  const ArcTarget target{&subpath, sink};
  PathPoint current, start;
  bool open = false;
  auto endOpen = [&] {
    if (open) sink->End(&subpath, true);
    open = false;
  };
  if (items == nullptr) return current;
  for (const std::uint8_t* item = items; CodeAt(item) != PATH_END;) {
    const std::size_t size = PathItemSize(item);
    if (size == 0) break;
    ItemReader r{item + 4};
    const std::uint32_t code = CodeAt(item);
    const std::uint8_t* next = item + size;
    switch (code) {
      case PATH_MOVETO:
      case PATH_LINETO: {
        const bool rel = r.Word() != 0;
        const double x = r.Number(), y = r.Number();
        const PathPoint p = rel ? PathPoint{current.x + x, current.y + y} : PathPoint{ox + x, oy + y};
        if (code == PATH_MOVETO) {
          endOpen();
          start = p;
          if (CodeAt(next) != PATH_TEXT) {
            subpath.Begin(Fixed(p.x, p.y));
            open = true;
          }
        } else if (open) {
          subpath.LineTo(Fixed(p.x, p.y));
        } else {
          subpath.Begin(Fixed(p.x, p.y));
          start = p;
          open = true;
        }
        current = p;
        break;
      }
      case PATH_CURVETO: {
        const bool rel = r.Word() != 0;
        const PathPoint base = rel ? current : PathPoint{ox, oy};
        double c[6];
        for (double& v : c) v = r.Number();
        for (int i = 0; i < 6; i += 2) {
          c[i] += base.x;
          c[i + 1] += base.y;
        }
        if (!open) {
          subpath.Begin(Fixed(c[0], c[1]));
          start = {c[0], c[1]};
          open = true;
        }
        subpath.CubicTo(Fixed(c[0], c[1]), Fixed(c[2], c[3]), Fixed(c[4], c[5]));
        current = {c[4], c[5]};
        break;
      }
      case PATH_CLOSEPATH:
        if (open) {
          sink->End(&subpath, false);
          open = false;
          current = start;
        }
        break;
      case PATH_ARC: {
        const double xc = r.Number(), yc = r.Number(), ra = r.Number(), rb = r.Number();
        const double a0 = r.Number(), a1 = r.Number();
        const bool clockwise = r.Word() != 0;
        bool pending = !open;
        AddArcToStroker(target, true, clockwise, nullptr, &pending, &current.x, &current.y, open, &start.x,
                        &start.y, ox + xc, oy + yc, ra, rb, a0, a1);
        open = true;
        break;
      }
      case PATH_BOX: {
        endOpen();
        const double x = r.Number(), y = r.Number(), w = r.Number(), h = r.Number();
        std::int32_t corners[4];
        for (std::int32_t& c : corners) c = static_cast<std::int32_t>(r.Word());
        const double x1 = ox + x, y1 = oy + y;
        AddRoundedBoxToStroker(target, corners, nullptr, &current.x, &current.y, x1, y1, x1 + w, y1 + h);
        sink->End(&subpath, false);
        break;
      }
      case PATH_TEXT: {
        endOpen();
        const std::uint32_t font = r.Word(), pixels = r.Word();
        WalkText(font, pixels, reinterpret_cast<const char*>(item + 12), &current, sink);
        break;
      }
      default: break;
    }
    item = next;
  }
  endOpen();
  return current;
}

namespace {

// Discards every subpath (a walk for its current point only).
class NullSink : public SubpathSink {
 public:
  void End(SubpathBuffer* subpath, bool) override { subpath->Clear(); }
  void AddOutline(const FT_Outline&) override {}
};

FT_Stroker_LineCap CapOf(std::int32_t cap) {
  return cap == CAPROUND    ? FT_STROKER_LINECAP_ROUND
         : cap == CAPSQUARE ? FT_STROKER_LINECAP_SQUARE
                            : FT_STROKER_LINECAP_BUTT;
}

FT_Stroker_LineJoin JoinOf(std::int32_t join) {
  return join == JOINROUND   ? FT_STROKER_LINEJOIN_ROUND
         : join == JOINBEVEL ? FT_STROKER_LINEJOIN_BEVEL
                             : FT_STROKER_LINEJOIN_MITER_FIXED;
}

struct OutlineHolder {
  FT_Outline outline{};
  bool made = false;
  ~OutlineHolder() {
    if (made) FT_Outline_Done(Library(), &outline);
  }
};

bool IsEmpty(const std::uint8_t* items) { return items == nullptr || CodeAt(items) == PATH_END; }

// Where the outline of the items at origin (ox, oy) is built from: the
// first point the items name (an absolute point moved by the origin, a
// relative one from (0, 0), an arc's centre, a box's corner), floored, on
// each axis where it lies farther out than kFarOut; else 0. Whole pixels,
// so that the coverage of an untransformed outline is the same wherever
// its base lies.
PathPoint OutlineBase(const std::uint8_t* items, double ox, double oy) {
  for (const std::uint8_t* item = items; CodeAt(item) != PATH_END;) {
    const std::size_t size = PathItemSize(item);
    if (size == 0) break;
    ItemReader r{item + 4};
    double x = 0, y = 0;
    bool found = true;
    switch (CodeAt(item)) {
      case PATH_MOVETO:
      case PATH_LINETO:
      case PATH_CURVETO: {
        const bool rel = r.Word() != 0;
        x = r.Number() + (rel ? 0 : ox);
        y = r.Number() + (rel ? 0 : oy);
        break;
      }
      case PATH_ARC:
      case PATH_BOX:
        x = r.Number() + ox;
        y = r.Number() + oy;
        break;
      default: found = false; break;
    }
    if (found) {
      // Beyond 2^45 a double no longer holds a 64th of a pixel beside the
      // base: such a path is built at the origin and clamped.
      auto axis = [](double v) {
        return std::fabs(v) > kFarOut && std::fabs(v) <= 0x1p45 ? std::floor(v) : 0.0;
      };
      return {axis(x), axis(y)};
    }
    item += size;
  }
  return {};
}

// How far the points the items name (with an arc's radii and a text's
// likely glyphs) reach from `base` on either axis, at origin (ox, oy). A
// point after an arc, a box or a text is taken as far as it might lie.
double ItemsReach(const std::uint8_t* items, double ox, double oy, const PathPoint& base) {
  double reach = 0;
  // The current point and the start of its subpath, each within `slack`.
  PathPoint current, start;
  double slack = 0, startSlack = 0;
  auto take = [&](double x, double y, double grow) {
    if (std::isfinite(x)) reach = std::max(reach, std::fabs(x - base.x) + grow);
    if (std::isfinite(y)) reach = std::max(reach, std::fabs(y - base.y) + grow);
  };
  auto finite = [](double v) { return std::isfinite(v) ? std::fabs(v) : 0.0; };
  for (const std::uint8_t* item = items; CodeAt(item) != PATH_END;) {
    const std::size_t size = PathItemSize(item);
    if (size == 0) break;
    ItemReader r{item + 4};
    switch (CodeAt(item)) {
      case PATH_MOVETO:
      case PATH_LINETO:
      case PATH_CURVETO: {
        const bool rel = r.Word() != 0;
        const PathPoint from = rel ? current : PathPoint{ox, oy};
        if (!rel) slack = 0;
        const int points = CodeAt(item) == PATH_CURVETO ? 3 : 1;
        for (int i = 0; i < points; ++i) {
          const double x = r.Number(), y = r.Number();
          current = {from.x + x, from.y + y};
          take(current.x, current.y, slack);
        }
        if (CodeAt(item) == PATH_MOVETO) start = current, startSlack = slack;
        break;
      }
      case PATH_CLOSEPATH:
        current = start;
        slack = startSlack;
        break;
      case PATH_ARC: {
        const double xc = r.Number() + ox, yc = r.Number() + oy;
        const double radius = std::max(finite(r.Number()), finite(r.Number()));
        take(xc, yc, radius);
        current = {xc, yc};
        slack = radius;
        break;
      }
      case PATH_BOX: {
        const double x = r.Number() + ox, y = r.Number() + oy, w = r.Number(), h = r.Number();
        take(x, y, 0);
        take(x + w, y + h, 0);
        current = start = {x, y};
        slack = startSlack = finite(w);
        break;
      }
      case PATH_TEXT: {
        r.Word();  // the font
        const double height = std::clamp<std::uint32_t>(r.Word(), 1, 4096);
        // Each character a few heights at most, wide and tall.
        slack += height * 2 * static_cast<double>(size - 8);
        take(current.x, current.y, slack);
        break;
      }
      default: break;
    }
    item += size;
  }
  return reach;
}

// M b, the base under the matrix.
PathPoint Transformed(const PathPoint& b, const double* m) {
  if (IsIdentity(m)) return b;
  return {m[0] * b.x + m[2] * b.y, m[1] * b.x + m[3] * b.y};
}

// Moves an outline built from `base` (and transformed) by the fraction of
// a pixel that the base's whole-pixel move left out under the matrix: the
// rest, whole pixels, drops out where the outline is placed in its box.
void AddBaseFraction(FT_Outline* outline, const PathPoint& base, const double* m) {
  if (base.x == 0 && base.y == 0) return;
  const PathPoint t = Transformed(base, m);
  if (!std::isfinite(t.x) || !std::isfinite(t.y)) return;
  FT_Outline_Translate(outline, static_cast<FT_Pos>(std::lround((t.x - std::floor(t.x)) * 64)),
                       static_cast<FT_Pos>(std::lround((t.y - std::floor(t.y)) * 64)));
}

}  // namespace

bool PathToOutline(const std::uint8_t* items, const VectorStyle& style, std::int32_t lineWidth, bool fillOnly,
                   double ox, double oy, FT_Outline* out, PathPoint* base, double scale) {
  FT_Library library = Library();
  if (base != nullptr) *base = {};
  if (library == nullptr || IsEmpty(items)) return false;
  if (base != nullptr) {
    *base = OutlineBase(items, ox, oy);
    ox -= base->x;
    oy -= base->y;
  }
  ScopedSetting<double> scaled(&t_fixedScale, scale);
  if (fillOnly) {
    FillOutlineSink fill;
    WalkPathItems(items, ox, oy, &fill);
    return fill.Make(library, style.fillRule == FILLRULEEVENODD, out);
  }
  FT_Stroker stroker = nullptr;
  if (FT_Stroker_New(library, &stroker) != 0) return false;
  const double limit = std::clamp(Finite(style.miterLimit, 1.0), 1.0, 30000.0);
  const std::int32_t width = std::clamp(lineWidth, 0, 1 << 20);
  const FT_Fixed radius = scale == 1 ? static_cast<FT_Fixed>(width) * 32
                                     : static_cast<FT_Fixed>(std::llround(width * 32.0 * scale));
  FT_Stroker_Set(stroker, radius, CapOf(style.cap), JoinOf(style.join),
                 static_cast<FT_Fixed>(std::trunc(limit * 65536)));
  StrokerSink sink(stroker);
  WalkPathItems(items, ox, oy, &sink);
  FT_UInt points = 0, contours = 0;
  bool made = FT_Stroker_GetCounts(stroker, &points, &contours) == 0 && points > 0 &&
              FT_Outline_New(library, points, static_cast<FT_Int>(contours), out) == 0;
  if (made) {
    out->n_points = 0;
    out->n_contours = 0;
    FT_Stroker_Export(stroker, out);
  }
  FT_Stroker_Done(stroker);
  return made;
}

namespace {

// The last few outlines built, each kept for the next build of the same
// items: a drawing measures its path unturned and turned, then covers it
// from the same origin under the same matrix, which would build the turned
// outline twice; a path drawn again (a backdrop each frame) finds both.
struct BuiltOutline {
  bool valid = false;
  std::uint64_t used = 0;  // when last found or built
  std::vector<std::uint8_t> items;
  std::int32_t join = 0, cap = 0, fillRule = 0, lineWidth = 0;
  double miterLimit = 0, ox = 0, oy = 0;
  bool fillOnly = false, turned = false;
  double matrix[4] = {};
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  int flags = 0;
  PathPoint base;
};
// An outline of more points is built each time, not kept.
constexpr int kMaxKeptPoints = 1024;

struct KeptOutlines {
  // A fill and a stroke (a border), each unturned and turned.
  BuiltOutline entries[4];
  std::uint64_t clock = 0;
  // The copy of a kept outline handed out to be moved.
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
};

// The bytes of the items before their end; 0 when they cannot be walked
// or hold text, whose glyphs come from a font that may change between two
// builds.
std::size_t ItemBytes(const std::uint8_t* items) {
  const std::uint8_t* item = items;
  while (CodeAt(item) != PATH_END) {
    const std::size_t size = PathItemSize(item);
    if (size == 0 || CodeAt(item) == PATH_TEXT) return 0;
    item += size;
  }
  return static_cast<std::size_t>(item - items);
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// PathToOutline's outline of the items, then transformed by the matrix
// (null: none), in the holder. `moves`: the caller moves its points; else
// it only reads them, and a kept outline is handed out as it is kept.
bool TransformedOutline(const std::uint8_t* items, const VectorStyle& style, std::int32_t lineWidth,
                        bool fillOnly, double ox, double oy, const double* matrix, OutlineHolder* h,
                        PathPoint* base, bool moves) {
  thread_local KeptOutlines kept;
  // The origins compare as numbers: one of -0 (as a coverage's negated
  // offset gives) builds what +0 does, since a coordinate plus either is
  // the same number, or a zero, which is 0 in 26.6 either way.
  const bool turned = !IsIdentity(matrix);
  const std::size_t bytes = IsEmpty(items) ? 0 : ItemBytes(items);
  auto same = [&](const BuiltOutline& e) {
    if (!e.valid || bytes == 0 || e.items.size() != bytes || std::memcmp(e.items.data(), items, bytes) != 0)
      return false;
    if (e.join != style.join || e.cap != style.cap || e.fillRule != style.fillRule ||
        !SameBits(e.miterLimit, style.miterLimit) || e.lineWidth != lineWidth || e.fillOnly != fillOnly ||
        e.ox != ox || e.oy != oy || e.turned != turned)
      return false;
    for (int i = 0; turned && i < 4; ++i)
      if (!SameBits(e.matrix[i], matrix[i])) return false;
    return true;
  };
  h->made = false;
  if (Library() == nullptr) return false;
  for (BuiltOutline& e : kept.entries) {
    if (!same(e)) continue;
    e.used = ++kept.clock;
    *base = e.base;
    if (!moves) {
      h->outline = OutlineOver(e.points, e.tags, e.contours, e.flags);
      return true;
    }
    try {
      kept.points.assign(e.points.begin(), e.points.end());
      kept.tags.assign(e.tags.begin(), e.tags.end());
      kept.contours.assign(e.contours.begin(), e.contours.end());
    } catch (const std::bad_alloc&) {
      break;  // built afresh
    }
    h->outline = OutlineOver(kept.points, kept.tags, kept.contours, e.flags);
    return true;
  }
  h->made = PathToOutline(items, style, lineWidth, fillOnly, ox, oy, &h->outline, base);
  if (!h->made) return false;
  Transform(&h->outline, matrix);
  const FT_Outline& o = h->outline;
  if (bytes == 0 || o.n_points <= 0 || o.n_points > kMaxKeptPoints || o.n_contours <= 0) return true;
  // The entry used longest ago (or never) takes it.
  BuiltOutline* into = &kept.entries[0];
  for (BuiltOutline& e : kept.entries)
    if (!e.valid || (into->valid && e.used < into->used)) into = &e;
  into->valid = false;
  try {
    into->items.assign(items, items + bytes);
    into->points.assign(o.points, o.points + o.n_points);
    into->tags.assign(o.tags, o.tags + o.n_points);
    into->contours.assign(o.contours, o.contours + o.n_contours);
  } catch (const std::bad_alloc&) {
    return true;  // not kept
  }
  into->join = style.join;
  into->cap = style.cap;
  into->fillRule = style.fillRule;
  into->miterLimit = style.miterLimit;
  into->lineWidth = lineWidth;
  into->fillOnly = fillOnly;
  into->ox = ox;
  into->oy = oy;
  into->turned = turned;
  for (int i = 0; turned && i < 4; ++i) into->matrix[i] = matrix[i];
  into->flags = o.flags;
  into->base = *base;
  into->used = ++kept.clock;
  into->valid = true;
  return true;
}

}  // namespace

// ---- the built-in engine ------------------------------------------------------

namespace {

// The matrix as Transform gives it to FreeType, applied as FreeType
// applies it (each product rounded as FT_MulFix rounds it) but in 128
// bits, for the coordinates of a measured outline, beyond what FreeType's
// own products hold.
void TransformWide(FT_Outline* outline, const double* m) {
  if (IsIdentity(m)) return;
  const __int128 xx = MatrixEntry(m[0]), xy = MatrixEntry(m[2]), yx = MatrixEntry(m[1]),
                 yy = MatrixEntry(m[3]);
  auto mul = [](__int128 a, __int128 b) {
    const __int128 ab = a * b;
    return (ab + 0x8000 - (ab < 0 ? 1 : 0)) >> 16;
  };
  for (int i = 0; i < outline->n_points; ++i) {
    FT_Vector& p = outline->points[i];
    const __int128 x = p.x, y = p.y;
    p.x = static_cast<FT_Pos>(mul(x, xx) + mul(y, xy));
    p.y = static_cast<FT_Pos>(mul(x, yx) + mul(y, yy));
  }
}

// The sides of an outline, 0 left, 1 top, 2 right and 3 bottom: where a
// box reaches on one, and which of two values lies farther out.
FT_Pos BoxSide(const FT_BBox& b, int side) {
  return side == 0 ? b.xMin : side == 1 ? b.yMin : side == 2 ? b.xMax : b.yMax;
}
FT_Pos PointSide(const FT_Vector& p, int side) { return side % 2 == 0 ? p.x : p.y; }
bool Farther(FT_Pos a, FT_Pos b, int side) { return side < 2 ? a < b : a > b; }

// Each segment of an outline as FreeType decomposes it: a line by its two
// ends (a contour's start as a line of no length), a conic or cubic by its
// points and their exact box.
class SegmentVisitor {
 public:
  virtual ~SegmentVisitor() = default;
  virtual void Line(const FT_Vector& from, const FT_Vector& to) = 0;
  virtual void Curve(const FT_Vector* points, short count, const FT_BBox& box) = 0;

  bool Walk(const FT_Outline& o) {
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user) {
      auto* v = static_cast<SegmentVisitor*>(user);
      v->at_ = *to;
      v->Line(*to, *to);
      return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
      auto* v = static_cast<SegmentVisitor*>(user);
      v->Line(v->at_, *to);
      v->at_ = *to;
      return 0;
    };
    funcs.conic_to = [](const FT_Vector* control, const FT_Vector* to, void* user) {
      auto* v = static_cast<SegmentVisitor*>(user);
      const FT_Vector points[3] = {v->at_, *control, *to};
      static const char kTags[3] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_CONIC, FT_CURVE_TAG_ON};
      v->TakeCurve(points, kTags, 3);
      return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
      auto* v = static_cast<SegmentVisitor*>(user);
      const FT_Vector points[4] = {v->at_, *c1, *c2, *to};
      static const char kTags[4] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_CUBIC, FT_CURVE_TAG_CUBIC, FT_CURVE_TAG_ON};
      v->TakeCurve(points, kTags, 4);
      return 0;
    };
    return FT_Outline_Decompose(const_cast<FT_Outline*>(&o), &funcs, this) == 0;
  }

 private:
  void TakeCurve(const FT_Vector* points, const char* tags, short count) {
    short last = static_cast<short>(count - 1);
    FT_Outline piece{};
    piece.n_points = count;
    piece.n_contours = 1;
    piece.points = const_cast<FT_Vector*>(points);
    piece.tags = const_cast<char*>(tags);
    piece.contours = &last;
    Curve(points, count, ExactOutlineBox(piece));
    at_ = points[count - 1];
  }
  FT_Vector at_{0, 0};
};

// The farthest of the values a visitor takes on one side.
class Farthest : public SegmentVisitor {
 public:
  explicit Farthest(int side) : side_(side) {}
  bool Found(FT_Pos* out) const {
    if (any_) *out = best_;
    return any_;
  }

 protected:
  void Take(FT_Pos v) {
    if (!any_ || Farther(v, best_, side_)) best_ = v, any_ = true;
  }
  const int side_;

 private:
  bool any_ = false;
  FT_Pos best_ = 0;
};

// How far on `side` the outline reaches within `window` 26.6 units of the
// origin on either axis: the parts of its lines there, and the extremes of
// its curves that lie there whole (a curve that leaves the window counts by
// its end inside it). False when nothing lies there.
bool ReachInWindow(const FT_Outline& o, int side, FT_Pos window, FT_Pos* out) {
  class InWindow : public Farthest {
   public:
    InWindow(int side, FT_Pos window) : Farthest(side), window_(window) {}
    // The part of a line within the window, by its ends there.
    void Line(const FT_Vector& a, const FT_Vector& b) override {
      double t0 = 0, t1 = 1;
      const double d[2] = {static_cast<double>(b.x - a.x), static_cast<double>(b.y - a.y)};
      const double from[2] = {static_cast<double>(a.x), static_cast<double>(a.y)};
      for (int axis = 0; axis < 2; ++axis) {
        for (const double edge : {-static_cast<double>(window_), static_cast<double>(window_)}) {
          // Where the line meets this edge, and on which side of it the window lies.
          if (d[axis] == 0) {
            if (edge < 0 ? from[axis] < edge : from[axis] > edge) return;
            continue;
          }
          const double t = (edge - from[axis]) / d[axis];
          if ((edge < 0) == (d[axis] > 0))
            t0 = std::max(t0, t);
          else
            t1 = std::min(t1, t);
        }
      }
      if (t0 > t1) return;
      for (const double t : {t0, t1}) {
        const double v = side_ % 2 == 0 ? from[0] + d[0] * t : from[1] + d[1] * t;
        Take(static_cast<FT_Pos>(std::llround(v)));
      }
    }
    void Curve(const FT_Vector* points, short count, const FT_BBox& box) override {
      for (short i = 0; i < count; ++i) {
        if (!Inside(points[i])) {
          if (Inside(points[count - 1])) Take(PointSide(points[count - 1], side_));
          return;
        }
      }
      Take(BoxSide(box, side_));
    }

   private:
    bool Inside(const FT_Vector& p) const {
      return p.x >= -window_ && p.x <= window_ && p.y >= -window_ && p.y <= window_;
    }
    const FT_Pos window_;
  } walk(side, window);
  return walk.Walk(o) && walk.Found(out);
}

// How far on `side` the curves of `o` reach between their ends (where a
// smooth stroke lies its half width farther out); false when no curve
// turns back on that side.
bool CurvesTurnOn(const FT_Outline& o, int side, FT_Pos* out) {
  class Turns : public Farthest {
   public:
    explicit Turns(int side) : Farthest(side) {}
    void Line(const FT_Vector&, const FT_Vector&) override {}
    void Curve(const FT_Vector* points, short count, const FT_BBox& box) override {
      const FT_Pos v = BoxSide(box, side_);
      if (Farther(v, PointSide(points[0], side_), side_) &&
          Farther(v, PointSide(points[count - 1], side_), side_))
        Take(v);
    }
  } walk(side);
  return walk.Walk(o) && walk.Found(out);
}

// The stroke of a path that reaches beyond kMaxCoordinate, measured at
// `scale` into `box`, measured again at full scale at each corner that may
// make a side: the path built about the corner (within a whole pixel of
// the origin, so that the geometry there keeps its 64ths), points farther
// out drawn in along their rays from the corner, which keeps the direction
// of every line leaving it, and so its join or cap; only what lies near
// the corner counts. A curve turning back between its ends adds its own
// extreme moved out by the half width. A side takes the farthest of these.
// The stroke covers the fill's edge and reaches no farther than a join
// beyond it: the corners that may make a side lie within a join's reach of
// the fill's side, and every side lies within those bounds. Where too many
// corners may make it, or its measure falls outside (a curve near the
// corner whose far points, drawn in, bend it otherwise), a side keeps the
// coarse value, brought within the bounds.
void RefineStrokeSides(const std::uint8_t* items, const VectorStyle& style, std::int32_t lineWidth, double ox,
                       double oy, double reach, double box[4]) {
  if (reach > kMaxMeasuredCoordinate) return;
  // The corners, exact: the fill built at full scale.
  OutlineHolder fill;
  PathPoint fillBase;
  {
    ScopedSetting<double> wide(&t_fixedLimit, kMaxMeasuredCoordinate);
    fill.made = PathToOutline(items, style, lineWidth, true, ox, oy, &fill.outline, &fillBase);
  }
  if (!fill.made || fill.outline.n_points <= 0) return;
  const FT_BBox fillBox = ExactOutlineBox(fill.outline);
  // How far a corner's join or cap may reach from it, and a little more.
  const double reachOfJoin =
      std::clamp(lineWidth, 0, 1 << 20) * std::clamp(Finite(style.miterLimit, 1.0), 1.0, 30000.0) / 2;
  const double join = reachOfJoin + 2;
  if (join > kMaxCoordinate / 8) return;
  constexpr int kMostCorners = 32;
  // How far from the corner points are kept as they are. Far enough that
  // what passes near the corner keeps its place; near enough that a turn
  // too slight for the stroker's angles (which then runs one straight line
  // past the corner) moves that line by well under a 64th.
  constexpr double kCornerReach = 65536;
  // FreeType's stroker lays a curve's edge a few 64ths inside.
  constexpr double kSlack = 4 / 64.0;
  for (int side = 0; side < 4; ++side) {
    const bool low = side < 2;
    const double fillSide = BoxSide(fillBox, side) / 64.0 + (side % 2 == 0 ? fillBase.x : fillBase.y);
    // The corners near enough to the fill's side to make the stroke's.
    PathPoint corners[kMostCorners];
    int count = 0;
    bool tooMany = false;
    for (int i = 0; i < fill.outline.n_points && !tooMany; ++i) {
      if (FT_CURVE_TAG(fill.outline.tags[i]) != FT_CURVE_TAG_ON) continue;
      const PathPoint c{fill.outline.points[i].x / 64.0 + fillBase.x,
                        fill.outline.points[i].y / 64.0 + fillBase.y};
      const double along = side % 2 == 0 ? c.x : c.y;
      if (std::fabs(along - fillSide) > join) continue;
      bool seen = false;
      for (int k = 0; k < count && !seen; ++k) seen = corners[k].x == c.x && corners[k].y == c.y;
      if (seen) continue;
      if (count == kMostCorners)
        tooMany = true;
      else
        corners[count++] = c;
    }
    // The stroke covers the fill's edge and reaches no farther beyond it
    // than a join does.
    const double inner = low ? fillSide + kSlack : fillSide - kSlack;
    const double outer = low ? fillSide - reachOfJoin - kSlack : fillSide + reachOfJoin + kSlack;
    auto within = [&](double v) { return std::clamp(v, std::min(inner, outer), std::max(inner, outer)); };
    box[side] = within(box[side]);
    if (tooMany) continue;
    bool any = false, failed = false;
    double farthest = 0;
    // A curve turning back on this side between its ends: its stroke's
    // edge lies the half width beyond it there.
    FT_Pos turn = 0;
    if (CurvesTurnOn(fill.outline, side, &turn)) {
      const double half = std::clamp(lineWidth, 0, 1 << 20) / 2.0;
      farthest = turn / 64.0 + (side % 2 == 0 ? fillBase.x : fillBase.y) + (low ? -half : half);
      any = true;
    }
    for (int k = 0; k < count && !failed; ++k) {
      const double px = std::floor(corners[k].x), py = std::floor(corners[k].y);
      OutlineHolder near;
      {
        ScopedSetting<PullToCorner> pulled(&t_pull,
                                           {true, corners[k].x - px, corners[k].y - py, kCornerReach});
        near.made = PathToOutline(items, style, lineWidth, false, ox - px, oy - py, &near.outline, nullptr);
      }
      failed = !near.made || near.outline.n_points <= 0;
      FT_Pos v = 0;
      if (failed || !ReachInWindow(near.outline, side, static_cast<FT_Pos>(std::ceil(join + 2)) * 64, &v))
        continue;
      const double at = v / 64.0 + (side % 2 == 0 ? px : py);
      if (!any || (low ? at < farthest : at > farthest)) farthest = at, any = true;
    }
    if (!failed && any && within(farthest) == farthest) box[side] = farthest;
  }
}

}  // namespace

bool PathExtents(const std::uint8_t* items, const VectorStyle& style, bool fillOnly, std::int32_t lineWidth,
                 double ox, double oy, const double* matrix, double box[4]) {
  OutlineHolder h;
  PathPoint base;
  // A path that reaches farther from its base than 26.6 holds is measured
  // at a scale that holds it, so that its extents are its own (down to a
  // scale whose measure, scaled back, still fits a double).
  double scale = 1, reach = 0;
  if (!IsEmpty(items)) {
    reach =
        std::min(ItemsReach(items, ox, oy, OutlineBase(items, ox, oy)), std::numeric_limits<double>::max());
    while (reach * scale > kMaxCoordinate && scale > 0x1p-1000) scale /= 2;
  }
  if (scale != 1 && fillOnly && reach <= kMaxMeasuredCoordinate) {
    // A fill is its points and curves as they are: built at full scale
    // with room for the whole reach, its box is exact.
    ScopedSetting<double> wide(&t_fixedLimit, kMaxMeasuredCoordinate);
    h.made = PathToOutline(items, style, lineWidth, true, ox, oy, &h.outline, &base);
    if (!h.made) return false;
    TransformWide(&h.outline, matrix);
    scale = 1;
  } else if (scale != 1) {
    h.made = PathToOutline(items, style, lineWidth, fillOnly, ox, oy, &h.outline, &base, scale);
    if (!h.made) return false;
    Transform(&h.outline, matrix);
  } else if (!TransformedOutline(items, style, lineWidth, fillOnly, ox, oy, matrix, &h, &base, false)) {
    return false;
  }
  const FT_BBox bbox = ExactOutlineBox(h.outline);
  const PathPoint shift = Transformed(base, matrix);
  box[0] = bbox.xMin / 64.0 / scale + shift.x;
  box[1] = bbox.yMin / 64.0 / scale + shift.y;
  box[2] = bbox.xMax / 64.0 / scale + shift.x;
  box[3] = bbox.yMax / 64.0 / scale + shift.y;
  if (scale != 1 && !fillOnly && IsIdentity(matrix))
    RefineStrokeSides(items, style, lineWidth, ox, oy, reach, box);
  return true;
}

namespace {

// Takes FreeType's spans of one row into the span list; a list that cannot
// grow stops taking them and is marked as failed.
struct SpanTaker {
  std::vector<CoverageSpan>* spans;
  bool failed = false;
};

void TakeSpans(int y, int count, const FT_Span* spans, void* user) {
  auto* taker = static_cast<SpanTaker*>(user);
  if (taker->failed) return;
  try {
    for (int i = 0; i < count; ++i) {
      if (spans[i].coverage != 0 && spans[i].len != 0)
        taker->spans->push_back({y, spans[i].x, spans[i].len, spans[i].coverage});
    }
  } catch (const std::bad_alloc&) {
    taker->failed = true;
  }
}

// FreeType's direct rendering into `spans`; false when it fails (a row of
// more cells than its pool holds, an outline it refuses, no memory), the
// spans it gave before then dropped.
bool FreeTypeSpans(FT_Outline* outline, std::int32_t width, std::int32_t height,
                   std::vector<CoverageSpan>* spans) {
  spans->clear();
  SpanTaker taker{spans};
  FT_Raster_Params params{};
  params.source = outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = TakeSpans;
  params.user = &taker;
  params.clip_box = {0, 0, width, height};
  if (FT_Outline_Render(Library(), outline, &params) == 0 && !taker.failed) return true;
  spans->clear();
  return false;
}

// The anti-aliased coverage runs of an outline placed in [0, width) x
// [0, height). FreeType and the scan give the same runs wherever FreeType
// renders at all: FreeType takes the outlines whose bands fit its pool (it
// is faster there), the scan the rest and whatever FreeType fails on. False
// only for an outline neither takes, or no memory. `triedFreeType`: the
// caller's own FreeType rendering failed. `rowBlocks` as DrawPathSpans has
// it.
bool CoverageSpans(FT_Outline* outline, std::int32_t width, std::int32_t height,
                   std::vector<CoverageSpan>* spans, bool triedFreeType = false, bool rowBlocks = false) {
  // Nothing crosses the box: each row has the one coverage its left side
  // gives it.
  if (SideCoverSpans(*outline, width, height, spans, rowBlocks)) return true;
  if (!triedFreeType && FitsFreeTypeBands(*outline, height)) {
    if (FreeTypeSpans(outline, width, height, spans)) return true;
    triedFreeType = true;
  }
  switch (ScanOutlineSpans(*outline, width, height, spans)) {
    case ScanResult::kDone: return true;
    case ScanResult::kNoMemory: return false;
    case ScanResult::kDeclined: break;
  }
  // Declined for many pieces (FreeType's own sums then decide) or refused.
  if (!triedFreeType && FreeTypeSpans(outline, width, height, spans)) return true;
  return ScanOutlineSpans(*outline, width, height, spans, ScanSums::kWide) == ScanResult::kDone;
}

// The pixels [left, left + width) x [top, top + height) of a plane, left
// and top from its first.
struct Window {
  std::int32_t left, top, width, height;
};

// FreeType's monochrome rasteriser counts a bitmap's rows in 16 signed
// bits and its columns in 16 unsigned ones: a taller or wider bitmap comes
// back empty.
constexpr std::int32_t kMonoRows = 32767, kMonoColumns = 65535;

// FreeType's monochrome rendering of the outline's pixels [left, left +
// width) x [top, top + height) into `bits` (rows of `rowBytes`, row 0 the
// smallest y), within both limits.
bool RenderMonoPiece(FT_Outline* outline, std::int32_t left, std::int32_t top, std::int32_t width,
                     std::int32_t height, std::int32_t rowBytes, std::uint8_t* bits) {
  FT_Bitmap bitmap{};
  bitmap.rows = static_cast<unsigned>(height);
  bitmap.width = static_cast<unsigned>(width);
  bitmap.pitch = -rowBytes;
  bitmap.buffer = bits;
  bitmap.num_grays = 2;
  bitmap.pixel_mode = FT_PIXEL_MODE_MONO;
  const FT_Pos dx = FT_Pos{left} * 64, dy = FT_Pos{top} * 64;
  if (dx != 0 || dy != 0) FT_Outline_Translate(outline, -dx, -dy);
  const bool made = FT_Outline_Get_Bitmap(Library(), outline, &bitmap) == 0;
  if (dx != 0 || dy != 0) FT_Outline_Translate(outline, dx, dy);
  return made;
}

// FreeType's monochrome rendering of the outline over [0, boxWidth) x
// [0, boxHeight), its `window` laid into `plane` (rows of `stride` bytes)
// as 0 and 255; pixels of the window beyond that box are 0. A box beyond
// the rasteriser's limits is rendered in pieces, only where the window
// lies.
bool RasteriseMono(FT_Outline* outline, std::uint8_t* plane, std::int32_t stride, const Window& window,
                   std::int32_t boxWidth, std::int32_t boxHeight) {
  std::vector<std::uint8_t> mono;
  // Lays the piece [left, left + width) x [top, top + height) of the box,
  // rendered into `mono`, into the window.
  auto lay = [&](std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                 std::int32_t rowBytes) {
    const std::int64_t y0 = std::max<std::int64_t>(top, window.top);
    const std::int64_t y1 =
        std::min<std::int64_t>(std::int64_t{top} + height, std::int64_t{window.top} + window.height);
    const std::int64_t x0 = std::max<std::int64_t>(left, window.left);
    const std::int64_t x1 =
        std::min<std::int64_t>(std::int64_t{left} + width, std::int64_t{window.left} + window.width);
    for (std::int64_t by = y0; by < y1; ++by) {
      std::uint8_t* row =
          plane + static_cast<std::size_t>(by - window.top) * static_cast<std::size_t>(stride);
      const std::uint8_t* bits =
          mono.data() + static_cast<std::size_t>(by - top) * static_cast<std::size_t>(rowBytes);
      for (std::int64_t bx = x0; bx < x1; ++bx) {
        const std::int64_t i = bx - left;
        row[bx - window.left] = (bits[i >> 3] & (0x80 >> (i & 7))) != 0 ? 255 : 0;
      }
    }
  };
  for (std::int32_t y = 0; y < window.height; ++y)
    std::memset(plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), 0,
                static_cast<std::size_t>(window.width));
  try {
    if (boxWidth <= kMonoColumns && boxHeight <= kMonoRows) {
      const std::int32_t rowBytes = ((boxWidth + 15) >> 3) & ~1;
      mono.assign(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(boxHeight), 0);
      if (!RenderMonoPiece(outline, 0, 0, boxWidth, boxHeight, rowBytes, mono.data())) return false;
      lay(0, 0, boxWidth, boxHeight, rowBytes);
      return true;
    }
    // The window's part of the box, in pieces FreeType takes of at most
    // 2^24 bytes each.
    const std::int64_t top = std::max<std::int64_t>(window.top, 0);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{window.top} + window.height, boxHeight);
    std::int64_t left = 0, right = boxWidth;
    if (boxWidth > kMonoColumns) {
      left = std::max<std::int64_t>(window.left, 0);
      right = std::min<std::int64_t>(std::int64_t{window.left} + window.width, boxWidth);
    }
    for (std::int64_t x = left; x < right; x += kMonoColumns) {
      const auto width = static_cast<std::int32_t>(std::min<std::int64_t>(kMonoColumns, right - x));
      const std::int32_t rowBytes = ((width + 15) >> 3) & ~1;
      const std::int64_t rows = std::clamp<std::int64_t>((std::int64_t{1} << 24) / rowBytes, 1, kMonoRows);
      for (std::int64_t y = top; y < bottom; y += rows) {
        const auto height = static_cast<std::int32_t>(std::min<std::int64_t>(rows, bottom - y));
        mono.assign(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height), 0);
        if (!RenderMonoPiece(outline, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), width,
                             height, rowBytes, mono.data()))
          return false;
        lay(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), width, height, rowBytes);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Rasterises into `height` rows of `stride` bytes, row 0 the smallest y.
bool Rasterise(FT_Outline* outline, bool antiAlias, std::uint8_t* plane, std::int32_t stride,
               std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return true;
  FT_Bitmap bitmap{};
  bitmap.rows = static_cast<unsigned>(height);
  bitmap.width = static_cast<unsigned>(width);
  if (antiAlias) {
    // What lies beyond the plane is not flattened.
    ClippedOutline clipped;
    if (clipped.Clip(*outline, width, height)) outline = clipped.Outline();
    const bool fits = FitsFreeTypeBands(*outline, height);
    if (fits) {
      bitmap.pitch = -stride;
      bitmap.buffer = plane;
      bitmap.num_grays = 256;
      bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
      if (FT_Outline_Get_Bitmap(Library(), outline, &bitmap) == 0) return true;
    }
    // The same coverage from runs, laid as FreeType lays its own: the bands
    // FreeType finished before it failed get the same values again.
    std::vector<CoverageSpan> spans;
    try {
      if (!CoverageSpans(outline, width, height, &spans, fits)) return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (const CoverageSpan& run : spans)
      std::memset(plane + static_cast<std::size_t>(run.y) * static_cast<std::size_t>(stride) + run.x,
                  run.coverage, static_cast<std::size_t>(run.length));
    return true;
  }
  if (outline->flags & FT_OUTLINE_EVEN_ODD_FILL) {
    // FreeType's monochrome rasteriser fills by the winding rule whatever
    // the outline asks: the even-odd fill comes from the gray one, a pixel
    // set where at least half of it is covered.
    if (!Rasterise(outline, true, plane, stride, width, height)) return false;
    for (std::int32_t y = 0; y < height; ++y) {
      std::uint8_t* row = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
      for (std::int32_t x = 0; x < width; ++x) row[x] = row[x] >= 128 ? 255 : 0;
    }
    return true;
  }
  return RasteriseMono(outline, plane, stride, {0, 0, width, height}, width, height);
}

}  // namespace

namespace {

// Moves the outline so that pixel (fromX, fromY) of its box (from its
// floored minimum corner) is the plane's first: whole pixels, so the
// coverage of every pixel is the one it has in the whole box.
void PlaceInBox(FT_Outline* outline, std::int32_t fromX, std::int32_t fromY) {
  const FT_BBox bbox = ExactOutlineBox(*outline);
  FT_Outline_Translate(outline, -(bbox.xMin & ~63) - FT_Pos{fromX} * 64,
                       -(bbox.yMin & ~63) - FT_Pos{fromY} * 64);
}

}  // namespace

bool DrawPathCoverage(const std::uint8_t* items, const VectorStyle& style, bool fillOnly,
                      std::int32_t lineWidth, double x, double y, const double* matrix, std::uint8_t* plane,
                      std::int32_t stride, std::int32_t width, std::int32_t height, std::int32_t fromX,
                      std::int32_t fromY, std::int32_t boxWidth, std::int32_t boxHeight) {
  OutlineHolder h;
  PathPoint base;
  h.made = PathToOutline(items, style, lineWidth, fillOnly, -x, -y, &h.outline, &base);
  if (!h.made) return false;
  Transform(&h.outline, matrix);
  AddBaseFraction(&h.outline, base, matrix);
  // FreeType's monochrome rasteriser starts stepping each edge where the
  // rows it renders start (and, in its pass for dropouts, the columns), so
  // a window of the box can round an edge differently from the whole box:
  // the whole box is rendered at a bit a pixel, where it is not too large,
  // and the window taken from it. (The even-odd rule is filled from the
  // grey coverage, which a window keeps.)
  const bool window = fromX != 0 || fromY != 0 || width != boxWidth || height != boxHeight;
  if (style.antiAlias == 0 && (h.outline.flags & FT_OUTLINE_EVEN_ODD_FILL) == 0 && window && boxWidth > 0 &&
      boxHeight > 0 && std::int64_t{boxWidth} * boxHeight <= kMaxWholeMonoPixels) {
    if (width <= 0 || height <= 0) return true;
    PlaceInBox(&h.outline, 0, 0);
    return RasteriseMono(&h.outline, plane, stride, {fromX, fromY, width, height}, boxWidth, boxHeight);
  }
  PlaceInBox(&h.outline, fromX, fromY);
  return Rasterise(&h.outline, style.antiAlias != 0, plane, stride, width, height);
}

bool DrawPathSpans(const std::uint8_t* items, const VectorStyle& style, bool fillOnly, std::int32_t lineWidth,
                   double x, double y, const double* matrix, std::int32_t width, std::int32_t height,
                   std::vector<CoverageSpan>* spans, std::int32_t fromX, std::int32_t fromY, bool rowBlocks) {
  spans->clear();
  OutlineHolder h;
  PathPoint base;
  if (!TransformedOutline(items, style, lineWidth, fillOnly, -x, -y, matrix, &h, &base, true)) return false;
  AddBaseFraction(&h.outline, base, matrix);
  PlaceInBox(&h.outline, fromX, fromY);
  if (width <= 0 || height <= 0) return true;
  // What lies beyond the window is not flattened. The clipper's lists are
  // kept for the next drawing.
  thread_local ClippedOutline clipped;
  const bool made = CoverageSpans(clipped.Clip(h.outline, width, height) ? clipped.Outline() : &h.outline,
                                  width, height, spans, false, rowBlocks);
  clipped.Trim();
  return made;
}

void TranslatePathItems(std::uint8_t* items, double dx, double dy) {
  if (items == nullptr) return;
  auto move = [dx, dy](std::uint8_t* at) {
    double p[2];
    std::memcpy(p, at, 16);
    p[0] += dx;
    p[1] += dy;
    std::memcpy(at, p, 16);
  };
  for (std::uint8_t* item = items; CodeAt(item) != PATH_END;) {
    const std::size_t size = PathItemSize(item);
    if (size == 0) break;
    std::uint32_t rel = 0;
    switch (CodeAt(item)) {
      case PATH_MOVETO:
      case PATH_LINETO:
        std::memcpy(&rel, item + 4, 4);
        if (rel == 0) move(item + 8);
        break;
      case PATH_CURVETO:
        std::memcpy(&rel, item + 4, 4);
        if (rel == 0) {
          for (int i = 0; i < 3; ++i) move(item + 8 + 16 * i);
        }
        break;
      case PATH_ARC:
      case PATH_BOX: move(item + 4); break;
      default: break;
    }
    item += size;
  }
}

PathPoint PathCurrentPoint(const std::uint8_t* items) {
  NullSink sink;
  return WalkPathItems(items, 0, 0, &sink);
}

// ---- exact coverage of curved shapes -------------------------------------------

namespace {

bool ShapeToOutline(const CurvedShapeRequest& q, std::int32_t start, std::int32_t end, bool clockwise,
                    FT_Outline* out) {
  FT_Library library = Library();
  if (library == nullptr) return false;
  const double g = q.grow;
  const double rx = q.rx + g, ry = q.ry + g;
  FillOutlineSink fill;
  SubpathBuffer subpath;
  const ArcTarget target{&subpath, &fill};
  double sx = 0, sy = 0, ex = 0, ey = 0;
  if (q.type == CurvedShape::kBox) {
    AddRoundedBoxToStroker(target, q.corners, q.matrix, &sx, &sy, 0, 0, q.width + 2 * g, q.height + 2 * g);
  } else {
    bool pending = true;
    AddArcToStroker(target, false, clockwise, q.matrix, &pending, &ex, &ey, false, &sx, &sy, rx, ry, rx, ry,
                    start, end);
  }
  fill.End(&subpath, false);
  OutlineHolder shape;
  shape.made = fill.Make(library, false, &shape.outline);
  if (!shape.made) return false;
  if (q.filled) {
    Transform(&shape.outline, q.matrix);
    *out = shape.outline;
    shape.made = false;
    return true;
  }
  Transform(&shape.outline, q.matrix);
  FT_Stroker stroker = nullptr;
  if (FT_Stroker_New(library, &stroker) != 0) return false;
  FT_Stroker_Set(stroker, static_cast<FT_Fixed>(std::clamp(q.lineWidth, 0, 1 << 20)) * 32,
                 FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0x10000);
  FT_UInt points = 0, contours = 0;
  bool made = FT_Stroker_ParseOutline(stroker, &shape.outline, false) == 0 &&
              FT_Stroker_GetCounts(stroker, &points, &contours) == 0 && points > 0 &&
              FT_Outline_New(library, points, static_cast<FT_Int>(contours), out) == 0;
  if (made) {
    out->n_points = 0;
    out->n_contours = 0;
    FT_Stroker_Export(stroker, out);
  }
  FT_Stroker_Done(stroker);
  return made;
}

}  // namespace

namespace {

// Measures the shape and, with a plane, renders its coverage: all of it, or
// only the window {x, y, w, h} of it into a w x h plane.
bool CurvedShapeCoverage(const CurvedShapeRequest& request, std::uint8_t* plane, std::int32_t stride,
                         std::int32_t* width, std::int32_t* height, double* minX, double* minY,
                         const std::int32_t* window) {
  std::int32_t start = request.start, end = request.end;
  bool clockwise = request.clockwise != 0;
  FT_BBox anchor{};
  bool anchored = false;
  if (request.type == CurvedShape::kArc) {
    if ((!clockwise && start < end) || (clockwise && end < start)) {
      std::swap(start, end);
      clockwise = !clockwise;
    }
    if (!(start == 0 && end == 360)) {
      OutlineHolder full;
      full.made = ShapeToOutline(request, 0, 360, true, &full.outline);
      if (!full.made) return false;
      anchor = ExactOutlineBox(full.outline);
      anchored = true;
    }
  }
  OutlineHolder h;
  h.made = ShapeToOutline(request, start, end, clockwise, &h.outline);
  if (!h.made) return false;
  // A pie is measured and placed as a part of its whole ellipse.
  if (!anchored) anchor = ExactOutlineBox(h.outline);
  FT_Outline_Translate(&h.outline, -anchor.xMin, -anchor.yMin);
  if (minX != nullptr) *minX = anchor.xMin / 64.0;
  if (minY != nullptr) *minY = anchor.yMin / 64.0;
  const FT_BBox box{0, 0, anchor.xMax - anchor.xMin, anchor.yMax - anchor.yMin};
  *width = static_cast<std::int32_t>(((box.xMax + 63) >> 6) - (box.xMin >> 6));
  *height = static_cast<std::int32_t>(((box.yMax + 63) >> 6) - (box.yMin >> 6));
  if (plane == nullptr) return true;
  if (window == nullptr) return Rasterise(&h.outline, true, plane, stride, *width, *height);
  // Whole pixels move the coverage by whole pixels; the rasteriser clips to
  // the window and carries what lies left of it into its first column.
  FT_Outline_Translate(&h.outline, -FT_Pos{window[0]} * 64, -FT_Pos{window[1]} * 64);
  return Rasterise(&h.outline, true, plane, stride, window[2], window[3]);
}

}  // namespace

bool RasterizeCurvedShape(const CurvedShapeRequest& request, std::uint8_t* plane, std::int32_t stride,
                          std::int32_t* width, std::int32_t* height, double* minX, double* minY) {
  return CurvedShapeCoverage(request, plane, stride, width, height, minX, minY, nullptr);
}

bool RasterizeCurvedShapeWindow(const CurvedShapeRequest& request, std::uint8_t* plane, std::int32_t stride,
                                std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  std::int32_t width = 0, height = 0;
  const std::int32_t window[4] = {x, y, w, h};
  return CurvedShapeCoverage(request, plane, stride, &width, &height, nullptr, nullptr, window);
}

}  // namespace qz
