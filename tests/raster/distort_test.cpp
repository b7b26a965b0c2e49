// Distortions: fitting, result geometry beside ImageMagick's +distort,
// argument errors and the resampler's treatment of edges and holes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "base/error_codes.h"
#include "raster/distort.h"
#include "raster_test_util.h"
#include "xform_tools.h"
#include "support/ref_tools.h"

namespace qz {
namespace {

DistortRequest Fit(int32_t method, std::vector<double> args, int32_t w, int32_t h) {
  static std::vector<double> keep;
  keep = std::move(args);
  DistortRequest r;
  r.method = method;
  r.args = keep.data();
  r.argCount = int32_t(keep.size());
  r.source[0] = w;
  r.source[1] = h;
  DistortDriver(r);
  return r;
}

TEST(DistortFit, FullArcIsARing) {
  const DistortRequest r = Fit(DISTORT_ARC, {360}, 100, 20);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.width, 52);
  EXPECT_EQ(r.height, 52);
  EXPECT_EQ(r.xOffset, -26);
  EXPECT_EQ(r.yOffset, -26);
  // Outer radius: width / 2 pi + (height - 1) / 2.
  EXPECT_NEAR(r.coeffs[2], 100 / (2 * M_PI) + 9.5, 1e-9);
}

TEST(DistortFit, AnArcOfManyTurnsIsARingAndEnds) {
  for (double degrees : {720.0, 1e6}) {
    const DistortRequest r = Fit(DISTORT_ARC, {degrees}, 100, 20);
    ASSERT_EQ(r.error, 0) << degrees;
    EXPECT_EQ(r.width, r.height) << degrees;
  }
  // Past the precision of the angle steps the fit still ends with a picture.
  const DistortRequest r = Fit(DISTORT_ARC, {1e300}, 100, 20);
  EXPECT_EQ(r.error, 0);
  EXPECT_GT(r.width, 0);
}

TEST(DistortFit, BadNumbersAreWrongUsage) {
  struct Case {
    int32_t method;
    std::vector<double> args;
  } cases[] = {
      {DISTORT_ARC, {0}},
      {DISTORT_ARC, {90, 0, 0.0}},  // top radius below 1e-6
      {DISTORT_POLAR, {10, 2, 5}},  // three numbers
      {DISTORT_POLAR, {1, 2, 3, 4, 5, 6, 7}},
      {DISTORT_POLAR, {8, 8}},              // inner equals outer
      {DISTORT_POLAR, {8, -0.5}},           // inner below zero
      {DISTORT_BARREL, {0.1, 0, 0, 1, 5}},  // five numbers
      {DISTORT_BARREL, {0.1, 0, 0}},
      // Collinear result points cannot be fitted.
      {DISTORT_PERSPECTIVE, {0, 0, 0, 0, 10, 0, 1, 1, 0, 10, 2, 2, 10, 10, 3, 3}},
      {7, {1, 2, 3}},
      // Corners sent far past any picture, or to no number at all.
      {DISTORT_PERSPECTIVE, {0, 0, NAN, 0, 39, 0, 40, 0, 0, 29, 0, 30, 39, 29, 40, 30}},
      {DISTORT_PERSPECTIVE, {0, 0, -1e9, 0, 39, 0, 1e9, 0, 0, 29, -1e9, 30, 39, 29, 1e9, 30}},
  };
  for (const auto& c : cases) {
    const DistortRequest r = Fit(c.method, c.args, 40, 30);
    EXPECT_EQ(r.error, ERR_WRONGUSAGE) << "method " << c.method << " with " << c.args.size() << " numbers";
  }
  // The entry point answers the same, making nothing.
  Bitmap* b = BitmapNew(40, 30, 0, nullptr);
  Bitmap* out = nullptr;
  const double zero = 0;
  EXPECT_EQ(BitmapSetDistort(b, nullptr, nullptr, 40, 30, DISTORT_ARC, 1, &zero, 1, &out, nullptr, nullptr,
                             nullptr, nullptr),
            ERR_WRONGUSAGE);
  EXPECT_EQ(out, nullptr);
  BitmapFree(b);
}

// Results are held to max(2^24, 4 x source) pixels: a polar radius of 9999
// on a 16 x 16 brush (20000 x 20000 pixels) is refused, while the same
// budget leaves room for a 4096 x 4096 result, and a large source may grow
// to four times its size.
TEST(DistortFit, ResultsBeyondThePixelBudgetAreRefused) {
  EXPECT_EQ(Fit(DISTORT_POLAR, {9999}, 16, 16).error, ERR_WRONGUSAGE);
  EXPECT_EQ(Fit(DISTORT_POLAR, {2147483647.0}, 16, 16).error, ERR_WRONGUSAGE);
  DistortRequest r = Fit(DISTORT_POLAR, {2047}, 16, 16);
  ASSERT_EQ(r.error, 0);
  EXPECT_LE(int64_t{r.width} * r.height, int64_t{1} << 24);
  EXPECT_EQ(Fit(DISTORT_POLAR, {2100}, 16, 16).error, ERR_WRONGUSAGE);
  r = Fit(DISTORT_POLAR, {2100}, 3000, 3000);
  EXPECT_EQ(r.error, 0);
  Bitmap* b = BitmapNew(16, 16, 0, nullptr);
  Bitmap* out = nullptr;
  const double radius = 9999;
  EXPECT_EQ(BitmapSetDistort(b, nullptr, nullptr, 16, 16, DISTORT_POLAR, 1, &radius, 1, &out, nullptr,
                             nullptr, nullptr, nullptr),
            ERR_WRONGUSAGE);
  EXPECT_EQ(out, nullptr);
  BitmapFree(b);
}

TEST(DistortFit, PolarRadiusDefaults) {
  // Outer radius 0: the distance to the nearest edge; -1: to the farthest corner.
  DistortRequest r = Fit(DISTORT_POLAR, {0}, 100, 20);
  ASSERT_EQ(r.error, 0);
  EXPECT_DOUBLE_EQ(r.coeffs[0], 10.0);
  r = Fit(DISTORT_POLAR, {-1}, 100, 20);
  ASSERT_EQ(r.error, 0);
  EXPECT_DOUBLE_EQ(r.coeffs[0], std::sqrt(50.0 * 50 + 10 * 10));
}

TEST(DistortGeometry, MatchesImageMagickDistort) {
  QZ_REQUIRE_TOOLS("convert");
  struct Case {
    const char* im;  // ImageMagick's +distort method and its arguments
    const char* imArgs;
    int32_t method;
    std::vector<double> args;
    int32_t w, h;
  } cases[] = {
      {"Arc", "360", DISTORT_ARC, {360}, 100, 20},
      {"Arc", "60", DISTORT_ARC, {60}, 64, 32},
      {"Arc", "120 45 30 10", DISTORT_ARC, {120, 45, 30, 10}, 64, 32},
      {"Arc", "270 -30 40", DISTORT_ARC, {270, -30, 40}, 80, 24},
      {"Polar", "0", DISTORT_POLAR, {0}, 100, 20},
      {"Polar", "-1", DISTORT_POLAR, {-1}, 64, 48},
      {"Polar", "30 5", DISTORT_POLAR, {30, 5}, 64, 48},
      {"Polar", "25 0 20 30 -90 90", DISTORT_POLAR, {25, 0, 20, 30, -90, 90}, 64, 48},
      {"Barrel", "0.1 0 0 0.9", DISTORT_BARREL, {0.1, 0, 0, 0.9}, 100, 20},
      {"Barrel", "0.2 0.1 0 0.7 30 10", DISTORT_BARREL, {0.2, 0.1, 0, 0.7, 30, 10}, 64, 48},
      {"Perspective",
       "0,0 5,3 99,0 90,10 0,19 2,30 99,19 95,25",
       DISTORT_PERSPECTIVE,
       {0, 0, 5, 3, 99, 0, 90, 10, 0, 19, 2, 30, 99, 19, 95, 25},
       100,
       20},
      {"Perspective",
       "0,0 -10,-4 63,0 70,8 0,47 3,60 63,47 50,40",
       DISTORT_PERSPECTIVE,
       {0, 0, -10, -4, 63, 0, 70, 8, 0, 47, 3, 60, 63, 47, 50, 40},
       64,
       48},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.im) + " '" + c.imArgs + "'";
    std::string info;
    test::RunTool(
        {"convert", "-size", std::to_string(c.w) + "x" + std::to_string(c.h), "xc:red", "-virtual-pixel",
         "transparent", "+distort", c.im, c.imArgs, "-format", "%w %h %X %Y", "info:"},
        &info);
    int w = 0, h = 0, x = 0, y = 0;
    const int n = std::sscanf(info.c_str(), "%d %d %d %d", &w, &h, &x, &y);
    ASSERT_EQ(n, 4) << name;
    const DistortRequest r = Fit(c.method, c.args, c.w, c.h);
    ASSERT_EQ(r.error, 0) << name;
    EXPECT_EQ(r.width, w) << name;
    EXPECT_EQ(r.height, h) << name;
    EXPECT_EQ(r.xOffset, x) << name;
    EXPECT_EQ(r.yOffset, y) << name;
  }
}

struct Out {
  Bitmap* b = nullptr;
  Bitmap* m = nullptr;
  Bitmap* a = nullptr;
  int32_t w = 0, h = 0;
  ~Out() {
    BitmapFree(b);
    MaskFree(m);
    AlphaFree(a);
  }
};

TEST(DistortResample, IdentityBarrelCopiesExactly) {
  for (int32_t format : {PIXFMT_BGRA32, PIXFMT_RGB565, PIXFMT_RGB24}) {
    test::GlobalFormatGuard g(format);
    test::Rgb src = test::TestPicture(33, 21, 4);
    if (format == PIXFMT_RGB565)
      for (size_t i = 0; i < src.px.size(); ++i) src.px[i] &= (i % 3 == 1) ? 0xFC : 0xF8;
    Bitmap* b = test::BitmapFromRgb(src);
    const double k[4] = {0, 0, 0, 1};
    for (int smooth : {1, 0}) {
      Out o;
      ASSERT_EQ(BitmapSetDistort(b, nullptr, nullptr, 33, 21, DISTORT_BARREL, 4, k, smooth, &o.b, &o.m, &o.a,
                                 &o.w, &o.h),
                0);
      EXPECT_EQ(o.w, 33);
      EXPECT_EQ(o.h, 21);
      EXPECT_EQ(test::RgbFromBitmap(o.b).px, src.px) << "format " << format << " smooth " << smooth;
      if (smooth) {
        ASSERT_NE(o.a, nullptr);  // a smooth result of an opaque brush carries alpha
        PixelLock l{};
        BitmapLock(o.a, 0, &l);
        EXPECT_EQ(static_cast<uint8_t*>(l.pixels)[0], 255);
        BitmapUnlock(&l);
      } else {
        ASSERT_NE(o.m, nullptr);
        EXPECT_TRUE(test::MaskBitAt(o.m, 32, 20));
      }
    }
    BitmapFree(b);
  }
}

TEST(DistortResample, UncoveredPixelsAreTransparentAndHolesLendNoColour) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  // Red in the holes of the mask, blue where visible.
  test::Rgb src;
  src.width = 96;
  src.height = 16;
  src.px.assign(96 * 16 * 3, 0);
  Bitmap* b = nullptr;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 96; ++x) ((x / 4 + y / 4) % 2 ? src.at(x, y)[0] : src.at(x, y)[2]) = 255;
  b = test::BitmapFromRgb(src);
  Bitmap* mask = MaskNew(b, 96, 16, 1, nullptr, BytePitch(0));
  PixelLock ml{};
  BitmapLock(mask, kLockWrite, &ml);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 96; ++x)
      if ((x / 4 + y / 4) % 2 == 0)
        static_cast<uint8_t*>(ml.pixels)[y * ml.rowLength + x / 8] |= uint8_t(0x80 >> (x % 8));
  BitmapUnlock(&ml);
  const double arc = 360;
  for (int smooth : {0, 1}) {
    Out o;
    ASSERT_EQ(BitmapSetDistort(b, mask, nullptr, 96, 16, DISTORT_ARC, 1, &arc, smooth, &o.b, &o.m, &o.a, &o.w,
                               &o.h),
              0);
    ASSERT_NE(o.m, nullptr);  // a masked source gives a mask
    EXPECT_EQ(o.a, nullptr);
    const test::Rgb r = test::RgbFromBitmap(o.b);
    // The middle of the ring (inner radius about 8) and the corners lie outside the source.
    EXPECT_FALSE(test::MaskBitAt(o.m, o.w / 2, o.h / 2));
    EXPECT_FALSE(test::MaskBitAt(o.m, 0, 0));
    int visible = 0;
    for (int y = 0; y < o.h; ++y)
      for (int x = 0; x < o.w; ++x)
        if (test::MaskBitAt(o.m, x, y)) {
          ++visible;
          EXPECT_EQ(r.at(x, y)[0], 0) << "hole colour at " << x << "," << y << " smooth " << smooth;
        }
    EXPECT_GT(visible, 100);
  }
  MaskFree(mask);
  BitmapFree(b);
}

TEST(DistortResample, SmoothMinificationAveragesAndPerspectiveHorizonFades) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  // Fine black and white stripes shrunk by a perspective: far rows average to grey.
  test::Rgb src;
  src.width = src.height = 64;
  src.px.assign(64 * 64 * 3, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; x += 2) std::memset(src.at(x, y), 255, 3);
  Bitmap* b = test::BitmapFromRgb(src);
  const double pts[16] = {0, 0, 28, 0, 63, 0, 36, 0, 0, 63, 0, 63, 63, 63, 63, 63};
  Out o;
  ASSERT_EQ(BitmapSetDistort(b, nullptr, nullptr, 64, 64, DISTORT_PERSPECTIVE, 16, pts, 1, &o.b, &o.m, &o.a,
                             &o.w, &o.h),
            0);
  const test::Rgb r = test::RgbFromBitmap(o.b);
  const int32_t cx = o.w / 2 - 0;
  const int32_t row = 4 - 0;  // near the narrow top
  const int grey = r.at(cx, row)[0];
  EXPECT_GT(grey, 60);
  EXPECT_LT(grey, 200);
  BitmapFree(b);
}

}  // namespace
}  // namespace qz
