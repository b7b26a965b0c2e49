// The mixing kernels against a pixel-at-a-time reference that converts each
// pixel to the working form and back: every colour layout, levels at and
// near the ends, with and without a mask (from a start bit inside a byte),
// widths around the vector step, padded rows, in place and into a third
// buffer whose padding must stay as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "raster/pixel_format.h"
#include "raster/pixel_loops.h"
#include "raster/pixel_math.h"

namespace qz {
namespace {

// second' = first + (((255 - level) * (second - first)) >> 8) per channel,
// through the converters.
uint32_t Reference32(uint32_t first, uint32_t second, int32_t level, int32_t format) {
  const int32_t f = 255 - level;
  const uint32_t c1 = Pixel32ToArgb(format, first), c2 = Pixel32ToArgb(format, second);
  return ArgbToPixel32(format, Pack32(Blend(Red32(c1), Red32(c2), f), Blend(Green32(c1), Green32(c2), f),
                                      Blend(Blue32(c1), Blue32(c2), f)));
}
uint16_t Reference16(uint16_t first, uint16_t second, int32_t level, int32_t format) {
  const int32_t f = 255 - level;
  const uint16_t c1 = Pixel16ToRgb565(format, first), c2 = Pixel16ToRgb565(format, second);
  return Rgb565ToPixel16(format, Pack565(static_cast<uint32_t>(Blend(Red16(c1), Red16(c2), f)),
                                         static_cast<uint32_t>(Blend(Green16(c1), Green16(c2), f)),
                                         static_cast<uint32_t>(Blend(Blue16(c1), Blue16(c2), f))));
}

bool MaskBit(const std::vector<uint8_t>& mask, int32_t pitch, int32_t start, int32_t x, int32_t y) {
  const int32_t bit = start + x;
  return (mask[static_cast<size_t>(y) * pitch + (bit >> 3)] >> (7 - (bit & 7))) & 1;
}

template <typename P>
void CheckFormat(int32_t format) {
  constexpr int32_t kHeight = 3;
  constexpr uint32_t kPadding = 0xA5A5A5A5u;
  std::mt19937 random(static_cast<uint32_t>(format) * 7919u + 1u);
  for (int32_t width : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 37}) {
    const int32_t pitch = width + 3, maskPitch = (width + 13) / 8 + 1;
    std::vector<P> first(static_cast<size_t>(pitch) * kHeight), second(first.size());
    for (auto& p : first) p = static_cast<P>(random());
    for (auto& p : second) p = static_cast<P>(random());
    // Every pixel and channel extreme somewhere: black against white.
    first[0] = 0;
    second[0] = static_cast<P>(~0u);
    std::vector<uint8_t> mask(static_cast<size_t>(maskPitch) * kHeight);
    for (auto& b : mask) b = static_cast<uint8_t>(random());
    for (int32_t level : {0, 1, 2, 77, 127, 128, 200, 254, 255}) {
      for (const bool masked : {false, true}) {
        for (const bool into : {false, true}) {
          const int32_t start = masked ? 5 : 0;
          std::vector<P> work(second), out(first.size(), static_cast<P>(kPadding));
          MixRecord r{first.data(), work.data(), masked ? mask.data() : nullptr, start};
          P* target = into ? out.data() : work.data();
          if constexpr (sizeof(P) == 4) {
            if (into)
              MixKernel32To(r, out.data(), PixelPitch(pitch), width, kHeight, level, format,
                            PixelPitch(pitch), PixelPitch(pitch), BytePitch(maskPitch));
            else
              MixKernel32(r, width, kHeight, level, format, PixelPitch(pitch), PixelPitch(pitch),
                          BytePitch(maskPitch));
          } else {
            if (into)
              MixKernel16To(r, out.data(), PixelPitch(pitch), width, kHeight, level, format,
                            PixelPitch(pitch), PixelPitch(pitch), BytePitch(maskPitch));
            else
              MixKernel16(r, width, kHeight, level, format, PixelPitch(pitch), PixelPitch(pitch),
                          BytePitch(maskPitch));
          }
          if (into) {
            ASSERT_EQ(work, second) << "the second is only read";
          }
          for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < pitch; ++x) {
              const size_t i = static_cast<size_t>(y) * pitch + x;
              P want;
              if (x >= width)
                want = into ? static_cast<P>(kPadding) : second[i];
              else if (masked && !MaskBit(mask, maskPitch, start, x, y))
                want = second[i];
              else if constexpr (sizeof(P) == 4)
                want = Reference32(first[i], second[i], level, format);
              else
                want = Reference16(first[i], second[i], level, format);
              ASSERT_EQ(target[i], want)
                  << "format " << format << " width " << width << " level " << level
                  << (masked ? " masked" : "") << (into ? " into" : "") << " at (" << x << ", " << y << ")";
            }
          }
        }
      }
    }
  }
}

TEST(MixKernel, EveryLayoutMatchesThePixelAtATimeReference) {
  for (int32_t format : {PIXFMT_BGRA32, PIXFMT_ARGB32, PIXFMT_ABGR32, PIXFMT_RGBA32}) {
    SCOPED_TRACE(format);
    CheckFormat<uint32_t>(format);
  }
  for (int32_t format = PIXFMT_RGB555; format <= PIXFMT_BGR565_SWAPPED; ++format) {
    SCOPED_TRACE(format);
    CheckFormat<uint16_t>(format);
  }
}

// The 16-bit kernel in each layout, for every level, on a row in which
// every pair of channel values meets (6-bit green 64 x 64 pairs; the 5-bit
// fields see every 32 x 32 pair on the way), with the bits the layout does
// not use set at random: whole rows against the pixel-at-a-time reference.
TEST(MixKernel, SixteenBitLayoutsMatchTheReferenceForEveryLevelAndChannelPair) {
  constexpr int32_t kWidth = 64 * 64;
  std::mt19937 random(57);
  for (int32_t format = PIXFMT_RGB555; format <= PIXFMT_BGR565_SWAPPED; ++format) {
    std::vector<uint16_t> first(kWidth), second(kWidth), out(kWidth);
    for (int32_t i = 0; i < kWidth; ++i) {
      const uint32_t hi = static_cast<uint32_t>(i) / 64, lo = static_cast<uint32_t>(i) % 64;
      const auto word = [&](uint32_t v) {
        // 5-6-5 fields from v, then the layout; the 555 layouts' spare bit random.
        const auto w = static_cast<uint16_t>(((v & 31) << 11) | (v << 5) | ((v + 7) & 31));
        const uint16_t spare = format <= PIXFMT_BGR555_SWAPPED ? (random() & 1 ? 0x8000 : 0) : 0;
        const uint16_t p = Rgb565ToPixel16(format, w);
        return static_cast<uint16_t>(
            p | (format == PIXFMT_RGB555_SWAPPED || format == PIXFMT_BGR555_SWAPPED ? spare >> 8 : spare));
      };
      first[static_cast<size_t>(i)] = word(hi);
      second[static_cast<size_t>(i)] = word(lo);
    }
    for (int32_t level = 0; level < 256; ++level) {
      const MixRecord r{first.data(), second.data(), nullptr, 0};
      MixKernel16To(r, out.data(), PixelPitch(kWidth), kWidth, 1, level, format, PixelPitch(kWidth),
                    PixelPitch(kWidth), BytePitch(0));
      for (int32_t i = 0; i < kWidth; ++i) {
        const size_t k = static_cast<size_t>(i);
        ASSERT_EQ(out[k], Reference16(first[k], second[k], level, format))
            << "format " << format << " level " << level << " pixel " << i;
      }
    }
  }
}

// FillBlend16's pixel as it was first written: to RGB565, each channel
// blended toward the colour's, and back to the layout.
uint16_t FadeReference16(uint16_t pixel, uint16_t colour565, int32_t level, int32_t format) {
  const uint16_t c = Pixel16ToRgb565(format, pixel);
  return Rgb565ToPixel16(format, Pack565(static_cast<uint32_t>(Blend(Red16(c), Red16(colour565), level)),
                                         static_cast<uint32_t>(Blend(Green16(c), Green16(colour565), level)),
                                         static_cast<uint32_t>(Blend(Blue16(c), Blue16(colour565), level))));
}

// The 16-bit fade toward a colour, in place (FillBlend16) and from another
// buffer (FillBlend16From), in every layout: every level, widths around the
// vector step, a rectangle inside padded rows whose other pixels stay as
// they were, colours with every channel extreme and the 555 layouts'
// spare bit set at random. Level 0 of the copying form copies the pixels
// as they stand.
TEST(MixKernel, SixteenBitFadeMatchesThePixelAtATimeReferenceInEveryLayout) {
  constexpr int32_t kHeight = 3, kLeft = 2;
  std::mt19937 random(91);
  for (int32_t format = PIXFMT_RGB555; format <= PIXFMT_BGR565_SWAPPED; ++format) {
    for (int32_t width : {1, 7, 8, 9, 16, 23, 64}) {
      const int32_t pitch = width + 5;
      std::vector<uint16_t> from(static_cast<size_t>(pitch) * kHeight);
      for (auto& p : from) p = static_cast<uint16_t>(random());
      from[kLeft] = 0;
      from[kLeft + 1] = 0xFFFF;
      for (uint16_t colour :
           {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0xA5C3}, static_cast<uint16_t>(random())}) {
        for (int32_t level = 0; level < 256; ++level) {
          std::vector<uint16_t> inPlace(from), into(from.size(), 0x5A5A);
          FillRecord r{inPlace.data(), kLeft, 0, width, kHeight, colour, level, PixelPitch(pitch), format};
          FillBlend16(r);
          r.pixels = into.data();
          FillBlend16From(r, from.data() + kLeft, PixelPitch(pitch));
          for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < pitch; ++x) {
              const size_t i = static_cast<size_t>(y) * pitch + x;
              const bool inside = x >= kLeft && x < kLeft + width;
              const uint16_t faded = FadeReference16(from[i], colour, level, format);
              ASSERT_EQ(inPlace[i], inside ? faded : from[i])
                  << "in place, format " << format << " width " << width << " level " << level << " at " << x;
              ASSERT_EQ(into[i], !inside      ? uint16_t{0x5A5A}
                                 : level == 0 ? from[i]
                                              : faded)
                  << "from, format " << format << " width " << width << " level " << level << " at " << x;
            }
          }
        }
      }
    }
  }
}

// The byte mix shared with the transitions: for each layout, every level
// and channel pair of a row of pixels equals Blend on the converted
// channels (the alpha byte dropped).
TEST(MixKernel, BytePixelMixEqualsTheChannelBlendForEveryLevel) {
  for (int32_t format : {PIXFMT_BGRA32, PIXFMT_ARGB32, PIXFMT_ABGR32, PIXFMT_RGBA32}) {
    const uint32_t keep = MixKeepMask32(format);
    for (uint32_t level = 0; level < 256; ++level)
      for (uint32_t a = 0; a < 256; a += 3)
        for (uint32_t b = 0; b < 256; b += 5) {
          const uint32_t pa = a * 0x01010101u ^ 0x00FF0000u, pb = b * 0x01010101u ^ 0x0000FF00u;
          ASSERT_EQ(MixPixel32(pb, pa, 256 - level, level, keep),
                    Reference32(pb, pa, 255 - int32_t(level), format))
              << format << " " << level << " " << a << " " << b;
        }
  }
}

}  // namespace
}  // namespace qz
