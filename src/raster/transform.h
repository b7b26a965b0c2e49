// Scaling, rotation, copying, flipping and read-back of a picture together
// with its mask and alpha plane. A picture is passed as three Bitmap handles
// side by side (colour bitmap, mask, alpha plane; mask or alpha may be null)
// and operations that make one return the three through optional
// out-pointers.
#pragma once

#include <cstdint>

#include "raster/bitmap.h"
#include "raster/pitch.h"

namespace qz {

// Growable scale tables kept between calls. The x tables hold xCapacity + 1
// entries, the y tables yCapacity + 1.
struct ScaleTables {
  uint32_t* xFractions = nullptr;
  uint32_t* yFractions = nullptr;
  uint32_t* xSteps = nullptr;
  uint32_t* ySteps = nullptr;
  int32_t xCapacity = 0;
  int32_t yCapacity = 0;
  // Work rows of the bilinear path, sized with the x tables: source
  // columns, the source rows blended across, and for converted layouts
  // the gathered neighbours and the result row.
  int32_t* work = nullptr;
};

// The pixel scaler's request. Source addresses point at the rectangle's first
// pixel (alpha) or the first row (mask; srcX is the bit offset into it).
struct ScaleRequest {
  const void* srcPixels;  // null: scale the mask only
  void* dstPixels;
  const uint8_t* srcMask;
  uint8_t* dstMask;
  const uint8_t* srcAlpha;
  uint8_t* dstAlpha;
  int32_t srcX, srcY;
  int32_t srcWidth, srcHeight;
  int32_t dstWidth, dstHeight;
  PixelPitch srcPitch, dstPitch;
  BytePitch srcMaskPitch, dstMaskPitch;
  BytePitch srcAlphaPitch, dstAlphaPitch;
  int32_t smooth;
  int32_t format;
  int32_t bytesPerPixel;
  const ScaleTables* tables;  // reserved for dstWidth x dstHeight
};

// The process-wide tables of BitmapSetScale.
ScaleTables* ProcessScaleTables();
// Grows the tables to hold width + 1 and height + 1 entries; 0 or ERR_MEM.
int ScaleTablesReserve(int32_t width, int32_t height, ScaleTables* tables);
void ScaleTablesFree(ScaleTables* tables);
void ScaleBuffersFree();

// Fills the bilinear tables for a source extent and a destination extent:
// entry i holds the whole pixels to advance from sample i-1 to sample i and
// the 16-bit fraction of sample i (count + 1 entries).
void BuildBilinearTable(int32_t srcExtent, int32_t dstExtent, uint32_t* steps, uint32_t* fractions);

void ScalePixelBuffer(const ScaleRequest& r);

// The rows of the bilinear path, on packed 0x00RRGGBB pixels: every channel
// becomes a + ((f * (b - a)) >> 16), the shift arithmetic, f a fraction
// below 65536. The top byte of an input is ignored, that of a result is 0.
// Across: out[i] blends src[left[i]] toward src[right[i]] by fractions[i].
void BilinearAcross(const uint32_t* src, const int32_t* left, const int32_t* right, const uint32_t* fractions,
                    int32_t n, uint32_t* out);
// Down: out[i] blends upper[i] toward lower[i] by one fraction.
void BilinearDown(const uint32_t* upper, const uint32_t* lower, uint32_t fraction, int32_t n, uint32_t* out);
// The scalar forms, kept beside the vector ones as their reference.
void BilinearAcrossScalar(const uint32_t* src, const int32_t* left, const int32_t* right,
                          const uint32_t* fractions, int32_t n, uint32_t* out);
void BilinearDownScalar(const uint32_t* upper, const uint32_t* lower, uint32_t fraction, int32_t n,
                        uint32_t* out);

int BitmapSetScale(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t srcX, int32_t srcY, Bitmap* target,
                   int32_t srcWidth, int32_t srcHeight, int32_t newWidth, int32_t newHeight, int smooth,
                   intptr_t adapterWord, Bitmap** outBitmap, Bitmap** outMask, Bitmap** outAlpha);

int BitmapSetCopy(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t x, int32_t y, int32_t width,
                  int32_t height, int adapterFlag, intptr_t adapterWord1, intptr_t adapterWord2,
                  Bitmap** outBitmap, Bitmap** outMask, Bitmap** outAlpha);

// A 2x2 transform; a source point (x, y) maps to (m[0] x + m[2] y, m[1] x + m[3] y).
struct TransformMatrix {
  double m[4];
};

// The matrix of a new size (when given and different from the object's) or
// of the two scales, turned by the angle in degrees.
void SetupTransform(TransformMatrix* matrix, int32_t newWidth, int32_t newHeight, int32_t width,
                    int32_t height, double scaleX, double scaleY, double angle);
// Builds the reference matrices by which exact turns are recognised.
void RotationMatricesInit();

void TransformedBounds(const TransformMatrix& matrix, int32_t width, int32_t height, int32_t* outWidth,
                       int32_t* outHeight, double* outMinX, double* outMinY);

int BitmapSetRotate(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t x, int32_t y, int32_t width,
                    int32_t height, const TransformMatrix& matrix, int smooth, intptr_t adapterWord,
                    Bitmap** outBitmap, Bitmap** outMask, Bitmap** outAlpha, int32_t* outWidth,
                    int32_t* outHeight);

// Mirrors the three members in place: mode 0 top to bottom, 1 left to right.
int BitmapFlip(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, int32_t mode);

// Reads a rectangle as 0xAARRGGBB words into a new MemAlloc block.
int BitmapSetReadRect(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, int32_t* outSync,
                      uint32_t** outArray);

// --- Kernels ------------------------------------------------------------------
// One plane or colour buffer of a turn.
struct TurnBuffers {
  const void* srcPixels;
  PixelPitch srcPitch;
  void* dstPixels;
  PixelPitch dstPitch;
  int32_t bytesPerPixel;  // 2, 3 or 4
  int32_t format;
  const uint8_t* srcMask;  // row of the rectangle's first row; bit offset srcMaskBit
  int32_t srcMaskBit;
  BytePitch srcMaskPitch;
  uint8_t* dstMask;  // cleared
  BytePitch dstMaskPitch;
  const uint8_t* srcAlpha;  // at the rectangle's first pixel
  BytePitch srcAlphaPitch;
  uint8_t* dstAlpha;  // cleared
  BytePitch dstAlphaPitch;
};

// Source w x h to a result h x w. Mode 1: the rightmost source column becomes
// the top row; mode 2: the leftmost column, read from the bottom.
void QuarterTurnKernel(const TurnBuffers& b, int32_t width, int32_t height, int32_t mode);
// Inverse-mapping transform of a width x height source into a result of
// dstWidth x dstHeight; (minX, minY) is the forward translation.
void RotateKernel(const TurnBuffers& b, int32_t width, int32_t height, int32_t dstWidth, int32_t dstHeight,
                  const TransformMatrix& matrix, double minX, double minY, int smooth);

}  // namespace qz
