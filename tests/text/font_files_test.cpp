// Fonts from files: the ".font" bitmap layout (sizes, proportional tables,
// every kind of broken file), the sfnt name reader, and the font file list
// over the installed Debian fonts, a user folder and a TrueType collection,
// checked against fc-scan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "fonts/font_writers.h"
#include "libs/command_call.h"
#include "platform/linux/sysinfo.h"
#include "runtime/errors.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"
#include "text/font_engines.h"
#include "text/text.h"

namespace qz {
namespace {

using test::CallCommand;
using testsupport::TempDir;
using tools::BitmapFontSpec;
using tools::WriteBitmapFontContents;
using tools::WriteBitmapFontFile;

std::string AsString(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Creates the parent folders first. A relative path such as Fonts/test/8 lands in the scratch
// folder, which SetUp has made the working directory.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testsupport::WriteFile(path, AsString(bytes));
}

class FontFilesTest : public test::LibraryTest {
 protected:
  // The tests write their fonts to a relative Fonts folder, so the process moves into the scratch
  // folder here. The old working directory is read before chdir because TearDown needs it to go
  // back.
  void SetUp() override {
    OpenLibraries({&kTextLibrary});
    ASSERT_EQ(InitTextDefaults(vm), 0);
    ASSERT_FALSE(scratch_.path().empty());
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
    cwd_ = here;
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  }
  // scratch_ is a member and is destroyed after TearDown, so the process has left that folder by
  // then.
  void TearDown() override {
    test::LibraryTest::TearDown();
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
  }

  // A table of GetAvailableFonts: name -> {weight, slant, bitmap, sizes}.
  struct Listed {
    int weight, slant, bitmap;
    std::vector<int> sizes;
    std::string family;
  };
  // The result table sits at stack index 1 and holds one table per font, counted from 0 and ended
  // by the first value that is not a table. Each pass pops what it pushed. Of two entries with the
  // same name the later one stays in the map.
  std::map<std::string, Listed> Available() {
    EXPECT_EQ(CallCommand(vm, "getavailablefonts", {}, 1), 0);
    std::map<std::string, Listed> out;
    for (int i = 0;; ++i) {
      VmRawGetI(vm, 1, i);
      if (VmType(vm, -1) != VM_TTABLE) {
        VmSetTop(vm, 1);
        break;
      }
      // Replaces the pushed key by its value, so the value sits at -1 and the font's table at -2.
      // The caller must pop the value before asking for the next field.
      auto field = [&](const char* key) {
        VmPushString(vm, key);
        VmRawGet(vm, -2);
        return -1;
      };
      Listed l{};
      field("name");
      const std::string name = test::StringAt(vm, -1);
      VmSetTop(vm, -2);
      field("family");
      l.family = test::StringAt(vm, -1);
      VmSetTop(vm, -2);
      for (auto [key, into] : {std::pair{"weight", &l.weight}, {"slant", &l.slant}, {"bitmap", &l.bitmap}}) {
        field(key);
        *into = static_cast<int>(VmToNumber(vm, -1));
        VmSetTop(vm, -2);
      }
      field("sizes");
      for (int k = 0;; ++k) {
        VmRawGetI(vm, -1, k);
        if (VmType(vm, -1) != VM_TNUMBER) {
          VmSetTop(vm, -2);
          break;
        }
        l.sizes.push_back(static_cast<int>(VmToNumber(vm, -1)));
        VmSetTop(vm, -2);
      }
      VmSetTop(vm, -3);
      out[name] = l;
    }
    return out;
  }

  TempDir scratch_{"qz_fonts"};
  std::string cwd_;
};

// Glyphs 'A'..'C' of a three-glyph font and its last glyph, each cell a
// different width, with spacing and kerning tables.
BitmapFontSpec ProportionalSpec() {
  BitmapFontSpec s;
  s.ySize = 11;
  s.baseline = 9;
  s.flags = 0x20;
  s.lowChar = 'A';
  s.highChar = 'C';
  s.modulo = 4;
  // A location holds the glyph's first column in its high 16 bits and its width in the low 16, so
  // 3u << 16 | 5 is columns 3 to 7. The fourth entry of each table belongs to the last glyph, used
  // for characters outside 'A' to 'C'.
  s.locations = {0u << 16 | 3, 3u << 16 | 5, 8u << 16 | 2, 10u << 16 | 4};
  s.spacing = {4, 6, 3, 5};
  s.kerning = {0, -1, 1, 0};
  return s;
}

TEST_F(FontFilesTest, BitmapFontOpensTheListedSizesOnly) {
  BitmapFontSpec eight;
  eight.baseline = 6;
  WriteBytes("Fonts/test/8", WriteBitmapFontFile(eight));
  WriteBytes("Fonts/test/11", WriteBitmapFontFile(ProportionalSpec()));
  // Two entries claim size 11. No file is written for ::incomplete, so it must be passed over for
  // test/11, whose baseline of 9 is checked below.
  WriteBytes("Fonts/test.font",
             WriteBitmapFontContents({{"test/8", 8}, {"::incomplete", 11}, {"test/11", 11}}));

  ASSERT_EQ(CallCommand(vm, "setfont", {std::string("test"), 11.0}), 0);
  Font* font = GetCurrentFont();
  EXPECT_EQ(font->kind, FONTKIND_MONOBITMAP);
  EXPECT_EQ(font->height, 11);
  EXPECT_EQ(font->baseline, 9);
  EXPECT_EQ(CallCommand(vm, "setfont", {std::string("test.font"), 11.0}), 0);
  EXPECT_EQ(GetCurrentFont(), font);  // ".font" is cut off before the cache
  // Size 9 lies between the two sizes on offer: a bitmap font is not scaled to fit, so a size
  // without an entry is an open error.
  EXPECT_EQ(CallCommand(vm, "setfont", {std::string("test"), 9.0}), ERR_OPENFONT);
  EXPECT_STREQ(GetErrorDetail(), "Cannot open font test with size 9!");

  auto listed = Available();
  ASSERT_TRUE(listed.count("test"));
  EXPECT_EQ(listed["test"].bitmap, 1);
  EXPECT_EQ(listed["test"].sizes, (std::vector<int>{8, 11}));
}

TEST_F(FontFilesTest, ProportionalBitmapExtentUsesSpacingAndKerning) {
  WriteBytes("Fonts/prop/11", WriteBitmapFontFile(ProportionalSpec()));
  WriteBytes("Fonts/prop.font", WriteBitmapFontContents({{"prop/11", 11}}));
  ASSERT_EQ(CallCommand(vm, "setfont", {std::string("prop"), 11.0}), 0);
  struct Case {
    const char* text;
    int width, minX, maxX;
  };
  // A: pen 0, ink 0..2, advance 4. B: kern -1 -> pen 3, ink 3..7, advance 6.
  // C: kern +1 -> pen 10, ink 10..11, advance 3. 'z' (outside A..C) is the
  // last glyph: no kern, ink 4 wide, advance 5.
  const Case cases[] = {
      {"A", 4, 0, 2}, {"AB", 9, 0, 7}, {"ABC", 13, 0, 11}, {"zA", 9, 0, 7}, {"B", 5, -1, 3},
  };
  // The width adds each glyph's kerning and spacing, so "ABC" gives (0 + 4) + (-1 + 6) + (1 + 3) =
  // 13 while its ink ends at 11. A negative kern on the first glyph reaches left of the origin, as
  // "B" shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextExtentRecord e{};
    ASSERT_EQ(FontTextExtent(GetCurrentFont(), c.text, std::strlen(c.text), 0, 0, &e), 0);
    EXPECT_EQ(e.width, c.width);
    EXPECT_EQ(e.minX, c.minX);
    EXPECT_EQ(e.maxX, c.maxX);
    // The rows count from the baseline and cover the whole cell whatever the text: 11 rows with
    // the baseline at 9 run from -9 to 11 - 9 - 1 = 1.
    EXPECT_EQ(e.minY, -9);
    EXPECT_EQ(e.maxY, 1);
  }
}

// Hands over a copy of the bytes in context whatever entry name the parser asks for, so the parser
// is tested without the disk and the caller's bytes stay unchanged.
bool ReadEntry(void* context, const char*, std::vector<std::uint8_t>* bytes) {
  *bytes = *static_cast<std::vector<std::uint8_t>*>(context);
  return true;
}

TEST_F(FontFilesTest, BrokenBitmapFontsAreRefused) {
  struct Case {
    const char* what;
    void (*change)(BitmapFontSpec*);
    std::uint16_t contentsId = 0x0F00;
    std::size_t cut = 0;  // bytes cut off the font file's end
  };
  const Case cases[] = {
      {"wrong contents id", [](BitmapFontSpec*) {}, 0x0F01},
      {"no 0x0F80", [](BitmapFontSpec* s) { s->magic = 0x0F81; }},
      {"low above high", [](BitmapFontSpec* s) { s->lowChar = 'D', s->highChar = 'C'; }},
      {"char location past the strike",
       [](BitmapFontSpec* s) {
         // The strike has 4 bytes a row, columns 0 to 31. The third glyph starts at column 30 and
         // is 3 wide, so it would need column 32.
         s->locations = {0, 8u << 16 | 2, 30u << 16 | 3, 0};
       }},
      {"positions past the file", [](BitmapFontSpec* s) { s->positionShift = 4096; }},
      {"truncated tables", [](BitmapFontSpec*) {}, 0x0F00, 6},
      {"zero height", [](BitmapFontSpec* s) { s->ySize = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitmapFontSpec spec = ProportionalSpec();
    c.change(&spec);
    std::vector<std::uint8_t> file = WriteBitmapFontFile(spec);
    file.resize(file.size() - c.cut);
    const auto contents = WriteBitmapFontContents({{"x/11", 11}}, c.contentsId);
    BitmapStrike strike;
    std::string name;
    EXPECT_FALSE(ParseBitmapFont(contents, 11, ReadEntry, &file, &strike, &name));
  }
  // The same font whole loads, so each case above failed for its own fault.
  auto file = WriteBitmapFontFile(ProportionalSpec());
  BitmapStrike strike;
  std::string name;
  EXPECT_TRUE(ParseBitmapFont(WriteBitmapFontContents({{"x/11", 11}}), 11, ReadEntry, &file, &strike, &name));
  // Through SetFont a broken file is the open error.
  BitmapFontSpec bad = ProportionalSpec();
  bad.magic = 0;
  WriteBytes("Fonts/bad/11", WriteBitmapFontFile(bad));
  WriteBytes("Fonts/bad.font", WriteBitmapFontContents({{"bad/11", 11}}));
  EXPECT_EQ(CallCommand(vm, "setfont", {std::string("bad"), 11.0}), ERR_OPENFONT);
}

bool ReadMemory(void* context, std::uint64_t offset, void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const std::vector<std::uint8_t>*>(context);
  // The offset is checked first so that the subtraction cannot wrap, and the count is compared
  // with what is left because offset + count could overflow. With 100 bytes, offset 90 and count
  // 20, the test is 20 > 10.
  if (offset > bytes->size() || count > bytes->size() - offset) return false;
  std::memcpy(buffer, bytes->data() + offset, count);
  return true;
}

TEST(SfntNames, EnglishRecordsWinAndEveryReadIsBounded) {
  // Each record is platform, language, name id (1 family, 2 style) and text. The French pair comes
  // first, so taking the first match would give Police and Gras. Family and style come from two
  // kinds of English, 0x0409 and 0x0809, so both have to count.
  const auto sfnt = tools::WriteSfntNames({{3, 0x040C, 1, "Police"},
                                           {3, 0x040C, 2, "Gras"},
                                           {1, 5, 1, "Skipped"},
                                           {3, 0x0409, 1, "Face"},
                                           {3, 0x0809, 2, "Bold Italic"}});
  std::string family, style;
  ASSERT_TRUE(ReadSfntNames(ReadMemory, const_cast<std::vector<std::uint8_t>*>(&sfnt), 0, &family, &style));
  EXPECT_EQ(family, "Face");
  EXPECT_EQ(style, "Bold Italic");
  std::int32_t weight = 0, slant = 0;
  StyleWeightAndSlant(style, &weight, &slant);
  EXPECT_EQ(weight, 200);
  EXPECT_EQ(slant, 100);
  // Every shorter file is refused or read in part, never read past its end.
  for (std::size_t size = 0; size < sfnt.size(); ++size) {
    std::vector<std::uint8_t> cut(sfnt.begin(), sfnt.begin() + static_cast<std::ptrdiff_t>(size));
    std::string f, s;
    ReadSfntNames(ReadMemory, &cut, 0, &f, &s);
    EXPECT_NE(f, "Face Bold Italic");
  }
  auto wrongVersion = sfnt;
  // The sfnt version opens the file, so changing its first byte must refuse the file although its
  // name records are whole.
  wrongVersion[0] = 2;
  EXPECT_FALSE(ReadSfntNames(ReadMemory, &wrongVersion, 0, &family, &style));
}

// "family|style" lines of fc-scan for one file, one per face.
std::set<std::string> FcScan(const std::string& path) {
  std::string out;
  EXPECT_EQ(test::RunTool({"fc-scan", "--format", "%{family}|%{style}\n", path}, &out), 0);
  std::set<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    lines.insert(out.substr(at, end - at));
    // Without a final newline end is npos, and npos + 1 would wrap to 0 and start the scan over,
    // so the last line moves straight to the end.
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

TEST_F(FontFilesTest, InstalledFontsAreListedWithTheirStyles) {
  QZ_REQUIRE_TOOLS("fc-scan");
  EXPECT_EQ(CallCommand(vm, "addfontpath", {std::string("nosuchdir")}), ERR_LOCK2);
  EXPECT_STREQ(GetErrorDetail(), "nosuchdir");
  auto listed = Available();
  struct Want {
    const char* name;
    const char* file;
    int weight, slant;
  };
  // Weights and slants are on fontconfig's scale, such as 200 for bold, 100 for italic and 110 for
  // oblique. One name contains both Light and ExtraLight, and ExtraLight must decide its weight of
  // 40.
  const Want wants[] = {
      {"Bitstream Vera Sans Bold Oblique", "/usr/share/fonts/truetype/ttf-bitstream-vera/VeraBI.ttf", 200,
       110},
      {"DejaVu Sans Book", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 75, 0},
      {"DejaVu Sans Light ExtraLight", "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf", 40, 0},
      {"DejaVu Serif Bold Italic", "/usr/share/fonts/truetype/dejavu/DejaVuSerif-BoldItalic.ttf", 200, 100},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(listed.count(w.name));
    EXPECT_EQ(listed[w.name].weight, w.weight);
    EXPECT_EQ(listed[w.name].slant, w.slant);
    EXPECT_EQ(listed[w.name].bitmap, 0);
    // Family and style each appear among fc-scan's names for the file.
    const std::string family = listed[w.name].family;
    // The listed name is the family, a space and the style: after "DejaVu Serif", 12 characters,
    // the style is read from 13 on. A family longer than the name would make substr throw.
    const std::string style = std::string(w.name).substr(family.size() + 1);
    bool familyFound = false, styleFound = false;
    for (const std::string& line : FcScan(w.file)) {
      // fc-scan joins several names of a face with commas. A comma at both ends makes the search
      // match whole names: ",Sans," does not occur in ",DejaVu Sans,".
      const std::string families = "," + line.substr(0, line.find('|')) + ",";
      const std::string styles = "," + line.substr(line.find('|') + 1) + ",";
      familyFound |= families.find("," + family + ",") != std::string::npos;
      styleFound |= styles.find("," + style + ",") != std::string::npos;
    }
    EXPECT_TRUE(familyFound) << family;
    EXPECT_TRUE(styleFound) << style;
  }
  // The list for scripts has no family-only look-up entries.
  EXPECT_FALSE(listed.count("DejaVu Sans"));
  // A plain style is found by the family alone.
  ASSERT_EQ(CallCommand(vm, "setfont", {std::string("DejaVu Sans"), 20.0}), 0);
  EXPECT_EQ(GetCurrentFont()->name, "DejaVu Sans");
  EXPECT_EQ(GetCurrentFont()->kind, FONTKIND_FREETYPE);
  FontFileMatch match;
  ASSERT_TRUE(FindFontFile("DejaVu Sans", &match));
  EXPECT_EQ(match.path, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST_F(FontFilesTest, CollectionFacesOpenThroughTemporaryFiles) {
  // Debian's interpreter, the one python3-fonttools is installed for.
  QZ_REQUIRE_TOOLS("python3");
  TempDir fonts("qz_ttc");
  TempDir temp("qz_fonttemp");
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
  ASSERT_EQ(
      test::RunTool({"/usr/bin/python3", std::string(QZ_SOURCE_DIR) + "/tests/fixtures/fonts/make_ttc.py",
                     fonts / "three.ttc", dejavu + "DejaVuSans.ttf", dejavu + "DejaVuSerif-Bold.ttf",
                     dejavu + "DejaVuSansMono.ttf"}),
      0)
      << "python3-fonttools";
  ASSERT_EQ(CallCommand(vm, "addfontpath", {fonts.path()}), 0);
  FontFileMatch match;
  ASSERT_TRUE(FindFontFile("DejaVu Serif Bold", &match));
  // User folders come first: the collection's face wins over the installed file.
  EXPECT_TRUE(match.temporary);
  // The lookup wrote the face to a temporary file, which the test deletes itself. That happened
  // before the temporary folder is changed, so the file plays no part in the counts below.
  std::filesystem::remove(match.path);
  SetTempFolder(temp.path().c_str());
  auto count = [&] {
    return std::distance(std::filesystem::directory_iterator(temp.path()),
                         std::filesystem::directory_iterator());
  };
  for (const char* name : {"DejaVu Sans", "DejaVu Serif Bold", "DejaVu Sans Mono"}) {
    ASSERT_EQ(CallCommand(vm, "setfont", {std::string(name), 14.0}), 0) << name;
    EXPECT_EQ(GetCurrentFont()->name, name);
  }
  // Each face keeps its own temporary file while its font is open, even after another font has
  // become current.
  EXPECT_EQ(count(), 3);
  test::LibraryTest::TearDown();  // shutdown closes the fonts
  EXPECT_EQ(count(), 0);
  // Set back before temp goes out of scope, so that later code is not left pointing at this test's
  // folder.
  SetTempFolder("/tmp");
  // The fixture's TearDown runs the base class's TearDown a second time, so the library is opened
  // again for it.
  ASSERT_NO_FATAL_FAILURE(OpenLibraries({&kTextLibrary}));
}

}  // namespace
}  // namespace qz
