/*
 * Works on pixels and small numeric tasks for the raster code: single-pixel access, gradient
 * colours, edge padding, contrast, integer roots, histogram cuts, blur widths, nearest-sample
 * scaling and plotting. The groups are largely independent and work on buffers or records the
 * caller supplies. Gradients are the part with state between calls: a walker is initialised once,
 * then caches the interval between two stops and searches again when a position leaves it. Formats
 * other than the plain 16-bit or 32-bit layout are decoded to a common layout, processed there and
 * encoded back.
 */
#include "raster/pixel_kernels.h"

#include <array>
#include <cmath>
#include <cstring>

#include "base/memory.h"
#include "raster/pixel_format.h"
#include "raster/pixel_loops.h"
#include "raster/pixel_math.h"

namespace qz {

// --- One pixel as three bytes ------------------------------------------------

void ReadPixelRgb(const void* pixel, int32_t format, uint8_t rgb[3]) {
  const auto* p = static_cast<const uint8_t*>(pixel);
  if (format >= 0 && format <= 7) {
    // Copying the bytes avoids an unaligned load, as the pixel pointer may have any alignment.
    uint16_t w;
    std::memcpy(&w, p, 2);
    const uint16_t c = Pixel16ToRgb565(format, w);
    rgb[0] = static_cast<uint8_t>(Red16(c));
    rgb[1] = static_cast<uint8_t>(Green16(c));
    rgb[2] = static_cast<uint8_t>(Blue16(c));
    return;
  }
  if (format == PIXFMT_RGB24 || format == PIXFMT_BGR24) {
    // Three bytes only: reading a fourth would run past the last pixel.
    rgb[0] = format == PIXFMT_RGB24 ? p[0] : p[2];
    rgb[1] = p[1];
    rgb[2] = format == PIXFMT_RGB24 ? p[2] : p[0];
    return;
  }
  uint32_t w;
  std::memcpy(&w, p, 4);
  // Ids outside 11 to 13 that get this far are read as BGRA32.
  const int32_t layout = (format >= PIXFMT_ARGB32 && format <= PIXFMT_RGBA32) ? format : PIXFMT_BGRA32;
  const uint32_t c = Pixel32ToArgb(layout, w);
  rgb[0] = static_cast<uint8_t>(Red32(c));
  rgb[1] = static_cast<uint8_t>(Green32(c));
  rgb[2] = static_cast<uint8_t>(Blue32(c));
}

void WritePixelRgb(void* pixel, int32_t format, const uint8_t rgb[3]) {
  if (format >= 0 && format <= 7) {
    const uint32_t color = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
    const auto w = static_cast<uint16_t>(ColorToPixel(color, format, 0));
    std::memcpy(pixel, &w, 2);
    return;
  }
  // A format outside the 16-bit and 32-bit layouts leaves the pixel unwritten.
  if (format >= PIXFMT_BGRA32 && format <= PIXFMT_RGBA32) {
    const uint32_t w = ArgbToPixel32(format, Pack32(rgb[0], rgb[1], rgb[2]));
    std::memcpy(pixel, &w, 4);
  }
}

// --- Gradients ---------------------------------------------------------------------

namespace {

// The ends of the int32 range stand for unbounded interval sides. They are held in 64 bits so that
// the difference of the two does not overflow.
constexpr int64_t kMinusInfinity = INT32_MIN;
constexpr int64_t kPlusInfinity = INT32_MAX;

// Red lies in bits 16 to 23 and blue in bits 0 to 7 of rb, green in bits 8 to 15 of g. The gap
// above each channel leaves room to multiply it by a weight of up to 256.
struct StopColour {
  uint32_t rb, g;
};

StopColour ColourOf(const GradientStop& s) {
  return {(uint32_t{static_cast<uint32_t>(s.red >> 8)} << 16) | (s.blue >> 8),
          uint32_t{static_cast<uint32_t>(s.green >> 8)} << 8};
}

constexpr StopColour kTransparent{0, 0};

}  // namespace

// The stops are kept by pointer, so the array must outlive the use of the walker, and the search
// needs them in ascending position. A negative count is taken as no stops, and the reset flag
// makes the first colour request do a search.
void GradientWalkerInit(GradientWalker* w, const GradientStop* stops, int32_t count, int32_t spread) {
  *w = GradientWalker{};
  w->stops = stops;
  w->count = count < 0 ? 0 : count;
  w->spread = spread;
  w->needsReset = 1;
}

// Finds the interval from lx up to but not including rx that holds the position, with the colours
// at both ends. The scans count stops at or before the position, so where several stops share one
// position the last of them starts the next interval and the colour changes abruptly there.
void GradientWalkerReset(GradientWalker* w, int32_t position) {
  const GradientStop* s = w->stops;
  const int32_t n = w->count;
  int64_t lx, rx;
  StopColour lc, rc;
  if (n == 0) {
    lx = kMinusInfinity;
    rx = kPlusInfinity;
    lc = rc = kTransparent;
  } else if (w->spread == SPREAD_REPEAT || w->spread == SPREAD_REFLECT) {
    const bool reflect = w->spread == SPREAD_REFLECT;
    // Odd periods of a reflected gradient run backwards: position 0x14000 has the bit set, so its
    // offset 0x4000 is looked up as 0xC000.
    const bool mirrored = reflect && (position & 0x10000) != 0;
    int64_t x = position & 0xFFFF;
    if (mirrored) x = 0x10000 - x;
    int32_t i = 0;
    while (i < n && s[i].position <= x) ++i;
    if (i == 0) {
      // Before the first stop: the previous period's end.
      if (reflect) {
        // Mirrored about 0, the nearest stop on the left is the first stop itself, which makes the
        // stretch between them one flat colour.
        lx = -int64_t{s[0].position};
        lc = ColourOf(s[0]);
      } else {
        // The last stop of the period before, shifted left by one period, so the colour blends
        // across the seam.
        lx = int64_t{s[n - 1].position} - 0x10000;
        lc = ColourOf(s[n - 1]);
      }
      rx = s[0].position;
      rc = ColourOf(s[0]);
    } else if (i == n) {
      lx = s[n - 1].position;
      lc = ColourOf(s[n - 1]);
      if (reflect) {
        rx = 0x20000 - int64_t{s[n - 1].position};
        rc = ColourOf(s[n - 1]);
      } else {
        rx = int64_t{s[0].position} + 0x10000;
        rc = ColourOf(s[0]);
      }
    } else {
      lx = s[i - 1].position;
      lc = ColourOf(s[i - 1]);
      rx = s[i].position;
      rc = ColourOf(s[i]);
    }
    // The interval was found in mirrored coordinates and is flipped back, ends and colours both.
    // For 0x14000 between stops at 0x8000 and 0x10000 this gives 0 to 0x8000, and adding the
    // period makes it 0x10000 to 0x18000.
    if (mirrored) {
      const int64_t t = rx;
      rx = 0x10000 - lx;
      lx = 0x10000 - t;
      std::swap(lc, rc);
    }
    // The mask yields a non-negative offset for negative positions too: -0x4000 has offset 0xC000
    // and period start -0x10000.
    const int64_t period = static_cast<int64_t>(position) - (position & 0xFFFF);
    lx += period;
    rx += period;
  } else {
    const bool pad = w->spread == SPREAD_PAD;
    int32_t i = 0;
    while (i < n && s[i].position <= position) ++i;
    if (i == 0) {
      lx = kMinusInfinity;
      rx = s[0].position;
      rc = ColourOf(s[0]);
      // With padding both ends get the first stop's colour, so the step below is 0 and the colour
      // stays constant.
      lc = pad ? rc : kTransparent;
    } else if (i == n) {
      lx = s[n - 1].position;
      rx = kPlusInfinity;
      lc = ColourOf(s[n - 1]);
      rc = pad ? lc : kTransparent;
    } else {
      lx = s[i - 1].position;
      lc = ColourOf(s[i - 1]);
      rx = s[i].position;
      rc = ColourOf(s[i]);
    }
  }
  w->leftPos = lx;
  w->rightPos = rx;
  w->leftRB = lc.rb;
  w->leftG = lc.g;
  w->rightRB = rc.rb;
  w->rightG = rc.g;
  // The step is 2^24 over the width, rounded, so that step times offset shifted right by 16 runs
  // from 0 to 256. A width of 0x8000 gives 512, and offset 0x4000 then gives weight 128, the
  // midpoint. Zero width must not reach the division, and equal colours need no weight.
  const int64_t width = rx - lx;
  if (width != 0 && (lc.rb != rc.rb || lc.g != rc.g))
    w->step = (0x1000000 + width / 2) / width;
  else
    w->step = 0;
  w->needsReset = 0;
}

namespace {

// The two weighted sums before the shift by 8.
void GradientSums(GradientWalker* w, int32_t position, uint32_t* rb, uint32_t* g) {
  // While positions stay in the cached interval the stop search is skipped, which keeps runs of
  // neighbouring pixels cheap.
  if (w->needsReset || position < w->leftPos || position >= w->rightPos) GradientWalkerReset(w, position);
  int64_t t = (w->step * (position - w->leftPos)) >> 16;
  // The clamp keeps 256 - tt from wrapping in unsigned arithmetic.
  if (t < 0) t = 0;
  if (t > 256) t = 256;
  // The weights add up to 256, so a channel sum is at most 255 * 256 and blue cannot carry into
  // red.
  const auto tt = static_cast<uint32_t>(t);
  *rb = w->rightRB * tt + w->leftRB * (256 - tt);
  *g = w->rightG * tt + w->leftG * (256 - tt);
}

}  // namespace

uint32_t GradientColor32(GradientWalker* w, int32_t position) {
  uint32_t rb, g;
  GradientSums(w, position, &rb, &g);
  return ((rb >> 8) & 0xFF00FF) | ((g >> 8) & 0xFF00);
}

uint16_t GradientColor16(GradientWalker* w, int32_t position) {
  uint32_t rb, g;
  GradientSums(w, position, &rb, &g);
  // Taken straight from the unshifted sums: the top five bits of red and blue and the top six of
  // green move directly to their RGB565 places.
  return static_cast<uint16_t>(((rb >> 16) & 0xF800) | ((rb & 0xFF00) >> 11) | (((g >> 8) >> 5) & 0x07E0));
}

// --- Padding ----------------------------------------------------------------------------

namespace {

// Copies the image with a border made by repeating its edge pixels. Half of k, rounded down, goes
// to the left and top and the rest to the right and bottom, so k = 3 adds one column before and
// two after. A supplied dst must hold row * (height + k) elements; a null one is allocated here.
// Elements past width + k in a row are not written.
template <class Pixel>
Pixel* Pad(const Pixel* src, int32_t width, int32_t height, int32_t srcPitch, int32_t k, Pixel* dst,
           int32_t row) {
  if (width <= 0 || height <= 0 || k < 0) return nullptr;
  const int32_t outH = height + k, outW = width + k, half = k / 2;
  if (dst == nullptr) {
    dst = static_cast<Pixel*>(
        MemAlloc(static_cast<size_t>(row) * static_cast<size_t>(outH) * sizeof(Pixel), 0));
    if (dst == nullptr) return nullptr;
  }
  for (int32_t y = 0; y < outH; ++y) {
    int32_t sy = y - half;
    // Rows outside the source are clamped to its first or last row; columns get the same treatment
    // below.
    sy = sy < 0 ? 0 : (sy >= height ? height - 1 : sy);
    const Pixel* s = src + static_cast<intptr_t>(sy) * srcPitch;
    Pixel* d = dst + static_cast<intptr_t>(y) * row;
    for (int32_t x = 0; x < outW; ++x) {
      int32_t sx = x - half;
      sx = sx < 0 ? 0 : (sx >= width ? width - 1 : sx);
      d[x] = s[sx];
    }
  }
  return dst;
}

}  // namespace

uint32_t* PadImage32(const uint32_t* src, int32_t width, int32_t height, PixelPitch srcPitch, int32_t k,
                     uint32_t* dst, int32_t* rowLength) {
  // Rounds down to a multiple of four and adds four, so a row has at least one spare pixel: 7
  // gives 8, and 8 gives 12. The length is reported even when padding fails.
  const int32_t row = ((width + k) & ~3) + 4;
  if (rowLength != nullptr) *rowLength = row;
  return Pad(src, width, height, srcPitch.pixels, k, dst, row);
}

uint16_t* PadImage16(const uint16_t* src, int32_t width, int32_t height, PixelPitch srcPitch, int32_t k,
                     uint16_t* dst, int32_t* rowLength) {
  const int32_t row = ((width + k) & ~3) + 4;
  if (rowLength != nullptr) *rowLength = row;
  return Pad(src, width, height, srcPitch.pixels, k, dst, row);
}

uint8_t* PadBytes8(const uint8_t* src, int32_t width, int32_t height, BytePitch srcPitch, int32_t k,
                   uint8_t* dst, int32_t* rowLength) {
  // Byte rows are rounded up to a multiple of four with no forced spare: 8 stays 8, and 9 gives
  // 12.
  const int32_t row = (width + k + 3) & ~3;
  if (rowLength != nullptr) *rowLength = row;
  return Pad(src, width, height, srcPitch.bytes, k, dst, row);
}

// --- Contrast ------------------------------------------------------------------------------

void ContrastHsb(int32_t sign, int32_t* red, int32_t* green, int32_t* blue) {
  // Converts to hue, saturation and brightness, bends the brightness alone and converts back, so
  // hue and saturation survive apart from rounding.
  const double r = *red, g = *green, b = *blue;
  const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  const double delta = mx - mn;
  double bright = mx / 255.0;
  const double sat = mx == 0 ? 0.0 : delta / mx;
  double hue = 0.0;
  if (delta != 0) {
    // Hue is measured in sixths of a turn from the largest channel, then scaled to a full turn;
    // negative values between magenta and red wrap up by one.
    if (mx == r)
      hue = (g - b) / delta;
    else if (mx == g)
      hue = 2 + (b - r) / delta;
    else
      hue = 4 + (r - g) / delta;
    hue /= 6;
    if (hue < 0) hue += 1;
  }
  // Moves brightness halfway towards a sine S-curve for sign 1, or by the same amount away from it
  // for -1. Brightness 0, 0.5 and 1 stay fixed; 0.25 becomes about 0.198 or 0.302.
  bright += sign * 0.5 * (0.5 * (std::sin(M_PI * (bright - 0.5)) + 1) - bright);
  bright = bright < 0 ? 0 : (bright > 1 ? 1 : bright);
  double out[3];
  if (sat == 0) {
    out[0] = out[1] = out[2] = bright * 255;
  } else {
    // Removing the whole part folds a hue of exactly 1 back to 0, so the sector lies in 0 to 5 and
    // the default case below is sector 5.
    const double h6 = (hue - std::floor(hue)) * 6;
    const int sector = static_cast<int>(std::floor(h6));
    const double f = h6 - sector;
    const double p = bright * (1 - sat), q = bright * (1 - sat * f), t = bright * (1 - sat * (1 - f));
    double rr, gg, bb;
    switch (sector) {
      case 0:
        rr = bright;
        gg = t;
        bb = p;
        break;
      case 1:
        rr = q;
        gg = bright;
        bb = p;
        break;
      case 2:
        rr = p;
        gg = bright;
        bb = t;
        break;
      case 3:
        rr = p;
        gg = q;
        bb = bright;
        break;
      case 4:
        rr = t;
        gg = p;
        bb = bright;
        break;
      default:
        rr = bright;
        gg = p;
        bb = q;
        break;
    }
    out[0] = rr * 255;
    out[1] = gg * 255;
    out[2] = bb * 255;
  }
  int32_t* dst[3] = {red, green, blue};
  for (int i = 0; i < 3; ++i) {
    // Clamped to the channel range; the conversion then drops the fraction instead of rounding.
    const double v = out[i] < 0 ? 0 : (out[i] > 255 ? 255 : out[i]);
    *dst[i] = static_cast<int32_t>(v);
  }
}

// --- Integer square root ---------------------------------------------------------------

namespace {

// Holds the floor of 16 * sqrt(i), a root with four fraction bits. It is built on the first call
// and shared afterwards.
const std::array<uint32_t, 256>& SqrtTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (int i = 0; i < 256; ++i)
      t[i] = static_cast<uint32_t>(std::floor(16.0 * std::sqrt(static_cast<double>(i))));
    return t;
  }();
  return table;
}

}  // namespace

// Returns the floor of the square root, or -1 for negative input. The argument is shifted right by
// an even number of bits to index the table, and the entry is scaled by half that shift to give a
// first estimate.
int32_t IntSqrt(int32_t xs) {
  if (xs < 0) return -1;
  const auto& table = SqrtTable();
  const auto x = static_cast<uint32_t>(xs);
  if (x < 256) return static_cast<int32_t>(table[x] >> 4);
  uint64_t r;
  if (x < 65536) {
    if (x < 1024)
      r = table[x >> 2] >> 3;
    else if (x < 4096)
      r = table[x >> 4] >> 2;
    else if (x < 16384)
      r = table[x >> 6] >> 1;
    else
      r = table[x >> 8];
    // Dropped low bits can only make the estimate too small, so one upward correction is enough.
    // For 1000 the entry at 250 is 252, which gives 31; 32 * 32 exceeds 1000, so 31 stands.
    return static_cast<int32_t>(x < (r + 1) * (r + 1) ? r : r + 1);
  }
  if (x < (1u << 24)) {
    if (x < (1u << 18))
      r = table[x >> 10] * 2;
    else if (x < (1u << 20))
      r = table[x >> 12] * 4;
    else if (x < (1u << 22))
      r = table[x >> 14] * 8;
    else
      r = table[x >> 16] * 16;
    // One Newton step sharpens the estimate. The table index is at least 64 in these ranges, so r
    // is not zero when it divides.
    r = (r + 1 + x / r) >> 1;
  } else {
    if (x < (1u << 26))
      r = table[x >> 18] * 32;
    else if (x < (1u << 28))
      r = table[x >> 20] * 64;
    else if (x < (1u << 30))
      r = table[x >> 22] * 128;
    else
      r = table[x >> 24] * 256;
    // Larger arguments take a second Newton step, because the table supplies only about eight good
    // bits.
    r = (r + 1 + x / r) >> 1;
    r = (r + 1 + x / r) >> 1;
  }
  // Rounding up in the Newton step can land one too high. For 999999 the estimate 996 becomes
  // 1000, whose square is larger, so the result is 999.
  return static_cast<int32_t>(x < r * r ? r - 1 : r);
}

// --- Histogram --------------------------------------------------------------------------

void HistogramCutPoints(const uint32_t histogram[256], int64_t lowThreshold, int64_t highThreshold,
                        int32_t width, int32_t height, int32_t* lowLevel, int32_t* highLevel) {
  *lowLevel = 0;
  *highLevel = 0;
  // The low level is the first one, counted from dark, at which the running total exceeds
  // lowThreshold. It stays 0 if the total never does.
  int64_t sum = 0;
  for (int32_t i = 0; i < 256; ++i) {
    sum += histogram[i];
    if (sum > lowThreshold) {
      *lowLevel = i;
      break;
    }
  }
  // highThreshold also counts from the dark end, so it is turned into a number of pixels to skip
  // from the bright end. With 100 pixels and a threshold of 98, the level holding the third
  // brightest pixel is chosen. The product is formed in 64 bits to avoid overflow.
  const int64_t limit = int64_t{width} * height - highThreshold;
  sum = 0;
  for (int32_t i = 255; i >= 0; --i) {
    sum += histogram[i];
    if (sum > limit) {
      *highLevel = i;
      break;
    }
  }
}

// --- Gaussian kernel widths --------------------------------------------------------------

namespace {

// Equal to 1/255, the same cut the one-dimensional search makes by scaling to 255 and truncating.
constexpr double kThreshold = 0.00392156862745098;
constexpr double kSqrt2Pi = 2.5066282746310002;
constexpr double kTwoPi = 6.283185307179586;
// Widths beyond this would not fit any image; a sigma that never lets the
// weights fall below the threshold ends the search here instead of looping.
constexpr int32_t kMaxKernelWidth = 1 << 16;

// Rejects values that would divide by zero or almost zero below, along with infinities and NaN.
bool UsableSigma(double sigma) { return std::isfinite(sigma) && std::fabs(sigma) > 1e-10; }

// 2 ceil(radius) + 1, or one more than the widest kernel for a radius too
// large for any image (infinity included).
int32_t RadiusWidth(double radius) {
  // Tested before the cast, because converting a double too large for int32 is undefined. A radius
  // of 2.5 goes on to give a width of 7.
  if (radius >= kMaxKernelWidth / 2) return kMaxKernelWidth + 1;
  return 2 * static_cast<int32_t>(std::ceil(radius)) + 1;
}

}  // namespace

// A positive radius decides the width alone. Otherwise odd widths from 5 upwards are tried until
// the weight at the edge falls below the threshold, and the width before that is returned, so the
// smallest result of the search is 3. Each try sums the whole square again, so the time grows with
// about the cube of the width.
int32_t GaussianWidth2D(double radius, double sigma) {
  if (radius > 0) return RadiusWidth(radius);
  if (!UsableSigma(sigma)) return 1;
  const double s2 = 2 * sigma * sigma;
  int32_t w = 5;
  for (; w < kMaxKernelWidth; w += 2) {
    double normalise = 0;
    const int32_t h = w / 2;
    for (int32_t v = -h; v <= h; ++v)
      for (int32_t u = -h; u <= h; ++u)
        normalise += std::exp(-(u * u + v * v) / s2) / (kTwoPi * sigma * sigma);
    if (std::exp(-(double(h) * h) / s2) / (kSqrt2Pi * sigma) / normalise < kThreshold) break;
  }
  return w - 2;
}

int32_t GaussianWidth1D(double radius, double sigma) {
  if (radius > 0) return RadiusWidth(radius);
  if (!UsableSigma(sigma)) return 1;
  const double s2 = 2 * sigma * sigma;
  int32_t w = 5;
  for (; w < kMaxKernelWidth; w += 2) {
    double normalise = 0;
    const int32_t h = w / 2;
    for (int32_t j = -h; j <= h; ++j) normalise += std::exp(-(double(j) * j) / s2) / (kSqrt2Pi * sigma);
    // The cast truncates, so the search stops once the edge weight is below one step of 255. With
    // sigma 1, width 7 still gives 1.13 and width 9 gives 0.03, so 7 is returned.
    if (static_cast<int64_t>(std::exp(-(double(h) * h) / s2) / (kSqrt2Pi * sigma) / normalise * 255) < 1)
      break;
  }
  return w - 2;
}

// --- Span scaling ----------------------------------------------------------------------------

void ScaleSpanBytes(const ScaleSpanRecord& r, float horizontalStep, float verticalStep) {
  if (r.dstWidth <= 0 || r.dstHeight <= 0) return;
  // The horizontal step is source pixels per destination pixel in 16.16 fixed point.
  const auto step = static_cast<int32_t>(horizontalStep * 65536.0f);
  float row = 0.0f;
  for (int32_t j = 0; j < r.dstHeight; ++j) {
    // The row position is truncated, not rounded. It is not checked against the source height, so
    // the caller's steps must keep it inside.
    const uint8_t* s = r.src + static_cast<intptr_t>(static_cast<int32_t>(row)) * r.srcPitch.bytes;
    uint8_t* d = r.dst + static_cast<intptr_t>(j) * r.dstPitch.bytes;
    uint32_t acc = 0;
    // A step of 0.5 reads source columns 0, 0, 1, 1. The whole part of the accumulator has 16
    // bits, so columns past 65535 cannot be addressed.
    for (int32_t i = 0; i < r.dstWidth; ++i, acc += static_cast<uint32_t>(step)) d[i] = s[acc >> 16];
    row += verticalStep;
  }
}

void ScaleSpanMask(const ScaleSpanRecord& r, float horizontalStep, float verticalStep) {
  if (r.dstWidth <= 0 || r.dstHeight <= 0) return;
  const auto step = static_cast<int32_t>(horizontalStep * 65536.0f);
  float row = 0.0f;
  for (int32_t j = 0; j < r.dstHeight; ++j) {
    const uint8_t* s = r.src + static_cast<intptr_t>(static_cast<int32_t>(row)) * r.srcPitch.bytes;
    uint8_t* d = r.dst + static_cast<intptr_t>(j) * r.dstPitch.bytes;
    uint32_t acc = 0;
    for (int32_t i = 0; i < r.dstWidth; ++i, acc += static_cast<uint32_t>(step)) {
      const uint32_t sx = acc >> 16;
      // The leftmost pixel is the highest bit of a byte: column 10 is byte 1, mask 0x20.
      const bool set = (s[sx >> 3] & (0x80u >> (sx & 7))) != 0;
      const auto bit = static_cast<uint8_t>(0x80u >> (i & 7));
      // Destination bits are changed one at a time, so those past dstWidth in the last byte keep
      // their values.
      if (set)
        d[i >> 3] |= bit;
      else
        d[i >> 3] &= static_cast<uint8_t>(~bit);
    }
    row += verticalStep;
  }
}

// --- Plot ---------------------------------------------------------------------------------------

void PlotPixel(const PlotContext& c, int32_t x, int32_t y) {
  // The right and bottom edges are exclusive. With clipping off, the coordinates index the buffers
  // directly, so the caller must keep them inside.
  if (c.clip && (x < c.clipX || x >= c.clipX + c.clipWidth || y < c.clipY || y >= c.clipY + c.clipHeight))
    return;
  if (c.clipMask != nullptr) {
    // The mask's origin is the clip rectangle's corner, even when rectangle clipping is off;
    // points left of or above it are dropped.
    const int32_t mx = x - c.clipX, my = y - c.clipY;
    if (mx < 0 || my < 0) return;
    if (!(c.clipMask[static_cast<intptr_t>(my) * c.clipMaskPitch.bytes + (mx >> 3)] & (0x80u >> (mx & 7))))
      return;
  }
  if (c.pixels != nullptr && (c.bytesPerPixel == 4 || c.bytesPerPixel == 2)) {
    if (c.bytesPerPixel == 4) {
      uint32_t* d = static_cast<uint32_t*>(c.pixels) + static_cast<intptr_t>(y) * c.pitch.pixels + x;
      uint32_t colour = c.pixelValue;
      if (c.texture != nullptr)
        colour =
            static_cast<const uint32_t*>(c.texture)[static_cast<intptr_t>(y) * c.texturePitch.pixels + x];
      // With a separate alpha plane the level is stored there at the end, so the colour goes in
      // unblended; otherwise the level would count twice.
      if (c.level == 255 || c.alpha != nullptr) {
        *d = colour;
      } else {
        int32_t kr = c.red, kg = c.green, kb = c.blue;
        // A texture pixel is in the buffer's own layout and must be split into channels before
        // blending; a plain colour already comes with its channels.
        if (c.texture != nullptr) {
          const uint32_t k = Pixel32ToArgb(c.format, colour);
          kr = Red32(k);
          kg = Green32(k);
          kb = Blue32(k);
        }
        const uint32_t dv = Pixel32ToArgb(c.format, *d);
        *d = ArgbToPixel32(c.format, Pack32(Blend(Red32(dv), kr, c.level), Blend(Green32(dv), kg, c.level),
                                            Blend(Blue32(dv), kb, c.level)));
      }
    } else {
      uint16_t* d = static_cast<uint16_t*>(c.pixels) + static_cast<intptr_t>(y) * c.pitch.pixels + x;
      auto colour = static_cast<uint16_t>(c.pixelValue);
      if (c.texture != nullptr)
        colour =
            static_cast<const uint16_t*>(c.texture)[static_cast<intptr_t>(y) * c.texturePitch.pixels + x];
      if (c.level == 255 || c.alpha != nullptr) {
        *d = colour;
      } else {
        int32_t kr = c.red, kg = c.green, kb = c.blue;
        if (c.texture != nullptr) {
          // All 16-bit layouts are blended in RGB565, so the texture and the destination are
          // converted first and the result is converted back.
          const uint16_t k = Pixel16ToRgb565(c.format, colour);
          kr = Red16(k);
          kg = Green16(k);
          kb = Blue16(k);
        }
        const uint16_t dv = Pixel16ToRgb565(c.format, *d);
        *d = Rgb565ToPixel16(c.format, Pack565(static_cast<uint32_t>(Blend(Red16(dv), kr, c.level)),
                                               static_cast<uint32_t>(Blend(Green16(dv), kg, c.level)),
                                               static_cast<uint32_t>(Blend(Blue16(dv), kb, c.level))));
      }
    }
  }
  // The mask and alpha planes are updated even when there is no pixel buffer, so a plot can target
  // them alone.
  if (c.mask != nullptr) {
    uint8_t& byte = c.mask[static_cast<intptr_t>(y) * c.maskPitch.bytes + (x >> 3)];
    const auto bit = static_cast<uint8_t>(0x80u >> (x & 7));
    // Operations 0, 2 and 5 set the bit, 1 clears it and 3 flips it; other values leave the mask
    // alone.
    switch (c.maskOp) {
      case 0:
      case 2:
      case 5: byte |= bit; break;
      case 1: byte &= static_cast<uint8_t>(~bit); break;
      case 3: byte ^= bit; break;
      default: break;
    }
  }
  // The level replaces the old alpha instead of being combined with it.
  if (c.alpha != nullptr)
    c.alpha[static_cast<intptr_t>(y) * c.alphaPitch.bytes + x] = static_cast<uint8_t>(c.level);
}

}  // namespace qz
