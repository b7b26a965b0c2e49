// Between the draw library's renderer and its shape layers.
#pragma once

#include <cstdint>

#include "graphics/draw.h"

namespace qz {

// A line's image: its box padded by the round ends (and 2 more for
// anti-aliasing), placed on the picture.
int RenderLinePart(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, int32_t thickness, bool aa,
                   ShapePart* part);

// The style a shape is drawn with under the matrix: the shadow size and
// the line width scaled by |m[0]|, rounded, then clamped.
void ScaleStyleToMatrix(DrawStyle* style, const double m[4]);
// A line's end points turned about the pivot of their box (its anchor
// share, truncated) and its thickness scaled by |m[0]|, rounded; nothing
// changes under the identity.
void TransformLineEnds(const double m[4], double anchorX, double anchorY, int32_t* x1, int32_t* y1,
                       int32_t* x2, int32_t* y2, int32_t* thickness);

// The border of a shape in `color`: a filled shape grown by `border` on
// every side (a polygon's mitred border), or the outline of a #FILLNONE
// shape drawn with a pen `pen` wide. Placed relative to the picture like
// the shape (s.x, s.y).
int RenderShapeBorderPart(const ShapeRecord& s, bool filled, bool aa, int32_t border, int32_t pen,
                          uint32_t color, ShapePart* part);

// Makes the shape a layer of the current picture, drawn with `style`; the
// layer carries s.display's matrix and s.effect. 0 or an error code.
int AddShapeLayer(VmState* state, const ShapeRecord& s, const DrawStyle& style);
// The same for a line between the resolved end points.
int AddLineLayer(VmState* state, const LineRequest& line, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 int32_t thickness, bool aa);

}  // namespace qz
