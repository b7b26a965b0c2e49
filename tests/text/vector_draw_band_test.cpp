// A special position is resolved once, on a 200 x 150 display: a box so
// large that its resolved place lies in another position's band (#TOPOUT
// moved by 1,000 puts a 20,000-tall box's top at -19,000, in #BOTTOMOUT's
// band) is drawn at that place, on every road of DrawPath, as the same box
// drawn short where the same rows show.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/special_position.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/layers_library.h"
#include "raster/bitmap.h"
#include "text/vector.h"

namespace qz {
namespace {

constexpr int kBandShownWidth = 200, kBandShownHeight = 150;
constexpr uint32_t kBandGround = 0x203040;

class PathBandTest : public test::GraphicsLibFixture {
 protected:
  PathBandTest()
      : GraphicsLibFixture(0, kBandShownWidth, kBandShownHeight,
                           {&kDrawLibrary, &kLayersLibrary, &kVectorGraphicsLibrary}) {}
  // Path `id` made anew as the box (0, 0, w, h).
  void Box(int id, double w, double h) {
    ASSERT_EQ(CallN("StartPath", {double(id)}), 0);
    ASSERT_EQ(CallN("AddBoxToPath", {double(id), 0, 0, w, h}), 0);
  }
  // DrawPath(id, x, y, colour, options): a matrix when `shear` is not 0
  // (y moved by shear times x), a blur filter when `blur`.
  int Draw(int id, double x, double y, double shear, bool blur) {
    return Call("DrawPath", [&] {
      for (double v : {double(id), x, y, double(0xFF4010)}) VmPushNumber(vm, v);
      VmNewTable(vm);
      if (shear != 0) {
        VmPushString(vm, "transform");
        VmNewTable(vm);
        const double m[4] = {1, shear, 0, 1};
        for (int i = 0; i < 4; ++i) {
          VmPushNumber(vm, i);
          VmPushNumber(vm, m[i]);
          VmSetTable(vm, -3);
        }
        VmSetTable(vm, -3);
      }
      if (blur) {
        VmPushString(vm, "filters");
        VmNewTable(vm);
        VmPushNumber(vm, 0);
        VmNewTable(vm);
        VmPushString(vm, "name");
        VmPushString(vm, "blur");
        VmSetTable(vm, -3);
        VmSetTable(vm, -3);
        VmSetTable(vm, -3);
      }
    });
  }
  static std::vector<uint32_t> Pixels(Bitmap* b) {
    std::vector<uint32_t> out;
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x) out.push_back(BitmapReadPixel(b, x, y, 0) & 0xFFFFFF);
    return out;
  }
  // Where the first of the pixels that differ lies, and how many differ.
  static std::string Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    int n = 0;
    std::string first;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      if (n++ == 0)
        first = std::to_string(i % width) + "," + std::to_string(i / width) + ": " + std::to_string(a[i]) +
                " vs " + std::to_string(b[i]);
    }
    return n == 0 ? "" : std::to_string(n) + " differ, first " + first;
  }
};

// Each box is drawn at a special position whose resolved place lies in a
// band of its own, and a short box at the plain place that shows the same
// rows (the short one reaches past the output on the sides the tall one
// does, so their visible pixels are the same): straight onto the display,
// through a blur (which makes the whole image), into a brush, and as a
// layer.
TEST_F(PathBandTest, AResolvedPlaceInABandIsWhereTheBoxGoes) {
  struct Case {
    const char* name;
    double x, y, width, height;  // the tall box at a special position
    double plainX, plainY, plainWidth, plainHeight;
    double shear;
  };
  const Case cases[] = {
      // y -19,000 .. 1,000
      {"topout+1000", 80, kPosTopOut + 1000, 40, 20000, 80, -100, 40, 1100, 0},
      // y -15,001 .. 4,999
      {"topout+4999", 80, kPosTopOut + 4999, 40, 20000, 80, -100, 40, 5099, 0},
      // y -18,850 .. 1,150
      {"bottom+1000", 80, kPosBottom + 1000, 40, 20000, 80, -100, 40, 1250, 0},
      // y -68,850 .. 1,150, in #TOP's band
      {"bottom+1000 70000 tall", 80, kPosBottom + 1000, 40, 70000, 80, -100, 40, 1250, 0},
      // x -49,920 .. 80
      {"leftout+80 50000 wide", kPosLeftOut + 80, 60, 50000, 20, -300, 60, 380, 20, 0},
      // y -18,850 .. 1,150 at x 0, each column u moved up by u / 2
      {"bottom+1000 sheared", 80, kPosBottom + 1000, 40, 20000, 80, -100, 40, 1250, -0.5},
  };
  BrushTemplate t;
  t.bitmap = BitmapNew(kBandShownWidth, kBandShownHeight, 0, nullptr);
  t.width = t.rowLength = kBandShownWidth;
  t.height = kBandShownHeight;
  ObjectID brushId{5, nullptr};
  BrushNode* brush = nullptr;
  ASSERT_EQ(AddBrushNode(&brushId, t, &brush), 0);
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  enum Road { kDirect, kWhole, kBrush, kLayer };
  for (const Case& c : cases) {
    Box(1, c.width, c.height);
    Box(2, c.plainWidth, c.plainHeight);
    for (Road road : {kDirect, kWhole, kBrush, kLayer}) {
      static const char* const kNames[] = {"direct", "whole image", "brush", "layer"};
      SCOPED_TRACE(testing::Message() << c.name << " " << kNames[road]);
      Bitmap* target = road == kBrush ? brush->bitmap : road == kLayer ? nullptr : display->screenBitmap;
      if (road == kBrush) {
        ASSERT_EQ(CallN("SelectBrush", {5}), 0);
      }
      if (road == kLayer) {
        ASSERT_EQ(CallN("EnableLayers", {}), 0);
        target = display->workBitmap;
      }
      auto draw = [&](int id, double x, double y) {
        // The layers' composition is made again only where they change:
        // what the drawing leaves alone keeps the ground laid here.
        if (road == kLayer) {
          EXPECT_EQ(CallN("FreeLayers", {}), 0);
        }
        BitmapFillRect(target, 0, 0, kBandShownWidth, kBandShownHeight, kBandGround);
        EXPECT_EQ(Draw(id, x, y, c.shear, road == kWhole), 0);
        return Pixels(target);
      };
      const std::vector<uint32_t> shown = draw(1, c.x, c.y);
      const std::vector<uint32_t> plain = draw(2, c.plainX, c.plainY);
      if (road == kBrush) {
        ASSERT_EQ(CallN("EndSelect", {}), 0);
      }
      if (road == kLayer) {
        ASSERT_EQ(CallN("DisableLayers", {}), 0);
      }
      EXPECT_EQ(Differences(shown, plain, kBandShownWidth), "");
      // The box shows (in the red of its colour as the output holds it).
      const int atX = c.width > 40 ? 40 : 100, atY = c.width > 40 ? 70 : 75;
      EXPECT_GE(shown.at(size_t(atY * kBandShownWidth + atX)) >> 16, 0xF0u);
    }
  }
}

// The draw library's shapes keep the place their position resolves to,
// drawn by the library itself and as paths: a 40 x 20,000 box at #TOPOUT
// + 20 (its top at -19,980, in #BOTTOMOUT's band) shows its last 20 rows,
// as a 120-tall box at -100 does, straight onto the display and as a
// layer.
TEST_F(PathBandTest, AShapeAtAResolvedPlaceInABandIsWhereItGoes) {
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  for (int road = 0; road < 4; ++road) {
    const bool layers = road % 2 == 1, paths = road >= 2;
    SCOPED_TRACE(testing::Message() << (paths ? "as paths " : "own ") << (layers ? "layer" : "direct"));
    ASSERT_EQ(CallN("ForcePathUse", {paths ? 1.0 : 0.0}), 0);
    if (layers) {
      ASSERT_EQ(CallN("EnableLayers", {}), 0);
    }
    Bitmap* target = layers ? display->workBitmap : display->screenBitmap;
    auto draw = [&](double y, double height) {
      if (layers) {
        EXPECT_EQ(CallN("FreeLayers", {}), 0);
      }
      BitmapFillRect(target, 0, 0, kBandShownWidth, kBandShownHeight, kBandGround);
      EXPECT_EQ(CallN("Box", {80, y, 40, height, double(0xFF4010)}), 0);
      return Pixels(target);
    };
    const std::vector<uint32_t> shown = draw(kPosTopOut + 20, 20000);
    const std::vector<uint32_t> plain = draw(-100, 120);
    EXPECT_EQ(Differences(shown, plain, kBandShownWidth), "");
    EXPECT_GE(shown.at(size_t(10 * kBandShownWidth + 100)) >> 16, 0xF0u);
    EXPECT_EQ(shown.at(size_t(30 * kBandShownWidth + 100)), kBandGround);
    if (layers) {
      ASSERT_EQ(CallN("DisableLayers", {}), 0);
    }
  }
  ASSERT_EQ(CallN("ForcePathUse", {0}), 0);
}

}  // namespace
}  // namespace qz
