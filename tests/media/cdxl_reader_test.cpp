/*
 * Builds small CDXL streams in memory and drives kCdxlReaderOps over them: open, read a packet,
 * decode it as picture or sound, free it, seek, close. Opened turns the bytes into a memory file
 * name and holds the reader for as long as a test needs it. The tests pin the timing derived from
 * the chunk size, the order of packets within a chunk and the streams that open refuses. One test
 * compares the decoded pixels with ffmpeg's.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/anim_test_support.h"
#include "media/video_reader.h"
#include "pictures/picture_test_support.h"
#include "runtime/chunk_names.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using animtest::BuildCdxl;
using animtest::CdxlSpec;

// The memory file name is made from the address and length of bytes, so the string is a member and
// has to stay in place while the reader is open. The destructor body closes the reader before the
// members go. A refused stream leaves reader null, which the destructor skips.
struct Opened {
  std::string bytes;
  MemoryFileName name;
  QzVideoInfo info{};
  CdxlReader* reader = nullptr;
  explicit Opened(std::string b) : bytes(std::move(b)) {
    MakeMemoryFileName(&name, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    reader = static_cast<CdxlReader*>(kCdxlReaderOps.open(name.name, &info));
  }
  ~Opened() {
    if (reader) kCdxlReaderOps.close(reader);
  }
};

TEST(CdxlReader, FrameRateFollowsTheChunkSize) {
  struct Case {
    std::uint32_t chunk;
    double fps;
  };
  // The expected rate is a byte rate divided by the chunk size, and the byte rate is higher for
  // the larger chunks: 12800 x 12 = 153600, 25600 x 12 = 307200, and 614400 / 40001 is about
  // 15.36.
  for (const Case& c :
       {Case{12800, 12.0}, Case{25600, 12.0}, Case{13000, 153600.0 / 13000}, Case{40001, 614400.0 / 40001}}) {
    CdxlSpec s;
    s.chunkSize = c.chunk;
    s.frames = 6;
    s.soundBytes = 100;
    Opened o(BuildCdxl(s));
    ASSERT_NE(o.reader, nullptr) << c.chunk;
    EXPECT_DOUBLE_EQ(GetCDXLFrameRate(o.reader), c.fps);
    // Duration and sample rate are cut, not rounded: for 13000 bytes the rate is about 11.815, so
    // six frames last 507 ms and 100 sound bytes a frame give 1181 Hz.
    EXPECT_EQ(o.info.durationMs, static_cast<std::uint32_t>(6 / c.fps * 1000)) << c.chunk;
    EXPECT_EQ(o.info.sampleRate, static_cast<std::uint32_t>(100 * c.fps)) << c.chunk;
    EXPECT_EQ(o.info.channels, 1u);
    EXPECT_EQ(o.info.packedPixels, 1u);
    EXPECT_EQ(o.info.flags, static_cast<std::uint32_t>(QZ_VIDEOINFO_SEEKABLE));
    EXPECT_EQ(kCdxlReaderOps.frameCount(o.reader), 6);
    EXPECT_STREQ(kCdxlReaderOps.name(o.reader), "CDXL");
  }
}

TEST(CdxlReader, EachChunkGivesAPictureThenItsSoundAtOneTime) {
  CdxlSpec s;
  s.soundBytes = 8;
  Opened o(BuildCdxl(s));
  ASSERT_NE(o.reader, nullptr);
  std::vector<std::uint32_t> pixels(16 * 2);
  void* planes[3] = {pixels.data(), nullptr, nullptr};
  std::int32_t pitches[3] = {};
  const std::uint32_t rgb[4] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  for (int k = 0; k < 3; ++k) {
    QzVideoPacket video{};
    ASSERT_EQ(kCdxlReaderOps.readPacket(o.reader, &video), 0) << k;
    EXPECT_EQ(video.audio, 0u);
    EXPECT_DOUBLE_EQ(video.pts, k / 12.0);
    QzVideoPicture picture{planes, pitches, 7, 7, 0, 0};
    ASSERT_EQ(kCdxlReaderOps.decodePicture(o.reader, &video, &picture), 0);
    EXPECT_EQ(pitches[0], 64);
    EXPECT_DOUBLE_EQ(picture.firstTime, k / 12.0);
    EXPECT_DOUBLE_EQ(picture.secondTime, -1.0);
    // The colours move by one pixel a frame, so pixel 0 of frame 1 is rgb[1]. Packed pixels hold
    // blue in the top byte, hence the swap: 0xFF0000 is expected as 0x0000FF00.
    for (std::uint32_t x = 0; x < 16; ++x)
      ASSERT_EQ(pixels[16 + x], __builtin_bswap32(rgb[(x + k) % 4])) << "frame " << k << " x " << x;
    kCdxlReaderOps.freePacket(o.reader, &video);

    QzVideoPacket audio{};
    ASSERT_EQ(kCdxlReaderOps.readPacket(o.reader, &audio), 0);
    EXPECT_EQ(audio.audio, 1u);
    EXPECT_DOUBLE_EQ(audio.pts, k / 12.0);
    std::int16_t samples[16] = {};
    QzVideoSound sound{samples, sizeof samples, 0, 0};
    ASSERT_EQ(kCdxlReaderOps.decodeSound(o.reader, &audio, &sound), 0);
    // Eight sound bytes become eight 16-bit samples, 16 bytes in all. The source value lands in
    // the high byte: sample 3 of frame 2 is 35 << 8 = 8960.
    EXPECT_EQ(sound.written, 16u);
    EXPECT_EQ(sound.done, 1u);
    EXPECT_EQ(samples[3], static_cast<std::int16_t>((k * 16 + 3) << 8));
    kCdxlReaderOps.freePacket(o.reader, &audio);
  }
  QzVideoPacket end{};
  EXPECT_EQ(kCdxlReaderOps.readPacket(o.reader, &end), -1);
  // Past the end lands on the last frame; within, on the frame of that time.
  for (auto [ms, frame] : {std::pair{100000, 2}, std::pair{90, 1}, std::pair{0, 0}}) {
    // At 12 frames a second 90 ms is 1.08 frames, hence frame 1. The first seek comes after the
    // reader has reported its end, so it must also make reading possible again.
    ASSERT_EQ(kCdxlReaderOps.seek(o.reader, ms, 0), 0);
    QzVideoPacket p{};
    ASSERT_EQ(kCdxlReaderOps.readPacket(o.reader, &p), 0);
    EXPECT_EQ(p.audio, 0u);
    EXPECT_DOUBLE_EQ(p.pts, frame / 12.0) << ms;
    kCdxlReaderOps.freePacket(o.reader, &p);
  }
}

TEST(CdxlReader, ChunksOnlyOfOneSizeAndLayout) {
  CdxlSpec s;
  s.frames = 2;
  EXPECT_EQ(Opened(BuildCdxl(s, 12900)).reader, nullptr);  // the second chunk has another size
  s.frames = 1;
  EXPECT_EQ(Opened(BuildCdxl(s)).reader, nullptr);  // the file must be longer than a chunk
  CdxlSpec tooSmall;
  tooSmall.chunkSize = 40;  // header and palette fit, the planes do not
  EXPECT_EQ(Opened(BuildCdxl(tooSmall)).reader, nullptr);
  CdxlSpec nine;
  nine.planes = 9;
  EXPECT_EQ(Opened(BuildCdxl(nine)).reader, nullptr);
  std::string zero = BuildCdxl(CdxlSpec{});
  // Offset 2 holds the 32-bit chunk size. Zero must be refused at open because the frame rate is a
  // division by it.
  zero.replace(2, 4, std::string(4, '\0'));
  EXPECT_EQ(Opened(zero).reader, nullptr);

  {
    // A later chunk of another size ends the stream there.
    s.frames = 3;
    Opened o(BuildCdxl(s, 12900));
    ASSERT_NE(o.reader, nullptr);
    for (int k = 0; k < 2; ++k) {
      QzVideoPacket p{};
      ASSERT_EQ(kCdxlReaderOps.readPacket(o.reader, &p), 0);
      kCdxlReaderOps.freePacket(o.reader, &p);
    }
    QzVideoPacket p{};
    EXPECT_EQ(kCdxlReaderOps.readPacket(o.reader, &p), -1);
  }

  // A palette of 512 entries is cut to 256; pictures still decode.
  CdxlSpec wide;
  // resize keeps the entries already there and fills only the new ones, so pixel 1 is still red
  // below.
  wide.palette.resize(512, 0xFFF);
  Opened o(BuildCdxl(wide));
  ASSERT_NE(o.reader, nullptr);
  QzVideoPacket p{};
  ASSERT_EQ(kCdxlReaderOps.readPacket(o.reader, &p), 0);
  std::vector<std::uint32_t> pixels(32);
  void* planes[3] = {pixels.data(), nullptr, nullptr};
  std::int32_t pitches[3] = {};
  QzVideoPicture picture{planes, pitches, 0, 0, 0, 0};
  EXPECT_EQ(kCdxlReaderOps.decodePicture(o.reader, &p, &picture), 0);
  EXPECT_EQ(pixels[1], __builtin_bswap32(0xFF0000u));
  kCdxlReaderOps.freePacket(o.reader, &p);
}

// ffmpeg's CDXL decoder sees the same pictures.
TEST(CdxlReader, FfmpegAgreesOnThePictures) {
  QZ_REQUIRE_TOOLS("ffmpeg");
  CdxlSpec s;
  // Without sound each packet read in the loop below is a picture, one per frame.
  s.width = 32, s.height = 4, s.frames = 4, s.soundBytes = 0;
  const std::string bytes = BuildCdxl(s);
  testsupport::TempDir dir;
  const std::string file = dir / "x.cdxl", rgb = dir / "x.rgb";
  testsupport::WriteFile(file, bytes);
  // passthrough stops ffmpeg from repeating or dropping pictures to suit a rate, so picture k of
  // its output is frame k.
  ASSERT_TRUE(picturetest::Make({"ffmpeg", "-v", "error", "-y", "-f", "cdxl", "-i", file, "-fps_mode",
                                 "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", rgb}));
  const std::string ref = testsupport::ReadFile(rgb);
  ASSERT_EQ(ref.size(), 4u * 32 * 4 * 3);
  Opened o(bytes);
  ASSERT_NE(o.reader, nullptr);
  std::vector<std::uint32_t> pixels(32 * 4);
  void* planes[3] = {pixels.data(), nullptr, nullptr};
  std::int32_t pitches[3] = {};
  for (int k = 0; k < 4; ++k) {
    QzVideoPacket p{};
    ASSERT_EQ(kCdxlReaderOps.readPacket(o.reader, &p), 0);
    QzVideoPicture picture{planes, pitches, 0, 0, 0, 0};
    ASSERT_EQ(kCdxlReaderOps.decodePicture(o.reader, &p, &picture), 0);
    kCdxlReaderOps.freePacket(o.reader, &p);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const auto* px = reinterpret_cast<const unsigned char*>(ref.data()) + (k * pixels.size() + i) * 3;
      ASSERT_EQ(__builtin_bswap32(pixels[i]),
                (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2])
          << "frame " << k << " pixel " << i;
    }
  }
}

}  // namespace
}  // namespace qz
