// Timed waits, the shared ticker, the display layer's sleep and frame wait,
// and the frame-rate limiter.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_satellites.h"
#include "display/display_wait.h"
#include "display/frame_limiter.h"
#include "event/event_loop.h"
#include "event/event_wait.h"
#include "platform/linux/systime.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "platform/x11/event_sources.h"
#include "runtime/event_queue.h"
#include "support/fake_display_adapter.h"
#include "support/fake_display_events.h"
#include "support/thread_blocked.h"

namespace qz {
namespace {

using test::FakeDisplayAdapter;
using SteadyClock = std::chrono::steady_clock;

double MsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// A fake monotonic clock whose sleeps (Delay) are recorded and move it on.
std::atomic<int64_t> g_fakeMicros{0};
std::vector<uint32_t> g_sleeps;
void FakeMonotonic(SysTime* t) {
  t->seconds = static_cast<uint32_t>(g_fakeMicros.load() / 1000000);
  t->micros = static_cast<uint32_t>(g_fakeMicros.load() % 1000000);
}
void FakeDelay(uint32_t ms) {
  g_sleeps.push_back(ms);
  g_fakeMicros += int64_t{ms} * 1000;
}

// The input turn of the event loop: counts its passes and drains the pipe
// as the X event pump would.
std::atomic<int> g_pumps{0};
int CountingPump(VmState*, int* error) {
  g_pumps.fetch_add(1);
  DrainWakeupMessages(nullptr);
  *error = 0;
  return 0;
}

std::vector<std::string> g_callbacks;
int Recorder(VmState*, DispatchRecord* r, int, int) {
  g_callbacks.push_back(r->action);
  return 0;
}

struct WaitTest : testing::Test {
  void SetUp() override {
    ASSERT_EQ(InitEventQueue(), 0);
    ASSERT_EQ(CreateWakeupPipe(nullptr, nullptr), 1);
    ASSERT_EQ(InitTimerSignals(), 0);
    // The wake-up pipe is the process's and outlives a test: what the timers
    // of earlier tests wrote into it (a wait's expiry, an interval's) would
    // wake this test's first wait before anything of its own happened.
    WakeupMessage stale;
    while (ReadWakeupMessage(WakeupReadEnd(), &stale) == 1) {}
    InitEventCore();
    g_events.invoker = Recorder;
    input.pump = CountingPump;
    g_pumps.store(0);
    g_callbacks.clear();
  }
  void TearDown() override {
    SetMonotonicClock(nullptr);
    SetDelayFunction(nullptr);
    SetFrameRateLimit(kDefaultFrameRateLimit);
    FreeEventCore(nullptr);
    DeleteAllTimers();
    FreeEventQueue();
    g_events.invoker = nullptr;
  }
  // The displays' input: the counting pump, or an adapter's turns.
  test::FakeDisplayEvents input;
};
// The same fixture for the cases that run another thread.
using WaitThreads = WaitTest;

// ---- WaitTimeout -----------------------------------------------------------------

TEST_F(WaitTest, ZeroReturnsAtOnceWithoutTurningTheLoop) {
  EXPECT_EQ(WaitTimeout(nullptr, 0), 0);
  EXPECT_EQ(g_pumps.load(), 0);
}

// Not in the threaded suites: it needs timer signals to end a wait blocked in
// select, and ThreadSanitizer defers such signals there until it is left.
TEST_F(WaitTest, ServesTheInputSourcesAndRunsNoCallback) {
  // An interval fires several times during the wait, and another thread
  // wakes the loop: the pump sees it all, no callback runs meanwhile.
  ASSERT_EQ(AddIntervalTimer(nullptr, false, ObjectID{1, nullptr}, 10, 7, -1, nullptr), 0);
  test::BlockingCall wait;
  std::thread waker([&] {
    // A loaded machine may let the wait run out first: then no wake-up.
    if (wait.WaitUntilBlocked()) WakeEventLoop();
  });
  auto start = SteadyClock::now();
  wait.Enter();
  EXPECT_EQ(WaitTimeout(nullptr, 80), 0);
  wait.Leave();
  double elapsed = MsSince(start);
  waker.join();
  // The wake-up does not end the wait early, and the wait ends by its time
  // (a wait that started over at each wake-up or expiry would not).
  EXPECT_GE(elapsed, 75.0);
  EXPECT_LT(elapsed, 10000.0);
  EXPECT_GE(g_pumps.load(), 2);
  EXPECT_TRUE(g_callbacks.empty());
  // The expiries were recorded: the next dispatch runs the interval once.
  DispatchRecord r{};
  ASSERT_EQ(RunDispatchStep(nullptr, false, &r), 0);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(g_callbacks, std::vector<std::string>{"Interval"});
}

TEST_F(WaitTest, TwoWaitsInARowEachWaitTheirTime) {
  for (int i = 0; i < 2; ++i) {
    auto start = SteadyClock::now();
    EXPECT_EQ(WaitTimeout(nullptr, 30), 0);
    EXPECT_GE(MsSince(start), 25.0) << "wait " << i;
  }
}

TEST_F(WaitThreads, QuitFromAnotherThreadEndsTheWait) {
  // Waits of a minute: ending in well under half of it is ending on the
  // quit, however busy the machine.
  test::BlockingCall wait;
  bool blocked = false;
  std::thread quitter([&] {
    blocked = wait.WaitUntilBlocked();
    HostPostEvent(nullptr, 0, nullptr);
  });
  auto start = SteadyClock::now();
  wait.Enter();
  EXPECT_EQ(WaitTimeout(nullptr, 60000), ERR_USERABORT);
  wait.Leave();
  quitter.join();
  EXPECT_TRUE(blocked) << "the wait never blocked";
  EXPECT_LT(MsSince(start), 30000.0);
  // While the quit flag stays set every wait ends at once.
  start = SteadyClock::now();
  EXPECT_EQ(WaitTimeout(nullptr, 60000), ERR_USERABORT);
  EXPECT_LT(MsSince(start), 30000.0);
}

// With a display adapter its event pass and its blocking wait serve the
// loop; what they answer ends the wait.
int g_adapterPass = 0;
int g_adapterWait = 0;
std::vector<int> g_passFlags;
int AdapterPass(VmState*, int flags) {
  g_passFlags.push_back(flags);
  return g_adapterPass;
}
int AdapterWait(VmState*, int) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_adapterWait;
}

TEST_F(WaitTest, AdapterAnswersEndTheWait) {
  struct Case {
    int pass, wait, expected;
  } cases[] = {
      {ERR_USERABORT, 0, ERR_USERABORT},  // a quit from the adapter's pass
      {ERR_MEM, 0, ERR_MEM},              // an error of the pass
      {0, ERR_TIMER, ERR_TIMER},          // an error of the blocking wait
  };
  input.adapterTurn = AdapterPass;
  input.adapterWait = AdapterWait;
  for (const Case& c : cases) {
    InitEventCore();  // clears the quit flag a previous case set
    input.adapterTurn = AdapterPass;
    input.adapterWait = AdapterWait;
    g_adapterPass = c.pass;
    g_adapterWait = c.wait;
    g_passFlags.clear();
    auto start = SteadyClock::now();
    // The answer ends the wait: one that went on to its time would take
    // the minute, and the bound tells only that apart.
    EXPECT_EQ(WaitTimeout(nullptr, 60000), c.expected) << c.pass << "/" << c.wait;
    EXPECT_LT(MsSince(start), 30000.0);
    for (int flags : g_passFlags) EXPECT_EQ(flags, 2);
  }
  // A pass that answers nothing keeps the wait going until its time.
  InitEventCore();
  input.adapterTurn = AdapterPass;
  input.adapterWait = AdapterWait;
  g_adapterPass = g_adapterWait = 0;
  g_passFlags.clear();
  auto start = SteadyClock::now();
  EXPECT_EQ(WaitTimeout(nullptr, 40), 0);
  EXPECT_GE(MsSince(start), 35.0);
  EXPECT_GE(g_passFlags.size(), 2u);
  EXPECT_EQ(g_pumps.load(), 0);  // the built-in pump stays out of it
}

// ---- the shared ticker -------------------------------------------------------------

// Two clients of the ticker, named by addresses of their own.
const int g_soundLayer = 0, g_eventHandlers = 0;
const void* const kSoundClient = &g_soundLayer;
const void* const kHandlerClient = &g_eventHandlers;

TEST_F(WaitTest, TwoClientsShareOneTicker) {
  ASSERT_EQ(AcquireTicker(nullptr, kSoundClient), 0);
  IntervalTimer* ticker = g_events.intervals;
  ASSERT_NE(ticker, nullptr);
  EXPECT_EQ(ticker->function, -1);
  EXPECT_EQ(ticker->ms, 20u);
  EXPECT_EQ(ticker->id, (ObjectID{0, ticker}));
  EXPECT_NE(FindTimer(TIMER_PERIODIC, ticker->id, nullptr), nullptr);

  ASSERT_EQ(AcquireTicker(nullptr, kHandlerClient), 0);
  ASSERT_EQ(AcquireTicker(nullptr, kHandlerClient), 0);  // held already
  EXPECT_EQ(g_events.intervals, ticker);
  EXPECT_EQ(ticker->next, nullptr);

  EXPECT_EQ(ReleaseTicker(nullptr, kSoundClient), 0);
  EXPECT_EQ(g_events.intervals, ticker);
  EXPECT_TRUE(TickerRunning());
  ObjectID id = ticker->id;
  EXPECT_EQ(ReleaseTicker(nullptr, kHandlerClient), 0);
  EXPECT_EQ(g_events.intervals, nullptr);
  EXPECT_EQ(FindTimer(TIMER_PERIODIC, id, nullptr), nullptr);
  EXPECT_FALSE(TickerRunning());

  EXPECT_EQ(AcquireTicker(nullptr, nullptr), ERR_WRONGUSAGE);
  EXPECT_EQ(g_events.intervals, nullptr);
}

TEST_F(WaitTest, ReleasingAStoppedTickerLeavesOtherIntervalsAlone) {
  ASSERT_EQ(AcquireTicker(nullptr, kSoundClient), 0);
  ASSERT_EQ(ReleaseTicker(nullptr, kSoundClient), 0);
  // A script interval may now sit where the ticker's record was.
  ObjectID made{};
  ASSERT_EQ(AddIntervalTimer(nullptr, false, ObjectID{}, 1000, 5, -1, &made), 0);
  EXPECT_EQ(ReleaseTicker(nullptr, kSoundClient), 0);
  EXPECT_EQ(ReleaseTicker(nullptr, kHandlerClient), 0);
  ASSERT_NE(g_events.intervals, nullptr);
  EXPECT_EQ(g_events.intervals->id, made);
}

TEST_F(WaitTest, TickerIsForgottenWithTheEventLibrary) {
  ASSERT_EQ(AcquireTicker(nullptr, kSoundClient), 0);
  FreeEventCore(nullptr);
  InitEventCore();
  EXPECT_FALSE(TickerRunning());
  // The next client makes a new ticker.
  ASSERT_EQ(AcquireTicker(nullptr, kHandlerClient), 0);
  EXPECT_NE(g_events.intervals, nullptr);
  EXPECT_EQ(ReleaseTicker(nullptr, kHandlerClient), 0);
  EXPECT_EQ(g_events.intervals, nullptr);
}

TEST_F(WaitTest, TickerWakesTheLoopWithoutACallback) {
  ASSERT_EQ(AcquireTicker(nullptr, kSoundClient), 0);
  g_pumps.store(0);
  // The ticker's wake-up message is in the pipe (half a minute at most for
  // a ticker that never fires; its own signal interrupts the poll).
  pollfd p{WakeupReadEnd(), POLLIN, 0};
  int ready;
  do ready = poll(&p, 1, 30000);
  while (ready < 0 && errno == EINTR);
  ASSERT_EQ(ready, 1) << "the ticker never fired";
  int error = 0;
  ProcessPendingEvents(nullptr, 2, &error);
  TimerNode* node = FindTimer(TIMER_PERIODIC, g_events.intervals->id, nullptr);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->fired, 1u);
  DispatchRecord r{};
  EXPECT_EQ(RunDispatchStep(nullptr, false, &r), 0);
  EXPECT_FALSE(r.ran);
  EXPECT_TRUE(g_callbacks.empty());
  EXPECT_EQ(ReleaseTicker(nullptr, kSoundClient), 0);
}

// ---- PlatformSleep and DisplayVWait ----------------------------------------------------

VmState* const kVm = reinterpret_cast<VmState*>(0x5000);

TEST_F(WaitTest, SleepGoesToTheAdapterOnlyWithItsFlag) {
  {
    SCOPED_TRACE("no adapter");
    auto start = SteadyClock::now();
    EXPECT_EQ(PlatformSleep(kVm, 40), 0);
    EXPECT_GE(MsSince(start), 35.0);
    EXPECT_EQ(PlatformSleep(kVm, -5), 0);
  }
  {
    SCOPED_TRACE("adapter without the flag");
    FakeDisplayAdapter fake(0);
    fake.SetResult(test::kSleep, 77);
    fake.Install();
    auto start = SteadyClock::now();
    EXPECT_EQ(PlatformSleep(kVm, 40), 0);
    EXPECT_GE(MsSince(start), 35.0);
    EXPECT_EQ(fake.CallCount(test::kSleep), 0);
  }
  {
    SCOPED_TRACE("adapter with the flag");
    FakeDisplayAdapter fake(QZ_ADAPTER_SLEEP);
    fake.SetResult(test::kSleep, 77);
    fake.Install();
    const int pumps = g_pumps.load();
    EXPECT_EQ(PlatformSleep(kVm, 40), 77);
    EXPECT_EQ(g_pumps.load(), pumps);  // the built-in sleep stayed out of it
    ASSERT_EQ(fake.CallCount(test::kSleep), 1);
    EXPECT_EQ(fake.LastCall(test::kSleep)->args, (std::vector<intptr_t>{0x5000, 40}));
    EXPECT_EQ(PlatformSleep(kVm, 0), 0);
    EXPECT_EQ(fake.CallCount(test::kSleep), 1);
  }
  {
    SCOPED_TRACE("adapter of the foreign kind");
    FakeDisplayAdapter fake(QZ_ADAPTER_SLEEP);
    fake.SetCallKind(QZ_ADAPTERCALL_FOREIGN);
    fake.Install();
    EXPECT_EQ(PlatformSleep(kVm, 40), 0);
    EXPECT_EQ(fake.CallCount(test::kSleep), 0);
  }
  EXPECT_EQ(g_pumps.load() > 0, true);  // the built-in sleeps turned the loop
}

// The tags VWait received, read while they exist.
std::vector<uintptr_t> g_vwaitTags;
int RecordingVWait(void* handle, const QzAdapterTag* tags, intptr_t argument) {
  g_vwaitTags.clear();
  for (const QzAdapterTag* t = tags; t != nullptr; ++t) {
    g_vwaitTags.push_back(t->tag);
    if (t->tag == 0) break;
    g_vwaitTags.push_back(t->value);
  }
  FakeDisplayAdapter::Active()->Log(test::kVWait, {reinterpret_cast<intptr_t>(handle), argument});
  return 5;
}

TEST_F(WaitTest, FrameWaitGoesToTheAdapterOnlyWithItsFlagAndAnOpenWindow) {
  Display display{};
  display.window = reinterpret_cast<void*>(0x1234);
  struct Case {
    const char* what;
    bool adapter;
    uint32_t flags;
    uint32_t state;
    bool adapterCalled;
    bool limited;  // the limiter marked the frame
  } cases[] = {
      {"no adapter, open", false, 0, DISPSTATE_OPEN, false, true},
      {"no adapter, closed", false, 0, DISPSTATE_CLOSED, false, false},
      {"adapter without the flag", true, 0, DISPSTATE_OPEN, false, true},
      {"adapter with the flag, closed", true, QZ_ADAPTER_VWAIT, DISPSTATE_CLOSED, false, false},
      {"adapter with the flag, minimized", true, QZ_ADAPTER_VWAIT, DISPSTATE_MINIMIZED, false, false},
      {"adapter with the flag, open", true, QZ_ADAPTER_VWAIT, DISPSTATE_OPEN, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDisplayAdapter fake(c.flags);
    fake.Record().ops.VWait = RecordingVWait;
    if (c.adapter) fake.Install();
    display.state = c.state;
    display.lastFrameTime = 0;
    int result = DisplayVWait(kVm, &display, 9);
    EXPECT_EQ(fake.CallCount(test::kVWait), c.adapterCalled ? 1 : 0);
    if (c.adapterCalled) {
      EXPECT_EQ(result, 5);
      EXPECT_EQ(fake.LastCall(test::kVWait)->args, (std::vector<intptr_t>{0x1234, 9}));
      EXPECT_EQ(g_vwaitTags, (std::vector<uintptr_t>{1, 9, 0}));
    } else {
      EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(display.lastFrameTime != 0, c.limited);
  }
  FakeDisplayAdapter foreign(QZ_ADAPTER_VWAIT);
  foreign.SetCallKind(QZ_ADAPTERCALL_FOREIGN);
  foreign.Install();
  display.state = DISPSTATE_OPEN;
  display.lastFrameTime = 0;
  EXPECT_EQ(DisplayVWait(kVm, &display, 9), 0);
  EXPECT_EQ(foreign.CallCount(test::kVWait), 0);
  EXPECT_EQ(display.lastFrameTime, 0);
}

std::vector<std::pair<void*, int32_t>> g_satelliteCalls;
int RecordSatellite(QzDisplaySatellite* satellite, int32_t code, void*, void*) {
  g_satelliteCalls.emplace_back(satellite, code);
  return 0;
}

TEST_F(WaitTest, FrameWaitTellsTheEnabledSatellites) {
  SetFrameRateLimit(20);  // 50-ms frames: a second limiter run would sleep
  g_fakeMicros = int64_t{5000} * 1000000;
  SetMonotonicClock(FakeMonotonic);
  SetDelayFunction(FakeDelay);
  Display display{};
  DisplaySatellite enabled{}, disabled{};
  for (DisplaySatellite* s : {&enabled, &disabled}) {
    s->callback = RecordSatellite;
    s->enabled = 1;
    s->display = &display;
  }
  enabled.next = &disabled;
  display.satellites = &enabled;
  struct Case {
    const char* what;
    uint32_t state;
    bool disable;
    bool adapter;
    bool marked;  // the limiter marked the frame
  } cases[] = {
      {"closed, all enabled", DISPSTATE_CLOSED, false, false, false},
      {"closed, one disabled: the limiter paces", DISPSTATE_CLOSED, true, false, true},
      {"closed, one disabled, adapter installed", DISPSTATE_CLOSED, true, true, false},
      {"open, one disabled: the limiter runs once", DISPSTATE_OPEN, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDisplayAdapter fake(0);
    if (c.adapter) fake.Install();
    display.state = c.state;
    display.lastFrameTime = 0;
    disabled.enabled = c.disable ? 0 : 1;
    g_satelliteCalls.clear();
    g_sleeps.clear();
    EXPECT_EQ(DisplayVWait(kVm, &display, 0), 0);
    EXPECT_TRUE(g_sleeps.empty());  // the limiter, when it ran, only marked the frame
    std::vector<std::pair<void*, int32_t>> expected{{&enabled, QZ_SATCODE_VWAIT}};
    if (!c.disable) expected.emplace_back(&disabled, QZ_SATCODE_VWAIT);
    EXPECT_EQ(g_satelliteCalls, expected);
    EXPECT_EQ(display.lastFrameTime != 0, c.marked);
  }
}

// ---- the frame-rate limiter ---------------------------------------------------------------

struct FrameLimiterTest : testing::Test {
  Display display{};
  void SetUp() override {
    display.state = DISPSTATE_OPEN;
    g_fakeMicros = int64_t{5000} * 1000000;
    g_sleeps.clear();
    SetMonotonicClock(FakeMonotonic);
    SetDelayFunction(FakeDelay);
  }
  void TearDown() override {
    SetMonotonicClock(nullptr);
    SetDelayFunction(nullptr);
    SetFrameRateLimit(kDefaultFrameRateLimit);
  }
  static void Advance(int64_t ms) { g_fakeMicros += ms * 1000; }
  double Now() const { return static_cast<double>(g_fakeMicros.load()) / 1e6; }
};

TEST_F(FrameLimiterTest, SleepsWhatIsLeftOfEachFrame) {
  for (int fps : {50, 100}) {
    SCOPED_TRACE(fps);
    SetFrameRateLimit(fps);
    display.lastFrameTime = 0;
    g_sleeps.clear();
    LimitFrameRate(nullptr, &display, false);  // the first frame only marks
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(display.lastFrameTime, Now());
    // Frames drawn at once wait a whole frame; a frame that took 7 ms waits
    // the rest, in whole milliseconds.
    LimitFrameRate(nullptr, &display, false);
    LimitFrameRate(nullptr, &display, false);
    Advance(7);
    LimitFrameRate(nullptr, &display, false);
    const uint32_t frame = 1000u / static_cast<uint32_t>(fps);
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{frame, frame, frame - 7}));
    EXPECT_EQ(display.lastFrameTime, Now());
  }
}

TEST_F(FrameLimiterTest, NoSleepForALateFrameAnOldMarkOrAMarkInTheFuture) {
  SetFrameRateLimit(50);  // 20 ms frames
  struct Case {
    const char* what;
    double markAge;  // seconds before now (negative: in the future)
  } cases[] = {
      {"a late frame", 0.030},
      {"a mark one second old", 1.0},
      {"a mark in the future", -0.010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_sleeps.clear();
    display.lastFrameTime = Now() - c.markAge;
    LimitFrameRate(nullptr, &display, false);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(display.lastFrameTime, Now());
  }
}

TEST_F(FrameLimiterTest, AClosedDisplayIsLimitedOnlyWhenForced) {
  SetFrameRateLimit(20);  // 50 ms frames
  display.state = DISPSTATE_CLOSED;
  LimitFrameRate(nullptr, &display, true);
  double mark = display.lastFrameTime;
  EXPECT_EQ(mark, Now());
  LimitFrameRate(nullptr, &display, false);
  EXPECT_TRUE(g_sleeps.empty());
  EXPECT_EQ(display.lastFrameTime, mark);
  LimitFrameRate(nullptr, &display, true);
  EXPECT_EQ(g_sleeps, std::vector<uint32_t>{50});
  EXPECT_DOUBLE_EQ(display.lastFrameTime, mark + 0.05);
}

TEST_F(FrameLimiterTest, LimitBelowOneMeansSixty) {
  SetFrameRateLimit(0);
  EXPECT_EQ(GetFrameRateLimit(), 60);
  SetFrameRateLimit(-3);
  EXPECT_EQ(GetFrameRateLimit(), 60);
  SetFrameRateLimit(25);
  EXPECT_EQ(GetFrameRateLimit(), 25);
}

}  // namespace
}  // namespace qz
