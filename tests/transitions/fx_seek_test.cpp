// Seeks of the effects that draw any frame at once: every frame sought from
// the start, and the early frames and the last from wherever a run stands,
// show what a fresh run of that many frames shows, in every form the engine
// runs the effect in, at the named speeds and at steps of a few pixels up
// to more than the picture's size. And the frames whose picture used to
// hang on what an earlier frame left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/random.h"
#include "fx_harness.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

// A namespace of its own: the test sources of a directory compile in batches.
namespace qz::fx_seek_test {
namespace {

using test::Code;
using test::FxHarness;
using test::FxRequestSpec;
using test::MakeRequest;

std::vector<int32_t> DirectlySeekingEffects() {
  std::vector<int32_t> out;
  for (int32_t e = 0; e < kFxEffectCount; ++e)
    if (!FxDispatch(e).standIn && FxSeeksDirectly(e) && !FxMovesObject(e)) out.push_back(e);
  return out;
}

// Directly, and in a layer's image showing it and (but for the effects that
// move the old picture, which never hide a layer) hiding it.
std::vector<std::pair<bool, bool>> Forms(int32_t effect) {
  if (IsPictureOnlyEffect(effect)) return {{false, false}, {true, false}};
  return {{false, false}, {true, false}, {true, true}};
}

std::string Name(const FxRequestSpec& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + " speed " + std::to_string(s.speed) +
         (s.realtime ? (s.reverse ? " hiding" : " showing") : " direct");
}

constexpr uint32_t kSeed = 5;

// Empty when both pictures agree, else how many pixels differ and where the
// first one lies.
std::string Differences(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int32_t width) {
  if (got.size() != want.size()) return "pictures of different sizes";
  size_t count = 0, first = 0;
  for (size_t i = got.size(); i-- > 0;)
    if (got[i] != want[i]) {
      ++count;
      first = i;
    }
  if (count == 0) return "";
  return std::to_string(count) + " pixels differ, the first at (" + std::to_string(first % width) + ", " +
         std::to_string(first / width) + ")";
}

// A run over a coded old picture, set up; both runs of a comparison draw
// the same random numbers.
void Start(FxHarness& h) {
  h.PaintOld();
  SeedRandom(kSeed);
  ASSERT_EQ(h.Setup(), 0);
  ASSERT_GE(h.c.frameCount, 1);
}

class FxSeek : public ::testing::TestWithParam<int32_t> {};

TEST_P(FxSeek, EveryFrameSoughtShowsWhatAFreshRunShows) {
  const int32_t effect = GetParam();
  struct Size {
    int32_t w, h;
  };
  // Landscape and portrait (the zooms size their other side from the
  // longer one), odd and even halves.
  const Size sizes[] = {{40, 30}, {23, 37}};
  const int32_t speeds[] = {kFxNormalSpeed, kFxFastSpeed, kFxSlowSpeed, 3, 7, 13, 19, 47, 1000};
  for (auto [realtime, reverse] : Forms(effect)) {
    for (const Size& size : sizes) {
      for (int32_t speed : speeds) {
        const FxRequestSpec spec = MakeRequest(size.w, size.h, effect, speed, realtime, reverse);
        SCOPED_TRACE(Name(spec));
        // The pictures of a fresh run after each frame.
        std::vector<std::vector<uint32_t>> fresh;
        {
          FxHarness h(spec);
          Start(h);
          fresh.push_back(h.Picture());
          for (int32_t n = 1; n <= h.c.frameCount; ++n) {
            h.Step();
            fresh.push_back(h.Picture());
          }
        }
        const auto count = static_cast<int32_t>(fresh.size()) - 1;
        for (int32_t to = 0; to <= count; ++to) {
          // Every frame straight from the start; the early ones and the
          // last from the first few frames too.
          const int32_t froms = to <= 4 || to == count ? std::min(count, 3) : 0;
          for (int32_t from = 0; from <= froms; ++from) {
            // A layer sought to its start shows nothing or the old picture,
            // which lies beneath it and looks the same; the effect tests
            // cover that start.
            if (to == 0 && realtime && IsPictureOnlyEffect(effect)) continue;
            SCOPED_TRACE("from frame " + std::to_string(from) + " to " + std::to_string(to));
            FxHarness h(spec);
            Start(h);
            for (int32_t i = 0; i < from; ++i) h.Step();
            ASSERT_EQ(FxCatchUp(&h.c, to), 0);
            ASSERT_EQ(h.c.frame, to);
            ASSERT_EQ(Differences(h.Picture(), fresh[static_cast<size_t>(to)], size.w), "");
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeking, FxSeek, ::testing::ValuesIn(DirectlySeekingEffects()),
                         test::EffectParamName);

// Frames that follow no earlier frame which drew part of their picture, or
// whose pieces leave a line between them: each shows all of its picture.
uint32_t Old(int32_t x, int32_t y) { return FxHarness::OldCode(x, y); }

TEST(FxSeekFrames, TurnDownStepPastTheHalfShowsTheWholeNewFirstHalf) {
  // TURNDOWNLEFT: the first frame already unfolds the second half.
  FxHarness h(40, 30, 130, 30);
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  h.Step();
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      const uint32_t v = h.At(x, y);
      if (x < 20)
        ASSERT_EQ(v, Code(x, y)) << x << "," << y;
      else if (x < 30)
        ASSERT_TRUE(v >> 12 >= 20 && (v & 0x800000) == 0) << x << "," << y;  // new columns 20..39, squeezed
      else
        ASSERT_EQ(v, Old(x, y)) << x << "," << y;
    }
  }
}

TEST(FxSeekFrames, TurnDownFromAnOddFarEdgeShowsTheOldColumnBetweenTheHalfPages) {
  // TURNDOWNRIGHT, a column a frame: between the old half-page (from 11)
  // and the new one (at the edge) the old picture's own column.
  FxHarness h(23, 5, 131, 1);
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  for (int32_t frame = 1; frame <= 11; ++frame) {
    h.Step();
    for (int32_t y = 0; y < 5; ++y) ASSERT_EQ(h.At(22 - frame, y), Old(22 - frame, y)) << frame << "," << y;
  }
}

TEST(FxSeekFrames, ZoomInStepPastTheMiddleLeavesNothingOfTheOldPicture) {
  // The new picture grows out of the fill colour.
  FxHarness h(40, 30, 118, 47, 0x00FF00);
  h.PaintOld();
  ASSERT_EQ(h.Setup(), 0);
  h.Step();
  int32_t fill = 0;
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      const uint32_t v = h.At(x, y);
      ASSERT_EQ(v & 0x800000, 0u) << x << "," << y;
      fill += v == 0x00FF00 ? 1 : 0;
    }
  }
  EXPECT_GT(fill, 40 * 30 / 2);
}

TEST(FxSeekFrames, CardOnAnOddHeightLeavesNoRowAtTheMiddle) {
  // A row a frame: at the middle's top row the frame is the first half's.
  for (int32_t effect : {111, 112}) {
    SCOPED_TRACE(effect);
    FxHarness h(3, 37, effect, 1);
    h.PaintOld();
    ASSERT_EQ(h.Setup(), 0);
    for (int32_t frame = 1; frame <= 18; ++frame) h.Step();
    for (int32_t x = 0; x < 3; ++x) {
      if (effect == 111) {
        EXPECT_EQ(h.At(x, 17), Code(x, 35)) << x;  // new rows [18, 36) at the top
        EXPECT_EQ(h.At(x, 18), Old(x, 0)) << x;    // old rows [0, 19) below
      } else {
        EXPECT_EQ(h.At(x, 18), Old(x, 36)) << x;  // old rows [18, 37) at the top
        EXPECT_EQ(h.At(x, 19), Code(x, 1)) << x;  // new rows [1, 19) below
      }
    }
  }
}

}  // namespace
}  // namespace qz::fx_seek_test
