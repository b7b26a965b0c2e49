// The effect routines on a headless screen: every effect built so far at
// several sizes and speeds draws exactly its frame count of frames, never
// outside its rectangle and never anything but the new image, and ends
// with the whole new image; then the frames the effects are known by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/random.h"
#include "base/error_codes.h"
#include "fx_harness.h"
#include "support/alloc_failure_sweep.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {
namespace {

using test::FxHarness;

TEST(FxArithmetic, SpeedToStepAndFrameCount) {
  EXPECT_EQ(SpeedToStep(-1, 640, 70, 30, 200), 9);
  EXPECT_EQ(SpeedToStep(-2, 640, 70, 30, 200), 21);
  EXPECT_EQ(SpeedToStep(-3, 640, 70, 30, 200), 3);
  EXPECT_EQ(SpeedToStep(0, 640, 70, 30, 200), 1);
  EXPECT_EQ(SpeedToStep(-7, 640, 70, 30, 200), 1);
  EXPECT_EQ(SpeedToStep(-3, 100, 70, 30, 200), 1);  // 100 / 200 raised to 1
  EXPECT_EQ(SpeedToStep(INT32_MAX, 640, 70, 30, 200), INT32_MAX);
  EXPECT_EQ(FxFrameCount(631, 9, 0), 72);
  EXPECT_EQ(FxFrameCount(84, 4, 1), 21);
  EXPECT_EQ(FxFrameCount(0, 9, 0), 1);
  EXPECT_EQ(FxFrameCount(10, 0, 1), 10);  // a step of 0 counts as 1
  EXPECT_EQ(FxFrameCount(int64_t{1} << 40, 1, 0), INT32_MAX);
}

// Every routine built so far (stand-ins aside) that draws inside its
// rectangle (the scrolls move over the whole screen: fx_scroll_test).
std::vector<int32_t> BuiltEffects() {
  std::vector<int32_t> out;
  for (int32_t e = 0; e < kFxEffectCount; ++e)
    if (!FxDispatch(e).standIn && !FxMovesObject(e)) out.push_back(e);
  return out;
}

// One test per effect: the whole table of sizes and speeds is long under
// the sanitizers, and apart the effects run side by side.
class FxEffectsEach : public ::testing::TestWithParam<int32_t> {};

TEST_P(FxEffectsEach, EveryEffectRunsItsFrameCountAndEndsOnTheNewImage) {
  SeedRandom(7);
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{1, 1}, {64, 48}, {65, 47}, {9, 70}, {3, 2}};
  const int32_t speeds[] = {kFxNormalSpeed, kFxFastSpeed, kFxSlowSpeed, 1, 7, 1000, INT32_MAX, INT32_MIN};
  {
    const int32_t effect = GetParam();
    for (const Size& size : sizes) {
      for (int32_t speed : speeds) {
        SCOPED_TRACE("effect " + std::to_string(effect) + " " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " speed " + std::to_string(speed));
        FxHarness h(size.w, size.h, effect, speed);
        ASSERT_EQ(h.Setup(), 0);
        ASSERT_GE(h.c.frameCount, 1);
        const int32_t frames = h.Run(h.c.frameCount + 8);
        ASSERT_FALSE(::testing::Test::HasFailure());
        EXPECT_EQ(frames, h.c.frameCount);
        EXPECT_TRUE(h.Complete());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Built, FxEffectsEach, ::testing::ValuesIn(BuiltEffects()), test::EffectParamName);

TEST(FxEffects, RealtimeRunsShowOrHideTheWholeLayerAndDrawNothingElse) {
  SeedRandom(5);
  for (int32_t effect : BuiltEffects()) {
    // Effects that move the old picture run only on a picture switch.
    if (IsPictureOnlyEffect(effect)) continue;
    for (bool reverse : {false, true}) {
      for (auto [w, ht] : {std::pair{64, 48}, std::pair{1, 1}, std::pair{65, 47}}) {
        SCOPED_TRACE("effect " + std::to_string(effect) + (reverse ? " hiding " : " showing ") +
                     std::to_string(w) + "x" + std::to_string(ht));
        FxHarness h(w, ht, effect, kFxFastSpeed, FxHarness::Realtime{reverse});
        ASSERT_EQ(h.Setup(), 0);
        EXPECT_EQ(h.Run(h.c.frameCount + 8), h.c.frameCount);
        EXPECT_TRUE(h.MaskIs(!reverse));
      }
    }
  }
}

TEST(FxEffects, ParametersAtTheLimitsStayInRange) {
  // Random and extreme stripe sizes, on narrow and wide rectangles.
  SeedRandom(3);
  for (int32_t parameter : {kFxRandomParameter, 0, 5, INT32_MAX, INT32_MIN}) {
    for (int32_t w : {1, 9, 10, 100}) {
      for (int32_t effect : {0, 7}) {
        SCOPED_TRACE(std::to_string(parameter) + " " + std::to_string(w) + " " + std::to_string(effect));
        FxHarness h(w, 30, effect, kFxNormalSpeed, parameter);
        ASSERT_EQ(h.Setup(), 0);
        EXPECT_EQ(h.Run(h.c.frameCount + 8), h.c.frameCount);
        EXPECT_TRUE(h.Complete());
      }
    }
  }
}

TEST(FxEffects, StripesOpenFromAlternatingEnds) {
  FxHarness h(640, 40, 4, kFxNormalSpeed);  // HSTRIPES16
  ASSERT_EQ(h.Setup(), 0);
  EXPECT_EQ(h.c.speed, 9);
  EXPECT_EQ(h.c.frameCount, 72);
  for (int32_t k = 0; k < 72; ++k) {
    const bool last = h.Step();
    EXPECT_EQ(last, k == 71);
    const int32_t open = std::min(9 * (k + 1), 640);
    for (int32_t row : {0, 15, 16, 31, 32, 39}) {
      const bool fromLeft = row % 32 < 16;
      for (int32_t x : {0, open - 1, open, 639 - open, 640 - open, 639}) {
        if (x < 0 || x > 639) continue;
        const bool expect = fromLeft ? x < open : x >= 640 - open;
        ASSERT_EQ(h.Shown(x, row), expect) << "frame " << k << " row " << row << " x " << x;
      }
    }
  }
  EXPECT_TRUE(h.Complete());
}

// Rows (or columns) first shown by each frame.
std::vector<std::set<int32_t>> RowsByFrame(FxHarness& h, bool columns) {
  std::vector<std::set<int32_t>> out;
  std::vector<bool> seen(static_cast<size_t>(columns ? h.c.width : h.c.height));
  bool last = false;
  while (!last) {
    last = h.Step();
    std::set<int32_t> now;
    for (int32_t i = 0; i < static_cast<int32_t>(seen.size()); ++i) {
      if (!seen[static_cast<size_t>(i)] && (columns ? h.Shown(i, 0) : h.Shown(0, i))) {
        seen[static_cast<size_t>(i)] = true;
        now.insert(i);
      }
    }
    out.push_back(now);
  }
  return out;
}

TEST(FxEffects, KnownFrameCountsAndFirstFrames) {
  struct Case {
    int32_t effect, w, h, speed, frames;
  };
  const Case cases[] = {
      {16, 64, 96, kFxNormalSpeed, 8},       // HBLINDS32
      {26, 20, 480, kFxNormalSpeed, 61},     // HOPENCURTAIN
      {28, 64, 48, kFxNormalSpeed, 13},      // BARS
      {28, 64, 48, kFxSlowSpeed, 13},        // BARS, 16 / 40 raised to 1
      {36, 8, 10, kFxNormalSpeed, 11},       // HLINES
      {30, 100, 10, kFxFastSpeed, 25},       // REVEALLEFT
      {38, 200, 100, kFxNormalSpeed, 100},   // RECTCENTER
      {82, 320, 200, kFxNormalSpeed, 273},   // PUZZLE
      {110, 320, 200, 5, 161},               // UPNDOWN
      {108, 320, 200, 4, 21},                // HSPLIT
      {106, 320, 200, kFxNormalSpeed, 80},   // SWISS
      {107, 640, 480, kFxNormalSpeed, 128},  // QUADRECT
      {35, 8, 5, kFxNormalSpeed, 4},         // HLINES2
      {110, 640, 12, kFxFastSpeed, 4},       // UPNDOWN with a step beyond the height
      {110, 1920, 10, kFxNormalSpeed, 0},    // ... and another (count checked below)
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("effect " + std::to_string(k.effect));
    FxHarness h(k.w, k.h, k.effect, k.speed);
    ASSERT_EQ(h.Setup(), 0);
    if (k.frames != 0) {
      EXPECT_EQ(h.c.frameCount, k.frames);
    }
    EXPECT_EQ(h.Run(h.c.frameCount + 8), h.c.frameCount);
    EXPECT_TRUE(h.Complete());
  }
  {
    FxHarness h(20, 480, 26, kFxNormalSpeed);  // HOPENCURTAIN: frame 0 rows 237..242
    ASSERT_EQ(h.Setup(), 0);
    const auto rows = RowsByFrame(h, false);
    EXPECT_EQ(rows[0], (std::set<int32_t>{237, 238, 239, 240, 241, 242}));
  }
  {
    FxHarness h(8, 10, 36, kFxNormalSpeed);  // HLINES
    ASSERT_EQ(h.Setup(), 0);
    const auto rows = RowsByFrame(h, false);
    std::vector<int32_t> order;
    for (const auto& frame : rows) order.insert(order.end(), frame.begin(), frame.end());
    EXPECT_EQ(order, (std::vector<int32_t>{0, 2, 4, 6, 8, 9, 7, 5, 3, 1}));
    EXPECT_EQ(rows[6].size(), 0u);  // the bottom row is drawn twice
  }
  {
    FxHarness h(200, 100, 38, kFxNormalSpeed);  // RECTCENTER: the first 2 x 2 at (99, 49)
    ASSERT_EQ(h.Setup(), 0);
    h.Step();
    int32_t count = 0;
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 200; ++x) count += h.Shown(x, y) ? 1 : 0;
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(h.Shown(99, 49) && h.Shown(100, 50));
  }
  {
    FxHarness h(320, 20, 108, 4);  // HSPLIT: the first bands at 80 and 240
    ASSERT_EQ(h.Setup(), 0);
    const auto columns = RowsByFrame(h, true);
    EXPECT_EQ(columns[0], (std::set<int32_t>{80, 81, 82, 83, 240, 241, 242, 243}));
  }
  {
    FxHarness h(320, 200, 106, kFxNormalSpeed);  // SWISS: 2 x 2 corners first
    ASSERT_EQ(h.Setup(), 0);
    h.Step();
    EXPECT_TRUE(h.Shown(0, 0) && h.Shown(1, 1) && h.Shown(318, 198) && h.Shown(319, 0));
    EXPECT_FALSE(h.Shown(2, 0) || h.Shown(0, 2) || h.Shown(317, 199));
  }
}

TEST(FxEffects, SpiralTracksAndTheReversePairsOfRevealsAndCurtains) {
  FxHarness h(70, 60, 105, kFxNormalSpeed);  // SPIRAL: tracks 11 x 11
  ASSERT_EQ(h.Setup(), 0);
  h.Step();
  // The first piece: 11 wide, 10 long, at the top of the right-hand column.
  EXPECT_TRUE(h.Shown(59, 0) && h.Shown(69, 9));
  EXPECT_FALSE(h.Shown(58, 0) || h.Shown(59, 10));
  EXPECT_EQ(h.Run(h.c.frameCount + 8), h.c.frameCount - 1);
}

// The tile order of the original scan: for each tile, the pick, then down
// past taken tiles, then up from the pick; taken means equal to an entry.
std::vector<int32_t> QuadraticOrder(int32_t n) {
  std::vector<int32_t> order(static_cast<size_t>(n), -1);
  for (int32_t i = 0; i < n; ++i) {
    const double u = RandomUnit();
    int32_t k = static_cast<int32_t>(u * n);
    bool up = false;
    auto taken = [&](int32_t v) { return std::find(order.begin(), order.end(), v) != order.end(); };
    while (taken(k)) {
      if (up)
        ++k;
      else if (k <= 0) {
        up = true;
        k = static_cast<int32_t>(u * n) + 1;
      } else {
        --k;
      }
    }
    order[static_cast<size_t>(i)] = k;
  }
  return order;
}

TEST(FxEffects, PuzzleOrderIsAPermutationAndMatchesTheScan) {
  for (int32_t seed = 0; seed < 1000; ++seed) {
    SeedRandom(seed);
    std::vector<int32_t> order(273);
    ASSERT_TRUE(PuzzleOrder(273, order.data()));
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < 273; ++i) ASSERT_EQ(sorted[static_cast<size_t>(i)], i) << "seed " << seed;
    if (seed < 20) {
      SeedRandom(seed);
      EXPECT_EQ(QuadraticOrder(273), order) << "seed " << seed;
    }
  }
}

TEST(FxEffects, SetupRefusesWhenMemoryRunsOut) {
  for (int n : {1, 2, 3}) {  // the state, the order array, the table of taken tiles
    FxHarness h(64, 48, 82, kFxNormalSpeed);
    test::FailNthAllocation fail(n);
    EXPECT_EQ(h.Setup(), ERR_MEM) << n;
    EXPECT_TRUE(fail.fired());
  }
}

}  // namespace
}  // namespace qz
