// The loops that touch pixels: layout converters, copies, fills, blends,
// mask and plane operations. They take raw buffers already clipped by their
// callers and never lock, clip or report errors (the flood fill reports a
// failed stack allocation). Colour pitches count pixels (PixelPitch), plane
// pitches bytes (BytePitch). 32-bit loops compute on 0x00RRGGBB words and
// 16-bit loops on RGB565 words, converting other layouts on the fly. 1-bit
// masks are most significant bit first, a set bit meaning visible; a mask
// pointer addresses the first row of the rectangle and the start bit is the
// x of its first pixel inside that row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raster/pitch.h"

namespace qz {

// --- Layout converters ---------------------------------------------------
uint32_t ArgbToPixel32(int32_t format, uint32_t color);
uint32_t Pixel32ToArgb(int32_t format, uint32_t pixel);
uint16_t Rgb565ToPixel16(int32_t format, uint16_t rgb565);
uint16_t Pixel16ToRgb565(int32_t format, uint16_t pixel);

// --- Records ----------------------------------------------------------------
// Blended fill: c' = c + ((level * (K - c)) >> 8) per channel.
struct FillRecord {
  void* pixels;
  int32_t x, y, width, height;
  uint32_t color;  // 0x..RRGGBB (32-bit) or an RGB565 word (16-bit)
  int32_t level;   // 0..255
  PixelPitch pitch;
  int32_t format;
};

// Byte-plane blit.
struct BlitRecord {
  const uint8_t* src;
  int32_t srcX, srcY;
  uint8_t* dst;
  int32_t dstX, dstY;
  int32_t width, height;
  BytePitch srcPitch, dstPitch;
  int32_t mode;
  uint32_t value;
};

// Mixing two bitmaps: second' = first + (((255 - level) * (second - first)) >> 8)
// wherever the mask bit is set (everywhere without a mask).
struct MixRecord {
  const void* first;
  void* second;
  const uint8_t* mask;  // or null
  int32_t maskStartBit;
};

struct FlipRecord {
  int32_t width, height;
  void* pixels;  // or null: only the planes are mirrored
  PixelPitch pitch;
  uint8_t* mask;  // or null
  BytePitch maskPitch;
  uint8_t* alpha;  // or null
  BytePitch alphaPitch;
  int32_t direction;  // 0 top to bottom, else left to right
  int32_t bytesPerPixel;
  uint8_t* scratch;  // one mask row (maskPitch bytes)
};

// Drawing one colour or a colour image through a coverage map.
struct CoverageRecord {
  void* dst;
  int32_t dstX, dstY;
  PixelPitch dstPitch;
  uint8_t* dstAlpha;  // at (dstX, dstY) like the pixels; or null
  BytePitch dstAlphaPitch;
  const void* coverage;  // 8-bit, or 16-bit words in mode 3
  int32_t coverageX, coverageY;
  BytePitch coveragePitch;
  uint32_t color;     // working form: 0x..RRGGBB or RGB565
  const void* image;  // or null; pixels in the destination's layout
  int32_t imageX, imageY;
  PixelPitch imagePitch;
  int32_t opacity;  // 0..255
  int32_t mode;     // 0..4
  int32_t width, height;
  int32_t format;
};

// Scan-line flood fill over the area [left, left + width) x [top, top + height).
struct FloodRecord {
  void* pixels;
  int32_t areaWidth, areaHeight;
  PixelPitch pitch;
  uint32_t border, fill;  // already in the layout
  int32_t areaLeft, areaTop;
};

// SafeBlt's clip-region pass.
struct ClipMaskRecord {
  const uint8_t* clip;
  int32_t clipStartBit;
  BytePitch clipPitch;
  const uint8_t* srcMask;  // or null
  int32_t srcStartBit;
  const uint8_t* srcAlpha;  // first byte of the rectangle; used when dstIsAlpha
  BytePitch srcPitch;
  uint8_t* dst;  // mask rows start at bit 0, or alpha bytes
  BytePitch dstPitch;
  int32_t dstIsAlpha;
  int32_t width, height;
};

// --- Loops --------------------------------------------------------------------
void MaskFromKey32(const uint32_t* pixels, uint8_t* mask, int32_t width, int32_t height, BytePitch maskPitch,
                   uint32_t key, PixelPitch pitch, uint32_t compareMask);
void MaskFromKey16(const uint16_t* pixels, uint8_t* mask, int32_t width, int32_t height, BytePitch maskPitch,
                   uint16_t key, PixelPitch pitch);

// Pairs {from, to} ended by a from of 0xFFFFFFFF.
void ReplaceColors32(int32_t width, int32_t height, const uint32_t* pairs, uint32_t* pixels, PixelPitch pitch,
                     uint32_t compareMask);
void ReplaceColors16(int32_t width, int32_t height, const uint32_t* pairs, uint16_t* pixels,
                     PixelPitch pitch);

void GrayKernel32(uint32_t* pixels, int32_t width, int32_t height, int32_t format, PixelPitch pitch,
                  int twoTone);
void GrayKernel16(uint16_t* pixels, int32_t width, int32_t height, int32_t format, PixelPitch pitch,
                  int twoTone);

void FlipKernel(const FlipRecord& r);

void InvertPixels32(uint32_t* pixels, int32_t width, int32_t height, PixelPitch pitch);
void InvertPixels16(uint16_t* pixels, int32_t width, int32_t height, PixelPitch pitch);
void InvertPlane(uint8_t* plane, int32_t rows, BytePitch bytesPerRow);

void FillBlend32(const FillRecord& r);
void FillBlend16(const FillRecord& r);
// As FillBlend32 with the pixels read from `from` (pitch fromPitch; its
// first pixel is the rectangle's first) and the blend written into the
// record's rectangle: a copy and a blended fill in one pass. Level 0 copies.
// The 16-bit one takes an RGB565 colour, as FillBlend16 does.
void FillBlend32From(const FillRecord& r, const uint32_t* from, PixelPitch fromPitch);
void FillBlend16From(const FillRecord& r, const uint16_t* from, PixelPitch fromPitch);

void MixKernel32(const MixRecord& r, int32_t width, int32_t height, int32_t level, int32_t format,
                 PixelPitch firstPitch, PixelPitch secondPitch, BytePitch maskPitch);
void MixKernel16(const MixRecord& r, int32_t width, int32_t height, int32_t level, int32_t format,
                 PixelPitch firstPitch, PixelPitch secondPitch, BytePitch maskPitch);
// As the two above with the result written to `out` (pitch outPitch) and
// the second left as it is: one pass reads both and writes the mix; where
// the mask is clear the second's pixel is written. `out` may be the second.
void MixKernel32To(const MixRecord& r, void* out, PixelPitch outPitch, int32_t width, int32_t height,
                   int32_t level, int32_t format, PixelPitch firstPitch, PixelPitch secondPitch,
                   BytePitch maskPitch);
void MixKernel16To(const MixRecord& r, void* out, PixelPitch outPitch, int32_t width, int32_t height,
                   int32_t level, int32_t format, PixelPitch firstPitch, PixelPitch secondPitch,
                   BytePitch maskPitch);

void PlaneFillMasked(const uint8_t* mask, int32_t maskStartBit, BytePitch maskPitch, uint8_t* plane,
                     int32_t planeX, int32_t planeY, BytePitch planePitch, int32_t width, int32_t height,
                     uint8_t value);
void PlaneFillRect(uint8_t* plane, int32_t x, int32_t y, int32_t width, int32_t height, BytePitch pitch,
                   uint8_t value);

void CoverageBlit32(const CoverageRecord& r);
void CoverageBlit16(const CoverageRecord& r);
// The scalar form of CoverageBlit32, kept beside the vector one as its reference.
void CoverageBlit32Scalar(const CoverageRecord& r);

// destination = (level * source) / 255 over width * height contiguous bytes.
void PlaneScale(const uint8_t* src, uint8_t* dst, int32_t level, int32_t width, int32_t height);

// Encoding 6: hold-and-modify with 4-bit values; 8: with 6-bit values; any
// other: plain palette indices. Destination rows are `width` words apart.
// The palette holds 0x00RRGGBB words: 16 entries are read for encoding 6,
// 64 for encoding 8 and 256 for plain indices.
void ExpandIndexed32(const uint8_t* indices, uint32_t* dst, const uint32_t* palette, int32_t width,
                     int32_t height, BytePitch indexPitch, int32_t encoding);

void CombineClipMask(const ClipMaskRecord& r);

// 0, or ERR_MEM when the span stack cannot grow (the fill stops there).
int FloodFill32(const FloodRecord& r, int32_t x, int32_t y, uint32_t compareMask);
int FloodFill16(const FloodRecord& r, int32_t x, int32_t y);
// The same fill, reporting each span as it is filled (row, left, right): the
// order in which the fill visits the region.
using FloodSpanTrace = void (*)(void* user, int32_t y, int32_t left, int32_t right);
int FloodFillTraced32(const FloodRecord& r, int32_t x, int32_t y, uint32_t compareMask, FloodSpanTrace trace,
                      void* user);

void PlaneBlit(const BlitRecord& r);

// Alpha byte (x + i, y + j) of the plane against mask bit (maskStartBit + i)
// of mask row j.
void AlphaToMask(const uint8_t* alpha, BytePitch alphaPitch, uint8_t* mask, BytePitch maskPitch, int32_t x,
                 int32_t y, int32_t width, int32_t height, int32_t maskStartBit, int32_t operation);

// Destination pixel = colour (a pixel value of the layout) where the mask bit is set.
void FillThroughMask32(uint32_t* dst, int32_t dstX, int32_t dstY, PixelPitch dstPitch, const uint8_t* mask,
                       int32_t maskStartBit, BytePitch maskPitch, int32_t width, int32_t height,
                       uint32_t color);
void FillThroughMask16(uint16_t* dst, int32_t dstX, int32_t dstY, PixelPitch dstPitch, const uint8_t* mask,
                       int32_t maskStartBit, BytePitch maskPitch, int32_t width, int32_t height,
                       uint16_t color);

// Conversion 0 none, 1 to layout 11, 2 to layout 12 (from 0x..RRGGBB).
void CopyMasked32(const uint32_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint32_t* dst,
                  int32_t dstX, int32_t dstY, PixelPitch dstPitch, const uint8_t* mask, int32_t maskStartBit,
                  BytePitch maskPitch, int32_t width, int32_t height, int32_t conversion);
void CopyMasked16(const uint16_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint16_t* dst,
                  int32_t dstX, int32_t dstY, PixelPitch dstPitch, const uint8_t* mask, int32_t maskStartBit,
                  BytePitch maskPitch, int32_t width, int32_t height);

void Copy32(const uint32_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint32_t* dst, int32_t dstX,
            int32_t dstY, PixelPitch dstPitch, int32_t width, int32_t height, int convert, int32_t srcLayout,
            int32_t dstLayout);
void Copy16(const uint16_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint16_t* dst, int32_t dstX,
            int32_t dstY, PixelPitch dstPitch, int32_t width, int32_t height);

void FillSolid32(uint32_t* pixels, PixelPitch pitch, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint32_t value);
void FillSolid16(uint16_t* pixels, PixelPitch pitch, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint16_t value);
// n pixels of `value` from `to`, which need only be 2-byte aligned: two
// pixels to a 32-bit word, written by the C library's widest stores.
void FillRow16(uint16_t* to, std::size_t n, uint16_t value);
// n pixels of `value` from `to`.
void FillRow32(uint32_t* to, std::size_t n, uint32_t value);

void ArgbToFormat32(const uint32_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint32_t* dst,
                    int32_t dstX, int32_t dstY, PixelPitch dstPitch, int32_t width, int32_t height,
                    int32_t layout);
void ArgbToFormat16(const uint32_t* src, int32_t srcX, int32_t srcY, PixelPitch srcPitch, uint16_t* dst,
                    int32_t dstX, int32_t dstY, PixelPitch dstPitch, int32_t width, int32_t height,
                    int32_t layout);

// Mask modes: 0 set, 1 clear, 2 copy, 3 xor, 4 and, 5 or; source bit s into
// destination bit d. A null source counts as all ones. Modes above 5 do nothing.
void MaskCombine(const uint8_t* src, int32_t srcStartBit, BytePitch srcPitch, uint8_t* dst,
                 int32_t dstStartBit, BytePitch dstPitch, int32_t width, int32_t height, int32_t mode);

// The top bytes of ARGB words into an alpha plane.
void AlphaFromArgbRows(const uint32_t* src, PixelPitch srcPitch, uint8_t* plane, BytePitch planePitch,
                       int32_t width, int32_t height);

}  // namespace qz
