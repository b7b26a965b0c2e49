// Distortions of a picture into a new one: perspective (four point pairs),
// arc, polar and barrel. The driver fits the mapping's coefficients from the
// command's numbers and sizes the result; the resampler maps every result
// pixel back into the source and reads the colour there through an
// elliptical weighted average (smooth) or a bilinear lookup.
#pragma once

#include <cstdint>

#include "raster/bitmap.h"
#include "raster/pitch.h"

namespace qz {

enum DistortMethod : int32_t {
  DISTORT_PERSPECTIVE = 4,
  DISTORT_ARC = 9,
  DISTORT_POLAR = 10,
  DISTORT_BARREL = 12,
};

struct DistortRequest {
  int32_t method = 0;
  int32_t argCount = 0;
  const double* args = nullptr;
  int32_t source[6] = {};  // width, height, 0, 0, x offset, y offset
  double coeffs[16] = {};
  int32_t width = 0, height = 0;     // of the result
  int32_t xOffset = 0, yOffset = 0;  // the result's top-left in distorted space
  int32_t smooth = 0;
  int32_t error = 0;
  // Pixels, filled by BitmapSetDistort for the resampler.
  const uint8_t* srcPixels = nullptr;
  int32_t srcRowLength = 0;  // pixels
  int32_t format = 10;
  int32_t bytesPerPixel = 4;
  uint8_t* dstPixels = nullptr;
  int32_t dstRowLength = 0;
  int32_t dstFormat = 10;
  const uint8_t* srcMask = nullptr;
  BytePitch srcMaskPitch;
  const uint8_t* srcAlpha = nullptr;
  BytePitch srcAlphaPitch;
  uint8_t* dstMask = nullptr;
  BytePitch dstMaskPitch;
  uint8_t* dstAlpha = nullptr;
  BytePitch dstAlphaPitch;
};

// Fits and sizes: fills coeffs, width, height, offsets and error. A result
// of more than max(2^24, 4 x source) pixels is refused (ERR_WRONGUSAGE).
void DistortDriver(DistortRequest& r);
// Fills the result pixels and its mask or alpha plane.
void DistortResample(DistortRequest& r);

int BitmapSetDistort(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height,
                     int32_t method, int32_t argCount, const double* args, int smooth, Bitmap** outBitmap,
                     Bitmap** outMask, Bitmap** outAlpha, int32_t* outWidth, int32_t* outHeight);

// Linear algebra of the fit.
double** MatrixAlloc(int32_t rows, int32_t columns);
void MatrixFree(double** matrix, int32_t rows);
void LeastSquaresAddTerms(double** matrix, double** vectors, const double* terms, const double* results,
                          int32_t n, int32_t m);
int GaussJordanSolve(double** matrix, double** vectors, int32_t n, int32_t m);
void InvertPerspective(const double c[8], double inverse[8]);

}  // namespace qz
