// The display operations the commands call, on a closed display: what they
// change in the record and what they refuse. Open windows are covered by the
// command tests through the fake adapter.
#include <gtest/gtest.h>

#include <cstdint>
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

// Rectangles at the far ends of 32 bits keep their last pixel inside 32 bits
// and are merged or kept apart without their gaps wrapping.
TEST_F(DisplayOperationsTest, DirtyRectanglesAtTheEndsOf32Bits) {
  DirtyList list{};
  ASSERT_EQ(ResetDirtyList(&list, 4), 0);
  ASSERT_TRUE(AddDirtyRect(&list, INT32_MAX, INT32_MAX - 10, 64, 64, false));
  ASSERT_TRUE(AddDirtyRect(&list, INT32_MIN, INT32_MIN, 64, 64, false));
  ASSERT_TRUE(AddDirtyRect(&list, 10, 10, 5, 5, false));
  EXPECT_EQ(list.entries[0].x2, INT32_MAX);
  EXPECT_EQ(list.entries[0].y2, INT32_MAX);
  EXPECT_EQ(list.entries[1].x2, INT32_MIN + 63);
  MergeDirtyRects(&list);
  int kept = 0;
  for (int32_t i = 0; i < list.count; ++i) kept += list.entries[i].x1 != kDirtyRemoved;
  EXPECT_EQ(kept, 3) << "far-apart rectangles are not merged";
  FreeDirtyList(&list);

  ASSERT_EQ(ResetDirtyList(&d->dirtyRects, 4), 0);
  d->wholeDirty = 0;
  MarkDisplayDirty(d, INT32_MAX - 1, 0, 64, 64, 320, 200);
  EXPECT_EQ(d->wholeDirty, 0u);
  ASSERT_EQ(d->dirtyRects.count, 1);
  EXPECT_EQ(d->dirtyRects.entries[0].x2, INT32_MAX);
  MarkDisplayDirty(d, -5, -5, INT32_MAX, INT32_MAX, 320, 200);
  EXPECT_EQ(d->wholeDirty, 1u);
}

}  // namespace
}  // namespace qz
