// The "ask" and "moderequester" open modes: the user's answer, given through
// an installed requester adapter, decides whether the display opens in a
// window or full screen, and in which screen mode.
#include "x11/x11window_fixture.h"
#include "x11/xrandr_modes.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "display/monitors.h"
#include "display/requesters_adapter.h"
#include "display/x11/x11_backend_state.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "support/scripted_requesters.h"

namespace qz::xtest {
namespace {

using test::g_asked;
using test::g_choice;
using test::g_listIndex;

class DisplayModeAskTest : public XLargeDesktopTest {
 protected:
  void SetUp() override {
    XLargeDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    PresetAppletInfo(&applet_);
    applet_.versionChecks = 1;
    applet_.versionMajor = 7;
    SetCurrentApplet(&applet_);
    ASSERT_EQ(test::InstallScriptedRequesters(), 0);
  }
  void TearDown() override {
    test::ForgetScriptedRequesters();
    SetCurrentApplet(nullptr);
    XDisplayTest::TearDown();
  }
  void AddMode1024() { xtest::AddMode1024(dpy(), "ask"); }
  std::pair<int, int> MonitorMode() { return xtest::MonitorMode(dpy()); }
  // The window's geometry and whether the window manager is bypassed.
  void Placement(Display* d, unsigned* w, unsigned* h, bool* overrideRedirect) {
    SyncPlayer(d);
    int x, y;
    ASSERT_TRUE(client->Geometry(WindowId(d), &x, &y, w, h));
    XWindowAttributes attrs{};
    ASSERT_TRUE(XGetWindowAttributes(dpy(), WindowId(d), &attrs));
    *overrideRedirect = attrs.override_redirect != 0;
  }
  // The sizes of the mode requester's entries as the X server lists them.
  std::vector<std::string> ServerModes(Display* d) {
    ScreenMode* modes = nullptr;
    int count = 0;
    std::vector<std::string> out;
    if (GetScreenModes(d, &modes, &count) != 0) return out;
    for (int i = 0; i < count; ++i)
      out.push_back(std::to_string(modes[i].width) + "x" + std::to_string(modes[i].height));
    delete[] modes;
    return out;
  }
  Display* Asking(uint32_t mode, int width = 640, int height = 480) {
    Display* d = NewDisplayRecord();
    d->desc.mode = mode;
    d->width = width;
    d->height = height;
    std::snprintf(d->title, sizeof d->title, "%s", "Modes");
    EXPECT_EQ(AddDisplay(d, ObjectID{1, nullptr}), 0);
    return d;
  }

  AppletInfo applet_{};
};

TEST_F(DisplayModeAskTest, MessageBoxAnswerOpensFullScreenOrWindow) {
  struct Case {
    int choice;
    int result;
    uint32_t mode;
    bool fullScreen;
  } cases[] = {
      {1, 0, DISPMODE_FULLSCREEN, true},
      {2, 0, DISPMODE_WINDOWED, false},
      {0, ERR_USERABORT, DISPMODE_ASK, false},
  };
  for (const Case& c : cases) {
    g_asked.clear();
    g_choice = c.choice;
    Display* d = Asking(DISPMODE_ASK, 1280, 1024);
    EXPECT_EQ(OpenDisplayWindow(vm, d, true), c.result) << c.choice;
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].op, "system");
    EXPECT_EQ(g_asked[0].title, "Modes");
    EXPECT_EQ(g_asked[0].body, "Please select desired display mode!");
    EXPECT_EQ(g_asked[0].buttons, "Full screen (best fit)|Windowed|Full screen (manual select)|Cancel");
    EXPECT_EQ(d->desc.mode, c.mode) << c.choice;
    if (c.result == 0) {
      ASSERT_EQ(d->state, DISPSTATE_OPEN);
      EXPECT_EQ(d->fullScreen != 0, c.fullScreen);
      unsigned w = 0, h = 0;
      bool unmanaged = false;
      Placement(d, &w, &h, &unmanaged);
      EXPECT_EQ(unmanaged, c.fullScreen) << c.choice;
      EXPECT_EQ(w, 1280u);
      EXPECT_EQ(h, 1024u);
      // Reopening keeps the answer: nobody is asked again.
      ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
      ASSERT_EQ(OpenDisplayWindow(vm, d, true), 0);
      EXPECT_EQ(g_asked.size(), 1u);
      ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
    } else {
      EXPECT_EQ(d->state, DISPSTATE_CLOSED);
      EXPECT_EQ(WindowOf(d)->window, 0u);
    }
    ASSERT_EQ(FreeDisplayObject(vm, d), 0);
  }
}

TEST_F(DisplayModeAskTest, ModeRequesterListsSortedModesAndSwitchesToTheChosenOne) {
  if (!g_optionalLibraries.xrandr) GTEST_SKIP() << "XRandR not bound";
  AddMode1024();
  Display* d = Asking(DISPMODE_MODEREQUESTER, 800, 600);
  std::vector<std::string> modes = ServerModes(d);
  ASSERT_GE(modes.size(), 2u);
  // Sorted by width, then height: the added mode comes before the desktop's.
  auto at = [&](const char* m) { return std::find(modes.begin(), modes.end(), m) - modes.begin(); };
  ASSERT_LT(at("1024x768"), at("1280x1024"));
  ASSERT_LT(at("1280x1024"), static_cast<long>(modes.size()));

  g_listIndex = static_cast<int>(at("1024x768"));
  ASSERT_EQ(OpenDisplayWindow(vm, d, true), 0);
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0].op, "list");
  EXPECT_EQ(g_asked[0].title, "Modes");
  EXPECT_EQ(g_asked[0].entries, modes);
  // The first mode that holds 800x600 is preselected (tag 2).
  std::vector<std::pair<std::uint32_t, uintptr_t>> want{{1, 0}, {2, static_cast<uintptr_t>(at("1024x768"))}};
  long firstHolding = 0;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    int w = 0, h = 0;
    std::sscanf(modes[i].c_str(), "%dx%d", &w, &h);
    if (w >= 800 && h >= 600) {
      firstHolding = static_cast<long>(i);
      break;
    }
  }
  want[1].second = static_cast<uintptr_t>(firstHolding);
  EXPECT_EQ(g_asked[0].tags, want);
  EXPECT_EQ(d->desc.mode, DISPMODE_FULLSCREEN);
  EXPECT_EQ(d->desc.screenWidth, 1024);
  EXPECT_EQ(d->desc.screenHeight, 768);
  EXPECT_TRUE(d->fullScreen);
  SyncPlayer(d);
  EXPECT_EQ(MonitorMode(), std::make_pair(1024, 768));
  unsigned w = 0, h = 0;
  bool unmanaged = false;
  Placement(d, &w, &h, &unmanaged);
  EXPECT_TRUE(unmanaged);
  EXPECT_EQ(w, 1024u);
  EXPECT_EQ(h, 768u);
  // The 800x600 canvas sits in the middle of the switched monitor.
  EXPECT_EQ(d->drawOffsetX, 112);
  EXPECT_EQ(d->drawOffsetY, 84);
  ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  XSync(dpy(), False);
  EXPECT_EQ(MonitorMode(), std::make_pair(1280, 1024));
}

TEST_F(DisplayModeAskTest, ManualSelectAsksForTheModeAndCancelAborts) {
  // A canvas larger than every mode preselects the first entry.
  Display* d = Asking(DISPMODE_ASK, 2000, 2000);
  g_choice = 3;
  g_listIndex = -1;
  EXPECT_EQ(OpenDisplayWindow(vm, d, true), ERR_USERABORT);
  ASSERT_EQ(g_asked.size(), 2u);
  EXPECT_EQ(g_asked[0].op, "system");
  EXPECT_EQ(g_asked[1].op, "list");
  EXPECT_EQ(g_asked[1].body, "Please select desired display mode!");
  ASSERT_EQ(g_asked[1].tags.size(), 2u);
  EXPECT_EQ(g_asked[1].tags[1], (std::pair<std::uint32_t, uintptr_t>(2, 0)));
  EXPECT_EQ(d->state, DISPSTATE_CLOSED);
  EXPECT_EQ(d->fullScreen, 0u);
  EXPECT_EQ(d->desc.mode, DISPMODE_ASK);

  // Picking the desktop's own mode opens full screen without a switch,
  // though a smaller mode would hold the canvas.
  if (!g_optionalLibraries.xrandr) GTEST_SKIP() << "XRandR not bound";
  AddMode1024();
  std::vector<std::string> modes = ServerModes(d);
  auto it = std::find(modes.begin(), modes.end(), "1280x1024");
  ASSERT_NE(it, modes.end());
  g_asked.clear();
  d->width = 640;
  d->height = 480;
  g_listIndex = static_cast<int>(it - modes.begin());
  ASSERT_EQ(OpenDisplayWindow(vm, d, true), 0);
  ASSERT_EQ(g_asked.size(), 2u);  // a cancelled choice asks the whole question again
  EXPECT_EQ(g_asked[1].op, "list");
  EXPECT_EQ(d->desc.mode, DISPMODE_FULLSCREEN);
  EXPECT_TRUE(d->fullScreen);
  EXPECT_EQ(d->drawOffsetX, 320);
  EXPECT_EQ(d->drawOffsetY, 272);
  SyncPlayer(d);
  EXPECT_EQ(MonitorMode(), std::make_pair(1280, 1024));
}

// A full-screen window whose creation fails after its monitor switched
// mode leaves the screen in the mode it found: the open fails with
// ERR_WINDOW, the display stays closed, and a later open switches again.
Window RefusedWindow(::Display*, Window, int, int, unsigned, unsigned, unsigned, int, unsigned, Visual*,
                     unsigned long, XSetWindowAttributes*) {
  return None;
}

TEST_F(DisplayModeAskTest, FailedFullScreenOpenRestoresTheScreenMode) {
  if (!g_optionalLibraries.xrandr) GTEST_SKIP() << "XRandR not bound";
  AddMode1024();
  Display* d = Asking(DISPMODE_FULLSCREEN, 800, 600);
  d->desc.screenWidth = 1024;
  d->desc.screenHeight = 768;
  g_x11.createWindow = RefusedWindow;
  const int result = OpenDisplayWindow(vm, d, true);
  g_x11.createWindow = XCreateWindow;
  EXPECT_EQ(result, ERR_WINDOW);
  EXPECT_EQ(d->state, DISPSTATE_CLOSED);
  EXPECT_EQ(WindowOf(d)->modeSwitched, 0);
  XSync(dpy(), False);
  EXPECT_EQ(MonitorMode(), std::make_pair(1280, 1024));
  ASSERT_EQ(OpenDisplayWindow(vm, d, true), 0);
  SyncPlayer(d);
  EXPECT_EQ(MonitorMode(), std::make_pair(1024, 768));
  ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  XSync(dpy(), False);
  EXPECT_EQ(MonitorMode(), std::make_pair(1280, 1024));
}

using StartUpProgressTest = XDisplayTest;

// The display start-up ends the progress lines: "Preparing display... done"
// and, unless the player runs quiet, "And Action!"; then later loads print
// nothing. A quiet player prints none of it.
TEST_F(StartUpProgressTest, PreparingDisplayLineAndQuietAfterwards) {
  struct Case {
    bool quiet;
    const char* output;
  } cases[] = {{false, "Preparing display... done\nAnd Action!\n"}, {true, ""}};
  for (const Case& c : cases) {
    PlayerSettings settings{};
    settings.quiet = c.quiet ? 1 : 0;
    SetRuntimeAttrs(vm, {{kAttrQuiet, c.quiet ? 1 : 0}});
    testing::internal::CaptureStdout();
    int err = OpenInitialDisplays(vm, &settings, nullptr);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(err, 0);
    EXPECT_EQ(out, c.output) << c.quiet;
    EXPECT_EQ(GetRuntimeAttributes().quiet, 1u);
    FreeAllDisplays(vm);
  }
  // A display that cannot open ends the line with "failed" and leaves the
  // quiet word alone.
  ResourceDecl decl;
  decl.type = 10;
  decl.id = 1;
  decl.Field("flags").number = DISPF_ACTIVE;
  decl.Field("xserver").text = "unix:59999";
  GetAppletBody().decls.push_back(decl);
  PlayerSettings settings{};
  SetRuntimeAttrs(vm, {{kAttrQuiet, 0}});
  testing::internal::CaptureStdout();
  int err = OpenInitialDisplays(vm, &settings, nullptr);
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(err, 0);
  EXPECT_EQ(out, "Preparing display... failed\n");
  EXPECT_EQ(GetRuntimeAttributes().quiet, 0u);
}

}  // namespace
}  // namespace qz::xtest
