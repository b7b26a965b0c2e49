// Layout converters, read-out and the format-driven kernels, run over every
// pixel format.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "raster/composite_kernels.h"
#include "raster/pixel_format.h"
#include "raster/pixel_kernels.h"
#include "raster/pixel_loops.h"
#include "raster_test_util.h"

namespace qz {
namespace {

using test::FromWorking;
using test::ToWorking;

TEST(Converters, ThirtyTwoBitLayoutsRoundTripAndMatchTheColourLayouts) {
  // This layout keeps its colour in the upper three bytes and the alpha byte is dropped, while the
  // layout below passes the whole word unchanged.
  EXPECT_EQ(ArgbToPixel32(PIXFMT_ABGR32, 0xFF102030), 0x10203000u);
  EXPECT_EQ(ArgbToPixel32(PIXFMT_BGRA32, 0xFF102030), 0xFF102030u);
  test::Rng rng(3);
  // Runs past the 32-bit layouts on purpose: for the other numbers too, converting there and back
  // must return the 24-bit colour.
  for (int32_t f = 0; f < 16; ++f) {
    for (int i = 0; i < 5000; ++i) {
      // The alpha byte is cleared because most of these layouts lose it, which would break a
      // comparison of the whole word.
      const uint32_t c = rng.Next() & 0xFFFFFF;
      const uint32_t p = ArgbToPixel32(f, c);
      EXPECT_EQ(Pixel32ToArgb(f, p), c) << f;
      if (f >= PIXFMT_BGRA32 && f <= PIXFMT_RGBA32) {
        EXPECT_EQ(p, ColorToPixel(c, f, 0)) << f;
      }
    }
    // Only layout 10 passes the alpha byte.
    if (f >= 11 && f <= 13) {
      EXPECT_EQ(Pixel32ToArgb(f, ArgbToPixel32(f, 0xAB000000)), 0u) << f;
    }
  }
}

TEST(Converters, EveryPairOfFormatsRoundTripsToTheCoarserPrecision) {
  // The colour bits that survive a format. With 15 bits each channel keeps its top five, with 16
  // bits green keeps six, and deeper formats keep everything.
  auto keep = [](int32_t f) -> uint32_t {
    const int d = GetPixelFormatDepth(f);
    return d == 15 ? 0xF8F8F8u : (d == 16 ? 0xF8FCF8u : 0xFFFFFFu);
  };
  test::Rng rng(11);
  for (int32_t a = 0; a < kPixelFormatCount; ++a)
    for (int32_t b = 0; b < kPixelFormatCount; ++b)
      for (int i = 0; i < 500; ++i) {
        // Lost bits come back as 0, not as copies of the high bits. Through RGB565, 0x123456
        // becomes 0x103450.
        const uint32_t c = rng.Next() & 0xFFFFFF;
        const uint32_t viaA = PixelToColor(ColorToPixel(c, a, 0), a, 0);
        const uint32_t viaB = PixelToColor(ColorToPixel(viaA, b, 0), b, 0);
        // The order of the two formats does not matter, because the result is the colour with both
        // masks applied.
        ASSERT_EQ(viaB, c & keep(a) & keep(b)) << a << " -> " << b;
        // And back again changes nothing more.
        ASSERT_EQ(PixelToColor(ColorToPixel(viaB, a, 0), a, 0), viaB) << a << " <- " << b;
      }
}

TEST(Converters, SixteenBitLayoutsAreExactBitMoves) {
  EXPECT_EQ(Pixel16ToRgb565(5, Rgb565ToPixel16(5, 0xF800)), 0xF800);
  EXPECT_EQ(Pixel16ToRgb565(0, Rgb565ToPixel16(0, 0xF800)), 0xF800);
  EXPECT_EQ(Pixel16ToRgb565(0, Rgb565ToPixel16(0, 0x07E0)), 0x07C0) << "5-bit green loses its lowest bit";
  for (int32_t f = 0; f < 16; ++f) {
    // The counter is wider than the word it stands for; a 16-bit one would wrap to 0 and never
    // reach 65536.
    for (uint32_t w = 0; w < 65536; ++w) {
      const auto word = static_cast<uint16_t>(w);
      const uint16_t pixel = Rgb565ToPixel16(f, word);
      const bool fiveBitGreen = f >= 0 && f <= 3;
      const uint16_t back = Pixel16ToRgb565(f, pixel);
      // Clearing 0x0020 removes the lowest of the six green bits, the one that a five-bit green
      // cannot hold.
      ASSERT_EQ(back, fiveBitGreen ? (word & 0xFFDF) : word) << "format " << f << " word " << w;
      if (f <= 7) {
        // The same as going through the colour layouts.
        ASSERT_EQ(pixel, ColorToPixel(PixelToColor(word, PIXFMT_RGB565, 0), f, 0)) << f << " " << w;
      }
    }
  }
}

TEST(Converters, ArgbToFormatWritesEachLayoutAndNothingForOthers) {
  // The alpha bytes differ (full, none and half), so a layout that handles alpha wrongly is
  // noticed.
  const uint32_t src[3] = {0xFF102030, 0x00F0E0D0, 0x7F000080};
  for (int32_t f = 0; f < 16; ++f) {
    // Both buffers start with a pattern, because for formats 8, 9, 14 and 15 neither function may
    // write and the pattern must still be there.
    uint32_t d32[3] = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
    uint16_t d16[3] = {0xBEEF, 0xBEEF, 0xBEEF};
    ArgbToFormat32(src, 0, 0, PixelPitch(3), d32, 0, 0, PixelPitch(3), 3, 1, f);
    ArgbToFormat16(src, 0, 0, PixelPitch(3), d16, 0, 0, PixelPitch(3), 3, 1, f);
    for (int i = 0; i < 3; ++i) {
      if (f >= 10 && f <= 13)
        EXPECT_EQ(d32[i], ArgbToPixel32(f, src[i]));
      else
        EXPECT_EQ(d32[i], 0xDEADBEEFu);
      if (f <= 7)
        EXPECT_EQ(d16[i], ColorToPixel(src[i], f, 0));
      else
        EXPECT_EQ(d16[i], 0xBEEF);
    }
  }
}

TEST(Converters, Copy32ByteTablesBetweenEveryPairOfLayouts) {
  for (int32_t from = 10; from <= 13; ++from)
    for (int32_t to = 10; to <= 13; ++to) {
      const uint32_t colour = 0x00A1B2C3;
      // The source carries alpha 0x5E and the destination 0x77. The result must show 0x77 over the
      // new colour, so the copy moves three channels and not the whole word.
      const uint32_t src = ColorToPixel(colour | 0x5E000000, from, 1);
      uint32_t dst = ColorToPixel(0x77000000, to, 1);  // the destination's alpha byte stays
      Copy32(&src, 0, 0, PixelPitch(1), &dst, 0, 0, PixelPitch(1), 1, 1, 1, from, to);
      EXPECT_EQ(PixelToColor(dst, to, 1), 0x77A1B2C3u) << from << " -> " << to;
    }
  // Layout 9 as a source and layout 4 as a destination are outside 10 to 13, and in both cases the
  // destination keeps its 2.
  uint32_t src = 1, dst = 2;
  Copy32(&src, 0, 0, PixelPitch(1), &dst, 0, 0, PixelPitch(1), 1, 1, 1, 9, 10);
  EXPECT_EQ(dst, 2u);
  Copy32(&src, 0, 0, PixelPitch(1), &dst, 0, 0, PixelPitch(1), 1, 1, 1, 10, 4);
  EXPECT_EQ(dst, 2u);
}

TEST(ReadOut, PixelsToArgbByFormat) {
  const uint16_t white = 0xFFFF;
  uint32_t out = 0;
  PixelsToArgb(&white, &out, {0, 0, 1, 1}, PixelPitch(1), 2, PIXFMT_RGB565);
  // White does not come back as 0xFFFFFF: the low bits that RGB565 lacks are read as 0.
  EXPECT_EQ(out, 0x00F8FCF8u);
  for (int32_t f = 10; f <= 13; ++f) {
    const uint32_t p = ColorToPixel(0xFF102030, f, 1);
    PixelsToArgb(&p, &out, {0, 0, 1, 1}, PixelPitch(1), 4, f);
    // The top byte is masked off, as this check concerns the colour alone.
    EXPECT_EQ(out & 0xFFFFFF, 0x102030u) << f;
  }
  // A rectangle inside rows of row length 4; unsupported formats write nothing.
  std::vector<uint32_t> pix(4 * 3);
  // Each pixel holds its own index, so the result names the places read: row 1, column 1 is 1 * 4
  // + 1 = 5. The output rows are packed two wide, without the source's row length.
  for (size_t i = 0; i < pix.size(); ++i) pix[i] = static_cast<uint32_t>(i);
  std::vector<uint32_t> rect(4, 0xFFFFFFFF);
  PixelsToArgb(pix.data(), rect.data(), {1, 1, 2, 2}, PixelPitch(4), 4, PIXFMT_BGRA32);
  EXPECT_EQ(rect, (std::vector<uint32_t>{5, 6, 9, 10}));
  std::fill(rect.begin(), rect.end(), 0xFFFFFFFF);
  PixelsToArgb(pix.data(), rect.data(), {1, 1, 2, 2}, PixelPitch(4), 2, PIXFMT_RGB555);
  EXPECT_EQ(rect[0], 0xFFFFFFFFu);
}

TEST(Grey, DoubleSumTruncatesAndTwoToneSplitsAt129) {
  uint32_t p = 0x808080;
  GrayKernel32(&p, 1, 1, PIXFMT_BGRA32, PixelPitch(1), 0);
  // The three weights add up to 1 on paper, but the sum in doubles falls just short of 128 and
  // truncation makes it 127. White still comes out as 255.
  EXPECT_EQ(p, 0x7F7F7Fu);
  p = 0xFFFFFF;
  GrayKernel32(&p, 1, 1, PIXFMT_BGRA32, PixelPitch(1), 0);
  EXPECT_EQ(p, 0xFFFFFFu);
  // Grey 128 and 129 in two-tone mode.
  uint32_t two[2] = {0x808080, 0x818181};
  // The last argument switches to two-tone: grey below the limit turns black and the rest white.
  GrayKernel32(two, 2, 1, PIXFMT_BGRA32, PixelPitch(2), 1);
  EXPECT_EQ(two[0], 0u) << "grey of 0x808080 is 127";
  uint32_t g129 = 0x818181;  // 129
  GrayKernel32(&g129, 1, 1, PIXFMT_BGRA32, PixelPitch(1), 1);
  EXPECT_EQ(g129, 0xFFFFFFu);
  uint32_t g128 = 0x008100;  // 129*0.587 = 75: dark
  GrayKernel32(&g128, 1, 1, PIXFMT_BGRA32, PixelPitch(1), 1);
  EXPECT_EQ(g128, 0u);
}

// The format-driven kernels against the reference arithmetic in every
// layout: the pixel is taken to its working form through the colour
// conversions, computed there, and brought back.
class KernelsInFormat : public ::testing::TestWithParam<int32_t> {
 protected:
  int32_t f() const { return GetParam(); }
  int bpp() const { return GetPixelFormatBytes(f()); }
  bool sixteen() const { return bpp() == 2; }

  // The same seed gives the same pixels. They go through the layout's own conversion, so each is a
  // value the format can hold, and 16-bit pixels still take one 32-bit element apiece.
  std::vector<uint32_t> RandomPixels(int n, uint64_t seed) const {
    test::Rng rng(seed);
    std::vector<uint32_t> v(static_cast<size_t>(n));
    for (auto& p : v) p = ColorToPixel(rng.Next(), f(), 0);
    return v;
  }
};

TEST_P(KernelsInFormat, FillMixAlphaGreyCoverageAndComposite) {
  if (bpp() == 3) {
    // 24-bit layouts have no loops; their pixels go through the
    // conversions and the three-byte pixel kernels only.
    for (uint32_t c : {0x000000u, 0xFFFFFFu, 0x123456u, 0xFEDCBAu}) {
      const uint32_t v = ColorToPixel(c, f(), 0);
      // The three bytes are laid out from the highest down, which is the order in which the read
      // below takes them.
      const uint8_t bytes[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                static_cast<uint8_t>(v)};
      uint8_t rgb[3];
      ReadPixelRgb(bytes, f(), rgb);
      EXPECT_EQ((uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2], c) << f();
    }
    return;
  }
  // Large enough for one block of 64 x 64, the size that the kernels below run over.
  constexpr int N = 4096;
  const auto a = RandomPixels(N, 1), b = RandomPixels(N, 2);
  std::vector<uint8_t> plane(N), dalpha(N);
  test::Rng rng(9);
  for (int i = 0; i < N; ++i) {
    // In every seven pixels one has alpha 0 and the next 255, so the shortcuts for nothing and
    // everything are hit as well as the arithmetic.
    plane[i] = static_cast<uint8_t>(i % 7 == 0 ? 0 : (i % 7 == 1 ? 255 : rng.Next()));
    // Zeros fall on every fifth pixel. As 5 and 7 share no factor, each pairing of the two
    // patterns turns up within 35 pixels.
    dalpha[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : rng.Next());
  }
  std::vector<uint32_t> w32(N);
  std::vector<uint16_t> w16(N);
  // The kernels work in place, so the pixels are put back before each one runs. Both widths are
  // filled, and buf points at the one that this format uses.
  auto load = [&](const std::vector<uint32_t>& src) {
    for (int i = 0; i < N; ++i) {
      w32[i] = src[i];
      w16[i] = static_cast<uint16_t>(src[i]);
    }
  };
  auto got = [&](int i) { return sixteen() ? uint32_t{w16[i]} : w32[i]; };
  void* buf = sixteen() ? static_cast<void*>(w16.data()) : static_cast<void*>(w32.data());
  // Already in working form, so it goes to Channels directly, whereas pixels read from a buffer
  // must pass through ToWorking first.
  const uint32_t kColour = sixteen() ? 0xA5F3u : 0x00C0507Fu;  // working form

  // Fill blend at a middling level.
  load(a);
  FillRecord fr{buf, 0, 0, 64, 64, kColour, 77, PixelPitch(64), f()};
  sixteen() ? FillBlend16(fr) : FillBlend32(fr);
  for (int i = 0; i < N; ++i) {
    int32_t c[3], k[3], o[3];
    test::Channels(ToWorking(a[i], f()), sixteen(), c);
    test::Channels(kColour, sixteen(), k);
    // Level 77 is applied to each channel by itself, and the result is packed and brought back to
    // the layout before comparing.
    for (int j = 0; j < 3; ++j) o[j] = test::RefBlend(c[j], k[j], 77);
    ASSERT_EQ(got(i), FromWorking(test::PackChannels(o, sixteen()), f())) << "fill " << i;
  }

  // Grey.
  load(a);
  sixteen() ? GrayKernel16(w16.data(), 64, 64, f(), PixelPitch(64), 0)
            : GrayKernel32(w32.data(), 64, 64, f(), PixelPitch(64), 0);
  for (int i = 0; i < N; ++i) {
    int32_t c[3];
    test::Channels(ToWorking(a[i], f()), sixteen(), c);
    // The order of the additions is part of the contract. The sum is truncated, so a different
    // rounding in the last bit could change the grey by one.
    const auto g = static_cast<int32_t>(c[1] * 0.587 + c[0] * 0.299 + c[2] * 0.114);
    const int32_t o[3] = {g, g, g};
    ASSERT_EQ(got(i), FromWorking(test::PackChannels(o, sixteen()), f())) << "grey " << i;
  }

  // Mix with a mask (odd bits set).
  std::vector<uint8_t> mask(64 * 8, 0x55);
  load(b);
  std::vector<uint32_t> first32(a);
  std::vector<uint16_t> first16(a.begin(), a.end());
  // The destination is also the second input: buf holds b, and the mix is written over it.
  MixRecord mr{sixteen() ? static_cast<const void*>(first16.data()) : first32.data(), buf, mask.data(), 0};
  sixteen() ? MixKernel16(mr, 64, 64, 200, f(), PixelPitch(64), PixelPitch(64), BytePitch(8))
            : MixKernel32(mr, 64, 64, 200, f(), PixelPitch(64), PixelPitch(64), BytePitch(8));
  for (int i = 0; i < N; ++i) {
    if ((i & 1) == 0) {
      ASSERT_EQ(got(i), b[i]) << "mask bit clear keeps the pixel";
      continue;
    }
    int32_t c1[3], c2[3], o[3];
    test::Channels(ToWorking(a[i], f()), sixteen(), c1);
    test::Channels(ToWorking(b[i], f()), sixteen(), c2);
    // A ratio of 200 leaves 255 - 200 = 55 for the second picture. From 100 towards 200 that is
    // 5500 >> 8 = 21, giving 121. In the other direction the shift rounds down, -5500 >> 8 = -22,
    // giving 178.
    for (int j = 0; j < 3; ++j) o[j] = c1[j] + ((55 * (c2[j] - c1[j])) >> 8);
    ASSERT_EQ(got(i), FromWorking(test::PackChannels(o, sixteen()), f())) << "mix " << i;
  }

  // Alpha blend and composite through the plane.
  for (int op : {COMPOSITE_ALPHABLEND, COMPOSITE_MASKEDCOPY, COMPOSITE_COMPOSITE}) {
    load(b);
    // Value-initialised, so offsets and other fields not set below are 0.
    CompositeRecord cr{};
    cr.src = sixteen() ? static_cast<const void*>(first16.data()) : first32.data();
    cr.srcPitch = PixelPitch(64);
    cr.dst = buf;
    cr.dstPitch = PixelPitch(64);
    cr.plane = plane.data();
    cr.planePitch = BytePitch(64);
    cr.dstAlpha = dalpha.data();
    cr.dstAlphaPitch = BytePitch(64);
    cr.width = cr.height = 64;
    cr.format = f();
    SelectCompositeKernel(bpp(), op)(cr);
    for (int i = 0; i < N; ++i) {
      const int32_t s = plane[i];
      uint32_t expect;
      // Alpha 0 keeps the destination for all three operations. It has to be tested before the
      // masked copy, which takes the source for any other alpha.
      if (s == 0) {
        expect = b[i];
      } else if (s == 255 || op == COMPOSITE_MASKEDCOPY) {
        expect = a[i];
      } else {
        int32_t sc[3], dc[3], o[3];
        test::Channels(ToWorking(a[i], f()), sixteen(), sc);
        test::Channels(ToWorking(b[i], f()), sixteen(), dc);
        // The blend is worked out here, but the composite value comes from the library's own
        // CompositeChannel. For that operation the test covers the loop and the layout handling,
        // not the formula.
        for (int j = 0; j < 3; ++j)
          o[j] = op == COMPOSITE_ALPHABLEND ? dc[j] + (((sc[j] - dc[j]) * s) >> 8)
                                            : CompositeChannel(dc[j], sc[j], s, dalpha[i]);
        expect = FromWorking(test::PackChannels(o, sixteen()), f());
      }
      ASSERT_EQ(got(i), expect) << "op " << op << " pixel " << i;
    }
  }

  // Coverage modes 0, 1, 2 and 4 with one colour.
  for (int mode : {0, 1, 2, 4}) {
    load(b);
    // Mode 2 writes to the destination alpha, so each mode gets a fresh copy and the expected
    // values are computed from the original.
    std::vector<uint8_t> da(dalpha);
    std::vector<uint8_t> cov(plane);
    if (mode == 4)
      for (auto& c : cov) c = static_cast<uint8_t>(c % 65);
    CoverageRecord cv{};
    cv.dst = buf;
    cv.dstPitch = PixelPitch(64);
    // The other modes get null and are thereby required to work without a destination alpha plane.
    cv.dstAlpha = mode == 2 ? da.data() : nullptr;
    cv.dstAlphaPitch = BytePitch(64);
    cv.coverage = cov.data();
    cv.coveragePitch = BytePitch(64);
    cv.color = kColour;
    // In the expected values below the opacity enters the alpha result of mode 2 and nothing else;
    // the colour is blended by coverage alone.
    cv.opacity = 200;
    cv.mode = mode;
    cv.width = cv.height = 64;
    cv.format = f();
    sixteen() ? CoverageBlit16(cv) : CoverageBlit32(cv);
    for (int i = 0; i < N; ++i) {
      int32_t av = cov[i];
      uint32_t expect = b[i];
      int32_t expectAlpha = dalpha[i];
      auto blend = [&](int32_t a2) {
        int32_t d[3], k[3], o[3];
        test::Channels(ToWorking(b[i], f()), sixteen(), d);
        test::Channels(kColour, sixteen(), k);
        for (int j = 0; j < 3; ++j) o[j] = d[j] + (((k[j] - d[j]) * a2) >> 8);
        return FromWorking(test::PackChannels(o, sixteen()), f());
      };
      const uint32_t solid = FromWorking(kColour, f());
      // Coverage 0 leaves both the pixel and its alpha alone in each mode, so the opacity is not
      // applied there either.
      if (av != 0) {
        switch (mode) {
          // Mode 0 has no steps in between: any coverage other than 0 writes the full colour.
          case 0: expect = solid; break;
          case 4:
            // Full coverage must be caught here, since 64 * 4 = 256 would become 0 under the mask
            // and the pixel would vanish. The highest value that goes on is 63 * 4 = 252.
            if (av == 64) {
              expect = solid;
              break;
            }
            av = (av * 4) & 255;
            [[fallthrough]];
          case 1: expect = av == 255 ? solid : (av == 0 ? b[i] : blend(av)); break;
          case 2:
            // A destination with alpha 0 has no visible colour to mix with, so the colour is
            // written whole and the coverage goes into the alpha. Coverage 128 gives 200 * 128 /
            // 255 = 100.
            if (dalpha[i] == 0) {
              expect = solid;
              expectAlpha = 200 * av / 255;
            } else {
              expect = blend(av);
              // The old alpha moves towards the coverage and is then scaled by the opacity. From
              // 100 with coverage 128 it becomes 100 + (28 * 128 >> 8) = 114, then 200 * 114 / 255
              // = 89.
              expectAlpha = 200 * (dalpha[i] + (((av - dalpha[i]) * av) >> 8)) / 255;
            }
            break;
        }
      }
      ASSERT_EQ(got(i), expect) << "coverage mode " << mode << " pixel " << i;
      if (mode == 2) {
        ASSERT_EQ(da[i], expectAlpha) << "coverage alpha " << i;
      }
    }
  }

  // Three-byte pixel kernels agree with the colour conversions.
  for (int i = 0; i < 64; ++i) {
    uint8_t rgb[3];
    ReadPixelRgb(&a[i], f(), rgb);
    const uint32_t c = PixelToColor(a[i], f(), 0);
    ASSERT_EQ((uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2], c);
    // Starts with all bits set, so for 32-bit layouts a byte that is not written shows up. For
    // 16-bit ones the comparison is limited to the two bytes of the pixel.
    uint32_t out = 0xFFFFFFFF;
    WritePixelRgb(&out, f(), rgb);
    ASSERT_EQ(sixteen() ? (out & 0xFFFF) : out, ColorToPixel(c, f(), 0));
  }
}

// The end of the range is excluded, so formats 0 to 13 run.
INSTANTIATE_TEST_SUITE_P(AllColourFormats, KernelsInFormat, ::testing::Range(0, 14));

TEST(CoverageBlit, SixteenBitCoverageMapTakesTheLowByteToBlend) {
  uint32_t d = 0x00000000;
  uint8_t da = 0;
  const uint16_t cov = 0x0180;  // blend factor 0x80, whole value 0x180
  CoverageRecord cv{};
  // A single pixel needs no stepping, so the pitches can stay 0.
  cv.dst = &d;
  cv.dstAlpha = &da;
  cv.coverage = &cov;
  cv.color = 0x00FF0000;
  cv.opacity = 255;
  cv.mode = 3;
  cv.width = cv.height = 1;
  cv.format = PIXFMT_BGRA32;
  CoverageBlit32(cv);
  // The destination alpha is 0, so the colour is written whole and the blend factor plays no part.
  EXPECT_EQ(d, 0x00FF0000u);
  // The alpha uses the whole 16-bit value: 255 * 0x180 / 255 = 0x180, of which the byte keeps
  // 0x80.
  EXPECT_EQ(da, static_cast<uint8_t>((255 * 0x180) / 255));
  d = 0;
  // With a destination alpha that is not 0 the second run has to blend, and only the low byte 0x80
  // counts: 255 * 128 >> 8 = 127.
  da = 100;
  CoverageBlit32(cv);
  EXPECT_EQ(d, static_cast<uint32_t>((255 * 0x80) >> 8) << 16);
}

TEST(PlaneLoops, ScaleInvertFillAndExtract) {
  std::vector<uint8_t> src(256), dst(256);
  for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>(i);
  PlaneScale(src.data(), dst.data(), 128, 16, 16);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(dst[i], 128 * i / 255);
  // Two rows of eight bytes, so the first 16 values are inverted although the plane was filled 16
  // wide.
  InvertPlane(dst.data(), 2, BytePitch(8));
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[15], static_cast<uint8_t>(~(128 * 15 / 255)));
  EXPECT_EQ(dst[16], 128 * 16 / 255) << "rows beyond the count stay";
  // Column 2, row 3, four wide and two high: columns 2 to 5 in rows 3 and 4. The byte just right
  // of it held 128 * 70 / 255 = 35, so the check for "not 9" means something.
  PlaneFillRect(dst.data(), 2, 3, 4, 2, BytePitch(16), 9);
  EXPECT_EQ(dst[3 * 16 + 2], 9);
  EXPECT_EQ(dst[4 * 16 + 5], 9);
  EXPECT_NE(dst[4 * 16 + 6], 9);
  uint32_t px[2] = {0x12345678, 0xEDCBA987};
  InvertPixels32(px, 2, 1, PixelPitch(2));
  // The whole word is inverted, top byte included.
  EXPECT_EQ(px[0], ~0x12345678u);
  uint16_t p16 = 0x1234;
  InvertPixels16(&p16, 1, 1, PixelPitch(1));
  EXPECT_EQ(p16, 0xEDCB);
  // Widths and heights of 0 or below touch nothing.
  uint32_t untouched = 7;
  FillSolid32(&untouched, PixelPitch(1), 0, 0, 0, 1, 1);
  FillSolid32(&untouched, PixelPitch(1), 0, 0, 1, -1, 1);
  InvertPixels32(&untouched, -3, 1, PixelPitch(1));
  EXPECT_EQ(untouched, 7u);
}

TEST(ReplaceColors, PairsApplyInOrderAndChain) {
  // Pairs of old and new value, ended by a pair that starts with 0xFFFFFFFF. Each pair sees the
  // result of the one before, so A becomes B and then C.
  const uint32_t chain[] = {0xA, 0xB, 0xB, 0xC, 0xFFFFFFFF, 0};
  // With the pairs swapped, B to C finds nothing because the pixel is still A, and the pixel ends
  // as B.
  const uint32_t reversed[] = {0xB, 0xC, 0xA, 0xB, 0xFFFFFFFF, 0};
  const uint32_t empty[] = {0xFFFFFFFF, 0};
  uint32_t p = 0xA;
  ReplaceColors32(1, 1, chain, &p, PixelPitch(1), 0xFFFFFFFF);
  EXPECT_EQ(p, 0xCu);
  p = 0xA;
  ReplaceColors32(1, 1, reversed, &p, PixelPitch(1), 0xFFFFFFFF);
  EXPECT_EQ(p, 0xBu);
  p = 0xA;
  ReplaceColors32(1, 1, empty, &p, PixelPitch(1), 0xFFFFFFFF);
  EXPECT_EQ(p, 0xAu);
  // The compare mask ignores the alpha byte; the whole pixel is replaced.
  const uint32_t masked[] = {0x00123456, 0x00ABCDEF, 0xFFFFFFFF, 0};
  // Under the mask the pixel compares as 0x00123456 and matches. The new value is stored unmasked,
  // so the alpha byte 0xFF becomes 0.
  p = 0xFF123456;
  ReplaceColors32(1, 1, masked, &p, PixelPitch(1), 0x00FFFFFF);
  EXPECT_EQ(p, 0x00ABCDEFu);
  // For 16-bit pixels the low half of each entry counts; the high halves 0x1000 and 0x2000 must
  // not prevent the match or reach the result.
  const uint32_t pairs16[] = {0x10001234, 0x2000ABCD, 0xFFFFFFFF, 0};
  uint16_t w = 0x1234;
  ReplaceColors16(1, 1, pairs16, &w, PixelPitch(1));
  EXPECT_EQ(w, 0xABCD);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(SixteenBitLoops, CopyFillAndMaskedFillTouchOnlyTheirRectangle) {
  std::vector<uint16_t> src(6 * 4), dst(6 * 4, 0x1111);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(0x100 + i);
  // Copies from column 1, row 1 to column 2, row 0, so a destination pixel comes from one column
  // to the left and one row down.
  Copy16(src.data(), 1, 1, PixelPitch(6), dst.data(), 2, 0, PixelPitch(6), 3, 2);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool inside = y < 2 && x >= 2 && x < 5;
      EXPECT_EQ(dst[y * 6 + x], inside ? src[(y + 1) * 6 + (x - 1)] : 0x1111) << x << "," << y;
    }
  std::fill(dst.begin(), dst.end(), 0);
  FillSolid16(dst.data(), PixelPitch(6), 1, 2, 4, 2, 0xBEEF);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(dst[y * 6 + x], (y >= 2 && x >= 1 && x < 5) ? 0xBEEF : 0) << x << "," << y;
  std::fill(dst.begin(), dst.end(), 0);
  const uint8_t mask[2] = {0xA0, 0x60};  // rows: x0 and x2 / x1 and x2, read from bit 0
  // The mask is read from its own first bit while the pixels start at column 1, row 1. Bits 0 and
  // 2 of the first row therefore land in columns 1 and 3.
  FillThroughMask16(dst.data(), 1, 1, PixelPitch(6), mask, 0, BytePitch(1), 3, 2, 0x7777);
  EXPECT_EQ(dst[1 * 6 + 1], 0x7777);
  EXPECT_EQ(dst[1 * 6 + 2], 0);
  EXPECT_EQ(dst[1 * 6 + 3], 0x7777);
  EXPECT_EQ(dst[2 * 6 + 1], 0);
  EXPECT_EQ(dst[2 * 6 + 2], 0x7777);
  // Wide rows from an odd pixel, which the word stores reach unaligned.
  std::vector<uint16_t> rows(41 * 3, 0x1111);
  // With a row length of 41 the two filled rows start at elements 44 and 85, one even and one odd,
  // so both alignments to a 32-bit word occur in a single call.
  FillSolid16(rows.data(), PixelPitch(41), 3, 1, 37, 2, 0xBE01);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 41; ++x)
      ASSERT_EQ(rows[y * 41 + x], (y >= 1 && x >= 3 && x < 40) ? 0xBE01 : 0x1111) << x << "," << y;
  // Zeros on both sides of the run show a store that begins too early or ends too late.
  uint32_t wide[8] = {};
  FillSolid32(wide, PixelPitch(8), 3, 0, 4, 1, 0xDEADBEEF);
  EXPECT_EQ(wide[2], 0u);
  EXPECT_EQ(wide[3], 0xDEADBEEFu);
  EXPECT_EQ(wide[6], 0xDEADBEEFu);
  EXPECT_EQ(wide[7], 0u);
}

// Fills rows with `fill` from every start within a 16-byte line, for short
// runs and long ones (the C library's), and expects exactly n pixels
// written.
template <class Pixel, class Fill>
void ExpectRowFillsExactly(Fill fill, Pixel value, Pixel around) {
  // Spare pixels on both sides of the run, so a fill that strays slightly is caught by the
  // comparison and stays inside the array.
  constexpr size_t kGuard = 8;
  // One pass per pixel position in a 16-byte line: 8 starts for 16-bit pixels and 4 for 32-bit
  // ones.
  for (size_t start = 0; start < 16 / sizeof(Pixel); ++start)
    for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{15}, size_t{16}, size_t{17},
                     size_t{31}, size_t{64}, size_t{65}, size_t{1001}}) {
      SCOPED_TRACE(testing::Message() << "start " << start << " n " << n);
      // The array is aligned to 64 bytes and the guard takes 16 or 32 of them, so `start` alone
      // decides the alignment of the run. The largest start of 7 with 1001 pixels still leaves a
      // guard behind it.
      alignas(64) Pixel row[kGuard + 8 + 1001 + kGuard];
      std::fill(std::begin(row), std::end(row), around);
      fill(row + kGuard + start, n, value);
      // The whole array is checked, guards included. With n = 0 no pixel counts as inside, so
      // nothing at all may change.
      for (size_t i = 0; i < std::size(row); ++i) {
        const bool inside = i >= kGuard + start && i < kGuard + start + n;
        ASSERT_EQ(row[i], inside ? value : around) << "at " << i;
      }
    }
}

// A 16-bit row fill writes exactly its n pixels, whatever the start's
// alignment to the 32-bit words it stores (the pixel's two bytes differ, so
// a pixel written swapped or half shows), short runs and long ones alike;
// so does a 32-bit one.
TEST(RowFills, WriteExactlyTheirPixelsAtEveryAlignment) {
  // The pixel type is named explicitly, so both values are converted to it, while the fill
  // function's type is deduced.
  ExpectRowFillsExactly<uint16_t>(FillRow16, 0xC301, 0x5A5A);
  ExpectRowFillsExactly<uint32_t>(FillRow32, 0xDEADBEEF, 0x5A5A5A5A);
}

}  // namespace
}  // namespace qz
