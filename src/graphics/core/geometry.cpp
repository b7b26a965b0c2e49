#include "graphics/core/geometry.h"

#include <algorithm>
#include <cmath>

#include "base/error_codes.h"
#include "scene/display_list.h"
#include "graphics/bgpic.h"
#include "graphics/core/graphics_state.h"
#include "raster/clip_region.h"

namespace qz {

namespace {

// A double cut toward zero into 32 bits; out-of-range values stop at the
// limits and NaN gives 0, so absurd matrices and sizes cannot overflow.
int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// As TruncToInt32, but a value within a millionth of a whole number is that
// number: the corners of a turned rectangle carry rounding noise (a quarter
// turn's cosine is 6e-17, not 0), which must not move a bound by a pixel.
int32_t SnapToInt32(double v) {
  const double nearest = std::nearbyint(v);
  return TruncToInt32(std::fabs(v - nearest) < 1e-6 ? nearest : v);
}

// The area of the current output along one axis: origin and size.
void CurrentOutputArea(bool vertical, int32_t* origin, int32_t* size) {
  if (const ClipRegion* clip = ActiveClipRegion(); clip != nullptr) {
    *origin = vertical ? clip->y : clip->x;
    *size = vertical ? clip->height : clip->width;
    return;
  }
  *origin = 0;
  const Display* display = CurrentDisplay();
  *size = display == nullptr ? 0 : (vertical ? display->height : display->width);
}

int32_t ResolveSpecial(int32_t value, int32_t objectSize, int32_t areaSize, double anchor,
                       PositionAxis axis) {
  if (!IsSpecialPosition(value, axis)) return value;
  int32_t origin = 0;
  if (areaSize == 0) CurrentOutputArea(axis == PositionAxis::kVertical, &origin, &areaSize);
  const int64_t start = static_cast<int64_t>(TruncToInt32(objectSize * anchor)) + origin;
  return ResolveSpecialPosition(value, axis, objectSize, areaSize, start);
}

// The extent of the corners of a width x height rectangle (its last pixels'
// centres) turned by the matrix about the anchor point, from the origin.
struct Extent {
  double minX = 100000, minY = 100000, maxX = -100000, maxY = -100000;
};

Extent CornerExtent(const Matrix2 m, int32_t width, int32_t height, double anchorX, double anchorY) {
  const double px = width * anchorX, py = height * anchorY;
  const double cx[4] = {0, width - 1.0, width - 1.0, 0};
  const double cy[4] = {0, 0, height - 1.0, height - 1.0};
  Extent e;
  for (int i = 0; i < 4; ++i) {
    const double rx = cx[i] - px, ry = cy[i] - py;
    const double tx = m[0] * rx + m[2] * ry + px;
    const double ty = m[1] * rx + m[3] * ry + py;
    e.minX = std::fmin(e.minX, tx);
    e.maxX = std::fmax(e.maxX, tx);
    e.minY = std::fmin(e.minY, ty);
    e.maxY = std::fmax(e.maxY, ty);
  }
  return e;
}

}  // namespace

// The region is the current background picture's.
void SetActiveClipRegion(ClipRegion* region) {
  Display* display = CurrentDisplay();
  if (display != nullptr && display->bgpic != nullptr) {
    display->bgpic->activeClip = region;
  } else {
    g_graphicsLib.activeClip = region;
  }
}

const ClipRegion* ActiveClipRegion() {
  const Display* display = CurrentDisplay();
  if (display != nullptr && display->bgpic != nullptr) return display->bgpic->activeClip;
  return g_graphicsLib.activeClip;
}

void ForgetClipRegion(const ClipRegion* region) {
  for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next) {
    auto* picture = reinterpret_cast<BGPicNode*>(h);
    if (picture->activeClip == region) picture->activeClip = nullptr;
  }
  if (g_graphicsLib.activeClip == region) g_graphicsLib.activeClip = nullptr;
}

int32_t ResolveSpecialX(int32_t x, int32_t objectWidth, int32_t areaWidth, double anchorX) {
  return ResolveSpecial(x, objectWidth, areaWidth, anchorX, PositionAxis::kHorizontal);
}

int32_t ResolveSpecialY(int32_t y, int32_t objectHeight, int32_t areaHeight, double anchorY) {
  return ResolveSpecial(y, objectHeight, areaHeight, anchorY, PositionAxis::kVertical);
}

int ScaleKeepAspect(int32_t sourceWidth, int32_t sourceHeight, int32_t* width, int32_t* height) {
  if (*width <= 0 || *height <= 0) return ERR_BADDIMENSIONS;
  if (*width == kKeepAspect && *height == kKeepAspect) return ERR_WRONGUSAGE;
  if (*width != kKeepAspect && *height != kKeepAspect) return 0;
  if (sourceWidth <= 0 || sourceHeight <= 0) return ERR_BADDIMENSIONS;
  const double ratio = static_cast<double>(sourceWidth) / sourceHeight;
  const double value = *width == kKeepAspect ? *height * ratio : *width / ratio;
  double whole = std::trunc(value);
  if (value - whole >= 0.5) whole += 1;
  if (whole > INT32_MAX) return ERR_BADDIMENSIONS;
  (*width == kKeepAspect ? *width : *height) = static_cast<int32_t>(whole);
  return 0;
}

void MatrixRectBounds(int32_t x, int32_t y, int32_t width, int32_t height, const Matrix2 m, int32_t* outX,
                      int32_t* outY, int32_t* outWidth, int32_t* outHeight, double anchorX, double anchorY) {
  const Extent e = CornerExtent(m, width, height, anchorX, anchorY);
  if (outX != nullptr) *outX = SnapToInt32(x + e.minX);
  if (outY != nullptr) *outY = SnapToInt32(y + e.minY);
  if (outWidth != nullptr) *outWidth = SnapToInt32(e.maxX - e.minX + 1);
  if (outHeight != nullptr) *outHeight = SnapToInt32(e.maxY - e.minY + 1);
}

void ScaledSizeFromMatrix(const Matrix2 m, int32_t width, int32_t height, int32_t* outWidth,
                          int32_t* outHeight) {
  if (m[1] == 0 && m[2] == 0 && m[0] >= 0 && m[3] >= 0) {
    if (m[0] == 1 && m[3] == 1) {
      *outWidth = width;
      *outHeight = height;
    } else {
      *outWidth = std::max(1, TruncToInt32(m[0] * width));
      *outHeight = std::max(1, TruncToInt32(m[3] * height));
    }
    return;
  }
  // A side within a millionth of a whole number is that number (rounding
  // noise of a turn), anything more is raised to the next.
  const Extent e = CornerExtent(m, width, height, 0, 0);
  *outWidth = std::max(1, TruncToInt32(std::ceil(e.maxX - e.minX + 1 - 1e-6)));
  *outHeight = std::max(1, TruncToInt32(std::ceil(e.maxY - e.minY + 1 - 1e-6)));
}

int CheckScriptMatrix(const Matrix2 m) {
  const double det = m[0] * m[3] - m[1] * m[2];
  if (!std::isfinite(det) || det == 0) return ERR_WRONGUSAGE;
  return 0;
}

uint32_t MixColours(uint32_t colour1, uint32_t colour2, int32_t ratio) {
  uint32_t result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int32_t a = static_cast<int32_t>((colour1 >> shift) & 0xFF);
    const int32_t b = static_cast<int32_t>((colour2 >> shift) & 0xFF);
    const int64_t mixed = a + ((static_cast<int64_t>(ratio) * (b - a)) >> 8);
    result |= static_cast<uint32_t>(mixed & 0xFF) << shift;
  }
  return result;
}

}  // namespace qz
