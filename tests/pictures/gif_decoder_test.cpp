// The GIF decoder: frames against ImageMagick's coalescing, disposal and
// clipping against hand-computed canvases, key-frame restarts, transparency
// through the load entry, full code tables without a clear, and LZW streams
// no decoder may accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/gif_decoder.h"
#include "pictures/gif_test_support.h"
#include "pictures/picture_test_support.h"
#include "pictures/pictures.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"

namespace qz {
namespace {

using namespace picturetest;
using giftest::Gif;

class GifDecoderTest : public testing::Test {
 protected:
  GifDecoder* Open(const std::string& bytes, GifOpenOptions options = {}, std::uint32_t* frames = nullptr) {
    const std::string path = dir / ("g" + std::to_string(counter_++) + ".gif");
    testsupport::WriteFile(path, bytes);
    VfsHandle* file = VfsOpen(path.c_str(), FILEMODE_READ | FILEMODE_SEEKREAD, nullptr);
    EXPECT_NE(file, nullptr);
    std::uint32_t w = 0, h = 0;
    return OpenGIFDecoder(file, options, &w, &h, frames);
  }
  // Frame `index` as a vector (empty when the read fails).
  static std::vector<std::uint32_t> Read(GifDecoder* d, int index, std::size_t count,
                                         bool* transparent = nullptr) {
    std::uint32_t* p = ReadGIFFrame(d, index, transparent);
    if (!p) return {};
    std::vector<std::uint32_t> v(p, p + count);
    MemFree(p);
    return v;
  }
  testsupport::TempDir dir{"qzgif"};
  int counter_ = 0;
};

constexpr std::uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF, K = 0x000000;
constexpr std::uint32_t O = 0xFF000000;  // drawn pixels are opaque

TEST_F(GifDecoderTest, DisposalAndClippingGiveHandComputedCanvases) {
  // Screen 4 x 2, background index 3 (white). Frame 0 covers the screen;
  // frame 1 (disposal 2) is 2 x 1 at (1, 0), frame 2 (disposal 3) 2 x 1 at
  // (2, 1); frame 3 (disposal 3) hangs over the right and bottom edges.
  Gif g;
  g.width = 4, g.height = 2, g.background = 3;
  g.palette = {K, R, G, W};
  giftest::Frame f0;
  f0.width = 4, f0.height = 2, f0.indices = {1, 1, 1, 1, 1, 1, 1, 1}, f0.delay = 7;
  giftest::Frame f1;
  f1.left = 1, f1.width = 2, f1.height = 1, f1.indices = {2, 2}, f1.disposal = 2;
  giftest::Frame f2;
  f2.left = 2, f2.top = 1, f2.width = 2, f2.height = 1, f2.indices = {0, 0}, f2.disposal = 3;
  giftest::Frame f3;
  f3.left = 3, f3.top = 1, f3.width = 3, f3.height = 2, f3.indices = {2, 0, 0, 0, 0, 0}, f3.disposal = 3;
  g.frames = {f0, f1, f2, f3};
  std::uint32_t frames = 0;
  GifDecoder* d = Open(giftest::Build(g), {}, &frames);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(frames, 4u);
  EXPECT_EQ(GetGIFFrameDelay(d, 0), 70);
  EXPECT_EQ(GetGIFFrameDelay(d, 1), 0);
  EXPECT_EQ(GetGIFFrameDelay(d, 4), -1);
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(Read(d, 0, 8), (V{O | R, O | R, O | R, O | R, O | R, O | R, O | R, O | R}));
  EXPECT_EQ(Read(d, 1, 8), (V{O | R, O | G, O | G, O | R, O | R, O | R, O | R, O | R}));
  // Disposal 2 filled frame 1's rectangle with the background colour as it is.
  EXPECT_EQ(Read(d, 2, 8), (V{O | R, W, W, O | R, O | R, O | R, O | K, O | K}));
  // Disposal 3 brought frame 2's rectangle back; frame 3 shows one pixel.
  EXPECT_EQ(Read(d, 3, 8), (V{O | R, W, W, O | R, O | R, O | R, O | R, O | G}));
  // A fresh read of frame 3 from the start gives the same canvas.
  EXPECT_EQ(Read(d, 3, 8), (V{O | R, W, W, O | R, O | R, O | R, O | R, O | G}));
  EXPECT_EQ(Read(d, 4, 8), V{});
  CloseGIFDecoder(d);
}

TEST_F(GifDecoderTest, FramesDecodeOnceAndRestartAtKeyFrames) {
  Gif g;
  g.width = 3, g.height = 2;
  g.palette = {K, R, G, B};
  for (int i = 0; i < 8; ++i) {
    giftest::Frame f;
    const bool full = i == 0 || i == 3;
    f.width = full ? 3 : 1, f.height = full ? 2 : 1;
    f.left = full ? 0 : i % 3;
    f.indices.assign(static_cast<std::size_t>(f.width) * f.height, static_cast<std::uint8_t>(1 + i % 3));
    g.frames.push_back(f);
  }
  const std::string bytes = giftest::Build(g);
  GifDecoder* d = Open(bytes);
  ASSERT_NE(d, nullptr);
  std::vector<std::vector<std::uint32_t>> sequential;
  for (int i = 0; i <= 2; ++i) {
    sequential.push_back(Read(d, i, 6));
    EXPECT_EQ(GifFramesDecoded(d), static_cast<std::uint32_t>(i + 1));
  }
  // Frame 5 after frame 2: from key frame 3, three frames.
  const std::vector<std::uint32_t> five = Read(d, 5, 6);
  EXPECT_EQ(GifFramesDecoded(d), 6u);
  GifDecoder* fresh = Open(bytes);
  for (int i = 0; i < 5; ++i) Read(fresh, i, 6);
  EXPECT_EQ(Read(fresh, 5, 6), five);
  CloseGIFDecoder(fresh);
  // Going back to frame 1: restart at key frame 0.
  EXPECT_EQ(Read(d, 1, 6), sequential[1]);
  EXPECT_EQ(GifFramesDecoded(d), 8u);
  CloseGIFDecoder(d);
}

TEST_F(GifDecoderTest, InterlacedEqualsItsTwin) {
  Gif g;
  g.width = 5, g.height = 11;
  g.palette = {K, R, G, B};
  giftest::Frame f;
  f.width = 5, f.height = 11;
  for (int i = 0; i < 55; ++i) f.indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 5) % 4));
  g.frames = {f};
  const std::string flat = giftest::Build(g);
  // Rows 0, 8 / 4 / 2, 6, 10 / 1, 3, 5, 7, 9 in the file.
  giftest::Frame in = f;
  in.interlaced = true;
  in.indices.clear();
  for (int row : {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9})
    in.indices.insert(in.indices.end(), f.indices.begin() + row * 5, f.indices.begin() + row * 5 + 5);
  g.frames = {in};
  Picture a = LoadBytes(flat), b = LoadBytes(giftest::Build(g));
  ASSERT_EQ(a.error, 0);
  ASSERT_EQ(b.error, 0);
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST_F(GifDecoderTest, LzwStringsAcrossRowsAndScreenEdges) {
  // Real LZW data: noise fills the table (so it clears), runs make strings
  // longer than a row, one-pixel rows put whole rows inside one string.
  // Frames wider than the screen, over its edges, off it, interlaced, with a
  // transparent index or a 4-colour local palette are drawn as a per-pixel
  // model of the same frames.
  constexpr int kW = 300, kH = 40;
  Gif g;
  g.width = kW, g.height = kH, g.background = 2;
  for (std::uint32_t i = 0; i < 256; ++i) g.palette.push_back(i * 0x010305u & 0xFFFFFF);
  const std::vector<std::uint32_t> local = {R, G, B, W};
  struct Spec {
    int left, top, width, height;
    bool interlaced, local;
    int transparent, kind;
  };
  const Spec specs[] = {
      {0, 0, kW, kH, false, false, -1, 0},   // noise then runs, full screen
      {7, 3, 1, 37, false, true, -1, 1},     // one pixel wide, local palette
      {250, 25, 90, 30, true, false, 5, 2},  // over the right and bottom edges
      {0, 10, 400, 3, false, false, -1, 1},  // wider than the screen
      {310, 0, 5, 5, false, false, -1, 0},   // off the screen
      {3, 1, 9, 23, true, true, 0, 2},       // interlaced, transparent, local
  };
  auto pattern = [](const Spec& s, int x, int y) -> std::uint8_t {
    const int colours = s.local ? 4 : 256;
    if (s.kind == 0 && y < s.height / 2) {
      std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
      h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
      return static_cast<std::uint8_t>(h % colours);
    }
    if (s.kind == 1) return static_cast<std::uint8_t>(3 % colours);
    return static_cast<std::uint8_t>((x / 7 + y / 3) % colours);
  };
  std::vector<std::uint32_t> model(kW * kH, g.palette[2]);
  std::vector<std::vector<std::uint32_t>> expected;
  for (const Spec& s : specs) {
    giftest::Frame f;
    f.left = s.left, f.top = s.top, f.width = s.width, f.height = s.height;
    f.interlaced = s.interlaced, f.transparent = s.transparent;
    if (s.local) f.localPalette = local;
    const std::vector<std::uint32_t>& palette = s.local ? local : g.palette;
    std::vector<int> rows;
    for (int y = 0; y < s.height; ++y) rows.push_back(y);
    if (s.interlaced) {
      rows.clear();
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < s.height; y += step) rows.push_back(y);
    }
    for (int y : rows)
      for (int x = 0; x < s.width; ++x) {
        const std::uint8_t index = pattern(s, x, y);
        f.indices.push_back(index);
        const int sx = s.left + x, sy = s.top + y;
        if (sx < kW && sy < kH && index != s.transparent) model[sy * kW + sx] = O | palette[index];
      }
    f.raw = giftest::LzwCodes(f.indices, s.local ? 2 : 8);
    g.frames.push_back(f);
    expected.push_back(model);
  }
  std::uint32_t frames = 0;
  GifDecoder* d = Open(giftest::Build(g), {}, &frames);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(frames, std::size(specs));
  for (std::uint32_t i = 0; i < frames; ++i)
    EXPECT_EQ(Read(d, static_cast<int>(i), kW * kH), expected[i]) << "frame " << i;
  CloseGIFDecoder(d);
}

TEST_F(GifDecoderTest, TransparencyThroughTheLoadEntry) {
  Gif g;
  g.width = 2, g.height = 1, g.background = 1;
  g.palette = {R, G};
  giftest::Frame f;
  f.width = 2, f.height = 1, f.indices = {0, 1}, f.transparent = 1;
  g.frames = {f};
  const std::string path = dir / "t.gif";
  testsupport::WriteFile(path, giftest::Build(g));
  Picture q = Query(path);
  EXPECT_EQ(q.error, 0);
  EXPECT_EQ(q.key, 1);
  EXPECT_EQ(q.width, 2u);
  Picture masked = Load(path, 2);
  ASSERT_EQ(masked.error, 0);
  EXPECT_EQ(masked.key, kKeyAlphaMask);
  EXPECT_EQ(masked.pixels, (std::vector<std::uint32_t>{O | R, 0}));
  for (int mode : {0, 1, -1}) {
    Picture plain = Load(path, mode);
    ASSERT_EQ(plain.error, 0);
    EXPECT_EQ(plain.key, kKeyNone);
    EXPECT_EQ(plain.pixels, (std::vector<std::uint32_t>{O | R, G}));  // the background fill shows
  }
}

TEST_F(GifDecoderTest, BadCodeStreamsFailTheFrame) {
  Gif g;
  g.width = 64, g.height = 64;
  g.palette.assign(256, 0x123456);
  giftest::Frame f;
  f.width = 64, f.height = 64, f.codeSize = 8;
  // The first code after a clear must be a literal: 258 and the end code are not.
  for (int bad : {258, 257}) {
    f.raw = {{256, 9}, {bad, 9}, {257, 9}};
    g.frames = {f};
    EXPECT_EQ(Open(giftest::Build(g)), nullptr) << bad;
  }
  // Codes beyond the next free one, code sizes above 8, an end code before
  // the last pixel and data cut short all fail.
  f.raw = {{256, 9}, {1, 9}, {300, 9}};
  g.frames = {f};
  EXPECT_EQ(Open(giftest::Build(g)), nullptr);
  f.raw = {{256, 9}, {1, 9}, {257, 9}};
  g.frames = {f};
  EXPECT_EQ(Open(giftest::Build(g)), nullptr);
  f.raw.clear();
  f.indices.assign(64 * 64, 3);
  f.codeSize = 9;
  g.frames = {f};
  EXPECT_EQ(Open(giftest::Build(g)), nullptr);
  f.codeSize = 8;
  g.frames = {f};
  const std::string whole = giftest::Build(g);
  GifDecoder* whole8 = Open(whole);
  ASSERT_NE(whole8, nullptr);
  CloseGIFDecoder(whole8);
  EXPECT_EQ(LoadBytes(whole.substr(0, whole.size() / 2)).error, ERR_LOADPICTURE2);
  EXPECT_EQ(LoadBytes(whole.substr(0, 11)).error, ERR_LOADPICTURE2);
  // A missing trailer still ends the scan.
  g.trailer = false;
  EXPECT_EQ(LoadBytes(giftest::Build(g)).error, 0);
}

TEST_F(GifDecoderTest, DeferredClearKeepsTheFullTable) {
  // Once the table holds 4096 entries an encoder may go on without a clear
  // code: the codes stay 12 bits wide and add nothing, a clear starts over
  // at 9 bits. Index 0 is red, 1 green.
  Gif g;
  g.width = 64, g.height = 64;
  g.palette.assign(256, 0x123456);
  g.palette[0] = R, g.palette[1] = G;
  giftest::Frame f;
  f.width = 64, f.height = 64, f.codeSize = 8;
  // Each code but the first after a clear adds an entry while there is
  // room; the width grows as the decoder's does.
  giftest::Codes codes;
  int next = 258, width = 9;
  bool first = true;
  auto add = [&](int code) {
    codes.push_back({code, width});
    if (code == 256) {
      next = 258, width = 9, first = true;
      return;
    }
    if (first || next == 4096) {
      first = false;
      return;
    }
    ++next;
    if (next == (1 << width) && next < 4096) ++width;
  };
  add(256);
  // 3839 red pixels fill the table: every entry is "0 0".
  while (next < 4096) add(0);
  ASSERT_EQ(width, 12);
  // With the table full: a literal, the first entry and the last one.
  add(1), add(258), add(4095);
  add(256);
  for (int i = 0; i < 252; ++i) add(1);
  ASSERT_EQ(width, 9);
  add(257);
  f.raw = codes;
  g.frames = {f};
  std::vector<std::uint32_t> want(3839, O | R);
  want.push_back(O | G);
  want.insert(want.end(), 4, O | R);
  want.insert(want.end(), 252, O | G);
  GifDecoder* d = Open(giftest::Build(g));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Read(d, 0, 64 * 64), want);
  CloseGIFDecoder(d);

  // Real data: noise fills the table early and it is never cleared; the
  // same pixels as with the clears of the plain encoder.
  std::vector<std::uint32_t> pixels;
  for (bool defer : {false, true}) {
    const Gif real = giftest::NoiseThenPatternGif(defer);
    if (pixels.empty())
      for (std::uint8_t i : real.frames[0].indices) pixels.push_back(O | real.palette[i]);
    const giftest::Codes& raw = real.frames[0].raw;
    const auto clears = std::count_if(raw.begin(), raw.end(), [](auto c) { return c.first == 256; });
    if (defer)
      ASSERT_EQ(clears, 1);  // the one the data starts with
    else
      ASSERT_GT(clears, 1);
    GifDecoder* d2 = Open(giftest::Build(real));
    ASSERT_NE(d2, nullptr) << defer;
    EXPECT_EQ(Read(d2, 0, 96 * 96), pixels) << defer;
    CloseGIFDecoder(d2);
  }
}

TEST_F(GifDecoderTest, ImageMagickAnimationsEqualCoalesce) {
  QZ_REQUIRE_TOOLS("convert");
  const std::string path = dir / "anim.gif";
  // Full frames with real LZW data, then ImageMagick's own optimised frames.
  ASSERT_TRUE(Make({"convert",
                    "-delay",
                    "7",
                    "-size",
                    "23x17",
                    "gradient:#ff0000-#0000ff",
                    "-size",
                    "23x17",
                    "gradient:#00ff00-#ffff00",
                    "(",
                    "-clone",
                    "0",
                    "-fill",
                    "#ffffff",
                    "-draw",
                    "rectangle 3,4 9,12",
                    ")",
                    "-dispose",
                    "None",
                    "-loop",
                    "0",
                    path}));
  const std::string optimised = dir / "optimised.gif";
  ASSERT_TRUE(Make({"convert", path, "-layers", "Optimize", optimised}));
  for (const std::string& file : {path, optimised}) {
    SCOPED_TRACE(file);
    std::string rgb;
    ASSERT_EQ(test::RunTool({"convert", file, "-coalesce", "-depth", "8", "rgb:-"}, &rgb), 0);
    std::uint32_t frames = 0;
    GifDecoder* d = Open(testsupport::ReadFile(file), {}, &frames);
    ASSERT_NE(d, nullptr);
    const std::size_t frameBytes = 23 * 17 * 3;
    ASSERT_EQ(rgb.size(), frames * frameBytes);
    EXPECT_EQ(GetGIFFrameDelay(d, 1), 70);
    for (std::uint32_t i = 0; i < frames; ++i) {
      const Netpbm ref = ParseNetpbm("P6 23 17 255\n" + rgb.substr(i * frameBytes, frameBytes));
      EXPECT_TRUE(SameRgb(Read(d, static_cast<int>(i), 23 * 17), ref)) << "frame " << i;
    }
    CloseGIFDecoder(d);
  }
}

}  // namespace
}  // namespace qz
