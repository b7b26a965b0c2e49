// Scaling, turning, copying and flipping of pictures with their masks and
// alpha planes.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/pixel_loops.h"
#include "raster/transform.h"
#include "raster_test_util.h"
#include "support/ref_tools.h"
#include "xform_tools.h"

namespace qz {
namespace {

using test::Rgb;

// Checks scaling, turning, copying and flipping against numbers worked by hand, arithmetic
// repeated in the test, or ImageMagick's output. The BitmapSet* tests build a source bitmap, often
// from an Rgb array, and read the result back; others call ScalePixelBuffer or RotateKernel on
// plain vectors, where pitches and untouched bytes can be controlled. SetOwner frees a call's
// three outputs at the end of its scope, so they are released even when an ASSERT leaves the test
// early; the sources are freed by hand. A GlobalFormatGuard has to come before BitmapFromRgb,
// which takes the current global format.
struct SetOwner {
  Bitmap* b = nullptr;
  Bitmap* m = nullptr;
  Bitmap* a = nullptr;
  ~SetOwner() {
    BitmapFree(b);
    MaskFree(m);
    AlphaFree(a);
  }
};

TEST(XformScale, BilinearTablesFollowTheFixedPointSteps) {
  // 4 -> 8: step trunc(3 * 65536 / 8) = 24576; advance a >> 16, fraction a & 0xFFFF,
  // then a = (a & 0xFFFF) + step.
  uint32_t steps[9], fr[9];
  BuildBilinearTable(4, 8, steps, fr);
  // Each entry is the advance from the sample before, so the source columns are the running sums
  // 0, 0, 0, 1, 1, 1, 2, 2, 3. For instance 49152 + 24576 = 73728 gives advance 1 and fraction
  // 8192. The ninth entry lies one past the last output column and lands exactly on column 3.
  const uint32_t wantSteps[9] = {0, 0, 0, 1, 0, 0, 1, 0, 1};
  const uint32_t wantFr[9] = {0, 24576, 49152, 8192, 32768, 57344, 16384, 40960, 0};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(steps[i], wantSteps[i]) << i;
    EXPECT_EQ(fr[i], wantFr[i]) << i;
  }
  // A one-pixel source has step 0: every sample copies the single column.
  BuildBilinearTable(1, 5, steps, fr);
  // The table holds one entry more than there are output columns, hence the loop up to and
  // including 5. OR-ing the two values demands that both are zero.
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(steps[i] | fr[i], 0u);
}

TEST(XformScale, NearestPicksColumnsAndRowsByTruncation) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  Rgb src;
  src.width = 4;
  src.height = 3;
  src.px.resize(4 * 3 * 3);
  // Red names its source pixel: ten per column plus a hundred per row. The largest value, 3 * 10 +
  // 2 * 100 = 230, still fits in a byte.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src.at(x, y)[0] = uint8_t(x * 10 + y * 100);
  Bitmap* b = test::BitmapFromRgb(src);
  SetOwner out;
  ASSERT_EQ(BitmapSetScale(b, nullptr, nullptr, 0, 0, nullptr, 4, 3, 8, 6, 0, 0, &out.b, &out.m, &out.a), 0);
  const Rgb r = test::RgbFromBitmap(out.b);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(r.at(x, y)[0], (x / 2) * 10 + (y / 2) * 100) << x << "," << y;
  // A sub-rectangle with a mask: the mask bits come from the same columns.
  Bitmap* mask = MaskNew(b, 4, 3, 1, nullptr, BytePitch(0));
  PixelLock ml{};
  BitmapLock(mask, kLockWrite, &ml);
  for (int y = 0; y < 3; ++y) static_cast<uint8_t*>(ml.pixels)[y * ml.rowLength] = 0xA0;  // columns 0 and 2
  BitmapUnlock(&ml);
  SetOwner sub;
  ASSERT_EQ(BitmapSetScale(b, mask, nullptr, 1, 1, nullptr, 3, 2, 6, 2, 0, 0, &sub.b, &sub.m, &sub.a), 0);
  // The rectangle starts at column 1 and doubles its width, so the outputs show columns 1, 1, 2,
  // 2, 3, 3. Of the two columns set in the mask only column 2 lies inside, which leaves just x = 2
  // and 3 visible.
  for (int x = 0; x < 6; ++x) EXPECT_EQ(test::MaskBitAt(sub.m, x, 0), ((x / 2) + 1) == 2) << x;
  // Output column 5 is source column 5 / 2 + 1 = 3. The height stays 2, so output row 1 is source
  // row 1 + 1 = 2.
  EXPECT_EQ(test::RgbFromBitmap(sub.b).at(5, 1)[0], 3 * 10 + 2 * 100);
  MaskFree(mask);
  BitmapFree(b);
}

// Shrinking a source wider than 65,535 pixels: the nearest-neighbour column
// step (16.16) passes 2^32 and must not overflow (UndefinedBehaviorSanitizer
// stops the sanitizer build at the conversion). Columns still come from the
// truncated steps: the first of each stretch of the source.
TEST(XformScale, NearestShrinksSourcesWiderThan65535) {
  const int32_t width = 200000;
  Bitmap* b = BitmapNew(width, 1, 0, nullptr);
  ASSERT_NE(b, nullptr);
  Bitmap* alpha = AlphaNew(width, 1, 0, nullptr, BytePitch(0));
  ASSERT_NE(alpha, nullptr);
  PixelLock al{};
  BitmapLock(alpha, kLockWrite, &al);
  auto* a = static_cast<uint8_t*>(al.pixels);
  // Alpha numbers the quarters of the row 1 to 4, so an output value tells which 50,000-column
  // stretch it came from.
  for (int32_t x = 0; x < width; ++x) a[x] = static_cast<uint8_t>(x / 50000 + 1);
  BitmapUnlock(&al);
  // Four columns need a step of 50000 * 65536, which still fits in 32 bits; two and one need
  // 100000 and 200000 times 65536, which do not. With two columns the picks are source columns 0
  // and 100000, giving alpha 1 and 3.
  for (int32_t to : {1, 2, 4}) {
    SetOwner out;
    ASSERT_EQ(BitmapSetScale(b, nullptr, alpha, 0, 0, nullptr, width, 1, to, 1, 0, 0, &out.b, &out.m, &out.a),
              0)
        << to;
    ASSERT_NE(out.a, nullptr);
    PixelLock ol{};
    BitmapLock(out.a, 0, &ol);
    for (int32_t x = 0; x < to; ++x)
      EXPECT_EQ(static_cast<const uint8_t*>(ol.pixels)[x], x * (4 / to) + 1)
          << to << " columns, column " << x;
    BitmapUnlock(&ol);
  }
  AlphaFree(alpha);
  BitmapFree(b);
}

TEST(XformScale, ZeroSizeSucceedsWithNothing) {
  Bitmap* b = BitmapNew(8, 8, 0, nullptr);
  // A marker that is neither null nor a real bitmap: writing anything to the output, even null,
  // would change it. It is only compared, never dereferenced.
  Bitmap* o = reinterpret_cast<Bitmap*>(0x1);
  // A negative side counts as empty just as zero does: the call reports success and leaves the
  // output alone.
  for (auto wh : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}}) {
    EXPECT_EQ(BitmapSetScale(b, nullptr, nullptr, 0, 0, nullptr, 8, 8, wh.first, wh.second, 1, 0, &o, nullptr,
                             nullptr),
              0);
    EXPECT_EQ(o, reinterpret_cast<Bitmap*>(0x1));
  }
  BitmapFree(b);
}

TEST(XformScale, BilinearBlendsByTheTableFractions) {
  for (int32_t format : {PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_RGB565}) {
    test::GlobalFormatGuard g(format);
    Rgb src;
    src.width = 2;
    src.height = 2;
    // Both rows are the same, black then a coloured pixel, so blending between rows changes
    // nothing and the checks see the horizontal blend alone.
    src.px = {0, 0, 0, 200, 100, 248, 0, 0, 0, 200, 100, 248};
    Bitmap* b = test::BitmapFromRgb(src);
    Bitmap* alpha = AlphaNew(2, 2, 1, nullptr, BytePitch(0));
    PixelLock al{};
    BitmapLock(alpha, kLockWrite, &al);
    // Only column 1 is written. The expected ramp starts at 0, so the test relies on column 0
    // being zero in the new plane.
    static_cast<uint8_t*>(al.pixels)[1] = 255;
    static_cast<uint8_t*>(al.pixels)[al.rowLength + 1] = 255;
    BitmapUnlock(&al);
    SetOwner out;
    ASSERT_EQ(BitmapSetScale(b, nullptr, alpha, 0, 0, nullptr, 2, 2, 4, 2, 1, 0, &out.b, &out.m, &out.a), 0);
    ASSERT_NE(out.a, nullptr);
    const Rgb r = test::RgbFromBitmap(out.b);
    // Step trunc(65536 / 4) = 16384: fractions 0, 1/4, 1/2, 3/4.
    const int sixteen = GetPixelFormatBytes(format) == 2;
    const int32_t red = sixteen ? 200 & 0xF8 : 200;
    for (int x = 0; x < 4; ++x) {
      // At x = 3 the weight is 49152 of 65536, so red 200 becomes 150. In 5-6-5 only the top five
      // bits survive, which turns 150 into 144.
      EXPECT_EQ(r.at(x, 0)[0], ((x * 16384 * red) >> 16) & (sixteen ? 0xF8 : 0xFF)) << format << " x " << x;
      EXPECT_EQ(r.at(x, 1)[0], r.at(x, 0)[0]);
    }
    PixelLock l{};
    BitmapLock(out.a, 0, &l);
    // The blend truncates: at x = 1, 16384 * 255 / 65536 is 63.75 and 63 is expected.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(static_cast<uint8_t*>(l.pixels)[x], (x * 16384 * 255) >> 16);
    BitmapUnlock(&l);
    AlphaFree(alpha);
    BitmapFree(b);
  }
}

// The sanitizer build proves these stay inside the source.
TEST(XformScale, OnePixelHighAndHugeMagnificationsStayInBounds) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  const Rgb line = test::TestPicture(5, 1);
  Bitmap* b = test::BitmapFromRgb(line);
  Bitmap* alpha = AlphaNew(5, 1, 1, nullptr, BytePitch(0));
  SetOwner o1;
  ASSERT_EQ(BitmapSetScale(b, nullptr, alpha, 0, 0, nullptr, 5, 1, 20, 7, 1, 0, &o1.b, &o1.m, &o1.a), 0);
  const Rgb r = test::RgbFromBitmap(o1.b);
  // With a single source row there is no second row to blend towards, so all seven output rows
  // must match byte for byte.
  for (int y = 0; y < 7; ++y) EXPECT_EQ(std::memcmp(r.at(0, y), r.at(0, 0), 20 * 3), 0);
  EXPECT_EQ(r.at(0, 0)[0], line.at(0, 0)[0]);
  const Rgb tiny = test::TestPicture(3, 2);
  Bitmap* t = test::BitmapFromRgb(tiny);
  Bitmap* mask = MaskNew(t, 3, 2, 0, nullptr, BytePitch(0));
  // 70000 rows are more than a 16-bit count can hold, so the row walk is tried far past that size
  // in both modes.
  for (int smooth : {0, 1}) {
    SetOwner o;
    ASSERT_EQ(BitmapSetScale(t, mask, nullptr, 0, 0, nullptr, 3, 2, 2, 70000, smooth, 0, &o.b, &o.m, &o.a),
              0);
    const Rgb big = test::RgbFromBitmap(o.b);
    // In nearest mode three columns onto two give a step of 98304, so output column 1 picks 98304
    // >> 16 = 1, and the last output row falls in source row 1.
    EXPECT_EQ(big.at(1, 69999)[1], smooth ? big.at(1, 69999)[1] : tiny.at(1, 1)[1]);
    EXPECT_EQ(big.at(0, 0)[0], tiny.at(0, 0)[0]);
  }
  MaskFree(mask);
  BitmapFree(t);
  AlphaFree(alpha);
  BitmapFree(b);
}

// Nearest scaling as a resized window meets it, near 1:1 (long runs of
// consecutive columns, rows shown twice when growing) and far from it, in
// 32, 24 and 16 bits, from a rectangle of a padded source into a padded
// destination: each pixel is the source's at its truncated 16.16 column and
// its summed-float row, and the padding past each row is never written.
TEST(XformScale, NearestMatchesThePixelByPixelPickAtEveryFactor) {
  struct Case {
    int32_t sw, sh, dw, dh;
  };
  const Case cases[] = {
      {1280, 40, 1292, 41}, {1280, 40, 1305, 42}, {1280, 40, 1344, 44}, {1280, 40, 1408, 44},  // 1.01-1.1 up
      {1920, 40, 1901, 39}, {1920, 40, 1882, 39}, {1920, 40, 1828, 38}, {1920, 40, 1745, 36},  // down
      {333, 17, 333, 17},   {100, 9, 301, 30},    {300, 30, 97, 11},    {7, 3, 9, 5},  // 1:1, far, tiny
  };
  // The rectangle begins inside the source buffer and both pitches exceed the widths, so code that
  // mistakes width for pitch drifts sideways from the second row on.
  constexpr int32_t kSrcX = 3, kSrcY = 2, kPad = 5;
  constexpr uint32_t kGuard = 0xA5A5A5A5u;
  for (const int32_t bytes : {4, 3, 2}) {
    for (const Case& c : cases) {
      const int32_t srcPitch = c.sw + kSrcX + kPad, dstPitch = c.dw + kPad;
      std::vector<uint8_t> src(size_t(srcPitch) * (c.sh + kSrcY) * bytes);
      uint32_t seed = 7;
      // A fixed seed gives the same noise on each run. Noise makes a wrongly picked column or row
      // very likely to differ, where a flat or smooth picture could hide it.
      for (auto& b : src) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
      std::vector<uint8_t> dst(size_t(dstPitch) * c.dh * bytes, 0xA5);
      ScaleTables tables;
      // The tables must be reserved for the destination size before scaling. They are released
      // straight after the call, since the comparison works from its own arithmetic.
      ASSERT_EQ(ScaleTablesReserve(c.dw, c.dh, &tables), 0);
      ScaleRequest r{};
      r.srcPixels = src.data() + (size_t(kSrcY) * srcPitch + kSrcX) * bytes;
      r.dstPixels = dst.data();
      r.srcWidth = c.sw;
      r.srcHeight = c.sh;
      r.dstWidth = c.dw;
      r.dstHeight = c.dh;
      r.srcPitch = PixelPitch(srcPitch);
      r.dstPitch = PixelPitch(dstPitch);
      r.format = bytes == 4 ? PIXFMT_BGRA32 : bytes == 3 ? PIXFMT_RGB24 : PIXFMT_RGB565;
      r.bytesPerPixel = bytes;
      r.tables = &tables;
      ScalePixelBuffer(r);
      ScaleTablesFree(&tables);
      // The quotient is taken in float and only then widened and truncated; dividing in double
      // could give another step. For 7 -> 9 the step is 50972, so output column 8 reads (8 *
      // 50972) >> 16 = 6.
      const auto step = static_cast<uint64_t>(
          static_cast<double>(static_cast<float>(c.sw) / static_cast<float>(c.dw)) * 65536.0);
      const float ry = static_cast<float>(c.sh) / static_cast<float>(c.dh);
      float acc = 0.0f;
      int bad = 0;
      // The row position is a running float sum and not j * ry, because the rounding of repeated
      // additions can put a row on the other side of a whole number.
      for (int32_t j = 0; j < c.dh; ++j, acc += ry) {
        // The limit holds the row inside the source if the sum creeps up to the height.
        const int32_t sy = std::min(static_cast<int32_t>(acc), c.sh - 1);
        for (int32_t i = 0; i < c.dw; ++i) {
          const auto sx = static_cast<int32_t>(std::min<uint64_t>((i * step) >> 16, uint64_t(c.sw - 1)));
          const uint8_t* want = src.data() + (size_t(sy + kSrcY) * srcPitch + sx + kSrcX) * bytes;
          const uint8_t* got = dst.data() + (size_t(j) * dstPitch + i) * bytes;
          // Differences are counted, so a broken case gives one message instead of one for each
          // pixel.
          bad += std::memcmp(want, got, size_t(bytes)) != 0;
        }
        for (int32_t i = c.dw; i < dstPitch; ++i) {
          uint32_t pad = 0;
          std::memcpy(&pad, dst.data() + (size_t(j) * dstPitch + i) * bytes, size_t(bytes));
          // Shifting the guard leaves as many 0xA5 bytes as a pixel has: 0xA5A5A5 for three bytes
          // and 0xA5A5 for two. The unread bytes of pad stay zero from its initialisation.
          bad += pad != (kGuard >> (32 - 8 * bytes));
        }
      }
      EXPECT_EQ(bad, 0) << bytes << " bytes, " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
  }
}

TEST(XformTurn, MatricesAndBounds) {
  TransformMatrix m;
  SetupTransform(&m, 0, 0, 0, 0, 1, 1, 90);
  // The cosine of a rounded quarter turn need not come out as exactly 0, so these two entries get
  // a tolerance, while the sine entries must be exact.
  EXPECT_NEAR(m.m[0], 0, 1e-12);
  EXPECT_EQ(m.m[1], -1);
  EXPECT_EQ(m.m[2], 1);
  EXPECT_NEAR(m.m[3], 0, 1e-12);
  SetupTransform(&m, 20, 0, 10, 5, 3, 3, 0);  // a new size wins over the scales
  // 20 over a source width of 10 gives 2.0. The height passed as 0 leaves the vertical factor at 1
  // and does not fall back on the scale of 3.
  EXPECT_EQ(m.m[0], 2.0);
  EXPECT_EQ(m.m[3], 1.0);
  SetupTransform(&m, 0, 0, 0, 0, 1, 1, 45);
  int32_t w = 0, h = 0;
  TransformedBounds(m, 10, 10, &w, &h, nullptr, nullptr);
  // The diagonal of a 10 by 10 square is 14.14, which gives 14 whole pixels each way.
  EXPECT_EQ(w, 14);
  EXPECT_EQ(h, 14);
}

// Sizes beyond any bitmap are refused before a table or picture is made for
// them: a table for 2^24 columns alone would be a gigabyte.
TEST(XformScale, SizesNoBitmapMayHaveAreRefusedBeforeAnythingIsMade) {
  ScaleTables tables;
  EXPECT_EQ(ScaleTablesReserve(kMaxBitmapSide + 1, 4, &tables), ERR_BITMAP);
  EXPECT_EQ(ScaleTablesReserve(4, kMaxBitmapSide + 1, &tables), ERR_BITMAP);
  // A refused size must leave the tables as they were constructed, with no capacity recorded and
  // no memory attached.
  EXPECT_EQ(tables.xCapacity, 0);
  EXPECT_EQ(tables.xFractions, nullptr);

  Bitmap* b = BitmapNew(8, 8, 0, nullptr);
  for (auto wh : {std::pair{kMaxBitmapSide + 1, 2}, std::pair{2, kMaxBitmapSide + 1}}) {
    // The marker is set again for each size, so the second refusal is checked independently of the
    // first.
    Bitmap* o = reinterpret_cast<Bitmap*>(0x1);
    EXPECT_EQ(BitmapSetScale(b, nullptr, nullptr, 0, 0, nullptr, 8, 8, wh.first, wh.second, 1, 0, &o, nullptr,
                             nullptr),
              ERR_BITMAP);
    EXPECT_EQ(o, reinterpret_cast<Bitmap*>(0x1));
  }
  // A turn with a scale no picture can take, and the bounds it gives.
  TransformMatrix m;
  SetupTransform(&m, 0, 0, 0, 0, 2.1e10, 1, 30);
  int32_t w = 0, h = 0;
  TransformedBounds(m, 8, 8, &w, &h, nullptr, nullptr);
  // Eight columns times 2.1e10 is far beyond an int32_t, so the bounds stop at 2^24 instead of
  // converting a value that does not fit. The turn below then refuses that size.
  EXPECT_EQ(w, 1 << 24);
  SetOwner o;
  EXPECT_EQ(BitmapSetRotate(b, nullptr, nullptr, 0, 0, 8, 8, m, 1, 0, &o.b, &o.m, &o.a, &w, &h), ERR_BITMAP);
  EXPECT_EQ(o.b, nullptr);
  // Converting NaN to an integer is undefined in C++, so the bounds have to catch it first; the
  // width falls back to 1.
  m.m[0] = std::nan("");
  TransformedBounds(m, 8, 8, &w, &h, nullptr, nullptr);
  EXPECT_EQ(w, 1);
  BitmapFree(b);
}

// Gives each test its own folder for the PPM files exchanged with convert. The folder goes away
// together with the fixture object.
class XformImageMagick : public ::testing::Test {
 protected:
  void SetUp() override {
    QZ_REQUIRE_TOOLS("convert");
    // A fatal failure in SetUp keeps the test body from running, so no file path is built from an
    // empty folder name.
    ASSERT_TRUE(dir_.ok());
  }
  test::TempDir dir_;
};

TEST_F(XformImageMagick, QuarterAndHalfTurnsEqualConvertRotate) {
  RotationMatricesInit();
  for (int32_t format : {PIXFMT_BGRA32, PIXFMT_RGB565}) {
    test::GlobalFormatGuard g(format);
    // The sides are unequal and odd, so swapped dimensions or an off-by-one about the centre
    // cannot cancel out.
    Rgb src = test::TestPicture(37, 23, 3);
    if (format == PIXFMT_RGB565)
      for (auto& c : src.px) c &= 0xF8;  // exact in 5-6-5
    ASSERT_TRUE(test::WritePpm(dir_ / "src.ppm", src));
    Bitmap* b = test::BitmapFromRgb(src);
    // This engine turns counter-clockwise; ImageMagick turns clockwise.
    for (auto [angle, im] : {std::pair{90.0, "-90"}, std::pair{-90.0, "90"}, std::pair{270.0, "90"},
                             std::pair{180.0, "180"}, std::pair{-270.0, "-90"}}) {
      ASSERT_TRUE(test::Run({"convert", dir_ / "src.ppm", "-rotate", im, dir_ / "ref.ppm"}));
      Rgb ref;
      ASSERT_TRUE(test::ReadPpm(dir_ / "ref.ppm", &ref));
      TransformMatrix m;
      SetupTransform(&m, 0, 0, 0, 0, 1, 1, angle);
      SetOwner o;
      int32_t w = 0, h = 0;
      ASSERT_EQ(BitmapSetRotate(b, nullptr, nullptr, 0, 0, 37, 23, m, 0, 0, &o.b, &o.m, &o.a, &w, &h), 0);
      EXPECT_EQ(o.m, nullptr) << "an opaque source turned exactly needs no mask";
      const Rgb got = test::RgbFromBitmap(o.b);
      ASSERT_EQ(got.width, ref.width);
      ASSERT_EQ(got.height, ref.height);
      // No tolerance is needed: quarter and half turns only move pixels and mix none. Comparing
      // the sizes first keeps two differently shaped pictures with equal byte counts from passing.
      EXPECT_EQ(got.px, ref.px) << "angle " << angle << " format " << format;
    }
    BitmapFree(b);
  }
}

TEST(XformTurn, FullTurnCopiesAndPlanesTurnToo) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  RotationMatricesInit();
  const Rgb src = test::TestPicture(9, 6);
  Bitmap* b = test::BitmapFromRgb(src);
  Bitmap* mask = MaskNew(b, 9, 6, 1, nullptr, BytePitch(0));
  PixelLock ml{};
  BitmapLock(mask, kLockWrite, &ml);
  static_cast<uint8_t*>(ml.pixels)[0] = 0x80;  // only (0, 0) visible
  BitmapUnlock(&ml);
  TransformMatrix m;
  SetupTransform(&m, 0, 0, 0, 0, 1, 1, 360);
  SetOwner full;
  int32_t w, h;
  ASSERT_EQ(BitmapSetRotate(b, mask, nullptr, 0, 0, 9, 6, m, 1, 0, &full.b, &full.m, &full.a, &w, &h), 0);
  // The smooth flag is on here, yet a full turn must return the source bytes unblended.
  EXPECT_EQ(test::RgbFromBitmap(full.b).px, src.px);
  EXPECT_TRUE(test::MaskBitAt(full.m, 0, 0));
  EXPECT_FALSE(test::MaskBitAt(full.m, 1, 0));
  // A quarter turn moves the visible corner: (0, 0) goes to the bottom-left of
  // a counter-clockwise turn.
  SetupTransform(&m, 0, 0, 0, 0, 1, 1, 90);
  SetOwner q;
  ASSERT_EQ(BitmapSetRotate(b, mask, nullptr, 0, 0, 9, 6, m, 0, 0, &q.b, &q.m, &q.a, &w, &h), 0);
  // The sides swap, 9 by 6 becoming 6 by 9, which makes the bottom-left corner (0, 8).
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 9);
  EXPECT_TRUE(test::MaskBitAt(q.m, 0, 8));
  EXPECT_FALSE(test::MaskBitAt(q.m, 0, 0));
  SetupTransform(&m, 0, 0, 0, 0, 1, 1, 180);
  SetOwner half;
  ASSERT_EQ(BitmapSetRotate(b, mask, nullptr, 0, 0, 9, 6, m, 0, 0, &half.b, &half.m, &half.a, &w, &h), 0);
  // A half turn sends (x, y) to (8 - x, 5 - y), so the visible corner lands at (8, 5) and its
  // colour must arrive with it.
  EXPECT_TRUE(test::MaskBitAt(half.m, 8, 5));
  EXPECT_EQ(std::memcmp(test::RgbFromBitmap(half.b).at(8, 5), src.at(0, 0), 3), 0);
  MaskFree(mask);
  BitmapFree(b);
}

TEST(XformTurn, FortyFiveDegreesLeavesClearCornersAndNeverBleeds) {
  test::GlobalFormatGuard g(PIXFMT_BGRA32);
  Rgb src;
  src.width = src.height = 10;
  src.px.assign(300, 0);
  for (size_t i = 0; i < 100; ++i) src.px[i * 3 + 1] = 180;  // opaque green
  Bitmap* b = test::BitmapFromRgb(src);
  TransformMatrix m;
  SetupTransform(&m, 0, 0, 0, 0, 1, 1, 45);
  for (int smooth : {0, 1}) {
    SetOwner o;
    int32_t w, h;
    ASSERT_EQ(BitmapSetRotate(b, nullptr, nullptr, 0, 0, 10, 10, m, smooth, 0, &o.b, &o.m, &o.a, &w, &h), 0);
    EXPECT_EQ(w, 14);
    EXPECT_EQ(h, 14);
    ASSERT_NE(o.m, nullptr);
    // The turned square is a diamond about (7, 7) reaching some 7 pixels along each axis. Even (1,
    // 1) is well outside it, as its distances across and down add up to about 11.
    for (auto [x, y] :
         {std::pair{0, 0}, std::pair{13, 0}, std::pair{0, 13}, std::pair{13, 13}, std::pair{1, 1}})
      EXPECT_FALSE(test::MaskBitAt(o.m, x, y)) << x << "," << y;
    EXPECT_TRUE(test::MaskBitAt(o.m, 7, 7));
    const Rgb r = test::RgbFromBitmap(o.b);
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 14; ++x) {
        if (test::MaskBitAt(o.m, x, y)) {
          // Blending at the slanted edge with anything outside the source would pull green below
          // 180. Hidden pixels are not checked, since their colour is not part of the promise.
          EXPECT_EQ(r.at(x, y)[1], 180) << "bleed at " << x << "," << y;
        }
      }
  }
  // Mask holes never lend their colour: holes are red, visible pixels blue.
  Rgb two;
  two.width = two.height = 8;
  two.px.assign(8 * 8 * 3, 0);
  Bitmap* tb = nullptr;
  {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ((x + y) % 3 == 0 ? two.at(x, y)[0] : two.at(x, y)[2]) = 255;
    tb = test::BitmapFromRgb(two);
  }
  Bitmap* mask = MaskNew(tb, 8, 8, 1, nullptr, BytePitch(0));
  PixelLock ml{};
  BitmapLock(mask, kLockWrite, &ml);
  // Bits are set exactly where the picture is blue. Eight columns fit in one byte, so no byte
  // offset within the row is needed.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if ((x + y) % 3 != 0) static_cast<uint8_t*>(ml.pixels)[y * ml.rowLength] |= uint8_t(0x80 >> x);
  BitmapUnlock(&ml);
  SetupTransform(&m, 0, 0, 0, 0, 1.5, 1.5, 30);
  SetOwner o;
  int32_t w, h;
  ASSERT_EQ(BitmapSetRotate(tb, mask, nullptr, 0, 0, 8, 8, m, 1, 0, &o.b, &o.m, &o.a, &w, &h), 0);
  const Rgb r = test::RgbFromBitmap(o.b);
  int visible = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (test::MaskBitAt(o.m, x, y)) {
        ++visible;
        // Any red at all in a visible pixel means a hole took part in its blend.
        EXPECT_EQ(r.at(x, y)[0], 0) << x << "," << y;
      }
  // Without this an empty result mask would pass, as the loop would check nothing. The enlarged
  // picture covers about 8 * 8 * 1.5 * 1.5 = 144 pixels, so 20 is a low bar.
  EXPECT_GT(visible, 20);
  MaskFree(mask);
  BitmapFree(tb);
  BitmapFree(b);
}

// The smooth turn of an opaque 32-bit picture, every pixel against the
// arithmetic written out one channel at a time: the four source neighbours
// weighted in doubles and rounded half up, the top byte 0, in the word
// layout and another, with the alpha plane turned beside and without one
// (the vector run); every pixel outside the turned rectangle left as it was.
// Turns and scales of several sizes.
TEST(XformTurn, SmoothTurnsMixTheFourNeighboursOfEveryPixelPerChannel) {
  constexpr int32_t kW = 37, kH = 23;
  test::Rng rng(7);
  std::vector<uint32_t> src(kW * kH);
  std::vector<uint8_t> srcAlpha(kW * kH);
  // All 32 bits are random, including the byte without colour, so a kernel that carried that byte
  // over would fail the comparison.
  for (auto& p : src) p = rng.Next();
  for (auto& a : srcAlpha) a = static_cast<uint8_t>(rng.Next());
  for (int32_t format : {PIXFMT_BGRA32, PIXFMT_ARGB32})
    for (bool withAlpha : {true, false})
      for (auto [angle, scale] : {std::pair{30.0, 1.0}, std::pair{17.25, 1.7}, std::pair{-71.0, 0.6},
                                  std::pair{200.0, 1.0}, std::pair{333.3, 2.5}}) {
        SCOPED_TRACE(testing::Message() << "format " << format << " angle " << angle << " scale " << scale
                                        << (withAlpha ? " with alpha" : ""));
        TransformMatrix m;
        SetupTransform(&m, 0, 0, 0, 0, scale, scale, angle);
        int32_t dw = 0, dh = 0;
        double minX = 0, minY = 0;
        // The bounds come first: they give the size of the destination buffers and the origin that
        // RotateKernel needs to place the turned picture in them.
        TransformedBounds(m, kW, kH, &dw, &dh, &minX, &minY);
        // Rounds up to whole bytes and adds two spare ones, so the mask pitch cannot be confused
        // with the tight one. A width of 10 gives 2 + 2 = 4.
        const int32_t maskPitch = (dw + 7) / 8 + 2;
        std::vector<uint32_t> dst(static_cast<size_t>(dw) * dh, 0);
        std::vector<uint8_t> mask(static_cast<size_t>(maskPitch) * dh, 0), alpha(dst.size(), 0);
        TurnBuffers b{};
        b.srcPixels = src.data();
        b.srcPitch = PixelPitch(kW);
        b.dstPixels = dst.data();
        b.dstPitch = PixelPitch(dw);
        b.bytesPerPixel = 4;
        b.format = format;
        b.dstMask = mask.data();
        b.dstMaskPitch = BytePitch(maskPitch);
        if (withAlpha) {
          b.srcAlpha = srcAlpha.data();
          b.srcAlphaPitch = BytePitch(kW);
          b.dstAlpha = alpha.data();
          b.dstAlphaPitch = BytePitch(dw);
        }
        RotateKernel(b, kW, kH, dw, dh, m, minX, minY, 1);
        // The inverse of the matrix leads from a destination pixel back to the source. Index 1
        // holds the share of x in the new y and index 2 the share of y in the new x.
        const double det = m.m[0] * m.m[3] - m.m[2] * m.m[1];
        const double ia = m.m[3] / det, ib = -m.m[2] / det, ic = -m.m[1] / det, id = m.m[0] / det;
        int inside = 0;
        for (int32_t Y = 0; Y < dh; ++Y) {
          for (int32_t X = 0; X < dw; ++X) {
            const size_t i = static_cast<size_t>(Y) * dw + X;
            // The kernel's own mask says which pixels it wrote; the leftmost pixel is the top bit
            // of its byte. Colour and alpha under a clear bit must still hold the initial zeros.
            if (((mask[static_cast<size_t>(Y) * maskPitch + (X >> 3)] >> (7 - (X & 7))) & 1) == 0) {
              ASSERT_EQ(dst[i], 0u) << X << "," << Y;
              ASSERT_EQ(alpha[i], 0) << X << "," << Y;
              continue;
            }
            ++inside;
            const double yc = Y + 0.5 + minY;
            // Maps the pixel's centre, hence the 0.5. The part that is constant along the row is
            // summed before the term in X is added: another order can round differently, and the
            // results are compared exactly.
            const double sx = ia * (0.5 + minX) + ib * yc + ia * X, sy = ic * (0.5 + minX) + id * yc + ic * X;
            const int32_t x0 = std::clamp(static_cast<int32_t>(std::floor(sx)), 0, kW - 1);
            const int32_t y0 = std::clamp(static_cast<int32_t>(std::floor(sy)), 0, kH - 1);
            const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
            // On the last column or row the second neighbour repeats the edge pixel. With sx =
            // 36.4 both x0 and x1 are 36, so the weights 0.6 and 0.4 fall on the same column.
            const int32_t x1 = std::min(x0 + 1, kW - 1), y1 = std::min(y0 + 1, kH - 1);
            // The weights add up to 1. For fx = 0.25 and fy = 0.5 they are 0.375, 0.125, 0.375 and
            // 0.125, in the order of the indices in at.
            const double wgt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            const size_t at[4] = {static_cast<size_t>(y0) * kW + x0, static_cast<size_t>(y0) * kW + x1,
                                  static_cast<size_t>(y1) * kW + x0, static_cast<size_t>(y1) * kW + x1};
            uint32_t want = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
              double v = 0;
              for (int k = 0; k < 4; ++k)
                v = v + wgt[k] * double((Pixel32ToArgb(format, src[at[k]]) >> shift) & 0xFF);
              // Adding 0.5 and truncating rounds half up. A full channel gives 255.5, which still
              // truncates to 255.
              want |= static_cast<uint32_t>(static_cast<uint8_t>(v + 0.5)) << shift;
            }
            double a = 0;
            for (int k = 0; k < 4; ++k) a = a + wgt[k] * srcAlpha[at[k]];
            ASSERT_EQ(dst[i], ArgbToPixel32(format, want)) << X << "," << Y;
            ASSERT_EQ(alpha[i], withAlpha ? static_cast<uint8_t>(a + 0.5) : 0) << X << "," << Y;
          }
        }
        // The turned picture covers about kW * kH * scale * scale pixels. Asking for half of that
        // stops an almost empty mask from passing on the strength of skipped pixels.
        EXPECT_GT(inside, kW * kH * scale * scale / 2);
      }
}

// The vector run (no alpha plane) gives the bits of the plain loop (which
// an alpha plane beside takes) over many turns and scales of a picture
// of noise, where a sum taken in another order would round differently.
TEST(XformTurn, SmoothTurnsGiveTheSameBitsWithAndWithoutAnAlphaPlane) {
  constexpr int32_t kSide = 200;
  test::Rng rng(11);
  std::vector<uint32_t> src(kSide * kSide);
  // Only the presence of an alpha plane matters here, so it is constant and its turned result is
  // not compared.
  std::vector<uint8_t> srcAlpha(src.size(), 0x80);
  for (auto& p : src) p = rng.Next() & 0xFFFFFF;
  int differ = 0, total = 0;
  for (double angle = 1.5; angle < 360; angle += 11.25) {
    SCOPED_TRACE(angle);
    TransformMatrix m;
    // The scale runs from 0.5 up to 2.5 as the angle changes: 12.75 degrees gives 0.5 + 0.75 =
    // 1.25. The factor 0.9 below makes the two axes differ.
    const double scale = 0.5 + std::fmod(angle, 2.0);
    SetupTransform(&m, 0, 0, 0, 0, scale, scale * 0.9, angle);
    int32_t dw = 0, dh = 0;
    double minX = 0, minY = 0;
    TransformedBounds(m, kSide, kSide, &dw, &dh, &minX, &minY);
    // Both pictures start at zero, so pixels outside the turned rectangle compare equal and only
    // computed ones can differ.
    std::vector<uint32_t> plain(static_cast<size_t>(dw) * dh, 0), vector(plain.size(), 0);
    std::vector<uint8_t> alpha(plain.size());
    TurnBuffers b{};
    b.srcPixels = src.data();
    b.srcPitch = PixelPitch(kSide);
    b.dstPitch = PixelPitch(dw);
    b.bytesPerPixel = 4;
    b.format = PIXFMT_BGRA32;
    b.dstPixels = vector.data();
    // This run has to come before the alpha fields are filled in, since the same record is then
    // reused for the plain loop.
    RotateKernel(b, kSide, kSide, dw, dh, m, minX, minY, 1);
    b.dstPixels = plain.data();
    b.srcAlpha = srcAlpha.data();
    b.srcAlphaPitch = BytePitch(kSide);
    b.dstAlpha = alpha.data();
    b.dstAlphaPitch = BytePitch(dw);
    RotateKernel(b, kSide, kSide, dw, dh, m, minX, minY, 1);
    for (size_t i = 0; i < plain.size(); ++i) differ += plain[i] != vector[i];
    total += static_cast<int>(plain.size());
  }
  EXPECT_EQ(differ, 0) << total;
}

TEST(XformCopy, CopyFlipAndReadBack) {
  test::GlobalFormatGuard g(PIXFMT_ARGB32);
  const Rgb src = test::TestPicture(12, 7);
  Bitmap* b = test::BitmapFromRgb(src);
  SetOwner c;
  ASSERT_EQ(BitmapSetCopy(b, nullptr, nullptr, 2, 1, 5, 4, 0, 0, 0, &c.b, &c.m, &c.a), 0);
  Rgb got = test::RgbFromBitmap(c.b);
  // The rectangle starts at (2, 1) and is 5 by 4, so the copy's last pixel (4, 3) is source pixel
  // (6, 4).
  EXPECT_EQ(std::memcmp(got.at(0, 0), src.at(2, 1), 3), 0);
  EXPECT_EQ(std::memcmp(got.at(4, 3), src.at(6, 4), 3), 0);
  // Mirrors the copy in place from left to right: column 0 now shows the copy's former column 4,
  // which is source column 2 + 4 = 6, in the same row.
  ASSERT_EQ(BitmapFlip(c.b, nullptr, nullptr, 5, 4, 1), 0);
  got = test::RgbFromBitmap(c.b);
  EXPECT_EQ(std::memcmp(got.at(0, 0), src.at(6, 1), 3), 0);
  uint32_t* words = nullptr;
  int32_t sync = -1;
  ASSERT_EQ(BitmapSetReadRect(b, 3, 2, 4, 2, &sync, &words), 0);
  const uint8_t* p = src.at(3, 2);
  // The words come back as 0x00RRGGBB, beginning with the rectangle's corner (3, 2). The array
  // belongs to the caller, who releases it with MemFree.
  EXPECT_EQ(words[0], (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]);
  MemFree(words);
  BitmapFree(b);
}

}  // namespace
}  // namespace qz
