// The draw library's commands on an open 640 x 480 display (layers off),
// called as a script calls them and read back from the display's picture.
#include "graphics/draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/graphics_lib_fixture.h"
#include "display/graphics.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "graphics/core/output.h"
#include "raster/bitmap.h"
#include "raster/clip_region.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/object_registry.h"

namespace qz {
namespace {

class DrawTest : public test::GraphicsLibFixture {
 protected:
  DrawTest() : GraphicsLibFixture(0, 640, 480, {&kDrawLibrary}) {}
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    if (HasFatalFailure()) return;
    BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
  }
  void TearDown() override {
    SetActiveClipRegion(nullptr);
    GraphicsLibFixture::TearDown();
  }
  // Pixels of one colour: their number and bounding box.
  struct Found {
    int count = 0;
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  };
  Found Count(uint32_t color, bool notBlack = false) {
    Found f;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const uint32_t p = At(x, y);
        if (notBlack ? p == 0 : p != color) continue;
        ++f.count;
        f.left = std::min(f.left, x);
        f.top = std::min(f.top, y);
        f.right = std::max(f.right, x);
        f.bottom = std::max(f.bottom, y);
      }
    }
    return f;
  }
  // Calls a command with numbers; a trailing table of rows when given.
  int Draw(const char* name, std::initializer_list<double> args,
           std::initializer_list<std::pair<const char*, std::string>> rows = {}) {
    return Call(name, [&] {
      for (double a : args) VmPushNumber(vm, a);
      if (rows.size()) PushOptions(rows);
    });
  }
  int PolygonCall(std::initializer_list<double> vertices, double count, double color) {
    return Call("Polygon", [&] {
      VmPushNumber(vm, 0);
      VmPushNumber(vm, 0);
      VmNewTable(vm);
      int i = 0;
      for (double v : vertices) {
        VmPushNumber(vm, v);
        VmRawSetI(vm, -2, i++);
      }
      VmPushNumber(vm, count);
      VmPushNumber(vm, color);
    });
  }
};

TEST_F(DrawTest, StyleCommandsReportTheState) {
  ASSERT_EQ(Call("GetFillStyle"), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 0);
  EXPECT_EQ(GetTableFieldInt(vm, 2, "thickness"), 1);
  ASSERT_EQ(Call("GetFormStyle"), 0);
  EXPECT_EQ(VmGetTop(vm), 1);
  EXPECT_EQ(VmToNumber(vm, 1), 1);
  ASSERT_EQ(Draw("SetFormStyle", {64}), 0);
  ASSERT_EQ(Draw("SetFormStyle", {32}), 0);
  ASSERT_EQ(Call("GetFormStyle"), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 97);
  EXPECT_EQ(GetTableFieldInt(vm, 2, "bordersize"), 2);
  EXPECT_EQ(GetTableFieldDouble(vm, 2, "bordercolor"), 0x0093DD);
  EXPECT_EQ(GetTableFieldInt(vm, 2, "shadowsize"), 4);
  EXPECT_EQ(GetTableFieldInt(vm, 2, "shadowdir"), 3);
  EXPECT_EQ(GetTableFieldDouble(vm, 2, "shadowcolor"), 0);
  EXPECT_EQ(Draw("SetFormStyle", {16, 5}), ERR_TOOMANYARGS);
  ASSERT_EQ(Draw("SetFormStyle", {1}), 0);
  EXPECT_EQ(CurrentDrawStyle().formStyle, 1u);

  // Fill styles.
  EXPECT_EQ(Draw("SetFillStyle", {4}), ERR_WRONGUSAGE);
  EXPECT_EQ(CurrentDrawStyle().fillStyle, FILLSTYLE_NONE);
  ASSERT_EQ(Draw("SetFillStyle", {0, 0}), 0);
  EXPECT_EQ(CurrentDrawStyle().lineWidth, 1);
  ASSERT_EQ(Draw("SetFillStyle", {0, 5}), 0);
  ASSERT_EQ(Call("GetLineWidth"), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 5);
  ASSERT_EQ(Draw("SetLineWidth", {7}), 0);
  EXPECT_EQ(Draw("SetLineWidth", {0}), ERR_WRONGUSAGE);
  ASSERT_EQ(Call("GetLineWidth"), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 7);
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  ASSERT_EQ(Call("GetFillStyle"), 0);
  EXPECT_EQ(VmGetTop(vm), 1);
  EXPECT_EQ(VmToNumber(vm, 1), 1);
  ASSERT_EQ(Draw("SetFillStyle", {3, 9, 4, 5}), 0);
  ASSERT_EQ(Call("GetFillStyle"), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 3);
  EXPECT_EQ(GetTableFieldInt(vm, 2, "brush"), 9);
  EXPECT_EQ(GetTableFieldInt(vm, 2, "x"), 4);
  EXPECT_EQ(GetTableFieldInt(vm, 2, "y"), 5);
  ASSERT_EQ(Draw("SetFillStyle", {2, 3, 0xFF0000, 0x00FF00, 0}, {{"balance", "0.25"}}), 0);
  ASSERT_EQ(Call("GetFillStyle"), 0);
  EXPECT_EQ(GetTableFieldInt(vm, 2, "type"), 3);
  EXPECT_EQ(GetTableFieldDouble(vm, 2, "startcolor"), 0xFF0000);
  EXPECT_EQ(GetTableFieldDouble(vm, 2, "balance"), 0.25);
  EXPECT_EQ(Draw("SetFillStyle", {2, 3, 0xFF0000, 0x00FF00, 0}, {{"balance", "1.5"}}), ERR_WRONGUSAGE);
}

TEST_F(DrawTest, BoxesFillAndFrameExactly) {
  EXPECT_EQ(Draw("Box", {0, 0, 0, 10}), ERR_WRONGUSAGE);
  EXPECT_EQ(Draw("Circle", {0, 0, 0}), ERR_WRONGUSAGE);
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  ASSERT_EQ(Draw("Box", {10, 10, 100, 50, 0xFF0000}), 0);
  Found f = Count(0xFF0000);
  EXPECT_EQ(f.count, 5000);
  EXPECT_EQ(f.left, 10);
  EXPECT_EQ(f.top, 10);
  EXPECT_EQ(f.right, 109);
  EXPECT_EQ(f.bottom, 59);
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
  ASSERT_EQ(Draw("SetFillStyle", {0}), 0);
  ASSERT_EQ(Draw("Box", {10, 10, 100, 50, 0xFF0000}), 0);
  f = Count(0xFF0000);
  EXPECT_EQ(f.count, 296);
  EXPECT_EQ(At(10, 30), 0xFF0000u);
  EXPECT_EQ(At(50, 30), 0u);
  // A translucent box blends through images: half red over black.
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  ASSERT_EQ(Draw("Box", {0, 0, 10, 10, static_cast<double>(0x80FF0000u)}), 0);
  EXPECT_NEAR(static_cast<double>(At(5, 5) >> 16), 127, 2);
  EXPECT_EQ(At(5, 5) & 0xFFFF, 0u);
  // Round levels above 100 draw as 100.
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
  ASSERT_EQ(Draw("Box", {0, 0, 40, 40, 0xFF0000, 150}), 0);
  const Found over = Count(0xFF0000);
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
  ASSERT_EQ(Draw("Box", {0, 0, 40, 40, 0xFF0000, 100}), 0);
  const Found hundred = Count(0xFF0000);
  EXPECT_EQ(over.count, hundred.count);
  EXPECT_LT(hundred.count, 1600);
  EXPECT_EQ(At(0, 0), 0u);
  EXPECT_EQ(At(20, 20), 0xFF0000u);
}

TEST_F(DrawTest, CirclesAndArcsLieInTheirBoxes) {
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  ASSERT_EQ(Draw("Circle", {100, 100, 50, 0xFF0000}), 0);
  const Found f = Count(0xFF0000);
  EXPECT_EQ(f.left, 100);
  EXPECT_EQ(f.top, 100);
  EXPECT_EQ(f.right, 200);
  EXPECT_EQ(f.bottom, 200);
  // The outline points are floored, which moves the circle half a pixel up
  // and left: it is symmetric about (149.5, 149.5), not about its centre
  // pixel, up to the polygon filler's rounding of the edge pixels.
  int mirrored = 0, differ = 0, aboutCentre = 0;
  for (int y = 100; y <= 200; ++y) {
    for (int x = 100; x <= 200; ++x) {
      ++mirrored;
      differ += At(x, y) != At(299 - x, y);
      differ += At(x, y) != At(x, 299 - y);
      aboutCentre += At(x, y) != At(300 - x, y);
      aboutCentre += At(x, y) != At(x, 300 - y);
    }
  }
  EXPECT_GT(mirrored, 0);
  EXPECT_LE(differ, 100) << "mirror differences";
  // Rounding the outline instead of flooring it would be symmetric about
  // the centre pixel.
  EXPECT_GT(aboutCentre, 2 * differ) << "mirror differences about the centre pixel";
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
  ASSERT_EQ(Draw("Arc", {100, 100, 50, 50, 0, 90, 0xFF0000}), 0);
  const Found a = Count(0xFF0000);
  EXPECT_GT(a.count, 1500);
  EXPECT_GE(a.left, 150);
  EXPECT_GE(a.top, 150);
  EXPECT_LE(a.right, 200);
  EXPECT_LE(a.bottom, 200);
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
  EXPECT_EQ(Draw("Arc", {100, 100, 50, 50, 30, 30, 0xFF0000}), 0);
  EXPECT_EQ(Count(0, true).count, 0);
  EXPECT_EQ(Draw("Arc", {100, 100, 50, 50, -10, 90, 0xFF0000}), ERR_WRONGUSAGE);
  // Far too large for an image (wider than a drawing's box may be):
  // refused, nothing drawn.
  EXPECT_EQ(Draw("Circle", {0, 0, 100000, 0xFF0000}), ERR_BITMAP);
  EXPECT_EQ(Count(0, true).count, 0);
}

TEST_F(DrawTest, WideOutlinesStopAtThePensLimit) {
  // The renderer's copy of the pen is 255 wide: the image is sized for
  // it, and the outline is drawn, not reported as a success of nothing.
  ASSERT_EQ(Draw("SetLineWidth", {1000}), 0);
  ASSERT_EQ(Draw("Circle", {320, 240, 20, 0xFF0000}), 0);
  const Found f = Count(0xFF0000);
  EXPECT_GT(f.count, 0);
  EXPECT_GE(f.left, 320 - 128);
  EXPECT_LE(f.right, 360 + 128);
  ASSERT_EQ(Call("GetLineWidth"), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 1000);
}

TEST_F(DrawTest, PolygonsAndTheirBorders) {
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  EXPECT_EQ(PolygonCall({0, 0, 10, 0}, 1, 0xFF0000), ERR_WRONGUSAGE);
  EXPECT_EQ(PolygonCall({0, 0, 10, 0}, 1000, 0xFF0000), ERR_WRONGUSAGE);
  ASSERT_EQ(Draw("SetFormStyle", {64, 0x00FF00, 2}), 0);
  ASSERT_EQ(Call("Polygon",
                 [&] {
                   VmPushNumber(vm, 100);
                   VmPushNumber(vm, 100);
                   VmNewTable(vm);
                   const double v[] = {0, 0, 10, 0, 10, 10, 0, 10};
                   for (int i = 0; i < 8; ++i) {
                     VmPushNumber(vm, v[i]);
                     VmRawSetI(vm, -2, i);
                   }
                   VmPushNumber(vm, 4);
                   VmPushNumber(vm, 0xFF0000);
                 }),
            0);
  // The border: 15 x 15 from (98, 98); the object over it.
  const Found g = Count(0x00FF00);
  EXPECT_EQ(g.left, 98);
  EXPECT_EQ(g.top, 98);
  EXPECT_EQ(g.right, 112);
  EXPECT_EQ(g.bottom, 112);
  EXPECT_EQ(At(105, 105), 0xFF0000u);
}

TEST_F(DrawTest, ShadowsGoUnderBordersUnderTheObject) {
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  ASSERT_EQ(Draw("SetFormStyle", {32, 0x0000FF, 6, 3}), 0);
  ASSERT_EQ(Draw("SetFormStyle", {64, 0x00FF00, 2}), 0);
  ASSERT_EQ(Draw("Box", {100, 100, 20, 20, 0xFF0000}), 0);
  EXPECT_EQ(At(110, 110), 0xFF0000u);
  EXPECT_EQ(At(99, 110), 0x00FF00u);
  EXPECT_EQ(At(124, 124), 0x0000FFu);
  EXPECT_EQ(At(97, 97), 0u);
}

TEST_F(DrawTest, FillsMatchTheRasterRoutines) {
  ASSERT_EQ(Draw("SetFillStyle", {2, 2, 0xFF0000, 0x0000FF, 30}), 0);
  ASSERT_EQ(Draw("Box", {20, 30, 100, 50}), 0);
  Bitmap* want = BitmapNew(100, 50, 0, nullptr);
  GradientSpec spec = ToRasterSpec(CurrentDrawStyle().gradient);
  ASSERT_EQ(DrawGradient(want, 0, 0, 100, 50, &spec), 0);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(At(20 + x, 30 + y), BitmapReadPixel(want, x, y, 0) & 0xFFFFFF);
  // A texture brush tiled from the offsets.
  Bitmap* tile = BitmapNew(7, 5, 0, nullptr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) BitmapWritePixel(tile, x, y, static_cast<uint32_t>(x * 30 << 8 | y * 40), 0);
  BrushTemplate t;
  t.bitmap = tile;
  t.width = t.rowLength = 7;
  t.height = 5;
  ObjectID id{4, nullptr};
  BrushNode* brush = nullptr;
  ASSERT_EQ(AddBrushNode(&id, t, &brush), 0);
  ASSERT_EQ(Draw("SetFillStyle", {3, 4, 3, 2}), 0);
  ASSERT_EQ(Draw("Box", {200, 200, 30, 20}), 0);
  BlitBitmapTiled(tile, want, 0, 0, 30, 20, 3, 2);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(At(200 + x, 200 + y), BitmapReadPixel(want, x, y, 0) & 0xFFFFFF);
  BitmapFree(want);
  ASSERT_EQ(Draw("SetFillStyle", {3, 77}), 0);
  EXPECT_EQ(Draw("Box", {0, 0, 10, 10}), ERR_FINDBRUSH);
}

// Shapes are rasterised only over what the output or the clip region can
// show; what shows must be exactly what the whole shape's images give. Each
// case is drawn whole (no clip region) and then through clip rectangles that
// cut its object, border, shadow and edges, and the pixels inside each
// rectangle are compared.
TEST_F(DrawTest, ClippedShapesMatchTheirWholeDrawing) {
  Bitmap* tile = BitmapNew(7, 5, 0, nullptr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) BitmapWritePixel(tile, x, y, static_cast<uint32_t>(x * 30 << 8 | y * 40), 0);
  BrushTemplate t;
  t.bitmap = tile;
  t.width = t.rowLength = 7;
  t.height = 5;
  ObjectID id{4, nullptr};
  BrushNode* brush = nullptr;
  ASSERT_EQ(AddBrushNode(&id, t, &brush), 0);
  struct Step {
    const char* name;
    std::vector<double> args;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"filled circle", {{"SetFillStyle", {1}}, {"Circle", {60, 50, 90, 0xFF0000}}}},
      {"outlined ellipse", {{"SetFillStyle", {0, 3}}, {"Ellipse", {40, 60, 120, 70, 0x00FF00}}}},
      {"anti-aliased circle, off the top left",
       {{"SetFillStyle", {1}}, {"SetFormStyle", {16}}, {"Circle", {-60, -40, 110, 0xFFFF00}}}},
      {"translucent ellipse with border and shadow",
       {{"SetFillStyle", {1}},
        {"SetFormStyle", {32, 0x0000FF, 9, 3}},
        {"SetFormStyle", {64, 0x00FF00, 4}},
        {"Ellipse", {30, 20, 100, 60, static_cast<double>(0x40FF0000u)}}}},
      {"anti-aliased border and shadow to the north-west",
       {{"SetFillStyle", {1}},
        {"SetFormStyle", {16}},
        {"SetFormStyle", {32, 0x0000FF, 7, 7}},
        {"SetFormStyle", {64, 0x00FF00, 3}},
        {"Circle", {80, 70, 60, 0xFF00FF}}}},
      {"textured circle", {{"SetFillStyle", {3, 4, 3, 2}}, {"Circle", {20, 30, 80, 0}}}},
      {"gradient ellipse",
       {{"SetFillStyle", {2, 2, 0xFF0000, 0x0000FF, 30}}, {"Ellipse", {10, 10, 120, 80, 0}}}},
      {"arc", {{"SetFillStyle", {1}}, {"Arc", {50, 40, 90, 70, 20, 250, 0x00FFFF}}}},
  };
  struct Rect {
    int x, y, w, h;
  };
  const Rect clips[] = {{0, 0, 640, 480}, {70, 55, 80, 90}, {13, 17, 1, 1},    {150, 100, 60, 60},
                        {0, 100, 300, 3}, {200, 0, 7, 300}, {90, 140, 120, 80}};
  ClipRegion clip{};
  for (const Case& c : cases) {
    for (const Rect& r : clips) {
      std::vector<uint32_t> whole;
      for (int pass = 0; pass < 2; ++pass) {
        BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
        ASSERT_EQ(Draw("SetFormStyle", {1}), 0);
        if (pass == 1) {
          clip.x = r.x;
          clip.y = r.y;
          clip.width = r.w;
          clip.height = r.h;
          SetActiveClipRegion(&clip);
        }
        for (const Step& step : c.steps)
          ASSERT_EQ(Call(step.name,
                         [&] {
                           for (double a : step.args) VmPushNumber(vm, a);
                         }),
                    0)
              << c.what << " " << step.name;
        SetActiveClipRegion(nullptr);
        int differ = 0;
        for (int y = r.y; y < r.y + r.h; ++y)
          for (int x = r.x; x < r.x + r.w; ++x) {
            if (pass == 0)
              whole.push_back(At(x, y));
            else
              differ += At(x, y) != whole[size_t((y - r.y) * r.w + (x - r.x))];
          }
        EXPECT_EQ(differ, 0) << c.what << " in " << r.x << "," << r.y << " " << r.w << "x" << r.h;
      }
    }
  }
  ASSERT_EQ(Draw("SetFormStyle", {1}), 0);
}

// A shape far larger than the display costs only what the display shows:
// a circle of radius 9999 about the display covers every pixel.
TEST_F(DrawTest, HugeShapesDrawOnlyWhatShows) {
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  ASSERT_EQ(Draw("Circle", {-9000, -9000, 9999, 0xFF0000}), 0);
  EXPECT_EQ(Count(0xFF0000).count, 640 * 480);
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
  ASSERT_EQ(Draw("SetFormStyle", {16}), 0);
  // Its box starts at (320 - 9999, 100); the top edge is nearly flat there.
  ASSERT_EQ(Draw("Ellipse", {320 - 9999, 100, 9999, 9999, 0x00FF00}), 0);
  const Found f = Count(0x00FF00);
  EXPECT_EQ(f.left, 0);
  EXPECT_GE(f.top, 100);
  EXPECT_LE(f.top, 102);
  EXPECT_EQ(f.right, 639);
  EXPECT_EQ(f.bottom, 479);
  EXPECT_EQ(At(320, 98), 0u);
  // A gradient spans the whole shape, so that is made whole: past the
  // whole-shape budget it is refused.
  ASSERT_EQ(Draw("SetFillStyle", {2, 2, 0xFF0000, 0x0000FF, 30}), 0);
  EXPECT_EQ(Draw("Circle", {-9000, -9000, 9999, 0}), ERR_BITMAP);
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  // Wholly off the display: nothing to draw, and no error.
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
  ASSERT_EQ(Draw("Circle", {20000, 20000, 5000, 0x0000FF}), 0);
  EXPECT_EQ(Count(0, true).count, 0);
  ASSERT_EQ(Draw("SetFormStyle", {1}), 0);
}

TEST_F(DrawTest, PointsAndPixels) {
  ASSERT_EQ(Draw("Plot", {5, 5, 0x00FF00}), 0);
  EXPECT_EQ(At(5, 5), 0x00FF00u);
  ASSERT_EQ(Draw("Plot", {5, 5, static_cast<double>(0xFF0000FFu)}), 0);
  EXPECT_EQ(At(5, 5), 0x00FF00u);
  ASSERT_EQ(Draw("ReadPixel", {5, 5}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 0x00FF00);
  EXPECT_EQ(Draw("ReadPixel", {640, 0}), ERR_PIXELRANGE);
  EXPECT_EQ(Draw("ReadPixel", {-1, 0}), ERR_PIXELRANGE);
  // Inside a clip region only.
  ClipRegion clip{};
  clip.x = 10;
  clip.y = 10;
  clip.width = 20;
  clip.height = 20;
  SetActiveClipRegion(&clip);
  EXPECT_EQ(Draw("ReadPixel", {5, 5}), ERR_PIXELRANGE);
  ASSERT_EQ(Draw("Plot", {6, 6, 0xFFFFFF}), 0);
  EXPECT_EQ(At(6, 6), 0u);
  // A line wholly outside the clip rectangle draws nothing and succeeds;
  // one across it is cut at its edges.
  ASSERT_EQ(Draw("Line", {0, 50, 100, 50, 0xFFFFFF}), 0);
  EXPECT_EQ(Count(0xFFFFFF).count, 0);
  ASSERT_EQ(Draw("Line", {0, 15, 100, 15, 0xFFFFFF}), 0);
  const Found f = Count(0xFFFFFF);
  EXPECT_EQ(f.count, 20);
  EXPECT_EQ(f.left, 10);
  SetActiveClipRegion(nullptr);
  // With layers on, points are refused.
  display->layersOn = 1;
  EXPECT_EQ(Draw("Plot", {1, 1, 0}), ERR_LAYERSUPPORT2);
  display->layersOn = 0;
}

TEST_F(DrawTest, LinesDrawDirectlyOrThroughImages) {
  ASSERT_EQ(Draw("Line", {10, 10, 50, 30, 0xFF0000}), 0);
  // The window got the same line: the fake adapter saw one line call.
  Bitmap* want = BitmapNew(640, 480, 0, nullptr);
  BitmapFillRect(want, 0, 0, 640, 480, 0);
  BitmapDrawLine(want, 10, 10, 50, 30, 0xFF0000);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(At(x, y), BitmapReadPixel(want, x, y, 0) & 0xFFFFFF) << x << "," << y;
  BitmapFree(want);
  // A thick line goes through a coverage image: round ends, its width across.
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0);
  ASSERT_EQ(Draw("Line", {100, 100, 200, 100, 0x00FF00, 9}), 0);
  const Found f = Count(0x00FF00);
  EXPECT_EQ(f.top, 96);
  EXPECT_EQ(f.bottom, 104);
  EXPECT_LE(f.left, 100);
  EXPECT_GE(f.right, 200);
}

// A shape goes where the output is: into a selected brush and not onto the
// display, and while double buffering into the back buffer until Flip.
TEST_F(DrawTest, ShapesGoIntoTheSelectedOutput) {
  AddBrush(5, 0x000000, 0x000000);
  ASSERT_EQ(CallN("SelectBrush", {5}), 0);
  ASSERT_EQ(Draw("Box", {10, 10, 20, 10, 0xFF0000}), 0);
  ASSERT_EQ(Draw("Line", {0, 40, 99, 40, 0x00FF00}), 0);
  ASSERT_EQ(CallN("EndSelect", {}), 0);
  BrushNode* brush = nullptr;
  ASSERT_EQ(FindBrush(vm, ObjectID{5, nullptr}, &brush, 0), 0);
  // The default fill style draws the frame.
  EXPECT_EQ(BitmapReadPixel(brush->bitmap, 15, 10, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(BitmapReadPixel(brush->bitmap, 15, 15, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(BitmapReadPixel(brush->bitmap, 50, 40, 0) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(Count(0, true).count, 0) << "nothing reaches the display";

  ASSERT_EQ(CallN("BeginDoubleBuffer", {}), 0);
  ASSERT_EQ(Draw("Box", {100, 100, 30, 30, 0x0000FF}), 0);
  EXPECT_EQ(At(110, 100), 0u);
  ASSERT_EQ(CallN("Flip", {}), 0);
  EXPECT_EQ(At(110, 100), 0x0000FFu);
  ASSERT_EQ(CallN("EndDoubleBuffer", {}), 0);
}

// Points, pixels read back and Cls on a selected brush, its mask and its
// alpha plane, and on the back buffer: each writes and reads its own
// planes and leaves the display alone.
TEST_F(DrawTest, PointsPixelsAndClsOnEveryOutput) {
  BrushNode* brush = AddBrush(5, 0x000000, 0x000000);
  ASSERT_EQ(CallN("SelectBrush", {5}), 0);
  ASSERT_EQ(Draw("Plot", {5, 5, 0x00FF00}), 0);
  ASSERT_EQ(Draw("Plot", {6, 5, static_cast<double>(0xFF0000FFu)}), 0);
  EXPECT_EQ(BitmapReadPixel(brush->bitmap, 5, 5, 0) & 0xFFFFFF, 0x00FF00u);
  ASSERT_EQ(Draw("ReadPixel", {5, 5}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 0x00FF00);
  ASSERT_EQ(Draw("ReadPixel", {6, 5}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 0);
  // The brush is 100 x 50, whatever the display's size.
  EXPECT_EQ(Draw("ReadPixel", {100, 0}), ERR_PIXELRANGE);
  EXPECT_EQ(Draw("ReadPixel", {0, 50}), ERR_PIXELRANGE);
  ASSERT_EQ(Draw("Plot", {200, 5, 0x00FF00}), 0);
  ASSERT_EQ(Draw("Cls", {0xFF0000}), 0);
  EXPECT_EQ(BitmapReadPixel(brush->bitmap, 99, 49, 0) & 0xFFFFFF, 0xFF0000u);
  ASSERT_EQ(CallN("EndSelect", {}), 0);
  EXPECT_EQ(Count(0, true).count, 0) << "nothing reaches the display";

  // The mask: a brush without one reads 1; drawing makes one, fully set.
  ASSERT_EQ(CallN("SelectMask", {5}), 0);
  ASSERT_EQ(Draw("ReadPixel", {3, 3}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 1);
  EXPECT_EQ(brush->mask, nullptr) << "reading makes no mask";
  ASSERT_EQ(CallN("SetMaskMode", {MASKMODE_CLEAR}), 0);
  ASSERT_EQ(Draw("Plot", {3, 3}), 0);
  ASSERT_NE(brush->mask, nullptr);
  ASSERT_EQ(Draw("ReadPixel", {3, 3}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 0);
  EXPECT_EQ(BitmapReadPixel(brush->mask, 4, 3, 1), 1u);
  // Cls by mask mode: xor inverts every bit, and keeps them.
  struct ClsCase {
    int32_t mode;
    uint32_t at33, at43;
  };
  for (const ClsCase& c : {ClsCase{MASKMODE_XOR, 1, 0}, ClsCase{MASKMODE_AND, 1, 0},
                           ClsCase{MASKMODE_CLEAR, 0, 0}, ClsCase{MASKMODE_OR, 1, 1}}) {
    ASSERT_EQ(CallN("SetMaskMode", {static_cast<double>(c.mode)}), 0);
    ASSERT_EQ(Draw("Cls", {}), 0);
    EXPECT_EQ(BitmapReadPixel(brush->mask, 3, 3, 1), c.at33) << "mode " << c.mode;
    EXPECT_EQ(BitmapReadPixel(brush->mask, 4, 3, 1), c.at43) << "mode " << c.mode;
  }
  EXPECT_EQ(BitmapReadPixel(brush->bitmap, 3, 3, 0) & 0xFFFFFF, 0xFF0000u) << "the colours stay";
  ASSERT_EQ(CallN("EndSelect", {}), 0);

  // The alpha plane: 255 without one; the intensity, or with a vanilla
  // copy the colour's opacity.
  ASSERT_EQ(CallN("SelectAlphaChannel", {5}), 0);
  ASSERT_EQ(Draw("ReadPixel", {3, 3}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 255);
  ASSERT_EQ(CallN("SetAlphaIntensity", {40}), 0);
  ASSERT_EQ(Draw("Plot", {3, 3}), 0);
  ASSERT_EQ(Draw("ReadPixel", {3, 3}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 40);
  ASSERT_EQ(Draw("Cls", {}), 0);
  ASSERT_EQ(Draw("ReadPixel", {60, 30}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 40);
  ASSERT_EQ(CallN("SetAlphaIntensity", {kVanillaCopy}), 0);
  ASSERT_EQ(Draw("Plot", {3, 3, static_cast<double>(0x80000000u)}), 0);
  ASSERT_EQ(Draw("ReadPixel", {3, 3}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 127);
  ASSERT_EQ(Draw("Cls", {}), 0);
  ASSERT_EQ(Draw("ReadPixel", {3, 3}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 255);
  ASSERT_EQ(CallN("EndSelect", {}), 0);
  ASSERT_EQ(CallN("SetMaskMode", {MASKMODE_SET}), 0);

  // The back buffer: drawn, read and cleared there, shown at Flip.
  ASSERT_EQ(CallN("BeginDoubleBuffer", {}), 0);
  ASSERT_EQ(Draw("Cls", {0x0000FF}), 0);
  ASSERT_EQ(Draw("Plot", {7, 7, 0xFFFFFF}), 0);
  ASSERT_EQ(Draw("ReadPixel", {8, 7}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 0x0000FF);
  EXPECT_EQ(At(8, 7), 0u);
  ASSERT_EQ(CallN("Flip", {}), 0);
  EXPECT_EQ(At(8, 7), 0x0000FFu);
  EXPECT_EQ(At(7, 7), 0xFFFFFFu);
  ASSERT_EQ(CallN("EndDoubleBuffer", {}), 0);
}

TEST_F(DrawTest, ClsKeepsThePicture) {
  ASSERT_EQ(Draw("Cls", {0xFF0000}), 0);
  EXPECT_EQ(Count(0xFF0000).count, 0);
}

}  // namespace
}  // namespace qz
