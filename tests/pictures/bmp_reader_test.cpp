// BMP pictures against ImageMagick, hand-built RLE8, RLE4 and 16-bit files,
// and the files the reader refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "pictures/picture_test_support.h"
#include "pictures/pictures.h"

namespace qz {
namespace {

using namespace picturetest;

void PutLe32(std::string* s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) *s += static_cast<char>(v >> (8 * i));
}
void PutLe16(std::string* s, std::uint32_t v) { *s += static_cast<char>(v), *s += static_cast<char>(v >> 8); }

// A BMP with a 40-byte info header (or `headerSize` with zero padding behind
// the 40 bytes), the palette (B, G, R, 0 per entry) and the pixel data.
std::string Bmp(std::int32_t w, std::int32_t h, int depth, int compression,
                const std::vector<std::uint32_t>& palette, const std::string& data,
                std::uint32_t coloursUsed = 0, std::uint32_t headerSize = 40) {
  std::string s = "BM";
  const std::uint32_t offset = 14 + headerSize + static_cast<std::uint32_t>(palette.size()) * 4;
  PutLe32(&s, offset + static_cast<std::uint32_t>(data.size()));
  PutLe32(&s, 0);
  PutLe32(&s, offset);
  PutLe32(&s, headerSize);
  PutLe32(&s, static_cast<std::uint32_t>(w));
  PutLe32(&s, static_cast<std::uint32_t>(h));
  PutLe16(&s, 1);
  PutLe16(&s, depth);
  PutLe32(&s, compression);
  PutLe32(&s, static_cast<std::uint32_t>(data.size()));
  PutLe32(&s, 2835), PutLe32(&s, 2835);
  PutLe32(&s, coloursUsed);
  PutLe32(&s, 0);
  s += std::string(headerSize - 40, '\0');
  for (std::uint32_t c : palette) {
    s += static_cast<char>(c), s += static_cast<char>(c >> 8), s += static_cast<char>(c >> 16), s += '\0';
  }
  return s + data;
}

class BmpTest : public testing::Test {
 protected:
  testsupport::TempDir dir{"qzbmp"};
};

TEST_F(BmpTest, ImageMagickFilesEqualItsOwnDecoding) {
  QZ_REQUIRE_TOOLS("convert");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int depth;
    int compression;
  } cases[] = {
      {"bits1", {"-type", "Bilevel", "-compress", "None"}, 1, 0},
      {"bits4", {"-colors", "12", "-type", "Palette", "-compress", "None"}, 4, 0},
      {"bits8", {"-colors", "200", "-type", "Palette", "-compress", "None"}, 8, 0},
      {"bits24", {"-type", "TrueColor", "-compress", "None"}, 24, 0},
      {"rle8", {"-colors", "100", "-type", "Palette", "-compress", "RLE"}, 8, 1},
  };
  // ImageMagick reads its own width-1 RLE8 rows 1 and 2 (runs of index 1
  // and 2 in the file) as index 0: that one reference is not used.
  auto used = [](const Case& c, int w) { return !(c.compression == 1 && w == 1); };
  auto name = [&](const Case& c, int w) { return dir / (std::string(c.name) + "-" + std::to_string(w)); };
  // One ImageMagick run writes every file (<name>-<width>.bmp) from one
  // picture per width, a second one decodes each into <name>-<width>.rgb:
  // a run per file was most of this test's time. Undithered, the quantiser
  // needs no colour cache.
  std::vector<std::string> make = {"convert", "-respect-parentheses"};
  std::vector<std::string> decode = {"convert"};
  for (int w : {1, 13, 32}) {
    make.insert(make.end(), {"(", "-size", std::to_string(w) + "x40", "gradient:#ff0000-#00ffc0", "-swirl",
                             "200", "+dither"});
    for (const Case& c : cases) {
      if (!used(c, w)) continue;
      make.insert(make.end(), {"(", "+clone"});
      make.insert(make.end(), c.options.begin(), c.options.end());
      make.insert(make.end(), {"-write", "BMP3:" + name(c, w) + ".bmp", "+delete", ")"});
      decode.insert(decode.end(),
                    {"(", name(c, w) + ".bmp", "-depth", "8", "-write", "rgb:" + name(c, w) + ".rgb", ")"});
    }
    make.push_back(")");
  }
  make.push_back("null:");
  decode.push_back("null:");
  ASSERT_TRUE(Make(make));
  ASSERT_TRUE(Make(decode));
  for (const Case& c : cases) {
    for (int w : {1, 13, 32}) {
      if (!used(c, w)) continue;
      SCOPED_TRACE(testing::Message() << c.name << " width " << w);
      const std::string bmp = name(c, w) + ".bmp";
      const std::string bytes = testsupport::ReadFile(bmp);
      ASSERT_GT(bytes.size(), 54u);
      ASSERT_EQ(bytes[28], c.depth) << "ImageMagick chose another depth";
      ASSERT_EQ(bytes[30], c.compression);
      Picture p = Load(bmp);
      ASSERT_EQ(p.error, 0);
      const std::string rgb = testsupport::ReadFile(name(c, w) + ".rgb");
      Netpbm ref = ParseNetpbm("P6 " + std::to_string(w) + " 40 255\n" + rgb);
      EXPECT_TRUE(SameRgb(p.pixels, ref));
    }
  }
}

TEST_F(BmpTest, PaletteStandsBehindTheHeaderWhateverItsSize) {
  QZ_REQUIRE_TOOLS("convert");
  // ImageMagick's own BMP writer uses a longer header.
  const std::string bmp = dir / "v5.bmp";
  ASSERT_TRUE(Make({"convert", "-size", "7x40", "gradient:#102030-#f0e0d0", "-colors", "40", "-type",
                    "Palette", "BMP:" + bmp}));
  const std::string bytes = testsupport::ReadFile(bmp);
  ASSERT_GT(static_cast<unsigned char>(bytes[14]), 40);
  ASSERT_EQ(bytes[28], 8);
  Picture p = Load(bmp);
  ASSERT_EQ(p.error, 0);
  std::string rgb;
  ASSERT_EQ(test::RunTool({"convert", bmp, "-depth", "8", "rgb:-"}, &rgb), 0);
  EXPECT_TRUE(SameRgb(p.pixels, ParseNetpbm("P6 7 40 255\n" + rgb)));
}

TEST_F(BmpTest, HandBuiltFiles) {
  const std::vector<std::uint32_t> pal = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  const std::string rle = std::string("\x02\x01\x00\x03\x02\x03\x02\x00\x00\x00", 10) +
                          std::string("\x00\x02\x01\x01\x01\x03\x00\x01", 8);
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::uint32_t> pixels;  // top row first
  } cases[] = {
      // The bottom row: a run, an absolute run of 3 (one pad byte), end of
      // line; then a delta of (1, 1) passes over a row, a run of one, and the
      // end of the picture leaves the top row unwritten (index 0).
      {"rle8", Bmp(6, 4, 8, 1, pal, rle), {0,        0,        0,        0,        0,        0,  //
                                           0,        0x0000FF, 0,        0,        0,        0,  //
                                           0,        0,        0,        0,        0,        0,  //
                                           0xFF0000, 0xFF0000, 0x00FF00, 0x0000FF, 0x00FF00, 0}},
      // 16 bits without bit fields are 5-5-5 (the top bit unused); odd
      // widths pad each row by two bytes.
      {"555", Bmp(1, 2, 16, 0, {}, std::string("\x1F\x00\x00\x00\x00\xFC\x00\x00", 8)), {0xF80000, 0x0000F8}},
      // BITFIELDS: the three masks stand where a palette would (written as
      // one here); 5-6-5, then a 4-4-4 layout with the top nibble unused.
      {"bitfields565",
       Bmp(2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}, std::string("\x1F\xF8\xE0\x07", 4)),
       {0xF800F8, 0x00FC00}},
      {"bitfields444",
       Bmp(2, 1, 16, 3, {0x0F00, 0x00F0, 0x000F}, std::string("\x5A\xF3\xFF\x00", 4)),
       {0x3050A0, 0x00F0F0}},
      // RLE4: a run alternates the two nibbles of its byte, a literal of 3
      // takes two bytes (no pad), one of 5 three bytes and a pad byte; a
      // delta of (1, 1) passes over the third row; the end of the picture
      // leaves the rest index 0.
      {"rle4",
       Bmp(5, 4, 4, 2, pal,
           std::string("\x05\x12\x00\x00"                  // bottom row: 1 2 1 2 1
                       "\x00\x05\x32\x10\x30\x00\x00\x00"  // 3 2 1 0 3, pad, end of line
                       "\x00\x02\x01\x01\x00\x03\x13\x20"  // delta, then 1 3 2 from x 1
                       "\x00\x01",
                       22)),
       {0,        0xFF0000, 0x0000FF, 0x00FF00, 0,         //
        0,        0,        0,        0,        0,         //
        0x0000FF, 0x00FF00, 0xFF0000, 0,        0x0000FF,  //
        0xFF0000, 0x00FF00, 0xFF0000, 0x00FF00, 0xFF0000}},
      // 24 bits of width 1: three pixel bytes and one pad byte per row.
      {"24w1",
       Bmp(1, 2, 24, 0, {}, std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8)),
       {0x060504, 0x030201}},
      // More palette entries declared than 256: the first 256 are used.
      {"bigpalette",
       Bmp(2, 1, 8, 0, std::vector<std::uint32_t>(300, 0x123456), std::string("\x05\x00\x00\x00", 4), 300),
       {0x123456, 0x123456}},
      // A 1-bit picture with colours used 0 reads two entries.
      {"bits1",
       Bmp(10, 1, 1, 0, {0x111111, 0xEEEEEE}, std::string("\xA0\x40\x00\x00", 4)),
       {0xEEEEEE, 0x111111, 0xEEEEEE, 0x111111, 0x111111, 0x111111, 0x111111, 0x111111, 0x111111, 0xEEEEEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = LoadBytes(c.file);
    ASSERT_EQ(p.error, 0);
    EXPECT_EQ(p.pixels, c.pixels);
  }
}

TEST_F(BmpTest, RefusedFilesGiveLoadPictureErrors) {
  const std::vector<std::uint32_t> pal(16, 0x808080);
  const std::string row4(4, '\0');
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"top-down", Bmp(2, -2, 24, 0, {}, std::string(16, '\0'))},
      {"width 0", Bmp(0, 2, 24, 0, {}, "")},
      {"width -3", Bmp(-3, 2, 24, 0, {}, std::string(64, '\0'))},
      {"32 bits", Bmp(1, 1, 32, 0, {}, row4)},
      {"2 bits", Bmp(4, 1, 2, 0, pal, row4)},
      {"short data", Bmp(40, 40, 24, 0, {}, std::string(100, '\0'))},
      {"short header", std::string("BM\0\0\0\0", 6)},
      {"absurd size", Bmp(100000, 100000, 24, 0, {}, row4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadBytes(c.file).error, ERR_LOADPICTURE2);
  }
}

}  // namespace
}  // namespace qz
