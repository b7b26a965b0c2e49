// Water and strudel: frame counts from their speeds, the old picture mixed
// into the new one by the level of each frame (whatever the ripples or
// the swirl displace, one colour stays one colour), the level scaling a
// layer's alpha, and the distortion itself coming and going.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fx_harness.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {
namespace {

using test::Code;
using test::FxHarness;
using test::kOldColour;

uint32_t Mix(uint32_t old, uint32_t fresh, int32_t level) {
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const int32_t o = static_cast<int32_t>(old >> shift & 0xFF),
                  n = static_cast<int32_t>(fresh >> shift & 0xFF);
    out |= static_cast<uint32_t>(o + ((level * (n - o)) >> 8)) << shift;
  }
  return out;
}

TEST(FxRipple, SpeedsGiveTheirFrameCounts) {
  struct Case {
    int32_t effect, speed, resolved, frames;
  };
  const Case cases[] = {
      {134, kFxNormalSpeed, 25, 50}, {135, kFxFastSpeed, 10, 20},
      {136, kFxSlowSpeed, 50, 100},  {137, 1, 5, 10},
      {134, 1000, 100, 200},         {138, 100, 16, 45},
      {138, kFxNormalSpeed, 8, 90},  {138, 3, 3, 240},
      {138, INT32_MIN, 2, 360},
  };
  for (const Case& k : cases) {
    FxHarness h(8, 6, k.effect, k.speed);
    ASSERT_EQ(h.Setup(), 0);
    EXPECT_EQ(h.c.speed, k.resolved) << k.effect << " " << k.speed;
    EXPECT_EQ(h.c.frameCount, k.frames) << k.effect << " " << k.speed;
  }
}

TEST(FxRipple, EachFrameMixesTheOldPictureIntoTheNewByItsLevel) {
  constexpr uint32_t kNew = 0x2080C0;
  struct Case {
    int32_t effect, speed;
    int64_t perFrame, end;  // level = perFrame * f * 255 / end
  };
  for (const Case& k : {Case{134, kFxNormalSpeed, 1, 50}, Case{137, 5, 1, 10}, Case{138, 100, 16, 720}}) {
    SCOPED_TRACE("effect " + std::to_string(k.effect));
    FxHarness h(33, 21, k.effect, k.speed);
    BitmapFillRect(h.image, 0, 0, 33, 21, kNew);
    ASSERT_EQ(h.Setup(), 0);
    for (int32_t f = 1; f < h.c.frameCount; ++f) {
      ASSERT_FALSE(h.Step());
      const auto level = static_cast<int32_t>(k.perFrame * f * 255 / k.end);
      for (int32_t y = 0; y < 21; y += 4)
        for (int32_t x = 0; x < 33; x += 4)
          ASSERT_EQ(h.At(x, y), Mix(kOldColour, kNew, level)) << "frame " << f;
    }
    ASSERT_TRUE(h.Step());
    EXPECT_EQ(h.At(16, 10), kNew);
  }
}

TEST(FxRipple, InALayerTheLevelScalesItsAlpha) {
  for (int32_t effect : {135, 138}) {
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(std::to_string(effect) + (reverse ? " hiding" : " showing"));
      FxHarness h(20, 12, effect, kFxFastSpeed, FxHarness::Realtime{reverse});
      ASSERT_EQ(h.Setup(), 0);
      const int64_t end = effect == 138 ? 720 : h.c.frameCount, unit = effect == 138 ? h.c.speed : 1;
      for (int32_t f = 1; f < h.c.frameCount; ++f) {
        ASSERT_FALSE(h.Step());
        const auto level = static_cast<uint32_t>(unit * f * 255 / end);
        EXPECT_EQ(h.Visibility(3, 5), reverse ? 255 - level : level) << f;
        EXPECT_EQ(h.Visibility(19, 0), reverse ? 255 - level : level) << f;
      }
      ASSERT_TRUE(h.Step());
      EXPECT_TRUE(h.MaskIs(!reverse));
    }
  }
}

TEST(FxRipple, TheDistortionSwellsAndCalms) {
  // How many pixels of the layer's image stand away from their place.
  for (int32_t effect : {134, 138}) {
    SCOPED_TRACE(effect);
    FxHarness h(64, 48, effect, kFxFastSpeed, FxHarness::Realtime{false});
    ASSERT_EQ(h.Setup(), 0);
    auto moved = [&h] {
      int32_t n = 0;
      for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) n += BitmapReadPixel(h.c.drawBitmap, x, y, 0) != Code(x, y) ? 1 : 0;
      return n;
    };
    const int32_t half = h.c.frameCount / 2;
    for (int32_t f = 1; f <= half; ++f) h.Step();
    EXPECT_GT(moved(), 64 * 48 / 4);  // at its height
    h.Run();
    EXPECT_EQ(moved(), 0);  // the finished picture is the new one, undistorted
  }
}

TEST(FxRippleThreads, RowWorkersRenderWhatOneThreadRenders) {
  // Every frame of each effect, on one thread and on several, drawn
  // directly and into a layer, pixel for pixel the same.
  for (int32_t effect : {134, 137, 138}) {
    for (bool realtime : {false, true}) {
      SCOPED_TRACE(std::to_string(effect) + (realtime ? " realtime" : " direct"));
      const test::FxRequestSpec spec = test::MakeRequest(321, 203, effect, kFxFastSpeed, realtime);
      FxHarness one(spec), many(spec);
      one.PaintOld();
      many.PaintOld();
      ASSERT_EQ(one.Setup(), 0);
      ASSERT_EQ(many.Setup(), 0);
      for (int32_t f = 0; f < one.c.frameCount; f += 3) {
        FxSetRowWorkers(1);
        one.Step();
        FxSetRowWorkers(f % 2 == 0 ? 4 : 7);
        many.Step();
        ASSERT_EQ(one.Picture(), many.Picture()) << "frame " << f;
        FxSetRowWorkers(1);
        one.Step();
        one.Step();
        FxSetRowWorkers(0);
        many.Step();
        many.Step();
      }
      FxSetRowWorkers(0);
    }
  }
}

}  // namespace
}  // namespace qz
