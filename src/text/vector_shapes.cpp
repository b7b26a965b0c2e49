// The draw library's shapes through the vector code: drawn as temporary
// paths while ForcePathUse is on, and the exact coverage of its curved
// anti-aliased shapes (circles, ellipses, pies, rounded boxes) from
// FreeType outlines.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "libs/system/system.h"
#include "raster/bitmap.h"
#include "text/vector.h"

namespace qz {

int ShapeToPath(VmState* vm, const ShapeRecord& s) {
  PathNode path{};
  int err = 0;
  const double rx = s.rx, ry = s.ry;
  switch (s.type) {
    case OBJ_BOX: err = AppendBox(&path, 0, 0, s.width, s.height, s.corners); break;
    case OBJ_CIRCLE:
    case OBJ_ELLIPSE: err = AppendArc(&path, rx, ry, rx, ry, 0, 360, 1); break;
    case OBJ_POLYGON:
      for (int i = 0; err == 0 && i < s.pointCount; ++i)
        err = AppendPoint(&path, i == 0 ? PATH_MOVETO : PATH_LINETO, false, s.points[2 * i],
                          s.points[2 * i + 1]);
      break;
    case OBJ_ARC:
      // A pie: from the centre along the arc and back.
      err = AppendPoint(&path, PATH_MOVETO, false, rx, ry);
      if (err == 0) err = AppendArc(&path, rx, ry, rx, ry, s.startAngle, s.endAngle, s.clockwise);
      break;
    default: break;
  }
  if (err == 0) err = AppendBare(&path, PATH_CLOSEPATH);
  if (err == 0) err = DrawPathItems(vm, path, s.x, s.y, s.color, 0, &s);
  std::free(path.items);
  return err;
}

int RasterizeShapeOutline(ShapeCoverageRequest* q) {
  if (LineBasedShapes()) return 0;
  CurvedShapeRequest r;
  switch (q->type) {
    case OBJ_BOX: r.type = CurvedShape::kBox; break;
    case OBJ_CIRCLE: r.type = CurvedShape::kCircle; break;
    case OBJ_ELLIPSE: r.type = CurvedShape::kEllipse; break;
    case OBJ_ARC: r.type = CurvedShape::kArc; break;
    default: return 0;
  }
  r.rx = q->rx;
  r.ry = q->ry;
  r.start = q->startAngle;
  r.end = q->endAngle;
  r.width = q->width;
  r.height = q->height;
  r.clockwise = q->clockwise;
  std::memcpy(r.corners, q->corners, sizeof r.corners);
  r.grow = q->grow;
  std::memcpy(r.matrix, q->matrix, sizeof r.matrix);
  r.filled = q->lineWidth == 0;
  r.lineWidth = q->lineWidth;
  std::int32_t w = 0, h = 0;
  double minX = 0, minY = 0;
  if (!RasterizeCurvedShape(r, nullptr, 0, &w, &h, &minX, &minY)) return 0;
  if (w < 1 || h < 1 || w > kMaxWholeShapeSide || h > kMaxWholeShapeSide) return 0;
  // A whole image past the budget is declined: the line-based route refuses it.
  if (!q->limited && std::int64_t{w} * h > kMaxWholeShapePixels) return 0;
  // The outline was built in the box from (0, 0) of the shape grown on
  // every side and turned about the origin; the line-based route turns it
  // about the anchor point of that box.
  const double g = q->grow;
  const double bw = r.type == CurvedShape::kBox ? q->width + 2 * g : 2 * (q->rx + g);
  const double bh = r.type == CurvedShape::kBox ? q->height + 2 * g : 2 * (q->ry + g);
  const double* m = q->matrix;
  const double px = bw * q->anchorX, py = bh * q->anchorY;
  const auto outX = static_cast<std::int32_t>(std::lrint(px - (m[0] * px + m[2] * py) + minX - g));
  const auto outY = static_cast<std::int32_t>(std::lrint(py - (m[1] * px + m[3] * py) + minY - g));
  // Only what can show is made.
  std::int64_t x0 = 0, y0 = 0, x1 = w, y1 = h;
  if (q->limited) {
    x0 = std::max(x0, q->keepLeft - outX);
    y0 = std::max(y0, q->keepTop - outY);
    x1 = std::min(x1, q->keepRight - outX);
    y1 = std::min(y1, q->keepBottom - outY);
    if (x0 >= x1 || y0 >= y1) {
      q->alpha = nullptr;
      return 1;
    }
  }
  const auto keptW = static_cast<std::int32_t>(x1 - x0), keptH = static_cast<std::int32_t>(y1 - y0);
  Bitmap* alpha = AlphaNew(keptW, keptH, 1, nullptr, BytePitch(0));
  if (alpha == nullptr) return 0;
  {
    ScopedPixelLock lock(alpha, kLockWrite);
    if (!lock.ok() ||
        !RasterizeCurvedShapeWindow(r, lock.bytes(), lock->rowLength, static_cast<std::int32_t>(x0),
                                    static_cast<std::int32_t>(y0), keptW, keptH)) {
      AlphaFree(alpha);
      return 0;
    }
  }
  q->alpha = alpha;
  q->outWidth = keptW;
  q->outHeight = keptH;
  q->outX = outX + static_cast<std::int32_t>(x0);
  q->outY = outY + static_cast<std::int32_t>(y0);
  return 1;
}

}  // namespace qz
