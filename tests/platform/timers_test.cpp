// Time values, Delay, the wake-up pipe and the POSIX timer list.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/systime.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

ObjectID Owner(int number) { return ObjectID{number, nullptr}; }

// Each test starts with the signal handler installed, an empty timer list
// and a drained pipe.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitTimerSignals(), 0);
    Drain();
  }
  void TearDown() override {
    DeleteAllTimers();
    DisarmWaitTimeout();
    SetWakeEventLoopHook(nullptr);
  }

  static void Drain() {
    WakeupMessage message;
    while (ReadWakeupMessage(WakeupReadEnd(), &message) == 1) {}
  }

  // Reads the pipe the way the event loop does, for `duration`: every
  // timer message is recorded with TimerNodeFired. Returns the messages.
  static std::vector<WakeupMessage> Pump(Clock::duration duration, bool stopAtFirst = false) {
    std::vector<WakeupMessage> messages;
    int fd = WakeupReadEnd();
    auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      timeval timeout{static_cast<time_t>(left.count() / 1000000),
                      static_cast<suseconds_t>(left.count() % 1000000)};
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(fd, &readable);
      if (select(fd + 1, &readable, nullptr, nullptr, &timeout) <= 0) continue;
      WakeupMessage message;
      while (ReadWakeupMessage(fd, &message) == 1) {
        if (message.type == WAKEUP_TIMER) {
          TimerNodeFired(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(message.argument)));
        }
        messages.push_back(message);
      }
      if (stopAtFirst && !messages.empty()) break;
    }
    return messages;
  }
};

TEST(SysTime, ArithmeticAndComparison) {
  SysTime a{5, 100};
  SysTime b{2, 200};
  SubTime(&a, &b);
  EXPECT_EQ(a.seconds, 2u);
  EXPECT_EQ(a.micros, 999900u);

  SysTime c{1, 999999};
  SysTime d{0, 2};
  AddTime(&c, &d);
  EXPECT_EQ(c.seconds, 2u);
  EXPECT_EQ(c.micros, 1u);

  struct Case {
    SysTime x, y;
    int expected;
  };
  const Case cases[] = {
      {{1, 5}, {1, 5}, 0},
      {{1, 4}, {1, 5}, -1},
      {{2, 0}, {1, 999999}, 1},
      {{0, 999999}, {1, 0}, -1},
  };
  for (const Case& k : cases) EXPECT_EQ(CmpTime(&k.x, &k.y), k.expected);

  SysTime now;
  GetSysTime(&now);
  EXPECT_LT(now.micros, 1000000u);
  EXPECT_NEAR(GetTimeSeconds(), static_cast<double>(::time(nullptr)), 2.0);
}

TEST(WakeupPipe, MessagesCarryWholePointersAndSetThePendingWord) {
  ASSERT_EQ(CreateWakeupPipe(nullptr, nullptr), 1);
  int readEnd = -1, writeEnd = -1;
  ASSERT_EQ(CreateWakeupPipe(&readEnd, &writeEnd), 1);  // the same one pipe
  EXPECT_EQ(readEnd, WakeupReadEnd());
  EXPECT_EQ(writeEnd, WakeupWriteEnd());
  WakeupMessage message;
  while (ReadWakeupMessage(readEnd, &message) == 1) {}

  ClearWakeupPending();
  const std::uint64_t wide = 0x123456789abcdef0ull;
  EXPECT_EQ(PostWakeupMessage(WAKEUP_POINTER, wide), 16);
  EXPECT_TRUE(WakeupPending());
  ASSERT_EQ(ReadWakeupMessage(readEnd, &message), 1);
  EXPECT_EQ(message.type, WAKEUP_POINTER);
  EXPECT_EQ(message.argument, wide);
  EXPECT_EQ(ReadWakeupMessage(readEnd, &message), 0);  // nothing left, no block
  ClearWakeupPending();
  EXPECT_FALSE(WakeupPending());
}

std::atomic<int> g_hookCalls{0};
void CountingHook(int) { g_hookCalls.fetch_add(1); }

TEST(WakeupPipe, WakeEventLoopWritesOrCallsTheAdapterHook) {
  ASSERT_EQ(CreateWakeupPipe(nullptr, nullptr), 1);
  WakeupMessage message;
  while (ReadWakeupMessage(WakeupReadEnd(), &message) == 1) {}
  EXPECT_EQ(WakeEventLoop(), 0);
  ASSERT_EQ(ReadWakeupMessage(WakeupReadEnd(), &message), 1);
  EXPECT_EQ(message.type, WAKEUP_WAKE);
  EXPECT_EQ(message.argument, 0u);

  g_hookCalls = 0;
  SetWakeEventLoopHook(CountingHook);
  EXPECT_EQ(WakeEventLoop(), 1);
  SetWakeEventLoopHook(nullptr);
  EXPECT_EQ(g_hookCalls.load(), 1);
  EXPECT_EQ(ReadWakeupMessage(WakeupReadEnd(), &message), 0);  // nothing written
}

TEST_F(TimerTest, OneShotFiresOnceAndLeavesTheList) {
  ASSERT_EQ(TimerOp(TIMEROP_ADD_ONESHOT, Owner(7), 20), 0);
  auto messages = Pump(300ms);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, WAKEUP_TIMER);

  std::uint32_t kind = 0;
  ObjectID owner{};
  int reported = 0;
  for (TimerNode* node = NextFiredTimer(nullptr, &kind, &owner);;
       node = NextFiredTimer(node, &kind, &owner)) {
    if (kind != TIMER_NONE) {
      ++reported;
      EXPECT_EQ(kind, TIMER_ONESHOT);
      EXPECT_EQ(owner, Owner(7));
    }
    if (!node) break;
  }
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(FindTimer(TIMER_ONESHOT, Owner(7), nullptr), nullptr);
}

TEST_F(TimerTest, TheSignalHandlerOnlyWritesThePipe) {
  ASSERT_EQ(TimerOp(TIMEROP_ADD_ONESHOT, Owner(3), 10), 0);
  TimerNode* node = FindTimer(TIMER_ONESHOT, Owner(3), nullptr);
  ASSERT_NE(node, nullptr);
  // Wait for the expiry without reading the pipe.
  int fd = WakeupReadEnd();
  bool readable = false;
  for (auto deadline = Clock::now() + 1s; !readable && Clock::now() < deadline;) {
    pollfd watch{fd, POLLIN, 0};
    readable = poll(&watch, 1, 10) == 1;
  }
  ASSERT_TRUE(readable);
  std::uint32_t kind = 0;
  ObjectID owner{};
  EXPECT_EQ(node->fired, 0u);  // the list is untouched until a thread reads the message
  NextFiredTimer(nullptr, &kind, &owner);
  EXPECT_EQ(kind, TIMER_NONE);

  WakeupMessage message;
  ASSERT_EQ(ReadWakeupMessage(fd, &message), 1);
  EXPECT_EQ(message.argument, reinterpret_cast<std::uintptr_t>(node));
  TimerNodeFired(node);
  NextFiredTimer(nullptr, &kind, &owner);
  EXPECT_EQ(kind, TIMER_ONESHOT);
}

TEST_F(TimerTest, PeriodicTwentyMillisecondsOverOneSecond) {
  ASSERT_EQ(TimerOp(TIMEROP_ADD_PERIODIC, Owner(1), 20), 0);
  auto messages = Pump(1000ms);
  ASSERT_EQ(TimerOp(TIMEROP_DELETE_PERIODIC, Owner(1), 0), 0);
  // About 50 expiries; a pump starved on a loaded machine sees expiries
  // that came while it slept as one message, so only half are required,
  // while more than 55 would mean the period is wrong.
  EXPECT_GE(messages.size(), 25u);
  EXPECT_LE(messages.size(), 55u);

  Drain();
  EXPECT_EQ(FindTimer(TIMER_PERIODIC, Owner(1), nullptr), nullptr);
}

TEST_F(TimerTest, PeriodicExpiriesBeforeOnePassCountOnce) {
  ASSERT_EQ(TimerOp(TIMEROP_ADD_PERIODIC, Owner(2), 5), 0);
  auto messages = Pump(100ms);
  EXPECT_GE(messages.size(), 3u);
  std::uint32_t kind = 0;
  ObjectID owner{};
  NextFiredTimer(nullptr, &kind, &owner);
  EXPECT_EQ(kind, TIMER_PERIODIC);
  NextFiredTimer(nullptr, &kind, &owner);
  EXPECT_EQ(kind, TIMER_NONE);  // the flag was cleared by the first pass
  EXPECT_NE(FindTimer(TIMER_PERIODIC, Owner(2), nullptr), nullptr);
}

TEST_F(TimerTest, RestartDeleteAndMissingOwners) {
  EXPECT_EQ(TimerOp(TIMEROP_RESTART_PERIODIC, Owner(9), 10), 0);  // nothing to restart
  EXPECT_EQ(FindTimer(TIMER_PERIODIC, Owner(9), nullptr), nullptr);
  EXPECT_EQ(TimerOp(TIMEROP_DELETE_ONESHOT, Owner(9), 0), 0);
  EXPECT_EQ(TimerOp(17, Owner(9), 10), 0);
  EXPECT_EQ(FindTimer(TIMER_PERIODIC, Owner(9), nullptr), nullptr);

  // An automatic and a numeric owner are different owners.
  int anchor = 0;
  ASSERT_EQ(TimerOp(TIMEROP_ADD_PERIODIC, Owner(4), 1000), 0);
  ASSERT_EQ(TimerOp(TIMEROP_ADD_PERIODIC, ObjectID{0, &anchor}, 1000), 0);
  TimerNode* next = nullptr;
  TimerNode* first = FindTimer(TIMER_PERIODIC, Owner(4), &next);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(next, FindTimer(TIMER_PERIODIC, ObjectID{0, &anchor}, nullptr));

  // A restart keeps the node and its place and speeds it up.
  ASSERT_EQ(TimerOp(TIMEROP_RESTART_PERIODIC, Owner(4), 10), 0);
  EXPECT_EQ(FindTimer(TIMER_PERIODIC, Owner(4), nullptr), first);
  auto messages = Pump(200ms);
  EXPECT_GE(messages.size(), 5u);
  for (const auto& m : messages) EXPECT_EQ(m.argument, reinterpret_cast<std::uintptr_t>(first));

  // A message for a node deleted before it was read changes nothing.
  ASSERT_EQ(TimerOp(TIMEROP_DELETE_PERIODIC, Owner(4), 0), 0);
  TimerNodeFired(first);
  std::uint32_t kind = 0;
  ObjectID owner{};
  for (TimerNode* node = NextFiredTimer(nullptr, &kind, &owner); node;
       node = NextFiredTimer(node, &kind, &owner)) {
    EXPECT_EQ(kind, TIMER_NONE);
  }
  EXPECT_EQ(kind, TIMER_NONE);
}

TEST_F(TimerTest, StartUpWithoutMemoryForTheListMutex) {
  FreeTimers();
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  int result = InitTimerSignals();
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(result, ERR_SEMAPHORE);
  EXPECT_EQ(InitTimerSignals(), 0);
}

TEST_F(TimerTest, AllocationFailureIsErrMemAndLeavesTheListAlone) {
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  int result = TimerOp(TIMEROP_ADD_ONESHOT, Owner(5), 10);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(result, ERR_MEM);
  EXPECT_EQ(FindTimer(TIMER_ONESHOT, Owner(5), nullptr), nullptr);
}

TEST_F(TimerTest, DelayIsNotShortenedByTimerSignals) {
  // The main thread takes every expiry of a 5 ms timer while it sleeps.
  ASSERT_EQ(TimerOp(TIMEROP_ADD_PERIODIC, Owner(11), 5), 0);
  auto start = Clock::now();
  Delay(2000);
  auto slept = Clock::now() - start;
  TimerOp(TIMEROP_DELETE_PERIODIC, Owner(11), 0);
  // Not shortened; and not stretched by the signals into anything like
  // the ten times that a busy machine could account for.
  EXPECT_GE(slept, 2000ms);
  EXPECT_LT(slept, 20000ms);
  // The signals did arrive during the sleep.
  WakeupMessage message;
  EXPECT_EQ(ReadWakeupMessage(WakeupReadEnd(), &message), 1);
  Drain();

  // Delay(0) waits for nothing: the bound catches a wait that never ends
  // (0 taken as "for ever"), not a slow machine.
  start = Clock::now();
  Delay(0);
  EXPECT_LT(Clock::now() - start, 10000ms);
}

TEST_F(TimerTest, WaitTimeoutSetsItsFlagAndWakes) {
  EXPECT_EQ(ArmWaitTimeout(0), 0);
  EXPECT_FALSE(WaitTimeoutExpired());
  ASSERT_EQ(ArmWaitTimeout(30), 0);
  EXPECT_FALSE(WaitTimeoutExpired());
  auto messages = Pump(1000ms, true);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, WAKEUP_WAKE);
  EXPECT_TRUE(WaitTimeoutExpired());
  DisarmWaitTimeout();
}

// The wait's signal can be lost (a sanitizer's runtime keeps one pending
// signal of a number, and a ticker's can hide the wait's): the clock ends
// the wait anyway, and bounds the poll that waits for it.
TEST_F(TimerTest, WaitTimeoutEndsByTheClockWhenItsSignalIsLost) {
  EXPECT_EQ(WaitTimeoutRemainingMs(), -1);  // no wait: a poll may block
  sigset_t timerSignal, saved;
  sigemptyset(&timerSignal);
  sigaddset(&timerSignal, SIGRTMIN);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &timerSignal, &saved), 0);
  ASSERT_EQ(ArmWaitTimeout(40), 0);
  const int first = WaitTimeoutRemainingMs();
  EXPECT_GT(first, 0);
  EXPECT_LE(first, 40);
  EXPECT_FALSE(WaitTimeoutExpired());
  // A poll bounded by what is left returns by itself.
  pollfd pipeEnd{WakeupReadEnd(), POLLIN, 0};
  while (!WaitTimeoutExpired()) EXPECT_GE(poll(&pipeEnd, 1, WaitTimeoutRemainingMs()), 0);
  EXPECT_EQ(WaitTimeoutRemainingMs(), 0);
  // The signal was held back, never handled: throw it away.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_TRUE(sigismember(&pending, SIGRTMIN));
  timespec now{0, 0};
  while (sigtimedwait(&timerSignal, nullptr, &now) == SIGRTMIN) {}
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &saved, nullptr), 0);
  DisarmWaitTimeout();
  EXPECT_EQ(WaitTimeoutRemainingMs(), -1);
  WakeupMessage message;
  EXPECT_EQ(ReadWakeupMessage(WakeupReadEnd(), &message), 0);  // no wake-up was written
}

TEST_F(TimerTest, TimerThreadRecordsExpiriesWhileAnAdapterDrivesTheDisplay) {
  EXPECT_EQ(StartTimerThread(), 0);  // no adapter: nothing started
  g_hookCalls = 0;
  SetWakeEventLoopHook(CountingHook);
  ASSERT_EQ(StartTimerThread(), 0);
  ASSERT_EQ(TimerOp(TIMEROP_ADD_ONESHOT, Owner(21), 10), 0);
  auto deadline = Clock::now() + 2s;
  while (g_hookCalls.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_GE(g_hookCalls.load(), 1);
  std::uint32_t kind = 0;
  ObjectID owner{};
  NextFiredTimer(nullptr, &kind, &owner);
  EXPECT_EQ(kind, TIMER_ONESHOT);  // marked fired by the timer thread
  StopTimerThread();
  SetWakeEventLoopHook(nullptr);
}

TEST_F(TimerTest, StartUpAndAddingSweepAllocationFailuresCleanly) {
  FreeTimers();
  EXPECT_GT(test::SweepAllocationFailures(
                [] {
                  if (const int err = InitTimerSignals()) return err;
                  const int err = TimerOp(TIMEROP_ADD_ONESHOT, Owner(5), 10000);
                  if (err != 0) {
                    EXPECT_EQ(FindTimer(TIMER_ONESHOT, Owner(5), nullptr), nullptr);
                  }
                  FreeTimers();
                  return err;
                },
                {ERR_SEMAPHORE, ERR_MEM}),
            1);
  ASSERT_EQ(InitTimerSignals(), 0);
}

}  // namespace
}  // namespace qz
