// Text layers under the display's layer scaling engine: a 320 x 240 picture
// shown in a 640 x 480 window (scale mode 2). The window is read back from
// the blits the fake adapter receives. Text in a scalable font is drawn
// again at the window's size, as a text layer enlarged by its own matrix
// is, instead of having its picture-size image enlarged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/layers_library.h"
#include "quazelite_plugin.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/object_registry.h"
#include "support/window_pixels.h"
#include "text/text.h"
#include "text/text_display_fixture.h"

namespace qz {
namespace {

class TextLayerScalingTest : public test::TextDisplayFixture {
 protected:
  void SetUp() override {
    TextDisplayFixture::SetUp();
    if (HasFatalFailure()) return;
    fake.onBlit = [this](void*, const QzAdapterBlit& b, uint32_t, intptr_t) { window.Take(b); };
  }
  void TearDown() override {
    fake.onBlit = nullptr;
    TextDisplayFixture::TearDown();
  }

  int UseSans(int size) {
    return Call("SetFont", [&] {
      VmPushString(vm, kDefaultSansName);
      VmPushNumber(vm, size);
    });
  }
  // TextOut(x, y, text [, {scalex = s, scaley = s}]).
  int TextOut(double x, double y, const char* text, double scale = 0) {
    return Call("TextOut", [&] {
      VmPushNumber(vm, x);
      VmPushNumber(vm, y);
      VmPushString(vm, text);
      if (scale != 0) PushOptions({{"scalex", std::to_string(scale)}, {"scaley", std::to_string(scale)}});
    });
  }
  LayerNode* Layer(int n) { return GetLayerByIndex(display->bgpic, n); }
  std::vector<uint32_t> Composed(int x, int y, int w, int h) {
    std::vector<uint32_t> v;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) v.push_back(BitmapReadPixel(display->workBitmap, i, j, 0) & 0xFFFFFF);
    return v;
  }

  test::WindowPixels window{640, 480};
};

TEST_F(TextLayerScalingTest, TextIsDrawnAgainAtTheWindowsSize) {
  ASSERT_EQ(UseSans(20), 0);
  ASSERT_EQ(CallN("SetFontStyle", {TEXTSTYLE_ANTIALIAS}), 0);
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  // The reference: the text enlarged twice by its own matrix, unscaled
  // display, so drawn again at twice the size.
  ASSERT_EQ(TextOut(20, 30, "Quz", 2), 0);
  const LayerStateImage* big = Layer(1)->images.drawn();
  ASSERT_NE(big->transformed.bitmap, nullptr);
  const int x = big->drawnX, y = big->drawnY, w = big->drawnWidth, h = big->drawnHeight;
  const std::vector<uint32_t> reference = Composed(x, y, w, h);
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);

  ASSERT_EQ(Call("SetDisplayAttributes",
                 [&] {
                   PushOptions({{"scalemode", "2"}, {"scalewidth", "640"}, {"scaleheight", "480"}});
                 }),
            0);
  ASSERT_EQ(TextOut(10, 15, "Quz"), 0);
  const LayerStateImage* shown = Layer(1)->images.drawn();
  // The layer itself keeps its picture-size image.
  EXPECT_LT(shown->drawnWidth, w);
  EXPECT_EQ(shown->transformed.bitmap, nullptr);
  EXPECT_EQ(window.scaledBlits, 0);
  EXPECT_EQ(window.Rect(x, y, w, h), reference);
  // Not the picture-size image enlarged: that has no more detail than it.
  std::vector<uint32_t> enlarged;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i)
      enlarged.push_back(BitmapReadPixel(display->workBitmap, i / 2, j / 2, 0) & 0xFFFFFF);
  EXPECT_NE(enlarged, reference);
}

}  // namespace
}  // namespace qz
