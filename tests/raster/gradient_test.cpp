#include "raster/gradient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <cmath>
#include <vector>

#include "base/error_codes.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "raster/pixel_kernels.h"
#include "raster/pixel_loops.h"

namespace qz {
namespace {

// Checks every x of [r^2, (r + 1)^2) for the roots r in [first, last):
// the whole range without a floating-point reference.
int64_t CheckRoots(int64_t first, int64_t last, int64_t stride, int64_t* bad) {
  int64_t checked = 0;
  for (int64_t r = first; r < last; ++r) {
    const int64_t lo = r * r, hi = std::min<int64_t>((r + 1) * (r + 1), int64_t{1} << 31);
    for (int64_t x = lo; x < hi; x += stride, ++checked)
      if (IntSqrt(static_cast<int32_t>(x)) != r && *bad < 0) *bad = x;
    // The ends of every interval, also when sampling.
    if (IntSqrt(static_cast<int32_t>(lo)) != r || IntSqrt(static_cast<int32_t>(hi - 1)) != r) *bad = lo;
  }
  return checked;
}

TEST(GradientIntSqrt, EveryValueBelowTwoToTheThirtyOne) {
  // 2^31 calls: spread over the machine's cores. The sanitizer build samples.
#ifdef QZ_SANITIZE
  const int64_t stride = 4099;
#else
  const int64_t stride = 1;
#endif
  const int64_t roots = 46341;
  const int threads = static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 16));
  std::vector<int64_t> bad(static_cast<size_t>(threads), -1), checked(static_cast<size_t>(threads), 0);
  std::vector<std::thread> pool;
  // Roots are interleaved in small blocks so that every thread gets a fair
  // share of the long intervals at the top.
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int64_t b = t * 64; b < roots; b += int64_t{threads} * 64)
        checked[static_cast<size_t>(t)] +=
            CheckRoots(b, std::min(b + 64, roots), stride, &bad[static_cast<size_t>(t)]);
    });
  for (std::thread& th : pool) th.join();
  int64_t total = 0;
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(bad[static_cast<size_t>(t)], -1) << "IntSqrt wrong at " << bad[static_cast<size_t>(t)];
    total += checked[static_cast<size_t>(t)];
  }
  if (stride == 1) {
    EXPECT_EQ(total, int64_t{1} << 31);
  }
  EXPECT_EQ(IntSqrt(-1), -1);
  EXPECT_EQ(IntSqrt(INT32_MIN), -1);
}

GradientStop Stop(int32_t pos, uint32_t rgb) {
  return {pos, static_cast<uint16_t>(((rgb >> 16) & 0xFF) * 257),
          static_cast<uint16_t>(((rgb >> 8) & 0xFF) * 257), static_cast<uint16_t>((rgb & 0xFF) * 257)};
}

TEST(GradientWalkerSpread, RepeatAndReflect) {
  const GradientStop stops[2] = {Stop(0, 0x102030), Stop(0x10000, 0xF0E0D0)};
  GradientWalker w;
  GradientWalkerInit(&w, stops, 2, SPREAD_REPEAT);
  const uint32_t at4000 = GradientColor32(&w, 0x4000);
  EXPECT_EQ(GradientColor32(&w, 0x14000), at4000);
  EXPECT_EQ(GradientColor32(&w, -0xC000), at4000);
  GradientWalkerInit(&w, stops, 2, SPREAD_REFLECT);
  EXPECT_EQ(GradientColor32(&w, 0x14000), GradientColor32(&w, 0xC000));
  EXPECT_EQ(GradientColor32(&w, 0x24000), GradientColor32(&w, 0x4000));
  // Green is packed as red and blue are: a grey ramp stays grey.
  const GradientStop grey[2] = {Stop(0, 0x000000), Stop(0x10000, 0xFFFFFF)};
  GradientWalkerInit(&w, grey, 2, SPREAD_PAD);
  for (int32_t p = 0; p <= 0x10000; p += 0x100) {
    const uint32_t c = GradientColor32(&w, p);
    EXPECT_EQ((c >> 8) & 0xFF, c & 0xFF) << std::hex << p;
    EXPECT_EQ((c >> 16) & 0xFF, c & 0xFF) << std::hex << p;
    EXPECT_EQ(GradientColor16(&w, p), ColorToPixel(c, PIXFMT_RGB565, 0)) << std::hex << p;
  }
}

struct Buffer32 {
  int32_t w, h;
  std::vector<uint32_t> px;
  Buffer32(int32_t width, int32_t height)
      : w(width), h(height), px(static_cast<size_t>(width) * height, 0xDEADBEEF) {}
  int Fill(const GradientSpec& spec, int32_t format = PIXFMT_BGRA32) {
    GradientFillRecord r{px.data(), w, h, PixelPitch(w), 4, format, 0, 0, &spec};
    return GradientFillPixels(r);
  }
  uint32_t at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * w + x]; }
};

GradientSpec Linear(int32_t angle, uint32_t c1 = 0x000000, uint32_t c2 = 0xFFFFFF) {
  GradientSpec s{};
  s.type = GRADIENT_LINEAR;
  s.color1 = c1;
  s.color2 = c2;
  s.angle = angle;
  return s;
}

TEST(GradientFill, Linear90DegreesOver256Pixels) {
  Buffer32 b(256, 4);
  ASSERT_EQ(b.Fill(Linear(90)), 0);
  EXPECT_EQ(b.at(0, 0), 0x000000u);
  EXPECT_EQ(b.at(255, 0), 0xFEFEFEu);
  for (int32_t x = 0; x < 256; ++x) {
    EXPECT_EQ(b.at(x, 0), static_cast<uint32_t>(x * 255 / 256) * 0x010101u) << x;
    for (int32_t y = 1; y < 4; ++y) EXPECT_EQ(b.at(x, y), b.at(x, 0)) << x << "," << y;
  }
  // The same in RGB565: every channel from the same weighted sums.
  std::vector<uint16_t> px(256 * 2, 0);
  const GradientSpec spec = Linear(90);
  GradientFillRecord r{px.data(), 256, 2, PixelPitch(256), 2, PIXFMT_RGB565, 0, 0, &spec};
  ASSERT_EQ(GradientFillPixels(r), 0);
  for (int32_t x = 0; x < 256; ++x) EXPECT_EQ(px[x], ColorToPixel(b.at(x, 0), PIXFMT_RGB565, 0)) << x;
}

TEST(GradientFill, AnglesAndLayouts) {
  Buffer32 down(8, 64), at360(8, 64), at270(40, 8), atMinus90(40, 8);
  ASSERT_EQ(down.Fill(Linear(0)), 0);
  ASSERT_EQ(at360.Fill(Linear(360)), 0);
  EXPECT_EQ(down.px, at360.px);
  EXPECT_LT(down.at(3, 0), down.at(3, 63)) << "0 degrees runs from top to bottom";
  for (int32_t x = 1; x < 8; ++x) EXPECT_EQ(down.at(x, 30), down.at(0, 30));
  ASSERT_EQ(at270.Fill(Linear(270)), 0);
  ASSERT_EQ(atMinus90.Fill(Linear(-90)), 0);
  EXPECT_EQ(at270.px, atMinus90.px);
  EXPECT_GT(at270.at(0, 0), at270.at(39, 0)) << "270 runs from right to left";
  // 45 degrees on a square runs along the diagonal: mirror-symmetric about it.
  Buffer32 diag(32, 32);
  ASSERT_EQ(diag.Fill(Linear(45)), 0);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) EXPECT_NEAR(int(diag.at(x, y) & 0xFF), int(diag.at(y, x) & 0xFF), 1);
  EXPECT_LT(diag.at(0, 0) & 0xFF, 8u);
  EXPECT_GT(diag.at(31, 31) & 0xFF, 247u);
  // Other 32-bit layouts receive the colour converted.
  Buffer32 argb(256, 1);
  ASSERT_EQ(argb.Fill(Linear(90, 0x102030, 0xF0E0D0), PIXFMT_ARGB32), 0);
  Buffer32 plain(256, 1);
  ASSERT_EQ(plain.Fill(Linear(90, 0x102030, 0xF0E0D0)), 0);
  for (int32_t x = 0; x < 256; ++x) EXPECT_EQ(argb.at(x, 0), ArgbToPixel32(PIXFMT_ARGB32, plain.at(x, 0)));
}

TEST(GradientFill, StopsRadialConicalAndErrors) {
  const GradientColorStop stops[3] = {{0xFF0000, 0.0}, {0x00FF00, 0.5}, {0x0000FF, 1.0}};
  GradientSpec s = Linear(90);
  s.stops = stops;
  s.stopCount = 3;
  Buffer32 b(256, 1);
  ASSERT_EQ(b.Fill(s), 0);
  EXPECT_EQ(b.at(0, 0) & 0xFF0000, 0xFE0000u);
  EXPECT_EQ(b.at(128, 0) & 0xFF00FF, 0u);
  EXPECT_GE((b.at(128, 0) >> 8) & 0xFF, 0xFCu);
  EXPECT_GT(b.at(255, 0) & 0xFF, 0xF0u);

  // Radial: the first colour at the centre, the second toward the corners.
  GradientSpec r{};
  r.type = GRADIENT_RADIAL;
  r.color1 = 0x000000;
  r.color2 = 0xFFFFFF;
  r.centerX = r.centerY = 0.5;
  Buffer32 rad(40, 40);
  ASSERT_EQ(rad.Fill(r), 0);
  EXPECT_LT(rad.at(20, 20) & 0xFF, 8u);
  EXPECT_GT(rad.at(0, 0) & 0xFF, 240u);
  EXPECT_EQ(rad.at(10, 20), rad.at(29, 20));
  r.param = 1.0;  // a focus of 1 is drawn as 0.99, not a division by zero
  ASSERT_EQ(rad.Fill(r), 0);

  // Conical without stops: the second colour on both sides of the seam.
  GradientSpec c{};
  c.type = GRADIENT_CONICAL;
  c.color1 = 0x000000;
  c.color2 = 0xFFFFFF;
  c.centerX = c.centerY = 0.5;
  c.param = 0.5;
  Buffer32 con(64, 64);
  ASSERT_EQ(con.Fill(c), 0);
  // The seam lies at angle 0, to the right of the centre.
  EXPECT_GT(con.at(61, 31) & 0xFF, 240u);
  EXPECT_GT(con.at(61, 32) & 0xFF, 240u);
  EXPECT_LT(con.at(2, 31) & 0xFF, 16u) << "the first colour half way round";

  GradientSpec bad = Linear(0);
  bad.type = 7;
  EXPECT_EQ(b.Fill(bad), ERR_WRONGUSAGE);
  GradientFillRecord three{b.px.data(), 4, 1, PixelPitch(4), 3, PIXFMT_RGB24, 0, 0, &s};
  EXPECT_EQ(GradientFillPixels(three), ERR_WRONGUSAGE);
}

// A part of the rectangle has exactly the pixels the whole one has there,
// in both pixel sizes, for every kind (a linear one at angles that make
// its position a running sum along the row, horizontal and vertical ones);
// a part reaching outside the rectangle is refused.
TEST(GradientFill, APartIsThePartOfTheWhole) {
  std::vector<GradientSpec> specs = {Linear(30), Linear(90), Linear(0), Linear(217, 0x123456, 0xFEDCBA)};
  GradientSpec radial{};
  radial.type = GRADIENT_RADIAL;
  radial.color1 = 0x0000FF;
  radial.color2 = 0xFFFF00;
  radial.centerX = 0.3, radial.centerY = 0.6, radial.param = 0.2;
  specs.push_back(radial);
  GradientSpec conical = radial;
  conical.type = GRADIENT_CONICAL;
  conical.angle = 45;
  conical.param = 0.5;
  specs.push_back(conical);
  constexpr int32_t kW = 301, kH = 97;
  struct Part {
    int32_t x, y, w, h;
  };
  const Part parts[] = {
      {0, 0, kW, kH}, {0, 0, 1, 1}, {123, 40, 57, 9}, {kW - 3, kH - 5, 3, 5}, {1, 96, 300, 1}};
  for (const GradientSpec& spec : specs) {
    for (const int32_t bytes : {4, 2}) {
      SCOPED_TRACE(testing::Message()
                   << "type " << spec.type << " angle " << spec.angle << ", " << bytes << " bytes");
      std::vector<uint32_t> whole(kW * kH);
      GradientFillRecord all{
          whole.data(), kW, kH, PixelPitch(kW), bytes, bytes == 4 ? PIXFMT_BGRA32 : PIXFMT_RGB565, 0, 0,
          &spec};
      ASSERT_EQ(GradientFillPixels(all), 0);
      for (const Part& p : parts) {
        // The part written at (2, 1) of a buffer of its size plus a margin.
        const int32_t pitch = p.w + 4;
        std::vector<uint32_t> got(static_cast<size_t>(pitch) * (p.h + 2), 0xDEADBEEF);
        GradientFillRecord r = all;
        r.pixels = got.data();
        r.pitch = PixelPitch(pitch);
        r.x = 2, r.y = 1;
        r.partX = p.x, r.partY = p.y, r.partWidth = p.w, r.partHeight = p.h;
        ASSERT_EQ(GradientFillPixels(r), 0);
        for (int32_t y = 0; y < p.h; ++y)
          for (int32_t x = 0; x < p.w; ++x) {
            const uint32_t want =
                bytes == 4 ? whole[(p.y + y) * kW + p.x + x]
                           : reinterpret_cast<const uint16_t*>(whole.data())[(p.y + y) * kW + p.x + x];
            const uint32_t have =
                bytes == 4 ? got[(1 + y) * pitch + 2 + x]
                           : reinterpret_cast<const uint16_t*>(got.data())[(1 + y) * pitch + 2 + x];
            ASSERT_EQ(have, want) << p.x << "+" << x << "," << p.y << "+" << y;
          }
      }
    }
  }
  std::vector<uint32_t> px(16);
  GradientFillRecord outside{px.data(), 4, 4, PixelPitch(4), 4, PIXFMT_BGRA32, 0, 0, &specs[0]};
  outside.partX = 2, outside.partY = 0, outside.partWidth = 3, outside.partHeight = 1;
  EXPECT_EQ(GradientFillPixels(outside), ERR_WRONGUSAGE);
}

// Colour stops in any order: a part of the rectangle has exactly the whole's
// pixels (the walker once found another interval depending on the
// positions it had been asked before), and the stops mean what they mean
// in position order, in every kind and every 16- and 32-bit layout.
TEST(GradientFill, UnsortedStopsGiveAPartTheWholesPixels) {
  const GradientColorStop two[] = {{0x000000, 0.71}, {0x189E00, 0.44}};
  const GradientColorStop five[] = {
      {0xFF0000, 0.9}, {0x00FF00, 0.1}, {0x0000FF, 0.5}, {0xFFFFFF, 0.5}, {0x808080, 0.3}};
  const GradientColorStop sortedFive[] = {
      {0x00FF00, 0.1}, {0x808080, 0.3}, {0x0000FF, 0.5}, {0xFFFFFF, 0.5}, {0xFF0000, 0.9}};
  struct Stops {
    const GradientColorStop* given;
    const GradientColorStop* sorted;
    int32_t count;
  };
  const GradientColorStop sortedTwo[] = {two[1], two[0]};
  const Stops tables[] = {{two, sortedTwo, 2}, {five, sortedFive, 5}};
  auto make = [](int32_t type, const GradientColorStop* stops, int32_t count) {
    GradientSpec s{};
    s.type = type;
    s.angle = type == GRADIENT_LINEAR ? 30 : 45;
    s.stops = stops;
    s.stopCount = count;
    s.centerX = 0.5, s.centerY = 0.5, s.param = 0.25;
    return s;
  };
  constexpr int32_t kSide = 150;
  struct Part {
    int32_t x, y, w, h;
  };
  // The right half (the left one off the display), a band, a corner.
  const Part parts[] = {{75, 0, 75, kSide}, {0, 60, kSide, 7}, {130, 140, 20, 10}};
  std::vector<int32_t> formats;
  for (int32_t f = 0; f <= PIXFMT_RGBA32; ++f)
    if (GetPixelFormatBytes(f) == 2 || GetPixelFormatBytes(f) == 4) formats.push_back(f);
  for (const Stops& t : tables) {
    for (const int32_t type : {GRADIENT_LINEAR, GRADIENT_RADIAL, GRADIENT_CONICAL}) {
      const GradientSpec spec = make(type, t.given, t.count), sorted = make(type, t.sorted, t.count);
      for (const int32_t format : formats) {
        const int32_t bytes = GetPixelFormatBytes(format);
        SCOPED_TRACE(testing::Message() << t.count << " stops, type " << type << ", format " << format);
        std::vector<uint32_t> whole(kSide * kSide), inOrder(kSide * kSide);
        GradientFillRecord all{whole.data(), kSide, kSide, PixelPitch(kSide), bytes, format, 0, 0, &spec};
        ASSERT_EQ(GradientFillPixels(all), 0);
        GradientFillRecord bySorted = all;
        bySorted.pixels = inOrder.data();
        bySorted.spec = &sorted;
        ASSERT_EQ(GradientFillPixels(bySorted), 0);
        EXPECT_TRUE(whole == inOrder) << "the stops are taken in position order";
        auto at = [bytes](const std::vector<uint32_t>& px, size_t i) -> uint32_t {
          return bytes == 4 ? px[i] : reinterpret_cast<const uint16_t*>(px.data())[i];
        };
        for (const Part& p : parts) {
          std::vector<uint32_t> got(static_cast<size_t>(p.w) * p.h);
          GradientFillRecord r = all;
          r.pixels = got.data();
          r.pitch = PixelPitch(p.w);
          r.partX = p.x, r.partY = p.y, r.partWidth = p.w, r.partHeight = p.h;
          ASSERT_EQ(GradientFillPixels(r), 0);
          int32_t differ = 0;
          for (int32_t y = 0; y < p.h; ++y)
            for (int32_t x = 0; x < p.w; ++x)
              differ += at(got, static_cast<size_t>(y) * p.w + x) !=
                        at(whole, static_cast<size_t>(p.y + y) * kSide + p.x + x);
          EXPECT_EQ(differ, 0) << "part " << p.x << "," << p.y << " " << p.w << "x" << p.h;
        }
      }
    }
  }
}

// The same through DrawGradient on a bitmap: a gradient drawn partly off
// the bitmap has, where it shows, the pixels of the one drawn whole.
TEST(GradientFill, ClippedDrawGradientWithUnsortedStopsIsThePartOfTheWhole) {
  const GradientColorStop stops[] = {{0x000000, 0.71}, {0x189E00, 0.44}};
  Bitmap* whole = BitmapNew(150, 150, 0, nullptr);
  Bitmap* part = BitmapNew(80, 90, 0, nullptr);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(part, nullptr);
  for (const int32_t type : {GRADIENT_LINEAR, GRADIENT_RADIAL, GRADIENT_CONICAL}) {
    GradientSpec spec{};
    spec.type = type;
    spec.angle = 30;
    spec.stops = stops;
    spec.stopCount = 2;
    spec.centerX = spec.centerY = 0.5;
    ASSERT_EQ(DrawGradient(whole, 0, 0, 150, 150, &spec), 0);
    struct At {
      int32_t x, y;
    };
    for (const At at : {At{-75, 0}, At{-70, -60}, At{-10, -3}}) {
      ASSERT_EQ(DrawGradient(part, at.x, at.y, 150, 150, &spec), 0);
      int differ = 0;
      // Where the rectangle lies on the part's bitmap.
      for (int32_t y = std::max(0, at.y); y < std::min(90, at.y + 150); ++y)
        for (int32_t x = std::max(0, at.x); x < std::min(80, at.x + 150); ++x)
          differ += BitmapReadPixel(part, x, y, 0) != BitmapReadPixel(whole, x - at.x, y - at.y, 0);
      EXPECT_EQ(differ, 0) << "type " << type << " at " << at.x << "," << at.y;
    }
  }
  BitmapFree(whole);
  BitmapFree(part);
}

// A gradient made ready once gives, a run at a time, exactly the pixels of
// the whole fill: rows in any order, each cut into runs of every length
// with gaps between them, some asked again from further left (the linear
// position then starts its row again), in BGRA32 (with a top byte or'd
// in) and RGB565, for every kind, stops out of order included.
TEST(GradientRows, RunsAreThePixelsOfTheWholeFill) {
  const GradientColorStop five[] = {
      {0xFF0000, 0.9}, {0x00FF00, 0.1}, {0x0000FF, 0.5}, {0xFFFFFF, 0.5}, {0x808080, 0.3}};
  std::vector<GradientSpec> specs = {Linear(0), Linear(90), Linear(30), Linear(217, 0x123456, 0xFEDCBA),
                                     Linear(270)};
  GradientSpec stops = Linear(145);
  stops.stops = five;
  stops.stopCount = 5;
  specs.push_back(stops);
  GradientSpec radial{};
  radial.type = GRADIENT_RADIAL;
  radial.color1 = 0x0000FF;
  radial.color2 = 0xFFFF00;
  radial.centerX = 0.3, radial.centerY = 0.6, radial.param = 0.2;
  specs.push_back(radial);
  GradientSpec conical = radial;
  conical.type = GRADIENT_CONICAL;
  conical.angle = 45;
  conical.param = 0.5;
  specs.push_back(conical);
  conical.stops = five;
  conical.stopCount = 5;
  specs.push_back(conical);
  constexpr int32_t kW = 211, kH = 67;
  uint32_t seed = 7;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (const GradientSpec& spec : specs) {
    SCOPED_TRACE(testing::Message() << "type " << spec.type << " angle " << spec.angle << " stops "
                                    << spec.stopCount);
    std::vector<uint32_t> whole32(kW * kH);
    std::vector<uint16_t> whole16(kW * kH);
    GradientFillRecord all32{whole32.data(), kW, kH, PixelPitch(kW), 4, PIXFMT_BGRA32, 0, 0, &spec};
    GradientFillRecord all16{whole16.data(), kW, kH, PixelPitch(kW), 2, PIXFMT_RGB565, 0, 0, &spec};
    ASSERT_EQ(GradientFillPixels(all32), 0);
    ASSERT_EQ(GradientFillPixels(all16), 0);
    GradientRows rows;
    ASSERT_EQ(rows.Prepare(spec, kW, kH), 0);
    int32_t differ = 0;
    for (int32_t k = 0; k < kH; ++k) {
      // Rows in a scattered order.
      const int32_t y = (k * 29) % kH;
      int32_t x = static_cast<int32_t>(next(3));
      while (x < kW) {
        const int32_t n = std::min<int32_t>(kW - x, 1 + static_cast<int32_t>(next(next(2) ? 4 : 90)));
        uint32_t run32[kW];
        uint16_t run16[kW];
        const uint32_t top = next(2) ? 0xFF000000u : next(256) << 24;
        rows.Run32(y, x, n, run32, top);
        rows.Run16(y, x, n, run16);
        for (int32_t i = 0; i < n; ++i) {
          differ += run32[i] != (whole32[y * kW + x + i] | top);
          differ += run16[i] != whole16[y * kW + x + i];
        }
        // Now and then the same run again, else on past a gap.
        if (next(6) != 0) x += n + static_cast<int32_t>(next(next(2) ? 2 : 40));
      }
    }
    EXPECT_EQ(differ, 0);
  }
  GradientRows rows;
  GradientSpec unknown = Linear(0);
  unknown.type = 7;
  EXPECT_EQ(rows.Prepare(unknown, 10, 10), ERR_WRONGUSAGE);
  EXPECT_EQ(rows.Prepare(Linear(0), 0, 10), ERR_WRONGUSAGE);
}

}  // namespace
}  // namespace qz
