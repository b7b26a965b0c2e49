#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/memory.h"
#include "media/iff_anim.h"
#include "media/anim_test_support.h"
#include "pictures/picture_test_support.h"
#include "platform/linux/files.h"
#include "runtime/chunk_names.h"
#include "runtime/vfs.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using animtest::AnimSpec;

// A frame as the reader delivers it.
struct Frame {
  bool ok = false;
  bool mask = false;
  std::vector<std::uint32_t> pixels;
};

class Reader {
 public:
  explicit Reader(const std::string& bytes, int deinterlace = DEINTERLACE_DEFAULT, bool mask = false)
      : bytes_(bytes) {
    MakeMemoryFileName(&name_, bytes_.data(), static_cast<std::uint32_t>(bytes_.size()));
    VfsHandle* file = VfsOpen(name_.name, FILEMODE_READ, nullptr);
    if (file) decoder_ = OpenIFFAnim(file, deinterlace, &width, &height, &frames, mask);
  }
  ~Reader() { CloseIFFAnim(decoder_); }
  bool open() const { return decoder_ != nullptr; }
  Frame Read(int index) {
    Frame f;
    std::uint32_t* p = ReadIFFAnimFrame(decoder_, index, &f.mask);
    if (!p) return f;
    f.ok = true;
    f.pixels.assign(p, p + std::size_t{width} * height);
    MemFree(p);
    return f;
  }
  IffAnimDecoder* decoder() { return decoder_; }
  std::uint32_t width = 0, height = 0, frames = 0;

 private:
  std::string bytes_;
  MemoryFileName name_;
  IffAnimDecoder* decoder_ = nullptr;
};

// Frame k as the picture loader reads the same planes from a plain ILBM.
std::vector<std::uint32_t> Reference(const AnimSpec& a, std::size_t k) {
  const std::string ilbm = animtest::FrameIlbm(a, k);
  MemoryFileName name;
  MakeMemoryFileName(&name, ilbm.data(), static_cast<std::uint32_t>(ilbm.size()));
  picturetest::Picture p = picturetest::LoadName(name.name);
  EXPECT_EQ(p.error, 0);
  return p.pixels;
}

// Frames that change in every way the encoders have an op for: scattered
// pixels, runs of one value down a column, whole rows, and frames that go
// back to an earlier picture.
AnimSpec Moving(std::uint32_t width, std::uint32_t height, int planes, int frames) {
  AnimSpec a;
  a.width = width, a.height = height, a.planes = planes;
  for (int i = 0; i < (1 << planes); ++i)
    a.palette.push_back(0x010203u * static_cast<std::uint32_t>(i * 7 + 3) ^ (i << 20));
  std::uint32_t seed = 12345;
  std::vector<std::uint8_t> f(width * height);
  for (auto& v : f)
    v = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16) & ((1 << planes) - 1);
  a.frames.push_back(f);
  for (int k = 1; k < frames; ++k) {
    for (int n = 0; n < 20; ++n) {
      seed = seed * 1103515245 + 12345;
      f[(seed >> 8) % f.size()] = static_cast<std::uint8_t>(seed >> 24) & ((1 << planes) - 1);
    }
    const std::uint32_t x = (k * 13) % width;
    for (std::uint32_t y = 1; y + 1 < height; ++y)
      f[y * width + x] = static_cast<std::uint8_t>(k & ((1 << planes) - 1));
    for (std::uint32_t x2 = 0; x2 < width; ++x2)
      f[(k % height) * width + x2] = static_cast<std::uint8_t>(x2 % 3);
    a.frames.push_back(k == 3 ? a.frames[1] : f);
  }
  return a;
}

TEST(IffAnim, EveryDeltaModeGivesTheEncodedFrames) {
  struct Case {
    const char* name;
    int operation, interleave;
    bool longUnits;
    std::uint32_t width;
  };
  const Case cases[] = {
      {"5 two back", 5, 0, false, 40},
      {"5 xor previous", 5, 1, false, 40},
      {"7 short", 7, 0, false, 64},
      {"7 long", 7, 0, true, 64},
      {"8 short", 8, 0, false, 64},
      {"8 long", 8, 0, true, 64},
      {"8 long trailing word", 8, 0, true, 48},
      {"100", 100, 0, false, 64},
      {"101", 101, 1, false, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnimSpec a = Moving(c.width, 12, 3, 6);
    a.operation = c.operation, a.interleave = c.interleave, a.longUnits = c.longUnits;
    Reader r(animtest::EncodeAnim(a));
    ASSERT_TRUE(r.open());
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, 12u);
    ASSERT_EQ(r.frames, a.frames.size());  // no DPAN: counted from the FORMs
    for (std::size_t k = 0; k < a.frames.size(); ++k) {
      Frame f = r.Read(static_cast<int>(k));
      ASSERT_TRUE(f.ok) << k;
      EXPECT_FALSE(f.mask);
      EXPECT_EQ(f.pixels, Reference(a, k)) << "frame " << k;
    }
    // The frame after the last is frame 0 again, then the next one.
    EXPECT_EQ(r.Read(0).pixels, Reference(a, 0));
    EXPECT_EQ(r.Read(1).pixels, Reference(a, 1));
  }
}

TEST(IffAnim, HalfBriteAndHamFramesMatchTheirPictures) {
  for (std::uint32_t camg : {0x80u, 0x800u}) {
    SCOPED_TRACE(camg);
    AnimSpec a = Moving(32, 8, 6, 4);
    a.camg = camg;
    a.palette.resize(camg == 0x80 ? 32 : 16);
    Reader r(animtest::EncodeAnim(a));
    ASSERT_TRUE(r.open());
    for (std::size_t k = 0; k < a.frames.size(); ++k)
      EXPECT_EQ(r.Read(static_cast<int>(k)).pixels, Reference(a, k)) << k;
  }
}

TEST(IffAnim, SeekingBackReplaysFromTheFirstPictureAndDelaysAreSixtieths) {
  AnimSpec a = Moving(32, 8, 2, 6);
  a.relativeTime = 6;
  Reader r(animtest::EncodeAnim(a));
  ASSERT_TRUE(r.open());
  for (int k = 0; k <= 4; ++k) ASSERT_TRUE(r.Read(k).ok);
  EXPECT_EQ(IffAnimDeltasApplied(r.decoder()), 4u);  // one per frame
  EXPECT_EQ(r.Read(1).pixels, Reference(a, 1));
  EXPECT_EQ(IffAnimDeltasApplied(r.decoder()), 5u);
  EXPECT_EQ(r.Read(5).pixels, Reference(a, 5));  // forward from 1: four more
  EXPECT_EQ(IffAnimDeltasApplied(r.decoder()), 9u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(GetIFFAnimDelay(r.decoder(), k), 100) << k;
  EXPECT_FALSE(r.Read(6).ok);
  EXPECT_FALSE(r.Read(-1).ok);
}

// Each frame's delay comes from the ANHD of the FORM that makes it, and is
// known from the open on: a disk-based anim asks before reading the frame,
// an in-memory one before decoding it.
TEST(IffAnim, EveryFrameHasItsOwnDelayFromTheOpen) {
  struct Case {
    int operation;
    bool dpan;
  };
  for (Case c : {Case{5, false}, Case{5, true}, Case{8, false}, Case{101, false}}) {
    AnimSpec a = Moving(32, 4, 2, 4);
    a.operation = c.operation, a.dpan = c.dpan;
    a.frameTimes = {6, 12, 3, 7};
    a.relativeTime = 30;  // the two loop deltas of modes 100 and 101
    Reader r(animtest::EncodeAnim(a));
    ASSERT_TRUE(r.open()) << c.operation;
    ASSERT_EQ(r.frames, 4u);
    const int want[] = {100, 200, 50, 116};
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(GetIFFAnimDelay(r.decoder(), k), want[k]) << c.operation << " " << k;
    // Reading the frames (and wrapping) leaves them as they were.
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(r.Read(k).ok);
    ASSERT_TRUE(r.Read(1).ok);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(GetIFFAnimDelay(r.decoder(), k), want[k]) << c.operation << " " << k;
  }
}

TEST(IffAnim, FrameCountComesFromDpanOrTheForms) {
  AnimSpec a = Moving(32, 4, 1, 5);
  a.dpan = true;
  a.frames.resize(5);
  std::string bytes = animtest::EncodeAnim(a);
  EXPECT_EQ(Reader(bytes).frames, 5u);
  // Modes 100 and 101 end with two deltas back to the start that are no frames.
  a.dpan = false;
  a.operation = 101;
  EXPECT_EQ(Reader(animtest::EncodeAnim(a)).frames, 5u);
  a.operation = 5;
  EXPECT_EQ(Reader(animtest::EncodeAnim(a)).frames, 5u);
}

TEST(IffAnim, MaskingTwoClearsTheTransparentColour) {
  AnimSpec a = Moving(16, 4, 2, 2);
  a.masking = 2, a.transparent = 1;
  Reader r(animtest::EncodeAnim(a), DEINTERLACE_DEFAULT, true);
  ASSERT_TRUE(r.open());
  for (int k = 0; k < 2; ++k) {
    Frame f = r.Read(k);
    ASSERT_TRUE(f.ok);
    EXPECT_TRUE(f.mask);
    const auto ref = Reference(a, k);
    for (std::size_t i = 0; i < ref.size(); ++i) {
      const bool clear = a.frames[k][i] == 1;
      ASSERT_EQ(f.pixels[i], (ref[i] & 0xFFFFFF) | (clear ? 0 : 0xFF000000u)) << i;
    }
  }
  // Without the request the alpha bytes stay 0.
  Reader plain(animtest::EncodeAnim(a));
  Frame f = plain.Read(0);
  EXPECT_FALSE(f.mask);
  EXPECT_EQ(f.pixels, Reference(a, 0));
}

TEST(IffAnim, InterlacedDeltasRepairTheOtherField) {
  // Each delta changes one field only: even rows, then odd rows.
  AnimSpec a;
  a.width = 16, a.height = 5, a.planes = 2, a.operation = 101, a.interlaced = true, a.interleave = 1;
  a.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  std::vector<std::uint8_t> f(16 * 5, 0);
  a.frames.push_back(f);
  for (int k = 1; k < 4; ++k) {
    for (std::uint32_t y = (k & 1) ? 0 : 1; y < 5; y += 2)
      for (int x = 0; x < 16; ++x) f[y * 16 + x] = static_cast<std::uint8_t>(k);
    a.frames.push_back(f);
  }
  const std::string bytes = animtest::EncodeAnim(a);
  // The first delta changed row 0 first (an even row): odd frames keep the
  // even field, even frames the odd one. Line doubling rebuilds the other
  // field from its neighbour (an odd height's last row stays).
  const std::vector<std::vector<int>> doubled = {
      {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {2, 2, 2, 2, 1}, {3, 3, 3, 3, 3}};
  Reader dbl(bytes, DEINTERLACE_DOUBLE);
  ASSERT_TRUE(dbl.open());
  ASSERT_EQ(dbl.frames, 4u);
  for (int k = 0; k < 4; ++k) {
    Frame got = dbl.Read(k);
    ASSERT_TRUE(got.ok) << k;
    for (std::uint32_t y = 0; y < 5; ++y)
      EXPECT_EQ(got.pixels[y * 16 + 7], a.palette[doubled[k][y]]) << "frame " << k << " row " << y;
  }
  // Repair from the previous field gives back what was encoded here.
  Reader def(bytes, DEINTERLACE_DEFAULT);
  ASSERT_TRUE(def.open());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(def.Read(k).pixels, Reference(a, k)) << k;
}

std::string Truncated(std::string s, std::size_t n) { return s.substr(0, n); }

TEST(IffAnim, BadFilesFailAtOpenOrAtTheFrame) {
  AnimSpec a = Moving(32, 6, 3, 4);
  const std::string good = animtest::EncodeAnim(a);
  {
    AnimSpec b = a;
    b.operation = 74;
    EXPECT_FALSE(Reader(animtest::EncodeAnim(b)).open());
  }
  {
    std::string nine = good;
    const std::size_t bmhd = nine.find("BMHD");
    nine[bmhd + 8 + 8] = 9;
    EXPECT_FALSE(Reader(nine).open());
  }
  for (std::size_t n : {12u, 30u, 60u, 200u}) EXPECT_FALSE(Reader(Truncated(good, n)).open()) << n;
  {
    // A delta cut short: the frame fails, the earlier ones still read.
    const std::size_t last = good.rfind("DLTA");
    std::string cut = good;
    cut[last + 5] = 1;  // the chunk claims more than the file holds
    Reader r(cut);
    ASSERT_TRUE(r.open());
    EXPECT_TRUE(r.Read(2).ok);
    EXPECT_FALSE(r.Read(3).ok);
    EXPECT_EQ(r.Read(1).pixels, Reference(a, 1));
  }
}

TEST(IffAnim, DeltasThatPointOutsideArePinnedOrRefused) {
  AnimSpec a = Moving(32, 6, 1, 2);
  std::string bytes = animtest::EncodeAnim(a);
  const std::size_t dlta = bytes.rfind("DLTA") + 8;
  {
    // A plane offset beyond the chunk.
    std::string bad = bytes;
    bad[dlta] = 0x7F;
    Reader r(bad);
    ASSERT_TRUE(r.open());
    EXPECT_FALSE(r.Read(1).ok);
  }
  {
    // A skip that lands near the last row: of the run behind it, the row
    // inside the plane is written, the rest dropped, the frame delivered.
    AnimSpec moved = a;
    moved.frames[1] = moved.frames[0];
    for (std::uint32_t y = 3; y < 6; ++y) moved.frames[1][y * 32] ^= 1;
    std::string s = animtest::EncodeAnim(moved);
    const std::size_t d = s.rfind("DLTA") + 8 + 64;  // plane 0's data: op count, then the first op
    ASSERT_EQ(s[d + 1], 3);                          // skip three rows
    s[d + 1] = 5;
    Reader r(s);
    ASSERT_TRUE(r.open());
    Frame f = r.Read(1);
    ASSERT_TRUE(f.ok);
    AnimSpec expected = a;
    expected.frames[1] = a.frames[0];
    for (int x = 0; x < 8; ++x) expected.frames[1][5 * 32 + x] = moved.frames[1][3 * 32 + x];
    EXPECT_EQ(f.pixels, Reference(expected, 1));
  }
  {
    // Mode 100 with an offset outside the plane fails the frame.
    AnimSpec b = Moving(32, 6, 1, 3);
    b.operation = 100;
    std::string s = animtest::EncodeAnim(b);
    const std::size_t d = s.find("DLTA") + 8 + 64 + 4 + 4;  // first entry's offset
    s[d + 1] = 0x7F;
    Reader r(s);
    ASSERT_TRUE(r.open());
    EXPECT_TRUE(r.Read(0).ok);
    EXPECT_FALSE(r.Read(1).ok);
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// ffmpeg's own IFF decoder reads the encoder's byte-vertical deltas into
// the same pictures.
TEST(IffAnim, FfmpegAgreesOnByteVerticalDeltas) {
  QZ_REQUIRE_TOOLS("ffmpeg");
  AnimSpec a = Moving(64, 12, 3, 6);
  testsupport::TempDir dir;
  const std::string anim = dir / "x.anim", rgb = dir / "x.rgb";
  testsupport::WriteFile(anim, animtest::EncodeAnim(a));
  ASSERT_TRUE(picturetest::Make({"ffmpeg", "-v", "error", "-y", "-i", anim, "-fps_mode", "passthrough", "-f",
                                 "rawvideo", "-pix_fmt", "rgb24", rgb}));
  const std::string ref = testsupport::ReadFile(rgb);
  const std::size_t frameBytes = 64 * 12 * 3;
  ASSERT_GE(ref.size(), frameBytes * a.frames.size());
  Reader r(animtest::EncodeAnim(a));
  ASSERT_TRUE(r.open());
  for (std::size_t k = 0; k < a.frames.size(); ++k) {
    const auto ours = r.Read(static_cast<int>(k)).pixels;
    ASSERT_EQ(ours.size(), 64u * 12);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(ref.data()) + k * frameBytes + i * 3;
      differ += (ours[i] & 0xFFFFFF) != ((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
    EXPECT_EQ(differ, 0u) << "frame " << k;
  }
}

}  // namespace
}  // namespace qz
