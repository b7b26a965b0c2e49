// The brush library's commands called as a script calls them, on an open
// display with the fake adapter; pixels read back from the brushes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "display/attributes.h"
#include "pictures/pictures.h"
#include "plugins/plugins.h"
#include "raster/bitmap.h"
#include "raster/distort.h"
#include "raster/primitives.h"
#include "runtime/object_registry.h"
#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/png_fixture.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using Rows = std::initializer_list<std::pair<const char*, std::string>>;

// Fixture for driving the brush commands through the VM as a script would, then looking at the
// stored node directly. A test can therefore check the command's error code and the resulting
// bitmap, mask or alpha separately. The fixture opens a 320 x 200 display, and gtest builds a
// fresh object for each test, so brush numbers can be reused from test to test.
class BrushCommandsTest : public test::GraphicsLibFixture {
 protected:
  BrushCommandsTest() : GraphicsLibFixture(0, 320, 200) {}

  // The lookup's error code is dropped, so a missing brush shows as a null pointer, which several
  // tests compare against. Px and Make dereference the result and need a brush that exists.
  BrushNode* Brush(int id) {
    BrushNode* b = nullptr;
    FindBrush(vm, ObjectID{id, nullptr}, &b, FB_PENDING | FB_ACCEPT_HARDWARE);
    return b;
  }
  // A brush of w x h whose pixel (x, y) is colour(x, y).
  void Make(int id, int w, int h, const std::function<uint32_t(int, int)>& colour, Rows rows = {}) {
    // The fourth number, 0, is the fill colour, and the options table follows it. A failed ASSERT
    // in a helper returns from the helper only, so the calling test carries on.
    ASSERT_EQ(Call("CreateBrush",
                   [&] {
                     for (double a : {double(id), double(w), double(h), 0.0}) VmPushNumber(vm, a);
                     PushOptions(rows);
                   }),
              0);
    // Looked up after the command, because creating a brush under a used number replaces the old
    // one. The pixels go straight into the bitmap, past the commands, so a mask or alpha channel
    // keeps the state CreateBrush gave it.
    BrushNode* b = Brush(id);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) BitmapWritePixel(b->bitmap, x, y, colour(x, y), 0);
  }
  // The top byte is cut off, so this compares colour alone and says nothing about visibility; Argb
  // with alpha true is for that.
  uint32_t Px(int id, int x, int y) { return BitmapReadPixel(Brush(id)->bitmap, x, y, 0) & 0xFFFFFF; }
  // The words come row by row, so pixel (x, y) is at y * width + x. With alpha false the top byte
  // is zero: opaque red reads 0xFF0000, not 0xFFFF0000.
  std::vector<uint32_t> Argb(int id, bool alpha) {
    std::vector<uint32_t> out = BrushArgb(id, alpha);
    EXPECT_FALSE(out.empty()) << "BrushToRGBArray(" << id << ")";
    return out;
  }
  // Pushes a list {v0, v1, ...} from index 0.
  void PushList(const std::vector<double>& values) {
    VmNewTable(vm);
    for (size_t i = 0; i < values.size(); ++i) {
      VmPushNumber(vm, values[i]);
      // With the value on top, the table is at -2. The store takes the value off, so the table is
      // on top again for the next round and is the one thing left on the stack at the end.
      VmRawSetI(vm, -2, static_cast<int>(i));
    }
  }
  // Pixels are ARGB words, row by row. The path is returned even if saving failed; the EXPECT has
  // then already marked the test as failed.
  std::string WritePng(const char* name, const std::vector<uint32_t>& pixels, int w, int h, bool alpha) {
    const std::string path = dir / name;
    EXPECT_EQ(test::SavePngFile(path, pixels.data(), w, h, alpha), 0);
    return path;
  }
  // Returns the command's error code without checking it, so the same helper serves refused loads
  // and successful ones.
  int Load(double id, const std::string& file, Rows rows) {
    return Call("LoadBrush", [&] {
      VmPushNumber(vm, id);
      VmPushString(vm, file.c_str());
      PushOptions(rows);
    });
  }
  testsupport::TempDir dir;
};

// The split is at column 50 whatever the brush's width. A brush 100 wide is half red and half
// blue, while the 8 x 8 and 4 x 2 ones made with it are red all over.
uint32_t Halves(int x, int) { return x < 50 ? 0xFF0000 : 0x0000FF; }

TEST_F(BrushCommandsTest, CreateBrushSizesKindsAndAutomaticIds) {
  EXPECT_EQ(CallN("CreateBrush", {1, 0, 10}), ERR_BADDIMENSIONS);
  // Both sides are positive, so this passes the check for dimensions and fails later, at the
  // bitmap of 10,000,000,000 pixels, with a different error.
  EXPECT_EQ(CallN("CreateBrush", {1, 100000, 100000}), ERR_BITMAP);
  EXPECT_EQ(Call("CreateBrush",
                 [&] {
                   for (double a : {1.0, 10.0, 10.0, 0.0}) VmPushNumber(vm, a);
                   PushOptions({{"mask", "1"}, {"alphachannel", "1"}});
                 }),
            ERR_WRONGUSAGE);
  // None of the three refusals may leave a brush behind under the number.
  EXPECT_EQ(Brush(1), nullptr);
  Make(2, 4, 3, [](int, int) { return 0x123456; }, {{"mask", "1"}});
  EXPECT_EQ(Brush(2)->keyColor, kBlankMaskKeyColor);
  // (3, 2) is the last pixel of the 4 x 3 mask. A fresh mask without "clear" is 1, visible, up to
  // its end.
  EXPECT_EQ(BitmapReadPixel(Brush(2)->mask, 3, 2, 1), 1u);
  Make(3, 4, 3, [](int, int) { return 0; }, {{"alphachannel", "1"}, {"clear", "1"}});
  // Index 11 is the last of the 4 x 3 pixels. "clear" sets its alpha to 0 and the colour is black,
  // so the whole word is 0.
  EXPECT_EQ(Argb(3, true)[11], 0u);
  ASSERT_EQ(Call("CreateBrush",
                 [&] {
                   // Nil in place of a number asks for an automatic ID. The command then leaves a
                   // light userdata on the stack, and the brush is found by that pointer with the
                   // number 0.
                   VmPushNil(vm);
                   VmPushNumber(vm, 5);
                   VmPushNumber(vm, 5);
                   VmPushNumber(vm, 0x00FF00);
                 }),
            0);
  ASSERT_EQ(VmType(vm, -1), VM_TLIGHTUSERDATA);
  BrushNode* automatic = nullptr;
  ASSERT_EQ(FindBrush(vm, ObjectID{0, VmToUserdata(vm, -1)}, &automatic, 0), 0);
  EXPECT_EQ(BitmapReadPixel(automatic->bitmap, 4, 4, 0) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(BrushCommandsTest, LoadBrushOptionsAndTheRectangleKept) {
  // 4 x 3: every pixel its own colour, alpha falling along the row.
  std::vector<uint32_t> pixels;
  // Alpha runs 255, 195, 135, 75 along each row, and the grey level is 0x10 times the pixel's
  // index. Index 5, at (1, 1), is 0xC3505050. The highest index, 11, gives 0xB0B0B0, so no channel
  // carries into the next.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      pixels.push_back((uint32_t(255 - 60 * x) << 24) | uint32_t(0x101010 * (y * 4 + x)));
  const std::string file = WritePng("a.png", pixels, 4, 3, true);
  struct Case {
    Rows rows;
    int err;
  };
  // Alpha and a transparent colour exclude each other in several combinations, each with its own
  // error. For the rectangle, x = 4 and y = 3 are the first column and row outside the 4 x 3
  // picture.
  const Case refused[] = {
      {{{"loadalpha", "1"}, {"transparency", "16711935"}}, ERR_MASKNALPHA},
      {{{"globalalpha", "10"}, {"transparency", "255"}}, ERR_MASKNALPHA},
      {{{"loadalpha", "1"}, {"loadtransparency", "1"}}, ERR_WRONGUSAGE},
      {{{"loadtransparency", "1"}, {"transparency", "255"}}, ERR_WRONGUSAGE},
      {{{"x", "-1"}}, ERR_NEGCOORDS},
      {{{"x", "4"}}, ERR_COORDSRANGE},
      {{{"y", "3"}}, ERR_COORDSRANGE},
  };
  for (const Case& c : refused) EXPECT_EQ(Load(1, file, c.rows), c.err);
  EXPECT_EQ(Brush(1), nullptr);

  ASSERT_EQ(Load(1, file, {{"loadalpha", "1"}}), 0);
  EXPECT_EQ(Argb(1, true), pixels);
  // A part: the rest of the picture from (1, 1), width and height 0.
  ASSERT_EQ(Load(2, file, {{"x", "1"}, {"y", "1"}}), 0);
  ASSERT_EQ(Brush(2)->width, 3);
  ASSERT_EQ(Brush(2)->height, 2);
  // The part starts at (1, 1), which is index 1 * 4 + 1 = 5 of the picture, and its last pixel (2,
  // 1) is the picture's (3, 2), index 11.
  EXPECT_EQ(Px(2, 0, 0), pixels[5] & 0xFFFFFF);
  EXPECT_EQ(Px(2, 2, 1), pixels[11] & 0xFFFFFF);
  EXPECT_EQ(Brush(2)->alpha, nullptr);
  // A global level multiplies the loaded alpha.
  ASSERT_EQ(Load(3, file, {{"loadalpha", "1"}, {"globalalpha", "128"}}), 0);
  // Pixel 1 was loaded with alpha 195. 195 * 128 / 255 is 97.88, and the integer division expects
  // it rounded down to 97.
  EXPECT_EQ(Argb(3, true)[1] >> 24, uint32_t(195 * 128 / 255));
  // A transparent colour makes a mask.
  ASSERT_EQ(Load(4, file, {{"transparency", "1052688"}}), 0);
  ASSERT_NE(Brush(4)->mask, nullptr);
  EXPECT_EQ(BitmapReadPixel(Brush(4)->mask, 1, 0, 1), 0u);
  EXPECT_EQ(BitmapReadPixel(Brush(4)->mask, 2, 0, 1), 1u);
  // Scaled while loading with "smoothscale": the same pixels as the picture
  // loaded whole and scaled smoothly afterwards; without it, nearest pixels.
  ASSERT_EQ(
      Load(5, file, {{"loadalpha", "1"}, {"scalewidth", "9"}, {"scaleheight", "7"}, {"smoothscale", "1"}}),
      0);
  ASSERT_EQ(Load(6, file, {{"loadalpha", "1"}}), 0);
  ASSERT_EQ(CallN("ScaleBrush", {6, 9, 7, 1}), 0);
  EXPECT_EQ(Argb(5, true), Argb(6, true));
  ASSERT_EQ(Load(7, file, {{"loadalpha", "1"}, {"scalewidth", "9"}, {"scaleheight", "7"}}), 0);
  // Guards the comparison above: if smooth and nearest scaling gave equal pixels here, the match
  // of brushes 5 and 6 would prove nothing about "smoothscale".
  EXPECT_NE(Argb(7, true), Argb(5, true));
  // A failed load has already freed the brush of that number.
  EXPECT_EQ(Load(1, dir / "missing.png", {}), ERR_READFILE);
  EXPECT_EQ(Brush(1), nullptr);
}

TEST_F(BrushCommandsTest, ArgbTablesBothWaysAndTheirErrors) {
  // The alpha values include 0, 1, 0x7F, 0x80 and 0xFF. The second word is fully transparent yet
  // has a colour, and that colour must survive the way into the brush and back.
  const std::vector<double> words = {double(0x80FF0000u), double(0x0000FF00u), double(0xFF0000FFu),
                                     double(0x7F123456u), double(0xFFABCDEFu), double(0x01000001u)};
  ASSERT_EQ(Call("RGBArrayToBrush",
                 [&] {
                   VmPushNumber(vm, 1);
                   PushList(words);
                   for (double a : {3.0, 2.0, -1.0, 1.0}) VmPushNumber(vm, a);
                 }),
            0);
  std::vector<uint32_t> back = Argb(1, true);
  ASSERT_EQ(back.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(back[i], uint32_t(words[i])) << i;
  EXPECT_EQ(Argb(1, false)[0], 0xFF0000u);
  // A short table or a stray value leaves the old brush alone.
  BrushNode* before = Brush(1);
  // The stray string overwrites element 1 after the list is complete, so the table keeps its
  // length and only the type of one entry is wrong.
  auto convert = [&](const std::vector<double>& list, const char* stray) {
    return Call("RGBArrayToBrush", [&] {
      VmPushNumber(vm, 1);
      PushList(list);
      if (stray != nullptr) {
        VmPushString(vm, stray);
        VmRawSetI(vm, -2, 1);
      }
      VmPushNumber(vm, 3);
      VmPushNumber(vm, 2);
    });
  };
  // 3 x 2 pixels need six words and the list has five.
  EXPECT_EQ(convert({1, 2, 3, 4, 5}, nullptr), ERR_MISSINGPARAMTR);
  EXPECT_EQ(convert(words, "red"), ERR_NUMTABLEARG);
  // The same node must still be registered, which means the table is read and checked completely
  // before the brush of that number is replaced.
  EXPECT_EQ(Brush(1), before);
  EXPECT_EQ(Call("RGBArrayToBrush",
                 [&] {
                   VmPushNumber(vm, 1);
                   PushList(words);
                   VmPushNumber(vm, 0);
                   VmPushNumber(vm, 2);
                 }),
            ERR_BADDIMENSIONS);
}

TEST_F(BrushCommandsTest, CopyFreeShadowBorderAndConvert) {
  Make(1, 100, 50, Halves);
  // Source and destination are the same brush, which is refused. CreateShadowBrush and
  // ConvertToBrush refuse it below as well.
  EXPECT_EQ(CallN("CopyBrush", {1, 1}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("FreeBrush", {99}), ERR_FINDBRUSH);
  ASSERT_EQ(CallN("CopyBrush", {1, 2}), 0);
  EXPECT_EQ(Px(2, 99, 49), 0x0000FFu);

  EXPECT_EQ(CallN("CreateShadowBrush", {3, 1, 0, 0.5}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("CreateShadowBrush", {1, 1, 0}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("CreateShadowBrush", {3, 1, 0, 1e9}), ERR_WRONGUSAGE);
  ASSERT_EQ(CallN("CreateShadowBrush", {3, 1, 0x40FF00FF, 5}), 0);
  // The size 5 is added on every side: 100 + 2 * 5 = 110 and 50 + 2 * 5 = 60.
  EXPECT_EQ(Brush(3)->width, 110);
  EXPECT_EQ(Brush(3)->height, 60);
  EXPECT_EQ(Px(3, 0, 0), 0xFF00FFu);
  ASSERT_NE(Brush(3)->alpha, nullptr);
  // Inside the shape the shadow is as opaque as the colour asks.
  EXPECT_NEAR(double(Argb(3, true)[30 * 110 + 55] >> 24), 255 - 0x40, 1);
  EXPECT_LT(Argb(3, true)[0] >> 24, 8u);
  // A border of a brush without mask or alpha has no alpha of its own.
  ASSERT_EQ(CallN("CreateBorderBrush", {4, 1, 0xFFFFFF, 2}), 0);
  EXPECT_EQ(Brush(4)->alpha, nullptr);
  // A border of 2 on both sides: 100 + 2 * 2 = 104.
  EXPECT_EQ(Brush(4)->width, 104);

  struct Case {
    std::vector<double> args;
    int err;
  };
  // The arguments are source type, source number and destination number. A brush onto itself and
  // an unknown type are usage errors; a known type whose object does not exist gives the error of
  // that type.
  const Case cases[] = {
      {{OBJ_BRUSH, 1, 1}, ERR_WRONGUSAGE}, {{99, 1, 2}, ERR_WRONGUSAGE},
      {{OBJ_LAYER, 1, 2}, ERR_NOLAYERS},   {{OBJ_ANIM, 1, 2}, ERR_FINDANIM},
      {{OBJ_BGPIC, 7, 2}, ERR_FINDBGPIC},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call("ConvertToBrush",
                   [&] {
                     for (double a : c.args) VmPushNumber(vm, a);
                   }),
              c.err)
        << c.args[0];
  }
  // The vector-path form checks its items first.
  auto paths = [&](const std::function<void()>& push) {
    return Call("ConvertToBrush", [&] {
      VmPushNumber(vm, OBJ_VECTORPATH);
      push();
      VmPushNumber(vm, 5);
    });
  };
  EXPECT_EQ(paths([&] { VmNewTable(vm); }), ERR_EMPTYTABLE);
  EXPECT_EQ(paths([&] { PushList({1}); }), ERR_TABEXPECTED3);
  // Builds a list whose element 0 is a table with "x" but no "id". PushOptions leaves the inner
  // table on top, so the outer one is at -2 for the store.
  EXPECT_EQ(paths([&] {
              VmNewTable(vm);
              PushOptions({{"x", "1"}});
              VmRawSetI(vm, -2, 0);
            }),
            ERR_MISSINGFIELD);
  // The error code says only that a field is missing; the detail text carries the name of that
  // field.
  EXPECT_STREQ(GetErrorDetail(), "id");
  ASSERT_EQ(CallN("CreateBGPic", {1, 8, 4, 0x00FF00}), 0);
  ASSERT_EQ(CallN("GetBrushLink", {6, OBJ_BGPIC, 1}), 0);
  EXPECT_EQ(Px(6, 7, 3), 0x00FF00u);
  ASSERT_EQ(CallN("ConvertToBrush", {OBJ_BRUSH, 1, 7}), 0);
  EXPECT_EQ(Px(7, 0, 0), 0xFF0000u);
}

TEST_F(BrushCommandsTest, SavedPngReloadsIdentically) {
  // Each pixel gets its own colour. The largest values, 8 * 0x1C = 0xE0 in red and 4 * 0x33 = 0xCC
  // in green, stay within their bytes, so no channel spills into another.
  Make(1, 9, 5, [](int x, int y) { return uint32_t(x * 0x1C0000 + y * 0x3300 + 7); },
       {{"alphachannel", "1"}});
  // Gives one pixel a partial alpha: 60 is 0x3C, so pixel (2, 3), index 3 * 9 + 2, is expected
  // below as 0x3CABCDEF. A save that kept only opaque or transparent would fail there.
  ASSERT_EQ(CallN("WriteBrushPixel", {1, 2, 3, 0xABCDEF, 60}), 0);
  const std::string file = dir / "saved.png";
  ASSERT_EQ(Call("SaveBrush",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushString(vm, file.c_str());
                   VmPushNumber(vm, 0);
                   VmPushNumber(vm, IMGFMT_PNG);
                 }),
            0);
  ASSERT_EQ(Load(2, file, {{"loadalpha", "1"}}), 0);
  EXPECT_EQ(Argb(2, true), Argb(1, true));
  EXPECT_EQ(Argb(2, true)[3 * 9 + 2], 0x3CABCDEFu);
  EXPECT_EQ(Call("SaveBrush",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushString(vm, file.c_str());
                   VmPushNumber(vm, 0);
                   VmPushNumber(vm, 9);
                 }),
            ERR_UNKNOWNIMGOUT);
  EXPECT_EQ(Call("SaveBrush",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushString(vm, file.c_str());
                   VmPushNumber(vm, 0);
                   VmPushNumber(vm, IMGFMT_GIF);
                   // A GIF palette has at most 256 entries, so 257 is just past the limit.
                   PushOptions({{"colors", "257"}});
                 }),
            ERR_WRONGUSAGE);
  // A GIF keeps the brush's transparent pixels as the third argument's
  // colour.
  const std::string gif = dir / "saved.gif";
  ASSERT_EQ(Call("SaveBrush",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushString(vm, gif.c_str());
                   VmPushNumber(vm, 0x00FF00);
                   VmPushNumber(vm, IMGFMT_GIF);
                 }),
            0);
  // Loaded without options, so the stored colours are read plainly. Pixel (2, 3) had alpha 60 and
  // counts as transparent for a GIF, which has no partial alpha, so it shows the colour 0x00FF00.
  // The 45 pixels fit in one palette, so the others come back exactly.
  ASSERT_EQ(Load(3, gif, {}), 0);
  EXPECT_EQ(Px(3, 2, 3), 0x00FF00u);
  EXPECT_EQ(Px(3, 0, 0), 0x000007u);
  EXPECT_EQ(Px(3, 1, 0), Px(1, 1, 0));
}

// The loader that read a picture is named by ATTRLOADER, and copies and
// conversions keep it.
TEST_F(BrushCommandsTest, LoaderNameFollowsTheImage) {
  const std::string plugin = dir / "maker.qzp";
  ASSERT_TRUE(testsupport::InstallTestPlugin("probe", plugin, "name maker\ncaps 4\n"));
  PluginListNode* node = nullptr;
  ASSERT_EQ(GetPluginByName(plugin.c_str(), false, &node, nullptr), 0);
  // A failed ASSERT returns from the test body at once; the destructor unloads the plugin on that
  // way out too.
  struct Unload {
    ~Unload() { UnloadAllPlugins(); }
  } unload;
  const std::string rast = dir / "r.rast";
  testsupport::WriteFile(rast, "RAST 8 4\n");
  const std::string png = WritePng("p.png", {0xFF102030, 0xFF405060}, 2, 1, false);
  // Failures come back as text instead of an assertion, so a mismatch in the table below prints
  // what went wrong beside the expected name.
  auto loader = [&](int type, int id) -> std::string {
    if (CallN("GetAttribute", {double(type), double(id), ATTRLOADER}) != 0) return "error";
    return VmType(vm, -1) == VM_TSTRING ? VmToString(vm, -1) : "not a string";
  };
  // Builds chains of different length from the plugin's picture. The longest ends in brush 6:
  // BGPic 2 is loaded, copied to BGPic 3, and that is converted to a brush. Brush 2 comes from a
  // PNG and brush 4 from no file at all, and both must report "inbuilt".
  ASSERT_EQ(Load(1, rast, {}), 0);
  ASSERT_EQ(Load(2, png, {}), 0);
  ASSERT_EQ(CallN("CopyBrush", {1, 3}), 0);
  ASSERT_EQ(CallN("CreateBrush", {4, 2, 2}), 0);
  ASSERT_EQ(CallN("BrushToBGPic", {1, 1}), 0);
  ASSERT_EQ(Call("LoadBGPic",
                 [&] {
                   VmPushNumber(vm, 2);
                   VmPushString(vm, rast.c_str());
                 }),
            0);
  ASSERT_EQ(CallN("CopyBGPic", {2, 3}), 0);
  ASSERT_EQ(CallN("BGPicToBrush", {2, 5}), 0);
  ASSERT_EQ(CallN("ConvertToBrush", {OBJ_BGPIC, 3, 6}), 0);
  const struct {
    int type, id;
    const char* name;
  } cases[] = {
      {OBJ_BRUSH, 1, "maker"},   {OBJ_BRUSH, 2, "inbuilt"}, {OBJ_BRUSH, 3, "maker"},
      {OBJ_BRUSH, 4, "inbuilt"}, {OBJ_BRUSH, 5, "maker"},   {OBJ_BRUSH, 6, "maker"},
      {OBJ_BGPIC, 1, "maker"},   {OBJ_BGPIC, 2, "maker"},   {OBJ_BGPIC, 3, "maker"},
  };
  for (const auto& c : cases) EXPECT_EQ(loader(c.type, c.id), c.name) << c.type << " " << c.id;
}

// A picture a vector loader opened stays a vector brush: scaled, it is drawn
// again by the loader at the new size, equal to the loader's own picture at
// that size (a disc filling its box), not resampled pixels.
TEST_F(BrushCommandsTest, VectorBrushesScaleThroughTheirLoader) {
  const std::string plugin = dir / "discs.qzp";
  ASSERT_TRUE(testsupport::InstallTestPlugin("probe", plugin, "name discs\ncaps 4\n"));
  PluginListNode* node = nullptr;
  ASSERT_EQ(GetPluginByName(plugin.c_str(), false, &node, nullptr), 0);
  // This local is destroyed when the test body ends, before the fixture is torn down. Brushes that
  // still need the loader must therefore be freed inside the body, as the last lines do.
  struct Unload {
    ~Unload() { UnloadAllPlugins(); }
  } unload;
  const std::string disc = dir / "d.disc";
  testsupport::WriteFile(disc, "DISC 64 64\n");
  ASSERT_EQ(Load(1, disc, {{"loadalpha", "1"}}), 0);
  ASSERT_EQ(Brush(1)->vectorKind, uint32_t{BRUSH_VECTOR});
  EXPECT_EQ(Brush(1)->width, 64);
  // The sides grow by different factors, 64 to 200 and 64 to 100, so the disc must become an
  // ellipse. Brush 2 has the loader draw that size directly and serves as the reference.
  ASSERT_EQ(CallN("ScaleBrush", {1, 200, 100}), 0);
  ASSERT_EQ(Load(2, disc, {{"loadalpha", "1"}, {"scalewidth", "200"}, {"scaleheight", "100"}}), 0);
  const std::vector<uint32_t> scaled = Argb(1, true), loaded = Argb(2, true);
  ASSERT_EQ(scaled.size(), 20000u);
  EXPECT_EQ(scaled, loaded);
  int mismatches = 0, inside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      // Tests the pixel's centre against an ellipse around (100, 50) with radii 100 and 50. Pixel
      // (0, 0) gives dx = -0.995 and dy = -0.99, a sum near 1.97, so it lies outside and 0 is
      // wanted.
      const double dx = (x + 0.5 - 100.0) / 100.0, dy = (y + 0.5 - 50.0) / 50.0;
      const uint32_t want = dx * dx + dy * dy <= 1.0 ? 0xFFFF0000u : 0u;
      inside += want != 0;
      // A pixel with alpha 0 counts as 0 whatever colour it holds, so colour left in invisible
      // pixels is no mismatch.
      mismatches +=
          (scaled[static_cast<size_t>(y) * 200 + x] >> 24 != 0 ? scaled[static_cast<size_t>(y) * 200 + x]
                                                               : 0u) != want;
    }
  EXPECT_EQ(mismatches, 0);
  // The ellipse covers about 3.14 * 100 * 50 = 15,700 pixels. The bound shows that the formula
  // really asked for a filled shape and did not match an empty picture.
  EXPECT_GT(inside, 15000);
  // Pixel edits refuse it.
  EXPECT_EQ(CallN("SetBrushTransparency", {1, 0}), ERR_BRUSHTYPE);
  // The loader's pictures go before the loader does.
  EXPECT_EQ(CallN("FreeBrush", {1}), 0);
  EXPECT_EQ(CallN("FreeBrush", {2}), 0);
}

TEST_F(BrushCommandsTest, GeometryCommands) {
  Make(1, 100, 50, Halves);
  EXPECT_EQ(Call("ScaleBrush",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushString(vm, "50%");
                   // A height of 100000 is no size here but asks for the height to follow the
                   // width: 50% of 100 is 50, and the 50 rows become 25 in proportion.
                   VmPushNumber(vm, 100000);
                 }),
            0);
  EXPECT_EQ(Brush(1)->width, 50);
  EXPECT_EQ(Brush(1)->height, 25);
  EXPECT_EQ(Call("ScaleBrush",
                 [&] {
                   VmPushNumber(vm, 1);
                   // 100000% of the present width 50 is 50,000, and the height follows to 25,000.
                   // That is too much for a bitmap, and the brush must keep its old size.
                   VmPushString(vm, "100000%");
                   VmPushNumber(vm, 100000);
                 }),
            ERR_BITMAP);
  EXPECT_EQ(Brush(1)->width, 50);
  // Sizes below any integer are no size at all, not a wrapped one.
  EXPECT_EQ(CallN("ScaleBrush", {1, -1e300, 10}), ERR_BADDIMENSIONS);
  EXPECT_EQ(CallN("ScaleBrush", {1, 10, -3e9}), ERR_BADDIMENSIONS);
  EXPECT_EQ(Brush(1)->width, 50);

  Make(2, 100, 50, Halves);
  ASSERT_EQ(CallN("RotateBrush", {2, 90}), 0);
  ASSERT_EQ(Brush(2)->width, 50);
  ASSERT_EQ(Brush(2)->height, 100);
  // A turn by 90 degrees counter-clockwise: the right half (blue) on top.
  EXPECT_EQ(Px(2, 10, 10), 0x0000FFu);
  EXPECT_EQ(Px(2, 10, 90), 0xFF0000u);
  // A zero factor would leave no picture. The matrix 1, 2, 2, 4 in the next call has the
  // determinant 1 * 4 - 2 * 2 = 0 and cannot be inverted, while 1e300 can be, but asks for an
  // impossible size.
  EXPECT_EQ(CallN("RotateBrush", {2, 30, 0}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("TransformBrush", {2, 1, 2, 2, 4}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("TransformBrush", {2, 1e300, 0, 0, 1}), ERR_BITMAP);
  EXPECT_EQ(CallN("RotateBrush", {2, NAN}), ERR_WRONGUSAGE);
  EXPECT_EQ(Brush(2)->height, 100);

  Make(3, 100, 50, Halves);
  ASSERT_EQ(CallN("FlipBrush", {3, 1}), 0);
  EXPECT_EQ(Px(3, 0, 0), 0x0000FFu);

  struct Crop {
    std::vector<double> args;
    int err, w, h;
  };
  // A rectangle that starts inside is cut at the edge: from x = 90 only 10 of the 50 columns asked
  // for exist. A start at x = 100 is already outside and an error.
  const Crop crops[] = {
      {{90, 0, 50, 10}, 0, 10, 10},
      {{0, 0, 0, 10}, ERR_BADDIMENSIONS, 0, 0},
      {{-1, 0, 5, 5}, ERR_NEGCOORDS, 0, 0},
      {{100, 0, 5, 5}, ERR_COORDSRANGE, 0, 0},
      {{-100000, -100000, 20, 10}, 0, 20, 10},  // centred
  };
  for (const Crop& c : crops) {
    // Made anew for each case, since a successful crop changes the brush the next case would start
    // from.
    Make(4, 100, 50, Halves);
    EXPECT_EQ(Call("CropBrush",
                   [&] {
                     VmPushNumber(vm, 4);
                     for (double a : c.args) VmPushNumber(vm, a);
                   }),
              c.err)
        << c.args[0];
    if (c.err != 0) continue;
    EXPECT_EQ(Brush(4)->width, c.w);
    EXPECT_EQ(Brush(4)->height, c.h);
  }
  // Reads the brush left by the last case, so the centred crop must stay last in the table. It
  // starts at (100 - 20) / 2 = 40, so column 9 is the old column 49, red, and column 10 is the old
  // 50, blue.
  EXPECT_EQ(Px(4, 9, 0), 0xFF0000u);  // the centred part straddles the halves
  EXPECT_EQ(Px(4, 10, 0), 0x0000FFu);
}

TEST_F(BrushCommandsTest, TrimFindsTheVisibleRectangle) {
  // An opaque 10 x 10 at (5, 7), seen through a mask and through an alpha channel.
  for (const char* kind : {"mask", "alphachannel"}) {
    // "clear" starts with everything invisible although the colour is white. The pixels written
    // next with alpha 255 are then the only visible ones, in either kind of brush.
    Make(1, 30, 30, [](int, int) { return 0xFFFFFF; }, {{kind, "1"}, {"clear", "1"}});
    for (int y = 7; y < 17; ++y)
      for (int x = 5; x < 15; ++x)
        ASSERT_EQ(CallN("WriteBrushPixel", {1, double(x), double(y), 0xFF, 255}), 0);
    ASSERT_EQ(CallN("TrimBrush", {1}), 0) << kind;
    // The command leaves two numbers, the cut on the left at -2 and the cut at the top at -1.
    EXPECT_EQ(VmToNumber(vm, -2), 5) << kind;
    EXPECT_EQ(VmToNumber(vm, -1), 7) << kind;
    EXPECT_EQ(Brush(1)->width, 10) << kind;
    EXPECT_EQ(Brush(1)->height, 10) << kind;
    EXPECT_EQ(Px(1, 0, 0), 0x0000FFu) << kind;
  }
  // Nothing to trim: unchanged, 0 and 0.
  Make(2, 8, 8, Halves);
  ASSERT_EQ(CallN("TrimBrush", {2}), 0);
  EXPECT_EQ(VmToNumber(vm, -2), 0);
  EXPECT_EQ(Brush(2)->width, 8);
  Make(3, 8, 8, Halves, {{"mask", "1"}, {"clear", "1"}});
  // With no visible pixel there is no rectangle to keep, so this is an error and not a brush of
  // size 0.
  EXPECT_EQ(CallN("TrimBrush", {3}), ERR_TRANSBRUSH);
}

TEST_F(BrushCommandsTest, MaskAndAlphaCommands) {
  Make(1, 4, 2, Halves, {{"alphachannel", "1"}});
  ASSERT_EQ(CallN("ReduceAlphaChannel", {1, 128}), 0);
  // The opaque 255 reduced at level 128 gives 128, and inverting turns that into 255 - 128 = 127.
  EXPECT_EQ(Argb(1, true)[0] >> 24, 128u);
  ASSERT_EQ(CallN("InvertAlphaChannel", {1}), 0);
  EXPECT_EQ(Argb(1, true)[0] >> 24, 127u);
  EXPECT_EQ(CallN("ReduceAlphaChannel", {1, 256}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("InvertMask", {1}), ERR_WRONGUSAGE);
  // 28 swaps the alpha channel for a mask and 30 takes the mask away again; a number such as 5 is
  // refused and leaves the mask in place for the next step.
  ASSERT_EQ(CallN("ChangeBrushTransparency", {1, 28}), 0);
  EXPECT_EQ(Brush(1)->alpha, nullptr);
  ASSERT_NE(Brush(1)->mask, nullptr);
  EXPECT_EQ(CallN("ChangeBrushTransparency", {1, 5}), ERR_WRONGUSAGE);
  ASSERT_EQ(CallN("ChangeBrushTransparency", {1, 30}), 0);
  EXPECT_EQ(Brush(1)->mask, nullptr);
  ASSERT_EQ(CallN("DeleteAlphaChannel", {1}), 0);
  EXPECT_EQ(CallN("ReduceAlphaChannel", {1, 128}), ERR_WRONGUSAGE);

  Make(2, 4, 1, [](int x, int) { return x == 2 ? 0x00FF00 : 0x000000; });
  ASSERT_EQ(CallN("SetBrushTransparency", {2, 0x00FF00}), 0);
  // Only pixel 2 matches the transparent colour. Its alpha becomes 0 while its colour stays
  // readable, so inverting the mask can bring it back as opaque green.
  EXPECT_EQ(Argb(2, true), (std::vector<uint32_t>{0xFF000000u, 0xFF000000u, 0x0000FF00u, 0xFF000000u}));
  ASSERT_EQ(CallN("InvertMask", {2}), 0);
  EXPECT_EQ(Argb(2, true)[2], 0xFF00FF00u);
  ASSERT_EQ(CallN("DeleteMask", {2}), 0);
  // Deleting the mask must also reset the key colour to 0xFFFFFFFF, or the brush would still name
  // a transparent colour without having a mask.
  EXPECT_EQ(Brush(2)->keyColor, 0xFFFFFFFFu);
  ASSERT_EQ(CallN("SetBrushTransparency", {2, 0}), 0);
  // The call before made a mask for black; -1 stands for no transparent colour and removes it.
  ASSERT_EQ(CallN("SetBrushTransparency", {2, -1}), 0);
  EXPECT_EQ(Brush(2)->mask, nullptr);
}

TEST_F(BrushCommandsTest, EffectChecksAndFailuresLeaveTheBrush) {
  Make(1, 20, 10, [](int x, int y) { return uint32_t(x * 0x0C0000 + y * 0x1500 + x * y); });
  const std::vector<uint32_t> before = Argb(1, false);
  struct Case {
    const char* name;
    std::vector<double> args;
    int err;
  };
  // Each call must fail and change nothing, because all of them work on the same brush and its
  // pixels are compared once, after the loop. The brush is 20 x 10, so a pixelate size of 11 is
  // one more than its smaller side.
  const Case cases[] = {
      {"QuantizeBrush", {1, 257}, ERR_WRONGUSAGE},
      {"QuantizeBrush", {1, 0}, ERR_WRONGUSAGE},
      {"PixelateBrush", {1, 0}, ERR_WRONGUSAGE},
      {"PixelateBrush", {1, 11}, ERR_WRONGUSAGE},
      {"ModulateBrush", {1, -1, 100, 100}, ERR_WRONGUSAGE},
      {"ModulateBrush", {1, 100, NAN, 100}, ERR_WRONGUSAGE},
      {"BlurBrush", {1, -1}, ERR_WRONGUSAGE},
      {"BlurBrush", {1, 1e9}, ERR_WRONGUSAGE},  // a kernel 2e9 wide
      {"BlurBrush", {1, 0, 1e6}, ERR_WRONGUSAGE},
      {"SharpenBrush", {1, -1}, ERR_WRONGUSAGE},
      {"CharcoalBrush", {1, -0.5}, ERR_WRONGUSAGE},
      {"OilPaintBrush", {1, INFINITY}, ERR_WRONGUSAGE},
      {"SwirlBrush", {1, NAN}, ERR_WRONGUSAGE},
      {"WaterRippleBrush", {1, NAN}, ERR_WRONGUSAGE},
      {"ContrastBrush", {1, -1}, ERR_WRONGUSAGE},
      {"BarrelDistortBrush", {1, NAN, 0, 0}, ERR_WRONGUSAGE},
      {"PolarDistortBrush", {1, 9999}, ERR_WRONGUSAGE},  // 20000 x 20000 pixels to resample
      // Counts the distortions do not take.
      {"BarrelDistortBrush", {1, 0.1, 0.2, 0.3}, ERR_WRONGUSAGE},
      {"BarrelDistortBrush", {1, 0.1, 0.2, 0.3, 1, 5}, ERR_WRONGUSAGE},
      {"BarrelDistortBrush", {1, 0.1, 0.2, 0.3, 1, 0.1, 0.2, 0.3}, ERR_WRONGUSAGE},
      {"BarrelDistortBrush", {1, 0.1, 0.2, 0.3, 1, 0.1, 0.2, 0.3, 1, 5}, ERR_WRONGUSAGE},
      {"PolarDistortBrush", {1, 8, 2, 5}, ERR_WRONGUSAGE},
      {"RasterizeBrush", {1}, ERR_WRONGUSAGE},
      {"TintBrush", {9, 0, 10}, ERR_FINDBRUSH},
      {"MixBrush", {1, 9, 10}, ERR_FINDBRUSH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.name,
                   [&] {
                     for (double a : c.args) VmPushNumber(vm, a);
                   }),
              c.err)
        << c.name;
  }
  EXPECT_EQ(Argb(1, false), before);
  EXPECT_EQ(Brush(1)->mask, nullptr);
  EXPECT_EQ(Brush(1)->alpha, nullptr);
  // The output's own brush is refused before anything is looked up.
  Display* d = Find(1);
  // Sets the state of a Select by hand: the output type together with a pointer to the brush's
  // head marks it as the display's target.
  d->outputType = OBJ_BRUSH;
  d->outputObject = &Brush(1)->head;
  EXPECT_EQ(CallN("InvertBrush", {1}), ERR_MODIFYABR);
  EXPECT_EQ(CallN("FreeBrush", {1}), ERR_MODIFYABR);
  // Put back before going on, since the commands below change brush 1 and would be refused while
  // the display still pointed at it.
  d->outputType = OBJ_DISPLAY;
  d->outputObject = nullptr;
  // A size equal to the smaller side is allowed.
  EXPECT_EQ(CallN("PixelateBrush", {1, 10}), 0);
  // Huge factors are held where the raster's integers end instead of
  // overflowing them: 1e308 works as 1e7 (ten million times), and a hue of
  // 1e308 turns in bounded steps; a ripple of amplitude 1e308 takes its
  // pixels from the edges.
  for (const int id : {3, 4})
    Make(id, 20, 10, [](int x, int y) { return uint32_t(x * 0x0C0000 + y * 0x1500 + x * y); });
  ASSERT_EQ(CallN("ModulateBrush", {3, 1e308, 1e308, 1e308}), 0);
  ASSERT_EQ(CallN("ModulateBrush", {4, 1e7, 1e7, 1e7}), 0);
  EXPECT_EQ(Argb(3, false), Argb(4, false));
  EXPECT_EQ(CallN("WaterRippleBrush", {1, 1e308, 1e308, -1e308, 1e308, -1e308}), 0);
  EXPECT_EQ(CallN("WaterRippleBrush", {1, 1, 1e308}), 0);

  Make(2, 20, 10, [](int x, int y) { return uint32_t(x * 0x0C0000 + y * 0x1500 + x * y); });
  ASSERT_EQ(CallN("QuantizeBrush", {2, 16}), 0);
  std::vector<uint32_t> q = Argb(2, false);
  // The set drops duplicates, so its size is the number of different colours left, at most the 16
  // asked for.
  EXPECT_LE(std::set<uint32_t>(q.begin(), q.end()).size(), 16u);
}

// A brush a display draws into is refused for changes and freeing; once
// the display is left, its Select has ended and the brush is free.
TEST_F(BrushCommandsTest, ADisplayLeftEndsItsSelect) {
  Make(1, 8, 8, [](int, int) { return 0xFF8040u; });
  ASSERT_EQ(CallN("SelectBrush", {1}), 0);
  ASSERT_EQ(Create(2, {{"width", "64"}, {"height", "48"}}), 0);
  // Opened without being selected, display 2 leaves display 1 drawing
  // into the brush: the brush is held.
  ASSERT_EQ(CallN("OpenDisplay", {2, 1}), 0);
  EXPECT_EQ(CallN("FreeBrush", {1}), ERR_MODIFYABR);
  EXPECT_EQ(CallN("InvertBrush", {1}), ERR_MODIFYABR);
  // Once display 1 is left, it draws into itself again and the brush is
  // free.
  ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
  EXPECT_EQ(Find(1)->outputType, uint32_t{OBJ_DISPLAY});
  EXPECT_EQ(Find(1)->outputObject, nullptr);
  EXPECT_EQ(CallN("InvertBrush", {1}), 0);
  ASSERT_EQ(CallN("SelectDisplay", {1}), 0);
  // Leaving display 1 has already ended its Select, so coming back to it does not resume one and
  // there is nothing to end.
  EXPECT_EQ(Call("EndSelect"), ERR_WRONGUSAGE);
  EXPECT_EQ(CallN("FreeBrush", {1}), 0);
  EXPECT_EQ(Brush(1), nullptr);
}

TEST_F(BrushCommandsTest, ReplaceColorsChangesOnlyThePairs) {
  // 0xFE0000 differs from the replaced red by a single step and must stay, which shows that the
  // match is exact.
  Make(1, 3, 1, [](int x, int) { return std::vector<uint32_t>{0xFF0000, 0xFE0000, 0x0000FF}[x]; });
  auto replace = [&](int id, const std::vector<double>& pairs) {
    return Call("ReplaceColors", [&] {
      VmPushNumber(vm, id);
      PushList(pairs);
    });
  };
  // One number is half a pair. Brush 99 does not exist either, so getting the usage error shows
  // which check comes first.
  EXPECT_EQ(replace(99, {0xFF0000}), ERR_WRONGUSAGE);  // checked before the lookup
  EXPECT_EQ(replace(99, {0xFF0000, 0x00FF00}), ERR_FINDBRUSH);
  ASSERT_EQ(replace(1, {0xFF0000, 0x00FF00}), 0);
  EXPECT_EQ(Argb(1, false), (std::vector<uint32_t>{0x00FF00, 0xFE0000, 0x0000FF}));
  ASSERT_EQ(replace(1, {}), 0);
  // A number that is no 32-bit word is no colour; -1.5 ends the list as -1.
  for (const double bad : {1e308, -1e308, double(NAN), 4294967296.0}) {
    // The bad number is tried as the new colour and as the old one. 4294967296 is 2^32, the first
    // value past a 32-bit word.
    EXPECT_EQ(replace(1, {0x0000FF, bad}), ERR_WRONGUSAGE) << bad;
    EXPECT_EQ(replace(1, {bad, 0x0000FF}), ERR_WRONGUSAGE) << bad;
  }
  // -1.5 is cut to -1, which ends the list at once. The later pair 0x0000FF to 0x00FF00 is never
  // applied, so the blue pixel stays blue.
  ASSERT_EQ(replace(1, {-1.5, 0x123456, 0x0000FF, 0x00FF00}), 0);
  EXPECT_EQ(Argb(1, false), (std::vector<uint32_t>{0x00FF00, 0xFE0000, 0x0000FF}));
}

TEST_F(BrushCommandsTest, PixelsAndFloodFill) {
  Make(1, 10, 10, [](int x, int y) { return (x == 0 || y == 0 || x == 9 || y == 9) ? 0xFF0000 : 0x000000; });
  // Column 10 is the first one outside. The colour, at -2, then reads 0xFFFFFFFF, which no 24-bit
  // colour equals. The alpha at -1 is -1 here, and also for an inside pixel of a brush with
  // neither mask nor alpha.
  ASSERT_EQ(CallN("ReadBrushPixel", {1, 10, 0}), 0);
  EXPECT_EQ(VmToNumber(vm, -2), 4294967295.0);
  EXPECT_EQ(VmToNumber(vm, -1), -1);
  ASSERT_EQ(CallN("ReadBrushPixel", {1, 0, 0}), 0);
  EXPECT_EQ(VmToNumber(vm, -2), 0xFF0000);
  EXPECT_EQ(VmToNumber(vm, -1), -1);
  EXPECT_EQ(CallN("FloodFill", {1, -1, 0, 0xFF0000, 0x00FF00}), ERR_NEGCOORDS);
  EXPECT_EQ(CallN("FloodFill", {1, 10, 0, 0xFF0000, 0x00FF00}), ERR_COORDSRANGE);
  // The fill starts on black at (4, 4) and spreads until it meets the border colour red. The 8 x 8
  // inside turns green and the frame, corners included, stays as it was.
  ASSERT_EQ(CallN("FloodFill", {1, 4, 4, 0xFF0000, 0x00FF00}), 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool frame = x == 0 || y == 0 || x == 9 || y == 9;
      EXPECT_EQ(Px(1, x, y), frame ? 0xFF0000u : 0x00FF00u) << x << "," << y;
    }
  // Writing outside is ignored; with an alpha a mask bit follows it.
  Make(2, 2, 2, Halves, {{"mask", "1"}});
  ASSERT_EQ(CallN("WriteBrushPixel", {2, 5, 5, 0xFFFFFF}), 0);
  // Alpha 0 clears the mask bit, yet the colour is still written: the read gives back 0x00FF00
  // together with 0.
  ASSERT_EQ(CallN("WriteBrushPixel", {2, 1, 1, 0x00FF00, 0}), 0);
  ASSERT_EQ(CallN("ReadBrushPixel", {2, 1, 1}), 0);
  EXPECT_EQ(VmToNumber(vm, -2), 0x00FF00);
  EXPECT_EQ(VmToNumber(vm, -1), 0);
}

TEST_F(BrushCommandsTest, DistortionsHandTheirParametersToTheRaster) {
  auto colour = [](int x, int y) { return uint32_t(x * 0x060000 + y * 0x0900 + 0x40); };
  struct Case {
    const char* name;
    std::vector<double> numbers;
    int32_t method;
    std::vector<double> expected;  // what the raster is handed
  };
  // The perspective's eight numbers are the four target corners. The raster wants each paired with
  // its source corner, taken from the 40 x 20 brush as 0 or 39 and 0 or 19: (0, 0) to (5, 3), (39,
  // 0) to (35, 0), (0, 19) to (0, 19) and (39, 19) to (38, 25).
  const Case cases[] = {
      // As many numbers as were given: what the ones left out stand for
      // (the barrel's centre, the arc's radii) is the raster's.
      {"BarrelDistortBrush", {0.1, 0.2, 0.3, 0}, DISTORT_BARREL, {0.1, 0.2, 0.3, 0}},
      {"BarrelDistortBrush", {0.1, 0.2, 0.3, 0.4, 5, 7}, DISTORT_BARREL, {0.1, 0.2, 0.3, 0.4, 5, 7}},
      {"PolarDistortBrush", {20, 0, 3, 4}, DISTORT_POLAR, {20, 0, 3, 4}},
      {"PolarDistortBrush", {20}, DISTORT_POLAR, {20}},
      {"ArcDistortBrush", {120, 10}, DISTORT_ARC, {120, 10}},
      {"PerspectiveDistortBrush",
       {5, 3, 35, 0, 0, 19, 38, 25},
       DISTORT_PERSPECTIVE,
       {0, 0, 5, 3, 39, 0, 35, 0, 0, 19, 0, 19, 39, 19, 38, 25}},
  };
  for (const Case& c : cases) {
    Make(1, 40, 20, colour);
    ASSERT_EQ(Call(c.name,
                   [&] {
                     VmPushNumber(vm, 1);
                     for (double a : c.numbers) VmPushNumber(vm, a);
                   }),
              0)
        << c.name;
    Make(2, 40, 20, colour);
    BrushNode* ref = Brush(2);
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t w = 0, h = 0;
    // Calls the raster directly on an equal brush with the expected numbers. Any parameter the
    // command changed, dropped or filled in itself would show as a different size or different
    // pixels.
    ASSERT_EQ(BitmapSetDistort(ref->bitmap, nullptr, nullptr, 40, 20, c.method, int32_t(c.expected.size()),
                               c.expected.data(), 0, &bitmap, &mask, &alpha, &w, &h),
              0);
    ASSERT_EQ(Brush(1)->width, w) << c.name;
    ASSERT_EQ(Brush(1)->height, h) << c.name;
    std::vector<uint32_t> got = Argb(1, true);
    uint32_t* want = BitmapSetToARGB(bitmap, mask, alpha, 0, 0, w, h);
    EXPECT_EQ(got, std::vector<uint32_t>(want, want + w * h)) << c.name;
    // The word array and the new bitmaps belong to the test. Mask and alpha are freed only if the
    // raster made them.
    MemFree(want);
    BitmapFree(bitmap);
    if (mask) MaskFree(mask);
    if (alpha) AlphaFree(alpha);
  }
}

TEST_F(BrushCommandsTest, GradientAndTexturedPicturesAndBrushes) {
  // Pushes the numbers and then lets the callback add the options table; "none" adds nothing, as
  // when a script leaves the table out.
  auto gradient = [&](const char* name, const std::vector<double>& args, const std::function<void()>& table) {
    return Call(name, [&] {
      for (double a : args) VmPushNumber(vm, a);
      table();
    });
  };
  auto none = [] {};
  // The list is captured by copy, so the returned function does not depend on the argument still
  // being alive when it runs.
  auto colours = [&](const std::vector<double>& list) {
    return [&, list] {
      VmNewTable(vm);
      // Builds a table with the field "colors". Key and list lie above the table, which is
      // therefore at -3 when they are stored.
      VmPushString(vm, "colors");
      PushList(list);
      VmSetTable(vm, -3);
    };
  };
  EXPECT_EQ(gradient("CreateGradientBGPic", {1, 2, 0, 0xFF, 0, 10}, none), ERR_BADDIMENSIONS);
  EXPECT_EQ(gradient("CreateGradientBGPic", {1, 2, 0, 0xFF, 10, 10, 0}, colours({0xFF, 0})), ERR_WRONGUSAGE);
  std::vector<double> many;
  // 65 pairs of colour and position, with positions rising evenly from 0 to 64 / 64 = 1. They are
  // all in range, so only the number of pairs can cause the error.
  for (int i = 0; i < 65; ++i) many.insert(many.end(), {double(i), i / 64.0});
  EXPECT_EQ(gradient("CreateGradientBGPic", {1, 2, 0, 0xFF, 10, 10, 0}, colours(many)), ERR_INTERNAL);
  EXPECT_EQ(gradient("CreateGradientBGPic", {1, 2, 0, 0xFF, 10, 10, 0}, colours({0xFF, 0, 0, 1.5})),
            ERR_WRONGUSAGE);
  EXPECT_EQ(gradient("CreateGradientBGPic", {1, 2, 0, 0xFF, 10, 10, 0}, colours({0xFF, 0, 0})),
            ERR_MISSINGPARAMTR);
  EXPECT_EQ(gradient("CreateGradientBGPic", {1, 3, 0, 0xFF, 10, 10},
                     [&] {
                       PushOptions({{"balance", "1.5"}});
                     }),
            ERR_WRONGUSAGE);
  EXPECT_EQ(gradient("CreateGradientBGPic", {1, 7, 0, 0xFF, 10, 10}, none), ERR_WRONGUSAGE);

  // Types 0 and 1 are linear gradients at 0 and 90 degrees.
  for (int type : {0, 1}) {
    ASSERT_EQ(gradient("CreateGradientBGPic", {2, double(type), 0x102030, 0xF0E0D0, 64, 48}, none), 0);
    Bitmap* ref = BitmapNew(64, 48, 0, nullptr);
    // The reference is drawn straight by the raster with the angle type * 90, so type 0 must equal
    // 0 degrees and type 1 must equal 90.
    GradientSpec spec{GRADIENT_LINEAR, 0x102030, 0xF0E0D0, 0, type * 90, nullptr, 0.5, 0.5, 0.5};
    ASSERT_EQ(DrawGradient(ref, 0, 0, 64, 48, &spec), 0);
    BGPicNode* p = nullptr;
    ASSERT_EQ(FindBGPic(ObjectID{2, nullptr}, &p, 0), 0);
    uint32_t* got = BitmapToARGB(p->current.bitmap, 0, 0, 64, 48);
    uint32_t* want = BitmapToARGB(ref, 0, 0, 64, 48);
    EXPECT_EQ(std::vector<uint32_t>(got, got + 64 * 48), std::vector<uint32_t>(want, want + 64 * 48)) << type;
    // The picture also has to remember that it was made as a gradient, not just hold its pixels.
    EXPECT_EQ(p->fill.kind, BGFILL_GRADIENT);
    MemFree(got);
    MemFree(want);
    BitmapFree(ref);
  }
  // The brush form makes the same picture.
  ASSERT_EQ(gradient("CreateGradientBrush", {3, 64, 48, 1, 0x102030, 0xF0E0D0}, none), 0);
  BGPicNode* picture = nullptr;
  ASSERT_EQ(FindBGPic(ObjectID{2, nullptr}, &picture, 0), 0);
  for (int x = 0; x < 64; x += 9)
    EXPECT_EQ(Px(3, x, 20), BitmapReadPixel(picture->current.bitmap, x, 20, 0) & 0xFFFFFF);
  // The ends of a row must differ, otherwise two flat pictures would also pass the comparison
  // above.
  EXPECT_NE(Px(3, 0, 5), Px(3, 63, 5));
  EXPECT_EQ(gradient("CreateGradientBrush", {3, 0, 48, 1, 0, 0}, none), ERR_BADDIMENSIONS);

  // A 10 x 10 brush repeated every 10 pixels from the offsets.
  Make(5, 10, 10, [](int x, int y) { return uint32_t(x * 0x100000 + y * 0x10); });
  ASSERT_EQ(CallN("CreateTexturedBGPic", {4, 5, 100, 100, 3, 4}), 0);
  ASSERT_EQ(CallN("CreateTexturedBrush", {6, 5, 100, 100, 3, 4}), 0);
  BGPicNode* tex = nullptr;
  ASSERT_EQ(FindBGPic(ObjectID{4, nullptr}, &tex, 0), 0);
  // Steps of 7 and 3 share no factor with 10, so the samples reach every row and column of the
  // tile without reading all 10,000 pixels.
  for (int y = 0; y < 100; y += 7)
    for (int x = 0; x < 100; x += 3) {
      // The offsets say which tile pixel lands at the top left: (0, 0) shows the brush's (3, 4),
      // and (9, 7) wraps to (12 % 10, 11 % 10) = (2, 1).
      const uint32_t want = Px(5, (x + 3) % 10, (y + 4) % 10);
      EXPECT_EQ(BitmapReadPixel(tex->current.bitmap, x, y, 0) & 0xFFFFFF, want) << x << "," << y;
      EXPECT_EQ(Px(6, x, y), want);
    }
  EXPECT_EQ(CallN("CreateTexturedBGPic", {4, 9, 100, 100}), ERR_FINDBRUSH);
  EXPECT_EQ(CallN("CreateTexturedBGPic", {4, 5, 0, 100}), ERR_BADDIMENSIONS);
}

}  // namespace
}  // namespace qz
