// Shapes with layers on: each shape command adds a layer of its type that
// carries the shape's effects and matrix, and the composition shows what
// the same command draws with layers off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "graphics/layers/compositor.h"
#include "graphics/draw.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/layers/layer.h"
#include "graphics/layers_library.h"
#include "graphics/layers/shape_layer.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"

namespace qz {
namespace {

class DrawLayersTest : public test::GraphicsLibFixture {
 protected:
  DrawLayersTest() : GraphicsLibFixture(0, 320, 240, {&kLayersLibrary, &kDrawLibrary}) {}
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    if (HasFatalFailure()) return;
    BitmapFillRect(display->screenBitmap, 0, 0, 320, 240, 0x102030);
  }

 public:
  // The cases call these.
  int Draw(const char* name, std::initializer_list<double> args) {
    return Call(name, [&] {
      for (double a : args) VmPushNumber(vm, a);
    });
  }
  int DrawWithOptions(const char* name, std::initializer_list<double> args,
                      std::initializer_list<std::pair<const char*, std::string>> options) {
    return Call(name, [&] {
      for (double a : args) VmPushNumber(vm, a);
      PushOptions(options);
    });
  }
  int PolygonCall(double x, double y, std::initializer_list<double> vertices, double color,
                  std::initializer_list<double> more = {}) {
    return Call("Polygon", [&] {
      VmPushNumber(vm, x);
      VmPushNumber(vm, y);
      VmNewTable(vm);
      int i = 0;
      for (double v : vertices) {
        VmPushNumber(vm, v);
        VmRawSetI(vm, -2, i++);
      }
      VmPushNumber(vm, static_cast<double>(vertices.size() / 2));
      VmPushNumber(vm, color);
      for (double a : more) VmPushNumber(vm, a);
    });
  }
  uint32_t Composed(int x, int y) { return BitmapReadPixel(display->workBitmap, x, y, 0) & 0xFFFFFF; }
  BGPicNode* Picture() { return display->bgpic; }
  Display* Shown() { return display; }
  LayerNode* Top() {
    auto* list = static_cast<LayerList*>(Picture()->layers);
    return list != nullptr ? list->tail : nullptr;
  }
  std::vector<uint32_t> Snapshot(Bitmap* b) {
    std::vector<uint32_t> v;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) v.push_back(BitmapReadPixel(b, x, y, 0) & 0xFFFFFF);
    return v;
  }
  // The pixels whose channels differ by more than `tolerance`, and where
  // the first of them is.
  static int Differ(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance,
                    std::string* first) {
    int count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      int d = 0;
      for (int shift = 0; shift < 24; shift += 8)
        d = std::max(
            d, std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF)));
      if (d <= tolerance) continue;
      if (count++ == 0)
        *first = std::to_string(i % 320) + "," + std::to_string(i / 320) + ": " + std::to_string(a[i]) +
                 " vs " + std::to_string(b[i]);
    }
    return count;
  }
};

struct ShapeCase {
  const char* name;
  uint32_t type;
  std::function<int(DrawLayersTest*)> draw;
};

// Draws the cases with layers off onto a fresh picture, then with layers on
// (each a shape layer of its type), and takes both pictures; layers stay on.
void DrawBothWays(DrawLayersTest* t, const std::vector<ShapeCase>& cases, std::vector<uint32_t>* off,
                  std::vector<uint32_t>* on) {
  Display* d = t->Shown();
  BitmapFillRect(d->screenBitmap, 0, 0, 320, 240, 0x102030);
  for (const ShapeCase& c : cases) ASSERT_EQ(c.draw(t), 0) << c.name;
  *off = t->Snapshot(d->screenBitmap);
  BitmapFillRect(d->screenBitmap, 0, 0, 320, 240, 0x102030);
  ASSERT_EQ(t->Draw("EnableLayers", {}), 0);
  for (const ShapeCase& c : cases) {
    ASSERT_EQ(c.draw(t), 0) << c.name;
    ASSERT_NE(ShapeLayerOf(t->Top()), nullptr) << c.name;
    EXPECT_EQ(t->Top()->type, c.type) << c.name;
  }
  EXPECT_EQ(CountLayers(t->Picture()), static_cast<int32_t>(cases.size()));
  *on = t->Snapshot(d->workBitmap);
}

// With layers off the shapes are drawn onto the picture; the same calls
// with layers on make one layer each, and the composition is the same
// picture.
// Each shape type has its kind's layer row; a line's border follows its
// image's edge, the other shapes' their outline.
TEST_F(DrawLayersTest, EveryShapeTypeHasItsRow) {
  for (uint32_t type : {OBJ_BOX, OBJ_CIRCLE, OBJ_ELLIPSE, OBJ_LINE, OBJ_POLYGON, OBJ_ARC}) {
    const LayerKindOps* row = LayerRowOf(type);
    ASSERT_NE(row, nullptr) << type;
    EXPECT_EQ(row, LayerKindOf(type)) << type;
    EXPECT_TRUE(RedrawsTransformed(type)) << type;
    EXPECT_EQ(HasOutlineBorder(type), type != OBJ_LINE) << type;
  }
  EXPECT_EQ(LayerKindOf(OBJ_PLOT), nullptr);
  // Brush and picture parts have the layer core's rows, not a kind's.
  EXPECT_EQ(LayerKindOf(OBJ_BRUSHPART), nullptr);
  EXPECT_NE(LayerRowOf(OBJ_BRUSHPART), nullptr);
  EXPECT_NE(LayerRowOf(OBJ_BGPICPART), nullptr);
}

TEST_F(DrawLayersTest, LayersShowWhatTheShapesDrawWithLayersOff) {
  const std::vector<ShapeCase> cases = {
      {"filled box", OBJ_BOX,
       [](DrawLayersTest* t) {
         return t->Draw("Box", {10, 10, 60, 30, 0xFF0000});
       }},
      {"round box", OBJ_BOX,
       [](DrawLayersTest* t) {
         return t->Draw("Box", {100, 10, 60, 40, 0x00FF00, 40});
       }},
      {"circle", OBJ_CIRCLE,
       [](DrawLayersTest* t) {
         return t->Draw("Circle", {180, 10, 25, 0x0000FF});
       }},
      {"ellipse", OBJ_ELLIPSE,
       [](DrawLayersTest* t) {
         return t->Draw("Ellipse", {240, 10, 30, 15, 0xFFFF00});
       }},
      {"arc", OBJ_ARC,
       [](DrawLayersTest* t) {
         return t->Draw("Arc", {10, 100, 30, 30, 20, 200, 0xFF00FF});
       }},
      {"polygon", OBJ_POLYGON,
       [](DrawLayersTest* t) {
         return t->PolygonCall(100, 100, {0, 0, 40, 10, 20, 40}, 0x00FFFF);
       }},
      {"line", OBJ_LINE,
       [](DrawLayersTest* t) {
         return t->Draw("Line", {180, 100, 300, 150, 0xFFFFFF, 5});
       }},
  };
  struct Style {
    const char* name;
    std::vector<std::pair<const char*, std::vector<double>>> calls;
  };
  const std::vector<Style> styles = {
      {"filled", {{"SetFillStyle", {1}}}},
      {"filled with a border", {{"SetFillStyle", {1}}, {"SetFormStyle", {64, 0x804020, 3}}}},
      {"anti-aliased", {{"SetFillStyle", {1}}, {"SetFormStyle", {16}}}},
      {"outline 5 wide", {{"SetFillStyle", {0, 5}}}},
      {"outline 1 wide", {{"SetFillStyle", {0, 1}}}},
  };
  for (const Style& style : styles) {
    SCOPED_TRACE(style.name);
    ASSERT_EQ(Draw("SetFormStyle", {1}), 0);
    for (const auto& [command, args] : style.calls)
      ASSERT_EQ(Call(command,
                     [&] {
                       for (double a : args) VmPushNumber(vm, a);
                     }),
                0);
    std::vector<uint32_t> off, on;
    DrawBothWays(this, cases, &off, &on);
    if (HasFatalFailure()) return;
    // Blends of translucent and anti-aliased pixels may round apart by a
    // step or two.
    std::string first;
    EXPECT_EQ(Differ(off, on, 2, &first), 0) << first;
    // Cls takes every layer away and shows the picture again.
    ASSERT_EQ(Call("Cls"), 0);
    EXPECT_EQ(CountLayers(Picture()), 0);
    EXPECT_EQ(Composed(30, 20), 0x102030u);
    ASSERT_EQ(Call("DisableLayers"), 0);
  }
}

// A turned or scaled shape layer is drawn again under its matrix, not
// resampled: the composition equals what the same calls draw with layers
// off, pixel for pixel, with and without a border, and holds no colour but
// the picture's, the shapes' and the border's.
TEST_F(DrawLayersTest, TurnedAndScaledShapeLayersAreDrawnAgainUnderTheirMatrix) {
  const std::vector<ShapeCase> cases = {
      {"box turned 30", OBJ_BOX,
       [](DrawLayersTest* t) {
         return t->Draw("Box", {20, 20, 60, 30, 0xFF0000, 0, 30});
       }},
      {"round box turned 45", OBJ_BOX,
       [](DrawLayersTest* t) {
         return t->Draw("Box", {120, 15, 50, 40, 0x00FF00, 60, 45});
       }},
      {"ellipse turned 20", OBJ_ELLIPSE,
       [](DrawLayersTest* t) {
         return t->Draw("Ellipse", {220, 20, 35, 15, 0x0000FF, 20});
       }},
      {"arc turned 100", OBJ_ARC,
       [](DrawLayersTest* t) {
         return t->Draw("Arc", {20, 110, 30, 20, 10, 250, 0xFFFF00, 1, 100});
       }},
      {"polygon turned 200", OBJ_POLYGON,
       [](DrawLayersTest* t) {
         return t->PolygonCall(110, 110, {0, 0, 40, 10, 30, 35, 5, 25}, 0x00FFFF, {200});
       }},
      {"line turned 30", OBJ_LINE,
       [](DrawLayersTest* t) {
         return t->Draw("Line", {200, 120, 280, 150, 0xFFFFFF, 5, 30});
       }},
      {"box scaled 2 x 1.5", OBJ_BOX,
       [](DrawLayersTest* t) {
         return t->DrawWithOptions("Box", {30, 180, 40, 20, 0xFF00FF, 0},
                                   {{"scalex", "2"}, {"scaley", "1.5"}});
       }},
      {"circle scaled 0.5", OBJ_CIRCLE,
       [](DrawLayersTest* t) {
         return t->DrawWithOptions("Circle", {200, 170, 40, 0x808080},
                                   {{"scalex", "0.5"}, {"scaley", "0.5"}});
       }},
  };
  const uint32_t border = 0x804020;
  for (const bool bordered : {false, true}) {
    SCOPED_TRACE(bordered ? "with a border" : "plain");
    ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
    ASSERT_EQ(
        bordered ? Draw("SetFormStyle", {64, static_cast<double>(border), 3}) : Draw("SetFormStyle", {1}), 0);
    std::vector<uint32_t> off, on;
    DrawBothWays(this, cases, &off, &on);
    if (HasFatalFailure()) return;
    for (int32_t n = 1; n <= CountLayers(Picture()); ++n)
      EXPECT_FALSE(IsIdentityMatrix(GetLayerByIndex(Picture(), n)->display.matrix)) << cases[n - 1].name;
    std::string first;
    EXPECT_EQ(Differ(off, on, 0, &first), 0) << first;
    int blended = 0;
    for (uint32_t p : on)
      if (p != 0x102030 && p != 0xFF0000 && p != 0x00FF00 && p != 0x0000FF && p != 0xFFFF00 &&
          p != 0x00FFFF && p != 0xFFFFFF && p != 0xFF00FF && p != 0x808080 && p != border)
        ++blended;
    EXPECT_EQ(blended, 0);
    ASSERT_EQ(Call("Cls"), 0);
    ASSERT_EQ(Call("DisableLayers"), 0);
  }
}

// What moves from the drawing state to the layer, and what the layer's
// record keeps for later rendering.
// A shape layer keeps its whole image: past the whole-shape budget (a
// circle of radius 9999 would take 20000 x 20000 pixels) it is refused, no
// layer is added and the call returns at once; one within it is drawn.
TEST_F(DrawLayersTest, ShapeLayersPastTheWholeImageBudgetAreRefused) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  EXPECT_EQ(Draw("Circle", {0, 10, 9999, 0xFF0000}), ERR_BITMAP);
  EXPECT_EQ(Draw("Ellipse", {0, 10, 9999, 5000, 0xFF0000}), ERR_BITMAP);
  EXPECT_EQ(Top(), nullptr);
  ASSERT_EQ(Draw("Circle", {-100, -100, 1000, 0xFF0000}), 0);
  ASSERT_NE(Top(), nullptr);
  EXPECT_EQ(Top()->type, static_cast<uint32_t>(OBJ_CIRCLE));
}

TEST_F(DrawLayersTest, EffectsMoveFromTheStyleToTheLayer) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  ASSERT_EQ(Draw("SetFormStyle", {32, 0x0000FF, 6, 5}), 0);
  ASSERT_EQ(Draw("Box", {50, 50, 40, 20, static_cast<double>(0x80FF0000u)}), 0);
  LayerNode* l = Top();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->type, static_cast<uint32_t>(OBJ_BOX));
  EXPECT_EQ(l->transparency, 128u);
  EXPECT_EQ(l->shadow.on, 1);
  EXPECT_EQ(l->shadow.color, 0x0000FFu);
  EXPECT_EQ(l->shadow.size, 6);
  EXPECT_EQ(l->shadow.direction, 5);
  ShapeLayerRecord* r = ShapeLayerOf(l);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->shape.color, 0xFF0000u);
  EXPECT_EQ(r->style.formStyle & FORM_SHADOW, 0u);
  EXPECT_EQ(r->shape.width, 40);
  EXPECT_EQ(r->shape.height, 20);
  // The layer is half transparent: red half over the picture (above the
  // shadow, which falls south-west).
  const uint32_t half = Composed(89, 50);
  EXPECT_NEAR(static_cast<int>(half >> 16), 0x88, 2);
  EXPECT_NEAR(static_cast<int>(half >> 8 & 0xFF), 0x10, 2);
  // The program-wide state keeps its shadow.
  EXPECT_NE(CurrentDrawStyle().formStyle & FORM_SHADOW, 0u);
  // The shadow falls south-west, under the box.
  EXPECT_NE(Composed(48, 75), 0x102030u);

  ASSERT_EQ(Draw("SetFormStyle", {1}), 0);
  ASSERT_EQ(Draw("SetFillStyle", {0, 5}), 0);
  ASSERT_EQ(Draw("Circle", {150, 50, 20, 0x00FF00}), 0);
  l = Top();
  EXPECT_EQ(l->border.on, 1);
  EXPECT_EQ(l->border.size, 2);
  EXPECT_EQ(l->border.color, 0x00FF00u);
  EXPECT_EQ(ShapeLayerOf(l)->style.lineWidth, 1);
  EXPECT_EQ(CurrentDrawStyle().lineWidth, 5);

  // A turned shape is drawn straight; the layer turns it.
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  ASSERT_EQ(Draw("Box", {200, 100, 60, 20, 0xFFFFFF, 0, 90}), 0);
  l = Top();
  EXPECT_NEAR(l->display.matrix[1], -1, 1e-9);
  const double* m = ShapeLayerOf(l)->shape.display.matrix;
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[1], 0);
  const LayerStateImage* shown = l->images.drawn();
  EXPECT_EQ(shown->drawnWidth, 20);
  EXPECT_EQ(shown->drawnHeight, 60);
  EXPECT_EQ(Composed(shown->drawnX + 10, shown->drawnY + 30), 0xFFFFFFu);

  // Points are refused; polygons keep their own vertices.
  EXPECT_EQ(Draw("Plot", {1, 1, 0}), ERR_LAYERSUPPORT2);
  ASSERT_EQ(PolygonCall(10, 150, {0, 0, 30, 0, 15, 20}, 0xFF0000), 0);
  r = ShapeLayerOf(Top());
  ASSERT_EQ(r->shape.pointCount, 4);
  EXPECT_EQ(r->shape.points, r->vertices);
  EXPECT_EQ(r->vertices[2], 30);
}

// Changing a layer's record and rendering it again replaces its image and
// recomposes the old and new areas.
TEST_F(DrawLayersTest, ARecordDrawnAgainReplacesTheImage) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Draw("SetFillStyle", {1}), 0);
  ASSERT_EQ(Draw("Box", {40, 40, 50, 50, 0xFF0000}), 0);
  EXPECT_EQ(Composed(40, 40), 0xFF0000u);
  LayerNode* l = Top();
  ShapeLayerRecord* r = ShapeLayerOf(l);
  for (int32_t& c : r->shape.corners) c = 100;
  r->shape.color = 0x00FF00;
  ASSERT_EQ(RerenderShapeLayer(vm, l), 0);
  EXPECT_EQ(Composed(40, 40), 0x102030u);
  EXPECT_EQ(Composed(65, 65), 0x00FF00u);
  // A smaller box leaves no trace of the larger one.
  r->shape.width = r->shape.height = 10;
  ASSERT_EQ(RerenderShapeLayer(vm, l), 0);
  EXPECT_EQ(Composed(80, 80), 0x102030u);
  EXPECT_EQ(l->images.requested()->drawnWidth, 10);
  // A texture brush that is gone: refused, the old image kept.
  r->style.fillStyle = FILLSTYLE_TEXTURE;
  r->style.textureBrush = ObjectID{77, nullptr};
  EXPECT_EQ(RerenderShapeLayer(vm, l), ERR_FINDBRUSH);
  EXPECT_EQ(Composed(45, 45), 0x00FF00u);
  // Polygons take a copy of new vertices.
  ASSERT_EQ(PolygonCall(150, 50, {0, 0, 20, 0, 20, 20, 0, 20}, 0x0000FF), 0);
  const double square[] = {0, 0, 40, 0, 40, 40, 0, 40, 0, 0};
  r = ShapeLayerOf(Top());
  EXPECT_EQ(SetShapeLayerVertices(r, square, 1), ERR_WRONGUSAGE);
  ASSERT_EQ(SetShapeLayerVertices(r, square, 5), 0);
  r->shape.width = r->shape.height = 41;
  ASSERT_EQ(RerenderShapeLayer(vm, Top()), 0);
  EXPECT_EQ(Composed(185, 85), 0x0000FFu);
}

// A moved shape layer's record follows the layer: a line's end points are
// where it is shown, and drawing the record again keeps it there.
TEST_F(DrawLayersTest, AMovedLineLayerKeepsItsEndPointsWhereItIs) {
  ASSERT_EQ(Call("EnableLayers"), 0);
  ASSERT_EQ(Draw("Line", {20, 30, 80, 60, 0xFF0000, 3}), 0);
  LayerNode* l = Top();
  ShapeLayerRecord* r = ShapeLayerOf(l);
  ASSERT_NE(r, nullptr);
  RepositionLayer(vm, l, 100, 50, false, 3, nullptr);
  EXPECT_EQ(r->x1, 120);
  EXPECT_EQ(r->y1, 80);
  EXPECT_EQ(r->x2, 180);
  EXPECT_EQ(r->y2, 110);
  EXPECT_EQ(Composed(150, 95), 0xFF0000u);
  EXPECT_EQ(Composed(50, 45), 0x102030u);
  // A wider pen drawn again: still at the moved place, the ends unchanged.
  r->thickness = 9;
  ASSERT_EQ(RerenderShapeLayer(vm, l), 0);
  EXPECT_EQ(Composed(150, 99), 0xFF0000u);
  EXPECT_EQ(Composed(50, 45), 0x102030u);
  EXPECT_EQ(r->x1, 120);
  EXPECT_EQ(r->y2, 110);
  // Moved to a place: the ends follow the box's new corner.
  RepositionLayer(vm, l, 10 + r->imageX, 15 + r->imageY, false, 0, nullptr);
  EXPECT_EQ(r->x1, 10);
  EXPECT_EQ(r->y1, 15);
  EXPECT_EQ(r->x2, 70);
  EXPECT_EQ(r->y2, 45);
  EXPECT_EQ(Composed(40, 30), 0xFF0000u);
  // A style that moves and scales it beyond any image is refused, and the
  // ends stay with the layer where it was.
  EXPECT_EQ(DrawWithOptions("SetLayerStyle", {1}, {{"x", "200"}, {"scalex", "100000"}}), ERR_BITMAP);
  EXPECT_EQ(r->x1, 10);
  EXPECT_EQ(r->x2, 70);
  EXPECT_EQ(Composed(40, 30), 0xFF0000u);
}

}  // namespace
}  // namespace qz
