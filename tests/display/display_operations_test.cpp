// The display operations the commands call, on a closed display: what they
// change in the record and what they refuse. Open windows are covered by the
// command tests through the fake adapter.
#include <gtest/gtest.h>

#include <string>

#include "display/display_object.h"
#include "display/display_operations.h"
#include "base/error_codes.h"

namespace qz {
namespace {

struct DisplayOperationsTest : testing::Test {
  Display* d = nullptr;
  void SetUp() override {
    d = NewDisplayRecord();
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override { DestroyDisplay(d); }
};

TEST_F(DisplayOperationsTest, ClosedDisplayKeepsTitleAndPositionForItsWindow) {
  ASSERT_EQ(SetDisplayTitle(d, "Hello"), 0);
  EXPECT_STREQ(d->title, "Hello");
  ASSERT_EQ(SetDisplayTitle(d, nullptr), 0);
  EXPECT_STREQ(d->title, "");
  const std::string longTitle(300, 't');
  ASSERT_EQ(SetDisplayTitle(d, longTitle.c_str()), 0);
  EXPECT_EQ(std::string(d->title), longTitle.substr(0, sizeof d->title - 1));

  d->flags |= DISPF_MAXIMIZED;
  ASSERT_EQ(MoveDisplay(d, 12, -3), 0);
  EXPECT_EQ(d->x, 12);
  EXPECT_EQ(d->y, -3);
  EXPECT_EQ(d->flags & DISPF_MAXIMIZED, 0u) << "a moved display is no longer maximised";
  EXPECT_EQ(d->state, static_cast<uint32_t>(DISPSTATE_CLOSED));
}

TEST_F(DisplayOperationsTest, RefusalsLeaveTheDisplayAsItWas) {
  EXPECT_EQ(SetDisplayTitle(nullptr, "x"), ERR_WRONGUSAGE);
  EXPECT_EQ(MoveDisplay(nullptr, 1, 1), ERR_WRONGUSAGE);
  EXPECT_EQ(HideDisplay(nullptr), ERR_WRONGUSAGE);
  EXPECT_EQ(ShowDisplay(nullptr), ERR_WRONGUSAGE);
  // Hiding needs an open display, showing a minimised one.
  EXPECT_EQ(HideDisplay(d), ERR_WRONGUSAGE);
  EXPECT_EQ(ShowDisplay(d), ERR_WRONGUSAGE);
  EXPECT_EQ(ActivateDisplay(d, true), ERR_CLOSEDDISPLAY);
  EXPECT_EQ(d->state, static_cast<uint32_t>(DISPSTATE_CLOSED));
  d->state = DISPSTATE_MINIMIZED;
  EXPECT_EQ(HideDisplay(d), ERR_WRONGUSAGE);
  EXPECT_EQ(ActivateDisplay(d, false), ERR_CLOSEDDISPLAY);
  d->state = DISPSTATE_CLOSED;
}

}  // namespace
}  // namespace qz
