// The GIF writer: the exact blocks it writes, the changed rectangle, round
// trips through our decoder, ImageMagick and giflib, and failed writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "pictures/picture_test_support.h"
#include "pictures/pictures.h"
#include "runtime/errors.h"

namespace qz {
namespace {

using namespace picturetest;

// What a GIF file holds, block by block.
struct GifBlocks {
  std::uint8_t screenFlags = 0;
  std::string globalTable;
  int loopExtensions = 0;
  int loopBeforeFirstImage = -1;  // 1 when it came after the first control extension, before the image
  struct Image {
    int gcePacked = -1, delay = -1, gceIndex = -1;
    int left = 0, top = 0, width = 0, height = 0, packed = 0, codeSize = 0;
  };
  std::vector<Image> images;
  bool trailer = false;
};

// Reads the file in one pass, with `at` as the only cursor. It expects a complete header and whole
// blocks. The fixed header takes 13 bytes, 6 of signature and 7 of screen descriptor, and the
// screen flags sit at byte 10. The walk ends at the trailer or at the first byte that starts no
// known block, so `trailer` stays false when the blocks do not line up.
GifBlocks ParseGif(const std::string& s) {
  GifBlocks g;
  auto u16 = [&](std::size_t at) {
    return static_cast<int>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
  };
  g.screenFlags = static_cast<std::uint8_t>(s[10]);
  std::size_t at = 13;
  if (g.screenFlags & 0x80) {
    // The low three bits give the table size as a power of two: flags of 0xF7 hold 7, so 3 << 8 =
    // 768 bytes for 256 colours.
    const std::size_t n = 3u << ((g.screenFlags & 7) + 1);
    g.globalTable = s.substr(at, n);
    at += n;
  }
  GifBlocks::Image next;
  bool sawGce = false;
  // Must be called with `at` on a length byte. It hops from one length to the next and ends just
  // behind the zero that closes the chain.
  auto skipBlocks = [&]() {
    while (at < s.size() && s[at] != 0) at += static_cast<unsigned char>(s[at]) + 1;
    ++at;
  };
  while (at < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[at++]);
    if (c == ';') {
      g.trailer = true;
      break;
    }
    if (c == '!') {
      const unsigned char label = static_cast<unsigned char>(s[at++]);
      if (label == 0xF9) {
        // `at` still points to the block's length byte, so the fields start one further on. It is
        // left there because skipBlocks below steps over the extension from that same byte.
        next.gcePacked = static_cast<unsigned char>(s[at + 1]);
        next.delay = u16(at + 2);
        next.gceIndex = static_cast<unsigned char>(s[at + 4]);
        sawGce = true;
      } else if (label == 0xFF && s.compare(at + 1, 11, "NETSCAPE2.0") == 0) {
        ++g.loopExtensions;
        // Recorded just while no image has been read. `sawGce` is what tells a loop extension
        // behind the first control extension (1) from one in front of it (0).
        if (g.images.empty()) g.loopBeforeFirstImage = sawGce ? 1 : 0;
      }
      skipBlocks();
    } else if (c == ',') {
      next.left = u16(at), next.top = u16(at + 2), next.width = u16(at + 4), next.height = u16(at + 6);
      next.packed = static_cast<unsigned char>(s[at + 8]);
      at += 9;
      // A local colour table lies between the descriptor and the code size. Without this step its
      // first colour byte would be read as the code size.
      if (next.packed & 0x80) at += 3u << ((next.packed & 7) + 1);
      next.codeSize = static_cast<unsigned char>(s[at++]);
      skipBlocks();
      g.images.push_back(next);
      // Control values belong to the next image alone. The reset makes an image without its own
      // control extension show -1 instead of its predecessor's values.
      next = {};
      sawGce = false;
    } else {
      break;
    }
  }
  return g;
}

class GifWriterTest : public testing::Test {
 protected:
  // Writes the frames and returns the file's bytes.
  std::string Write(int w, int h, const std::vector<GifFrameRequest>& frames) {
    const std::string path = dir / "out.gif";
    GifWriter* writer = nullptr;
    EXPECT_EQ(OpenGIFWriter(path.c_str(), w, h, &writer), 0);
    for (const GifFrameRequest& f : frames) EXPECT_EQ(WriteGIFFrame(writer, f), 0);
    // The close is checked and comes before the file is read back, since it can still report a
    // write error of its own.
    EXPECT_EQ(CloseGIFWriter(writer), 0);
    return testsupport::ReadFile(path);
  }
  testsupport::TempDir dir{"qzgifw"};
};

// The multiplier is odd, so the entries stay distinct modulo 2^24 and two different indices never
// stand for the same colour. Entry 0 is 0x102030, entry 1 is 0x1A2B6B.
std::vector<std::uint32_t> Palette(int colours) {
  std::vector<std::uint32_t> p;
  for (int i = 0; i < colours; ++i)
    p.push_back((static_cast<std::uint32_t>(i) * 0x0A0B3Bu + 0x102030u) & 0xFFFFFF);
  return p;
}

TEST_F(GifWriterTest, WritesTheBlocksAsLaidDown) {
  const int w = 10, h = 6;
  std::vector<std::uint8_t> two(w * h), many(w * h);
  for (int i = 0; i < w * h; ++i)
    two[i] = static_cast<std::uint8_t>(i % 2), many[i] = static_cast<std::uint8_t>(i * 3);
  const std::vector<std::uint32_t> p2 = Palette(2), p200 = Palette(200);
  GifFrameRequest a;
  // The delay is given in milliseconds but stored in hundredths of a second, rounded down: 99
  // becomes 9, and 1234 in the second frame becomes 123.
  a.indices = two.data(), a.palette = p2.data(), a.colours = 2, a.delayMs = 99;
  GifFrameRequest b;
  b.indices = many.data(), b.palette = p200.data(), b.colours = 200, b.delayMs = 1234, b.transparentIndex = 7;
  const std::string bytes = Write(w, h, {a, b});
  ASSERT_EQ(bytes.substr(0, 6), "GIF89a");
  const GifBlocks g = ParseGif(bytes);
  EXPECT_EQ(g.screenFlags, 0xF7);
  ASSERT_EQ(g.globalTable.size(), 768u);
  EXPECT_EQ(g.globalTable, std::string("Amiga rules!") + std::string(756, '\0'));
  EXPECT_EQ(g.loopExtensions, 1);
  EXPECT_EQ(g.loopBeforeFirstImage, 1);
  EXPECT_TRUE(g.trailer);
  ASSERT_EQ(g.images.size(), 2u);
  // 0x80 is a local table with size code 0, thus two colours. The code size is still 2, the
  // smallest that GIF allows.
  EXPECT_EQ(g.images[0].packed, 0x80);
  EXPECT_EQ(g.images[0].codeSize, 2);
  EXPECT_EQ(g.images[0].delay, 9);
  // The disposal method starts at bit 2 and bit 0 says whether the transparent index counts. 4 is
  // disposal 1 without transparency, so the index written next to it has no effect; the second
  // frame's 9 is disposal 2 with transparency.
  EXPECT_EQ(g.images[0].gcePacked, 4);
  EXPECT_EQ(g.images[0].gceIndex, 1);  // the colour count - 1
  // Table sizes are powers of two, so 200 colours take a table of 256: size code 7 and the local
  // flag give 0x87.
  EXPECT_EQ(g.images[1].packed, 0x87);
  EXPECT_EQ(g.images[1].codeSize, 8);
  EXPECT_EQ(g.images[1].delay, 123);
  EXPECT_EQ(g.images[1].gcePacked, 9);
  EXPECT_EQ(g.images[1].gceIndex, 7);
  EXPECT_EQ(g.images[1].width, w);
  EXPECT_EQ(g.images[1].height, h);
}

TEST_F(GifWriterTest, OptimisedFramesWriteTheChangedRectangle) {
  // Width 1 is the case where a two-pixel rectangle would not fit into the picture.
  for (int w : {1, 9}) {
    SCOPED_TRACE(w);
    const int h = 5;
    std::vector<std::uint8_t> first(w * h, 1), changed = first;
    // The last pixel of row 3, index 35 at width 9. The right edge shows that the rectangle's left
    // side moves too.
    changed[3 * w + w - 1] = 2;
    // The same colours under other indices count as unchanged.
    std::vector<std::uint32_t> p = Palette(4), swapped = p;
    // After the swap, index 0 holds the colour that index 1 has in `p`. `renumbered` is all 0 and
    // `first` all 1, so both frames look the same although no index agrees.
    std::swap(swapped[0], swapped[1]);
    std::vector<std::uint8_t> renumbered(w * h, 0);
    GifFrameRequest f;
    f.palette = p.data(), f.colours = 4, f.optimise = true;
    GifFrameRequest a = f, b = f, c = f, d = f;
    a.indices = first.data();
    b.indices = renumbered.data(), b.palette = swapped.data();
    c.indices = changed.data();
    d.indices = changed.data(), d.unchangedTransparent = true;
    // The order matters, as the expected rectangles describe the step from one frame to the next:
    // b repeats a, c changes one pixel, d repeats c.
    const GifBlocks g = ParseGif(Write(w, h, {a, b, c, d}));
    ASSERT_EQ(g.images.size(), 4u);
    EXPECT_EQ(g.images[0].width, w);
    EXPECT_EQ(g.images[0].height, h);
    // Unchanged: a rectangle of two pixels, or one where the picture is one wide.
    EXPECT_EQ(g.images[1].left, 0);
    EXPECT_EQ(g.images[1].width, std::min(2, w));
    EXPECT_EQ(g.images[1].height, 1);
    // One changed pixel: a 1 x 1 rectangle there.
    EXPECT_EQ(g.images[2].left, w - 1);
    EXPECT_EQ(g.images[2].top, 3);
    EXPECT_EQ(g.images[2].width, 1);
    EXPECT_EQ(g.images[2].height, 1);
    EXPECT_EQ(g.images[2].gcePacked, 4);
    // 5 is disposal 1 plus the transparency flag that `unchangedTransparent` asks for. The index
    // is again the colour count less one, 4 - 1 = 3.
    EXPECT_EQ(g.images[3].gcePacked, 5);
    EXPECT_EQ(g.images[3].gceIndex, 3);
  }
}

TEST_F(GifWriterTest, RoundTripsThroughDecoders) {
  const int w = 37, h = 23;
  std::vector<std::vector<std::uint8_t>> frames;
  for (int f = 0; f < 3; ++f) {
    std::vector<std::uint8_t> v(w * h);
    for (int i = 0; i < w * h; ++i)
      v[i] = static_cast<std::uint8_t>((i * (f + 3) + i / w * 7 + (i * i) % 13) % 200);
    frames.push_back(v);
  }
  frames[2] = frames[1];
  // Pixels 40 to 59 are columns 3 to 22 of row 1. The last frame thus differs from the second in
  // part of one row, and a decoder gets the full picture right just by drawing over what is
  // already there.
  for (int i = 40; i < 60; ++i) frames[2][i] = 5;
  const std::vector<std::uint32_t> p = Palette(200);
  std::vector<GifFrameRequest> requests;
  // The requests keep pointers into `frames` and `p`. The loop variable must be a reference, since
  // pointers into a copy would dangle before Write runs.
  for (const auto& v : frames) {
    GifFrameRequest r;
    r.indices = v.data(), r.palette = p.data(), r.colours = 200, r.delayMs = 50, r.optimise = true;
    requests.push_back(r);
  }
  const std::string bytes = Write(w, h, requests);
  const std::string path = dir / "round.gif";
  testsupport::WriteFile(path, bytes);
  auto expected = [&](int f) {
    std::vector<std::uint32_t> v;
    // Our decoder marks drawn pixels as opaque, hence the 0xFF in the top byte.
    for (std::uint8_t i : frames[f]) v.push_back(0xFF000000u | p[i]);
    return v;
  };
  // Our decoder, frame by frame.
  Picture first = Load(path);
  ASSERT_EQ(first.error, 0);
  EXPECT_EQ(first.pixels, expected(0));
  // ImageMagick, coalesced.
  if (test::HaveTool("convert") || test::ToolsRequired()) {
    std::string rgb;
    ASSERT_EQ(test::RunTool({"convert", path, "-coalesce", "-depth", "8", "rgb:-"}, &rgb), 0);
    // Three frames of 37 x 23 pixels at three bytes each, 7659 in all. Coalescing makes each one
    // full size, so a frame can be cut out at a fixed offset.
    ASSERT_EQ(rgb.size(), 3u * w * h * 3);
    for (int f = 0; f < 3; ++f) {
      Netpbm ref =
          ParseNetpbm("P6 37 23 255\n" + rgb.substr(static_cast<std::size_t>(f) * w * h * 3, w * h * 3));
      EXPECT_TRUE(SameRgb(expected(f), ref)) << "frame " << f;
    }
  }
  // giflib's gif2rgb draws every image onto one screen: the last frame.
  QZ_REQUIRE_TOOLS("gif2rgb");
  const std::string out = dir / "gif2rgb.rgb";
  ASSERT_EQ(test::RunTool({"gif2rgb", "-1", "-o", out, path}), 0);
  const std::string raw = testsupport::ReadFile(out);
  ASSERT_GE(raw.size(), static_cast<std::size_t>(w * h * 3));
  EXPECT_TRUE(SameRgb(expected(2), ParseNetpbm("P6 37 23 255\n" + raw.substr(0, w * h * 3))));
}

TEST_F(GifWriterTest, FailedWritesAreReported) {
  GifWriter* writer = nullptr;
  const std::string missing = dir / "no/such.gif";
  EXPECT_EQ(OpenGIFWriter(missing.c_str(), 4, 4, &writer), ERR_WRITEFILE);
  EXPECT_STREQ(GetErrorDetail(), missing.c_str());
  EXPECT_EQ(writer, nullptr);
  // A device that takes nothing: the frames or the close report it.
  ASSERT_EQ(OpenGIFWriter("/dev/full", 300, 300, &writer), 0);
  // Noise compresses badly, so the frame gives the writer plenty of bytes to put out.
  std::vector<std::uint8_t> noise(300 * 300);
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  const std::vector<std::uint32_t> p = Palette(256);
  GifFrameRequest f;
  f.indices = noise.data(), f.palette = p.data(), f.colours = 256;
  const int frameError = WriteGIFFrame(writer, f);
  // Runs even when the frame has failed. If the data was still held back at that point, this is
  // where the error shows.
  const int closeError = CloseGIFWriter(writer);
  EXPECT_TRUE(frameError == ERR_WRITE || closeError == ERR_WRITE || closeError == ERR_CLOSEFILE)
      << frameError << " " << closeError;
}

}  // namespace
}  // namespace qz
