// The playback engine on a scripted reader and a virtual clock: timing,
// the end, pause and resume, seeks, late pictures and its threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "media/video_fake_reader.h"
#include "media/video_player.h"
#include "platform/linux/task.h"
#include "support/thread_names.h"

namespace qz {
namespace {

using test::ThreadSleeps;
using test::ThreadsNamed;
using test::ThreadsNamedAfterJoin;
using videotest::FakeScript;
using videotest::SilentClip;
using videotest::TestClock;

struct Shown {
  double at, pts;
};

std::mutex g_mutex;
std::vector<Shown> g_shown;
int g_ends = 0;
TestClock* g_clock = nullptr;
double g_endAt = 0;

void OnShow(VideoPlayer*, double pts, int) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_shown.push_back({g_clock->Now(), pts});
}

void OnEnd(VideoPlayer*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_ends;
  g_endAt = g_clock->Now();
}

template <typename Pred>
bool PollUntil(Pred pred, double seconds = 10.0) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::size_t ShownCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_shown.size();
}

std::vector<Shown> ShownCopy() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_shown;
}

class VideoPlayerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QZ_NO_REALTIME", "1", 1);
    g_clock = &clock_;
    g_shown.clear();
    g_ends = 0;
    SetVideoClock(&clock_);
    SetVideoTestReader(&videotest::kFakeReaderOps);
    SetVideoShowHook(OnShow);
    SetVideoEndHook(OnEnd);
  }
  void TearDown() override {
    if (player_) CloseVideoPlayer(player_);
    SetVideoClock(nullptr);
    SetVideoTestReader(nullptr);
    SetVideoShowHook(nullptr);
    SetVideoEndHook(nullptr);
    SetVideoTaskCreator(nullptr);
  }
  void Open(const FakeScript& script) {
    player_ = videotest::OpenFakeVideo(script);
    ASSERT_NE(player_, nullptr);
  }
  int Start() {
    VideoStart s;
    s.width = videotest::g_nextScript.width;
    s.height = videotest::g_nextScript.height;
    start_ = clock_.Now();
    return StartVideoPlayback(player_, s);
  }
  TestClock clock_;
  VideoPlayer* player_ = nullptr;
  double start_ = 0;
};

TEST_F(VideoPlayerThreads, SilentClipShowsEveryPictureOnTimeAndEndsOnce) {
  Open(SilentClip(50, 25, &clock_));
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return VideoPlayerEnded(player_); }));
  const std::vector<Shown> shown = ShownCopy();
  ASSERT_EQ(shown.size(), 50u);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_NEAR(shown[i].pts, i * 0.04, 1e-9);
    EXPECT_NEAR(shown[i].at - start_, i * 0.04, 1e-6) << "picture " << i;
  }
  EXPECT_NEAR(g_endAt - start_, 2.0, 1e-6);
  EXPECT_EQ(GetVideoPosition(player_), 2000);
  // Once its threads are joined no second end can come.
  StopPlayerThreads(player_, true);
  EXPECT_EQ(g_ends, 1);
  // Each play ends once more, from the start.
  g_shown.clear();
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return VideoPlayerEnded(player_); }));
  EXPECT_EQ(ShownCount(), 50u);
  EXPECT_EQ(g_ends, 2);
}

TEST_F(VideoPlayerThreads, APtsStepOfTenSecondsKeepsTheLastDelay) {
  FakeScript s = SilentClip(3, 25, &clock_);
  s.packets.push_back({false, 20.0, 0});
  s.packets.push_back({false, 20.04, 0});
  Open(s);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return VideoPlayerEnded(player_); }));
  const std::vector<Shown> shown = ShownCopy();
  ASSERT_EQ(shown.size(), 5u);
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(shown[i].at - start_, i * 0.04, 1e-6) << i;
}

TEST_F(VideoPlayerThreads, AfterAPauseThePositionGoesOnFromThePausedValue) {
  Open(SilentClip(60, 25, &clock_));
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return ShownCount() >= 10; }));
  PauseVideoPlayback(player_);
  const std::int64_t paused = GetVideoPosition(player_);
  const std::size_t before = ShownCount();
  clock_.Advance(1.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(GetVideoPosition(player_), paused);
  EXPECT_EQ(ShownCount(), before);
  ResumeVideoPlayback(player_);
  ASSERT_TRUE(PollUntil([&] { return VideoPlayerEnded(player_); }));
  const std::vector<Shown> shown = ShownCopy();
  ASSERT_EQ(shown.size(), 60u);
  // Every picture after the pause comes exactly one second later than
  // the clip's own timing: nothing is skipped to catch up.
  for (std::size_t i = before; i < shown.size(); ++i)
    EXPECT_NEAR(shown[i].at - start_ - shown[i].pts, 1.0, 1e-6) << i;
  EXPECT_EQ(GetVideoPosition(player_), 2400);
}

// A paused video costs next to nothing: its threads sleep until resume
// instead of looking at the pause flag many times a second.
TEST_F(VideoPlayerThreads, APausedVideoLetsItsThreadsSleep) {
  Open(SilentClip(5000, 25, &clock_));
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return ShownCount() >= 3; }));
  PauseVideoPlayback(player_);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long before = ThreadSleeps("Quazelite video");
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long wakeUps = ThreadSleeps("Quazelite video") - before;
  // Three threads waking about four times a second each.
  EXPECT_LT(wakeUps, 40);
  const std::size_t shown = ShownCount();
  ResumeVideoPlayback(player_);
  ASSERT_TRUE(PollUntil([&] { return ShownCount() > shown + 3; }));
}

TEST_F(VideoPlayerThreads, SlowDecodingDropsLatePicturesYetShowsOneASecond) {
  FakeScript s = SilentClip(150, 25, &clock_);
  // A stretch of pictures that take 60 ms each to decode, at 25 fps.
  for (int i = 20; i < 100; ++i) s.packets[i].decodeSeconds = 0.06;
  Open(s);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return VideoPlayerEnded(player_); }, 30));
  const std::vector<Shown> shown = ShownCopy();
  EXPECT_LT(shown.size(), 150u);
  ASSERT_GE(shown.size(), 2u);
  for (std::size_t i = 1; i < shown.size(); ++i) {
    // A dropped picture leaves at most a second, plus the pictures the
    // decoder skips before the next one is ready.
    EXPECT_LT(shown[i].at - shown[i - 1].at, 1.5) << "gap before picture " << i;
    EXPECT_GT(shown[i].pts, shown[i - 1].pts);
  }
}

TEST_F(VideoPlayerThreads, SeeksWhilePausedShowAtOnceAndWhileStoppedStartThere) {
  // Long enough not to end while the test looks (virtual time runs fast).
  Open(SilentClip(5000, 25, &clock_));
  ASSERT_EQ(SeekVideoPlayer(player_, 1000), 0);
  EXPECT_EQ(GetVideoPosition(player_), 1000);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return ShownCount() >= 5; }));
  EXPECT_NEAR(ShownCopy()[0].pts, 1.0, 1e-9);
  PauseVideoPlayback(player_);
  const int seeks = videotest::g_lastReader.load()->seeks.load();
  ASSERT_EQ(SeekVideoPlayer(player_, 3000), 0);
  EXPECT_EQ(videotest::g_lastReader.load()->seeks.load(), seeks + 1);
  EXPECT_EQ(GetVideoPosition(player_), 3000);
  const std::size_t before = ShownCount();
  ResumeVideoPlayback(player_);
  ASSERT_TRUE(PollUntil([&] { return ShownCount() > before; }));
  const double next = ShownCopy()[before].pts;
  EXPECT_GT(next, 3.0 - 1e-9);
  EXPECT_LT(next, 3.1);
  // A seek while playing goes through the decoder thread.
  const std::size_t beforeSeek = ShownCount();
  ASSERT_EQ(SeekVideoPlayer(player_, 500), 0);
  ASSERT_TRUE(PollUntil([&] {
    const auto s = ShownCopy();
    for (std::size_t i = beforeSeek; i < s.size(); ++i)
      if (s[i].pts >= 0.5 - 1e-9 && s[i].pts < 0.6) return true;
    return false;
  }));
}

// Seeks of a paused video, two at a time and each pause followed by a
// resume that lets the threads fill the slots again: the script thread
// decodes and converts into a slot while the others keep off it.
TEST_F(VideoPlayerThreads, ManySeeksWhilePausedShowTheirPictureEachTime) {
  Open(SilentClip(5000, 25, &clock_));
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return ShownCount() >= 3; }));
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE(i);
    PauseVideoPlayback(player_);
    std::int64_t target = 0;
    for (int k = 0; k < 2; ++k) {
      target = 200 + ((2 * i + k) * 1370) % 150000;
      ASSERT_EQ(SeekVideoPlayer(player_, target), 0);
      EXPECT_EQ(GetVideoPosition(player_), target);
    }
    const std::size_t before = ShownCount();
    ResumeVideoPlayback(player_);
    // The next picture shown is one of the new position.
    ASSERT_TRUE(PollUntil([&] { return ShownCount() > before; }));
    EXPECT_GE(ShownCopy()[before].pts, target / 1000.0 - 1e-9);
  }
}

// An ended video seeks at once and stays ended: its threads read and show
// nothing more, while the script thread shows the picture sought.
TEST_F(VideoPlayerThreads, AnEndedVideoSeeksAtOnceAndStaysEnded) {
  Open(SilentClip(20, 25, &clock_));
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return VideoPlayerEnded(player_); }));
  videotest::FakeReader* reader = videotest::g_lastReader.load();
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE(i);
    const std::int64_t target = 40 * (i % 19);
    const std::size_t shown = ShownCount();
    ASSERT_EQ(SeekVideoPlayer(player_, target), 0);
    const int reads = reader->reads.load();
    EXPECT_EQ(GetVideoPosition(player_), target);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(VideoPlayerEnded(player_));
    EXPECT_EQ(reader->reads.load(), reads);
    EXPECT_EQ(ShownCount(), shown);
  }
}

// The system's monotonic time run ten times slower: a wait for a deadline
// a few seconds of video away lasts a minute or more. It counts the waits
// begun for a deadline more than five of its seconds away.
class SlowSystemClock final : public VideoClock {
 public:
  static constexpr double kSlower = 10.0;
  double Now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() /
           kSlower;
  }
  void Sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds * kSlower));
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double deadline) override {
    const double left = deadline - Now();
    if (left > 5.0) farWaits.fetch_add(1);
    if (left > 0) cv.wait_for(lock, std::chrono::duration<double>(left * kSlower));
  }
  std::atomic<int> farWaits{0};
};

// Pausing, stopping or closing a video reaches its threads at once,
// whatever they wait for: here the refresh thread waits for a picture due
// 9.9 s of video on, about 99 s on this clock (a step of 10 s or more
// would be shown one picture's time on). Each step must end within 20 s,
// far more than a busy machine needs and far less than that wait. What
// shows before the wait does not matter: a loaded machine may drop a late
// first picture.
TEST_F(VideoPlayerThreads, StopAndCloseEndTheThreadsWithinADeadline) {
  // Outlives a player that a failed assertion leaves to TearDown.
  static SlowSystemClock slow;
  SetVideoClock(&slow);
  FakeScript s = SilentClip(1, 25, nullptr);
  s.packets.push_back({false, 9.9, 0});
  s.durationMs = 10000;
  Open(s);
  auto seconds = [](auto since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  };
  for (const char* how : {"playing", "paused", "closed"}) {
    SCOPED_TRACE(how);
    const int waits = slow.farWaits.load();
    ASSERT_EQ(Start(), 0);
    // The refresh thread counts its wait with the queue mutex held, and a
    // pause or a stop takes that mutex to wake it: no wake-up from here on
    // can come before the wait has begun.
    ASSERT_TRUE(PollUntil([&] { return slow.farWaits.load() > waits; }));
    if (std::string(how) == "paused") {
      const auto pausing = std::chrono::steady_clock::now();
      PauseVideoPlayback(player_);
      EXPECT_LT(seconds(pausing), 20.0);
    }
    const auto since = std::chrono::steady_clock::now();
    if (std::string(how) == "closed") {
      CloseVideoPlayer(player_);
      player_ = nullptr;
    } else {
      StopPlayerThreads(player_, true);
    }
    EXPECT_LT(seconds(since), 20.0);
    EXPECT_EQ(ThreadsNamedAfterJoin("Quazelite video"), 0);
  }
}

TEST_F(VideoPlayerThreads, RunsThreeThreadsWithoutSoundAndNoneAfterStop) {
  Open(SilentClip(500, 25, &clock_));
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(ThreadsNamed("Quazelite video"), 3);
  StopPlayerThreads(player_, true);
  EXPECT_EQ(ThreadsNamedAfterJoin("Quazelite video"), 0);
}

// A reader's picture gets the size limit of one picture: the player keeps
// several at once.
TEST(VideoPlayerOpen, PicturesLargerThanAPictureMayBeAreRefused) {
  SetVideoTestReader(&videotest::kFakeReaderOps);
  struct Case {
    std::int32_t width, height;
    bool opens;
  };
  for (const Case c :
       {Case{4, 2, true}, Case{8192, 8193, false}, Case{16384, 16384, false}, Case{-4, 2, false}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    FakeScript s;
    s.width = c.width, s.height = c.height;
    VideoPlayer* p = videotest::OpenFakeVideo(s);
    EXPECT_EQ(p != nullptr, c.opens);
    if (p) CloseVideoPlayer(p);
  }
  SetVideoTestReader(nullptr);
}

int g_taskCalls = 0;
Task* FailSecondTask(const char* name, void* (*entry)(void*), void* data, std::uint32_t flags,
                     std::uint32_t stack, int priority) {
  if (++g_taskCalls == 2) return nullptr;
  return CreateTask(name, entry, data, flags, stack, priority);
}

TEST_F(VideoPlayerThreads, AThreadThatCannotStartStopsTheOthers) {
  Open(SilentClip(50, 25, &clock_));
  g_taskCalls = 0;
  SetVideoTaskCreator(FailSecondTask);
  EXPECT_EQ(Start(), ERR_THREAD);
  EXPECT_EQ(ThreadsNamedAfterJoin("Quazelite video"), 0);
  SetVideoTaskCreator(nullptr);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return VideoPlayerEnded(player_); }));
  EXPECT_EQ(ShownCount(), 50u);
}

}  // namespace
}  // namespace qz
