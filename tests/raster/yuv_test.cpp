// Planar YUV frames to pixels, plain and scaled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "raster/pixel_format.h"
#include "raster/yuv.h"
#include "xform_tools.h"
#include "support/ref_tools.h"

namespace qz {
namespace {

// A frame with each plane filled by a function of its coordinates.
struct Frame {
  int32_t w, h;
  std::vector<uint8_t> y, u, v;
  const uint8_t* planes[3];
  int32_t pitches[3];
  Frame(int32_t width, int32_t height) : w(width), h(height) {
    // Chroma has half the size rounded up, so an odd last column or row still has a sample: 7 by 5
    // luma needs 4 by 3 chroma.
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    y.resize(size_t(w) * h);
    u.resize(size_t(cw) * ch);
    v.resize(size_t(cw) * ch);
    // These are raw pointers into the frame's own vectors. Tests may overwrite the values but must
    // not grow a vector, and a copied Frame would still point into the first one.
    planes[0] = y.data();
    planes[1] = u.data();
    planes[2] = v.data();
    pitches[0] = w;
    pitches[1] = pitches[2] = cw;
  }
};

TEST(YuvConvert, KnownTriples) {
  // Straight from the integer ratios, limited to 0..255.
  struct Case {
    int y, u, v;
    uint8_t r, g, b;
  } cases[] = {
      {0, 0, 0, 0, 136, 0},     {255, 255, 255, 255, 125, 255}, {130, 130, 130, 136, 130, 137},
      {254, 0, 0, 73, 255, 19}, {16, 128, 128, 0, 0, 0},        {235, 128, 128, 255, 255, 255},
  };
  // Luma 16 and 235 with neutral chroma 128 mark black and white. The all-zero triple drives red
  // and blue below 0, where they are held.
  for (const auto& c : cases) {
    uint8_t rgb[3];
    YuvToRgb(c.y, c.u, c.v, rgb);
    EXPECT_EQ(rgb[0], c.r) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(rgb[1], c.g) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(rgb[2], c.b) << c.y << "," << c.u << "," << c.v;
  }
}

TEST(YuvConvert, EveryLayoutAndOddHeights) {
  Frame f(7, 5);
  // The ramp wraps at a byte: i = 31 gives 257, stored as 1. Neighbouring samples still differ, so
  // a shifted read shows up.
  for (size_t i = 0; i < f.y.size(); ++i) f.y[i] = uint8_t(40 + i * 7);
  for (size_t i = 0; i < f.u.size(); ++i) {
    f.u[i] = uint8_t(60 + i * 20);
    f.v[i] = uint8_t(200 - i * 15);
  }
  for (int32_t format = 0; format <= 13; ++format) {
    const int32_t bpp = GetPixelFormatBytes(format);
    // A pitch of 8 for a width of 7 leaves one spare pixel per row, prefilled to reveal writes
    // past the width.
    std::vector<uint8_t> out(size_t(8) * 5 * bpp, 0xEE);
    YuvToPixels(YuvFrameRecord{f.planes, f.pitches, out.data(), 7, 5, 0, 0, 8, format, bpp});
    for (int32_t j = 0; j < 5; ++j)
      for (int32_t i = 0; i < 7; ++i) {
        // Each chroma sample serves a 2 by 2 block: row 4 uses chroma row 2 and column 6 uses
        // chroma column 3, the last of each.
        const int32_t c = (j >> 1) * f.pitches[1] + (i >> 1);  // the last row uses the last chroma row
        uint8_t rgb[3];
        YuvToRgb(f.y[size_t(j) * 7 + i], f.u[size_t(c)], f.v[size_t(c)], rgb);
        uint32_t pixel = 0;
        std::memcpy(&pixel, &out[(size_t(j) * 8 + i) * bpp], size_t(bpp));
        uint32_t want = ColorToPixel((uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2], format, 0);
        // Three-byte pixels are compared in memory order, with the first byte lowest in the word:
        // red comes first for PIXFMT_RGB24 and blue for the others.
        if (bpp == 3)
          want = format == PIXFMT_RGB24
                     ? (uint32_t(rgb[0]) | (uint32_t(rgb[1]) << 8) | (uint32_t(rgb[2]) << 16))
                     : (uint32_t(rgb[2]) | (uint32_t(rgb[1]) << 8) | (uint32_t(rgb[0]) << 16));
        ASSERT_EQ(pixel, want) << "format " << format << " at " << i << "," << j;
      }
    EXPECT_EQ(out[7 * bpp], 0xEE) << "beyond the width stays unwritten";
  }
}

TEST(YuvScale, ChromaComesFromTheRowOfThePixel) {
  Frame f(4, 4);
  // Flat luma and a neutral u leave v as the only thing that varies, so a row's red tells which
  // chroma row it used.
  std::fill(f.y.begin(), f.y.end(), 128);
  f.u = {128, 128, 128, 128};
  f.v = {60, 60, 220, 220};  // chroma row 0 and row 1 differ
  std::vector<uint32_t> out(4 * 4);
  VideoFrameScale(VideoScaleRecord{f.planes, f.pitches, out.data(), 4, 4, 4, 4, 4, PIXFMT_BGRA32});
  uint8_t top[3], bottom[3];
  YuvToRgb(128, 128, 60, top);
  YuvToRgb(128, 128, 220, bottom);
  for (int32_t j = 0; j < 4; ++j) {
    const uint8_t* want = j < 2 ? top : bottom;
    EXPECT_EQ(out[size_t(j) * 4] >> 16, want[0]) << "row " << j;
  }
  // Scaling halves: luma and chroma columns follow the 16.16 step.
  std::vector<uint32_t> small(2 * 2);
  VideoFrameScale(VideoScaleRecord{f.planes, f.pitches, small.data(), 4, 4, 2, 2, 2, PIXFMT_BGRA32});
  EXPECT_EQ(small[0], out[0]);
  // Halving steps two source pixels at a time, so the small picture's (1, 1) is source pixel (2,
  // 2), which takes the second chroma row.
  EXPECT_EQ(small[3], out[2 * 4 + 2]);
}

TEST(YuvConvert, AgreesWithFfmpeg) {
  QZ_REQUIRE_TOOLS("ffmpeg");
  test::TempDir dir;
  const int32_t w = 64, h = 48;
  Frame f(w, h);
  // Smooth planes: chroma upsampling choices then differ by little.
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) f.y[size_t(j) * w + i] = uint8_t(16 + (i * 3 + j * 2) % 220);
  for (int32_t j = 0; j < h / 2; ++j)
    for (int32_t i = 0; i < w / 2; ++i) {
      f.u[size_t(j) * (w / 2) + i] = uint8_t(110 + i / 2);
      f.v[size_t(j) * (w / 2) + i] = uint8_t(120 + j / 2);
    }
  {
    // The planes are written one after another as Y, U, V, the yuv420p layout. The enclosing block
    // closes the stream, so the data is in the file before ffmpeg opens it.
    std::ofstream o(dir / "f.yuv", std::ios::binary);
    o.write(reinterpret_cast<const char*>(f.y.data()), std::streamsize(f.y.size()));
    o.write(reinterpret_cast<const char*>(f.u.data()), std::streamsize(f.u.size()));
    o.write(reinterpret_cast<const char*>(f.v.data()), std::streamsize(f.v.size()));
  }
  ASSERT_TRUE(test::Run({"ffmpeg", "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                         "64x48", "-i", dir / "f.yuv", "-sws_flags", "accurate_rnd+full_chroma_int", "-f",
                         "image2", "-vcodec", "ppm", dir / "f.ppm"}));
  test::Rgb ref;
  ASSERT_TRUE(test::ReadPpm(dir / "f.ppm", &ref));
  std::vector<uint8_t> out(size_t(w) * h * 3);
  // With a tight pitch and red first, the output has the same byte layout as the PPM data and can
  // be compared index by index.
  YuvToPixels(YuvFrameRecord{f.planes, f.pitches, out.data(), w, h, 0, 0, w, PIXFMT_RGB24, 3});
  int worst = 0;
  for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(ref.px[i])));
  // Rounding and chroma upsampling may differ slightly between the two converters, so each channel
  // may be off by up to 2.
  EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace qz
