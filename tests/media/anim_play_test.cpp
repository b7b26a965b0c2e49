// Anim plays through their C++ API: the script speeds as waits, and the
// display area saved beneath a play, moved in from negative corners and cut
// at the display's edges, refused when none of it is on the display.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "media/anim_play.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"

namespace qz {
namespace {

TEST(AnimPlay, ScriptSpeedsBecomeWaits) {
  struct Case {
    std::int32_t speed, wait;
  };
  const Case cases[] = {
      {kAnimNormalSpeed, 60},
      {kAnimSlowSpeed, 160},
      {kAnimFastSpeed, 0},
      {kAnimDefaultSpeed, kAnimDefaultSpeed},  // each frame's own delay
      {0, 0},
      {1, 20},
      {5, 100},
      {-7, 0},
      // Far speeds wait as long as a wait can be instead of wrapping round.
      {107374182, 2147483640},
      {107374183, INT32_MAX},
      {INT32_MAX, INT32_MAX},
      {INT32_MIN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(AnimSpeedWait(c.speed), c.wait) << "speed " << c.speed;
}

TEST(AnimPlay, SavedBackgroundIsTheVisiblePartOfTheAnim) {
  // A 100 x 50 display whose pixel (x, y) is colour y << 8 | x.
  auto display = std::make_unique<Display>();
  display->width = 100;
  display->height = 50;
  display->screenBitmap = BitmapNew(100, 50, 0, nullptr);
  ASSERT_NE(display->screenBitmap, nullptr);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x)
      BitmapFillRect(display->screenBitmap, x, y, 1, 1, std::uint32_t(y << 8 | x));

  struct Case {
    std::int32_t x, y, w, h;
    int error;
    std::int32_t saveX = 0, saveY = 0, saveW = 0, saveH = 0, offX = 0, offY = 0;
  };
  const Case cases[] = {
      {10, 10, 20, 10, 0, 10, 10, 20, 10, 0, 0},
      {-5, -3, 20, 10, 0, 0, 0, 15, 7, 5, 3},
      {90, 45, 20, 10, 0, 90, 45, 10, 5, 0, 0},
      {-20, 0, 20, 10, ERR_WRONGUSAGE},
      {0, -10, 20, 10, ERR_WRONGUSAGE},
      // Starting at or past the right or bottom edge leaves nothing to save.
      {100, 0, 20, 10, ERR_WRONGUSAGE},
      {130, 0, 20, 10, ERR_WRONGUSAGE},
      {0, 50, 20, 10, ERR_WRONGUSAGE},
      // The most negative corners: their offsets do not fit in an int.
      {INT32_MIN, 0, 20, 10, ERR_WRONGUSAGE},
      {0, INT32_MIN, 20, 10, ERR_WRONGUSAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
    AnimPlay play;
    play.display = display.get();
    ASSERT_EQ(SaveAnimBackground(&play, c.x, c.y, c.w, c.h), c.error);
    if (c.error != 0) {
      EXPECT_EQ(play.saved, nullptr);
      EXPECT_EQ(play.work, nullptr);
      continue;
    }
    EXPECT_EQ(play.saveX, c.saveX);
    EXPECT_EQ(play.saveY, c.saveY);
    EXPECT_EQ(play.saveWidth, c.saveW);
    EXPECT_EQ(play.saveHeight, c.saveH);
    EXPECT_EQ(play.offsetX, c.offX);
    EXPECT_EQ(play.offsetY, c.offY);
    // The saved copy holds the display's pixels of that rectangle.
    std::uint32_t* corners = BitmapToARGB(play.saved, 0, 0, c.saveW, c.saveH);
    ASSERT_NE(corners, nullptr);
    EXPECT_EQ(corners[0] & 0xFFFFFF, std::uint32_t(c.saveY << 8 | c.saveX));
    EXPECT_EQ(corners[c.saveW * c.saveH - 1] & 0xFFFFFF,
              std::uint32_t((c.saveY + c.saveH - 1) << 8 | (c.saveX + c.saveW - 1)));
    MemFree(corners);
    BitmapFree(play.saved);
    BitmapFree(play.work);
  }
  BitmapFree(display->screenBitmap);
}

}  // namespace
}  // namespace qz
