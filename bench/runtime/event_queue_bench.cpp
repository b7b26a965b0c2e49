// One post, one peek and one free with 1,000 events queued, beside the same
// work on a std::deque under a std::mutex.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <mutex>

#include "runtime/event_queue.h"

namespace {

// Keeps both queues about 1,000 entries deep while timing them: each pass adds one event, looks at
// the front and removes one, so the depth is the same at the start of every pass. The filling
// happens before the timed loop.
constexpr int kQueued = 1000;

void BM_EventQueuePostPeekFree(benchmark::State& state) {
  qz::InitEventQueue();
  for (int i = 0; i < kQueued; ++i) qz::PostEvent(nullptr, 1, i, i, i, 0);
  std::uint32_t n = 0;
  for (auto _ : state) {
    qz::PostEvent(nullptr, 1, n, n, n, 0);
    qz::PeekedEvent event;
    qz::PeekEvent(nullptr, 0, &event, 0);
    benchmark::DoNotOptimize(event);
    qz::FreeEvents(nullptr, 0, 1);
    ++n;
  }
  qz::FreeEventQueue();
}
BENCHMARK(BM_EventQueuePostPeekFree);

// Stands in for a queued event, so that the deque moves a record of several fields and not a bare
// number.
struct PlainEvent {
  void* display;
  int type;
  std::uint32_t arg1, arg2, arg3;
  double timestamp;
  std::uintptr_t payload;
};

void BM_DequeUnderMutex(benchmark::State& state) {
  std::mutex mutex;
  std::deque<PlainEvent> queue;
  for (int i = 0; i < kQueued; ++i) queue.push_back(PlainEvent{nullptr, 1, 0, 0, 0, 0.0, 0});
  std::uint32_t n = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(PlainEvent{nullptr, 1, n, n, n, 0.0, 0});
    }
    // The lock is taken anew for each of the three steps, matching three separate calls on the
    // event queue.
    PlainEvent event;
    {
      std::lock_guard<std::mutex> lock(mutex);
      event = queue.front();
    }
    benchmark::DoNotOptimize(event);
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.pop_front();
    }
    ++n;
  }
}
BENCHMARK(BM_DequeUnderMutex);

}  // namespace
