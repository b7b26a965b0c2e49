#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/pixel_loops.h"
#include "raster_test_util.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

constexpr uint32_t kBorder = 0x000000, kFill = 0xFF0000, kOpen = 0xFFFFFF;

using Span = std::tuple<int32_t, int32_t, int32_t>;

// The recursive fill as the model: span, then the row above, then the row
// below, runs from left to right.
struct RecursiveModel {
  std::vector<uint32_t>& px;
  int32_t w, h;
  std::vector<Span> spans;
  uint32_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * w + x]; }
  bool open(int32_t x, int32_t y) { return at(x, y) != kBorder && at(x, y) != kFill; }
  void Fill(int32_t x, int32_t y) {
    if (x < 0 || x >= w || y < 0 || y >= h || at(x, y) == kBorder) return;
    int32_t l = x, r = x;
    at(x, y) = kFill;
    while (l - 1 >= 0 && at(l - 1, y) != kBorder) at(--l, y) = kFill;
    while (r + 1 < w && at(r + 1, y) != kBorder) at(++r, y) = kFill;
    spans.emplace_back(y, l, r);
    if (y > 0) Scan(y - 1, l, r);
    if (y < h - 1) Scan(y + 1, l, r);
  }
  void Scan(int32_t row, int32_t l, int32_t r) {
    bool inRun = false;
    for (int32_t i = l; i <= r; ++i) {
      if (open(i, row)) {
        if (!inRun) {
          inRun = true;
          Fill(i, row);
        }
      } else {
        inRun = false;
      }
    }
  }
};

void Record(void* user, int32_t y, int32_t l, int32_t r) {
  static_cast<std::vector<Span>*>(user)->emplace_back(y, l, r);
}

TEST(FloodFill, VisitsSpansInTheOrderOfTheRecursiveFill) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    test::Rng rng(seed);
    const int32_t w = 48, h = 40;
    std::vector<uint32_t> img(static_cast<size_t>(w) * h);
    for (auto& p : img) {
      const uint32_t v = rng.Next() % 100;
      p = v < 30 ? kBorder : (v < 35 ? kFill : kOpen);
    }
    img[static_cast<size_t>(20) * w + 20] = kOpen;
    std::vector<uint32_t> model = img;
    RecursiveModel m{model, w, h, {}};
    m.Fill(20, 20);
    std::vector<Span> spans;
    FloodRecord r{img.data(), w, h, PixelPitch(w), kBorder, kFill, 0, 0};
    ASSERT_EQ(FloodFillTraced32(r, 20, 20, 0xFFFFFF, Record, &spans), 0);
    EXPECT_EQ(spans, m.spans) << "seed " << seed;
    EXPECT_EQ(img, model) << "seed " << seed;
  }
}

TEST(FloodFill, LargeMazeFillsEveryPassageWithoutExhaustingTheStack) {
  // A perfect maze of 1023 x 1023 cells (2047 x 2047 pixels): one connected
  // passage system with about half a million spans, far deeper than a
  // recursive fill could go on a thread stack.
  const int32_t cells = 1023, w = 2 * cells + 1, h = w;
  std::vector<uint32_t> img(static_cast<size_t>(w) * h, kBorder);
  auto at = [&](int32_t x, int32_t y) -> uint32_t& { return img[static_cast<size_t>(y) * w + x]; };
  std::vector<uint8_t> seen(static_cast<size_t>(cells) * cells, 0);
  std::vector<std::pair<int32_t, int32_t>> stack{{0, 0}};
  seen[0] = 1;
  at(1, 1) = kOpen;
  test::Rng rng(42);
  while (!stack.empty()) {
    auto [cx, cy] = stack.back();
    std::pair<int32_t, int32_t> next[4];
    int n = 0;
    const int32_t dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
    for (int d = 0; d < 4; ++d) {
      const int32_t nx = cx + dx[d], ny = cy + dy[d];
      if (nx >= 0 && ny >= 0 && nx < cells && ny < cells && !seen[static_cast<size_t>(ny) * cells + nx])
        next[n++] = {nx, ny};
    }
    if (n == 0) {
      stack.pop_back();
      continue;
    }
    auto [nx, ny] = next[rng.Next() % n];
    seen[static_cast<size_t>(ny) * cells + nx] = 1;
    at(cx + nx + 1, cy + ny + 1) = kOpen;  // the wall between
    at(2 * nx + 1, 2 * ny + 1) = kOpen;
    stack.emplace_back(nx, ny);
  }
  std::vector<uint32_t> before = img;
  FloodRecord r{img.data(), w, h, PixelPitch(w), kBorder, kFill, 0, 0};
  ASSERT_EQ(FloodFill32(r, 1, 1, 0xFFFFFF), 0);
  for (size_t i = 0; i < img.size(); ++i)
    ASSERT_EQ(img[i], before[i] == kBorder ? kBorder : kFill) << "pixel " << i;
}

TEST(FloodFill, StartsAndStopsAsSpecified) {
  const int32_t w = 6, h = 3;
  // Row 1: open, fill, open | border | open open.
  std::vector<uint32_t> img = {kOpen, kOpen, kOpen, kBorder, kOpen, kOpen,  //
                               kOpen, kFill, kOpen, kBorder, kOpen, kOpen,  //
                               kOpen, kOpen, kOpen, kBorder, kOpen, kOpen};
  FloodRecord r{img.data(), w, h, PixelPitch(w), kBorder, kFill, 0, 0};
  std::vector<uint32_t> copy = img;
  FloodFill32(r, 3, 1, 0xFFFFFF);
  EXPECT_EQ(img, copy) << "starting on a border pixel changes nothing";
  FloodFill32(r, -1, 1, 0xFFFFFF);
  FloodFill32(r, 6, 1, 0xFFFFFF);
  FloodFill32(r, 0, 3, 0xFFFFFF);
  EXPECT_EQ(img, copy) << "outside the area nothing happens";

  // Starting on a pixel that already has the fill colour fills its span
  // (the stop test is the border only) but does not spread through
  // neighbouring fill-coloured pixels: the open row below them stays.
  std::vector<uint32_t> three = {kFill, kFill, kOpen, kBorder, kOpen,  //
                                 kFill, kFill, kFill, kBorder, kOpen,  //
                                 kOpen, kOpen, kOpen, kBorder, kOpen};
  FloodRecord r2{three.data(), 5, 3, PixelPitch(5), kBorder, kFill, 0, 0};
  FloodFill32(r2, 0, 0, 0xFFFFFF);
  EXPECT_EQ(three, (std::vector<uint32_t>{kFill, kFill, kFill, kBorder, kOpen,  //
                                          kFill, kFill, kFill, kBorder, kOpen,  //
                                          kOpen, kOpen, kOpen, kBorder, kOpen}));

  // The area's left and top limit the fill; 16-bit fills compare whole words.
  std::vector<uint16_t> p16(16, 0x1111);
  FloodRecord r16{p16.data(), 2, 2, PixelPitch(4), 0x0000, 0xFFFF, 1, 1};
  FloodFill16(r16, 1, 1);
  EXPECT_EQ(p16, (std::vector<uint16_t>{0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0xFFFF, 0xFFFF, 0x1111,
                                        0x1111, 0xFFFF, 0xFFFF, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111}));
}

TEST(FloodFill, CompareMaskIgnoresTheAlphaByteOfLayouts11And12) {
  // Layout 11 keeps alpha in the low byte: 0xFFFFFF00 compares the colour.
  std::vector<uint32_t> img = {0x00000055, 0xFFFFFF77, 0xFFFFFF12, 0x00000099};
  FloodRecord r{img.data(), 4, 1, PixelPitch(4), 0x00000000, 0x0000FF00, 0, 0};
  FloodFill32(r, 1, 0, 0xFFFFFF00);
  EXPECT_EQ(img, (std::vector<uint32_t>{0x00000055, 0x0000FF00, 0x0000FF00, 0x00000099}));
}

TEST(FloodFill, ReportsMemoryFailureOfTheSpanStack) {
  std::vector<uint32_t> img(16, kOpen);
  FloodRecord r{img.data(), 4, 4, PixelPitch(4), kBorder, kFill, 0, 0};
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  const int rc = FloodFill32(r, 0, 0, 0xFFFFFF);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(rc, ERR_MEM);
}

TEST(FloodFill, EveryAllocationFailureOfTheSpanStackIsReported) {
  // A comb of open columns makes the span stack grow past its first block.
  const int32_t w = 64, h = 64;
  std::vector<uint32_t> img(size_t(w) * h, kOpen);
  for (int32_t y = 1; y < h; ++y)
    for (int32_t x = 1; x < w; x += 2) img[size_t(y) * w + x] = kBorder;
  EXPECT_GT(test::SweepAllocationFailures(
                [&] {
                  std::vector<uint32_t> work = img;
                  FloodRecord r{work.data(), w, h, PixelPitch(w), kBorder, kFill, 0, 0};
                  return FloodFill32(r, 0, 0, 0xFFFFFF);
                },
                {ERR_MEM}),
            0);
}

}  // namespace
}  // namespace qz
