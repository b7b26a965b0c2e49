// Gradient fill of a rectangle of a locked 16-bit or 32-bit pixel buffer:
// linear, radial and conical gradients. Pixel coordinates become 16.16
// positions along the gradient (0 the first colour, 0x10000 the last);
// the colours come from the gradient walker.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "raster/pitch.h"

namespace qz {

enum GradientType : int32_t { GRADIENT_LINEAR = 2, GRADIENT_RADIAL = 3, GRADIENT_CONICAL = 4 };

struct GradientColorStop {
  uint32_t color;   // 0xRRGGBB
  double position;  // 0 to 1
};

// The caller's description of a gradient.
struct GradientSpec {
  int32_t type;  // GradientType
  uint32_t color1, color2;
  int32_t stopCount;
  int32_t angle;  // degrees (linear and conical)
  const GradientColorStop* stops;
  double centerX, centerY;  // fractions of the rectangle (radial, conical)
  double param;             // radial: focus (1.0 counts as 0.99); conical: position of the second colour
};

struct GradientFillRecord {
  void* pixels;
  int32_t width, height;  // the rectangle
  PixelPitch pitch;
  int32_t bytesPerPixel;  // 2 or 4
  int32_t format;
  int32_t x, y;  // the rectangle's origin in the buffer
  const GradientSpec* spec;
  // Only a part of the rectangle, when partWidth and partHeight are above
  // 0: the one from (partX, partY) of the rectangle, which is written with
  // its top-left at (x, y) of the buffer. Its pixels are exactly those the
  // whole rectangle has there.
  int32_t partX = 0, partY = 0, partWidth = 0, partHeight = 0;
};

// 0, ERR_MEM when the stop table cannot be made, ERR_WRONGUSAGE for an
// unknown type or pixel size.
int GradientFillPixels(const GradientFillRecord& r);

// The start and end point (16.16) of a linear gradient at `angle` degrees
// over a width x height rectangle.
void LinearGradientEnds(int32_t angle, int32_t width, int32_t height, int64_t start[2], int64_t end[2]);

struct GradientStop;
struct GradientWalker;

// A gradient over a width x height rectangle made ready to give its pixels
// a run at a time: exactly those GradientFillPixels writes there. Runs of
// one row asked from left to right carry on from one another; any other
// run starts its row again.
class GradientRows {
 public:
  GradientRows();
  ~GradientRows();
  GradientRows(const GradientRows&) = delete;
  GradientRows& operator=(const GradientRows&) = delete;
  // 0, ERR_MEM, or ERR_WRONGUSAGE for an unknown type or an empty rectangle.
  int Prepare(const GradientSpec& spec, int32_t width, int32_t height);
  // n pixels of row y from column x, all inside the rectangle: 0x00RRGGBB
  // words (the BGRA32 layout) with `top` or'd in, or RGB565 pixels.
  void Run32(int32_t y, int32_t x, int32_t n, uint32_t* out, uint32_t top);
  void Run16(int32_t y, int32_t x, int32_t n, uint16_t* out);

 private:
  struct Places;
  template <class Pixel, class Write>
  void Run(int32_t y, int32_t x, int32_t n, Pixel* out, Write write);
  std::vector<GradientStop> stops_;
  std::unique_ptr<GradientWalker> walker_;
  std::unique_ptr<Places> places_;
  // Where the last linear run of a row ended, and its position there.
  int32_t rowY_ = -1, rowX_ = 0;
  double rowPos_ = 0;
};

}  // namespace qz
