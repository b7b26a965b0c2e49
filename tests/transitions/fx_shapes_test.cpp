// The clock wipe, star and sun on the headless screen: the shapes grow
// (a pixel once shown stays shown), the hand goes round the border with
// its overshoot carried round the corners, and the polygon helpers they
// are built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fx_harness.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {
namespace {

using test::Code;
using test::FxHarness;

TEST(FxShapes, PolygonClippingAndEllipsePoints) {
  struct Case {
    int32_t mode, at;
    std::vector<int32_t> want;
  };
  // The square (0, 0)-(10, 10), clockwise on the screen.
  const Case cases[] = {
      {0, 5, {5, 0, 10, 0, 10, 10, 5, 10}},   // x >= 5
      {1, 4, {10, 4, 10, 10, 0, 10, 0, 4}},   // y >= 4
      {2, 0, {0, 0, 0, 0, 0, 10, 0, 10}},     // x <= 0: the left edge, its ends twice
      {3, 20, {0, 0, 10, 0, 10, 10, 0, 10}},  // y <= 20: all of it
      {0, 11, {}},
  };
  for (const Case& k : cases) {
    int32_t in[10] = {0, 0, 10, 0, 10, 10, 0, 10};
    int32_t out[16] = {};
    const int32_t n = FxClipPolygonEdge(4, in, out, k.at, k.mode);
    EXPECT_EQ(std::vector<int32_t>(out, out + 2 * n), k.want) << "mode " << k.mode << " at " << k.at;
  }
  // Slanted edges cross where their slope puts them, truncated:
  // 0 + trunc(3 / 9 * 4) and 3 + trunc(-1 / 3 * -5).
  int32_t tri[8] = {0, 0, 9, 3, 0, 6};
  int32_t out[16];
  ASSERT_EQ(FxClipPolygonEdge(3, tri, out, 4, 0), 3);
  EXPECT_EQ(std::vector<int32_t>(out, out + 6), (std::vector<int32_t>{4, 1, 9, 3, 4, 4}));
  EXPECT_EQ(FxClipPolygonEdge(0, tri, out, 4, 0), 0);

  std::vector<int32_t> points(2 * 400);
  EXPECT_EQ(FxEllipsePoints(points.data(), 10, 5, 0, 360), 361);
  // Degree 0 is the right end of the box, 90 its bottom (y grows down).
  EXPECT_EQ(points[0], 20);
  EXPECT_EQ(points[1], 5);
  EXPECT_EQ(points[2 * 90], 10);
  EXPECT_EQ(points[2 * 90 + 1], 10);
  EXPECT_EQ(points[2 * 360], points[0]);
  ASSERT_EQ(FxEllipsePoints(points.data(), 10, 5, 0, 90), 93);
  EXPECT_EQ(points[2 * 91], 10);  // the centre, then the start again
  EXPECT_EQ(points[2 * 91 + 1], 5);
  EXPECT_EQ(points[2 * 92], points[0]);
}

// Runs a shape effect to its end, checking that what a frame showed of the
// new image stays shown; `look` sees every frame (1-based).
template <typename Look>
int32_t RunGrowing(FxHarness& h, Look look) {
  const int32_t W = h.c.width, H = h.c.height;
  std::vector<bool> shown(static_cast<size_t>(W) * H, false);
  int32_t frame = 0;
  bool last = false;
  while (!last && frame <= h.c.frameCount) {
    last = h.Step();
    ++frame;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const bool now = h.Shown(x, y);
        if (shown[static_cast<size_t>(y) * W + x] && !now) {
          ADD_FAILURE() << "frame " << frame << " took back (" << x << ", " << y << ")";
          return frame;
        }
        shown[static_cast<size_t>(y) * W + x] = now;
      }
    look(frame);
  }
  return frame;
}

TEST(FxShapes, ClockHandGoesRoundTheBorderFromTwelve) {
  FxHarness h(100, 50, 97, 10);
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  // 60 .. 90 on the top edge, round (99, 0) down to 49, back along the
  // bottom, up the left side and along the top to 51: 30 frames.
  EXPECT_EQ(h.c.frameCount, 30);
  const int32_t frames = RunGrowing(h, [&](int32_t frame) {
    switch (frame) {
      case 1:  // the wedge from the centre to (50, 0) .. (60, 0)
        EXPECT_TRUE(h.Shown(55, 1));
        EXPECT_FALSE(h.Shown(45, 1));
        EXPECT_FALSE(h.Shown(65, 1));
        break;
      case 4: EXPECT_FALSE(h.Shown(95, 0)); break;
      case 5:  // the overshoot carried round the corner (99, 0)
        EXPECT_TRUE(h.Shown(95, 0));
        EXPECT_TRUE(h.Shown(99, 0));
        EXPECT_FALSE(h.Shown(99, 20));
        break;
      case 29: EXPECT_FALSE(h.Shown(48, 1)); break;  // the hand stops at (51, 0)
      default: break;
    }
  });
  EXPECT_EQ(frames, 30);
  EXPECT_TRUE(h.Complete());
}

TEST(FxShapes, StarAndSunGrowFromTheCentre) {
  {
    FxHarness h(200, 100, 98, 50);  // STAR
    h.PaintOld();
    ASSERT_EQ(h.Setup(), 0);
    EXPECT_EQ(h.c.frameCount, 16);  // ceil((800 - 60) / 50) + 1
    const int32_t frames = RunGrowing(h, [&](int32_t frame) {
      if (frame == 1) {
        // A 60 x 31 star about the centre: its middle shows, the corners not.
        EXPECT_TRUE(h.Shown(100, 55));
        EXPECT_FALSE(h.Shown(0, 0));
        EXPECT_FALSE(h.Shown(65, 50));
      }
    });
    EXPECT_EQ(frames, 16);
    EXPECT_TRUE(h.Complete());
  }
  // A tall star: its height is the size, and the count comes from the width.
  {
    FxHarness h(30, 90, 98, 9);
    h.PaintOld();
    ASSERT_EQ(h.Setup(), 0);
    EXPECT_EQ(RunGrowing(h, [](int32_t) {}), h.c.frameCount);
    EXPECT_TRUE(h.Complete());
  }
  // The sun grows until it covers the corners: the frame before its last
  // leaves at most a sliver at each corner, and no frame before shows all
  // four unless the sun is that far already.
  for (auto [w, ht] : {std::pair{64, 48}, std::pair{30, 90}, std::pair{7, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(ht));
    FxHarness h(w, ht, 114, 3);
    h.PaintOld();
    ASSERT_EQ(h.Setup(), 0);
    const int32_t count = h.c.frameCount;
    int32_t firstCorners = 0;
    const int32_t frames = RunGrowing(h, [&](int32_t frame) {
      const bool corners = h.Shown(0, 0) && h.Shown(w - 1, 0) && h.Shown(0, ht - 1) && h.Shown(w - 1, ht - 1);
      if (corners && firstCorners == 0) firstCorners = frame;
      if (frame == count - 1) {
        int32_t hidden = 0;
        for (int32_t y = 0; y < ht; ++y)
          for (int32_t x = 0; x < w; ++x) hidden += h.Shown(x, y) ? 0 : 1;
        EXPECT_LE(hidden, std::max(4, w * ht / 50));
      }
    });
    EXPECT_EQ(frames, count);
    EXPECT_GE(firstCorners, count - 2);
    EXPECT_TRUE(h.Complete());
  }
}

}  // namespace
}  // namespace qz
