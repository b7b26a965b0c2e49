// A full-screen display of another size than its monitor switches the
// monitor's mode while it is open and restores the desktop mode on close.
#include "x11/x11window_fixture.h"

#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <utility>

#include "platform/x11/x11_screenmodes.h"

namespace qz::xtest {
namespace {

class FullScreenModeTest : public XDisplayTest {
 protected:
  xbench::XvfbServer::Options ServerOptions() override {
    xbench::XvfbServer::Options o;
    o.width = 1280;
    o.height = 1024;
    return o;
  }
  void SetUp() override {
    XDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!g_optionalLibraries.xrandr) GTEST_SKIP() << "XRandR not bound";
  }
  // A 1024x768 mode on the server's output, made on the test's connection.
  void AddMode1024() {
    Window root = DefaultRootWindow(dpy());
    XRRScreenResources* res = XRRGetScreenResources(dpy(), root);
    ASSERT_NE(res, nullptr);
    char name[] = "1024x768_test";
    XRRModeInfo info{};
    info.width = 1024;
    info.height = 768;
    info.dotClock = 65000000;
    info.hSyncStart = 1032, info.hSyncEnd = 1040, info.hTotal = 1344;
    info.vSyncStart = 770, info.vSyncEnd = 772, info.vTotal = 806;
    info.name = name;
    info.nameLength = sizeof name - 1;
    RRMode mode = XRRCreateMode(dpy(), root, &info);
    XRRAddOutputMode(dpy(), res->outputs[0], mode);
    XSync(dpy(), False);
    XRRFreeScreenResources(res);
  }
  // The size of the mode the monitor's CRTC shows, asked on the test's own
  // connection.
  std::pair<int, int> MonitorMode() {
    Window root = DefaultRootWindow(dpy());
    XRRScreenResources* res = XRRGetScreenResources(dpy(), root);
    std::pair<int, int> size{0, 0};
    if (!res) return size;
    XRROutputInfo* o = XRRGetOutputInfo(dpy(), res, res->outputs[0]);
    if (o && o->crtc) {
      if (XRRCrtcInfo* c = XRRGetCrtcInfo(dpy(), res, o->crtc)) {
        size = {static_cast<int>(c->width), static_cast<int>(c->height)};
        XRRFreeCrtcInfo(c);
      }
    }
    if (o) XRRFreeOutputInfo(o);
    XRRFreeScreenResources(res);
    return size;
  }
};

TEST_F(FullScreenModeTest, SwitchesToTheDisplaysModeAndBackOnClose) {
  AddMode1024();
  ASSERT_EQ(MonitorMode(), std::make_pair(1280, 1024));
  Display* d = Open(1, [](Display* r) {
    r->desc.mode = DISPMODE_FULLSCREEN;
    r->width = 1024;
    r->height = 768;
  });
  ASSERT_EQ(d->state, DISPSTATE_OPEN);
  SyncPlayer(d);
  EXPECT_EQ(MonitorMode(), std::make_pair(1024, 768));
  // The window covers the switched monitor with the canvas filling it.
  int x, y;
  unsigned w, h;
  ASSERT_TRUE(client->Geometry(WindowId(d), &x, &y, &w, &h));
  EXPECT_EQ(w, 1024u);
  EXPECT_EQ(h, 768u);
  EXPECT_EQ(d->drawOffsetX, 0);
  EXPECT_EQ(d->drawOffsetY, 0);
  ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  XSync(dpy(), False);
  EXPECT_EQ(MonitorMode(), std::make_pair(1280, 1024));
}

TEST_F(FullScreenModeTest, DesktopSizedFullScreenKeepsTheMode) {
  AddMode1024();
  Display* d = Open(1, [](Display* r) {
    r->desc.mode = DISPMODE_FULLSCREEN;
    r->width = 1280;
    r->height = 1024;
  });
  SyncPlayer(d);
  EXPECT_EQ(MonitorMode(), std::make_pair(1280, 1024));
  ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  XSync(dpy(), False);
  EXPECT_EQ(MonitorMode(), std::make_pair(1280, 1024));
}

}  // namespace
}  // namespace qz::xtest
