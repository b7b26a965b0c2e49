#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "platform/linux/wakeup.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"
#include "platform/x11/x_errors.h"
#include "support/ref_tools.h"
#include "support/xbench_xvfb.h"

namespace qz {
namespace {

using xbench::XvfbServer;

struct X11ConnectionTest : testing::Test {
  void SetUp() override {
    QZ_REQUIRE_TOOLS("Xvfb");
    InstallXErrorHandlers();
    g_platform.noPointerWatch = true;
    g_platform.bitmapPixelFormat = -1;
    ASSERT_EQ(CreateWakeupPipe(nullptr, nullptr), 1);
    Drain();
  }
  void TearDown() override {
    CloseScreenConnections();
    g_platform.noPointerWatch = false;
  }
  // Servers that must outlive the connections to them: they stop after
  // TearDown has closed the connections and so stopped the pointer watches.
  // A watch that sends its next query to a server already gone gets SIGPIPE,
  // which ends this process (the player ignores it; a test does not).
  XvfbServer servers[2];
  static void Drain() {
    WakeupMessage m;
    while (ReadWakeupMessage(WakeupReadEnd(), &m) == 1) {}
  }
  // Waits up to `ms` for a pointer message and returns its argument (0 none).
  static uint64_t WaitPointerMessage(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      WakeupMessage m;
      while (ReadWakeupMessage(WakeupReadEnd(), &m) == 1) {
        if (m.type == WAKEUP_POINTER) return m.argument;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
};

// The key events the pump reads from a connection, as (type, key code)
// pairs; false from NextEventOf ends the list.
std::vector<std::pair<int, unsigned>> PumpedKeys(ScreenConnection* sc) {
  std::vector<std::pair<int, unsigned>> got;
  XEvent ev;
  while (NextEventOf(sc, &ev)) got.emplace_back(ev.type, ev.type == MotionNotify ? 0u : ev.xkey.keycode);
  return got;
}

// Queues `events` at the head of the connection's queue, in order.
void Queue(ScreenConnection* sc, std::vector<XEvent> events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) XPutBackEvent(sc->display, &*it);
}

XEvent Key(int type, unsigned keycode, Time time, unsigned long serial = 1) {
  XEvent ev{};
  ev.xkey.type = type;
  ev.xkey.keycode = keycode;
  ev.xkey.time = time;
  ev.xkey.window = 42;
  ev.xkey.serial = serial;
  return ev;
}

TEST_F(X11ConnectionTest, RepeatReleasesArePairedAwayWithoutDetectableRepeat) {
  ASSERT_TRUE(servers[0].Start({})) << servers[0].error();
  ScreenConnection* sc = nullptr;
  ASSERT_EQ(OpenScreenConnection(servers[0].name().c_str(), &sc), 0);
  // The server offers detectable repeat; asked once.
  EXPECT_TRUE(EnsureDetectableRepeat(sc));
  EXPECT_EQ(sc->detectableRepeat, 1);
  const unsigned long granted = sc->detectableRepeatSerial;
  // A server that does not: every release may be half of a repeat.
  sc->detectableRepeat = -1;
  using Keys = std::vector<std::pair<int, unsigned>>;
  XEvent motion{};
  motion.type = MotionNotify;
  motion.xmotion.window = 42;
  struct Case {
    const char* what;
    std::vector<XEvent> events;
    Keys want;
  } cases[] = {
      {"a repeat", {Key(KeyRelease, 38, 100), Key(KeyPress, 38, 100)}, {{KeyPress, 38}}},
      {"two repeats and the release",
       {Key(KeyRelease, 38, 100), Key(KeyPress, 38, 100), Key(KeyRelease, 38, 140), Key(KeyPress, 38, 140),
        Key(KeyRelease, 38, 150), Key(KeyPress, 39, 160)},
       {{KeyPress, 38}, {KeyPress, 38}, {KeyRelease, 38}, {KeyPress, 39}}},
      {"another key", {Key(KeyRelease, 38, 100), Key(KeyPress, 39, 100)}, {{KeyRelease, 38}, {KeyPress, 39}}},
      {"a later press",
       {Key(KeyRelease, 38, 100), Key(KeyPress, 38, 101)},
       {{KeyRelease, 38}, {KeyPress, 38}}},
      {"another event between",
       {Key(KeyRelease, 38, 100), motion, Key(KeyPress, 38, 100)},
       {{KeyRelease, 38}, {MotionNotify, 0}, {KeyPress, 38}}},
  };
  for (const Case& c : cases) {
    Queue(sc, c.events);
    EXPECT_EQ(PumpedKeys(sc), c.want) << c.what;
    EXPECT_FALSE(sc->haveHeldRelease) << c.what;
  }

  // A release with nothing behind it waits for the press of a repeat ...
  Queue(sc, {Key(KeyRelease, 38, 200)});
  EXPECT_EQ(PumpedKeys(sc), Keys{});
  EXPECT_TRUE(sc->haveHeldRelease);
  EXPECT_GT(HeldReleaseDueMs(), 0);
  EXPECT_LE(HeldReleaseDueMs(), kRepeatPairWaitMs);
  Queue(sc, {Key(KeyPress, 38, 200)});
  EXPECT_EQ(PumpedKeys(sc), (Keys{{KeyPress, 38}}));
  EXPECT_EQ(HeldReleaseDueMs(), -1);
  // ... and is the key let go when none comes in time.
  Queue(sc, {Key(KeyRelease, 38, 300)});
  EXPECT_EQ(PumpedKeys(sc), Keys{});
  std::this_thread::sleep_for(std::chrono::milliseconds(kRepeatPairWaitMs + 10));
  EXPECT_EQ(HeldReleaseDueMs(), 0);
  EXPECT_EQ(PumpedKeys(sc), (Keys{{KeyRelease, 38}}));
  EXPECT_FALSE(sc->haveHeldRelease);

  // Where the server granted detectable repeat a release is one at once;
  // only the events it made before it granted it are paired, and those
  // never wait: a pair made then was read whole with the grant's answer.
  sc->detectableRepeat = 1;
  Queue(sc, {Key(KeyRelease, 38, 400, granted), Key(KeyPress, 38, 400, granted),
             Key(KeyRelease, 38, 500, granted)});
  EXPECT_EQ(PumpedKeys(sc), (Keys{{KeyRelease, 38}, {KeyPress, 38}, {KeyRelease, 38}}));
  EXPECT_FALSE(sc->haveHeldRelease);
  Queue(sc, {Key(KeyRelease, 38, 600, granted - 1), Key(KeyPress, 38, 600, granted - 1)});
  EXPECT_EQ(PumpedKeys(sc), (Keys{{KeyPress, 38}}));
  Queue(sc, {Key(KeyRelease, 38, 700, granted - 1)});
  EXPECT_EQ(PumpedKeys(sc), (Keys{{KeyRelease, 38}}));
  EXPECT_FALSE(sc->haveHeldRelease);
}

TEST_F(X11ConnectionTest, PixelFormatFollowsScreenDepth) {
  struct Case {
    int depth;
    int error;
    int format;
  } cases[] = {{24, 0, 10}, {16, 0, 4}, {15, ERR_PIXELFORMAT, -1}};
  for (const Case& c : cases) {
    XvfbServer server;
    XvfbServer::Options o;
    o.depth = c.depth;
    ASSERT_TRUE(server.Start(o)) << server.error();
    ScreenConnection* sc = nullptr;
    EXPECT_EQ(OpenScreenConnection(server.name().c_str(), &sc), c.error) << c.depth;
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->pixelFormat, c.format) << c.depth;
    EXPECT_EQ(sc->depth, c.depth);
    EXPECT_GE(sc->fd, 0);
    // A failed node stays: opening the name again finds it, and a screen
    // refused for its pixels is refused again.
    ScreenConnection* again = nullptr;
    EXPECT_EQ(OpenScreenConnection(server.name().c_str(), &again), c.error);
    EXPECT_EQ(again, sc);
    CloseScreenConnections();
  }
}

TEST_F(X11ConnectionTest, DepthFifteenIsAcceptedWhileAnAdapterDraws) {
  XvfbServer server;
  XvfbServer::Options o;
  o.depth = 15;
  ASSERT_TRUE(server.Start(o)) << server.error();
  g_platform.adapterInstalled = true;
  ScreenConnection* sc = nullptr;
  EXPECT_EQ(OpenScreenConnection(server.name().c_str(), &sc), 0);
  g_platform.adapterInstalled = false;
  EXPECT_EQ(sc->pixelFormat, -1);
}

TEST_F(X11ConnectionTest, ScreensOfOneRunShareThePixelFormat) {
  XvfbServer server;
  XvfbServer::Options o;
  o.depth = 16;
  ASSERT_TRUE(server.Start(o)) << server.error();
  g_platform.bitmapPixelFormat = 10;
  ScreenConnection* sc = nullptr;
  EXPECT_EQ(OpenScreenConnection(server.name().c_str(), &sc), ERR_PIXELFORMAT);
  g_platform.bitmapPixelFormat = -1;
}

TEST_F(X11ConnectionTest, UnreachableServerIsXDisplayError) {
  ScreenConnection* sc = nullptr;
  EXPECT_EQ(OpenScreenConnection(":4097", &sc), ERR_XDISPLAY);
  EXPECT_EQ(FirstScreenConnection(), nullptr);
}

TEST_F(X11ConnectionTest, OneConnectionAndOnePointerWatchPerName) {
  g_platform.noPointerWatch = false;
  XvfbServer& a = servers[0];
  XvfbServer& b = servers[1];
  ASSERT_TRUE(a.Start()) << a.error();
  ASSERT_TRUE(b.Start()) << b.error();
  ScreenConnection *a1 = nullptr, *a2 = nullptr, *b1 = nullptr;
  ASSERT_EQ(OpenScreenConnection(a.name().c_str(), &a1), 0);
  ASSERT_EQ(OpenScreenConnection(a.name().c_str(), &a2), 0);
  ASSERT_EQ(OpenScreenConnection(b.name().c_str(), &b1), 0);
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1, b1);
  // The watch starts when a window first needs it, once per connection.
  EXPECT_FALSE(a1->haveWatchThread);
  ASSERT_EQ(StartPointerWatch(a1), 0);
  ASSERT_EQ(StartPointerWatch(a2), 0);
  ASSERT_EQ(StartPointerWatch(b1), 0);
  EXPECT_TRUE(a1->haveWatchThread);
  EXPECT_TRUE(b1->haveWatchThread);
  EXPECT_EQ(FirstScreenConnection(), a1);
  EXPECT_EQ(a1->next, b1);
  EXPECT_EQ(b1->next, nullptr);

  // Motion on server b reaches the pipe as a pointer message whose 64-bit
  // argument is b's node.
  // First both watches see a known position (their threads may start late
  // on a loaded machine), and what they reported is dropped.
  xbench::XClient clientA(a.name()), client(b.name());
  ASSERT_TRUE(clientA);
  ASSERT_TRUE(client);
  clientA.MovePointer(10, 10);
  client.MovePointer(10, 10);
  const auto seenBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (ScreenConnection* sc : {a1, b1}) {
    while ((sc->lastPointerX.load() != 10 || sc->lastPointerY.load() != 10) &&
           std::chrono::steady_clock::now() < seenBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sc->lastPointerX.load(), 10) << "a watch never saw the pointer";
  }
  Drain();
  client.MovePointer(321, 123);
  // A report of the known position may have been posted just after the
  // drain; every message names its own connection, and b's new position
  // comes with b's node.
  const auto isB = reinterpret_cast<uintptr_t>(b1);
  uint64_t arg = 0;
  do {
    arg = WaitPointerMessage(30000);  // a loaded machine can post late
    EXPECT_TRUE(arg == 0 || arg == isB || arg == reinterpret_cast<uintptr_t>(a1)) << arg;
  } while (arg != 0 && !(arg == isB && b1->lastPointerX.load() == 321 && b1->lastPointerY.load() == 123));
  EXPECT_EQ(arg, isB);
  EXPECT_EQ(b1->lastPointerX.load(), 321);
  EXPECT_EQ(b1->lastPointerY.load(), 123);
}

TEST_F(X11ConnectionTest, NoPointerWatchMeansNoPointerMessages) {
  XvfbServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  ScreenConnection* sc = nullptr;
  ASSERT_EQ(OpenScreenConnection(server.name().c_str(), &sc), 0);
  ASSERT_EQ(StartPointerWatch(sc), 0);
  EXPECT_FALSE(sc->haveWatchThread);
  xbench::XClient client(server.name());
  client.MovePointer(10, 20);
  client.MovePointer(200, 100);
  EXPECT_EQ(WaitPointerMessage(150), 0u);
}

std::atomic<int> g_lostCalls{0};

TEST_F(X11ConnectionTest, ProtocolErrorsAndALostServerDoNotEndTheProcess) {
  XvfbServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  ScreenConnection* sc = nullptr;
  ASSERT_EQ(OpenScreenConnection(server.name().c_str(), &sc), 0);
  g_lostCalls = 0;
  SetXConnectionLostHook([] { ++g_lostCalls; });

  TakeLastXError();
  XMapWindow(sc->display, 0x7fffff);  // no such window: BadWindow
  XSync(sc->display, False);
  EXPECT_EQ(TakeLastXError(), BadWindow);

  server.Stop();
  XNoOp(sc->display);
  XSync(sc->display, False);
  EXPECT_EQ(sc->lost.load(), 1);
  EXPECT_EQ(g_lostCalls.load(), 1);
  SetXConnectionLostHook(nullptr);
}

// Closing delivers what was asked just before (a root property outlives its
// client) before the connection ends, what the connection made goes with
// it, and the close routines of the extensions in use (XKB, which every
// connection opens, and XFIXES) run, so nothing of the display record is
// left behind.
TEST_F(X11ConnectionTest, ClosingDeliversTheLastRequestsAndLeavesNothing) {
  XvfbServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  xbench::XClient other(server.name());
  ASSERT_TRUE(other);
  ::Display* od = other.get();
  const Atom mark = XInternAtom(od, "QZ_CLOSE_MARK", False);
  XSync(od, False);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ScreenConnection* sc = nullptr;
    ASSERT_EQ(OpenScreenConnection(server.name().c_str(), &sc), 0);
    EnsureXfixes(sc);
    ::Display* d = sc->display;
    XCreateSimpleWindow(d, sc->root, 0, 0, 10, 10, 0, 0, 0);
    long value = 100 + round;
    XChangeProperty(d, sc->root, mark, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    CloseScreenConnections();
    EXPECT_EQ(FirstScreenConnection(), nullptr);
    // The server may not have read the closed connection to its end when
    // the other client asks: a few tries cover a slow server.
    long read = -1;
    unsigned windows = 1;
    for (int tries = 0; tries < 100 && (read != value || windows != 0); ++tries) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(od, DefaultRootWindow(od), mark, 0, 1, False, XA_CARDINAL, &type, &format,
                             &count, &after, &data) == Success &&
          data) {
        if (count == 1) read = *reinterpret_cast<long*>(data);
        XFree(data);
      }
      Window root = 0, parent = 0, *children = nullptr;
      if (XQueryTree(od, DefaultRootWindow(od), &root, &parent, &children, &windows) && children)
        XFree(children);
      if (read != value || windows != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read, value);
    EXPECT_EQ(windows, 0u);
  }
}

}  // namespace
}  // namespace qz
