/*
 * Puts a rectangle of a bitmap straight to a display's X window. For a display registered with
 * SetWindowAlphaPlanes, a 32-bit source is first multiplied by the alpha plane into the
 * premultiplied bitmap, and that bitmap is sent instead. The registered bitmaps are kept as plain
 * pointers, so they must outlive their entry; passing null for either one removes it.
 */
#include "display/x11_refresh.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <unordered_map>

#include "display/display.h"
#include "display/x11_window.h"
#include "raster/bitmap.h"

namespace qz {

namespace {

struct AlphaPlanes {
  Bitmap* alpha;
  Bitmap* premultiplied;
};
std::unordered_map<const Display*, AlphaPlanes> g_alphaPlanes;

}  // namespace

void SetWindowAlphaPlanes(const Display* display, Bitmap* alpha, Bitmap* premultiplied) {
  if (alpha == nullptr || premultiplied == nullptr)
    g_alphaPlanes.erase(display);
  else
    g_alphaPlanes[display] = {alpha, premultiplied};
}

// The top byte of the source is dropped and alpha takes its place. With alpha 128, 0x00FF8040
// becomes 0x80804020; the divisions round down.
void PremultiplyRow(const uint32_t* src, const uint8_t* alpha, uint32_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = src[i], a = alpha[i];
    const uint32_t b0 = (p & 0xFF) * a / 255, b1 = ((p >> 8) & 0xFF) * a / 255,
                   b2 = ((p >> 16) & 0xFF) * a / 255;
    dst[i] = (a << 24) | (b2 << 16) | (b1 << 8) | b0;
  }
}

void PutRectToWindow(Bitmap* bitmap, int32_t sx, int32_t sy, Display* display, int32_t dx, int32_t dy,
                     int32_t w, int32_t h, uint32_t /*flags*/) {
  if (bitmap == nullptr || display == nullptr) return;
  DisplayWindow* win = WindowOf(display);
  if (win == nullptr || win->dpy == nullptr || SharedLoad(display->visibility) != 1 || win->moving ||
      win->sizing)
    return;
  // Keep the rectangle inside the bitmap: XPutImage reads the pixels as they lie.
  if (sx < 0) {
    w += sx;
    dx -= sx;
    sx = 0;
  }
  if (sy < 0) {
    h += sy;
    dy -= sy;
    sy = 0;
  }
  w = std::min(w, bitmap->width - sx);
  h = std::min(h, bitmap->height - sy);
  if (w < 1 || h < 1) return;

  ScopedPixelLock held(bitmap, 0);
  if (!held.ok()) return;
  const PixelLock& lock = *held;
  PixelLock shown = lock;
  // Declared out here so that the lock on the premultiplied pixels lasts until XPutImage has read
  // them.
  ScopedPixelLock premul;
  int depth = win->depth;
  // Pixels of depth 24 lie in 32-bit units; other depths pad to their own size.
  int pad = depth == 24 ? 32 : depth;
  const auto planes = g_alphaPlanes.find(display);
  if (planes != g_alphaPlanes.end() && lock.bytesPerPixel == 4) {
    const AlphaPlanes& ap = planes->second;
    // The planes are indexed by target position, so the size is clipped to what both have from
    // (dx, dy) on. A target that starts at a negative position draws nothing.
    const int32_t aw = std::min(w, std::min(ap.alpha->width, ap.premultiplied->width) - dx);
    const int32_t ah = std::min(h, std::min(ap.alpha->height, ap.premultiplied->height) - dy);
    if (dx < 0 || dy < 0 || aw < 1 || ah < 1) return;
    ScopedPixelLock al(ap.alpha, 0);
    if (!al.ok() || !premul.Take(ap.premultiplied, kLockWrite)) return;
    for (int32_t y = 0; y < ah; ++y) {
      const uint32_t* s =
          static_cast<const uint32_t*>(lock.pixels) + static_cast<intptr_t>(sy + y) * lock.rowLength + sx;
      const uint8_t* a = al.bytes() + static_cast<intptr_t>(dy + y) * al->rowLength + dx;
      uint32_t* d = reinterpret_cast<uint32_t*>(premul.bytes()) +
                    static_cast<intptr_t>(dy + y) * premul->rowLength + dx;
      PremultiplyRow(s, a, d, aw);
    }
    // The premultiplied bitmap has the layout of the target, so the put now reads from (dx, dy) as
    // well.
    shown = *premul;
    sx = dx;
    sy = dy;
    w = aw;
    h = ah;
    depth = 32;
    pad = 32;
  }

  // rowLength counts pixels, so the bytes per line are its product with the pixel size. The image
  // only points at the locked pixels.
  XImage* image =
      XCreateImage(win->dpy, win->visual, static_cast<unsigned>(depth), ZPixmap, 0,
                   static_cast<char*>(shown.pixels), static_cast<unsigned>(shown.width),
                   static_cast<unsigned>(shown.height), pad, shown.bytesPerPixel * shown.rowLength);
  if (image != nullptr) {
    XPutImage(win->dpy, win->window, win->gc, image, sx, sy, dx + display->drawOffsetX,
              dy + display->drawOffsetY, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFlush(win->dpy);
    // XDestroyImage frees the data it still points to, so the pointer must be cleared first.
    image->data = nullptr;  // the pixels stay the bitmap's
    XDestroyImage(image);
  }
}

}  // namespace qz
