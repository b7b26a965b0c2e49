// HostPostEvent called by another thread while the script thread frees the
// display it names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "event/event_loop.h"
#include "event/key_names.h"
#include "platform/linux/mutex.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "runtime/event_queue.h"
#include "support/fake_display_events.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

Display* g_listed = nullptr;
Display* Listed() { return g_listed; }

// A flag one thread raises and another waits for. The wait's limit only
// ends a test whose other side never comes.
class Latch {
 public:
  void Reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    set_ = false;
  }
  void Set() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, 60s, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// The poster stops inside its request, at its first allocation (the event
// record of the key), until the script thread has had its go at the display.
thread_local bool t_pauseAtAllocation = false;
Latch g_posterPaused;
Latch g_posterMayGoOn;

bool PauseThePoster(std::size_t, void*) {
  if (!t_pauseAtAllocation) return false;
  t_pauseAtAllocation = false;
  g_posterPaused.Set();
  g_posterMayGoOn.Wait();
  return false;
}

struct HostPostThreads : testing::Test {
  Mutex* listMutex = nullptr;
  test::FakeDisplayEvents displays;

  void SetUp() override {
    ASSERT_EQ(InitEventQueue(), 0);
    ASSERT_EQ(CreateWakeupPipe(nullptr, nullptr), 1);
    InitEventCore();
    listMutex = CreateMutex();
    ASSERT_NE(listMutex, nullptr);
    displays.first = Listed;
    displays.listMutex = listMutex;
    g_posterPaused.Reset();
    g_posterMayGoOn.Reset();
  }
  void TearDown() override {
    SetMemAllocFailHook(nullptr, nullptr);
    FreeEventCore(nullptr);
    FreeEventQueue();
    displays.listMutex = nullptr;
    g_listed = nullptr;
    FreeMutex(listMutex);
  }
};

// The script thread frees a display as the display library does: unlinked
// under the list lock, then freed. A request in flight on another thread
// keeps the display in the list until it is done, so the free waits for it
// (before, the request let go of the lock after its look-up and then read
// and wrote the freed record).
TEST_F(HostPostThreads, TheDisplayCannotBeFreedWhileARequestOnItIsInFlight) {
  auto* display = static_cast<Display*>(MemAlloc(sizeof(Display), 1));
  ASSERT_NE(display, nullptr);
  g_listed = display;
  SetMemAllocFailHook(PauseThePoster, nullptr);

  int posted = -1;
  std::thread poster([&] {
    // Alt+Return from a plug-in's thread: the key is recorded and posted,
    // then the full-screen toggle is handed to the script thread.
    PostKey altReturn{display, KEY_RETURN, 1, MODLALT};
    t_pauseAtAllocation = true;
    posted = HostPostEvent(nullptr, 4, &altReturn);
  });
  if (!g_posterPaused.Wait()) {
    g_posterMayGoOn.Set();
    poster.join();
    g_listed = nullptr;
    MemFree(display);
    FAIL() << "the poster never reached its allocation";
  }

  const bool freedMidRequest = TryLockMutex(listMutex) == 1;
  if (freedMidRequest) {
    g_listed = nullptr;
    UnlockMutex(listMutex);
    MemFree(display);
  }
  g_posterMayGoOn.Set();
  if (!freedMidRequest) {
    LockMutex(listMutex);
    g_listed = nullptr;
    UnlockMutex(listMutex);
  }
  poster.join();
  EXPECT_FALSE(freedMidRequest) << "the display list was free while a request on one of its displays ran";
  EXPECT_EQ(posted, 0);
  if (!freedMidRequest) {
    EXPECT_EQ(display->input.keyState[KEY_RETURN], 1);
    MemFree(display);
  }
  // The key event and the toggle request are queued; the display is gone,
  // so neither reaches it.
  PeekedEvent e{};
  ASSERT_EQ(PeekEvent(nullptr, 0, &e, 0), 1);
  EXPECT_EQ(e.type, EVT_KEY);
  ASSERT_EQ(PeekEvent(nullptr, 1, &e, 0), 2);
  EXPECT_EQ(e.type, EVT_REQUEST);

  // A request on a display that left the list finds none.
  PostKey late{display, 'a', 1, 0};
  PostPointer click{display, 1, 1, 1, 1};
  EXPECT_EQ(HostPostEvent(nullptr, 4, &late), 0);  // keys of a lost display are ignored
  EXPECT_EQ(HostPostEvent(nullptr, 3, &click), ERR_FINDDISPLAY);
}

// Whether another thread could take the display list's lock each time the
// event loop was woken: a poster must not hold it across the wake-up, which
// writes to a pipe (or calls an adapter's hook).
Mutex* g_watchedLock = nullptr;
std::atomic<int> g_wakes{0};
std::atomic<int> g_wakesUnderLock{0};
void CheckLockAtWake(int) {
  ++g_wakes;
  bool free = false;
  std::thread other([&] {
    free = TryLockMutex(g_watchedLock) == 1;
    if (free) UnlockMutex(g_watchedLock);
  });
  other.join();
  if (!free) ++g_wakesUnderLock;
}

TEST_F(HostPostThreads, APosterWakesTheLoopOnlyAfterLettingGoOfTheDisplayList) {
  Display display{};
  g_listed = &display;
  g_watchedLock = listMutex;
  g_wakes.store(0);
  g_wakesUnderLock.store(0);
  SetWakeEventLoopHook(CheckLockAtWake);
  std::thread poster([&] {
    PostPointer move{&display, 3, 4, 0, 0};
    PostPointer click{&display, 3, 4, 1, 1};
    PostKey altReturn{&display, KEY_RETURN, 1, MODLALT};
    PostDisplay close{&display};
    PostFlag shown{&display, 1};
    PostFlag focus{&display, 1};
    PostSize size{&display, 20, 10};
    PostMove moved{&display, 5, 6};
    EXPECT_EQ(HostPostEvent(nullptr, 3, &move), 0);
    EXPECT_EQ(HostPostEvent(nullptr, 3, &click), 0);
    EXPECT_EQ(HostPostEvent(nullptr, 4, &altReturn), 0);
    EXPECT_EQ(HostPostEvent(nullptr, 5, &close), 0);
    EXPECT_EQ(HostPostEvent(nullptr, 6, &size), 0);
    EXPECT_EQ(HostPostEvent(nullptr, 7, &moved), 0);
    EXPECT_EQ(HostPostEvent(nullptr, 8, &shown), 0);
    EXPECT_EQ(HostPostEvent(nullptr, 9, &focus), 0);
  });
  poster.join();
  SetWakeEventLoopHook(nullptr);
  g_listed = nullptr;
  EXPECT_EQ(g_wakes.load(), 8);
  EXPECT_EQ(g_wakesUnderLock.load(), 0);
}

}  // namespace
}  // namespace qz
