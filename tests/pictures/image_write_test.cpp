// The one writer entry: every format written and read back, the BMP layout
// byte by byte, and the failures.
#include "pictures/pictures.h"

#include "base/error_codes.h"
#include "pictures/picture_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz {
namespace {

using picturetest::Load;
using picturetest::Query;

// Red follows the column, green the row and blue their sum, so swapped channels, flipped rows or a
// wrong row length change the picture. With alpha 0, the pixel at x = 1, y = 1 is 37, 91, 26, that
// is 0x00255B1A. The alpha argument is ORed in unshifted, so it must sit in the top byte already.
std::vector<std::uint32_t> Pattern(int width, int height, std::uint32_t alpha) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[static_cast<std::size_t>(y) * width + x] =
          alpha | static_cast<std::uint32_t>((x * 37) & 0xFF) << 16 |
          static_cast<std::uint32_t>((y * 91) & 0xFF) << 8 | static_cast<std::uint32_t>((x + y) * 13 & 0xFF);
  return pixels;
}

// Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
// higher bytes. Nothing checks the range: at + 3 must lie inside the string.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(
      static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
      static_cast<unsigned char>(bytes[at + 2]) << 16 | static_cast<unsigned char>(bytes[at + 3]) << 24);
}

struct ImageWrite : testing::Test {
  testsupport::TempDir dir{"qz_image_write"};
  // Sets only the five basic fields; alpha, quality and transparentColour keep the request's
  // defaults, so tests that need those fill a request themselves. The request borrows the pixels
  // and the path, which must outlive the call.
  int Write(std::int32_t format, const std::vector<std::uint32_t>& pixels, int width, int height,
            const std::string& path) {
    ImageWriteRequest r;
    r.format = format;
    r.pixels = pixels.data();
    r.width = width;
    r.height = height;
    r.fileName = path.c_str();
    return WriteImageFile(r);
  }
};

TEST_F(ImageWrite, BmpLayoutRowsArePaddedAndBottomUp) {
  // These widths give every remainder modulo 4, and so every padding length from 0 to 3 bytes.
  for (int width : {1, 2, 3, 4, 5}) {
    const int height = 3;
    auto pixels = Pattern(width, height, 0x80000000u);
    std::string path = dir / ("w" + std::to_string(width) + ".bmp");
    ASSERT_EQ(Write(IMGFMT_BMP, pixels, width, height, path), 0);
    std::string bytes = testsupport::ReadFile(path);
    // 3 * width + width is a multiple of 4, so width % 4 is exactly the padding a row needs: width
    // 5 gives 15 + 1 = 16, width 3 gives 9 + 3 = 12.
    const std::size_t row = 3 * width + width % 4;
    ASSERT_EQ(row % 4, 0u);
    // Has to stop the test on failure, since the reads below index the header and first row
    // without checks.
    ASSERT_EQ(bytes.size(), 54 + height * row) << width;
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(Le32(bytes, 2), bytes.size());
    EXPECT_EQ(Le32(bytes, 10), 54u);
    EXPECT_EQ(Le32(bytes, 14), 40u);
    EXPECT_EQ(Le32(bytes, 18), static_cast<std::uint32_t>(width));
    EXPECT_EQ(Le32(bytes, 22), static_cast<std::uint32_t>(height));
    // Two 16-bit fields read as one: a single plane in the low half, 24 bits per pixel in the high
    // half.
    EXPECT_EQ(Le32(bytes, 26), 1u | 24u << 16);
    for (std::size_t at = 30; at < 54; at += 4) EXPECT_EQ(Le32(bytes, at), 0u);
    // The first stored row is the bottom one: blue, green, red, then zeros.
    const std::uint32_t p = pixels[static_cast<std::size_t>(height - 1) * width];
    EXPECT_EQ(static_cast<unsigned char>(bytes[54]), p & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[55]), (p >> 8) & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[56]), (p >> 16) & 0xFF);
    for (std::size_t pad = 3 * width; pad < row; ++pad) EXPECT_EQ(bytes[54 + pad], 0);
    // And the BMP reader gives the picture back without its alpha.
    auto back = Load(path);
    ASSERT_EQ(back.error, 0);
    for (std::size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(back.pixels[i], pixels[i] & 0xFFFFFF) << i;
  }
}

TEST_F(ImageWrite, EveryFormatReadsBack) {
  const int width = 13, height = 7;
  auto opaque = Pattern(width, height, 0);
  // PNG with alpha keeps it; ILBM keeps the colours exactly.
  auto translucent = Pattern(width, height, 0x7F000000u);
  ImageWriteRequest r;
  std::string png = dir / "a.png";
  r.format = IMGFMT_PNG;
  r.pixels = translucent.data();
  r.width = width;
  r.height = height;
  r.fileName = png.c_str();
  r.alpha = true;
  ASSERT_EQ(WriteImageFile(r), 0);
  auto back = Load(png);
  ASSERT_EQ(back.error, 0);
  EXPECT_EQ(back.alpha, 1u);
  // Compares whole pixels, so the 0x7F alpha must survive along with the colours.
  EXPECT_EQ(back.pixels, translucent);

  std::string iff = dir / "a.iff";
  ASSERT_EQ(Write(IMGFMT_ILBM, opaque, width, height, iff), 0);
  back = Load(iff);
  ASSERT_EQ(back.error, 0);
  EXPECT_EQ(back.pixels, opaque);

  // A smooth JPEG at quality 100 stays close.
  std::vector<std::uint32_t> smooth(opaque.size());
  // The largest values are 12 * 16 = 192 and 6 * 30 = 180, so no channel spills into the next and
  // no mask is needed.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      smooth[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint32_t>(x * 16) << 16 | static_cast<std::uint32_t>(y * 30) << 8 | 0x80u;
  std::string jpg = dir / "a.jpg";
  // Starts from the defaults again, so that the PNG's alpha flag does not carry over.
  r = ImageWriteRequest{};
  r.format = IMGFMT_JPEG;
  r.pixels = smooth.data();
  r.width = width;
  r.height = height;
  r.fileName = jpg.c_str();
  r.quality = 100;
  ASSERT_EQ(WriteImageFile(r), 0);
  back = Load(jpg);
  ASSERT_EQ(back.error, 0);
  ASSERT_EQ(back.width, static_cast<std::uint32_t>(width));
  int far = 0;
  for (std::size_t i = 0; i < smooth.size(); ++i)
    for (int shift : {0, 8, 16}) {
      int d =
          static_cast<int>((back.pixels[i] >> shift) & 0xFF) - static_cast<int>((smooth[i] >> shift) & 0xFF);
      // Counts channel values, not pixels: a difference of 24 passes, 25 counts once.
      far += d > 24 || d < -24;
    }
  EXPECT_EQ(far, 0);

  // A GIF of few colours is exact; its transparent colour is announced.
  std::vector<std::uint32_t> few(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < few.size(); ++i)
    few[i] = (i % 3 == 0) ? 0x00FF0000u : (i % 3 == 1) ? 0x0000FF00u : 0x000000FFu;
  std::string gif = dir / "a.gif";
  ASSERT_EQ(Write(IMGFMT_GIF, few, width, height, gif), 0);
  back = Load(gif);
  ASSERT_EQ(back.error, 0);
  ASSERT_EQ(back.pixels.size(), few.size());
  for (std::size_t i = 0; i < few.size(); ++i) ASSERT_EQ(back.pixels[i] & 0xFFFFFF, few[i]) << i;
  EXPECT_EQ(Query(gif).key, kKeyNone);
  r = ImageWriteRequest{};
  r.format = IMGFMT_GIF;
  r.pixels = few.data();
  r.width = width;
  r.height = height;
  r.fileName = gif.c_str();
  // This is the colour of the pixels with i % 3 == 1, so pixel 1 must come back transparent and
  // pixel 0 opaque.
  r.transparentColour = 0x0000FF00;
  ASSERT_EQ(WriteImageFile(r), 0);
  EXPECT_EQ(Query(gif).key, 1);
  back = Load(gif, 2);
  ASSERT_EQ(back.error, 0);
  EXPECT_EQ(back.key, kKeyAlphaMask);
  EXPECT_EQ(back.pixels[1] >> 24, 0u);  // the green pixels are the transparent ones
  EXPECT_EQ(back.pixels[0] >> 24, 0xFFu);
}

TEST_F(ImageWrite, Failures) {
  auto pixels = Pattern(4, 4, 0);
  EXPECT_EQ(Write(5, pixels, 4, 4, dir / "x.fmt5"), ERR_UNKNOWNIMGOUT);
  EXPECT_EQ(Write(IMGFMT_BMP, pixels, 0, 4, dir / "x.bmp"), ERR_WRONGUSAGE);
  for (std::int32_t format : {IMGFMT_BMP, IMGFMT_PNG, IMGFMT_JPEG, IMGFMT_GIF, IMGFMT_ILBM}) {
    EXPECT_EQ(Write(format, pixels, 4, 4, dir / "no/such/folder/x"), ERR_WRITEFILE) << format;
    // On Linux /dev/full opens normally but refuses data for lack of space. With buffered output
    // that may surface only when the file is closed, hence the two accepted errors.
    int full = Write(format, pixels, 4, 4, "/dev/full");
    EXPECT_TRUE(full == ERR_WRITE || full == ERR_CLOSEFILE) << format << ": " << full;
  }
}

}  // namespace
}  // namespace qz
