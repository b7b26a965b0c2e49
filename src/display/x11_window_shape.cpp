/*
 * Locks the source bitmap, clips the requested size to the locked picture and passes the pixels to
 * CollectShapeRectsRaw while the scoped lock still holds them in place.
 */
#include "display/x11_window_shape.h"

#include <cstdint>

#include "base/error_codes.h"
#include "raster/bitmap.h"

namespace qz {

int CollectShapeRects(Bitmap* source, int width, int height, ShapeRects* out) {
  ScopedPixelLock held(source, 0);
  if (!held.ok()) return ERR_LOCKBMAP;
  const PixelLock& lock = *held;
  bool isMask = source->kind == BITMAP_MASK;
  int w = width < lock.width ? width : lock.width;
  int h = height < lock.height ? height : lock.height;
  return CollectShapeRectsRaw(static_cast<const uint8_t*>(lock.pixels), lock.rowLength, isMask, w, h, out);
}

}  // namespace qz
