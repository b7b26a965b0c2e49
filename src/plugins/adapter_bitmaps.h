// Pictures in a display adapter's own memory (video bitmaps): made from a
// host picture or from ARGB pixels, read back into a host bitmap, and the
// pixels the adapter hands out released again. Main thread only.
#pragma once

#include "raster/bitmap.h"

#include <cstdint>

namespace qz {

// What a video bitmap is made from: raw ARGB pixels when given, else the
// source bitmap (its own handle when it already lives in the adapter, else
// an ARGB copy whose alpha comes from `alpha`, from `mask` or is 255), with
// the adapter handle of a display when there is one, and the target size
// with its scaling mode or, for a transformed picture, a 2x2 matrix.
struct AdapterBitmapRequest {
  const Bitmap* source = nullptr;
  const Bitmap* mask = nullptr;
  const Bitmap* alpha = nullptr;
  const uint32_t* rawPixels = nullptr;
  void* displayHandle = nullptr;
  int32_t width = 0, height = 0;
  int32_t scaleMode = 0;
  const double* matrix = nullptr;  // four doubles, or null
};

// Makes a video bitmap through the adapter's AllocVideoBitMap with the tags
// {6 display, 1 source, 2 width, 3 height, (5 matrix,) 4 mode}: its handle,
// or null. *outFlag becomes 1 when mask or alpha gave the alpha bytes.
void* AdapterAllocBitMap(int32_t width, int32_t height, uint32_t flags, const AdapterBitmapRequest& request,
                         int* outFlag);

// An adapter bitmap from ARGB pixels (`rowLength` pixels a row). Mode 0
// copies them: alpha from *alpha (which is then freed and cleared), else
// all 255 for key -1 or -2 (kind 8, opaque), else 0 for the pixels of the
// key colour and 255 for the rest (kind 9). Mode 1 hands the pixels on as
// kind 8, any other mode as kind 9. ERR_BITMAP when the adapter refuses,
// unless its flags allow that (0x4): then 0, no bitmap and *outFlag 1.
int AdapterBitmapFromARGB(const uint32_t* pixels, int64_t key, int32_t width, int32_t height,
                          int32_t rowLength, int mode, Bitmap** out, Bitmap** alpha, int* outFlag);

// Copies a video bitmap into `destination` (converted to its pixel format)
// and, when the adapter says the pixels have alpha, into a new alpha plane
// (*outAlpha). ERR_LOCKBMAP, ERR_READVIDEOPIXELS, ERR_WRONGUSAGE (alpha in
// a format other than 10-13), ERR_ALLOCALPHA. The adapter's pixels are
// released on every path.
int ReadAdapterBitmapPixels(void* handle, Bitmap* destination, int32_t width, int32_t height,
                            Bitmap** outAlpha);

// The adapter's FreeVideoPixels.
void FreeAdapterPixels(void* pixels);

}  // namespace qz
