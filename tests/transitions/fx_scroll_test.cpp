// The scrolls on a headless screen larger than the picture: every frame the
// coded picture stands whole at one place on the path (the rest of the
// screen as it was), the path ends at the picture's place (or, reversed,
// outside the named side), and a seek shows what as many steps show.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "fx_harness.h"
#include "support/alloc_failure_sweep.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {
namespace {

using test::Code;
using test::FxHarness;
using test::FxRequestSpec;
using test::kOldColour;

constexpr int32_t kScreenW = 100, kScreenH = 80;

FxRequestSpec ScrollSpec(int32_t effect, int32_t speed, bool reverse = false, int32_t w = 30,
                         int32_t h = 20) {
  FxRequestSpec s = test::MakeRequest(w, h, effect, speed, false, reverse);
  s.screenWidth = kScreenW;
  s.screenHeight = kScreenH;
  s.x = 40;
  s.y = 30;
  return s;
}

struct Place {
  int32_t x, y;
  bool operator==(const Place&) const = default;
};

// Where the coded picture stands on the screen: every pixel either the old
// colour or the picture's pixel at one common offset, the picture whole
// wherever it lies on the screen. Nothing (nullopt) when it is out of
// sight; a failure when the screen shows anything else.
std::optional<Place> Where(FxHarness& h) {
  std::optional<Place> at;
  Bitmap* s = h.screen;
  for (int32_t y = 0; y < s->height; ++y)
    for (int32_t x = 0; x < s->width; ++x) {
      const uint32_t v = BitmapReadPixel(s, x, y, 0);
      if (v == kOldColour) continue;
      const Place p{x - static_cast<int32_t>(v >> 12), y - static_cast<int32_t>(v & 0xFFF)};
      if (!at) at = p;
      if (!(*at == p)) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") belongs elsewhere";
        return at;
      }
    }
  if (at) {
    for (int32_t y = std::max(at->y, 0); y < std::min(at->y + h.c.height, s->height); ++y)
      for (int32_t x = std::max(at->x, 0); x < std::min(at->x + h.c.width, s->width); ++x)
        if (BitmapReadPixel(s, x, y, 0) != Code(x - at->x, y - at->y)) {
          ADD_FAILURE() << "picture not whole at (" << x << ", " << y << ")";
          return at;
        }
  }
  return at;
}

TEST(FxScroll, EachDirectionRunsItsPathToThePicturesPlace) {
  struct Case {
    int32_t effect;
    Place first;    // where the first frame puts the picture (speed 10)
    bool diagonal;  // then only x, the longer way, is a whole step; y lies between
  };
  // Outside: left of x 0 (-30), right of the screen (100), above (-20), below (80).
  const Case cases[] = {
      {47, {-20, 30}, false}, {48, {90, 30}, false}, {49, {40, -10}, false}, {50, {40, 70}, false},
      {51, {90, -20}, true},  {52, {90, 80}, true},  {53, {-20, 80}, true},  {54, {-20, -20}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("effect " + std::to_string(k.effect));
    FxHarness h(ScrollSpec(k.effect, 10));
    ASSERT_EQ(h.Setup(), 0);
    EXPECT_EQ(h.c.parameter, 0);  // RANDOMPARAMETER reaches the path as no movement effect
    int32_t frames = 0;
    bool last = false;
    std::optional<Place> previous;
    while (!last && frames <= h.c.frameCount) {
      last = h.Step();
      ++frames;
      const std::optional<Place> at = Where(h);
      ASSERT_FALSE(::testing::Test::HasFailure()) << "frame " << frames;
      if (frames == 1) {
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(at->x, k.first.x);
        if (k.diagonal) {
          EXPECT_TRUE(at->y != k.first.y && (at->y - k.first.y) * (30 - k.first.y) > 0) << at->y;
        } else {
          EXPECT_EQ(at->y, k.first.y);
        }
      }
      if (at && previous) {
        EXPECT_FALSE(*at == *previous) << "frame " << frames << " did not move";
      }
      previous = at;
    }
    EXPECT_TRUE(last);
    EXPECT_EQ(frames, h.c.frameCount);
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(*previous, (Place{40, 30}));
  }
}

TEST(FxScroll, StepCountsAndSpeeds) {
  // 640 wide from LEFTOUT at NORMALSPEED: 10 pixels a frame.
  FxRequestSpec wide = test::MakeRequest(640, 2, 47, kFxNormalSpeed);
  wide.margin = 0;
  FxHarness h(wide);
  ASSERT_EQ(h.Setup(), 0);
  EXPECT_EQ(h.c.frameCount, 64);
  for (int32_t k = 0; k < 63; ++k) ASSERT_FALSE(h.Step());
  EXPECT_TRUE(h.Step());
  EXPECT_TRUE(h.Complete());

  struct Speed {
    int32_t speed, frames;
  };
  // SCROLLTOP over 20 + 30 rows from TOPOUT to y 30: 50 pixels.
  for (const Speed& s : {Speed{kFxFastSpeed, 4}, Speed{kFxSlowSpeed, 10}, Speed{7, 8}, Speed{INT32_MAX, 1}}) {
    FxHarness t(ScrollSpec(49, s.speed));
    ASSERT_EQ(t.Setup(), 0);
    EXPECT_EQ(t.c.frameCount, s.frames) << s.speed;
  }
  for (int32_t bad : {0, -5, INT32_MIN}) {
    FxHarness t(ScrollSpec(47, bad));
    EXPECT_EQ(t.Setup(), ERR_WRONGUSAGE) << bad;
  }
  FxRequestSpec badEffect = ScrollSpec(47, 10);
  badEffect.parameter = 8;
  FxHarness b(badEffect);
  EXPECT_EQ(b.Setup(), ERR_WRONGUSAGE);
}

TEST(FxScroll, ReversedPicturesLeaveTowardsTheNamedSide) {
  // Reversed SCROLLNORTHEAST: from its place to (RIGHTOUT, TOPOUT) = (100, -20).
  FxHarness h(ScrollSpec(51, 10, true));
  ASSERT_EQ(h.Setup(), 0);
  h.Step();
  const std::optional<Place> first = Where(h);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->x, 50);
  EXPECT_TRUE(first->y < 30 && first->y > 20) << first->y;
  int32_t frames = 1;
  while (!h.Step()) ++frames;
  EXPECT_EQ(frames + 1, h.c.frameCount);
  EXPECT_EQ(Where(h), std::nullopt);
}

TEST(FxScroll, MovementEffectsOfThePathApply) {
  // A bounce overshoots the place and comes back: more frames than the
  // straight path, and the picture passes beyond x 40 on the way.
  FxRequestSpec s = ScrollSpec(47, 10);
  s.parameter = 1;  // bounce
  FxHarness h(s);
  ASSERT_EQ(h.Setup(), 0);
  EXPECT_GT(h.c.frameCount, 7);
  bool passed = false, last = false;
  while (!last) {
    last = h.Step();
    const std::optional<Place> at = Where(h);
    ASSERT_FALSE(::testing::Test::HasFailure());
    if (at && at->x > 40) passed = true;
  }
  EXPECT_TRUE(passed);
  EXPECT_EQ(Where(h), (std::optional<Place>{Place{40, 30}}));
}

TEST(FxScroll, SeeksShowWhatAsManyStepsShow) {
  for (int32_t effect : {47, 50, 52}) {
    for (bool reverse : {false, true}) {
      const FxRequestSpec spec = ScrollSpec(effect, 15, reverse);
      FxHarness probe(spec);
      ASSERT_EQ(probe.Setup(), 0);
      const int32_t count = probe.c.frameCount;
      for (int32_t n : {0, 1, count / 2, count - 1, count}) {
        SCOPED_TRACE("effect " + std::to_string(effect) + (reverse ? " reversed" : "") + " seek " +
                     std::to_string(n));
        FxHarness fresh(spec), sought(spec);
        ASSERT_EQ(fresh.Setup(), 0);
        ASSERT_EQ(sought.Setup(), 0);
        for (int32_t i = 0; i < n; ++i) fresh.Step();
        for (int32_t i = 0; i < count - 1; ++i) sought.Step();
        ASSERT_EQ(FxCatchUp(&sought.c, n), 0);
        EXPECT_EQ(sought.c.frame, n);
        EXPECT_EQ(Where(sought), Where(fresh));
        if (n < count) {
          int32_t left = 0;
          while (!sought.Step()) ++left;
          EXPECT_EQ(left + 1, count - n);
          const std::optional<Place> end = reverse ? std::nullopt : std::optional<Place>{Place{40, 30}};
          EXPECT_EQ(Where(sought), end);
        }
      }
    }
  }
}

TEST(FxScroll, TransparentPicturesSlideOverWhatWasThere) {
  // A masked picture shows the screen beneath around its shape, wherever
  // it is, and the place it left shows the screen again.
  FxHarness h(ScrollSpec(48, 10));
  h.MaskNewImage([](int32_t x, int32_t) { return x < 10; });
  // Something on the screen besides the plain colour, in the path.
  BitmapFillRect(h.screen, 60, 30, 5, 5, 0x0000FF);
  ASSERT_EQ(h.Setup(), 0);
  bool last = false;
  int32_t frame = 0;
  while (!last) {
    last = h.Step();
    ++frame;
    const int32_t px = 100 - 10 * frame;  // RIGHTOUT, 10 a frame, ends at 40
    for (int32_t y = 30; y < 50; ++y)
      for (int32_t x = 0; x < kScreenW; ++x) {
        const bool mine = x >= px && x < px + 10;
        const bool blue = x >= 60 && x < 65 && y < 35;
        const uint32_t want = mine ? Code(x - px, y - 30) : blue ? 0x0000FFu : kOldColour;
        ASSERT_EQ(BitmapReadPixel(h.screen, x, y, 0), want)
            << "frame " << frame << " (" << x << ", " << y << ")";
      }
  }
  EXPECT_EQ(frame, 6);
}

TEST(FxScroll, SetUpFailsCleanlyWhenMemoryRunsOut) {
  FxHarness h(ScrollSpec(53, kFxNormalSpeed));
  test::SweepAllocationFailures(
      [&h] {
        const int err = h.Setup();
        h.c.freeRoutine(&h.c, 0);
        MemFree(h.c.priv);
        h.c.priv = nullptr;
        return err;
      },
      {ERR_MEM, ERR_BITMAP});
}

}  // namespace
}  // namespace qz
