// The X test bench itself: private servers, XTEST input, pixel read-back,
// and a window manager that answers frame-extent requests.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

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

bool NextEventOfType(::Display* d, Window w, int type, XEvent* out) {
  for (int i = 0; i < 200; ++i) {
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
  EXPECT_FALSE(sc->frameMeasured);
  EXPECT_EQ(sc->frameTop, 0);
  EnsureFrameExtents(sc);
  // openbox draws a title bar: the top extent is positive and the totals
  // hold both sides.
  EXPECT_GT(sc->frameTop, 0);
  EXPECT_GE(sc->frameHeight, sc->frameTop);
  EXPECT_GE(sc->frameWidth, 2 * sc->frameLeft);
  CloseScreenConnections();
  g_platform.noPointerWatch = false;

  // Without a window manager nobody would answer: no probe window is made
  // and no request sent (a second client watching the root sees neither),
  // and the extents stay 0.
  XvfbServer bare;
  ASSERT_TRUE(bare.Start()) << bare.error();
  xbench::XClient watcher(bare.name());
  ASSERT_TRUE(watcher);
  ::Display* wd = watcher.get();
  XSelectInput(wd, DefaultRootWindow(wd), SubstructureNotifyMask);
  XSync(wd, False);
  g_platform.noPointerWatch = true;
  ASSERT_EQ(OpenScreenConnection(bare.name().c_str(), &sc), 0);
  EnsureFrameExtents(sc);
  EXPECT_EQ(sc->frameTop, 0);
  EXPECT_EQ(sc->frameHeight, 0);
  XSync(sc->display, False);
  XSync(wd, False);
  int created = 0, messages = 0;
  auto count = [&] {
    while (XPending(wd) > 0) {
      XEvent e;
      XNextEvent(wd, &e);
      created += e.type == CreateNotify;
      messages += e.type == ClientMessage;
    }
  };
  count();
  EXPECT_EQ(created, 0);
  EXPECT_EQ(messages, 0);
  // The watcher does see a window the connection makes.
  Window probe = XCreateSimpleWindow(sc->display, sc->root, 0, 0, 10, 10, 0, 0, 0);
  XSync(sc->display, False);
  XSync(wd, False);
  count();
  EXPECT_EQ(created, 1);
  XDestroyWindow(sc->display, probe);
  CloseScreenConnections();
  g_platform.noPointerWatch = false;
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
