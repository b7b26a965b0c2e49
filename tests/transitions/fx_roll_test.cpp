// The roll and wallpaper effects and the strange push, row by row on the
// headless screen: what lies flat behind the fold, what the band shows of
// the picture wound up ahead of it, and the interleaved halves of the push.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/error_codes.h"
#include "fx_harness.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {
namespace {

using test::Code;
using test::FxHarness;

uint32_t OldAt(int32_t x, int32_t y) { return FxHarness::OldCode(x, y); }

TEST(FxRoll, BandLengthsStepsAndFrameCounts) {
  struct Case {
    int32_t effect, w, h, speed, step, frames;
  };
  const Case cases[] = {
      {84, 4, 480, kFxNormalSpeed, 2, 240}, {84, 4, 120, 100, 8, 15}, {85, 50, 3, kFxFastSpeed, 5, 10},
      {86, 4, 120, kFxSlowSpeed, 1, 120},   {87, 7, 2, 4, 1, 7},      {84, 3, 9, INT32_MIN, 1, 9},
  };
  for (const Case& k : cases) {
    FxHarness h(k.w, k.h, k.effect, k.speed);
    ASSERT_EQ(h.Setup(), 0);
    EXPECT_EQ(h.c.speed, k.step) << k.effect;
    EXPECT_EQ(h.c.frameCount, k.frames) << k.effect;
  }
}

// Row y after the fold reached p (band of n lines), as long as the band
// takes no line from beyond the picture.
uint32_t RolledRow(int32_t x, int32_t y, int32_t p, int32_t n) {
  const int32_t first = std::max(p - n + 1, 0);
  if (y > p) return OldAt(x, y);
  if (y < first) return Code(x, y);
  const double angle = std::asin(1.0 - (y - (p - n + 1)) * 2.0 / n) + M_PI / 2;
  return Code(x, p + static_cast<int32_t>(angle / (6.283185307179586 / n)));
}

TEST(FxRoll, TheFoldWindsThePictureAheadOfItAndLeavesItFlatBehind) {
  // ROLLTOP's band on 120 rows is 20 long, WALLPAPERTOP's 60.
  for (auto [effect, n] : {std::pair{84, 20}, std::pair{86, 60}}) {
    SCOPED_TRACE("effect " + std::to_string(effect));
    FxHarness h(3, 120, effect, 100);  // 8 rows a frame
    h.PaintOld();
    ASSERT_EQ(h.Setup(), 0);
    for (int32_t frame = 1; 8 * frame + n / 2 < 120; ++frame) {
      ASSERT_FALSE(h.Step());
      for (int32_t y = 0; y < 120; ++y)
        ASSERT_EQ(h.At(1, y), RolledRow(1, y, 8 * frame, n)) << "frame " << frame << " row " << y;
    }
    EXPECT_EQ(h.Run(), h.c.frameCount - (120 - n / 2 - 1) / 8);
    EXPECT_TRUE(h.Complete());
  }
  // ROLLLEFT: the same with columns.
  FxHarness h(120, 2, 85, 100);
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  h.Step();
  h.Step();
  for (int32_t x = 0; x < 120; ++x) {
    const uint32_t row = RolledRow(0, x, 16, 20);
    const uint32_t want = row == OldAt(0, x) ? OldAt(x, 1) : Code(static_cast<int32_t>(row & 0xFFF), 1);
    ASSERT_EQ(h.At(x, 1), want) << x;
  }
}

TEST(FxRoll, RolledUpInALayerItUncoversTheFarEdgeFirst) {
  FxHarness h(2, 100, 84, 100, FxHarness::Realtime{true});
  ASSERT_EQ(h.Setup(), 0);
  h.Step();  // p = 92: rows past the fold are gone, the band shows rows from 92 on
  for (int32_t y = 0; y < 100; ++y) {
    ASSERT_EQ(h.Visibility(0, y) != 0, y <= 92) << y;
    if (y < 73) {
      EXPECT_EQ(BitmapReadPixel(h.c.drawBitmap, 0, y, 0), Code(0, y));
    }
  }
  EXPECT_EQ(h.Run(), h.c.frameCount - 1);
  EXPECT_TRUE(h.MaskIs(false));
}

TEST(FxStrangePush, OddRowsComeFromOneSideAndEvenRowsFromTheOther) {
  // FASTSPEED: W / 30, raised to an even step.
  for (auto [w, step] : {std::pair{300, 10}, std::pair{330, 12}, std::pair{20, 2}}) {
    FxHarness h(w, 4, 99, kFxFastSpeed);
    ASSERT_EQ(h.Setup(), 0);
    EXPECT_EQ(h.c.speed, step) << w;
  }
  FxHarness h(40, 6, 99, 10);
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  EXPECT_EQ(h.c.frameCount, 4);
  h.Step();  // 10 columns in from each side
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const uint32_t want =
          y % 2 != 0 ? (x < 10 ? Code(x + 30, y) : OldAt(x, y)) : (x >= 30 ? Code(x - 30, y) : OldAt(x, y));
      ASSERT_EQ(h.At(x, y), want) << x << ", " << y;
    }
  EXPECT_EQ(h.Run(), 3);
  EXPECT_TRUE(h.Complete());

  // VSTRANGEPUSH: odd source rows from the top, even ones from the bottom.
  FxHarness v(3, 40, 100, 10);
  v.PaintOld();
  ASSERT_EQ(v.Setup(), 0);
  v.Step();
  for (int32_t y = 0; y < 40; ++y) {
    const uint32_t want = y < 10 && (y + 30) % 2 != 0    ? Code(1, y + 30)
                          : y >= 30 && (y - 30) % 2 == 0 ? Code(1, y - 30)
                                                         : OldAt(1, y);
    ASSERT_EQ(v.At(1, y), want) << y;
  }
  EXPECT_EQ(v.Run(), 3);
  EXPECT_TRUE(v.Complete());
}

}  // namespace
}  // namespace qz
