// AVI frames against the reference tools: Motion-JPEG chunks as djpeg
// decodes them, uncompressed frames as ffmpeg renders the same source. A
// small AVI builder in the test gives the files no encoder writes: frames
// without Huffman tables, "AVI1" markers, no index or a bad one.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "media/anim_test_support.h"
#include "media/avi_reader.h"
#include "pictures/picture_test_support.h"
#include "platform/linux/files.h"
#include "runtime/chunk_names.h"
#include "runtime/vfs.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using picturetest::Netpbm;
using testsupport::ReadFile;
using testsupport::TempDir;

using animtest::AviSpec;
using animtest::BuildAvi;
using animtest::Spec;

// Reads every frame of a memory AVI, and the facts.
struct Read {
  bool open = false;
  std::uint32_t width = 0, height = 0, frames = 0;
  bool indexed = false;
  std::vector<std::vector<std::uint32_t>> pixels;  // empty for a failed frame
};
Read ReadAll(const std::string& bytes, const std::vector<int>& order = {}) {
  Read out;
  MemoryFileName name;
  MakeMemoryFileName(&name, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  VfsHandle* file = VfsOpen(name.name, FILEMODE_READ, nullptr);
  AviReader* r = file ? OpenAVIReader(file, &out.width, &out.height, &out.frames) : nullptr;
  if (!r) return out;
  out.open = true;
  out.indexed = AviHasIndex(r);
  std::vector<int> wanted = order;
  if (wanted.empty())
    for (std::uint32_t k = 0; k < out.frames; ++k) wanted.push_back(static_cast<int>(k));
  for (int k : wanted) {
    std::uint32_t* p = ReadAVIFrame(r, k);
    out.pixels.emplace_back();
    if (p) out.pixels.back().assign(p, p + std::size_t{out.width} * out.height);
    MemFree(p);
  }
  EXPECT_EQ(GetAVIFrameDelay(r, 0), 0);
  CloseAVIReader(r);
  return out;
}

class AviReaderTest : public testing::Test {
 protected:
  void SetUp() override { QZ_REQUIRE_TOOLS("ffmpeg", "djpeg"); }

  // The test source, 5 frames of 64 x 48 (or `size`) at 5 frames/s.
  std::vector<std::string> Source(const std::vector<std::string>& output, const std::string& size = "64x48") {
    std::vector<std::string> args = {
        "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=5:duration=1"};
    args.insert(args.end(), output.begin(), output.end());
    return args;
  }
  // The Motion-JPEG chunks of an AVI, as ffmpeg copies them out.
  std::vector<std::string> Chunks(const std::string& avi) {
    const std::string pattern = dir_ / "chunk%03d.jpg";
    EXPECT_TRUE(picturetest::Make(
        {"ffmpeg", "-v", "error", "-y", "-i", avi, "-c:v", "copy", "-f", "image2", pattern}));
    std::vector<std::string> chunks;
    for (int k = 1;; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "chunk%03d.jpg", k);
      if (!testsupport::Exists(dir_ / name)) break;
      chunks.push_back(ReadFile(dir_ / name));
    }
    return chunks;
  }
  Netpbm Djpeg(const std::string& jpeg) {
    const std::string path = dir_ / "ref.jpg";
    testsupport::WriteFile(path, jpeg);
    return picturetest::RunToNetpbm({"djpeg", "-ppm", path});
  }
  TempDir dir_;
};

TEST_F(AviReaderTest, MotionJpegFramesAreTheChunksAsDjpegDecodesThem) {
  const std::string avi = dir_ / "a.avi";
  ASSERT_TRUE(picturetest::Make(Source({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1",
                                        "-c:v", "mjpeg", "-huffman", "default", "-c:a", "pcm_s16le", avi})));
  const std::vector<std::string> chunks = Chunks(avi);
  ASSERT_EQ(chunks.size(), 5u);
  // In order, past the end to frame 0, and back through the index.
  Read r = ReadAll(ReadFile(avi), {0, 1, 2, 3, 4, 0, 3, 1});
  ASSERT_TRUE(r.open);
  EXPECT_EQ(r.width, 64u);
  EXPECT_EQ(r.height, 48u);
  EXPECT_EQ(r.frames, 5u);
  EXPECT_TRUE(r.indexed);
  const int order[] = {0, 1, 2, 3, 4, 0, 3, 1};
  for (std::size_t i = 0; i < r.pixels.size(); ++i)
    EXPECT_TRUE(picturetest::SameRgb(r.pixels[i], Djpeg(chunks[order[i]]))) << "read " << i;

  // The same chunks in files no encoder writes.
  auto stripTables = [](std::string j) {
    for (std::size_t at = 2; at + 4 <= j.size() && static_cast<unsigned char>(j[at]) == 0xFF;) {
      const std::size_t len =
          2 + (static_cast<unsigned char>(j[at + 2]) << 8 | static_cast<unsigned char>(j[at + 3]));
      if (static_cast<unsigned char>(j[at + 1]) == 0xDA) break;
      if (static_cast<unsigned char>(j[at + 1]) == 0xC4)
        j.erase(at, len);
      else
        at += len;
    }
    return j;
  };
  std::vector<std::string> bare, avi1;
  for (const std::string& c : chunks) {
    bare.push_back(stripTables(c));
    ASSERT_EQ(bare.back().find("\xFF\xC4"), std::string::npos);
    std::string marked = c;
    const std::size_t app0 = marked.find("JFIF");
    if (app0 == 6)
      marked.replace(6, 4, "AVI1");
    else
      marked.insert(2, std::string("\xFF\xE0\x00\x10"
                                   "AVI1\0\x01\x01\0\0\x01\0\x01\0\0",
                                   18));
    avi1.push_back(marked);
  }
  struct Case {
    const char* name;
    AviSpec spec;
    bool indexed;
  };
  std::vector<Case> cases;
  cases.push_back({"no tables", Spec(64, 48, "MJPG", 24, bare), true});
  cases.push_back({"AVI1", Spec(64, 48, "mjpg", 24, avi1), true});
  cases.push_back({"no idx1", Spec(64, 48, "MJPG", 24, chunks), false});
  cases.back().spec.idx1 = false;
  cases.push_back({"bad index entry", Spec(64, 48, "MJPG", 24, chunks), false});
  cases.back().spec.audio = true;
  cases.back().spec.badIndexId = "05dc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read got = ReadAll(BuildAvi(c.spec), {0, 1, 2, 3, 4, 0, 2});
    ASSERT_TRUE(got.open);
    EXPECT_EQ(got.indexed, c.indexed);
    const int again[] = {0, 1, 2, 3, 4, 0, 2};
    for (std::size_t i = 0; i < got.pixels.size(); ++i)
      EXPECT_TRUE(picturetest::SameRgb(got.pixels[i], Djpeg(chunks[again[i]]))) << "read " << i;
  }
}

// Rows of width x 3 bytes are stored padded to 4 bytes (ffmpeg pads them as
// every DIB writer does): widths whose rows need no padding, 2 bytes and 1.
TEST_F(AviReaderTest, UncompressedFramesAreExact) {
  for (const auto& [w, h] : {std::pair{64, 48}, std::pair{30, 20}, std::pair{13, 7}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string avi = dir_ / ("raw" + size + ".avi"), rgb = dir_ / ("frames" + size + ".rgb");
    ASSERT_TRUE(picturetest::Make(Source(
        {"-c:v", "rawvideo", "-pix_fmt", "bgr24", "-vf", "vflip", "-flipped_raw_rgb", "1", avi}, size)));
    ASSERT_TRUE(picturetest::Make(Source({"-f", "rawvideo", "-pix_fmt", "rgb24", rgb}, size)));
    const std::string ref = ReadFile(rgb);
    const std::size_t pixels = std::size_t(w) * h;
    ASSERT_EQ(ref.size(), 5u * pixels * 3);
    Read r = ReadAll(ReadFile(avi), {0, 1, 2, 3, 4, 2});
    ASSERT_TRUE(r.open);
    ASSERT_EQ(r.frames, 5u);
    const int order[] = {0, 1, 2, 3, 4, 2};
    for (std::size_t i = 0; i < r.pixels.size(); ++i) {
      ASSERT_EQ(r.pixels[i].size(), pixels) << i;
      std::size_t differ = 0;
      for (std::size_t p = 0; p < pixels; ++p) {
        const unsigned char* px =
            reinterpret_cast<const unsigned char*>(ref.data()) + (order[i] * pixels + p) * 3;
        differ += r.pixels[i][p] != ((std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2]);
      }
      EXPECT_EQ(differ, 0u) << "read " << i;
    }
  }
}

TEST_F(AviReaderTest, FilesTheReaderRefuses) {
  const std::string frame(8 * 4 * 3, '\x40');
  const std::string jpeg = "\xFF\xD8\xFF\xD9";
  struct Case {
    const char* name;
    AviSpec spec;
    bool opens;
  };
  std::vector<Case> cases = {
      {"raw 24-bit", Spec(8, 4, "DIB ", 24, {frame, frame}), true},
      {"raw 16-bit", Spec(8, 4, "DIB ", 16, {frame}), false},
      {"no frames", Spec(8, 4, "DIB ", 24, {frame}), false},
      {"unknown codec", Spec(8, 4, "XVID", 24, {frame}), false},
      {"no size", Spec(0, 4, "DIB ", 24, {frame}), false},
  };
  cases[2].spec.totalFrames = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(BuildAvi(c.spec)).open, c.opens);
  }
  // Frames that do not decode fail one by one; a frame that claims more than
  // the file holds, and a JPEG larger than the frame buffer, are read safely.
  std::string big(64 * 1024, '\0');
  big[0] = '\xFF', big[1] = '\xD8';
  AviSpec bad = Spec(8, 4, "MJPG", 24, {jpeg, "not a jpeg", big});
  Read r = ReadAll(BuildAvi(bad));
  ASSERT_TRUE(r.open);
  for (const auto& p : r.pixels) EXPECT_TRUE(p.empty());
  AviSpec wrongSize = Spec(8, 4, "DIB ", 24, {frame.substr(3), frame});
  r = ReadAll(BuildAvi(wrongSize));
  ASSERT_TRUE(r.open);
  EXPECT_TRUE(r.pixels[0].empty());
  EXPECT_EQ(r.pixels[1].size(), 32u);
  std::string cut = BuildAvi(Spec(8, 4, "DIB ", 24, {frame, frame}));
  EXPECT_FALSE(ReadAll(cut.substr(0, 100)).open);
}

// A frame whose header segments end one byte before the chunk does, on a
// 0xFF: the look for the scan marker after it must stay inside the chunk
// (the sanitizer build catches a read past it).
TEST(AviReaderBounds, SegmentsEndingOneByteShortOfTheChunk) {
  const std::string frame("\xFF\xD8\xFF\xE0\x00\x02\xFF", 7);
  AviSpec spec = Spec(8, 8, "MJPG", 24, {frame, frame + '\xD9'});
  spec.idx1 = false;
  Read r = ReadAll(BuildAvi(spec));
  ASSERT_TRUE(r.open);
  ASSERT_EQ(r.pixels.size(), 2u);
  for (const auto& p : r.pixels) EXPECT_TRUE(p.empty());
}

}  // namespace
}  // namespace qz
