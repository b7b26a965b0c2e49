// The load entry: which loaders a loader list lets answer, the header probe
// of the query mode, and the errors of files nobody can read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "base/error_codes.h"
#include "pictures/picture_test_support.h"
#include "pictures/pictures.h"
#include "runtime/errors.h"

namespace qz {
namespace {

using namespace picturetest;

// A TIFF header with one directory of entries {tag, type, value}; SHORT
// (type 3) values fill the first two bytes of the value field, LONG (4) all
// four, in the file's byte order.
std::string Tiff(bool bigEndian, std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  auto put16 = [&](std::string* s, std::uint32_t v) {
    if (bigEndian) {
      *s += static_cast<char>(v >> 8), *s += static_cast<char>(v);
    } else {
      *s += static_cast<char>(v), *s += static_cast<char>(v >> 8);
    }
  };
  auto put32 = [&](std::string* s, std::uint32_t v) {
    if (bigEndian) {
      put16(s, v >> 16), put16(s, v & 0xFFFF);
    } else {
      put16(s, v & 0xFFFF), put16(s, v >> 16);
    }
  };
  std::string t = bigEndian ? std::string("MM\0\x2A", 4) : std::string("II\x2A\0", 4);
  put32(&t, 8);
  put16(&t, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    put16(&t, e[0]);
    put16(&t, e[1]);
    put32(&t, 1);
    if (e[1] == 4) {
      put32(&t, e[2]);
    } else {
      put16(&t, e[2]);
      put16(&t, 0);
    }
  }
  put32(&t, 0);
  return t;
}

class ImageLoadTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir / name;
    testsupport::WriteFile(path, bytes);
    return path;
  }
  testsupport::TempDir dir{"qzimgload"};
};

// A BMP file of the classic 14 + 40 byte header, the palette behind it.
std::string Bmp(std::uint32_t width, std::uint32_t height, int depth, int compression,
                const std::string& palette, const std::string& data) {
  std::string out = "BM";
  auto le = [&out](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
  };
  const auto offset = static_cast<std::uint32_t>(54 + palette.size());
  le(offset + static_cast<std::uint32_t>(data.size()), 4), le(0, 4), le(offset, 4);
  le(40, 4), le(width, 4), le(height, 4), le(1, 2), le(static_cast<std::uint32_t>(depth), 2);
  le(static_cast<std::uint32_t>(compression), 4), le(static_cast<std::uint32_t>(data.size()), 4);
  le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
  return out + palette + data;
}

std::size_t g_largestBlock = 0;
// Notes the largest block asked for; refuses the huge ones, so that a
// reader that does not refuse the header first ends quickly.
bool NoteLargestBlock(std::size_t size, void*) {
  g_largestBlock = std::max(g_largestBlock, size);
  return size > (std::size_t{64} << 20);
}

// No bitmap has a side beyond 2^20 pixels. A header that declares one is
// refused with ERR_BITMAP before any pixel memory is taken or any data
// decoded, even where the pixel count is within the decoders' bound: a few
// bytes of run-length data would otherwise be decoded into hundreds of MB.
// (GIF, ILBM and JPEG headers hold 16-bit sides and cannot declare one.)
TEST_F(ImageLoadTest, SidesNoBitmapCanHaveAreRefusedAtTheHeader) {
  const std::string pal2("\0\0\0\0\xFF\xFF\xFF\0", 8);
  const std::string endOfBitmap("\x00\x01", 2);
  constexpr std::uint32_t kSide = 1u << 20;
  struct Case {
    const char* name;
    std::string bytes;
    int error;
  } cases[] = {
      {"rle4 8000000 x 4", Bmp(8000000, 4, 4, 2, pal2, endOfBitmap), ERR_BITMAP},
      {"rle8 16514816 x 3", Bmp(16514816, 3, 8, 1, pal2, endOfBitmap), ERR_BITMAP},
      {"24-bit 2^20+1 x 2", Bmp(kSide + 1, 2, 24, 0, "", std::string(12, '\0')), ERR_BITMAP},
      {"1-bit 1 x 2^20+1", Bmp(1, kSide + 1, 1, 0, pal2, std::string(8, '\0')), ERR_BITMAP},
      {"png 2^20+1 x 1", TinyPng(kSide + 1, 1), ERR_BITMAP},
      {"png 1 x 2^20+1", TinyPng(1, kSide + 1), ERR_BITMAP},
      // The limit itself is a side a bitmap may have.
      {"rle8 2^20 x 1", Bmp(kSide, 1, 8, 1, pal2, endOfBitmap), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_largestBlock = 0;
    SetMemAllocFailHook(NoteLargestBlock, nullptr);
    const Picture p = LoadBytes(c.bytes);
    SetMemAllocFailHook(nullptr, nullptr);
    EXPECT_EQ(p.error, c.error);
    if (c.error != 0) {
      EXPECT_LT(g_largestBlock, std::size_t{1} << 16);
    } else {
      EXPECT_EQ(p.width, kSide);
    }
  }
}

TEST_F(ImageLoadTest, TiffIsProbedButNotDecoded) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t width, height, alpha;
  } cases[] = {
      // A big-endian LONG width: its value is all four bytes, not the high half.
      {"be_long", Tiff(true, {{256, 4, 70000}, {257, 3, 3}, {262, 3, 2}, {277, 3, 4}}), 70000, 3, 1},
      {"be_short", Tiff(true, {{256, 3, 640}, {257, 4, 480}, {262, 3, 2}, {277, 3, 3}}), 640, 480, 0},
      {"le_long", Tiff(false, {{256, 4, 123456}, {257, 3, 9}, {262, 3, 2}, {277, 3, 4}}), 123456, 9, 1},
      {"le_grey_four", Tiff(false, {{256, 3, 5}, {257, 3, 6}, {262, 3, 1}, {277, 3, 4}}), 5, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(std::string(c.name) + ".tif", c.bytes);
    Picture q = Query(path);
    ASSERT_EQ(q.error, 0);
    EXPECT_EQ(q.width, c.width);
    EXPECT_EQ(q.height, c.height);
    EXPECT_EQ(q.alpha, c.alpha);
    SetErrorDetail("");
    EXPECT_EQ(Load(path).error, ERR_LOADPICTURE2);
    EXPECT_STREQ(GetErrorDetail(), path.c_str());
  }
  // No directory entries, or neither size tag: not a picture.
  EXPECT_EQ(Query(Write("empty.tif", Tiff(true, {}))).error, ERR_LOADPICTURE2);
  EXPECT_EQ(Query(Write("nosize.tif", Tiff(false, {{262, 3, 2}}))).error, ERR_LOADPICTURE2);
}

TEST_F(ImageLoadTest, RgbaTiffFromImageMagickProbesWithAlpha) {
  QZ_REQUIRE_TOOLS("convert");
  const std::string path = dir / "rgba.tif";
  ASSERT_TRUE(Make({"convert", "-size", "21x13", "xc:#ff000080", path}));
  Picture q = Query(path);
  ASSERT_EQ(q.error, 0);
  EXPECT_EQ(q.width, 21u);
  EXPECT_EQ(q.height, 13u);
  EXPECT_EQ(q.alpha, 1u);
  EXPECT_EQ(Load(path).error, ERR_LOADPICTURE2);
  EXPECT_STREQ(GetErrorDetail(), path.c_str());
}

TEST_F(ImageLoadTest, LoaderListsChooseWhoMayDecode) {
  std::uint32_t pixel = 0x00123456;
  const std::string png = dir / "one.png";
  ASSERT_EQ(SavePngFile(png, &pixel, 1, 1), 0);
  struct Case {
    const char* list;
    int error;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"default", 0},
      {"inbuilt", 0},
      {"foo|INBUILT", 0},
      {"native", ERR_LOADPICTURE2},
      {"plugin", ERR_LOADPICTURE2},
      {"xinbuilt", ERR_LOADPICTURE2},
      {"native|plugin", ERR_LOADPICTURE2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list ? c.list : "(null)");
    Picture p = Load(png, 0, c.list);
    EXPECT_EQ(p.error, c.error);
    if (!c.error) {
      EXPECT_EQ(p.pixels, std::vector<std::uint32_t>{0x00123456});
    }
    EXPECT_EQ(Query(png, c.list).error, c.error);
    if (c.error) {
      EXPECT_STREQ(GetErrorDetail(), png.c_str());
    }
  }
}

TEST_F(ImageLoadTest, UnreadableFilesGiveTheirErrors) {
  const std::string missing = dir / "missing.png";
  EXPECT_EQ(Load(missing).error, ERR_READFILE);
  EXPECT_STREQ(GetErrorDetail(), missing.c_str());
  EXPECT_EQ(Query(missing).error, ERR_READFILE);
  // Wrong magic, nothing at all, and magic bytes with nothing behind them.
  for (const char* bytes : {"hello, world", "", "\x89PNG", "\xFF\xD8"}) {
    SCOPED_TRACE(bytes);
    const std::string path = Write("bad", bytes);
    EXPECT_EQ(Load(path).error, ERR_LOADPICTURE2);
    EXPECT_STREQ(GetErrorDetail(), path.c_str());
    EXPECT_EQ(Query(path).error, ERR_LOADPICTURE2);
  }
}

TEST_F(ImageLoadTest, HeaderProbeAnswersShortFilesFromZeros) {
  // "BM" alone is a BMP: its size reads as 0 x 0 where the file ends.
  Picture q = Query(Write("bm", "BM"));
  EXPECT_EQ(q.error, 0);
  EXPECT_EQ(q.width, 0u);
  EXPECT_EQ(q.height, 0u);
  // A top-down BMP's height is given as its absolute value.
  std::string bmp = "BM" + std::string(52, '\0');
  bmp[18] = 3;
  bmp[22] = static_cast<char>(0xFE), bmp[23] = bmp[24] = bmp[25] = static_cast<char>(0xFF);
  q = Query(Write("topdown.bmp", bmp));
  EXPECT_EQ(q.error, 0);
  EXPECT_EQ(q.width, 3u);
  EXPECT_EQ(q.height, 2u);
}

}  // namespace
}  // namespace qz
