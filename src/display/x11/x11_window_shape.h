// Window shapes of masked and alpha-transparent displays: the inside pixels
// of a 1-bit mask (set bits) or an alpha plane (non-zero bytes) become the
// window's bounding and input shape, as an XFixes region made of the
// horizontal runs of each row, runs of equal extent on following rows
// merged into one rectangle.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace qz {

// Growable list of shape rectangles; its storage comes from MemAlloc.
struct ShapeRects {
  XRectangle* rects = nullptr;
  int count = 0;
  int capacity = 0;
  ShapeRects() = default;
  ShapeRects(const ShapeRects&) = delete;
  ShapeRects& operator=(const ShapeRects&) = delete;
  ~ShapeRects();
};

// The rectangles covering the inside pixels of a raw plane within `width`
// x `height`: `isMask` reads bits from the most significant bit of each
// byte (set = inside), else bytes (non-zero = inside). `pitch` is in bytes.
// 0 or ERR_MEM.
int CollectShapeRectsRaw(const uint8_t* pixels, int pitch, bool isMask, int width, int height,
                         ShapeRects* out);

struct Bitmap;

// The rectangles covering the inside pixels of `source` (a mask or an alpha
// plane) within `width` x `height`. 0, ERR_MEM, or ERR_LOCKBMAP when the
// source cannot be locked.
int CollectShapeRects(Bitmap* source, int width, int height, ShapeRects* out);

}  // namespace qz
