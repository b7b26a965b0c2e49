// Paths drawn on the fake display: the pixels a filled box path covers with
// and without a border, an unfilled path that ignores the style's border and
// shadow, a gradient fill, special positions, the errors, and VECTORPATH
// layers: they show what the drawing without layers shows, take the
// style's effects as their own, and draw the path again under their
// matrix.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/core/filter_chain.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/layers/layer.h"
#include "graphics/layers_library.h"
#include "raster/bitmap.h"
#include "raster/gradient.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "text/text_output.h"
#include "text/vector.h"
#include "text/vector_paint.h"

namespace qz {
namespace {

class DrawPathTest : public test::GraphicsLibFixture {
 protected:
  DrawPathTest() : GraphicsLibFixture(0, 64, 48, {&kDrawLibrary, &kLayersLibrary, &kVectorGraphicsLibrary}) {}
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    if (HasFatalFailure()) return;
    BitmapFillRect(display->screenBitmap, 0, 0, 64, 48, 0);
    // Path 1: the 10 x 10 box from (5, 5).
    ASSERT_EQ(CallN("StartPath", {1}), 0);
    ASSERT_EQ(CallN("MoveTo", {1, 5, 5}), 0);
    ASSERT_EQ(CallN("LineTo", {1, 15, 5}), 0);
    ASSERT_EQ(CallN("LineTo", {1, 15, 15}), 0);
    ASSERT_EQ(CallN("LineTo", {1, 5, 15}), 0);
    ASSERT_EQ(CallN("ClosePath", {1}), 0);
  }
  // Texture brushes 9 (7 x 5, distinct pixels: any shift of its tiles
  // shows), 10 (about the display's size) and 11 (another small one).
  void AddTextureBrushes() {
    // A 7 x 5 texture of distinct pixels: any shift of its tiles shows.
    Bitmap* texture = BitmapNew(7, 5, 0, nullptr);
    ASSERT_NE(texture, nullptr);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x)
        BitmapFillRect(texture, x, y, 1, 1,
                       static_cast<uint32_t>(x * 0x250000 + y * 0x003300 + (x * y * 13 & 255)));
    BrushTemplate t;
    t.bitmap = texture;
    t.width = t.rowLength = 7;
    t.height = 5;
    ObjectID brushId{9, nullptr};
    BrushNode* brush = nullptr;
    ASSERT_EQ(AddBrushNode(&brushId, t, &brush), 0);
    // A texture about the display's size, whose rows are copied as they are
    // laid rather than made ready first.
    Bitmap* large = BitmapNew(61, 43, 0, nullptr);
    ASSERT_NE(large, nullptr);
    for (int y = 0; y < 43; ++y)
      for (int x = 0; x < 61; ++x)
        BitmapFillRect(large, x, y, 1, 1,
                       static_cast<uint32_t>(x * 0x040000 + y * 0x000500 + ((x + y) & 255)));
    t.bitmap = large;
    t.width = t.rowLength = 61;
    t.height = 43;
    ObjectID largeId{10, nullptr};
    ASSERT_EQ(AddBrushNode(&largeId, t, &brush), 0);
    // Another small texture, filled after the first: nothing of that one's
    // rows may show in it.
    Bitmap* other = BitmapNew(5, 7, 0, nullptr);
    ASSERT_NE(other, nullptr);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 5; ++x)
        BitmapFillRect(other, x, y, 1, 1, static_cast<uint32_t>(0xFFFFFF - x * 0x300000 - y * 0x002200));
    t.bitmap = other;
    t.width = t.rowLength = 5;
    t.height = 7;
    ObjectID otherId{11, nullptr};
    ASSERT_EQ(AddBrushNode(&otherId, t, &brush), 0);
  }
  // Paths 2 to 5 of the fixture's tests: 2 a 40-point star round (0, 0), 3 a
  // circle of radius 30, 4 two curves, 5 a self-crossing pentagram at
  // fractional points.
  void MakeTestPaths() {
    ASSERT_EQ(CallN("StartPath", {2}), 0);
    for (int i = 0; i < 40; ++i) {
      const double r = i % 2 ? 9 : 23, a = i * 2 * 3.14159265358979 / 40;
      ASSERT_EQ(CallN(i == 0 ? "MoveTo" : "LineTo", {2, r * std::cos(a), r * std::sin(a)}), 0);
    }
    ASSERT_EQ(CallN("ClosePath", {2}), 0);
    ASSERT_EQ(CallN("StartPath", {3}), 0);
    ASSERT_EQ(CallN("AddArcToPath", {3, 0, 0, 30, 30, 0, 360}), 0);
    ASSERT_EQ(CallN("ClosePath", {3}), 0);
    ASSERT_EQ(CallN("StartPath", {4}), 0);
    ASSERT_EQ(CallN("MoveTo", {4, 0, 10}), 0);
    ASSERT_EQ(CallN("CurveTo", {4, 10, -12, 40, -5, 35, 12}), 0);
    ASSERT_EQ(CallN("CurveTo", {4, 30, 30, 5, 32, 0, 10}), 0);
    ASSERT_EQ(CallN("ClosePath", {4}), 0);
    ASSERT_EQ(CallN("StartPath", {5}), 0);
    for (int i = 0; i < 5; ++i) {
      const double a = i * 4 * 3.14159265358979 / 5;
      ASSERT_EQ(
          CallN(i == 0 ? "MoveTo" : "LineTo", {5, 12.3 + 11.7 * std::sin(a), 11.6 - 11.45 * std::cos(a)}), 0);
    }
    ASSERT_EQ(CallN("ClosePath", {5}), 0);
  }
  // The box of the pixels that are not black, and how many there are.
  struct Ink {
    int count = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  };
  Ink Inked() {
    Ink k;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        if (At(x, y) == 0) continue;
        ++k.count;
        k.left = std::min(k.left, x), k.top = std::min(k.top, y);
        k.right = std::max(k.right, x), k.bottom = std::max(k.bottom, y);
      }
    return k;
  }
};

TEST_F(DrawPathTest, AFilledBoxCoversItsPixelsAndABorderGrowsItOnEverySide) {
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  ASSERT_EQ(CallN("DrawPath", {1, 0, 0, 0xFF0000}), 0);
  Ink k = Inked();
  EXPECT_EQ(k.count, 100);
  EXPECT_EQ(k.left, 5);
  EXPECT_EQ(k.top, 5);
  EXPECT_EQ(k.right, 14);
  EXPECT_EQ(k.bottom, 14);
  EXPECT_EQ(At(9, 9), 0xFF0000u);

  // Border 2 (mitred): a 14 x 14 image at (3, 3), the path inside in its colour.
  BitmapFillRect(display->screenBitmap, 0, 0, 64, 48, 0);
  ASSERT_EQ(CallN("SetFormStyle", {FORM_EDGE, 0x00FF00, 2}), 0);
  ASSERT_EQ(CallN("DrawPath", {1, 0, 0, 0xFF0000}), 0);
  k = Inked();
  EXPECT_EQ(k.count, 14 * 14);
  EXPECT_EQ(k.left, 3);
  EXPECT_EQ(k.top, 3);
  EXPECT_EQ(k.right, 16);
  EXPECT_EQ(k.bottom, 16);
  EXPECT_EQ(At(3, 3), 0x00FF00u);
  EXPECT_EQ(At(16, 9), 0x00FF00u);
  EXPECT_EQ(At(9, 9), 0xFF0000u);
}

TEST_F(DrawPathTest, AnUnfilledPathIsStrokedWithoutTheStylesBorderOrShadow) {
  const std::vector<std::vector<double>> styles = {{FORM_EDGE, 0x00FF00, 3}, {FORM_SHADOW, 0x00FF00, 3, 3}};
  for (const std::vector<double>& style : styles) {
    SCOPED_TRACE(style[0]);
    BitmapFillRect(display->screenBitmap, 0, 0, 64, 48, 0);
    ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_NONE}), 0);
    ASSERT_EQ(Call("SetFormStyle",
                   [&] {
                     for (double v : style) VmPushNumber(vm, v);
                   }),
              0);
    ASSERT_EQ(CallN("DrawPath", {1, 0, 0, 0x0000FF}), 0);
    const Ink k = Inked();
    // A one-pixel stroke about the box's edges: a ring, nothing green.
    EXPECT_GE(k.left, 4);
    EXPECT_LE(k.right, 15);
    EXPECT_EQ(At(10, 10), 0u);
    EXPECT_NE(At(5, 10), 0u);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_NE(At(x, y), 0x00FF00u) << x << "," << y;
  }
}

TEST_F(DrawPathTest, AGradientFillsThePathsOwnBox) {
  // A linear gradient from black to red at angle 0.
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_GRADIENT, 2, 0x000000, 0xFF0000, 0}), 0);
  ASSERT_EQ(CallN("DrawPath", {1, 0, 0, 0xFFFFFF}), 0);
  // Angle 0 runs from the box's top to its bottom: red grows from row 5 to
  // row 14, over the box and not the display.
  const uint32_t top = At(9, 5) >> 16, bottom = At(9, 14) >> 16;
  EXPECT_LT(top, 0x20u);
  EXPECT_GT(bottom, 0xE0u);
  EXPECT_EQ(At(9, 4), 0u);
}

TEST_F(DrawPathTest, SpecialPositionsUseThePathsBox) {
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  ASSERT_EQ(CallN("StartPath", {2}), 0);
  ASSERT_EQ(CallN("AddBoxToPath", {2, 0, 0, 10, 8}), 0);
  ASSERT_EQ(CallN("DrawPath", {2, kPosCenter, kPosCenter, 0xFFFFFF}), 0);
  const Ink k = Inked();
  EXPECT_EQ(k.left, 27);
  EXPECT_EQ(k.top, 20);
  EXPECT_EQ(k.right, 36);
  EXPECT_EQ(k.bottom, 27);
}

TEST_F(DrawPathTest, Errors) {
  ASSERT_EQ(CallN("StartPath", {3}), 0);
  EXPECT_EQ(CallN("DrawPath", {3, 0, 0}), ERR_EMPTYPATH);
  EXPECT_EQ(CallN("DrawPath", {9, 0, 0}), ERR_FINDPATH);
  EXPECT_EQ(Inked().count, 0);
}

TEST_F(DrawPathTest, WithLayersOnAPathBecomesALayerShowingTheSamePixels) {
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {FORM_EDGE, 0x00FF00, 2}), 0);
  ASSERT_EQ(CallN("DrawPath", {1, 20, 10, 0xFF0000}), 0);
  uint32_t without[64 * 48];
  for (int i = 0; i < 64 * 48; ++i) without[i] = At(i % 64, i / 64);
  BitmapFillRect(display->screenBitmap, 0, 0, 64, 48, 0);
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  ASSERT_EQ(CallN("DrawPath", {1, 20, 10, 0xFF0000}), 0);
  auto* list = static_cast<LayerList*>(display->bgpic->layers);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->tail, nullptr);
  EXPECT_EQ(list->tail->type, static_cast<uint32_t>(OBJ_VECTORPATH));
  for (int i = 0; i < 64 * 48; ++i)
    ASSERT_EQ(BitmapReadPixel(display->workBitmap, i % 64, i / 64, 0) & 0xFFFFFF, without[i])
        << i % 64 << "," << i / 64;
  ASSERT_EQ(CallN("DisableLayers", {}), 0);
}

// The layers' composition of the whole display.
std::vector<uint32_t> Composed(Display* d) {
  std::vector<uint32_t> out;
  for (int i = 0; i < 64 * 48; ++i)
    out.push_back(BitmapReadPixel(d->workBitmap, i % 64, i / 64, 0) & 0xFFFFFF);
  return out;
}

TEST_F(DrawPathTest, WithLayersOnTheStylesEffectsAndTransparencyMoveToTheLayer) {
  // An unfilled path draws no border or shadow of its own; as a layer it
  // has both, and its wide pen becomes the layer's border of its colour.
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_NONE, 4}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {FORM_EDGE, 0x00FF00, 2}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {FORM_SHADOW, 0x00FF00, 3, 3}), 0);
  ASSERT_EQ(CallN("EnableLayers", {}), 0);
  ASSERT_EQ(CallN("DrawPath", {1, 20, 10, double(0x80FF0000u)}), 0);
  auto* list = static_cast<LayerList*>(display->bgpic->layers);
  ASSERT_NE(list->tail, nullptr);
  const LayerNode* layer = list->tail;
  EXPECT_EQ(layer->type, static_cast<uint32_t>(OBJ_VECTORPATH));
  EXPECT_TRUE(layer->shadow.on);
  EXPECT_TRUE(layer->border.on);
  // The pen's border replaces the style's: the colour's, half the width.
  EXPECT_EQ(layer->border.color, 0xFF0000u);
  EXPECT_EQ(layer->border.size, 2);
  EXPECT_EQ(layer->transparency, 0x80u);
  ASSERT_EQ(CallN("DisableLayers", {}), 0);
}

TEST_F(DrawPathTest, ATurnedPathLayerIsThePathDrawnTurned) {
  // Layers off, the path is drawn under the matrix; a layer carries the
  // matrix and draws the path again under it: the same pixels, with and
  // without a border, and none of them a turned copy of pixels.
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {FORM_ANTIALIAS}), 0);
  ASSERT_EQ(CallN("StartPath", {2}), 0);
  ASSERT_EQ(CallN("MoveTo", {2, 0, 0}), 0);
  ASSERT_EQ(CallN("LineTo", {2, 16, 2}), 0);
  ASSERT_EQ(CallN("LineTo", {2, 4, 12}), 0);
  ASSERT_EQ(CallN("ClosePath", {2}), 0);
  for (const bool border : {false, true}) {
    SCOPED_TRACE(border);
    if (border) {
      ASSERT_EQ(CallN("SetFormStyle", {FORM_EDGE, 0x00FF00, 2}), 0);
    }
    auto draw = [&] {
      return Call("DrawPath", [&] {
        for (double v : {2.0, 24.0, 12.0, double(0xFF0000)}) VmPushNumber(vm, v);
        PushOptions({{"rotate", "30"}, {"scalex", "1.5"}});
      });
    };
    BitmapFillRect(display->screenBitmap, 0, 0, 64, 48, 0);
    ASSERT_EQ(draw(), 0);
    std::vector<uint32_t> without;
    for (int i = 0; i < 64 * 48; ++i) without.push_back(At(i % 64, i / 64));
    BitmapFillRect(display->screenBitmap, 0, 0, 64, 48, 0);
    ASSERT_EQ(CallN("EnableLayers", {}), 0);
    ASSERT_EQ(draw(), 0);
    const LayerNode* layer = static_cast<LayerList*>(display->bgpic->layers)->tail;
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(layer->display.matrix[1], 0);
    const std::vector<uint32_t> with = Composed(display);
    for (int i = 0; i < 64 * 48; ++i)
      for (int shift : {0, 8, 16}) {
        const int a = (with[i] >> shift) & 0xFF, b = (without[i] >> shift) & 0xFF;
        ASSERT_LE(std::abs(a - b), 2) << i % 64 << "," << i / 64;
      }
    ASSERT_EQ(CallN("DisableLayers", {}), 0);
  }
}

// The whole screen as its words, alpha byte included.
std::vector<uint32_t> Words(Bitmap* b) {
  std::vector<uint32_t> out;
  ScopedPixelLock lock(b, 0);
  EXPECT_TRUE(lock.ok());
  if (!lock.ok()) return out;
  for (int y = 0; y < lock->height; ++y)
    for (int x = 0; x < lock->width; ++x)
      out.push_back(static_cast<const uint32_t*>(lock->pixels)[static_cast<size_t>(y) * lock->rowLength + x]);
  return out;
}

void Pattern(Bitmap* b, uint32_t seed) {
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      seed = seed * 1664525u + 1013904223u;
      BitmapFillRect(b, x, y, 1, 1, seed >> 8);
    }
}

// Shows path `id` as DrawPath showed every path before it painted only what
// the output shows: its whole painted image (in the draw style in force),
// blitted through its alpha plane.
void ShowWholeImage(VmState* vm, int id, double x, double y, uint32_t colour, int transparency,
                    double anchor) {
  PathNode* path = nullptr;
  ASSERT_EQ(FindPath(ObjectID{id, nullptr}, &path), 0);
  PathPaintJob job;
  job.items = path->items;
  job.engine = ActiveVectorEngine();
  job.style = CurrentDrawStyle();
  ClampDrawStyle(&job.style);
  job.vector = VectorStyleOf(CurrentVectorSettings(), (job.style.formStyle & FORM_ANTIALIAS) != 0);
  job.colour = colour;
  PathPaintBoxes boxes;
  ASSERT_EQ(MeasurePathPaint(job, &boxes), 0);
  LibraryImageShow show;
  show.type = OBJ_VECTORPATH;
  PixelBox painted;
  ASSERT_EQ(PaintPlanes(vm, job, boxes, &show.image, &painted), 0);
  show.x = static_cast<int32_t>(x);
  show.y = static_cast<int32_t>(y);
  show.offsetX = painted.left;
  show.offsetY = painted.top;
  DisplayOptions options;
  EffectOptions effect;
  ResetDisplayOptions(&options);
  ResetEffectOptions(&effect);
  options.matrix[0] = options.matrix[3] = 1;
  options.matrix[1] = options.matrix[2] = 0;
  options.anchorX = options.anchorY = anchor;
  effect.transparency = transparency;
  const int shown = ShowLibraryImage(vm, show, &options, &effect);
  FreeTextPlanes(&show.image);
  ASSERT_EQ(shown, 0);
}

// A plain fill (or a stroke) laid straight onto the output gives exactly
// the pixels of the whole painted image blitted through its alpha plane,
// the way DrawPath showed every path before: shapes of every kind (many
// edges, curves, odd rules, fractional corners), reaching past every edge
// of the display, translucent colours, the transparency option and an
// anchor, over a screen of random pixels.
TEST_F(DrawPathTest, APlainFillLaidStraightOntoTheOutputIsTheWholeImageBlitted) {
  ASSERT_NO_FATAL_FAILURE(MakeTestPaths());
  struct Case {
    int path;
    double x, y;
    uint32_t colour;
    int fill;
    int transparency;
    double anchor;
  };
  const Case cases[] = {
      {2, 30, 24, 0xFF0000, FILLSTYLE_COLOR, 0, 0},     {2, 3, 40, 0x12C0FE, FILLSTYLE_COLOR, 0, 0},
      {3, 60, 5, 0x00FF80, FILLSTYLE_COLOR, 0, 0},      {3, 32, 24, 0x80FFFFFF, FILLSTYLE_COLOR, 0, 0},
      {3, -5, 50, 0x0000FF, FILLSTYLE_COLOR, 90, 0},    {4, 40, 30, 0x406080, FILLSTYLE_COLOR, 0, 0.5},
      {4, -20, -9, 0xC0FF0000, FILLSTYLE_COLOR, 30, 0}, {5, 50, 1, 0xFFEE00, FILLSTYLE_COLOR, 0, 0},
      {5, 10, 10, 0xFFEE00, FILLSTYLE_NONE, 0, 0},      {2, 62, 46, 0x3000FF00, FILLSTYLE_NONE, 200, 1},
  };
  ASSERT_EQ(CallN("SetFormStyle", {FORM_ANTIALIAS}), 0);
  ASSERT_EQ(CallN("SetFillRule", {FILLRULEEVENODD}), 0);
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "path " << c.path << " at " << c.x << "," << c.y << " colour "
                                    << std::hex << c.colour << std::dec << " fill " << c.fill
                                    << " transparency " << c.transparency << " anchor " << c.anchor);
    ASSERT_EQ(CallN("SetFillStyle", {double(c.fill)}), 0);
    Pattern(display->screenBitmap, ++seed);
    ASSERT_EQ(Call("DrawPath",
                   [&] {
                     for (double v : {double(c.path), c.x, c.y, double(c.colour)}) VmPushNumber(vm, v);
                     PushOptions({{"transparency", std::to_string(c.transparency)},
                                  {"anchorx", std::to_string(c.anchor)},
                                  {"anchory", std::to_string(c.anchor)}});
                   }),
              0);
    const std::vector<uint32_t> laid = Words(display->screenBitmap);

    // The image route: the whole painted image, shown through the blit.
    Pattern(display->screenBitmap, seed);
    ASSERT_NO_FATAL_FAILURE(ShowWholeImage(vm, c.path, c.x, c.y, c.colour, c.transparency, c.anchor));
    const std::vector<uint32_t> blitted = Words(display->screenBitmap);
    ASSERT_EQ(laid.size(), blitted.size());
    for (size_t i = 0; i < laid.size(); ++i)
      ASSERT_EQ(laid[i], blitted[i]) << "at " << i % 64 << "," << i / 64;
  }
}

// Gradient and texture fills are painted, like a plain one, only where the
// output shows them, and what shows is exactly what their whole image
// shows: the gradient spans the path's whole box and the texture is tiled
// from the box's corner at its offsets. Paths of every kind reach past
// every edge of the display, some with a shadow or a border, over a screen
// of random pixels.
TEST_F(DrawPathTest, GradientAndTextureFillsShowWhatTheirWholeImageShows) {
  ASSERT_NO_FATAL_FAILURE(MakeTestPaths());
  ASSERT_NO_FATAL_FAILURE(AddTextureBrushes());
  const std::vector<std::vector<double>> fills = {
      {FILLSTYLE_GRADIENT, GRADIENT_LINEAR, 0x000000, 0xFF0000, 30},
      {FILLSTYLE_GRADIENT, GRADIENT_LINEAR, 0x102030, 0xF0E0D0, 90},
      {FILLSTYLE_GRADIENT, GRADIENT_RADIAL, 0x0000FF, 0xFFFF00},
      {FILLSTYLE_GRADIENT, GRADIENT_CONICAL, 0x00FF00, 0xFF00FF, 45},
      {FILLSTYLE_TEXTURE, 9, 3, -2},
  };
  // Form style arguments: plain, anti-aliased, a shadow, a border.
  const std::vector<std::vector<double>> forms = {
      {FORM_NORMAL}, {FORM_ANTIALIAS}, {FORM_SHADOW, 0x00FF00, 4, 5}, {FORM_EDGE, 0xFFFFFF, 3}};
  struct Case {
    int path;
    double x, y;
    uint32_t colour;
  };
  const Case cases[] = {{2, 3, 40, 0xFF0000},   {3, 60, 5, 0x80FFFFFF}, {3, -5, 50, 0x0000FF},
                        {4, -20, -9, 0x406080}, {5, 50, 1, 0xC0FFEE00}, {2, 30, 24, 0xFFFFFF}};
  uint32_t seed = 100;
  for (const std::vector<double>& fill : fills) {
    ASSERT_EQ(Call("SetFillStyle",
                   [&] {
                     for (double v : fill) VmPushNumber(vm, v);
                   }),
              0);
    for (const std::vector<double>& form : forms) {
      ASSERT_EQ(CallN("SetFormStyle", {FORM_NORMAL}), 0);
      ASSERT_EQ(Call("SetFormStyle",
                     [&] {
                       for (double v : form) VmPushNumber(vm, v);
                     }),
                0);
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fill " << fill[0] << "/" << fill[1] << " form " << form[0]
                                        << " path " << c.path << " at " << c.x << "," << c.y);
        Pattern(display->screenBitmap, ++seed);
        ASSERT_EQ(CallN("DrawPath", {double(c.path), c.x, c.y, double(c.colour)}), 0);
        const std::vector<uint32_t> shown = Words(display->screenBitmap);
        Pattern(display->screenBitmap, seed);
        ASSERT_NO_FATAL_FAILURE(ShowWholeImage(vm, c.path, c.x, c.y, c.colour, 0, 0));
        const std::vector<uint32_t> whole = Words(display->screenBitmap);
        ASSERT_EQ(shown.size(), whole.size());
        for (size_t i = 0; i < shown.size(); ++i)
          ASSERT_EQ(shown[i], whole[i]) << "at " << i % 64 << "," << i / 64;
      }
    }
  }
}

// DrawPathTest on a display whose pixels (and every bitmap's) are in the
// layout the test names.
class DrawPathLayoutTest : public DrawPathTest, public testing::WithParamInterface<int32_t> {
 protected:
  void BeforeLibraries() override { SetGlobalPixelFormat(GetParam()); }
};

// The display's pixels as they are stored, 2 or 4 bytes each.
std::vector<uint32_t> StoredPixels(Bitmap* b) {
  std::vector<uint32_t> out;
  ScopedPixelLock lock(b, 0);
  EXPECT_TRUE(lock.ok());
  if (!lock.ok()) return out;
  for (int y = 0; y < lock->height; ++y)
    for (int x = 0; x < lock->width; ++x) {
      const size_t at =
          static_cast<size_t>(y) * static_cast<size_t>(lock->rowLength) + static_cast<size_t>(x);
      out.push_back(lock->bytesPerPixel == 2 ? static_cast<const uint16_t*>(lock->pixels)[at]
                                             : static_cast<const uint32_t*>(lock->pixels)[at]);
    }
  return out;
}

// Gradient (linear at several angles, radial, conical) and texture fills,
// plain colours and strokes, laid straight onto a 32- or 16-bit output give exactly
// the pixels of the whole painted image blitted through its alpha plane:
// a circle covering the display, shapes crossing its edges, both under a
// clip rectangle, translucent colours and the transparency option, over a
// screen of random pixels. Each of these draws goes the direct route.
TEST_P(DrawPathLayoutTest, FillsLaidStraightOntoTheOutputAreTheWholeImageBlitted) {
  ASSERT_NO_FATAL_FAILURE(MakeTestPaths());
  {
    ScopedPixelLock lock(display->screenBitmap, 0);
    ASSERT_TRUE(lock.ok());
    ASSERT_EQ(lock->format, GetParam());
  }
  // Path 6: a circle of radius 50, which covers the whole display.
  ASSERT_EQ(CallN("StartPath", {6}), 0);
  ASSERT_EQ(CallN("AddArcToPath", {6, 0, 0, 50, 50, 0, 360}), 0);
  ASSERT_EQ(CallN("ClosePath", {6}), 0);
  ASSERT_NO_FATAL_FAILURE(AddTextureBrushes());
  const std::vector<std::vector<double>> fills = {
      {FILLSTYLE_GRADIENT, GRADIENT_LINEAR, 0x000000, 0xFF0000, 0},
      {FILLSTYLE_GRADIENT, GRADIENT_LINEAR, 0x102030, 0xF0E0D0, 90},
      {FILLSTYLE_GRADIENT, GRADIENT_LINEAR, 0x0080FF, 0xFF8000, 30},
      {FILLSTYLE_GRADIENT, GRADIENT_LINEAR, 0xFFFFFF, 0x000000, 217},
      {FILLSTYLE_GRADIENT, GRADIENT_RADIAL, 0x0000FF, 0xFFFF00},
      {FILLSTYLE_GRADIENT, GRADIENT_CONICAL, 0x00FF00, 0xFF00FF, 45},
      {FILLSTYLE_TEXTURE, 9, 3, -2},
      {FILLSTYLE_TEXTURE, 9, -1000, 77},
      {FILLSTYLE_TEXTURE, 10, 20, -3},
      {FILLSTYLE_COLOR},
      {FILLSTYLE_NONE, 3},
      {FILLSTYLE_TEXTURE, 11, 0, 0},
  };
  struct Case {
    int path;
    double x, y;
    uint32_t colour;
    int transparency;
    bool clipped;
  };
  const Case cases[] = {
      {6, 32, 24, 0xFFFFFF, 0, false},  {6, 30, 21, 0x80FFFFFF, 0, false}, {6, 32, 24, 0x0000FF, 100, false},
      {2, 3, 40, 0xFF0000, 0, false},   {3, 60, 5, 0x406080, 0, false},    {3, -5, 50, 0xC0FFEE00, 30, false},
      {4, -20, -9, 0x0000FF, 0, false}, {5, 50, 1, 0xFFEE00, 0, false},    {6, 32, 24, 0xFFFFFF, 0, true},
      {3, 32, 24, 0x30FF00FF, 0, true}, {2, 10, 10, 0x00FF00, 60, true},
  };
  ASSERT_EQ(CallN("CreateClipRegion", {1, OBJ_BOX, 9, 7, 40, 30}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {FORM_ANTIALIAS}), 0);
  uint32_t seed = 500;
  for (const std::vector<double>& fill : fills) {
    ASSERT_EQ(Call("SetFillStyle",
                   [&] {
                     for (double v : fill) VmPushNumber(vm, v);
                   }),
              0);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "fill " << fill[0] << "/" << (fill.size() > 1 ? fill[1] : 0) << "/"
                                      << (fill.size() > 4 ? fill[4] : 0) << " path " << c.path << " at "
                                      << c.x << "," << c.y << " colour " << std::hex << c.colour << std::dec
                                      << " transparency " << c.transparency << " clipped " << c.clipped);
      ASSERT_EQ(CallN("SetClipRegion", {c.clipped ? 1.0 : 0.0}), 0);
      Pattern(display->screenBitmap, ++seed);
      const uint64_t laid = PathsLaidOntoOutput();
      ASSERT_EQ(Call("DrawPath",
                     [&] {
                       for (double v : {double(c.path), c.x, c.y, double(c.colour)}) VmPushNumber(vm, v);
                       PushOptions({{"transparency", std::to_string(c.transparency)}});
                     }),
                0);
      EXPECT_EQ(PathsLaidOntoOutput(), laid + 1) << "the direct route was not taken";
      const std::vector<uint32_t> direct = StoredPixels(display->screenBitmap);
      Pattern(display->screenBitmap, seed);
      ASSERT_NO_FATAL_FAILURE(ShowWholeImage(vm, c.path, c.x, c.y, c.colour, c.transparency, 0));
      const std::vector<uint32_t> whole = StoredPixels(display->screenBitmap);
      ASSERT_EQ(direct.size(), whole.size());
      int changed = 0;
      std::vector<uint32_t> before;
      Pattern(display->screenBitmap, seed);
      before = StoredPixels(display->screenBitmap);
      for (size_t i = 0; i < direct.size(); ++i) {
        ASSERT_EQ(direct[i], whole[i]) << "at " << i % 64 << "," << i / 64;
        changed += direct[i] != before[i];
        if (c.clipped) {
          const size_t x = i % 64, y = i / 64;
          if (x < 9 || x >= 49 || y < 7 || y >= 37) {
            ASSERT_EQ(direct[i], before[i]) << "outside the clip";
          }
        }
      }
      // The covering circle's stroke lies off the display.
      if (fill[0] != double(FILLSTYLE_NONE) || c.path != 6) {
        EXPECT_GT(changed, 0) << "nothing was drawn";
      }
    }
  }
  ASSERT_EQ(CallN("SetClipRegion", {0}), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DrawPathLayoutTest, testing::Values(PIXFMT_BGRA32, PIXFMT_RGB565),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param == PIXFMT_RGB565 ? std::string("RGB565") : std::string("BGRA32");
                         });

// A brush drawn into with a texture fill from itself shows what the image
// route shows, which reads the tiles before it draws: the fill is not
// taken from pixels the drawing has already changed.
TEST_F(DrawPathTest, ABrushFilledWithItsOwnTextureIsTheWholeImageBlitted) {
  ASSERT_NO_FATAL_FAILURE(MakeTestPaths());
  BrushNode* brush = AddBrush(9, 0, 0);
  ASSERT_NE(brush, nullptr);
  ASSERT_EQ(CallN("SelectBrush", {9}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {FORM_ANTIALIAS}), 0);
  // Each pixel's texel lies a few rows above it, where the star was drawn
  // before.
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_TEXTURE, 9, 3, -5}), 0);
  Pattern(brush->bitmap, 77);
  ASSERT_EQ(CallN("DrawPath", {2, 30, 24, 0xFFFFFF}), 0);
  const std::vector<uint32_t> drawn = Words(brush->bitmap);
  Pattern(brush->bitmap, 77);
  const std::vector<uint32_t> before = Words(brush->bitmap);
  ASSERT_NO_FATAL_FAILURE(ShowWholeImage(vm, 2, 30, 24, 0xFFFFFF, 0, 0));
  const std::vector<uint32_t> whole = Words(brush->bitmap);
  ASSERT_EQ(CallN("EndSelect", {}), 0);
  EXPECT_NE(drawn, before) << "nothing was drawn";
  EXPECT_EQ(drawn, whole);
}

// Every fill of a path far larger than the display, and of one whose box is
// wider than 32767 pixels, is painted only where the display shows it, at
// once. A layer keeps its image whole: there the bound of every picture kept
// whole (2^26 pixels, as for the draw library's shapes) refuses it at once
// with ERR_BITMAP.
TEST_F(DrawPathTest, EveryFillOfAHugePathIsPaintedOnlyWhereItShows) {
  AddBrush(7, 0x00FF00, 0x0000FF);
  const std::vector<std::vector<double>> fills = {
      {FILLSTYLE_COLOR},
      {FILLSTYLE_GRADIENT, GRADIENT_LINEAR, 0x404040, 0xC0C0C0, 0},
      {FILLSTYLE_GRADIENT, GRADIENT_RADIAL, 0x404040, 0xC0C0C0},
      {FILLSTYLE_TEXTURE, 7, 0, 0},
  };
  for (const int radius : {9999, 16384, 30000}) {
    ASSERT_EQ(CallN("StartPath", {2}), 0);
    ASSERT_EQ(CallN("AddArcToPath", {2, 0, 0, double(radius), double(radius), 0, 360}), 0);
    ASSERT_EQ(CallN("ClosePath", {2}), 0);
    for (const std::vector<double>& fill : fills) {
      SCOPED_TRACE(testing::Message()
                   << "radius " << radius << " fill " << fill[0] << "/" << (fill.size() > 1 ? fill[1] : 0));
      ASSERT_EQ(Call("SetFillStyle",
                     [&] {
                       for (double v : fill) VmPushNumber(vm, v);
                     }),
                0);
      BitmapFillRect(display->screenBitmap, 0, 0, 64, 48, 0);
      // The circle's left edge crosses the display 20 pixels in.
      auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(CallN("DrawPath", {2, 20.0 + radius, 24, 0xFFFFFF}), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 19; ++x) ASSERT_EQ(At(x, y), 0u) << x << "," << y;
        for (int x = 22; x < 64; ++x) ASSERT_NE(At(x, y), 0u) << x << "," << y;
      }
      // A layer would keep the whole image.
      ASSERT_EQ(CallN("EnableLayers", {}), 0);
      start = std::chrono::steady_clock::now();
      EXPECT_EQ(CallN("DrawPath", {2, 20.0 + radius, 24, 0xFFFFFF}), ERR_BITMAP);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      ASSERT_EQ(CallN("DisableLayers", {}), 0);
    }
  }
}

// A path far larger than the display is painted only where the display
// shows it: a circle of radius 9999 (a box of 20,000 x 20,000) answers at
// once, and the visible part has the pixels the path's own coverage gives
// there, anti-aliased or not.
TEST_F(DrawPathTest, AHugePathIsPaintedOnlyWhereTheOutputShowsIt) {
  ASSERT_EQ(CallN("StartPath", {2}), 0);
  ASSERT_EQ(CallN("AddArcToPath", {2, 0, 0, 9999, 9999, 0, 360}), 0);
  ASSERT_EQ(CallN("ClosePath", {2}), 0);
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  for (const bool antiAlias : {true, false}) {
    SCOPED_TRACE(antiAlias);
    ASSERT_EQ(CallN("SetFormStyle", {double(antiAlias ? FORM_ANTIALIAS : FORM_NORMAL)}), 0);
    BitmapFillRect(display->screenBitmap, 0, 0, 64, 48, 0);
    // The circle's left edge crosses the display 20 pixels in.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(CallN("DrawPath", {2, 20 + 9999, 24, 0xFFFFFF}), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The coverage of the same outline where the display lies in its box:
    // its left edge at box column 0, the display's row 24 at its middle.
    PathNode* path = nullptr;
    ASSERT_EQ(FindPath(ObjectID{2, nullptr}, &path), 0);
    const VectorStyle style = VectorStyleOf(CurrentVectorSettings(), antiAlias);
    std::vector<uint8_t> plane(64 * 48);
    double box[4];
    ASSERT_TRUE(PathExtents(path->items, style, true, 1, 0, 0, nullptr, box));
    const int32_t boxLeft = static_cast<int32_t>(std::floor(box[0])),
                  boxTop = static_cast<int32_t>(std::floor(box[1]));
    // Display pixel (x, y) is path pixel (x - 20 - 9999, y - 24), box pixel minus the box's corner.
    ASSERT_TRUE(DrawPathCoverage(path->items, style, true, 1, 0, 0, nullptr, plane.data(), 64, 64, 48,
                                 -20 - 9999 - boxLeft, -24 - boxTop));
    int covered = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint32_t c = plane[static_cast<size_t>(y) * 64 + x];
        covered += c != 0;
        // White blended over black at that coverage.
        const uint32_t v = c == 255 ? 255 : (255 * c) >> 8;
        ASSERT_EQ(At(x, y), v * 0x010101u) << x << "," << y;
      }
    EXPECT_GT(covered, 40 * 48);
    EXPECT_LT(covered, 46 * 48);
  }
}

// A circle whose coordinates reach beyond 32768 pixels is drawn where it
// is: of radius 70000 round (-60522, 35120), its arc crosses the display
// from about x 30 at the top to x 58 at the bottom, and every row is filled
// up to the true circle's edge there and no further.
TEST_F(DrawPathTest, ThePathEngineKeepsCoordinatesBeyond32768) {
  constexpr double kR = 70000, kCx = -60522, kCy = 35120;
  ASSERT_EQ(CallN("StartPath", {2}), 0);
  ASSERT_EQ(CallN("AddCircleToPath", {2, kCx, kCy, kR}), 0);
  ASSERT_EQ(CallN("ClosePath", {2}), 0);
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  ASSERT_EQ(CallN("DrawPath", {2, 0, 0, 0xFFFFFF}), 0);
  for (int y = 0; y < 48; ++y) {
    const double dy = y + 0.5 - kCy;
    const double edge = kCx + std::sqrt(kR * kR - dy * dy);
    ASSERT_GT(edge, 20);
    ASSERT_LT(edge, 60);
    for (int x = 0; x < 64; ++x) {
      if (x + 1 < edge - 1) {
        ASSERT_EQ(At(x, y), 0xFFFFFFu) << x << "," << y << " edge " << edge;
      } else if (x > edge + 1) {
        ASSERT_EQ(At(x, y), 0u) << x << "," << y << " edge " << edge;
      }
    }
  }
  // Its extents are the true box, not one cut at 32768.
  ASSERT_EQ(CallN("StartPath", {3}), 0);
  ASSERT_EQ(CallN("AddCircleToPath", {3, 0, 0, 40000}), 0);
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_NONE}), 0);
  PathNode* path = nullptr;
  ASSERT_EQ(FindPath(ObjectID{3, nullptr}, &path), 0);
  double box[4];
  ASSERT_TRUE(
      PathExtents(path->items, VectorStyleOf(CurrentVectorSettings(), true), false, 1, 0, 0, nullptr, box));
  EXPECT_NEAR(box[0], -40000.5, 1.0 / 32);
  EXPECT_NEAR(box[3], 40000.5, 1.0 / 32);
}

// ---- Paths drawn under a matrix ----

// A matrix of the display options: a point (x, y) lands at
// (m0 x + m2 y, m1 x + m3 y).
struct Turn {
  const char* name;
  double m[4];
};
Turn Rotation(const char* name, double degrees, double scale = 1) {
  const double a = degrees * 3.14159265358979 / 180;
  return {name, {scale * std::cos(a), scale * std::sin(a), -scale * std::sin(a), scale * std::cos(a)}};
}

// Where a turned drawing should show ink on the output: across an edge
// (ink on that edge's outer row or column, and pixels left as they were),
// over all of it, or nowhere.
enum Reach { kAcrossLeft, kAcrossRight, kAcrossTop, kAcrossBottom, kAcrossCorner, kCovers, kOutside };

// The display (and every bitmap) in the layout the test names, BGRA32,
// RGB565 or RGB24.
class DrawTurnedPathTest : public DrawPathLayoutTest {
 protected:
  void TearDown() override {
    PaintTurnedPathsWhole(false);
    DrawPathLayoutTest::TearDown();
  }
  // Path `id` made anew as shape `kind` of size s, in the design box
  // [0, s] x [0, Height(kind, s)]: 0 a box, 1 a circle, 2 a closed pair of
  // cubics, 3 an open line and cubic (to be stroked), 4 a band 16 high.
  static double Height(int kind, double s) { return kind == 0 ? 0.7 * s : kind == 4 ? 16 : s; }
  void MakeShape(int id, int kind, double s) {
    const double i = id;
    ASSERT_EQ(CallN("StartPath", {i}), 0);
    switch (kind) {
      case 0:
      case 4: ASSERT_EQ(CallN("AddBoxToPath", {i, 0, 0, s, Height(kind, s)}), 0); break;
      case 1:
        ASSERT_EQ(CallN("AddCircleToPath", {i, s / 2, s / 2, s / 2}), 0);
        ASSERT_EQ(CallN("ClosePath", {i}), 0);
        break;
      case 2:
        ASSERT_EQ(CallN("MoveTo", {i, 0, 0.3 * s}), 0);
        ASSERT_EQ(CallN("CurveTo", {i, 0.2 * s, -0.2 * s, 1.1 * s, 0.1 * s, s, 0.6 * s}), 0);
        ASSERT_EQ(CallN("CurveTo", {i, 0.7 * s, 1.1 * s, 0.1 * s, 0.9 * s, 0, 0.3 * s}), 0);
        ASSERT_EQ(CallN("ClosePath", {i}), 0);
        break;
      default:
        ASSERT_EQ(CallN("MoveTo", {i, 0, 0}), 0);
        ASSERT_EQ(CallN("LineTo", {i, 0.6 * s, 0.1 * s}), 0);
        ASSERT_EQ(CallN("CurveTo", {i, s, 0.2 * s, 0.9 * s, 0.8 * s, 0.3 * s, s}), 0);
        break;
    }
  }
  // A point of the shape in its design box that its drawing covers: the
  // middle, or the open line's corner.
  static void Mark(int kind, double s, double* u, double* v) {
    *u = kind == 3 ? 0.6 * s : 0.5 * s;
    *v = kind == 3 ? 0.1 * s : 0.5 * Height(kind, s);
  }
  // DrawPath of path `id` (of shape `kind`, size s) under the turn about its
  // anchor point, placed so that its mark lands at (cx, cy); `filter` (a
  // filter kind) adds that filter: a tint, or one with its defaults.
  int DrawUnder(int id, int kind, double s, const Turn& t, double anchor, double cx, double cy,
                uint32_t colour, int transparency = 0, int filter = -1) {
    PathNode* path = nullptr;
    if (int err = FindPath(ObjectID{id, nullptr}, &path)) return err;
    ShapeRecord options{};
    ResetDisplayOptions(&options.display);
    ResetEffectOptions(&options.effect);
    for (int i = 0; i < 4; ++i) options.display.matrix[i] = t.m[i];
    options.display.anchorX = options.display.anchorY = anchor;
    options.effect.transparency = transparency;
    if (filter == FILTER_TINT) {
      FilterSlot& slot = options.effect.filters.slots[FILTER_TINT];
      slot.on = 1;
      slot.ints[0] = 0x3060FF;
      slot.ints[1] = 100;
    } else if (filter >= 0) {
      FilterSlot& slot = options.effect.filters.slots[filter];
      SetFilterDefaults(&slot, filter);
      slot.on = 1;
    }
    // The anchor point of the path's own box (its fill's, or its stroke's)
    // lands on (x, y) plus the box's corner, as it does unturned; the mark
    // turns about it.
    const DrawStyle& style = CurrentDrawStyle();
    const bool filled = style.fillStyle != FILLSTYLE_NONE;
    double box[4];
    if (!PathExtents(path->items, VectorStyleOf(CurrentVectorSettings(), true), filled,
                     filled ? 1 : style.lineWidth, 0, 0, nullptr, box))
      return ERR_EMPTYPATH;
    const double left = std::floor(box[0]), top = std::floor(box[1]);
    double u = 0, v = 0;
    Mark(kind, s, &u, &v);
    u -= left + anchor * (std::ceil(box[2]) - left);
    v -= top + anchor * (std::ceil(box[3]) - top);
    const double x = cx - left - (t.m[0] * u + t.m[2] * v);
    const double y = cy - top - (t.m[1] * u + t.m[3] * v);
    return DrawPathItems(vm, *path, static_cast<int32_t>(std::lround(x)),
                         static_cast<int32_t>(std::lround(y)), colour, 0, &options, ObjectID{id, nullptr});
  }
  // The pixels (and the alpha plane's levels, when it has one) of `b`.
  static std::vector<uint32_t> Planes(const BrushNode* brush, Bitmap* b) {
    std::vector<uint32_t> out = StoredPixels(b);
    if (brush != nullptr && brush->alpha != nullptr) {
      ScopedPixelLock lock(brush->alpha, 0);
      EXPECT_TRUE(lock.ok());
      for (int y = 0; lock.ok() && y < lock->height; ++y)
        for (int x = 0; x < lock->width; ++x)
          out.push_back(lock.bytes()[static_cast<size_t>(y) * static_cast<size_t>(lock->rowLength) +
                                     static_cast<size_t>(x)]);
    }
    return out;
  }
  // Draws with the painting limited to what shows and with the whole box
  // painted, each over the same pattern (and alpha levels): both give the
  // same error, and the same pixels. `draw` draws once; `area` is what it
  // may change, the target or its clip rectangle [left, right) x [top,
  // bottom).
  struct Area {
    int left, top, right, bottom;
  };
  template <class Draw>
  void ExpectBothRoutesAlike(Bitmap* target, BrushNode* brush, uint32_t seed, bool clippedRoute, Reach reach,
                             const Area& area, Draw draw) {
    auto prepare = [&] {
      // Pattern's pixels, written straight into the locked bitmap.
      {
        ScopedPixelLock lock(target, kLockWrite);
        ASSERT_TRUE(lock.ok());
        uint32_t word = seed;
        for (int y = 0; y < lock->height; ++y)
          for (int x = 0; x < lock->width; ++x) {
            word = word * 1664525u + 1013904223u;
            const uint32_t pixel = ColorToPixel(word >> 8, lock->format, 0);
            const size_t at =
                static_cast<size_t>(y) * static_cast<size_t>(lock->rowLength) + static_cast<size_t>(x);
            if (lock->bytesPerPixel == 2)
              static_cast<uint16_t*>(lock->pixels)[at] = static_cast<uint16_t>(pixel);
            else
              static_cast<uint32_t*>(lock->pixels)[at] = pixel;
          }
      }
      if (brush != nullptr && brush->alpha != nullptr) {
        ScopedPixelLock lock(brush->alpha, kLockWrite);
        ASSERT_TRUE(lock.ok());
        for (int y = 0; y < lock->height; ++y)
          for (int x = 0; x < lock->width; ++x)
            lock.bytes()[static_cast<size_t>(y) * static_cast<size_t>(lock->rowLength) +
                         static_cast<size_t>(x)] = static_cast<uint8_t>(seed + 7 * x + 13 * y);
      }
    };
    prepare();
    const std::vector<uint32_t> before = Planes(brush, target);
    const uint64_t whole = TurnedPathsPaintedWhole();
    PaintTurnedPathsWhole(false);
    const int shownErr = draw();
    const std::vector<uint32_t> shown = Planes(brush, target);
    if (shownErr == 0) {
      EXPECT_EQ(TurnedPathsPaintedWhole(), whole + (clippedRoute ? 0 : 1)) << "the route taken";
    }
    prepare();
    PaintTurnedPathsWhole(true);
    const int wholeErr = draw();
    PaintTurnedPathsWhole(false);
    ASSERT_EQ(shownErr, wholeErr);
    if (wholeErr != 0) return;
    const std::vector<uint32_t> painted = Planes(brush, target);
    ASSERT_EQ(shown.size(), painted.size());
    for (size_t i = 0; i < shown.size(); ++i)
      ASSERT_EQ(shown[i], painted[i])
          << "at " << i % 64 << "," << i / 64 % 48 << (i >= 64 * 48 ? " alpha" : "");
    // The case reaches where it says.
    const int w = target->width, all = (area.right - area.left) * (area.bottom - area.top);
    int changed = 0;
    bool edge[4] = {};  // left, right, top, bottom
    for (int y = 0; y < target->height; ++y)
      for (int x = 0; x < w; ++x) {
        if (shown[static_cast<size_t>(y * w + x)] == before[static_cast<size_t>(y * w + x)]) continue;
        ASSERT_TRUE(x >= area.left && x < area.right && y >= area.top && y < area.bottom)
            << "changed outside the clip at " << x << "," << y;
        ++changed;
        edge[0] |= x == area.left, edge[1] |= x == area.right - 1;
        edge[2] |= y == area.top, edge[3] |= y == area.bottom - 1;
      }
    switch (reach) {
      case kOutside: EXPECT_EQ(changed, 0); break;
      // A colour may land on a pixel of the same colour.
      case kCovers: EXPECT_GT(changed, all * 95 / 100); break;
      default:
        EXPECT_GT(changed, 0);
        EXPECT_LT(changed, all);
        if (reach == kAcrossLeft || reach == kAcrossCorner) {
          EXPECT_TRUE(edge[reach == kAcrossLeft ? 0 : 1]) << "the drawing crosses that edge";
        } else {
          EXPECT_TRUE(edge[reach - kAcrossLeft]) << "the drawing crosses that edge";
        }
        if (reach == kAcrossCorner) {
          EXPECT_TRUE(edge[3]) << "the drawing crosses the bottom edge";
        }
        break;
    }
  }
};

// A path drawn under a matrix with layers off is painted only where the
// output shows it, and shows exactly what its whole turned image showed,
// blitted: turned, scaled and sheared boxes, circles, cubics and open
// strokes crossing each edge of the output, covering it and lying outside
// it, about different anchor points, in a colour (translucent too), a
// gradient or a texture, anti-aliased or not, with the style's shadow and
// border, on the display (16- and 32-bit), under a clip rectangle and on a
// brush with an alpha plane, over random pixels. A filter, which reads the
// whole image, still gets it.
TEST_P(DrawTurnedPathTest, TurnedPathsShowWhatTheirWholeTurnedImageShows) {
  ASSERT_NO_FATAL_FAILURE(AddTextureBrushes());
  const Turn turns[] = {Rotation("rotate 33", 33),
                        Rotation("rotate -120 scale 1.5", -120, 1.5),
                        {"scale 2.5 x 0.4", {2.5, 0, 0, 0.4}},
                        {"shear", {1, 0.35, -0.6, 1}}};
  // Fill style arguments and form style arguments.
  const std::vector<std::vector<double>> fills = {
      {FILLSTYLE_COLOR},
      {FILLSTYLE_GRADIENT, GRADIENT_LINEAR, 0x0080FF, 0xFF8000, 30},
      {FILLSTYLE_GRADIENT, GRADIENT_RADIAL, 0x0000FF, 0xFFFF00},
      {FILLSTYLE_TEXTURE, 9, 3, -2},
  };
  // Each form style is the calls that set it after a reset: anti-aliased,
  // plain, a translucent shadow reaching south-east and anti-aliased, a
  // border.
  const std::vector<std::vector<std::vector<double>>> forms = {
      {{FORM_ANTIALIAS}},
      {},
      {{FORM_SHADOW, 0x8000FF00, 6, 3}, {FORM_ANTIALIAS}},
      {{FORM_EDGE, 0xFFFFFF, 3}}};
  // Places of the middle: across each edge and a corner, over the whole
  // display (a larger size), and off it beyond the left and the top right
  // (by the turned design box's reach and a margin for the shadow).
  struct Place {
    Reach reach;
    double size;
  };
  const Place places[] = {{kAcrossLeft, 60},   {kAcrossRight, 60}, {kAcrossTop, 60}, {kAcrossBottom, 60},
                          {kAcrossCorner, 45}, {kCovers, 240},     {kOutside, 60}};
  // The outputs: the display, the display under a clip rectangle, a brush
  // with an alpha plane.
  BrushNode* alphaBrush = AddBrush(12, 0, 0);
  ASSERT_NE(alphaBrush, nullptr);
  ASSERT_EQ(CallN("CreateClipRegion", {1, OBJ_BOX, 9, 7, 40, 30}), 0);
  uint32_t seed = 900;
  // The clip and the brush in one layout.
  const int outputs = GetParam() == PIXFMT_BGRA32 ? 3 : 1;
  for (int output = 0; output < outputs; ++output) {
    Bitmap* target = display->screenBitmap;
    BrushNode* brush = nullptr;
    if (output == 2) {
      // Brush 12 as large as the display, with an alpha plane.
      BitmapFree(alphaBrush->bitmap);
      alphaBrush->bitmap = BitmapNew(64, 48, 0, nullptr);
      alphaBrush->alpha = AlphaNew(64, 48, 1, nullptr, BytePitch(0));
      alphaBrush->width = alphaBrush->rowLength = 64;
      alphaBrush->height = 48;
      ASSERT_NE(alphaBrush->bitmap, nullptr);
      ASSERT_NE(alphaBrush->alpha, nullptr);
      ASSERT_EQ(CallN("SelectBrush", {12}), 0);
      target = alphaBrush->bitmap;
      brush = alphaBrush;
    }
    ASSERT_EQ(CallN("SetClipRegion", {output == 1 ? 1.0 : 0.0}), 0);
    for (int kind = 0; kind < 4; ++kind) {
      for (const std::vector<double>& fill :
           kind == 3 ? std::vector<std::vector<double>>{{FILLSTYLE_NONE, 7}} : fills) {
        // Beside the display, a few fills make the case.
        if (output != 0 && fill[0] == double(FILLSTYLE_GRADIENT)) continue;
        ASSERT_EQ(Call("SetFillStyle",
                       [&] {
                         for (double v : fill) VmPushNumber(vm, v);
                       }),
                  0);
        for (size_t formIndex = 0; formIndex < forms.size(); ++formIndex) {
          // Beside the display, the plain and anti-aliased forms; the
          // shadow and the border in a colour and a texture.
          if ((output != 0 || fill[0] == double(FILLSTYLE_GRADIENT)) && formIndex > 1) continue;
          ASSERT_EQ(CallN("SetFormStyle", {FORM_NORMAL}), 0);
          for (const std::vector<double>& form : forms[formIndex])
            ASSERT_EQ(Call("SetFormStyle",
                           [&] {
                             for (double v : form) VmPushNumber(vm, v);
                           }),
                      0);
          for (size_t turn = 0; turn < std::size(turns); ++turn) {
            const Turn& t = turns[turn];
            // Anchor points 0, 0.5 and 1 in turn.
            const double anchor = static_cast<double>((turn + kind) % 3) / 2;
            for (const Place& place : places) {
              // An open line covers no display.
              if (kind == 3 && place.reach == kCovers) continue;
              // Places on the output, or on its clip rectangle.
              const Area area = output == 1 ? Area{9, 7, 49, 37} : Area{0, 0, 64, 48};
              // Sizes are for the whole output.
              const double s = place.size * (area.right - area.left) / 64, h = Height(kind, s);
              // At most how far the turned design box reaches from the mark.
              const double rx = std::fabs(t.m[0]) * s + std::fabs(t.m[2]) * h;
              const double ry = std::fabs(t.m[1]) * s + std::fabs(t.m[3]) * h;
              double cx = (area.left + area.right) / 2, cy = (area.top + area.bottom) / 2;
              switch (place.reach) {
                case kAcrossLeft: cx = area.left; break;
                case kAcrossRight: cx = area.right - 1; break;
                case kAcrossTop: cy = area.top; break;
                case kAcrossBottom: cy = area.bottom - 1; break;
                case kAcrossCorner: cx = area.right - 1, cy = area.bottom - 1; break;
                case kCovers: break;
                case kOutside:
                  cx = (turn % 2 == 0) ? area.left - rx - 12 : area.right + rx + 12;
                  cy = (turn % 2 == 0) ? cy : area.top - ry - 12;
                  break;
              }
              const uint32_t colour =
                  turn == 1 ? 0x60FFFFFF : 0xFF2040 ^ static_cast<uint32_t>(kind * 0x102030);
              const int transparency = turn == 2 ? 70 : 0;
              SCOPED_TRACE(testing::Message()
                           << "output " << output << " shape " << kind << " fill " << fill[0] << "/"
                           << (fill.size() > 1 ? fill[1] : 0) << " form " << formIndex << " " << t.name
                           << " anchor " << anchor << " reach " << place.reach << " size " << s);
              MakeShape(1, kind, s);
              ASSERT_NO_FATAL_FAILURE(ExpectBothRoutesAlike(
                  target, brush, ++seed, true, place.reach, area,
                  [&] { return DrawUnder(1, kind, s, t, anchor, cx, cy, colour, transparency); }));
            }
          }
        }
      }
    }
    if (output == 2) {
      ASSERT_EQ(CallN("EndSelect", {}), 0);
    }
  }
  ASSERT_EQ(CallN("SetClipRegion", {0}), 0);
  // A filter that reads a pixel's neighbours gets the whole image; a tint,
  // which reads only the pixel it makes, what shows.
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {FORM_ANTIALIAS}), 0);
  MakeShape(1, 1, 60);
  for (const int filter : {int(FILTER_BLUR), int(FILTER_TINT)})
    ASSERT_NO_FATAL_FAILURE(ExpectBothRoutesAlike(
        display->screenBitmap, nullptr, 1, filter == FILTER_TINT, kAcrossLeft, {0, 0, 64, 48},
        [&] { return DrawUnder(1, 1, 60, turns[0], 0.5, 0, 24, 0xFF8000, 0, filter); }));
}

INSTANTIATE_TEST_SUITE_P(Layouts, DrawTurnedPathTest,
                         testing::Values(PIXFMT_BGRA32, PIXFMT_RGB565, PIXFMT_ARGB32),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param == PIXFMT_RGB565   ? std::string("RGB565")
                                  : info.param == PIXFMT_ARGB32 ? std::string("ARGB32")
                                                                : std::string("BGRA32");
                         });

// The same for paths as large as the turned route takes: boxes as wide and
// as tall as an image may be, turned into long thin bands across the
// display, a scaled circle, a sheared cubic and a long open stroke,
// anti-aliased and not, crossing the display's edges. A turned box whose
// image is just within the 2^26 pixels of an image kept whole covers the
// display in its colour through the route that paints what shows (its
// whole image takes seconds to paint). Beyond the bounds of an image made
// whole unturned, but within those of a drawing, the whole turned image is
// made still; one whose box, unturned or turned, is beyond the bounds of a
// drawing is refused with ERR_BITMAP either way, however little of it shows.
class DrawLargeTurnedPathTest : public DrawTurnedPathTest {};

TEST_P(DrawLargeTurnedPathTest, LargeTurnedPathsShowWhatTheirWholeTurnedImageShows) {
  struct Case {
    int kind;
    double size;
    Turn turn;
    double cx, cy;
    Reach reach;
    int err;
  };
  const Case cases[] = {
      {4, 32700, Rotation("rotate 0.05", 0.05), 20, 20, kAcrossRight, 0},
      // Its whole image's corner lies just above the positions that stand
      // for a place on the output's edge (below -15000).
      {4, 32700, Rotation("rotate 90.03", 90.03), 20, 1400, kAcrossTop, 0},
      {1, 1500, Rotation("rotate 200 scale 1.4", 200, 1.4), 32, -1026, kAcrossTop, 0},
      {2, 1500, {"shear", {1, 0.2, -0.7, 1.1}}, 32, 800, kAcrossBottom, 0},
      {3, 2000, Rotation("rotate 10", 10), 63, 24, kAcrossRight, 0},
      // Beyond the bounds of an image made whole unturned, within those of
      // a drawing: the whole turned image is made.
      {0, 12000, {"scale 0.1", {0.1, 0, 0, 0.1}}, 32, 24, kCovers, 0},
      {4, 33000, {"scale 0.5", {0.5, 0, 0, 0.5}}, 20, 20, kAcrossRight, 0},
      // Beyond the bounds of a drawing: the turned box, the unturned one.
      {4, 150000, {"scale 1.5", {1.5, 0, 0, 1.5}}, 20, 20, kAcrossRight, ERR_BITMAP},
      {4, 200000, {"scale 0.1", {0.1, 0, 0, 0.1}}, 20, 20, kAcrossRight, ERR_BITMAP},
  };
  for (const Case& c : cases) {
    for (const bool antiAlias : {true, false}) {
      SCOPED_TRACE(testing::Message() << "shape " << c.kind << " size " << c.size << " " << c.turn.name
                                      << " anti-aliased " << antiAlias);
      ASSERT_EQ(CallN("SetFormStyle", {double(antiAlias ? FORM_ANTIALIAS : FORM_NORMAL)}), 0);
      if (c.kind == 3) {
        ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_NONE, 9}), 0);
      } else {
        ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_GRADIENT, GRADIENT_LINEAR, 0x0080FF, 0xFF8000, 30}), 0);
      }
      MakeShape(1, c.kind, c.size);
      ASSERT_NO_FATAL_FAILURE(
          ExpectBothRoutesAlike(display->screenBitmap, nullptr, 7, true, c.reach, {0, 0, 64, 48}, [&] {
            const int err = DrawUnder(1, c.kind, c.size, c.turn, 0.5, c.cx, c.cy, 0x40C0FF);
            EXPECT_EQ(err, c.err);
            return err;
          }));
    }
  }
  // Just within the bound of an image kept whole.
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  MakeShape(1, 0, 6800);
  for (const bool antiAlias : {true, false}) {
    ASSERT_EQ(CallN("SetFormStyle", {double(antiAlias ? FORM_ANTIALIAS : FORM_NORMAL)}), 0);
    Pattern(display->screenBitmap, 3);
    const uint64_t whole = TurnedPathsPaintedWhole();
    ASSERT_EQ(DrawUnder(1, 0, 6800, Rotation("rotate 45", 45), 0.5, 32, 24, 0x40C0FF), 0);
    EXPECT_EQ(TurnedPathsPaintedWhole(), whole);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_EQ(At(x, y), 0x40C0FFu) << x << "," << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Display, DrawLargeTurnedPathTest, testing::Values(PIXFMT_BGRA32),
                         [](const testing::TestParamInfo<int32_t>&) { return std::string("BGRA32"); });

}  // namespace
}  // namespace qz
