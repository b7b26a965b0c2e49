#include "display/x11/x11_refresh.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "display/display.h"
#include "display/x11/x11_backend_state.h"
#include "display/x11/x11_window.h"
#include "platform/x11/screen_connection.h"
#include "platform/x11/x_errors.h"
#include "raster/bitmap.h"
#include "raster/composite_kernels.h"
#include "raster/pixel_format.h"
#include "raster/pixel_loops.h"

namespace qz {

namespace {

using AlphaPlanes = X11BackendState::AlphaPlanes;
using SharedImage = X11BackendState::SharedImage;

// Below this many pixels the round trip that tells when the server has read
// the segment costs more than writing the pixels down the socket.
constexpr int64_t kSharedMinPixels = 64 * 64;

void FreeSharedImage(::Display* dpy, SharedImage* s, bool attached) {
  if (attached) {
    XShmDetach(dpy, &s->info);
    XSync(dpy, False);
  }
  s->image->data = nullptr;  // the segment is not Xlib's to free
  XDestroyImage(s->image);
  shmdt(s->info.shmaddr);
}

// The window's segment, at least w x h of `depth`, or null when shared
// memory cannot serve this window. `windowWidth` x `windowHeight` is what
// the window shows now: a segment is let go only when it is far bigger than
// that (a small rectangle of a big window keeps the big segment).
SharedImage* SharedImageFor(DisplayWindow* win, int depth, int32_t w, int32_t h, int32_t windowWidth,
                            int32_t windowHeight) {
  ::Display* dpy = win->dpy;
  if (win->connection == nullptr) return nullptr;  // a window made outside a screen connection
  int& usable = win->connection->sharedImages;     // no extension, a remote server, no shared memory: -1
  if (usable < 0) return nullptr;
  if (usable == 0 && !XShmQueryExtension(dpy)) {
    usable = -1;
    return nullptr;
  }
  const int screen = win->screen >= 0 && win->screen < ScreenCount(dpy) ? win->screen : DefaultScreen(dpy);
  const SharedSegmentSize screenSize{DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
  const SharedSegmentSize need{w, h}, shown{std::max(w, windowWidth), std::max(h, windowHeight)};
  SharedSegmentSize size = shown;  // a first segment: the window's size
  auto found = g_x11.shared.find(win);
  if (found != g_x11.shared.end()) {
    SharedImage& s = found->second;
    const SharedSegmentSize have{s.image->width, s.image->height};
    size = s.depth == depth ? NextSharedSegmentSize(have, need, shown, screenSize) : shown;
    if (s.depth == depth && size.width == have.width && size.height == have.height) return &s;
    // Every put waited for the server to read the segment (XSync after
    // XShmPutImage) and the detach is synced before shmdt: the server never
    // reads a segment that is gone.
    FreeSharedImage(dpy, &s, true);
    g_x11.shared.erase(found);
  }
  w = size.width;
  h = size.height;
  SharedImage s{};
  s.depth = depth;
  s.image = XShmCreateImage(dpy, win->visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &s.info,
                            static_cast<unsigned>(w), static_cast<unsigned>(h));
  if (s.image == nullptr) return nullptr;
  const size_t bytes = static_cast<size_t>(s.image->bytes_per_line) * static_cast<size_t>(h);
  s.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (s.info.shmid < 0) {
    XDestroyImage(s.image);
    return nullptr;
  }
  s.info.shmaddr = s.image->data = static_cast<char*>(shmat(s.info.shmid, nullptr, 0));
  if (s.info.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(s.info.shmid, IPC_RMID, nullptr);
    s.image->data = nullptr;
    XDestroyImage(s.image);
    return nullptr;
  }
  s.info.readOnly = False;
  // The server's answer to the attach is an X error when it cannot reach
  // the segment (another machine, another IPC namespace): then this
  // connection keeps to XPutImage.
  XSync(dpy, False);
  TakeLastXError();
  const bool attached = XShmAttach(dpy, &s.info) != 0;
  XSync(dpy, False);
  const bool failed = !attached || TakeLastXError() != 0;
  // Marked for removal now, so the segment goes with the last detach even
  // if the process dies.
  shmctl(s.info.shmid, IPC_RMID, nullptr);
  if (failed) {
    FreeSharedImage(dpy, &s, false);
    usable = -1;
    return nullptr;
  }
  usable = 1;
  ++g_x11.sharedMade;
  SharedImage& kept = g_x11.shared[win] = s;
  // XShmCreateImage pointed the image at the segment record it was given,
  // which was the local copy: XShmPutImage reads the segment id through it.
  kept.image->obdata = reinterpret_cast<char*>(&kept.info);
  return &kept;
}

// Puts the rectangle through the window's segment; false when shared memory
// cannot serve it.
bool PutThroughSharedImage(DisplayWindow* win, const PixelLock& shown, int depth, int32_t sx, int32_t sy,
                           int32_t x, int32_t y, int32_t w, int32_t h, int32_t windowWidth,
                           int32_t windowHeight) {
  const int bytes = shown.bytesPerPixel;
  const bool deep = bytes == 4 && (depth == 24 || depth == 32);
  if (!g_x11.sharedEnabled || !(deep || (bytes == 2 && depth == 16)) ||
      static_cast<int64_t>(w) * h < kSharedMinPixels)
    return false;
  SharedImage* s = SharedImageFor(win, depth, w, h, windowWidth, windowHeight);
  if (s == nullptr || s->image->bits_per_pixel != 8 * bytes) return false;
  for (int32_t row = 0; row < h; ++row) {
    const auto* from = static_cast<const uint8_t*>(shown.pixels) +
                       (static_cast<intptr_t>(sy + row) * shown.rowLength + sx) * bytes;
    std::memcpy(s->image->data + static_cast<intptr_t>(row) * s->image->bytes_per_line, from,
                static_cast<size_t>(w) * bytes);
  }
  XShmPutImage(win->dpy, win->window, win->gc, s->image, 0, 0, x, y, static_cast<unsigned>(w),
               static_cast<unsigned>(h), False);
  // The segment is written again by the next refresh: the server must have
  // read it first.
  XSync(win->dpy, False);
  return true;
}

// The rectangle (sx, sy, w, h) of `from` in the window's layout `to`, into
// the back end's conversion buffer: a lock of w x h pixels, or a lock with
// no pixels when `to` is no layout of 16 or 32 bits.
PixelLock ConvertForWindow(const PixelLock& from, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t to) {
  PixelLock out{};
  const int bytes = GetPixelFormatBytes(to);
  if (bytes != 2 && bytes != 4) return out;
  // One row of 0x00RRGGBB words first, then the rows in the window's layout.
  const size_t rowWords = static_cast<size_t>(w);
  const size_t outWords =
      (static_cast<size_t>(w) * static_cast<size_t>(bytes) * static_cast<size_t>(h) + 3) / 4;
  std::vector<uint32_t>& buffer = g_x11.converted;
  buffer.resize(rowWords + outWords);
  uint32_t* argb = buffer.data();
  auto* pixels = reinterpret_cast<uint8_t*>(buffer.data() + rowWords);
  const bool bulk =
      from.format == PIXFMT_RGB565 || (from.format >= PIXFMT_BGRA32 && from.format <= PIXFMT_RGBA32);
  for (int32_t row = 0; row < h; ++row) {
    if (bulk) {
      PixelsToArgb(from.pixels, argb, PixelRect{sx, sy + row, w, 1}, PixelPitch(from.rowLength),
                   from.bytesPerPixel, from.format);
    } else {
      const auto* src = static_cast<const uint8_t*>(from.pixels) +
                        (static_cast<intptr_t>(sy + row) * from.rowLength + sx) * from.bytesPerPixel;
      for (int32_t x = 0; x < w; ++x) {
        uint32_t p = 0;
        std::memcpy(&p, src + static_cast<intptr_t>(x) * from.bytesPerPixel,
                    static_cast<size_t>(from.bytesPerPixel));
        argb[x] = PixelToColor(p, from.format, 0);
      }
    }
    uint8_t* dst = pixels + static_cast<intptr_t>(row) * w * bytes;
    if (bytes == 2)
      ArgbToFormat16(argb, 0, 0, PixelPitch(w), reinterpret_cast<uint16_t*>(dst), 0, 0, PixelPitch(w), w, 1,
                     to);
    else
      ArgbToFormat32(argb, 0, 0, PixelPitch(w), reinterpret_cast<uint32_t*>(dst), 0, 0, PixelPitch(w), w, 1,
                     to);
  }
  out.pixels = pixels;
  out.status = 1;
  out.format = to;
  out.bytesPerPixel = bytes;
  out.rowLength = w;
  out.width = w;
  out.height = h;
  out.memory = 1;
  return out;
}

}  // namespace

SharedSegmentSize NextSharedSegmentSize(SharedSegmentSize have, SharedSegmentSize need,
                                        SharedSegmentSize shown, SharedSegmentSize screen) {
  const int64_t haveArea = int64_t{have.width} * have.height;
  const int64_t shownArea = int64_t{shown.width} * shown.height;
  if (have.width >= need.width && have.height >= need.height) {
    // Big enough: kept, unless it is far bigger than the window now (a
    // window that shrank a lot gives its memory back).
    if (haveArea <= std::max(int64_t{4} * shownArea, int64_t{kSharedKeepPixels})) return have;
    return shown;
  }
  // Too small: grown a large step at once, so that a window resized step by
  // step does not make a segment per step. Each side takes half as much
  // again (at least kSharedGrowFloor), up to the screen's side, and never
  // less than what it has or needs.
  auto grow = [](int32_t has, int32_t needs, int32_t screenSide) {
    const int64_t step = std::max<int64_t>(int64_t{needs} + needs / 2, kSharedGrowFloor);
    const auto capped = static_cast<int32_t>(std::min<int64_t>(step, std::max(screenSide, needs)));
    return std::max({has, needs, capped});
  };
  return {grow(have.width, need.width, screen.width), grow(have.height, need.height, screen.height)};
}

void ReleaseWindowSharedImage(DisplayWindow* window) {
  auto found = g_x11.shared.find(window);
  if (found == g_x11.shared.end()) return;
  FreeSharedImage(window->dpy, &found->second, true);
  g_x11.shared.erase(found);
}

void SetSharedMemoryRefresh(bool enabled) { g_x11.sharedEnabled = enabled; }

uint64_t SharedSegmentsMade() { return g_x11.sharedMade; }

void SetWindowAlphaPlanes(const Display* display, Bitmap* alpha, Bitmap* premultiplied) {
  if (alpha == nullptr || premultiplied == nullptr)
    g_x11.alphaPlanes.erase(display);
  else
    g_x11.alphaPlanes[display] = {alpha, premultiplied};
}

void PremultiplyRow(const uint32_t* src, const uint8_t* alpha, uint32_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = src[i], a = alpha[i];
    const uint32_t b0 = (p & 0xFF) * a / 255, b1 = ((p >> 8) & 0xFF) * a / 255,
                   b2 = ((p >> 16) & 0xFF) * a / 255;
    dst[i] = (a << 24) | (b2 << 16) | (b1 << 8) | b0;
  }
}

void PutRectToWindow(Bitmap* bitmap, int32_t sx, int32_t sy, Display* display, int32_t dx, int32_t dy,
                     int32_t w, int32_t h, uint32_t flags) {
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
  const bool whole = dx <= 0 && dy <= 0 && int64_t{dx} + w >= DisplayWindowWidth(display) &&
                     int64_t{dy} + h >= DisplayWindowHeight(display) && display->drawOffsetX == 0 &&
                     display->drawOffsetY == 0 && !DisplayScaled(display);

  ScopedPixelLock held(bitmap, 0);
  if (!held.ok()) return;
  const PixelLock& lock = *held;
  PixelLock shown = lock;
  ScopedPixelLock premul;
  int depth = win->depth;
  int pad = depth == 24 ? 32 : depth;
  const auto planes = g_x11.alphaPlanes.find(display);
  if (planes != g_x11.alphaPlanes.end() && lock.bytesPerPixel == 4) {
    const AlphaPlanes& ap = planes->second;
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
    shown = *premul;
    sx = dx;
    sy = dy;
    w = aw;
    h = ah;
    depth = 32;
    pad = 32;
  }

  // A bitmap in another layout than the window's (one made before the
  // screen was known, or a screen other than the one bitmaps follow) is
  // converted on its way: X would take its bytes as they lie.
  if (depth != 32) {
    const int32_t windowFormat = WindowPixelFormat(win);
    if (windowFormat >= 0 && windowFormat != shown.format) {
      const PixelLock converted = ConvertForWindow(shown, sx, sy, w, h, windowFormat);
      if (converted.pixels != nullptr) {
        shown = converted;
        sx = sy = 0;
      }
    }
  }

  // A refresh of the picture leaves the videos playing on the window as they
  // are; their own pictures come without the flag.
  Region clip = (flags & QZ_BLIT_CLIPVIDEOS) != 0 ? ApplyVideoClip(display, win) : nullptr;
  XRectangle videos[1];
  if (whole && clip == nullptr && (g_x11.videoRects == nullptr || g_x11.videoRects(display, videos, 1) == 0))
    ++win->wholePuts;
  if (!PutThroughSharedImage(win, shown, depth, sx, sy, dx + display->drawOffsetX, dy + display->drawOffsetY,
                             w, h, DisplayWindowWidth(display), DisplayWindowHeight(display))) {
    XImage* image =
        XCreateImage(win->dpy, win->visual, static_cast<unsigned>(depth), ZPixmap, 0,
                     static_cast<char*>(shown.pixels), static_cast<unsigned>(shown.width),
                     static_cast<unsigned>(shown.height), pad, shown.bytesPerPixel * shown.rowLength);
    if (image != nullptr) {
      XPutImage(win->dpy, win->window, win->gc, image, sx, sy, dx + display->drawOffsetX,
                dy + display->drawOffsetY, static_cast<unsigned>(w), static_cast<unsigned>(h));
      XFlush(win->dpy);
      image->data = nullptr;  // the pixels stay the bitmap's
      XDestroyImage(image);
    }
  }
  EndVideoClip(win, clip);
}

}  // namespace qz
