// Exhaustive checks of the blending formulas: every combination of the
// inputs of one channel (2^24 where three 8-bit inputs meet), on every
// channel at once, against a reference written from the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "raster/composite_kernels.h"
#include "raster/pixel_format.h"
#include "raster/pixel_loops.h"
#include "raster/pixel_math.h"
#include "raster_test_util.h"

namespace qz {
namespace {

// Three different bijections of a pair index, so that each channel sees
// every (first, second) pair but the channels differ from one another.
inline void PairFor(uint32_t i, int channel, int32_t* first, int32_t* second) {
  // The low and high byte of the index form the pair, so 65536 indices cover the full 256 by 256
  // square.
  const int32_t lo = static_cast<int32_t>(i & 255), hi = static_cast<int32_t>(i >> 8);
  switch (channel) {
    case 0:
      *first = lo;
      *second = hi;
      break;
    case 1:
      *first = hi;
      *second = lo;
      break;
    // XOR with a fixed byte merely reorders 0 to 255, so no pair is lost: index 0 gives (0x5A,
    // 0xA5).
    default:
      *first = lo ^ 0x5A;
      *second = hi ^ 0xA5;
      break;
  }
}

// Called twice with the same index, this makes the two partners of a blend, one from the first
// values and one from the second. Index 0x1234 gives 0x34126E and 0x1234B7 below the alpha byte.
// Callers pass different alpha bytes so that the result shows which pixel it came from.
inline uint32_t PixelOfPairs(uint32_t i, bool takeSecond, uint32_t alphaByte) {
  int32_t ch[3];
  for (int c = 0; c < 3; ++c) {
    int32_t f, s;
    PairFor(i, c, &f, &s);
    ch[c] = takeSecond ? s : f;
  }
  return (alphaByte << 24) | test::PackChannels(ch, false);
}

TEST(BlendExhaustive, AlphaBlend32EveryChannelEverySourceDestinationAndAlpha) {
  // Each row holds all 65536 pairs at one alpha, and 16 blocks of 16 rows go through the 256
  // alphas without needing all 2^24 pixels in memory at once.
  constexpr int32_t kWidth = 65536, kRows = 16;
  std::vector<uint32_t> src(static_cast<size_t>(kWidth) * kRows), dst(src.size()), dstScalar(src.size());
  std::vector<uint8_t> alpha(src.size());
  for (int32_t block = 0; block < 256 / kRows; ++block) {
    for (int32_t y = 0; y < kRows; ++y)
      for (uint32_t i = 0; i < static_cast<uint32_t>(kWidth); ++i) {
        const size_t k = static_cast<size_t>(y) * kWidth + i;
        src[k] = PixelOfPairs(i, false, 0xC3);
        dst[k] = PixelOfPairs(i, true, 0x3C);
        alpha[k] = static_cast<uint8_t>(block * kRows + y);
      }
    // The kernels blend in place, so the scalar one needs its own copy of the destination, taken
    // before the first call.
    dstScalar = dst;
    CompositeRecord r{};
    r.src = src.data();
    r.srcPitch = PixelPitch(kWidth);
    r.dst = dst.data();
    r.dstPitch = PixelPitch(kWidth);
    r.plane = alpha.data();
    r.planePitch = BytePitch(kWidth);
    r.width = kWidth;
    r.height = kRows;
    r.format = PIXFMT_BGRA32;
    AlphaBlend32(r);
    r.dst = dstScalar.data();
    AlphaBlend32Scalar(r);
    for (int32_t y = 0; y < kRows; ++y) {
      const int32_t a = block * kRows + y;
      for (uint32_t i = 0; i < static_cast<uint32_t>(kWidth); ++i) {
        const size_t k = static_cast<size_t>(y) * kWidth + i;
        uint32_t expect;
        // Alpha 0 leaves the destination untouched, its alpha byte 0x3C included; 255 copies the
        // source with its 0xC3. Between them the alpha byte becomes 0.
        if (a == 0) {
          expect = PixelOfPairs(i, true, 0x3C);
        } else if (a == 255) {
          expect = src[k];
        } else {
          int32_t ch[3];
          for (int c = 0; c < 3; ++c) {
            int32_t s, d;
            PairFor(i, c, &s, &d);
            // The shift rounds down, also for negative differences. At alpha 128, going from 10 to
            // 9 gives -128 >> 8 = -1 and so 9, but from 10 to 11 gives 0 and stays at 10. At 255
            // it would turn 0 towards 255 into 254, which is why full alpha needs its own case.
            ch[c] = d + (((s - d) * a) >> 8);
          }
          expect = test::PackChannels(ch, false);  // alpha byte 0
        }
        // FAIL leaves the test at the first wrong pixel; an expectation per pixel could print
        // millions of messages.
        if (dst[k] != expect || dstScalar[k] != expect) {
          FAIL() << "alpha " << a << " pair " << i << std::hex << ": vector 0x" << dst[k] << " scalar 0x"
                 << dstScalar[k] << " expected 0x" << expect;
        }
      }
    }
  }
}

// A text's coverage: blank stretches of every length between inked ones
// (partial, full and zero levels mixed), over rows of every width from 1
// to 80 and an offset corner, so that every way a row splits into blank
// sixteens, fours and a scalar tail meets the vector loop.
TEST(BlendExhaustive, AlphaBlend32SparseCoverageMatchesScalar) {
  // The pitch leaves room for the widest case: the plane starts at most at column 9, and 9 + 80 =
  // 89 stays below 96.
  constexpr int32_t kPitch = 96, kRows = 40;
  std::vector<uint32_t> src(static_cast<size_t>(kPitch) * kRows), base(src.size());
  std::vector<uint8_t> plane(src.size());
  uint32_t seed = 12345;
  auto next = [&] {
    // The seed is fixed, so a failure repeats. The low bits of such a generator have short
    // periods, so the low eight are shifted out, leaving 24 random bits.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (size_t k = 0; k < src.size(); ++k) {
    src[k] = next() | 0xFF000000u;
    base[k] = next();
  }
  for (int32_t y = 0; y < kRows; ++y) {
    int32_t x = 0;
    while (x < kPitch) {
      // Blank runs are 0 to 39 pixels and inked runs 0 to 8. Both loops also stop at the row's
      // end, so a run does not spill into the next row.
      int32_t blank = static_cast<int32_t>(next() % 40);
      for (; blank > 0 && x < kPitch; --blank) plane[static_cast<size_t>(y * kPitch + x++)] = 0;
      int32_t inked = static_cast<int32_t>(next() % 9);
      for (; inked > 0 && x < kPitch; --inked) {
        // A quarter of the inked pixels are full, a quarter are zero, and the rest lie between 1
        // and 254. Zeros inside inked runs keep the kernel from treating a run as uniformly
        // covered.
        const uint32_t pick = next() % 4;
        plane[static_cast<size_t>(y * kPitch + x++)] = static_cast<uint8_t>(pick == 0   ? 255
                                                                            : pick == 1 ? 0
                                                                                        : 1 + next() % 254);
      }
    }
  }
  for (int32_t width = 1; width <= 80; ++width) {
    std::vector<uint32_t> vec = base, ref = base;
    CompositeRecord r{};
    r.src = src.data();
    r.srcX = 3;
    r.srcY = 1;
    r.srcPitch = PixelPitch(kPitch);
    r.plane = plane.data();
    // The plane's start moves between columns 3 and 9 as the width changes, so the blank runs fall
    // differently against the vector steps.
    r.planeX = 3 + width % 7;
    r.planeY = 2;
    r.planePitch = BytePitch(kPitch);
    r.dstX = 5;
    r.dstY = 0;
    r.dstPitch = PixelPitch(kPitch);
    r.width = width;
    // The plane starts at row 2, so two rows fewer keep the read inside its 40 rows.
    r.height = kRows - 2;
    r.format = PIXFMT_BGRA32;
    r.dst = vec.data();
    AlphaBlend32(r);
    r.dst = ref.data();
    AlphaBlend32Scalar(r);
    // Whole buffers are compared, not just the rectangle, so a write outside it shows as well when
    // the two kernels differ there.
    ASSERT_EQ(vec, ref) << "width " << width;
  }
}

TEST(BlendExhaustive, FillBlend32EveryChannelColourAndLevel) {
  // Pixels carry every channel value; each call covers one (K, level).
  std::vector<uint32_t> row(256);
  std::vector<uint32_t> base(256);
  // The three channels carry c, 255 - c and c ^ 0x33: each goes through all 256 values, but in a
  // different order, so exchanged channels are noticed.
  for (uint32_t c = 0; c < 256; ++c) base[c] = 0xAB000000u | (c << 16) | ((255 - c) << 8) | (c ^ 0x33);
  for (int32_t k = 0; k < 256; ++k) {
    const uint32_t colour =
        (static_cast<uint32_t>(k) << 16) | (static_cast<uint32_t>(k ^ 0x5A) << 8) | (255 - k);
    for (int32_t level = 0; level < 256; ++level) {
      // The fill works in place, so the row has to be restored for each level.
      row = base;
      FillRecord r{row.data(), 0, 0, 256, 1, colour, level, PixelPitch(256), PIXFMT_BGRA32};
      FillBlend32(r);
      for (int32_t c = 0; c < 256; ++c) {
        const int32_t in[3] = {c, 255 - c, c ^ 0x33};
        const int32_t kc[3] = {k, k ^ 0x5A, 255 - k};
        int32_t out[3];
        for (int i = 0; i < 3; ++i) out[i] = test::RefBlend(in[i], kc[i], level);
        const uint32_t expect = test::PackChannels(out, false);
        if (row[c] != expect) FAIL() << "k " << k << " level " << level << " c " << c;
      }
    }
  }
  // The edge cases the formula is known for.
  uint32_t p = 0xFF000000;
  FillRecord r{&p, 0, 0, 1, 1, 0xFFFFFF, 255, PixelPitch(1), PIXFMT_BGRA32};
  FillBlend32(r);
  // Level 255 does not quite reach the fill colour: (255 * 255) >> 8 is 254. A fill has no copy
  // case at the top level, unlike AlphaBlend32.
  EXPECT_EQ(p, 0x00FEFEFEu);
  p = 0xFF123456;
  r.level = 0;
  FillBlend32(r);
  EXPECT_EQ(p, 0x00123456u) << "level 0 keeps the channels and clears the alpha byte";
}

TEST(BlendExhaustive, Mix32EveryChannelPairAndLevel) {
  constexpr int32_t kWidth = 65536;
  std::vector<uint32_t> first(kWidth), second(kWidth), base(kWidth);
  for (uint32_t i = 0; i < static_cast<uint32_t>(kWidth); ++i) {
    first[i] = PixelOfPairs(i, false, 0x11);
    base[i] = PixelOfPairs(i, true, 0x22);
  }
  for (int32_t level = 0; level < 256; ++level) {
    // The second image is both input and output, so it is reloaded for each level.
    second = base;
    MixRecord r{first.data(), second.data(), nullptr, 0};
    MixKernel32(r, kWidth, 1, level, PIXFMT_BGRA32, PixelPitch(kWidth), PixelPitch(kWidth), BytePitch(0));
    for (uint32_t i = 0; i < static_cast<uint32_t>(kWidth); ++i) {
      int32_t ch[3];
      for (int c = 0; c < 3; ++c) {
        int32_t f, s;
        PairFor(i, c, &f, &s);
        // The level is the weight of the first image. At 255 the result is exactly the first; at 0
        // it comes close to the second without always reaching it, as 0 and 255 give (255 * 255)
        // >> 8 = 254.
        ch[c] = f + (((255 - level) * (s - f)) >> 8);
      }
      if (second[i] != test::PackChannels(ch, false)) FAIL() << "level " << level << " pair " << i;
    }
  }
}

TEST(BlendExhaustive, Composite32EveryWeightDestinationAlphaAndChannelPair) {
  // s (plane) x d (destination alpha) x 256 channel pairs = 2^24 per channel.
  constexpr int32_t kWidth = 256 * 256;
  std::vector<uint32_t> src(kWidth), dst(kWidth);
  std::vector<uint8_t> plane(kWidth), dalpha(kWidth);
  for (int32_t pair = 0; pair < 256; ++pair) {
    // 167 is odd, so multiplying by it modulo 256 reaches every value once. Source and destination
    // channels therefore differ in most pairs but still cover the full range.
    const int32_t dc[3] = {pair, (pair * 167 + 13) & 255, pair ^ 0xC3};
    const int32_t sc[3] = {(pair * 167 + 13) & 255, pair, 255 - pair};
    for (int32_t i = 0; i < kWidth; ++i) {
      src[i] = 0x5A000000u | test::PackChannels(sc, false);
      dst[i] = 0xA5000000u | test::PackChannels(dc, false);
      // The low byte of the index is the weight and the high byte the destination alpha, so one
      // row holds all their combinations for one channel pair.
      plane[i] = static_cast<uint8_t>(i & 255);
      dalpha[i] = static_cast<uint8_t>(i >> 8);
    }
    CompositeRecord r{};
    r.src = src.data();
    r.srcPitch = PixelPitch(kWidth);
    r.dst = dst.data();
    r.dstPitch = PixelPitch(kWidth);
    r.plane = plane.data();
    r.planePitch = BytePitch(kWidth);
    r.dstAlpha = dalpha.data();
    r.dstAlphaPitch = BytePitch(kWidth);
    r.width = kWidth;
    r.height = 1;
    r.format = PIXFMT_BGRA32;
    Composite32(r);
    for (int32_t i = 0; i < kWidth; ++i) {
      const int32_t s = i & 255, d = i >> 8;
      uint32_t expect;
      // Full weight copies the source with its alpha byte 0x5A and zero weight leaves the
      // destination with 0xA5; in between the alpha byte is 0.
      if (s == 255) {
        expect = src[i];
      } else if (s == 0) {
        expect = 0xA5000000u | test::PackChannels(dc, false);
      } else {
        // The combined alpha is s + d * (255 - s) / 255, kept as one fraction and rounded once by
        // the 127. For s = 128 and d = 0 it is 32767 / 255 = 128.
        int32_t a = (d * (255 - s) + 255 * s + 127) / 255;
        if (a > 255) a = 255;
        const int32_t w = (d * (255 - s) + 127) / 255;
        int32_t out[3];
        for (int c = 0; c < 3; ++c) {
          out[c] = (dc[c] * w + sc[c] * s + 127) / a;
          // The 127 is half of 255, not of a, so a small a can push the quotient past a byte. With
          // s = 1 and d = 0, a is 1 and w is 0, and a source channel of 200 gives 327, which has
          // to be clamped.
          if (out[c] > 255) out[c] = 255;
        }
        expect = test::PackChannels(out, false);
      }
      if (dst[i] != expect) FAIL() << "pair " << pair << " s " << s << " d " << d;
    }
  }
  // Weight 128 over a transparent destination gives the source colour; over
  // an opaque one an even mix.
  uint32_t s = 0x00C86432, d = 0x00000000;
  uint8_t w = 128, da = 0;
  CompositeRecord r{};
  r.src = &s;
  r.dst = &d;
  r.plane = &w;
  r.dstAlpha = &da;
  r.width = r.height = 1;
  r.format = PIXFMT_BGRA32;
  Composite32(r);
  EXPECT_EQ(d, 0x00C86432u);
  d = 0;
  // With an opaque destination a is 255 and w is 127. The black destination adds nothing, so 200
  // becomes 25727 / 255 = 100.
  da = 255;
  Composite32(r);
  EXPECT_EQ(d,
            ((200u * 128 + 127) / 255) << 16 | ((100u * 128 + 127) / 255) << 8 | ((50u * 128 + 127) / 255));
}

// States the rule of each mode for one source value s, destination value d and parameter v. In
// most modes a zero source leaves the destination alone; mode 7 clears it, and modes without a
// case of their own copy the source.
uint8_t RefPlaneBlit(int32_t mode, int32_t s, int32_t d, int32_t v) {
  switch (mode) {
    case 1: return static_cast<uint8_t>(s ? s : d);
    case 2: return static_cast<uint8_t>(s ? 255 - s : d);
    case 3: return static_cast<uint8_t>(s ? 255 : d);
    // The parameter scales the source, with division rounding down: v = 128 and s = 255 give 128,
    // while v = 128 and s = 1 give 0.
    case 4: return static_cast<uint8_t>(s ? (v * s) / 255 : d);
    case 5: return static_cast<uint8_t>(s && d ? 255 - s : d);
    case 6: return static_cast<uint8_t>(s ? (v & 255) : d);
    // Keeps the source where both planes are set, so a zero in either one clears the result.
    case 7: return static_cast<uint8_t>(s == 0 || d == 0 ? 0 : s);
    case 8: return static_cast<uint8_t>(s == 255 ? 255 : d);
    case 9: {
      if (s == 255) return 255;
      if (s == 0) return static_cast<uint8_t>(d);
      // Two coverages are joined as layers, rounded to nearest: s = 128 over d = 128 gives (32640
      // + 16256 + 127) / 255 = 192.
      const int32_t x = (s * 255 + d * (255 - s) + 127) / 255;
      return static_cast<uint8_t>(x > 255 ? 255 : x);
    }
    default: return static_cast<uint8_t>(s);
  }
}

TEST(BlendExhaustive, PlaneBlitEveryModeSourceAndDestination) {
  std::vector<uint8_t> src(65536), dst(65536);
  // Modes 0 and 10 have no case in the reference and check the plain copy on both sides of the
  // named modes.
  for (int32_t mode = 0; mode <= 10; ++mode) {
    // Mode 4 reads the value too: every value there (2^24 cases).
    const int32_t values = mode == 4 ? 256 : 3;
    for (int32_t vi = 0; vi < values; ++vi) {
      // 0x1234 does not fit a byte: mode 6 must store just its low part, 0x34.
      const int32_t v = mode == 4 ? vi : (vi == 0 ? 0 : (vi == 1 ? 0x1234 : 255));
      // The blit overwrites its destination, so both planes are filled again for each value.
      for (int32_t i = 0; i < 65536; ++i) {
        src[i] = static_cast<uint8_t>(i & 255);
        dst[i] = static_cast<uint8_t>(i >> 8);
      }
      BlitRecord r{src.data(),
                   0,
                   0,
                   dst.data(),
                   0,
                   0,
                   256,
                   256,
                   BytePitch(256),
                   BytePitch(256),
                   mode,
                   static_cast<uint32_t>(v)};
      PlaneBlit(r);
      for (int32_t i = 0; i < 65536; ++i)
        if (dst[i] != RefPlaneBlit(mode, i & 255, i >> 8, v))
          FAIL() << "mode " << mode << " v " << v << " s " << (i & 255) << " d " << (i >> 8);
    }
  }
  uint8_t s = 128, d = 0;
  BlitRecord r{&s, 0, 0, &d, 0, 0, 1, 1, BytePitch(1), BytePitch(1), 9, 0};
  PlaneBlit(r);
  EXPECT_EQ(d, 128);
  d = 255;
  PlaneBlit(r);
  EXPECT_EQ(d, 255);
}

// A run of source pixels blended at one level is what the image kernels
// make of the same pixels under a plane of that level: every channel pair
// and level in BGRA32, and random pixels over runs of every length up to
// 40 (every vector split and tail) in every 32- and 16-bit layout.
TEST(BlendExhaustive, BlendPixelsAreTheImageKernelsAtOneLevel) {
  constexpr int32_t kWidth = 65536;
  std::vector<uint32_t> src(kWidth), dst(kWidth), run(kWidth);
  std::vector<uint8_t> plane(kWidth);
  for (uint32_t i = 0; i < static_cast<uint32_t>(kWidth); ++i) {
    src[i] = PixelOfPairs(i, false, 0xC3);
    dst[i] = PixelOfPairs(i, true, 0x3C);
  }
  CompositeRecord r{};
  r.src = src.data();
  r.srcPitch = PixelPitch(kWidth);
  r.plane = plane.data();
  r.planePitch = BytePitch(kWidth);
  r.dstPitch = PixelPitch(kWidth);
  r.width = kWidth;
  r.height = 1;
  r.format = PIXFMT_BGRA32;
  // Levels start at 1, so a run at level 0 is not covered by this comparison.
  for (int32_t a = 1; a < 256; ++a) {
    std::vector<uint32_t> image = dst;
    run = dst;
    std::fill(plane.begin(), plane.end(), static_cast<uint8_t>(a));
    r.dst = image.data();
    AlphaBlend32(r);
    BlendPixels32(run.data(), src.data(), kWidth, a, PIXFMT_BGRA32);
    ASSERT_EQ(run, image) << "level " << a;
  }
  test::Rng rng(99);
  for (int32_t format = 0; format < kPixelFormatCount; ++format) {
    const int32_t bytes = GetPixelFormatBytes(format);
    // Runs exist for two- and four-byte pixels; the three-byte layouts are skipped.
    if (bytes != 2 && bytes != 4) continue;
    for (int32_t n = 1; n <= 40; ++n) {
      // The levels include both ends, where copying may replace blending, and their neighbours,
      // where it must not.
      for (const int32_t a : {1, 2, 77, 128, 200, 254, 255}) {
        std::vector<uint32_t> s32(n), d32(n);
        std::vector<uint16_t> s16(n), d16(n);
        for (int32_t i = 0; i < n; ++i) {
          s32[i] = rng.Next() << 8 | rng.Next() >> 16;
          d32[i] = rng.Next() << 8 | rng.Next() >> 16;
          // The 16-bit runs reuse the low halves of the same random words.
          s16[i] = static_cast<uint16_t>(s32[i]);
          d16[i] = static_cast<uint16_t>(d32[i]);
        }
        std::vector<uint8_t> level(static_cast<size_t>(n), static_cast<uint8_t>(a));
        CompositeRecord c{};
        c.srcPitch = c.dstPitch = PixelPitch(n);
        c.plane = level.data();
        c.planePitch = BytePitch(n);
        c.width = n;
        c.height = 1;
        c.format = format;
        if (bytes == 4) {
          // BlendPixels32 writes into d32 itself, so the image kernel gets a copy of the untouched
          // run.
          std::vector<uint32_t> image = d32;
          c.src = s32.data();
          c.dst = image.data();
          AlphaBlend32(c);
          BlendPixels32(d32.data(), s32.data(), n, a, format);
          ASSERT_EQ(d32, image) << "format " << format << " n " << n << " level " << a;
        } else {
          std::vector<uint16_t> image = d16;
          c.src = s16.data();
          c.dst = image.data();
          AlphaBlend16(c);
          BlendPixels16(d16.data(), s16.data(), n, a, format);
          ASSERT_EQ(d16, image) << "format " << format << " n " << n << " level " << a;
        }
      }
    }
  }
}

TEST(BlendExhaustive, SixteenBitBlendsEveryWordAndLevel) {
  // Every RGB565 destination word against a spread of colours and all levels.
#ifdef QZ_SANITIZE
  const int32_t kStep = 7;  // sampled under the sanitizers
#else
  const int32_t kStep = 1;
#endif
  std::vector<uint16_t> px(65536), src(65536);
  std::vector<uint8_t> alpha(65536);
  // Black, white, the three pure primaries, a middle grey and a mixed word put channels at their
  // ends and between them.
  for (uint32_t k : {0x0000u, 0xFFFFu, 0xF800u, 0x07E0u, 0x001Fu, 0x8410u, 0x5AA5u}) {
    // With a step of 7 the last level is 252, so the copy case for 255 below is reached with a
    // step of 1.
    for (int32_t level = 0; level < 256; level += kStep) {
      // Each pixel holds its own index, so the 256 by 256 block contains every 16-bit word once.
      for (int32_t i = 0; i < 65536; ++i) px[i] = static_cast<uint16_t>(i);
      FillRecord r{px.data(), 0, 0, 256, 256, k, level, PixelPitch(256), PIXFMT_RGB565};
      FillBlend16(r);
      for (int32_t i = 0; i < 65536; ++i) {
        int32_t c[3], kk[3], out[3];
        test::Channels(static_cast<uint32_t>(i), true, c);
        test::Channels(k, true, kk);
        for (int j = 0; j < 3; ++j) out[j] = test::RefBlend(c[j], kk[j], level);
        if (px[i] != test::PackChannels(out, true))
          FAIL() << "fill k " << k << " level " << level << " w " << i;
      }
      // Alpha blend of the same source over every word.
      for (int32_t i = 0; i < 65536; ++i) {
        // The fill has changed the pixels, so they are reset before the second kernel runs.
        px[i] = static_cast<uint16_t>(i);
        src[i] = static_cast<uint16_t>(k);
        alpha[i] = static_cast<uint8_t>(level);
      }
      CompositeRecord cr{};
      cr.src = src.data();
      cr.srcPitch = PixelPitch(256);
      cr.dst = px.data();
      cr.dstPitch = PixelPitch(256);
      cr.plane = alpha.data();
      cr.planePitch = BytePitch(256);
      cr.width = cr.height = 256;
      cr.format = PIXFMT_RGB565;
      AlphaBlend16(cr);
      for (int32_t i = 0; i < 65536; ++i) {
        uint32_t expect;
        // Here level 0 returns the word unchanged and 255 copies the source, while the fill above
        // follows its formula at both ends.
        if (level == 0) {
          expect = static_cast<uint32_t>(i);
        } else if (level == 255) {
          expect = k;
        } else {
          int32_t d[3], s[3], out[3];
          test::Channels(static_cast<uint32_t>(i), true, d);
          test::Channels(k, true, s);
          for (int j = 0; j < 3; ++j) out[j] = d[j] + (((s[j] - d[j]) * level) >> 8);
          expect = test::PackChannels(out, true);
        }
        if (px[i] != expect) FAIL() << "alpha k " << k << " level " << level << " w " << i;
      }
    }
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(BlendExhaustive, CoverageBlit32EveryChannelColourDestinationAndCoverage) {
  constexpr int32_t kWidth = 65536;
  std::vector<uint32_t> dst(kWidth), dstScalar(kWidth);
  std::vector<uint8_t> cov(kWidth);
  // Coverage is the high byte of the index and the destination value the low byte, so one row
  // pairs each coverage with each destination for one colour.
  for (int32_t i = 0; i < kWidth; ++i) cov[i] = static_cast<uint8_t>(i >> 8);
  for (int32_t k = 0; k < 256; ++k) {
    const int32_t kc[3] = {k, k ^ 0x5A, 255 - k};
    const uint32_t colour = test::PackChannels(kc, false);
    for (int32_t i = 0; i < kWidth; ++i) {
      const int32_t d = i & 255;
      const int32_t dc[3] = {d, 255 - d, d ^ 0x33};
      dst[i] = 0x99000000u | test::PackChannels(dc, false);
    }
    dstScalar = dst;
    CoverageRecord r{};
    r.dst = dst.data();
    r.dstPitch = PixelPitch(kWidth);
    r.coverage = cov.data();
    r.coveragePitch = BytePitch(kWidth);
    r.color = colour;
    // At full opacity the coverage alone is the blend weight, which is what the reference below
    // assumes.
    r.opacity = 255;
    r.mode = 1;
    r.width = kWidth;
    r.height = 1;
    r.format = PIXFMT_BGRA32;
    CoverageBlit32(r);
    r.dst = dstScalar.data();
    CoverageBlit32Scalar(r);
    for (int32_t i = 0; i < kWidth; ++i) {
      const int32_t d = i & 255, a = i >> 8;
      const int32_t dc[3] = {d, 255 - d, d ^ 0x33};
      uint32_t expect;
      if (a == 0) {
        expect = 0x99000000u | test::PackChannels(dc, false);
      } else if (a == 255) {
        // Full coverage stores the colour as given, with alpha byte 0, while zero coverage keeps
        // the destination's 0x99.
        expect = colour;
      } else {
        int32_t out[3];
        // For destination 200, colour 100 and coverage 128 the step is -12800 >> 8 = -50, which
        // gives 150.
        for (int c = 0; c < 3; ++c) out[c] = dc[c] + (((kc[c] - dc[c]) * a) >> 8);
        expect = test::PackChannels(out, false);
      }
      if (dst[i] != expect || dstScalar[i] != expect)
        FAIL() << "k " << k << " d " << d << " a " << a << std::hex << " vector 0x" << dst[i] << " scalar 0x"
               << dstScalar[i] << " expected 0x" << expect;
    }
  }
}

}  // namespace
}  // namespace qz
