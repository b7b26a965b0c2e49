#include "base/special_position.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

// A 220 x 130 window (with its frame) on a 800 x 600 monitor whose corner is
// at (1024, 168) of the screen: the start is the monitor's corner, so every
// band lands on that monitor; plain coordinates are screen coordinates.
TEST(SpecialPosition, BandsOnAMonitorAwayFromTheOrigin) {
  constexpr auto kX = PositionAxis::kHorizontal, kY = PositionAxis::kVertical;
  struct Case {
    int32_t value;
    PositionAxis axis;
    int32_t want;
  };
  const Case cases[] = {
      {kPosLeft, kX, 1024},
      {kPosRight - 10, kX, 1024 + 800 - 220 - 10},
      {kPosCenter - 20, kX, 1294},
      {kPosLeftOut + 5, kX, 1024 - 220 + 5},
      {kPosRightOut, kX, 1824},
      {kPosTop + 4999, kY, 168 + 4999},
      {kPosBottom, kY, 638},
      {kPosCenter, kY, 168 + 235},
      {kPosTopOut, kY, 38},
      {kPosBottomOut - 1, kY, 767},
      {kPosRight, kY, kPosRight},
      {kPosBottom, kX, kPosBottom},
      {kPosCenter + 5000, kX, kPosCenter + 5000},
      {300, kX, 300},
  };
  for (const Case& c : cases) {
    const int32_t size = c.axis == kX ? 220 : 130, area = c.axis == kX ? 800 : 600;
    const int64_t start = c.axis == kX ? 1024 : 168;
    EXPECT_EQ(ResolveSpecialPosition(c.value, c.axis, size, area, start), c.want) << c.value;
    EXPECT_EQ(IsSpecialPosition(c.value, c.axis), c.want != c.value) << c.value;
  }
}

}  // namespace
}  // namespace qz
