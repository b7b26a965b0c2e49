/*
 * Changes the pixels of bitmaps: convolutions, colour adjustments, distortions, oil paint, palette
 * reduction, tints, mixes, and the masks and shadow planes drawn from them. An effect locks its
 * bitmap, clips the rectangle to what the lock covers, turns pixels from the bitmap's own layout
 * into 8-bit red, green and blue, computes, and converts back. Filters that look at neighbours
 * read from a copy taken first, because their results go straight into the locked pixels.
 * Composite effects such as charcoal and sepia hold one lock and hand it to each step, so the
 * steps run in order on each other's output. Errors come back as codes, or as null or false from
 * the functions that return a bitmap or a bool.
 */
#include "raster/effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/fx_kernels.h"
#include "raster/pixel_format.h"
#include "raster/pixel_kernels.h"
#include "raster/pixel_loops.h"
#include "raster/pixel_math.h"
#include "raster/primitives.h"
#include "raster/quantise.h"
#include "raster/transform.h"

namespace qz {

namespace {

// The caller's lock when it passes one, else `own` taken on the bitmap;
// nullptr when neither reaches pixels.
PixelLock* GivenOrOwnLock(PixelLock* given, ScopedPixelLock& own, Bitmap* bitmap) {
  // The pointer returned may point into `own`, so the caller's ScopedPixelLock has to outlive
  // every use of it. A given lock without pixels counts as a failure and does not fall back to
  // locking the bitmap.
  if (given != nullptr) return given->pixels != nullptr ? given : nullptr;
  return own.Take(bitmap, kLockWrite) ? own.get() : nullptr;
}

// The bits of a 32-bit layout that hold alpha.
constexpr uint32_t AlphaBits(int32_t format) {
  // ARGB32 and ABGR32 keep alpha in the low byte of the 32-bit value and their colour in the upper
  // 24 bits; for other formats alpha is taken to be the top byte.
  return (format == PIXFMT_ARGB32 || format == PIXFMT_ABGR32) ? 0x000000FFu : 0xFF000000u;
}

// Gives 0xRRGGBB with the top byte 0 whatever the layout. BGRA32 already has the colour in that
// order, so it needs the mask alone and skips the conversion.
inline uint32_t Working32(int32_t format, uint32_t p) {
  return format == PIXFMT_BGRA32 ? p & 0xFFFFFF : Pixel32ToArgb(format, p) & 0xFFFFFF;
}
// The way back from Working32: the colour comes from `rgb` and the alpha bits from the pixel being
// replaced. In BGRA32, rgb 0x102030 over an old 0x80FFFFFF gives 0x80102030.
inline uint32_t Pixel32(int32_t format, uint32_t rgb, uint32_t old) {
  const uint32_t v = format == PIXFMT_BGRA32 ? rgb : ArgbToPixel32(format, rgb);
  return (v & ~AlphaBits(format)) | (old & AlphaBits(format));
}

// Calls f(r, g, b) with 8-bit channels for every pixel of the rectangle and
// stores the result (16-bit pixels keep the top 5, 6 and 5 bits).
template <typename F>
void ForEachRgb(const PixelLock& l, int32_t width, int32_t height, F f) {
  // Clipping to the lock keeps an oversized request inside the pixels, and a zero or negative size
  // simply runs no loop. Rows are stepped by rowLength, which counts pixels, not bytes. Bitmaps of
  // other pixel sizes pass through untouched.
  const int32_t w = std::min(width, l.width), h = std::min(height, l.height);
  if (l.bytesPerPixel == 4) {
    for (int32_t y = 0; y < h; ++y) {
      auto* p = static_cast<uint32_t*>(l.pixels) + intptr_t{y} * l.rowLength;
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t c = Working32(l.format, p[x]);
        int32_t r = Red32(c), g = Green32(c), b = Blue32(c);
        f(r, g, b);
        // The old pixel is passed in as well because its alpha bits must survive the colour
        // change.
        p[x] = Pixel32(l.format, Pack32(r, g, b), p[x]);
      }
    }
  } else if (l.bytesPerPixel == 2) {
    for (int32_t y = 0; y < h; ++y) {
      auto* p = static_cast<uint16_t*>(l.pixels) + intptr_t{y} * l.rowLength;
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t c = Pixel16ToRgb565(l.format, p[x]);
        int32_t r = Red16(c), g = Green16(c), b = Blue16(c);
        f(r, g, b);
        p[x] = Rgb565ToPixel16(l.format, Pack565(uint32_t(r), uint32_t(g), uint32_t(b)));
      }
    }
  }
}

// The fraction is cut off, not rounded: 127.9 becomes 127. Changing that would shift the results
// of each filter that stores through here.
inline int32_t ClampByte(double v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int32_t>(v)); }
// Used where a value is about to become a divisor, such as sigma or a kernel's sum.
inline bool NearZero(double v) { return std::fabs(v) < 1e-10; }

// --- Convolution ---------------------------------------------------------------

// Planar double rows of a padded image.
struct Planes {
  // Holds `rows` rows, each made of three runs of `width` doubles: red, then green, then blue. The
  // memory belongs to the Blocks of the function that set it up.
  double* data = nullptr;
  int32_t width = 0;
  int32_t rows = 0;
  // The row number wraps, so callers pass running row numbers and the planes act as a ring. With 5
  // rows, row 7 lives in slot 2 and its green run starts (2 * 3 + 1) * width doubles in.
  double* Row(int32_t i, int c) const { return data + (size_t(i % rows) * 3 + size_t(c)) * size_t(width); }
};

// Anything that is not 4 bytes a pixel is read as 16-bit here, so callers must have turned other
// sizes away first, as BitmapConvolve does. padRow is the padded copy's own row length in pixels,
// not the bitmap's.
void Unpack(const PixelLock& l, const void* padded, int32_t padRow, int32_t y, int32_t n, double* r,
            double* g, double* b) {
  if (l.bytesPerPixel == 4) {
    const auto* s = static_cast<const uint32_t*>(padded) + intptr_t{y} * padRow;
    for (int32_t x = 0; x < n; ++x) {
      const uint32_t c = Working32(l.format, s[x]);
      r[x] = Red32(c);
      g[x] = Green32(c);
      b[x] = Blue32(c);
    }
  } else {
    const auto* s = static_cast<const uint16_t*>(padded) + intptr_t{y} * padRow;
    for (int32_t x = 0; x < n; ++x) {
      const uint16_t c = Pixel16ToRgb565(l.format, s[x]);
      r[x] = Red16(c);
      g[x] = Green16(c);
      b[x] = Blue16(c);
    }
  }
}

// Sums may lie outside 0 to 255, since the sharpen, edge and emboss kernels have negative weights,
// so each channel is clamped before packing. 32-bit pixels keep the alpha they have in the bitmap.
void StoreRow(const PixelLock& l, int32_t y, int32_t w, const double* r, const double* g, const double* b) {
  if (l.bytesPerPixel == 4) {
    auto* p = static_cast<uint32_t*>(l.pixels) + intptr_t{y} * l.rowLength;
    for (int32_t x = 0; x < w; ++x)
      p[x] = Pixel32(l.format, Pack32(ClampByte(r[x]), ClampByte(g[x]), ClampByte(b[x])), p[x]);
  } else {
    auto* p = static_cast<uint16_t*>(l.pixels) + intptr_t{y} * l.rowLength;
    for (int32_t x = 0; x < w; ++x)
      p[x] = Rgb565ToPixel16(
          l.format, Pack565(uint32_t(ClampByte(r[x])), uint32_t(ClampByte(g[x])), uint32_t(ClampByte(b[x]))));
  }
}

// Callers pass null for `into` the first time and take ownership of the buffer returned; Blur
// later passes that buffer back to refill it without a second allocation. Image row y is found at
// padded row y + k / 2, and columns are shifted the same way.
void* Pad(const PixelLock& l, int32_t w, int32_t h, int32_t k, void* into, int32_t* padRow) {
  if (l.bytesPerPixel == 4)
    return PadImage32(static_cast<const uint32_t*>(l.pixels), w, h, PixelPitch(l.rowLength), k,
                      static_cast<uint32_t*>(into), padRow);
  return PadImage16(static_cast<const uint16_t*>(l.pixels), w, h, PixelPitch(l.rowLength), k,
                    static_cast<uint16_t*>(into), padRow);
}

// The padded copy of the pixels and the working rows of a filter.
struct Blocks {
  // The padded pixels from Pad. As MemPtr members, both buffers are released on early error
  // returns too.
  MemPtr<void> a;
  // Working doubles for the convolutions, or the intensity plane for oil paint.
  MemPtr<void> b;
};

// The blur's kernel: k weights summing to 1 (k from GaussianWidth1D).
std::vector<double> BlurKernel(int32_t k, double sigma) {
  std::vector<double> kernel(size_t(k), 0.0);
  // Each weight is the sum of three Gaussian samples a third of a pixel apart, hence 18 = 2 * 3 *
  // 3 in the exponent. For k = 5, u runs from -7 to 7: 15 samples, three for each index 0 to 4. k
  // has to be odd; with k = 4 the last sample would land on index 4, past the end.
  const int32_t half3 = (3 * k) / 2;
  for (int32_t u = -half3; u <= half3; ++u)
    kernel[size_t((u + half3) / 3)] +=
        std::exp(-double(u) * u / (18.0 * sigma * sigma)) / (sigma * 2.5066282746310002);
  // Dividing by the total makes the weights sum to 1, so a flat area keeps its level apart from
  // the truncation on storing. The constant factor of the samples cancels out here.
  double sum = 0;
  for (double v : kernel) sum += v;
  for (double& v : kernel) v /= sum;
  return kernel;
}

// Beyond this the weights are equal to the last bit, as they are for any
// larger sigma; its square would overflow to infinity and the weights to NaN.
double BlurSigma(double sigma) { return std::clamp(sigma, -1e150, 1e150); }

// Blurs in two one-dimensional passes, rows then columns, which costs about 2 * k terms a pixel
// instead of k * k. The first pass is stored in the bitmap, truncated to bytes, and then padded
// again as the input of the second.
int Blur(const PixelLock& l, int32_t w, int32_t h, double radius, double sigma) {
  // Written as a negated comparison so that a NaN radius is refused too.
  if (!(radius <= kMaxEffectRadius)) return ERR_WRONGUSAGE;
  // A sigma of zero would divide by zero in the kernel, and the picture is left as it is.
  if (NearZero(sigma)) return 0;
  sigma = BlurSigma(sigma);
  const int32_t k = GaussianWidth1D(radius, sigma);
  if (k < 1) return 0;
  const std::vector<double> kernel = BlurKernel(k, sigma);
  // Every buffer is had before the first pixel changes.
  Blocks blocks;
  int32_t padRow = 0;
  blocks.a.reset(Pad(l, w, h, k, nullptr, &padRow));
  if (blocks.a == nullptr) return ERR_MEM;
  // The window of the last pixel starts at column w - 1 and ends at w + k - 2, which still lies
  // inside a padded row of w + k.
  const int32_t pw = w + k;
  Planes planes{nullptr, pw, k};
  // k rows for the ring and one more for the output. The output needs 3 * w doubles, which fits in
  // the extra row's 3 * pw.
  blocks.b.reset(MemAlloc(size_t(pw) * 3 * size_t(k + 1) * sizeof(double), 0));
  if (blocks.b == nullptr) return ERR_MEM;
  planes.data = static_cast<double*>(blocks.b.get());
  double* out = planes.data + size_t(pw) * 3 * size_t(k);  // three rows of w
  double* outR = out;
  double* outG = out + w;
  double* outB = out + 2 * size_t(w);
  const int32_t c = k / 2;
  // Along rows.
  for (int32_t y = 0; y < h; ++y) {
    // This pass needs one unpacked row at a time, so slot 0 is reused for each y.
    double* r = planes.Row(0, 0);
    double* g = planes.Row(0, 1);
    double* b = planes.Row(0, 2);
    Unpack(l, blocks.a.get(), padRow, y + c, pw, r, g, b);
    for (int32_t x = 0; x < w; ++x) outR[x] = outG[x] = outB[x] = 0;
    for (int32_t i = 0; i < k; ++i) {
      const double kv = kernel[size_t(i)];
      for (int32_t x = 0; x < w; ++x) {
        outR[x] += kv * r[x + i];
        outG[x] += kv * g[x + i];
        outB[x] += kv * b[x + i];
      }
    }
    // Writing into the bitmap at once is harmless to later rows, because they are read from the
    // padded copy.
    StoreRow(l, y, w, outR, outG, outB);
  }
  // Along columns, through a ring of k unpacked rows.
  Pad(l, w, h, k, blocks.a.get(), &padRow);
  // Loads all but the last row of the first window, so that each step of the loop below has
  // exactly one new row to unpack.
  for (int32_t i = 0; i < k - 1; ++i)
    Unpack(l, blocks.a.get(), padRow, i, pw, planes.Row(i, 0), planes.Row(i, 1), planes.Row(i, 2));
  for (int32_t y = 0; y < h; ++y) {
    // Row y + k - 1 falls into the ring slot of row y - 1, which has just left the window. For k =
    // 5 and y = 1, row 5 replaces row 0.
    const int32_t last = y + k - 1;
    Unpack(l, blocks.a.get(), padRow, last, pw, planes.Row(last, 0), planes.Row(last, 1),
           planes.Row(last, 2));
    for (int32_t x = 0; x < w; ++x) outR[x] = outG[x] = outB[x] = 0;
    for (int32_t i = 0; i < k; ++i) {
      const double kv = kernel[size_t(i)];
      // Rows y to y + k - 1 are centred on image row y. Adding c skips the left margin, since this
      // pass has no horizontal window.
      const double* r = planes.Row(y + i, 0) + c;
      const double* g = planes.Row(y + i, 1) + c;
      const double* b = planes.Row(y + i, 2) + c;
      for (int32_t x = 0; x < w; ++x) {
        outR[x] += kv * r[x];
        outG[x] += kv * g[x];
        outB[x] += kv * b[x];
      }
    }
    StoreRow(l, y, w, outR, outG, outB);
  }
  return 0;
}

// The edge kernel is -1 everywhere but its centre, k * k - 1: a pixel's
// value is k * k times itself less the sum of its k x k box. Box sums kept
// per column and slid along the row cost a few additions a pixel where the
// kernel costs k * k, and every term is a whole number far below 2^53, so
// the sums are exact and the pixels the same as the kernel's.
int EdgeBySums(const PixelLock& l, int32_t w, int32_t h, int32_t k, const Planes& planes, const void* padded,
               int32_t padRow, double* outR, double* outG, double* outB) {
  const int32_t pw = w + k;
  const int32_t half = k / 2;
  const double centre = double(k) * k;
  // One running sum for each padded column and channel, covering the rows now inside the box.
  std::vector<double> columns(size_t(pw) * 3, 0.0);
  // Relies on the caller having unpacked rows 0 to k - 2 into the ring; the loop below adds row k
  // - 1 when it reaches y = 0.
  for (int32_t i = 0; i < k - 1; ++i)
    for (int c = 0; c < 3; ++c) {
      const double* row = planes.Row(i, c);
      double* sum = columns.data() + size_t(c) * size_t(pw);
      for (int32_t x = 0; x < pw; ++x) sum[x] += row[x];
    }
  double* out[3] = {outR, outG, outB};
  for (int32_t y = 0; y < h; ++y) {
    const int32_t last = y + k - 1;
    // The order matters: unpack the new row, add it to the column sums, use them, then take the
    // oldest row out.
    Unpack(l, padded, padRow, last, pw, planes.Row(last, 0), planes.Row(last, 1), planes.Row(last, 2));
    for (int c = 0; c < 3; ++c) {
      double* sum = columns.data() + size_t(c) * size_t(pw);
      const double* added = planes.Row(last, c);
      for (int32_t x = 0; x < pw; ++x) sum[x] += added[x];
      // The pixel itself sits half a box down and half a box to the right of the window's top-left
      // corner.
      const double* centreRow = planes.Row(y + half, c) + half;
      double box = 0;
      for (int32_t u = 0; u < k; ++u) box += sum[u];
      for (int32_t x = 0; x < w; ++x) {
        // With k = 3, a pixel of 20 among eight of 10 gives 9 * 20 - 100 = 80, the same as 8 * 20
        // - 8 * 10 from the kernel. A flat area gives 0.
        out[c][x] = centre * centreRow[x] - box;
        // Slides the box one column right. At the last x this reads column w - 1 + k, the final
        // column of the padded row, so the sums must span all w + k columns.
        box += sum[x + k] - sum[x];
      }
    }
    StoreRow(l, y, w, outR, outG, outB);
    // The row leaving the box is the one the next row's unpacking replaces.
    if (y + 1 < h)
      for (int c = 0; c < 3; ++c) {
        double* sum = columns.data() + size_t(c) * size_t(pw);
        const double* leaving = planes.Row(y, c);
        // Has to happen before the next Unpack overwrites this slot of the ring, or the row's
        // values would be lost and stay in the sums for good.
        for (int32_t x = 0; x < pw; ++x) sum[x] -= leaving[x];
      }
  }
  return 0;
}

// A non-zero weight of a two-dimensional kernel: its row, its column and
// its value.
struct Tap {
  // Counted from the kernel's top-left corner, 0 to k - 1, not from its centre, so they add
  // directly to a window's first row and column.
  int32_t v, u;
  double weight;
};

// GCC's -O2 vectorises only loops whose trip count needs no remainder; this
// one is worth the remainder.
#if defined(__GNUC__) && !defined(__clang__)
#define QZ_VECTORISED __attribute__((optimize("vect-cost-model=cheap")))
#else
#define QZ_VECTORISED
#endif

// r[x] += weight * inR[x] and so on for green and blue: the loop the
// compiler turns into vector instructions. Each sum stays on its own and no
// multiply-add is contracted, so the results are those of the plain loop.
QZ_VECTORISED void AddScaled(double* __restrict r, double* __restrict g, double* __restrict b,
                             const double* __restrict inR, const double* __restrict inG,
                             const double* __restrict inB, double weight, int32_t n) {
  // The __restrict pointers are a promise that the outputs do not overlap the inputs. ApplyTaps
  // keeps it by passing ring rows as inputs and the separate output row as the sums.
  for (int32_t x = 0; x < n; ++x) {
    r[x] += weight * inR[x];
    g[x] += weight * inG[x];
    b[x] += weight * inB[x];
  }
}

// Pixels of a row summed at a time: their sums stay in the first-level cache
// while every tap passes over them, and the taps' stretches of the k rows in
// the second.
constexpr int32_t kStrip = 512;

// Row y of a two-dimensional convolution into outR, outG and outB. Every
// pixel takes its terms in the order of the taps, each added to a sum that
// starts at 0, exactly as a pass over the whole kernel adds them; going strip
// by strip changes only which pixel is worked on when.
void ApplyTaps(const std::vector<Tap>& taps, const Planes& planes, int32_t y, int32_t w, double* outR,
               double* outG, double* outB) {
  // A width of 1200 is worked in strips of 512, 512 and 176 pixels. The sums of a strip are
  // cleared first and then receive every tap before the next strip begins.
  for (int32_t x0 = 0; x0 < w; x0 += kStrip) {
    const int32_t n = std::min(kStrip, w - x0);
    double* r = outR + x0;
    double* g = outG + x0;
    double* b = outB + x0;
    std::fill_n(r, n, 0.0);
    std::fill_n(g, n, 0.0);
    std::fill_n(b, n, 0.0);
    for (const Tap& t : taps) {
      // In padded columns the window of pixel x begins at x itself, so a tap in kernel column u
      // reads x + u.
      const int32_t at = x0 + t.u;
      AddScaled(r, g, b, planes.Row(y + t.v, 0) + at, planes.Row(y + t.v, 1) + at,
                planes.Row(y + t.v, 2) + at, t.weight, n);
    }
  }
}

// Builds a k x k kernel for edges ('g'), sharpening ('s') or, for any other letter, embossing,
// then runs it over the padded copy through the same ring of rows as Blur. Edges leave through
// EdgeBySums; the other two go through a list of taps.
int Convolve2D(const PixelLock& l, int32_t w, int32_t h, char letter, double radius, double sigma) {
  // The edge kernel takes its width from a fixed sigma of 0.5, so the caller's sigma has no part
  // in it and may be 0.
  const int32_t k = letter == 'g' ? GaussianWidth1D(radius, 0.5) : GaussianWidth2D(radius, sigma);
  // An even width has no centre pixel. A kernel wider or taller than the picture leaves it
  // unchanged and still reports success.
  if (k % 2 == 0 || k > w || k > h) return 0;
  const int32_t half = k / 2;
  // Stands in for a zero sigma, which would divide by zero in the exponent below.
  const double s = NearZero(sigma) ? 1.0 : sigma;
  std::vector<double> kernel(size_t(k) * size_t(k), 0.0);
  // Lets the formulas use coordinates measured from the centre. For k = 3, at(-1, 1) is row 0,
  // column 2, element 2.
  auto at = [&](int32_t v, int32_t u) -> double& {
    return kernel[size_t(v + half) * size_t(k) + size_t(u + half)];
  };
  if (letter == 'g') {
    std::fill(kernel.begin(), kernel.end(), -1.0);
    // The k * k - 1 neighbours of -1 cancel against this centre, so the kernel sums to 0 and the
    // normalisation below leaves it alone.
    at(0, 0) = double(k) * k - 1;
  } else if (letter == 's') {
    double sum = 0;
    for (int32_t v = -half; v <= half; ++v)
      for (int32_t u = -half; u <= half; ++u) {
        at(v, u) = -std::exp(-double(u * u + v * v) / (2 * s * s)) / (6.283185307179586 * s * s);
        sum += at(v, u);
      }
    // The centre replaces its own negative weight with twice the size of the whole sum, which
    // makes the total positive. With k = 3 and s = 1 the raw weights sum to about -0.78, the
    // centre becomes about 1.56, and normalising then brings the total to 1.
    at(0, 0) = -2.0 * sum;
  } else {
    for (int32_t v = -half; v <= half; ++v) {
      const int32_t u = -v;
      // Only the diagonal u = -v is filled. Away from the centre one of the two coordinates is
      // always negative there, so the centre gets 8 and the others get -8.
      const double sign = (u < 0 || v < 0) ? -8.0 : 8.0;
      at(v, u) = sign * std::exp(-double(u * u + v * v) / (2 * s * s)) / (6.283185307179586 * s * s);
    }
  }
  double sum = 0;
  for (double v : kernel) sum += v;
  // Scales the kernel so that flat areas keep their level. A sum near 0, as for edges, cannot be
  // divided by and is meant to give black on flat areas.
  if (!NearZero(sum))
    for (double& v : kernel) v /= sum;
  Blocks blocks;
  int32_t padRow = 0;
  blocks.a.reset(Pad(l, w, h, k, nullptr, &padRow));
  if (blocks.a == nullptr) return ERR_MEM;
  const int32_t pw = w + k;
  Planes planes{nullptr, pw, k};
  blocks.b.reset(MemAlloc(size_t(pw) * 3 * size_t(k + 1) * sizeof(double), 0));
  if (blocks.b == nullptr) return ERR_MEM;
  planes.data = static_cast<double*>(blocks.b.get());
  double* outR = planes.data + size_t(pw) * 3 * size_t(k);
  double* outG = outR + w;
  double* outB = outG + w;
  // Primes the ring with the first k - 1 rows. EdgeBySums and the tap loop both depend on it.
  for (int32_t i = 0; i < k - 1; ++i)
    Unpack(l, blocks.a.get(), padRow, i, pw, planes.Row(i, 0), planes.Row(i, 1), planes.Row(i, 2));
  if (letter == 'g') return EdgeBySums(l, w, h, k, planes, blocks.a.get(), padRow, outR, outG, outB);
  // Only the non-zero weights, in the kernel's row order: sharpen's outer
  // weights underflow to 0 (beyond a width of about 77 most of them are 0),
  // and emboss has one weight a row.
  std::vector<Tap> taps;
  for (int32_t v = 0; v < k; ++v)
    for (int32_t u = 0; u < k; ++u)
      if (const double kv = kernel[size_t(v) * size_t(k) + size_t(u)]; kv != 0) taps.push_back({v, u, kv});
  for (int32_t y = 0; y < h; ++y) {
    const int32_t last = y + k - 1;
    Unpack(l, blocks.a.get(), padRow, last, pw, planes.Row(last, 0), planes.Row(last, 1),
           planes.Row(last, 2));
    ApplyTaps(taps, planes, y, w, outR, outG, outB);
    StoreRow(l, y, w, outR, outG, outB);
  }
  return 0;
}

// The three weights add up to 1 and the fraction is cut off: pure red gives 76.245, stored as 76.
// Callers that index a table or fill a byte cap the result at 255.
uint32_t IntensityOf(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint32_t>(0.299 * r + 0.587 * g + 0.114 * b);
}

}  // namespace

// Checks and clips once for the four filters: 'b' blurs, 's' sharpens, 'g' finds edges, 'e'
// embosses. Any other letter leaves the picture alone and returns 0. The alpha plane is accepted
// but takes no part.
int BitmapConvolve(Bitmap* bitmap, char letter, Bitmap* /*alpha*/, int32_t width, int32_t height,
                   PixelLock* lock, double radius, double sigma) {
  if (radius < 0) radius = 0;
  // A radius of 0 discards the caller's sigma. BlurPlane repeats these two lines so that planes
  // and pictures blur alike.
  if (radius == 0) sigma = 1.0;
  ScopedPixelLock own;
  PixelLock* l = GivenOrOwnLock(lock, own, bitmap);
  if (l == nullptr) return ERR_LOCKBMAP;
  const PixelLock& p = *l;
  // The filters treat anything but 4 bytes a pixel as 16-bit, so other sizes have to stop here.
  if (p.bytesPerPixel != 2 && p.bytesPerPixel != 4) return 0;
  const int32_t w = std::min(width, p.width), h = std::min(height, p.height);
  if (w <= 0 || h <= 0) return 0;
  if (letter == 'b') return Blur(p, w, h, radius, sigma);
  if (letter == 's' || letter == 'g' || letter == 'e') return Convolve2D(p, w, h, letter, radius, sigma);
  return 0;
}

// Inverts the channels above the threshold, each on its own. At a threshold of 100 a value of 101
// becomes 154 while 100 stays; at 255 nothing changes.
int BitmapSolarize(Bitmap* bitmap, int32_t width, int32_t height, int32_t threshold) {
  const int32_t t = std::clamp(threshold, 0, 255);
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return ERR_LOCKBMAP;
  ForEachRgb(*l.get(), width, height, [t](int32_t& r, int32_t& g, int32_t& b) {
    if (r > t) r = 255 - r;
    if (g > t) g = 255 - g;
    if (b > t) b = 255 - b;
  });
  return 0;
}

// Maps each level through the power 1 / gamma, rounded to the nearest step. With gamma 2, level 64
// becomes 128: the root of 64 / 255 is about 0.501, times 255 is 127.75.
void GammaTable(uint8_t table[256], double gamma) {
  // Gamma 0 would divide by zero, so it is defined as all black.
  if (gamma == 0) {
    std::memset(table, 0, 256);
    return;
  }
  for (int i = 0; i < 256; ++i) {
    const double v = std::trunc(std::pow(i / 255.0, 1.0 / gamma) * 255.0 + 0.5);
    table[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

int BitmapGamma(Bitmap* bitmap, int32_t width, int32_t height, double red, double green, double blue) {
  red = std::max(red, 0.0);
  green = std::max(green, 0.0);
  blue = std::max(blue, 0.0);
  // With nothing to change, the bitmap is not even locked.
  if (red == 1.0 && green == 1.0 && blue == 1.0) return 0;
  uint8_t tables[3][256];
  // A null entry marks a channel with gamma 1, which the pixel loop leaves as it is.
  const uint8_t* t[3] = {nullptr, nullptr, nullptr};
  const double g[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c) {
    if (g[c] == 1.0) continue;
    // Channels with equal gammas share one table. If red and green are both 2, green points at the
    // table built for red and only its own storage goes unused.
    for (int e = 0; e < c && t[c] == nullptr; ++e)
      if (g[e] == g[c]) t[c] = t[e];
    if (t[c] == nullptr) {
      GammaTable(tables[c], g[c]);
      t[c] = tables[c];
    }
  }
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return ERR_LOCKBMAP;
  ForEachRgb(*l.get(), width, height, [&t](int32_t& r, int32_t& gg, int32_t& b) {
    if (t[0] != nullptr) r = t[0][r];
    if (t[1] != nullptr) gg = t[1][gg];
    if (t[2] != nullptr) b = t[2][b];
  });
  return 0;
}

// Each repetition works on the stored, already truncated output of the one before, so two
// repetitions are not one step of double strength. Fewer than one repetition does nothing.
int BitmapContrast(Bitmap* bitmap, int32_t width, int32_t height, int sharpen, int32_t repetitions,
                   PixelLock* lock) {
  if (repetitions < 1) return 0;
  ScopedPixelLock own;
  PixelLock* l = GivenOrOwnLock(lock, own, bitmap);
  if (l == nullptr) return ERR_LOCKBMAP;
  const int32_t sign = sharpen ? 1 : -1;
  for (int32_t i = 0; i < repetitions; ++i)
    ForEachRgb(*l, width, height,
               [sign](int32_t& r, int32_t& g, int32_t& b) { ContrastHsb(sign, &r, &g, &b); });
  return 0;
}

namespace {

// Gives one channel for a hue h measured in turns: rising from m1 up to a sixth, m2 up to a half,
// falling back until two thirds, then m1. With m1 = 0, m2 = 1 and h = 1/12 the result is 0.5. It
// corrects h by one turn at most, enough for a hue in 0 to 1 shifted by a third.
double HueToRgb(double m1, double m2, double h) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (6 * h < 1) return m1 + (m2 - m1) * h * 6;
  if (2 * h < 1) return m2;
  if (3 * h < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}

}  // namespace

// Scales lightness and saturation and turns the hue of each pixel by way of HSL. The three
// arguments are factors, with 1.0 leaving that property unchanged.
int BitmapModulate(Bitmap* bitmap, int32_t width, int32_t height, double brightness, double saturation,
                   double hue) {
  if (brightness == 1.0 && saturation == 1.0 && hue == 1.0) return 0;
  // Percentages, held where they still fit an integer: a brightness or
  // saturation of a million times saturates every pixel already. The hue
  // turns once every 200 percent; far ones keep their turn within a bounded
  // count of steps.
  const auto percent = [](double v) {
    // The cap of 1e7 becomes 1e9 after the multiplication, which still fits 32 bits. The
    // conversion cuts fractions of a percent.
    return static_cast<int32_t>((v > 0 ? std::min(v, 1e7) : 0.0) * 100);  // NaN: 0
  };
  const int32_t bp = percent(brightness), sp = percent(saturation);
  int32_t hp = percent(hue);
  // Dropping whole turns of 200 keeps the colour: 20350 becomes 20150, which turns the hue by
  // 100.25 instead of 101.25. The loop below then needs about a hundred steps at most.
  if (hp > 20000) hp = 20000 + (hp - 20000) % 200;
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return ERR_LOCKBMAP;
  ForEachRgb(*l.get(), width, height, [=](int32_t& r8, int32_t& g8, int32_t& b8) {
    const double r = r8 * 0.00392156862745098, g = g8 * 0.00392156862745098, b = b8 * 0.00392156862745098;
    const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    double l2 = (mx + mn) / 2, s = 0, h = 0;
    // A grey pixel keeps saturation 0 and hue 0, which also avoids dividing by its zero spread.
    if (mx != mn) {
      const double d = mx - mn;
      s = l2 < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
      if (r == mx)
        h = (g - b) / d;
      else if (g == mx)
        h = 2 + (b - r) / d;
      else
        h = 4 + (r - g) / d;
      // The hue was in sixths of a turn, counted from red, green or blue, whichever is largest.
      // From here on it is in whole turns.
      h /= 6;
      if (h < 0) h += 1;
      if (h > 1) h -= 1;
    }
    // 100 percent adds nothing, 150 adds a quarter turn and 0 takes half a turn away.
    h += (hp * 0.01 - 1) * 0.5;
    while (h < 0) h += 1;
    while (h > 1) h -= 1;
    // Saturation and lightness may exceed 1 after scaling. They are not limited here; the
    // ClampByte calls at the end hold the channels in range.
    s *= sp * 0.01;
    l2 *= bp * 0.01;
    double out[3];
    if (s == 0) {
      out[0] = out[1] = out[2] = l2;
    } else {
      // m2 and m1 are the highest and lowest channel values for this lightness and saturation,
      // with the lightness halfway between them.
      const double m2 = l2 <= 0.5 ? l2 * (1 + s) : l2 + s - l2 * s;
      const double m1 = 2 * l2 - m2;
      out[0] = HueToRgb(m1, m2, h + 1.0 / 3.0);
      out[1] = HueToRgb(m1, m2, h);
      out[2] = HueToRgb(m1, m2, h - 1.0 / 3.0);
    }
    r8 = ClampByte(out[0] * 255);
    g8 = ClampByte(out[1] * 255);
    b8 = ClampByte(out[2] * 255);
  });
  return 0;
}

// Stretches the range between two cut points over 0 to 255. The first pass builds a histogram of
// intensities and stores the pixels back unchanged; the second rescales the channels.
int BitmapNormalize(Bitmap* bitmap, int32_t width, int32_t height, int64_t blackCount, int64_t whiteCount,
                    PixelLock* lock) {
  ScopedPixelLock own;
  PixelLock* l = GivenOrOwnLock(lock, own, bitmap);
  if (l == nullptr) return ERR_LOCKBMAP;
  uint32_t hist[256] = {};
  const int32_t w = std::min(width, l->width), h = std::min(height, l->height);
  ForEachRgb(*l, w, h, [&hist](int32_t& r, int32_t& g, int32_t& b) {
    ++hist[std::min<uint32_t>(IntensityOf(r, g, b), 255)];
  });
  int32_t low = 0, high = 0;
  HistogramCutPoints(hist, blackCount, whiteCount, w, h, &low, &high);
  // Equal cut points leave no range to stretch and would divide by zero below.
  if (low == high) return 0;
  ForEachRgb(*l, w, h, [low, high](int32_t& r, int32_t& g, int32_t& b) {
    // The cut points come from intensity but apply to each channel separately. With 50 and 200, a
    // channel of 125 becomes 75 * 255 / 150 = 127, while 40 becomes 0 and 210 becomes 255.
    for (int32_t* c : {&r, &g, &b}) {
      if (*c < low)
        *c = 0;
      else if (*c > high)
        *c = 255;
      else
        *c = ((*c - low) * 255) / (high - low);
    }
  });
  return 0;
}

int BitmapSepia(Bitmap* bitmap, int32_t width, int32_t height, double threshold) {
  const double t = std::clamp(threshold, 0.0, 255.0);
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return ERR_LOCKBMAP;
  // A lower limit for green and blue, so that dark areas keep a little of both.
  const int32_t floorGB = static_cast<int32_t>(t / 7);
  ForEachRgb(*l.get(), width, height, [t, floorGB](int32_t& r, int32_t& g, int32_t& b) {
    // The tone comes from the intensity alone. With a threshold of 128, an intensity of 100 gives
    // red 227, green 205 and blue 78.
    const double i = 0.299 * r + 0.587 * g + 0.114 * b;
    r = i > t ? 255 : ClampByte(i + 255 - t);
    g = i > 7 * t / 6 ? 255 : ClampByte(i + 255 - 7 * t / 6);
    b = i < t / 6 ? 0 : ClampByte(i - t / 6);
    g = std::max(g, floorGB);
    b = std::max(b, floorGB);
  });
  // The follow-up steps receive this lock instead of taking their own on a bitmap that is already
  // locked, and they work on the same clipped area.
  const int32_t w = std::min(width, l.get()->width), h = std::min(height, l.get()->height);
  const double area = double(w) * h;
  BitmapNormalize(bitmap, w, h, static_cast<int64_t>(area * 0.02), static_cast<int64_t>(area * 0.99),
                  l.get());
  return BitmapContrast(bitmap, w, h, 1, 1, l.get());
}

// Clips the area and leaves the conversion to the kernel for the pixel size, passing the mode
// through. Charcoal uses mode 0 and undithered monochrome mode 1. Other pixel sizes are left
// unchanged with a result of 0.
int BitmapGray(Bitmap* bitmap, int32_t width, int32_t height, int32_t mode, PixelLock* lock) {
  ScopedPixelLock own;
  PixelLock* l = GivenOrOwnLock(lock, own, bitmap);
  if (l == nullptr) return ERR_LOCKBMAP;
  const PixelLock& p = *l;
  const int32_t w = std::min(width, p.width), h = std::min(height, p.height);
  if (p.bytesPerPixel == 4)
    GrayKernel32(static_cast<uint32_t*>(p.pixels), w, h, p.format, PixelPitch(p.rowLength), mode);
  else if (p.bytesPerPixel == 2)
    GrayKernel16(static_cast<uint16_t*>(p.pixels), w, h, p.format, PixelPitch(p.rowLength), mode);
  return 0;
}

int BitmapInvert(Bitmap* bitmap, int32_t width, int32_t height, PixelLock* lock) {
  ScopedPixelLock own;
  PixelLock* l = GivenOrOwnLock(lock, own, bitmap);
  if (l == nullptr) return ERR_LOCKBMAP;
  const PixelLock& p = *l;
  const int32_t w = std::min(width, p.width), h = std::min(height, p.height);
  if (p.bytesPerPixel == 4)
    InvertPixels32(static_cast<uint32_t*>(p.pixels), w, h, PixelPitch(p.rowLength));
  else if (p.bytesPerPixel == 2)
    InvertPixels16(static_cast<uint16_t*>(p.pixels), w, h, PixelPitch(p.rowLength));
  return 0;
}

// Grey, edges, blur, normalise, invert, grey, all under one lock. Edge detection leaves bright
// lines on black, so the inversion is what makes them dark strokes on a light ground. An error
// from either convolution ends the chain with the earlier steps already in the pixels.
int BitmapCharcoal(Bitmap* bitmap, Bitmap* alpha, int32_t width, int32_t height, double radius,
                   double sigma) {
  radius = std::max(radius, 0.0);
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return ERR_LOCKBMAP;
  const int32_t w = std::min(width, l.get()->width), h = std::min(height, l.get()->height);
  BitmapGray(bitmap, w, h, 0, l.get());
  // The edge kernel ignores sigma, so 0.0 does no harm here; the blur after it gets the caller's
  // sigma.
  if (const int err = BitmapConvolve(bitmap, 'g', alpha, w, h, l.get(), radius, 0.0)) return err;
  if (const int err = BitmapConvolve(bitmap, 'b', alpha, w, h, l.get(), radius, sigma)) return err;
  const double area = double(w) * h;
  BitmapNormalize(bitmap, w, h, static_cast<int64_t>(area * 0.02), static_cast<int64_t>(area * 0.99),
                  l.get());
  BitmapInvert(bitmap, w, h, l.get());
  return BitmapGray(bitmap, w, h, 0, l.get());
}

namespace {

// The members of a set locked for an fx kernel, with copies of the colour
// pixels and planes as the kernel's source and the members themselves as its
// destination. Everything is had before any pixel changes.
class FxSet {
 public:
  // Returns 0 both when the set is ready and when there is nothing to draw, so callers must test
  // ready() before running a kernel. A mask takes precedence: when one is given, the alpha plane
  // is not locked or copied. Either has to cover the clipped width and height, since that area is
  // copied from it.
  int Take(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, FxRecord& r) {
    if (!colour_.Take(bitmap, kLockWrite)) return ERR_LOCKBMAP;
    bpp_ = colour_->bytesPerPixel;
    r.width = std::min(width, colour_->width);
    r.height = std::min(height, colour_->height);
    r.format = colour_->format;
    r.dst = colour_->pixels;
    r.dstPitch = PixelPitch(colour_->rowLength);
    if (bpp_ != 2 && bpp_ != 4) return 0;
    if (r.width <= 0 || r.height <= 0) return 0;
    // The copy is packed, with r.width pixels a row, so its pitch differs from the bitmap's. The
    // bitmap's rowLength counts pixels and is turned into bytes here.
    void* copy = Copy(colour_->pixels, colour_->rowLength * bpp_, r.width * bpp_, r.height);
    if (copy == nullptr) return ERR_MEM;
    r.src = copy;
    r.srcPitch = PixelPitch(r.width);
    if (mask != nullptr) {
      if (!mask_.Take(mask, kLockWrite)) return ERR_LOCKBMAP;
      // One bit a pixel, rounded up to whole bytes: a width of 10 takes 2 bytes. The mask's
      // rowLength is already in bytes.
      const int32_t bytes = (r.width + 7) / 8;
      void* m = Copy(mask_->pixels, mask_->rowLength, bytes, r.height);
      if (m == nullptr) return ERR_MEM;
      r.srcMask = static_cast<uint8_t*>(m);
      r.srcMaskPitch = BytePitch(bytes);
      r.dstMask = static_cast<uint8_t*>(mask_->pixels);
      r.dstMaskPitch = BytePitch(mask_->rowLength);
    } else if (alpha != nullptr) {
      if (!alpha_.Take(alpha, kLockWrite)) return ERR_LOCKBMAP;
      void* a = Copy(alpha_->pixels, alpha_->rowLength, r.width, r.height);
      if (a == nullptr) return ERR_MEM;
      r.srcAlpha = static_cast<uint8_t*>(a);
      r.srcAlphaPitch = BytePitch(r.width);
      r.dstAlpha = static_cast<uint8_t*>(alpha_->pixels);
      r.dstAlphaPitch = BytePitch(alpha_->rowLength);
    }
    // Set last, so that a set which failed or stopped halfway never looks usable.
    ready_ = true;
    return 0;
  }
  bool ready() const { return ready_; }
  int32_t bpp() const { return bpp_; }
  // Memory for a kernel's tables, owned by the set and valid as long as it lives. Growing copies_
  // moves the owners but not the blocks they point at, so earlier pointers stay good.
  void* Extra(size_t bytes) {
    MemPtr<void> b(MemAlloc(bytes, 1));
    if (b == nullptr) return nullptr;
    copies_.push_back(std::move(b));
    return copies_.back().get();
  }

 private:
  // srcPitch and rowBytes are both in bytes; the result has no gaps between rows. The set keeps
  // ownership, so callers must not free the pointer.
  void* Copy(const void* src, int32_t srcPitch, int32_t rowBytes, int32_t rows) {
    auto* d = static_cast<uint8_t*>(MemAlloc(size_t(rowBytes) * size_t(rows), 0));
    if (d == nullptr) return nullptr;
    copies_.push_back(MemPtr<void>(d));
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(d + size_t(y) * size_t(rowBytes), static_cast<const uint8_t*>(src) + intptr_t{y} * srcPitch,
                  size_t(rowBytes));
    return d;
  }
  ScopedPixelLock colour_, mask_, alpha_;
  bool ready_ = false;
  int32_t bpp_ = 0;
  // Owns the source copies and the blocks from Extra. The pointers in the FxRecord end with the
  // set.
  std::vector<MemPtr<void>> copies_;
};

}  // namespace

int BitmapSwirl(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, double angle) {
  FxRecord r;
  FxSet set;
  // The tables are had before Take, so running out of memory here returns before the bitmap is
  // locked.
  auto* sine = static_cast<double*>(set.Extra(kFxSineEntries * sizeof(double)));
  auto* cosine = static_cast<double*>(set.Extra(kFxSineEntries * sizeof(double)));
  if (sine == nullptr || cosine == nullptr) return ERR_MEM;
  if (const int err = set.Take(bitmap, mask, alpha, width, height, r)) return err;
  if (!set.ready()) return 0;
  r.sine = sine;
  r.cosine = cosine;
  // Limited to just under a full turn either way before SwirlSetup reads it. Setup comes after
  // Take because Take fills in the record's size and pixel pointers.
  r.angle = std::clamp(angle, -359.0, 359.0);
  SwirlSetup(r);
  if (set.bpp() == 4)
    SwirlRender32(r, -1);
  else
    SwirlRender16(r, -1);
  return 0;
}

int BitmapPixelate(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height,
                   int32_t blockSize) {
  // Blocks of one pixel or less would change nothing.
  if (blockSize < 2) return 0;
  FxRecord r;
  FxSet set;
  if (const int err = set.Take(bitmap, mask, alpha, width, height, r)) return err;
  if (!set.ready()) return 0;
  // A block is never larger than the picture's shorter side: on 100 x 40 pixels a block size of 64
  // becomes 40.
  r.block = std::min({r.width, r.height, blockSize});
  if (set.bpp() == 4)
    PixelateKernel32(r);
  else
    PixelateKernel16(r);
  return 0;
}

int BitmapWaterRipple(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height,
                      double waveLength, double amplitude, double phase, double centreX, double centreY) {
  FxRecord r;
  FxSet set;
  // The distance table needs the size before the lock is taken, so it is worked out from the
  // bitmap here. Take can only clip it further, so the table is never too small.
  const int32_t w = bitmap != nullptr ? std::min(width, bitmap->width) : 0;
  const int32_t h = bitmap != nullptr ? std::min(height, bitmap->height) : 0;
  if (w <= 0 || h <= 0) return 0;
  auto* sine = static_cast<double*>(set.Extra(kFxSineEntries * sizeof(double)));
  auto* distance = static_cast<uint32_t*>(set.Extra(size_t(w) * size_t(h) * 4));
  if (sine == nullptr || distance == nullptr) return ERR_MEM;
  if (const int err = set.Take(bitmap, mask, alpha, w, h, r)) return err;
  if (!set.ready()) return 0;
  r.sine = sine;
  r.distance = distance;
  // Keeps very small, zero and negative wavelengths from reaching the ripple setup.
  r.wavelength = std::max(waveLength, 1.0);
  r.amplitude = amplitude;
  r.phase = phase;
  r.centreX = centreX;
  r.centreY = centreY;
  RippleSetup(r);
  if (set.bpp() == 4)
    RippleRender32(r, -1);
  else
    RippleRender16(r, -1);
  return 0;
}

namespace {

// From this kernel width on, oil paint slides its histograms along the row
// instead of counting every window afresh.
constexpr int32_t kOilPaintSlidingWidth = 24;

// Oil paint takes, for each pixel, the window pixel at which some intensity's
// running count first reaches the window's highest count, counting row by
// row. That is the earliest, in the same order, of the last occurrences of
// the intensities whose count is highest: found from histograms kept per
// window row and slid one column a step, the same pixel at a cost linear in
// the width instead of its square.
template <typename Paint>
int OilPaintSliding(const uint8_t* grey, int32_t pw, int32_t w, int32_t h, int32_t k, Paint&& paint) {
  // One histogram of 256 counts for each of the k window rows, besides the total. The separate
  // rows are what lets the last occurrence of an intensity be found without scanning the whole
  // window.
  MemPtr<uint32_t[]> rows = MemAllocPtr<uint32_t[]>(size_t(k) * 256 * sizeof(uint32_t), 0);
  if (rows == nullptr) return ERR_MEM;
  uint32_t total[256];
  for (int32_t y = 0; y < h; ++y) {
    // Each picture row starts afresh with a full count of its first window; the sliding is along x
    // only.
    std::memset(rows.get(), 0, size_t(k) * 256 * sizeof(uint32_t));
    std::memset(total, 0, sizeof total);
    for (int32_t v = 0; v < k; ++v) {
      const uint8_t* gr = grey + size_t(y + v) * size_t(pw);
      uint32_t* row = rows.get() + size_t(v) * 256;
      for (int32_t u = 0; u < k; ++u) {
        ++row[gr[u]];
        ++total[gr[u]];
      }
    }
    for (int32_t x = 0; x < w; ++x) {
      if (x > 0)
        for (int32_t v = 0; v < k; ++v) {
          const uint8_t* gr = grey + size_t(y + v) * size_t(pw);
          uint32_t* row = rows.get() + size_t(v) * 256;
          // Moving from x - 1 to x drops column x - 1 and takes in column x + k - 1 in each window
          // row.
          const uint8_t out = gr[x - 1], in = gr[x + k - 1];
          --row[out];
          --total[out];
          ++row[in];
          ++total[in];
        }
      uint32_t most = 0;
      for (int g = 0; g < 256; ++g) most = std::max(most, total[g]);
      int64_t first = INT64_MAX;
      int32_t bx = x, by = y;
      for (int g = 0; g < 256; ++g) {
        if (total[g] != most) continue;
        // Finds the last occurrence of g: the lowest window row that holds it, then its rightmost
        // column there. Both searches must end, because a g with the highest count occurs at least
        // once.
        int32_t v = k - 1;
        while (rows.get()[size_t(v) * 256 + size_t(g)] == 0) --v;
        const uint8_t* gr = grey + size_t(y + v) * size_t(pw) + size_t(x);
        int32_t u = k - 1;
        while (gr[u] != g) --u;
        // The position in reading order within the window. If the order is 5 5 7 7 9 1 2 3 4, both
        // 5 and 7 occur twice, with last positions 1 and 3, so 5 wins at position 1, the first
        // point at which a count reaches 2.
        const int64_t at = int64_t{v} * k + u;
        if (at < first) {
          first = at;
          bx = x + u;
          by = y + v;
        }
      }
      paint(x, y, bx, by);
    }
  }
  return 0;
}

}  // namespace

// Replaces each pixel by one from its window that has the most common intensity. The window is k x
// k; small ones are counted directly and those of kOilPaintSlidingWidth or more go through
// OilPaintSliding, with the same choice of pixel.
int BitmapOilPaint(Bitmap* bitmap, int32_t width, int32_t height, double radius) {
  if (!(radius <= kMaxEffectRadius)) return ERR_WRONGUSAGE;
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return ERR_LOCKBMAP;
  const PixelLock& p = *l.get();
  if (p.bytesPerPixel != 2 && p.bytesPerPixel != 4) return 0;
  const int32_t w = std::min(width, p.width), h = std::min(height, p.height);
  if (w <= 0 || h <= 0) return 0;
  const int32_t k = GaussianWidth2D(std::max(radius, 0.0), 0.5);
  Blocks blocks;
  int32_t padRow = 0;
  blocks.a.reset(Pad(p, w, h, k, nullptr, &padRow));
  if (blocks.a == nullptr) return ERR_MEM;
  // Intensity of every padded pixel, once.
  const int32_t pw = w + k, ph = h + k;
  // Intensities are worked out ahead for the padded picture, margins included, because each one is
  // looked up by up to k * k windows.
  auto* grey = static_cast<uint8_t*>(MemAlloc(size_t(pw) * size_t(ph), 0));
  if (grey == nullptr) return ERR_MEM;
  blocks.b.reset(grey);
  for (int32_t y = 0; y < ph; ++y)
    for (int32_t x = 0; x < pw; ++x) {
      int32_t r, g, b;
      if (p.bytesPerPixel == 4) {
        const uint32_t c =
            Working32(p.format, static_cast<const uint32_t*>(blocks.a.get())[intptr_t{y} * padRow + x]);
        r = Red32(c), g = Green32(c), b = Blue32(c);
      } else {
        const uint16_t c =
            Pixel16ToRgb565(p.format, static_cast<const uint16_t*>(blocks.a.get())[intptr_t{y} * padRow + x]);
        r = Red16(c), g = Green16(c), b = Blue16(c);
      }
      grey[size_t(y) * size_t(pw) + size_t(x)] =
          static_cast<uint8_t>(std::min<uint32_t>(IntensityOf(r, g, b), 255));
    }
  // Copies the chosen pixel in the bitmap's own layout, so 32-bit pixels bring their alpha along.
  // The source is the padded copy, which painting does not change.
  const auto paint = [&](int32_t x, int32_t y, int32_t bx, int32_t by) {
    if (p.bytesPerPixel == 4)
      static_cast<uint32_t*>(p.pixels)[intptr_t{y} * p.rowLength + x] =
          static_cast<const uint32_t*>(blocks.a.get())[intptr_t{by} * padRow + bx];
    else
      static_cast<uint16_t*>(p.pixels)[intptr_t{y} * p.rowLength + x] =
          static_cast<const uint16_t*>(blocks.a.get())[intptr_t{by} * padRow + bx];
  };
  if (k >= kOilPaintSlidingWidth) return OilPaintSliding(grey, pw, w, h, k, paint);
  uint32_t hist[256];
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      std::memset(hist, 0, sizeof hist);
      uint32_t best = 0;
      int32_t bx = 0, by = 0;
      for (int32_t v = 0; v < k; ++v) {
        const uint8_t* gr = grey + size_t(y + v) * size_t(pw) + size_t(x);
        for (int32_t u = 0; u < k; ++u) {
          // The strict comparison means the first intensity to reach a count keeps it and later
          // ties change nothing. OilPaintSliding reproduces this rule.
          const uint32_t c = ++hist[gr[u]];
          if (c > best) {
            best = c;
            bx = x + u;
            by = y + v;
          }
        }
      }
      paint(x, y, bx, by);
    }
  return 0;
}

namespace {

// Quantises the locked pixels; the index buffer is returned through *indices.
int QuantiseLocked(const PixelLock& p, int32_t w, int32_t h, int32_t colors, int dither,
                   MemPtr<uint8_t[]>* indices, uint32_t palette[256], int32_t* count) {
  // The index buffer is packed, one byte a pixel and w bytes a row. It passes to the caller only
  // on success; on failure *indices is left as it was.
  MemPtr<uint8_t[]> made = MemAllocPtr<uint8_t[]>(size_t(w) * size_t(h), 0);
  if (made == nullptr) return ERR_MEM;
  *count = colors;
  // `count` goes in as the number of colours wanted and comes back as the number to use. A failure
  // here is reported as ERR_MEM.
  if (!QuantizeToPalette(p.pixels, p.format, p.bytesPerPixel, w, h, PixelPitch(p.rowLength), made.get(),
                         palette, count, -1, 0, dither, nullptr)) {
    return ERR_MEM;
  }
  *indices = std::move(made);
  return 0;
}

// `values` must already be in the bitmap's pixel layout, because they are stored as they are,
// alpha bits included. The row offset is computed in bytes so that one loop serves 2, 3 and 4
// bytes a pixel.
void WritePalette(const PixelLock& p, int32_t w, int32_t h, const uint8_t* indices, const uint32_t* values) {
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = static_cast<uint8_t*>(p.pixels) + intptr_t{y} * p.rowLength * p.bytesPerPixel;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = values[indices[size_t(y) * size_t(w) + size_t(x)]];
      uint8_t* d = row + intptr_t{x} * p.bytesPerPixel;
      if (p.bytesPerPixel == 4) {
        std::memcpy(d, &v, 4);
      } else if (p.bytesPerPixel == 2) {
        const auto s = static_cast<uint16_t>(v);
        std::memcpy(d, &s, 2);
      } else if (p.bytesPerPixel == 3) {
        // Three-byte pixels are stored lowest byte first.
        d[0] = uint8_t(v), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v >> 16);
      }
    }
  }
}

}  // namespace

// Without dithering the grey kernel does the whole job in mode 1. With it, the picture is reduced
// to two colours, which are then replaced by black and white.
int BitmapMonochrome(Bitmap* bitmap, int32_t width, int32_t height, int dither) {
  if (!dither) return BitmapGray(bitmap, width, height, 1, nullptr);
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return ERR_LOCKBMAP;
  const PixelLock& p = *l.get();
  const int32_t w = std::min(width, p.width), h = std::min(height, p.height);
  if (w <= 0 || h <= 0 || (p.bytesPerPixel != 2 && p.bytesPerPixel != 4)) return 0;
  MemPtr<uint8_t[]> indices;
  uint32_t palette[256];
  int32_t count = 0;
  if (const int err = QuantiseLocked(p, w, h, 2, dither, &indices, palette, &count)) return err;
  // Light and dark by intensity, not by which colour came first.
  uint32_t white = 0;
  // White depends on the layout: all 16 bits, or the three colour bytes of a 32-bit pixel with its
  // alpha byte 0.
  if (p.bytesPerPixel == 2)
    white = 0xFFFF;
  else if (p.format == PIXFMT_BGRA32 || p.format == PIXFMT_RGBA32)
    white = 0x00FFFFFF;
  else if (p.format == PIXFMT_ARGB32 || p.format == PIXFMT_ABGR32)
    white = 0xFFFFFF00;
  auto intensity = [](uint32_t c) {
    return IntensityOf(int32_t(c >> 16) & 0xFF, int32_t(c >> 8) & 0xFF, int32_t(c) & 0xFF);
  };
  uint32_t values[256] = {};
  if (count >= 2) {
    // The brighter of the two palette entries becomes white whichever index it has. On a tie,
    // index 1 becomes white.
    const bool firstLight = intensity(palette[0]) > intensity(palette[1]);
    values[0] = firstLight ? white : 0;
    values[1] = firstLight ? 0 : white;
  } else if (count == 1) {
    // A picture of a single colour has nothing to compare with, so the middle of the range
    // decides: 128 and above turns white.
    values[0] = intensity(palette[0]) >= 128 ? white : 0;
  }
  WritePalette(p, w, h, indices.get(), values);
  return 0;
}

// Reduces the picture to at most the given number of colours and writes them back in the bitmap's
// format. Unlike the dithered monochrome path it also accepts 3 bytes a pixel.
int BitmapQuantize(Bitmap* bitmap, int32_t width, int32_t height, int32_t colors, int dither) {
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return ERR_LOCKBMAP;
  const PixelLock& p = *l.get();
  const int32_t w = std::min(width, p.width), h = std::min(height, p.height);
  if (w <= 0 || h <= 0 || p.bytesPerPixel < 2 || p.bytesPerPixel > 4) return 0;
  MemPtr<uint8_t[]> indices;
  uint32_t palette[256];
  int32_t count = 0;
  // The upper limit of 256 matches the one-byte indices and the size of the palette array.
  if (const int err = QuantiseLocked(p, w, h, std::clamp(colors, 1, 256), dither, &indices, palette, &count))
    return err;
  uint32_t values[256] = {};
  for (int32_t i = 0; i < count; ++i) values[i] = ColorToPixel(palette[i], p.format, 0);
  WritePalette(p, w, h, indices.get(), values);
  return 0;
}

int BitmapTint(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
               int32_t level) {
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return ERR_LOCKBMAP;
  const PixelLock& p = *l.get();
  // Clips to the bitmap by corners: x = -10 with a width of 30 covers columns 0 to 19. An empty
  // result counts as success.
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = std::min(x + width, p.width), y1 = std::min(y + height, p.height);
  if (x1 <= x0 || y1 <= y0) return 0;
  // A tint at full level is the plain fill: blending at 255 would leave 254 where the colour is 255.
  RawFillRect(p.pixels, x0, y0, x1 - x0, y1 - y0, color & 0xFFFFFF, std::clamp(level, 0, 255),
              PixelPitch(p.rowLength), p.format);
  return 0;
}

// Writes the tinted pixels of `from` into `out` and leaves `from` unchanged. The top-left pixel of
// `from` belongs at (x, y) in `out`. False means that nothing was written; a rectangle wholly
// outside `out` returns true.
bool BitmapTintTo(Bitmap* from, Bitmap* out, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t color, int32_t level) {
  if (from == nullptr || out == nullptr || from == out || out->offscreen) return false;
  // `from` has to cover the full rectangle, because below it is clipped against `out` alone.
  if (from->width < width || from->height < height) return false;
  ScopedPixelLock fl(from, 0), ol(out, kLockWrite);
  if (!fl.ok() || !ol.ok()) return false;
  const PixelLock &a = *fl, &o = *ol;
  if (a.format != o.format || a.bytesPerPixel != o.bytesPerPixel) return false;
  if (o.bytesPerPixel != 4 && o.bytesPerPixel != 2) return false;
  // Worked in 64 bits so that x + width cannot overflow. After clipping, the values fit 32 bits
  // again.
  const int64_t x1 = std::max<int64_t>(x, 0), y1 = std::max<int64_t>(y, 0);
  const int64_t x2 = std::min<int64_t>(int64_t{x} + width, o.width);
  const int64_t y2 = std::min<int64_t>(int64_t{y} + height, o.height);
  if (x1 >= x2 || y1 >= y2) return true;
  FillRecord r{};
  r.pixels = o.pixels;
  r.x = static_cast<int32_t>(x1);
  r.y = static_cast<int32_t>(y1);
  r.width = static_cast<int32_t>(x2 - x1);
  r.height = static_cast<int32_t>(y2 - y1);
  r.level = std::clamp(level, 0, 255);
  r.pitch = PixelPitch(o.rowLength);
  r.format = o.format;
  // Skips the part of `from` that was clipped away: with x = -10, reading starts at its column 10.
  const intptr_t at = static_cast<intptr_t>(y1 - y) * a.rowLength + static_cast<intptr_t>(x1 - x);
  if (o.bytesPerPixel == 2) {
    // The colour as BitmapTint gives it to the 16-bit blend.
    r.color = Pack565((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
    FillBlend16From(r, static_cast<const uint16_t*>(a.pixels) + at, PixelPitch(a.rowLength));
    return true;
  }
  r.color = color & 0xFFFFFF;
  FillBlend32From(r, static_cast<const uint32_t*>(a.pixels) + at, PixelPitch(a.rowLength));
  return true;
}

// Mixes two bitmaps in one of two ways. With an alpha plane, the bytes are wrapped in a temporary
// alpha bitmap for BlitBitmapAlpha, and mask and level go unused. Without one, the kernels blend
// by level, optionally through a mask, and the result goes into `second`.
int BitmapMix(Bitmap* bitmap, Bitmap* second, Bitmap* mask, int32_t x, int32_t y, int32_t x2, int32_t y2,
              int32_t width, int32_t height, int32_t level, const uint8_t* alphaPlane, int32_t planeWidth,
              int32_t planeHeight) {
  if (bitmap == nullptr || second == nullptr) return ERR_LOCKBMAP;
  if (alphaPlane != nullptr) {
    Bitmap* plane = AlphaNew(planeWidth, planeHeight, 0, nullptr, BytePitch(0));
    if (plane == nullptr) return ERR_ALLOCALPHA;
    {
      ScopedPixelLock l(plane, kLockWrite);
      if (!l.ok()) {
        AlphaFree(plane);
        return ERR_LOCKBMAP;
      }
      // The caller's plane is packed, planeWidth bytes a row, while the new bitmap has its own row
      // length, so rows are copied one by one. The inner block ends the lock before the blit uses
      // the plane.
      for (int32_t j = 0; j < planeHeight; ++j)
        std::memcpy(l.bytes() + intptr_t{j} * l->rowLength, alphaPlane + intptr_t{j} * planeWidth,
                    size_t(planeWidth));
    }
    BlitBitmapAlpha(bitmap, x, y, second, x2, y2, width, height, plane);
    AlphaFree(plane);
    return 0;
  }
  ScopedPixelLock al(bitmap, 0);
  if (!al.ok()) return ERR_LOCKBMAP;
  ScopedPixelLock bl(second, kLockWrite);
  if (!bl.ok()) return ERR_LOCKBMAP;
  ScopedPixelLock ml(mask, 0);
  // No mask and a mask that cannot be locked are handled alike: the mix goes ahead unmasked.
  const bool haveMask = ml.ok();
  const PixelLock& a = *al;
  const PixelLock& b = *bl;
  const PixelLock& m = *ml;
  // Clamp the rectangle to both bitmaps.
  int32_t w = width, h = height;
  // Cutting one side moves the start in the other bitmap by the same amount: x = -5, x2 = 0 and w
  // = 20 become 0, 5 and 15. x must be reset last, since the two terms before it still read it.
  if (x < 0) w += x, x2 -= x, x = 0;
  if (y < 0) h += y, y2 -= y, y = 0;
  if (x2 < 0) w += x2, x -= x2, x2 = 0;
  if (y2 < 0) h += y2, y -= y2, y2 = 0;
  w = std::min({w, a.width - x, b.width - x2});
  h = std::min({h, a.height - y, b.height - y2});
  // An empty overlap or differing formats leave both bitmaps unchanged, and the result is still 0.
  if (w > 0 && h > 0 && a.bytesPerPixel == b.bytesPerPixel && a.format == b.format) {
    const int32_t bpp = a.bytesPerPixel;
    MixRecord r{};
    r.first = static_cast<const uint8_t*>(a.pixels) + (intptr_t{y} * a.rowLength + x) * bpp;
    r.second = static_cast<uint8_t*>(b.pixels) + (intptr_t{y2} * b.rowLength + x2) * bpp;
    // The mask is aligned with the first bitmap. Only its row is applied to the pointer; the
    // column goes into maskStartBit, because x need not fall on a byte boundary.
    r.mask = haveMask ? static_cast<const uint8_t*>(m.pixels) + intptr_t{y} * m.rowLength : nullptr;
    r.maskStartBit = x;
    const BytePitch maskPitch(haveMask ? m.rowLength : 0);
    if (bpp == 4)
      MixKernel32(r, w, h, std::clamp(level, 0, 255), a.format, PixelPitch(a.rowLength),
                  PixelPitch(b.rowLength), maskPitch);
    else if (bpp == 2)
      MixKernel16(r, w, h, std::clamp(level, 0, 255), a.format, PixelPitch(a.rowLength),
                  PixelPitch(b.rowLength), maskPitch);
  }
  return 0;
}

// Like BitmapMix without a mask, but the result goes to a third bitmap and both inputs stay as
// they were. The top-left pixels of both inputs belong at (x, y) in `out`. False means that
// nothing was written.
bool BitmapMixTo(Bitmap* first, Bitmap* second, Bitmap* out, int32_t x, int32_t y, int32_t width,
                 int32_t height, int32_t level) {
  if (first == nullptr || second == nullptr || out == nullptr || out->offscreen) return false;
  // The output must be a different bitmap from both inputs, which are held locked for reading at
  // the same time.
  if (out == first || out == second) return false;
  if (first->width < width || first->height < height || second->width < width || second->height < height)
    return false;
  ScopedPixelLock al(first, 0), bl(second, 0), ol(out, kLockWrite);
  if (!al.ok() || !bl.ok() || !ol.ok()) return false;
  const PixelLock &a = *al, &b = *bl, &o = *ol;
  if (a.format != b.format || a.format != o.format || a.bytesPerPixel != o.bytesPerPixel ||
      b.bytesPerPixel != o.bytesPerPixel || (o.bytesPerPixel != 4 && o.bytesPerPixel != 2))
    return false;
  // Clip to the output; the inputs cover the whole rectangle.
  const int64_t x1 = std::max<int64_t>(x, 0), y1 = std::max<int64_t>(y, 0);
  const int64_t x2 = std::min<int64_t>(int64_t{x} + width, o.width);
  const int64_t y2 = std::min<int64_t>(int64_t{y} + height, o.height);
  if (x1 >= x2 || y1 >= y2) return true;
  // The part of the rectangle cut off at the left or top of `out` is skipped in both inputs: y =
  // -4 starts them at row 4.
  const auto sx = static_cast<intptr_t>(x1 - x), sy = static_cast<intptr_t>(y1 - y);
  const intptr_t bpp = o.bytesPerPixel;
  MixRecord r{};
  r.first = static_cast<const uint8_t*>(a.pixels) + (sy * a.rowLength + sx) * bpp;
  r.second = static_cast<uint8_t*>(b.pixels) + (sy * b.rowLength + sx) * bpp;
  void* to = static_cast<uint8_t*>(o.pixels) + (static_cast<intptr_t>(y1) * o.rowLength + x1) * bpp;
  const auto w = static_cast<int32_t>(x2 - x1), h = static_cast<int32_t>(y2 - y1);
  const int32_t l = std::clamp(level, 0, 255);
  if (bpp == 4)
    MixKernel32To(r, to, PixelPitch(o.rowLength), w, h, l, o.format, PixelPitch(a.rowLength),
                  PixelPitch(b.rowLength), BytePitch(0));
  else
    MixKernel16To(r, to, PixelPitch(o.rowLength), w, h, l, o.format, PixelPitch(a.rowLength),
                  PixelPitch(b.rowLength), BytePitch(0));
  return true;
}

// Builds a new one-bit mask from the pixels that match a colour and hands it to the caller. The
// result is null when the bitmap cannot be locked or the clipped area is empty.
Bitmap* BitmapSetTransparentColor(Bitmap* bitmap, int32_t width, int32_t height, uint32_t color) {
  ScopedPixelLock pl(bitmap, 0);
  if (!pl.ok()) return nullptr;
  const PixelLock& p = *pl;
  const int32_t w = std::min(width, p.width), h = std::min(height, p.height);
  Bitmap* mask = w > 0 && h > 0 ? MaskNew(bitmap, w, h, 1, nullptr, BytePitch(0)) : nullptr;
  ScopedPixelLock ml(mask, kLockWrite);
  if (ml.ok()) {
    const PixelLock& m = *ml;
    // The colour is converted once to the bitmap's layout, so that the kernels can compare raw
    // pixels.
    const uint32_t key = ColorToPixel(color & 0xFFFFFF, p.format, 0);
    if (p.bytesPerPixel == 4) {
      // Leaves the alpha byte out of the comparison on both sides, so a pixel matches by colour
      // whatever its alpha.
      const uint32_t cmp =
          (p.format == PIXFMT_ARGB32 || p.format == PIXFMT_ABGR32) ? 0xFFFFFF00u : 0x00FFFFFFu;
      MaskFromKey32(static_cast<const uint32_t*>(p.pixels), static_cast<uint8_t*>(m.pixels), w, h,
                    BytePitch(m.rowLength), key & cmp, PixelPitch(p.rowLength), cmp);
    } else if (p.bytesPerPixel == 2) {
      MaskFromKey16(static_cast<const uint16_t*>(p.pixels), static_cast<uint8_t*>(m.pixels), w, h,
                    BytePitch(m.rowLength), static_cast<uint16_t>(key), PixelPitch(p.rowLength));
    }
  }
  return mask;
}

namespace {

// Blurs an 8-bit plane as Blur blurs a grey picture of it, byte for byte:
// the same kernel, the same sums in the same order, truncated after each
// pass, with edge pixels repeated past the borders. One channel instead of
// three, and the terms of rows that are all 0 left out (adding 0 changes
// no sum): a shadow or border plane is mostly empty margin, so its cost
// follows the shape's rows, not the radius squared. False when memory
// runs out or the radius is above kMaxEffectRadius.
bool BlurPlane(uint8_t* plane, int32_t pitch, int32_t w, int32_t h, double radius, double sigma) {
  // Must stay in step with the start of BitmapConvolve and Blur, or a plane would no longer come
  // out the same as a grey picture.
  if (radius < 0) radius = 0;
  if (radius == 0) sigma = 1.0;
  if (!(radius <= kMaxEffectRadius)) return false;
  if (w <= 0 || h <= 0 || NearZero(sigma)) return true;
  sigma = BlurSigma(sigma);
  const int32_t k = GaussianWidth1D(radius, sigma);
  if (k < 1) return true;
  const std::vector<double> kernel = BlurKernel(k, sigma);
  const int32_t half = k / 2;
  std::vector<double> padded(size_t(w) + size_t(k));
  std::vector<double> sums(static_cast<size_t>(w));
  // Holds the result of the first pass, so the plane is not changed until the second pass and a
  // failed allocation leaves it intact.
  MemPtr<uint8_t[]> rows = MemAllocPtr<uint8_t[]>(size_t(w) * size_t(h), 0);
  // Marks the rows with something other than 0 after the first pass. Rows that truncate to 0
  // throughout stay unmarked, like those that were empty from the start.
  std::vector<uint8_t> used(size_t(h), 0);
  if (rows == nullptr) return false;
  const auto store = [](double v) { return uint8_t(ClampByte(v)); };
  // Along rows, into `rows`.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = plane + intptr_t{y} * pitch;
    uint8_t* out = rows.get() + size_t(y) * size_t(w);
    if (std::all_of(src, src + w, [](uint8_t v) { return v == 0; })) {
      std::memset(out, 0, size_t(w));
      continue;
    }
    // Repeats the edge pixels by clamping the column: with half = 2 and w = 10, positions 0 to 2
    // read column 0 and positions 11 and beyond read column 9.
    for (int32_t x = 0; x < w + k; ++x) padded[size_t(x)] = src[std::clamp(x - half, 0, w - 1)];
    std::fill(sums.begin(), sums.end(), 0.0);
    for (int32_t i = 0; i < k; ++i) {
      const double kv = kernel[size_t(i)];
      const double* in = padded.data() + i;
      for (int32_t x = 0; x < w; ++x) sums[size_t(x)] += kv * in[x];
    }
    bool any = false;
    for (int32_t x = 0; x < w; ++x) any |= (out[x] = store(sums[size_t(x)])) != 0;
    used[size_t(y)] = any ? 1 : 0;
  }
  // Along columns, back into the plane.
  for (int32_t y = 0; y < h; ++y) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (int32_t i = 0; i < k; ++i) {
      // Clamping the row repeats the top and bottom rows, as the padding does for pictures. A
      // repeated row is still added once for each weight, which keeps the sums equal.
      const int32_t from = std::clamp(y + i - half, 0, h - 1);
      if (!used[size_t(from)]) continue;
      const double kv = kernel[size_t(i)];
      const uint8_t* in = rows.get() + size_t(from) * size_t(w);
      for (int32_t x = 0; x < w; ++x) sums[size_t(x)] += kv * in[x];
    }
    uint8_t* out = plane + intptr_t{y} * pitch;
    for (int32_t x = 0; x < w; ++x) out[x] = store(sums[size_t(x)]);
  }
  return true;
}

}  // namespace

// Draws a shape into a new alpha plane with a margin of r on each side and blurs it for a shadow
// or border. The shape comes from the alpha plane if given, else from the mask, else it is the
// whole rectangle. The caller owns the result; null means bad sizes, no memory or no lock.
Bitmap* BitmapShadowBorder(Bitmap* alpha, Bitmap* mask, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t value, int solid, int secondBlur, double radius, double sigma) {
  if (width <= 0 || height <= 0 || !(radius <= kMaxEffectRadius)) return nullptr;
  // The margin is the radius without its fraction: a width of 100 with a radius of 5.5 makes a
  // plane 110 wide.
  const int32_t r = radius > 0 ? static_cast<int32_t>(radius) : 0;
  // Added in 64 bits, so that a huge width is refused here instead of overflowing on the next
  // line.
  if (int64_t{width} + 2 * r > kMaxBitmapSide || int64_t{height} + 2 * r > kMaxBitmapSide) return nullptr;
  const int32_t w = width + 2 * r, h = height + 2 * r;
  Bitmap* plane = AlphaNew(w, h, 1, nullptr, BytePitch(0));
  if (plane == nullptr) return nullptr;
  bool ok = false;
  {
    ScopedPixelLock pl(plane, kLockWrite);
    if (pl.ok()) {
      uint8_t* p = pl.bytes();
      const auto v = static_cast<uint8_t>(std::clamp(value, 0, 255));
      {
        // Scoped to the drawing loop, so the source is unlocked again before the blur starts.
        ScopedPixelLock src(alpha != nullptr ? alpha : mask, 0);
        const bool locked = src.ok();
        for (int32_t j = 0; j < height; ++j) {
          uint8_t* d = p + intptr_t{j + r} * pl->rowLength + r;
          const int32_t sy = y + j;
          for (int32_t i = 0; i < width; ++i) {
            const int32_t sx = x + i;
            bool on = true;
            if (locked) {
              // The rectangle may reach beyond the source; those pixels count as transparent.
              if (sx < 0 || sy < 0 || sx >= src->width || sy >= src->height) {
                on = false;
              } else {
                const uint8_t* row = src.bytes() + intptr_t{sy} * src->rowLength;
                // Alpha counts as on at any value but 0. Mask bits run from the highest bit down:
                // column 10 is in byte 1, shifted right by 5.
                on = alpha != nullptr ? row[sx] != 0 : ((row[sx >> 3] >> (7 - (sx & 7))) & 1) != 0;
              }
            }
            if (on) d[i] = v;
          }
        }
      }
      const int32_t pitch = pl->rowLength;
      ok = BlurPlane(p, pitch, w, h, radius, sigma);
      // Makes each pixel the blur has touched fully opaque, which widens the shape into a
      // hard-edged border.
      if (ok && solid)
        for (int32_t j = 0; j < h; ++j)
          for (int32_t i = 0; i < w; ++i)
            if (p[intptr_t{j} * pitch + i] != 0) p[intptr_t{j} * pitch + i] = 255;
      // Softens that edge again, more gently: a radius of 6 is followed by 3 with a sigma of 1.
      // Shapes taken from a mask or the plain rectangle skip this.
      if (ok && alpha != nullptr && secondBlur) ok = BlurPlane(p, pitch, w, h, radius / 2, radius / 6);
    }
  }
  // Comes after the block that holds the plane's lock, so the plane is unlocked by the time it is
  // freed.
  if (!ok) {
    AlphaFree(plane);
    return nullptr;
  }
  return plane;
}

// Copies the top byte of each pixel, so the source must be a layout with alpha there: 0x80FF0000
// gives 0x80. rowLength counts pixels while planePitch counts bytes.
void ExtractAlphaChannel(const uint32_t* pixels, int32_t width, int32_t height, int32_t rowLength,
                         uint8_t* plane, int32_t planePitch) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      plane[intptr_t{y} * planePitch + x] = static_cast<uint8_t>(pixels[intptr_t{y} * rowLength + x] >> 24);
}

}  // namespace qz
