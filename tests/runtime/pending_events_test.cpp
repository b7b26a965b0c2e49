/*
 * Checks the queue that carries sample, music and video events from the threads that post them to
 * a single reader. Posting works out a time value from the pass lengths; taking hands events back
 * in posting order and answers false once the queue is empty. The calls take no queue handle, so
 * the state is shared by the whole process, and both tests empty it before they post.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/pending_events.h"

namespace qz {
namespace {

ObjectID Owner(int n) { return ObjectID{n, nullptr}; }

TEST(PendingEvents, ValuesCountsAndOrder) {
  FreePendingEvents();
  // A loop of pass 3 with passes of 250 ms began at 500 ms; an end after 3
  // passes, the last of 100 ms, came at 600 ms.
  PostPendingEvent(PENDING_SAMPLE_LOOP, Owner(1), 250, 3, 100, false);
  PostPendingEvent(PENDING_SAMPLE_END, Owner(2), 250, 3, 100, false);
  PostPendingEvent(PENDING_MUSIC_END, Owner(3), 0, 0, 0, false);
  PendingEvent e;
  ASSERT_TRUE(TakePendingEvent(&e));
  EXPECT_EQ(e.kind, PENDING_SAMPLE_LOOP);
  EXPECT_EQ(e.owner.number, 1);
  // 250 * (3 - 1) = 500; the end event below adds its last pass, 500 + 100 = 600.
  EXPECT_EQ(e.value, 500u);
  EXPECT_EQ(e.count, 3u);
  ASSERT_TRUE(TakePendingEvent(&e));
  EXPECT_EQ(e.kind, PENDING_SAMPLE_END);
  EXPECT_EQ(e.value, 600u);
  ASSERT_TRUE(TakePendingEvent(&e));
  EXPECT_EQ(e.kind, PENDING_MUSIC_END);
  EXPECT_EQ(e.value, 0u);
  EXPECT_EQ(e.count, 0u);
  EXPECT_FALSE(TakePendingEvent(&e));

  PostPendingEvent(PENDING_VIDEO_END, Owner(4), 0, 0, 0, false);
  FreePendingEvents();
  EXPECT_FALSE(TakePendingEvent(&e));
}

TEST(PendingEventsThreads, EveryPostIsTakenOnceInOrderPerThread) {
  FreePendingEvents();
  constexpr int kThreads = 4, kPosts = 2500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([t] {
      for (int i = 1; i <= kPosts; ++i) PostPendingEvent(PENDING_SAMPLE_LOOP, Owner(t), 0, i, 0, false);
    });
  std::vector<int> next(kThreads, 1);
  int taken = 0;
  PendingEvent e;
  while (taken < kThreads * kPosts) {
    if (!TakePendingEvent(&e)) {
      std::this_thread::yield();
      continue;
    }
    // Keeps a damaged owner number from indexing outside next.
    ASSERT_GE(e.owner.number, 0);
    ASSERT_LT(e.owner.number, kThreads);
    // Threads may interleave freely, so order is checked per poster through the counts 1, 2, 3 and
    // so on.
    ASSERT_EQ(e.count, static_cast<std::uint32_t>(next[e.owner.number])) << "thread " << e.owner.number;
    ++next[e.owner.number];
    ++taken;
  }
  for (auto& p : posters) p.join();
  EXPECT_FALSE(TakePendingEvent(&e));
  for (int n : next) EXPECT_EQ(n, kPosts + 1);
}

}  // namespace
}  // namespace qz
