// The blending effects on the headless screen: cross-fade and fade frames
// against the per-channel formula, the dissolve's pixels against the noise
// they were drawn with, the pixel zoom's blocks, and the fades in a
// layer's alpha channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/random.h"
#include "fx_harness.h"
#include "transitions/transitionfx.h"

namespace qz {
namespace {

using test::Code;
using test::FxHarness;

int32_t Channel(uint32_t v, int shift) { return static_cast<int32_t>(v >> shift & 0xFF); }

// c + ((level (k - c)) >> 8) per channel, the shift arithmetic.
uint32_t Towards(uint32_t c, uint32_t k, int32_t level) {
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const int32_t a = Channel(c, shift), b = Channel(k, shift);
    out |= static_cast<uint32_t>(a + ((level * (b - a)) >> 8)) << shift;
  }
  return out;
}

TEST(FxBlend, CrossFadeMixesPerChannel) {
  for (auto [speed, frames] : {std::pair{0, 26}, std::pair{500, 3}, std::pair{10, 26}}) {
    FxHarness h(12, 9, 115, speed);
    h.PaintOld();
    ASSERT_EQ(h.Setup(), 0);
    EXPECT_EQ(h.c.frameCount, frames) << speed;
  }
  FxHarness h(12, 9, 115, 10);
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  for (int32_t k = 0; k < 26; ++k) {
    EXPECT_EQ(h.Step(), k == 25);
    const int32_t t = std::min(10 * (k + 1), 255);
    for (int32_t y = 0; y < 9; y += 4)
      for (int32_t x = 0; x < 12; x += 5)
        ASSERT_EQ(h.At(x, y), t == 255 ? Code(x, y) : Towards(FxHarness::OldCode(x, y), Code(x, y), t))
            << "frame " << k << " (" << x << ", " << y << ")";
  }
}

// Frames mixed or tinted straight onto the screen: with the rectangle
// hanging off the screen's left and top and past its right and bottom,
// every pixel on it is its own old and new pixel mixed (cross-fade), or
// the old then the new one tinted (fade), and nothing around it moves.
TEST(FxBlend, CrossFadeAndFadeOffTheScreenEdgesWorkOnEachPixelInPlace) {
  constexpr uint32_t kTint = 0x3080C0;
  for (int32_t effect : {115, 116}) {
    for (auto [x, y] : {std::pair{-3, -2}, std::pair{-5, 0}, std::pair{0, -4}, std::pair{2, 1}}) {
      test::FxRequestSpec spec = test::MakeRequest(21, 17, effect, 40);
      spec.screenWidth = 16;
      spec.screenHeight = 12;
      spec.parameter = static_cast<int32_t>(kTint);
      spec.x = x;
      spec.y = y;
      FxHarness s(spec);
      auto before = [](int32_t sx, int32_t sy) {
        return static_cast<uint32_t>(0x10000 * sx + 0x100 * sy + 7);
      };
      for (int32_t sy = 0; sy < 12; ++sy)
        for (int32_t sx = 0; sx < 16; ++sx) BitmapWritePixel(s.screen, sx, sy, before(sx, sy), 0);
      ASSERT_EQ(s.Setup(), 0);
      for (int32_t frame = 0;; ++frame) {
        ASSERT_LT(frame, 20) << "effect " << effect << " never ends";
        const bool last = s.Step();
        const int32_t t = 40 * (frame + 1);
        // What pixel (rx, ry) of the rectangle shows at this frame.
        auto want = [&](int32_t rx, int32_t ry, uint32_t old) -> uint32_t {
          if (effect == 115) return t >= 255 ? Code(rx, ry) : Towards(old, Code(rx, ry), t);
          const int32_t k = t < 256 ? t : t < 511 ? 255 - t % 256 : 0;
          return k == 0 ? Code(rx, ry) : Towards(t <= 255 ? old : Code(rx, ry), kTint, k);
        };
        EXPECT_EQ(last, effect == 115 ? t >= 255 : t >= 511) << "effect " << effect << " frame " << frame;
        for (int32_t sy = 0; sy < 12; ++sy)
          for (int32_t sx = 0; sx < 16; ++sx) {
            const int32_t rx = sx - x, ry = sy - y;
            const bool inside = rx >= 0 && ry >= 0 && rx < 21 && ry < 17;
            ASSERT_EQ(BitmapReadPixel(s.screen, sx, sy, 0),
                      inside ? want(rx, ry, before(sx, sy)) : before(sx, sy))
                << "effect " << effect << " at (" << x << ", " << y << ") frame " << frame << " screen ("
                << sx << ", " << sy << ")";
          }
        if (last) break;
      }
    }
  }
}

TEST(FxBlend, FadeTintsTheOldPictureUpAndTheNewOneDown) {
  FxHarness h(5, 4, 116, 10, 0x00FF00);
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  ASSERT_EQ(h.c.frameCount, 52);
  for (int32_t k = 0; k < 52; ++k) {
    EXPECT_EQ(h.Step(), k == 51);
    const int32_t t = 10 * (k + 1);
    if (t == 250) {
      EXPECT_EQ(h.At(3, 2), Towards(FxHarness::OldCode(3, 2), 0x00FF00, 250));
    } else if (t == 260) {
      EXPECT_EQ(h.At(3, 2), Towards(Code(3, 2), 0x00FF00, 251));
    }
  }
  EXPECT_TRUE(h.Complete());
  // BLEND tints the new picture only.
  FxHarness b(5, 4, 117, 100, 0x000080);
  b.PaintOld();
  ASSERT_EQ(b.Setup(), 0);
  b.Step();
  EXPECT_EQ(b.At(1, 1), Towards(Code(1, 1), 0x000080, 100));
  // A random colour is drawn once and kept.
  FxHarness r(5, 4, 116, 10);
  ASSERT_EQ(r.Setup(), 0);
  EXPECT_GE(r.c.parameter, 0);
  EXPECT_LT(r.c.parameter, 1 << 24);
}

TEST(FxBlend, DissolveShowsEachPixelOnceItsNoiseIsPassed) {
  const int32_t W = 30, H = 20;
  SeedRandom(99);
  std::vector<int32_t> noise;
  for (int32_t i = 0; i < W * H; ++i) noise.push_back(RandomInt() % 255);
  SeedRandom(99);
  FxHarness h(W, H, 139, 8);
  ASSERT_EQ(h.Setup(), 0);
  ASSERT_EQ(h.c.frameCount, 32);
  for (int32_t k = 0; k < 32; ++k) {
    EXPECT_EQ(h.Step(), k == 31);
    const int32_t t = 8 * (k + 1);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        ASSERT_EQ(h.Shown(x, y), k == 31 || noise[static_cast<size_t>(y * W + x)] < t)
            << "frame " << k << " (" << x << ", " << y << ")";
  }
  FxHarness n(64, 48, 139, kFxNormalSpeed);
  ASSERT_EQ(n.Setup(), 0);
  EXPECT_EQ(n.c.frameCount, 64);
}

TEST(FxBlend, PixelZoomSharpensOutOfBlocks) {
  FxHarness h(50, 30, 132, kFxNormalSpeed);
  ASSERT_EQ(h.Setup(), 0);
  ASSERT_EQ(h.c.frameCount, 25);
  for (int32_t f = 1; f <= 25; ++f) {
    EXPECT_EQ(h.Step(), f == 25);
    const int32_t b = std::max(25 - f, 1);
    for (int32_t y = 0; y < 30; y += 7)
      for (int32_t x = 0; x < 50; x += 3)
        ASSERT_EQ(h.At(x, y), Code(x / b * b, y / b * b)) << "frame " << f << " (" << x << ", " << y << ")";
  }
  FxHarness twice(20, 10, 133, kFxNormalSpeed);
  twice.PaintOld();
  ASSERT_EQ(twice.Setup(), 0);
  EXPECT_EQ(twice.c.frameCount, 49);
  twice.Step();  // the old picture in 2 x 2 blocks
  EXPECT_EQ(twice.At(3, 3), FxHarness::OldCode(2, 2));
  EXPECT_EQ(twice.Run(), 48);
  EXPECT_TRUE(twice.Complete());
}

TEST(FxBlend, FadesInALayerScaleItsAlpha) {
  // Showing, the cross-fade raises the layer's alpha with the level;
  // hiding, it lowers it to nothing.
  for (bool reverse : {false, true}) {
    FxHarness h(8, 6, 115, 50, FxHarness::Realtime{reverse});
    ASSERT_EQ(h.Setup(), 0);
    h.Step();
    EXPECT_EQ(h.Visibility(2, 2), reverse ? 205u : 50u);
    EXPECT_EQ(h.Run(), h.c.frameCount - 1);
    EXPECT_TRUE(h.MaskIs(!reverse));
  }
}

// In a layer BLEND (and FADE once the colour is reached) writes the new
// image tinted by each frame's level into the layer's image, shown whole.
TEST(FxBlend, BlendInALayerTintsTheNewImageFrameByFrame) {
  constexpr uint32_t kColour = 0x0080C0;
  FxHarness h(9, 5, 117, 40, FxHarness::Realtime{false});
  h.c.parameter = kColour;
  ASSERT_EQ(h.Setup(), 0);
  for (int32_t frame = 1;; ++frame) {
    const bool last = h.Step();
    const int32_t t = 40 * frame, k = t < 256 ? t : (t < 511 ? 255 - t % 256 : 0);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        ASSERT_EQ(BitmapReadPixel(h.c.drawBitmap, x, y, 0) & 0xFFFFFF, Towards(Code(x, y), kColour, k))
            << "frame " << frame << " (" << x << ", " << y << ")";
        ASSERT_EQ(h.Visibility(x, y), 255u);
      }
    if (last) break;
    ASSERT_LT(frame, 20);
  }
}

}  // namespace
}  // namespace qz
