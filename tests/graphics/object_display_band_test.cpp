// A brush taller than the spacing of the special positions' bands, shown
// at a special position whose resolved place lies in another band, goes to
// that place: straight onto the display, as a layer, and as the layer moved
// and restyled later, also by a move that starts and ends at its own place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/special_position.h"
#include "graphics/core/geometry.h"
#include "graphics/move.h"
#include "graphics/layer_command_fixture.h"

namespace qz {
namespace {

// Row r of the tall brush: a colour of its own for every row.
uint32_t BandRowColour(int32_t row) { return 0x010000u + static_cast<uint32_t>(row) * 7u; }

class BrushBandTest : public test::LayerCommandFixture {
 protected:
  BrushBandTest()
      : LayerCommandFixture({&kLayersLibrary, &kSpriteLibrary, &kDrawLibrary, &kMoveObjectLibrary}) {}
  // Brush 7, 40 wide and `height` tall, each row its own colour.
  void TallBrush(int32_t height) {
    BrushNode* b = MakeBrush(7, 40, height, 0);
    ASSERT_NE(b, nullptr);
    for (int32_t row = 0; row < height; ++row) BitmapFillRect(b->bitmap, 0, row, 40, 1, BandRowColour(row));
  }
  static std::vector<uint32_t> Pixels(Bitmap* b) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < b->height; ++y)
      for (int32_t x = 0; x < b->width; ++x) out.push_back(BitmapReadPixel(b, x, y, 0) & 0xFFFFFF);
    return out;
  }
  // Whether `picture` shows the brush with its top-left at (left, top),
  // and the `ground` elsewhere; the first pixel that differs otherwise.
  static std::string ShowsBrushAt(Bitmap* picture, int32_t top, int32_t height,
                                  const std::vector<uint32_t>& ground, int32_t left = 80) {
    for (int32_t y = 0; y < picture->height; ++y) {
      for (int32_t x = 0; x < picture->width; ++x) {
        const int32_t row = y - top;
        const bool on = x >= left && x < left + 40 && row >= 0 && row < height;
        const uint32_t want = on ? BandRowColour(row) : ground.at(size_t(y) * picture->width + x);
        const uint32_t got = BitmapReadPixel(picture, x, y, 0) & 0xFFFFFF;
        if (got != want)
          return std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) + " not " +
                 std::to_string(want);
      }
    }
    return "";
  }
};

TEST_F(BrushBandTest, ATallBrushAtASpecialPositionGoesToItsResolvedPlace) {
  struct Case {
    const char* name;
    int32_t y, height, top;
  };
  const Case cases[] = {
      // -20,000 + 1,000: in #BOTTOMOUT's band.
      {"topout+1000", kPosTopOut + 1000, 20000, -19000},
      // (240 - 30,000) / 2 - 1,000: in #BOTTOMOUT's band.
      {"center-1000", kPosCenter - 1000, 30000, -15880},
      {"topout+1000 again", kPosTopOut + 1000, 20000, -19000},
  };
  // Straight onto the display.
  ASSERT_EQ(CallN("DisableLayers", {}), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(TallBrush(c.height));
    BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, kBack);
    const std::vector<uint32_t> ground = Pixels(display->screenBitmap);
    ASSERT_EQ(CallN("DisplayBrush", {7, 80, double(c.y)}), 0);
    EXPECT_EQ(ShowsBrushAt(display->screenBitmap, c.top, c.height, ground), "");
    ASSERT_EQ(CallN("FreeBrush", {7}), 0);
  }
  // As a layer.
  BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, kBack);
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(TallBrush(c.height));
    const std::vector<uint32_t> ground = Pixels(display->workBitmap);
    ASSERT_EQ(CallN("DisplayBrush", {7, 80, double(c.y)}), 0);
    EXPECT_EQ(ShowsBrushAt(display->workBitmap, c.top, c.height, ground), "");
    // Moved 100 rows down, restyled, and moved back up by 30.
    ASSERT_EQ(Style(1, "{translatey = 100}"), 0);
    EXPECT_EQ(ShowsBrushAt(display->workBitmap, c.top + 100, c.height, ground), "");
    ASSERT_EQ(Style(1, "{transparency = 0, clearfilters = true}"), 0);
    EXPECT_EQ(ShowsBrushAt(display->workBitmap, c.top + 100, c.height, ground), "");
    ASSERT_EQ(Style(1, "{translatey = -30}"), 0);
    EXPECT_EQ(ShowsBrushAt(display->workBitmap, c.top + 70, c.height, ground), "");
    // Moved 20 columns right, from and to its own place in y.
    ASSERT_EQ(CallN("MoveLayer", {1, kUseLayerPosition, kUseLayerPosition, 100, kUseLayerPosition}), 0);
    EXPECT_EQ(ShowsBrushAt(display->workBitmap, c.top + 70, c.height, ground, 100), "");
    ASSERT_EQ(CallN("FreeLayers", {}), 0);
    ASSERT_EQ(CallN("FreeBrush", {7}), 0);
  }
}

}  // namespace
}  // namespace qz
