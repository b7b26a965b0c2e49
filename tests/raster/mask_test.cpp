// 1-bit masks: most significant bit first, a set bit meaning visible.
#include <gtest/gtest.h>

#include <vector>

#include "raster/pixel_loops.h"
#include "raster_test_util.h"

namespace qz {
namespace {

// Bit x of a row lies in byte x >> 3, counted down from the top bit: x = 10 gives byte 1 and 0x80
// >> 2 = 0x20. The range is not checked, so callers must keep x at 0 or above and inside the
// pitch.
bool Bit(const std::vector<uint8_t>& m, int32_t pitch, int32_t x, int32_t y) {
  return (m[static_cast<size_t>(y) * pitch + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed) {
  test::Rng rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng.Next());
  return v;
}

// The two copies, the 32-bit fill and the byte-plane fill share one mask, start bit and width.
// Whole padded rows are compared, so a write outside the rectangle fails just as a wrong pixel
// inside it does.
TEST(MaskedCopy, CopiesExactlyTheVisiblePixelsForEveryStartBitAndWidth) {
  for (int32_t start = 0; start < 8; ++start)
    for (int32_t width = 1; width <= 40; ++width)
      for (int pattern = 0; pattern < 3; ++pattern) {
        // The largest case needs 7 + 40 = 47 mask bits, which fit the 64 of an 8-byte row, and its
        // source columns end before 2 + 40 = 42 of 48.
        const int32_t h = 3, pitchM = 8, pitch = 48;
        std::vector<uint8_t> mask = pattern == 0   ? std::vector<uint8_t>(h * pitchM, 0xFF)
                                    : pattern == 1 ? std::vector<uint8_t>(h * pitchM, 0x00)
                                                   : RandomBytes(h * pitchM, start * 100 + width);
        std::vector<uint32_t> src(h * pitch), dst(h * pitch, 0xDDDDDDDD);
        // Indices stay below 144, so the OR leaves them whole and no two source pixels are equal;
        // a read from a wrong row or column shows. The 16-bit copy of the data keeps just the
        // index.
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i) | 0x00100000;
        std::vector<uint16_t> src16(src.begin(), src.end()), dst16(h * pitch, 0xDDDD);
        for (int conv = 0; conv < 3; ++conv) {
          // The previous conversion wrote into dst, so the background has to be restored before
          // hidden pixels can be told from copied ones.
          std::fill(dst.begin(), dst.end(), 0xDDDDDDDD);
          CopyMasked32(src.data(), 2, 0, PixelPitch(pitch), dst.data(), 1, 0, PixelPitch(pitch), mask.data(),
                       start, BytePitch(pitchM), width, h, conv);
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < pitch; ++x) {
              const bool inside = x >= 1 && x < 1 + width;
              const uint32_t s = inside ? src[static_cast<size_t>(y) * pitch + x + 1] : 0;
              // Destination column 1 pairs with mask bit start: with start 5, x = 4 looks at bit
              // 8, the first of the second byte. Testing inside first keeps Bit from being asked
              // for bit -1 when start and x are both 0.
              const bool visible = inside && Bit(mask, pitchM, start + x - 1, y);
              // Conversion 0 expects the source value as it stands; 1 and 2 expect it repacked as
              // ARGB32 and ABGR32.
              const uint32_t expect = !visible ? 0xDDDDDDDD
                                      : conv == 0
                                          ? s
                                          : ArgbToPixel32(conv == 1 ? PIXFMT_ARGB32 : PIXFMT_ABGR32, s);
              ASSERT_EQ(dst[static_cast<size_t>(y) * pitch + x], expect)
                  << "start " << start << " width " << width << " conv " << conv << " x " << x;
            }
        }
        CopyMasked16(src16.data(), 2, 0, PixelPitch(pitch), dst16.data(), 1, 0, PixelPitch(pitch),
                     mask.data(), start, BytePitch(pitchM), width, h);
        std::vector<uint32_t> fill(h * pitch, 0);
        FillThroughMask32(fill.data(), 1, 0, PixelPitch(pitch), mask.data(), start, BytePitch(pitchM), width,
                          h, 0xCAFE);
        std::vector<uint8_t> plane(h * pitch, 0);
        PlaneFillMasked(mask.data(), start, BytePitch(pitchM), plane.data(), 1, 0, BytePitch(pitch), width, h,
                        0x7F);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < pitch; ++x) {
            const size_t k = static_cast<size_t>(y) * pitch + x;
            const bool visible = x >= 1 && x < 1 + width && Bit(mask, pitchM, start + x - 1, y);
            ASSERT_EQ(dst16[k], visible ? src16[k + 1] : uint16_t{0xDDDD});
            ASSERT_EQ(fill[k], visible ? 0xCAFEu : 0u);
            ASSERT_EQ(plane[k], visible ? 0x7F : 0);
          }
      }
}

// Source and destination start at different bits in some cases, so the kernel has to realign bits
// across bytes. The 37 bits also end inside a byte, and all 64 bits of each row are compared to
// show that the neighbours stay.
TEST(MaskModes, SixModesCombineSourceBitsIntoDestinationBits) {
  const int32_t w = 37, h = 4, pitch = 8;
  for (int mode = 0; mode <= 6; ++mode)
    for (int32_t sStart : {0, 3})
      for (int32_t dStart : {0, 5}) {
        // Fixed seeds give each combination of mode and starts the same two inputs, so a failure
        // depends on the mode and offsets alone.
        const auto src = RandomBytes(h * pitch, 11);
        const auto before = RandomBytes(h * pitch, 12);
        auto dst = before;
        MaskCombine(src.data(), sStart, BytePitch(pitch), dst.data(), dStart, BytePitch(pitch), w, h, mode);
        auto ones = before;
        // A null source stands for a mask of all ones, which is why the reference below is given
        // true as its source bit.
        MaskCombine(nullptr, 0, BytePitch(0), ones.data(), dStart, BytePitch(pitch), w, h, mode);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < pitch * 8; ++x) {
            const bool d = Bit(before, pitch, x, y);
            const bool inside = x >= dStart && x < dStart + w;
            // With sStart 3 and dStart 5, x = 5 reads source bit 3. For x below dStart the index
            // could be negative, so inside must be tested first.
            const bool s = inside && Bit(src, pitch, sStart + x - dStart, y);
            ASSERT_EQ(Bit(dst, pitch, x, y), inside ? test::RefMaskMode(mode, s, d) : d)
                << "mode " << mode << " x " << x << " y " << y;
            ASSERT_EQ(Bit(ones, pitch, x, y), inside ? test::RefMaskMode(mode, true, d) : d);
          }
      }
  // Mode 3 twice restores, mode 4 with all ones changes nothing.
  auto m = RandomBytes(16, 5);
  const auto orig = m;
  // 16 bits by 8 rows at a 2-byte pitch covers all 16 bytes, so there is no padding here that
  // could hide a difference. The check after this first call proves that mode 3 did something
  // before the second call undoes it.
  MaskCombine(nullptr, 0, BytePitch(0), m.data(), 0, BytePitch(2), 16, 8, 3);
  EXPECT_NE(m, orig);
  MaskCombine(nullptr, 0, BytePitch(0), m.data(), 0, BytePitch(2), 16, 8, 3);
  EXPECT_EQ(m, orig);
  MaskCombine(nullptr, 0, BytePitch(0), m.data(), 0, BytePitch(2), 16, 8, 4);
  EXPECT_EQ(m, orig);
}

// The two key pixels differ in their top byte, 0x00 and 0x77, and both must match because the
// compare mask 0xFFFFFF leaves that byte out. Pixel 3 of row 0 clears 0x10, giving 0xEF; pixel 10
// of row 1 clears 0x20 of the second byte, turning 0xE0 into 0xC0.
TEST(KeyColour, MaskFromKeyClearsKeyPixelsAndLeavesPadding) {
  const int32_t w = 11, h = 2;
  std::vector<uint32_t> px(w * h, 0xFF123456);
  px[3] = 0x00ABCDEF;
  px[w + 10] = 0x77ABCDEF;
  std::vector<uint8_t> mask(h * 2, 0x00);
  MaskFromKey32(px.data(), mask.data(), w, h, BytePitch(2), 0xABCDEF, PixelPitch(w), 0xFFFFFF);
  EXPECT_EQ(mask[0], 0xEF);
  EXPECT_EQ(mask[1], 0xE0) << "bits beyond the width untouched";
  EXPECT_EQ(mask[2], 0xFF);
  EXPECT_EQ(mask[3], 0xC0);
  std::vector<uint16_t> p16 = {1, 2, 1, 3};
  std::vector<uint8_t> m16 = {0x0F};
  MaskFromKey16(p16.data(), m16.data(), 4, 1, BytePitch(1), 1, PixelPitch(4));
  // The keys at pixels 0 and 2 give the bits 0101, and the low nibble keeps its old 0xF because
  // the width is 4.
  EXPECT_EQ(m16[0], 0x5F);
}

TEST(AlphaToMaskTest, OperationsByAlpha) {
  // As mask bits these four count as 1001: 128 is not enough to set a bit. Operations 0 and 2
  // store that, 1 stores its complement 0110, 3 exclusive-ors it (0101 becomes 1100), 5 ors it
  // (0100 becomes 1101), and 4 and 9 leave the mask alone.
  const uint8_t alpha[4] = {255, 0, 128, 255};
  const struct {
    int op;
    uint8_t before, after;
  } cases[] = {{0, 0x60, 0x90}, {2, 0x60, 0x90}, {1, 0x90, 0x60}, {1, 0x00, 0x60},
               {3, 0x50, 0xC0}, {5, 0x40, 0xD0}, {4, 0x50, 0x50}, {9, 0x50, 0x50}};
  for (const auto& c : cases) {
    // Four alpha bytes against mask bits 0..3 of a byte whose low nibble is padding.
    uint8_t mask = static_cast<uint8_t>(c.before | 0x05);
    AlphaToMask(alpha, BytePitch(4), &mask, BytePitch(1), 0, 0, 4, 1, 0, c.op);
    EXPECT_EQ(mask, static_cast<uint8_t>(c.after | 0x05)) << "op " << c.op;
  }
  // Starting at bit 6, the pattern 1001 covers bits 6 to 9 and so crosses a byte: bit 6 is 0x02 of
  // the first byte, bit 9 is 0x40 of the second.
  uint8_t shifted[2] = {0, 0};
  AlphaToMask(alpha, BytePitch(4), shifted, BytePitch(2), 0, 0, 4, 1, 6, 0);
  EXPECT_EQ(shifted[0], 0x02);
  EXPECT_EQ(shifted[1], 0x40);
}

TEST(ClipMask, CombinesClipWithSourceMaskOrAlpha) {
  const uint8_t clip[2] = {0xF0, 0x0F};  // two rows
  const uint8_t src[2] = {0xAA, 0xFF};
  // The old 0x55 must vanish: the result is clip AND source, 0xF0 & 0xAA = 0xA0, and does not
  // depend on what the destination held.
  uint8_t dst[2] = {0x55, 0x55};
  ClipMaskRecord r{clip, 0, BytePitch(1), src, 0, nullptr, BytePitch(1), dst, BytePitch(1), 0, 8, 2};
  CombineClipMask(r);
  EXPECT_EQ(dst[0], 0xA0);
  EXPECT_EQ(dst[1], 0x0F);
  r.srcMask = nullptr;
  CombineClipMask(r);
  EXPECT_EQ(dst[0], 0xF0) << "clip alone without a source mask";
  const uint8_t salpha[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dalpha[8];
  // The 1 before the width selects alpha bytes in place of mask bits. Clip bits 2 to 5 of 0xF0 are
  // 1100, so two alphas are copied and two become 0; dalpha is not initialised, so those zeros
  // must be written by the call.
  ClipMaskRecord a{clip, 2, BytePitch(1), nullptr, 0, salpha, BytePitch(8), dalpha, BytePitch(8), 1, 4, 1};
  CombineClipMask(a);
  EXPECT_EQ(dalpha[0], 1);
  EXPECT_EQ(dalpha[1], 2);
  EXPECT_EQ(dalpha[2], 0);
  EXPECT_EQ(dalpha[3], 0);
}

// Mirroring a bitmap set: the mask must stay under its pixels.
TEST(Flip, LeftRightMasksLineUpWithTheirPixelsForWidthsOneToSeventeen) {
  for (int32_t w = 1; w <= 17; ++w) {
    for (int bpp : {4, 2}) {
      const int32_t h = 3, pitch = 20, maskPitch = 4;
      std::vector<uint32_t> px32(h * pitch);
      std::vector<uint16_t> px16(h * pitch);
      for (int32_t i = 0; i < h * pitch; ++i) {
        px32[i] = static_cast<uint32_t>(i);
        px16[i] = static_cast<uint16_t>(i);
      }
      // The kernel flips in place, so this untouched copy is what the moved bits are compared
      // with.
      const auto mask0 = RandomBytes(h * maskPitch, w * 7 + bpp);
      auto mask = mask0;
      std::vector<uint8_t> alpha(h * pitch);
      for (int32_t i = 0; i < h * pitch; ++i) alpha[i] = static_cast<uint8_t>(i);
      // The left-right flip is given one mask row of working space.
      std::vector<uint8_t> scratch(maskPitch);
      FlipRecord r{w,
                   h,
                   bpp == 4 ? static_cast<void*>(px32.data()) : px16.data(),
                   PixelPitch(pitch),
                   mask.data(),
                   BytePitch(maskPitch),
                   alpha.data(),
                   BytePitch(pitch),
                   1,
                   bpp,
                   scratch.data()};
      FlipKernel(r);
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          // The pixel now at x came from w - 1 - x; its mask bit came with it.
          const uint32_t origin = static_cast<uint32_t>(y * pitch + (w - 1 - x));
          const uint32_t now = bpp == 4 ? px32[y * pitch + x] : px16[y * pitch + x];
          ASSERT_EQ(now, origin) << "w " << w;
          ASSERT_EQ(alpha[y * pitch + x], static_cast<uint8_t>(origin));
          // With w = 10, bit 0 must now hold old bit 9. Reversing whole bytes is not enough when
          // the width is no multiple of 8, because the result also has to shift past the padding
          // bits.
          ASSERT_EQ(Bit(mask, maskPitch, x, y), Bit(mask0, maskPitch, w - 1 - x, y))
              << "width " << w << " x " << x << " y " << y;
        }
        for (int32_t x = w; x < maskPitch * 8; ++x)
          ASSERT_EQ(Bit(mask, maskPitch, x, y), Bit(mask0, maskPitch, x, y)) << "padding bit " << x;
        for (int32_t x = w; x < pitch; ++x)
          ASSERT_EQ(px32[y * pitch + x], static_cast<uint32_t>(y * pitch + x));
      }
    }
  }
}

// Odd heights have a row that maps to itself: for h = 5, y = 2 comes from 5 - 1 - 2 = 2. A 0 in
// the direction field selects this flip, which runs here with a null scratch buffer even though a
// mask is present.
TEST(Flip, TopBottomExchangesRowsAndKeepsTheMiddle) {
  for (int32_t h = 1; h <= 5; ++h) {
    const int32_t w = 3, pitch = 4;
    std::vector<uint32_t> px(h * pitch);
    std::vector<uint8_t> mask(h * 2), alpha(h * pitch);
    for (int32_t i = 0; i < h * pitch; ++i) {
      px[i] = static_cast<uint32_t>(i);
      alpha[i] = static_cast<uint8_t>(i);
    }
    for (int32_t i = 0; i < h * 2; ++i) mask[i] = static_cast<uint8_t>(i);
    FlipRecord r{
        w, h, px.data(), PixelPitch(pitch), mask.data(), BytePitch(2), alpha.data(), BytePitch(pitch),
        0, 4, nullptr};
    FlipKernel(r);
    for (int32_t y = 0; y < h; ++y) {
      const int32_t from = h - 1 - y;
      for (int32_t x = 0; x < w; ++x) {
        EXPECT_EQ(px[y * pitch + x], static_cast<uint32_t>(from * pitch + x));
        EXPECT_EQ(alpha[y * pitch + x], from * pitch + x);
      }
      EXPECT_EQ(px[y * pitch + 3], static_cast<uint32_t>(y * pitch + 3)) << "padding pixel stays";
      EXPECT_EQ(mask[y * 2], from * 2);
      // Three pixels need just the first mask byte, yet the second moves too: mask rows are
      // exchanged over their full pitch, while the padding pixel checked above stays in its row.
      EXPECT_EQ(mask[y * 2 + 1], from * 2 + 1);
    }
  }
  // Planes only (bytes per pixel other than 2 and 4).
  uint8_t a[2] = {1, 2};
  // Null pixels, mask and scratch are accepted with 3 bytes per pixel, and the alpha plane is
  // still mirrored, from {1, 2} to {2, 1}.
  FlipRecord r{2, 1, nullptr, PixelPitch(0), nullptr, BytePitch(0), a, BytePitch(2), 1, 3, nullptr};
  FlipKernel(r);
  EXPECT_EQ(a[0], 2);
}

}  // namespace
}  // namespace qz
