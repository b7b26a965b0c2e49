#include "graphics/core/filter_chain.h"

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/bitmap.h"
#include "raster/effects.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"

namespace qz {
namespace {

class FilterChainTest : public testing::Test {
 protected:
  void SetUp() override {
    SetGlobalPixelFormat(PIXFMT_BGRA32);
    bitmap = BitmapNew(8, 8, 0, nullptr);
    ASSERT_NE(bitmap, nullptr);
    BitmapFillRect(bitmap, 0, 0, 8, 8, 0x204080);
  }
  void TearDown() override {
    SetMemAllocFailHook(nullptr, nullptr);
    BitmapFree(bitmap);
    SetGlobalPixelFormat(-1);
  }
  void On(int32_t kind, uint8_t priority) {
    FilterSlot& slot = chain.slots[kind];
    SetFilterDefaults(&slot, kind);
    slot.on = 1;
    slot.priority = priority;
  }
  uint32_t Pixel() { return BitmapReadPixel(bitmap, 3, 3, 0) & 0xFFFFFF; }

  Bitmap* bitmap = nullptr;
  FilterChain chain{};
};

TEST_F(FilterChainTest, RunsInFallingPriorityThenSlotOrder) {
  // A tint toward white (slot 16) and an invert (slot 7) give different
  // pixels in the two orders; each order is made by hand for comparison.
  auto byHand = [](bool invertFirst) {
    Bitmap* b = BitmapNew(8, 8, 0, nullptr);
    BitmapFillRect(b, 0, 0, 8, 8, 0x204080);
    if (invertFirst) BitmapInvert(b, 8, 8, nullptr);
    BitmapTint(b, 0, 0, 8, 8, 0xFFFFFF, 200);
    if (!invertFirst) BitmapInvert(b, 8, 8, nullptr);
    const uint32_t p = BitmapReadPixel(b, 3, 3, 0) & 0xFFFFFF;
    BitmapFree(b);
    return p;
  };
  ASSERT_NE(byHand(true), byHand(false));
  On(FILTER_TINT, 5);
  chain.slots[FILTER_TINT].ints[1] = 200;
  On(FILTER_INVERT, 5);  // a tie: slot order, invert first
  ASSERT_EQ(ApplyFilterChain(chain, bitmap, nullptr, nullptr, 8, 8, false), 0);
  EXPECT_EQ(Pixel(), byHand(true));
  BitmapFillRect(bitmap, 0, 0, 8, 8, 0x204080);
  chain.slots[FILTER_INVERT].priority = 1;  // now after the tint
  ASSERT_EQ(ApplyFilterChain(chain, bitmap, nullptr, nullptr, 8, 8, false), 0);
  EXPECT_EQ(Pixel(), byHand(false));
  // Only the filters that move pixels with geometryOnly.
  BitmapFillRect(bitmap, 0, 0, 8, 8, 0x204080);
  ASSERT_EQ(ApplyFilterChain(chain, bitmap, nullptr, nullptr, 8, 8, true), 0);
  EXPECT_EQ(Pixel(), 0x204080u);
}

TEST_F(FilterChainTest, StopsAtTheFirstFailure) {
  On(FILTER_BLUR, 10);
  On(FILTER_INVERT, 0);
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  EXPECT_EQ(ApplyFilterChain(chain, bitmap, nullptr, nullptr, 8, 8, false), ERR_MEM);
  SetMemAllocFailHook(nullptr, nullptr);
  // The invert after the failed blur did not run.
  EXPECT_EQ(Pixel(), 0x204080u);
}

}  // namespace
}  // namespace qz
