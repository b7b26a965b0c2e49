// JPEG pictures against djpeg, CMYK with and without the Adobe marker, cut
// and empty streams, and the writer at both ends of the quality scale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <cstdio>

#include <jpeglib.h>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/image_codecs.h"
#include "pictures/picture_test_support.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"

namespace qz {
namespace {

using namespace picturetest;

class JpegTest : public testing::Test {
 protected:
  void SetUp() override { QZ_REQUIRE_TOOLS("convert", "cjpeg", "djpeg"); }
  // A swirled gradient as a PPM file, the source of the cjpeg cases.
  std::string Source(int w, int h) {
    const std::string ppm = dir / "source.ppm";
    EXPECT_TRUE(Make({"convert", "-size", std::to_string(w) + "x" + std::to_string(h),
                      "gradient:#ff2000-#0040ff", "-swirl", "150", ppm}));
    return ppm;
  }
  std::string Cjpeg(const std::string& name, std::vector<std::string> options, const std::string& source) {
    const std::string path = dir / name;
    std::vector<std::string> args = {"cjpeg"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-outfile", path, source});
    EXPECT_TRUE(Make(args));
    return path;
  }
  testsupport::TempDir dir{"qzjpeg"};
};

TEST_F(JpegTest, DecodesExactlyAsDjpeg) {
  const std::string src = Source(45, 31);  // sizes that are no multiple of the blocks
  struct Case {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"baseline", {"-baseline"}}, {"progressive", {"-progressive"}},
      {"420", {"-sample", "2x2"}}, {"444", {"-sample", "1x1"}},
      {"grey", {"-grayscale"}},    {"restarts", {"-restart", "1", "-quality", "30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpg = Cjpeg(std::string(c.name) + ".jpg", c.options, src);
    Picture p = Load(jpg);
    ASSERT_EQ(p.error, 0);
    EXPECT_EQ(p.width, 45u);
    EXPECT_EQ(p.height, 31u);
    EXPECT_TRUE(SameRgb(p.pixels, RunToNetpbm({"djpeg", "-ppm", jpg})));
    for (std::uint32_t px : p.pixels) ASSERT_EQ(px >> 24, 0u);
    if (std::string(c.name) == "grey") {
      for (std::uint32_t px : p.pixels) ASSERT_EQ(px, (px & 0xFF) * 0x010101u);
    }
    Picture q = Query(jpg);
    EXPECT_EQ(q.error, 0);
    EXPECT_EQ(q.width, 45u);
    EXPECT_EQ(q.height, 31u);
  }
}

// A picture larger than the cache is written past it, from its first
// unaligned pixels to the last of a width that is no multiple of four.
TEST_F(JpegTest, LargePicturesDecodeExactlyAsDjpeg) {
  const std::string src = Source(1203, 901);
  for (const char* sample : {"2x2", "2x1"}) {
    SCOPED_TRACE(sample);
    const std::string jpg = Cjpeg(std::string("large") + sample + ".jpg", {"-sample", sample}, src);
    Picture p = Load(jpg);
    ASSERT_EQ(p.error, 0);
    EXPECT_EQ(p.width, 1203u);
    EXPECT_EQ(p.height, 901u);
    EXPECT_TRUE(SameRgb(p.pixels, RunToNetpbm({"djpeg", "-ppm", jpg})));
    for (std::uint32_t px : p.pixels) ASSERT_EQ(px >> 24, 0u);
  }
}

TEST_F(JpegTest, CutStreamsDecodeAndEmptyOnesFail) {
  const std::string jpg = Cjpeg("whole.jpg", {}, Source(64, 64));
  const std::string bytes = testsupport::ReadFile(jpg);
  // Cut inside the scan data: the missing part is filled in after a fake end
  // marker.
  const std::size_t scan = bytes.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  Picture cut = LoadBytes(bytes.substr(0, scan + (bytes.size() - scan) / 2));
  ASSERT_EQ(cut.error, 0);
  EXPECT_EQ(cut.width, 64u);
  Picture whole = LoadBytes(bytes);
  ASSERT_EQ(whole.error, 0);
  EXPECT_EQ(std::vector<std::uint32_t>(cut.pixels.begin(), cut.pixels.begin() + 64 * 8),
            std::vector<std::uint32_t>(whole.pixels.begin(), whole.pixels.begin() + 64 * 8));

  // Nothing at all: a fatal error at the start, from a file and from memory.
  const std::string empty = dir / "empty.jpg";
  testsupport::WriteFile(empty, "");
  VfsHandle* file = VfsOpen(empty.c_str(), FILEMODE_READ, nullptr);
  ASSERT_NE(file, nullptr);
  std::uint32_t w = 0, h = 0, *pixels = nullptr;
  EXPECT_EQ(LoadJPEG(file, nullptr, 0, false, &w, &h, &pixels), ERR_LOADPICTURE2);
  VfsClose(file);
  const char none = 0;
  EXPECT_EQ(LoadJPEG(nullptr, &none, 0, false, &w, &h, &pixels), ERR_LOADPICTURE2);
  // A header only, or garbage behind the start marker.
  EXPECT_EQ(LoadBytes(bytes.substr(0, 20)).error, ERR_LOADPICTURE2);
  EXPECT_EQ(LoadBytes(std::string("\xFF\xD8") + std::string(200, 'x')).error, ERR_LOADPICTURE2);
  // The memory reader decodes what the file reader does.
  std::uint32_t* fromMemory = nullptr;
  ASSERT_EQ(LoadJPEG(nullptr, bytes.data(), bytes.size(), false, &w, &h, &fromMemory), 0);
  EXPECT_EQ(std::vector<std::uint32_t>(fromMemory, fromMemory + 64 * 64), whole.pixels);
  MemFree(fromMemory);
}

// A flat CMYK JPEG of the stored bytes c, m, y, k, written by libjpeg
// itself, with or without its Adobe (APP14) marker.
std::string CmykJpeg(int c, int m, int y, int k, bool adobe) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &data, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 8;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_CMYK);
  jpeg_set_quality(&cinfo, 100, TRUE);
  cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row;
  for (int x = 0; x < 16; ++x) row.insert(row.end(), {JSAMPLE(c), JSAMPLE(m), JSAMPLE(y), JSAMPLE(k)});
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(data), size);
  std::free(data);
  return out;
}

TEST_F(JpegTest, CmykWithAndWithoutAdobeMarkerAreComplementary) {
  const std::string adobe = CmykJpeg(51, 102, 153, 26, true), plain = CmykJpeg(51, 102, 153, 26, false);
  ASSERT_NE(adobe.find("Adobe"), std::string::npos);
  ASSERT_EQ(plain.find("Adobe"), std::string::npos);
  Picture a = LoadBytes(adobe), b = LoadBytes(plain);
  ASSERT_EQ(a.error, 0);
  ASSERT_EQ(b.error, 0);
  auto near = [](std::uint32_t px, int r, int g, int bl) {
    return std::abs(static_cast<int>((px >> 16) & 0xFF) - r) <= 1 &&
           std::abs(static_cast<int>((px >> 8) & 0xFF) - g) <= 1 &&
           std::abs(static_cast<int>(px & 0xFF) - bl) <= 1;
  };
  // Inverted (Adobe) data: R = K x C / 255 of the stored bytes.
  EXPECT_TRUE(near(a.pixels[0], 5, 10, 15)) << std::hex << a.pixels[0];
  // Plain data: R = (255 - K)(255 - C) / 255.
  EXPECT_TRUE(near(b.pixels[0], 183, 137, 91)) << std::hex << b.pixels[0];
  for (std::uint32_t px : a.pixels) ASSERT_EQ(px >> 24, 0u);
}

TEST_F(JpegTest, SaveJpegAtBothEndsOfTheQualityScale) {
  for (int size : {1, 640}) {
    const int w = size, h = size == 1 ? 1 : 480, stride = w + 3;
    std::vector<std::uint32_t> src(static_cast<std::size_t>(stride) * h, 0xFF00FF00u);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        src[y * stride + x] = 0x40000000u | ((x & 0xFF) << 16) | ((y & 0xFF) << 8) | 0x80;
    for (int quality : {1, 100}) {
      for (bool byteOrder : {false, true}) {
        SCOPED_TRACE(testing::Message() << size << " q" << quality << " order " << byteOrder);
        std::vector<std::uint32_t> input = src;
        if (byteOrder)  // bytes A, R, G, B in memory
          for (std::uint32_t& v : input) v = __builtin_bswap32(v);
        JpegSaveRequest r;
        r.pixels = input.data();
        r.bytesPerRow = stride * 4;
        r.width = w;
        r.height = h;
        r.quality = quality;
        r.byteOrder = byteOrder;
        SaveJPEG(&r);
        ASSERT_EQ(r.error, 0);
        ASSERT_NE(r.result, nullptr);
        const std::string bytes(reinterpret_cast<const char*>(r.result->data), r.result->size);
        FreeJPEGBuffer(r.result);
        const std::string path = dir / "saved.jpg";
        testsupport::WriteFile(path, bytes);
        Netpbm ref = RunToNetpbm({"djpeg", "-ppm", path});
        ASSERT_TRUE(ref.ok);
        Picture p = LoadBytes(bytes);
        ASSERT_EQ(p.error, 0);
        ASSERT_EQ(p.width, static_cast<std::uint32_t>(w));
        ASSERT_EQ(p.height, static_cast<std::uint32_t>(h));
        EXPECT_TRUE(SameRgb(p.pixels, ref));
        if (quality == 100) {
          // Near the source: the stride was honoured and the channels kept apart.
          const std::uint32_t got = p.pixels[static_cast<std::size_t>(h / 2) * w + w / 2];
          const std::uint32_t want = src[static_cast<std::size_t>(h / 2) * stride + w / 2];
          for (int shift : {16, 8, 0})
            EXPECT_LE(
                std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)),
                4);
        }
      }
    }
  }
}

TEST_F(JpegTest, AbsurdSizesAreRefusedBeforeAllocating) {
  // A valid stream whose frame header claims 60000 x 60000.
  const std::string jpg = Cjpeg("small.jpg", {}, Source(8, 8));
  std::string bytes = testsupport::ReadFile(jpg);
  const std::size_t sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  for (int i : {5, 7}) bytes[sof + i] = static_cast<char>(0xEA), bytes[sof + i + 1] = 0x60;
  const std::size_t before = MemLiveBlocks();
  EXPECT_EQ(LoadBytes(bytes).error, ERR_LOADPICTURE2);
  EXPECT_EQ(MemLiveBlocks(), before);
}

}  // namespace
}  // namespace qz
