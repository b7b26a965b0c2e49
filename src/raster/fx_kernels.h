// Per-pixel loops shared by brush effects and frame-by-frame transitions:
// pixelate, dissolve, water ripple and swirl. Each reads one source image
// (with optional 1-bit mask and 8-bit alpha plane) and writes a destination
// of the same size; 32-bit layouts 10 to 13 and 16-bit layouts 0 to 7.
#pragma once

#include <cstdint>

#include "raster/pitch.h"

namespace qz {

inline constexpr int32_t kFxSineEntries = 6300;  // sin(k * 0.001), k = 0 .. 6299

struct FxRecord {
  const void* src = nullptr;
  PixelPitch srcPitch;
  const uint8_t* srcMask = nullptr;  // or null
  BytePitch srcMaskPitch;
  const uint8_t* srcAlpha = nullptr;  // or null
  BytePitch srcAlphaPitch;
  void* dst = nullptr;
  PixelPitch dstPitch;
  uint8_t* dstMask = nullptr;
  BytePitch dstMaskPitch;
  uint8_t* dstAlpha = nullptr;
  BytePitch dstAlphaPitch;
  const void* second = nullptr;  // cross-fade target of a transition, or null
  PixelPitch secondPitch;
  int32_t width = 0, height = 0;
  int32_t format = 10;
  int32_t reverse = 0;  // direction flag
  // Pixelate.
  int32_t block = 1;
  // Ripple and swirl tables (owned by the caller).
  double* sine = nullptr;
  double* cosine = nullptr;
  uint32_t* distance = nullptr;
  uint32_t farthest = 0;  // the largest entry of the distance table (RippleSetup)
  // Ripple.
  double centreX = 0.5, centreY = 0.5;  // fractions of the size
  int32_t cx = 0, cy = 0;
  double radius = 0;
  double wavelength = 32.0;
  double amplitude = 1.0;           // brush rendering
  double amplitudePerFrame = 0.05;  // transitions
  double phase = 0;
  int32_t halfFrames = 0;  // N of a transition over 2N frames
  // Swirl (brush rendering).
  double angle = 0;
  // Ripple and swirl render only the destination rows [rowBegin, rowEnd),
  // so that workers can share a frame by rows.
  int32_t rowBegin = 0, rowEnd = INT32_MAX;
};

void PixelateKernel32(const FxRecord& r);
void PixelateKernel16(const FxRecord& r);
// Alpha plane and mask of a dissolve: threshold plane compared with level.
void DissolveKernel(const FxRecord& r, const uint8_t* thresholds, BytePitch thresholdPitch, int32_t level);

// Fills the sine table and the distance table (both allocated by the caller).
void RippleSetup(FxRecord& r);
void RippleRender32(const FxRecord& r, int32_t frame);
void RippleRender16(const FxRecord& r, int32_t frame);

void SwirlSetup(FxRecord& r);
void SwirlRender32(const FxRecord& r, int32_t frame);
void SwirlRender16(const FxRecord& r, int32_t frame);

// The roll and wallpaper transitions: a window of n lines ending at line
// position, each taking the source line that the transition's table gives.
struct RollRecord {
  FxRecord fx;
  int32_t direction = 0;          // 0 rows, otherwise columns
  int32_t window = 1;             // n
  int32_t position = 0;           // p
  const double* table = nullptr;  // n entries
  int32_t bytesPerPixel = 4;
  // Results.
  int32_t firstLine = -100000;
  int32_t linesCopied = 0;
  int32_t lastPosition = 0;
};

// Copies a rectangle of the source to the destination, honouring the source
// mask (copied where set, destination bits follow) or alpha (copied where
// non-zero, destination alpha follows). 1 when at least one row was done.
int CopyLines32(const FxRecord& r, int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t dstX,
                int32_t dstY);
int CopyLines16(const FxRecord& r, int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t dstX,
                int32_t dstY);
void RollKernel(RollRecord& r);

}  // namespace qz
