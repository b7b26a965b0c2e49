// The display's layer scaling engine: a 320 x 240 picture shown in a 640 x
// 480 window (scale mode 2). The window is read back from the blits the
// fake adapter receives; the layers are drawn into it from images scaled to
// the window's size and filtered there.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/error_codes.h"
#include "display/display_object.h"
#include "graphics/layers/compositor.h"
#include "graphics/layer_command_fixture.h"
#include "quazelite_plugin.h"
#include "support/window_pixels.h"

namespace qz {
namespace {

class LayerScalingTest : public test::LayerCommandFixture {
 protected:
  void SetUp() override {
    LayerCommandFixture::SetUp();
    if (HasFatalFailure()) return;
    // The window gets its own size: nothing is scaled on the way.
    fake.onBlit = [this](void*, const QzAdapterBlit& b, uint32_t, intptr_t) { window.Take(b); };
    ASSERT_EQ(CallT("SetDisplayAttributes", {"{scalemode = 2, scalewidth = 640, scaleheight = 480}"}), 0);
    double fx = 0, fy = 0;
    ASSERT_TRUE(LayerScaling(display, display->bgpic, &fx, &fy));
    ASSERT_EQ(fx, 2.0);
    ASSERT_EQ(fy, 2.0);
    // The whole window, as an exposure shows it.
    RefreshLayersRect(vm, display, 0, 0, 320, 240);
  }
  void TearDown() override {
    fake.onBlit = nullptr;
    LayerCommandFixture::TearDown();
  }
  uint32_t Window(int x, int y) const { return window.At(x, y); }
  int ShowFiltered(int id, int x, int y, const char* filter) {
    return CallT("DisplayBrush", {std::to_string(id), std::to_string(x), std::to_string(y),
                                  std::string("{filters = {{name = \"") + filter + "\"}}}"});
  }

  test::WindowPixels window{640, 480};
};

TEST_F(LayerScalingTest, LayersAreShownFromImagesScaledAndFilteredAtTheWindowsSize) {
  AddBrush(1, 0xFF0000, 0x00FF00);  // 100 x 50: red left half, green right half
  AddBrush(2, 0x2060C0, 0x2060C0);
  ASSERT_EQ(ShowFiltered(1, 10, 10, "xflip"), 0);
  ASSERT_EQ(ShowFiltered(2, 150, 150, "grayscale"), 0);
  ASSERT_EQ(CallN("DisplayBrush", {2, 200, 20}), 0);
  EXPECT_EQ(window.scaledBlits, 0);
  // The picture around them, scaled.
  EXPECT_EQ(Window(0, 0), kBack);
  EXPECT_EQ(Window(639, 479), kBack);
  EXPECT_EQ(Window(19, 19), kBack);
  // Mirrored at twice the size: (20, 20) to (219, 119), green on the left.
  EXPECT_EQ(Window(20, 20), 0x00FF00u);
  EXPECT_EQ(Window(119, 119), 0x00FF00u);
  EXPECT_EQ(Window(120, 20), 0xFF0000u);
  EXPECT_EQ(Window(219, 119), 0xFF0000u);
  EXPECT_EQ(Window(220, 60), kBack);
  // Grey, never the brush's own colour, over (300, 300) to (499, 399).
  for (auto [x, y] : {std::pair{300, 300}, std::pair{499, 399}, std::pair{400, 350}}) {
    const uint32_t c = Window(x, y);
    EXPECT_NE(c, 0x2060C0u);
    EXPECT_EQ(c >> 16, c & 0xFF) << x << "," << y;
    EXPECT_EQ((c >> 8) & 0xFF, c & 0xFF) << x << "," << y;
  }
  EXPECT_EQ(Window(500, 350), kBack);
  // An unfiltered layer keeps its colour.
  EXPECT_EQ(Window(400, 40), 0x2060C0u);
  // The filtered images are kept at the scaled size.
  ASSERT_NE(Layer(1)->images.drawn()->scaled.bitmap, nullptr);
  EXPECT_EQ(Layer(1)->images.drawn()->scaled.bitmap->width, 200);
  EXPECT_EQ(Layer(1)->images.drawn()->scaled.bitmap->height, 100);
  // What the layers cover in the picture's own coordinates is unchanged.
  EXPECT_EQ(Composed(15, 15), 0x00FF00u);

  // Moved and removed layers leave the window as a recomposition shows it.
  ASSERT_EQ(CallN("ShowLayer", {1, 60, 100}), 0);
  EXPECT_EQ(Window(20, 20), kBack);
  EXPECT_EQ(Window(120, 200), 0x00FF00u);
  EXPECT_EQ(Window(319, 299), 0xFF0000u);
  ASSERT_EQ(CallN("RemoveLayer", {2}), 0);
  EXPECT_EQ(Window(400, 350), kBack);
  EXPECT_EQ(Window(319, 299), 0xFF0000u);
  // The engine needs the layers.
  EXPECT_EQ(Call("DisableLayers"), ERR_NODISLAYERS);
}

TEST_F(LayerScalingTest, AnExposureShowsTheWindowDrawnAtItsOwnSize) {
  // Smoothly enlarged, the seam between the brush's halves blends; the
  // picture-size composition scaled would show only the two colours.
  AddBrush(1, 0xFF0000, 0x0000FF);
  ASSERT_EQ(CallT("DisplayBrush", {"1", "10", "120", "{smoothscale = true}"}), 0);
  bool blended = false;
  for (int x = 110; x < 130; ++x) {
    const uint32_t c = Window(x, 290);
    blended |= c != 0xFF0000u && c != 0x0000FFu;
  }
  ASSERT_TRUE(blended);
  const std::vector<uint32_t> shown = window.pixels;
  std::fill(window.pixels.begin(), window.pixels.end(), 0u);
  RedrawWholeDisplay(vm, display);
  EXPECT_EQ(window.scaledBlits, 0);
  EXPECT_TRUE(window.pixels == shown);
}

TEST_F(LayerScalingTest, ShapesAreDrawnAgainAtTheWindowsSize) {
  // The reference: without the engine, the circle enlarged by its own
  // matrix, drawn again at twice the size.
  ASSERT_EQ(CallT("SetDisplayAttributes", {"{scalemode = 0, layers = true}"}), 0);
  ASSERT_EQ(CallT("Circle", {"20", "20", "20", "255", "{scalex = 2, scaley = 2}"}), 0);
  const LayerStateImage* big = Layer(1)->images.drawn();
  const int x = big->drawnX, y = big->drawnY, w = big->drawnWidth, h = big->drawnHeight;
  std::vector<uint32_t> reference, enlarged;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) reference.push_back(Composed(i, j));
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  ASSERT_EQ(
      CallT("SetDisplayAttributes", {"{scalemode = 2, scalewidth = 640, scaleheight = 480, layers = true}"}),
      0);
  ASSERT_EQ(CallN("Circle", {10, 10, 20, 255}), 0);
  std::vector<uint32_t> shown;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      shown.push_back(Window(i, j));
      enlarged.push_back(Composed(i / 2, j / 2));
    }
  EXPECT_EQ(shown, reference);
  // The picture-size image enlarged would show its steps twice as large.
  EXPECT_NE(enlarged, reference);
  // Moved away, it leaves nothing behind, also where the drawing reaches a
  // pixel past its picture-size rectangle scaled.
  ASSERT_EQ(CallN("ShowLayer", {1, 150, 100}), 0);
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) ASSERT_EQ(Window(i, j), kBack) << i << "," << j;
}

}  // namespace
}  // namespace qz
