// Bilinear scaling: the whole scaler against a per-pixel model of its
// arithmetic, and the row kernels under it against the blend formula over
// every channel pair and every 16-bit fraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "raster/pixel_format.h"
#include "raster/pixel_kernels.h"
#include "raster/transform.h"

namespace qz {
namespace {

// The blend of one channel: a moved toward b by f / 65536, the product
// shifted arithmetically (rounding toward minus infinity).
inline int32_t Lerp16(int32_t a, int32_t b, int32_t f) { return a + ((f * (b - a)) >> 16); }

struct Picture {
  int32_t width, height, pitch, bpp;
  std::vector<uint8_t> bytes;
  uint8_t* at(int32_t x, int32_t y) { return &bytes[(size_t(y) * pitch + x) * bpp]; }
};

Picture Noise(int32_t w, int32_t h, int32_t pitch, int32_t bpp, uint32_t seed) {
  Picture p{w, h, pitch, bpp, std::vector<uint8_t>(size_t(pitch) * h * bpp)};
  for (auto& b : p.bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return p;
}

// Every destination pixel computed on its own: the columns and rows the
// tables step to, each neighbour pair blended across by the column's
// fraction, then the two blends blended down by the row's fraction.
void ModelScale(Picture& src, const std::vector<uint8_t>& srcAlpha, int32_t format, int32_t dw, int32_t dh,
                Picture& dst, std::vector<uint8_t>& dstAlpha) {
  std::vector<uint32_t> xs(size_t(dw) + 1), xf(size_t(dw) + 1), ys(size_t(dh) + 1), yf(size_t(dh) + 1);
  BuildBilinearTable(src.width, dw, xs.data(), xf.data());
  BuildBilinearTable(src.height, dh, ys.data(), yf.data());
  std::vector<int32_t> cols(static_cast<size_t>(dw));
  for (int32_t i = 0, col = 0; i < dw; ++i) {
    cols[size_t(i)] = col;
    col = std::min(col + int32_t(xs[size_t(i) + 1]), src.width - 1);
  }
  int32_t row = 0;
  for (int32_t j = 0; j < dh; ++j) {
    row = std::min(row + int32_t(ys[size_t(j)]), src.height - 1);
    const int32_t next = std::min(row + 1, src.height - 1);
    const auto fy = int32_t(yf[size_t(j)]);
    for (int32_t i = 0; i < dw; ++i) {
      const int32_t c0 = cols[size_t(i)], c1 = std::min(c0 + 1, src.width - 1);
      const auto fx = int32_t(xf[size_t(i)]);
      uint8_t p00[3], p01[3], p10[3], p11[3], out[3];
      ReadPixelRgb(src.at(c0, row), format, p00);
      ReadPixelRgb(src.at(c1, row), format, p01);
      ReadPixelRgb(src.at(c0, next), format, p10);
      ReadPixelRgb(src.at(c1, next), format, p11);
      for (int c = 0; c < 3; ++c)
        out[c] = uint8_t(Lerp16(Lerp16(p00[c], p01[c], fx), Lerp16(p10[c], p11[c], fx), fy));
      WritePixelRgbAny(dst.at(i, j), format, out);
      if (!srcAlpha.empty()) {
        auto a = [&](int32_t x, int32_t y) { return int32_t(srcAlpha[size_t(y) * src.pitch + x]); };
        dstAlpha[size_t(j) * dw + i] =
            uint8_t(Lerp16(Lerp16(a(c0, row), a(c1, row), fx), Lerp16(a(c0, next), a(c1, next), fx), fy));
      }
    }
  }
}

struct Shape {
  int32_t sw, sh, dw, dh;
};

// Enlarging and reducing, odd widths that leave vector tails, one-pixel
// sources in either direction, the benchmark's proportions, a source much
// wider than its result and a tall result whose row fractions are tiny.
// Every format family: the direct 32-bit layout, the converted 32-bit
// ones, 16 and 24 bits.
TEST(Bilinear, ScalerMatchesThePerPixelModel) {
  const Shape shapes[] = {{7, 5, 23, 11}, {33, 17, 9, 6},     {1, 1, 5, 3},   {5, 1, 21, 7},
                          {1, 6, 4, 13},  {64, 48, 192, 108}, {13, 9, 13, 9}, {301, 4, 7, 2},
                          {2, 2, 1, 1},   {40, 3, 41, 300},   {9, 2, 6, 301}};
  const int32_t formats[] = {PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ARGB32, PIXFMT_ABGR32,
                             PIXFMT_RGB565, PIXFMT_BGR555, PIXFMT_RGB24,  PIXFMT_BGR24};
  constexpr uint8_t kGuard = 0xA7;
  ScaleTables tables;
  uint32_t seed = 1;
  for (const Shape& s : shapes) {
    ASSERT_EQ(ScaleTablesReserve(s.dw, s.dh, &tables), 0);
    for (int32_t format : formats) {
      const int32_t bpp = GetPixelFormatBytes(format);
      Picture src = Noise(s.sw, s.sh, s.sw + 3, bpp, ++seed);
      std::vector<uint8_t> srcAlpha(size_t(src.pitch) * s.sh);
      for (size_t k = 0; k < srcAlpha.size(); ++k) srcAlpha[k] = uint8_t(k * 37 + seed);
      // Destination rows padded with guard bytes that must stay untouched.
      Picture got{s.dw, s.dh, s.dw + 5, bpp, std::vector<uint8_t>(size_t(s.dw + 5) * s.dh * bpp, kGuard)};
      Picture want = got;
      std::vector<uint8_t> gotAlpha(size_t(s.dw) * s.dh), wantAlpha(gotAlpha.size());
      ModelScale(src, srcAlpha, format, s.dw, s.dh, want, wantAlpha);
      ScaleRequest r{};
      r.srcPixels = src.bytes.data();
      r.dstPixels = got.bytes.data();
      r.srcAlpha = srcAlpha.data();
      r.dstAlpha = gotAlpha.data();
      r.srcWidth = s.sw;
      r.srcHeight = s.sh;
      r.dstWidth = s.dw;
      r.dstHeight = s.dh;
      r.srcPitch = PixelPitch(src.pitch);
      r.dstPitch = PixelPitch(got.pitch);
      r.srcAlphaPitch = BytePitch(src.pitch);
      r.dstAlphaPitch = BytePitch(s.dw);
      r.smooth = 1;
      r.format = format;
      r.bytesPerPixel = bpp;
      r.tables = &tables;
      ScalePixelBuffer(r);
      for (int32_t y = 0; y < s.dh; ++y) {
        const int diff = std::memcmp(got.at(0, y), want.at(0, y), size_t(got.pitch) * bpp);
        ASSERT_EQ(diff, 0) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " format " << format
                           << " row " << y;
      }
      ASSERT_EQ(gotAlpha, wantAlpha) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
    }
  }
  ScaleTablesFree(&tables);
}

// Rows in which the three channels of pixel k hold the channel pairs
// 3k, 3k + 1 and 3k + 2 (upper channel value the low byte of the pair
// number, lower the high byte), so 21848 pixels, a whole number of vector
// steps, meet every pair. The top bytes are set and must be ignored.
struct PairRows {
  static constexpr int32_t kPixels = 21848;
  std::vector<uint32_t> upper, lower;
  PairRows() : upper(kPixels), lower(kPixels) {
    for (int32_t k = 0; k < kPixels; ++k) {
      uint32_t u = 0xC3000000u, l = 0x3C000000u;
      for (int32_t c = 0; c < 3; ++c) {
        const uint32_t pair = uint32_t(3 * k + c) & 0xFFFF;
        u |= (pair & 0xFF) << (16 - 8 * c);
        l |= (pair >> 8) << (16 - 8 * c);
      }
      upper[size_t(k)] = u;
      lower[size_t(k)] = l;
    }
  }
};

// How many channels of `out` differ from the formula at fraction f; the
// first difference is described in `first`.
int64_t CountWrong(const PairRows& rows, const std::vector<uint32_t>& out, int32_t f, std::string* first) {
  int32_t shifted[511];  // (f * d) >> 16 for d = -255 .. 255
  for (int32_t d = -255; d <= 255; ++d) shifted[d + 255] = (f * d) >> 16;
  int64_t wrong = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    const uint32_t u = rows.upper[k], l = rows.lower[k], o = out[k];
    bool bad = (o >> 24) != 0;
    for (int32_t shift = 16; shift >= 0; shift -= 8) {
      const int32_t a = int32_t(u >> shift) & 0xFF, b = int32_t(l >> shift) & 0xFF;
      bad |= int32_t(o >> shift & 0xFF) != a + shifted[b - a + 255];
    }
    if (bad && wrong++ == 0 && first->empty()) {
      char text[96];
      std::snprintf(text, sizeof text, "fraction %d: %08X toward %08X gave %08X", f, u, l, o);
      *first = text;
    }
  }
  return wrong;
}

// Every channel pair at every fraction through the vector kernel: 2^32
// cases, in eight slices of fractions that run side by side.
class BilinearDownEveryFraction : public ::testing::TestWithParam<int32_t> {};

TEST_P(BilinearDownEveryFraction, MatchesTheFormula) {
  const PairRows rows;
  std::vector<uint32_t> out(size_t(PairRows::kPixels));
  std::string first;
  int64_t wrong = 0;
  const int32_t begin = GetParam() * 8192;
  for (int32_t f = begin; f < begin + 8192; ++f) {
    BilinearDown(rows.upper.data(), rows.lower.data(), uint32_t(f), PairRows::kPixels, out.data());
    wrong += CountWrong(rows, out, f, &first);
  }
  EXPECT_EQ(wrong, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(Slices, BilinearDownEveryFraction, ::testing::Range(0, 8));

// The scalar reference on every pair, at the fractions where the vector
// trick changes over (32767, 32768) and a spread of others.
TEST(Bilinear, DownScalarMatchesTheFormula) {
  const PairRows rows;
  std::vector<uint32_t> out(size_t(PairRows::kPixels));
  std::string first;
  int64_t wrong = 0;
  for (int32_t f : {0, 1, 255, 256, 32767, 32768, 32769, 65279, 65534, 65535}) {
    BilinearDownScalar(rows.upper.data(), rows.lower.data(), uint32_t(f), PairRows::kPixels, out.data());
    wrong += CountWrong(rows, out, f, &first);
  }
  for (int32_t f = 3; f < 65536; f += 509) {
    BilinearDownScalar(rows.upper.data(), rows.lower.data(), uint32_t(f), PairRows::kPixels, out.data());
    wrong += CountWrong(rows, out, f, &first);
  }
  EXPECT_EQ(wrong, 0) << first;
}

// Across a row every column has its own fraction and neighbours: each
// round gives every fraction once, at shuffled positions, to neighbours
// drawn from extreme pixels and noise, with lengths that leave tails.
TEST(Bilinear, AcrossMatchesTheFormulaAtEveryFraction) {
  std::vector<uint32_t> src(4096);
  const uint32_t extremes[] = {0xFF000000u, 0x00FFFFFFu, 0x00FF00FFu, 0xFF00FF00u, 0x00010101u, 0x80FEFEFEu};
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (size_t k = 0; k < src.size(); ++k) src[k] = k < 6 ? extremes[k] : next() ^ (next() << 8);
  constexpr int32_t kColumns = 65536;
  std::vector<int32_t> left(kColumns), right(kColumns);
  std::vector<uint32_t> fractions(kColumns), vec(kColumns), scalar(kColumns);
  for (uint32_t round = 0; round < 6; ++round) {
    const uint32_t spread = 40503u + 2 * round * 977u;  // odd: a permutation of the fractions
    for (int32_t i = 0; i < kColumns; ++i) {
      fractions[size_t(i)] = (uint32_t(i) * spread + round) & 0xFFFF;
      left[size_t(i)] = int32_t(next() % 2 ? next() % 6 : next() % 4096);
      right[size_t(i)] = int32_t(next() % 2 ? next() % 6 : next() % 4096);
    }
    const int32_t n = kColumns - int32_t(round % 4);
    BilinearAcross(src.data(), left.data(), right.data(), fractions.data(), n, vec.data());
    BilinearAcrossScalar(src.data(), left.data(), right.data(), fractions.data(), n, scalar.data());
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t a = src[size_t(left[size_t(i)])], b = src[size_t(right[size_t(i)])];
      const auto f = int32_t(fractions[size_t(i)]);
      uint32_t want = 0;
      for (int32_t shift = 16; shift >= 0; shift -= 8)
        want |= uint32_t(Lerp16(int32_t(a >> shift) & 0xFF, int32_t(b >> shift) & 0xFF, f)) << shift;
      ASSERT_EQ(vec[size_t(i)], want) << "round " << round << " column " << i << " fraction " << f;
      ASSERT_EQ(scalar[size_t(i)], want) << "round " << round << " column " << i << " fraction " << f;
    }
  }
}

}  // namespace
}  // namespace qz
