// Small per-pixel, per-row and per-image kernels under the scaling,
// gradient and effect drivers: one pixel as three bytes, gradient lookup,
// edge-replicating padding, the contrast step in hue-saturation-brightness
// space, integer square root, histogram cut points, Gaussian kernel widths,
// nearest-neighbour plane scaling and the plot of one pixel.
#pragma once

#include <cstdint>

#include "raster/pitch.h"
#include "raster/pixel_format.h"

namespace qz {

// One pixel as red, green, blue bytes. Reading shifts 5- and 6-bit fields up
// (low bits 0); writing truncates to the fields; 32-bit layouts write the
// alpha byte 0; formats without a layout here are not written.
void ReadPixelRgb(const void* pixel, int32_t format, uint8_t rgb[3]);
void WritePixelRgb(void* pixel, int32_t format, const uint8_t rgb[3]);
inline void ReadPixelRgbBytes(const void* pixel, int32_t format, uint8_t rgb[3]) {
  ReadPixelRgb(pixel, format, rgb);
}

// WritePixelRgb that also writes the three-byte layouts.
inline void WritePixelRgbAny(void* pixel, int32_t format, const uint8_t rgb[3]) {
  if (format == PIXFMT_RGB24 || format == PIXFMT_BGR24) {
    auto* p = static_cast<uint8_t*>(pixel);
    p[0] = format == PIXFMT_RGB24 ? rgb[0] : rgb[2];
    p[1] = rgb[1];
    p[2] = format == PIXFMT_RGB24 ? rgb[2] : rgb[0];
    return;
  }
  WritePixelRgb(pixel, format, rgb);
}

// --- Gradients -------------------------------------------------------------
struct GradientStop {
  int32_t position;           // 16.16, 0x10000 = the gradient's length
  uint16_t red, green, blue;  // high byte is the 8-bit channel
};

enum GradientSpread : int32_t { SPREAD_NONE = 0, SPREAD_REPEAT = 1, SPREAD_PAD = 2, SPREAD_REFLECT = 3 };

struct GradientWalker {
  uint32_t leftRB, leftG;  // 0x00RR00BB, 0x0000GG00
  uint32_t rightRB, rightG;
  int64_t leftPos, rightPos;
  int64_t step;  // 16.16 reciprocal of the interval width
  const GradientStop* stops;
  int32_t count;
  int32_t spread;
  int32_t needsReset;
};

void GradientWalkerInit(GradientWalker* walker, const GradientStop* stops, int32_t count, int32_t spread);
void GradientWalkerReset(GradientWalker* walker, int32_t position);
uint32_t GradientColor32(GradientWalker* walker, int32_t position);
uint16_t GradientColor16(GradientWalker* walker, int32_t position);

// --- Padding before a convolution of kernel width k ---------------------------
// The result is (width + k) x (height + k) with the source at (k/2, k/2) and
// edges replicated; its row length (pixels) goes to *rowLength. Without a
// destination the buffer is allocated with MemAlloc (null when that fails).
uint32_t* PadImage32(const uint32_t* src, int32_t width, int32_t height, PixelPitch srcPitch, int32_t k,
                     uint32_t* dst, int32_t* rowLength);
uint16_t* PadImage16(const uint16_t* src, int32_t width, int32_t height, PixelPitch srcPitch, int32_t k,
                     uint16_t* dst, int32_t* rowLength);
uint8_t* PadBytes8(const uint8_t* src, int32_t width, int32_t height, BytePitch srcPitch, int32_t k,
                   uint8_t* dst, int32_t* rowLength);

// sign +1 sharpens, -1 softens the brightness of one colour.
void ContrastHsb(int32_t sign, int32_t* red, int32_t* green, int32_t* blue);

// floor(sqrt(x)); -1 for x < 0.
int32_t IntSqrt(int32_t x);

void HistogramCutPoints(const uint32_t histogram[256], int64_t lowThreshold, int64_t highThreshold,
                        int32_t width, int32_t height, int32_t* lowLevel, int32_t* highLevel);

int32_t GaussianWidth2D(double radius, double sigma);
int32_t GaussianWidth1D(double radius, double sigma);

// --- Nearest-neighbour scaling of planes ------------------------------------------
struct ScaleSpanRecord {
  const uint8_t* src;
  BytePitch srcPitch;
  uint8_t* dst;
  BytePitch dstPitch;
  int32_t dstWidth, dstHeight;
};
void ScaleSpanBytes(const ScaleSpanRecord& r, float horizontalStep, float verticalStep);
void ScaleSpanMask(const ScaleSpanRecord& r, float horizontalStep, float verticalStep);

// --- Plot ----------------------------------------------------------------------------
struct PlotContext {
  void* pixels;
  PixelPitch pitch;
  int32_t bytesPerPixel;  // 2 or 4
  const void* texture;    // read at the same coordinates; or null
  PixelPitch texturePitch;
  uint8_t* mask;  // or null
  BytePitch maskPitch;
  uint8_t* alpha;  // or null
  BytePitch alphaPitch;
  int32_t kernelWords[4];
  int32_t mode;
  int32_t format;
  uint32_t color;
  uint32_t pixelValue;  // the colour as a pixel of the layout
  int32_t level;        // 255 opaque
  int32_t drawAlpha;
  int32_t red, green, blue;
  int32_t clip;
  int32_t clipX, clipY, clipWidth, clipHeight;
  const uint8_t* clipMask;  // or null
  BytePitch clipMaskPitch;
  int32_t maskOp;  // 0..5
};

void PlotPixel(const PlotContext& c, int32_t x, int32_t y);

}  // namespace qz
