// A full-screen display of another size than its monitor switches the
// monitor's mode while it is open and restores the desktop mode on close.
#include "x11/x11window_fixture.h"
#include "x11/xrandr_modes.h"

#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <utility>

#include "display/x11/x11_screenmodes.h"

namespace qz::xtest {
namespace {

class FullScreenModeTest : public XLargeDesktopTest {
 protected:
  void SetUp() override {
    XLargeDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!g_optionalLibraries.xrandr) GTEST_SKIP() << "XRandR not bound";
  }
  void AddMode1024() { xtest::AddMode1024(dpy(), "test"); }
  std::pair<int, int> MonitorMode() { return xtest::MonitorMode(dpy()); }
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
