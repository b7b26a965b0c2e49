#include "text/outline_clip.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>

namespace qz {

namespace {

// Points the clipper may add beyond an outline's own before its lists grow.
constexpr std::size_t kRoomForSides = 16;

// The sides of the box a point lies beyond, a bit each.
constexpr unsigned kLeft = 1, kRight = 2, kBelow = 4, kAbove = 8;

struct Sides {
  FT_Pos right, top;  // the box's far edges (26.6)
  unsigned operator()(const FT_Vector& p) const {
    return (p.x < 0 ? kLeft : 0u) | (p.x >= right ? kRight : 0u) | (p.y < 0 ? kBelow : 0u) |
           (p.y >= top ? kAbove : 0u);
  }
  // For a line from a to b beyond no one side as a whole that passes the
  // box by (from above it to its left, say): kLeft or kRight when its
  // stretch across the box's rows, grown by a pixel, lies a pixel or more
  // beyond that side, which then holds all of that stretch; else 0.
  unsigned Passing(const FT_Vector& a, const FT_Vector& b) const {
    if (a.y == b.y) return 0;
    const double ax = static_cast<double>(a.x), ay = static_cast<double>(a.y);
    const double dx = static_cast<double>(b.x) - ax, dy = static_cast<double>(b.y) - ay;
    const double t0 = std::clamp((-64.0 - ay) / dy, 0.0, 1.0);
    const double t1 = std::clamp((static_cast<double>(top) + 64.0 - ay) / dy, 0.0, 1.0);
    const double x0 = ax + t0 * dx, x1 = ax + t1 * dx;
    if (std::max(x0, x1) < -64.0) return kLeft;
    if (std::min(x0, x1) >= static_cast<double>(right) + 64.0) return kRight;
    return 0;
  }
};

// Writes one contour's pieces as FreeType's decomposition walks them. A run
// of pieces whose points all lie beyond one side becomes a short route
// between its two ends that stays beyond that side: beyond the top or the
// bottom one line, which the rasterisers pass over at once; beyond the
// left or the right a line along the rows to just outside the box, one
// straight up or down through the box's rows only, and one back out to the
// end, so that no row outside the box is walked.
class ContourWriter {
 public:
  ContourWriter(std::vector<FT_Vector>* points, std::vector<char>* tags, Sides sides)
      : points_(points), tags_(tags), sides_(sides) {}

  void Start(FT_Vector start) {
    Put(start, FT_CURVE_TAG_ON);
    at_ = start;
    run_ = {};
    implied_ = false;
  }

  // A piece from the current point through `count` control points tagged
  // `tag` to `to`. `closing`: `to` is the contour's start, which the
  // contour returns to by itself. `impliedEnd`: `to` lies halfway between
  // this conic's control point and the next one, and is not written while
  // the next piece is a conic arc written as it is.
  void Piece(const FT_Vector* controls, int count, char tag, FT_Vector to, bool closing, bool impliedEnd) {
    unsigned side = sides_(at_) & sides_(to);
    for (int i = 0; i < count; ++i) side &= sides_(controls[i]);
    // A line that passes the box by leaves in its rows only the cover of
    // its stretch beyond that side, as a line along it would.
    if (side == 0 && count == 0) side = sides_.Passing(at_, to);
    if (side != 0) {
      if (implied_) {
        // The arc before ends where the run starts: that point is written.
        Put(at_, FT_CURVE_TAG_ON);
        implied_ = false;
      }
      if ((run_.sides & side) != 0) {
        run_.sides &= side;
      } else {
        Finish();
        run_.sides = side;
        run_.from = at_;
      }
      run_.to = to;
      run_.closing = closing;
    } else {
      Finish();
      // A conic arc after one whose end was implied implies that end again.
      implied_ = false;
      for (int i = 0; i < count; ++i) Put(controls[i], tag);
      if (impliedEnd)
        implied_ = true;
      else if (!closing)
        Put(to, FT_CURVE_TAG_ON);
    }
    at_ = to;
  }

  // Writes the run still open.
  void Finish() {
    if (run_.sides == 0) return;
    if ((run_.sides & (kLeft | kRight)) != 0 && (run_.sides & (kBelow | kAbove)) == 0) {
      // Just left of the box (its cells all fall in that one column) or
      // at its right edge (whose cells are not kept).
      const FT_Pos x = (run_.sides & kLeft) != 0 ? -1 : sides_.right;
      Put({x, RowLimit(run_.from.y)}, FT_CURVE_TAG_ON);
      Put({x, RowLimit(run_.to.y)}, FT_CURVE_TAG_ON);
    }
    if (!run_.closing) Put(run_.to, FT_CURVE_TAG_ON);
    run_ = {};
  }

 private:
  struct Run {
    unsigned sides = 0;  // those every point of the run lies beyond; 0: no run
    FT_Vector from{}, to{};
    bool closing = false;
  };

  void Put(FT_Vector p, char tag) {
    points_->push_back(p);
    tags_->push_back(tag);
  }

  // y, or just beyond the box's rows when it lies beyond them.
  FT_Pos RowLimit(FT_Pos y) const { return y < 0 ? -1 : y >= sides_.top ? sides_.top : y; }

  std::vector<FT_Vector>* points_;
  std::vector<char>* tags_;
  Sides sides_;
  FT_Vector at_{};
  Run run_;
  bool implied_ = false;
};

// Writes the contour [first, last] through the writer as FreeType's
// decomposition walks it. False for a contour FreeType would refuse.
bool WriteContour(const FT_Outline& o, int first, int last, ContourWriter* w) {
  const FT_Vector* points = o.points;
  const char* tags = o.tags;
  const FT_Vector start = points[first];
  w->Start(start);
  int i = first;
  while (i < last) {
    ++i;
    const int tag = FT_CURVE_TAG(tags[i]);
    if (tag == FT_CURVE_TAG_ON) {
      w->Piece(nullptr, 0, FT_CURVE_TAG_ON, points[i], false, false);
    } else if (tag == FT_CURVE_TAG_CONIC) {
      FT_Vector control = points[i];
      for (;;) {
        if (i >= last) {
          w->Piece(&control, 1, FT_CURVE_TAG_CONIC, start, true, false);
          return true;
        }
        ++i;
        const int next = FT_CURVE_TAG(tags[i]);
        if (next == FT_CURVE_TAG_ON) {
          w->Piece(&control, 1, FT_CURVE_TAG_CONIC, points[i], false, false);
          break;
        }
        if (next != FT_CURVE_TAG_CONIC) return false;
        // FreeType's own halfway point, rounded as it rounds it.
        const FT_Vector middle{(control.x + points[i].x) / 2, (control.y + points[i].y) / 2};
        w->Piece(&control, 1, FT_CURVE_TAG_CONIC, middle, false, true);
        control = points[i];
      }
    } else {
      if (i + 1 > last || FT_CURVE_TAG(tags[i + 1]) != FT_CURVE_TAG_CUBIC) return false;
      const FT_Vector controls[2] = {points[i], points[i + 1]};
      i += 2;
      if (i > last) {
        w->Piece(controls, 2, FT_CURVE_TAG_CUBIC, start, true, false);
        return true;
      }
      w->Piece(controls, 2, FT_CURVE_TAG_CUBIC, points[i], false, false);
    }
  }
  // The line back to the start, which the contour draws by itself.
  if (points[last].x != start.x || points[last].y != start.y)
    w->Piece(nullptr, 0, FT_CURVE_TAG_ON, start, true, false);
  return true;
}

}  // namespace

bool ClippedOutline::Clip(const FT_Outline& outline, std::int32_t width, std::int32_t height) {
  const int n = outline.n_points, contours = outline.n_contours;
  if (n <= 0 || contours <= 0 || width <= 0 || height <= 0 || outline.points == nullptr ||
      outline.tags == nullptr || outline.contours == nullptr)
    return false;
  const Sides sides{FT_Pos{width} * 64, FT_Pos{height} * 64};
  // A piece that could go starts with two neighbouring points beyond one
  // side (a line's ends, an arc's start and first control point, a conic's
  // control point and end). Without such a pair a pixel or more out, as for
  // an outline placed in its own box (whose edges its points may touch),
  // a copy would gain little. A line between two neighbouring points that
  // passes the box by a pixel or more could go as well.
  auto farSides = [&sides](const FT_Vector& p) {
    return sides({p.x + 64, p.y + 64}) & sides({p.x - 64, p.y - 64});
  };
  bool beyond = false;
  for (int c = 0, first = 0; c < contours && !beyond; ++c) {
    const int last = outline.contours[c];
    if (last < first || last >= n) return false;
    unsigned before = farSides(outline.points[last]);
    for (int i = first; i <= last && !beyond; ++i) {
      const unsigned here = farSides(outline.points[i]);
      const FT_Vector& previous = outline.points[i == first ? last : i - 1];
      beyond = (here & before) != 0 || sides.Passing(previous, outline.points[i]) != 0;
      before = here;
    }
    first = last + 1;
  }
  if (!beyond) return false;
  try {
    points_.clear();
    tags_.clear();
    contours_.clear();
    // A few points over the outline's own: what lines along the sides add
    // to a small outline fits without growing the lists.
    const std::size_t room = static_cast<std::size_t>(n) + kRoomForSides;
    points_.reserve(room);
    tags_.reserve(room);
    contours_.reserve(static_cast<std::size_t>(contours));
    ContourWriter writer(&points_, &tags_, sides);
    int first = 0;
    for (int c = 0; c < contours; ++c) {
      const int last = outline.contours[c];
      if (last < first || last >= n) return false;
      if (FT_CURVE_TAG(outline.tags[first]) == FT_CURVE_TAG_ON) {
        if (!WriteContour(outline, first, last, &writer)) return false;
        writer.Finish();
      } else {
        // A contour that starts on a control point (rare: some glyphs) is
        // kept as it is.
        points_.insert(points_.end(), outline.points + first, outline.points + last + 1);
        tags_.insert(tags_.end(), outline.tags + first, outline.tags + last + 1);
      }
      if (points_.size() > static_cast<std::size_t>(SHRT_MAX)) return false;
      contours_.push_back(static_cast<short>(points_.size() - 1));
      first = last + 1;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  outline_ = OutlineOver(points_, tags_, contours_, outline.flags);
  return true;
}

void ClippedOutline::Trim() {
  constexpr std::size_t kKeptPoints = 4096;
  if (points_.capacity() <= kKeptPoints) return;
  std::vector<FT_Vector>().swap(points_);
  std::vector<char>().swap(tags_);
  std::vector<short>().swap(contours_);
  outline_ = FT_Outline{};
}

}  // namespace qz
