// The pointer watch (a second connection and a polling thread) runs only
// once something reads its reports: a window alone starts none. Stopping
// it ends in bounded time even while it waits for a server that does not
// answer.
#include "x11window_fixture.h"  // gtest before Xlib's macros

#include <sys/syscall.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/x11/platform.h"
#include "support/thread_names.h"

namespace qz::xtest {
namespace {

int WatchThreads() {
  int n = 0;
  test::ForThreadsNamed("qz-pointer", [&](const std::string&) { ++n; });
  return n;
}
// A thread takes its name once it runs: the count of watch threads once it
// is `expected`, or after 30 s (a loaded machine starts threads late).
int WatchThreadsBecome(int expected) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (WatchThreads() != expected && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return WatchThreads();
}

// Waits up to 30 s for a pointer message of `sc` (other messages are
// dropped).
bool PointerMessageOf(ScreenConnection* sc) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    WakeupMessage m;
    while (ReadWakeupMessage(WakeupReadEnd(), &m) == 1) {
      if (m.type == WAKEUP_POINTER && m.argument == reinterpret_cast<uintptr_t>(sc)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct PointerWatchStartThreads : XDisplayTest {
  void TearDown() override {
    SetPlatformAttribute(nullptr, 9, 0);
    XDisplayTest::TearDown();
  }
};

TEST_F(PointerWatchStartThreads, AWindowStartsNoWatchUntilSomethingReadsItsReports) {
  g_platform.noPointerWatch = false;
  Display* d = Open(1);
  ScreenConnection* sc = WindowOf(d)->connection;
  EXPECT_FALSE(sc->haveWatchThread);
  EXPECT_EQ(WatchThreads(), 0);

  // An OnMouseMove handler starts it for the window's connection (the
  // handler's reference is only looked at, not called).
  d->input.handlers[DH_ONMOUSEMOVE] = HandlerSlot{1, -1};
  EXPECT_EQ(DisplayHandlersChanged(vm, d, false, false), 0);
  d->input.handlers[DH_ONMOUSEMOVE] = HandlerSlot{-1, -1};
  EXPECT_TRUE(sc->haveWatchThread);
  EXPECT_EQ(WatchThreadsBecome(1), 1);
  // It reports motion anywhere on the screen.
  client->MovePointer(3, 4);
  EXPECT_TRUE(PointerMessageOf(sc));
  // One watch a connection, however many windows and readers.
  Open(2);
  SetPlatformAttribute(nullptr, 9, 1);
  EXPECT_EQ(WatchThreadsBecome(1), 1);
}

TEST_F(PointerWatchStartThreads, AReaderInstalledBeforeAnyWindowStartsItAsTheFirstOneOpens) {
  g_platform.noPointerWatch = false;
  SetPlatformAttribute(nullptr, 9, 1);  // LeftMouseQuit: a click anywhere quits
  EXPECT_EQ(WatchThreads(), 0);
  Display* d = Open(1);
  EXPECT_TRUE(WindowOf(d)->connection->haveWatchThread);
  EXPECT_EQ(WatchThreadsBecome(1), 1);
}

TEST_F(PointerWatchStartThreads, AResizeHeldByTheButtonStartsItToSeeTheRelease) {
  g_platform.noPointerWatch = false;
  Display* d = Open(1, [](Display* r) {
    r->flags |= DISPF_SIZEABLE;
    r->x = 10;
    r->y = 10;
  });
  Pump();
  client->MovePointer(20, 20);
  client->Button(1, true);
  Pump();
  EXPECT_FALSE(WindowOf(d)->connection->haveWatchThread);  // a press alone needs no reports
  EXPECT_EQ(WatchThreads(), 0);
  // The window is resized under the held button, as a window manager does.
  XResizeWindow(dpy(), WindowId(d), 500, 400);
  Pump();
  EXPECT_EQ(WatchThreadsBecome(1), 1);
  client->Button(1, false);
  Pump();
  EXPECT_EQ(d->width, 500);
}

TEST_F(PointerWatchStartThreads, NoMouseHookStartsNothingWhateverAsks) {
  g_platform.noPointerWatch = true;
  SetPlatformAttribute(nullptr, 9, 1);
  Display* d = Open(1);
  d->input.handlers[DH_ONMOUSEMOVE] = HandlerSlot{1, -1};
  EXPECT_EQ(DisplayHandlersChanged(vm, d, false, false), 0);
  d->input.handlers[DH_ONMOUSEMOVE] = HandlerSlot{-1, -1};
  EXPECT_FALSE(WindowOf(d)->connection->haveWatchThread);
  EXPECT_EQ(WatchThreads(), 0);
}

// Whether the watch thread waits in poll(): for an X reply, since between
// its polls it sleeps on a condition variable (futex).
bool WatchWaitsForTheServer() {
  bool polling = false;
  test::ForThreadsNamed("qz-pointer", [&](const std::string& task) {
    std::ifstream in(task + "/syscall");
    long number = -1;
    if (in >> number) polling = number == SYS_poll || number == SYS_ppoll;
  });
  return polling;
}

TEST_F(PointerWatchStartThreads, StopEndsAWatchBlockedOnAServerThatDoesNotAnswer) {
  g_platform.noPointerWatch = false;
  Display* d = Open(1);
  ScreenConnection* sc = WindowOf(d)->connection;
  SetPlatformAttribute(nullptr, 9, 1);
  ASSERT_EQ(WatchThreadsBecome(1), 1);
  // While the test client holds the server, the watch's next pointer query
  // gets no answer.
  XGrabServer(dpy());
  XSync(dpy(), False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!WatchWaitsForTheServer() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(WatchWaitsForTheServer());

  // Should the stop hang, the grab ends after 30 s so that the test fails
  // instead of hanging.
  std::mutex m;
  std::condition_variable cv;
  bool stopped = false;
  std::thread release([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return stopped; })) {
      XUngrabServer(dpy());
      XFlush(dpy());
    }
  });
  const auto start = std::chrono::steady_clock::now();
  StopPointerWatch(sc);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard<std::mutex> lock(m);
    stopped = true;
  }
  cv.notify_all();
  release.join();
  EXPECT_LT(took, 10.0);  // without the answer; the grab alone would hold it 30 s
  std::printf("stopped while waiting for the server in %.3f s\n", took);
  EXPECT_FALSE(sc->haveWatchThread);
  EXPECT_EQ(WatchThreads(), 0);
  XUngrabServer(dpy());
  XSync(dpy(), False);
  // The window's own connection is untouched.
  SyncPlayer(d);
  EXPECT_EQ(WindowOf(d)->connection->lost.load(), 0);
}

}  // namespace
}  // namespace qz::xtest
