// The colour quantiser: the exact pass, median cut against djpeg's two-pass
// quantiser, key colours and reserved entries.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "base/memory.h"
#include "raster/pixel_format.h"
#include "raster/quantise.h"
#include "support/ref_tools.h"
#include "xform_tools.h"

namespace qz {
namespace {

// Feeds small 32-bit pictures to QuantizeToPalette and checks everything it hands back: the return
// value, the index plane, the palette, the count and the key index. The count goes in as the
// number of entries asked for and comes out as the number used, so the tests set it again before a
// repeated call. Larger pictures come from the test support as RGB bytes and pass through FromRgb,
// which packs them into a WordPicture. The last test runs djpeg on the same JPEG, reads its BMP
// with ReadBmp8 and expects an identical palette and identical indices.
struct WordPicture {
  int32_t w, h;
  std::vector<uint32_t> px;  // format 10 words
};

WordPicture FromRgb(const test::Rgb& img) {
  WordPicture p{img.width, img.height, {}};
  // Three bytes make one word with red highest: 0x10, 0x20, 0x30 become 0x00102030.
  for (size_t i = 0; i < img.px.size() / 3; ++i)
    p.px.push_back((uint32_t(img.px[i * 3]) << 16) | (uint32_t(img.px[i * 3 + 1]) << 8) | img.px[i * 3 + 2]);
  return p;
}

TEST(QuantExact, KeepsColoursInOrderOfFirstAppearance) {
  const uint32_t px[6] = {0x00FF0000, 0x0000FF00, 0x00FF0000, 0x000000FF, 0x0000FF00, 0x000000FF};
  uint8_t idx[6];
  uint32_t pal[256];
  // The key starts at 7 so that the later check for -1 proves the call writes it even when no key
  // colour is asked for.
  int32_t count = 16, key = 7;
  ASSERT_EQ(QuantizeToPalette(px, 10, 4, 3, 2, PixelPitch(3), idx, pal, &count, -1, 0, 0, &key), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(key, -1);
  EXPECT_EQ(pal[0], 0xFF0000u);
  EXPECT_EQ(pal[1], 0x00FF00u);
  EXPECT_EQ(pal[2], 0x0000FFu);
  const uint8_t want[6] = {0, 1, 0, 2, 1, 2};
  EXPECT_EQ(std::memcmp(idx, want, 6), 0);
  count = 16;
  // Blue is now the key colour and one entry is reserved. Blue keeps index 2, its place by first
  // appearance, and the three colours plus the reserved entry make 4.
  ASSERT_EQ(QuantizeToPalette(px, 10, 4, 3, 2, PixelPitch(3), idx, pal, &count, 0x0000FF, 1, 0, &key), 1);
  EXPECT_EQ(count, 4);  // the reserved entry
  EXPECT_EQ(key, 2);
  // Asking for exactly the colours found with a reserved entry leaves the exact pass.
  count = 3;
  ASSERT_EQ(QuantizeToPalette(px, 10, 4, 3, 2, PixelPitch(3), idx, pal, &count, -1, 1, 0, &key), 1);
  // Three colours and a reserved entry would need four slots, so only the upper limit is checked
  // here, not which colours survive.
  EXPECT_LE(count, 3);
}

// Layouts 11 and 12 keep a colour channel in the fourth byte of the word.
TEST(QuantExact, ReadsAllThreeChannelsOfEveryLayout) {
  for (int32_t format : {10, 11, 12, 13}) {
    // Two colours that differ only in blue, then only in red.
    const uint32_t colours[3] = {0x102030, 0x102031, 0x112030};
    uint32_t px[3];
    // Each colour is stored in the layout's own channel order, so one expected palette in 0xRRGGBB
    // form serves all four layouts.
    for (int i = 0; i < 3; ++i) px[i] = ColorToPixel(colours[i], format, 0);
    uint8_t idx[3];
    uint32_t pal[256];
    int32_t count = 8;
    // The key output is optional: a null pointer goes in and the call must still return 1.
    ASSERT_EQ(QuantizeToPalette(px, format, 4, 3, 1, PixelPitch(3), idx, pal, &count, -1, 0, 0, nullptr), 1);
    ASSERT_EQ(count, 3) << "format " << format;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pal[i], colours[i]) << format;
  }
}

TEST(QuantMedianCut, TwoColoursToOneAveragesCellCentres) {
  // 3 pixels of (0, 0, 0) and 1 of (255, 255, 255): cells centres (4, 2, 4)
  // and (252, 254, 252), weighted 3:1 with rounding.
  const uint32_t px[4] = {0, 0, 0, 0xFFFFFF};
  uint8_t idx[4];
  uint32_t pal[256];
  int32_t count = 1;
  ASSERT_EQ(QuantizeToPalette(px, 10, 4, 4, 1, PixelPitch(4), idx, pal, &count, -1, 0, 0, nullptr), 1);
  ASSERT_EQ(count, 1);
  // The + 2 is half the total weight of 4, which rounds to nearest. Red and blue give 266 / 4 = 66
  // and green gives 262 / 4 = 65, so the entry is 0x424142.
  const uint32_t r = (3 * 4 + 252 + 2) / 4, g = (3 * 2 + 254 + 2) / 4;
  EXPECT_EQ(pal[0], (r << 16) | (g << 8) | r);
}

TEST(QuantMedianCut, KeyAndReservedEntriesStayWithinTheCountAsked) {
  const test::Rgb img = test::TestPicture(64, 64, 5);
  WordPicture p = FromRgb(img);
  // The check that no other index equals the key relies on this being the picture's one pixel of
  // that colour.
  p.px[5] = 0x00FF00FF;  // the key colour, kept out of the reduction
  std::vector<uint8_t> idx(p.px.size());
  uint32_t pal[256];
  // 255 and 256 sit at the limit of an 8-bit index, and 400 lies above it, where the result must
  // be capped at 256.
  for (int32_t asked : {16, 255, 256, 400}) {
    int32_t count = asked, key = -1;
    ASSERT_EQ(QuantizeToPalette(p.px.data(), 10, 4, 64, 64, PixelPitch(64), idx.data(), pal, &count, 0xFF00FF,
                                0, 0, &key),
              1);
    EXPECT_LE(count, std::min(asked, 256));
    // The key takes the last entry in use. With 16 asked and all used it is entry 15, leaving 15
    // for the picture.
    EXPECT_EQ(key, count - 1);
    EXPECT_EQ(pal[key], 0xFF00FFu);
    EXPECT_EQ(idx[5], key);
    for (size_t i = 0; i < idx.size(); ++i) {
      if (i != 5) {
        EXPECT_NE(idx[i], key) << i;
      }
    }
    count = asked;
    ASSERT_EQ(QuantizeToPalette(p.px.data(), 10, 4, 64, 64, PixelPitch(64), idx.data(), pal, &count, -1, 1, 0,
                                &key),
              1);
    EXPECT_LE(count, std::min(asked, 256));
    // The reserved entry is also last and is black. The strict comparison below keeps every pixel
    // off it.
    EXPECT_EQ(pal[count - 1], 0u);
    for (uint8_t i : idx) EXPECT_LT(i, count - 1);
  }
}

TEST(QuantMedianCut, DitheringUsesOnlyPaletteEntries) {
  const test::Rgb img = test::TestPicture(48, 40, 2);
  WordPicture p = FromRgb(img);
  std::vector<uint8_t> idx(p.px.size()), plain(p.px.size());
  uint32_t pal[256], pal2[256];
  // Each call gets its own count, because the call overwrites it.
  int32_t count = 8, c2 = 8;
  ASSERT_EQ(QuantizeToPalette(p.px.data(), 10, 4, 48, 40, PixelPitch(48), idx.data(), pal, &count, -1, 0, 1,
                              nullptr),
            1);
  ASSERT_EQ(QuantizeToPalette(p.px.data(), 10, 4, 48, 40, PixelPitch(48), plain.data(), pal2, &c2, -1, 0, 0,
                              nullptr),
            1);
  EXPECT_EQ(count, 8);
  // Eight entries of four bytes are compared: dithering may change which entry a pixel picks, but
  // not the palette itself.
  EXPECT_EQ(std::memcmp(pal, pal2, 8 * 4), 0);
  for (uint8_t i : idx) EXPECT_LT(i, count);
  EXPECT_NE(idx, plain);  // the error diffusion changes some choices
}

TEST(QuantMedianCut, FailedAllocationReturnsZeroAndLeavesOutputs) {
  const test::Rgb img = test::TestPicture(32, 32, 1);
  WordPicture p = FromRgb(img);
  // The 0xAB filling makes any write to the index plane visible after the failed call.
  std::vector<uint8_t> idx(p.px.size(), 0xAB);
  uint32_t pal[256];
  int32_t count = 4;
  // The hook answers true to every request, which makes the allocation fail. It is removed before
  // the checks so that later tests can allocate again.
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  const int r = QuantizeToPalette(p.px.data(), 10, 4, 32, 32, PixelPitch(32), idx.data(), pal, &count, -1, 0,
                                  0, nullptr);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(count, 4);
  for (uint8_t i : idx) EXPECT_EQ(i, 0xAB);
}

// An 8-bit BMP as written by djpeg: palette (B, G, R, 0) and bottom-up rows.
bool ReadBmp8(const std::string& path, int32_t* w, int32_t* h, std::vector<uint32_t>* pal,
              std::vector<uint8_t>* idx) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), {});
  // 54 bytes are the 14-byte file header plus the 40-byte info header, the least that the fixed
  // offsets below need.
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return false;
  auto u32 = [&](size_t o) {
    return uint32_t(d[o]) | (uint32_t(d[o + 1]) << 8) | (uint32_t(d[o + 2]) << 16) |
           (uint32_t(d[o + 3]) << 24);
  };
  const uint32_t off = u32(10), hdr = u32(14);
  *w = int32_t(u32(18));
  *h = int32_t(u32(22));
  if ((d[28] | (d[29] << 8)) != 8) return false;
  // A colour count of 0 in the header means the full 256 for an 8-bit BMP.
  uint32_t n = u32(46);
  if (n == 0) n = 256;
  pal->clear();
  for (uint32_t i = 0; i < n; ++i) {
    // The palette follows both headers: with a 40-byte info header, entry 0 starts at byte 54 and
    // entry 1 at 58.
    const size_t o = 14 + hdr + i * 4;
    pal->push_back((uint32_t(d[o + 2]) << 16) | (uint32_t(d[o + 1]) << 8) | d[o]);
  }
  // BMP rows are padded to a multiple of four bytes, so a width of 121 takes 124. The copy below
  // drops the padding.
  const int32_t stride = (*w + 3) & ~3;
  idx->assign(size_t(*w) * *h, 0);
  for (int32_t y = 0; y < *h; ++y)
    std::memcpy(idx->data() + size_t(y) * *w, d.data() + off + size_t(*h - 1 - y) * stride, size_t(*w));
  return true;
}

TEST(QuantMedianCut, EqualsDjpegTwoPassQuantiser) {
  QZ_REQUIRE_TOOLS("djpeg", "convert");
  test::TempDir dir;
  // A photograph-like picture: a seeded plasma, saved as JPEG.
  ASSERT_TRUE(test::Run(
      {"convert", "-seed", "7", "-size", "120x90", "plasma:fractal", "-quality", "90", dir / "p.jpg"}));
  // The quantiser's input is djpeg's own decoding of the JPEG, so a difference in the result
  // cannot come from a different decoder.
  ASSERT_TRUE(test::Run({"djpeg", "-pnm", "-outfile", dir / "p.ppm", dir / "p.jpg"}));
  test::Rgb img;
  ASSERT_TRUE(test::ReadPpm(dir / "p.ppm", &img));
  const WordPicture p = FromRgb(img);
  // djpeg refuses fewer than 8 colours, so 8 stands in for the smallest count.
  for (int32_t n : {8, 16, 255, 256}) {
    ASSERT_TRUE(test::Run({"djpeg", "-colors", std::to_string(n), "-dither", "none", "-bmp", "-outfile",
                           dir / "q.bmp", dir / "p.jpg"}));
    int32_t w = 0, h = 0;
    std::vector<uint32_t> refPal;
    std::vector<uint8_t> refIdx;
    ASSERT_TRUE(ReadBmp8(dir / "q.bmp", &w, &h, &refPal, &refIdx));
    ASSERT_EQ(w, img.width);
    std::vector<uint8_t> idx(p.px.size());
    uint32_t pal[256];
    int32_t count = n;
    ASSERT_EQ(QuantizeToPalette(p.px.data(), 10, 4, w, h, PixelPitch(w), idx.data(), pal, &count, -1, 0, 0,
                                nullptr),
              1);
    // The BMP's palette may be longer than the count returned, so only the first count entries are
    // compared.
    ASSERT_LE(size_t(count), refPal.size());
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(pal[i], refPal[size_t(i)]) << "n " << n << " entry " << i;
    // Equal indices also require both palettes to be in the same order.
    EXPECT_EQ(idx, refIdx) << "n " << n;
  }
}

}  // namespace
}  // namespace qz
