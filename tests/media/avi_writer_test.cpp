// The AVI writer's layout at fixed offsets, its sound rates and index
// limits, and its files as ffmpeg and the player's own reader see them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "media/avi_reader.h"
#include "media/avi_writer.h"
#include "pictures/picture_test_support.h"
#include "platform/linux/files.h"
#include "runtime/vfs.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Reads a little-endian 32-bit value; the caller must make sure that at + 3 is inside the string.
// Each byte goes through unsigned char because a signed char of 0x80 or more would widen with its
// upper bits set and spoil the bytes above. The size 7056 is stored as 90 1B 00 00, and its first
// byte is such a case.
std::uint32_t Le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// A smooth picture that moves with k (JPEG keeps such pictures well).
std::vector<std::uint32_t> Picture(int width, int height, int k) {
  std::vector<std::uint32_t> p(std::size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Red and blue slide with k, and the 16 added to the divisors leaves room for that. In the
      // 64 x 48 quality test k reaches 11, so red peaks at 74 * 255 / 80 = 235 and blue at 121 *
      // 255 / 128 = 241, both within a byte.
      const std::uint32_t r = (x + k) * 255 / (width + 16), g = y * 255 / height,
                          b = (x + y + k) * 255 / (width + height + 16);
      p[y * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return p;
}

// Writes `frames` frames; the file's bytes.
std::string Write(const std::string& path, int frames, int fps = 25, int width = 32, int height = 16,
                  int quality = 90, const char* title = nullptr) {
  AviWriter* w = nullptr;
  // The file name is the default title, and the title is stored in the header. Its length
  // therefore shifts everything behind it, so tests that look at fixed offsets use names as long
  // as "a.avi".
  const std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_EQ(StartAVIWriter(path.c_str(), fps, width, height, quality, title ? title : name.c_str(), &w), 0);
  // A failed start has already been recorded by the EXPECT above; the empty string lets the caller
  // stop on its own size check.
  if (!w) return "";
  for (int k = 0; k < frames; ++k) {
    const auto p = Picture(width, height, k);
    EXPECT_EQ(AddAVIFrame(w, p.data(), width), 0);
  }
  EXPECT_EQ(FinishAVIWriter(w), 0);
  return ReadFile(path);
}

class AviWriterTest : public testing::Test {
 protected:
  // The limits are set without naming a writer, so small ones from one test would carry over into
  // the next. The derived fixture inherits this reset.
  void TearDown() override { SetAVIWriterRiffLimits(0, 0); }
  TempDir dir_;
};

TEST_F(AviWriterTest, ChunksStandAtTheirOffsets) {
  const std::string a = Write(dir_ / "a.avi", 2);
  // substr throws when its start lies past the end, so a file that is too short has to stop here,
  // before the fixed offsets up to 73186 are read.
  ASSERT_GT(a.size(), 80000u);
  EXPECT_EQ(a.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(a, 4), a.size() - 8);
  EXPECT_EQ(a.substr(12, 4), "LIST");
  // The list's size counts from offset 20, so 20 + 33308 = 33328 is where the movi list begins.
  EXPECT_EQ(Le32(a, 16), 33308u);
  EXPECT_EQ(a.substr(20, 4), "hdrl");
  EXPECT_EQ(a.substr(33328, 4), "LIST");
  EXPECT_EQ(a.substr(33336, 4), "movi");
  EXPECT_EQ(a.substr(33340, 4), "ix00");
  // Each standard index takes 16384 bytes: an 8-byte chunk header, 24 bytes of index header and
  // 2044 entries of 8 bytes. Hence 33340 + 16384 = 49724, and the first sound chunk follows at
  // 66108.
  EXPECT_EQ(a.substr(49724, 4), "ix01");
  EXPECT_EQ(a.substr(66108, 4), "00wb");
  // One frame's sound at 25 frames/s: 44100 / 25 = 1764 samples of 4 bytes.
  EXPECT_EQ(Le32(a, 66112), 7056u);
  EXPECT_EQ(a.substr(73172, 4), "01dc");
  // The JPEG starts at 73180, behind the chunk header; 6 skips the start marker, the APP0 marker
  // and the segment length.
  EXPECT_EQ(a.substr(73180 + 6, 4), "AVI1");
  // idx1 behind the movi list: the first entry names the sound chunk.
  const std::size_t movi = 33328 + 8 + Le32(a, 33332);
  ASSERT_EQ(a.substr(movi, 4), "idx1");
  // Two frames give four entries of 16 bytes, sound before video for each frame. The offsets in
  // them count from the start of the file, not from the movi list.
  EXPECT_EQ(Le32(a, movi + 4), 64u);
  EXPECT_EQ(a.substr(movi + 8, 4), "00wb");
  EXPECT_EQ(Le32(a, movi + 12), 0x10u);
  EXPECT_EQ(Le32(a, movi + 16), 66108u);
  EXPECT_EQ(Le32(a, movi + 20), 7056u);
  EXPECT_EQ(a.substr(movi + 24, 4), "01dc");
  EXPECT_EQ(Le32(a, movi + 32), 73172u);
  EXPECT_EQ(movi + 8 + 64, a.size());
  // Header values: frames, streams, the video superindex.
  EXPECT_EQ(Le32(a, 24 + 8 + 16), 2u);                 // dwTotalFrames
  EXPECT_EQ(Le32(a, 16696 + 8 + 4), 1u);               // nEntriesInUse
  EXPECT_EQ(Le32(a, 16696 + 8 + 24), 33340u + 16384);  // the first entry's offset: ix01
  EXPECT_EQ(Le32(a, 16696 + 8 + 24 + 12), 2u);         // its duration in frames
  // A title of odd length + 1 gets a pad byte: everything after moves by 2.
  const std::string ab = Write(dir_ / "ab.avi", 1);
  EXPECT_EQ(Le32(ab, 16), 33310u);
  EXPECT_EQ(ab.substr(33330, 4), "LIST");
  EXPECT_EQ(ab.substr(33338, 4), "movi");
}

TEST_F(AviWriterTest, SoundRateFollowsTheFrameRate) {
  struct Case {
    int fps;
    std::uint32_t rate, perFrame;
  };
  for (const Case& c :
       {Case{25, 44100, 1764}, Case{30, 44100, 1470}, Case{24, 44088, 1837}, Case{1, 44100, 44100},
        Case{10000, 40000, 4}, Case{44101, 0, 0}, Case{2000000, 0, 0}}) {
    // Starting from 1 shows that a rate of 0 was really written. The rate is the largest multiple
    // of fps up to 44100: for 24, 44100 / 24 gives 1837 whole samples, and 1837 * 24 = 44088.
    // Above 44100 frames/s not even one sample fits a frame.
    std::uint32_t rate = 1, perFrame = 1;
    AviSoundRate(c.fps, &rate, &perFrame);
    EXPECT_EQ(rate, c.rate) << c.fps;
    EXPECT_EQ(perFrame, c.perFrame) << c.fps;
  }
  AviWriter* w = nullptr;
  EXPECT_EQ(StartAVIWriter((dir_ / "x.avi").c_str(), 0, 8, 8, 90, "x", &w), ERR_WRONGUSAGE);
  EXPECT_EQ(StartAVIWriter((dir_ / "x.avi").c_str(), 44101, 8, 8, 90, "x", &w), ERR_MEM);
  EXPECT_EQ(StartAVIWriter((dir_ / "x.avi").c_str(), 2000000, 8, 8, 90, "x", &w), ERR_MEM);
  EXPECT_EQ(StartAVIWriter((dir_ / "no/such/x.avi").c_str(), 25, 8, 8, 90, "x", &w), ERR_WRITEFILE);
  EXPECT_EQ(w, nullptr);
  const std::string f24 = Write(dir_ / "b.avi", 1, 24);
  EXPECT_EQ(Le32(f24, 164 + 8 + 4), 44088u);   // nSamplesPerSec
  EXPECT_EQ(Le32(f24, 66108 + 4), 4u * 1837);  // the first sound chunk
}

TEST_F(AviWriterTest, NoFramesMakeAValidEmptyFile) {
  const std::string e = Write(dir_ / "e.avi", 0);
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(Le32(e, 4), e.size() - 8);
  EXPECT_EQ(Le32(e, 24 + 8 + 16), 0u);
  const std::size_t movi = 33328 + 8 + Le32(e, 33332);
  // Just the four letters "movi": without a frame there are no standard indexes in the list
  // either.
  EXPECT_EQ(Le32(e, 33332), 4u);
  ASSERT_EQ(e.substr(movi, 4), "idx1");
  EXPECT_EQ(Le32(e, movi + 4), 0u);
  EXPECT_EQ(movi + 8, e.size());
}

TEST_F(AviWriterTest, FullStandardIndexesReserveTheNextPair) {
  // One frame more than the 2044 entries a standard index holds, so both streams need a second
  // one.
  const std::string big = Write(dir_ / "n.avi", 2045, 25, 8, 8, 50);
  EXPECT_EQ(Le32(big, 16696 + 8 + 4), 2u);           // video nEntriesInUse
  EXPECT_EQ(Le32(big, 188 + 8 + 4), 2u);             // sound nEntriesInUse
  EXPECT_EQ(Le32(big, 16696 + 8 + 24 + 12), 2044u);  // the first index covers 2044 frames
  EXPECT_EQ(Le32(big, 16696 + 8 + 24 + 16 + 12), 1u);
  EXPECT_EQ(Le32(big, 188 + 8 + 24 + 16 + 12), 1764u);  // sound durations count samples
}

TEST_F(AviWriterTest, RejectsShortWrites) {
  AviWriter* w = nullptr;
  // /dev/full opens normally but refuses the data written to it. Buffering may delay the error, so
  // it may come from the start, a frame or the finish, and the first one found is compared.
  int err = StartAVIWriter("/dev/full", 25, 16, 16, 90, "full", &w);
  if (err == 0) {
    const auto p = Picture(16, 16, 0);
    const int add = AddAVIFrame(w, p.data(), 16);
    const int finish = FinishAVIWriter(w);
    err = add ? add : finish;
  }
  EXPECT_EQ(err, ERR_WRITE);
}

class AviWriterWithTools : public AviWriterTest {
 protected:
  void SetUp() override { QZ_REQUIRE_TOOLS("ffmpeg", "ffprobe"); }
  // ffprobe's count of decoded video frames.
  int CountFrames(const std::string& path) {
    std::string out;
    if (test::RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=nb_read_frames", "-of", "csv=p=0", path},
                      &out) != 0)
      return -1;
    return std::atoi(out.c_str());
  }
  // What `ffmpeg -v error` says while decoding the whole file.
  std::string FfmpegComplaints(const std::string& path) {
    std::string out;
    // The path arrives as $0 and stays quoted, so the shell does not split it. The exit status is
    // not looked at, only the text.
    test::RunTool({"sh", "-c", "ffmpeg -v error -i \"$0\" -f null - 2>&1", path}, &out);
    return out;
  }
};

TEST_F(AviWriterWithTools, FfmpegReadsItSilentlyAndPicturesKeepTheirQuality) {
  const std::string path = dir_ / "q.avi";
  Write(path, 12, 25, 64, 48, 90);
  EXPECT_EQ(FfmpegComplaints(path), "");
  EXPECT_EQ(CountFrames(path), 12);
  // The player's reader gives back the pictures within 35 dB.
  VfsHandle* file = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
  std::uint32_t width = 0, height = 0, frames = 0;
  AviReader* r = OpenAVIReader(file, &width, &height, &frames);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(frames, 12u);
  for (int k = 0; k < 12; ++k) {
    std::uint32_t* got = ReadAVIFrame(r, k);
    ASSERT_NE(got, nullptr);
    const auto want = Picture(64, 48, k);
    double se = 0;
    // The error is averaged over the three colour bytes, leaving out alpha. 35 dB allows a mean
    // square error of about 20.5; the floor of 1e-9 avoids a division by zero for identical
    // pictures.
    for (std::size_t i = 0; i < want.size(); ++i)
      for (int shift : {0, 8, 16}) {
        const double d = double((got[i] >> shift) & 255) - double((want[i] >> shift) & 255);
        se += d * d;
      }
    MemFree(got);
    const double mse = se / (want.size() * 3.0);
    EXPECT_GE(10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)), 35.0) << "frame " << k;
  }
  CloseAVIReader(r);
}

TEST_F(AviWriterWithTools, PastTheRiffLimitTheFileGoesOnInAvixRiffs) {
  // Limits of 1 MiB keep the file small. The sound alone takes 300 * 7064 = 2119200 bytes, more
  // than two RIFFs of that size hold, so at least two AVIX RIFFs must follow the first.
  SetAVIWriterRiffLimits(1 << 20, 1 << 20);
  const std::string path = dir_ / "x.avi";
  const std::string x = Write(path, 300, 25, 64, 48, 90);
  std::size_t avix = 0, idx1 = 0;
  for (std::size_t at = x.find("AVIX"); at != std::string::npos; at = x.find("AVIX", at + 1)) ++avix;
  for (std::size_t at = x.find("idx1"); at != std::string::npos; at = x.find("idx1", at + 1)) ++idx1;
  EXPECT_GE(avix, 2u);
  EXPECT_EQ(idx1, 1u);
  EXPECT_EQ(FfmpegComplaints(path), "");
  EXPECT_EQ(CountFrames(path), 300);
  // Every standard index points at chunks of its own RIFF.
  for (std::size_t at = x.find("ix01"); at != std::string::npos; at = x.find("ix01", at + 1)) {
    // The four letters can also turn up by chance in picture data; only a hit with the full index
    // size, 24 + 2044 * 8 = 16376, is taken as an index.
    if (Le32(x, at + 4) != 16376) continue;
    const std::uint32_t inUse = Le32(x, at + 12);
    const std::uint64_t base = Le32(x, at + 20) | std::uint64_t{Le32(x, at + 24)} << 32;
    for (std::uint32_t i = 0; i < inUse; ++i) {
      // An entry's offset is added to the index's 64-bit base and points at the chunk's data, so
      // the id stands 8 bytes before it and the size 4. The sizes must match in all 32 bits,
      // including the top one, which marks frames that are not key frames.
      const std::uint64_t data = base + Le32(x, at + 32 + 8 * i);
      ASSERT_EQ(x.substr(data - 8, 4), "01dc") << "index at " << at << " entry " << i;
      ASSERT_EQ(Le32(x, data - 4), Le32(x, at + 36 + 8 * i));
    }
  }
}

}  // namespace
}  // namespace qz
