// Pixel formats: the layout of one pixel of a colour bitmap, and the
// conversions between 0xAARRGGBB colour values and pixel values.
#pragma once

#include <cstdint>

namespace qz {

// Ids 0..13 are colour layouts; 14 and 15 appear only in a PixelLock.
enum PixelFormat : int32_t {
  PIXFMT_RGB555 = 0,
  PIXFMT_BGR555 = 1,
  PIXFMT_RGB555_SWAPPED = 2,
  PIXFMT_BGR555_SWAPPED = 3,
  PIXFMT_RGB565 = 4,
  PIXFMT_BGR565 = 5,
  PIXFMT_RGB565_SWAPPED = 6,
  PIXFMT_BGR565_SWAPPED = 7,
  PIXFMT_RGB24 = 8,
  PIXFMT_BGR24 = 9,
  PIXFMT_BGRA32 = 10,  // a little-endian word 0xAARRGGBB
  PIXFMT_ARGB32 = 11,
  PIXFMT_ABGR32 = 12,
  PIXFMT_RGBA32 = 13,
  PIXFMT_ALPHA8 = 14,
  PIXFMT_MASK1 = 15,
};

inline constexpr int32_t kPixelFormatCount = 14;  // colour layouts 0..13
inline constexpr int32_t kDefaultPixelFormat = PIXFMT_BGRA32;

// Bits and bytes per pixel; 0 for any id above 13.
int GetPixelFormatDepth(int32_t format);
int GetPixelFormatBytes(int32_t format);

// 0xAARRGGBB colour to a pixel value of the format (alpha kept only for the
// 32-bit layouts and only when keepAlpha is set); 0 above 13.
uint32_t ColorToPixel(uint32_t color, int32_t format, int keepAlpha);
// The inverse: 0xRRGGBB with the fields shifted up (low bits 0), alpha in the
// top byte for 32-bit layouts when keepAlpha is set; 0 above 13.
uint32_t PixelToColor(uint32_t pixel, int32_t format, int keepAlpha);

// The process-wide pixel format of new memory bitmaps: -1 while unset (then
// 10 is used). The display adapter install sets it; the built-in window
// system tells it through the source below.
int32_t GetGlobalPixelFormat();
void SetGlobalPixelFormat(int32_t format);
// Answers the format of the screen the run draws on, or -1 when there is
// none to ask. Asked once, on the script thread, the first time the format
// is needed while unset (the first bitmap, or ScreenDepth): every bitmap of
// the run is then made in it. Null removes it.
using PixelFormatSource = int32_t (*)();
void SetPixelFormatSource(PixelFormatSource source);
// The format new memory bitmaps are made in: the global one, or 10.
int32_t EffectivePixelFormat();
// Bits per pixel of the global format, 32 while unset.
int ScreenDepth();

}  // namespace qz
