/*
 * Checks the small raster kernels one at a time, mostly against values worked out by hand; the
 * integer root is compared with the floating-point one instead. The tests share no data, but
 * inside a test the order matters: the gradient walker is initialised again for each spread mode,
 * and the plot context carries its fields from one step to the next. Padding calls given a null
 * destination return a buffer that the caller releases with MemFree. The allocation failure hook
 * outlives the call that sets it, so it has to be removed again.
 */
#include "raster/pixel_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/memory.h"
#include "raster/pixel_format.h"
#include "raster_test_util.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

// The root is rounded down, and a negative input answers -1. The largest int32_t gives 46340,
// since 46341 squared no longer fits in 31 bits.
TEST(IntSqrtTest, EdgeCasesAndFloorOfTheRoot) {
  EXPECT_EQ(IntSqrt(0), 0);
  EXPECT_EQ(IntSqrt(255), 15);
  EXPECT_EQ(IntSqrt(256), 16);
  EXPECT_EQ(IntSqrt(65535), 255);
  EXPECT_EQ(IntSqrt(65536), 256);
  EXPECT_EQ(IntSqrt(2147483647), 46340);
  EXPECT_EQ(IntSqrt(-1), -1);
#ifdef QZ_SANITIZE
  // Sanitized builds sample about 173,000 values instead of all 16.7 million; 97 is odd, so the
  // samples do not settle on one pattern of low bits.
  const int32_t step = 97;
#else
  const int32_t step = 1;
#endif
  // A double holds each int32_t exactly, so the floor of its root is a sound reference over this
  // range.
  for (int32_t x = 0; x < (1 << 24); x += step)
    ASSERT_EQ(IntSqrt(x), static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(x))))) << x;
  test::Rng rng(1);
  for (int i = 0; i < 200000; ++i) {
    // Dropping the top bit keeps the value from being negative, where the answer would be -1 and
    // not a root.
    const auto x = static_cast<int32_t>(rng.Next() & 0x7FFFFFFF);
    ASSERT_EQ(IntSqrt(x), static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(x))))) << x;
  }
  // 4096 squared is 1 << 24, where the sweep above stops, and 46340 is the last root whose square
  // fits. A square and the number just below it are where an error of one would show.
  for (int32_t r = 4096; r <= 46340; r += 7) {
    ASSERT_EQ(IntSqrt(r * r), r);
    ASSERT_EQ(IntSqrt(r * r - 1), r - 1);
  }
}

// Multiplying by 0x101 widens a byte to 16 bits with both ends exact: 0xFF becomes 0xFFFF and 0x80
// becomes 0x8080.
GradientStop RgbStop(int32_t pos, uint32_t rgb) {
  return {pos, static_cast<uint16_t>(((rgb >> 16) & 0xFF) * 0x101),
          static_cast<uint16_t>(((rgb >> 8) & 0xFF) * 0x101), static_cast<uint16_t>((rgb & 0xFF) * 0x101)};
}

TEST(Gradient, SpreadModes) {
  const GradientStop stops[3] = {RgbStop(0x2000, 0xFF0000), RgbStop(0x8000, 0x00FF00),
                                 RgbStop(0xE000, 0x0000FF)};
  // One walker answers positions that jump forwards and backwards without a new initialisation, so
  // it must find the right interval again whatever the last query was.
  GradientWalker w;
  // At a stop the colour is the stop's.
  GradientWalkerInit(&w, stops, 3, SPREAD_PAD);
  EXPECT_EQ(GradientColor32(&w, 0x8000), 0x00FF00u);
  EXPECT_EQ(GradientColor32(&w, 0x2000), 0xFF0000u);
  // Half way between red and green.
  const uint32_t mid = GradientColor32(&w, 0x5000);
  // 0x5000 is 0x3000 into an interval of 0x6000. Half of 255 is 127.5 and the fraction is dropped,
  // so both channels are 0x7F.
  EXPECT_EQ(mid, 0x7F7F00u);  // t = 128 of 256
  EXPECT_EQ(GradientColor16(&w, 0x5000), ColorToPixel(mid, PIXFMT_RGB565, 0)) << "16-bit packs the same sums";
  // Pad keeps the end colours; none gives transparent black beyond them.
  EXPECT_EQ(GradientColor32(&w, -0x40000), 0xFF0000u);
  // The position is close to the largest int32_t, so this also covers the arithmetic at the end of
  // the range.
  EXPECT_EQ(GradientColor32(&w, 0x7FFFFFF0), 0x0000FFu);
  GradientWalkerInit(&w, stops, 3, SPREAD_NONE);
  EXPECT_EQ(GradientColor32(&w, -0x40000), 0u);
  // Beyond the last stop the interval runs to +infinity: its step is 0,
  // so the arithmetic answers the last stop's colour there.
  EXPECT_EQ(GradientColor32(&w, 0x7FFF0000), 0x0000FFu);
  EXPECT_EQ(GradientColor32(&w, 0x8000), 0x00FF00u);
  // Repeat: every 0x10000 the same colour.
  GradientWalkerInit(&w, stops, 3, SPREAD_REPEAT);
  // 0x1000 lies before the first stop and 0xF000 after the last, so the stretch that joins the end
  // of one period to the start of the next is covered too.
  for (int32_t p : {0x1000, 0x4000, 0x9000, 0xF000}) {
    EXPECT_EQ(GradientColor32(&w, p), GradientColor32(&w, p + 0x10000)) << std::hex << p;
    EXPECT_EQ(GradientColor32(&w, p), GradientColor32(&w, p - 0x30000)) << std::hex << p;
  }
  // Reflect: position 0x14000 mirrors to 0xC000.
  GradientWalkerInit(&w, stops, 3, SPREAD_REFLECT);
  // The mirrored position is 0x20000 - 0x14000 = 0xC000. It lies between two stops, and the
  // tolerance of 1 leaves room for rounding when the interval is walked the other way; the check
  // at 0x18000 falls on a stop and is exact.
  const uint32_t a = GradientColor32(&w, 0x14000), b = GradientColor32(&w, 0xC000);
  for (int sh : {0, 8, 16})
    EXPECT_NEAR(static_cast<int>((a >> sh) & 0xFF), static_cast<int>((b >> sh) & 0xFF), 1);
  EXPECT_EQ(GradientColor32(&w, 0x18000), GradientColor32(&w, 0x8000));
  // No stops: transparent black.
  GradientWalkerInit(&w, stops, 0, SPREAD_PAD);
  EXPECT_EQ(GradientColor32(&w, 0x1234), 0u);
}

TEST(Padding, ReplicatesEdgesAndAnswersRowLengths) {
  const uint32_t one = 0xABCDEF;
  int32_t row = 0;
  // Padding by 3 turns one pixel into 4 x 4. The row length is counted in pixels, not bytes, and
  // is larger than the 4 in use, so indexing must go through row.
  uint32_t* p = PadImage32(&one, 1, 1, PixelPitch(1), 3, nullptr, &row);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(row, 8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(p[y * row + x], one);
  MemFree(p);
  const uint16_t one16 = 0x1234;
  uint16_t* p16 = PadImage16(&one16, 1, 1, PixelPitch(1), 3, nullptr, &row);
  EXPECT_EQ(row, 8);
  EXPECT_EQ(p16[3 * row + 3], 0x1234);
  MemFree(p16);
  const uint8_t one8 = 7;
  uint8_t* p8 = PadBytes8(&one8, 1, 1, BytePitch(1), 3, nullptr, &row);
  EXPECT_EQ(row, 4);
  EXPECT_EQ(p8[3 * row + 3], 7);
  MemFree(p8);

  // 3 x 2 with k = 4: source at (2, 2), corners replicated.
  const uint32_t src[2][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  std::vector<uint32_t> dst(12 * 6);
  PadImage32(&src[0][0], 3, 2, PixelPitch(4), 4, dst.data(), &row);
  EXPECT_EQ(row, 8);
  // The size grows by k to 7 x 6, with k / 2 = 2 copies on each side: column 2 is the first real
  // pixel, columns 5 and 6 repeat the last, and rows 0 to 2 all come from source row 0.
  const uint32_t expect[6][7] = {{1, 1, 1, 2, 3, 3, 3}, {1, 1, 1, 2, 3, 3, 3}, {1, 1, 1, 2, 3, 3, 3},
                                 {4, 4, 4, 5, 6, 6, 6}, {4, 4, 4, 5, 6, 6, 6}, {4, 4, 4, 5, 6, 6, 6}};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(dst[y * row + x], expect[y][x]) << x << "," << y;

  // The hook refuses each allocation, so the call must answer null. It is cleared straight after,
  // or later tests would fail to allocate as well.
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  EXPECT_EQ(PadImage32(&one, 1, 1, PixelPitch(1), 3, nullptr, &row), nullptr);
  SetMemAllocFailHook(nullptr, nullptr);
}

TEST(Gaussian, KernelWidths) {
  // A radius above 0 decides the width alone: 2.5 rounds up to 3, and 2 * 3 + 1 = 7 whatever sigma
  // is.
  EXPECT_EQ(GaussianWidth2D(2.5, 0.3), 7);
  EXPECT_EQ(GaussianWidth2D(2.5, 9.0), 7);
  EXPECT_EQ(GaussianWidth1D(2.5, 1.0), 7);
  EXPECT_EQ(GaussianWidth1D(0, 0), 1);
  EXPECT_EQ(GaussianWidth2D(0, 0), 1) << "a zero sigma does not search forever";
  // Comparisons with NAN are false, so a search that waits for a weight to become small enough
  // could run on; the answer must be 1.
  EXPECT_EQ(GaussianWidth2D(0, NAN), 1);
  // Widths grow with sigma and are odd.
  int32_t last = 0;
  for (double sigma : {0.5, 1.0, 2.0, 3.0}) {
    const int32_t w1 = GaussianWidth1D(0, sigma), w2 = GaussianWidth2D(0, sigma);
    EXPECT_EQ(w1 % 2, 1);
    EXPECT_EQ(w2 % 2, 1);
    EXPECT_GE(w1, last);
    last = w1;
  }
  // Sigma 1: the 1-D weight at j = 3 is 0.0044 of ~1 (x255 = 1.1), at 4 it is 0.00013.
  EXPECT_EQ(GaussianWidth1D(0, 1.0), 7);
}

TEST(Contrast, GreysAndMidBrightnessStay) {
  int32_t r = 128, g = 128, b = 128;
  ContrastHsb(1, &r, &g, &b);
  // b = 0.50196: the step moves it by 0.5 * (0.5*(sin(pi*0.00196)+1) - 0.50196).
  const double bright = 128 / 255.0;
  const double expect = bright + 0.5 * (0.5 * (std::sin(M_PI * (bright - 0.5)) + 1) - bright);
  // The brightness goes from 0.50196 to about 0.5025, and 0.5025 * 255 = 128.1 truncates to 128,
  // so the grey stays as it was.
  EXPECT_EQ(r, static_cast<int32_t>(expect * 255));
  EXPECT_EQ(r, g);
  EXPECT_EQ(g, b);
  // Full brightness is a fixed point of the curve, as sin(pi / 2) = 1, so pure red comes back
  // unchanged.
  r = 255, g = 0, b = 0;
  ContrastHsb(1, &r, &g, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  r = 200, g = 100, b = 50;
  ContrastHsb(-1, &r, &g, &b);
  // Softening moves a bright colour's brightness down, keeping hue and saturation.
  EXPECT_LT(r, 200);
  // 100 / 200 and 50 / 200 are the ratios before the call; the tolerance allows for truncating the
  // channels to integers.
  EXPECT_NEAR(static_cast<double>(g) / r, 0.5, 0.02);
  EXPECT_NEAR(static_cast<double>(b) / r, 0.25, 0.02);
}

TEST(Histogram, CutPoints) {
  uint32_t h[256] = {};
  h[10] = 5;
  h[20] = 90;
  h[240] = 5;
  int32_t lo = -1, hi = -1;
  // The counts add up to 100, matching the 10 x 10 size passed in. From below, bin 10 is the first
  // where the sum, 5, exceeds 4; from above the sums are 5, 95 and 100, and 100 is the first above
  // 96.
  HistogramCutPoints(h, 4, 4, 10, 10, &lo, &hi);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 10) << "running sum from the top first exceeds 100 - 4 at bin 10";
  HistogramCutPoints(h, 4, 50, 10, 10, &lo, &hi);
  EXPECT_EQ(hi, 20) << "and 100 - 50 at bin 20";
  // No sum passes 1000, so lo falls back to 0. For hi the limit is 100 - 200 = -100, which even an
  // empty top bin exceeds.
  HistogramCutPoints(h, 1000, 200, 10, 10, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255) << "a high threshold above the pixel count cuts at the top bin";
  HistogramCutPoints(h, 4, 0, 10, 10, &lo, &hi);
  EXPECT_EQ(hi, 0) << "no running sum exceeds the pixel count";
}

TEST(SpanScaling, NearestNeighbourBytesAndMaskBits) {
  const uint8_t src[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  uint8_t dst[4][8] = {};
  ScaleSpanRecord r{&src[0][0], BytePitch(4), &dst[0][0], BytePitch(8), 8, 4};
  // The factors are source steps per destination pixel: column 5 maps to 2.5, which truncates to
  // source column 2 and the value 3.
  ScaleSpanBytes(r, 0.5f, 0.5f);
  const uint8_t expect[4][8] = {
      {1, 1, 2, 2, 3, 3, 4, 4}, {1, 1, 2, 2, 3, 3, 4, 4}, {5, 5, 6, 6, 7, 7, 8, 8}, {5, 5, 6, 6, 7, 7, 8, 8}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dst[y][x], expect[y][x]);
  const uint8_t msrc[2] = {0xA0, 0x50};  // 1010.. and 0101..
  // Row 0 starts as ones and row 1 as zeros, so the kernel has to clear bits in one and set them
  // in the other. Doubling 1010 gives 11001100, or 0xCC.
  uint8_t mdst[4] = {0xFF, 0xFF, 0x00, 0x00};
  ScaleSpanRecord m{msrc, BytePitch(1), mdst, BytePitch(2), 8, 2};
  ScaleSpanMask(m, 0.5f, 1.0f);
  EXPECT_EQ(mdst[0], 0xCC);
  EXPECT_EQ(mdst[2], 0x33);
  EXPECT_EQ(mdst[1], 0xFF) << "bits beyond the destination width stay";
}

TEST(Plot, ClipBlendMaskModesAndAlpha) {
  std::vector<uint32_t> px(16, 0x00000000);
  std::vector<uint8_t> mask(8, 0x00), alpha(16, 0);
  PlotContext c{};
  c.pixels = px.data();
  c.pitch = PixelPitch(4);
  c.bytesPerPixel = 4;
  c.format = PIXFMT_BGRA32;
  c.pixelValue = 0x00FF8000;
  c.red = 255;
  c.green = 128;
  c.blue = 0;
  c.level = 255;
  c.clip = 1;
  c.clipX = 1;
  c.clipY = 1;
  c.clipWidth = 2;
  c.clipHeight = 2;
  PlotPixel(c, 0, 0);
  PlotPixel(c, 3, 1);
  EXPECT_EQ(px, std::vector<uint32_t>(16, 0)) << "outside the clip";
  PlotPixel(c, 1, 1);
  EXPECT_EQ(px[5], 0x00FF8000u);
  // A clip mask at the clip origin.
  const uint8_t clipMask[2] = {0x40, 0x00};
  // The clip mask is indexed from the clip origin (1, 1), not from the bitmap. 0x40 is bit 1 of
  // its first row, so pixel (2, 1) is drawn, while (1, 2) falls in the empty second row.
  c.clipMask = clipMask;
  c.clipMaskPitch = BytePitch(1);
  PlotPixel(c, 1, 2);
  EXPECT_EQ(px[9], 0u);
  PlotPixel(c, 2, 1);
  EXPECT_EQ(px[6], 0x00FF8000u);
  c.clipMask = nullptr;
  c.clip = 0;
  // Blended at level 128 in the working form.
  px[0] = 0x00204060;
  c.level = 128;
  PlotPixel(c, 0, 0);
  // Each channel moves by level * difference >> 8: red 0x20 + 111 = 0x8F, green 0x40 + 32 = 0x60,
  // and blue 0x60 - 48 = 0x30.
  EXPECT_EQ(px[0], ((0x20u + ((128 * (255 - 0x20)) >> 8)) << 16) |
                       ((0x40u + ((128 * (128 - 0x40)) >> 8)) << 8) | (0x60u + ((128 * (0 - 0x60)) >> 8)));
  // Mask operations 0 to 5 on a set and a clear bit.
  const struct {
    // Operation 1 clears the bit, 3 inverts it, 4 leaves it, and 0, 2 and 5 set it.
    int op;
    bool fromClear, fromSet;
  } ops[] = {{0, true, true},  {1, false, false}, {2, true, true},
             {3, true, false}, {4, false, true},  {5, true, true}};
  // With null pixels the plot touches the mask plane alone; x = 2 is bit 0x20.
  c.pixels = nullptr;
  c.mask = mask.data();
  c.maskPitch = BytePitch(2);
  for (const auto& o : ops) {
    c.maskOp = o.op;
    mask[0] = 0x00;
    PlotPixel(c, 2, 0);
    EXPECT_EQ((mask[0] & 0x20) != 0, o.fromClear) << "op " << o.op;
    mask[0] = 0xFF;
    PlotPixel(c, 2, 0);
    EXPECT_EQ((mask[0] & 0x20) != 0, o.fromSet) << "op " << o.op;
    EXPECT_EQ(mask[0] | 0x20, 0xFF) << "other bits untouched";
  }
  // With an alpha plane the colour is stored as it is and the alpha byte takes the level.
  c.pixels = px.data();
  c.mask = nullptr;
  c.alpha = alpha.data();
  c.alphaPitch = BytePitch(4);
  // Level 90 would blend if there were no alpha plane; here the pixel must hold the full colour
  // and the level goes to alpha[15].
  c.level = 90;
  PlotPixel(c, 3, 3);
  EXPECT_EQ(px[15], 0x00FF8000u);
  EXPECT_EQ(alpha[15], 90);
  // A texture supplies the colour.
  std::vector<uint16_t> tex(16, 0xF800), dst16(16, 0x001F);
  // The colour fields stay zero, so 0xF800 can come from nowhere but the texture. Level 0 then
  // leaves the destination as it was.
  PlotContext t{};
  t.pixels = dst16.data();
  t.pitch = PixelPitch(4);
  t.bytesPerPixel = 2;
  t.texture = tex.data();
  t.texturePitch = PixelPitch(4);
  t.format = PIXFMT_RGB565;
  t.level = 255;
  PlotPixel(t, 1, 1);
  EXPECT_EQ(dst16[5], 0xF800);
  t.level = 0;
  PlotPixel(t, 2, 1);
  EXPECT_EQ(dst16[6], 0x001F);
}

TEST(PadImage, EveryAllocationFailureYieldsNothing) {
  const uint32_t src[2][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  int32_t row = 0;
  // The null destination makes the call allocate its own result, and MemFree is passed along to
  // release it.
  EXPECT_EQ(test::SweepCreator([&] { return PadImage32(&src[0][0], 3, 2, PixelPitch(4), 4, nullptr, &row); },
                               MemFree),
            1);
}

}  // namespace
}  // namespace qz
