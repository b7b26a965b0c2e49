// The text state, the font cache and the built-in fonts: the 8x8 font
// against the console font it was made from, the TrueType faces' sizing,
// names and kerning against FreeType called directly, and the font and
// measuring commands with their errors.
#include <gtest/gtest.h>
#include <zlib.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/graphics.h"
#include "display/attributes.h"
#include "libs/command_call.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "text/font_engines.h"
#include "text/text.h"

namespace qz {
namespace {

using test::Arg;
using test::CallCommand;
using test::CallNumber;
using test::Nil;

class TextTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    OpenLibraries({&kGraphicsLibrary, &kTextLibrary});
    ASSERT_EQ(InitTextDefaults(vm), 0);
  }

  // The integer field `key` of the table at the top of the stack.
  int Field(const char* key) {
    // The value is popped after reading, so the table is on top again and calls can follow one
    // another; the loop in Extent relies on that.
    VmPushString(vm, key);
    VmRawGet(vm, -2);
    const int value = static_cast<int>(VmToNumber(vm, -1));
    VmSetTop(vm, -2);
    return value;
  }

  std::map<std::string, int> Extent(const std::string& text) {
    EXPECT_EQ(CallCommand(vm, "textextent", {text}, 1), 0);
    std::map<std::string, int> out;
    for (const char* key : {"minx", "maxx", "miny", "maxy", "width", "height"}) out[key] = Field(key);
    return out;
  }

  // Goes through the cache, so the same request gives the same pointer; the tests compare these
  // pointers and do not free the fonts.
  Font* Open(const char* name, int size, bool usePoints = false) {
    FontRequest r{name, size};
    r.usePoints = usePoints;
    Font* font = nullptr;
    EXPECT_EQ(GetCachedFont(r, &font), 0) << name << " " << size;
    return font;
  }
};

// ---- the built-in 8x8 font ------------------------------------------------

// The 256 glyphs and the Unicode table of the PSF1 console font.
struct ConsoleFont {
  std::vector<std::uint8_t> glyphs;  // 8 bytes a glyph
  std::map<std::uint32_t, int> glyphOf;
};

// Unpacks the gzip file and reads a PSF1 font: two magic bytes, a mode byte, the glyph height, 256
// glyphs of 8 bytes, then the Unicode table. It returns false when the file is absent, too short
// or not 8 rows high; gzread's -1 on an error counts as too short.
bool ReadConsoleFont(ConsoleFont* font) {
  gzFile f = gzopen("/usr/share/consolefonts/Lat15-VGA8.psf.gz", "rb");
  if (f == nullptr) return false;
  std::vector<std::uint8_t> data(65536);
  const int n = gzread(f, data.data(), static_cast<unsigned>(data.size()));
  gzclose(f);
  if (n < 4 + 2048 || data[0] != 0x36 || data[1] != 0x04 || data[3] != 8) return false;
  font->glyphs.assign(data.begin() + 4, data.begin() + 4 + 2048);
  std::size_t at = 4 + 2048;
  for (int glyph = 0; glyph < 256 && at + 1 < static_cast<std::size_t>(n); ++glyph) {
    // A glyph's entry is a list of 16-bit codes, low byte first, ended by 0xFFFF. After 0xFFFE
    // come sequences of several codes, which are left out, so the flag lasts to the end of this
    // glyph's entry.
    bool sequence = false;
    for (;;) {
      const std::uint32_t v = data[at] | data[at + 1] << 8;
      at += 2;
      if (v == 0xFFFF) break;
      if (v == 0xFFFE) sequence = true;
      if (!sequence) font->glyphOf.emplace(v, glyph);
    }
  }
  return true;
}

TEST_F(TextTest, BuiltinFontCellsAreTheConsoleFontsGlyphs) {
  ConsoleFont console;
  ASSERT_TRUE(ReadConsoleFont(&console)) << "console-setup-linux's Lat15-VGA8.psf.gz";
  Font* font = GetCurrentFont();
  ASSERT_NE(font, nullptr);
  const auto* s = static_cast<const BitmapStrike*>(font->engine);
  ASSERT_EQ(s->glyphCount, 225);
  // 188 bytes a row are 1504 columns, the limit for each cell below. The 225 glyphs are the codes
  // 32 to 255 and one last glyph, 224, for codes without a picture.
  ASSERT_EQ(s->modulo, 188);
  const int replacement = console.glyphOf.at(0xFFFD);
  for (int code = 32; code <= 256; ++code) {
    SCOPED_TRACE(code);
    // 256 stands for the last glyph and is handled apart, because the cast to a byte would turn it
    // into code 0.
    const int glyph = code == 256 ? 224 : s->GlyphOf(static_cast<std::uint8_t>(code));
    const std::uint32_t location = s->locations[static_cast<std::size_t>(glyph)];
    const int offset = static_cast<int>(location >> 16), width = static_cast<int>(location & 0xFFFF);
    ASSERT_LE(offset + width, 1504);
    // These are control codes; the font shows the replacement glyph for them.
    const bool unassigned = code >= 127 && code <= 159;
    const int source =
        code == 256 || unassigned ? replacement : console.glyphOf.at(static_cast<std::uint32_t>(code));
    for (int y = 0; y < 8; ++y) {
      const std::uint8_t row =
          console.glyphs[static_cast<std::size_t>(source) * 8 + static_cast<std::size_t>(y)];
      for (int x = 0; x < 8; ++x) {
        const bool want = (row >> (7 - x)) & 1;
        const int column = offset + x;
        // The leftmost pixel is the top bit, so column 13 is bit 2 of byte 1. Columns past the
        // cell's width count as blank, so a narrower cell passes only if the console glyph has no
        // ink there.
        const bool got =
            x < width &&
            (s->strike[static_cast<std::size_t>(y) * 188 + static_cast<std::size_t>(column / 8)] >>
             (7 - column % 8)) &
                1;
        ASSERT_EQ(got, want) << "row " << y << " column " << x;
      }
    }
  }
  // Codes with the same glyph share one cell.
  EXPECT_EQ(s->locations[s->GlyphOf(32)], s->locations[s->GlyphOf(160)]);
  EXPECT_EQ(s->locations[s->GlyphOf(45)], s->locations[s->GlyphOf(173)]);
  EXPECT_EQ(s->locations[s->GlyphOf(127)], s->locations[224]);
}

TEST_F(TextTest, BuiltinFontNeedsNoFile) {
  Font* font = GetCurrentFont();
  EXPECT_EQ(font->name, "topaz");
  // Both lookups must return the very font that is already current: the cache finds the built-in
  // font by its default name and by "topaz" in capitals.
  EXPECT_EQ(Open(kDefaultBitmapName, 8), font);
  EXPECT_EQ(Open("TOPAZ", 8), font);
  // GetAttribute(#FONT, id, attribute) on a font object of the built-in font.
  ASSERT_EQ(CallCommand(vm, "openfont", {1.0, std::string(kDefaultBitmapName), 8.0}), 0);
  const std::vector<std::pair<int, Arg>> want = {
      {ATTRFONTASCENDER, 6.0}, {ATTRFONTDESCENDER, 2.0}, {ATTRFONTNAME, std::string("topaz")},
      {ATTRFONTSIZE, 8.0},     {ATTRFONTSCALABLE, 0.0},  {ATTRFONTAA, 0.0}};
  for (const auto& [attribute, value] : want) {
    ASSERT_EQ(CallCommand(vm, "getattribute", {double{OBJ_FONT}, 1.0, double(attribute)}, 1), 0);
    if (const std::string* text = std::get_if<std::string>(&value)) {
      EXPECT_EQ(test::StringAt(vm, 1), *text);
    } else {
      EXPECT_EQ(test::NumberAt(vm, 1), std::get<double>(value)) << attribute;
    }
  }
  EXPECT_EQ(CallNumber(vm, "textwidth", {std::string("Hello, world")}), 8 * 12);
  EXPECT_EQ(CallNumber(vm, "textheight", {std::string("x")}), 8);
}

TEST_F(TextTest, ExtentOfOneRunInEveryStyle) {
  struct Case {
    const char* what;
    std::vector<std::vector<Arg>> styles;  // SetFontStyle calls
    int minX, maxX, minY, maxY;
  };
  // "Hello" is five cells of 8, ink 0 to 39, with six of its 8 rows above the baseline, -6 to 1.
  // Bold adds a column on the right, italic 1 on the left and 3 on the right. A shadow of size 4
  // moves two sides by 4, direction 3 being south-east and 7 north-west. An edge of 2 moves all
  // four sides by 2.
  const Case cases[] = {
      {"plain", {}, 0, 39, -6, 1},
      {"bold", {{2.0}}, 0, 40, -6, 1},
      {"italic", {{4.0}}, -1, 42, -6, 1},
      {"shadow south-east", {{32.0, 0.0, 4.0, 3.0}}, 0, 43, -6, 5},
      {"shadow north-west", {{32.0, 0.0, 4.0, 7.0}}, -4, 39, -10, 1},
      {"edge", {{64.0, 0.0, 2.0}}, -2, 41, -8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CallCommand(vm, "setfontstyle", {1.0}), 0);
    for (const auto& args : c.styles) ASSERT_EQ(CallCommand(vm, "setfontstyle", args), 0);
    auto e = Extent("Hello");
    EXPECT_EQ(e["minx"], c.minX);
    EXPECT_EQ(e["maxx"], c.maxX);
    EXPECT_EQ(e["miny"], c.minY);
    EXPECT_EQ(e["maxy"], c.maxY);
    // Styles widen the ink box but not the advance: the width stays 5 * 8 and the height stays the
    // font's.
    EXPECT_EQ(e["width"], 40);
    EXPECT_EQ(e["height"], 8);
  }
  ASSERT_EQ(CallCommand(vm, "setfontstyle", {1.0}), 0);
  // Empty text has no box at all: even the height is 0, not the font's 8.
  auto empty = Extent("");
  for (const auto& [key, value] : empty) EXPECT_EQ(value, 0) << key;
  EXPECT_EQ(CallCommand(vm, "textextent", {std::string("x"), 2.0}), ERR_WRONGUSAGE);
}

TEST_F(TextTest, StyleCommandsAccumulateAndReset) {
  ASSERT_EQ(CallCommand(vm, "setfontstyle", {2.0}), 0);
  ASSERT_EQ(CallCommand(vm, "setfontstyle", {4.0}), 0);
  EXPECT_EQ(CallNumber(vm, "getfontstyle", {}), 1 | 2 | 4);
  // 34 is 32 | 2. The shadow's extra arguments are taken with 32 on its own, as below, but a
  // combined value followed by one is refused.
  EXPECT_EQ(CallCommand(vm, "setfontstyle", {34.0, 0.0}), ERR_TOOMANYARGS);
  ASSERT_EQ(CallCommand(vm, "setfontstyle", {32.0, double(0x123456), 99.0, 12.0}), 0);
  ASSERT_EQ(CallCommand(vm, "getfontstyle", {}), 0);
  EXPECT_EQ(test::NumberAt(vm, 1), 1 | 2 | 4 | 32);
  ASSERT_EQ(VmType(vm, 2), VM_TTABLE);
  EXPECT_EQ(Field("shadowsize"), 64);  // clamped
  EXPECT_EQ(Field("shadowdir"), 3);    // out of range
  EXPECT_EQ(Field("shadowcolor"), 0x123456);
  // SetFont switches every style bit but NORMAL off; the colours stay.
  ASSERT_EQ(CallCommand(vm, "setfontcolor", {double(0xFF00FF)}), 0);
  ASSERT_EQ(CallCommand(vm, "setfont", {std::string(kDefaultBitmapName), 8.0}), 0);
  EXPECT_EQ(CallNumber(vm, "getfontstyle", {}), 1);
  EXPECT_EQ(CallNumber(vm, "getfontcolor", {}), 0xFF00FF);
  EXPECT_EQ(GetTextState()->shadowColor, 0x123456u);

  EXPECT_EQ(CallCommand(vm, "setdefaultencoding", {2.0}), ERR_WRONGUSAGE);
  // One argument sets the first encoding and leaves the second; a second argument sets what
  // StringEncoding() returns.
  ASSERT_EQ(CallCommand(vm, "setdefaultencoding", {0.0}), 0);
  ASSERT_EQ(CallCommand(vm, "getdefaultencoding", {}), 0);
  EXPECT_EQ(test::NumberAt(vm, 1), 0);
  EXPECT_EQ(test::NumberAt(vm, 2), 1);  // unchanged
  ASSERT_EQ(CallCommand(vm, "setdefaultencoding", {1.0, 0.0}), 0);
  EXPECT_EQ(StringEncoding(), 0);
}

TEST_F(TextTest, FontErrorsLeaveTheCurrentFont) {
  Font* before = GetCurrentFont();
  struct Case {
    std::vector<Arg> args;
    int code;
  };
  // A trailing nil counts as an argument not given. That case succeeds and still keeps the current
  // font, because it opens the same built-in one. The slash in "dir/x" gets an error of its own,
  // not the one for a font that cannot be opened.
  const Case cases[] = {
      {{std::string(kDefaultBitmapName), 8.0, Nil{}}, 0},
      {{std::string("dir/x"), 12.0}, ERR_FONTPATH},
      {{std::string("nosuchfont"), 12.0}, ERR_OPENFONT},
      {{std::string("topaz"), 9.0}, ERR_OPENFONT},  // any other size goes through the search
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallCommand(vm, "setfont", c.args), c.code);
    EXPECT_EQ(GetCurrentFont(), before);
  }
  ASSERT_EQ(CallCommand(vm, "setfont", {std::string("nosuchfont"), 12.0}), ERR_OPENFONT);
  EXPECT_STREQ(GetErrorDetail(), "Cannot open font nosuchfont with size 12!");

  // usepoints on the built-in bitmap font.
  VmSetTop(vm, 0);
  // The call is built by hand to pass an options table: the function is fetched first, then name,
  // size and table follow, the 3 arguments given to VmPCall.
  VmPushString(vm, "setfont");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmPushString(vm, kDefaultBitmapName);
  VmPushNumber(vm, 8);
  VmNewTable(vm);
  SetTableFieldInt(vm, "usepoints", 1);
  EXPECT_EQ(VmPCall(vm, 3, 0, 0), ERR_WRONGUSAGE);

  EXPECT_EQ(CallCommand(vm, "usefont", {99.0}), ERR_FINDFONT2);
  EXPECT_STREQ(GetErrorDetail(), "99");
  EXPECT_EQ(CallCommand(vm, "closefont", {99.0}), ERR_FINDFONT2);
}

TEST_F(TextTest, FontObjectsShareCachedFonts) {
  ASSERT_EQ(CallCommand(vm, "openfont", {1.0, std::string(kDefaultSansName), 20.0}), 0);
  ASSERT_EQ(CallCommand(vm, "openfont", {Nil{}, std::string(kDefaultSansName), 20.0}, 1), 0);
  ASSERT_EQ(VmType(vm, 1), VM_TLIGHTUSERDATA);
  // An object opened without a number is known by the pointer the command returned, so that
  // pointer goes into the id in place of a number.
  ObjectID automatic{0, VmToUserdata(vm, 1)};
  Font *a = nullptr, *b = nullptr;
  ASSERT_EQ(FindFont({1, nullptr}, &a), 0);
  ASSERT_EQ(FindFont(automatic, &b), 0);
  EXPECT_EQ(a, b);
  // A scaled font comes back from the cache at its own size.
  FontSetScale(a, 2.0, 2.0);
  // The scale sits in the font record that both objects share, so 20 * 2 = 40 shows through
  // either. The next lookup of size 20 returns the same record and puts the scale back to 1.
  EXPECT_EQ(a->height, 40);
  EXPECT_EQ(Open(kDefaultSansName, 20), a);
  EXPECT_EQ(a->xScale, 1.0);
  EXPECT_EQ(a->height, 20);
  // Closing the current font's object leaves the font usable.
  ASSERT_EQ(CallCommand(vm, "usefont", {1.0}), 0);
  ASSERT_EQ(CallCommand(vm, "closefont", {1.0}), 0);
  EXPECT_EQ(GetCurrentFont(), a);
  EXPECT_GT(CallNumber(vm, "textwidth", {std::string("abc")}), 0);
  EXPECT_EQ(CallCommand(vm, "freeglyphcache", {0.0}), 0);
  // Object 1 was closed above, so its number no longer finds a font.
  EXPECT_EQ(CallCommand(vm, "freeglyphcache", {43.0, 1.0}), ERR_FINDFONT2);
}

// ---- the built-in TrueType faces against FreeType ---------------------------

class FreeTypeReference {
 public:
  FreeTypeReference() { EXPECT_EQ(FT_Init_FreeType(&library_), 0); }
  ~FreeTypeReference() {
    if (face_ != nullptr) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  // The face sized as a pixel size: the tallest Latin-1 glyph at 100 pixels
  // scaled to fit.
  FT_Face Face(const BuiltinFace& builtin, int size) {
    // One face is held at a time, so a face returned by an earlier call is invalid from here on.
    if (face_ != nullptr) FT_Done_Face(face_);
    face_ = nullptr;
    EXPECT_EQ(FT_New_Memory_Face(library_, builtin.data, static_cast<FT_Long>(builtin.size), 0, &face_), 0);
    // The size is in 1/64 point, and at 72 dpi a point is a pixel, so this is 100 pixels; a width
    // of 0 means the same as the height.
    FT_Set_Char_Size(face_, 0, 100 * 64, 72, 72);
    int top = 0, below = 0;
    for (FT_ULong c = 33; c <= 255; ++c) {
      const FT_UInt index = FT_Get_Char_Index(face_, c);
      if (index == 0 || FT_Load_Glyph(face_, index, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT) != 0) continue;
      // bitmap_top counts the rows above the baseline and the rest of the bitmap lies below: 30
      // rows with a top of 22 leave 8. The two maxima are kept apart because the tallest and the
      // deepest glyph may differ.
      top = std::max(top, face_->glyph->bitmap_top);
      below = std::max(below, static_cast<int>(face_->glyph->bitmap.rows) - face_->glyph->bitmap_top);
    }
    // Whole-number division, less one: top 95, below 25 and size 20 give 2000 / 120 = 16, then 15
    // pixels. A tiny size could give 0 - 1, so the maximum is taken before the cast to unsigned.
    const FT_UInt pixels = static_cast<FT_UInt>(std::max(1, 100 * size / (top + below) - 1));
    FT_Set_Pixel_Sizes(face_, pixels, pixels);
    return face_;
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

TEST_F(TextTest, SansTwentyHasItsMetricsAndName) {
  Font* sans = Open(kDefaultSansName, 20);
  ASSERT_NE(sans, nullptr);
  EXPECT_EQ(sans->height, 20);
  EXPECT_EQ(sans->baseline, 16);
  EXPECT_EQ(sans->height - sans->baseline, 4);
  EXPECT_EQ(sans->name, "Bitstream Vera Sans");
  EXPECT_EQ(sans->scalable, 1);
  EXPECT_EQ(sans->antiAlias, 1);
  const std::pair<int, int> baselines[] = {{8, 6}, {12, 10}, {32, 26}, {48, 39}};
  for (auto [size, baseline] : baselines) EXPECT_EQ(Open(kDefaultSansName, size)->baseline, baseline) << size;
  // A size in points has a cache entry of its own; 20 points come out as a line of 23 rows.
  Font* points = Open(kDefaultSansName, 20, true);
  EXPECT_NE(points, sans);
  EXPECT_EQ(points->height, 23);
  EXPECT_EQ(points->baseline, 19);
  EXPECT_EQ(Open(kDefaultSerifName, 12)->name, "Bitstream Vera Serif");
  EXPECT_EQ(Open(kDefaultMonoName, 12)->name, "Bitstream Vera Sans Mono");
  GetTextState()->font = sans;
  EXPECT_LT(CallNumber(vm, "getkerningpair", {std::string("A"), std::string("V")}), 0);
  EXPECT_EQ(CallNumber(vm, "getkerningpair", {std::string(""), std::string("V")}), 0);
}

TEST_F(TextTest, TallestGlyphFitsEverySize) {
  std::string all;
  for (int c = 33; c <= 255; ++c) all += static_cast<char>(c);
  for (const char* name : {kDefaultSansName, kDefaultSerifName, kDefaultMonoName}) {
    for (int size = 6; size <= 96; size += (size < 24 ? 1 : 6)) {
      Font* font = Open(name, size);
      ASSERT_NE(font, nullptr);
      // Each glyph alone: its ink rows must fit the line.
      for (int c = 33; c <= 255; ++c) {
        const char ch = static_cast<char>(c);
        TextExtentRecord e{};
        ASSERT_EQ(FontTextExtent(font, &ch, 1, 0, TEXTSTYLE_ANTIALIAS, &e), 0);
        // maxX below minX means that the glyph has no ink, so there are no rows to check.
        if (e.maxX < e.minX) continue;
        // Both end rows count: -16 to 3 are 20 rows.
        ASSERT_LE(e.maxY - e.minY + 1, size) << name << " " << size << " code " << c;
      }
    }
  }
}

TEST_F(TextTest, MeasuresAsFreeTypeRendersAndKerns) {
  FreeTypeReference reference;
  const std::string text = "AVAWAY Typo, quick";
  for (const BuiltinFace& builtin : BuiltinFaces()) {
    for (int size : {9, 20, 37}) {
      SCOPED_TRACE(std::string(builtin.name) + " " + std::to_string(size));
      FT_Face face = reference.Face(builtin, size);
      int pen = 0, minX = 1 << 30, maxX = -(1 << 30), minY = 1 << 30, maxY = -(1 << 30);
      FT_UInt previous = 0;
      for (char ch : text) {
        const FT_UInt index = FT_Get_Char_Index(face, static_cast<unsigned char>(ch));
        FT_Vector kern{};
        // Kerning is read in font units and rounded to whole pixels before the glyph is placed:
        // -131 units at 19 pixels per em of 2048 units are about -1.2, so -1. The first glyph has
        // no previous one and is not kerned.
        if (previous != 0 && FT_Get_Kerning(face, previous, index, FT_KERNING_UNSCALED, &kern) == 0)
          pen +=
              static_cast<int>(std::lround(double(kern.x) * face->size->metrics.x_ppem / face->units_per_EM));
        previous = index;
        ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT), 0);
        const FT_GlyphSlot g = face->glyph;
        // A space has no bitmap: it moves the pen but must not touch the box.
        if (g->bitmap.width > 0 && g->bitmap.rows > 0) {
          minX = std::min(minX, pen + g->bitmap_left);
          maxX = std::max(maxX, pen + g->bitmap_left + static_cast<int>(g->bitmap.width) - 1);
          // Rows grow downwards from the baseline while bitmap_top counts upwards: a top of 14
          // with 18 rows runs from -14 to 18 - 14 - 1 = 3.
          minY = std::min(minY, -g->bitmap_top);
          maxY = std::max(maxY, static_cast<int>(g->bitmap.rows) - g->bitmap_top - 1);
        }
        // The advance is in 1/64 pixel and is rounded to the nearest pixel: 680 is about 10.6, and
        // (680 + 32) >> 6 is 11.
        pen += static_cast<int>((g->advance.x + 32) >> 6);
      }
      Font* font = Open(builtin.name, size);
      TextExtentRecord e{};
      ASSERT_EQ(FontTextExtent(font, text.data(), text.size(), 0, TEXTSTYLE_ANTIALIAS, &e), 0);
      EXPECT_EQ(e.width, pen);
      EXPECT_EQ(e.minX, minX);
      EXPECT_EQ(e.maxX, maxX);
      EXPECT_EQ(e.minY, minY);
      EXPECT_EQ(e.maxY, maxY);
    }
  }
}

TEST_F(TextTest, TrueTypeRefusesMalformedUtf8) {
  GetTextState()->font = Open(kDefaultSansName, 12);
  // C0 80 is an overlong form of code 0, which UTF-8 forbids. The second argument selects the
  // encoding, 1 for UTF-8 and 0 for Latin-1.
  EXPECT_EQ(CallCommand(vm, "textwidth", {std::string("a\xC0\x80"), 1.0}), ERR_INVALIDUTF8);
  // Latin-1 text of the same bytes measures.
  EXPECT_EQ(CallCommand(vm, "textwidth", {std::string("a\xC0\x80"), 0.0}), 0);
}

}  // namespace
}  // namespace qz
