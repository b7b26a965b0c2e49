// Video bitmaps of a display adapter made from host pictures and ARGB
// pixels and read back, against the test adapter with its video-bitmap
// operations replaced by recorders: the source pixels and tags each
// AllocVideoBitMap got, and pixels handed out by ReadVideoPixels that must
// all come back.
#include "plugins/adapter_bitmaps.h"

#include "base/error_codes.h"
#include "raster/adapter_bitmap.h"

#include "support/fake_display_adapter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace qz {
namespace {

// What one allocation call received. The pixels are copied during the call, so the tests can look
// at them after the caller's buffer is gone.
struct Alloc {
  uint32_t flags = 0;
  std::vector<uint32_t> tags;
  std::vector<uint32_t> source;  // the first width * height pixels of tag 1
};
std::vector<Alloc> g_allocs;
bool g_refuse = false;

void* RecordAlloc(int32_t width, int32_t height, uint32_t flags, int32_t*, const QzAdapterTag* tags) {
  Alloc a;
  a.flags = flags;
  for (const QzAdapterTag* t = tags; t->tag != 0; ++t) {
    a.tags.push_back(t->tag);
    // With flag 2 set the value of tag 1 is not read as pixels, and source stays empty.
    if (t->tag == 1 && !(flags & 2)) {
      const auto* p = reinterpret_cast<const uint32_t*>(t->value);
      a.source.assign(p, p + width * height);
    }
  }
  // Recorded before the refusal is decided, so a refused request can be inspected too.
  g_allocs.push_back(a);
  static int handle;
  return g_refuse ? nullptr : &handle;
}

// ReadVideoPixels hands out 2 x 1 pixels in g_format, with alpha when
// g_hasAlpha; every buffer must come back through FreeVideoPixels.
int32_t g_format = 10, g_hasAlpha = 0;
bool g_readFails = false;
// Buffers handed out and not yet returned; RecordRead adds to it, RecordFree removes from it.
std::set<void*> g_out;
// Tags 1 and 2 carry addresses to write to: the alpha flag and the pixel format go back to the
// caller through them.
void* RecordRead(void*, const QzAdapterTag* tags) {
  if (g_readFails) return nullptr;
  for (const QzAdapterTag* t = tags; t->tag != 0; ++t) {
    if (t->tag == 1) *reinterpret_cast<int32_t*>(t->value) = g_hasAlpha;
    if (t->tag == 2) *reinterpret_cast<int32_t*>(t->value) = g_format;
  }
  // Bytes 0 and 3 of each pixel differ, so the alpha byte read shows.
  static const uint8_t kPixels[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  void* p = std::malloc(sizeof kPixels);
  std::memcpy(p, kPixels, sizeof kPixels);
  g_out.insert(p);
  return p;
}
void RecordFree(void* pixels) {
  // Only a pointer still in the set is freed, so a second return of the same buffer does not free
  // it twice.
  if (g_out.erase(pixels) == 1) std::free(pixels);
}

// Resets the recorders' globals before each test, since they outlive the fixture, and puts the
// recorders in place before the adapter is installed.
struct AdapterBitmaps : testing::Test {
  test::FakeDisplayAdapter fake{QZ_ADAPTER_VIDEOBITMAPS};
  void SetUp() override {
    g_allocs.clear();
    g_refuse = g_readFails = false;
    g_format = 10;
    g_hasAlpha = 0;
    fake.Record().ops.AllocVideoBitMap = RecordAlloc;
    fake.Record().ops.ReadVideoPixels = RecordRead;
    fake.Record().ops.FreeVideoPixels = RecordFree;
    fake.Install();
  }
  void TearDown() override { EXPECT_TRUE(g_out.empty()) << "adapter pixels not released"; }
};

TEST_F(AdapterBitmaps, MaskGivesTheAlphaOfTheCopyAndTagsFollowTheRequest) {
  Bitmap* picture = BitmapNew(9, 1, 0, nullptr);
  // Nine pixels need two bytes per row. 0x80 sets only the leftmost pixel, so pixel 0 gets alpha
  // 255 and pixels 1 to 8 get 0; the last one is read from the second byte.
  uint8_t maskBits[2] = {0x80, 0x00};
  Bitmap* mask = MaskNew(picture, 9, 1, 0, maskBits, BytePitch(2));
  ASSERT_TRUE(picture && mask);
  AdapterBitmapRequest request;
  request.source = picture;
  request.mask = mask;
  request.width = 9;
  request.height = 1;
  int flag = 0;
  EXPECT_NE(AdapterAllocBitMap(9, 1, 0, request, &flag), nullptr);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(g_allocs.size(), 1u);
  EXPECT_EQ(g_allocs[0].flags & 1, 1u);
  EXPECT_EQ(g_allocs[0].tags, (std::vector<uint32_t>{1, 2, 3, 4}));
  ASSERT_EQ(g_allocs[0].source.size(), 9u);
  EXPECT_EQ(g_allocs[0].source[0] >> 24, 255u);
  for (int x = 1; x < 9; ++x) EXPECT_EQ(g_allocs[0].source[x] >> 24, 0u) << x;

  // Without mask or alpha every alpha byte is 255 and the flag stays 0;
  // a display and a matrix add their tags.
  request.mask = nullptr;
  int display = 0;
  request.displayHandle = &display;
  // The first call left this at 1, so it is cleared to show that a request without alpha does not
  // set it.
  flag = 0;
  AdapterAllocBitMap(9, 1, 0, request, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(g_allocs[1].tags, (std::vector<uint32_t>{6, 1, 2, 3, 4}));
  for (uint32_t p : g_allocs[1].source) EXPECT_EQ(p >> 24, 255u);
  const double matrix[4] = {0, 1, -1, 0};
  request.matrix = matrix;
  AdapterAllocBitMap(9, 1, 0, request, &flag);
  EXPECT_EQ(g_allocs[2].tags, (std::vector<uint32_t>{6, 1, 2, 3, 5, 4}));
  MaskFree(mask);
  BitmapFree(picture);
}

// The key is compared with the low 24 bits only: for key 0x00FF00 both 0x0000FF00 and 0xFF00FF00
// become transparent, while 0x0001FF00 stays opaque. The source's own top byte is not taken over,
// as 0x00000000 comes out with alpha 255. The negative keys -1 and -2 match no pixel and leave bit
// 1 out of the flags (8 instead of 9).
TEST_F(AdapterBitmaps, KeyColourMakesExactlyItsPixelsTransparent) {
  const uint32_t pixels[4] = {0x0000FF00, 0x0001FF00, 0xFF00FF00, 0x00000000};
  struct Case {
    int64_t key;
    uint32_t kind;
    uint32_t alpha[4];
  } cases[] = {
      {0x00FF00, 9, {0, 255, 0, 255}},
      {-1, 8, {255, 255, 255, 255}},
      {-2, 8, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    // Emptied for each case so that index 0 is this case's allocation.
    g_allocs.clear();
    Bitmap* out = nullptr;
    int flag = 0;
    ASSERT_EQ(AdapterBitmapFromARGB(pixels, c.key, 4, 1, 4, 0, &out, nullptr, &flag), 0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(g_allocs.size(), 1u);
    EXPECT_EQ(g_allocs[0].flags, c.kind);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(g_allocs[0].source[i] >> 24, c.alpha[i]) << c.key << " pixel " << i;
      EXPECT_EQ(g_allocs[0].source[i] & 0xFFFFFF, pixels[i] & 0xFFFFFF);
    }
    BitmapFree(out);
  }
}

TEST_F(AdapterBitmaps, AlphaObjectGivesTheAlphaAndIsFreed) {
  const uint32_t pixels[2] = {0x123456, 0x654321};
  uint8_t bytes[4] = {7, 200, 0, 0};
  Bitmap* alpha = AlphaNew(2, 1, 0, bytes, BytePitch(4));
  Bitmap* out = nullptr;
  // The key equals the first pixel, yet that pixel ends with alpha 7 and not 0: a given alpha
  // object wins over the key. The second alpha, 200, appears as 0xC8. The call also clears the
  // caller's pointer, so the test must not free alpha itself.
  ASSERT_EQ(AdapterBitmapFromARGB(pixels, 0x123456, 2, 1, 2, 0, &out, &alpha, nullptr), 0);
  EXPECT_EQ(alpha, nullptr);
  EXPECT_EQ(g_allocs[0].flags, 9u);
  EXPECT_EQ(g_allocs[0].source, (std::vector<uint32_t>{0x07123456, 0xC8654321}));
  BitmapFree(out);
}

TEST_F(AdapterBitmaps, RefusedBitmapIsAnErrorUnlessTheAdapterAllowsIt) {
  const uint32_t pixels[1] = {0};
  g_refuse = true;
  Bitmap* out = nullptr;
  int flag = 0;
  EXPECT_EQ(AdapterBitmapFromARGB(pixels, -1, 1, 1, 1, 1, &out, nullptr, &flag), ERR_BITMAP);
  EXPECT_EQ(flag, 0);
  // With 0x4 added, the same null handle counts as success: the code is 0 and the flag is set, but
  // out stays null, so a caller has to check it separately from the code.
  fake.SetFlags(QZ_ADAPTER_VIDEOBITMAPS | 0x4);
  EXPECT_EQ(AdapterBitmapFromARGB(pixels, -1, 1, 1, 1, 1, &out, nullptr, &flag), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(g_allocs.back().flags, 8u);
}

TEST_F(AdapterBitmaps, ReadBackConvertsPixelsAndTakesTheAlphaByteOfTheFormat) {
  // RecordRead ignores the handle, so any address will do.
  int handle = 0;
  Bitmap* destination = BitmapNew(2, 1, 0, nullptr);
  ASSERT_NE(destination, nullptr);
  struct Case {
    int32_t format;
    int32_t hasAlpha;
    int code;
    uint8_t alpha0, alpha1;
  } cases[] = {
      {10, 1, 0, 0x44, 0x88}, {13, 1, 0, 0x44, 0x88},       {11, 1, 0, 0x11, 0x55},
      {12, 1, 0, 0x11, 0x55}, {9, 1, ERR_WRONGUSAGE, 0, 0}, {10, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    g_format = c.format;
    g_hasAlpha = c.hasAlpha;
    Bitmap* alpha = nullptr;
    EXPECT_EQ(ReadAdapterBitmapPixels(&handle, destination, 2, 1, &alpha), c.code) << c.format;
    // Checked in each case, so the refused format must also return its buffer.
    EXPECT_TRUE(g_out.empty()) << c.format;
    if (c.code != 0 || !c.hasAlpha) {
      EXPECT_EQ(alpha, nullptr);
      continue;
    }
    ASSERT_NE(alpha, nullptr);
    ScopedPixelLock lock(alpha, 0);
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(lock.bytes()[0], c.alpha0) << c.format;
    EXPECT_EQ(lock.bytes()[1], c.alpha1) << c.format;
    // The lock is given up before the object it refers to is freed.
    lock.Release();
    AlphaFree(alpha);
  }
  // Format 10 is B, G, R, A: the destination (format 10 as well) gets the
  // colour bytes, its alpha byte stays 0.
  ScopedPixelLock lock(destination, 0);
  ASSERT_TRUE(lock.ok());
  // This shows the last case of the table, which was read in format 10 without alpha.
  EXPECT_EQ(std::vector<uint8_t>(lock.bytes(), lock.bytes() + 4),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0}));
  lock.Release();

  Bitmap* alpha = nullptr;
  g_readFails = true;
  EXPECT_EQ(ReadAdapterBitmapPixels(&handle, destination, 2, 1, &alpha), ERR_READVIDEOPIXELS);
  // Reading has to work again here, so that the next error can only come from the null
  // destination.
  g_readFails = false;
  EXPECT_EQ(ReadAdapterBitmapPixels(&handle, nullptr, 2, 1, &alpha), ERR_LOCKBMAP);
  BitmapFree(destination);
}

// A plain TEST without the fixture, so no fake adapter is installed; whatever bits are asked for,
// here 0xFC, the answer is 0.
TEST(AdapterDisplayFlagsTest, NoAdapterOffersNothing) { EXPECT_EQ(AdapterDisplayFlags(0xFC), 0u); }

}  // namespace
}  // namespace qz
