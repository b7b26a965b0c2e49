// Sound output through an audio-adapter plug-in: the recording test
// plug-in (tests/plugins/kit/audio_plugin.c) pulls every channel on its own
// thread and writes what it gets to a file per channel; the tests compare
// those bytes, the calls it logged and the events the fills posted.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/systime.h"
#include "plugins/plugins.h"
#include "runtime/pending_events.h"
#include "runtime/player_settings.h"
#include "sound/audio_adapter.h"
#include "sound/audio_channel.h"
#include "sound/audio_engine.h"
#include "sound/fake_alsa.h"
#include "sound/module_builder.h"
#include "sound/protracker.h"
#include "sound/sound_test_support.h"
#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using soundtest::MemoryFile;
using soundtest::WaitFor;

// Compares whole lines, so "free 1" is not found in a logged "free 10"; a test has to spell a
// logged call out in full.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// Empties the queue as it reads, so a second call returns only what was posted in between. SetUp
// and TearDown use that to throw leftovers away.
std::vector<PendingEvent> TakeAll() {
  std::vector<PendingEvent> out;
  PendingEvent e;
  while (TakePendingEvent(&e)) out.push_back(e);
  return out;
}

// Kept outside the fixture because the phase query is a plain function with no object to ask. It
// outlives a test, hence the reset in SetUp.
bool g_startup = true;
bool InStartup() { return g_startup; }
void SetStartup(bool on) { g_startup = on; }

// Load puts a copy of the recorder in place and finds its install function; Start also installs it
// and opens the engine. What the fixture hands to the engine stays in its members until TearDown,
// so a test may fail and return at any point without cleaning up.
class AudioAdapterThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QZ_NO_REALTIME", "1", 1);
    PresetAppletInfo(&applet_);
    applet_.versionMajor = 6;
    applet_.versionChecks = 1;
    SetCurrentApplet(&applet_);
    SetAudioAdapterPhaseQuery(InStartup);
    SetStartup(true);
    // The test clock's offset and frozen time are globals. One test moves the offset by a second,
    // which would otherwise carry over into the next; a frozen time of 0 lets the clock run.
    soundtest::g_clockOffsetUs = 0;
    soundtest::g_clockFrozenUs = 0;
    SetMonotonicClock(soundtest::TestClock);
    TakeAll();
  }
  void TearDown() override {
    // The engine closes first, while the streams, the plug-in and the sample bytes its channels
    // use still exist. Freeing the sample memory comes last for the same reason.
    CloseAudio();
    for (MusicHandle& m : musics_) CloseMusicStream(&m);
    for (QzPluginRecord* r : loaded_) UnloadPlugin(r);
    ForgetAudioAdapter(nullptr);
    SetAudioAdapterPhaseQuery(nullptr);
    SetCurrentApplet(nullptr);
    SetMonotonicClock(nullptr);
    for (const char* flag : {"onsampleloop", "onsampleend", "onmusicend"}) SetSoundEventFlag(flag, 0);
    TakeAll();
    for (SamplePCM& p : pcms_) MemFree(p.data);
  }

  // Loads a copy of the recorder as `file` with `config`; its install
  // function, or null.
  using Install = int (*)(uint32_t, intptr_t, intptr_t);
  // Each load joins loaded_ for TearDown to unload and moves path_ to the new copy, so Log and
  // Captured refer to the plug-in loaded last.
  Install Load(const std::string& file, const std::string& config) {
    const std::string path = dir_ / file;
    // An EXPECT, since the ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_TRUE(testsupport::InstallTestPlugin("audioplug", path, config));
    QzPluginRecord* record = nullptr;
    std::uint32_t caps = 0;
    if (LoadPluginLibrary(path.c_str(), &caps, &record) != 0) return nullptr;
    loaded_.push_back(record);
    path_ = path;
    return reinterpret_cast<Install>(dlsym(record->library, "SvcAudioInstall"));
  }
  // Installs the recorder with `config` and starts the engine on it.
  void Start(const std::string& config = "", intptr_t channels = -1) {
    Install install = Load("audioplug.qzp", config);
    ASSERT_NE(install, nullptr);
    ASSERT_EQ(install(0, -1, channels), 0);
    // Installing needs the startup phase and is refused after it with ERR_SETADAPTER, so the phase
    // ends only once the adapter is in.
    SetStartup(false);
    ASSERT_EQ(InitAudio({}), 0);
  }
  std::vector<std::string> Log() const { return testsupport::TestPluginCalls(path_); }
  // The id is the adapter's own channel number as it stands in the log, not the engine's channel
  // index. Channel 1 of audioplug.qzp is captured in audioplug.qzp.ch1.raw.
  std::string CapturePath(intptr_t id) const { return path_ + ".ch" + std::to_string(id) + ".raw"; }
  std::string Captured(intptr_t id) const { return testsupport::ReadFile(CapturePath(id)); }
  // Polled by size: an unpaced channel's file grows faster than a loaded
  // machine reads it whole, so reading it to its end may never end.
  std::uintmax_t CapturedSize(intptr_t id) const {
    // With an error code a file that does not exist yet counts as empty and the poll goes on; the
    // other overload would throw.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(CapturePath(id), error);
    return error ? 0 : size;
  }
  bool LogHas(const std::string& line) const { return Contains(Log(), line); }
  SamplePCM* Pcm(const std::string& bytes, int format, int rate) {
    SamplePCM p{};
    p.data = static_cast<unsigned char*>(MemAlloc(bytes.size(), 0));
    std::memcpy(p.data, bytes.data(), bytes.size());
    p.size = static_cast<std::int64_t>(bytes.size());
    p.format = format;
    // Goes by the order of the format constants: SOUNDFMT_S16_MONO and those above it are marked
    // signed. The tests here use only that one and SOUNDFMT_U8_MONO.
    p.flags = format >= SOUNDFMT_S16_MONO ? std::uint32_t{SOUNDFLAG_SIGNED} : 0u;
    p.rate = rate;
    pcms_.push_back(p);
    return &pcms_.back();
  }
  MusicHandle* Open(const char* name) {
    musics_.emplace_back();
    EXPECT_EQ(OpenMusicStream(name, nullptr, nullptr, 0, &musics_.back()), 0);
    return &musics_.back();
  }

  testsupport::TempDir dir_;
  AppletInfo applet_{};
  std::vector<QzPluginRecord*> loaded_;
  std::string path_;
  // Deques, because Pcm and Open hand out pointers to their elements: adding at the end of a deque
  // leaves those valid, where a growing vector would move them.
  std::deque<SamplePCM> pcms_;
  std::deque<MusicHandle> musics_;
};

TEST_F(AudioAdapterThreads, InstallingFollowsTheRules) {
  Install install = Load("audioplug.qzp", "");
  ASSERT_NE(install, nullptr);
  applet_.versionMajor = 5;
  EXPECT_EQ(install(0, -1, -1), ERR_OLDAPPLET);
  applet_.versionMajor = 6;
  SetStartup(false);
  EXPECT_EQ(install(0, -1, -1), ERR_SETADAPTER);
  SetStartup(true);
  // A channel count of 0 would leave the engine nothing to play on.
  EXPECT_EQ(install(0, -1, 0), ERR_SETADAPTER);
  EXPECT_FALSE(AudioAdapterInstalled());
  ASSERT_EQ(install(QZ_AUDIOADAPTER_EXCLUSIVE, 4096, 3), 0);
  EXPECT_EQ(AudioAdapterBufferFrames(), 4096);
  EXPECT_EQ(AudioAdapterChannelCount(), 3);
  // The installed one may change its buffer size alone, also later.
  SetStartup(false);
  // The 7 is passed to show that it is ignored: the channel count stays 3.
  EXPECT_EQ(install(QZ_AUDIOADAPTER_UPDATE, 512, 7), 0);
  EXPECT_EQ(AudioAdapterBufferFrames(), 512);
  EXPECT_EQ(AudioAdapterChannelCount(), 3);
  // Back in startup, so that the refusal below cannot come from the phase.
  SetStartup(true);

  Install other = Load("_audioplug.qzp", "");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other(0, -1, -1), ERR_SETADAPTER);  // the first one is exclusive
}

TEST_F(AudioAdapterThreads, APlugInWithoutTheCapabilityIsRefused) {
  Install install = Load("audioplug.qzp", "");
  ASSERT_NE(install, nullptr);
  // The cast comes before the complement, so the mask has the full width of the field and clears
  // this one capability only.
  GetPluginInfo(loaded_.back())->capabilities &= ~static_cast<intptr_t>(QZ_PLUGINCAPS_AUDIOADAPTER);
  EXPECT_EQ(install(0, -1, -1), ERR_WRONGUSAGE);
  EXPECT_FALSE(AudioAdapterInstalled());
}

TEST_F(AudioAdapterThreads, TheEngineOpensTheAdapterWithItsChannelCount) {
  ASSERT_NO_FATAL_FAILURE(Start("", 3));
  EXPECT_EQ(AudioChannelCount(), 3);
  EXPECT_TRUE(LogHas("open 0 0"));
  CloseAudio();
  EXPECT_TRUE(LogHas("close"));
}

TEST_F(AudioAdapterThreads, ASampleOfTwoPassesIsItsDataTwiceWithItsEvents) {
  for (const char* flag : {"onsampleloop", "onsampleend"}) SetSoundEventFlag(flag, 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string data;
  // i * 7 alone repeats every 256 bytes; i / 256 shifts each block by one (byte 0 is 0, byte 256
  // is 1), so a block lost or played twice shows up.
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 7 + i / 256));  // 1500 frames
  SamplePCM* pcm = Pcm(data, SOUNDFMT_S16_MONO, 8000);
  int ch = -1;
  // The rate is given as 0, and the alloc line below shows the sample's own 8000 in its place.
  ASSERT_EQ(PlaySampleOnChannel(pcm, {3, nullptr}, 0, 40, 128, 0, 2, &ch), 0);
  StartPreparedChannels();
  // Counted in frames, not bytes: two passes of 1500.
  ASSERT_TRUE(WaitFor([&] { return LogHas("end 1 3000"); }));
  EXPECT_TRUE(LogHas("alloc 1 4 8000 40"));
  EXPECT_EQ(Captured(1), data + data);
  const std::vector<PendingEvent> events = TakeAll();
  // The start of the first pass posts a loop event too, so two passes give two loops and one end.
  ASSERT_EQ(events.size(), 3u);
  // 187.5 ms truncated to 187. The end is expected at twice the truncated value, 374, not at the
  // 375 ms the sound really lasts.
  const std::uint32_t passMs = 1500 * 1000 / 8000;
  EXPECT_EQ(events[0].kind, PENDING_SAMPLE_LOOP);
  EXPECT_EQ(events[0].count, 1u);
  EXPECT_EQ(events[0].value, 0u);
  EXPECT_EQ(events[1].kind, PENDING_SAMPLE_LOOP);
  EXPECT_EQ(events[1].count, 2u);
  EXPECT_EQ(events[1].value, passMs);
  EXPECT_EQ(events[2].kind, PENDING_SAMPLE_END);
  EXPECT_EQ(events[2].value, 2 * passMs);
  EXPECT_EQ(events[2].owner.number, 3);

  // The finished channel keeps its adapter channel for a second after its
  // last data; then the next allocation retires it.
  ReapFinishedChannels();
  EXPECT_FALSE(LogHas("free 1"));
  EXPECT_TRUE(IsSamplePCMPlaying(pcm));
  // Lets the second go by on the test clock without waiting for it.
  soundtest::g_clockOffsetUs = 1000000;
  int next = -1;
  ASSERT_EQ(PlaySampleOnChannel(pcm, {4, nullptr}, 0, 64, 128, 0, 1, &next), 0);
  EXPECT_TRUE(LogHas("free 1"));
  EXPECT_EQ(next, ch);  // the retired channel was the first free one again
}

TEST_F(AudioAdapterThreads, ChangedVolumePanningAndPitchArriveAsTags) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Scaling would show in these bytes: at volume 32 of 64, the value 64 lies 64 below the U8
  // midpoint of 128 and would become 96.
  SamplePCM* pcm = Pcm(std::string(8000, '\x40'), SOUNDFMT_U8_MONO, 8000);
  int ch = -1;
  ASSERT_EQ(PlaySampleOnChannel(pcm, {1, nullptr}, 0, 64, 128, 0, 100000, &ch), 0);
  StartPreparedChannels();
  // -1 leaves a value as it is, so each of the three calls should log one tag: 1 for volume, 2 for
  // panning, 3 for the rate.
  SetSampleChannelAttrs(pcm, -1, 32, -1, -1);
  SetSampleChannelAttrs(pcm, -1, -1, 200, -1);
  SetSampleChannelAttrs(pcm, 11025, -1, -1, -1);
  const std::vector<std::string> log = Log();
  EXPECT_TRUE(Contains(log, "attr 1 1 32"));
  EXPECT_TRUE(Contains(log, "attr 1 2 200"));
  EXPECT_TRUE(Contains(log, "attr 1 3 11025"));
  ASSERT_TRUE(WaitFor([&] { return Engine().channels[ch].pass.load() > 1; }));
  // Stopped before the capture is read, so that the file no longer grows under the reader.
  StopSamplePCM(pcm, -1);
  EXPECT_TRUE(LogHas("free 1"));
  // U8 data go out unchanged: the adapter applies the volume.
  const std::string got = Captured(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.find_first_not_of('\x40'), std::string::npos);
}

TEST_F(AudioAdapterThreads, AModuleOpensAsStereoAt48000AndRendersAsAFreshLoad) {
  ASSERT_NO_FATAL_FAILURE(Start());
  soundtest::ModSample sample;
  for (int i = 0; i < 64; ++i) sample.data.push_back(static_cast<std::int8_t>(i * 4 - 128));
  sample.loopLength = 64;
  const std::string file = soundtest::ModuleBuilder()
                               .Sample(1, sample)
                               .Order({0, 0})
                               .Note(0, 0, 0, 428, 1)
                               .Note(0, 8, 1, 214, 1)
                               .Build();
  MemoryFile mod(file);
  MusicHandle* music = Open(mod.name());
  ASSERT_EQ(music->kind, MUSIC_MODULE);
  int ch = -1;
  ASSERT_EQ(PlayMusicOnChannel(music, {8, nullptr}, 1, 1, 50, &ch, nullptr), 0);
  EXPECT_TRUE(LogHas("alloc 1 5 48000 50"));
  constexpr std::size_t kFrames = 60000;
  // Four bytes a frame, 16-bit stereo: 60000 frames are 240000 bytes, or 1.25 s at 48000 Hz.
  ASSERT_TRUE(WaitFor([&] { return CapturedSize(1) >= kFrames * 4; }));
  HaltMusicChannel(music, false, nullptr, nullptr);
  EXPECT_TRUE(LogHas("free 1"));
  const std::vector<std::int16_t> want = soundtest::RenderFreshModule(file, kFrames);
  ASSERT_FALSE(want.empty());
  // The capture may run past the frames waited for, so only the length of the reference is
  // compared; its size counts 16-bit values, hence the 2.
  EXPECT_EQ(std::memcmp(Captured(1).data(), want.data(), want.size() * 2), 0);
}

TEST_F(AudioAdapterThreads, AStreamedWavIsItsDataExactlyThenItsEnd) {
  SetSoundEventFlag("onmusicend", 1);
  // Pulled at four times real time, so that a loaded machine still refills
  // each half before it is due (a late half would play as silence).
  ASSERT_NO_FATAL_FAILURE(Start("speed 4\n"));
  std::string data;
  for (int i = 0; i < 28000; ++i) data.push_back(static_cast<char>((i * 13 + i / 251) & 0xFF));  // 3.5 s
  MemoryFile wav(soundtest::Riff(soundtest::ChunkLE("fmt ", soundtest::WaveFmt(1, 8000, 8)) +
                                 soundtest::ChunkLE("data", data)));
  MusicHandle* music = Open(wav.name());
  int ch = -1;
  ASSERT_EQ(PlayMusicOnChannel(music, {5, nullptr}, 2, 1, 64, &ch, nullptr), 0);
  EXPECT_TRUE(Engine().channels[ch].stream->hasThread);
  EXPECT_TRUE(LogHas("alloc 1 0 8000 64"));
  // Two passes of 28000 one-byte frames. They last 7 s, about 1.75 s at four times the speed, well
  // within WaitFor's ten seconds.
  ASSERT_TRUE(WaitFor([&] { return LogHas("end 1 56000"); }));
  EXPECT_EQ(Captured(1), data + data);
  const std::vector<PendingEvent> events = TakeAll();
  // Unlike the sample's passes, the music's second pass posts nothing of its own.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, PENDING_MUSIC_END);
  EXPECT_EQ(events[0].owner.number, 5);
}

TEST_F(AudioAdapterThreads, AdapterFailuresReachTheCaller) {
  // Loaded and installed by hand, because Start insists that InitAudio succeeds. Startup also
  // stays on this way, which the second install below needs.
  Install install = Load("audioplug.qzp", "open 0");
  ASSERT_NE(install, nullptr);
  ASSERT_EQ(install(0, -1, -1), 0);
  EXPECT_EQ(InitAudio({}), ERR_OPENAUDIO);
  EXPECT_FALSE(AudioStarted());
  UnloadPlugin(loaded_.back());
  // Taken off the list, or TearDown would unload the same record again.
  loaded_.pop_back();
  EXPECT_FALSE(AudioAdapterInstalled());  // the unloaded plug-in left no adapter behind

  ASSERT_NO_FATAL_FAILURE(Start("alloc 0"));
  SamplePCM* pcm = Pcm(std::string(100, '\x10'), SOUNDFMT_U8_MONO, 8000);
  int ch = -1;
  EXPECT_EQ(PlaySampleOnChannel(pcm, {1, nullptr}, 0, 64, 128, 0, 1, &ch), ERR_ALLOCCHANNEL);
  // A failed play leaves the caller's channel number untouched.
  EXPECT_EQ(ch, -1);
  EXPECT_FALSE(IsSamplePCMPlaying(pcm));
}

}  // namespace
}  // namespace qz
