// Image effects that change a colour bitmap's pixels in place: convolution
// (blur, sharpen, edge, emboss), solarize, gamma, contrast, modulate,
// normalize, sepia, charcoal, swirl, pixelate, water ripple, oil paint,
// monochrome, quantize, tint, grey and invert. Drivers clamp their
// parameters, lock the bitmap (or use a lock already taken, so compound
// effects lock once) and answer 0, ERR_LOCKBMAP or ERR_MEM. They work on
// 32-bit and 16-bit pixels and keep the alpha byte of 32-bit pixels.
#pragma once

#include <cstdint>

#include "raster/bitmap.h"

namespace qz {

// The widest radius the blur, shadow and border effects take. A blur runs
// 2 radius + 1 taps per pixel and pass, and a shadow or border plane grows by
// the radius on every side, so the work grows with the cube of the radius:
// wider radii are refused rather than run for minutes on gigabytes.
inline constexpr int32_t kMaxEffectRadius = 255;

// letter: 's' sharpen, 'g' edge, 'e' emboss, 'b' blur (a radius above
// kMaxEffectRadius: ERR_WRONGUSAGE).
int BitmapConvolve(Bitmap* bitmap, char letter, Bitmap* alpha, int32_t width, int32_t height, PixelLock* lock,
                   double radius, double sigma);
int BitmapSolarize(Bitmap* bitmap, int32_t width, int32_t height, int32_t threshold);
int BitmapGamma(Bitmap* bitmap, int32_t width, int32_t height, double red, double green, double blue);
int BitmapContrast(Bitmap* bitmap, int32_t width, int32_t height, int sharpen, int32_t repetitions,
                   PixelLock* lock);
int BitmapModulate(Bitmap* bitmap, int32_t width, int32_t height, double brightness, double saturation,
                   double hue);
int BitmapNormalize(Bitmap* bitmap, int32_t width, int32_t height, int64_t blackCount, int64_t whiteCount,
                    PixelLock* lock);
int BitmapSepia(Bitmap* bitmap, int32_t width, int32_t height, double threshold);
int BitmapCharcoal(Bitmap* bitmap, Bitmap* alpha, int32_t width, int32_t height, double radius, double sigma);
int BitmapSwirl(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, double angle);
int BitmapPixelate(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height,
                   int32_t blockSize);
// Wave length (at least 1), amplitude, phase and the centre as fractions of the size.
int BitmapWaterRipple(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height,
                      double waveLength, double amplitude, double phase, double centreX, double centreY);
// A radius above kMaxEffectRadius: ERR_WRONGUSAGE.
int BitmapOilPaint(Bitmap* bitmap, int32_t width, int32_t height, double radius);
int BitmapMonochrome(Bitmap* bitmap, int32_t width, int32_t height, int dither);
int BitmapQuantize(Bitmap* bitmap, int32_t width, int32_t height, int32_t colors, int dither);
int BitmapTint(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
               int32_t level);
// Blends the rectangle of `bitmap` at (x, y) into `second` at (x2, y2) at the
// level, where the mask (of `bitmap`, or null) is set. With an alpha plane
// (planeWidth x planeHeight bytes over `bitmap`) the first is blitted onto the
// second through a copy of that plane instead.
int BitmapMix(Bitmap* bitmap, Bitmap* second, Bitmap* mask, int32_t x, int32_t y, int32_t x2, int32_t y2,
              int32_t width, int32_t height, int32_t level, const uint8_t* alphaPlane, int32_t planeWidth,
              int32_t planeHeight);
// The mix BitmapMix makes, in one pass with neither input changed: `out`
// at (x, y) gets first + (((255 - level) * (second - first)) >> 8) of the
// width x height rectangle at (0, 0) of the first and second, clipped to
// all three. False, with nothing written, unless the three are colour
// bitmaps of one format held in memory (an offscreen `out` is not) and the
// two inputs cover the rectangle.
bool BitmapMixTo(Bitmap* first, Bitmap* second, Bitmap* out, int32_t x, int32_t y, int32_t width,
                 int32_t height, int32_t level);
// The tint BitmapTint gives, in one pass with `from` unchanged: `out` at
// (x, y) gets the width x height rectangle at (0, 0) of `from` tinted
// towards the colour at the level (0 copies it), clipped to `out`. False,
// with nothing written, unless both are 32-bit or both 16-bit bitmaps of one format held
// in memory and `from` covers the rectangle.
bool BitmapTintTo(Bitmap* from, Bitmap* out, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t color, int32_t level);
int BitmapGray(Bitmap* bitmap, int32_t width, int32_t height, int32_t mode, PixelLock* lock);
int BitmapInvert(Bitmap* bitmap, int32_t width, int32_t height, PixelLock* lock);

// A new mask, clear where the pixel equals the colour (0xRRGGBB), else set.
Bitmap* BitmapSetTransparentColor(Bitmap* bitmap, int32_t width, int32_t height, uint32_t color);

// The soft shadow or border plane of a picture: a new (width + 2r) x
// (height + 2r) alpha plane, r = trunc(radius), holding the shape (from the
// alpha plane's rectangle at (x, y), else the mask's, else the whole
// rectangle) at the value, blurred; null when memory runs out, the radius is
// above kMaxEffectRadius or the plane would be larger than a bitmap may be.
Bitmap* BitmapShadowBorder(Bitmap* alpha, Bitmap* mask, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t value, int solid, int secondBlur, double radius, double sigma);

// 256 entries trunc(pow(i / 255, 1 / gamma) * 255 + 0.5), limited to 0..255;
// all 0 for a gamma of exactly 0.
void GammaTable(uint8_t table[256], double gamma);

// Copies the top byte of each 0xAARRGGBB word of a rectangle into a plane.
void ExtractAlphaChannel(const uint32_t* pixels, int32_t width, int32_t height, int32_t rowLength,
                         uint8_t* plane, int32_t planePitch);

}  // namespace qz
