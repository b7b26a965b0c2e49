// PNG pictures: every colour type and depth against pngtopam, interlaced
// twins, the writer checked by pngcheck and round trips, and bad files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/picture_test_support.h"
#include "pictures/pictures.h"
#include "runtime/errors.h"

namespace qz {
namespace {

using namespace picturetest;

// Checks the PNG decoder and writer against outside references. The fixture's folder holds
// pictures made by convert; Load decodes them in full and Query asks for the header facts alone,
// and the results are compared with pngtopam's output, with an interlaced twin or with the pixels
// that were saved. Damaged and oversized files are built byte by byte or cut from a good one, and
// must end in an error code. The allocation hook is process-wide, so the test that sets it also
// clears it before going on to ordinary files.
class PngTest : public testing::Test {
 protected:
  void SetUp() override { QZ_REQUIRE_TOOLS("convert", "pngtopam", "pngcheck"); }
  testsupport::TempDir dir{"qzpng"};
};

TEST_F(PngTest, EveryColourTypeAndDepthEqualsPngtopam) {
  struct Case {
    const char* name;
    std::vector<std::string> make;  // convert arguments after the source
    // Expected from both the full load and the query; 0 also requires the top byte of each pixel
    // to be 0.
    std::uint32_t alpha;
  } cases[] = {
      {"grey1", {"-colorspace", "Gray", "-define", "png:color-type=0", "-define", "png:bit-depth=1"}, 0},
      {"grey2", {"-colorspace", "Gray", "-define", "png:color-type=0", "-define", "png:bit-depth=2"}, 0},
      {"grey4", {"-colorspace", "Gray", "-define", "png:color-type=0", "-define", "png:bit-depth=4"}, 0},
      {"grey8", {"-colorspace", "Gray", "-define", "png:color-type=0", "-define", "png:bit-depth=8"}, 0},
      {"grey16", {"-colorspace", "Gray", "-define", "png:color-type=0", "-define", "png:bit-depth=16"}, 0},
      {"rgb8", {"-define", "png:color-type=2", "-define", "png:bit-depth=8"}, 0},
      {"rgb16", {"-define", "png:color-type=2", "-define", "png:bit-depth=16"}, 0},
      {"palette", {"-colors", "13", "-define", "png:color-type=3"}, 0},
      {"greyalpha8",
       {"-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel", "-colorspace", "Gray",
        "-define", "png:color-type=4", "-define", "png:bit-depth=8"},
       1},
      {"rgba8",
       {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-define", "png:color-type=6", "-define",
        "png:bit-depth=8"},
       1},
      {"rgba16",
       {"-alpha", "set", "-channel", "A", "-fx", "j/h", "+channel", "-define", "png:color-type=6", "-define",
        "png:bit-depth=16"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".png");
    // 13 pixels do not fill whole bytes at the low depths: a 1-bit row takes 2 bytes with 3 bits
    // unused, a 2-bit row 4 bytes with 6 unused. A decoder that ignored row padding would slip
    // from the second row on.
    std::vector<std::string> args = {"convert", "-size", "13x7", "gradient:#123456-#fedc10", "-swirl", "90"};
    args.insert(args.end(), c.make.begin(), c.make.end());
    args.push_back(path);
    ASSERT_TRUE(Make(args));
    Picture p = Load(path);
    ASSERT_EQ(p.error, 0);
    EXPECT_EQ(p.width, 13u);
    EXPECT_EQ(p.height, 7u);
    EXPECT_EQ(p.alpha, c.alpha);
    // SameRgb masks off the top byte, so alpha needs its own check below. ParseNetpbm keeps the
    // high byte of 16-bit samples, so the loader has to cut, not round: 0x12FF must give 0x12.
    EXPECT_TRUE(SameRgb(p.pixels, RunToNetpbm({"pngtopam", path})));
    Picture q = Query(path);
    EXPECT_EQ(q.error, 0);
    EXPECT_EQ(q.alpha, c.alpha);
    if (c.alpha) {
      // With -alphapam the alpha is the last PAM channel, which ParseNetpbm stores apart from the
      // colours.
      Netpbm a = RunToNetpbm({"pngtopam", "-alphapam", path});
      ASSERT_TRUE(a.ok);
      ASSERT_EQ(a.alpha.size(), p.pixels.size());
      for (std::size_t i = 0; i < p.pixels.size(); ++i) EXPECT_EQ(p.pixels[i] >> 24, a.alpha[i]) << i;
    } else {
      // Without transparency the top byte is 0, not 255.
      for (std::uint32_t px : p.pixels) ASSERT_EQ(px >> 24, 0u);
    }
  }
}

TEST_F(PngTest, PaletteTransparencyGivesAlpha) {
  const std::string plain = dir / "plain.png", trns = dir / "trns.png";
  ASSERT_TRUE(Make(
      {"convert", "-size", "6x4", "xc:#336699", "-fill", "#ff0000", "-draw", "point 2,1", "PNG8:" + plain}));
  // The -fx expression gives alpha 0 at column 2, row 1 and full alpha elsewhere; the red point
  // then lands on a different, opaque pixel.
  ASSERT_TRUE(Make({"convert", "-size", "6x4", "xc:#336699", "-alpha", "set", "-channel", "A", "-fx",
                    "i==2&&j==1?0:1", "+channel", "-fill", "#ff0000", "-draw", "point 3,2", "PNG8:" + trns}));
  // Proves that convert stored the transparency as a tRNS chunk and left it out of the plain file;
  // otherwise the two loads would not show its effect.
  ASSERT_NE(testsupport::ReadFile(trns).find("tRNS"), std::string::npos);
  ASSERT_EQ(testsupport::ReadFile(plain).find("tRNS"), std::string::npos);
  Picture a = Load(plain), b = Load(trns);
  ASSERT_EQ(a.error, 0);
  ASSERT_EQ(b.error, 0);
  EXPECT_EQ(a.alpha, 0u);
  EXPECT_EQ(a.pixels[0], 0x00336699u);
  EXPECT_EQ(a.pixels[1 * 6 + 2], 0x00FF0000u);
  EXPECT_EQ(b.alpha, 1u);
  // The same colour gains 0xFF in its top byte once the palette carries alpha, while the plain
  // picture has 0 there.
  EXPECT_EQ(b.pixels[0], 0xFF336699u);
  // Only the alpha is compared, since the colour under a fully transparent pixel is up to convert.
  EXPECT_EQ(b.pixels[1 * 6 + 2] >> 24, 0u);
  EXPECT_EQ(b.pixels[2 * 6 + 3], 0xFFFF0000u);
  EXPECT_EQ(Query(trns).alpha, 1u);
  EXPECT_EQ(Query(plain).alpha, 0u);
}

TEST_F(PngTest, InterlacedEqualsItsTwin) {
  const std::string flat = dir / "flat.png", adam7 = dir / "adam7.png";
  for (const std::string& path : {flat, adam7}) {
    ASSERT_TRUE(Make({"convert", "-size", "37x23", "gradient:#ff0000-#0000ff", "-swirl", "120", "-interlace",
                      path == adam7 ? "PNG" : "None", path}));
  }
  // If convert ignored -interlace, both files could be equal and the pixel comparison would prove
  // nothing.
  ASSERT_NE(testsupport::ReadFile(flat), testsupport::ReadFile(adam7));
  Picture a = Load(flat), b = Load(adam7);
  ASSERT_EQ(a.error, 0);
  ASSERT_EQ(b.error, 0);
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST_F(PngTest, SavePngPassesPngcheckAndRoundTrips) {
  const int w = 11, h = 5, stride = 16;  // rows are read with the given step
  // Columns 11 to 15 keep the filler, so a writer that stepped by width instead of bytesPerRow
  // would put it into the picture.
  std::vector<std::uint32_t> src(static_cast<std::size_t>(stride) * h, 0xDEADBEEF);
  // Alpha runs from 0 to 230 (10 * 23) and no colour byte overflows. At x = 0, y = 1 the word is
  // 0x00010203: fully transparent but coloured, so the writer must not blank or premultiply such
  // pixels.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      src[y * stride + x] = (static_cast<std::uint32_t>(x * 23) << 24) | (y * 0x10203 + x * 0x30201);
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    const std::string path = dir / (alpha ? "a.png" : "rgb.png");
    PngSaveRequest r;
    r.fileName = path.c_str();
    r.pixels = src.data();
    r.bytesPerRow = stride * 4;
    r.width = w;
    r.height = h;
    r.alpha = alpha;
    SavePNG(&r);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(test::RunTool({"pngcheck", "-q", path}), 0);
    Picture p = Load(path);
    ASSERT_EQ(p.error, 0);
    EXPECT_EQ(p.alpha, alpha ? 1u : 0u);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(p.pixels[y * w + x], alpha ? src[y * stride + x] : src[y * stride + x] & 0xFFFFFF);
    // The memory sink writes the same bytes.
    std::vector<unsigned char> memory;
    // Only the sink changes; pixels and options stay, so a byte difference can only come from the
    // way the output is delivered.
    r.fileName = nullptr;
    r.memory = &memory;
    SavePNG(&r);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(std::string(memory.begin(), memory.end()), testsupport::ReadFile(path));
  }
}

TEST_F(PngTest, UnwritableFileIsAWriteFileError) {
  std::uint32_t pixel = 0;
  // The folder "missing" is never created, so opening the file has to fail.
  const std::string path = dir / "missing/folder.png";
  EXPECT_EQ(SavePngFile(path, &pixel, 1, 1), ERR_WRITEFILE);
  EXPECT_STREQ(GetErrorDetail(), path.c_str());
}

// Returning true refuses the allocation. The limit is 64 MiB, while 32768 x 32768 pixels of four
// bytes would need 4 GiB.
bool RefuseLargeBlocks(std::size_t size, void*) { return size > (64u << 20); }

TEST_F(PngTest, BadFilesFailWithoutCrashOrHugeAllocations) {
  // 32768 x 32768 in 68 bytes: refused before any pixel memory is taken.
  const std::string absurd = TinyPng(32768, 32768);
  SetMemAllocFailHook(RefuseLargeBlocks, nullptr);
  const std::size_t before = MemLiveBlocks();
  EXPECT_EQ(LoadBytes(absurd).error, ERR_LOADPICTURE2);
  // A failed load must give back every block it took on the way.
  EXPECT_EQ(MemLiveBlocks(), before);
  SetMemAllocFailHook(nullptr, nullptr);
  // Its query still answers the header's size.
  const std::string path = dir / "absurd.png";
  testsupport::WriteFile(path, absurd);
  Picture q = Query(path);
  EXPECT_EQ(q.error, 0);
  EXPECT_EQ(q.width, 32768u);

  const std::string good = dir / "good.png";
  ASSERT_TRUE(Make({"convert", "-size", "20x20", "gradient:", good}));
  const std::string bytes = testsupport::ReadFile(good);
  // 8 bytes leave the signature alone; 30 end inside the IHDR checksum, as that chunk runs to byte
  // 33; size - 13 drops the 12-byte IEND chunk and the last checksum byte of the chunk before it.
  for (std::size_t cut : {std::size_t{8}, std::size_t{30}, bytes.size() / 2, bytes.size() - 13}) {
    SCOPED_TRACE(cut);
    const std::string name = dir / "cut.png";
    testsupport::WriteFile(name, bytes.substr(0, cut));
    EXPECT_EQ(Load(name).error, ERR_LOADPICTURE2);
    EXPECT_STREQ(GetErrorDetail(), name.c_str());
  }
  std::string corrupt = bytes;
  const std::size_t idat = bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // The type name is 4 bytes long, so +6 is the third data byte, just past the two-byte zlib
  // header.
  corrupt[idat + 6] ^= 0x5A;  // inside the image data: the CRC no longer matches
  EXPECT_EQ(LoadBytes(corrupt).error, ERR_LOADPICTURE2);
}

// The peak never falls during the life of the process, so a difference of two readings shows only
// growth beyond the earlier peak. Linux reports it in KiB.
long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(PngTest, AncillaryChunkClaimingGigabytesIsSkippedNotAllocated) {
  // Signature, a 1x1 IHDR, then a tEXt chunk header declaring 0x7FFFFFFE bytes
  // and nothing after it. libpng would allocate and clear the declared length
  // before reading; the loader must fail at once with the file's own error.
  static const unsigned char kFile[] = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00,
                                        0x0D, 'I',  'H',  'D',  'R',  0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                        0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE,
                                        0x7F, 0xFF, 0xFF, 0xFE, 't',  'E',  'X',  't'};
  const std::string bytes(reinterpret_cast<const char*>(kFile), sizeof kFile);
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP"}) {
    SCOPED_TRACE(type);
    std::string file = bytes;
    // The type is the last four bytes; swapping it in place leaves the declared length before it
    // untouched. That length is one below the largest PNG permits, so it is not invalid in itself.
    file.replace(file.size() - 4, 4, type);
    const long peakBefore = PeakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LoadBytes(file).error, ERR_LOADPICTURE2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_LT(PeakResidentKiB() - peakBefore, 256 * 1024);  // far below the 2 GB asked for
  }
  // A well-formed picture with text chunks still loads.
  const std::string path = dir / "text.png";
  ASSERT_TRUE(Make({"convert", "-size", "3x2", "xc:#102030", "-set", "comment", "hello", "-define",
                    "png:color-type=2", path}));
  // Makes sure the comment was written as a tEXt chunk, so that the load really passes over one.
  ASSERT_NE(testsupport::ReadFile(path).find("tEXt"), std::string::npos);
  Picture p = Load(path);
  EXPECT_EQ(p.error, 0);
  EXPECT_EQ(p.width, 3u);
}

}  // namespace
}  // namespace qz
