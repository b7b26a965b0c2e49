#include "raster/plot_kernels.h"

#include <gtest/gtest.h>

#include <vector>

#include "raster/pixel_format.h"

namespace qz {
namespace {

// A 32-bit canvas with an alpha plane and a mask: with an alpha plane the
// plot stores the colour as it is and writes its level into the plane, so
// the plane shows the coverage each pixel got.
struct Canvas {
  static constexpr int32_t W = 24, H = 16;
  std::vector<uint32_t> px = std::vector<uint32_t>(W * H, 0);
  std::vector<uint8_t> alpha = std::vector<uint8_t>(W * H, 77);
  std::vector<uint8_t> mask = std::vector<uint8_t>(4 * H, 0);
  PlotContext c{};
  Canvas() {
    c.pixels = px.data();
    c.pitch = PixelPitch(W);
    c.bytesPerPixel = 4;
    c.alpha = alpha.data();
    c.alphaPitch = BytePitch(W);
    c.mask = mask.data();
    c.maskPitch = BytePitch(4);
    c.format = PIXFMT_BGRA32;
    c.pixelValue = 0xABCDEF;
    c.level = 255;
    c.drawAlpha = 255;
    c.maskOp = 0;
    c.clip = 1;
    c.clipWidth = W;
    c.clipHeight = H;
  }
  uint8_t a(int32_t x, int32_t y) const { return alpha[y * W + x]; }
  bool m(int32_t x, int32_t y) const { return (mask[y * 4 + (x >> 3)] & (0x80 >> (x & 7))) != 0; }
  bool touched(int32_t x, int32_t y) const { return px[y * W + x] != 0; }
};

TEST(PlotLine, HorizontalLineLeavesTheRowBelowAlone) {
  Canvas k;
  PlotLine(k.c, 0, 5, 10, 5);
  for (int32_t x = 0; x <= 10; ++x) {
    EXPECT_EQ(k.a(x, 5), 255) << x;
    EXPECT_TRUE(k.m(x, 5)) << x;
    // Coverage 0 beside the line: no pixel, no mask bit, alpha untouched.
    EXPECT_FALSE(k.touched(x, 6)) << x;
    EXPECT_FALSE(k.m(x, 6)) << x;
    EXPECT_EQ(k.a(x, 6), 77) << x;
  }
  EXPECT_FALSE(k.touched(11, 5));
}

TEST(PlotLine, CoverageSplitsAcrossTwoPixelsAndFollowsTheAlpha) {
  Canvas k;
  // Steep: x advances a quarter pixel per row.
  PlotLine(k.c, 0, 0, 1, 4);
  EXPECT_EQ(k.a(0, 0), 255);
  EXPECT_EQ(k.a(1, 0), 77) << "coverage 0 is not plotted";
  EXPECT_EQ(k.a(0, 1), 255 - 64);
  EXPECT_EQ(k.a(1, 1), 64);
  EXPECT_EQ(k.a(0, 2), 127);
  EXPECT_EQ(k.a(1, 2), 128);
  EXPECT_EQ(k.a(1, 4), 255);
  // A point plots one pixel at the drawing's alpha; coverage scales with it.
  Canvas p;
  p.c.drawAlpha = 128;
  PlotLine(p.c, 3, 3, 3, 3);
  EXPECT_EQ(p.a(3, 3), 128);
  EXPECT_EQ(p.a(4, 3), 77);
  PlotLine(p.c, 0, 8, 4, 8);
  EXPECT_EQ(p.a(2, 8), 128);
  EXPECT_EQ(p.a(2, 9), 77);
  // A line reaching far outside walks only the clip rectangle's steps.
  Canvas far;
  PlotLine(far.c, -2000000000, 4, 2000000000, 4);
  for (int32_t x = 0; x < Canvas::W; ++x) EXPECT_EQ(far.a(x, 4), 255) << x;
  p.c.drawAlpha = 0;
  PlotLine(p.c, 0, 12, 4, 12);
  EXPECT_EQ(p.a(2, 12), 77) << "alpha 0 plots nothing";
}

TEST(LineKernel, RunsAcrossTheMinorAxis) {
  Canvas k;
  k.c.alpha = nullptr;
  k.c.mask = nullptr;
  k.c.kernelWords[kPlotThicknessWord] = 0;
  LineKernel(k.c, 0, 0, 5, 2);
  int n = 0;
  for (int32_t y = 0; y < Canvas::H; ++y)
    for (int32_t x = 0; x < Canvas::W; ++x) n += k.touched(x, y);
  EXPECT_EQ(n, 6) << "thickness 0: one pixel per column";
  EXPECT_TRUE(k.touched(0, 0));
  EXPECT_TRUE(k.touched(5, 2));

  Canvas t;
  t.c.alpha = nullptr;
  t.c.mask = nullptr;
  t.c.kernelWords[kPlotThicknessWord] = 3;
  LineKernel(t.c, 2, 8, 12, 8);
  for (int32_t x = 0; x < Canvas::W; ++x)
    for (int32_t y = 0; y < Canvas::H; ++y)
      EXPECT_EQ(t.touched(x, y), x >= 2 && x <= 12 && y >= 7 && y <= 9) << x << "," << y;
  Canvas v;
  v.c.alpha = nullptr;
  v.c.mask = nullptr;
  v.c.kernelWords[kPlotThicknessWord] = 4;
  LineKernel(v.c, 10, 14, 10, 1);
  for (int32_t x = 0; x < Canvas::W; ++x)
    for (int32_t y = 0; y < Canvas::H; ++y)
      EXPECT_EQ(v.touched(x, y), x >= 8 && x <= 11 && y >= 1 && y <= 14) << x << "," << y;
}

TEST(PlotCoverage, SkipsZeroBytesAndScalesByAlpha) {
  const uint8_t map[2][4] = {{0, 10, 200, 255}, {255, 0, 0, 1}};
  Canvas k;
  k.c.drawAlpha = 128;
  PlotCoverage(&map[0][0], 5, 6, k.c, 4, 2, BytePitch(4), 0);
  EXPECT_EQ(k.a(5, 6), 77);
  EXPECT_EQ(k.a(6, 6), 128 * 10 / 255);
  EXPECT_EQ(k.a(7, 6), 128 * 200 / 255);
  EXPECT_EQ(k.a(8, 6), 128);
  EXPECT_EQ(k.a(6, 7), 77);
  EXPECT_EQ(k.a(8, 7), 77) << "128 * 1 / 255 is coverage 0";
  Canvas p;
  p.c.level = 99;
  PlotCoverage(&map[0][0], 0, 0, p.c, 4, 2, BytePitch(4), 1);
  EXPECT_EQ(p.a(1, 0), 99);
  EXPECT_EQ(p.a(3, 1), 99);
  EXPECT_EQ(p.a(1, 1), 77);
}

TEST(PolygonFillPlane, IncludesTheBottomRowAndOnlySetsBits) {
  const int32_t W = 16, H = 12;
  std::vector<uint8_t> bits(2 * H, 0);
  bits[0] = 0x01;  // a bit already set stays set
  int32_t work[3];
  const int32_t tri[6] = {2, 1, 12, 1, 7, 9};
  PolygonFillPlane(bits.data(), BytePitch(2), work, tri, 3, W, H);
  auto bit = [&](int32_t x, int32_t y) { return (bits[y * 2 + (x >> 3)] & (0x80 >> (x & 7))) != 0; };
  EXPECT_TRUE(bit(7, 0));
  EXPECT_TRUE(bit(7, 9)) << "bottom-most scan line";
  EXPECT_FALSE(bit(7, 10));
  for (int32_t x = 2; x <= 12; ++x) EXPECT_TRUE(bit(x, 1)) << x;
  EXPECT_FALSE(bit(1, 1));
  EXPECT_FALSE(bit(13, 1));
  EXPECT_TRUE(bit(7, 5));
  EXPECT_FALSE(bit(3, 8));

  // Parts outside the plane are clipped, not written.
  std::vector<uint8_t> guard(2 * H + 8, 0);
  const int32_t huge[8] = {-50, -50, 90, -50, 90, 90, -50, 90};
  int32_t w4[4];
  PolygonFillPlane(guard.data() + 4, BytePitch(2), w4, huge, 4, W, H - 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(guard[i], 0);
  for (int32_t i = 4 + 2 * (H - 2); i < static_cast<int32_t>(guard.size()); ++i) EXPECT_EQ(guard[i], 0) << i;
  for (int32_t i = 4; i < 4 + 2 * (H - 2); ++i) EXPECT_EQ(guard[i], 0xFF) << i;

  // Extreme coordinates neither overflow nor write outside.
  std::vector<uint8_t> edge(2 * H, 0);
  const int32_t extreme[6] = {INT32_MIN, INT32_MIN, INT32_MAX, 0, 0, INT32_MAX};
  PolygonFillPlane(edge.data(), BytePitch(2), work, extreme, 3, W, H);
  EXPECT_EQ(edge[0], 0xFF);

  // The byte variant: covered bytes become 255.
  std::vector<uint8_t> plane(W * H, 0);
  PolygonFillBytes(plane.data(), BytePitch(W), work, tri, 3, W, H);
  EXPECT_EQ(plane[9 * W + 7], 255);
  EXPECT_EQ(plane[1 * W + 2], 255);
  EXPECT_EQ(plane[1 * W + 1], 0);
  PolygonFillPlane(bits.data(), BytePitch(2), work, tri, 0, W, H);  // no points: nothing
}

}  // namespace
}  // namespace qz
