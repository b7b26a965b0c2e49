/*
 * Packs 0xAARRGGBB colours into the fourteen pixel layouts and unpacks them again, and holds the
 * process-wide format. The two conversions are plain switches over the format id and share no
 * state. The global format stays negative until it is set directly or a registered source supplies
 * it; that source is consulted lazily, when the effective format or the screen depth is asked for.
 * Reading the global format directly does not trigger the question.
 */
#include "raster/pixel_format.h"

namespace qz {

namespace {

int32_t g_globalFormat = -1;

// Exchanges the two low bytes and drops the rest: 0x1234 becomes 0x3412.
constexpr uint32_t Swap16(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }

}  // namespace

int GetPixelFormatDepth(int32_t format) {
  static constexpr int kDepth[kPixelFormatCount] = {15, 15, 15, 15, 16, 16, 16, 16, 24, 24, 32, 32, 32, 32};
  return (format >= 0 && format < kPixelFormatCount) ? kDepth[format] : 0;
}

int GetPixelFormatBytes(int32_t format) {
  static constexpr int kBytes[kPixelFormatCount] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4};
  return (format >= 0 && format < kPixelFormatCount) ? kBytes[format] : 0;
}

// Narrow fields keep the top bits of each channel: 0xFF8040 in RGB565 gives 31, 32 and 8, packed
// as 0xFC08. Swapped layouts are packed as their plain twin first and have their bytes exchanged
// last.
uint32_t ColorToPixel(uint32_t color, int32_t format, int keepAlpha) {
  const uint32_t a = color >> 24, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
  const uint32_t alpha = keepAlpha ? a : 0;
  switch (format) {
    case PIXFMT_RGB555: return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case PIXFMT_BGR555: return ((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3);
    case PIXFMT_RGB555_SWAPPED: return Swap16(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    case PIXFMT_BGR555_SWAPPED: return Swap16(((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3));
    case PIXFMT_RGB565: return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case PIXFMT_BGR565: return ((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3);
    case PIXFMT_RGB565_SWAPPED: return Swap16(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    case PIXFMT_BGR565_SWAPPED: return Swap16(((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3));
    case PIXFMT_RGB24: return (r << 16) | (g << 8) | b;
    case PIXFMT_BGR24: return (b << 16) | (g << 8) | r;
    case PIXFMT_BGRA32: return (alpha << 24) | (r << 16) | (g << 8) | b;
    // Alpha sits in the low byte here, so a little-endian store puts the bytes in memory as A, R,
    // G, B.
    case PIXFMT_ARGB32: return alpha | (r << 8) | (g << 16) | (b << 24);
    case PIXFMT_ABGR32: return alpha | (b << 8) | (g << 16) | (r << 24);
    case PIXFMT_RGBA32: return r | (g << 8) | (b << 16) | (alpha << 24);
    default: return 0;
  }
}

uint32_t PixelToColor(uint32_t pixel, int32_t format, int keepAlpha) {
  uint32_t r = 0, g = 0, b = 0, a = 0;
  switch (format) {
    // A swapped pixel is put back in plain order and then falls into the plain layout's case, so
    // the order of these labels matters.
    case PIXFMT_RGB555_SWAPPED: pixel = Swap16(pixel); [[fallthrough]];
    case PIXFMT_RGB555:
      r = ((pixel >> 10) & 0x1F) << 3;
      g = ((pixel >> 5) & 0x1F) << 3;
      b = (pixel & 0x1F) << 3;
      break;
    case PIXFMT_BGR555_SWAPPED: pixel = Swap16(pixel); [[fallthrough]];
    case PIXFMT_BGR555:
      b = ((pixel >> 10) & 0x1F) << 3;
      g = ((pixel >> 5) & 0x1F) << 3;
      r = (pixel & 0x1F) << 3;
      break;
    case PIXFMT_RGB565_SWAPPED: pixel = Swap16(pixel); [[fallthrough]];
    case PIXFMT_RGB565:
      r = ((pixel >> 11) & 0x1F) << 3;
      // Fields are shifted up without filling the low bits, so white in RGB565 comes back as
      // 0xF8FCF8, not 0xFFFFFF.
      g = ((pixel >> 5) & 0x3F) << 2;
      b = (pixel & 0x1F) << 3;
      break;
    case PIXFMT_BGR565_SWAPPED: pixel = Swap16(pixel); [[fallthrough]];
    case PIXFMT_BGR565:
      b = ((pixel >> 11) & 0x1F) << 3;
      g = ((pixel >> 5) & 0x3F) << 2;
      r = (pixel & 0x1F) << 3;
      break;
    case PIXFMT_RGB24:
      r = (pixel >> 16) & 0xFF;
      g = (pixel >> 8) & 0xFF;
      b = pixel & 0xFF;
      break;
    case PIXFMT_BGR24:
      b = (pixel >> 16) & 0xFF;
      g = (pixel >> 8) & 0xFF;
      r = pixel & 0xFF;
      break;
    case PIXFMT_BGRA32:
      a = pixel >> 24;
      r = (pixel >> 16) & 0xFF;
      g = (pixel >> 8) & 0xFF;
      b = pixel & 0xFF;
      break;
    case PIXFMT_ARGB32:
      a = pixel & 0xFF;
      r = (pixel >> 8) & 0xFF;
      g = (pixel >> 16) & 0xFF;
      b = pixel >> 24;
      break;
    case PIXFMT_ABGR32:
      a = pixel & 0xFF;
      b = (pixel >> 8) & 0xFF;
      g = (pixel >> 16) & 0xFF;
      r = pixel >> 24;
      break;
    case PIXFMT_RGBA32:
      r = pixel & 0xFF;
      g = (pixel >> 8) & 0xFF;
      b = (pixel >> 16) & 0xFF;
      a = pixel >> 24;
      break;
    default: return 0;
  }
  // For layouts without alpha a is still 0 here, so keepAlpha has no effect on them.
  return (keepAlpha ? (a << 24) : 0) | (r << 16) | (g << 8) | b;
}

namespace {

PixelFormatSource g_formatSource = nullptr;

// Asks the source once, the first time the format is needed while unset.
int32_t ResolvedFormat() {
  if (g_globalFormat < 0 && g_formatSource != nullptr) {
    const PixelFormatSource source = g_formatSource;
    // Cleared before the call, so a source that itself needs the format does not recurse, and one
    // that answers -1 is not asked again.
    g_formatSource = nullptr;
    const int32_t format = source();
    // The global is tested again because the source may have set it while it ran; that setting
    // wins over the returned answer.
    if (format >= 0 && format < kPixelFormatCount && g_globalFormat < 0) g_globalFormat = format;
  }
  return g_globalFormat;
}

}  // namespace

int32_t GetGlobalPixelFormat() { return g_globalFormat; }
// A negative value makes the format unset again, but a source already asked has to be registered
// anew to be consulted.
void SetGlobalPixelFormat(int32_t format) { g_globalFormat = format; }
void SetPixelFormatSource(PixelFormatSource source) { g_formatSource = source; }
int32_t EffectivePixelFormat() {
  const int32_t format = ResolvedFormat();
  return format < 0 ? kDefaultPixelFormat : format;
}
int ScreenDepth() {
  const int32_t format = ResolvedFormat();
  return format < 0 ? 32 : GetPixelFormatDepth(format);
}

}  // namespace qz
