// The back-fill of a full-screen display: a display of the monitor's size
// in the back-fill colour behind it, going with it when it closes.
#include <gtest/gtest.h>

#include <vector>

#include "base/display_flags.h"
#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_lib_fixture.h"
#include "display/display_object.h"
#include "graphics/bgpic.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"

namespace qz {
namespace {

struct BackfillTest : test::DisplayLibFixture {
  BackfillTest() : DisplayLibFixture(QZ_ADAPTER_MONITORINFO, 7) {}
  void BeforeAdapter() override {
    fake.SetMonitors({{0, 0, 1024, 768}, {0, 0, 0, 0}}, {{1024, 768, 24}, {0, 0, 0}});
  }
  // CreateDisplay(id, {width = 320, height = 200, mode = mode, backfill = {type = "color", color = ...}}).
  int CreateWithBackfill(int id, const char* mode) {
    return Call("CreateDisplay", [&] {
      VmPushNumber(vm, id);
      PushOptions({{"width", "320"}, {"height", "200"}, {"mode", mode}});
      VmPushString(vm, "backfill");
      PushOptions({{"type", "color"}, {"color", "16744448"}});
      VmSetTable(vm, -3);
    });
  }
  static int Count(ObjectHeader* first) {
    int n = 0;
    for (ObjectHeader* h = first; h != nullptr; h = h->next) ++n;
    return n;
  }
  int Displays() { return Count(&FirstDisplay()->head); }
  int Pictures() { return Count(*BGPicListHead()); }
};

TEST_F(BackfillTest, FullScreenDisplayHasItsColourBehindIt) {
  ASSERT_EQ(CreateWithBackfill(1, "fullscreen"), 0);
  const int displays = Displays(), pictures = Pictures();
  fake.ClearCalls();
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  ASSERT_EQ(Displays(), displays + 1);
  EXPECT_EQ(Pictures(), pictures + 1);
  Display* d = Find(1);
  Display* fill = d->backfillDisplay;
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->state, DISPSTATE_OPEN);
  EXPECT_EQ(fill->width, 1024);
  EXPECT_EQ(fill->height, 768);
  EXPECT_EQ(fill->flags & (DISPF_BORDERLESS | DISPF_FIXED | DISPF_HIDEPOINTER),
            static_cast<uint32_t>(DISPF_BORDERLESS | DISPF_FIXED | DISPF_HIDEPOINTER));
  EXPECT_EQ(BitmapReadPixel(fill->bgpic->current.bitmap, 1023, 767, 0) & 0xFFFFFF, 0xFF8000u);
  // The back-fill window opens first, so that it lies behind.
  std::vector<intptr_t> widths;
  for (const test::AdapterCall& c : fake.Calls())
    if (c.slot == test::kOpenDisplay) widths.push_back(c.args[3]);
  EXPECT_EQ(widths, (std::vector<intptr_t>{1024, 320}));

  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);
  EXPECT_EQ(d->backfillDisplay, nullptr);
  EXPECT_EQ(Displays(), displays);
  EXPECT_EQ(Pictures(), pictures);
  // Opened again, it gets a new one.
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  EXPECT_EQ(Displays(), displays + 1);
  ASSERT_EQ(CallN("CloseDisplay", {1}), 0);
  EXPECT_EQ(Displays(), displays);
}

TEST_F(BackfillTest, WindowedDisplayHasNone) {
  ASSERT_EQ(CreateWithBackfill(1, "windowed"), 0);
  const int displays = Displays();
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  EXPECT_EQ(Find(1)->backfillDisplay, nullptr);
  EXPECT_EQ(Displays(), displays);
}

}  // namespace
}  // namespace qz
