// The audio engine on the in-process ALSA stand-in: what each channel's PCM
// receives, the loop and end events, channel allocation, and recovery from
// write errors. The suites run the feeder and stream threads.
#include "sound/audio_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "platform/linux/systime.h"
#include "runtime/errors.h"
#include "runtime/pending_events.h"
#include "sound/alsa_output.h"
#include "sound/audio_channel.h"
#include "sound/protracker.h"
#include "sound/sound_clock.h"
#include "sound/volume_scale.h"
#include "sound/fake_alsa.h"
#include "sound/module_builder.h"
#include "support/thread_blocked.h"

namespace qz {
namespace {

using soundtest::FakeAlsa;
using soundtest::FakePcm;
using soundtest::g_clockOffsetUs;
using soundtest::WaitFor;

std::atomic<int> g_delays{0};
void CountDelay(std::uint32_t) { ++g_delays; }

std::vector<PendingEvent> TakeAll() {
  std::vector<PendingEvent> out;
  PendingEvent e;
  while (TakePendingEvent(&e)) out.push_back(e);
  return out;
}

struct TestSample {
  std::vector<unsigned char> bytes;
  SamplePCM pcm{};
  TestSample(std::vector<unsigned char> data, int format, std::uint32_t flags, int rate)
      : bytes(std::move(data)) {
    pcm.data = bytes.data();
    pcm.size = static_cast<std::int64_t>(bytes.size());
    pcm.rate = rate;
    pcm.format = format;
    pcm.flags = flags;
  }
  // As a sample's owner must: no channel may play the data once they go.
  ~TestSample() { StopSamplePCM(&pcm, -1); }
  TestSample(const TestSample&) = delete;
  TestSample& operator=(const TestSample&) = delete;
};

std::vector<unsigned char> Ramp(std::size_t n) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
  return v;
}

std::vector<unsigned char> Repeat(const std::vector<unsigned char>& v, int times) {
  std::vector<unsigned char> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), v.begin(), v.end());
  return out;
}

class AudioEngineThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QZ_NO_REALTIME", "1", 1);
    FakeAlsa::Get().Reset();
    api_ = FakeAlsa::Get().Api(withAvail_);
    SetAlsaApiOverride(&api_);
    g_clockOffsetUs = 0;
    soundtest::g_clockFrozenUs = 0;
    SetMonotonicClock(soundtest::TestClock);
    for (const char* name : {"onsampleloop", "onsampleend", "onmusicend", "onvideoend"})
      SetSoundEventFlag(name, 0);
    TakeAll();
  }
  void TearDown() override {
    CloseAudio();
    SetAlsaApiOverride(nullptr);
    SetMonotonicClock(nullptr);
    SetDelayFunction(nullptr);
    SetAudioOwnerHooks({});
    TakeAll();
  }

  // Plays `s` on a free channel and starts it.
  int Play(TestSample& s, int volume = 64, std::int64_t timeMs = 0, int passes = 1, int channel = -1) {
    int ch = channel;
    const int rc = PlaySampleOnChannel(&s.pcm, {1, nullptr}, s.pcm.rate, volume, 128, timeMs, passes, &ch);
    if (rc == 0) StartPreparedChannels();
    return rc;
  }
  static FakePcm Pcm(std::size_t i) {
    const auto pcms = FakeAlsa::Get().Pcms();
    return i < pcms.size() ? pcms[i] : FakePcm{};
  }
  static bool Played(const TestSample& s) {
    return WaitFor([&] { return !IsSamplePCMPlaying(&s.pcm); });
  }

  bool withAvail_ = true;
  AlsaApi api_{};
};

TEST_F(AudioEngineThreads, FullVolumeWritesTheSourceBytesInTheSourceFormat) {
  struct Case {
    int format;
    std::uint32_t flags;
    int rate;
    snd_pcm_format_t alsaFormat;
    unsigned channels;
  };
  const Case cases[] = {
      {SOUNDFMT_U8_MONO, 0, 8000, SND_PCM_FORMAT_U8, 1},
      {SOUNDFMT_S8_STEREO, SOUNDFLAG_SIGNED, 11025, SND_PCM_FORMAT_S8, 2},
      {SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED, 22050, SND_PCM_FORMAT_S16_LE, 2},
      {SOUNDFMT_S16_MONO, SOUNDFLAG_SIGNED | SOUNDFLAG_BIGENDIAN, 16000, SND_PCM_FORMAT_S16_BE, 1},
  };
  ASSERT_EQ(InitAudio({}), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    TestSample s(Ramp(4000), c.format, c.flags, c.rate);
    ASSERT_EQ(Play(s), 0);
    ASSERT_TRUE(Played(s));
    ReapFinishedChannels();
    const FakePcm pcm = Pcm(i);
    EXPECT_EQ(pcm.device, "default");
    EXPECT_EQ(pcm.format, c.alsaFormat);
    EXPECT_EQ(pcm.rate, static_cast<unsigned>(c.rate));
    EXPECT_EQ(pcm.channels, c.channels);
    EXPECT_EQ(pcm.bufferFrames, c.rate / 10);
    EXPECT_EQ(pcm.data, s.bytes);
    EXPECT_TRUE(pcm.closed);
  }
}

TEST_F(AudioEngineThreads, TimePlaysWholePassesAndThenPartOfOne) {
  ASSERT_EQ(InitAudio({}), 0);
  TestSample s(Ramp(8000), SOUNDFMT_U8_MONO, 0, 8000);
  ASSERT_EQ(Play(s, 64, 2500), 0);
  ASSERT_TRUE(Played(s));
  std::vector<unsigned char> want = Repeat(s.bytes, 2);
  want.insert(want.end(), s.bytes.begin(), s.bytes.begin() + 4000);
  EXPECT_EQ(Pcm(0).data, want);
}

TEST_F(AudioEngineThreads, TimeOnPassesUnderAMillisecondCountsFrames) {
  ASSERT_EQ(InitAudio({}), 0);
  // 5 frames at 8000 Hz last 0.625 ms: 10 ms are 80 frames, 16 passes.
  TestSample s(Ramp(5), SOUNDFMT_U8_MONO, 0, 8000);
  ASSERT_EQ(Play(s, 64, 10), 0);
  ASSERT_TRUE(Played(s));
  EXPECT_EQ(Pcm(0).data, Repeat(s.bytes, 16));
}

TEST_F(AudioEngineThreads, VolumeScalesEverySampleWithTruncation) {
  ASSERT_EQ(InitAudio({}), 0);
  const std::int16_t in[] = {-3, 100, -32768, 7, 32767, -1};
  std::vector<unsigned char> bytes(sizeof in);
  std::memcpy(bytes.data(), in, sizeof in);
  TestSample s16(bytes, SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED, 8000);
  TestSample u8({0, 128, 255, 100}, SOUNDFMT_U8_MONO, 0, 8000);
  ASSERT_EQ(Play(s16, 32), 0);
  ASSERT_EQ(Play(u8, 32), 0);
  ASSERT_TRUE(Played(s16));
  ASSERT_TRUE(Played(u8));
  const std::int16_t want[] = {-1, 50, -16384, 3, 16383, 0};
  const FakePcm out = Pcm(0);
  ASSERT_EQ(out.data.size(), sizeof want);
  EXPECT_EQ(std::memcmp(out.data.data(), want, sizeof want), 0);
  EXPECT_EQ(Pcm(1).data, (std::vector<unsigned char>{64, 128, 191, 114}));
}

TEST_F(AudioEngineThreads, LoopAndEndEventsCarryPassTimesAndComeWhenHeard) {
  FakeAlsa::Get().With([](FakeAlsa& a) { a.paced = true; });
  ASSERT_EQ(InitAudio({}), 0);
  SetSoundEventFlag("onsampleloop", 1);
  SetSoundEventFlag("onsampleend", 1);
  // 80 ms passes: the 100-ms device buffer holds more than one.
  TestSample s(Ramp(640), SOUNDFMT_U8_MONO, 0, 8000);
  const std::int64_t start = SoundNowUs();
  ASSERT_EQ(Play(s, 64, 0, 3), 0);
  std::vector<std::pair<PendingEvent, std::int64_t>> events;
  ASSERT_TRUE(WaitFor([&] {
    PendingEvent e;
    while (TakePendingEvent(&e)) events.emplace_back(e, SoundNowUs());
    return events.size() >= 4;
  }));
  ASSERT_EQ(events.size(), 4u);
  const std::int64_t heardFrom = Pcm(0).firstWriteUs;
  ASSERT_GE(heardFrom, start);
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].first.kind, PENDING_SAMPLE_LOOP);
    EXPECT_EQ(events[i].first.count, i + 1);
    EXPECT_EQ(events[i].first.value, 80 * i);
    const std::int64_t heard = heardFrom + 80000 * i;
    // Not before it is heard; a loaded machine may take it up late.
    EXPECT_GE(events[i].second, heard - 50000);
    EXPECT_LE(events[i].second, heard + 250000);
  }
  EXPECT_EQ(events[3].first.kind, PENDING_SAMPLE_END);
  EXPECT_EQ(events[3].first.count, 3u);
  EXPECT_EQ(events[3].first.value, 240u);
  // The end comes once the device has played its buffer out.
  EXPECT_GE(events[3].second, heardFrom + 240000 - 50000);
  EXPECT_LE(events[3].second, heardFrom + 240000 + 250000);
  EXPECT_EQ(events[3].first.owner, (ObjectID{1, nullptr}));
}

// Every pass after the first gives one loop event, in order, before the
// end: also when the device takes the sound at once (it is heard as it is
// taken), and when the feeder comes late, so that a pass's due time and
// the device's drain fall into the same pass of the feeder.
TEST_F(AudioEngineThreads, LoopEventsAreNeverLostAndComeBeforeTheEnd) {
  struct Case {
    const char* name;
    bool paced;
  };
  for (const Case& c : {Case{"the device takes it at once", false}, Case{"the feeder comes late", true}}) {
    SCOPED_TRACE(c.name);
    FakeAlsa::Get().Reset();
    FakeAlsa::Get().With([&](FakeAlsa& a) { a.paced = c.paced; });
    soundtest::g_clockFrozenUs = 0;
    ASSERT_EQ(InitAudio({}), 0);
    SetSoundEventFlag("onsampleloop", 1);
    SetSoundEventFlag("onsampleend", 1);
    // 25 ms passes: all three fit into the device's buffer.
    TestSample s(Ramp(200), SOUNDFMT_U8_MONO, 0, 8000);
    if (c.paced) soundtest::g_clockFrozenUs = SoundNowUs();
    ASSERT_EQ(Play(s, 64, 0, 3), 0);
    if (c.paced) {
      // On a stopped clock the device takes the whole sound; then the
      // feeder finds, in one pass, the sound heard to its end and every
      // loop due.
      ASSERT_TRUE(WaitFor([] { return Pcm(0).Frames() == 600; }));
      soundtest::g_clockFrozenUs = soundtest::g_clockFrozenUs.load() + 5000000;
    }
    std::vector<PendingEvent> events;
    ASSERT_TRUE(WaitFor([&] {
      PendingEvent e;
      while (TakePendingEvent(&e)) events.push_back(e);
      return !events.empty() && events.back().kind == PENDING_SAMPLE_END;
    }));
    ASSERT_EQ(events.size(), 4u);
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(events[i].kind, PENDING_SAMPLE_LOOP) << i;
      EXPECT_EQ(events[i].count, i + 1) << i;
      EXPECT_EQ(events[i].value, 25 * i) << i;
    }
    EXPECT_EQ(events[3].count, 3u);
    // Nothing comes after the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(TakeAll().empty());
    StopSamplePCM(&s.pcm, -1);
    CloseAudio();
    soundtest::g_clockFrozenUs = 0;
  }
}

TEST_F(AudioEngineThreads, NoHandlerNoEvents) {
  ASSERT_EQ(InitAudio({}), 0);
  TestSample s(Ramp(100), SOUNDFMT_U8_MONO, 0, 8000);
  ASSERT_EQ(Play(s, 64, 0, 3), 0);
  ASSERT_TRUE(Played(s));
  EXPECT_TRUE(TakeAll().empty());
  EXPECT_EQ(Pcm(0).data, Repeat(s.bytes, 3));
}

TEST_F(AudioEngineThreads, ChannelsRunOutAndAGivenChannelIsTakenOver) {
  FakeAlsa::Get().With([](FakeAlsa& a) { a.paced = true; });
  ASSERT_EQ(InitAudio({}), 0);
  EXPECT_EQ(AudioChannelCount(), 8);
  TestSample longSound(Ramp(80000), SOUNDFMT_U8_MONO, 0, 8000);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Play(longSound), 0);
  EXPECT_EQ(Play(longSound), ERR_NOCHANNEL);
  TestSample other(Ramp(400), SOUNDFMT_U8_MONO, 0, 8000);
  int ch = 3;
  ASSERT_EQ(PlaySampleOnChannel(&other.pcm, {2, nullptr}, 8000, 64, 128, 0, 1, &ch), 0);
  EXPECT_EQ(ch, 3);
  StartPreparedChannels();
  EXPECT_TRUE(Pcm(3).closed);
  EXPECT_FALSE(Pcm(4).closed);
  ASSERT_TRUE(WaitFor([] { return Pcm(8).data.size() == 400; }));
  EXPECT_EQ(Pcm(8).data, other.bytes);
  int type = 0;
  ObjectID owner{};
  ASSERT_EQ(GetChannelInfo(4, &type, &owner, nullptr), 0);
  EXPECT_EQ(type, OBJ_SAMPLE);
  ch = 8;
  EXPECT_EQ(PlaySampleOnChannel(&other.pcm, {2, nullptr}, 8000, 64, 128, 0, 1, &ch), ERR_CHANNELRANGE);
  EXPECT_EQ(GetChannelInfo(8, &type, &owner, nullptr), ERR_CHANNELRANGE);
  StopSamplePCM(&longSound.pcm, -1);
  EXPECT_FALSE(IsSamplePCMPlaying(&longSound.pcm));
  ASSERT_EQ(GetChannelInfo(4, &type, &owner, nullptr), 0);
  EXPECT_EQ(type, OBJ_NOOBJECT);
  EXPECT_EQ(StopChannelByIndex(4), 0);  // a free channel: nothing happens
}

TEST_F(AudioEngineThreads, ChannelCountAndSampleDeviceComeFromTheConfiguration) {
  EXPECT_EQ(InitAudio({-1, nullptr}), ERR_OPENAUDIO);
  ASSERT_EQ(InitAudio({2, "plughw:test"}), 0);
  EXPECT_EQ(AudioChannelCount(), 2);
  TestSample s(Ramp(100), SOUNDFMT_U8_MONO, 0, 8000);
  ASSERT_EQ(Play(s), 0);
  ASSERT_TRUE(Played(s));
  EXPECT_EQ(Pcm(0).device, "plughw:test");
}

TEST_F(AudioEngineThreads, OpenAndConfigurationFailuresLeaveTheChannelFree) {
  ASSERT_EQ(InitAudio({}), 0);
  TestSample s(Ramp(100), SOUNDFMT_U8_MONO, 0, 8000);
  FakeAlsa::Get().failOpen = true;
  EXPECT_EQ(Play(s), ERR_OPENAUDIO);
  FakeAlsa::Get().failOpen = false;
  for (int step = 1; step <= 8; ++step) {
    SCOPED_TRACE(step);
    FakeAlsa::Get().failStep = step;
    EXPECT_EQ(Play(s), ERR_ALSAPCM);
    EXPECT_EQ(GetErrorArgIndex(), step);
    EXPECT_TRUE(Pcm(static_cast<std::size_t>(step - 1)).closed);
  }
  FakeAlsa::Get().failStep = 0;
  EXPECT_FALSE(IsSamplePCMPlaying(&s.pcm));
  char text[256];
  GetErrorText(ERR_ALSAPCM, text, sizeof text);
  EXPECT_STREQ(text, "Error configuring ALSA PCM output stream! (#8)");
}

TEST_F(AudioEngineThreads, UnderRunsAndSuspendsLoseNothing) {
  SetDelayFunction(CountDelay);
  g_delays = 0;
  FakeAlsa::Get().With([](FakeAlsa& a) {
    a.writeErrors = {-EPIPE, -EAGAIN, -ESTRPIPE};
    a.resumeAgain = 2;
  });
  ASSERT_EQ(InitAudio({}), 0);
  TestSample s(Ramp(1000), SOUNDFMT_U8_MONO, 0, 8000);
  ASSERT_EQ(Play(s), 0);
  ASSERT_TRUE(Played(s));
  const FakePcm pcm = Pcm(0);
  EXPECT_EQ(pcm.data, s.bytes);
  EXPECT_EQ(pcm.prepares, 2);  // at the open, and after the under-run
  EXPECT_EQ(pcm.resumes, 3);
  EXPECT_EQ(g_delays.load(), 2);
}

TEST_F(AudioEngineThreads, FailedResumePreparesThePcm) {
  SetDelayFunction(CountDelay);
  FakeAlsa::Get().With([](FakeAlsa& a) {
    a.writeErrors = {-ESTRPIPE};
    a.resumeResult = -EIO;
  });
  ASSERT_EQ(InitAudio({}), 0);
  TestSample s(Ramp(100), SOUNDFMT_U8_MONO, 0, 8000);
  ASSERT_EQ(Play(s), 0);
  ASSERT_TRUE(Played(s));
  EXPECT_EQ(Pcm(0).prepares, 2);
  EXPECT_EQ(Pcm(0).data, s.bytes);
}

class AudioEngineNoAvailThreads : public AudioEngineThreads {
 protected:
  AudioEngineNoAvailThreads() { withAvail_ = false; }
};

TEST_F(AudioEngineNoAvailThreads, WithoutAvailTheEndComesASecondAfterTheLastData) {
  ASSERT_EQ(InitAudio({}), 0);
  SetSoundEventFlag("onsampleend", 1);
  TestSample s(Ramp(100), SOUNDFMT_U8_MONO, 0, 8000);
  ASSERT_EQ(Play(s), 0);
  ASSERT_TRUE(WaitFor([] { return Pcm(0).data.size() == 100; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(TakeAll().empty());
  EXPECT_TRUE(IsSamplePCMPlaying(&s.pcm));
  g_clockOffsetUs += 1000000;
  ASSERT_TRUE(Played(s));
  const auto events = TakeAll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, PENDING_SAMPLE_END);
}

TEST_F(AudioEngineThreads, WithoutTheLibraryAudioDoesNotStart) {
  SetAlsaApiOverride(nullptr);
  // Tests never bind the optional libraries, so libasound is not there.
  EXPECT_EQ(InitAudio({}), ERR_OPENAUDIO);
  EXPECT_FALSE(AudioStarted());
}

TEST_F(AudioEngineThreads, CloseStopsEveryChannelAndClosesEveryPcm) {
  FakeAlsa::Get().With([](FakeAlsa& a) { a.paced = true; });
  ASSERT_EQ(InitAudio({}), 0);
  TestSample s(Ramp(80000), SOUNDFMT_U8_MONO, 0, 8000);
  ASSERT_EQ(Play(s), 0);
  ASSERT_EQ(Play(s), 0);
  CloseAudio();
  EXPECT_FALSE(AudioStarted());
  for (const FakePcm& p : FakeAlsa::Get().Pcms()) EXPECT_TRUE(p.closed);
  EXPECT_EQ(Play(s), ERR_OPENAUDIO);
}

TEST_F(AudioEngineThreads, PlayTimeFollowsWhatIsHeard) {
  FakeAlsa::Get().With([](FakeAlsa& a) { a.paced = true; });
  ASSERT_EQ(InitAudio({}), 0);
  TestSample s(Ramp(800), SOUNDFMT_U8_MONO, 0, 8000);  // 100 ms
  // A stopped clock: the play time moves only when the test moves it.
  soundtest::g_clockFrozenUs = SoundNowUs();
  int ch = -1;
  ASSERT_EQ(PlaySampleOnChannel(&s.pcm, {1, nullptr}, 8000, 64, 128, 0, 100, &ch), 0);
  StartPreparedChannels();
  // The play time counts from the pass start the feeder sets with its first
  // write: the clock moves once that is there, not once a write is counted.
  ASSERT_TRUE(WaitFor([ch] {
    MutexLock lock(&Engine().outputMutex);
    return Engine().channels[ch].passStartUs.load() != 0;
  }));
  g_clockOffsetUs += 250000;
  std::int64_t ms = 0;
  int passes = 0;
  ASSERT_TRUE(GetSamplePlayTime(&s.pcm, &ms, &passes));
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(ms, 50);
}

// The script thread while the feeder's write does not return (a device or
// pipe that takes nothing): its calls come back, other channels open, a stop
// leaves the PCM to the feeder after a bounded wait (one: the next stop does
// not wait again), and the feeder closes them once the write returns.
TEST_F(AudioEngineThreads, AWriteThatDoesNotReturnHoldsUpNoScriptCall) {
  ASSERT_EQ(InitAudio({}), 0);
  TestSample stuck(Ramp(8000), SOUNDFMT_U8_MONO, 0, 8000);
  TestSample other(Ramp(400), SOUNDFMT_U8_MONO, 0, 8000);
  TestSample third(Ramp(400), SOUNDFMT_U8_MONO, 0, 8000);
  FakeAlsa::Get().ShutGate();
  ASSERT_EQ(Play(stuck), 0);
  ASSERT_TRUE(WaitFor([] { return FakeAlsa::Get().BlockedWrites() == 1; }));
  bool playing = false;
  bool hasPlayTime = false;
  int played = -1;
  std::chrono::steady_clock::duration secondStop{};
  {
    soundtest::Aside script([&] {
      playing = IsSamplePCMPlaying(&stuck.pcm);
      std::int64_t ms = 0;
      int passes = 0;
      hasPlayTime = GetSamplePlayTime(&stuck.pcm, &ms, &passes);
      played = Play(other);
      Play(third);
      StopSamplePCM(&stuck.pcm, -1);
      const auto from = std::chrono::steady_clock::now();
      StopSamplePCM(&third.pcm, -1);
      secondStop = std::chrono::steady_clock::now() - from;
    });
    const bool returned = script.Done(20000);
    if (!returned) FakeAlsa::Get().OpenGate();
    ASSERT_TRUE(returned) << "a script call waited for the blocked write";
  }
  EXPECT_TRUE(playing);
  EXPECT_TRUE(hasPlayTime);
  EXPECT_EQ(played, 0);
  EXPECT_FALSE(IsSamplePCMPlaying(&stuck.pcm));
  // Waiting for the feeder, the second stop would take the full second
  // (a timed wait on the steady clock never ends sooner).
  EXPECT_LT(secondStop, std::chrono::milliseconds(1000));
  EXPECT_FALSE(Pcm(0).closed);  // the write still has it
  EXPECT_FALSE(Pcm(2).closed);  // the feeder has not come back to close it
  FakeAlsa::Get().OpenGate();
  EXPECT_TRUE(WaitFor([] { return Pcm(0).closed && Pcm(2).closed; }));
  EXPECT_TRUE(WaitFor([&] { return Pcm(1).data == other.bytes; }));
}

// A stop while a write blocks for a while: the stop waits for the feeder to
// come back and closes the PCM itself; nothing more is written after it.
TEST_F(AudioEngineThreads, AStopWaitsForAWriteThatReturnsAndClosesThePcm) {
  FakeAlsa::Get().With([](FakeAlsa& a) { a.paced = true; });
  ASSERT_EQ(InitAudio({}), 0);
  // A stopped clock: the paced device takes one buffer (800 frames) and no
  // more, however long the test takes.
  soundtest::g_clockFrozenUs = SoundNowUs();
  TestSample s(Ramp(8000), SOUNDFMT_U8_MONO, 0, 8000);
  FakeAlsa::Get().ShutGate();
  ASSERT_EQ(Play(s), 0);
  ASSERT_TRUE(WaitFor([] { return FakeAlsa::Get().BlockedWrites() == 1; }));
  bool closedOnReturn = false;
  test::BlockingCall stop;
  {
    soundtest::Aside script([&] {
      stop.Enter();
      StopSamplePCM(&s.pcm, -1);
      stop.Leave();
      closedOnReturn = Pcm(0).closed;
    });
    // The stop is seen waiting for the feeder before the write returns.
    EXPECT_TRUE(stop.WaitUntilBlockedIn(test::IsFutexWait));
    FakeAlsa::Get().OpenGate();
    ASSERT_TRUE(script.Done(20000));
  }
  EXPECT_TRUE(closedOnReturn);
  EXPECT_EQ(Pcm(0).data, std::vector<unsigned char>(s.bytes.begin(), s.bytes.begin() + 800));
  EXPECT_FALSE(IsSamplePCMPlaying(&s.pcm));
}

}  // namespace
}  // namespace qz
