// Streamed musics and modules on the in-process ALSA stand-in: the bytes
// each PCM receives, passes, pauses, the stream thread and the end event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "platform/linux/systime.h"
#include "runtime/pending_events.h"
#include "sound/audio_channel.h"
#include "sound/audio_engine.h"
#include "sound/fake_alsa.h"
#include "sound/module_builder.h"
#include "sound/protracker.h"
#include "sound/sound_clock.h"
#include "sound/sound_test_support.h"

namespace qz {
namespace {

using soundtest::FakeAlsa;
using soundtest::FakePcm;
using soundtest::g_clockFrozenUs;
using soundtest::g_clockOffsetUs;
using soundtest::MemoryFile;
using soundtest::WaitFor;

// Returns a copy, so a test can go on reading it after the PCM changes or closes. An index not
// opened yet gives an empty record, which lets WaitFor conditions ask before the PCM exists.
FakePcm Pcm(std::size_t i) {
  const auto pcms = FakeAlsa::Get().Pcms();
  return i < pcms.size() ? pcms[i] : FakePcm{};
}

// An 8-bit mono WAV at 8000 Hz of `frames` frames and the bytes it holds.
struct Wav {
  std::string data;
  std::unique_ptr<MemoryFile> file;
  explicit Wav(int frames) {
    // i * 13 alone would repeat every 256 frames; the slow i / 251 term breaks that, so bytes 0
    // and 256 are 0 and 1 and a slip of one such period shows up in the comparison.
    for (int i = 0; i < frames; ++i) data.push_back(static_cast<char>((i * 13 + i / 251) & 0xFF));
    file = std::make_unique<MemoryFile>(soundtest::Riff(
        soundtest::ChunkLE("fmt ", soundtest::WaveFmt(1, 8000, 8)) + soundtest::ChunkLE("data", data)));
  }
};

std::string PcmBytes(const FakePcm& p) { return std::string(p.data.begin(), p.data.end()); }

// Equal bytes, or where they first differ.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  // When one string is the beginning of the other, the index reported is the shorter one's length.
  return testing::AssertionFailure() << got.size() << " bytes against " << want.size()
                                     << ", first difference at " << i;
}

std::string RepeatBytes(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Raised by the hook SetUp installs; that lambda captures nothing, so the count has to live
// outside the fixture.
std::atomic<int> g_finished{0};

class MusicChannelThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QZ_NO_REALTIME", "1", 1);
    FakeAlsa::Get().Reset();
    api_ = FakeAlsa::Get().Api();
    // The override is passed by address, so api_ is a member that outlives the test body, and
    // TearDown withdraws it before the fixture goes.
    SetAlsaApiOverride(&api_);
    g_clockOffsetUs = 0;
    g_clockFrozenUs = 0;
    SetMonotonicClock(soundtest::TestClock);
    SetSoundEventFlag("onmusicend", 1);
    g_finished = 0;
    SetAudioOwnerHooks({nullptr, [](ObjectID, void*) { ++g_finished; }});
    PendingEvent e;
    // End events left by an earlier test would make MusicEnded true before this test's music has
    // finished.
    while (TakePendingEvent(&e)) {}
    ASSERT_EQ(InitAudio({}), 0);
  }
  void TearDown() override {
    // The engine closes while the music handles and the ALSA override still exist. This also
    // covers a test that stopped at a failed ASSERT with its music still playing.
    CloseAudio();
    for (MusicHandle& m : musics_) CloseMusicStream(&m);
    SetAlsaApiOverride(nullptr);
    SetMonotonicClock(nullptr);
    SetAudioOwnerHooks({});
    SetSoundEventFlag("onmusicend", 0);
    PendingEvent e;
    while (TakePendingEvent(&e)) {}
  }

  // The returned pointer stays good when later calls add more handles. A failed open is reported
  // but does not stop the test.
  MusicHandle* Open(const char* name) {
    musics_.emplace_back();
    EXPECT_EQ(OpenMusicStream(name, nullptr, nullptr, 0, &musics_.back()), 0);
    return &musics_.back();
  }
  static Channel& ChannelRecord(int index) { return Engine().channels[index]; }
  // Takes events off the queue up to and including the first music end, dropping other kinds on
  // the way. One end event therefore answers true once, and a test that plays two musics can wait
  // for each in turn.
  static bool MusicEnded() {
    PendingEvent e;
    while (TakePendingEvent(&e)) {
      if (e.kind == PENDING_MUSIC_END) return true;
    }
    return false;
  }

  AlsaApi api_{};
  std::deque<MusicHandle> musics_;  // handles keep their addresses
};

TEST_F(MusicChannelThreads, AStreamPlayedTwiceIsItsDataTwiceThenItEnds) {
  Wav wav(28000);  // 3.5 s
  MusicHandle* music = Open(wav.file->name());
  int ch = -1;
  ASSERT_EQ(PlayMusicOnChannel(music, {5, nullptr}, 2, 1, 64, &ch, nullptr), 0);
  EXPECT_TRUE(ChannelRecord(ch).stream->hasThread);
  int type = 0;
  ASSERT_EQ(GetChannelInfo(ch, &type, nullptr, nullptr), 0);
  EXPECT_EQ(type, OBJ_MUSIC);
  // The end event arrives before the channel is reaped; the finished hook, the closed PCM and the
  // rewound source are checked after ReapFinishedChannels.
  ASSERT_TRUE(WaitFor(MusicEnded));
  const FakePcm pcm = Pcm(0);
  EXPECT_EQ(pcm.device, "default");
  EXPECT_EQ(pcm.format, SND_PCM_FORMAT_U8);
  EXPECT_TRUE(SameBytes(PcmBytes(pcm), RepeatBytes(wav.data, 2)));
  ReapFinishedChannels();
  EXPECT_EQ(g_finished.load(), 1);
  EXPECT_TRUE(Pcm(0).closed);
  EXPECT_EQ(music->source->position, 0);
}

TEST_F(MusicChannelThreads, AShortStreamPlaysWithoutAThreadUnlessItLoops) {
  // Half a second at 8000 Hz: played once it needs no thread, while three passes of the same
  // length do.
  Wav wav(4000);
  MusicHandle* once = Open(wav.file->name());
  int ch = -1;
  ASSERT_EQ(PlayMusicOnChannel(once, {5, nullptr}, 1, 1, 64, &ch, nullptr), 0);
  EXPECT_FALSE(ChannelRecord(ch).stream->hasThread);
  ASSERT_TRUE(WaitFor(MusicEnded));
  EXPECT_TRUE(SameBytes(PcmBytes(Pcm(0)), wav.data));
  MusicHandle* thrice = Open(wav.file->name());
  ch = -1;
  ASSERT_EQ(PlayMusicOnChannel(thrice, {6, nullptr}, 3, 1, 64, &ch, nullptr), 0);
  EXPECT_TRUE(ChannelRecord(ch).stream->hasThread);
  ASSERT_TRUE(WaitFor(MusicEnded));
  // The first music's closed PCM keeps its place in the list, so the second one is at index 1.
  EXPECT_TRUE(SameBytes(PcmBytes(Pcm(1)), RepeatBytes(wav.data, 3)));
}

TEST_F(MusicChannelThreads, PausingALoopingStreamResumesWhereItWasHeard) {
  Wav wav(8000);  // 1 s
  MusicHandle* music = Open(wav.file->name());
  // Freezing the clock before the start makes the time heard exactly what the test adds to the
  // offset.
  g_clockFrozenUs = SoundNowUs();
  int ch = -1;
  ASSERT_EQ(PlayMusicOnChannel(music, {5, nullptr}, 3, 1, 64, &ch, nullptr), 0);
  // 2.5 s at 8000 Hz is 20000 frames: two whole passes of 8000 and 4000 frames into the third.
  g_clockOffsetUs += 2500000;
  int pass = 0;
  std::int64_t position = -1;
  HaltMusicChannel(music, true, &pass, &position);
  EXPECT_EQ(pass, 3);
  EXPECT_EQ(position, 4000);
  EXPECT_TRUE(Pcm(0).closed);
  ch = -1;
  // Only the pass is handed back, not the position: the expected bytes depend on the halted music
  // having kept its place. Starting at pass 3 of 3 leaves the last 4000 bytes to play.
  ASSERT_EQ(PlayMusicOnChannel(music, {5, nullptr}, 3, pass, 64, &ch, nullptr), 0);
  ASSERT_TRUE(WaitFor(MusicEnded));
  EXPECT_TRUE(SameBytes(PcmBytes(Pcm(1)), wav.data.substr(4000)));
}

TEST_F(MusicChannelThreads, ACustomStreamPlaysSilenceWhenDryAndEndsOnItsEndBlock) {
  SoundSource* source = nullptr;
  ASSERT_EQ(CreateCustomStream(nullptr, 8000, SOUNDFMT_S8_MONO, &source), 0);
  std::string block(500, '\0');
  // Values run from 1 to 50 and are never zero, so in this signed format they cannot be mistaken
  // for silence.
  for (int i = 0; i < 500; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>(i % 50 + 1);
  ASSERT_EQ(QueueStreamFrames(source, block.data(), 500, false), 0);
  musics_.push_back(MusicHandle{MUSIC_STREAM, source, nullptr, nullptr, 0, 0, 1, nullptr});
  int ch = -1;
  ASSERT_EQ(PlayMusicOnChannel(&musics_.back(), {7, nullptr}, 1, 1, 64, &ch, nullptr), 0);
  // Far more than the 500 frames queued, so the stream has run dry by now; the lack of an end
  // event below shows that dryness alone does not finish it.
  ASSERT_TRUE(WaitFor([] { return Pcm(0).data.size() >= 20000; }));
  EXPECT_FALSE(MusicEnded());
  // No data and no frames: just the end mark, which lets the channel finish.
  ASSERT_EQ(QueueStreamFrames(source, nullptr, 0, true), 0);
  ASSERT_TRUE(WaitFor(MusicEnded));
  const std::string out = PcmBytes(Pcm(0));
  EXPECT_TRUE(SameBytes(out.substr(0, 500), block));
  EXPECT_EQ(out.find_first_not_of('\0', 500), std::string::npos);
}

TEST_F(MusicChannelThreads, AModuleChannelWritesWhatTheModuleRenders) {
  soundtest::ModSample sample;
  for (int i = 0; i < 64; ++i) sample.data.push_back(static_cast<std::int8_t>(i * 4 - 128));
  sample.loopLength = 64;
  const std::string file = soundtest::ModuleBuilder()
                               .Sample(1, sample)
                               .Order({0, 0})
                               .Note(0, 0, 0, 428, 1)
                               .Note(0, 8, 1, 214, 1)
                               .Note(0, 16, 2, 856, 1)
                               .Build();
  MemoryFile mod(file);
  MusicHandle* music = Open(mod.name());
  ASSERT_EQ(music->kind, MUSIC_MODULE);
  int ch = -1;
  ASSERT_EQ(PlayMusicOnChannel(music, {8, nullptr}, 1, 1, 64, &ch, nullptr), 0);
  // At 5760 frames a row this reaches into row 26, past the last of the three notes at row 16.
  constexpr std::int64_t kFrames = 150000;
  ASSERT_TRUE(WaitFor([] { return Pcm(0).Frames() >= kFrames; }));
  const FakePcm pcm = Pcm(0);
  EXPECT_EQ(pcm.format, SND_PCM_FORMAT_S16_LE);
  EXPECT_EQ(pcm.rate, 48000u);
  EXPECT_EQ(pcm.channels, 2u);
  const std::vector<std::int16_t> want = soundtest::RenderFreshModule(file, kFrames);
  // An empty result means the module did not load, and the memcmp below would then compare nothing
  // and pass.
  ASSERT_FALSE(want.empty());
  // The PCM may already hold more than kFrames, so the comparison covers just the rendered length:
  // two bytes for each value.
  EXPECT_EQ(std::memcmp(pcm.data.data(), want.data(), want.size() * 2), 0);
  HaltMusicChannel(music, false, nullptr, nullptr);
  EXPECT_TRUE(Pcm(0).closed);
  EXPECT_EQ(ModulePosition(music, MODPOS_ROW, 0), -1);
}

TEST_F(MusicChannelThreads, TheModulePositionFollowsWhatWasHeard) {
  // Must follow SetUp, whose Reset comes before it, and precede the play, so that what is heard
  // keeps to the test clock from the first write.
  FakeAlsa::Get().With([](FakeAlsa& a) { a.paced = true; });
  soundtest::ModSample sample;
  sample.data.assign(64, 0x20);
  sample.loopLength = 64;
  // Rows of 5760 frames (speed 6, tempo 125): 120 ms each.
  const std::string file =
      soundtest::ModuleBuilder().Sample(1, sample).Order({0, 0, 0}).Note(0, 0, 0, 428, 1).Build();
  MemoryFile mod(file);
  MusicHandle* music = Open(mod.name());
  // A stopped clock: what has been heard moves only when the test says so.
  g_clockFrozenUs = SoundNowUs();
  int ch = -1;
  ASSERT_EQ(PlayMusicOnChannel(music, {8, nullptr}, 1, 1, 64, &ch, nullptr), 0);
  ASSERT_TRUE(WaitFor([] { return Pcm(0).writes > 0; }));
  EXPECT_EQ(ModulePosition(music, MODPOS_ROW, 0), 0);
  // A pattern lasts 64 * 120 ms = 7.68 s. The extra second is 8.33 rows, which lands inside row 8
  // rather than on its edge.
  g_clockOffsetUs += 1000000 + 2 * 7680000;  // two patterns and 1 s: position 2, row 8
  ASSERT_TRUE(WaitFor([&] { return ModulePosition(music, MODPOS_POSITION, 0) == 2; }));
  EXPECT_EQ(ModulePosition(music, MODPOS_ROW, 0), 8);
}

// The player's shutdown while a module's write never returns (a pipe whose
// reader stopped): the halt and the engine's close come back in bounded
// time, the PCM is left to the feeder, which closes it and ends once the
// write returns, and the engine starts again.
TEST_F(MusicChannelThreads, TheEngineClosesWhileAModuleWriteNeverReturns) {
  soundtest::ModSample sample;
  sample.data.assign(64, 0x20);
  sample.loopLength = 64;
  const std::string file =
      soundtest::ModuleBuilder().Sample(1, sample).Order({0}).Note(0, 0, 0, 428, 1).Build();
  MemoryFile mod(file);
  MusicHandle* music = Open(mod.name());
  // Shut before the play so that the feeder's first write blocks; the wait below makes sure the
  // shutdown really meets a write in progress.
  FakeAlsa::Get().ShutGate();
  int ch = -1;
  ASSERT_EQ(PlayMusicOnChannel(music, {8, nullptr}, 1, 1, 64, &ch, nullptr), 0);
  ASSERT_TRUE(WaitFor([] { return FakeAlsa::Get().BlockedWrites() == 1; }));
  {
    // The halt and the close run aside so that the test can give up on them after a limit instead
    // of hanging with them.
    soundtest::Aside script([&] {
      HaltMusicChannel(music, false, nullptr, nullptr);
      CloseAudio();
    });
    const bool returned = script.Done(20000);
    // ASSERT_TRUE leaves the test at once, so the gate has to be opened first; otherwise the write
    // would still be blocked during the cleanup.
    if (!returned) FakeAlsa::Get().OpenGate();
    ASSERT_TRUE(returned) << "the shutdown waited for the blocked write";
  }
  EXPECT_FALSE(AudioStarted());
  // Still open although the engine is down: the blocked feeder holds this PCM and closes it after
  // the gate opens.
  EXPECT_FALSE(Pcm(0).closed);
  FakeAlsa::Get().OpenGate();
  EXPECT_TRUE(WaitFor([] { return Pcm(0).closed; }));
  ASSERT_EQ(InitAudio({}), 0);
  ch = -1;
  // The same handle is played again on the restarted engine, and a second of sound on a new PCM
  // shows that the abandoned write left neither unusable.
  ASSERT_EQ(PlayMusicOnChannel(music, {8, nullptr}, 1, 1, 64, &ch, nullptr), 0);
  EXPECT_TRUE(WaitFor([] { return Pcm(1).Frames() >= 48000; }));
}

}  // namespace
}  // namespace qz
