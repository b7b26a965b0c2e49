// Style tables of the text library's own layers: TextOut and Print layers
// (text, font, style bits, margins, cursor, tab stops) and VECTORPATH layers
// (path, joins, caps, fill rule, dashes, engine, fill style), conversions
// into them, refusals that leave the layer as it was, and a seeded random
// run of tables. What a restyled
// layer shows is compared with the same text or path drawn afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "graphics/draw.h"
#include "graphics/random_style_fixture.h"
#include "text/text.h"
#include "text/vector.h"

namespace qz {
namespace {

class TextLayerStyleTest : public test::RandomStyleFixture {
 protected:
  TextLayerStyleTest()
      : RandomStyleFixture(
            {&kLayersLibrary, &kSpriteLibrary, &kDrawLibrary, &kTextLibrary, &kVectorGraphicsLibrary}) {}
  void SetUp() override {
    RandomStyleFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(InitTextDefaults(vm), 0);
  }

  int TextOut(int x, int y, const char* text) {
    return Call("TextOut", [&] {
      VmPushNumber(vm, x);
      VmPushNumber(vm, y);
      VmPushString(vm, text);
    });
  }
  int Print(const char* text) {
    return Call("Print", [&] { VmPushString(vm, text); });
  }
  int SetFont(const char* name, int size) {
    return Call("SetFont", [&] {
      VmPushString(vm, name);
      VmPushNumber(vm, size);
    });
  }
  // Path `id`: a w x h box from (x, y), and with `inner` a second box inside
  // it (4 pixels in from each side) going round the same way.
  void MakeBoxPath(int id, int x, int y, int w, int h, bool inner = false) {
    ASSERT_EQ(CallN("StartPath", {double(id)}), 0);
    const auto box = [&](int bx, int by, int bw, int bh) {
      ASSERT_EQ(CallN("MoveTo", {double(id), double(bx), double(by)}), 0);
      ASSERT_EQ(CallN("LineTo", {double(id), double(bx + bw), double(by)}), 0);
      ASSERT_EQ(CallN("LineTo", {double(id), double(bx + bw), double(by + bh)}), 0);
      ASSERT_EQ(CallN("LineTo", {double(id), double(bx), double(by + bh)}), 0);
      ASSERT_EQ(CallN("ClosePath", {double(id)}), 0);
    };
    box(x, y, w, h);
    if (inner) box(x + 4, y + 4, w - 8, h - 8);
  }
  // Whether the w x h area at (x1, y1) of the composition shows what the
  // one at (x2, y2) shows; a failure names the first pixel that differs.
  ::testing::AssertionResult SameArea(int x1, int y1, int x2, int y2, int w, int h) {
    int inked = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t a = Composed(x1 + x, y1 + y), b = Composed(x2 + x, y2 + y);
        if (a != b)
          return ::testing::AssertionFailure()
                 << "pixel " << x << ", " << y << ": " << std::hex << a << " vs " << b;
        if (a != kBack) ++inked;
      }
    if (inked == 0) return ::testing::AssertionFailure() << "both areas are empty";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(TextLayerStyleTest, ATextOutLayerShowsItsNewTextAndFont) {
  ASSERT_EQ(TextOut(10, 20, "Hi"), 0);
  EXPECT_EQ(Key(1, "type"), "9");
  EXPECT_EQ(Key(1, "text"), "\"Hi\"");
  EXPECT_EQ(Key(1, "font"), "\"topaz\"");
  EXPECT_EQ(Key(1, "fontsize"), "8");
  EXPECT_EQ(Key(1, "width"), "16");
  const std::string x = Key(1, "x");

  ASSERT_EQ(Style(1, "{text = \"Hello\", color = 16711680}"), 0);
  EXPECT_EQ(Key(1, "text"), "\"Hello\"");
  EXPECT_EQ(Key(1, "color"), "16711680");
  EXPECT_EQ(Key(1, "width"), "40");
  EXPECT_EQ(Key(1, "x"), x);
  ASSERT_EQ(CallN("SetFontColor", {0xFF0000}), 0);
  ASSERT_EQ(TextOut(10, 100, "Hello"), 0);
  EXPECT_TRUE(SameArea(10, 20, 10, 100, 60, 20));

  // Another font: opened through the cache, and a size alone keeps its name.
  ASSERT_EQ(Style(1, "{font = \":::default_sans\", fontsize = 14}"), 0);
  EXPECT_EQ(Key(1, "fontsize"), "14");
  ASSERT_EQ(Style(1, "{fontsize = 24}"), 0);
  EXPECT_EQ(Key(1, "fontsize"), "24");
  EXPECT_EQ(Key(1, "fontengine"), std::to_string(FONTENGINE_INBUILT));
  ASSERT_EQ(SetFont(kDefaultSansName, 24), 0);
  ASSERT_EQ(TextOut(10, 150, "Hello"), 0);
  EXPECT_EQ(Key(1, "font"), Key(3, "font"));
  EXPECT_TRUE(SameArea(10, 20, 10, 150, 90, 40));
}

// Colours are taken modulo 2^32, and one that is not a number at all as 0,
// in TextOut's options as in the style table.
TEST_F(TextLayerStyleTest, ColoursThatAreNoNumbersReadAsBlack) {
  const auto withColour = [&](double colour) {
    VmNewTable(vm);
    VmPushString(vm, "color");
    VmPushNumber(vm, colour);
    VmSetTable(vm, -3);
  };
  ASSERT_EQ(Call("TextOut",
                 [&] {
                   VmPushNumber(vm, 10);
                   VmPushNumber(vm, 10);
                   VmPushString(vm, "Hi");
                   withColour(NAN);
                 }),
            0);
  EXPECT_EQ(Key(1, "color"), "0");
  ASSERT_EQ(Call("SetLayerStyle",
                 [&] {
                   VmPushNumber(vm, 1);
                   withColour(4294967296.0 + 255);
                 }),
            0);
  EXPECT_EQ(Key(1, "color"), "255");
  ASSERT_EQ(Call("SetLayerStyle",
                 [&] {
                   VmPushNumber(vm, 1);
                   withColour(-INFINITY);
                 }),
            0);
  EXPECT_EQ(Key(1, "color"), "0");
}

TEST_F(TextLayerStyleTest, APrintLayerTakesItsCursorMarginsAndTabStops) {
  ASSERT_EQ(Print("ab"), 0);
  EXPECT_EQ(Key(1, "type"), "11");
  EXPECT_EQ(Key(1, "cursorx"), "0");
  EXPECT_EQ(Key(1, "tabs"), "{}");
  ASSERT_EQ(Style(1, "{tabs = {40, 8, 16}}"), 0);
  EXPECT_EQ(Key(1, "tabs"), "{0 = 8, 1 = 16, 2 = 40}");
  // The cursor moves the text, and the layer with it.
  const int x = std::stoi(Key(1, "x")), y = std::stoi(Key(1, "y"));
  ASSERT_EQ(Style(1, "{cursorx = 30, cursory = 50}"), 0);
  EXPECT_EQ(Key(1, "x"), std::to_string(x + 30));
  EXPECT_EQ(Key(1, "y"), std::to_string(y + 50));
  // Left of the left margin or right of the right one: the left margin.
  for (const char* table : {"{cursorx = 400}", "{leftmargin = 20, cursorx = 5}"}) {
    ASSERT_EQ(Style(1, "{leftmargin = 0, cursorx = 30}"), 0);
    ASSERT_EQ(Style(1, table), 0) << table;
    EXPECT_EQ(Key(1, "cursorx"), Key(1, "leftmargin")) << table;
  }
  // A tab reaches the first stop beyond the pen: "a" then a tab to 40.
  ASSERT_EQ(Style(1, "{leftmargin = 0, cursorx = 0, cursory = 0, tabs = {40}, text = \"a\tb\"}"), 0);
  EXPECT_EQ(Key(1, "width"), "48");
}

TEST_F(TextLayerStyleTest, BadTextKeysLeaveTheLayerAsItWas) {
  ASSERT_EQ(Print("ab"), 0);
  ASSERT_EQ(Style(1, "{tabs = {8, 16}, fontstyle = 2}"), 0);
  std::string tabs32 = "{tabs = {";
  for (int i = 0; i < 32; ++i) tabs32 += std::to_string(8 * i) + (i < 31 ? ", " : "}, text = \"new\"}");
  ExpectRefusals(1, {{tabs32, ERR_INTERNAL},
                     {"{tabs = {8, \"a\"}}", ERR_NUMTABLEARG},
                     {"{tabs = 5}", ERR_TABEXPECTED2},
                     {"{encoding = 2}", ERR_WRONGUSAGE},
                     {"{rightmargin = -1}", ERR_WRONGUSAGE},
                     {"{leftmargin = -1}", ERR_WRONGUSAGE},
                     {"{leftmargin = 400}", ERR_WRONGUSAGE},  // not left of the right margin
                     {"{cursorx = -100000}", ERR_NOCOORDCST},
                     {"{cursory = -60000}", ERR_NOCOORDCST},
                     {"{font = \"no such font\"}", ERR_OPENFONT},
                     {"{text = {}}", ERR_STRTABLEARG},
                     {"{fontsize = \"x\"}", ERR_NUMTABLEARG},
                     // Keys read before the failing one change nothing either.
                     {"{text = \"new\", fontstyle = 4, tabs = {\"x\"}}", ERR_NUMTABLEARG},
                     {"{type = 9, text = \"new\", x = 50, encoding = 5}", ERR_WRONGUSAGE}});
}

TEST_F(TextLayerStyleTest, StyleBitsThirtyTwoAndSixtyFourSwitchTheLayersShadowAndBorder) {
  ASSERT_EQ(TextOut(10, 20, "Hi"), 0);
  ASSERT_EQ(Style(1, "{fontstyle = 34}"), 0);  // shadow and bold
  EXPECT_EQ(Key(1, "shadow"), "1");
  EXPECT_EQ(Key(1, "border"), "0");
  EXPECT_EQ(std::stoi(Key(1, "fontstyle")) & (TEXTSTYLE_SHADOW | TEXTSTYLE_BOLD), TEXTSTYLE_BOLD);
  ASSERT_EQ(Style(1, "{fontstyle = 64, fontstyleclear = 32}"), 0);
  EXPECT_EQ(Key(1, "shadow"), "0");
  EXPECT_EQ(Key(1, "border"), "1");
  // Bit 1 stands for plain text: the other bits go.
  ASSERT_EQ(Style(1, "{fontstyle = 1}"), 0);
  EXPECT_EQ(Key(1, "fontstyle"), "1");
  EXPECT_EQ(Key(1, "border"), "1");
}

TEST_F(TextLayerStyleTest, LayersConvertIntoTextLayersAndBack) {
  MakeBrush(1, 10, 10, 0x00FF00);
  ASSERT_EQ(Insert(1, 30, 40), 0);
  const std::string brush = Read(1);
  EXPECT_EQ(Style(1, "{type = 9}"), ERR_MISSINGPARAMTR);
  EXPECT_EQ(Style(1, "{type = 11, cursorx = 5}"), ERR_MISSINGPARAMTR);
  EXPECT_EQ(Read(1), brush);

  // The position carries over; the text starts from the text state.
  ASSERT_EQ(CallN("SetFontColor", {0xFFFF00}), 0);
  ASSERT_EQ(Style(1, "{type = 9, text = \"Hi\"}"), 0);
  EXPECT_EQ(Key(1, "type"), "9");
  EXPECT_EQ(Key(1, "x"), "30");
  EXPECT_EQ(Key(1, "y"), "40");
  EXPECT_EQ(Key(1, "width"), "16");
  ASSERT_EQ(TextOut(30, 100, "Hi"), 0);
  EXPECT_TRUE(SameArea(30, 40, 30, 100, 16, 8));
  // TextOut into Print keeps the text; Print takes the display's margins.
  ASSERT_EQ(Style(1, "{type = 11}"), 0);
  EXPECT_EQ(Key(1, "type"), "11");
  EXPECT_EQ(Key(1, "text"), "\"Hi\"");
  EXPECT_EQ(Key(1, "rightmargin"), "319");
  EXPECT_EQ(Key(1, "x"), "30");
  // And back into a brush: the text record goes with the conversion.
  ASSERT_EQ(Style(1, "{type = 3, id = 1}"), 0);
  EXPECT_EQ(Key(1, "width"), "10");
  EXPECT_EQ(Key(1, "text"), "nil");
  EXPECT_EQ(Composed(32, 42), 0x00FF00u);
}

TEST_F(TextLayerStyleTest, APathLayerTakesItsPathKeys) {
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {FORM_ANTIALIAS}), 0);
  MakeBoxPath(1, 0, 0, 40, 40, true);
  MakeBoxPath(2, 0, 0, 20, 10);
  ASSERT_EQ(CallN("DrawPath", {1, 10, 10, 0xFF0000}), 0);
  EXPECT_EQ(Key(1, "type"), "49");
  EXPECT_EQ(Key(1, "id"), "1");
  EXPECT_EQ(Key(1, "linejoin"), "0");
  EXPECT_EQ(Key(1, "fillrule"), "0");
  EXPECT_EQ(Key(1, "dashes"), "{}");
  EXPECT_EQ(Key(1, "vectorengine"), "\"default\"");
  EXPECT_EQ(Key(1, "fillstyle"), "1");
  EXPECT_EQ(Key(1, "formstyle"), std::to_string(FORM_NORMAL | FORM_ANTIALIAS));
  // Both boxes wind the same way: the inner one is filled, unless the rule
  // is even-odd.
  EXPECT_EQ(Composed(30, 30), 0xFF0000u);
  ASSERT_EQ(Style(1, "{fillrule = 1, color = 255}"), 0);
  EXPECT_EQ(Composed(30, 30), kBack);
  EXPECT_EQ(Composed(12, 12), 0x0000FFu);
  ASSERT_EQ(Style(1, "{linejoin = 1, linecap = 2, miterlimit = 4, dashoffset = 1, dashes = {4, 2}}"), 0);
  EXPECT_EQ(Key(1, "linejoin"), "1");
  EXPECT_EQ(Key(1, "linecap"), "2");
  EXPECT_EQ(Key(1, "miterlimit"), "4");
  EXPECT_EQ(Key(1, "dashes"), "{0 = 4, 1 = 2}");
  ASSERT_EQ(Style(1, "{dashes = {-1, 2}}"), 0);
  EXPECT_EQ(Key(1, "dashes"), "{}");
  // Kinds out of the constants' ranges are kept as given, as SetLineJoin
  // keeps them.
  ASSERT_EQ(Style(1, "{linejoin = 7, linecap = -1, fillrule = 2}"), 0);
  EXPECT_EQ(Key(1, "linejoin"), "7");
  EXPECT_EQ(Key(1, "linecap"), "-1");
  EXPECT_EQ(Key(1, "fillrule"), "2");
  // Another path keeps the layer's style and the path's origin.
  ASSERT_EQ(Style(1, "{id = 2, fillrule = 0}"), 0);
  EXPECT_EQ(Key(1, "id"), "2");
  EXPECT_EQ(Key(1, "width"), "20");
  EXPECT_EQ(Composed(25, 15), 0x0000FFu);
  EXPECT_EQ(Composed(25, 25), kBack);
  ASSERT_EQ(CallN("DrawPath", {2, 10, 100, 0x0000FF}), 0);
  EXPECT_TRUE(SameArea(10, 10, 10, 100, 30, 20));
}

// A stroke's join decides how far its corner reaches: the layer shows the
// new join at once, also where the corner now reaches past what the layer
// covered before; a join out of range is drawn as a miter.
TEST_F(TextLayerStyleTest, AStrokedPathLayerShowsItsNewJoinAtOnce) {
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_NONE, 10}), 0);
  ASSERT_EQ(CallN("StartPath", {1}), 0);
  ASSERT_EQ(CallN("MoveTo", {1, 20, 60}), 0);
  ASSERT_EQ(CallN("LineTo", {1, 50, 20}), 0);
  ASSERT_EQ(CallN("LineTo", {1, 80, 60}), 0);
  ASSERT_EQ(CallN("SetLineJoin", {JOINBEVEL}), 0);
  ASSERT_EQ(CallN("DrawPath", {1, 0, 0, 0xFF0000}), 0);
  // Only a miter reaches (50, 13) above the corner at (50, 20).
  EXPECT_EQ(Composed(50, 13), kBack);
  EXPECT_EQ(Composed(50, 18), 0xFF0000u);
  for (const char* join : {"7", "0", "-1"}) {
    ASSERT_EQ(Style(1, std::string("{linejoin = ") + join + "}"), 0);
    EXPECT_EQ(Key(1, "linejoin"), join);
    EXPECT_EQ(Composed(50, 13), 0xFF0000u) << join;
    ASSERT_EQ(Style(1, "{linejoin = 1}"), 0);
    EXPECT_EQ(Composed(50, 13), kBack) << join;
  }
}

TEST_F(TextLayerStyleTest, BadPathKeysLeaveTheLayerAsItWas) {
  MakeBoxPath(1, 0, 0, 20, 20);
  ASSERT_EQ(CallN("DrawPath", {1, 10, 10, 0xFF0000}), 0);
  ExpectRefusals(1, {{"{miterlimit = 1e300}", ERR_WRONGUSAGE},
                     {"{dashes = {4, \"a\"}}", ERR_NUMTABLEARG},
                     {"{dashes = 4}", ERR_TABEXPECTED2},
                     {"{vectorengine = \"nosuch\"}", ERR_FINDPLUGIN},
                     {"{id = 9}", ERR_FINDPATH},
                     {"{fillstyle = 9}", ERR_WRONGUSAGE},
                     {"{linejoin = 1, color = 255, dashes = {\"x\"}}", ERR_NUMTABLEARG}});
}

TEST_F(TextLayerStyleTest, LayersConvertIntoPathLayers) {
  MakeBoxPath(1, 5, 5, 10, 10);
  MakeBrush(1, 10, 10, 0x00FF00);
  ASSERT_EQ(Insert(1, 30, 40), 0);
  ASSERT_EQ(TextOut(100, 100, "Hi"), 0);
  EXPECT_EQ(Style(1, "{type = 49}"), ERR_MISSINGPARAMTR);
  EXPECT_EQ(Style(1, "{type = 49, id = 7}"), ERR_FINDPATH);
  EXPECT_EQ(Key(1, "type"), "3");
  // The draw library's default style and black, unless the table says more.
  ASSERT_EQ(Style(1, "{type = 49, id = 1, color = 16711680, fillstyle = 1}"), 0);
  EXPECT_EQ(Key(1, "type"), "49");
  EXPECT_EQ(Key(1, "x"), "30");
  EXPECT_EQ(Key(1, "width"), "10");
  EXPECT_EQ(Composed(35, 45), 0xFF0000u);
  // A text layer too, and a path layer into text.
  ASSERT_EQ(Style(2, "{type = 49, id = 1}"), 0);
  EXPECT_EQ(Key(2, "fillstyle"), "0");
  ASSERT_EQ(Style(1, "{type = 9, text = \"ab\"}"), 0);
  EXPECT_EQ(Key(1, "linejoin"), "nil");
  EXPECT_EQ(Key(1, "text"), "\"ab\"");
}

// The seeded random run over the text library's layers: TextOut and Print
// layers, a path layer, and a brush and a box beside them that tables may
// turn into text or path layers and back. Under the sanitizer build it also
// checks that no record is read after it is freed or left behind.
TEST_F(TextLayerStyleTest, RandomTablesThatFailChangeNothingAndOnesThatPassDraw) {
  MakeBrush(1, 8, 8, 0x0000FF);
  MakeBrush(3, 8, 8, 0x00FF00);
  // Paths 1 and 3: a box and a triangle (ids a conversion may name).
  for (int id : {1, 3}) {
    ASSERT_EQ(CallN("StartPath", {double(id)}), 0);
    ASSERT_EQ(CallN("MoveTo", {double(id), 0, 0}), 0);
    ASSERT_EQ(CallN("LineTo", {double(id), 20, 0}), 0);
    ASSERT_EQ(CallN("LineTo", {double(id), 20, double(id == 1 ? 20 : 0) + 10}), 0);
    if (id == 1) {
      ASSERT_EQ(CallN("LineTo", {double(id), 0, 30}), 0);
    }
    ASSERT_EQ(CallN("ClosePath", {double(id)}), 0);
  }
  int codes[2000] = {};
  int passed = 0;
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(CallN("FreeLayers", {0}), 0);
    ASSERT_EQ(TextOut(10, 10, "Hello"), 0);
    ASSERT_EQ(Print("one\ttwo\nthree"), 0);
    ASSERT_EQ(CallN("DrawPath", {1, 100, 100, 0xFF0000}), 0);
    ASSERT_EQ(Insert(3, 50, 50), 0);
    ASSERT_EQ(CallN("Box", {60, 160, 30, 20, 0xFFFF00}), 0);
    const int count = CountLayers(display->bgpic);
    ASSERT_EQ(count, 5);
    ApplyRandomTables(count, 50, &passed, codes);
    ASSERT_FALSE(HasFatalFailure()) << "round " << round;
  }
  EXPECT_GT(passed, 200);
  EXPECT_GT(Kinds(codes), 8);
}

}  // namespace
}  // namespace qz
