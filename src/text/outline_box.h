// The exact box of a 26.6 outline: its on-curve points (and the implicit
// ones between two conic controls) and the extremes of each conic and
// cubic arc, each extreme solved from the arc's points. FreeType's own box
// can leave out part of an outline: for a cubic whose control point lies
// just beyond the box of the on-curve points, its bisection may come back
// below zero and pull a side of the box inside the outline.
#pragma once

#include <ft2build.h>
#include FT_OUTLINE_H

namespace qz {

// The box in 26.6 units. An arc's extreme is taken to the unit on the
// side of the box it does not widen past (its maximum floored, its minimum
// ceiled), as FreeType takes it where its box is right, so that a box
// FreeType got right is the same to the unit: within a 64th of a pixel of
// the extreme itself. An empty outline (no points or no contours) gives
// (0, 0, 0, 0).
FT_BBox ExactOutlineBox(const FT_Outline& outline);

}  // namespace qz
