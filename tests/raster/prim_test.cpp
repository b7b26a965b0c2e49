/*
 * Checks the drawing primitives on masks, alpha planes and colour bitmaps by running them on small
 * surfaces and comparing the pixels read back with a reference rule, a second path to the same
 * result, or hand-worked values. The guard structs own the surfaces and free them at scope end,
 * while buffers and bitmaps returned by the calls under test are freed by hand. Two pieces of
 * global state shape the results: the pixel format, set for a scope before bitmaps are made, and
 * the allocation hook, cleared again after the call it targets. The adapter tests install a
 * recording fake and inspect its calls instead of pixels, and they end by uninstalling it.
 */
#include "raster/primitives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/pixel_format.h"
#include "raster/transform.h"
#include "raster_test_util.h"
#include "support/fake_display_adapter.h"

namespace qz {
namespace {

// Owns a one-bit mask for the length of a scope. Keep it as a local: a copied guard would free the
// same mask twice. The last argument 1 of BitmapReadPixel picks the mask plane, where Read below
// passes 0 for the colours.
struct MaskGuard {
  Bitmap* m;
  explicit MaskGuard(int32_t w, int32_t h) : m(MaskNew(nullptr, w, h, 1, nullptr, BytePitch(0))) {}
  ~MaskGuard() { MaskFree(m); }
  bool bit(int32_t x, int32_t y) const { return BitmapReadPixel(m, x, y, 1) != 0; }
};
struct BitmapGuard {
  Bitmap* b;
  BitmapGuard(int32_t w, int32_t h) : b(BitmapNew(w, h, 0, nullptr)) {}
  ~BitmapGuard() { BitmapFree(b); }
};
// Owns an alpha plane of one byte per pixel. No clipping happens in at(), so x and y must lie
// inside the plane.
struct AlphaGuard {
  Bitmap* a;
  AlphaGuard(int32_t w, int32_t h) : a(AlphaNew(w, h, 1, nullptr, BytePitch(0))) {}
  ~AlphaGuard() { AlphaFree(a); }
  uint8_t at(int32_t x, int32_t y) const {
    // The pixel address comes back as an integer attribute. Rows are stepped by the stored pitch,
    // not by the width, because a row may be padded.
    return static_cast<const uint8_t*>(
        reinterpret_cast<void*>(BitmapGetAttr(a, BMATTR_PIXELS)))[y * BitmapGetAttr(a, BMATTR_PITCH) + x];
  }
};

// Runs the eight mask modes through three routes, rectangle fill, single pixel write and mask
// blit, and holds all three to the same reference function of mode, source bit and old bit.
TEST(PrimMaskModes, FillsPixelWritesAndMaskBlits) {
  // Destination pattern: alternating bits; source pattern: every third bit.
  auto dstBit = [](int32_t x, int32_t y) { return ((x + y) & 1) != 0; };
  // A period of three against the destination's period of two makes all four pairs of source and
  // destination bits occur inside the rectangle.
  auto srcBit = [](int32_t x, int32_t y) { return (x + 2 * y) % 3 == 0; };
  for (int32_t mode = 0; mode <= 7; ++mode) {
    // The rectangle used below spans x 3 to 16: the tail of byte 0, all of byte 1 and the first
    // bit of byte 2, so partial and whole bytes are both exercised.
    MaskGuard fill(21, 5), pixel(21, 5), blit(21, 5), src(30, 8);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 21; ++x)
        if (dstBit(x, y)) {
          BitmapWritePixel(fill.m, x, y, MASKMODE_SET, 1);
          BitmapWritePixel(pixel.m, x, y, MASKMODE_SET, 1);
          BitmapWritePixel(blit.m, x, y, MASKMODE_SET, 1);
        }
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 30; ++x)
        if (srcBit(x, y)) BitmapWritePixel(src.m, x, y, MASKMODE_SET, 1);
    // Fill and pixel write: the source is all ones.
    MaskFillRect(fill.m, 3, 1, 14, 3, mode);
    // For a mask the colour argument carries the mode, which is why the same parameter takes
    // MASKMODE_SET above.
    for (int32_t y = 1; y < 4; ++y)
      for (int32_t x = 3; x < 17; ++x) BitmapWritePixel(pixel.m, x, y, static_cast<uint32_t>(mode), 1);
    // Mask blit from (5, 2) of the source to (3, 1), 14 x 3.
    MaskBlit(src.m, nullptr, BytePitch(0), 5, 2, blit.m, 3, 1, 14, 3, mode);
    // The loop covers the whole mask, not just the rectangle, so a write that spills over an edge
    // shows up as a changed destination bit.
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 21; ++x) {
        const bool in = x >= 3 && x < 17 && y >= 1 && y < 4;
        const bool d = dstBit(x, y);
        EXPECT_EQ(fill.bit(x, y), in ? test::RefMaskMode(mode, true, d) : d)
            << "fill mode " << mode << " " << x << "," << y;
        EXPECT_EQ(pixel.bit(x, y), in ? test::RefMaskMode(mode, true, d) : d)
            << "pixel mode " << mode << " " << x << "," << y;
        // Maps a destination pixel back to its source: (3, 1) reads source (5, 2), where (5 + 4) %
        // 3 is 0 and the bit is set. Outside the rectangle the value is computed but not used.
        const bool s = srcBit(x - 3 + 5, y - 1 + 2);
        EXPECT_EQ(blit.bit(x, y), in ? test::RefMaskMode(mode, s, d) : d)
            << "blit mode " << mode << " " << x << "," << y;
      }
  }
  // Mode 3 twice restores the mask.
  MaskGuard m(40, 3);
  BitmapWritePixel(m.m, 9, 1, MASKMODE_SET, 1);
  MaskFillRect(m.m, 0, 0, 40, 3, MASKMODE_XOR);
  EXPECT_FALSE(m.bit(9, 1));
  EXPECT_TRUE(m.bit(10, 1));
  MaskFillRect(m.m, 0, 0, 40, 3, MASKMODE_XOR);
  EXPECT_TRUE(m.bit(9, 1));
  EXPECT_FALSE(m.bit(10, 1));
  // x = 9 is bit 6 of the row's second byte.
  const auto* row = reinterpret_cast<const uint8_t*>(BitmapGetAttr(m.m, BMATTR_MASKPIXELS)) +
                    BitmapGetAttr(m.m, BMATTR_MASKPITCH);
  // Comparing the whole byte also proves that x 8 and x 10 to 15 are clear again after the two
  // inversions.
  EXPECT_EQ(row[1], 0x40);
  // Rectangles reaching outside are clipped.
  MaskFillRect(m.m, -5, -5, 100, 100, MASKMODE_SET);
  EXPECT_TRUE(m.bit(39, 2));
  // Column 40 is one past the last. A read outside gives 0 even though the bits inside are now all
  // set.
  EXPECT_EQ(BitmapReadPixel(m.m, 40, 0, 1), 0u);
}

TEST(PrimArgb, RoundTripsWithKeyAndAlpha) {
  const int32_t w = 7, h = 5;
  // Rows hold 10 words of which 7 are used, so code that confuses the row length with the width
  // reads the wrong words from the second row on.
  std::vector<uint32_t> argb(static_cast<size_t>(w + 3) * h);  // row length 10
  test::Rng rng(7);
  for (uint32_t& v : argb) v = rng.Next();
  const uint32_t key = 0x00123456;
  argb[10 * 1 + 2] = 0xAA123456;  // keyed whatever its alpha
  argb[10 * 4 + 6] = 0x00123456;
  for (int32_t format : {PIXFMT_BGRA32, PIXFMT_ARGB32, PIXFMT_ABGR32, PIXFMT_RGBA32, PIXFMT_RGB565}) {
    // Has to come before the bitmap is made, since both conversions work in the global format.
    test::GlobalFormatGuard guard(format);
    Bitmap *b = nullptr, *m = nullptr, *a = nullptr;
    ASSERT_EQ(BitmapFromARGB(argb.data(), key, w, h, PixelPitch(10), 0, 2, &b, &m, &a), 0);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(a, nullptr);
    // The three read-backs differ in where the top byte comes from. For the keyed word 0xAA123456
    // the alpha plane gives 0xAA, the mask alone gives 0x00, and with neither plane the pixel
    // counts as opaque, 0xFF.
    uint32_t* withAlpha = BitmapSetToARGB(b, m, a, 0, 0, w, h);
    uint32_t* withMask = BitmapSetToARGB(b, m, nullptr, 0, 0, w, h);
    uint32_t* plain = BitmapSetToARGB(b, nullptr, nullptr, 0, 0, w, h);
    ASSERT_NE(withAlpha, nullptr);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t in = argb[static_cast<size_t>(y) * 10 + x];
        // 16-bit pixels drop the low colour bits, so the expected colour makes the same trip
        // through RGB565. The 32-bit formats must return the colour exactly.
        const uint32_t rgb = format == PIXFMT_RGB565
                                 ? PixelToColor(ColorToPixel(in, PIXFMT_RGB565, 0), PIXFMT_RGB565, 0)
                                 : (in & 0xFFFFFF);
        const size_t i = static_cast<size_t>(y) * w + x;
        EXPECT_EQ(withAlpha[i], rgb | (in & 0xFF000000)) << format << " " << x << "," << y;
        const bool keyed = (in & 0xFFFFFF) == key;
        EXPECT_EQ(withMask[i], rgb | (keyed ? 0u : 0xFF000000u)) << format << " " << x << "," << y;
        EXPECT_EQ(plain[i], rgb | 0xFF000000u);
      }
    MemFree(withAlpha);
    MemFree(withMask);
    MemFree(plain);
    BitmapFree(b);
    MaskFree(m);
    AlphaFree(a);
  }
  // Without a key or alpha mode nothing but the bitmap is made.
  Bitmap *b = nullptr, *m = reinterpret_cast<Bitmap*>(1), *a = reinterpret_cast<Bitmap*>(1);
  // The mask and alpha pointers start out as non-null junk, so the null checks prove that the call
  // itself cleared them.
  ASSERT_EQ(BitmapFromARGB(argb.data(), kNoKeyColor, w, h, PixelPitch(10), 0, 0, &b, &m, &a), 0);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(a, nullptr);
  // A rectangle partly outside reads 0 there.
  uint32_t* part = BitmapToARGB(b, 5, 3, 4, 4);
  // The 4 x 4 rectangle starts at (5, 3) in a 7 x 5 bitmap, so two columns and two rows lie
  // inside. Index 2 is x 7 and index 8 is y 5, the first positions outside.
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part[0], argb[3 * 10 + 5]) << "format 10 words are copied whole";
  EXPECT_EQ(part[2], 0u);
  EXPECT_EQ(part[2 * 4], 0u);
  MemFree(part);
  BitmapFree(b);
  EXPECT_EQ(BitmapFromARGB(argb.data(), key, 0, h, PixelPitch(10), 0, 2, &b, &m, &a), ERR_BITMAP);
}

// A buffer handed over becomes the bitmap's own pixels where its layout is
// the bitmap's (32-bit BGRA, width a multiple of 4), else it is converted;
// either way the planes equal those BitmapFromARGB makes of the same words.
TEST(PrimArgb, HandedOverBufferIsAdoptedOrConverted) {
  const uint32_t key = 0x00123456;
  // The last two cases each break one condition for adoption, the first of them the width and the
  // second the format.
  struct Case {
    int32_t format, width;
    bool adopted;
  } cases[] = {{PIXFMT_BGRA32, 8, true}, {PIXFMT_BGRA32, 7, false}, {PIXFMT_RGB565, 8, false}};
  for (const Case& c : cases) {
    test::GlobalFormatGuard guard(c.format);
    const int32_t w = c.width, h = 3;
    // Must come from MemAlloc because BitmapFromOwnedARGB takes the buffer over. The test does not
    // free it, whichever way the case goes.
    auto* own = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * w * h, 0));
    test::Rng rng(11);
    for (int32_t i = 0; i < w * h; ++i) own[i] = rng.Next();
    own[4] = 0x80123456;  // keyed
    // The reference needs its own copy, taken now: after the hand-over the buffer is no longer the
    // test's to read.
    const std::vector<uint32_t> words(own, own + w * h);
    Bitmap *b = nullptr, *m = nullptr, *a = nullptr;
    ASSERT_EQ(BitmapFromOwnedARGB(own, key, w, h, 2, &b, &m, &a), 0);
    Bitmap *rb = nullptr, *rm = nullptr, *ra = nullptr;
    ASSERT_EQ(BitmapFromARGB(words.data(), key, w, h, PixelPitch(w), 0, 2, &rb, &rm, &ra), 0);
    // Compares addresses without reading through own, which keeps the check valid when the buffer
    // was converted rather than kept.
    EXPECT_EQ(reinterpret_cast<void*>(BitmapGetAttr(b, BMATTR_PIXELS)) == static_cast<void*>(own), c.adopted)
        << c.format << " " << w;
    uint32_t* got = BitmapSetToARGB(b, m, a, 0, 0, w, h);
    uint32_t* want = BitmapSetToARGB(rb, rm, ra, 0, 0, w, h);
    // Leaving out the alpha plane makes the top byte come from the mask, so the key handling is
    // compared separately from the alpha values.
    uint32_t* gotKey = BitmapSetToARGB(b, m, nullptr, 0, 0, w, h);
    uint32_t* wantKey = BitmapSetToARGB(rb, rm, nullptr, 0, 0, w, h);
    EXPECT_EQ(std::vector<uint32_t>(got, got + w * h), std::vector<uint32_t>(want, want + w * h));
    EXPECT_EQ(std::vector<uint32_t>(gotKey, gotKey + w * h), std::vector<uint32_t>(wantKey, wantKey + w * h));
    // An absolute check on the keyed pixel, since the comparison above would also hold if both
    // routes missed the key.
    EXPECT_EQ(gotKey[4] >> 24, 0u);
    for (uint32_t* p : {got, want, gotKey, wantKey}) MemFree(p);
    for (Bitmap* p : {b, rb}) BitmapFree(p);
    for (Bitmap* p : {m, rm}) MaskFree(p);
    for (Bitmap* p : {a, ra}) AlphaFree(p);
  }
}

// Fails allocations from the n-th one on.
struct FailFrom {
  int countdown;
  // Returning true makes the allocation fail. The counter drops before the test, so a start value
  // of 2 lets two allocations through (1, then 0) and fails the third (-1) and all later ones.
  static bool Hook(std::size_t, void* user) { return --static_cast<FailFrom*>(user)->countdown < 0; }
};

TEST(PrimArgb, FailuresFreeWhatWasMade) {
  std::vector<uint32_t> argb(16, 0xFF00FF00);
  int errors[3] = {0, 0, 0};
  // Moves the first failing allocation one step later per round, so the failure passes through the
  // making of the bitmap, the mask and the alpha plane.
  for (int n = 0; n < 12; ++n) {
    FailFrom f{n};
    SetMemAllocFailHook(&FailFrom::Hook, &f);
    Bitmap *b = nullptr, *m = nullptr, *a = nullptr;
    const int rc = BitmapFromARGB(argb.data(), 0x00FF00, 4, 4, PixelPitch(4), 0, 2, &b, &m, &a);
    // Unhook before anything else allocates; the hook also points at f, which dies at the end of
    // the round.
    SetMemAllocFailHook(nullptr, nullptr);
    if (rc == ERR_BITMAP) ++errors[0];
    if (rc == ERR_ALLOCMASK) ++errors[1];
    if (rc == ERR_ALLOCALPHA) ++errors[2];
    if (rc != 0) {
      EXPECT_EQ(b, nullptr);
      continue;
    }
    BitmapFree(b);
    MaskFree(m);
    AlphaFree(a);
  }
  // Asks for at least one failure of each kind instead of exact counts, which would tie the test
  // to how many allocations a surface takes.
  EXPECT_GT(errors[0], 0);
  EXPECT_GT(errors[1], 0);
  EXPECT_GT(errors[2], 0);
}

uint32_t Read(Bitmap* b, int32_t x, int32_t y) { return BitmapReadPixel(b, x, y, 0); }

TEST(PrimBlits, CopiesFillsAndLinesClipToTheBitmaps) {
  for (int32_t format : {PIXFMT_BGRA32, PIXFMT_RGB565, PIXFMT_ARGB32}) {
    test::GlobalFormatGuard guard(format);
    BitmapGuard src(8, 8), dst(10, 10);
    // These colours use just the bits that RGB565 keeps (0xF8 is five bits, 0xFC six), so exact
    // comparison works in all three formats.
    const uint32_t red = 0xF80000, green = 0x00FC00, blue = 0x0000F8;
    BitmapFillRect(src.b, 0, 0, 8, 8, red);
    BitmapFillRect(src.b, 2, 2, 3, 3, green);
    BitmapFillRect(dst.b, -5, -5, 50, 50, blue);
    EXPECT_EQ(Read(dst.b, 9, 9), blue);
    // Copy reaching past both bitmaps: only the overlap moves.
    BlitBitmap(src.b, -2, 0, dst.b, 5, 5, 20, 20);
    // A destination pixel reads source (x - 7, y - 5). Here that is x -1, outside the source, so
    // blue stays, while (9, 7) reads (2, 2), the corner of the green square.
    EXPECT_EQ(Read(dst.b, 6, 5), blue);
    EXPECT_EQ(Read(dst.b, 7, 5), red);  // source x 0 lands at 7
    EXPECT_EQ(Read(dst.b, 9, 7), green);
    EXPECT_EQ(Read(dst.b, 9, 9), green);
    EXPECT_EQ(Read(dst.b, 8, 6), red);
    EXPECT_EQ(Read(dst.b, 4, 9), blue);
    // Through a mask: only set bits copy.
    MaskGuard m(8, 8);
    BitmapWritePixel(m.m, 3, 3, MASKMODE_SET, 1);
    BitmapFillRect(dst.b, 0, 0, 10, 10, blue);
    // The mask is addressed in source coordinates: its one bit at (3, 3) lets source (3, 3)
    // through, which lands at destination (1, 1).
    BlitMasked(src.b, 2, 2, dst.b, 0, 0, 4, 4, m.m);
    EXPECT_EQ(Read(dst.b, 1, 1), green);
    EXPECT_EQ(Read(dst.b, 0, 0), blue);
    EXPECT_EQ(Read(dst.b, 2, 2), blue);
    // Through an alpha plane: 0 keeps, 255 copies.
    AlphaGuard a(8, 8);
    BitmapPixelOp(a.a, 0, 0, 4, 8, 255);
    BitmapFillRect(dst.b, 0, 0, 10, 10, blue);
    BlitBitmapAlpha(src.b, 0, 0, dst.b, 0, 0, 8, 8, a.a);
    EXPECT_EQ(Read(dst.b, 0, 0), red);
    EXPECT_EQ(Read(dst.b, 3, 3), green);
    EXPECT_EQ(Read(dst.b, 5, 5), blue);
    // Tiles from an offset.
    BlitBitmapTiled(src.b, dst.b, 0, 0, 10, 10, 2, 2);
    EXPECT_EQ(Read(dst.b, 0, 0), green);
    // Column 3 reads source column 5, just past the green square. In the next check 6 + 2 wraps to
    // source column and row 0.
    EXPECT_EQ(Read(dst.b, 3, 0), red);
    EXPECT_EQ(Read(dst.b, 6, 6), red);
    EXPECT_EQ(Read(dst.b, 8, 8), green);  // (8 + 2) mod 8 = 2
    // Pixels and lines.
    BitmapWritePixel(dst.b, 4, 4, 0xFFFFFF, 0);
    // White loses its low bits in 16-bit pixels, so the comparison covers the upper five bits of
    // each channel.
    EXPECT_EQ(Read(dst.b, 4, 4) & 0xF8F8F8, 0xF8F8F8u);
    BitmapWritePixel(dst.b, 40, 4, 0xFFFFFF, 0);  // outside: nothing
    BitmapFillRect(dst.b, 0, 0, 10, 10, 0);
    BitmapDrawLine(dst.b, -5, 5, 50, 5, red);
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(Read(dst.b, x, 5), red) << x;
    EXPECT_EQ(Read(dst.b, 3, 4), 0u);
    // A line from far outside is cut to the bitmap, not walked for billions of steps.
    BitmapFillRect(dst.b, 0, 0, 10, 10, 0);
    // The end points lie 4,000,000,000 apart, more than an int32_t can hold, so this also covers
    // the arithmetic of the cut.
    BitmapDrawLine(dst.b, -2000000000, 3, 2000000000, 3, green);
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(Read(dst.b, x, 3), green) << x;
  }
}

TEST(PrimPlanes, AlphaPlanesMasksAndPolygons) {
  MaskGuard m(12, 4);
  BitmapWritePixel(m.m, 2, 1, MASKMODE_SET, 1);
  BitmapWritePixel(m.m, 11, 3, MASKMODE_SET, 1);
  AlphaGuard a(12, 4);
  AlphaBlitRaw(m.m, 0, 0, a.a, 0, 0, 12, 4, 200);
  EXPECT_EQ(a.at(2, 1), 200);
  EXPECT_EQ(a.at(11, 3), 200);
  EXPECT_EQ(a.at(3, 1), 0);
  // Prefilled with 9 so that the 0 expected at a clear bit proves MaskToAlpha writes those pixels
  // too.
  std::vector<uint8_t> plane(12 * 4, 9);
  MaskToAlpha(reinterpret_cast<const uint8_t*>(BitmapGetAttr(m.m, BMATTR_MASKPIXELS)),
              BytePitch(static_cast<int32_t>(BitmapGetAttr(m.m, BMATTR_MASKPITCH))), plane.data(),
              BytePitch(12), 12, 4, 77);
  EXPECT_EQ(plane[1 * 12 + 2], 77);
  EXPECT_EQ(plane[1 * 12 + 3], 0);

  // An alpha plane applied to a mask: 255 counts, anything less does not.
  AlphaGuard ap(12, 4);
  // Columns 0 to 5 hold 255 and columns 6 and 7 hold 254, one short of opaque. The preset mask
  // bits at 1 and 7 fall in one group each.
  BitmapPixelOp(ap.a, 0, 0, 6, 4, 255);
  BitmapPixelOp(ap.a, 6, 0, 2, 4, 254);
  for (int32_t mode : {0, 1, 3, 4, 5}) {
    MaskGuard mm(12, 4);
    BitmapWritePixel(mm.m, 1, 2, MASKMODE_SET, 1);
    BitmapWritePixel(mm.m, 7, 2, MASKMODE_SET, 1);
    BitmapApplyMask(ap.a, mm.m, 0, 0, 10, 4, mode);
    for (int32_t x = 0; x < 12; ++x) {
      const bool before = x == 1 || x == 7;
      const bool opaque = x < 6;
      bool want = before;
      // The rectangle is 10 wide, so columns 10 and 11 must keep their bits. Mode 4 has no line
      // here because it is expected to change nothing; modes 3 and 5 act on opaque columns alone.
      if (x < 10) {
        if (mode == 0) want = opaque;
        if (mode == 1) want = !opaque;
        if (mode == 3 && opaque) want = !before;
        if (mode == 5 && opaque) want = true;
      }
      EXPECT_EQ(mm.bit(x, 2), want) << "mode " << mode << " x " << x;
    }
  }

  // Polygons into a mask and into an alpha plane.
  MaskGuard pm(20, 20);
  AlphaGuard pa(20, 20);
  const int32_t tri[6] = {2, 2, 17, 2, 9, 17};
  EXPECT_EQ(MaskFillPolygon(pm.m, tri, 3, nullptr), 0);
  EXPECT_EQ(MaskFillPolygon(pa.a, tri, 3, nullptr), 0);
  // The same polygon must cover the same pixels in both kinds of plane, with a set bit matching
  // the value 255.
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(pm.bit(x, y), pa.at(x, y) == 255) << x << "," << y;
  EXPECT_TRUE(pm.bit(9, 17));
  EXPECT_TRUE(pm.bit(9, 10));
  // At y 10 the left edge has moved from x 2 to about 5.7 (2 + 7 * 8 / 15), so x 2 is outside.
  EXPECT_FALSE(pm.bit(2, 10));
  BitmapGuard colour(4, 4);
  // A colour bitmap is neither a mask nor an alpha plane and is refused with an error code.
  EXPECT_EQ(MaskFillPolygon(colour.b, tri, 3, nullptr), ERR_WRONGUSAGE);
}

TEST(PrimCoverage, OneColourThroughAPlane) {
  test::GlobalFormatGuard guard(PIXFMT_BGRA32);
  BitmapGuard dst(6, 2);
  BitmapFillRect(dst.b, 0, 0, 6, 2, 0x000000);
  const uint8_t cov[2][4] = {{0, 128, 255, 64}, {255, 255, 0, 0}};
  BlitCoverage(nullptr, dst.b, 1, 0, 4, 2, 0xFF8040, &cov[0][0], BytePitch(4));
  EXPECT_EQ(Read(dst.b, 0, 0), 0u);
  EXPECT_EQ(Read(dst.b, 1, 0), 0u);
  // Coverage 128 over black halves each channel and rounds down: 255 * 128 / 256 is 127.5, stored
  // as 0x7F, while 0x80 becomes 0x40 and 0x40 becomes 0x20. Coverage 255 must give the full
  // colour, as the next check shows.
  EXPECT_EQ(Read(dst.b, 2, 0), 0x7F4020u);
  EXPECT_EQ(Read(dst.b, 3, 0), 0xFF8040u);
  EXPECT_EQ(Read(dst.b, 1, 1), 0xFF8040u);
  // The null destination is reported on standard output, and the text is compared to the letter. A
  // capture has to be fetched before the next one starts.
  testing::internal::CaptureStdout();
  BltAlphaChannel(nullptr, 0, 0, nullptr, 0, 0, 1, 1, 0, 1, nullptr, 255, nullptr, &cov[0][0], BytePitch(4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n");
  GradientSpec spec{};
  spec.type = GRADIENT_LINEAR;
  testing::internal::CaptureStdout();
  DrawGradient(nullptr, 0, 0, 4, 4, &spec);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n");
  // A gradient partly off the bitmap keeps the whole rectangle's ramp.
  BitmapGuard g(8, 1), whole(16, 1);
  spec.angle = 90;
  spec.color2 = 0xFFFFFF;
  // Starting at -8, the bitmap shows the right half of a 16-pixel ramp, so its pixel 0 must equal
  // pixel 8 of the whole one. A ramp fitted to the clipped part would differ.
  EXPECT_EQ(DrawGradient(g.b, -8, 0, 16, 1, &spec), 0);
  EXPECT_EQ(DrawGradient(whole.b, 0, 0, 16, 1, &spec), 0);
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(Read(g.b, x, 0), Read(whole.b, x + 8, 0)) << x;
}

TEST(PrimAdapter, CapabilitiesHandTheWorkToTheAdapter) {
  test::FakeDisplayAdapter fake(QZ_ADAPTER_INVERTEDALPHA,
                                QZ_ADAPTERCAP_FILL | QZ_ADAPTERCAP_PIXEL | QZ_ADAPTERCAP_LINE);
  BitmapGuard b(8, 8);  // a memory bitmap, made before the adapter
  fake.Install();
  BitmapFillRect(b.b, -2, 1, 5, 3, 0xFF112233);
  const test::AdapterCall* fill = fake.LastCall(test::kRectFill);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->args[0], reinterpret_cast<intptr_t>(b.b->storage));
  // The fill from x -2 with width 5 reaches the adapter already clipped, as x 0 and width 3.
  EXPECT_EQ(fill->args[1], 0);
  EXPECT_EQ(fill->args[3], 3) << "clipped width";
  EXPECT_EQ(static_cast<uint32_t>(fill->args[5]), 0x00112233u) << "alpha counted inverted";
  EXPECT_EQ(fill->args[6], static_cast<intptr_t>(kAdapterPathCapability));
  BitmapWritePixel(b.b, 1, 1, 0x80FFFFFF, 0);
  ASSERT_NE(fake.LastCall(test::kWritePixel), nullptr);
  // The inverted top byte is 255 - 0x80 = 0x7F; the colour bits pass unchanged.
  EXPECT_EQ(static_cast<uint32_t>(fake.LastCall(test::kWritePixel)->args[3]), 0x7FFFFFFFu);
  BitmapDrawLine(b.b, 0, 0, 7, 7, 0x00FF0000);
  EXPECT_EQ(fake.CallCount(test::kLine), 1);
  // Without the blit capability the copy stays in memory.
  BitmapGuard other(8, 8);
  BlitBitmap(b.b, 0, 0, other.b, 0, 0, 8, 8);
  EXPECT_EQ(fake.CallCount(test::kBltBitMap), 0);
  fake.SetDrawCaps(QZ_ADAPTERCAP_BLIT);
  BlitBitmap(b.b, 0, 0, other.b, 2, 2, 8, 8);
  const test::AdapterCall* blit = fake.LastCall(test::kBltBitMap);
  ASSERT_NE(blit, nullptr);
  // Both bitmaps by their storage handles, as the adapter's other
  // operations get them.
  EXPECT_EQ(blit->args[0], reinterpret_cast<intptr_t>(b.b->storage));
  EXPECT_EQ(blit->args[1], reinterpret_cast<intptr_t>(other.b->storage));
  EXPECT_EQ(blit->args[3], static_cast<intptr_t>(kAdapterPathCapability));
  // A copy of a set hands its colour pixels over as one blit.
  Bitmap *copy = nullptr, *mask = nullptr, *alpha = nullptr;
  ASSERT_EQ(BitmapSetCopy(b.b, nullptr, nullptr, 1, 2, 5, 4, 0, 0, 0, &copy, &mask, &alpha), 0);
  // One call from the blit above plus one for the copy.
  EXPECT_EQ(fake.CallCount(test::kBltBitMap), 2);
  blit = fake.LastCall(test::kBltBitMap);
  EXPECT_EQ(blit->args[0], reinterpret_cast<intptr_t>(b.b->storage));
  EXPECT_EQ(blit->args[1], reinterpret_cast<intptr_t>(copy->storage));
  BitmapFree(copy);
  fake.Uninstall();
}

TEST(PrimAdapter, OffscreenBitmapsGoToTheAdapter) {
  // No drawing capability is offered, so it is the offscreen storage alone that sends the work to
  // the adapter.
  test::FakeDisplayAdapter fake(QZ_ADAPTER_VIDEOBITMAPS, 0);
  fake.Install();
  // Plain pointers instead of BitmapGuard: a guard would free the bitmap at the end of the test,
  // after Uninstall, but these are to be freed while the adapter is still installed.
  Bitmap* screen = BitmapNew(16, 16, kBitmapOffscreen, nullptr);
  Bitmap* source = BitmapNew(16, 16, kBitmapOffscreen, nullptr);
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(screen->offscreen, 1);
  BlitBitmap(source, 0, 0, screen, 4, 4, 30, 30);
  const test::AdapterCall* blit = fake.LastCall(test::kBltBitMap);
  ASSERT_NE(blit, nullptr);
  EXPECT_EQ(blit->args[1], reinterpret_cast<intptr_t>(screen->storage));
  EXPECT_EQ(blit->args[3], static_cast<intptr_t>(kAdapterPathOffscreen | kAdapterSourceUnsynced));
  // After the sync the same kind of blit must report its source as synced, where the first one
  // reported it as unsynced.
  BitmapAdapterSync(source);
  BlitBitmap(source, 0, 0, screen, 0, 0, 8, 8);
  EXPECT_EQ(fake.LastCall(test::kBltBitMap)->args[3],
            static_cast<intptr_t>(kAdapterPathOffscreen | kAdapterSourceSynced));
  BitmapFillRect(screen, 0, 0, 4, 4, 0x123456);
  ASSERT_NE(fake.LastCall(test::kRectFill), nullptr);
  EXPECT_EQ(fake.LastCall(test::kRectFill)->args[6], static_cast<intptr_t>(kAdapterPathOffscreen));
  BitmapFree(source);
  BitmapFree(screen);
  fake.Uninstall();
}

}  // namespace
}  // namespace qz
