// The small geometry every drawing command shares: the special position
// constants (#CENTER, #LEFT ... each the centre of a band of offsets)
// resolved into pixels, a missing width or height filled in keeping the
// aspect ratio, the bounding box of a rectangle under a 2x2 matrix, the
// check of a matrix handed in by a script, and the colour mixer.
#pragma once

#include <cstdint>

#include "base/special_position.h"

namespace qz {

struct ClipRegion;

// A width or height to be filled in from the other keeping the aspect
// ratio; the same number asks a layer to keep its position.
inline constexpr int32_t kKeepAspect = 100000;
inline constexpr int32_t kUseLayerPosition = 100000;

// A 2x2 matrix {m0, m1, m2, m3}: a point (x, y) relative to the pivot maps
// to (m0 x + m2 y, m1 x + m3 y).
using Matrix2 = double[4];

// The area a position with no area size is resolved against: the active
// clip region of the current background picture when there is one, else
// the current display's size from 0. SetClipRegion installs the region
// through SetActiveClipRegion (while no display shows a picture it is kept
// program-wide); ForgetClipRegion takes a region that goes away from every
// picture.
void SetActiveClipRegion(ClipRegion* region);
const ClipRegion* ActiveClipRegion();
void ForgetClipRegion(const ClipRegion* region);

// The position of the anchor point of an object `objectWidth` wide whose x
// is `x`: a special position is resolved against an area `areaWidth` wide
// (0: the current output, see above), with the anchor (0 left edge .. 1
// right edge) added; any other value is returned as it stands.
int32_t ResolveSpecialX(int32_t x, int32_t objectWidth, int32_t areaWidth, double anchorX);
int32_t ResolveSpecialY(int32_t y, int32_t objectHeight, int32_t areaHeight, double anchorY);

// Fills the one of *width and *height that is kKeepAspect from the other and
// the source's aspect ratio, rounding halves up. ERR_BADDIMENSIONS unless
// both are above 0, ERR_WRONGUSAGE when both ask to be filled in; else 0.
int ScaleKeepAspect(int32_t sourceWidth, int32_t sourceHeight, int32_t* width, int32_t* height);

// The integer bounding box of the rectangle (x, y, width, height) turned by
// the matrix about its anchor point (anchorX, anchorY in 0..1 of its size).
// Every out-pointer may be null.
void MatrixRectBounds(int32_t x, int32_t y, int32_t width, int32_t height, const Matrix2 m, int32_t* outX,
                      int32_t* outY, int32_t* outWidth, int32_t* outHeight, double anchorX, double anchorY);

// The size of a width x height image under the matrix: a plain scale
// truncates (at least 1), anything else takes the turned rectangle's
// bounding box, each side raised to a whole number.
void ScaledSizeFromMatrix(const Matrix2 m, int32_t width, int32_t height, int32_t* outWidth,
                          int32_t* outHeight);

// 0 when a script may hand in the matrix, else ERR_WRONGUSAGE: its
// determinant must be finite and not 0, so that the raster can invert it.
int CheckScriptMatrix(const Matrix2 m);
inline bool IsIdentityMatrix(const Matrix2 m) { return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1; }

// The 24-bit mix of two colours: each channel c1 + ((ratio (c2 - c1)) >> 8).
uint32_t MixColours(uint32_t colour1, uint32_t colour2, int32_t ratio);

}  // namespace qz
