// Layer style tables and the transform and effect commands, called as a
// script calls them on an open display of the fake adapter: styles read
// back with GetLayerStyle, composition read back pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error_codes.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "graphics/core/graphics_objects.h"
#include "graphics/brush.h"
#include "graphics/layers/compositor.h"
#include "graphics/layer_command_fixture.h"
#include "graphics/layers/layer.h"
#include "graphics/layers_library.h"
#include "media/anim.h"
#include "graphics/script_table.h"
#include "raster/bitmap.h"
#include "raster/clip_region.h"
#include "raster/primitives.h"
#include "runtime/errors.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

class LayerStyleTest : public test::LayerCommandFixture {};

TEST_F(LayerStyleTest, ReadsEveryCommonKeyOfABrushLayer) {
  MakeBrush(1, 10, 20, 0xFF0000);
  ASSERT_EQ(Insert(1, 30, 40), 0);
  EXPECT_EQ(Read(1),
            "{\"anchorx\" = 0, \"anchory\" = 0, \"border\" = 0, \"bordercolor\" = 0, \"bordersize\" = 2, "
            "\"clipregion\" = -1, \"edgecolor\" = 0, \"edgesize\" = 2, \"filters\" = {}, \"group\" = \"\", "
            "\"height\" = 20, \"hidden\" = 0, \"id\" = 1, \"name\" = \"\", \"outlinethickness\" = 2, "
            "\"partheight\" = 20, \"partwidth\" = 10, \"partx\" = 0, \"party\" = 0, \"rotate\" = 0, "
            "\"scalex\" = 1, \"scaley\" = 1, \"shadow\" = 0, \"smoothscale\" = 0, \"tint\" = 0, "
            "\"tintcolor\" = 0, \"transform\" = {0 = 1, 1 = 0, 2 = 0, 3 = 1}, \"transparency\" = 0, "
            "\"type\" = 3, \"width\" = 10, \"x\" = 30, \"y\" = 40, \"z\" = 1}");
  // An empty table changes nothing.
  const std::string before = Read(1);
  ASSERT_EQ(Style(1, "{}"), 0);
  EXPECT_EQ(Read(1), before);
}

TEST_F(LayerStyleTest, BadTablesLeaveTheLayerAsItWas) {
  MakeBrush(1, 10, 10, 0xFF0000);
  ASSERT_EQ(Insert(1, 30, 40), 0);
  ASSERT_EQ(Style(1, "{filters = {{name = \"invert\"}}, shadow = 1}"), 0);
  const std::string before = Read(1);
  ASSERT_NE(before, "");
  const struct {
    const char* table;
    int code;
    const char* detail;  // the error's detail text, or null
  } cases[] = {
      {"{transform = {0, 1, 1, 0}}", ERR_WRONGUSAGE, nullptr},
      {"{transform = {1, 2, 2, 4}}", ERR_WRONGUSAGE, nullptr},  // cannot be inverted
      {"{transform = {1, 0, 0}}", ERR_MISSINGPARAMTR, nullptr},
      {"{transform = {1, \"a\", 0, 1}}", ERR_NUMTABLEARG, nullptr},
      {"{scalex = 0}", ERR_BADDIMENSIONS, nullptr},
      {"{width = -1}", ERR_BADDIMENSIONS, nullptr},
      {"{anchorx = 2}", ERR_WRONGUSAGE, nullptr},
      {"{type = 15}", ERR_MISSINGPARAMTR, "radius"},
      {"{type = 12}", ERR_MISSINGPARAMTR, "id"},
      // Only the video commands make video layers.
      {"{type = 50, id = 1}", ERR_WRONGUSAGE, nullptr},
      {"{type = 50}", ERR_WRONGUSAGE, nullptr},
      {"{type = 99}", ERR_WRONGUSAGE, nullptr},
      {"{filters = 5}", ERR_TABEXPECTED2, "filters"},
      {"{filters = {5}}", ERR_TABEXPECTED2, "filters"},
      {"{filters = {{name = \"blur\"}, {priority = 1}}}", ERR_NOFILTERNAME, "1"},
      {"{filters = {{name = 5}}}", ERR_STRTABLEARG, nullptr},
      {"{filters = {{name = \"fog\"}}}", ERR_UNKNOWNFILTER, "fog"},
      {"{filters = {{name = \"blur\", args = {\"x\"}}}}", ERR_NUMTABLEARG, nullptr},
      {"{filters = {{name = \"blur\", priority = \"x\"}}}", ERR_NUMTABLEARG, nullptr},
      {"{shadow = 1, shadowradius = 0.5}", ERR_WRONGUSAGE, nullptr},
      {"{border = 1, bordersize = 0}", ERR_WRONGUSAGE, nullptr},
      // Wider than the shadow maker takes (a 2^31 reads as 2^31 - 1).
      {"{shadow = 1, shadowradius = 256}", ERR_WRONGUSAGE, nullptr},
      {"{shadow = 1, shadowradius = 1e308}", ERR_WRONGUSAGE, nullptr},
      {"{border = 1, bordersize = 256}", ERR_WRONGUSAGE, nullptr},
      {"{border = 1, bordersize = 2147483648}", ERR_WRONGUSAGE, nullptr},
      {"{partx = 10}", ERR_COORDSRANGE, nullptr},
      {"{partx = -1}", ERR_NEGCOORDS, nullptr},
      {"{id = 9}", ERR_FINDBRUSH, nullptr},
      {"{clipregion = 99}", ERR_FINDCLIPREGION, nullptr},
      // Keys read before the failing one change nothing either.
      {"{x = 5, hidden = 1, transparency = 9, transform = {0, 0, 0, 0}}", ERR_WRONGUSAGE, nullptr},
      {"{x = 5, clearfilters = 1, rotate = 30, scaley = 0}", ERR_BADDIMENSIONS, nullptr},
  };
  for (const auto& c : cases) {
    SetErrorDetail(nullptr);
    EXPECT_EQ(Style(1, c.table), c.code) << c.table;
    if (c.detail != nullptr) {
      EXPECT_STREQ(GetErrorDetail(), c.detail) << c.table;
    }
    EXPECT_EQ(Read(1), before) << c.table;
  }
}

TEST_F(LayerStyleTest, LevelsGeometryAndFiltersReadBackAsSet) {
  MakeBrush(1, 10, 20, 0xFF0000);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  const struct {
    const char* table;
    const char* key;
    const char* value;
  } cases[] = {
      {"{transparency = 300}", "transparency", "255"},
      {"{transparency = -5}", "transparency", "0"},
      {"{transparency = \"100%\"}", "transparency", "255"},
      {"{rotate = 450}", "rotate", "90"},
      {"{transform = {2, 0, 0, 3}}", "transform", "{0 = 2, 1 = 0, 2 = 0, 3 = 3}"},
      {"{transform = {2, 0, 0, 3}}", "width", "20"},
      {"{transform = {2, 0, 0, 3}}", "height", "60"},
      // A scale drops the matrix.
      {"{scalex = 3}", "transform", "{0 = 1, 1 = 0, 2 = 0, 3 = 1}"},
      {"{scalex = 3}", "width", "30"},
      {"{width = \"50%\", height = 40}", "width", "5"},
      {"{width = \"50%\", height = 40}", "height", "40"},
      {"{tint = 200, tintcolor = 255}", "filters",
       "{0 = {\"args\" = {0 = 255, 1 = 200}, \"name\" = \"tint\", \"priority\" = 0}}"},
      {"{tint = 0}", "filters", "{}"},
      {"{filters = {{name = \"BLUR\"}}}", "filters",
       "{0 = {\"args\" = {0 = 5}, \"name\" = \"blur\", \"priority\" = 0}}"},
      {"{filters = {{name = \"sharpen\", priority = 7, args = {2}}}}", "filters",
       "{0 = {\"args\" = {0 = 5}, \"name\" = \"blur\", \"priority\" = 0}, "
       "1 = {\"args\" = {0 = 2}, \"name\" = \"sharpen\", \"priority\" = 7}}"},
      // Disabling one filter keeps the others.
      {"{filters = {{name = \"blur\", disable = true}}}", "filters",
       "{0 = {\"args\" = {0 = 2}, \"name\" = \"sharpen\", \"priority\" = 7}}"},
      {"{clearfilters = 1, filters = {{name = \"invert\"}}}", "filters",
       "{0 = {\"args\" = {}, \"name\" = \"invert\", \"priority\" = 0}}"},
      {"{shadow = 1, shadowcolor = 16711680, shadowdir = 5, shadowsize = 7}", "shadowdir", "5"},
      {"{shadow = 0}", "shadowdir", "nil"},
      {"{border = 1, edgecolor = 255, edgesize = 3}", "bordersize", "3"},
      {"{border = 1, edgecolor = 255, edgesize = 3}", "bordercolor", "255"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Style(1, c.table), 0) << c.table;
    EXPECT_EQ(Key(1, c.key), c.value) << c.table;
  }
}

TEST_F(LayerStyleTest, PositionAnchorAndStackKeysMoveTheLayer) {
  MakeBrush(1, 10, 10, 0xFF0000);
  MakeBrush(2, 10, 10, 0x00FF00);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  ASSERT_EQ(Insert(2, 100, 100), 0);
  ASSERT_EQ(Style(1, "{x = 50, y = 60}"), 0);
  EXPECT_EQ(Composed(55, 65), 0xFF0000u);
  EXPECT_EQ(Composed(5, 5), kBack);
  ASSERT_EQ(Style(1, "{translatex = -10, y = 0}"), 0);
  EXPECT_EQ(Key(1, "x"), "40");
  EXPECT_EQ(Key(1, "y"), "0");
  // An anchor moves the drawn image, not the requested position.
  ASSERT_EQ(Style(1, "{anchorx = 0.5, anchory = 1}"), 0);
  EXPECT_EQ(Key(1, "x"), "40");
  EXPECT_EQ(Layer(1)->images.drawn()->drawnX, 35);
  EXPECT_EQ(Layer(1)->images.drawn()->drawnY, -10);
  // #CENTER is resolved against the layer's size and anchor.
  ASSERT_EQ(Style(1, "{x = -100000, y = -100000}"), 0);
  EXPECT_EQ(Layer(1)->images.drawn()->drawnX, 155);
  EXPECT_EQ(Layer(1)->images.drawn()->drawnY, 115);
  // "z" moves it in the stack, by position or by name.
  ASSERT_EQ(CallT("SetLayerName", {"1", "\"red\""}), 0);
  ASSERT_EQ(Style(1, "{z = 0}"), 0);
  EXPECT_EQ(Layer(2)->shownId.number, 1);
  EXPECT_EQ(Key(2, "z"), "2");
  ASSERT_EQ(CallT("SetLayerStyle", {"\"red\"", "{z = 1}"}), 0);
  EXPECT_EQ(Layer(1)->shownId.number, 1);
  // Hidden layers are not drawn, but keep their place.
  ASSERT_EQ(Style(2, "{x = 0, y = 0}"), 0);
  EXPECT_EQ(Composed(5, 5), 0x00FF00u);
  ASSERT_EQ(Style(2, "{hidden = 1}"), 0);
  EXPECT_EQ(Composed(5, 5), kBack);
}

TEST_F(LayerStyleTest, ConvertsBetweenBrushPartAndPictureLayers) {
  MakeBrush(1, 10, 10, 0xFF0000);
  MakeBrush(2, 20, 10, 0x0000FF);
  {
    // Brush 2: the right half green.
    BrushNode* b = nullptr;
    ASSERT_EQ(FindBrush(vm, ObjectID{2, nullptr}, &b, 0), 0);
    BitmapFillRect(b->bitmap, 10, 0, 10, 10, 0x00FF00);
  }
  ASSERT_EQ(Insert(1, 0, 0), 0);
  ASSERT_EQ(Style(1, "{type = 12, id = 2, partx = 10, partwidth = 50}"), 0);
  EXPECT_EQ(Key(1, "type"), "12");
  EXPECT_EQ(Key(1, "partwidth"), "10");  // limited to the brush
  EXPECT_EQ(Composed(5, 5), 0x00FF00u);
  // Scaled, then a part again: the matrix follows the new size.
  ASSERT_EQ(Style(1, "{width = 20}"), 0);
  EXPECT_EQ(Composed(15, 5), 0x00FF00u);
  ASSERT_EQ(Style(1, "{type = 3, id = 2}"), 0);
  EXPECT_EQ(Key(1, "width"), "20");
  EXPECT_EQ(Composed(5, 5), 0x0000FFu);
  // A part of the display's picture: its own copy of the rectangle.
  BitmapFillRect(display->screenBitmap, 200, 0, 10, 10, 0xFFFF00);
  ASSERT_EQ(Style(1, "{type = 13, id = -1, partx = 200, partwidth = 10, partheight = 10, scalex = 1}"), 0);
  EXPECT_EQ(Composed(5, 5), 0xFFFF00u);
  BitmapFillRect(display->screenBitmap, 200, 0, 10, 10, kBack);
  EXPECT_EQ(Composed(5, 5), 0xFFFF00u);
  // Text and path layers come with the text library, which is not open.
  EXPECT_EQ(Style(1, "{type = 9, text = \"a\"}"), ERR_UNIMPLCMD);
  EXPECT_EQ(Style(1, "{type = 49, id = 1}"), ERR_UNIMPLCMD);
  EXPECT_EQ(Key(1, "type"), "13");
}

// Layers become shapes: from another kind with the draw library's default
// style and the layer's size, from a shape with its colour, style and the
// geometry both kinds share, each where the layer was.
TEST_F(LayerStyleTest, LayersConvertIntoShapes) {
  ASSERT_EQ(CallN("SetFillStyle", {1}), 0);  // not taken by a conversion
  MakeBrush(1, 10, 10, 0x00FF00);
  ASSERT_EQ(Insert(1, 30, 40), 0);
  ASSERT_EQ(Style(1, "{type = 14, color = 16711680}"), 0);
  EXPECT_EQ(Key(1, "type"), "14");
  EXPECT_EQ(Key(1, "sizex"), "10");
  EXPECT_EQ(Key(1, "fillstyle"), "0");
  EXPECT_EQ(Key(1, "x"), "30");
  EXPECT_EQ(Key(1, "id"), "nil");
  EXPECT_EQ(Composed(30, 40), 0xFF0000u);  // the outline
  EXPECT_EQ(Composed(35, 45), kBack);

  ExpectRefusals(1, {{"{type = 15}", ERR_MISSINGPARAMTR},
                     {"{type = 15, radius = 0}", ERR_BADDIMENSIONS},
                     {"{type = 16, radiusa = 5}", ERR_MISSINGPARAMTR},
                     {"{type = 31, radiusa = 5, radiusb = 5}", ERR_MISSINGPARAMTR},
                     {"{type = 27}", ERR_MISSINGPARAMTR},
                     {"{type = 27, vertices = {1, 2, 3}}", ERR_WRONGUSAGE},
                     {"{type = 15, radius = 5, fillstyle = 9}", ERR_WRONGUSAGE}});
  ASSERT_EQ(Style(1, "{type = 15, radius = 5, fillstyle = 1}"), 0);
  EXPECT_EQ(Key(1, "radius"), "5");
  EXPECT_EQ(Key(1, "x"), "30");
  EXPECT_EQ(Composed(35, 45), 0xFF0000u);
  // Shape to shape: the radii, colour and fill carry over.
  ASSERT_EQ(Style(1, "{type = 16}"), 0);
  EXPECT_EQ(Key(1, "radiusa"), "5");
  EXPECT_EQ(Key(1, "radiusb"), "5");
  EXPECT_EQ(Key(1, "fillstyle"), "1");
  EXPECT_EQ(Composed(35, 45), 0xFF0000u);
  ASSERT_EQ(Style(1, "{type = 31, startangle = 0, endangle = 90}"), 0);
  EXPECT_EQ(Key(1, "endangle"), "90");
  // A line from another kind runs across the layer's box.
  const int x = std::stoi(Key(1, "x")), y = std::stoi(Key(1, "y"));
  const int w = std::stoi(Key(1, "width")), h = std::stoi(Key(1, "height"));
  ASSERT_EQ(Style(1, "{type = 17}"), 0);
  EXPECT_EQ(Key(1, "x1"), std::to_string(x));
  EXPECT_EQ(Key(1, "y2"), std::to_string(y + h - 1));
  EXPECT_EQ(Key(1, "x2"), std::to_string(x + w - 1));
  EXPECT_EQ(Composed(x, y), 0xFF0000u);
  // A polygon lies where its vertices are.
  ASSERT_EQ(Style(1, "{type = 27, vertices = {100, 100, 140, 100, 100, 140}}"), 0);
  EXPECT_EQ(Key(1, "x"), "100");
  EXPECT_EQ(Key(1, "numvertices"), "4");
  EXPECT_EQ(Composed(105, 105), 0xFF0000u);
  // And back: the shape's record goes with it.
  ASSERT_EQ(Style(1, "{type = 3, id = 1}"), 0);
  EXPECT_EQ(Key(1, "x"), "100");
  EXPECT_EQ(Composed(105, 105), 0x00FF00u);
  EXPECT_EQ(Key(1, "vertices"), "nil");
}

TEST_F(LayerStyleTest, ShapeLayersTakeTheirGeometryAndStyleKeys) {
  ASSERT_EQ(CallN("SetFillStyle", {1}), 0);
  ASSERT_EQ(CallN("Box", {10, 10, 40, 20, 0xFF0000}), 0);
  ASSERT_EQ(CallN("Circle", {100, 100, 10, 0x00FF00}), 0);
  ASSERT_EQ(CallN("Line", {5, 200, 60, 210, 0xFFFFFF}), 0);
  MakeBrush(1, 10, 10, 0x0000FF);
  ASSERT_EQ(Insert(1, 250, 10), 0);
  EXPECT_EQ(Key(1, "sizex"), "40");
  EXPECT_EQ(Key(1, "roundlevel"), "0");
  EXPECT_EQ(Key(1, "color"), "16711680");
  EXPECT_EQ(Composed(55, 15), kBack);
  const int before = std::stoi(Key(1, "width"));
  ASSERT_EQ(Style(1, "{sizex = 60}"), 0);
  EXPECT_EQ(std::stoi(Key(1, "width")), before + 20);
  EXPECT_EQ(Composed(55, 15), 0xFF0000u);
  // Four equal corners read as one level; differing ones each.
  ASSERT_EQ(Style(1, "{roundlevel = 30}"), 0);
  EXPECT_EQ(Key(1, "roundlevel"), "30");
  EXPECT_EQ(Key(1, "cornera"), "nil");
  ASSERT_EQ(Style(1, "{cornerc = 50}"), 0);
  EXPECT_EQ(Key(1, "roundlevel"), "nil");
  EXPECT_EQ(Key(1, "cornerc"), "50");
  EXPECT_EQ(Key(1, "cornerd"), "30");
  // The colour, and form style bits that switch the border and shadow.
  ASSERT_EQ(Style(1, "{color = 255, formstyle = 64}"), 0);
  EXPECT_EQ(Composed(35, 20), 0x0000FFu);
  EXPECT_EQ(Key(1, "border"), "1");
  ASSERT_EQ(Style(1, "{formstyleclear = 64}"), 0);
  EXPECT_EQ(Key(1, "border"), "0");
  EXPECT_EQ(Style(1, "{fillstyle = 9}"), ERR_WRONGUSAGE);
  EXPECT_EQ(Style(1, "{sizey = 0}"), ERR_BADDIMENSIONS);
  // A circle grows about its place.
  const std::string width = Key(2, "width");
  ASSERT_EQ(Style(2, "{radius = 20}"), 0);
  EXPECT_EQ(Key(2, "radius"), "20");
  EXPECT_NE(Key(2, "width"), width);
  const LayerStateImage* c = Layer(2)->images.drawn();
  EXPECT_EQ(Composed(c->drawnX + c->drawnWidth / 2, c->drawnY + c->drawnHeight / 2), 0x00FF00u);
  // A line reports its end points.
  EXPECT_EQ(Key(3, "x2"), "60");
  // A brush layer has no radius to read.
  EXPECT_EQ(Key(4, "radius"), "nil");
}

// A line's end points and pen move and redraw its layer; the gradient and
// texture keys change a shape's fill, and a fill that cannot be drawn
// leaves the layer as it was.
TEST_F(LayerStyleTest, LineEndsAndFillKeysOfShapeLayers) {
  ASSERT_EQ(CallN("Line", {5, 200, 60, 210, 0xFFFFFF}), 0);
  EXPECT_EQ(Composed(5, 200), 0xFFFFFFu);
  ASSERT_EQ(Style(1, "{x1 = 20, y2 = 230}"), 0);
  EXPECT_EQ(Key(1, "x1"), "20");
  EXPECT_EQ(Key(1, "y1"), "200");
  EXPECT_EQ(Key(1, "x2"), "60");
  EXPECT_EQ(Key(1, "y2"), "230");
  EXPECT_EQ(Key(1, "x"), "20");
  EXPECT_EQ(Composed(20, 200), 0xFFFFFFu);
  EXPECT_EQ(Composed(60, 230), 0xFFFFFFu);
  EXPECT_EQ(Composed(5, 200), kBack);
  ASSERT_EQ(Style(1, "{thickness = 5}"), 0);
  EXPECT_EQ(Key(1, "thickness"), "5");
  EXPECT_GT(std::stoi(Key(1, "height")), 31);
  EXPECT_EQ(Style(1, "{thickness = 0}"), ERR_WRONGUSAGE);
  EXPECT_EQ(Key(1, "thickness"), "5");

  ASSERT_EQ(CallN("SetFillStyle", {2, 2, 0xFF0000, 0x0000FF}), 0);
  ASSERT_EQ(CallN("Box", {100, 10, 50, 20}), 0);
  EXPECT_EQ(Key(2, "gradientstartcolor"), "16711680");
  EXPECT_EQ(Key(2, "texturebrush"), "nil");
  EXPECT_NE(Composed(101, 11), Composed(148, 28));
  ASSERT_EQ(Style(2, "{gradientstartcolor = 0x00FF00, gradientendcolor = 0x00FF00}"), 0);
  EXPECT_EQ(Key(2, "gradientendcolor"), "65280");
  EXPECT_EQ(Composed(101, 11), 0x00FF00u);
  EXPECT_EQ(Composed(148, 28), 0x00FF00u);
  EXPECT_EQ(Style(2, "{gradientstyle = 7}"), ERR_WRONGUSAGE);

  MakeBrush(5, 4, 4, 0x123456);
  ASSERT_EQ(Style(2, "{fillstyle = 3, texturebrush = 5}"), 0);
  EXPECT_EQ(Key(2, "texturebrush"), "5");
  EXPECT_EQ(Key(2, "gradientstartcolor"), "nil");
  EXPECT_EQ(Composed(120, 20), 0x123456u);
  EXPECT_EQ(Style(2, "{texturebrush = 99}"), ERR_FINDBRUSH);
  EXPECT_EQ(Key(2, "texturebrush"), "5");
  EXPECT_EQ(Composed(120, 20), 0x123456u);
}

// New vertices move and redraw a polygon layer; bad tables leave it alone.
TEST_F(LayerStyleTest, PolygonVertices) {
  ASSERT_EQ(CallN("SetFillStyle", {1}), 0);
  ASSERT_EQ(CallT("Polygon", {"10", "10", "{0, 0, 40, 0, 0, 40}", "3", "16711680"}), 0);
  EXPECT_EQ(Composed(15, 15), 0xFF0000u);
  ASSERT_EQ(Style(1, "{vertices = {100, 100, 160, 100, 160, 160, 100, 160}}"), 0);
  EXPECT_EQ(Key(1, "x"), "100");
  EXPECT_EQ(Key(1, "y"), "100");
  EXPECT_EQ(Key(1, "numvertices"), "5");
  EXPECT_EQ(Composed(155, 155), 0xFF0000u);
  EXPECT_EQ(Composed(15, 15), kBack);
  struct Case {
    const char* table;
    int error;
  } bad[] = {
      {"{vertices = {0, 0}}", ERR_WRONGUSAGE},           // one pair
      {"{vertices = {0, 0, 5, 5, 9}}", ERR_WRONGUSAGE},  // half a pair
      {"{vertices = {0, 0, 5, \"x\", 9, 9}}", ERR_NUMTABLEARG},
      {"{vertices = 5}", ERR_TABEXPECTED2},
  };
  for (const Case& c : bad) {
    EXPECT_EQ(Style(1, c.table), c.error) << c.table;
    EXPECT_EQ(Key(1, "x"), "100") << c.table;
    EXPECT_EQ(Key(1, "numvertices"), "5") << c.table;
  }
}

TEST_F(LayerStyleTest, EffectCommands) {
  MakeBrush(1, 10, 10, 0xFF0000);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  ASSERT_EQ(CallT("SetLayerFilter", {"1", "{{name = \"blur\"}}"}), 0);
  EXPECT_EQ(Key(1, "filters"), "{0 = {\"args\" = {0 = 5}, \"name\" = \"blur\", \"priority\" = 0}}");
  EXPECT_EQ(CallN("SetLayerFilter", {1, 1}), ERR_WRONGUSAGE);
  ASSERT_EQ(CallN("SetLayerFilter", {1, 0}), 0);
  EXPECT_EQ(Key(1, "filters"), "{}");

  EXPECT_EQ(CallN("SetLayerShadow", {1, 1, 0, 0.5}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("SetLayerShadow", {1, 1, 0, 5, -1}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("SetLayerShadow", {1, 1, 0, 5, 4, 3, 0}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("SetLayerShadow", {7, 1}), ERR_LAYERRANGE);
  ASSERT_EQ(CallN("SetLayerShadow", {1, 1}), 0);
  const ShadowOptions& s = Layer(1)->shadow;
  EXPECT_EQ(s.on, 1);
  EXPECT_EQ(s.color, 0x80000000u);
  EXPECT_EQ(s.radius, 5.0);
  EXPECT_EQ(s.size, 4);
  EXPECT_EQ(s.direction, 3);
  EXPECT_DOUBLE_EQ(s.sigma, 5.0 / 3.0);
  // Half-transparent black, five pixels soft, four towards the lower right.
  EXPECT_EQ(Composed(5, 5), 0xFF0000u);
  const uint32_t shade = Composed(12, 12);
  EXPECT_NE(shade, kBack);
  EXPECT_LT(shade & 0xFF, kBack & 0xFF);
  ASSERT_EQ(CallN("SetLayerShadow", {1, 0}), 0);
  EXPECT_EQ(Composed(12, 12), kBack);

  EXPECT_EQ(CallN("SetLayerBorder", {1, 1, 0, 0}), ERR_WRONGUSAGE);
  // Radii and sizes past the shadow maker's widest are refused before the
  // layer changes: they would overflow the grown planes or take minutes.
  for (const double wide : {256.0, 2147483648.0, -2147483648.0, 9007199254740992.0, 1e308, HUGE_VAL}) {
    EXPECT_EQ(CallN("SetLayerShadow", {1, 1, 0, wide}), ERR_WRONGUSAGE) << wide;
    EXPECT_EQ(CallN("SetLayerBorder", {1, 1, 0, wide}), ERR_WRONGUSAGE) << wide;
  }
  EXPECT_EQ(CallN("SetLayerShadow", {1, 1, 0, std::nan("")}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("SetLayerShadow", {1, 1, 0, 5, 4, 3, 1e308}), 0);  // a flat kernel
  EXPECT_EQ(Composed(5, 5), 0xFF0000u);
  ASSERT_EQ(CallN("SetLayerShadow", {1, 0}), 0);
  EXPECT_EQ(Layer(1)->border.on, 0);
  // The widest border grows the layer's bounds by its size on every side; a
  // shadow thrown 2^31 - 1 pixels away lies past every picture and adds
  // nothing, with no sum wrapping around on the way.
  ASSERT_EQ(CallN("SetLayerBorder", {1, 1, 0xFFFFFF, 255}), 0);
  ASSERT_EQ(CallN("SetLayerShadow", {1, 1, 0, 255, 2147483647}), 0);
  const LayerRect bounds = GetLayerBounds(Layer(1), Layer(1)->images.drawn());
  EXPECT_EQ(bounds.x, -255);
  EXPECT_EQ(bounds.y, -255);
  EXPECT_EQ(bounds.w, 520);
  EXPECT_EQ(bounds.h, 520);
  ASSERT_EQ(CallN("SetLayerShadow", {1, 0}), 0);
  ASSERT_EQ(CallN("SetLayerBorder", {1, 0}), 0);
  ASSERT_EQ(CallN("SetLayerBorder", {1, 1, 0xFFFFFF, 3}), 0);
  EXPECT_EQ(Key(1, "bordersize"), "3");
  EXPECT_EQ(Composed(11, 5), 0xFFFFFFu);
  ASSERT_EQ(CallN("SetLayerBorder", {1, 0}), 0);
  EXPECT_EQ(Composed(11, 5), kBack);

  ASSERT_EQ(CallN("SetLayerTransparency", {1, 255}), 0);
  EXPECT_EQ(Composed(5, 5), kBack);
  ASSERT_EQ(CallN("SetLayerTransparency", {1, 0}), 0);

  ASSERT_EQ(CallN("ScaleLayer", {1, 20, 30}), 0);
  EXPECT_EQ(Composed(19, 29), 0xFF0000u);
  ASSERT_EQ(CallN("RotateLayer", {1, 90}), 0);
  EXPECT_EQ(Key(1, "rotate"), "90");
  EXPECT_EQ(CallN("TransformLayer", {1, 0, 1, 1, 0}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("TransformLayer", {1, 1, 2, 2, 4}), ERR_WRONGUSAGE);
  ASSERT_EQ(CallN("TransformLayer", {1, 2, 0, 0, 2}), 0);
  EXPECT_EQ(Key(1, "width"), "20");
  EXPECT_EQ(Key(1, "rotate"), "0");
  ASSERT_EQ(CallN("SetLayerAnchor", {1, 1, 1}), 0);
  EXPECT_EQ(Layer(1)->images.drawn()->drawnX, -20);
  EXPECT_EQ(CallN("SetLayerAnchor", {1, 1, -0.5}), ERR_WRONGUSAGE);
  ASSERT_EQ(CallN("TranslateLayer", {1, 30, 40}), 0);
  EXPECT_EQ(Key(1, "x"), "30");
  EXPECT_EQ(Composed(25, 35), 0xFF0000u);
  EXPECT_EQ(CallN("TranslateLayer", {2, 1, 1}), ERR_LAYERRANGE);
  // Moved by 2^31 - 1 twice, the layer stops at the end of the range, and
  // its area is worked out without wrapping.
  ASSERT_EQ(CallN("TranslateLayer", {1, 2147483647, -2147483648.0}), 0);
  ASSERT_EQ(CallN("TranslateLayer", {1, 2147483647, -2147483648.0}), 0);
  EXPECT_EQ(Key(1, "x"), "2147483647");
  EXPECT_EQ(Key(1, "y"), "-2147483648");
  EXPECT_EQ(Composed(25, 35), kBack);
  ASSERT_EQ(CallN("GetLayerAtPos", {2147483647, -2147483648.0 + 5}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 0);  // the anchor sits at the right and bottom edge
  ASSERT_EQ(CallN("SetLayerAnchor", {1, 0, 0}), 0);
  ASSERT_EQ(CallN("GetLayerAtPos", {2147483647, -2147483648.0 + 5}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 1);
}

TEST_F(LayerStyleTest, LightAndTintAreOneCommand) {
  MakeBrush(1, 10, 10, 0x808080);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  ASSERT_EQ(Insert(1, 20, 0), 0);
  ASSERT_EQ(CallN("SetLayerLight", {1, 0x0000FF, 128}), 0);
  ASSERT_EQ(CallN("SetLayerTint", {2, 0x0000FF, 128}), 0);
  EXPECT_EQ(Key(1, "filters"), Key(2, "filters"));
  EXPECT_EQ(Key(1, "tint"), "128");
  EXPECT_EQ(Composed(5, 5), Composed(25, 5));
  EXPECT_NE(Composed(5, 5), 0x808080u);
}

TEST_F(LayerStyleTest, GroupsTakeTheTableMemberByMemberAndStopAtTheFirstError) {
  MakeBrush(1, 20, 10, 0xFF0000);
  MakeBrush(2, 10, 10, 0x00FF00);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  ASSERT_EQ(Insert(1, 0, 20), 0);
  ASSERT_EQ(Insert(2, 0, 40), 0);
  ASSERT_EQ(Insert(1, 0, 60), 0);
  for (int n : {1, 2, 3, 4}) std::snprintf(Layer(n)->group, sizeof Layer(n)->group, "%s", "row");
  // partx 15 fits the 20 pixel brush but not the third member's 10.
  EXPECT_EQ(CallT("SetLayerStyle", {"\"row\"", "{partx = 15}"}), ERR_COORDSRANGE);
  EXPECT_EQ(Key(1, "partx"), "15");
  EXPECT_EQ(Key(2, "partx"), "15");
  EXPECT_EQ(Key(3, "partx"), "0");
  EXPECT_EQ(Key(4, "partx"), "0");
  // Further pairs of layer and table, in argument order.
  ASSERT_EQ(CallT("SetLayerStyle", {"\"row\"", "{y = 100}", "4", "{y = 5}"}), 0);
  EXPECT_EQ(Key(3, "y"), "100");
  EXPECT_EQ(Key(4, "y"), "5");
  EXPECT_EQ(CallT("SetLayerStyle", {"1", "{}", "2"}), ERR_MISSINGPARAMTR);
  EXPECT_EQ(CallT("SetLayerStyle", {"1", "5"}), ERR_TABEXPECTED);
  EXPECT_EQ(CallT("SetLayerStyle", {"\"none\"", "{}"}), ERR_FINDLAYER);
}

TEST_F(LayerStyleTest, RefusesWithoutAStack) {
  MakeBrush(1, 10, 10, 0xFF0000);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  EXPECT_EQ(CallN("GetLayerStyle", {2}), ERR_LAYERRANGE);
  EXPECT_EQ(CallT("GetLayerStyle", {"\"nobody\""}), ERR_FINDLAYER);
  display->outputType = OBJ_MASK;
  EXPECT_EQ(CallN("GetLayerStyle", {1}), ERR_NOLAYERS);
  EXPECT_EQ(CallT("SetLayerStyle", {"1", "{}"}), ERR_SELECTMASK);
  display->outputType = OBJ_DISPLAY;
  ASSERT_EQ(Call("DisableLayers"), 0);
  EXPECT_EQ(CallN("GetLayerStyle", {1}), ERR_NOLAYERS);
  EXPECT_EQ(CallN("SetLayerTransparency", {1, 5}), ERR_NOLAYERS);
}

// A region freed while a layer clips with it loses its ID at once but
// keeps clipping the layer; it goes when the last layer lets it go.
TEST_F(LayerStyleTest, AFreedClipRegionKeepsClippingItsLayerUntilTheLayerLetsItGo) {
  MakeBrush(1, 20, 20, 0xFF0000);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  ASSERT_EQ(CallN("CreateClipRegion", {5, OBJ_BOX, 0, 0, 10, 10}), 0);
  ASSERT_EQ(Style(1, "{clipregion = 5}"), 0);
  ASSERT_EQ(Style(2, "{clipregion = 5}"), 0);
  EXPECT_EQ(Key(1, "clipregion"), "5");
  EXPECT_EQ(Composed(15, 15), kBack);
  ClipRegion* region = nullptr;
  ASSERT_EQ(FindClipRegionById(ObjectID{5, nullptr}, &region), 0);
  ASSERT_EQ(CallN("FreeClipRegion", {5}), 0);
  EXPECT_EQ(region->pendingDelete, 1);
  EXPECT_EQ(region->header.idNumber, 0);
  EXPECT_EQ(CallN("FreeClipRegion", {5}), ERR_FINDCLIPREGION);
  ASSERT_EQ(CallN("HideLayer", {1}), 0);
  ASSERT_EQ(CallN("ShowLayer", {1}), 0);
  EXPECT_EQ(Composed(15, 15), kBack);
  EXPECT_EQ(Composed(5, 5), 0xFF0000u);
  const auto listed = [&] {
    int n = 0;
    for (ObjectHeader* h = *ClipRegionListHead(); h != nullptr; h = h->next) n += h == &region->header;
    return n;
  };
  // One layer lets it go: the other still clips with it.
  ASSERT_EQ(CallN("RemoveLayer", {2}), 0);
  EXPECT_EQ(listed(), 1);
  EXPECT_EQ(Composed(15, 15), kBack);
  // Another region for the last one: the freed region goes.
  ASSERT_EQ(CallN("CreateClipRegion", {6, OBJ_BOX, 0, 0, 12, 12}), 0);
  ASSERT_EQ(Style(1, "{clipregion = 6}"), 0);
  EXPECT_EQ(listed(), 0);
  EXPECT_EQ(Composed(11, 11), 0xFF0000u);
  EXPECT_EQ(Composed(12, 12), kBack);
  ASSERT_EQ(Style(1, "{clipregion = -1}"), 0);
  EXPECT_EQ(Composed(15, 15), 0xFF0000u);
  // Freed while in use, then the layer goes: the region goes with it.
  ASSERT_EQ(Style(1, "{clipregion = 6}"), 0);
  ASSERT_EQ(CallN("FreeClipRegion", {6}), 0);
  EXPECT_NE(*ClipRegionListHead(), nullptr);
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  EXPECT_EQ(*ClipRegionListHead(), nullptr);
}

// The allocation sweep over a change of layer 1: `show` makes the layer
// anew for each run, `change` is run with its 1st, 2nd, 3rd ... allocation
// made to fail until it runs through. A change that reports an error leaves
// the layer exactly as it was (its style table and its pixels) with nothing
// left behind; one that goes through changes the layer. Either way the
// layer takes every block it holds with it when it goes.
class LayerChangeSweepTest : public test::LayerCommandFixture {
 protected:
  LayerChangeSweepTest() = default;
  explicit LayerChangeSweepTest(std::initializer_list<const LibraryModule*> libraries)
      : LayerCommandFixture(libraries) {}
  void Sweep(const std::function<int()>& show, const std::function<int()>& change) {
    // Once through first: what the commands make once and keep (the dirty
    // lists, the compositor's work images) is made before blocks are counted.
    // It also gives what the change makes of the layer.
    const auto shownPixels = [&](uint32_t out[3]) {
      ASSERT_EQ(CallN("HideLayer", {1}), 0);
      ASSERT_EQ(CallN("ShowLayer", {1}), 0);
      out[0] = Composed(15, 15);
      out[1] = Composed(30, 30);
      out[2] = Composed(45, 45);
    };
    ASSERT_EQ(show(), 0);
    ASSERT_EQ(change(), 0);
    const std::string changed = Read(1);
    uint32_t changedPixels[3];
    shownPixels(changedPixels);
    ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      VmSetTop(vm, 0);
      VmCollectGarbage(vm);
      const size_t blocksBeforeLayer = MemLiveBlocks();
      ASSERT_EQ(show(), 0);
      const std::string before = Read(1);
      uint32_t pixels[3];
      shownPixels(pixels);
      VmSetTop(vm, 0);
      VmCollectGarbage(vm);
      const size_t blocks = MemLiveBlocks();
      int err = 0;
      bool fired = false;
      {
        test::FailNthAllocation fail(n);
        err = change();
        fired = fail.fired();
      }
      if (fired && err != 0) {
        VmSetTop(vm, 0);
        VmCollectGarbage(vm);
        EXPECT_EQ(MemLiveBlocks(), blocks) << "blocks were left behind";
        EXPECT_EQ(Read(1), before);
        uint32_t now[3];
        shownPixels(now);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(now[i], pixels[i]) << i;
      } else {
        // Went through: all of it, not a part reported as the whole.
        EXPECT_EQ(err, 0);
        EXPECT_EQ(Read(1), changed);
        uint32_t now[3];
        shownPixels(now);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(now[i], changedPixels[i]) << i;
      }
      if (!fired) {
        EXPECT_NE(Read(1), before);
      }
      // Whether it failed or went through (a failure past the change only
      // leaves an image to be made later), the layer takes everything
      // with it.
      ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
      VmSetTop(vm, 0);
      VmCollectGarbage(vm);
      EXPECT_EQ(MemLiveBlocks(), blocksBeforeLayer) << "blocks outlived the layer";
      if (!fired || HasFailure()) break;
      ASSERT_LT(n, 5000);
      allocations = n;
    }
  }
  int allocations = 0;  // those of the last sweep's change
  // The command with the global script value `name` as its last argument,
  // made before any allocation is made to fail: the script's own values
  // are not what the sweep looks at.
  int CallWithGlobal(const char* command, std::initializer_list<double> args, const char* name) {
    return Call(command, [&] {
      for (double a : args) VmPushNumber(vm, a);
      VmPushString(vm, name);
      VmGetTable(vm, VM_GLOBALSINDEX);
    });
  }
  void SetGlobal(const char* name, const std::string& value) {
    VmPushString(vm, name);
    ASSERT_TRUE(test::PushScriptTable(vm, value));
    VmSetTable(vm, VM_GLOBALSINDEX);
  }
};

// Style tables. Shapes are drawn again from their changed keys before the
// layer's matrix turns them.
TEST_F(LayerChangeSweepTest, AFailedStyleChangeLeavesTheLayerAsItWas) {
  MakeBrush(1, 20, 20, 0xFF0000);
  ASSERT_EQ(CallN("SetFillStyle", {1}), 0);
  ASSERT_EQ(CallN("CreateClipRegion", {5, OBJ_BOX, 0, 0, 30, 30}), 0);
  const auto circle = [&] { return CallN("Circle", {40, 40, 10, 0x00FF00}); };
  const auto polygon = [&] { return CallT("Polygon", {"10", "10", "{0, 0, 40, 0, 0, 40}", "3", "255"}); };
  const auto box = [&] { return CallN("Box", {10, 10, 30, 20, 0x00FF00}); };
  const auto brush = [&] { return Insert(1, 10, 10); };
  const auto turnedCircle = [&] {
    if (int err = circle()) return err;
    return Style(1, "{radius = 15, rotate = 30}");
  };
  const struct Case {
    const char* name;
    std::function<int()> make;  // shows layer 1
    const char* table;
  } cases[] = {
      {"circle", circle, "{radius = 20, rotate = 30}"},
      {"turned circle", turnedCircle, "{rotate = 10}"},
      {"polygon", polygon, "{vertices = {5, 5, 50, 5, 5, 50}, rotate = 30}"},
      {"box", box, "{sizex = 40, scalex = 2, clipregion = 5}"},
      {"brush", brush, "{rotate = 45, x = 20, clipregion = 5}"},
      {"anchor", polygon, "{anchorx = 0.5, anchory = 0.5, scaley = 2}"},
      // Another object or kind: a part of the brush, a part of the
      // picture (copied), a shape made from a brush layer, and back.
      {"brush part", brush, "{type = 12, id = 1, partx = 5, partwidth = 10, rotate = 20}"},
      {"picture part", brush,
       "{type = 13, id = -1, partx = 5, partwidth = 30, partheight = 30, rotate = 20}"},
      {"brush to circle", brush, "{type = 15, radius = 12, fillstyle = 1, rotate = 20}"},
      {"circle to brush", circle, "{type = 3, id = 1, rotate = 20}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetGlobal("table", c.table);
    Sweep(
        [&] {
          if (int err = c.make()) return err;
          return Style(1, "{shadow = 1, border = 1}");
        },
        [&] { return CallWithGlobal("SetLayerStyle", {1}, "table"); });
    if (HasFailure()) return;
  }
}

// The single-purpose commands that change how a layer looks, over a turned
// brush layer and a turned shape layer, each with a shadow and a border.
TEST_F(LayerChangeSweepTest, AFailedLayerCommandLeavesTheLayerAsItWas) {
  MakeBrush(1, 20, 20, 0xFF0000);
  ASSERT_EQ(CallN("SetFillStyle", {1}), 0);
  SetGlobal("filters", "{{name = \"invert\"}}");
  const struct Layer {
    const char* name;
    std::function<int()> make;
  } layers[] = {
      {"brush", [&] { return Insert(1, 10, 10); }},
      {"circle",
       [&] {
         return CallN("Circle", {30, 30, 15, 0x00FF00});
       }},
  };
  const struct Command {
    const char* name;
    std::function<int()> run;
  } commands[] = {
      {"SetLayerTransparency",
       [&] {
         return CallN("SetLayerTransparency", {1, 128});
       }},
      {"SetLayerTint",
       [&] {
         return CallN("SetLayerTint", {1, 0x0000FF, 128});
       }},
      {"ScaleLayer",
       [&] {
         return CallN("ScaleLayer", {1, 40, 30});
       }},
      {"RotateLayer",
       [&] {
         return CallN("RotateLayer", {1, 45});
       }},
      {"TransformLayer",
       [&] {
         return CallN("TransformLayer", {1, 1, 0.5, 0, 1});
       }},
      {"SetLayerAnchor",
       [&] {
         return CallN("SetLayerAnchor", {1, 0.5, 0.5});
       }},
      {"SetLayerFilter", [&] { return CallWithGlobal("SetLayerFilter", {1}, "filters"); }},
      {"TranslateLayer",
       [&] {
         return CallN("TranslateLayer", {1, 5, 7});
       }},
      {"SetLayerShadow",
       [&] {
         return CallN("SetLayerShadow", {1, 1, 0x80000000, 8, 6, 1});
       }},
      {"SetLayerBorder",
       [&] {
         return CallN("SetLayerBorder", {1, 1, 0xFF00FF, 4});
       }},
      // Made drawable: a brush layer takes a copy of its brush of its own,
      // a shape layer becomes a brush layer.
      {"SelectLayer",
       [&] {
         if (int err = CallN("SelectLayer", {1})) return err;
         return Call("EndSelect");
       }},
  };
  for (const Layer& l : layers) {
    for (const Command& c : commands) {
      SCOPED_TRACE(std::string(l.name) + " " + c.name);
      Sweep(
          [&] {
            if (int err = l.make()) return err;
            return Style(1, "{rotate = 30, shadow = 1, border = 1}");
          },
          c.run);
      if (HasFailure()) return;
      // Each change allocates (its refresh at least), so the sweep failed
      // something.
      EXPECT_GT(allocations, 1);
    }
  }
}

// Anim layers stepped to another frame or given other frames: the record
// the layer shows and the layer are made again together.
class AnimLayerChangeSweepTest : public LayerChangeSweepTest {
 protected:
  AnimLayerChangeSweepTest()
      : LayerChangeSweepTest({&kLayersLibrary, &kSpriteLibrary, &kDrawLibrary, &kAnimLibrary}) {}
};

TEST_F(AnimLayerChangeSweepTest, AFailedFrameChangeLeavesTheLayerAsItWas) {
  // Anim 7: three 20 x 20 frames, red, green and blue.
  BrushNode* strip = MakeBrush(2, 60, 20, 0xFF0000);
  BitmapFillRect(strip->bitmap, 20, 0, 20, 20, 0x00FF00);
  BitmapFillRect(strip->bitmap, 40, 0, 20, 20, 0x0000FF);
  ASSERT_EQ(CallN("CreateAnim", {7, 2, 20, 20, 3, 3}), 0);
  SetGlobal("table", "{frame = 3}");
  const struct Command {
    const char* name;
    std::function<int()> run;
  } commands[] = {
      {"NextFrame", [&] { return CallN("NextFrame", {1}); }},
      {"NextFrame to a frame",
       [&] {
         return CallN("NextFrame", {1, 20, 25, 3});
       }},
      {"SetLayerStyle frame", [&] { return CallWithGlobal("SetLayerStyle", {1}, "table"); }},
  };
  for (const char* turn : {"{rotate = 0}", "{rotate = 30, shadow = 1, border = 1}"}) {
    for (const Command& c : commands) {
      SCOPED_TRACE(std::string(c.name) + " " + turn);
      Sweep(
          [&] {
            if (int err = CallN("InsertLayer", {0, OBJ_ANIM, 7, 10, 10})) return err;
            return Style(1, turn);
          },
          c.run);
      if (HasFailure()) return;
      EXPECT_GT(allocations, 1);
    }
  }
}

// A shaped clip region lets a layer show only where the region's mask is
// set, not in the whole of its rectangle.
TEST_F(LayerStyleTest, AShapedClipRegionClipsTheLayerByItsMask) {
  BrushNode* shape = MakeBrush(9, 20, 20, 0, 2);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      BitmapWritePixel(shape->mask, x, y, x < 10 ? MASKMODE_SET : MASKMODE_CLEAR, 1);
  ASSERT_EQ(BitmapReadPixel(shape->mask, 5, 5, 1), 1u);
  ASSERT_EQ(BitmapReadPixel(shape->mask, 15, 5, 1), 0u);
  MakeBrush(1, 30, 30, 0xFF0000);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  ASSERT_EQ(CallN("CreateClipRegion", {5, double(CLIPREGION_SHAPE), 9, 4, 4}), 0);
  ASSERT_EQ(Style(1, "{clipregion = 5}"), 0);
  // The region spans 4..23; its mask is set in its left half, 4..13.
  EXPECT_EQ(Composed(4, 8), 0xFF0000u);
  EXPECT_EQ(Composed(13, 23), 0xFF0000u);
  EXPECT_EQ(Composed(14, 8), kBack);
  EXPECT_EQ(Composed(23, 23), kBack);
  EXPECT_EQ(Composed(2, 2), kBack);
  // Moved, the layer still shows only through the region's mask.
  ASSERT_EQ(Style(1, "{x = 2, y = 2}"), 0);
  EXPECT_EQ(Composed(12, 12), 0xFF0000u);
  EXPECT_EQ(Composed(15, 12), kBack);
}

}  // namespace
}  // namespace qz
