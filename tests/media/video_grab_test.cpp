// Frame grabs and dumps of videos: real AVI files made by ffmpeg, compared
// with what ffmpeg decodes from them, and a scripted reader for the counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "pictures/pictures.h"
#include "media/video_fake_reader.h"
#include "media/video_player.h"
#include "support/ref_tools.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using testsupport::TempDir;

// The bytes go through uint8_t first because a signed char above 0x7F would spread its sign over
// the higher bytes. 44 AC 00 00 gives 0xAC44 = 44100. The caller makes sure that four bytes exist
// at the offset.
std::uint32_t Le32At(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

// Holds one temporary directory and at most one player per test. A test makes its clip, takes
// ffmpeg's decoding of it as the reference, then opens the same file and compares.
class VideoGrab : public ::testing::Test {
 protected:
  void SetUp() override {
    QZ_REQUIRE_TOOLS("ffmpeg");
    // Set before a test opens its player; it stays set for the rest of the process.
    setenv("QZ_NO_REALTIME", "1", 1);
    ASSERT_FALSE(dir_.path().empty());
  }
  // Runs before the fixture's members are destroyed, so the player is closed while the directory
  // with its clip still exists.
  void TearDown() override {
    if (player_) CloseVideoPlayer(player_);
  }
  // A 32 x 24 raw clip of 20 pictures at 25 fps with `audio` ffmpeg options.
  std::string MakeClip(const std::vector<std::string>& audio) {
    const std::string file = dir_ / "clip.avi";
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v",
                                     "error",  "-y",       "-f",
                                     "lavfi",  "-i",       "testsrc=size=32x24:rate=25:duration=0.8"};
    // ffmpeg applies options to the next file named, so an extra sound input has to come after the
    // picture input and before the output's codec options.
    args.insert(args.end(), audio.begin(), audio.end());
    for (const char* a : {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}) args.push_back(a);
    args.push_back(file);
    EXPECT_EQ(test::RunTool(args), 0);
    return file;
  }
  // A failed ASSERT leaves only this function, not the calling test, and player_ then stays null.
  // Call it once per test, as it overwrites player_.
  void Open(const std::string& file) {
    VideoOpenResult r;
    ASSERT_EQ(OpenVideoPlayer(file.c_str(), "inbuilt", nullptr, &r), 0);
    player_ = r.player;
  }
  // ffmpeg's pictures as 0x00RRGGBB words, one vector per picture.
  std::vector<std::vector<std::uint32_t>> Reference(const std::string& file) {
    std::string rgb;
    EXPECT_EQ(test::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt",
                             "rgb24", "-"},
                            &rgb),
              0);
    std::vector<std::vector<std::uint32_t>> frames;
    const std::size_t size = 32 * 24 * 3;
    // One picture is 32 x 24 x 3 = 2304 bytes. An incomplete picture at the end is dropped, so a
    // caller that relies on the count checks it.
    for (std::size_t at = 0; at + size <= rgb.size(); at += size) {
      std::vector<std::uint32_t> f(32 * 24);
      for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = std::uint32_t(std::uint8_t(rgb[at + 3 * i])) << 16 |
               std::uint32_t(std::uint8_t(rgb[at + 3 * i + 1])) << 8 | std::uint8_t(rgb[at + 3 * i + 2]);
      frames.push_back(f);
    }
    return frames;
  }
  // Mode 0 takes the position as a picture number, mode 1 as milliseconds. The pixels are copied
  // out, so a result does not depend on later grabs, and the top byte is masked off because
  // Reference leaves it 0. A failed grab is reported and gives an empty vector, which matches no
  // reference picture.
  std::vector<std::uint32_t> Grab(std::int64_t position, int mode, int accuracy = 15) {
    const std::uint32_t* pixels = nullptr;
    std::int32_t w = 0, h = 0;
    EXPECT_EQ(GrabVideoFrame(player_, position, mode, accuracy, false, &pixels, &w, &h), 0);
    if (!pixels) return {};
    std::vector<std::uint32_t> out(pixels, pixels + std::size_t(w) * h);
    for (auto& v : out) v &= 0xFFFFFF;
    return out;
  }
  TempDir dir_{"qzvideo"};
  VideoPlayer* player_ = nullptr;
};

TEST_F(VideoGrab, FramesOfARawClipAreExactAndAnEarlierOneRewinds) {
  const std::string file = MakeClip({});
  const auto ref = Reference(file);
  ASSERT_EQ(ref.size(), 20u);
  Open(file);
  EXPECT_EQ(Grab(5, 0), ref[5]);
  // Taken after the first grab, so that whatever the open and that grab needed is not counted.
  // Going forward to 10 must leave the count alone; going back to 5 adds exactly one.
  const std::uint32_t rewinds = VideoReaderRewinds(player_);
  EXPECT_EQ(Grab(5, 0), ref[5]);  // the buffer holds it: no rewind
  EXPECT_EQ(Grab(10, 0), ref[10]);
  EXPECT_EQ(VideoReaderRewinds(player_), rewinds);
  EXPECT_EQ(Grab(5, 0), ref[5]);
  EXPECT_EQ(VideoReaderRewinds(player_), rewinds + 1);
  EXPECT_EQ(Grab(19, 0), ref[19]);
  const std::uint32_t* pixels = nullptr;
  std::int32_t w = 0, h = 0;
  EXPECT_EQ(GrabVideoFrame(player_, 20, 0, 15, false, &pixels, &w, &h), ERR_VIDEOFRAME);
  // By time: the picture at 400 ms is the eleventh; near the end the last
  // picture stands in for those the accuracy would have decoded past it.
  EXPECT_EQ(Grab(400, 1, 0), ref[10]);
  // 600 ms is picture 15, and 15 more would be picture 30 of a clip that ends at 19.
  EXPECT_EQ(Grab(600, 1, 15), ref[19]);
}

TEST_F(VideoGrab, TimeGrabsDecodeTheAccuracyPastThePosition) {
  SetVideoTestReader(&videotest::kFakeReaderOps);
  // The script has to be in place before the open, because FakeOpen copies it into the new reader.
  videotest::g_nextScript = videotest::SilentClip(100, 25, nullptr);
  VideoOpenResult r;
  ASSERT_EQ(OpenVideoPlayer("fake", "plugin", nullptr, &r), 0);
  player_ = r.player;
  // The override matters only for the open. The player goes on using the fake reader, as the
  // decode counts below show.
  SetVideoTestReader(nullptr);
  videotest::FakeReader* reader = videotest::g_lastReader.load();
  const std::uint32_t* pixels = nullptr;
  std::int32_t w = 0, h = 0;
  struct Case {
    std::int64_t ms;
    int accuracy, decodes;
    std::uint32_t picture;
  };
  // At 25 fps 1000 ms is picture 25; with accuracy 15 the pictures 25 to 40 are decoded, 16 in
  // all, and 40 is returned. Likewise 80 ms is picture 2, and accuracy 3 ends at 5 after four
  // decodes. Position 0 is a case of its own: two decodes and picture 1, whatever the accuracy of
  // 15 would suggest.
  for (const Case& c : {Case{1000, 15, 16, 40}, Case{0, 15, 2, 1}, Case{2000, 0, 1, 50}, Case{80, 3, 4, 5}}) {
    const int before = reader->decodes.load();
    ASSERT_EQ(GrabVideoFrame(player_, c.ms, 1, c.accuracy, false, &pixels, &w, &h), 0) << c.ms;
    EXPECT_EQ(reader->decodes.load() - before, c.decodes) << c.ms;
    // The fake reader fills a picture with its number, and the grab returns each pixel
    // byte-swapped: picture 40 arrives as 0x28000000.
    EXPECT_EQ(pixels[0], __builtin_bswap32(c.picture)) << c.ms;
  }
  // The clip lasts 100 / 25 = 4 seconds, so 5000 ms lies outside it.
  EXPECT_EQ(GrabVideoFrame(player_, 5000, 1, 15, false, &pixels, &w, &h), ERR_SEEKRANGE);
}

TEST_F(VideoGrab, DumpWritesEveryPictureAndTheSoundAsWave) {
  const std::string file = MakeClip({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.8",
                                     "-ac", "2", "-c:a", "pcm_s16le"});
  const auto ref = Reference(file);
  Open(file);
  const std::string base = dir_ / "shot";
  ASSERT_EQ(DumpVideoPlayer(player_, nullptr, 0, 0, base.c_str(), IMGFMT_BMP, "bmp", nullptr, nullptr), 0);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(testsupport::Exists(base + std::to_string(i) + ".bmp")) << i;
  EXPECT_FALSE(testsupport::Exists(base + "20.bmp"));
  std::string ppm;
  ASSERT_EQ(test::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", base + "7.bmp", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"},
                          &ppm),
            0);
  ASSERT_EQ(ppm.size(), 32u * 24 * 3);
  // Comparing picture 7 by content shows that the number in the file name is the picture's index,
  // and that rows and colours are in the right order.
  for (std::size_t i = 0; i < 32 * 24; ++i) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(ppm[3 * i])) << 16 |
                            std::uint32_t(std::uint8_t(ppm[3 * i + 1])) << 8 | std::uint8_t(ppm[3 * i + 2]);
    ASSERT_EQ(v, ref[7][i]) << "pixel " << i;
  }
  std::string pcm;
  ASSERT_EQ(test::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "s16le", "-"}, &pcm), 0);
  const std::string wave = testsupport::ReadFile(base + ".wav");
  ASSERT_GE(wave.size(), 44u);
  EXPECT_EQ(wave.substr(0, 4), "RIFF");
  // In the 44-byte WAVE header the data size is at 40, the sample rate at 24 and the channel count
  // at 22. The size check above keeps these reads inside the string.
  EXPECT_EQ(Le32At(wave, 40), pcm.size());
  EXPECT_EQ(wave.substr(44, pcm.size()), pcm);
  EXPECT_EQ(Le32At(wave, 24), 44100u);
  EXPECT_EQ(wave[22], 2);
}

TEST_F(VideoGrab, AMonoTrackIsPaddedToFourBytesAndNoNameWritesNothing) {
  // 11025 samples of 22050 Hz mono: 22050 data bytes and two of padding.
  const std::string file = MakeClip({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-af",
                                     "atrim=end_sample=11025", "-ac", "1", "-c:a", "pcm_s16le"});
  Open(file);
  const std::string base = dir_ / "mono";
  ASSERT_EQ(DumpVideoPlayer(player_, nullptr, 0, 0, base.c_str(), IMGFMT_PNG, "png", nullptr, nullptr), 0);
  const std::string wave = testsupport::ReadFile(base + ".wav");
  // 22050 is not a multiple of four, so two zero bytes follow the samples. The data size at 40
  // leaves them out, while the RIFF size at 4 counts them: 44 + 22052 - 8 = 22088.
  ASSERT_EQ(wave.size(), 44u + 22052u);
  EXPECT_EQ(Le32At(wave, 40), 22050u);
  EXPECT_EQ(Le32At(wave, 4), 22088u);
  EXPECT_EQ(wave.substr(44 + 22050), std::string(2, '\0'));
  EXPECT_EQ(wave[22], 1);
  EXPECT_TRUE(testsupport::Exists(base + "0.png"));

  // Regular files are counted before and after, so a dump without a base name is caught whatever
  // name it might write under. It also shows that a player can be dumped a second time.
  std::size_t before = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) before += e.is_regular_file() ? 1 : 0;
  ASSERT_EQ(DumpVideoPlayer(player_, nullptr, 0, 0, nullptr, IMGFMT_BMP, "bmp", nullptr, nullptr), 0);
  std::size_t after = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) after += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(after, before);
  // A pass of the event loop that asks to stop ends the dump with its code.
  auto stop = [](void*) -> int { return ERR_USERABORT; };
  EXPECT_EQ(DumpVideoPlayer(player_, nullptr, 0, 0, nullptr, IMGFMT_BMP, "bmp", stop, nullptr),
            ERR_USERABORT);
}

}  // namespace
}  // namespace qz
