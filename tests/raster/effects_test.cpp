// Image effects: parameter rules, failure handling and comparisons with
// ImageMagick's filters of the same names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/effects.h"
#include "raster/fx_kernels.h"
#include "raster/pixel_format.h"
#include "raster/pixel_kernels.h"
#include "raster/pixel_math.h"
#include "raster/primitives.h"
#include "raster_test_util.h"
#include "support/alloc_failure_sweep.h"
#include "support/ref_tools.h"
#include "xform_tools.h"

namespace qz {
namespace {

using test::Rgb;

struct Diff {
  double mae;   // mean absolute error over all channels
  double psnr;  // dB
};

Diff Compare(const Rgb& a, const Rgb& b) {
  double abs = 0, sq = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    const double d = double(a.px[i]) - double(b.px[i]);
    abs += std::fabs(d);
    sq += d * d;
  }
  const double n = double(a.px.size());
  const double mse = sq / n;
  return {abs / n, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse)};
}

TEST(EffectsGamma, TableValues) {
  uint8_t t[256];
  GammaTable(t, 2.2);
  EXPECT_EQ(t[128], 186);
  EXPECT_EQ(t[64], 136);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[255], 255);
  GammaTable(t, 0);
  for (uint8_t v : t) EXPECT_EQ(v, 0);
}

TEST(EffectsGamma, UnitGammaDoesNotLockAndZeroBlackensAChannel) {
  // A bitmap that cannot be locked: an unlocked no-op answers 0.
  EXPECT_EQ(BitmapGamma(nullptr, 4, 4, 1.0, 1.0, 1.0), 0);
  EXPECT_EQ(BitmapGamma(nullptr, 4, 4, 1.0, 2.0, 1.0), ERR_LOCKBMAP);
  test::GlobalFormatGuard g(PIXFMT_ARGB32);
  Bitmap* b = test::BitmapFromRgb(test::TestPicture(8, 8));
  ASSERT_EQ(BitmapGamma(b, 8, 8, 1.0, 0.0, 1.0), 0);
  const Rgb r = test::RgbFromBitmap(b);
  const Rgb src = test::TestPicture(8, 8);
  for (size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(r.px[i * 3 + 1], 0);
    EXPECT_EQ(r.px[i * 3], src.px[i * 3]);
  }
  BitmapFree(b);
}

TEST(EffectsSolarize, ThresholdEdges) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  const Rgb src = test::TestPicture(16, 8);
  Bitmap* b = test::BitmapFromRgb(src);
  ASSERT_EQ(BitmapSolarize(b, 16, 8, 255), 0);
  EXPECT_EQ(test::RgbFromBitmap(b).px, src.px);
  ASSERT_EQ(BitmapSolarize(b, 16, 8, -5), 0);  // clamped to 0: inverts every channel above 0
  const Rgb r = test::RgbFromBitmap(b);
  for (size_t i = 0; i < r.px.size(); ++i) EXPECT_EQ(r.px[i], src.px[i] == 0 ? 0 : 255 - src.px[i]);
  BitmapFree(b);
}

TEST(EffectsConvolve, BlurRules) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  const Rgb src = test::TestPicture(24, 20);
  Bitmap* b = test::BitmapFromRgb(src);
  // Sigma 0 with "b" changes nothing; radius 0 forces sigma 1 and still blurs.
  ASSERT_EQ(BitmapConvolve(b, 'b', nullptr, 24, 20, nullptr, 2.0, 0.0), 0);
  EXPECT_EQ(test::RgbFromBitmap(b).px, src.px);
  ASSERT_EQ(BitmapConvolve(b, 'b', nullptr, 24, 20, nullptr, 0.0, 0.0), 0);
  EXPECT_NE(test::RgbFromBitmap(b).px, src.px);
  BitmapFree(b);
  // An edge kernel wider than the picture leaves it alone.
  Bitmap* narrow = test::BitmapFromRgb(test::TestPicture(4, 20));
  const Rgb before = test::RgbFromBitmap(narrow);
  ASSERT_EQ(BitmapConvolve(narrow, 'g', nullptr, 4, 20, nullptr, 3.0, 0.0), 0);
  EXPECT_EQ(test::RgbFromBitmap(narrow).px, before.px);
  BitmapFree(narrow);
}

// Counts the bytes of `got` that differ from `src` convolved the plain way
// with the k x k `kernel` (row-major): each channel summed over the kernel in
// row order from 0, edges repeated, then clamped and truncated. The first
// five differences are reported, each headed by `label`.
int WrongKernelBytes(const Rgb& src, const Rgb& got, const std::vector<double>& kernel, int32_t k,
                     const std::string& label) {
  const int32_t half = k / 2;
  int wrong = 0;
  for (int32_t y = 0; y < src.height; ++y)
    for (int32_t x = 0; x < src.width; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        double total = 0;
        for (int32_t v = -half; v <= half; ++v)
          for (int32_t u = -half; u <= half; ++u) {
            const int32_t sx = std::clamp(x + u, 0, src.width - 1), sy = std::clamp(y + v, 0, src.height - 1);
            total += kernel[size_t(v + half) * size_t(k) + size_t(u + half)] * src.at(sx, sy)[ch];
          }
        const int want = total < 0 ? 0 : (total > 255 ? 255 : static_cast<int>(total));
        if (got.at(x, y)[ch] != want && wrong++ < 5)
          ADD_FAILURE() << label << " at " << x << "," << y << " channel " << ch << ": "
                        << int(got.at(x, y)[ch]) << " instead of " << want << " (" << total << ")";
      }
  return wrong;
}

// The edge kernel (-1 around a centre of k * k - 1, edges repeated) worked
// out pixel by pixel, against the convolution for kernels of several widths.
TEST(EffectsConvolve, EdgeEqualsItsKernelSum) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  const Rgb src = test::TestPicture(31, 23, 7);
  for (const double radius : {1.0, 2.5, 4.0, 11.0}) {
    const int32_t k = 2 * static_cast<int32_t>(std::ceil(radius)) + 1;
    Bitmap* b = test::BitmapFromRgb(src);
    ASSERT_EQ(BitmapConvolve(b, 'g', nullptr, src.width, src.height, nullptr, radius, 0.0), 0);
    const Rgb got = test::RgbFromBitmap(b);
    BitmapFree(b);
    std::vector<double> kernel(size_t(k) * size_t(k), -1.0);
    kernel[kernel.size() / 2] = double(k) * k - 1;
    const std::string label = "radius " + std::to_string(radius);
    EXPECT_EQ(WrongKernelBytes(src, got, kernel, k, label), 0) << label;
  }
}

// Sharpen and emboss worked out pixel by pixel the plain way: the whole
// w x w kernel as its definition builds it, each channel summed over it in
// row order from 0 (edges repeated), then clamped and truncated. The
// convolution must give the same bytes: it skips the zero weights and works
// in strips, which must not change a single sum.
TEST(EffectsConvolve, SharpenAndEmbossEqualThePlainKernelSum) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  struct Case {
    char letter;
    int32_t width, height;
    double radius;
  } const cases[] = {
      {'s', 23, 31, 0.0},  {'s', 23, 31, 2.5}, {'s', 600, 9, 4.0}, {'s', 7, 40, 3.0},
      {'s', 58, 57, 28.0}, {'e', 23, 31, 0.0}, {'e', 600, 9, 3.0}, {'e', 31, 23, 11.0},
  };
  for (const Case& c : cases) {
    const Rgb src = test::TestPicture(c.width, c.height, 11);
    const int32_t k = GaussianWidth2D(c.radius, 1.0), half = k / 2;
    ASSERT_LE(k, std::min(c.width, c.height)) << c.letter << " " << c.radius;
    std::vector<double> kernel(size_t(k) * size_t(k), 0.0);
    auto at = [&](int32_t v, int32_t u) -> double& {
      return kernel[size_t(v + half) * size_t(k) + size_t(u + half)];
    };
    for (int32_t v = -half; v <= half; ++v)
      for (int32_t u = -half; u <= half; ++u) {
        const double e = std::exp(-double(u * u + v * v) / 2.0) / 6.283185307179586;
        if (c.letter == 's')
          at(v, u) = -e;
        else if (u == -v)
          at(v, u) = (u < 0 || v < 0) ? -8.0 * e : 8.0 * e;
      }
    if (c.letter == 's') {
      double sum = 0;
      for (double w : kernel) sum += w;
      at(0, 0) = -2.0 * sum;
    }
    double sum = 0;
    for (double w : kernel) sum += w;
    if (std::fabs(sum) >= 1e-10)
      for (double& w : kernel) w /= sum;
    Bitmap* b = test::BitmapFromRgb(src);
    ASSERT_EQ(BitmapConvolve(b, c.letter, nullptr, src.width, src.height, nullptr, c.radius, 1.0), 0);
    const Rgb got = test::RgbFromBitmap(b);
    BitmapFree(b);
    const std::string label = std::string(1, c.letter) + " radius " + std::to_string(c.radius) + " on " +
                              std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_EQ(WrongKernelBytes(src, got, kernel, k, label), 0) << label;
  }
}

// Oil paint worked out as its definition counts, window by window, against
// the effect for windows wide enough to take the sliding histograms: a
// picture of a few intensities (many ties) and a varied one.
TEST(EffectsOilPaint, WideWindowsPickWhatTheirCountsPick) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  for (const int levels : {3, 256}) {
    Rgb src = test::TestPicture(57, 41, 5);
    for (size_t i = 0; i < src.px.size(); ++i)
      src.px[i] = uint8_t(src.px[i] / (256 / levels) * (256 / levels));
    for (const double radius : {12.0, 15.5}) {
      const int32_t k = 2 * static_cast<int32_t>(std::ceil(radius)) + 1, half = k / 2;
      Bitmap* b = test::BitmapFromRgb(src);
      ASSERT_EQ(BitmapOilPaint(b, src.width, src.height, radius), 0);
      const Rgb got = test::RgbFromBitmap(b);
      BitmapFree(b);
      // The intensity the effect counts, of the picture's own pixel values.
      Bitmap* probe = test::BitmapFromRgb(src);
      const Rgb stored = test::RgbFromBitmap(probe);
      BitmapFree(probe);
      auto grey = [&](int32_t x, int32_t y) {
        const uint8_t* c = stored.at(std::clamp(x, 0, src.width - 1), std::clamp(y, 0, src.height - 1));
        return std::min(255u, static_cast<uint32_t>(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]));
      };
      int wrong = 0;
      for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
          uint32_t hist[256] = {};
          uint32_t best = 0;
          int32_t bx = 0, by = 0;
          for (int32_t v = -half; v <= half; ++v)
            for (int32_t u = -half; u <= half; ++u) {
              const uint32_t c = ++hist[grey(x + u, y + v)];
              if (c > best) {
                best = c;
                bx = std::clamp(x + u, 0, src.width - 1);
                by = std::clamp(y + v, 0, src.height - 1);
              }
            }
          if (std::memcmp(got.at(x, y), stored.at(bx, by), 3) != 0 && wrong++ < 5)
            ADD_FAILURE() << levels << " levels, radius " << radius << ": pixel " << x << "," << y
                          << " is not the window's pixel " << bx << "," << by;
        }
      EXPECT_EQ(wrong, 0) << levels << " levels, radius " << radius;
    }
  }
}

TEST(EffectsConvolve, OutOfMemoryLeavesThePictureUntouched) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  const Rgb src = test::TestPicture(32, 32);
  Bitmap* b = test::BitmapFromRgb(src);
  // Fail the second allocation and every later one: the first pass must not have run.
  static int calls;
  calls = 0;
  SetMemAllocFailHook([](std::size_t, void*) { return ++calls >= 2; }, nullptr);
  const int err = BitmapConvolve(b, 'b', nullptr, 32, 32, nullptr, 3.0, 1.0);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(err, ERR_MEM);
  EXPECT_EQ(test::RgbFromBitmap(b).px, src.px);
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  const int err2 = BitmapConvolve(b, 's', nullptr, 32, 32, nullptr, 2.0, 1.0);
  const int err3 = BitmapSwirl(b, nullptr, nullptr, 32, 32, 90);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(err2, ERR_MEM);
  EXPECT_EQ(err3, ERR_MEM);
  EXPECT_EQ(test::RgbFromBitmap(b).px, src.px);
  BitmapFree(b);
}

TEST(EffectsModulate, HalfTurnOfHueAndNoSaturation) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  Rgb src;
  src.width = 2;
  src.height = 1;
  src.px = {255, 0, 0, 0, 200, 100};
  Bitmap* b = test::BitmapFromRgb(src);
  ASSERT_EQ(BitmapModulate(b, 2, 1, 1.0, 1.0, 2.0), 0);
  Rgb r = test::RgbFromBitmap(b);
  EXPECT_EQ(r.px[0], 0);  // red turns to cyan (channels truncated)
  EXPECT_GE(r.px[1], 254);
  EXPECT_GE(r.px[2], 254);
  ASSERT_EQ(BitmapModulate(b, 2, 1, 1.0, 0.0, 1.0), 0);
  r = test::RgbFromBitmap(b);
  EXPECT_EQ(r.px[3], r.px[4]);
  EXPECT_EQ(r.px[4], r.px[5]);
  BitmapFree(b);
}

TEST(EffectsMonochrome, DitheredPicksLightAndDarkByIntensity) {
  for (int32_t format : {PIXFMT_BGRA32, PIXFMT_ARGB32, PIXFMT_RGB565}) {
    test::GlobalFormatGuard g(format);
    // The first pixel is the light colour.
    Rgb src;
    src.width = 16;
    src.height = 4;
    src.px.resize(16 * 4 * 3);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) {
        uint8_t* p = src.at(x, y);
        const uint8_t v = x < 8 ? 230 : 20;
        p[0] = v, p[1] = uint8_t(v - 10), p[2] = v;
      }
    Bitmap* b = test::BitmapFromRgb(src);
    ASSERT_EQ(BitmapMonochrome(b, 16, 4, 1), 0);
    const Rgb r = test::RgbFromBitmap(b);
    EXPECT_EQ(r.at(0, 0)[0], format == PIXFMT_RGB565 ? 248 : 255) << format;
    EXPECT_EQ(r.at(15, 3)[0], 0) << format;
    if (format == PIXFMT_BGRA32) {
      PixelLock l{};
      BitmapLock(b, 0, &l);
      EXPECT_EQ(static_cast<uint32_t*>(l.pixels)[0], 0x00FFFFFFu);  // alpha byte 0
      BitmapUnlock(&l);
    }
    BitmapFree(b);
  }
}

TEST(EffectsFx, PixelateBlocksAndRippleCentre) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  const Rgb src = test::TestPicture(10, 7);
  Bitmap* b = test::BitmapFromRgb(src);
  ASSERT_EQ(BitmapPixelate(b, nullptr, nullptr, 10, 7, 1), 0);
  EXPECT_EQ(test::RgbFromBitmap(b).px, src.px);
  Bitmap* alpha = AlphaNew(10, 7, 1, nullptr, BytePitch(0));
  PixelLock al{};
  BitmapLock(alpha, kLockWrite, &al);
  static_cast<uint8_t*>(al.pixels)[0] = 77;
  BitmapUnlock(&al);
  ASSERT_EQ(BitmapPixelate(b, nullptr, alpha, 10, 7, 4), 0);
  Rgb r = test::RgbFromBitmap(b);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(std::memcmp(r.at(x, y), src.at(0, 0), 3), 0);
  EXPECT_EQ(std::memcmp(r.at(9, 6), src.at(8, 4), 3), 0);  // edge blocks are cut
  BitmapLock(alpha, 0, &al);
  EXPECT_EQ(static_cast<uint8_t*>(al.pixels)[3 * al.rowLength + 3], 77);
  EXPECT_EQ(static_cast<uint8_t*>(al.pixels)[5], 0);
  BitmapUnlock(&al);
  // A block larger than the picture is cut to its smaller side.
  ASSERT_EQ(BitmapPixelate(b, nullptr, nullptr, 10, 7, 50), 0);
  r = test::RgbFromBitmap(b);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(std::memcmp(r.at(x, y), src.at(0, 0), 3), 0);
  EXPECT_EQ(std::memcmp(r.at(9, 0), src.at(4, 0), 3), 0);  // (7, 0) after the 4-pixel blocks
  AlphaFree(alpha);
  BitmapFree(b);
  // The ripple centre samples itself; a swirl leaves pixels beyond its radius.
  Bitmap* w = test::BitmapFromRgb(test::TestPicture(21, 21));
  ASSERT_EQ(BitmapWaterRipple(w, nullptr, nullptr, 21, 21, 8, 4, 0, 0.5, 0.5), 0);
  r = test::RgbFromBitmap(w);
  const Rgb orig = test::TestPicture(21, 21);
  EXPECT_EQ(std::memcmp(r.at(10, 10), orig.at(10, 10), 3), 0);
  EXPECT_NE(r.px, orig.px);
  BitmapFree(w);
  Bitmap* s = test::BitmapFromRgb(test::TestPicture(20, 20));
  ASSERT_EQ(BitmapSwirl(s, nullptr, nullptr, 20, 20, 120), 0);
  r = test::RgbFromBitmap(s);
  const Rgb o2 = test::TestPicture(20, 20);
  EXPECT_EQ(std::memcmp(r.at(0, 0), o2.at(0, 0), 3), 0);
  EXPECT_EQ(std::memcmp(r.at(19, 19), o2.at(19, 19), 3), 0);
  EXPECT_NE(r.px, o2.px);
  BitmapFree(s);
}

// A w x h source, destination and second image with the ripple and swirl
// tables, and the kernel record over them.
struct KernelStage {
  KernelStage(int32_t width, int32_t height)
      : w(width),
        h(height),
        src(size_t(w) * h),
        dst(size_t(w) * h),
        second(size_t(w) * h),
        sine(kFxSineEntries),
        cosine(kFxSineEntries),
        dist(size_t(w) * h) {
    r.src = src.data();
    r.srcPitch = PixelPitch(w);
    r.dst = dst.data();
    r.dstPitch = PixelPitch(w);
    r.width = w;
    r.height = h;
    r.sine = sine.data();
    r.cosine = cosine.data();
    r.distance = dist.data();
  }
  KernelStage(const KernelStage&) = delete;
  void MixIntoSecond(bool on) {
    r.second = on ? second.data() : nullptr;
    r.secondPitch = PixelPitch(w);
  }
  int32_t w, h;
  std::vector<uint32_t> src, dst, second;
  std::vector<double> sine, cosine;
  std::vector<uint32_t> dist;
  FxRecord r;
};

// Distances in a picture wider than 46340 pixels square past 32 bits; the
// table still holds each whole distance, and a huge amplitude moves pixels
// no further than the edges.
TEST(EffectsFx, RippleDistancesOfWidePictures) {
  KernelStage k(70000, 3);
  FxRecord& r = k.r;
  r.centreX = 0;
  r.centreY = 0;
  RippleSetup(r);
  for (const int32_t x : {0, 3, 46340, 46341, 69999}) EXPECT_EQ(k.dist[size_t(x)], uint32_t(x)) << x;
  EXPECT_EQ(k.dist[size_t(2) * 70000 + 69999], 69999u);  // floor(sqrt(69999^2 + 4))
  EXPECT_EQ(r.farthest, 69999u);
  for (size_t i = 0; i < k.src.size(); ++i) k.src[i] = uint32_t(i % 70000);
  r.amplitude = 1e308;
  r.wavelength = 1e308;
  RippleRender32(r, -1);
  // Each pixel stays (no displacement, or none that is a number) or comes
  // from an edge column.
  int wrong = 0;
  for (size_t i = 0; i < k.dst.size(); ++i) {
    const uint32_t v = k.dst[i];
    wrong += !(v == uint32_t(i % 70000) || v == 0 || v == 69999);
  }
  EXPECT_EQ(wrong, 0);
}

TEST(EffectsFx, TransitionFrameZeroShowsTheSecondImage) {
  KernelStage k(12, 9);
  for (size_t i = 0; i < k.src.size(); ++i) {
    k.src[i] = 0x00102030u * uint32_t(i % 5);
    k.second[i] = 0x00FF8040u - uint32_t(i);
  }
  k.MixIntoSecond(true);
  FxRecord& r = k.r;
  const std::vector<uint32_t>& dst = k.dst;
  const std::vector<uint32_t>& second = k.second;
  r.halfFrames = 10;
  RippleSetup(r);
  RippleRender32(r, 0);
  EXPECT_EQ(dst, second);
  SwirlSetup(r);
  SwirlRender32(r, 0);
  EXPECT_EQ(dst, second);
}

// Where the ripple and the swirl take each pixel from, worked out pixel by
// pixel from the distance and the tables: the kernels must move every pixel
// exactly there.
TEST(EffectsFx, RippleAndSwirlTakeEachPixelFromWhereTheFormulaSays) {
  struct Size {
    int32_t w, h;
  };
  for (const Size size : {Size{64, 48}, Size{47, 65}, Size{201, 3}, Size{1, 1}, Size{9, 130}}) {
    const int32_t w = size.w, h = size.h;
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    KernelStage k(w, h);
    std::vector<uint32_t> from(size_t(w) * h);
    for (size_t i = 0; i < k.src.size(); ++i) {
      k.src[i] = uint32_t(i);
      k.second[i] = 0x00FF8040u - uint32_t(i);
    }
    FxRecord& r = k.r;
    const std::vector<uint32_t>& src = k.src;
    const std::vector<uint32_t>& dst = k.dst;
    const std::vector<uint32_t>& second = k.second;
    const std::vector<double>& sine = k.sine;
    const std::vector<double>& cosine = k.cosine;
    const std::vector<uint32_t>& dist = k.dist;
    r.halfFrames = 25;
    r.wavelength = 16.0;
    r.amplitudePerFrame = 0.05;
    // `from` holds the index each pixel must come from; a transition frame
    // also mixes it into the second image by its level.
    auto expect = [&](const std::function<void()>& render, int32_t level) {
      render();
      int wrong = 0;
      for (size_t i = 0; i < dst.size(); ++i) wrong += dst[i] != src[from[i]];
      EXPECT_EQ(wrong, 0);
      if (level < 0) return;
      k.MixIntoSecond(true);
      render();
      k.MixIntoSecond(false);
      wrong = 0;
      for (size_t i = 0; i < dst.size(); ++i) {
        const uint32_t a = src[from[i]], b = second[i];
        wrong += dst[i] != Pack32(Blend(Red32(b), Red32(a), level), Blend(Green32(b), Green32(a), level),
                                  Blend(Blue32(b), Blue32(a), level));
      }
      EXPECT_EQ(wrong, 0);
    };
    RippleSetup(r);
    // Transition frames, then a brush's own amplitude and phase (-1).
    for (const int32_t frame : {1, 13, 25, 37, 49, -1}) {
      SCOPED_TRACE(frame);
      r.amplitude = 3.5;
      r.phase = 2.25;
      const double amplitude = frame >= 0 ? std::min(frame, 50 - frame) * 0.05 : r.amplitude;
      const double phase = frame >= 0 ? frame : r.phase;
      const double R = r.radius > 0 ? r.radius : 1.0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const double d = dist[size_t(y) * w + x];
          double angle = std::fmod(-phase + (d / 16.0) * 6.28318530717959, 6.28318530717959);
          if (angle < 0) angle += 6.28318530717959;
          const int32_t k = std::clamp(static_cast<int32_t>(angle / 0.001), 0, kFxSineEntries - 1);
          double D = (R - d) / R * amplitude * sine[size_t(k)];
          if (d != 0) D *= 16.0 / d;
          const int32_t sx = std::clamp(static_cast<int32_t>(x + (x - r.cx) * D), 0, w - 1);
          const int32_t sy = std::clamp(static_cast<int32_t>(y + (y - r.cy) * D), 0, h - 1);
          from[size_t(y) * w + x] = size_t(sy) * w + sx;
        }
      expect([&] { RippleRender32(r, frame); }, frame >= 0 ? frame * 255 / 50 : -1);
    }
    SwirlSetup(r);
    // Transition frames, then a brush's angles (a negative one takes sin and cos).
    for (const int32_t frame : {1, 200, 359, 500, -1, -2}) {
      SCOPED_TRACE(frame);
      r.angle = frame == -1 ? 250.0 : -130.0;
      const double degrees = frame >= 0 ? (frame < 360 ? frame : 720 - frame) : r.angle;
      const double turn = degrees * 0.017453292519943295;
      const double cx = w / 2.0, cy = h / 2.0, R = std::max(cx, cy);
      const double fx = w > h ? 1.0 : double(h) / w, fy = w > h ? double(w) / h : 1.0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const double dx = (x - cx) * fx, dy = (y - cy) * fy;
          const double r2 = dx * dx + dy * dy;
          int32_t px = x, py = y;
          if (r2 < R * R) {
            const double f = 1.0 - IntSqrt(static_cast<int32_t>(r2)) / R;
            const double theta = turn * f * f;
            double sn, cs;
            if (turn >= 0) {
              const int32_t k = std::clamp(static_cast<int32_t>(theta / 0.001), 0, kFxSineEntries - 1);
              sn = sine[size_t(k)];
              cs = cosine[size_t(k)];
            } else {
              sn = std::sin(theta);
              cs = std::cos(theta);
            }
            px = std::clamp(static_cast<int32_t>((cs * dx - sn * dy) / fx + cx), 0, w - 1);
            py = std::clamp(static_cast<int32_t>((sn * dx + cs * dy) / fy + cy), 0, h - 1);
          }
          from[size_t(y) * w + x] = size_t(py) * w + px;
        }
      expect([&] { SwirlRender32(r, frame >= 0 ? frame : -1); }, frame >= 0 ? frame * 255 / 720 : -1);
    }
  }
}

TEST(EffectsFx, RollCopiesTheTableLinesThroughTheMask) {
  const int32_t w = 4, h = 6;
  std::vector<uint32_t> src(w * h), dst(w * h, 0xEEEEEE);
  for (int i = 0; i < w * h; ++i) src[size_t(i)] = uint32_t(i / w) * 0x10 + uint32_t(i % w);
  uint8_t srcMask[6 * 2] = {}, dstMask[6 * 2] = {};
  for (int y = 0; y < h; ++y) srcMask[y * 2] = 0xA0;  // columns 0 and 2
  FxRecord fx;
  fx.src = src.data();
  fx.srcPitch = PixelPitch(w);
  fx.dst = dst.data();
  fx.dstPitch = PixelPitch(w);
  fx.srcMask = srcMask;
  fx.srcMaskPitch = BytePitch(2);
  fx.dstMask = dstMask;
  fx.dstMaskPitch = BytePitch(2);
  fx.width = w;
  fx.height = h;
  // Window 3 ending at line 1: lines -1 (skipped), 0 and 1; step 2 pi / 3.
  const double step = 6.283185307179586 / 3;
  const double table[3] = {0, 2 * step + 0.1, 3 * step};  // sources 1 + 0, 1 + 2, 1 + 3
  RollRecord roll;
  roll.fx = fx;
  roll.window = 3;
  roll.position = 1;
  roll.table = table;
  RollKernel(roll);
  EXPECT_EQ(roll.firstLine, 0);
  EXPECT_EQ(roll.linesCopied, 2);
  // Line 0 took source line 3, line 1 source line 4, only where the mask is set.
  EXPECT_EQ(dst[0], 0x30u);
  EXPECT_EQ(dst[1], 0xEEEEEEu);
  EXPECT_EQ(dst[2], 0x32u);
  EXPECT_EQ(dst[4], 0x40u);
  EXPECT_EQ(dstMask[0], 0xA0);
  EXPECT_EQ(dst[8], 0xEEEEEEu);  // line 2 is outside the window
  RollRecord none = roll;
  none.position = -5;
  RollKernel(none);
  EXPECT_EQ(none.firstLine, -100000);
  EXPECT_EQ(none.linesCopied, 0);
}

TEST(EffectsMix, BlendsTheFirstIntoTheSecondWhereTheMaskIsSet) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  test::Rgb one, two;
  one.width = two.width = 4;
  one.height = two.height = 2;
  one.px.assign(24, 200);
  two.px.assign(24, 40);
  Bitmap* a = test::BitmapFromRgb(one);
  Bitmap* b = test::BitmapFromRgb(two);
  Bitmap* mask = MaskNew(a, 4, 2, 1, nullptr, BytePitch(0));
  PixelLock ml{};
  BitmapLock(mask, kLockWrite, &ml);
  static_cast<uint8_t*>(ml.pixels)[0] = 0x40;  // only (1, 0)
  BitmapUnlock(&ml);
  ASSERT_EQ(BitmapMix(a, b, mask, 0, 0, 0, 0, 4, 2, 64, nullptr, 0, 0), 0);
  const test::Rgb r = test::RgbFromBitmap(b);
  EXPECT_EQ(r.at(1, 0)[0], 200 + (((255 - 64) * (40 - 200)) >> 8));
  EXPECT_EQ(r.at(0, 0)[0], 40);
  EXPECT_EQ(r.at(1, 1)[0], 40);
  EXPECT_EQ(BitmapMix(a, nullptr, nullptr, 0, 0, 0, 0, 4, 2, 64, nullptr, 0, 0), ERR_LOCKBMAP);
  MaskFree(mask);
  BitmapFree(b);
  BitmapFree(a);
}

TEST(EffectsShadow, BorderPlaneIsPaddedBlurredAndSolidified) {
  Bitmap* plane = BitmapShadowBorder(nullptr, nullptr, 0, 0, 10, 6, 200, 0, 0, 3.0, 1.0);
  ASSERT_NE(plane, nullptr);
  PixelLock l{};
  BitmapLock(plane, 0, &l);
  EXPECT_EQ(l.width, 16);
  EXPECT_EQ(l.height, 12);
  const auto* p = static_cast<uint8_t*>(l.pixels);
  EXPECT_GE(p[6 * l.rowLength + 8], 195);  // the middle keeps about the value (sums are truncated)
  EXPECT_LE(p[6 * l.rowLength + 8], 200);
  EXPECT_EQ(p[0], 0);                    // three pixels out stays clear
  EXPECT_GT(p[6 * l.rowLength + 2], 0);  // the edge is soft
  EXPECT_LT(p[6 * l.rowLength + 2], 200);
  BitmapUnlock(&l);
  AlphaFree(plane);
  Bitmap* solid = BitmapShadowBorder(nullptr, nullptr, 0, 0, 10, 6, 200, 1, 0, 3.0, 1.0);
  ASSERT_NE(solid, nullptr);
  BitmapLock(solid, 0, &l);
  for (int32_t i = 0; i < l.rowLength * l.height; ++i) {
    const uint8_t v = static_cast<uint8_t*>(l.pixels)[i];
    EXPECT_TRUE(v == 0 || v == 255) << i;
  }
  BitmapUnlock(&l);
  AlphaFree(solid);
}

// The shadow maker's plane blur gives byte for byte what the colour blur
// gives a grey picture of the same plane: shapes from an alpha plane and a
// mask, radii and sigmas small and wide, with and without a second blur.
TEST(EffectsShadow, PlaneBlurMatchesTheColourBlurOfItsGreyPicture) {
  struct Case {
    int32_t w, h;
    double radius, sigma;
  };
  const Case cases[] = {
      {14, 9, 3, 1}, {30, 20, 5, 5.0 / 3}, {7, 40, 12, 30}, {16, 16, 60, 20}, {5, 3, 2.5, 0.2}};
  for (const Case& c : cases) {
    // A shape with holes and soft values in an alpha plane.
    Bitmap* shape = AlphaNew(c.w, c.h, 1, nullptr, BytePitch(0));
    ASSERT_NE(shape, nullptr);
    {
      PixelLock l{};
      ASSERT_NE(BitmapLock(shape, kLockWrite, &l), 0);
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          static_cast<uint8_t*>(l.pixels)[y * l.rowLength + x] =
              uint8_t((x * 7 + y * 13) % 5 == 0 ? 0 : 40 + (x * y) % 200);
      BitmapUnlock(&l);
    }
    const int32_t r = static_cast<int32_t>(c.radius), w = c.w + 2 * r, h = c.h + 2 * r;
    Bitmap* plane = BitmapShadowBorder(shape, nullptr, 0, 0, c.w, c.h, 255, 0, 0, c.radius, c.sigma);
    ASSERT_NE(plane, nullptr);
    // The reference: the plane before blurring as a grey picture, blurred.
    Bitmap* grey = BitmapNew(w, h, 0, nullptr);
    ASSERT_NE(grey, nullptr);
    BitmapFillRect(grey, 0, 0, w, h, 0);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        PixelLock l{};
        ASSERT_NE(BitmapLock(shape, 0, &l), 0);
        const uint8_t v = static_cast<uint8_t*>(l.pixels)[y * l.rowLength + x] != 0 ? 255 : 0;
        BitmapUnlock(&l);
        BitmapWritePixel(grey, x + r, y + r, uint32_t(v) * 0x010101u, 0);
      }
    ASSERT_EQ(BitmapConvolve(grey, 'b', nullptr, w, h, nullptr, c.radius, c.sigma), 0);
    PixelLock l{};
    ASSERT_NE(BitmapLock(plane, 0, &l), 0);
    int differ = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        differ +=
            static_cast<uint8_t*>(l.pixels)[y * l.rowLength + x] != (BitmapReadPixel(grey, x, y, 0) & 0xFF);
    BitmapUnlock(&l);
    EXPECT_EQ(differ, 0) << c.w << "x" << c.h << " radius " << c.radius << " sigma " << c.sigma;
    BitmapFree(grey);
    AlphaFree(plane);
    AlphaFree(shape);
  }
}

// Radii past the widest the effects take, sizes that cannot be grown and
// radii that are no numbers make no plane; the widest does.
TEST(EffectsShadow, RadiusBeyondTheWidestMakesNoPlane) {
  for (const double r :
       {256.0, 2147483647.0, 2147483648.0, 9007199254740992.0, 1e308, HUGE_VAL, std::nan("")})
    EXPECT_EQ(BitmapShadowBorder(nullptr, nullptr, 0, 0, 14, 14, 255, 1, 0, r, r / 3), nullptr) << r;
  EXPECT_EQ(BitmapShadowBorder(nullptr, nullptr, 0, 0, kMaxBitmapSide, 1, 255, 1, 0, 1, 1), nullptr);
  Bitmap* plane = BitmapShadowBorder(nullptr, nullptr, 0, 0, 14, 14, 255, 1, 0, kMaxEffectRadius, 85);
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(BitmapGetAttr(plane, BMATTR_WIDTH), 14 + 2 * kMaxEffectRadius);
  EXPECT_EQ(BitmapGetAttr(plane, BMATTR_HEIGHT), 14 + 2 * kMaxEffectRadius);
  AlphaFree(plane);
}

// The blurs refuse a radius past the widest, and a sigma whose square is
// infinite blurs with equal weights instead of turning the pixels to NaN.
TEST(EffectsBlur, RadiusAndSigmaLimits) {
  Bitmap* b = BitmapNew(8, 8, 0, nullptr);
  ASSERT_NE(b, nullptr);
  BitmapFillRect(b, 0, 0, 4, 8, 0xFFFFFF);
  for (const double r : {256.0, 1e308, HUGE_VAL, std::nan("")}) {
    EXPECT_EQ(BitmapConvolve(b, 'b', nullptr, 8, 8, nullptr, r, 1.0), ERR_WRONGUSAGE) << r;
    EXPECT_EQ(BitmapOilPaint(b, 8, 8, r), ERR_WRONGUSAGE) << r;
  }
  // Kernels too wide for the picture leave sharpen, edge and emboss at
  // nothing to do, however wide.
  for (const char letter : {'s', 'g', 'e'})
    EXPECT_EQ(BitmapConvolve(b, letter, nullptr, 8, 8, nullptr, 1e308, 1.0), 0) << letter;
  Bitmap* flat = BitmapNew(8, 8, 0, nullptr);
  ASSERT_NE(flat, nullptr);
  BitmapFillRect(flat, 0, 0, 4, 8, 0xFFFFFF);
  ASSERT_EQ(BitmapConvolve(b, 'b', nullptr, 8, 8, nullptr, 2, 1e300), 0);
  ASSERT_EQ(BitmapConvolve(flat, 'b', nullptr, 8, 8, nullptr, 2, 1e150), 0);
  EXPECT_EQ(BitmapReadPixel(b, 3, 3, 0), BitmapReadPixel(flat, 3, 3, 0));
  EXPECT_GT(BitmapReadPixel(b, 3, 3, 0) & 0xFF, 140u);  // about 3 x 255 / 5
  EXPECT_LT(BitmapReadPixel(b, 3, 3, 0) & 0xFF, 160u);
  BitmapFree(flat);
  BitmapFree(b);
}

// --- ImageMagick ----------------------------------------------------------------

class EffectsImageMagick : public ::testing::Test {
 protected:
  void SetUp() override {
    QZ_REQUIRE_TOOLS("convert");
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(test::Run(
        {"convert", "-seed", "11", "-size", "96x80", "plasma:fractal", "-depth", "8", dir_ / "src.ppm"}));
    ASSERT_TRUE(test::ReadPpm(dir_ / "src.ppm", &src_));
  }
  Rgb Reference(const std::vector<std::string>& args) {
    Rgb ref;
    std::vector<std::string> command = {"convert", dir_ / "src.ppm"};
    command.insert(command.end(), args.begin(), args.end());
    command.insert(command.end(), {"-depth", "8", dir_ / "ref.ppm"});
    EXPECT_TRUE(test::Run(command));
    EXPECT_TRUE(test::ReadPpm(dir_ / "ref.ppm", &ref));
    return ref;
  }
  template <typename F>
  Rgb Ours(F effect) {
    test::GlobalFormatGuard g(PIXFMT_BGRA32);
    Bitmap* b = test::BitmapFromRgb(src_);
    EXPECT_EQ(effect(b), 0);
    Rgb out = test::RgbFromBitmap(b);
    BitmapFree(b);
    return out;
  }
  test::TempDir dir_;
  Rgb src_;
};

TEST_F(EffectsImageMagick, SolarizeIsByteExact) {
  const Rgb ref = Reference({"-solarize", "32896"});  // 128 on the 16-bit scale
  const Rgb got = Ours([](Bitmap* b) { return BitmapSolarize(b, 96, 80, 128); });
  EXPECT_EQ(got.px, ref.px);
}

// The 3 x 3 emboss kernel of radius 1 and sigma 1, normalised, in ImageMagick's notation.
std::string EmbossKernel() {
  const double side = -8.0 * std::exp(-1.0) / (2 * M_PI), centre = 8.0 / (2 * M_PI);
  const double sum = 2 * side + centre;
  char text[256];
  std::snprintf(text, sizeof text, "3x3: 0,0,%.17g 0,%.17g,0 %.17g,0,0", side / sum, centre / sum,
                side / sum);
  return text;
}

TEST_F(EffectsImageMagick, FiltersAgreeWithinTolerance) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int (*run)(Bitmap*);
  } cases[] = {
      {"blur",
       {"-blur", "3x1"},
       [](Bitmap* b) { return BitmapConvolve(b, 'b', nullptr, 96, 80, nullptr, 3, 1); }},
      {"sharpen",
       {"-sharpen", "2x1"},
       [](Bitmap* b) { return BitmapConvolve(b, 's', nullptr, 96, 80, nullptr, 2, 1); }},
      {"edge",
       {"-edge", "1"},
       [](Bitmap* b) { return BitmapConvolve(b, 'g', nullptr, 96, 80, nullptr, 1, 0); }},
      // ImageMagick's -emboss equalises its result afterwards, which this
      // effect does not: compare with ImageMagick applying the same kernel.
      {"emboss",
       {"-morphology", "Correlate", EmbossKernel()},
       [](Bitmap* b) { return BitmapConvolve(b, 'e', nullptr, 96, 80, nullptr, 1, 1); }},
  };
  for (const auto& c : cases) {
    const Rgb ref = Reference(c.args);
    const Rgb got = Ours(c.run);
    ASSERT_EQ(got.px.size(), ref.px.size());
    const Diff d = Compare(got, ref);
    std::printf("[ measure ] %-9s MAE %.3f (%.2f%% of range) PSNR %.2f dB\n", c.name, d.mae, d.mae / 2.55,
                d.psnr);
    EXPECT_LE(d.mae, 0.02 * 255) << c.name;
    EXPECT_GE(d.psnr, 35.0) << c.name;
  }
}

// These follow their own definitions where ImageMagick's differ: charcoal
// greys before finding edges and normalises by one intensity histogram,
// sepia normalises by one intensity histogram, oil paint bins truncated
// intensities (ImageMagick rounds). The measured distance is printed and
// bounded so that a regression still shows.
TEST_F(EffectsImageMagick, FiltersWithOwnDefinitionsStayNearImageMagick) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int (*run)(Bitmap*);
    double maxMae, minPsnr;
  } cases[] = {
      {"charcoal",
       {"-intensity", "Rec601Luma", "-charcoal", "1x0.5"},
       [](Bitmap* b) { return BitmapCharcoal(b, nullptr, 96, 80, 1, 0.5); },
       25.0,
       17.0},
      {"sepia",
       {"-intensity", "Rec601Luma", "-sepia-tone", "80%"},
       [](Bitmap* b) { return BitmapSepia(b, 96, 80, 204); },
       12.0,
       24.0},
      {"oil paint",
       {"-intensity", "Rec601Luma", "-paint", "2"},
       [](Bitmap* b) { return BitmapOilPaint(b, 96, 80, 2); },
       9.0,
       24.0},
  };
  for (const auto& c : cases) {
    const Rgb ref = Reference(c.args);
    const Rgb got = Ours(c.run);
    ASSERT_EQ(got.px.size(), ref.px.size());
    const Diff d = Compare(got, ref);
    std::printf("[ measure ] %-9s MAE %.3f (%.2f%% of range) PSNR %.2f dB\n", c.name, d.mae, d.mae / 2.55,
                d.psnr);
    EXPECT_LE(d.mae, c.maxMae) << c.name;
    EXPECT_GE(d.psnr, c.minPsnr) << c.name;
  }
}

TEST(EffectsOwnValues, SepiaCharcoalAndOilPaint) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  // Sepia of a uniform grey 100 with threshold 204: the tone step, then a
  // normalise that finds one level (no change) and one contrast step.
  Rgb grey;
  grey.width = grey.height = 6;
  grey.px.assign(6 * 6 * 3, 100);
  Bitmap* b = test::BitmapFromRgb(grey);
  ASSERT_EQ(BitmapSepia(b, 6, 6, 204), 0);
  int32_t r = 151, gg = 117, bb = 66;  // trunc(i + 255 - t), trunc(i + 255 - 7t/6), trunc(i - t/6)
  ContrastHsb(1, &r, &gg, &bb);
  const Rgb s = test::RgbFromBitmap(b);
  EXPECT_EQ(s.px[0], r);
  EXPECT_EQ(s.px[1], gg);
  EXPECT_EQ(s.px[2], bb);
  BitmapFree(b);
  // Charcoal of a uniform picture: no edges, inverted to white.
  Bitmap* c = test::BitmapFromRgb(test::TestPicture(8, 8));
  Bitmap* u = test::BitmapFromRgb(grey);
  ASSERT_EQ(BitmapCharcoal(u, nullptr, 6, 6, 1, 0.5), 0);
  for (uint8_t v : test::RgbFromBitmap(u).px) EXPECT_EQ(v, 255);
  BitmapFree(u);
  BitmapFree(c);
  // Oil paint over rows of three grey levels repeating: every 3 x 3
  // neighbourhood holds each level three times, and the level that reached
  // three first (the top row) wins, so the picture moves down by one row.
  Rgb rows;
  rows.width = 9;
  rows.height = 9;
  rows.px.resize(9 * 9 * 3);
  const uint8_t levels[3] = {30, 120, 210};
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) std::memset(rows.at(x, y), levels[y % 3], 3);
  Bitmap* o = test::BitmapFromRgb(rows);
  ASSERT_EQ(BitmapOilPaint(o, 9, 9, 1), 0);
  const Rgb out = test::RgbFromBitmap(o);
  for (int y = 1; y < 8; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(out.at(x, y)[0], levels[(y + 2) % 3]) << x << "," << y;
  BitmapFree(o);
}

TEST(EffectsConvolve, EveryAllocationFailureLeavesThePictureUntouched) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  const Rgb src = test::TestPicture(24, 24);
  Bitmap* b = test::BitmapFromRgb(src);
  Bitmap* mask = MaskNew(b, 24, 24, 1, nullptr, BytePitch(0));
  ASSERT_NE(mask, nullptr);
  // Each run works on a fresh copy; a failed run must not have touched it.
  struct Case {
    const char* name;
    std::function<int(Bitmap*)> run;
  };
  const Case cases[] = {
      {"blur", [](Bitmap* p) { return BitmapConvolve(p, 'b', nullptr, 24, 24, nullptr, 3.0, 1.0); }},
      {"sharpen", [](Bitmap* p) { return BitmapConvolve(p, 's', nullptr, 24, 24, nullptr, 2.0, 1.0); }},
      {"swirl", [&](Bitmap* p) { return BitmapSwirl(p, mask, nullptr, 24, 24, 90); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap* copy = test::BitmapFromRgb(src);
    const int allocations = test::SweepAllocationFailures(
        [&] {
          const int err = c.run(copy);
          if (err != 0) {
            EXPECT_EQ(test::RgbFromBitmap(copy).px, src.px);
          }
          return err;
        },
        {ERR_MEM});
    EXPECT_GT(allocations, 0);
    BitmapFree(copy);
  }
  MaskFree(mask);
  BitmapFree(b);
}

}  // namespace
}  // namespace qz
