// An outline placed for rasterising less what cannot change its
// anti-aliased coverage inside the box [0, width) x [0, height) pixels,
// before the rasteriser flattens it: a run of pieces (lines, conic or cubic
// arcs) whose points all lie beyond one side of the box becomes one line
// between the same two ends. The coverage inside the box stays the same to
// the bit, for FreeType's grey rasteriser and the scan alike: beyond the
// top, the bottom or the right a piece reaches no cell that is kept, and
// left of the box every cell falls into the one column just left of it,
// whose cover in a row is what the edges there climb in that row, which
// for a chain of pieces depends only on where it starts and ends (a curve
// flattened inside a half-plane stays in it). The outline may be a fill's
// or a stroke's (the stroke already made), under either fill rule.
#pragma once

#include <ft2build.h>
#include FT_OUTLINE_H

#include <cstdint>
#include <vector>

namespace qz {

// An outline over lists its holder keeps: FreeType does not free them.
inline FT_Outline OutlineOver(std::vector<FT_Vector>& points, std::vector<char>& tags,
                              std::vector<short>& contours, int flags) {
  FT_Outline o{};
  o.n_points = static_cast<short>(points.size());
  o.n_contours = static_cast<short>(contours.size());
  o.points = points.data();
  o.tags = tags.data();
  o.contours = contours.data();
  o.flags = flags & ~FT_OUTLINE_OWNER;
  return o;
}

class ClippedOutline {
 public:
  // True when `outline` has pieces beyond the box that could go: Outline()
  // then views the smaller outline, which stays valid while this object
  // lives and is not clipped again. False: the outline is best used as it
  // is (nothing lies beyond the box, or it is not one the rasterisers take).
  bool Clip(const FT_Outline& outline, std::int32_t width, std::int32_t height);
  FT_Outline* Outline() { return &outline_; }
  // Lets go of lists grown large, for an object kept between clips.
  void Trim();

 private:
  std::vector<FT_Vector> points_;
  std::vector<char> tags_;
  std::vector<short> contours_;
  FT_Outline outline_{};
};

}  // namespace qz
