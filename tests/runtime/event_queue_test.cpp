// The event queue: order, the size-event rule, expiry, payload ownership,
// failure paths and posting from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/systime.h"
#include "platform/linux/thread.h"
#include "runtime/event_queue.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// Drives the event queue through posting, peeking, cancelling, expiring and freeing, and checks
// what is left in it and which payloads were released. PostEvent answers 1 for queued, 0 for not
// taken and -1 for a failed allocation, while PeekEvent answers index + 1 or 0. The queue must be
// started before it takes events, which the fixture does for its tests. Hooks replace the clock,
// the allocator, the payload release and the display check, and report through globals. The fake
// displays are bare addresses for comparison and must not be dereferenced.
Display* FakeDisplay(int n) { return reinterpret_cast<Display*>(static_cast<std::uintptr_t>(0x1000 * n)); }

// The release hook is a plain function, so it records here. The order and number of entries show
// what was released, and when.
std::vector<std::pair<int, std::uintptr_t>> g_released;
void RecordRelease(int type, std::uintptr_t payload) { g_released.emplace_back(type, payload); }

// The second field counts nanoseconds: 1000 there is one microsecond.
SysTime g_fakeNow{1000, 0};
void FakeClock(SysTime* time) { *time = g_fakeNow; }

// The value outlives its test, which does no harm because TearDown takes the Refuses hook out.
Display* g_refusing = nullptr;
bool Refuses(Display* display) { return display == g_refusing; }

class EventQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record is shared by the tests, so entries of an earlier one must go first.
    g_released.clear();
    ASSERT_EQ(InitEventQueue(), 0);
    SetEventPayloadReleaseHook(RecordRelease);
  }
  void TearDown() override {
    // The queue is freed while the recorder is still installed, so a payload released by this call
    // still goes to the hook and not past it.
    FreeEventQueue();
    SetEventPayloadReleaseHook(nullptr);
    SetDisplayRefusesSizeEventsHook(nullptr);
    SetMonotonicClock(nullptr);
    SetMemAllocFailHook(nullptr, nullptr);
  }

  // Reads by index until an index has no event: with two events the answers are 1, 2 and 0.
  // Cancelled events are included as type 0, and payloads stay with the queue because the last
  // argument is 0.
  static std::vector<PeekedEvent> All() {
    std::vector<PeekedEvent> events;
    PeekedEvent event;
    for (int n = 0; PeekEvent(nullptr, n, &event, 0) == n + 1; ++n) events.push_back(event);
    return events;
  }
};
// The same fixture for the cases that post from other threads.
using EventQueueThreads = EventQueueTest;

// Works without the fixture, since it needs the queue in its state before start-up.
TEST(EventQueueLifecycle, PostingBeforeStartUpOrWhenDisabledQueuesNothing) {
  EXPECT_FALSE(EventQueueEnabled());
  EXPECT_EQ(PostEvent(nullptr, 1, 0, 0, 0, 0), 0);
  PeekedEvent event;
  EXPECT_EQ(PeekEvent(nullptr, 0, &event, 0), 0);
  ASSERT_EQ(InitEventQueue(), 0);
  EXPECT_TRUE(EventQueueEnabled());
  EXPECT_EQ(PostEvent(nullptr, 1, 0, 0, 0, 0), 1);
  DisableEventQueue();
  EXPECT_FALSE(EventQueueEnabled());
  EXPECT_EQ(PostEvent(nullptr, 2, 0, 0, 0, 0), 0);
  EXPECT_EQ(PeekEvent(nullptr, 0, &event, 0), 1);  // what was queued stays
  EXPECT_EQ(PeekEvent(nullptr, 1, &event, 0), 0);
  ASSERT_EQ(InitEventQueue(), 0);  // enabled again, the queued event kept
  EXPECT_TRUE(EventQueueEnabled());
  EXPECT_EQ(PeekEvent(nullptr, 0, &event, 0), 1);
  FreeEventQueue();
  EXPECT_FALSE(EventQueueEnabled());
  EXPECT_EQ(PostEvent(nullptr, 1, 0, 0, 0, 0), 0);

  // The hook makes each allocation fail, so start-up reports its own code and leaves a queue that
  // takes no events.
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  EXPECT_EQ(InitEventQueue(), ERR_SEMAPHORE);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(PostEvent(nullptr, 1, 0, 0, 0, 0), 0);
}

TEST_F(EventQueueTest, ANewSizeEventCancelsTheQueuedOnesOfItsDisplayOnly) {
  Display* a = FakeDisplay(1);
  Display* b = FakeDisplay(2);
  ASSERT_EQ(PostEvent(a, 5, 640, 480, 0, 0), 1);
  ASSERT_EQ(PostEvent(a, 1, 1, 2, 3, 0), 1);
  ASSERT_EQ(PostEvent(a, 5, 800, 600, 0, 0), 1);
  ASSERT_EQ(PostEvent(a, 5, 1024, 768, 0, 0), 1);
  ASSERT_EQ(PostEvent(b, 5, 320, 200, 0, 0), 1);
  auto events = All();
  ASSERT_EQ(events.size(), 5u);
  // Cancelled events keep their place as type 0. The posts were 5, 1, 5, 5 for a and 5 for b: each
  // new size event of a blanks the one before it, and b's event touches none of them.
  const int types[] = {0, 1, 0, 5, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(events[i].type, types[i]) << i;
  EXPECT_EQ(events[3].display, a);
  EXPECT_EQ(events[4].display, b);

  // A display whose state words refuse size events gets none queued.
  g_refusing = b;
  SetDisplayRefusesSizeEventsHook(Refuses);
  EXPECT_EQ(PostEvent(b, 5, 1, 1, 0, 0), 0);
  EXPECT_EQ(PostEvent(b, 1, 1, 1, 0, 0), 1);  // other types still pass
  EXPECT_EQ(All()[4].type, 5);                // and nothing was cancelled
}

TEST_F(EventQueueTest, CancellingAnEventInTheMiddleLeavesTheOthersQueued) {
  Display* a = FakeDisplay(1);
  ASSERT_EQ(PostEvent(a, 1, 1, 2, 3, 0), 1);
  ASSERT_EQ(PostEvent(a, 28, 1, 0, 'x', 0xC1), 1);
  ASSERT_EQ(PostEvent(a, 3, 1, 0, 272, 0), 1);
  // Indexes start at 0, so this hits the type 28 event. It stays in its slot as type 0, and the
  // index of the event behind it does not shift.
  EXPECT_EQ(CancelEvent(nullptr, 1), 1);
  EXPECT_EQ(CancelEvent(nullptr, 3), 0);  // there is no fourth
  const auto events = All();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, 1);
  EXPECT_EQ(events[1].type, 0);
  EXPECT_EQ(events[2].type, 3);
  EXPECT_EQ(events[2].extra1, 272u);
  // Its payload was released at once, and only once.
  ASSERT_EQ(g_released.size(), 1u);
  EXPECT_EQ(g_released[0], std::make_pair(28, std::uintptr_t{0xC1}));
  // Freeing everything passes the cancelled slot again, which must not release its payload a
  // second time.
  FreeEvents(nullptr, -1, 1);
  EXPECT_EQ(g_released.size(), 1u);
}

TEST_F(EventQueueTest, PeekCopiesTheWordsEachTypeUses) {
  struct Case {
    int type;
    // Expected words by group: types 1, 2 and 16 use all three arguments as x, y and value. Types
    // 3, 28 and 29 take the first as value, the third as extra1 and the second as extra2. Types 14
    // and 22 keep x and y, 26 keeps the third as value, and 7 and 31 keep nothing. Unused words
    // must read 0.
    std::uint32_t value, x, y, extra1, extra2;
  };
  // Arguments are always 10, 20, 30.
  const Case cases[] = {
      {1, 30, 10, 20, 0, 0},  {2, 30, 10, 20, 0, 0},  {16, 30, 10, 20, 0, 0}, {3, 10, 0, 0, 30, 20},
      {28, 10, 0, 0, 30, 20}, {29, 10, 0, 0, 30, 20}, {14, 0, 10, 20, 0, 0},  {22, 0, 10, 20, 0, 0},
      {26, 30, 0, 0, 0, 0},   {7, 0, 0, 0, 0, 0},     {31, 0, 0, 0, 0, 0},
  };
  // Taken before the first post, so each timestamp must fall between this moment and the check,
  // with a millisecond of slack.
  double before = GetTimeSeconds();
  for (const Case& c : cases) ASSERT_EQ(PostEvent(FakeDisplay(3), c.type, 10, 20, 30, 0), 1);
  auto events = All();
  ASSERT_EQ(events.size(), std::size(cases));
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.type);
    EXPECT_EQ(events[i].type, c.type);
    EXPECT_EQ(events[i].display, FakeDisplay(3));
    EXPECT_EQ(events[i].value, c.value);
    EXPECT_EQ(events[i].x, c.x);
    EXPECT_EQ(events[i].y, c.y);
    EXPECT_EQ(events[i].extra1, c.extra1);
    EXPECT_EQ(events[i].extra2, c.extra2);
    // The script sees the wall clock.
    EXPECT_GE(events[i].timestamp, before - 0.001);
    EXPECT_LE(events[i].timestamp, GetTimeSeconds() + 0.001);
  }
}

TEST_F(EventQueueTest, FreeingReleasesPayloadsUnlessTaken) {
  ASSERT_EQ(PostEvent(nullptr, 3, 0, 0, 0, 0xA1), 1);
  ASSERT_EQ(PostEvent(nullptr, 4, 0, 0, 0, 0xB2), 1);
  ASSERT_EQ(PostEvent(nullptr, 6, 0, 0, 0, 0), 1);
  ASSERT_EQ(PostEvent(nullptr, 7, 0, 0, 0, 0xC3), 1);

  // The second argument is an index, and -1 stands for the whole queue.
  FreeEvents(nullptr, 0, 1);  // only the head
  ASSERT_EQ(g_released.size(), 1u);
  EXPECT_EQ(g_released[0], std::make_pair(3, std::uintptr_t{0xA1}));
  PeekedEvent event;
  // With the last argument 1 the payload passes to the caller. The event stays queued, but its
  // payload word then reads 0 and freeing it releases nothing.
  ASSERT_EQ(PeekEvent(nullptr, 0, &event, 1), 1);  // take the payload
  EXPECT_EQ(event.type, 4);
  EXPECT_EQ(event.payload, 0xB2u);
  ASSERT_EQ(PeekEvent(nullptr, 0, &event, 0), 1);
  EXPECT_EQ(event.payload, 0u);

  FreeEvents(nullptr, -1, 1);
  ASSERT_EQ(g_released.size(), 2u);  // 0xB2 belongs to the caller; no payload: no call
  EXPECT_EQ(g_released[1], std::make_pair(7, std::uintptr_t{0xC3}));
  EXPECT_TRUE(All().empty());
  EXPECT_EQ(PostEvent(nullptr, 1, 0, 0, 0, 0), 1);  // the tail was reset too
  EXPECT_EQ(All().size(), 1u);
}

TEST_F(EventQueueTest, ClosingADisplayLeavesItsEventsWithoutDisplay) {
  ASSERT_EQ(PostEvent(FakeDisplay(1), 1, 0, 0, 0, 0), 1);
  ASSERT_EQ(PostEvent(FakeDisplay(2), 1, 0, 0, 0, 0), 1);
  // The events stay, but without the pointer, so nobody who peeks later gets the address of a
  // closed display.
  ForgetEventDisplay(FakeDisplay(1));
  auto events = All();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].display, nullptr);
  EXPECT_EQ(events[0].type, 1);
  EXPECT_EQ(events[1].display, FakeDisplay(2));
}

TEST_F(EventQueueTest, ExpiryDropsOnlyTheLeadingRunOfOldEvents) {
  SetMonotonicClock(FakeClock);
  g_fakeNow = {1000, 0};
  ASSERT_EQ(PostEvent(nullptr, 1, 1, 0, 0, 0x11), 1);  // will be 61 s old
  g_fakeNow = {1002, 0};
  ASSERT_EQ(PostEvent(nullptr, 1, 2, 0, 0, 0), 1);  // 59 s old
  g_fakeNow = {1000, 0};
  ASSERT_EQ(PostEvent(nullptr, 1, 3, 0, 0, 0), 1);  // old, but behind a young one
  g_fakeNow = {1061, 0};
  // At 1061 the ages are 61, 59 and 61 seconds. The walk stops at the first event that is young
  // enough, so the third survives although it is as old as the first.
  ExpireEvents(nullptr);
  auto events = All();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].x, 2u);
  EXPECT_EQ(events[1].x, 3u);
  ASSERT_EQ(g_released.size(), 1u);
  EXPECT_EQ(g_released[0].second, 0x11u);

  // Exactly the maximum age is not too old; one microsecond more is.
  g_fakeNow = {1062, 0};
  ExpireEvents(nullptr);
  EXPECT_EQ(All().size(), 2u);
  // The second event is now 60 seconds and one microsecond old and goes. That frees the way to the
  // third, which is dropped in the same pass.
  g_fakeNow = {1062, 1000};
  ExpireEvents(nullptr);
  EXPECT_TRUE(All().empty());
}

TEST_F(EventQueueTest, AgesFollowTheMonotonicClockNotTheWallClock) {
  // The wall clock is not consulted for ages: with the monotonic clock
  // standing still, nothing ever expires, whatever the date says.
  SetMonotonicClock(FakeClock);
  g_fakeNow = {5, 0};
  ASSERT_EQ(PostEvent(nullptr, 1, 0, 0, 0, 0), 1);
  ExpireEvents(nullptr);
  EXPECT_EQ(All().size(), 1u);
}

TEST_F(EventQueueThreads, AllocationFailureReturnsMinusOneAndReleasesTheMutex) {
  Display* a = FakeDisplay(1);
  ASSERT_EQ(PostEvent(a, 5, 1, 1, 0, 0), 1);
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  // The new event must be allocated before older size events are cancelled. In the other order a
  // failure would lose both the old size and the new one.
  EXPECT_EQ(PostEvent(a, 5, 2, 2, 0, 0), -1);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(All()[0].type, 5);  // a lost event cancels nothing

  // Another thread can take the mutex at once.
  std::atomic<int> result{-2};
  // PostEvent does not return -2, so that value means the thread has not finished yet.
  std::thread other([&] { result = PostEvent(nullptr, 1, 0, 0, 0, 0); });
  // A timed wait turns a mutex that is still held into a test failure, where a plain join would
  // hang.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (result.load() == -2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(result.load(), 1) << "the queue mutex stayed locked";
  other.join();
}

constexpr int kPosters = 8;
constexpr int kPerPoster = 10000;

// The poster's number travels inside the pointer value and becomes x, the running number becomes
// y. A post is repeated until it is queued, so a failed one leaves no gap in the sequence.
void* Poster(void* argument) {
  auto index = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument));
  for (std::uint32_t seq = 0; seq < kPerPoster; ++seq) {
    while (PostEvent(nullptr, 1, index, seq, 0, 0) != 1) {}
  }
  return nullptr;
}

TEST_F(EventQueueThreads, EightThreadsPostingDeliverEveryEventInPerThreadOrder) {
  ThreadHandle threads[kPosters];
  for (int i = 0; i < kPosters; ++i) {
    threads[i] = CreateThread(Poster, reinterpret_cast<void*>(static_cast<std::uintptr_t>(i)), 0);
    ASSERT_NE(threads[i], ThreadHandle{});
  }
  // The main thread takes events while the posters run, as the
  // dispatcher does.
  std::uint32_t nextSeq[kPosters] = {};
  int delivered = 0;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (delivered < kPosters * kPerPoster && std::chrono::steady_clock::now() < deadline) {
    PeekedEvent event;
    // An empty queue only means that the posters are behind, so the loop yields and tries again
    // until the deadline.
    if (PeekEvent(nullptr, 0, &event, 0) == 0) {
      std::this_thread::yield();
      continue;
    }
    // Posters may interleave freely, but each one's numbers must arrive without gaps. The range
    // check on x comes before the array access and protects it.
    bool inOrder = event.type == 1 && event.x < kPosters && event.y == nextSeq[event.x];
    EXPECT_TRUE(inOrder) << "type " << event.type << " poster " << event.x << " seq " << event.y;
    if (!inOrder) break;
    ++nextSeq[event.x];
    ++delivered;
    // This thread alone removes events and posters add at the tail, so the head is still the event
    // just peeked.
    FreeEvents(nullptr, 0, 1);
  }
  for (ThreadHandle thread : threads) JoinThread(thread);
  EXPECT_EQ(delivered, kPosters * kPerPoster);
}

TEST(EventQueueLifecycle, StartUpAndPostingSweepAllocationFailuresCleanly) {
  EXPECT_GT(test::SweepAllocationFailures(
                [] {
                  // A failed start-up returns its code at once, and a lost post is turned into
                  // ERR_MEM at the end. The sweep therefore sees 0 or one of the two listed codes.
                  if (const int err = InitEventQueue()) return err;
                  const int queued = PostEvent(nullptr, 1, 0, 0, 0, 0);
                  const int second = PostEvent(nullptr, 2, 0, 0, 0, 0);
                  PeekedEvent event;
                  // A lost event leaves the others queued.
                  EXPECT_EQ(PeekEvent(nullptr, 0, &event, 0), queued == 1 || second == 1 ? 1 : 0);
                  FreeEventQueue();
                  return queued == 1 && second == 1 ? 0 : ERR_MEM;
                },
                {ERR_SEMAPHORE, ERR_MEM}),
            2);
}

}  // namespace
}  // namespace qz
