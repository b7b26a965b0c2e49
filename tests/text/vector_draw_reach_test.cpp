// Paths at the edges of what a drawing holds, on a 200 x 150 display:
// a tall box far above the output shows its last rows on every road, large
// squares and a long bar turned by 33 degrees show what shows of them
// however large their turned image, and a path keeps its coordinates
// however far they reach.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <utility>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/layers/layer.h"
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
// border, and onto a brush; turned by 180 degrees it shows nothing. The heights put its top at and below -35,000,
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
      auto draw = [&](int id, double y, double turn) {
        BitmapFillRect(target, 0, 0, target->width, target->height, 0x203040);
        std::vector<std::pair<const char*, double>> options = road.options;
        if (turn != 0) options.push_back({"rotate", turn});
        EXPECT_EQ(Draw(id, 30, y, 0xFF4010, options), 0);
        return Pixels(target);
      };
      const std::vector<uint32_t> shown = draw(1, top, 0);
      const std::vector<uint32_t> shorter = draw(2, 100 - 300, 0);
      // Turned by 180 degrees about its top-left corner it lies wholly
      // above the output: nothing changes.
      const std::vector<uint32_t> above = draw(1, top, 180);
      EXPECT_EQ(above, std::vector<uint32_t>(above.size(), 0x203040u));
      if (road.brush) {
        ASSERT_EQ(CallN("EndSelect", {}), 0);
      }
      std::string first;
      EXPECT_EQ(Differences(shown, shorter, target->width, &first), 0) << first;
      // The rows show.
      EXPECT_NE(shown.at(static_cast<size_t>(25 * target->width + 50)), 0x203040u);
    }
  }
}

// The same box as a layer: whatever its height within a whole image's
// bounds, the composition shows what the layer road shows of a box 300
// tall whose last rows lie where the tall one's do, plain (what the direct
// road paints too), with the style's shadow and border (which the layer
// takes as its own effects) and through invert with transparency (which
// the layer applies itself); moved 100 rows down by SetLayerStyle it shows
// what a drawing there shows.
TEST_F(PathReachTest, ATallBoxAsALayerShowsItsLastRows) {
  struct Style {
    const char* name;
    std::vector<std::vector<double>> forms;
    bool filtered;
  };
  const Style styles[] = {
      {"plain", {{FORM_ANTIALIAS}}, false},
      {"shadow and border", {{FORM_SHADOW, 0x00FF00, 6, 3}, {FORM_EDGE, 0xFFFFFF, 3}}, false},
      {"invert and transparency", {{FORM_ANTIALIAS}}, true},
  };
  const double tops[] = {-35100, -50000, -120000, -196500};
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  auto setStyle = [&](const Style& style) {
    ASSERT_EQ(CallN("SetFormStyle", {FORM_NORMAL}), 0);
    for (const std::vector<double>& form : style.forms)
      ASSERT_EQ(Call("SetFormStyle",
                     [&] {
                       for (double v : form) VmPushNumber(vm, v);
                     }),
                0);
  };
  // DrawPath(id, 30, y) in the style: without layers onto the cleared
  // display, its pixels; with layers as the picture's only layer, the
  // layers' composition.
  auto draw = [&](const Style& style, int id, double y) {
    const bool layers = display->layersOn;
    if (layers) {
      EXPECT_EQ(CallN("FreeLayers", {0}), 0);
    } else {
      BitmapFillRect(display->screenBitmap, 0, 0, kShownWidth, kShownHeight, 0x203040);
    }
    EXPECT_EQ(Call("DrawPath",
                   [&] {
                     for (double v : {double(id), 30.0, y, double(0xFF4010)}) VmPushNumber(vm, v);
                     VmNewTable(vm);
                     if (!style.filtered) return;
                     VmPushString(vm, "transparency");
                     VmPushNumber(vm, 100);
                     VmSetTable(vm, -3);
                     VmPushString(vm, "filters");
                     VmNewTable(vm);
                     VmPushNumber(vm, 0);
                     VmNewTable(vm);
                     VmPushString(vm, "name");
                     VmPushString(vm, "invert");
                     VmSetTable(vm, -3);
                     VmSetTable(vm, -3);
                     VmSetTable(vm, -3);
                   }),
              0);
    return Pixels(layers ? display->workBitmap : display->screenBitmap);
  };
  auto moveTo = [&](double y) {
    return Call("SetLayerStyle", [&] {
      VmPushNumber(vm, 1);
      VmNewTable(vm);
      VmPushString(vm, "y");
      VmPushNumber(vm, y);
      VmSetTable(vm, -3);
    });
  };
  Box(2, 40, 300);
  std::string first;
  // The direct road's pictures of the plain box, and the composition of
  // the layer the plain box becomes, in its place and moved, are the same.
  ASSERT_NO_FATAL_FAILURE(setStyle(styles[0]));
  const std::vector<uint32_t> direct = draw(styles[0], 2, -200), directMoved = draw(styles[0], 2, -100);
  EXPECT_NE(direct.at(static_cast<size_t>(25 * kShownWidth + 50)), 0x203040u);
  for (const double top : tops) {
    SCOPED_TRACE(testing::Message() << "direct, top " << top);
    Box(1, 40, 100 - top);
    EXPECT_EQ(Differences(draw(styles[0], 1, top), direct, kShownWidth, &first), 0) << first;
    EXPECT_EQ(Differences(draw(styles[0], 1, top + 100), directMoved, kShownWidth, &first), 0) << first;
  }
  BitmapFillRect(display->screenBitmap, 0, 0, kShownWidth, kShownHeight, 0x203040);
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  for (const Style& style : styles) {
    ASSERT_NO_FATAL_FAILURE(setStyle(style));
    // The short box's compositions, at -200 and 100 rows lower.
    const std::vector<uint32_t> shorter = draw(style, 2, -200);
    ASSERT_EQ(moveTo(-100), 0);
    const std::vector<uint32_t> shorterMoved = Pixels(display->workBitmap);
    if (&style == &styles[0]) {
      EXPECT_EQ(Differences(shorter, direct, kShownWidth, &first), 0) << first;
      EXPECT_EQ(Differences(shorterMoved, directMoved, kShownWidth, &first), 0) << first;
    }
    for (const double top : tops) {
      SCOPED_TRACE(testing::Message() << style.name << " top " << top);
      Box(1, 40, 100 - top);
      EXPECT_EQ(Differences(draw(style, 1, top), shorter, kShownWidth, &first), 0) << first;
      ASSERT_EQ(moveTo(top + 100), 0);
      EXPECT_EQ(Differences(Pixels(display->workBitmap), shorterMoved, kShownWidth, &first), 0) << first;
    }
  }
  // Beyond the pixels an image made whole may have (400 x 180,000), or
  // taller than a drawing's box may be, the layer is refused and nothing
  // shows.
  ASSERT_NO_FATAL_FAILURE(setStyle(styles[0]));
  const std::vector<uint32_t> before = draw(styles[0], 2, -200);
  const auto* list = static_cast<LayerList*>(display->bgpic->layers);
  for (const auto& [width, height] : {std::pair{400.0, 180000.0}, std::pair{40.0, 196700.0}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    Box(1, width, height);
    EXPECT_EQ(Draw(1, 30, 100 - height, 0xFF4010), ERR_BITMAP);
    EXPECT_EQ(list->head, list->tail);
    EXPECT_EQ(Pixels(display->workBitmap), before);
  }
  ASSERT_EQ(CallN("FreeLayers", {0}), 0);
  ASSERT_EQ(CallN("DisableLayers", {}), 0);
}

// The draw library's shapes taller than 32,767 pixels, with layers off and
// on: a polygon 50,031 tall (plain and anti-aliased) and an anti-aliased
// box 50,100 tall show their last rows as shapes of the same edges 130 and
// 300 tall do where the same rows show; an anti-aliased ellipse 80,001
// tall shows its tip and its middle as cairo fills the same ellipse. Beyond
// a whole image's bounds a shape is refused and nothing shows: taller than
// a drawing's box on either road, and with layers on beyond the pixels an
// image made whole may have (direct drawing makes only what shows).
TEST_F(PathReachTest, TallShapesShowTheirRows) {
  auto polygon = [&](double x, double y, const std::vector<double>& points) {
    return Call("Polygon", [&] {
      VmPushNumber(vm, x);
      VmPushNumber(vm, y);
      VmNewTable(vm);
      for (size_t i = 0; i < points.size(); ++i) {
        VmPushNumber(vm, points[i]);
        VmRawSetI(vm, -2, static_cast<int>(i));
      }
      VmPushNumber(vm, static_cast<double>(points.size() / 2));
      VmPushNumber(vm, 0xFF0000);
    });
  };
  struct Case {
    const char* name;
    bool antiAlias;
    std::function<int()> tall, shorter;
  };
  const Case cases[] = {
      {"polygon", false,
       [&] {
         return polygon(80, -49930, {0, 0, 40, 0, 40, 50000, 20, 50030, 0, 50000});
       },
       [&] {
         return polygon(80, -30, {0, 0, 40, 0, 40, 100, 20, 130, 0, 100});
       }},
      {"anti-aliased polygon", true,
       [&] {
         return polygon(80, -49930, {0, 0, 40, 0, 40, 50000, 20, 50030, 0, 50000});
       },
       [&] {
         return polygon(80, -30, {0, 0, 40, 0, 40, 100, 20, 130, 0, 100});
       }},
      {"anti-aliased box", true,
       [&] {
         return CallN("Box", {80, -50000, 40, 50100, 0xFF0000});
       },
       [&] {
         return CallN("Box", {80, -200, 40, 300, 0xFF0000});
       }},
  };
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  // What a drawing shows: the display's pixels, with layers on the
  // composition of the drawing's layer alone.
  auto shown = [&](const std::function<int()>& drawing) {
    if (display->layersOn) {
      EXPECT_EQ(CallN("FreeLayers", {0}), 0);
    } else {
      BitmapFillRect(display->screenBitmap, 0, 0, kShownWidth, kShownHeight, 0x203040);
    }
    EXPECT_EQ(drawing(), 0);
    return Pixels(display->layersOn ? display->workBitmap : display->screenBitmap);
  };
  std::string first;
  for (const bool layers : {false, true}) {
    if (layers) {
      // The picture under the layers.
      BitmapFillRect(display->screenBitmap, 0, 0, kShownWidth, kShownHeight, 0x203040);
      ASSERT_EQ(CallN("EnableLayers", {}), 0);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (layers ? " as a layer" : ""));
      ASSERT_EQ(CallN("SetFormStyle", {double(c.antiAlias ? FORM_ANTIALIAS : FORM_NORMAL)}), 0);
      const std::vector<uint32_t> expected = shown(c.shorter);
      EXPECT_NE(expected.at(static_cast<size_t>(50 * kShownWidth + 100)), 0x203040u);
      EXPECT_EQ(Differences(shown(c.tall), expected, kShownWidth, &first), 0) << first;
    }
    // The ellipse centred on (100, cy), 30 x 40,000, against cairo's fill:
    // pixels more than 1.5 from the edge exactly, the others within half a
    // level of coverage per edge pixel on the whole.
    ASSERT_EQ(CallN("SetFormStyle", {FORM_ANTIALIAS}), 0);
    for (const double cy : {-39940.0, 75.0}) {
      SCOPED_TRACE(testing::Message() << "ellipse centred at " << cy << (layers ? " as a layer" : ""));
      const std::vector<uint32_t> drawn = shown([&] {
        return CallN("Ellipse", {70, cy - 40000, 30, 40000, 0xFF0000});
      });
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kShownWidth, kShownHeight);
      cairo_t* cr = cairo_create(surface);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
      cairo_translate(cr, 100, cy);
      cairo_scale(cr, 30, 40000);
      cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
      cairo_identity_matrix(cr);
      cairo_fill(cr);
      cairo_surface_flush(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      const unsigned char* coverage = cairo_image_surface_get_data(surface);
      double edgeError = 0;
      int edgePixels = 0, covered = 0;
      for (int y = 0; y < kShownHeight; ++y)
        for (int x = 0; x < kShownWidth; ++x) {
          const int theirs = coverage[y * stride + x];
          // Red over the background at that coverage.
          const uint32_t expected = (0x20 + ((0xFF - 0x20) * theirs + 127) / 255) << 16 |
                                    (0x30 * (255 - theirs) + 127) / 255 << 8 |
                                    (0x40 * (255 - theirs) + 127) / 255;
          const uint32_t ours = drawn[static_cast<size_t>(y * kShownWidth + x)];
          covered += ours != 0x203040u;
          const double dx = x + 0.5 - 100, dy = y + 0.5 - cy;
          const double f = dx * dx / 900 + dy * dy / 1.6e9;
          const double distance = std::fabs(f - 1) / std::hypot(2 * dx / 900, 2 * dy / 1.6e9);
          if (distance > 1.5) {
            ASSERT_EQ(ours, expected) << x << "," << y;
          } else {
            ++edgePixels;
            edgeError += std::abs(static_cast<int>(ours >> 16) - static_cast<int>(expected >> 16)) / 255.0;
          }
        }
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
      EXPECT_GT(covered, 100);
      EXPECT_LT(edgeError, 0.5 * edgePixels);
    }
  }
  // Beyond the bounds: refused, and nothing shows.
  ASSERT_EQ(CallN("SetFormStyle", {FORM_NORMAL}), 0);
  const std::vector<uint32_t> before = shown([] { return 0; });
  EXPECT_EQ(polygon(80, -200000, {0, 0, 40, 0, 40, 200100, 0, 200100}), ERR_BITMAP);
  EXPECT_EQ(polygon(80, -180000, {0, 0, 400, 0, 400, 180100, 0, 180100}), ERR_BITMAP);
  EXPECT_EQ(CallN("Ellipse", {70, -200000, 30, 100100, 0xFF0000}), ERR_BITMAP);
  EXPECT_EQ(Pixels(display->workBitmap), before);
  const auto* list = static_cast<LayerList*>(display->bgpic->layers);
  EXPECT_EQ(list->head, nullptr);
  ASSERT_EQ(CallN("DisableLayers", {}), 0);
  BitmapFillRect(display->screenBitmap, 0, 0, kShownWidth, kShownHeight, 0x203040);
  EXPECT_EQ(polygon(80, -200000, {0, 0, 40, 0, 40, 200100, 0, 200100}), ERR_BITMAP);
  EXPECT_EQ(Pixels(display->screenBitmap), std::vector<uint32_t>(kShownWidth * kShownHeight, 0x203040u));
}

// Squares of 6,200, 8,000 and 20,000 pixels and a 30,000 x 300 bar turned
// by 33 degrees about their top-left corner, which lies on the display, are
// painted where they show, at once, whatever the size of their turned image
// (beyond the 2^26 pixels of an image made whole): what shows is what the
// whole-image road paints of the same shape 1,024 long, whose far corners
// lie beyond the display too, also through a filter that reads only the
// pixel it makes. The rasteriser steps an edge across the pixels by
// divisions over the whole edge, so an edge 20 times as long lands on the
// same pixel a 256th of a pixel apart now and then: such an edge pixel may
// be a level off, no more. A filter that reads the neighbours of a pixel
// needs the whole image: it is refused with ERR_BITMAP, at once.
TEST_F(PathReachTest, LargeTurnedPathsArePaintedWhereTheyShow) {
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {FORM_ANTIALIAS}), 0);
  struct Case {
    double width, height;
  };
  const Case cases[] = {{6200, 6200}, {8000, 8000}, {20000, 20000}, {30000, 300}};
  const std::vector<std::pair<const char*, double>> turns[] = {{{"rotate", 33}},
                                                               {{"rotate", 33}, {"tint", 128}}};
  for (const Case& c : cases) {
    for (const auto& turn : turns) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (turn.size() > 1 ? " tinted" : ""));
      // The whole-image road's picture of the shape 1,024 long.
      Box(2, 1024, std::min(1024.0, c.height));
      BitmapFillRect(display->screenBitmap, 0, 0, kShownWidth, kShownHeight, 0x203040);
      PaintTurnedPathsWhole(true);
      const uint64_t whole = TurnedPathsPaintedWhole();
      ASSERT_EQ(Draw(2, 20, 75, 0xFF4010, turn), 0);
      ASSERT_EQ(TurnedPathsPaintedWhole(), whole + 1);
      PaintTurnedPathsWhole(false);
      const std::vector<uint32_t> expected = Pixels(display->screenBitmap);
      int painted = 0;
      for (uint32_t p : expected) painted += p != 0x203040u;
      EXPECT_GT(painted, kShownWidth * kShownHeight / 4);

      Box(1, c.width, c.height);
      BitmapFillRect(display->screenBitmap, 0, 0, kShownWidth, kShownHeight, 0x203040);
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(Draw(1, 20, 75, 0xFF4010, turn), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
      const std::vector<uint32_t> shown = Pixels(display->screenBitmap);
      ASSERT_EQ(shown.size(), expected.size());
      int differ = 0;
      for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == expected[i]) continue;
        ++differ;
        for (int shift = 0; shift < 24; shift += 8) {
          const int a = static_cast<int>(shown[i] >> shift & 255),
                    b = static_cast<int>(expected[i] >> shift & 255);
          ASSERT_LE(std::abs(a - b), 1) << "at " << i % kShownWidth << "," << i / kShownWidth;
        }
      }
      // Edge pixels, of which only a few land on another level.
      EXPECT_LT(differ, 60);
    }
    // A filter that reads the neighbours of a pixel makes the whole image.
    const double a = 33 * std::numbers::pi / 180;
    const double turnedWidth = c.width * std::cos(a) + c.height * std::sin(a);
    const double turnedHeight = c.width * std::sin(a) + c.height * std::cos(a);
    ASSERT_GT(turnedWidth * turnedHeight, double(kMaxWholeShapePixels));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call("DrawPath",
                   [&] {
                     for (double v : {1.0, 20.0, 75.0, double(0xFF4010)}) VmPushNumber(vm, v);
                     VmNewTable(vm);
                     VmPushString(vm, "rotate");
                     VmPushNumber(vm, 33);
                     VmSetTable(vm, -3);
                     VmPushString(vm, "filters");
                     VmNewTable(vm);
                     VmPushNumber(vm, 0);
                     VmNewTable(vm);
                     VmPushString(vm, "name");
                     VmPushString(vm, "blur");
                     VmSetTable(vm, -3);
                     VmSetTable(vm, -3);
                     VmSetTable(vm, -3);
                   }),
              ERR_BITMAP);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// GetPathExtents gives a path's own edges however far they reach: a box
// 10,000,000 pixels wide, filled and stroked, one far out, and a circle of
// radius 1,000,000,000.
TEST_F(PathReachTest, ExtentsAreThePathsOwnHoweverFarItReaches) {
  auto extents = [&](int id, double out[4]) {
    VmSetTop(vm, 0);
    ASSERT_EQ(CallN("GetPathExtents", {double(id)}), 0);
    ASSERT_EQ(VmGetTop(vm), 4);
    for (int i = 0; i < 4; ++i) out[i] = VmToNumber(vm, i + 1);
  };
  ASSERT_EQ(CallN("StartPath", {1}), 0);
  ASSERT_EQ(CallN("AddBoxToPath", {1, 0, 0, 10000000, 10}), 0);
  double box[4];
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_NONE}), 0);
  ASSERT_NO_FATAL_FAILURE(extents(1, box));
  EXPECT_EQ(box[0], -0.5);
  EXPECT_EQ(box[1], -0.5);
  EXPECT_EQ(box[2], 10000000.5);
  EXPECT_EQ(box[3], 10.5);
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  ASSERT_NO_FATAL_FAILURE(extents(1, box));
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[1], 0);
  EXPECT_EQ(box[2], 10000000);
  EXPECT_EQ(box[3], 10);
  // Far out and far reaching: a line from (-3e9, 5e6) to (2e9, -7e6).
  ASSERT_EQ(CallN("StartPath", {2}), 0);
  ASSERT_EQ(CallN("MoveTo", {2, -3e9, 5e6}), 0);
  ASSERT_EQ(CallN("LineTo", {2, 2e9, -7e6}), 0);
  ASSERT_EQ(CallN("LineTo", {2, 2e9, 5e6}), 0);
  ASSERT_EQ(CallN("ClosePath", {2}), 0);
  ASSERT_NO_FATAL_FAILURE(extents(2, box));
  EXPECT_EQ(box[0], -3e9);
  EXPECT_EQ(box[1], -7e6);
  EXPECT_EQ(box[2], 2e9);
  EXPECT_EQ(box[3], 5e6);
  ASSERT_EQ(CallN("StartPath", {3}), 0);
  ASSERT_EQ(CallN("AddCircleToPath", {3, 0, 0, 1e9}), 0);
  ASSERT_NO_FATAL_FAILURE(extents(3, box));
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::fabs(box[i]), 1e9, 1e9 * 1e-6) << i;
  // NormalizePath moves the box's corner to 0, 0.
  ASSERT_EQ(CallN("TranslatePath", {1, 12345678, -9876543}), 0);
  ASSERT_EQ(CallN("NormalizePath", {1}), 0);
  ASSERT_NO_FATAL_FAILURE(extents(1, box));
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[2], 10000000);
}

// Extents at 1e9 are as exact as at 1e7, filled and stroked (a pixel
// wide): a box 1e9 wide and 10 tall, a triangle on a base at y 5 reaching
// 1e9 up, and a box from (-1e9, -1e9) 20 wide and 1e9 + 30 tall.
TEST_F(PathReachTest, ExtentsAt1e9AreAsExactAsAt1e7) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> items;  // {x, y} corners, or {x, y, w, h} for a box
    int side;                                // the side checked: 0 x1, 1 y1, 2 x2, 3 y2
    double filled, stroked;
  };
  const Case cases[] = {
      {"wide box, y1", {{0, 0, 1e9, 10}}, 1, 0, -0.5},
      {"wide box, y2", {{0, 0, 1e9, 10}}, 3, 10, 10.5},
      {"triangle, y1", {{-1e9, 5}, {1e9, 5}, {0, 1e9}}, 1, 5, 4.5},
      // A corner that turns too slightly for the stroker's angles.
      {"flat triangle, y1", {{-1e9, 5}, {1e9, 5}, {0, 0}}, 1, 0, -0.5},
      {"tall box, y2", {{-1e9, -1e9, 20, 1e9 + 30}}, 3, 30, 30.5},
      {"tall box, x2", {{-1e9, -1e9, 20, 1e9 + 30}}, 2, -1e9 + 20, -1e9 + 20.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CallN("StartPath", {1}), 0);
    if (c.items[0].size() == 4) {
      ASSERT_EQ(CallN("AddBoxToPath", {1, c.items[0][0], c.items[0][1], c.items[0][2], c.items[0][3]}), 0);
    } else {
      for (size_t i = 0; i < c.items.size(); ++i)
        ASSERT_EQ(CallN(i == 0 ? "MoveTo" : "LineTo", {1, c.items[i][0], c.items[i][1]}), 0);
      ASSERT_EQ(CallN("ClosePath", {1}), 0);
    }
    for (int style : {FILLSTYLE_COLOR, FILLSTYLE_NONE}) {
      ASSERT_EQ(CallN("SetFillStyle", {double(style)}), 0);
      VmSetTop(vm, 0);
      ASSERT_EQ(CallN("GetPathExtents", {1}), 0);
      ASSERT_EQ(VmGetTop(vm), 4);
      EXPECT_EQ(VmToNumber(vm, c.side + 1), style == FILLSTYLE_COLOR ? c.filled : c.stroked) << style;
    }
  }
  // A stroke's slanted corners far out keep their joins: each side lies as
  // far from the corner as on the same triangle within 26.6's reach.
  auto strokedSlanted = [&](double s) {
    EXPECT_EQ(CallN("StartPath", {1}), 0);
    EXPECT_EQ(CallN("MoveTo", {1, 0, 0}), 0);
    EXPECT_EQ(CallN("LineTo", {1, s, 0.3 * s}), 0);
    EXPECT_EQ(CallN("LineTo", {1, 0, 0.6 * s}), 0);
    EXPECT_EQ(CallN("ClosePath", {1}), 0);
    EXPECT_EQ(CallN("SetFillStyle", {double(FILLSTYLE_NONE)}), 0);
    VmSetTop(vm, 0);
    EXPECT_EQ(CallN("GetPathExtents", {1}), 0);
    return std::array<double, 4>{VmToNumber(vm, 1), VmToNumber(vm, 2), VmToNumber(vm, 3) - s,
                                 VmToNumber(vm, 4) - 0.6 * s};
  };
  const std::array<double, 4> near = strokedSlanted(1e6);
  EXPECT_LT(near[1], -0.6);  // the miter at the sharp corner, not the half width
  for (double s : {1e7, 1e9, 1e12}) {
    SCOPED_TRACE(s);
    const std::array<double, 4> far = strokedSlanted(s);
    for (int side = 0; side < 4; ++side) EXPECT_EQ(far[side], near[side]) << side;
  }
  // NormalizePath moves the triangle's own corner, (-1e9, 5), to (0, 0):
  // its first point, where a closed path's current point returns.
  ASSERT_EQ(CallN("StartPath", {1}), 0);
  ASSERT_EQ(CallN("MoveTo", {1, -1e9, 5}), 0);
  ASSERT_EQ(CallN("LineTo", {1, 1e9, 5}), 0);
  ASSERT_EQ(CallN("LineTo", {1, 0, 1e9}), 0);
  ASSERT_EQ(CallN("ClosePath", {1}), 0);
  ASSERT_EQ(CallN("NormalizePath", {1}), 0);
  VmSetTop(vm, 0);
  ASSERT_EQ(CallN("GetCurrentPoint", {1}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 0);
  EXPECT_EQ(VmToNumber(vm, 2), 0);
}

// Polygons and curves far out keep every corner's stroke and every
// curve's edge: scaled up from within 26.6's reach to 10^9 pixels (their
// corners' angles unchanged, the line still 1 pixel wide), each side of
// the stroke lies as far beyond the fill's as it did. Open and closed, 3
// to 6 corners, from a fixed seed.
TEST_F(PathReachTest, FarPathsKeepTheirStrokedCornersAndCurves) {
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % 2001) - 1000;
  };
  for (int t = 0; t < 90; ++t) {
    const int n = 3 + t % 4;
    // Every third path takes three of its corners as a curve's points.
    const bool curved = t % 3 == 2;
    std::vector<std::pair<int, int>> corners;
    for (int i = 0; i < n; ++i) corners.emplace_back(next(), next());
    // Each side of the stroke less the same side of the fill.
    auto strokeBeyondFill = [&](double scale) {
      std::array<double, 4> beyond{};
      EXPECT_EQ(CallN("StartPath", {1}), 0);
      auto at = [&](int k, bool y) { return (y ? corners[k].second : corners[k].first) * scale; };
      for (int i = 0; i < n; ++i) {
        if (curved && i > 0 && i + 2 < n) {
          EXPECT_EQ(CallN("CurveTo", {1, at(i, false), at(i, true), at(i + 1, false), at(i + 1, true),
                                      at(i + 2, false), at(i + 2, true)}),
                    0);
          i += 2;
        } else {
          EXPECT_EQ(CallN(i == 0 ? "MoveTo" : "LineTo", {1, at(i, false), at(i, true)}), 0);
        }
      }
      if (t % 2 != 0) {
        EXPECT_EQ(CallN("ClosePath", {1}), 0);
      }
      for (int style : {FILLSTYLE_NONE, FILLSTYLE_COLOR}) {
        EXPECT_EQ(CallN("SetFillStyle", {double(style)}), 0);
        VmSetTop(vm, 0);
        EXPECT_EQ(CallN("GetPathExtents", {1}), 0);
        for (int side = 0; side < 4; ++side)
          beyond[side] += (style == FILLSTYLE_NONE ? 1 : -1) * VmToNumber(vm, side + 1);
      }
      return beyond;
    };
    SCOPED_TRACE(t);
    const std::array<double, 4> near = strokeBeyondFill(1000), far = strokeBeyondFill(1e6);
    // Near, FreeType's stroker lays a curve's edge a few 64ths inside
    // the half width; far, it is the half width from the curve's extreme.
    for (int side = 0; side < 4; ++side) EXPECT_NEAR(far[side], near[side], curved ? 4 / 64.0 : 0) << side;
  }
}

}  // namespace
}  // namespace qz
