// The effects that move or stretch whole pictures, on a headless screen
// whose old picture is coded too: each frame is checked pixel for pixel
// against where the effect puts the new and the old picture, seeks draw
// what as many frames from a fresh start draw, and a transparent new image
// shows the old picture around its shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/random.h"
#include "fx_harness.h"
#include "support/alloc_failure_sweep.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {
namespace {

using test::Code;
using test::FxHarness;
using test::FxRequestSpec;
using test::MakeRequest;

uint32_t Old(int32_t x, int32_t y) { return FxHarness::OldCode(x, y); }

// Effects built in this family, by number (the scrolls, which move the
// picture over the whole screen, have their own tests).
std::vector<int32_t> MovingEffects() {
  std::vector<int32_t> out;
  for (int32_t e = 0; e < kFxEffectCount; ++e)
    if (!FxDispatch(e).standIn && !test::DrawsInPlace(e) && !FxMovesObject(e)) out.push_back(e);
  return out;
}

// The forms the engine runs an effect in: directly, and in a layer's image
// showing it (the effects that move the old screen only against a
// substitute picture, which never hides a layer) and hiding it.
std::vector<std::pair<bool, bool>> Forms(int32_t effect) {
  if (IsPictureOnlyEffect(effect)) return {{false, false}, {true, false}};
  return {{false, false}, {true, false}, {true, true}};
}

std::string Name(const FxRequestSpec& s) {
  return "effect " + std::to_string(s.effect) + " " + std::to_string(s.width) + "x" +
         std::to_string(s.height) + " speed " + std::to_string(s.speed) +
         (s.realtime ? (s.reverse ? " hiding" : " showing") : " direct");
}

// One test per effect: the whole table of forms, sizes and speeds is long
// under the sanitizers, and apart the effects run side by side.
class FxMovesEach : public ::testing::TestWithParam<int32_t> {};

TEST_P(FxMovesEach, EveryFormRunsItsFrameCountAndEndsExact) {
  SeedRandom(11);
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{64, 48}, {65, 47}, {1, 1}, {1, 9}, {9, 1}, {3, 2}};
  const int32_t speeds[] = {kFxNormalSpeed, kFxFastSpeed, kFxSlowSpeed, 0, 7, 1000, INT32_MAX, INT32_MIN};
  {
    const int32_t effect = GetParam();
    for (auto [realtime, reverse] : Forms(effect)) {
      for (const Size& size : sizes) {
        for (int32_t speed : speeds) {
          const FxRequestSpec spec = MakeRequest(size.w, size.h, effect, speed, realtime, reverse);
          SCOPED_TRACE(Name(spec));
          FxHarness h(spec);
          h.PaintOld();
          ASSERT_EQ(h.Setup(), 0);
          ASSERT_GE(h.c.frameCount, 1);
          EXPECT_EQ(h.Run(h.c.frameCount + 8), h.c.frameCount);
          ASSERT_FALSE(::testing::Test::HasFailure());
          if (!realtime)
            EXPECT_TRUE(h.Complete());
          else
            EXPECT_TRUE(h.MaskIs(!reverse));
          // In a layer they draw the old picture too: it ends as the new one.
          if (realtime && IsPictureOnlyEffect(effect)) {
            const std::vector<uint32_t> layer = h.Picture();
            for (int32_t y = 0, i = 0; y < size.h; ++y)
              for (int32_t x = 0; x < size.w; ++x, ++i)
                ASSERT_EQ(layer[i], 0xFF000000u | Code(x, y)) << x << "," << y;
          }
        }
      }
    }
  }
}

std::vector<int32_t> SeekingEffects() {
  std::vector<int32_t> out;
  for (int32_t e : MovingEffects())
    if (FxSeeksDirectly(e)) out.push_back(e);
  return out;
}

class FxMovesSeek : public ::testing::TestWithParam<int32_t> {};

TEST_P(FxMovesSeek, SeeksDrawWhatAsManyFramesFromAFreshStartDraw) {
  SeedRandom(3);
  {
    const int32_t effect = GetParam();
    for (auto [realtime, reverse] : Forms(effect)) {
      for (auto [w, ht] : {std::pair{64, 48}, std::pair{65, 47}, std::pair{1, 1}}) {
        const FxRequestSpec spec = MakeRequest(w, ht, effect, kFxFastSpeed, realtime, reverse);
        SCOPED_TRACE(Name(spec));
        FxHarness probe(spec);
        ASSERT_EQ(probe.Setup(), 0);
        const int32_t count = probe.c.frameCount;
        for (int32_t n : {0, 1, count / 2, count - 1, count}) {
          SCOPED_TRACE("seek " + std::to_string(n));
          FxHarness fresh(spec), sought(spec);
          fresh.PaintOld();
          sought.PaintOld();
          // Both draw the same random numbers (a random colour, noise).
          SeedRandom(3);
          ASSERT_EQ(fresh.Setup(), 0);
          SeedRandom(3);
          ASSERT_EQ(sought.Setup(), 0);
          for (int32_t i = 0; i < n; ++i) fresh.Step();
          // The seek comes from somewhere else in the run.
          for (int32_t i = 0; i < std::min(count, 3); ++i) sought.Step();
          ASSERT_EQ(FxCatchUp(&sought.c, n), 0);
          EXPECT_EQ(sought.c.frame, n);
          if (n == 0 && realtime && IsPictureOnlyEffect(effect)) {
            // A layer at its start shows nothing, or the old picture at its
            // place, which is what lies beneath it: both look alike.
            const std::vector<uint32_t> start = sought.Picture();
            for (int32_t y = 0, i = 0; y < ht; ++y)
              for (int32_t x = 0; x < w; ++x, ++i)
                ASSERT_TRUE(start[i] == 0 || start[i] == (0xFF000000u | Old(x, y))) << x << "," << y;
          } else {
            ASSERT_EQ(sought.Picture(), fresh.Picture());
          }
          // And it goes on from there to the same end.
          if (n < count) {
            EXPECT_EQ(sought.Run(count + 8), count - n);
            if (!realtime) {
              EXPECT_TRUE(sought.Complete());
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Moving, FxMovesEach, ::testing::ValuesIn(MovingEffects()), test::EffectParamName);
INSTANTIATE_TEST_SUITE_P(Moving, FxMovesSeek, ::testing::ValuesIn(SeekingEffects()), test::EffectParamName);

TEST(FxMoves, TransparentPicturesShowTheOldPictureAroundTheirShape) {
  // A disc of the new image; whatever frame, the pixels outside it show the
  // old picture at its own place, and the last frame is the disc over it.
  for (int32_t effect : MovingEffects()) {
    // The others get a picture already composed over the old one.
    if (!FxKeepsTransparency(effect) || IsPictureOnlyEffect(effect)) continue;
    const FxRequestSpec spec = MakeRequest(40, 30, effect, kFxFastSpeed);
    SCOPED_TRACE(Name(spec));
    FxHarness h(spec);
    auto inside = [](int32_t x, int32_t y) { return (x - 20) * (x - 20) + (y - 15) * (y - 15) < 144; };
    h.MaskNewImage(inside);
    h.PaintOld();
    ASSERT_EQ(h.Setup(), 0);
    bool last = false;
    while (!last) {
      last = h.Step();
      for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
          const uint32_t v = h.At(x, y);
          // A new pixel may stand anywhere (moved or stretched), an old one
          // only at its place (unless a fade tints it).
          if ((v & 0x800000) != 0 && !FxFades(effect)) {
            ASSERT_EQ(v, Old(x, y)) << x << ", " << y;
          }
        }
    }
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(h.At(x, y), inside(x, y) ? Code(x, y) : Old(x, y));
  }
}

TEST(FxMoves, FlowStretchesTheLineAtItsFront) {
  {
    FxHarness h(10, 240, 70, 45);  // a speed of 45 is clamped to 30
    ASSERT_EQ(h.Setup(), 0);
    EXPECT_EQ(h.c.speed, 30);
  }
  FxHarness h(8, 240, 70, kFxNormalSpeed);  // HFLOWTOP: 240 / 50 = 4 rows a frame
  ASSERT_EQ(h.Setup(), 0);
  EXPECT_EQ(h.c.speed, 4);
  EXPECT_EQ(h.c.frameCount, 60);
  h.Step();
  for (int32_t y = 0; y < 240; ++y)
    for (int32_t x : {0, 7}) ASSERT_EQ(h.At(x, y), Code(x, std::min(y, 3))) << y;
  EXPECT_EQ(h.Run(), 59);
  EXPECT_TRUE(h.Complete());

  // VFLOWRIGHT pours from the right: the column left of the band stretched
  // over everything left of it.
  FxHarness v(100, 4, 73, 10);
  ASSERT_EQ(v.Setup(), 0);
  v.Step();
  for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(v.At(x, 2), Code(std::max(x, 89), 2)) << x;
}

TEST(FxMoves, ReversedFlowRunsBackAndEndsTransparent) {
  FxHarness h(6, 100, 70, 10, FxHarness::Realtime{true});
  ASSERT_EQ(h.Setup(), 0);
  EXPECT_EQ(h.c.frameCount, 9);  // FxFrameCount(100 - 20, 10, 0)
  h.Step();                      // rows [0, 90) in place, row 89 below
  for (int32_t y = 0; y < 100; ++y)
    ASSERT_EQ(BitmapReadPixel(h.c.drawBitmap, 3, y, 0), Code(3, std::min(y, 89)));
  EXPECT_TRUE(h.MaskIs(true));
  EXPECT_EQ(h.Run(), 8);
  EXPECT_TRUE(h.MaskIs(false));
}

TEST(FxMoves, PushFrameByFrame) {
  FxHarness h(20, 3, 78, 0);  // PUSHLEFT, speed 0: one column a frame
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  ASSERT_EQ(h.c.frameCount, 20);
  for (int32_t k = 0; k < 20; ++k) {
    EXPECT_EQ(h.Step(), k == 19);
    const int32_t d = k + 1;
    for (int32_t x = 0; x < 20; ++x)
      ASSERT_EQ(h.At(x, 1), x < d ? Code(x + 20 - d, 1) : Old(x - d, 1)) << "frame " << k << " x " << x;
  }
  // The other three the same way turned.
  struct Case {
    int32_t effect, x, y;
    uint32_t want;
  };
  const Case cases[] = {
      {79, 0, 0, Old(5, 0)},   {79, 19, 0, Code(4, 0)}, {80, 0, 0, Code(0, 15)},
      {80, 0, 19, Old(0, 14)}, {81, 0, 0, Old(0, 5)},   {81, 0, 19, Code(0, 4)},
  };
  for (const Case& k : cases) {
    FxHarness p(20, 20, k.effect, 5);
    p.PaintOld();
    ASSERT_EQ(p.Setup(), 0);
    p.Step();
    EXPECT_EQ(p.At(k.x, k.y), k.want) << k.effect;
  }
}

TEST(FxMoves, GatesSplitAtTheMiddleLine) {
  FxHarness h(4, 101, 74, 3);  // HOPENGATE on an odd height
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  h.Step();  // t = 48, b = 53
  for (int32_t y = 0; y < 101; ++y) {
    const uint32_t want = y < 48 ? Old(1, y + 2) : y < 53 ? Code(1, y) : Old(1, y - 3);
    ASSERT_EQ(h.At(1, y), want) << y;
  }
  EXPECT_EQ(h.Run(), h.c.frameCount - 1);
  EXPECT_TRUE(h.Complete());

  FxHarness v(100, 2, 77, 10);  // VCLOSEGATE: the new halves close in from both sides
  v.PaintOld();
  ASSERT_EQ(v.Setup(), 0);
  ASSERT_EQ(v.c.frameCount, 5);
  v.Step();
  for (int32_t x = 0; x < 100; ++x) {
    const uint32_t want = x < 10 ? Code(x + 40, 0) : x >= 90 ? Code(x - 40, 0) : Old(x, 0);
    ASSERT_EQ(v.At(x, 0), want) << x;
  }
  for (int32_t k = 1; k < 5; ++k) EXPECT_EQ(v.Step(), k == 4);
  EXPECT_TRUE(v.Complete());
}

TEST(FxMoves, SlideEmptiesTheAreaOverItsFillColourAtHalfTime) {
  FxHarness h(320, 4, 101, 10);  // SLIDELEFT, default parameter: fill 0
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  EXPECT_EQ(h.c.frameCount, 64);
  EXPECT_EQ(h.c.parameter, 0);
  for (int32_t k = 0; k < 32; ++k) h.Step();  // d = 320
  for (int32_t x = 0; x < 320; ++x) ASSERT_EQ(h.At(x, 2), 0u) << x;
  h.Step();  // d = 330: the new image's last 10 columns come in from the right
  for (int32_t x = 300; x < 320; ++x) ASSERT_EQ(h.At(x, 2), x < 310 ? 0u : Code(x - 310, 2)) << x;
  EXPECT_EQ(h.Run(), 31);
  EXPECT_TRUE(h.Complete());

  // A step that stops short of the edge leaves no old picture behind.
  FxHarness s(10, 2, 101, 6, 0x123456);
  s.PaintOld();
  ASSERT_EQ(s.Setup(), 0);
  s.Step();  // old at 6
  s.Step();  // d = 12: new at 8
  for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(s.At(x, 0), x < 8 ? 0x123456u : Code(x - 8, 0)) << x;
}

TEST(FxMoves, CardTurnsAtHalfTime) {
  for (int32_t effect : {111, 112}) {
    FxHarness h(3, 40, effect, 4);
    h.PaintOld();
    ASSERT_EQ(h.Setup(), 0);
    for (int32_t k = 0; k < 5; ++k) h.Step();  // d = 20 = H / 2
    for (int32_t y = 0; y < 40; ++y) {
      const uint32_t want = effect == 111 ? (y < 20 ? Code(1, y + 20) : Old(1, y - 20))
                                          : (y < 20 ? Old(1, y + 20) : Code(1, y - 20));
      ASSERT_EQ(h.At(1, y), want) << effect << " " << y;
    }
    EXPECT_EQ(h.Run(), h.c.frameCount - 5);
    EXPECT_TRUE(h.Complete());
  }
}

TEST(FxMoves, SetUpFailsCleanlyWhenMemoryRunsOut) {
  for (int32_t effect : MovingEffects()) {
    SCOPED_TRACE(effect);
    FxHarness h(16, 12, effect, kFxNormalSpeed);
    // Set-up, then whatever it made freed as the engine frees it.
    test::SweepAllocationFailures(
        [&h] {
          const int err = h.Setup();
          if (h.c.freeRoutine != nullptr) h.c.freeRoutine(&h.c, 0);
          MemFree(h.c.priv);
          h.c.priv = nullptr;
          if (h.c.oldImage != nullptr) BitmapFree(h.c.oldImage);
          h.c.oldImage = nullptr;
          return err;
        },
        {ERR_MEM, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA});
  }
}

TEST(FxMoves, ZoomAndStretchGrowFromTheirAnchors) {
  {
    FxHarness h(640, 480, 61, kFxFastSpeed);  // ZOOMCENTER: 64 pixels a frame
    ASSERT_EQ(h.Setup(), 0);
    EXPECT_EQ(h.c.frameCount, 10);
    h.Step();
    // 64 x 48 at (288, 216); each pixel one of the 10 x 10 it stands for.
    for (int32_t y = 214; y < 266; ++y) {
      for (int32_t x = 286; x < 354; ++x) {
        const bool in = x >= 288 && x < 352 && y >= 216 && y < 264;
        const uint32_t v = h.At(x, y);
        if (!in) {
          ASSERT_EQ(v, test::kOldColour) << x << ", " << y;
          continue;
        }
        const int32_t sx = static_cast<int32_t>(v >> 12), sy = static_cast<int32_t>(v & 0xFFF);
        ASSERT_EQ(sx / 10, x - 288) << x << ", " << y;
        ASSERT_EQ(sy / 10, y - 216) << x << ", " << y;
      }
    }
  }
  FxHarness h(640, 2, 56, kFxNormalSpeed);  // STRETCHRIGHT: 21 pixels a frame from x 619
  ASSERT_EQ(h.Setup(), 0);
  EXPECT_EQ(h.c.frameCount, 31);
  for (int32_t k = 0; k < 30; ++k) {
    EXPECT_FALSE(h.Step());
    const int32_t x = 619 - 21 * k;
    ASSERT_EQ(h.At(x - 1, 0), test::kOldColour) << k;
    ASSERT_EQ(h.At(x, 0) >> 12, 0u) << k;  // the new image's first column
  }
  EXPECT_TRUE(h.Step());
  EXPECT_TRUE(h.Complete());
}

// The lines of column 0 that show the old picture, the new one and neither.
struct Column {
  int32_t old = 0, fresh = 0, other = 0;
};
Column Count(const FxHarness& h) {
  Column k;
  for (int32_t y = 0; y < h.c.height; ++y) {
    const uint32_t v = h.At(0, y);
    ((v & 0x800000) != 0 ? k.old : v == 0 ? k.other : k.fresh) += 1;
  }
  return k;
}

TEST(FxMoves, CrushAndFlipCoinHeights) {
  {
    FxHarness h(300, 2, 120, kFxNormalSpeed);  // CRUSHLEFT: 5 a frame
    ASSERT_EQ(h.Setup(), 0);
    EXPECT_EQ(h.c.frameCount, 60);
  }
  FxHarness h(1, 100, 124, 10, 0x000000);  // VFLIPCOIN, fill 0
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  ASSERT_EQ(h.c.frameCount, 20);
  for (int32_t k = 0; k < 20; ++k) {
    const bool last = h.Step();
    EXPECT_EQ(last, k == 19);
    const Column col = Count(h);
    const int32_t s = 10 * (k + 1);
    if (s <= 100) {
      EXPECT_EQ(col.old, std::max(100 - s, 1)) << k;
      EXPECT_EQ(col.fresh, 0) << k;
    } else {
      // Code(0, 0) is 0 as the fill is: count the new picture's lines from
      // its other rows.
      EXPECT_EQ(col.old, 0) << k;
      EXPECT_GE(col.fresh, s - 100 - 1) << k;
      EXPECT_LE(col.fresh, s - 100) << k;
    }
  }
  EXPECT_TRUE(h.Complete());
  // A step that does not divide the travel still ends on the whole picture
  // at its own size, not a slice taller than the area.
  FxHarness odd(3, 100, 124, 30);
  odd.PaintOld();
  ASSERT_EQ(odd.Setup(), 0);
  EXPECT_EQ(odd.c.frameCount, 7);
  EXPECT_EQ(odd.Run(), 7);
  EXPECT_TRUE(odd.Complete());
}

TEST(FxMoves, ZoomOutMagnifiesTheMiddlePixel) {
  FxHarness h(40, 20, 119, 10);
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  for (int32_t k = 0; k < 4; ++k) h.Step();  // s = 40 = M
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(h.At(x, y), Old(19, 9)) << x << ", " << y;
  EXPECT_EQ(h.Run(), h.c.frameCount - 4);
  EXPECT_TRUE(h.Complete());
}

TEST(FxMoves, TurnDownFoldsTheOldHalfUnderTheNew) {
  FxHarness h(2, 20, 128, 4);  // TURNDOWNTOP, half 10
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  h.Step();  // s = 4: new rows 0-9 in 4 lines, old rows 0-9 in 6 below, the rest untouched
  for (int32_t y = 0; y < 20; ++y) {
    const uint32_t v = h.At(1, y);
    if (y < 4)
      EXPECT_EQ(v >> 12, 1u) << y;
    else if (y < 10)
      EXPECT_TRUE((v & 0x800000) != 0 && (v & 0xFFF) < 10) << y;
    else
      EXPECT_EQ(v, Old(1, y)) << y;
  }
  EXPECT_EQ(h.Run(), h.c.frameCount - 1);
  EXPECT_TRUE(h.Complete());
}

}  // namespace
}  // namespace qz
