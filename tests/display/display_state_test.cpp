// The display library's state record: what its free leaves behind.
#include <gtest/gtest.h>

#include <memory>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "display/display_object.h"
#include "display/display_refresh.h"
#include "display/display_state.h"
#include "display/menus.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "runtime/event_queue.h"
#include "support/fake_display_adapter.h"

namespace qz {
namespace {

// A display, one of its pictures, a menu and the scale buffer of a scaled
// refresh: freeing the state takes every one of them, the scale buffer
// included, and keeps the list lock for the next run.
TEST(DisplayState, FreeTakesDisplaysPicturesMenusAndTheScaleBuffer) {
  SetGlobalPixelFormat(PIXFMT_BGRA32);
  ASSERT_EQ(InitEventQueue(), 0);
  ASSERT_EQ(InitDisplayState(), 0);
  test::FakeDisplayAdapter adapter;
  adapter.Install();
  Bitmap* source = BitmapNew(10, 10, 0, nullptr);
  ASSERT_NE(source, nullptr);
  // The scaled refresh goes to a window of its own record, as a refresh
  // through the adapter would.
  std::unique_ptr<Display> shown = std::make_unique<Display>();
  int handle = 0;
  shown->state = DISPSTATE_OPEN;
  shown->window = &handle;
  BlitToDisplay(source, 0, 0, shown.get(), 0, 0, 10, 10, 20, 20, 0, nullptr, nullptr);
  ASSERT_NE(DisplayScaleBuffer(), nullptr);

  // What the scale buffer holds: the blocks of a bitmap of its size.
  const std::size_t beforeProbe = MemLiveBlocks();
  Bitmap* probe = BitmapNew(20, 20, 0, nullptr);
  const std::size_t bufferBlocks = MemLiveBlocks() - beforeProbe;
  BitmapFree(probe);
  const std::size_t before = MemLiveBlocks();

  Display* display = NewDisplayRecord();
  ASSERT_NE(display, nullptr);
  ASSERT_EQ(AddDisplay(display, ObjectID{4, nullptr}), 0);
  ObjectID picture{5, nullptr};
  ASSERT_EQ(CreateBlankBGPic(&picture, 8, 8, 0, nullptr), 0);
  DisplayMenu* menu = nullptr;
  ASSERT_EQ(AddMenu(6, false, nullptr, &menu), 0);

  FreeDisplayState(nullptr);
  EXPECT_EQ(FirstDisplay(), nullptr);
  BGPicNode* left = nullptr;
  EXPECT_EQ(FindBGPic(ObjectID{5, nullptr}, &left, 0), ERR_FINDBGPIC);
  EXPECT_EQ(FirstMenu(), nullptr);
  EXPECT_EQ(DisplayScaleBuffer(), nullptr);
  EXPECT_EQ(MemLiveBlocks(), before - bufferBlocks);
  EXPECT_NE(DisplayListMutex(), nullptr);

  BitmapFree(source);
  adapter.Uninstall();
  FreeEventQueue();
}

}  // namespace
}  // namespace qz
