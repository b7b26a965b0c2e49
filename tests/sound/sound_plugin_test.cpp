// Sound sources opened through a sound-loader plug-in (the "sine" test
// plug-in), and the order of plug-ins and built-in readers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "plugins/plugins.h"
#include "sound/sound_source.h"
#include "sound/sound_test_support.h"
#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/temp_files.h"

namespace qz {
namespace {

const std::int16_t kSine[16] = {0, 12539,  23170,  30273,  32767,  30273,  23170,  12539,
                                0, -12539, -23170, -30273, -32767, -30273, -23170, -12539};

// The fixture loads the "sine" plug-in for each test and takes it out afterwards. The plug-in file
// lives in dir, which is a member and so outlives TearDown; the library is therefore unloaded
// while its directory object still exists.
struct SoundPlugin : testing::Test {
  testsupport::TempDir dir{"qz_sound_plugin"};
  QzPluginRecord* record = nullptr;

  void SetUp() override {
    ASSERT_TRUE(testsupport::InstallTestPlugin("sine", dir / "sine.qzp", ""));
    std::uint32_t caps = 0;
    ASSERT_EQ(LoadPluginLibrary((dir / "sine.qzp").c_str(), &caps, &record), 0);
    ASSERT_EQ(caps, QZ_PLUGINCAPS_SOUND);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp fails, and record is still null if the load
    // was never reached.
    if (record) UnloadPlugin(record);
    ClearLoaderLists();
  }
  std::string File(const std::string& name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file is closed before its path is returned.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
};

TEST_F(SoundPlugin, APluginStreamReadsInBlocksAndSeeks) {
  const std::string name = File("tone.raw", "SINE 11025 40\n");
  SoundSource* s = nullptr;
  void* loader = nullptr;
  ASSERT_EQ(OpenSoundSource(name.c_str(), nullptr, nullptr, 0, 1, &s, &loader), 0);
  EXPECT_EQ(s->type, SOURCE_PLUGIN);
  EXPECT_EQ(loader, GetPluginInfo(record));
  EXPECT_EQ(s->rate, 11025);
  EXPECT_EQ(s->frames, 40);
  EXPECT_EQ(s->format, SOUNDFMT_S16_MONO);
  EXPECT_EQ(s->seekable, 1);
  EXPECT_STREQ(SourceFormatName(s), "Sine");
  std::vector<std::int64_t> blocks;
  std::vector<int> ends;
  std::vector<std::int16_t> all;
  // Forty frames in blocks of 16 need three reads (16, 16, 8). The bound of 4 stops the loop if
  // the end is never reported, and a surplus read would show up in blocks.
  for (int i = 0; i < 4; ++i) {
    std::int16_t buffer[16];
    int end = 0;
    const std::int64_t got = ReadSourceFrames(s, buffer, 16, &end);
    blocks.push_back(got);
    ends.push_back(end);
    all.insert(all.end(), buffer, buffer + got);
    if (end) break;
  }
  EXPECT_EQ(blocks, (std::vector<std::int64_t>{16, 16, 8}));
  EXPECT_EQ(ends, (std::vector<int>{0, 0, 1}));
  // The table holds one period of 16 frames, so i & 15 wraps the index: frame 17 is compared with
  // kSine[1].
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], kSine[i & 15]) << i;
  SeekSource(s, 20);
  EXPECT_EQ(s->position, 20);
  std::int16_t one = 0;
  EXPECT_EQ(ReadSourceFrames(s, &one, 1, nullptr), 1);
  // Frame 20 lies 4 frames into the second period (20 & 15 = 4), which is the peak, 32767.
  EXPECT_EQ(one, kSine[4]);
  CloseSoundSource(s);

  SamplePCM pcm{};
  ASSERT_EQ(LoadSamplePCM(name.c_str(), nullptr, nullptr, &pcm), 0);
  // 40 mono frames of 2 bytes each.
  EXPECT_EQ(pcm.size, 80);
  EXPECT_EQ(pcm.loaderId, GetPluginInfo(record));
  FreeSamplePCM(&pcm);
}

TEST_F(SoundPlugin, PluginsComeBeforeTheBuiltInReadersUnlessTheListSaysInbuilt) {
  const std::string body(200, '\x10');
  // The file is a valid 8SVX that the plug-in takes as well, so the type of the opened source
  // tells which of the two was asked first.
  const std::string name =
      File("voice.8svx", soundtest::Form("8SVX", soundtest::ChunkBE("VHDR", soundtest::Vhdr(8000)) +
                                                     soundtest::ChunkBE("BODY", body)));
  struct Case {
    const char* list;
    int type;
  };
  for (const Case& c :
       {Case{nullptr, SOURCE_PLUGIN}, Case{"default", SOURCE_PLUGIN}, Case{"sine", SOURCE_PLUGIN},
        Case{"plugin|inbuilt", SOURCE_PLUGIN}, Case{"inbuilt", SOURCE_8SVX}}) {
    SCOPED_TRACE(c.list ? c.list : "(null)");
    SoundSource* s = nullptr;
    ASSERT_EQ(OpenSoundSource(name.c_str(), c.list, nullptr, 0, 1, &s, nullptr), 0);
    EXPECT_EQ(s->type, c.type);
    CloseSoundSource(s);
  }
  // A file the plug-in does not take still reaches the built-in readers.
  const std::string wav =
      File("x.wav", soundtest::Riff(soundtest::ChunkLE("fmt ", soundtest::WaveFmt(1, 8000, 8)) +
                                    soundtest::ChunkLE("data", std::string(10, 'a'))));
  SoundSource* s = nullptr;
  ASSERT_EQ(OpenSoundSource(wav.c_str(), nullptr, nullptr, 0, 1, &s, nullptr), 0);
  EXPECT_EQ(s->type, SOURCE_WAVE);
  CloseSoundSource(s);
}

TEST_F(SoundPlugin, AStreamNoChannelCouldPlayIsClosedAndRefused) {
  // Rate 0: the plug-in's answer is refused and nothing else takes the file.
  const std::string name = File("bad.raw", "SINE 0 40\n");
  SoundSource* s = nullptr;
  EXPECT_EQ(OpenSoundSource(name.c_str(), nullptr, nullptr, 0, 1, &s, nullptr), ERR_OPENSOUND2);
  // The out pointer stays null after the refusal, so the caller has nothing to close.
  EXPECT_EQ(s, nullptr);
}

}  // namespace
}  // namespace qz
