// The outline machinery behind paths and curved shapes, for the vector
// library's own files and its tests: a subpath buffer whose open/closed
// decision is taken when it ends, the items walk, and the arc and rounded
// box builders. Everything is FreeType 26.6 fixed point.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/vector.h"

namespace qz {

// The largest outline coordinate, in pixels either way: 26.6 values up to
// 2^28, within which FreeType's stroker and box arithmetic stay exact.
// Outlines are built relative to a base point of their path (see
// PathToOutline), so this bounds a path's reach from that point, not
// where the path lies. The extents of a path that reaches farther are its
// own all the same: a fill's outline is built with room for the whole
// reach (its box alone is wanted), a stroke's measured at a scale that
// brings it within and each side again at full scale about where it lies.
inline constexpr double kMaxOutlineCoordinate = 4194304.0;

// A double coordinate in 26.6, truncated toward zero; values beyond
// kMaxOutlineCoordinate are clamped and NaN counts as 0.
FT_Pos ToFixed26(double v);

// One subpath as it is built: begun before anyone knows whether a
// ClosePath will end it. Zero-length segments are dropped.
class SubpathBuffer {
 public:
  // Room for a box's or a small shape's segments, grown from once.
  SubpathBuffer() { segments_.reserve(kSegmentsAtFirst); }
  struct Segment {
    bool cubic;
    FT_Vector c1, c2, to;
  };
  void Begin(FT_Vector at);
  void LineTo(FT_Vector to);
  void CubicTo(FT_Vector c1, FT_Vector c2, FT_Vector to);
  bool Begun() const { return begun_; }
  // Whether a segment the stroker draws was added (not only pen moves).
  bool Drawn() const { return drawn_ > 0; }
  FT_Vector Start() const { return start_; }
  const std::vector<Segment>& Segments() const { return segments_; }
  void Clear();

 private:
  bool begun_ = false;
  int drawn_ = 0;
  FT_Vector start_{0, 0};
  FT_Vector last_{0, 0};
  static constexpr std::size_t kSegmentsAtFirst = 16;
  std::vector<Segment> segments_;
};

// Begins the buffered subpath in the stroker with the given open flag,
// replays its segments and ends it: caps at both ends when open, a join at
// the start when closed. A subpath without segments is dropped. The buffer
// is emptied. FreeType's error code.
FT_Error StrokerEndSubPathAs(FT_Stroker stroker, SubpathBuffer* subpath, bool open);
// FT_Stroker_ParseOutline's contour walk without its rewind, so that the
// contours join the borders collected so far. Null stroker or outline:
// FT_Err_Invalid_Argument; an ill-formed contour: FT_Err_Invalid_Outline.
FT_Error StrokerParseOutlineAppend(FT_Stroker stroker, const FT_Outline* outline, bool open);

// Where finished subpaths go: a fill outline or a stroker.
class SubpathSink {
 public:
  virtual ~SubpathSink() = default;
  virtual void End(SubpathBuffer* subpath, bool open) = 0;
  // Closed contours of a glyph, already placed.
  virtual void AddOutline(const FT_Outline& outline) = 0;
};

// Collects the fill outline: closed subpaths as they are, open ones run
// forward and back along themselves (so they fill nothing).
class FillOutlineSink : public SubpathSink {
 public:
  // Room for a small path's points, so that a box or a circle is
  // collected without growing its lists again and again.
  FillOutlineSink() {
    points_.reserve(kPointsAtFirst);
    tags_.reserve(kPointsAtFirst);
    contours_.reserve(kContoursAtFirst);
  }
  void End(SubpathBuffer* subpath, bool open) override;
  void AddOutline(const FT_Outline& outline) override;
  // A new outline (FT_Outline_Done frees it); false when it is too large
  // for FreeType or empty.
  bool Make(FT_Library library, bool evenOdd, FT_Outline* out) const;

 private:
  static constexpr std::size_t kPointsAtFirst = 64, kContoursAtFirst = 8;
  std::vector<FT_Vector> points_;
  std::vector<char> tags_;
  std::vector<short> contours_;
};

class StrokerSink : public SubpathSink {
 public:
  explicit StrokerSink(FT_Stroker stroker) : stroker_(stroker) {}
  void End(SubpathBuffer* subpath, bool open) override { StrokerEndSubPathAs(stroker_, subpath, open); }
  void AddOutline(const FT_Outline& outline) override {
    StrokerParseOutlineAppend(stroker_, &outline, false);
  }

 private:
  FT_Stroker stroker_;
};

// The builder the walk and the shapes draw into.
struct ArcTarget {
  SubpathBuffer* subpath;
  SubpathSink* sink;
};

// An elliptic arc (arc-only) or pie; `pending` (may be null) begins the
// subpath at its first point. `matrix` only sets the segment count.
void AddArcToStroker(ArcTarget target, bool arcOnly, bool clockwise, const double* matrix, bool* pending,
                     double* endX, double* endY, bool joinLine, double* startX, double* startY, double xc,
                     double yc, double ra, double rb, double startDegrees, double endDegrees);
// The rounded box from (x1, y1) to (x2, y2), begun at its first point and
// left open for the caller to close.
void AddRoundedBoxToStroker(ArcTarget target, const std::int32_t corners[4], const double* matrix,
                            double* startX, double* startY, double x1, double y1, double x2, double y2);

// The number of equal cubic segments for an arc piece of `sweep` radians
// (at most pi) of radius `radius` under `matrix` (null: identity): the
// fewest within 0.1 pixel, at least one per 90 degrees.
int ArcSegments(double sweep, double radius, const double* matrix);

// The items walk into `target` at origin (ox, oy); `lastOpen` reports
// whether the last subpath was left open. Returns the current point.
PathPoint WalkPathItems(const std::uint8_t* items, double ox, double oy, SubpathSink* sink);

// The fill (`fillOnly`) or stroke outline of the items at origin (ox, oy),
// moved by -*base: a whole-pixel point near the path's first point when
// that lies more than 2^20 pixels out, else (0, 0), so that a path far out
// keeps its shape (only its reach from the base is bounded). Without
// `base` the outline is built at the origin. `scale` multiplies every
// coordinate and the line width (a path measured at a scale that holds
// its reach). False when there is no outline.
bool PathToOutline(const std::uint8_t* items, const VectorStyle& style, std::int32_t lineWidth, bool fillOnly,
                   double ox, double oy, FT_Outline* out, PathPoint* base = nullptr, double scale = 1);

}  // namespace qz
