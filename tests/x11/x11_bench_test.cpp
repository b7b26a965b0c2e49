// The X test bench itself: private servers, XTEST input, pixel read-back,
// and a window manager that answers frame-extent requests.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "platform/x11/platform.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"
#include "support/xbench_xvfb.h"
#include "support/ref_tools.h"

namespace qz {
namespace {

using xbench::XClient;
using xbench::XvfbServer;

// The next event of `type` for `w`; half a minute at most, for one that
// never comes.
bool NextEventOfType(::Display* d, Window w, int type, XEvent* out) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (XCheckTypedWindowEvent(d, w, type, out)) return true;
    usleep(5000);
  }
  return false;
}

TEST(X11Bench, InjectedInputAndPixelsReachTheTest) {
  QZ_REQUIRE_TOOLS("Xvfb");
  XvfbServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  XClient client(server.name());
  ASSERT_TRUE(client);
  ::Display* d = client.get();
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 20, 100, 80, 0, 0, 0x336699);
  XSelectInput(d, w, KeyPressMask | ButtonPressMask | ExposureMask);
  XMapWindow(d, w);
  XEvent ev;
  ASSERT_TRUE(NextEventOfType(d, w, Expose, &ev));
  EXPECT_EQ(client.ReadPixel(w, 50, 40), 0x336699u);

  int x, y;
  unsigned width, height;
  ASSERT_TRUE(client.Geometry(w, &x, &y, &width, &height));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(width, 100u);
  EXPECT_EQ(height, 80u);

  client.MovePointer(30, 40);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  client.Click(1);
  ASSERT_TRUE(NextEventOfType(d, w, ButtonPress, &ev));
  EXPECT_EQ(ev.xbutton.button, 1u);
  EXPECT_EQ(ev.xbutton.x, 20);
  EXPECT_EQ(ev.xbutton.y, 20);
  client.TapKey(XK_space);
  ASSERT_TRUE(NextEventOfType(d, w, KeyPress, &ev));
  EXPECT_EQ(XLookupKeysym(&ev.xkey, 0), static_cast<KeySym>(XK_space));
}

TEST(X11Bench, WindowManagerFrameIsMeasuredOnceWhenAWindowNeedsIt) {
  QZ_REQUIRE_TOOLS("Xvfb", "openbox");
  XvfbServer server;
  XvfbServer::Options o;
  o.windowManager = true;
  ASSERT_TRUE(server.Start(o)) << server.error();
  g_platform.noPointerWatch = true;
  ScreenConnection* sc = nullptr;
  ASSERT_EQ(OpenScreenConnection(server.name().c_str(), &sc), 0);
  // Opening the connection asks nothing of the window manager.
  EXPECT_FALSE(sc->frames[FRAME_SIZEABLE].measured);
  EXPECT_FALSE(sc->frames[FRAME_FIXED].measured);
  const FrameExtents sizeable = EnsureFrameExtents(sc, FRAME_SIZEABLE);
  // openbox draws a title bar: the top extent is positive and the totals
  // hold both sides.
  EXPECT_GT(sizeable.top, 0);
  EXPECT_GE(sizeable.height, sizeable.top);
  EXPECT_GE(sizeable.width, 2 * sizeable.left);
  EXPECT_FALSE(sc->frames[FRAME_FIXED].measured);
  // A window that cannot be resized gets no handle at the bottom: the same
  // title bar and sides, a lower frame.
  const FrameExtents fixed = EnsureFrameExtents(sc, FRAME_FIXED);
  EXPECT_EQ(fixed.top, sizeable.top);
  EXPECT_EQ(fixed.width, sizeable.width);
  EXPECT_LT(fixed.height, sizeable.height);
  EXPECT_GE(fixed.height, fixed.top);
  CloseScreenConnections();
  g_platform.noPointerWatch = false;

  // Without a window manager nobody answers. On a server where nobody ever
  // named the check property's atom no probe window is made and no request
  // sent (a second client watching the root sees neither); where the atom
  // exists, the probe goes out with the root's question and is destroyed
  // when the root names no check window. Either way the extents stay 0 and
  // nothing of the probe is left.
  XvfbServer bare;
  ASSERT_TRUE(bare.Start()) << bare.error();
  xbench::XClient watcher(bare.name());
  ASSERT_TRUE(watcher);
  ::Display* wd = watcher.get();
  XSelectInput(wd, DefaultRootWindow(wd), SubstructureNotifyMask);
  XSync(wd, False);
  int created = 0, destroyed = 0, messages = 0;
  auto count = [&] {
    while (XPending(wd) > 0) {
      XEvent e;
      XNextEvent(wd, &e);
      created += e.type == CreateNotify;
      destroyed += e.type == DestroyNotify;
      messages += e.type == ClientMessage;
    }
  };
  for (bool atomExists : {false, true}) {
    SCOPED_TRACE(atomExists ? "atom exists" : "no atom");
    if (atomExists) {
      XInternAtom(wd, "_NET_SUPPORTING_WM_CHECK", False);
      XSync(wd, False);
    }
    created = destroyed = messages = 0;
    g_platform.noPointerWatch = true;
    ASSERT_EQ(OpenScreenConnection(bare.name().c_str(), &sc), 0);
    EnsureFrameExtents(sc, FRAME_SIZEABLE);
    EXPECT_FALSE(sc->windowManager);
    EXPECT_EQ(sc->frames[FRAME_SIZEABLE].top, 0);
    EXPECT_EQ(sc->frames[FRAME_SIZEABLE].height, 0);
    // The other kind asks nothing more.
    EnsureFrameExtents(sc, FRAME_FIXED);
    EXPECT_EQ(sc->frames[FRAME_FIXED].height, 0);
    XSync(sc->display, False);
    XSync(wd, False);
    count();
    EXPECT_EQ(created, atomExists ? 1 : 0);
    EXPECT_EQ(destroyed, created);
    EXPECT_EQ(messages, atomExists ? 1 : 0);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(wd, DefaultRootWindow(wd), &root, &parent, &children, &n));
    if (children) XFree(children);
    EXPECT_EQ(n, 0u);
    // The watcher does see a window the connection makes.
    Window probe = XCreateSimpleWindow(sc->display, sc->root, 0, 0, 10, 10, 0, 0, 0);
    XSync(sc->display, False);
    XSync(wd, False);
    count();
    EXPECT_EQ(created, atomExists ? 2 : 1);
    XDestroyWindow(sc->display, probe);
    // Closing does not wait for the server: the test's window is seen gone
    // before the next round counts.
    XSync(sc->display, False);
    XSync(wd, False);
    count();
    CloseScreenConnections();
    g_platform.noPointerWatch = false;
  }
}

// A root that names a check window which does not name itself back (a
// window manager that died and left the property, with its window gone or
// still there) has no window manager: the probe's wait ends on the check's
// answer, not at its 100 ms limit, and the extents stay 0.
TEST(X11Bench, StaleWindowManagerCheckMeansNoFrame) {
  QZ_REQUIRE_TOOLS("Xvfb");
  XvfbServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  xbench::XClient other(server.name());
  ASSERT_TRUE(other);
  ::Display* od = other.get();
  Atom check = XInternAtom(od, "_NET_SUPPORTING_WM_CHECK", False);
  Window live = XCreateSimpleWindow(od, DefaultRootWindow(od), 0, 0, 1, 1, 0, 0, 0);
  Window gone = XCreateSimpleWindow(od, DefaultRootWindow(od), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(od, gone);
  for (Window named : {live, gone}) {
    long value = static_cast<long>(named);
    XChangeProperty(od, DefaultRootWindow(od), check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XSync(od, False);
    g_platform.noPointerWatch = true;
    ScreenConnection* sc = nullptr;
    ASSERT_EQ(OpenScreenConnection(server.name().c_str(), &sc), 0);
    const FrameExtents f = EnsureFrameExtents(sc, FRAME_FIXED);
    EXPECT_FALSE(sc->windowManager) << (named == live ? "live" : "gone");
    EXPECT_EQ(f.top, 0);
    EXPECT_EQ(f.height, 0);
    // The other kind asks nothing more.
    EXPECT_EQ(EnsureFrameExtents(sc, FRAME_SIZEABLE).height, 0);
    CloseScreenConnections();
    g_platform.noPointerWatch = false;
  }
}

TEST(X11Bench, PlatformStartAndExitAreQuiet) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(PlatformInit(), 0);
  EXPECT_EQ(InitDisplaySystem(), 0);
  PlatformExit();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace qz
