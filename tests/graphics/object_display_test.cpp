// Brushes and picture parts drawn on an open display (layers off), read back
// from the display's picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/graphics.h"
#include "graphics/graphics_lib_fixture.h"
#include "display/graphics.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers/layer.h"
#include "pictures/pictures.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/object_registry.h"
#include "support/png_fixture.h"
#include "support/temp_files.h"

namespace qz {
namespace {

// Runs script commands against a real display record and checks single pixels, error codes and
// node fields. SetUp registers brush 1, 100 x 50, and opens the display; Show and the other
// helpers push arguments for a command, and At reads what it drew. Checks within one test share
// the display's picture, so Clear comes before a drawing whose surroundings must be black.
// BGPicCommandsTest builds on the same set-up, so brush 1 exists in its tests too.
class ObjectDisplayTest : public test::GraphicsLibFixture {
 protected:
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so this one has to stop
    // by itself before it uses the display.
    if (HasFatalFailure()) return;
    // Brush 1: the left half red, the right half blue.
    brush = AddBrush(1, 0xFF0000, 0x0000FF);
    ASSERT_NE(brush, nullptr);
  }

  // The display's picture back to black.
  void Clear() { BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0); }

  // DisplayBrush(1, x, y[, options]).
  int Show(double x, double y, std::initializer_list<std::pair<const char*, std::string>> rows = {}) {
    return Call("DisplayBrush", [&] {
      VmPushNumber(vm, 1);
      VmPushNumber(vm, x);
      VmPushNumber(vm, y);
      // With no rows nothing is pushed, so the command sees three arguments and not an empty
      // table.
      if (rows.size()) PushOptions(rows);
    });
  }

  // Brush 1's own node, not a copy: tests read its planes and change its fields directly.
  BrushNode* brush = nullptr;
};

TEST_F(ObjectDisplayTest, PlacesTheBrush) {
  // Both coordinates resolve to the centred place: (640 - 100) / 2 = 270 and (480 - 50) / 2 = 215,
  // so the last pixel is (369, 264).
  ASSERT_EQ(Show(-100000, -100000), 0);
  EXPECT_EQ(At(270, 215), 0xFF0000u);
  EXPECT_EQ(At(369, 264), 0x0000FFu);
  EXPECT_EQ(At(269, 215), 0u);
  EXPECT_EQ(At(370, 264), 0u);
  EXPECT_EQ(At(270, 214), 0u);

  Clear();
  // The anchor moves the brush back by half its size: 100 - 50 = 50 and 50 - 25 = 25.
  ASSERT_EQ(Show(100, 50, {{"anchorx", "0.5"}, {"anchory", "0.5"}}), 0);
  EXPECT_EQ(At(50, 25), 0xFF0000u);
  EXPECT_EQ(At(49, 25), 0u);
  EXPECT_EQ(At(149, 74), 0x0000FFu);
}

TEST_F(ObjectDisplayTest, ScalesAndTurns) {
  // Without an anchor the top-left corner stays put while the brush grows to 200 x 100; the red
  // half ends at column 50 * 2 - 1 = 99.
  ASSERT_EQ(Show(0, 0, {{"scalex", "2"}, {"scaley", "2"}}), 0);
  EXPECT_EQ(At(99, 99), 0xFF0000u);
  EXPECT_EQ(At(100, 0), 0x0000FFu);
  EXPECT_EQ(At(199, 99), 0x0000FFu);
  EXPECT_EQ(At(200, 99), 0u);
  EXPECT_EQ(At(0, 100), 0u);

  // A quarter turn about the centre: 50 x 100 around (320, 240), the
  // right (blue) half on top.
  Clear();
  ASSERT_EQ(Show(320, 240, {{"rotate", "90"}, {"anchorx", "0.5"}, {"anchory", "0.5"}}), 0);
  // Half of the turned width is 25, so the columns run from 320 - 25 = 295 to 344, and 294 and 345
  // are the first ones outside.
  EXPECT_EQ(At(295, 195), 0x0000FFu);
  EXPECT_EQ(At(344, 285), 0xFF0000u);
  EXPECT_EQ(At(294, 240), 0u);
  EXPECT_EQ(At(345, 240), 0u);
  // Three quarters: the same place, the left (red) half on top.
  Clear();
  ASSERT_EQ(Show(320, 240, {{"rotate", "270"}, {"anchorx", "0.5"}, {"anchory", "0.5"}}), 0);
  // These samples keep clear of the edge pixels, so they fix the place and the order of the
  // colours but not the exact border.
  const std::vector<uint32_t> turned = {At(300, 195), At(340, 285), At(293, 240), At(346, 240), At(320, 188)};
  EXPECT_EQ(turned, (std::vector<uint32_t>{0xFF0000u, 0x0000FFu, 0, 0, 0}));
  // The half turn about the top-left corner: up and to the left of it,
  // blue on the left.
  Clear();
  // The brush's first pixel lands on (200, 200) itself, so the picture covers columns 101 to 200
  // and rows 151 to 200.
  ASSERT_EQ(Show(200, 200, {{"rotate", "180"}}), 0);
  EXPECT_EQ(At(101, 151), 0x0000FFu);
  EXPECT_EQ(At(200, 200), 0xFF0000u);
  EXPECT_EQ(At(201, 200), 0u);
  EXPECT_EQ(At(100, 151), 0u);
}

TEST_F(ObjectDisplayTest, TransparencyBlendsAndLeavesTheBrush) {
  BitmapFillRect(display->screenBitmap, 0, 0, 640, 480, 0x00FF00);
  ASSERT_EQ(Show(10, 10, {{"transparency", "128"}}), 0);
  const uint32_t p = At(10, 10);
  // Red keeps 255 - 128 = 127 of its strength and the green ground gives 128; the tolerance of 1
  // allows for rounding.
  EXPECT_NEAR(static_cast<int>(p >> 16), 127, 1);
  EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 128, 1);
  // The blend must not be stored in the brush: no plane is added and its red stays pure.
  EXPECT_EQ(brush->alpha, nullptr);
  EXPECT_EQ(brush->mask, nullptr);
  EXPECT_EQ(BitmapReadPixel(brush->bitmap, 0, 0, 0) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(ObjectDisplayTest, PartsAndErrors) {
  // Pushes brush 1, source (sx, 0), target (5, 5), then the width and a height of 10.
  auto part = [&](double sx, double w) {
    return Call("DisplayBrushPart", [&] {
      for (double v : {1.0, sx, 0.0, 5.0, 5.0, w, 10.0}) VmPushNumber(vm, v);
    });
  };
  // The last column is 99, so a source x of 100 already lies outside.
  EXPECT_EQ(part(100, 10), ERR_COORDSRANGE);
  EXPECT_EQ(part(-1, 10), ERR_NEGCOORDS);
  EXPECT_EQ(part(10, 0), ERR_BADDIMENSIONS);
  // A width past the right edge stops at it.
  ASSERT_EQ(part(90, 50), 0);
  // From column 90 there are 10 columns left of the 50 asked for, so the part fills columns 5 to
  // 14.
  EXPECT_EQ(At(5, 5), 0x0000FFu);
  EXPECT_EQ(At(14, 5), 0x0000FFu);
  EXPECT_EQ(At(15, 5), 0u);

  EXPECT_EQ(Call("DisplayBrush",
                 [&] {
                   for (double v : {1.0, 0.0, 0.0, 5.0}) VmPushNumber(vm, v);
                 }),
            ERR_TABEXPECTED);
  char text[128];
  // GetErrorText gets no argument number, so the 4 comes from what the failed call left behind;
  // ask for the text before running another command.
  EXPECT_STREQ(GetErrorText(ERR_TABEXPECTED, text, sizeof text), "Table expected in argument 4!");
  EXPECT_EQ(Show(0, 0, {{"scalex", "0"}}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("DisplayBrush", {7, 0, 0}), ERR_FINDBRUSH);
  brush->vectorKind = BRUSH_VECTOR;
  EXPECT_EQ(part(0, 10), ERR_BRUSHTYPE);
  // Put back because Show below draws this same brush as a raster one.
  brush->vectorKind = BRUSH_RASTER;
  // With layers on the brush becomes a layer; the picture keeps its pixels.
  Clear();
  display->layersOn = 1;
  EXPECT_EQ(Show(0, 0), 0);
  EXPECT_EQ(CountLayers(display->bgpic), 1);
  EXPECT_EQ(At(0, 0), 0u);
  display->layersOn = 0;
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

class BGPicCommandsTest : public ObjectDisplayTest {
 protected:
  // A 2 x 1 PNG: opaque blue, then fully transparent.
  std::string WritePicture() {
    const uint32_t pixels[2] = {0xFF0000FFu, 0x00000000u};
    const std::string path = dir / "two.png";
    // EXPECT and not ASSERT, since a function that returns a value cannot use gtest's ASSERT
    // macros.
    EXPECT_EQ(test::SavePngFile(path, pixels, 2, 1, true), 0);
    return path;
  }
  // LoadBGPic(id, file[, options][, palette]) with `push` adding the rest.
  int Load(
      double id, const std::string& file, const std::function<void()>& push = [] {}) {
    return Call("LoadBGPic", [&] {
      VmPushNumber(vm, id);
      VmPushString(vm, file.c_str());
      push();
    });
  }
  BGPicNode* Picture(int id) {
    BGPicNode* p = nullptr;
    // The error code is dropped on purpose of the callers: they take null to mean that no picture
    // has this ID, so p starts as null.
    FindBGPic(ObjectID{id, nullptr}, &p, 0);
    return p;
  }
  testsupport::TempDir dir;
};

TEST_F(BGPicCommandsTest, CreatesCopiesAndFrees) {
  EXPECT_EQ(CallN("CreateBGPic", {1, 0, 10}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("CreateBGPic", {1, 100000, 100000}), ERR_BITMAP);
  // Neither refused call may leave a picture behind under its ID.
  EXPECT_EQ(Picture(1), nullptr);
  ASSERT_EQ(CallN("CreateBGPic", {2, 32, 16, 0x00FF00}), 0);
  EXPECT_EQ(BitmapReadPixel(Picture(2)->current.bitmap, 31, 15, 0) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(CallN("CopyBGPic", {2, 2}), ERR_WRONGUSAGE);
  // A nil target asks for a picture without a number; the command then returns its identity as a
  // light userdata on top of the stack.
  ASSERT_EQ(Call("CopyBGPic",
                 [&] {
                   VmPushNumber(vm, 2);
                   VmPushNil(vm);
                 }),
            0);
  EXPECT_EQ(VmType(vm, -1), VM_TLIGHTUSERDATA);
  EXPECT_EQ(CallN("FreeBGPic", {9}), 0);
  // A picture turned brush and back keeps its pixels.
  ASSERT_EQ(CallN("BGPicToBrush", {2, 8}), 0);
  ASSERT_EQ(CallN("BrushToBGPic", {8, 3}), 0);
  EXPECT_EQ(Picture(3)->width, 32);
  EXPECT_EQ(BitmapReadPixel(Picture(3)->current.bitmap, 0, 0, 0) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(CallN("FreeBGPic", {2}), 0);
  EXPECT_EQ(Picture(2), nullptr);
}

TEST_F(BGPicCommandsTest, ShowsAndScales) {
  ASSERT_EQ(CallN("CreateBGPic", {4, 640, 480, 0x0000FF}), 0);
  // The new picture has the display's size, so showing it must not move the window.
  const int32_t x = display->x, y = display->y;
  ASSERT_EQ(CallN("DisplayBGPic", {4}), 0);
  EXPECT_EQ(display->bgpic, Picture(4));
  EXPECT_EQ(display->screenBitmap, Picture(4)->current.bitmap);
  EXPECT_EQ(display->x, x);
  EXPECT_EQ(display->y, y);
  EXPECT_EQ(CallN("ScaleBGPic", {4, 100, 100}), ERR_SCALEBGPIC);
  // Freed while shown: the ID is free at once, the picture stays shown.
  EXPECT_EQ(CallN("FreeBGPic", {4}), 0);
  EXPECT_EQ(Picture(4), nullptr);
  BGPicNode* freed = display->bgpic;
  ASSERT_NE(freed, nullptr);
  // Another size resizes the display; the old picture goes.
  ASSERT_EQ(CallN("CreateBGPic", {5, 320, 200}), 0);
  ASSERT_EQ(CallN("DisplayBGPic", {5}), 0);
  EXPECT_EQ(display->width, 320);
  EXPECT_EQ(display->height, 200);
  BGPicNode* gone = nullptr;
  // The node may be gone by now, so the test passes its address as a lookup key and never reads
  // through it.
  EXPECT_EQ(FindBGPic(ObjectID{0, freed}, &gone, FBG_PENDING), ERR_FINDARRAY);
  // A picture nobody shows scales, keeping its aspect ratio on request.
  ASSERT_EQ(CallN("CreateBGPic", {6, 320, 200}), 0);
  ASSERT_EQ(CallN("ScaleBGPic", {6, 100000, 100}), 0);
  // The height goes from 200 to 100, so the width follows as 320 * 100 / 200 = 160. The loaded set
  // keeps its 320 columns, apart from the scaled current set.
  EXPECT_EQ(Picture(6)->width, 160);
  EXPECT_EQ(Picture(6)->current.bitmap->width, 160);
  EXPECT_EQ(Picture(6)->loaded.bitmap->width, 320);
}

TEST_F(BGPicCommandsTest, LoadsWithOptions) {
  const std::string file = WritePicture();
  auto table = [&](std::initializer_list<std::pair<const char*, std::string>> rows) {
    // Copying an initializer_list does not copy its rows. They live until the end of the full
    // expression that calls table, so hand the result straight to Load and don't keep it in a
    // variable.
    return [this, rows] { PushOptions(rows); };
  };
  // Option values are decimal text: 16711935 is 0xFF00FF, and further down 16711680 is 0xFF0000
  // and 65280 is 0x00FF00.
  EXPECT_EQ(Load(1, file, table({{"loadalpha", "1"}, {"transparency", "16711935"}})), ERR_MASKNALPHA);
  EXPECT_EQ(Load(1, file, table({{"fillstyle", "4"}})), ERR_WRONGUSAGE);
  EXPECT_EQ(Load(1, file, table({{"loadalpha", "1"}, {"loadtransparency", "1"}})), ERR_WRONGUSAGE);
  EXPECT_EQ(Picture(1), nullptr);

  ASSERT_EQ(Load(1, file, table({{"loadalpha", "1"}})), 0);
  ASSERT_NE(Picture(1)->current.alpha, nullptr);
  // The picture over its fill colour: nothing transparent is left.
  ASSERT_EQ(Load(2, file, table({{"loadalpha", "1"}, {"fillstyle", "1"}, {"fillcolor", "16711680"}})), 0);
  BGPicNode* filled = Picture(2);
  EXPECT_EQ(filled->current.alpha, nullptr);
  EXPECT_EQ(filled->current.mask, nullptr);
  EXPECT_EQ(BitmapReadPixel(filled->current.bitmap, 0, 0, 0) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(BitmapReadPixel(filled->current.bitmap, 1, 0, 0) & 0xFFFFFF, 0xFF0000u);
  // Over a gradient: the transparent pixel shows what CreateGradientBGPic
  // makes of the same gradient.
  ASSERT_EQ(Load(5, file,
                 table({{"loadalpha", "1"},
                        {"fillstyle", "2"},
                        {"gradientstartcolor", "16711680"},
                        {"gradientendcolor", "65280"},
                        {"gradientangle", "90"}})),
            0);
  ASSERT_EQ(CallN("CreateGradientBGPic", {6, 2, 0xFF0000, 0x00FF00, 2, 1, 90}), 0);
  EXPECT_EQ(BitmapReadPixel(Picture(5)->current.bitmap, 1, 0, 0) & 0xFFFFFF,
            BitmapReadPixel(Picture(6)->current.bitmap, 1, 0, 0) & 0xFFFFFF);
  // Shows that the gradient has really moved on at column 1; otherwise a plain fill in the start
  // colour would pass the comparison above.
  EXPECT_NE(BitmapReadPixel(Picture(6)->current.bitmap, 1, 0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(BitmapReadPixel(Picture(5)->current.bitmap, 0, 0, 0) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(Picture(5)->fill.kind, BGFILL_GRADIENT);
  // Over a texture brush tiled from its offsets; a missing brush makes
  // nothing.
  ASSERT_EQ(CallN("CreateBrush", {7, 2, 1}), 0);
  BrushNode* tile = nullptr;
  ASSERT_EQ(FindBrush(vm, ObjectID{7, nullptr}, &tile, 0), 0);
  BitmapWritePixel(tile->bitmap, 0, 0, 0x112233, 0);
  BitmapWritePixel(tile->bitmap, 1, 0, 0x445566, 0);
  // The transparent pixel is at column 1. Offset 0 shows the tile's column 1 there; offset 1
  // shifts the two-column tile by one, so its column 0 shows. The second round loads over ID 8
  // while it is in use.
  for (auto [offset, colour] : {std::pair{"0", 0x445566u}, std::pair{"1", 0x112233u}}) {
    ASSERT_EQ(
        Load(8, file,
             table({{"loadalpha", "1"}, {"fillstyle", "3"}, {"texturebrush", "7"}, {"texturex", offset}})),
        0);
    EXPECT_EQ(BitmapReadPixel(Picture(8)->current.bitmap, 1, 0, 0) & 0xFFFFFF, colour) << offset;
  }
  EXPECT_EQ(Load(9, file, table({{"loadalpha", "1"}, {"fillstyle", "3"}, {"texturebrush", "99"}})),
            ERR_FINDBRUSH);
  EXPECT_EQ(Picture(9), nullptr);

  // With four arguments both the third and the palette count; a palette
  // ends at its first -1.
  ASSERT_EQ(Load(3, file,
                 [&] {
                   PushOptions({{"transparency", "255"}});
                   VmNewTable(vm);
                   // Entries 0 to 3 hold 0x101010 to 0x404040, entry 4 is the -1 and entry 5 holds
                   // 0x606060, which must not count: the palette has 4 colours.
                   for (int i = 0; i < 6; ++i) {
                     VmPushNumber(vm, i);
                     VmPushNumber(vm, i == 4 ? -1 : 0x101010 * (i + 1));
                     VmSetTable(vm, -3);
                   }
                 }),
            0);
  EXPECT_EQ(Picture(3)->paletteCount, 4);
  EXPECT_EQ(Picture(3)->palette[3], 0x404040u);
  EXPECT_EQ(Picture(3)->transparentColor, 255u);
  EXPECT_EQ(Load(4, dir / "missing.png"), ERR_READFILE);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(BGPicCommandsTest, AttributesOfPicturesAndBrushes) {
  ASSERT_EQ(CallN("CreateBGPic", {2, 32, 16}), 0);
  ASSERT_EQ(CallN("BGPicToBrush", {2, 4}), 0);
  struct Case {
    double type, id, attribute, want;
  };
  // The count is asked with ID 99, which no brush has, and still answers 2: brush 1 from SetUp and
  // brush 4 made above. Brush 4 has picture 2's width of 32.
  const Case cases[] = {
      {OBJ_BGPIC, 2, ATTRWIDTH, 32},      {OBJ_BGPIC, 2, ATTRHEIGHT, 16},  {OBJ_BGPIC, 2, ATTRHASMASK, 0},
      {OBJ_BGPIC, 2, ATTRCLIPREGION, -1}, {OBJ_BRUSH, 4, ATTRWIDTH, 32},   {OBJ_BRUSH, 4, ATTRHASALPHA, 0},
      {OBJ_BRUSH, 4, ATTRHARDWARE, 0},    {OBJ_BRUSH, 4, ATTRDISPLAY, -1}, {OBJ_BRUSH, 1, ATTRHEIGHT, 50},
      {OBJ_BRUSH, 99, ATTRCOUNT, 2},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(CallN("GetAttribute", {c.type, c.id, c.attribute}), 0) << c.type << " " << c.attribute;
    // GetAttribute leaves its value on top of the stack, so it is read before the next command
    // runs.
    EXPECT_EQ(VmToNumber(vm, -1), c.want) << c.type << " " << c.attribute;
  }
  EXPECT_EQ(CallN("GetAttribute", {OBJ_BRUSH, 7, ATTRWIDTH}), ERR_FINDBRUSH);
  EXPECT_EQ(CallN("GetAttribute", {OBJ_BGPIC, 7, ATTRWIDTH}), ERR_FINDBGPIC);
  EXPECT_EQ(CallN("GetAttribute", {OBJ_BGPIC, 2, ATTRFRAMEDELAY}), ERR_UNKNOWNATTR);
}

}  // namespace
}  // namespace qz
