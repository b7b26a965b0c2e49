// Row copies: every length up to past the long-row copy's four-vector
// steps, between two buffers and inside one buffer shifted every way (the
// result is the source area as it was before the copy), and rows that run
// upwards in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raster/pixel_loops.h"
#include "raster/row_copy.h"

namespace qz {
namespace {

std::vector<std::uint8_t> Noise(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::uint8_t& b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return v;
}

TEST(RowCopy, BetweenTwoBuffersEveryLengthAndOffset) {
  // Short rows (the C library's copy), long ones with every tail against
  // the vector steps, and odd starting addresses.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 80; ++n) lengths.push_back(n);
  for (std::size_t n = 2040; n <= 2200; ++n) lengths.push_back(n);
  lengths.push_back(7680);
  for (const std::size_t n : lengths) {
    for (const std::size_t offset : {0u, 1u, 3u, 17u}) {
      SCOPED_TRACE(testing::Message() << n << " bytes at " << offset);
      const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(n + 40);
      const std::vector<std::uint8_t> src = Noise(static_cast<std::size_t>(stride) * 3 + offset, n);
      std::vector<std::uint8_t> dst = Noise(src.size() + 5, n + 1), want = dst;
      for (int y = 0; y < 3; ++y)
        for (std::size_t i = 0; i < n; ++i) want[5 + y * (stride + 1) + i] = src[offset + y * stride + i];
      CopyRows(dst.data() + 5, stride + 1, src.data() + offset, stride, n, 3);
      ASSERT_EQ(dst, want);
    }
  }
}

TEST(RowCopy, InsideOneBufferTheSourceAsItWas) {
  // A 3000-byte-wide area (long rows) and a 40-byte one, moved by every
  // combination of rows and bytes up, down, left and right, by less than
  // its size: rows meet their source rows or rows of it above or below.
  for (const std::size_t width : {40u, 3000u}) {
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) + 64;
    const int rows = 7;
    for (const int dy : {-3, -1, 0, 1, 4}) {
      for (const std::ptrdiff_t dx : {-9, -1, 0, 2, 31}) {
        SCOPED_TRACE(testing::Message() << width << " wide moved " << dx << "," << dy);
        std::vector<std::uint8_t> buffer = Noise(static_cast<std::size_t>(stride) * 16, 7);
        const std::ptrdiff_t from = stride * 5 + 16;
        const std::ptrdiff_t to = from + dy * stride + dx;
        std::vector<std::uint8_t> want = buffer;
        for (int y = 0; y < rows; ++y)
          for (std::size_t i = 0; i < width; ++i) want[to + y * stride + i] = buffer[from + y * stride + i];
        CopyRows(buffer.data() + to, stride, buffer.data() + from, stride, width, rows);
        ASSERT_EQ(buffer, want);
      }
    }
  }
}

TEST(RowCopy, RowsThatRunUpwardsInMemory) {
  const std::size_t width = 2500;
  const std::ptrdiff_t stride = 2600;
  const std::vector<std::uint8_t> src = Noise(static_cast<std::size_t>(stride) * 4, 3);
  std::vector<std::uint8_t> dst(src.size(), 0), want(src.size(), 0);
  // Row 0 is the last one in memory.
  for (int y = 0; y < 4; ++y)
    for (std::size_t i = 0; i < width; ++i) want[(3 - y) * stride + i] = src[y * stride + i];
  CopyRows(dst.data() + 3 * stride, -stride, src.data(), stride, width, 4);
  EXPECT_EQ(dst, want);
}

TEST(RowCopy, Copy32AndCopy16GoThroughIt) {
  // A 1080p frame's rows and a picture moved inside itself by a blit.
  constexpr int32_t kW = 1920, kH = 6;
  std::vector<std::uint32_t> src(kW * kH), dst(kW * kH, 0);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint32_t>(i * 2654435761u);
  Copy32(src.data(), 0, 0, PixelPitch(kW), dst.data(), 0, 0, PixelPitch(kW), kW, kH, 0, 10, 10);
  EXPECT_EQ(dst, src);
  std::vector<std::uint16_t> picture(kW * kH);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint16_t>(i * 40503u);
  std::vector<std::uint16_t> want = picture;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 1500; ++x) want[(y + 2) * kW + x + 7] = picture[y * kW + x];
  Copy16(picture.data(), 0, 0, PixelPitch(kW), picture.data(), 7, 2, PixelPitch(kW), 1500, 4);
  EXPECT_EQ(picture, want);
}

}  // namespace
}  // namespace qz
