/*
 * Checks the pure geometry and colour arithmetic beneath the graphics commands, with no display
 * opened. Most tests walk a table of inputs and wanted results and print the inputs when a row
 * fails, so a new edge case is usually one more row. The position tests also depend on the active
 * clip region, state shared by the whole process that one test sets and clears again.
 */
#include "graphics/core/geometry.h"

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "raster/clip_region.h"
#include "raster/transform.h"

namespace qz {
namespace {

TEST(SpecialPositions, BandsResolveAgainstTheArea) {
  struct Case {
    int32_t x, object, area;
    double anchor;
    int32_t want;
  };
  // Centring halves the free space toward zero: (641 - 100) / 2 gives 270 and (50 - 101) / 2 gives
  // -25. The anchor then adds its share of the object, 270 + 0.5 * 100 = 320. Offsets up to 4999
  // either side of a constant still count as special; at 5000, and in the gaps between bands, the
  // number comes back unchanged.
  const Case cases[] = {
      {kPosCenter, 100, 640, 0, 270},
      {kPosCenter + 10, 100, 640, 0, 280},
      {-95000, 100, 640, 0, -95000},
      {-85000, 100, 640, 0.5, -85000},
      {kPosRight, 100, 640, 0, 540},
      {kPosRightOut, 100, 640, 0, 640},
      {kPosLeftOut, 100, 640, 0, -100},
      {kPosLeft + 7, 100, 640, 0, 7},
      {kPosCenter, 100, 640, 0.5, 320},
      {kPosCenter, 100, 641, 0, 270},
      {kPosCenter, 101, 50, 0, -25},
      {kPosCenter - 4999, 0, 0, 0, -4999},
      {kPosCenter + 5000, 100, 640, 0, kPosCenter + 5000},
      {123, 100, 640, 1, 123},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveSpecialX(c.x, c.object, c.area, c.anchor), c.want) << c.x << " " << c.area;
  }
  EXPECT_EQ(ResolveSpecialY(kPosBottom, 50, 480, 0), 430);
  EXPECT_EQ(ResolveSpecialY(kPosTopOut, 50, 480, 0), -50);
  EXPECT_EQ(ResolveSpecialY(kPosBottomOut - 3, 50, 480, 0), 477);
  EXPECT_EQ(ResolveSpecialY(kPosCenter, 50, 480, 1), 265);
  // The x constants mean nothing vertically and the other way round.
  EXPECT_EQ(ResolveSpecialY(kPosRight, 50, 480, 0), kPosRight);
  EXPECT_EQ(ResolveSpecialX(kPosTop, 50, 480, 0), kPosTop);
}

TEST(SpecialPositions, NoAreaMeansTheActiveClipRegion) {
  ClipRegion clip{};
  clip.x = 100;
  clip.y = 40;
  clip.width = 200;
  clip.height = 100;
  SetActiveClipRegion(&clip);
  // The region's origin is added: 100 + (200 - 50) / 2 = 175, and below 40 + 100 - 10 = 130.
  EXPECT_EQ(ResolveSpecialX(kPosCenter, 50, 0, 0), 175);
  EXPECT_EQ(ResolveSpecialY(kPosBottom, 10, 0, 0), 130);
  // A given area is taken from 0.
  EXPECT_EQ(ResolveSpecialX(kPosCenter, 50, 640, 0), 295);
  // Left set, the region would shift the result of later calls that pass no area.
  SetActiveClipRegion(nullptr);
}

TEST(KeepAspect, FillsTheMissingSide) {
  struct Case {
    int32_t w, h;
    int err;
    int32_t wantW, wantH;
  };
  // The source is 320 x 200, so a height of 100 gives 100 * 320 / 200 = 160. On an error both
  // sides keep the values passed in.
  const Case cases[] = {
      {kKeepAspect, 100, 0, 160, 100},
      {kKeepAspect, 101, 0, 162, 101},  // 161.6 goes up
      {160, kKeepAspect, 0, 160, 100},
      {kKeepAspect, kKeepAspect, ERR_WRONGUSAGE, kKeepAspect, kKeepAspect},
      {0, kKeepAspect, ERR_BADDIMENSIONS, 0, kKeepAspect},
      {kKeepAspect, -3, ERR_BADDIMENSIONS, kKeepAspect, -3},
      {30, 40, 0, 30, 40},
  };
  for (const Case& c : cases) {
    int32_t w = c.w, h = c.h;
    EXPECT_EQ(ScaleKeepAspect(320, 200, &w, &h), c.err) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
  }
  // 99999 * 100000 / 1 is about ten thousand million.
  int32_t w = kKeepAspect, h = 99999;
  EXPECT_EQ(ScaleKeepAspect(100000, 1, &w, &h), ERR_BADDIMENSIONS);  // beyond 32 bits
}

TEST(MatrixBounds, QuarterTurnOfARectangle) {
  const Matrix2 turn = {0, -1, 1, 0};
  int32_t x, y, w, h;
  // Bounds run over pixel positions, so the far corner is (99, 0), which this matrix takes to (0,
  // -99).
  MatrixRectBounds(0, 0, 100, 50, turn, &x, &y, &w, &h, 0, 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, -99);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 100);
  // About the centre, shifted by the position; null outputs are skipped.
  MatrixRectBounds(10, 20, 100, 50, turn, &x, nullptr, nullptr, &h, 0.5, 0.5);
  EXPECT_EQ(x, 10 + 25);
  EXPECT_EQ(h, 100);
}

TEST(MatrixBounds, ScaledSizeHasNoRoundingNoise) {
  struct Case {
    double angle, sx, sy;
    int32_t wantW, wantH;
  };
  // At 45 degrees each side is (100 + 50) * 0.7071, about 106. Tiny scales stop at one pixel, and
  // a mirroring scale keeps its size positive.
  const Case cases[] = {
      {90, 1, 1, 50, 100}, {270, 1, 1, 50, 100},    {180, 1, 1, 100, 50}, {-90, 1, 1, 50, 100},
      {0, 2, 2, 200, 100}, {0, 0.001, 0.001, 1, 1}, {0, -1, 1, 100, 50},  {45, 1, 1, 106, 106},
  };
  for (const Case& c : cases) {
    TransformMatrix m;
    SetupTransform(&m, 0, 0, 100, 50, c.sx, c.sy, c.angle);
    int32_t w = 0, h = 0;
    ScaledSizeFromMatrix(m.m, 100, 50, &w, &h);
    EXPECT_EQ(w, c.wantW) << c.angle << " " << c.sx;
    EXPECT_EQ(h, c.wantH) << c.angle << " " << c.sx;
  }
}

TEST(MatrixCheck, RefusesSingularAndNonFinite) {
  const double inf = 1.0 / 0.0;
  // The entries of huge are finite, but their product overflows to infinity; singular has 1 * 4 -
  // 2 * 2 = 0.
  const Matrix2 good = {0, -1, 1, 0}, singular = {1, 2, 2, 4}, infinite = {inf, 0, 0, 1},
                nan = {0.0 / 0.0, 0, 0, 1}, huge = {1e300, 0, 0, 1e300};
  EXPECT_EQ(CheckScriptMatrix(good), 0);
  EXPECT_EQ(CheckScriptMatrix(singular), ERR_WRONGUSAGE);
  EXPECT_EQ(CheckScriptMatrix(infinite), ERR_WRONGUSAGE);
  EXPECT_EQ(CheckScriptMatrix(nan), ERR_WRONGUSAGE);
  EXPECT_EQ(CheckScriptMatrix(huge), ERR_WRONGUSAGE);
}

TEST(MixColours, ChannelsMixWithTheRatio) {
  // The ratio counts in 256ths and fractions are dropped: 255 * 128 / 256 gives 0x7F, and ratio
  // 255 gives 0xFE, just short of the second colour.
  EXPECT_EQ(MixColours(0x000000, 0xFFFFFF, 128), 0x7F7F7Fu);
  EXPECT_EQ(MixColours(0x102030, 0xFFFFFF, 0), 0x102030u);
  EXPECT_EQ(MixColours(0xFF000000u | 0xFF0000, 0x0000FF, 255), 0x0000FEu);
}

}  // namespace
}  // namespace qz
