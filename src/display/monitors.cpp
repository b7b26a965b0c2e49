/*
 * Answers questions about monitors and screen modes and copies screen pixels into bitmaps. The
 * lists, modes and grabs come from the active display back-end; the code here counts, searches,
 * sorts and converts them. Monitor lists are fetched afresh for each question and freed before the
 * function returns, except where the list itself is the answer. Displays hold monitor numbers from
 * 0, while GetMonitorScreenModes takes them from 1.
 */
#include "display/monitors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_backend.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

int MonitorIndex(const Display* display) { return display ? display->monitor : 0; }

}  // namespace

MonitorInfo* GetMonitorList(const Display* display) { return Backend().ext->monitorList(display); }

int CountMonitors(const Display* display) {
  MonitorInfo* list = GetMonitorList(display);
  int n = 0;
  for (MonitorInfo* m = list; m; m = m->next) ++n;
  FreeMonitorList(list);
  return n;
}

int GetDisplayMonitorGeometry(const Display* display, std::int32_t* x, std::int32_t* y, std::int32_t* width,
                              std::int32_t* height) {
  for (std::int32_t* out : {x, y, width, height})
    if (out) *out = 0;
  MonitorInfo* list = GetMonitorList(display);
  MonitorInfo* m = list;
  // An index past the end of the list leaves m null and so gives the error. A negative one would
  // leave m at the first monitor, which is why the index is tested again below.
  for (int i = 0; m && i < MonitorIndex(display); ++i) m = m->next;
  int rc = ERR_GETMONITORINFO;
  if (m && MonitorIndex(display) >= 0) {
    if (x) *x = m->x;
    if (y) *y = m->y;
    if (width) *width = m->width;
    if (height) *height = m->height;
    rc = 0;
  }
  FreeMonitorList(list);
  return rc;
}

// Compares overlap areas. With two monitors 1920 wide side by side, a rectangle at x 1800 and 400
// wide covers 120 columns of the first and 280 of the second, so at equal heights the answer is 1.
int FindBestMonitorInList(const MonitorInfo* list, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t height) {
  int best = 0, index = 0;
  long long bestArea = 0;
  for (const MonitorInfo* m = list; m; m = m->next, ++index) {
    long long w = std::min<long long>(x + width, m->x + m->width) - std::max(x, m->x);
    long long h = std::min<long long>(y + height, m->y + m->height) - std::max(y, m->y);
    // Needed before the product is taken: a rectangle apart in both directions has two negative
    // extents, whose product would look like a real area.
    if (w <= 0 || h <= 0) continue;
    if (w * h > bestArea) {
      bestArea = w * h;
      best = index;
    }
  }
  return best;
}

int FindBestMonitor(const Display* display) {
  MonitorInfo* list = GetMonitorList(display);
  int best =
      display ? FindBestMonitorInList(list, display->x, display->y, display->width, display->height) : 0;
  FreeMonitorList(list);
  return best;
}

// Swaps neighbours until they are in order; equal modes are never swapped. A count of 0 or 1 does
// nothing, so an empty result needs no check by the caller.
void SortScreenModes(ScreenMode* modes, int count) {
  for (int pass = 0; pass < count - 1; ++pass)
    for (int i = 0; i + 1 < count; ++i) {
      ScreenMode& a = modes[i];
      ScreenMode& b = modes[i + 1];
      if (a.width > b.width || (a.width == b.width && a.height > b.height)) std::swap(a, b);
    }
}

int GetScreenModes(const Display* display, ScreenMode** modes, int* count) {
  *modes = nullptr;
  *count = 0;
  ScreenMode* array = nullptr;
  int n = 0;
  if (int err = Backend().ext->screenModes(display, &array, &n)) return err;
  SortScreenModes(array, n);
  *modes = array;
  *count = n;
  return 0;
}

namespace {

// A row of the screen's 32-bit words into a 32-bit bitmap, the unused top
// byte cleared; four words at a time.
void CopyScreenWords(const char* src, unsigned char* dst, int width) {
  int col = 0;
#if defined(__SSE2__)
  // Handles whole groups of four and leaves the rest to the loop below: of 10 pixels, 8 go here
  // and 2 there. The unaligned load and store put no demand on the addresses.
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
  for (; col + 4 <= width; col += 4) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<std::size_t>(col) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<std::size_t>(col) * 4),
                     _mm_and_si128(v, rgb));
  }
#endif
  for (; col < width; ++col) {
    std::uint32_t pixel;
    std::memcpy(&pixel, src + static_cast<std::size_t>(col) * 4, 4);
    pixel &= 0xFFFFFF;
    std::memcpy(dst + static_cast<std::size_t>(col) * 4, &pixel, 4);
  }
}

}  // namespace

// Fetches the rectangle as an XImage, then fills a new bitmap by the quickest of three ways the
// two layouts allow: plain row copy, masked words, or pixel by pixel. The caller owns the returned
// bitmap.
Bitmap* GrabNativeScreen(ScreenConnection* c, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t height) {
  if (!c || width <= 0 || height <= 0) return nullptr;
  XImage* image = XGetImage(c->display, c->root, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return nullptr;
  // Every pixel is written below: the buffer is not cleared first.
  Bitmap* bitmap = BitmapNew(width, height, kBitmapUncleared, nullptr);
  ScopedPixelLock held(bitmap, kLockWrite);
  // Not ok covers a bitmap that could not be made as well as one that could not be locked; only
  // the second leaves something to free.
  if (held.ok()) {
    const PixelLock& lock = *held;
    auto* base = static_cast<unsigned char*>(lock.pixels);
    // The screen's layout: its visual's format, or plain 0x00RRGGBB words
    // for a deep screen whose masks no format has.
    const int32_t screen = c->pixelFormat >= 0 ? c->pixelFormat : PIXFMT_BGRA32;
    // Both row copies depend on this, since they move bytes without swapping them. XGetPixel takes
    // care of the image's byte order in the general case.
    const bool hostOrder = std::endian::native == std::endian::little && image->byte_order == LSBFirst;
    // A 16-bit screen into a bitmap of its own layout: rows as they stand.
    const bool rows =
        hostOrder && image->bits_per_pixel == 16 && lock.bytesPerPixel == 2 && lock.format == screen;
    // Words of 32 bits in the host's order (what XGetPixel would read one
    // by one) go into a 32-bit bitmap a row at a time.
    const bool words = hostOrder && image->bits_per_pixel == 32 && screen == PIXFMT_BGRA32 &&
                       lock.format == PIXFMT_BGRA32 && lock.bytesPerPixel == 4;
    for (int row = 0; row < height; ++row) {
      // The two strides differ in unit: rowLength counts pixels, bytes_per_line counts bytes and
      // may include padding. Row 3 of a 4-byte bitmap with rowLength 104 starts at byte 1248.
      unsigned char* dst = base + static_cast<std::size_t>(row) * lock.rowLength * lock.bytesPerPixel;
      const char* src = image->data + static_cast<std::size_t>(row) * image->bytes_per_line;
      if (rows) {
        std::memcpy(dst, src, static_cast<std::size_t>(width) * 2);
        continue;
      }
      if (words) {
        CopyScreenWords(src, dst, width);
        continue;
      }
      // Any other pair: each pixel read in the screen's layout (5- and
      // 6-bit fields widened) and written in the bitmap's.
      for (int col = 0; col < width; ++col) {
        const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, col, row));
        const std::uint32_t value = ColorToPixel(PixelToColor(pixel, screen, 0), lock.format, 0);
        std::memcpy(dst + static_cast<std::size_t>(col) * lock.bytesPerPixel, &value,
                    static_cast<std::size_t>(lock.bytesPerPixel));
      }
    }
    held.Release();
  } else if (bitmap) {
    // The lock is given up before the bitmap is freed, so that it does not outlast what it refers
    // to.
    held.Release();
    BitmapFree(bitmap);
    bitmap = nullptr;
  }
  // Frees the pixel data along with the image, so nothing may read `src` after this.
  XDestroyImage(image);
  return bitmap;
}

int GrabScreenImage(const Display* display, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, Bitmap** bitmap) {
  *bitmap = nullptr;
  return Backend().ext->grabScreen(display, x, y, width, height, bitmap);
}

MonitorInfo* CurrentMonitorList() { return GetMonitorList(CurrentDisplay()); }

int GetMonitorScreenModes(int monitor, ScreenMode** modes, int* count) {
  Display* display = CurrentDisplay();
  if (monitor < 1 || monitor > CountMonitors(display)) return ERR_MONITORRANGE;
  if (display) {
    // The query works on the asked monitor; the display keeps its own.
    std::int32_t saved = display->monitor;
    // The mode query reads the monitor from the display, so the number is swapped in for the call
    // and put back whether or not it succeeds. Monitor 2 becomes index 1.
    display->monitor = monitor - 1;
    int rc = GetScreenModes(display, modes, count);
    display->monitor = saved;
    return rc;
  }
  // Without a display, a zeroed stand-alone record carries just the monitor index to the query.
  Display probe{};
  probe.monitor = monitor - 1;
  return GetScreenModes(&probe, modes, count);
}

}  // namespace qz
