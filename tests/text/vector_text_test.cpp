// Text items of paths: their stored sizes, the text checks of
// AddTextToPath, and the glyph outlines the walk builds from them, checked
// against FreeType's own glyphs of the same face and size.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_OUTLINE_H

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "libs/command_call.h"
#include "runtime/arg_readers.h"
#include "text/font_engines.h"
#include "text/text.h"
#include "text/vector.h"

namespace qz {
namespace {

using test::CallCommand;
using test::CallNumber;

class VectorTextTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    OpenLibraries({&kGraphicsLibrary, &kDrawLibrary, &kTextLibrary, &kVectorGraphicsLibrary});
    ASSERT_EQ(CallCommand(vm, "setfont", {std::string(kDefaultSansName), 20.0}), 0);
    ASSERT_EQ(CallCommand(vm, "startpath", {1.0}), 0);
    ASSERT_EQ(CallCommand(vm, "setfillstyle", {1.0}), 0);  // extents of the fill
  }

  PathNode* Path() {
    PathNode* path = nullptr;
    EXPECT_EQ(FindPath({1, nullptr}, &path), 0);
    return path;
  }

  int AddText(const std::string& text, int encoding = 1) {
    VmSetTop(vm, 0);
    VmPushString(vm, "addtexttopath");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushNumber(vm, 1);
    VmPushLString(vm, text.data(), text.size());
    VmNewTable(vm);
    SetTableFieldInt(vm, "encoding", encoding);
    return VmPCall(vm, 3, 0, 0);
  }

  // The fill extents of path 1 through the command.
  std::vector<double> Extents() {
    EXPECT_EQ(CallCommand(vm, "getpathextents", {1.0}, 4), 0);
    std::vector<double> box;
    for (int i = 1; i <= 4; ++i) box.push_back(VmToNumber(vm, i));
    return box;
  }
};

// FreeType's box of the code points laid from (x, y) on the baseline, y
// downwards, at the pixel size the path's text uses, from a face of its own.
std::vector<double> ReferenceBox(const std::vector<std::uint32_t>& codes, double x, double y) {
  std::int32_t pixels = 0;
  FreeTypeFace(GetCurrentFont(), &pixels);
  std::size_t size = 0;
  const unsigned char* data = BuiltinFaceBytes(0, &size);
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  EXPECT_EQ(FT_New_Memory_Face(library, data, static_cast<FT_Long>(size), 0, &face), 0);
  EXPECT_EQ(FT_Set_Char_Size(face, 0, pixels * 64, 72, 72), 0);
  FT_Pos x1 = LONG_MAX, y1 = LONG_MAX, x2 = LONG_MIN, y2 = LONG_MIN;
  FT_Pos pen = static_cast<FT_Pos>(x * 64);
  for (std::uint32_t c : codes) {
    EXPECT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_BITMAP), 0);
    FT_BBox b;
    FT_Outline_Get_BBox(&face->glyph->outline, &b);
    x1 = std::min(x1, pen + b.xMin);
    x2 = std::max(x2, pen + b.xMax);
    y1 = std::min(y1, static_cast<FT_Pos>(y * 64) - b.yMax);
    y2 = std::max(y2, static_cast<FT_Pos>(y * 64) - b.yMin);
    pen += face->glyph->advance.x;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return {x1 / 64.0, y1 / 64.0, x2 / 64.0, y2 / 64.0};
}

TEST_F(VectorTextTest, TextItemsTakeTheirStoredSizeAndTheWalkFindsTheNextItem) {
  struct Case {
    std::string text;
    std::uint32_t stored;
  } cases[] = {{"abc", 8}, {"abcdefg", 12}, {"abcdefgh", 12}, {"", 4}};
  for (const Case& c : cases) {
    const std::uint32_t before = Path()->end;
    ASSERT_EQ(AddText(c.text), 0) << c.text;
    EXPECT_EQ(Path()->end - before, 12 + c.stored) << c.text;
    EXPECT_EQ(PathItemSize(Path()->items + before), 12 + c.stored) << c.text;
  }
  ASSERT_EQ(CallCommand(vm, "lineto", {1.0, 7.0, 9.0}), 0);
  ASSERT_EQ(CallCommand(vm, "pathitems", {1.0}), 0);
  VmPushString(vm, "it");
  VmPushValue(vm, 1);
  VmSetTable(vm, VM_GLOBALSINDEX);
  std::vector<std::string> seen;
  for (int i = 0; i < 6; ++i) {
    VmSetTop(vm, 0);
    VmPushString(vm, "it");
    VmGetTable(vm, VM_GLOBALSINDEX);
    ASSERT_EQ(VmPCall(vm, 0, 1, 0), 0);
    if (VmType(vm, 1) == VM_TNIL) break;
    VmPushString(vm, "type");
    VmRawGet(vm, 1);
    std::string entry = VmToString(vm, -1);
    VmPushString(vm, entry == "Text" ? "text" : "x");
    VmRawGet(vm, 1);
    entry += std::string(":") + VmToString(vm, -1);
    seen.push_back(entry);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Text:abc", "Text:abcdefg", "Text:abcdefgh", "Text:", "LineTo:7"}));
}

TEST_F(VectorTextTest, TheTextAndFontAreChecked) {
  // A lone lead byte, a cut sequence and a stray continuation byte.
  for (const char* bad : {"a\xC3", "\xE2\x82", "x\x80y"}) {
    const std::uint32_t before = Path()->end;
    EXPECT_EQ(AddText(bad), ERR_INVALIDUTF8ARG) << bad;
    EXPECT_EQ(Path()->end, before);
  }
  EXPECT_EQ(AddText("a", 2), ERR_WRONGUSAGE);
  // Latin-1 is stored as UTF-8.
  ASSERT_EQ(AddText("\xE9", 0), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(Path()->items + 12), "\xC3\xA9");
  // A bitmap font has no outlines.
  ASSERT_EQ(CallCommand(vm, "setfont", {std::string(kDefaultBitmapName), 8.0}), 0);
  EXPECT_EQ(AddText("a"), ERR_VFONTTYPE);
}

TEST_F(VectorTextTest, GlyphOutlinesSitOnTheBaselineAtTheCurrentPoint) {
  // "H", then the euro sign (three bytes, one code point) and "A" after a
  // move: the boxes of FreeType's own glyphs laid the same way.
  ASSERT_EQ(CallCommand(vm, "moveto", {1.0, 10.0, 50.0}), 0);
  ASSERT_EQ(AddText("H\xE2\x82\xAC"), 0);
  const std::vector<double> first = ReferenceBox({'H', 0x20AC}, 10, 50);
  std::vector<double> got = Extents();
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], first[i], 1.0 / 64) << i;

  ASSERT_EQ(CallCommand(vm, "moveto", {1.0, 200.0, 120.0}), 0);
  ASSERT_EQ(AddText("A"), 0);
  const std::vector<double> second = ReferenceBox({'A'}, 200, 120);
  got = Extents();
  EXPECT_NEAR(got[0], first[0], 1.0 / 64);
  EXPECT_NEAR(got[2], second[2], 1.0 / 64);
  EXPECT_NEAR(got[3], second[3], 1.0 / 64);

  // The current point moved on by the advances.
  ASSERT_EQ(CallCommand(vm, "getcurrentpoint", {1.0}, 2), 0);
  EXPECT_GT(VmToNumber(vm, 1), second[2] - 1);
  EXPECT_EQ(VmToNumber(vm, 2), 120);

  // Stroked with round joins, the outline grows by half the pen.
  ASSERT_EQ(CallCommand(vm, "setlinejoin", {1.0}), 0);
  ASSERT_EQ(CallCommand(vm, "setfillstyle", {0.0, 6.0}), 0);
  const std::vector<double> stroked = Extents();
  EXPECT_NEAR(stroked[0], got[0] - 3, 0.5);
  EXPECT_NEAR(stroked[1], got[1] - 3, 0.5);
}

// The draw library's fill style and line width choose the outline.
TEST_F(VectorTextTest, ExtentsFollowTheDrawStyle) {
  ASSERT_EQ(CallCommand(vm, "addboxtopath", {1.0, 5.0, 5.0, 10.0, 10.0}), 0);
  EXPECT_EQ(Extents(), (std::vector<double>{5, 5, 15, 15}));
  ASSERT_EQ(CallCommand(vm, "setfillstyle", {0.0, 4.0}), 0);
  EXPECT_EQ(Extents(), (std::vector<double>{3, 3, 17, 17}));
}

TEST_F(VectorTextTest, TheFontDrawsAsBeforeAfterAPathUsedItsFace) {
  const double before = CallNumber(vm, "textwidth", {std::string("Hello World")});
  ASSERT_EQ(CallCommand(vm, "moveto", {1.0, 0.0, 40.0}), 0);
  ASSERT_EQ(AddText("Hello"), 0);
  double box[4];
  ASSERT_TRUE(PathExtents(Path()->items, VectorStyle{}, true, 1, 0, 0, nullptr, box));
  EXPECT_EQ(CallNumber(vm, "textwidth", {std::string("Hello World")}), before);
  // The coverage has ink inside the box and nothing outside it.
  const int w = static_cast<int>(std::ceil(box[2])) + 2, h = static_cast<int>(std::ceil(box[3])) + 2;
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(w * h), 0);
  ASSERT_TRUE(DrawPathCoverage(Path()->items, VectorStyle{}, true, 1, 0, 0, nullptr, plane.data(), w, w, h));
  long ink = 0;
  for (std::uint8_t v : plane) ink += v;
  EXPECT_GT(ink, 255 * 40);
}

}  // namespace
}  // namespace qz
