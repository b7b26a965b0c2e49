// Paths at the edges of what a drawing holds, on a 200 x 150 display:
// a tall box far above the output shows its last rows on every road.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/layers_library.h"
#include "raster/bitmap.h"
#include "text/vector.h"
#include "text/vector_paint.h"

namespace qz {
namespace {

constexpr int kShownWidth = 200, kShownHeight = 150;

class PathReachTest : public test::GraphicsLibFixture {
 protected:
  PathReachTest()
      : GraphicsLibFixture(0, kShownWidth, kShownHeight,
                           {&kDrawLibrary, &kLayersLibrary, &kVectorGraphicsLibrary}) {}
  void TearDown() override {
    PaintTurnedPathsWhole(false);
    GraphicsLibFixture::TearDown();
  }
  // Path `id` made anew as the box (0, 0, w, h).
  void Box(int id, double w, double h) {
    ASSERT_EQ(CallN("StartPath", {double(id)}), 0);
    ASSERT_EQ(CallN("AddBoxToPath", {double(id), 0, 0, w, h}), 0);
  }
  // DrawPath(id, x, y, colour, options) with number options.
  int Draw(int id, double x, double y, uint32_t colour,
           const std::vector<std::pair<const char*, double>>& options = {}) {
    return Call("DrawPath", [&] {
      VmPushNumber(vm, id);
      VmPushNumber(vm, x);
      VmPushNumber(vm, y);
      VmPushNumber(vm, colour);
      VmNewTable(vm);
      for (const auto& [key, value] : options) {
        VmPushString(vm, key);
        VmPushNumber(vm, value);
        VmSetTable(vm, -3);
      }
    });
  }
  // The pixels of `b`.
  static std::vector<uint32_t> Pixels(Bitmap* b) {
    std::vector<uint32_t> out;
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x) out.push_back(BitmapReadPixel(b, x, y, 0) & 0xFFFFFF);
    return out;
  }
  static int Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width,
                         std::string* first) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] == b[i]) continue;
      if (n++ == 0)
        *first = std::to_string(i % width) + "," + std::to_string(i / width) + ": " + std::to_string(a[i]) +
                 " vs " + std::to_string(b[i]);
    }
    return n + static_cast<int>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
  }
};

// A 40-pixel-wide box so tall that its top lies far above the output shows
// its last 100 rows, pixel for pixel as a box 300 tall drawn where the same
// rows show, on every road: laid straight onto the display, through a
// filter, with the transparency option, with the style's shadow and
// border, and onto a brush. The heights put its top at and below -35,000,
// where only the special positions' bands (down to -34,999 for y, -54,999
// for x) stand for anything but the coordinate itself.
TEST_F(PathReachTest, ATallBoxFarAboveTheOutputShowsItsLastRowsOnEveryRoad) {
  AddBrush(5, 0x102030, 0x304050);
  struct Road {
    const char* name;
    std::vector<double> form;
    std::vector<std::pair<const char*, double>> options;
    bool brush;
  };
  const Road roads[] = {
      {"direct", {FORM_ANTIALIAS}, {}, false},
      {"tint", {FORM_ANTIALIAS}, {{"tint", 128}, {"tintcolor", 0x0000FF}}, false},
      {"transparency", {FORM_ANTIALIAS}, {{"transparency", 100}}, false},
      {"shadow", {FORM_SHADOW, 0x00FF00, 6, 3}, {}, false},
      {"border", {FORM_EDGE, 0xFFFFFF, 3}, {}, false},
      {"brush", {FORM_ANTIALIAS}, {}, true},
  };
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  for (const double top : {-35100.0, -50000.0, -120000.0}) {
    const double tall = 100 - top;
    Box(1, 40, tall);
    Box(2, 40, 300);
    for (const Road& road : roads) {
      SCOPED_TRACE(testing::Message() << road.name << " top " << top);
      ASSERT_EQ(CallN("SetFormStyle", {FORM_NORMAL}), 0);
      ASSERT_EQ(Call("SetFormStyle",
                     [&] {
                       for (double v : road.form) VmPushNumber(vm, v);
                     }),
                0);
      Bitmap* target = display->screenBitmap;
      if (road.brush) {
        ASSERT_EQ(CallN("SelectBrush", {5}), 0);
        BrushNode* b = nullptr;
        ASSERT_EQ(FindBrush(vm, ObjectID{5, nullptr}, &b, 0), 0);
        target = b->bitmap;
      }
      auto draw = [&](int id, double y) {
        BitmapFillRect(target, 0, 0, target->width, target->height, 0x203040);
        EXPECT_EQ(Draw(id, 30, y, 0xFF4010, road.options), 0);
        return Pixels(target);
      };
      const std::vector<uint32_t> shown = draw(1, top);
      const std::vector<uint32_t> shorter = draw(2, 100 - 300);
      if (road.brush) {
        ASSERT_EQ(CallN("EndSelect", {}), 0);
      }
      std::string first;
      EXPECT_EQ(Differences(shown, shorter, target->width, &first), 0) << first;
      // The rows show.
      EXPECT_NE(shown[static_cast<size_t>(50 * target->width + 50)], 0x203040u);
    }
  }
}

}  // namespace
}  // namespace qz
