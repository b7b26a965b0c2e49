// Composition kernels (alpha blend, masked copy, composite over a
// destination with its own alpha plane) and the read-out of pixels as
// 32-bit colour words.
#pragma once

#include <cstdint>

#include "raster/pitch.h"

namespace qz {

struct CompositeRecord {
  const void* src;
  int32_t srcX, srcY;
  int32_t planeX, planeY;
  PixelPitch srcPitch;
  void* dst;
  int32_t dstX, dstY;
  PixelPitch dstPitch;
  int32_t width, height;
  const uint8_t* plane;     // source weight (alpha or mask bytes)
  const uint8_t* dstAlpha;  // destination alpha at (dstX, dstY); composite kernels only
  BytePitch planePitch;
  BytePitch dstAlphaPitch;
  int32_t format;
};

// a = 0 keeps the pixel, a = 255 copies the source, else d + (((s - d) * a) >> 8).
void AlphaBlend32(const CompositeRecord& r);
void AlphaBlend16(const CompositeRecord& r);
// Copies every source pixel whose plane byte is non-zero.
void MaskedCopy32(const CompositeRecord& r);
void MaskedCopy16(const CompositeRecord& r);
// Source weighted by its plane over a destination with its own alpha plane.
void Composite32(const CompositeRecord& r);
void Composite16(const CompositeRecord& r);

// n pixels of a 32-bit row blended as AlphaBlend32 blends a source pixel
// 0xAARRGGBB = a << 24 | rgb (in the row's layout) whose plane byte is a
// (1..255): at 255 the row takes that pixel, else each channel moves
// toward the colour's. A coverage run laid without a source image.
void BlendRun32(uint32_t* row, int32_t n, uint32_t rgb, int32_t a, int32_t format);

// n source pixels (in the row's layout) blended into a row as AlphaBlend32
// and AlphaBlend16 blend them where every plane byte is a (1..255): at 255
// the row takes them. A run of an image laid without its plane.
void BlendPixels32(uint32_t* row, const uint32_t* src, int32_t n, int32_t a, int32_t format);
void BlendPixels16(uint16_t* row, const uint16_t* src, int32_t n, int32_t a, int32_t format);

// The scalar form of AlphaBlend32, kept beside the vector one as its reference.
void AlphaBlend32Scalar(const CompositeRecord& r);

using CompositeKernel = void (*)(const CompositeRecord&);
enum CompositeOp : int32_t { COMPOSITE_ALPHABLEND = 0, COMPOSITE_MASKEDCOPY = 1, COMPOSITE_COMPOSITE = 2 };
// AlphaBlend32, MaskedCopy32, Composite32, AlphaBlend16, MaskedCopy16, Composite16.
extern const CompositeKernel kCompositeKernels[6];
// The entry for 2- or 4-byte pixels and an operation; null for anything else.
CompositeKernel SelectCompositeKernel(int32_t bytesPerPixel, int32_t op);

// The composite of one channel pair with source weight s (1..254) and
// destination alpha d.
inline int32_t CompositeChannel(int32_t dc, int32_t sc, int32_t s, int32_t d) {
  const int32_t a = (d * (255 - s) + 255 * s + 127) / 255;
  const int32_t al = a > 255 ? 255 : a;
  const int32_t w = (d * (255 - s) + 127) / 255;
  const int32_t c = (dc * w + sc * s + 127) / al;
  return c > 255 ? 255 : c;
}

struct PixelRect {
  int32_t x, y, width, height;
};

// Reads a rectangle as 0x..RRGGBB / 0xAARRGGBB words (rows of `width` words):
// format 4 expands RGB565, 10 copies, 11 reverses the bytes, 12 shifts right
// by 8, 13 reverses and shifts; other formats leave the output unwritten.
void PixelsToArgb(const void* pixels, uint32_t* out, PixelRect rect, PixelPitch rowLength,
                  int32_t bytesPerPixel, int32_t format);

}  // namespace qz
