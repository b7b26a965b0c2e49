// The sound of videos through the sound engine, on the in-process ALSA
// stand-in: every sample reaches the video's channel once and in order,
// a pause holds the sound, the pictures follow what is heard, and a sound
// that takes the channel stops the video.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "media/video_fake_reader.h"
#include "media/video_player.h"
#include "runtime/library_module.h"
#include "runtime/library_services.h"
#include "sound/audio_engine.h"
#include "sound/fake_alsa.h"
#include "sound/sound.h"
#include "sound/sound_clock.h"
#include "support/thread_names.h"

namespace qz {
namespace {

using soundtest::FakeAlsa;
using soundtest::FakePcm;
using soundtest::WaitFor;
using test::ThreadSleeps;
using test::ThreadsNamed;
using videotest::ClipSound;
using videotest::FakeScript;
using videotest::SoundClip;

std::mutex g_shownAtMutex;
struct ShownAt {
  std::int64_t us;
  double pts;
};
std::vector<ShownAt> g_shownAt;
std::atomic<double> g_lastShownPts{-1};  // what the tests wait for, without the lock
std::atomic<int> g_soundEnds{0};

// The hook runs on the refresh thread as the picture is shown: it notes the
// time only. Asking the stand-in device there would wait for its lock, which
// its writer may hold while a busy machine keeps it from running: that read
// the sound heard a tenth of a second after the picture, and held the next
// picture back as long. For the same reason the tests wait for the last
// picture shown without its lock.
void OnShowAt(VideoPlayer*, double pts, int) {
  const std::int64_t us = SoundNowUs();
  {
    std::lock_guard<std::mutex> lock(g_shownAtMutex);
    g_shownAt.push_back({us, pts});
  }
  g_lastShownPts.store(pts);
}

// Frames of the first PCM heard by `us`, from the stand-in's own record:
// exact also for a moment at which no thread of the test ran. A thread that
// looked every millisecond is kept from running for long stretches on a
// busy machine; between its looks an estimate once had the sound heard
// 0.16 s on in 0.08 s, faster than any device plays, and a picture shown
// with its sound counted as 0.08 s late.
double HeardAt(std::int64_t us) { return static_cast<double>(FakeAlsa::Get().HeardFramesAt(0, us)); }
void OnSoundEnd(VideoPlayer*) { ++g_soundEnds; }

std::vector<std::int16_t> Samples(const FakePcm& pcm) {
  std::vector<std::int16_t> out(pcm.data.size() / 2);
  std::memcpy(out.data(), pcm.data.data(), out.size() * 2);
  return out;
}

// The median of how far the pictures shown before `until` (from 0.2 s of
// the clip on) led the sound heard as they were shown.
double MedianLead(std::int64_t until, int rate) {
  std::vector<double> offsets;
  {
    std::lock_guard<std::mutex> lock(g_shownAtMutex);
    for (const ShownAt& s : g_shownAt)
      if (s.us < until && s.pts >= 0.2) offsets.push_back(s.pts - HeardAt(s.us) / rate);
  }
  EXPECT_GE(offsets.size(), 20u);
  if (offsets.empty()) return 1e9;
  std::sort(offsets.begin(), offsets.end());
  return offsets[offsets.size() / 2];
}

// How far each picture shown from the `first`-th on, with a pts from `from`
// to `to`, led the sound heard as it was shown.
struct Lead {
  double pts, lead;
};
std::vector<Lead> Leads(double from, double to, int rate, std::size_t first = 0) {
  std::lock_guard<std::mutex> lock(g_shownAtMutex);
  std::vector<Lead> out;
  for (std::size_t i = first; i < g_shownAt.size(); ++i) {
    const ShownAt& s = g_shownAt[i];
    if (s.pts >= from - 1e-9 && s.pts <= to + 1e-9) out.push_back({s.pts, s.pts - HeardAt(s.us) / rate});
  }
  return out;
}

std::size_t PicturesShown() {
  std::lock_guard<std::mutex> lock(g_shownAtMutex);
  return g_shownAt.size();
}

double LastShownPts() { return g_lastShownPts.load(); }

class VideoSoundThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QZ_NO_REALTIME", "1", 1);
    FakeAlsa::Get().Reset();
    api_ = FakeAlsa::Get().Api();
    SetAlsaApiOverride(&api_);
    SetVideoClock(nullptr);
    SetVideoTestReader(&videotest::kFakeReaderOps);
    SetVideoShowHook(OnShowAt);
    SetVideoEndHook(OnSoundEnd);
    g_shownAt.clear();
    g_lastShownPts = -1;
    g_soundEnds = 0;
  }
  void TearDown() override {
    if (player_) CloseVideoPlayer(player_);
    CloseAudio();
    SetAlsaApiOverride(nullptr);
    SetVideoTestReader(nullptr);
    SetVideoShowHook(nullptr);
    SetVideoEndHook(nullptr);
  }
  // For the next case of a table: the video and the sound engine of the
  // one before are closed, and the stand-in starts anew, set up by `setUp`.
  template <typename SetUp>
  void Afresh(SetUp setUp) {
    if (player_) CloseVideoPlayer(player_);
    player_ = nullptr;
    CloseAudio();
    FakeAlsa::Get().Reset();
    FakeAlsa::Get().With(setUp);
    api_ = FakeAlsa::Get().Api();
    SetAlsaApiOverride(&api_);
    g_shownAt.clear();
    g_lastShownPts = -1;
    g_soundEnds = 0;
  }
  void Open(const FakeScript& script) {
    player_ = videotest::OpenFakeVideo(script);
    ASSERT_NE(player_, nullptr);
  }
  int Start(int channel = -1) {
    VideoStart s;
    s.videoId = {7, nullptr};
    s.width = 4;
    s.height = 2;
    s.channel = channel;
    return StartVideoPlayback(player_, s);
  }

  AlsaApi api_{};
  VideoPlayer* player_ = nullptr;
};

TEST_F(VideoSoundThreads, EverySampleReachesTheChannelOnceAndInOrder) {
  const FakeScript clip = SoundClip(1.0, 25, 22050, 2);
  Open(clip);
  ASSERT_EQ(Start(), 0);
  // Four threads with sound; Linux keeps 15 characters of their names.
  EXPECT_EQ(ThreadsNamed("Quazelite video"), 3);
  EXPECT_EQ(ThreadsNamed("Quazelite audio"), 1);
  ASSERT_TRUE(WaitFor([] { return g_soundEnds.load() == 1; }));
  StopPlayerThreads(player_, true);
  EXPECT_EQ(ThreadsNamed("Quazelite audio"), 0);

  const std::vector<FakePcm> pcms = FakeAlsa::Get().Pcms();
  ASSERT_EQ(pcms.size(), 1u);
  EXPECT_EQ(pcms[0].device, "default");
  EXPECT_EQ(pcms[0].format, SND_PCM_FORMAT_S16_LE);
  EXPECT_EQ(pcms[0].rate, 22050u);
  EXPECT_EQ(pcms[0].channels, 2u);
  EXPECT_TRUE(pcms[0].closed);
  EXPECT_EQ(Samples(pcms[0]), ClipSound(clip));
}

// On a device that plays at its rate: a picture is shown when its own sound
// is heard, not when that sound was handed to the ring (which holds about a
// second ahead); the sound goes on after a pause where it stopped, and its
// last second is heard before the channel closes.
TEST_F(VideoSoundThreads, PicturesFollowTheHeardSoundAndNoSoundIsLost) {
  FakeAlsa::Get().With([](FakeAlsa& a) {
    a.paced = true;
    a.dropForgets = true;
    a.canPause = true;
  });
  api_ = FakeAlsa::Get().Api();
  SetAlsaApiOverride(&api_);
  const FakeScript clip = SoundClip(3.0, 25, 44100, 2);
  Open(clip);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(WaitFor([] {
    return SoundNowUs() > 0 && !FakeAlsa::Get().Pcms().empty() && FakeAlsa::Get().Pcms()[0].writes > 0;
  }));
  ASSERT_TRUE(WaitFor([] { return LastShownPts() >= 1.6; }));
  PauseVideoPlayback(player_);
  const std::int64_t pausedAt = SoundNowUs();
  const long sleepsBefore = ThreadSleeps("Quazelite");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Paused, the four threads (the audio thread too) sleep until resume.
  EXPECT_LT(ThreadSleeps("Quazelite") - sleepsBefore, 20);
  ResumeVideoPlayback(player_);
  ASSERT_TRUE(WaitFor([] { return g_soundEnds.load() == 1; }));
  StopPlayerThreads(player_, true);

  const std::vector<FakePcm> pcms = FakeAlsa::Get().Pcms();
  ASSERT_EQ(pcms.size(), 1u);
  // Before the pause.
  const double median = MedianLead(pausedAt, 44100);
  EXPECT_LT(std::abs(median), 0.15) << "pictures lead the heard sound by " << median << " s";

  EXPECT_EQ(Samples(pcms[0]), ClipSound(clip));
}

// A sound server holds half a second beyond the device buffer; the device
// says so through its delay, and the pictures wait for it.
TEST_F(VideoSoundThreads, PicturesWaitForWhatASoundServerStillHolds) {
  FakeAlsa::Get().With([](FakeAlsa& a) {
    a.paced = true;
    a.serverFrames = 22050;
  });
  Open(SoundClip(2.5, 25, 44100, 2));
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(WaitFor([] { return g_soundEnds.load() == 1; }));
  StopPlayerThreads(player_, true);
  const std::vector<FakePcm> pcms = FakeAlsa::Get().Pcms();
  ASSERT_EQ(pcms.size(), 1u);
  const double median = MedianLead(INT64_MAX, 44100);
  EXPECT_LT(std::abs(median), 0.15) << "pictures lead the heard sound by " << median << " s";
}

// While a sound server fills its share nothing is heard and the pictures
// wait; once it plays, they are shown with their sound, not up to a
// picture's time before or after it: the wait looks at the sound often,
// not once a picture. Four server shares a hundredth of a second apart
// start the sound at four points of a picture's time; a wait that looked
// once a picture missed by 15 to 26 ms on average over them. A look that
// comes late on a busy machine may leave the pictures after it late by
// less than a picture's time, which they keep, so each share alone is
// judged only against a whole picture's time.
TEST_F(VideoSoundThreads, PicturesFollowASoundServerThatStartsWithinAFewMilliseconds) {
  double misses = 0;
  for (const int server : {22050, 22491, 22932, 23373}) {
    SCOPED_TRACE(::testing::Message() << "a server holding " << server << " frames");
    Afresh([server](FakeAlsa& a) {
      a.paced = true;
      a.serverFrames = server;
    });
    Open(SoundClip(1.2, 25, 44100, 2));
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitFor([] { return g_soundEnds.load() == 1; }));
    StopPlayerThreads(player_, true);
    std::vector<Lead> leads = Leads(0.2, 1.0, 44100);
    ASSERT_GE(leads.size(), 15u);
    std::sort(leads.begin(), leads.end(), [](const Lead& a, const Lead& b) { return a.lead < b.lead; });
    const double median = leads[leads.size() / 2].lead;
    EXPECT_LT(std::abs(median), 0.04) << "pictures lead the heard sound by " << median << " s";
    misses += std::abs(median);
  }
  EXPECT_LT(misses / 4, 0.012) << "pictures miss their sound by " << misses / 4 << " s on average";
}

// Every write takes longer than a picture stays (a slow feeder: a busy
// machine, a plug-in device), and a sound server holds half a second beyond
// the device buffer, which it fills up first. From the start on, every
// picture is shown with its own sound, not only most of them: the clock
// never pairs what the ring holds with what the device held a while ago.
TEST_F(VideoSoundThreads, EveryPictureOfTheFirstSecondIsShownWithItsSoundOnASlowFeeder) {
  FakeAlsa::Get().With([](FakeAlsa& a) {
    a.paced = true;
    a.serverFrames = 22050;
    a.writeUs = 50000;
  });
  Open(SoundClip(1.5, 25, 44100, 2));
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(WaitFor([] { return g_soundEnds.load() == 1; }));
  StopPlayerThreads(player_, true);
  const std::vector<Lead> leads = Leads(0.2, 1.0, 44100);
  EXPECT_GE(leads.size(), 15u);
  for (const Lead& l : leads) EXPECT_NEAR(l.lead, 0, 0.06) << "the picture at " << l.pts;
}

// The same slow feeder and sound server: a pause within the first second
// stops the position at the sound heard, and after the resume on a device
// that drops what it held (which the sound server then fills up again)
// every picture waits for its sound. The time paused is not time the
// picture on screen stayed: paused for longer than the second a picture
// waits at most, while the next picture waits for the first sound, that
// picture still waits after the resume.
TEST_F(VideoSoundThreads, APauseInTheFirstSecondAndAResumeKeepEveryPictureWithItsSound) {
  const struct {
    double pauseAt;
    int pauseMs;
  } cases[] = {{0.4, 300}, {0.04, 1300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "paused at " << c.pauseAt << " s for " << c.pauseMs << " ms");
    Afresh([](FakeAlsa& a) {
      a.paced = true;
      a.serverFrames = 22050;
      a.writeUs = 50000;
      a.dropForgets = true;
    });
    Open(SoundClip(2.5, 25, 44100, 2));
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitFor([&c] { return LastShownPts() >= c.pauseAt - 1e-9; }));
    PauseVideoPlayback(player_);
    const std::int64_t heard = FakeAlsa::Get().HeardFrames(0);
    const std::int64_t position = GetVideoPosition(player_);
    const double pausedPts = LastShownPts();
    EXPECT_NEAR(static_cast<double>(position), heard * 1000.0 / 44100, 60.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
    EXPECT_EQ(FakeAlsa::Get().HeardFrames(0) - heard, 0) << "frames heard while paused";
    EXPECT_EQ(GetVideoPosition(player_) - position, 0) << "ms the position moved while paused";
    const std::size_t before = PicturesShown();
    ResumeVideoPlayback(player_);
    ASSERT_TRUE(WaitFor([] { return g_soundEnds.load() == 1; }));
    StopPlayerThreads(player_, true);
    for (const Lead& l : Leads(0.2, pausedPts, 44100)) {
      EXPECT_NEAR(l.lead, 0, 0.06) << "before the pause, the picture at " << l.pts;
    }
    const std::vector<Lead> after = Leads(pausedPts, pausedPts + 1.0, 44100, before);
    EXPECT_GE(after.size(), 15u);
    for (const Lead& l : after) EXPECT_NEAR(l.lead, 0, 0.06) << "after the resume, the picture at " << l.pts;
  }
}

// A sound server holds 0.4 s beyond the device buffer. Once the pause has
// returned nothing more is heard and the position stands still, at the
// time of what was heard; after the resume the sound goes on where it
// stopped. A device that can pause keeps what it holds: nothing is skipped
// or heard twice. One that cannot drops it, and it is written again after
// the resume: nothing is skipped, and at most what played between asking
// the device and dropping is heard twice.
TEST_F(VideoSoundThreads, APauseStopsTheSoundAndThePositionAtOnce) {
  for (const bool canPause : {true, false}) {
    SCOPED_TRACE(canPause ? "a device that pauses" : "a device that drops");
    if (player_) CloseVideoPlayer(player_);
    player_ = nullptr;
    CloseAudio();
    FakeAlsa::Get().Reset();
    FakeAlsa::Get().With([&](FakeAlsa& a) {
      a.paced = true;
      a.serverFrames = 17640;
      a.dropForgets = true;
      a.canPause = canPause;
    });
    api_ = FakeAlsa::Get().Api();
    SetAlsaApiOverride(&api_);
    g_soundEnds = 0;
    const FakeScript clip = SoundClip(3.0, 25, 44100, 2);
    Open(clip);
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitFor([this] { return GetVideoPosition(player_) >= 1200; }));
    PauseVideoPlayback(player_);
    const std::int64_t heard = FakeAlsa::Get().HeardFrames(0);
    const std::int64_t position = GetVideoPosition(player_);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(FakeAlsa::Get().HeardFrames(0) - heard, 0) << "frames heard while paused";
    EXPECT_EQ(GetVideoPosition(player_) - position, 0) << "ms the position moved while paused";
    EXPECT_NEAR(static_cast<double>(position), heard * 1000.0 / 44100, 30.0);
    ResumeVideoPlayback(player_);
    ASSERT_TRUE(WaitFor([] { return g_soundEnds.load() == 1; }));
    StopPlayerThreads(player_, true);
    const std::vector<FakePcm> pcms = FakeAlsa::Get().Pcms();
    ASSERT_EQ(pcms.size(), 1u);
    const std::vector<std::int16_t> want = ClipSound(clip), got = Samples(pcms[0]);
    if (canPause) {
      EXPECT_EQ(pcms[0].pauses, 1);
      EXPECT_EQ(got, want);
      continue;
    }
    EXPECT_EQ(pcms[0].pauses, 0);
    // Stereo samples: what was heard before the pause, then the rest.
    const std::size_t before = static_cast<std::size_t>(heard) * 2;
    ASSERT_GE(got.size(), want.size());
    EXPECT_LE(got.size() - want.size(), 441u * 2) << "more than 10 ms heard twice";
    ASSERT_LE(before, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(before), got.begin()));
    EXPECT_TRUE(std::equal(want.begin() + static_cast<std::ptrdiff_t>(before), want.end(),
                           got.end() - static_cast<std::ptrdiff_t>(want.size() - before)));
  }
}

// Its sound heard to the end, a video closes its device and gives its
// channel back before its end is told, not at its stop.
TEST_F(VideoSoundThreads, AnEndedVideoGivesItsChannelBackBeforeItsEnd) {
  static std::atomic<int> typeAtEnd{-1};
  static std::atomic<bool> closedAtEnd{false};
  typeAtEnd = -1;
  SetVideoEndHook([](VideoPlayer*) {
    int type = -1;
    GetChannelInfo(2, &type, nullptr, nullptr);
    typeAtEnd = type;
    closedAtEnd = FakeAlsa::Get().Pcms().at(0).closed;
    ++g_soundEnds;
  });
  Open(SoundClip(0.5, 25, 22050, 1));
  ASSERT_EQ(Start(2), 0);
  ASSERT_TRUE(WaitFor([] { return g_soundEnds.load() == 1; }));
  EXPECT_EQ(typeAtEnd.load(), OBJ_NOOBJECT);
  EXPECT_TRUE(closedAtEnd.load());
  // The channel serves another sound while the ended video is still there.
  std::vector<unsigned char> data(400, 0x80);
  SamplePCM pcm{data.data(), static_cast<std::int64_t>(data.size()), 8000, SOUNDFMT_U8_MONO, 0, nullptr};
  int channel = 2;
  ASSERT_EQ(PlaySampleOnChannel(&pcm, {1, nullptr}, 8000, 64, 128, 0, 1, &channel), 0);
  StopSamplePCM(&pcm, -1);
  StopPlayerThreads(player_, true);
}

TEST_F(VideoSoundThreads, ASoundTakingTheChannelStopsTheVideoThroughTheVideoLibrarysService) {
  static std::atomic<int> stops{0};
  static ObjectID stopped{};
  static VideoPlayer* player = nullptr;
  stops = 0;
  // A video library of the test's own provides the stop.
  static const VideoChannelService channels{[](ObjectID owner) {
    ++stops;
    stopped = owner;
    StopPlayerThreads(player, true);
  }};
  static const LibraryService services[] = {{ServiceName::kVideoChannels, &channels}};
  static const LibraryModule videos{.name = LibraryName::kVideo, .services = services};
  struct StandIn {
    const LibraryModule* replaced = InstalledLibrary(LibraryName::kVideo);
    StandIn() {
      const LibraryModule* one[] = {&videos};
      InstallLibraries(one);
    }
    ~StandIn() {
      ForgetLibrary(&videos);
      if (replaced == nullptr) return;
      const LibraryModule* back[] = {replaced};
      InstallLibraries(back);
    }
  } standIn;
  Open(SoundClip(2.0, 25, 22050, 1));
  player = player_;
  ASSERT_EQ(Start(3), 0);
  int type = 0;
  ObjectID owner{};
  ASSERT_EQ(GetChannelInfo(3, &type, &owner, nullptr), 0);
  EXPECT_EQ(type, OBJ_VIDEO);
  EXPECT_EQ(owner.number, 7);

  std::vector<unsigned char> data(4000, 0x80);
  SamplePCM pcm{data.data(), static_cast<std::int64_t>(data.size()), 8000, SOUNDFMT_U8_MONO, 0, nullptr};
  int channel = 3;
  ASSERT_EQ(PlaySampleOnChannel(&pcm, {1, nullptr}, 8000, 64, 128, 0, 1, &channel), 0);
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(stopped.number, 7);
  EXPECT_EQ(ThreadsNamed("Quazelite"), 0);
  // The video's stop left the sample its channel.
  ASSERT_EQ(GetChannelInfo(3, &type, &owner, nullptr), 0);
  EXPECT_EQ(type, OBJ_SAMPLE);
  StopSamplePCM(&pcm, -1);
}

TEST_F(VideoSoundThreads, AChannelOutOfRangeOrAFailedOpenLeavesTheVideoStopped) {
  Open(SoundClip(1.0, 25, 22050, 2));
  EXPECT_EQ(Start(99), ERR_CHANNELRANGE);
  EXPECT_EQ(ThreadsNamed("Quazelite"), 0);
  FakeAlsa::Get().failOpen = true;
  EXPECT_EQ(Start(), ERR_OPENAUDIO);
  EXPECT_EQ(ThreadsNamed("Quazelite"), 0);
  FakeAlsa::Get().failOpen = false;
  // Nothing was left behind: every channel is free again and a start works.
  for (int i = 0; i < AudioChannelCount(); ++i) {
    int type = 0;
    ASSERT_EQ(GetChannelInfo(i, &type, nullptr, nullptr), 0);
    EXPECT_EQ(type, OBJ_NOOBJECT) << i;
  }
  EXPECT_EQ(Start(), 0);
}

}  // namespace
}  // namespace qz
