/*
 * Checks raster bitmaps from pixel packing up to creation, locking, attribute queries and freeing.
 * The early tests run on process memory; the later ones install a fake display adapter that
 * records its calls, and compare arguments, lock counts and live bitmaps with what the bitmap
 * functions should have caused. Where a bitmap is stored is settled when it is made, so a test
 * sets the global format or installs its adapter before creating the bitmaps meant to use them. A
 * lock that was granted has to be given back, and each bitmap goes to the free function of its own
 * kind.
 */
#include "raster/bitmap.h"
#include "raster/primitives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/adapter_bitmap.h"
#include "raster/effects.h"
#include "raster_test_util.h"
#include "support/alloc_failure_sweep.h"
#include "support/fake_display_adapter.h"

namespace qz {
namespace {

using test::FakeDisplayAdapter;
using test::GlobalFormatGuard;

// Depth and size are separate facts: ids 0 to 3 have 15 significant bits yet take two bytes, like
// the 16-bit ids. Ids 14 and 15 hold no colour pixels, so both answers are 0.
TEST(PixelFormatTable, DepthAndBytesForAllSixteenIds) {
  const int depth[16] = {15, 15, 15, 15, 16, 16, 16, 16, 24, 24, 32, 32, 32, 32, 0, 0};
  const int bytes[16] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 0, 0};
  for (int id = 0; id < 16; ++id) {
    EXPECT_EQ(GetPixelFormatDepth(id), depth[id]) << id;
    EXPECT_EQ(GetPixelFormatBytes(id), bytes[id]) << id;
  }
  // An id below the range must answer 0 instead of reading in front of a table.
  EXPECT_EQ(GetPixelFormatBytes(-1), 0);
}

TEST(PixelFormatTable, ColorToPixelGoldenValues) {
  // The last argument decides whether the top byte is kept (1) or cleared (0).
  EXPECT_EQ(ColorToPixel(0xFF102030, PIXFMT_BGRA32, 1), 0xFF102030u);
  EXPECT_EQ(ColorToPixel(0xFF102030, PIXFMT_BGRA32, 0), 0x102030u);
  // Red 0xFF is cut to five bits, 31, and shifted up by 11, which gives 0xF800.
  EXPECT_EQ(ColorToPixel(0xFF0000, PIXFMT_RGB565, 0), 0xF800u);
  // Byte order in memory for each 32-bit layout.
  const struct {
    int32_t f;
    uint8_t b[4];
  } layouts[] = {{PIXFMT_BGRA32, {0x30, 0x20, 0x10, 0xFF}},
                 {PIXFMT_ARGB32, {0xFF, 0x10, 0x20, 0x30}},
                 {PIXFMT_ABGR32, {0xFF, 0x30, 0x20, 0x10}},
                 {PIXFMT_RGBA32, {0x10, 0x20, 0x30, 0xFF}}};
  // The byte arrays assume a little-endian host, where the value 0xFF102030 lies in memory as 30
  // 20 10 FF.
  for (const auto& l : layouts) {
    const uint32_t v = ColorToPixel(0xFF102030, l.f, 1);
    uint8_t m[4];
    std::memcpy(m, &v, 4);
    EXPECT_EQ(0, std::memcmp(m, l.b, 4)) << l.f;
  }
  EXPECT_EQ(ColorToPixel(0x102030, PIXFMT_RGB24, 0), 0x102030u);
  EXPECT_EQ(ColorToPixel(0x102030, PIXFMT_BGR24, 0), 0x302010u);
  // The swapped layout is the RGB565 word 0xF800 with its two bytes exchanged.
  EXPECT_EQ(ColorToPixel(0xFF0000, PIXFMT_RGB565_SWAPPED, 0), 0x00F8u);
  // Blue takes the top five of the 15 bits here: 31 << 10 is 0x7C00.
  EXPECT_EQ(ColorToPixel(0x0000FF, PIXFMT_BGR555, 0), 0x7C00u);
  // Ids without a colour layout give 0 in both directions, even when alpha is to be kept.
  EXPECT_EQ(ColorToPixel(0x123456, 14, 1), 0u);
  EXPECT_EQ(PixelToColor(0x123456, 15, 1), 0u);
}

// One colour in every colour layout, with its alpha byte kept and dropped:
// only the 32-bit layouts have room for it.
TEST(PixelFormatTable, ColorToPixelInEveryFormat) {
  // RGB555 worked through: 0x11, 0x22 and 0x33 lose three bits each and become 2, 4 and 6, so the
  // word is 2 << 10 | 4 << 5 | 6 = 0x0886. RGB565 keeps six bits of green, 0x22 >> 2 = 8, and
  // gives 0x1106.
  const struct {
    int32_t format;
    uint32_t kept, dropped;
  } cases[] = {
      {PIXFMT_RGB555, 0x0886, 0x0886},         {PIXFMT_BGR555, 0x1882, 0x1882},
      {PIXFMT_RGB555_SWAPPED, 0x8608, 0x8608}, {PIXFMT_BGR555_SWAPPED, 0x8218, 0x8218},
      {PIXFMT_RGB565, 0x1106, 0x1106},         {PIXFMT_BGR565, 0x3102, 0x3102},
      {PIXFMT_RGB565_SWAPPED, 0x0611, 0x0611}, {PIXFMT_BGR565_SWAPPED, 0x0231, 0x0231},
      {PIXFMT_RGB24, 0x112233, 0x112233},      {PIXFMT_BGR24, 0x332211, 0x332211},
      {PIXFMT_BGRA32, 0x80112233, 0x112233},   {PIXFMT_ARGB32, 0x33221180, 0x33221100},
      {PIXFMT_ABGR32, 0x11223380, 0x11223300}, {PIXFMT_RGBA32, 0x80332211, 0x332211},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColorToPixel(0x80112233, c.format, 1), c.kept) << "format " << c.format;
    EXPECT_EQ(ColorToPixel(0x80112233, c.format, 0), c.dropped) << "format " << c.format;
  }
}

TEST(PixelFormatTable, PixelToColorInvertsColorToPixelInEveryFormat) {
  test::Rng rng(7);
  for (int32_t f = 0; f < kPixelFormatCount; ++f) {
    const int depth = GetPixelFormatDepth(f);
    // Bits that packing drops come back as zeros, not as copies of the high bits. Five-bit
    // channels therefore keep 0xF8 of each byte, and the six-bit green keeps 0xFC.
    const uint32_t keep = depth == 15 ? 0xF8F8F8 : depth == 16 ? 0xF8FCF8 : 0xFFFFFF;
    for (int i = 0; i < 2000; ++i) {
      const uint32_t c = rng.Next();
      const bool alpha = depth == 32;
      EXPECT_EQ(PixelToColor(ColorToPixel(c, f, 1), f, 1), (c & keep) | (alpha ? c & 0xFF000000 : 0))
          << "format " << f << " colour " << std::hex << c;
    }
  }
}

TEST(GlobalFormat, UnsetMeansFormat10AndDepth32) {
  // With -1 no format is chosen and the fallback applies, so callers get a usable format before
  // anyone sets one.
  GlobalFormatGuard guard(-1);
  EXPECT_EQ(EffectivePixelFormat(), 10);
  EXPECT_EQ(ScreenDepth(), 32);
  SetGlobalPixelFormat(PIXFMT_RGB555);
  // The answer is the colour depth, 15, not the 16 bits a pixel occupies.
  EXPECT_EQ(ScreenDepth(), 15);
}

// Pitch, attributes and lock of a memory bitmap in each colour format.
class BitmapInFormat : public ::testing::TestWithParam<int32_t> {};

TEST_P(BitmapInFormat, PitchAttributesLockAndClearedPixels) {
  const int32_t f = GetParam();
  // BitmapNew takes no format argument; it uses the global one, which therefore has to be in place
  // before the call.
  GlobalFormatGuard guard(f);
  const int bpp = GetPixelFormatBytes(f);
  Bitmap* b = BitmapNew(5, 3, 0, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_WIDTH), 5);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_HEIGHT), 3);
  // Rows are padded to a multiple of four pixels, so width 5 gets a row length of 8. Pitch counts
  // bytes and row length counts pixels: a 3-byte format has pitch 24.
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_PITCH), 8 * bpp);
  // Asked of a colour bitmap, the mask pitch is simply the colour pitch, not the size of a row of
  // single bits.
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_MASKPITCH), 8 * bpp);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_ROWLENGTH), 8);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_FORMAT), f);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_OFFSCREEN), 0);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_SYNC), 0);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_NODIRECTACCESS), 0);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_HANDLE), reinterpret_cast<intptr_t>(BitmapGetHandle(b)));
  EXPECT_NE(BitmapGetAttr(b, BMATTR_PIXELS), 0);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_STORAGEPIXELS), BitmapGetAttr(b, BMATTR_PIXELS));

  PixelLock lock{};
  ASSERT_NE(BitmapLock(b, kLockWrite, &lock), 0);
  EXPECT_EQ(lock.format, f);
  EXPECT_EQ(lock.bytesPerPixel, bpp);
  EXPECT_EQ(lock.rowLength, 8);
  EXPECT_EQ(lock.width, 5);
  EXPECT_EQ(lock.height, 3);
  // This field is 0 although the pixels are in process memory, so it does not tell where a bitmap
  // is kept.
  EXPECT_EQ(lock.memory, 0);
  EXPECT_EQ(reinterpret_cast<intptr_t>(lock.pixels), BitmapGetAttr(b, BMATTR_PIXELS));
  // Every format starts cleared, padding included.
  const auto* bytes = static_cast<const uint8_t*>(lock.pixels);
  for (int i = 0; i < 3 * 8 * bpp; ++i) ASSERT_EQ(bytes[i], 0) << i;

  // A pixel stored as its format lays it out reads back through the lock.
  const uint32_t value = ColorToPixel(0x00C08040, f, 0);
  // Pixel (2, 1) is found through the row length, not the width: 1 * 8 + 2 = 10 pixels from the
  // start, or 30 bytes in a 3-byte format.
  uint8_t* p = static_cast<uint8_t*>(lock.pixels) + (1 * lock.rowLength + 2) * bpp;
  // Three-byte pixels are stored with the high byte of the value first, so they can't be copied
  // from the integer like the others, whose low bytes come first in memory.
  if (bpp == 3) {
    p[0] = static_cast<uint8_t>(value >> 16);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value);
  } else {
    std::memcpy(p, &value, static_cast<size_t>(bpp));
  }
  EXPECT_EQ(ReadPixelRGB(&lock, 2, 1), PixelToColor(value, f, 0));
  EXPECT_EQ(ReadPixelRGB(&lock, 1, 1), 0u);
  // Storage locks answer the same.
  PixelLock storage{};
  // A storage lock takes the handle instead of the Bitmap. It is taken while the first lock is
  // still held, and each lock needs its own unlock.
  ASSERT_NE(BitmapLock(BitmapGetHandle(b), kLockStorage, &storage), 0);
  EXPECT_EQ(storage.pixels, lock.pixels);
  EXPECT_EQ(storage.rowLength, 8);
  BitmapUnlock(&storage);
  BitmapUnlock(&lock);
  // Unlocking resets the status to 0, the value that marks a lock as not held.
  EXPECT_EQ(lock.status, 0);
  BitmapFree(b);
}

// The upper end of Range is exclusive, so this runs ids 0 to 13, the ones with a pixel size.
INSTANTIATE_TEST_SUITE_P(AllColourFormats, BitmapInFormat, ::testing::Range(0, 14));

TEST(BitmapNewTest, PlaneIdsAreNoColourFormat) {
  // Ids 14 and 15 have a size of 0 bytes and 16 lies past the table. Creation must refuse them,
  // since a bitmap sized from 0 bytes per pixel would have no room for its pixels.
  for (int32_t id : {14, 15, 16}) {
    GlobalFormatGuard guard(id);
    EXPECT_EQ(BitmapNew(4, 4, 0, nullptr), nullptr) << "no colour bitmap has pixels of id " << id;
  }
}

TEST(BitmapPlanes, AlphaAndMaskPitchesAndStorageLocks) {
  // A byte pitch of 0 leaves the choice to the creator, which pads the 5 one-byte pixels to 8.
  Bitmap* a = AlphaNew(5, 2, 1, nullptr, BytePitch(0));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(BitmapGetAttr(a, BMATTR_PITCH), 8);
  EXPECT_EQ(BitmapGetAttr(a, BMATTR_FORMAT), PIXFMT_ALPHA8);
  PixelLock l{};
  ASSERT_NE(BitmapLock(BitmapGetHandle(a), kLockStorage, &l), 0);
  EXPECT_EQ(l.format, PIXFMT_ALPHA8);
  EXPECT_EQ(l.bytesPerPixel, 1);
  EXPECT_EQ(l.rowLength, 8);
  EXPECT_EQ(l.width, 5);
  EXPECT_EQ(l.memory, 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t*>(l.pixels)[i], 0);
  BitmapUnlock(&l);

  Bitmap* m = MaskNew(nullptr, 17, 3, 0, nullptr, BytePitch(0));
  ASSERT_NE(m, nullptr);
  // Mask rows are whole 16-bit words: 17 single-bit pixels need 3 bytes, rounded up to 4.
  EXPECT_EQ(BitmapGetAttr(m, BMATTR_MASKPITCH), 4);
  ASSERT_NE(BitmapLock(m, 0, &l), 0);
  EXPECT_EQ(l.format, PIXFMT_MASK1);
  // For a mask the row length is in bytes. Treating it as pixels, as for colour bitmaps, would put
  // this row 4 pixels wide instead of 32 bits.
  EXPECT_EQ(l.rowLength, 4);
  EXPECT_EQ(reinterpret_cast<intptr_t>(l.pixels), BitmapGetAttr(m, BMATTR_MASKPIXELS));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<uint8_t*>(l.pixels)[i], 0) << "new masks start cleared";
  BitmapUnlock(&l);

  // A reference bitmap of row length 20 gives ((20 + 15) >> 3) & ~1 = 4.
  GlobalFormatGuard guard(PIXFMT_BGRA32);
  Bitmap* ref = BitmapNew(17, 3, 0, nullptr);
  ASSERT_EQ(BitmapGetAttr(ref, BMATTR_ROWLENGTH), 20);
  Bitmap* m2 = MaskNew(ref, 17, 3, 1, nullptr, BytePitch(0));
  EXPECT_EQ(BitmapGetAttr(m2, BMATTR_MASKPITCH), 4);
  // A reference with wide rows widens the mask's rows to match.
  Bitmap* wide = BitmapNew(40, 1, 0, nullptr);
  // By the formula above, a row length of 40 gives (40 + 15) >> 3 = 6 bytes, where 17 pixels alone
  // would need only 4.
  Bitmap* m3 = MaskNew(wide, 17, 1, 1, nullptr, BytePitch(0));
  EXPECT_EQ(BitmapGetAttr(m3, BMATTR_MASKPITCH), MaskPitchFor(40));
  // Rows wider than 16 bits of bytes hold every pixel's bit (a 16-bit pitch
  // once wrapped and the last row ran past the plane).
  Bitmap* m5 = MaskNew(nullptr, 700140, 2, 1, nullptr, BytePitch(0));
  ASSERT_NE(m5, nullptr);
  // 700140 bits are 87517.5 bytes, so a row takes 87518. Cut to 16 bits that would be 21982. The
  // fill below then writes through the end of the last row.
  EXPECT_EQ(BitmapGetAttr(m5, BMATTR_MASKPITCH), 87518);
  MaskFillRect(m5, 0, 0, 700140, 2, MASKMODE_SET);
  MaskFree(m5);

  // Masks and planes over caller pixels are borrowed, not freed.
  std::vector<uint8_t> own(64, 0xAB);
  Bitmap* m4 = MaskNew(nullptr, 8, 4, 0, own.data(), BytePitch(2));
  Bitmap* a2 = AlphaNew(8, 4, 0, own.data(), BytePitch(16));
  EXPECT_EQ(BitmapGetAttr(m4, BMATTR_MASKPIXELS), reinterpret_cast<intptr_t>(own.data()));
  // A pitch given by the caller is kept as it is; width 8 on its own would need only 8 bytes.
  EXPECT_EQ(BitmapGetAttr(a2, BMATTR_PITCH), 16);
  MaskFree(m4);
  AlphaFree(a2);
  // Reading the buffer after both frees shows that neither creator cleared the caller's pixels and
  // neither free took them.
  EXPECT_EQ(own[0], 0xAB);

  MaskFree(m3);
  BitmapFree(wide);
  MaskFree(m2);
  BitmapFree(ref);
  MaskFree(m);
  AlphaFree(a);
}

TEST(BitmapAttributes, NullObjectAndUnknownKinds) {
  // Ids 5 and 17 are missing from this list because they are passed on to the platform query,
  // which the next test installs.
  for (int id : {0, 1, 2, 3, 4, 13, 14, 18, 19, 20, 21, 22, 23})
    EXPECT_EQ(BitmapGetAttr(nullptr, id), 0) << id;
  PixelLock l{};
  EXPECT_EQ(BitmapLock(nullptr, 0, &l), 0);
  // A storage lock gets a bare pointer and has to learn from the storage what it is. The leading 7
  // matches no known kind, so the lock is refused.
  int32_t bogus[8] = {7, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(BitmapLock(bogus, kLockStorage, &l), 0);
  // A refused lock leaves the status at 0, so callers can unlock without checking first.
  EXPECT_EQ(l.status, 0);
  BitmapUnlock(&l);  // nothing to do
  Bitmap odd{};
  odd.kind = 3;
  EXPECT_EQ(BitmapLock(&odd, 0, &l), 0);
}

TEST(BitmapAttributes, PlatformIdsGoToThePlatformQuery) {
  // The query is shared by the whole process, so it has to be reset before the test ends or later
  // tests would see its answers. The object may be null: the id alone decides that the query is
  // called.
  SetPlatformAttributeQuery([](const void*, int32_t id) -> intptr_t { return 1000 + id; });
  EXPECT_EQ(BitmapGetAttr(nullptr, 5), 1005);
  EXPECT_EQ(BitmapGetAttr(nullptr, 17), 1017);
  SetPlatformAttributeQuery(nullptr);
  EXPECT_EQ(BitmapGetAttr(nullptr, 5), 0);
}

// The offscreen flag is a request, not a promise. The attributes describe where the bitmap ended
// up, and here that is ordinary memory that can be locked.
TEST(BitmapNewTest, OffscreenWithoutAdapterIsAMemoryBitmap) {
  Bitmap* b = BitmapNew(4, 4, kBitmapOffscreen, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_OFFSCREEN), 0);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_NODIRECTACCESS), 0);
  PixelLock l{};
  EXPECT_NE(BitmapLock(b, 1, &l), 0);
  BitmapUnlock(&l);
  BitmapFree(b);
}

TEST(BitmapNewTest, RefusesEmptyAndAbsurdSizes) {
  EXPECT_EQ(BitmapNew(0, 5, 0, nullptr), nullptr);
  EXPECT_EQ(BitmapNew(5, -1, 0, nullptr), nullptr);
  // Both sides are valid integers, but their product is near 2^62 pixels. In 32 bits it would wrap
  // to 1, and a tiny allocation would pass for a huge bitmap.
  EXPECT_EQ(BitmapNew(0x7FFFFFFF, 0x7FFFFFFF, 0, nullptr), nullptr);
  EXPECT_EQ(AlphaNew(0, 1, 1, nullptr, BytePitch(0)), nullptr);
  EXPECT_EQ(MaskNew(nullptr, 1, 0, 1, nullptr, BytePitch(0)), nullptr);
}

// Each creator is handed over with the free function for its own kind, since a bitmap that does
// get made has to be released the right way.
TEST(BitmapFailures, EveryCreatorFreesWhatItMadeWhenMemoryRunsOut) {
  using test::SweepCreator;
  EXPECT_GT(SweepCreator([] { return BitmapNew(16, 16, 0, nullptr); }, BitmapFree), 1);
  EXPECT_GT(SweepCreator([] { return AlphaNew(16, 16, 1, nullptr, BytePitch(0)); }, AlphaFree), 1);
  EXPECT_GT(SweepCreator([] { return MaskNew(nullptr, 16, 16, 1, nullptr, BytePitch(0)); }, MaskFree), 1);
  std::vector<uint32_t> argb(16 * 16, 0x80000000u);
  EXPECT_GT(SweepCreator([&] { return AlphaFromARGB(argb.data(), 16, 16, PixelPitch(16)); }, AlphaFree), 1);
  // The source is made outside the lambda so that the sweep exercises the allocations of the clone
  // and not those of its source.
  Bitmap* src = AlphaNew(16, 16, 1, nullptr, BytePitch(0));
  EXPECT_GT(SweepCreator([&] { return AlphaClone(src, 16, 16); }, AlphaFree), 1);
  AlphaFree(src);
}

TEST(BitmapPlanes, AlphaCloneAndAlphaFromArgb) {
  std::vector<uint32_t> argb(6 * 3);
  // The largest index is 17, and 17 * 13 = 221 still fits a byte, so the pixels have distinct
  // alpha values and a misplaced one shows.
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = (static_cast<uint32_t>(i * 13) << 24) | 0x123456;
  // Source rows are six pixels apart though only five are used. The sixth must be skipped: pixel
  // (0, 1) is index 6, alpha 78.
  Bitmap* a = AlphaFromARGB(argb.data(), 5, 3, PixelPitch(6));
  ASSERT_NE(a, nullptr);
  PixelLock l{};
  ASSERT_NE(BitmapLock(a, 0, &l), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(static_cast<uint8_t*>(l.pixels)[y * l.rowLength + x], static_cast<uint8_t>((y * 6 + x) * 13));
  BitmapUnlock(&l);

  Bitmap* same = AlphaClone(a, 5, 3);
  // The small clone is made and freed without being read; it exercises a copy that has to stop at
  // the target's edges.
  Bitmap* small = AlphaClone(a, 2, 1);
  Bitmap* big = AlphaClone(a, 40, 9);
  PixelLock c{};
  ASSERT_NE(BitmapLock(same, 0, &c), 0);
  ASSERT_NE(BitmapLock(a, 0, &l), 0);
  EXPECT_EQ(0, std::memcmp(c.pixels, l.pixels, 3 * 8));
  BitmapUnlock(&c);
  ASSERT_NE(BitmapLock(big, 0, &c), 0);
  // The two planes have different row lengths, so the clone must copy row by row. Pixel (1, 1)
  // comes from index 7 and is 91 in both.
  EXPECT_EQ(static_cast<uint8_t*>(c.pixels)[c.rowLength + 1],
            static_cast<uint8_t*>(l.pixels)[l.rowLength + 1]);
  // The source has three rows, so row 5 of the larger clone received no copy and has to be clear.
  EXPECT_EQ(static_cast<uint8_t*>(c.pixels)[5 * c.rowLength], 0);
  BitmapUnlock(&c);
  BitmapUnlock(&l);
  AlphaFree(big);
  AlphaFree(small);
  AlphaFree(same);
  AlphaFree(a);
}

// --- Through the display adapter ----------------------------------------------

TEST(AdapterBitmaps, CreateLockAttributesAndFreeThroughTheAdapter) {
  // 0x20 makes the adapter hold the bitmaps. 0xA0 adds the inverted-alpha flag, which must change
  // nothing about creating, locking or freeing them.
  for (uint32_t flags : {0x20u, 0xA0u}) {
    FakeDisplayAdapter fake(flags, 0, PIXFMT_RGBA32);
    fake.Install();
    Bitmap* b = BitmapNew(5, 2, 0, nullptr);
    ASSERT_NE(b, nullptr);
    const test::AdapterCall* alloc = fake.LastCall(test::kAllocBitMap);
    ASSERT_NE(alloc, nullptr);
    // The first argument is the kind of bitmap: 0 for colour here, 1 for alpha and 2 for a mask
    // further down. The last is the tag list, null when none was given.
    EXPECT_EQ(alloc->args, (std::vector<intptr_t>{0, 5, 2, 0, 0}));
    void* handle = BitmapGetHandle(b);
    ASSERT_NE(fake.Find(handle), nullptr);

    EXPECT_EQ(BitmapGetAttr(b, BMATTR_PITCH), 32);
    EXPECT_EQ(BitmapGetAttr(b, BMATTR_ROWLENGTH), 8);
    EXPECT_EQ(BitmapGetAttr(b, BMATTR_FORMAT), PIXFMT_RGBA32);
    EXPECT_EQ(BitmapGetAttr(b, BMATTR_PIXELS), reinterpret_cast<intptr_t>(fake.Find(handle)->pixels));
    EXPECT_EQ(fake.OutstandingLocks(), 0) << "the pixel pointer query unlocks at once";
    const test::AdapterCall* attr = fake.LastCall(test::kGetBitMapAttr);
    ASSERT_NE(attr, nullptr);
    // The format and the pixel pointer were queried after the row length, yet the last attribute
    // the adapter was asked for is its pitch. The pixel pointer comes from a short lock instead.
    EXPECT_EQ(attr->args[1], QZ_BITMAPATTR_PITCH);

    PixelLock l{};
    const intptr_t status = BitmapLock(b, kLockWrite | 4, &l);
    ASSERT_NE(status, 0);
    EXPECT_EQ(fake.LastCall(test::kLockBitMap)->args[1], 1) << "only the write bit goes to the adapter";
    EXPECT_EQ(l.format, PIXFMT_RGBA32);
    EXPECT_EQ(l.bytesPerPixel, 4);
    EXPECT_EQ(l.rowLength, 8);
    EXPECT_EQ(l.width, 5);
    EXPECT_EQ(l.height, 2);
    EXPECT_EQ(l.memory, 0);
    // Index 8 + 3 is pixel (3, 1). The stored bytes are read below at 32 + 12, the same pixel
    // counted in bytes, to show that the write reached the adapter's own storage.
    static_cast<uint32_t*>(l.pixels)[8 + 3] = ColorToPixel(0x00112233, PIXFMT_RGBA32, 0);
    EXPECT_EQ(ReadPixelRGB(&l, 3, 1), 0x112233u);
    BitmapUnlock(&l);
    // The status returned by the lock is the token that releases it, so it has to be handed back
    // unchanged.
    EXPECT_EQ(fake.LastCall(test::kUnLockBitMap)->args[0], status);
    EXPECT_EQ(fake.OutstandingLocks(), 0);
    const uint8_t* stored = fake.Find(handle)->pixels + 32 + 12;
    EXPECT_EQ(stored[0], 0x11);
    EXPECT_EQ(stored[2], 0x33);

    // Storage locks hand the handle itself to the adapter.
    ASSERT_NE(BitmapLock(handle, kLockStorage, &l), 0);
    EXPECT_EQ(fake.LastCall(test::kLockBitMap)->args[0], reinterpret_cast<intptr_t>(handle));
    BitmapUnlock(&l);

    // Planes: tags carry caller pixels and the reference's storage.
    std::vector<uint8_t> own(64);
    Bitmap* a = AlphaNew(8, 4, 1, own.data(), BytePitch(16));
    ASSERT_NE(a, nullptr);
    const auto* tags = reinterpret_cast<const QzAdapterTag*>(fake.LastCall(test::kAllocBitMap)->args[4]);
    EXPECT_EQ(fake.LastCall(test::kAllocBitMap)->args[0], 1);
    EXPECT_EQ(fake.LastCall(test::kAllocBitMap)->args[3], 1);
    (void)tags;  // the tag list lives on the creator's stack; its contents show in the bitmap
    // The caller's buffer is used in place rather than copied, at the caller's pitch.
    EXPECT_EQ(fake.Find(BitmapGetHandle(a))->pixels, own.data());
    EXPECT_EQ(fake.Find(BitmapGetHandle(a))->pitch, 16);
    Bitmap* m = MaskNew(b, 5, 2, 0, nullptr, BytePitch(0));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(fake.LastCall(test::kAllocBitMap)->args[0], 2);
    ASSERT_NE(BitmapLock(m, 0, &l), 0);
    EXPECT_EQ(l.format, PIXFMT_MASK1);
    BitmapUnlock(&l);

    EXPECT_EQ(fake.LiveBitmaps(), 3);
    MaskFree(m);
    AlphaFree(a);
    BitmapFree(b);
    EXPECT_EQ(fake.LiveBitmaps(), 0);
    EXPECT_EQ(fake.BogusFrees(), 0);
  }
}

TEST(AdapterBitmaps, RefusedAllocationOrLockIsReportedAsNullOrZero) {
  FakeDisplayAdapter fake(0x20, 0, PIXFMT_BGRA32);
  fake.Install();
  // Each FailNext spoils one call, so it is repeated before the second creator, and the third
  // creation succeeds.
  fake.FailNext(test::kAllocBitMap);
  EXPECT_EQ(BitmapNew(4, 4, 0, nullptr), nullptr);
  fake.FailNext(test::kAllocBitMap);
  EXPECT_EQ(AlphaNew(4, 4, 1, nullptr, BytePitch(0)), nullptr);
  Bitmap* b = BitmapNew(4, 4, 0, nullptr);
  fake.FailNext(test::kLockBitMap);
  PixelLock l{};
  EXPECT_EQ(BitmapLock(b, 1, &l), 0);
  EXPECT_EQ(l.status, 0);
  const int unlocks = fake.CallCount(test::kUnLockBitMap);
  BitmapUnlock(&l);
  EXPECT_EQ(fake.CallCount(test::kUnLockBitMap), unlocks) << "a failed lock is not unlocked";
  fake.FailNext(test::kLockBitMap);
  // Since this query locks the bitmap to find its pixels, a refused lock turns into a null
  // pointer.
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_PIXELS), 0);
  BitmapFree(b);
  EXPECT_EQ(fake.LiveBitmaps(), 0);
}

TEST(ScopedPixelLockTest, HoldsForItsScopeAndReleasesEveryGrantedLock) {
  FakeDisplayAdapter fake(0x20, 0, PIXFMT_BGRA32);
  fake.Install();
  Bitmap* b = BitmapNew(4, 4, 0, nullptr);
  ASSERT_NE(b, nullptr);
  {
    ScopedPixelLock l(b, kLockWrite);
    EXPECT_TRUE(l.ok());
    EXPECT_EQ(l->width, 4);
    EXPECT_EQ(fake.OutstandingLocks(), 1);
    // Taking again releases the first lock.
    EXPECT_TRUE(l.Take(b, 0));
    EXPECT_EQ(fake.OutstandingLocks(), 1);
  }
  EXPECT_EQ(fake.OutstandingLocks(), 0);
  {
    ScopedPixelLock none(nullptr, 0);
    EXPECT_FALSE(none.ok());
    // The failure is set up after the null case, so that it is spent on the real bitmap's lock.
    fake.FailNext(test::kLockBitMap);
    ScopedPixelLock refused(b, 0);
    EXPECT_FALSE(refused.ok());
  }
  // A lock granted without pixels is no use to the caller, but it is held
  // and must go back: effects that lock several members used to keep it.
  fake.Find(BitmapGetHandle(b))->pixels = nullptr;
  {
    ScopedPixelLock l(b, 0);
    // ok() is about usable pixels, while the release depends on whether the adapter granted a
    // lock. A destructor that went by ok() would keep this one forever.
    EXPECT_FALSE(l.ok());
    EXPECT_EQ(fake.OutstandingLocks(), 1);
  }
  EXPECT_EQ(fake.OutstandingLocks(), 0);
  // The effects meet the same lock without pixels: they must report the lock error and still leave
  // nothing held.
  EXPECT_EQ(BitmapSwirl(b, nullptr, nullptr, 4, 4, 90.0), ERR_LOCKBMAP);
  EXPECT_EQ(BitmapSolarize(b, 4, 4, 10), ERR_LOCKBMAP);
  EXPECT_EQ(fake.OutstandingLocks(), 0);
  BitmapFree(b);
  EXPECT_EQ(fake.LiveBitmaps(), 0);
}

TEST(AdapterBitmaps, ForeignCallKindIsNeverCalled) {
  // 0x30 switches on adapter bitmaps and video bitmaps together, so the two creations below try
  // both paths. Neither falls back to process memory when the calls can't be made.
  FakeDisplayAdapter fake(0x30, 0, PIXFMT_BGRA32);
  fake.SetCallKind(QZ_ADAPTERCALL_FOREIGN);
  fake.Install();
  EXPECT_EQ(BitmapNew(4, 4, 0, nullptr), nullptr);
  EXPECT_EQ(BitmapNew(4, 4, kBitmapOffscreen, nullptr), nullptr);
  EXPECT_EQ(fake.Calls().size(), 0u);
}

// An operation the adapter does not supply makes creation fail; it is not replaced by a bitmap in
// process memory.
TEST(AdapterBitmaps, UnboundOperationYieldsNothing) {
  FakeDisplayAdapter fake(0x20, 0, PIXFMT_BGRA32);
  fake.Unbind(test::kAllocBitMap);
  fake.Install();
  EXPECT_EQ(BitmapNew(4, 4, 0, nullptr), nullptr);
}

TEST(VideoBitmaps, OffscreenBitmapsLiveInTheAdapter) {
  FakeDisplayAdapter fake(0x10, 0, PIXFMT_BGRA32);
  fake.Install();
  QzAdapterTag extra[1] = {{0, 0, 0}};
  Bitmap* b = BitmapNew(6, 3, kBitmapOffscreen, extra);
  ASSERT_NE(b, nullptr);
  const test::AdapterCall* call = fake.LastCall(test::kAllocVideoBitMap);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->args[0], 6);
  EXPECT_EQ(call->args[1], 3);
  EXPECT_EQ(call->args[2], static_cast<intptr_t>(kBitmapOffscreen));
  // The adapter receives the address of the bitmap's own sync field, so the Bitmap must exist
  // before the allocation call, and an adapter that keeps the address needs it to stay in place.
  EXPECT_EQ(call->args[3], reinterpret_cast<intptr_t>(&b->sync));
  EXPECT_EQ(call->args[4], reinterpret_cast<intptr_t>(extra));
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_OFFSCREEN), 1);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_NODIRECTACCESS), 0);
  // Its pixels are the adapter's: no lock, no pixel pointer here.
  PixelLock l{};
  EXPECT_EQ(BitmapLock(b, 0, &l), 0);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_PIXELS), 0);

  // The first call reaches the adapter and leaves sync at 1; the second finds it set and does
  // nothing.
  BitmapAdapterSync(b);
  BitmapAdapterSync(b);
  EXPECT_EQ(fake.CallCount(test::kDoVideoBitMapMethod), 1);
  EXPECT_EQ(fake.LastCall(test::kDoVideoBitMapMethod)->args,
            (std::vector<intptr_t>{reinterpret_cast<intptr_t>(BitmapGetHandle(b)), 1, 1}));
  EXPECT_EQ(b->sync, 1);

  // Without flag 8 a bitmap is plain memory when adapter bitmaps are off.
  Bitmap* plain = BitmapNew(6, 3, 0, nullptr);
  EXPECT_NE(BitmapLock(plain, 0, &l), 0);
  BitmapUnlock(&l);
  BitmapFree(plain);

  // A failed video allocation gives null, even though a memory bitmap could have been made.
  fake.FailNext(test::kAllocVideoBitMap);
  EXPECT_EQ(BitmapNew(6, 3, kBitmapOffscreen, nullptr), nullptr);

  BitmapFree(b);
  EXPECT_EQ(fake.CallCount(test::kFreeVideoBitMap), 1);
  EXPECT_EQ(fake.LiveBitmaps(), 0);
}

TEST(BitmapStorage, BitmapsMadeBeforeAnAdapterStayInMemory) {
  Bitmap* colour = BitmapNew(4, 3, 0, nullptr);
  Bitmap* alpha = AlphaNew(4, 3, 1, nullptr, BytePitch(0));
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(alpha, nullptr);
  // The address is taken before the adapter is installed, to show afterwards that the pixels have
  // not moved.
  const intptr_t pixels = BitmapGetAttr(colour, BMATTR_STORAGEPIXELS);
  FakeDisplayAdapter fake(0x30, 0, PIXFMT_RGBA32);
  fake.Install();
  EXPECT_EQ(BitmapGetAttr(colour, BMATTR_PIXELS), pixels);
  EXPECT_EQ(BitmapGetAttr(colour, BMATTR_FORMAT), EffectivePixelFormat());
  for (Bitmap* b : {colour, alpha}) {
    PixelLock l{};
    ASSERT_NE(BitmapLock(b, kLockWrite, &l), 0);
    EXPECT_EQ(l.width, 4);
    static_cast<uint8_t*>(l.pixels)[0] = 0x5A;
    BitmapUnlock(&l);
  }
  BitmapFree(colour);
  AlphaFree(alpha);
  // A bitmap keeps the storage it was made with. Sending these two to the adapter would hand it
  // handles it did not create.
  EXPECT_EQ(fake.CallCount(test::kLockBitMap), 0);
  EXPECT_EQ(fake.CallCount(test::kUnLockBitMap), 0);
  EXPECT_EQ(fake.CallCount(test::kGetBitMapAttr), 0);
  EXPECT_EQ(fake.CallCount(test::kFreeBitMap), 0);
  EXPECT_EQ(fake.BogusFrees(), 0);
}

TEST(BitmapStorage, OffscreenWithoutVideoMemoryIsOneOfTheAdaptersBitmaps) {
  FakeDisplayAdapter fake(0x20, 0, PIXFMT_BGRA32);
  fake.Install();
  // With 0x20 alone there are no video bitmaps, so the offscreen request becomes an ordinary
  // adapter allocation and the bitmap reports itself as not offscreen.
  Bitmap* b = BitmapNew(4, 2, kBitmapOffscreen | kBitmapUncleared, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(fake.CallCount(test::kAllocVideoBitMap), 0);
  ASSERT_NE(fake.Find(BitmapGetHandle(b)), nullptr) << "made by the adapter, as it locks and frees it";
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_OFFSCREEN), 0);
  {
    ScopedPixelLock l(b, kLockWrite);
    EXPECT_TRUE(l.ok());
    EXPECT_EQ(fake.OutstandingLocks(), 1);
  }
  EXPECT_EQ(fake.OutstandingLocks(), 0);
  bool alpha = true;
  EXPECT_EQ(VideoBitmapToARGB(b, &alpha), nullptr) << "not a video bitmap";
  const uint32_t argb[8] = {};
  EXPECT_EQ(VideoBitmapFromARGB(argb, 4, 2, false, nullptr), nullptr);
  BitmapFree(b);
  EXPECT_EQ(fake.LiveBitmaps(), 0);
  EXPECT_EQ(fake.BogusFrees(), 0);
}

TEST(VideoBitmaps, SyncWithoutVideoBitmapsOnlySetsTheFlag) {
  FakeDisplayAdapter fake(0x10, 0, PIXFMT_BGRA32);
  fake.Install();
  Bitmap* b = BitmapNew(2, 2, kBitmapOffscreen, nullptr);
  fake.SetFlags(0);  // the adapter no longer keeps video bitmaps
  // Sync is cleared by hand so that the call below has something to do.
  b->sync = 0;
  BitmapAdapterSync(b);
  EXPECT_EQ(b->sync, 1);
  EXPECT_EQ(fake.CallCount(test::kDoVideoBitMapMethod), 0);
  EXPECT_EQ(BitmapGetAttr(b, BMATTR_NODIRECTACCESS), 1);
  // The flags go back to what the bitmap was made under before it is freed.
  fake.SetFlags(0x10);
  BitmapFree(b);
}

TEST(AdapterFlags, InvertedAlphaAndDisplayFlags) {
  EXPECT_EQ(ColorToAdapter(0x10203040), 0x10203040u);
  EXPECT_EQ(QueryDisplayFlags(0xFC), 0u);
  {
    FakeDisplayAdapter fake(0x80, 0, PIXFMT_BGRA32);
    fake.Install();
    // The alpha byte becomes 255 minus itself: 0xFF turns into 0x00 and 0x10 into 0xEF, while the
    // colour channels stay.
    EXPECT_EQ(ColorToAdapter(0xFF203040), 0x00203040u);
    EXPECT_EQ(ColorToAdapter(0x10203040), 0xEF203040u);
    // 0x80 alone keeps bitmaps in memory.
    Bitmap* b = BitmapNew(3, 3, 0, nullptr);
    PixelLock l{};
    ASSERT_NE(BitmapLock(b, 1, &l), 0);
    EXPECT_EQ(l.memory, 0);
    EXPECT_EQ(l.format, EffectivePixelFormat());
    BitmapUnlock(&l);
    BitmapFree(b);
    EXPECT_EQ(fake.Calls().size(), 0u);
    EXPECT_EQ(QueryDisplayFlags(0xFC), 0u) << "no video bitmaps, no answer";
  }
  FakeDisplayAdapter fake(0x12, 0, PIXFMT_BGRA32);
  fake.SetExtraWord(0x5);
  fake.Install();
  EXPECT_EQ(QueryDisplayFlags(0xFC), 8u | 32u | 4u | 64u);
  // The argument is a mask on the answer: the same adapter state that gave four bits above gives
  // just the one asked for.
  EXPECT_EQ(QueryDisplayFlags(8), 8u);
}

}  // namespace
}  // namespace qz
