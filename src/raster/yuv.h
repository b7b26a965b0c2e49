// Planar YUV 4:2:0 frames (luma at full size, chroma at half size in both
// directions) to pixels of any 16-, 24- or 32-bit layout, with integer
// arithmetic only.
#pragma once

#include <cstdint>

namespace qz {

struct YuvFrameRecord {
  const uint8_t* const* planes;  // Y, U (Cb), V (Cr)
  const int32_t* pitches;        // byte pitches in the same order
  void* pixels;
  int32_t width, height;
  int32_t unused1, unused2;
  int32_t pitch;  // destination pitch in pixels
  int32_t format;
  int32_t bytesPerPixel;
};

struct VideoScaleRecord {
  const uint8_t* const* planes;
  const int32_t* pitches;
  void* pixels;
  int32_t srcWidth, srcHeight;
  int32_t dstWidth, dstHeight;
  int32_t pitch;  // destination pitch in pixels
  int32_t format;
};

// One luma and chroma triple to 8-bit R, G, B (BT.601 limited range).
void YuvToRgb(int32_t y, int32_t u, int32_t v, uint8_t rgb[3]);

void YuvToPixels(const YuvFrameRecord& r);
void VideoFrameScale(const VideoScaleRecord& r);

}  // namespace qz
