// Brushes made from paths: they keep the settings their paths were started
// with, place several paths in one image, and are drawn again from the
// paths when they are scaled, so a scaled brush has the edges of the
// larger path, not scaled pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/layers_library.h"
#include "raster/primitives.h"
#include "text/vector.h"

namespace qz {
namespace {

class PathBrushTest : public test::GraphicsLibFixture {
 protected:
  PathBrushTest()
      : GraphicsLibFixture(0, 96, 64, {&kDrawLibrary, &kLayersLibrary, &kVectorGraphicsLibrary}) {}

  BrushNode* Brush(int id) {
    BrushNode* b = nullptr;
    EXPECT_EQ(FindBrush(vm, ObjectID{id, nullptr}, &b, 0), 0);
    return b;
  }
  // The brush as 0xAARRGGBB words, the alpha plane's level on top.
  std::vector<uint32_t> Argb(int id) {
    BrushNode* b = Brush(id);
    std::vector<uint32_t> out;
    if (b == nullptr) return out;
    uint32_t* words = BitmapSetToARGB(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height);
    if (words == nullptr) return out;
    out.assign(words, words + static_cast<size_t>(b->width) * static_cast<size_t>(b->height));
    MemFree(words);
    return out;
  }
  void Polygon(int id, const std::vector<std::pair<double, double>>& points) {
    ASSERT_EQ(CallN("StartPath", {double(id)}), 0);
    ASSERT_EQ(CallN("MoveTo", {double(id), points[0].first, points[0].second}), 0);
    for (size_t i = 1; i < points.size(); ++i)
      ASSERT_EQ(CallN("LineTo", {double(id), points[i].first, points[i].second}), 0);
    ASSERT_EQ(CallN("ClosePath", {double(id)}), 0);
  }
  // ConvertToBrush(#VECTORPATH, {{id, x, y, color}, ...}, brush).
  int Convert(int brush, const std::vector<std::vector<double>>& entries) {
    return Call("ConvertToBrush", [&] {
      VmPushNumber(vm, OBJ_VECTORPATH);
      VmNewTable(vm);
      for (size_t i = 0; i < entries.size(); ++i) {
        VmNewTable(vm);
        const char* keys[] = {"id", "x", "y", "color"};
        for (size_t k = 0; k < entries[i].size(); ++k) {
          VmPushString(vm, keys[k]);
          VmPushNumber(vm, entries[i][k]);
          VmSetTable(vm, -3);
        }
        VmRawSetI(vm, -2, static_cast<int>(i));
      }
      VmPushNumber(vm, brush);
    });
  }
};

TEST_F(PathBrushTest, ABrushKeepsTheSettingsItsPathWasStartedWith) {
  // An open line stroked 8 wide: butt caps end at the line's ends, round
  // caps reach 4 pixels beyond them.
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_NONE, 8}), 0);
  ASSERT_EQ(CallN("StartPath", {1}), 0);
  ASSERT_EQ(CallN("MoveTo", {1, 10, 10}), 0);
  ASSERT_EQ(CallN("LineTo", {1, 50, 10}), 0);
  ASSERT_EQ(CallN("SetLineCap", {CAPROUND}), 0);
  // The draw style of the moment the path started counts too.
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);

  ASSERT_EQ(Call("PathToBrush",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushNil(vm);
                 }),
            0);
  EXPECT_EQ(VmType(vm, -1), VM_TLIGHTUSERDATA);
  ASSERT_EQ(CallN("PathToBrush", {1, 2}), 0);
  BrushNode* b = Brush(2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->vectorKind, static_cast<uint32_t>(BRUSH_VECTOR));
  EXPECT_EQ(b->width, 40);
  EXPECT_EQ(b->height, 8);
  const std::vector<uint32_t> argb = Argb(2);
  for (uint32_t word : argb) ASSERT_EQ(word, 0xFF000000u);  // black, opaque, a full stroke

  // DrawPath uses the settings of the moment: round caps.
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_NONE, 8}), 0);
  BitmapFillRect(display->screenBitmap, 0, 0, 96, 64, 0);
  ASSERT_EQ(CallN("DrawPath", {1, 0, 0, 0xFFFFFF}), 0);

  int left = 96, right = -1;
  for (int x = 0; x < 96; ++x)
    if (At(x, 10) != 0) left = std::min(left, x), right = std::max(right, x);
  EXPECT_EQ(left, 6);
  EXPECT_EQ(right, 53);
}

TEST_F(PathBrushTest, ConvertToBrushLaysEveryPathAtItsPlaceInOneImage) {
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  Polygon(1, {{5, 5}, {15, 5}, {15, 15}, {5, 15}});
  // The second copy 5 further right and down, on top of the first.
  ASSERT_EQ(Convert(3, {{1, 0, 0, 0xFF0000}, {1, 5, 5, 0x00FF00}}), 0);
  BrushNode* b = Brush(3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->vectorKind, static_cast<uint32_t>(BRUSH_VECTOR));
  ASSERT_EQ(b->width, 15);
  ASSERT_EQ(b->height, 15);
  const std::vector<uint32_t> argb = Argb(3);
  auto at = [&](int x, int y) { return argb[static_cast<size_t>(y * 15 + x)]; };
  EXPECT_EQ(at(1, 1), 0xFFFF0000u);
  EXPECT_EQ(at(7, 7), 0xFF00FF00u);
  EXPECT_EQ(at(14, 14), 0xFF00FF00u);
  EXPECT_EQ(at(13, 1) >> 24, 0u);
  EXPECT_EQ(at(1, 13) >> 24, 0u);

  // A transparency level in the colour lowers the path's opacity.
  ASSERT_EQ(Convert(4, {{1, 0, 0, double(0x80FF0000u)}}), 0);
  EXPECT_EQ(Argb(4)[5 * 10 + 5], 0x7FFF0000u);

  // Paths that cannot be drawn make no brush.
  ASSERT_EQ(CallN("StartPath", {2}), 0);
  EXPECT_EQ(Convert(5, {{1}, {2}}), ERR_EMPTYPATH);
  EXPECT_EQ(Convert(5, {{1}, {9}}), ERR_FINDPATH);
  BrushNode* none = nullptr;
  EXPECT_EQ(FindBrush(vm, ObjectID{5, nullptr}, &none, 0), ERR_FINDBRUSH);
}

// Once the vectorgraphics library is freed its paths are gone: a path the
// script still makes with its commands gives no brush until it opens again.
TEST_F(PathBrushTest, NoBrushIsMadeFromPathsWhileTheLibraryIsFreed) {
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  Polygon(1, {{5, 5}, {15, 5}, {15, 15}, {5, 15}});
  ASSERT_EQ(Convert(3, {{1, 0, 0, 0xFF0000}}), 0);

  FreeLibrary(vm, kVectorGraphicsLibrary);
  EXPECT_EQ(Convert(4, {{1, 0, 0, 0xFF0000}}), ERR_FINDPATH);
  Polygon(1, {{5, 5}, {15, 5}, {15, 15}, {5, 15}});
  EXPECT_EQ(Convert(4, {{1, 0, 0, 0xFF0000}}), ERR_FINDPATH);
  BrushNode* none = nullptr;
  EXPECT_EQ(FindBrush(vm, ObjectID{4, nullptr}, &none, 0), ERR_FINDBRUSH);

  ASSERT_EQ(OpenLibrary(vm, kVectorGraphicsLibrary), 0);
  Polygon(1, {{5, 5}, {15, 5}, {15, 15}, {5, 15}});
  ASSERT_EQ(Convert(4, {{1, 0, 0, 0xFF0000}}), 0);
  EXPECT_EQ(Argb(4), Argb(3));
}

TEST_F(PathBrushTest, AScaledBrushIsThePathDrawnAtTheNewSize) {
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {FORM_ANTIALIAS}), 0);
  // A triangle with a slanted edge, and the same triangle three times as
  // large: scaling the first brush must give the second one's pixels.
  Polygon(1, {{1, 1}, {21, 1}, {1, 15}});
  Polygon(2, {{3, 3}, {63, 3}, {3, 45}});
  ASSERT_EQ(Convert(1, {{1, 0, 0, 0x3366FF}}), 0);
  ASSERT_EQ(Convert(2, {{2, 0, 0, 0x3366FF}}), 0);
  ASSERT_EQ(Brush(1)->width, 20);
  ASSERT_EQ(Brush(1)->height, 14);
  ASSERT_EQ(CallN("ScaleBrush", {1, 60, 42}), 0);
  BrushNode* scaled = Brush(1);
  ASSERT_EQ(scaled->width, 60);
  ASSERT_EQ(scaled->height, 42);
  EXPECT_EQ(scaled->vectorKind, static_cast<uint32_t>(BRUSH_VECTOR));
  const std::vector<uint32_t> large = Argb(2);
  const std::vector<uint32_t> got = Argb(1);
  ASSERT_EQ(got.size(), large.size());
  int blended = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], large[i]) << i % 60 << "," << i / 60;
    const uint32_t level = got[i] >> 24;
    blended += level != 0 && level != 255;
  }
  // Only the slanted edge is anti-aliased: about one pixel per row.
  EXPECT_GT(blended, 20);
  EXPECT_LT(blended, 120);

  // Back to the size it was made at: the small path's pixels again.
  ASSERT_EQ(Convert(3, {{1, 0, 0, 0x3366FF}}), 0);
  ASSERT_EQ(CallN("ScaleBrush", {1, 20, 14}), 0);
  EXPECT_EQ(Argb(1), Argb(3));
  // A copy shares the paths and scales from them as well.
  ASSERT_EQ(CallN("CopyBrush", {3, 4}), 0);
  ASSERT_EQ(CallN("ScaleBrush", {4, 60, 42}), 0);
  EXPECT_EQ(Argb(4), large);
}

}  // namespace
}  // namespace qz
