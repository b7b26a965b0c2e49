/*
 * Checks how screen modes and monitors are listed, ranked and switched, from plain list rules up
 * to a live X server. Hand-made arrays exercise the sorting, merging and choosing helpers, then a
 * fake adapter supplies monitors and modes to the C++ calls and the script commands. The fixture
 * runs a 1280x1024 Xvfb with two connections to it: the test's own client adds modes or draws, and
 * the display layer's connection lists, switches and grabs. The library table, the platform flag
 * and the current display are shared by the whole process, so they are put back before the next
 * test. The last test replaces table entries with recording functions to follow the route taken
 * without XRandR.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/monitors.h"
#include "engine/vm.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/x_errors.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "runtime/runtime_lists.h"
#include "support/fake_display_adapter.h"
#include "support/ref_tools.h"
#include "support/xbench_xvfb.h"

#include <X11/extensions/Xrandr.h>

namespace qz {
namespace {

// Reduces modes to width and height pairs, so that one comparison checks both the order and the
// set of sizes while refresh and ids stay out of it.
std::vector<std::pair<int, int>> Sizes(const ScreenMode* modes, int count) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(modes[i].width, modes[i].height);
  return out;
}

// Modes sort by width first and height second: 800x480 lands between 640x480 and 800x600.
TEST(ScreenModeRules, SortMergeAndChoose) {
  ScreenMode modes[] = {{800, 600, 0, 0, 0}, {640, 480, 0, 0, 0}, {800, 480, 0, 0, 0}};
  SortScreenModes(modes, 3);
  EXPECT_EQ(Sizes(modes, 3), (std::vector<std::pair<int, int>>{{640, 480}, {800, 480}, {800, 600}}));
  SortScreenModes(modes, 1);

  // Same size twice: only a refresh strictly nearer to 60 Hz replaces.
  ScreenMode list[4];
  // The fields are width, height, refresh, current and modeId. 75 Hz is 15 away from 60 and the
  // stored entry 0 away, so the entry with id 1 stays and the count remains 1.
  int n = MergeScreenMode(list, 0, {1024, 768, 60, 0, 1});
  n = MergeScreenMode(list, n, {1024, 768, 75, 1, 2});
  EXPECT_EQ(n, 1);
  EXPECT_EQ(list[0].refresh, 60);
  EXPECT_EQ(list[0].modeId, 1u);
  // Passing count 0 starts the list afresh. 72 Hz is 12 away from 60 and 50 Hz only 10, so the
  // second mode takes over the slot, its current flag included.
  n = MergeScreenMode(list, 0, {1024, 768, 72, 0, 3});
  n = MergeScreenMode(list, n, {1024, 768, 50, 1, 4});
  EXPECT_EQ(n, 1);
  EXPECT_EQ(list[0].refresh, 50);
  EXPECT_EQ(list[0].current, 1);
  // Refresh is the pixel clock divided by total columns times total rows: 65000000 / (1344 * 806)
  // is about 60.004, given as 60. A zero total yields 0 instead of a division by zero.
  EXPECT_EQ(ModeRefresh(65000000, 1344, 806), 60);
  EXPECT_EQ(ModeRefresh(65000000, 0, 806), 0);

  ScreenMode avail[] = {{1280, 1024, 0, 0, 0}, {1024, 768, 0, 0, 0}, {1024, 768, 0, 0, 9}};
  // The choice is the smallest mode that covers the request in both directions: 1024x768 wins over
  // 1280x1024 for 800x600, whatever the list order. A request larger than every mode gives -1.
  EXPECT_EQ(ChooseScreenMode(avail, 3, 800, 600), 1);  // the earlier of equal sizes
  EXPECT_EQ(ChooseScreenMode(avail, 3, 1280, 1024), 0);
  EXPECT_EQ(ChooseScreenMode(avail, 3, 1600, 1200), -1);
}

TEST(ScreenModeRules, BestMonitorByOverlap) {
  MonitorInfo right{nullptr, 1024, 0, 1024, 768};
  MonitorInfo left{&right, 0, 0, 1024, 768};
  // The window spans columns 900 to 1299 and the monitors meet at 1024, which leaves 124 columns
  // on monitor 0 and 276 on monitor 1. Starting at 824 it splits 200 to 200.
  EXPECT_EQ(FindBestMonitorInList(&left, 900, 0, 400, 300), 1);  // 124 vs 276 columns
  EXPECT_EQ(FindBestMonitorInList(&left, 824, 0, 400, 300), 0);  // a tie keeps the lower
  EXPECT_EQ(FindBestMonitorInList(&left, 5000, 0, 10, 10), 0);   // none overlaps
  EXPECT_EQ(FindBestMonitorInList(&left, 1500, 100, 10, 10), 1);
}

// Monitors and modes from a display adapter that offers them.
TEST(AdapterMonitors, ListsModesAndGeometry) {
  test::FakeDisplayAdapter fake(QZ_ADAPTER_MONITORINFO);
  fake.SetMonitors({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}},
                   {{800, 600, 32}, {640, 480, 32}, {800, 480, 32}});
  fake.Install();
  Display d{};
  d.monitor = 1;
  EXPECT_EQ(CountMonitors(&d), 2);
  std::int32_t x, y, w, h;
  ASSERT_EQ(GetDisplayMonitorGeometry(&d, &x, &y, &w, &h), 0);
  EXPECT_EQ(x, 1920);
  EXPECT_EQ(w, 1280);
  // The two monitors have indices 0 and 1, so 2 is out of range. The failing call also clears the
  // width rather than leaving the 1280 of the call before.
  d.monitor = 2;
  EXPECT_EQ(GetDisplayMonitorGeometry(&d, &x, &y, &w, &h), ERR_GETMONITORINFO);
  EXPECT_EQ(w, 0);
  // Columns 1800 to 2439 put 120 on the first monitor and 520 on the second, so index 1 wins.
  d.x = 1800, d.y = 0, d.width = 640, d.height = 480;
  EXPECT_EQ(FindBestMonitor(&d), 1);

  ScreenMode* modes = nullptr;
  int count = 0;
  ASSERT_EQ(GetScreenModes(&d, &modes, &count), 0);
  EXPECT_EQ(Sizes(modes, count), (std::vector<std::pair<int, int>>{{640, 480}, {800, 480}, {800, 600}}));
  delete[] modes;
  // Every array handed out was given back.
  EXPECT_EQ(fake.CallCount(test::kGetMonitorInfo), fake.CallCount(test::kFreeMonitorInfo));

  fake.SetMonitors({{0, 0, 1920, 1080}}, {});
  EXPECT_EQ(GetScreenModes(&d, &modes, &count), ERR_NODISPMODES);
  fake.Uninstall();
}

// The script commands over an adapter's two monitors.
TEST(AdapterMonitors, GetDisplayModesAndCmdGetMonitorss) {
  test::FakeDisplayAdapter fake(QZ_ADAPTER_MONITORINFO);
  fake.SetMonitors({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}},
                   {{800, 600, 32}, {640, 480, 32}, {800, 480, 32}});
  fake.Install();
  Display d{};
  d.monitor = 1;
  ASSERT_EQ(PrepareDisplayList(), 0);
  ListDisplay(&d, ObjectID{1, nullptr});
  SetCurrentDisplay(&d);
  VmState* vm = VmOpen();
  InstallRuntimeHost();
  // Runs a command on an emptied stack and leaves its single result on top for field() to read. A
  // negative arg means that no argument is passed.
  auto call = [&](VmCFunction fn, int arg) {
    VmSetTop(vm, 0);
    VmPushCClosure(vm, fn, 0);
    if (arg >= 0) VmPushNumber(vm, arg);
    return VmPCall(vm, arg >= 0 ? 1 : 0, 1, 0);
  };
  // Reads one number from entry index of the result table, counting from 0. The entry and the
  // value are both popped afterwards, so the table is on top again for the next read.
  auto field = [&](int index, const char* key) {
    VmRawGetI(vm, -1, index);
    VmPushString(vm, key);
    VmGetTable(vm, -2);
    int v = static_cast<int>(VmToNumber(vm, -1));
    VmSetTop(vm, -3);
    return v;
  };
  ASSERT_EQ(call(CmdGetDisplayModes, 2), 0);
  EXPECT_EQ(field(0, "width"), 640);
  EXPECT_EQ(field(1, "height"), 480);
  EXPECT_EQ(field(2, "height"), 600);
  EXPECT_EQ(fake.LastCall(test::kGetMonitorInfo)->args[1], 1);  // monitor 2 asked as index 1
  EXPECT_EQ(call(CmdGetDisplayModes, 0), ERR_MONITORRANGE);
  EXPECT_EQ(call(CmdGetDisplayModes, 3), ERR_MONITORRANGE);
  // Until now the display's own monitor was index 1, the same one the command asked for, so a
  // changed value left behind would not show. With 0 it does.
  d.monitor = 0;
  ASSERT_EQ(call(CmdGetDisplayModes, 2), 0);
  EXPECT_EQ(d.monitor, 0);  // restored after the query
  ASSERT_EQ(call(CmdGetMonitors, -1), 0);
  EXPECT_EQ(field(1, "x"), 1920);
  EXPECT_EQ(field(1, "width"), 1280);
  VmClose(vm);
  // The display is a local, so it must stop being the current one and leave the display list
  // before the test returns.
  SetCurrentDisplay(nullptr);
  UnlistDisplay(&d);
  fake.Uninstall();
}

// The X server side: XRandR modes added to Xvfb's one output.
class XScreenModes : public ::testing::Test {
 protected:
  void SetUp() override {
    QZ_REQUIRE_TOOLS("Xvfb");
    InstallXErrorHandlers();
    g_platform.noPointerWatch = true;
    xbench::XvfbServer::Options o;
    o.width = 1280;
    o.height = 1024;
    ASSERT_TRUE(server_.Start(o)) << server_.error();
    std::FILE* quiet = std::fopen("/dev/null", "w");
    BindOptionalLibraries(nullptr, quiet);
    std::fclose(quiet);
    if (!g_optionalLibraries.xrandr) GTEST_SKIP() << "XRandR not bound";
    client_ = std::make_unique<xbench::XClient>(server_.name());
    ASSERT_TRUE(*client_);
    ASSERT_EQ(OpenScreenConnection(server_.name().c_str(), &connection_), 0);
    std::snprintf(display_.xserver, sizeof display_.xserver, "%s", server_.name().c_str());
  }
  // The connections close while the libraries are still bound and the server, a member, still
  // runs. This also runs after a skip in SetUp, when client_ is still null and reset() does
  // nothing.
  void TearDown() override {
    CloseScreenConnections();
    client_.reset();
    UnbindOptionalLibraries();
    g_platform.noPointerWatch = false;
  }
  // Creates a mode on the test's own connection (it lives while that
  // connection does) and adds it to the output.
  void AddMode(unsigned width, unsigned height, unsigned long clock, unsigned htotal, unsigned vtotal) {
    ::Display* dpy = client_->get();
    Window root = DefaultRootWindow(dpy);
    XRRScreenResources* res = XRRGetScreenResources(dpy, root);
    ASSERT_NE(res, nullptr);
    char name[64];
    // The clock is part of the name because RandR requires unique mode names, and one test adds
    // 1024x768 twice.
    std::snprintf(name, sizeof name, "%ux%u_%lu", width, height, clock);
    XRRModeInfo info{};
    info.width = width;
    info.height = height;
    info.dotClock = clock;
    info.hSyncStart = width + 8, info.hSyncEnd = width + 16, info.hTotal = htotal;
    info.vSyncStart = height + 2, info.vSyncEnd = height + 4, info.vTotal = vtotal;
    info.name = name;
    info.nameLength = static_cast<unsigned>(std::strlen(name));
    RRMode mode = XRRCreateMode(dpy, root, &info);
    XRRAddOutputMode(dpy, res->outputs[0], mode);
    // Requests on separate connections have no fixed order. Waiting here makes sure the server has
    // the mode before the display layer's connection asks for the list.
    XSync(dpy, False);
    XRRFreeScreenResources(res);
  }
  xbench::XvfbServer server_;
  std::unique_ptr<xbench::XClient> client_;
  ScreenConnection* connection_ = nullptr;
  Display display_{};
};

TEST_F(XScreenModes, ModesSortedSwitchAndBack) {
  AddMode(800, 600, 40000000, 1056, 628);
  AddMode(1024, 768, 65000000, 1344, 806);
  AddMode(1024, 768, 78750000, 1312, 800);  // 75 Hz: the 60 Hz entry stays
  AddMode(640, 480, 25175000, 800, 525);
  ScreenMode* modes = nullptr;
  int count = 0;
  ASSERT_EQ(GetScreenModes(&display_, &modes, &count), 0);
  EXPECT_EQ(Sizes(modes, count),
            (std::vector<std::pair<int, int>>{{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}}));
  for (int i = 0; i < count; ++i) {
    if (modes[i].width == 1024) {
      EXPECT_EQ(modes[i].refresh, 60);
    }
    EXPECT_EQ(modes[i].current, modes[i].width == 1280 ? 1 : 0);
  }
  delete[] modes;

  SavedScreenMode saved{};
  // No mode is 1000x700, so the smallest one covering it, 1024x768, is set, and saved receives
  // what RestoreScreenMode needs to return to 1280x1024.
  ASSERT_EQ(ChangeScreenMode(connection_, 0, 1000, 700, &saved), 0);
  auto currentSize = [&] {
    // GetNativeModes is given no capacity, so the array must have room for whatever it writes; the
    // five modes here fit in eight.
    ScreenMode list[8];
    int n = GetNativeModes(connection_, 0, list);
    for (int i = 0; i < n; ++i)
      if (list[i].current) return std::make_pair(list[i].width, list[i].height);
    return std::make_pair(0, 0);
  };
  EXPECT_EQ(currentSize(), std::make_pair(1024, 768));
  EXPECT_EQ(ChangeScreenMode(connection_, 0, 1600, 1200, nullptr), ERR_SCREEN);
  ASSERT_EQ(RestoreScreenMode(connection_, 0, &saved), 0);
  EXPECT_EQ(currentSize(), std::make_pair(1280, 1024));

  MonitorInfo* list = GetMonitorList(&display_);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->width, 1280);
  EXPECT_EQ(list->next, nullptr);
  FreeMonitorList(list);
}

TEST_F(XScreenModes, GrabEqualsRootPixels) {
  ::Display* dpy = client_->get();
  Window root = DefaultRootWindow(dpy);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  const unsigned long colours[] = {0xff0000, 0x00ff00, 0x336699, 0xfedcba};
  // The stripes are seven pixels wide from column 10. In the grab, which starts at column 5, edges
  // at columns 5, 19, 26 and 33 fall inside groups of four pixels.
  for (int i = 0; i < 4; ++i) {
    XSetForeground(dpy, gc, colours[i]);
    XFillRectangle(dpy, root, gc, 10 + 7 * i, 20, 7, 30);
  }
  XSetForeground(dpy, gc, 0x123456);
  XDrawPoint(dpy, root, gc, 45, 49);
  XFreeGC(dpy, gc);
  XSync(dpy, False);

  // Rows copied four pixels at a time, and a width that leaves three over.
  for (int width : {48, 47}) {
    SCOPED_TRACE(width);
    Bitmap* bitmap = nullptr;
    ASSERT_EQ(GrabScreenImage(&display_, 5, 15, width, 40, &bitmap), 0);
    PixelLock lock{};
    ASSERT_NE(BitmapLock(bitmap, 0, &lock), 0);
    // Counting gives one failure per width instead of up to 1920 separate messages.
    int mismatches = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < width; ++x)
        if (ReadPixelRGB(&lock, x, y) != client_->ReadPixel(root, 5 + x, 15 + y)) ++mismatches;
    EXPECT_EQ(mismatches, 0);
    // The point drawn at root (45, 49) lies at (40, 34) in a grab that starts at (5, 15).
    EXPECT_EQ(ReadPixelRGB(&lock, 40, 34), 0x123456u);
    BitmapUnlock(&lock);
    BitmapFree(bitmap);
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// XF86VidMode is absent from Xvfb: its call order is checked through the
// slot table with stand-in functions.
std::vector<std::string> g_vidCalls;
// XF86VidMode lists the current mode first, so 1280x1024 is the mode a restore has to return to.
VidModeLine g_lines[3] = {
    {0, 1280, 0, 0, 0, 0, 1024, 0, 0, 0, 0, 0, nullptr},
    {0, 1024, 0, 0, 0, 0, 768, 0, 0, 0, 0, 0, nullptr},
    {0, 800, 0, 0, 0, 0, 600, 0, 0, 0, 0, 0, nullptr},
};
extern "C" {
int StandInQuery(::Display*, int*, int*) {
  g_vidCalls.push_back("query");
  return 1;
}
// Each call allocates a new pointer array because the receiver frees it. The lines themselves are
// static and must not be freed with it.
int StandInGetAll(::Display*, int, int* count, VidModeLine*** lines) {
  g_vidCalls.push_back("getall");
  *count = 3;
  // Xlib frees the list with XFree, i.e. free().
  *lines = static_cast<VidModeLine**>(std::malloc(3 * sizeof(VidModeLine*)));
  for (int i = 0; i < 3; ++i) (*lines)[i] = &g_lines[i];
  return 1;
}
int StandInSwitch(::Display*, int, VidModeLine* line) {
  g_vidCalls.push_back("switch " + std::to_string(line->hdisplay) + "x" + std::to_string(line->vdisplay));
  return 1;
}
int StandInViewPort(::Display*, int, int x, int y) {
  g_vidCalls.push_back("viewport " + std::to_string(x) + "," + std::to_string(y));
  return 1;
}
}

TEST_F(XScreenModes, VidModeFallbackCallOrder) {
  OptionalLibraries saved = g_optionalLibraries;
  g_optionalLibraries.xrandr = 0;
  int marker = 0;
  // A non-null handle makes the library count as loaded, so the address of any local will do.
  g_optionalLibraries.handles[static_cast<int>(OptLib::Xxf86vm)] = &marker;
  g_optionalLibraries.slots[OPT_XF86VidModeQueryExtension] = reinterpret_cast<void*>(&StandInQuery);
  g_optionalLibraries.slots[OPT_XF86VidModeGetAllModeLines] = reinterpret_cast<void*>(&StandInGetAll);
  g_optionalLibraries.slots[OPT_XF86VidModeSwitchToMode] = reinterpret_cast<void*>(&StandInSwitch);
  g_optionalLibraries.slots[OPT_XF86VidModeSetViewPort] = reinterpret_cast<void*>(&StandInViewPort);
  // A blank record that borrows the fixture's X connection and carries over none of the fixture's
  // own results. The fixture still closes the connection.
  ScreenConnection c{};
  c.display = connection_->display;
  c.screen = connection_->screen;
  c.root = connection_->root;

  g_vidCalls.clear();
  // A null list asks for the count alone.
  EXPECT_EQ(GetNativeModes(&c, 0, nullptr), 3);
  SavedScreenMode save{};
  ASSERT_EQ(ChangeScreenMode(&c, 0, 640, 480, &save), 0);
  EXPECT_EQ(ChangeScreenMode(&c, 0, 2000, 2000, nullptr), ERR_SCREEN);
  ASSERT_EQ(RestoreScreenMode(&c, 0, &save), 0);
  // The extension is queried once for all four calls. 640x480 is served by 800x600, the smallest
  // line covering it, each switch is followed by a viewport reset to 0,0, and the refused
  // 2000x2000 adds neither.
  EXPECT_EQ(g_vidCalls,
            (std::vector<std::string>{"query", "getall", "getall", "switch 800x600", "viewport 0,0", "getall",
                                      "switch 1280x1024", "viewport 0,0"}));

  // Neither extension: one monitor of the screen's size, no switching.
  g_optionalLibraries.handles[static_cast<int>(OptLib::Xxf86vm)] = nullptr;
  ScreenConnection bare{};
  bare.display = connection_->display;
  bare.screen = connection_->screen;
  bare.root = connection_->root;
  EXPECT_EQ(ChangeScreenMode(&bare, 0, 640, 480, nullptr), ERR_XF86VIDMODEEXT);
  MonitorInfo* list = GetNativeMonitorList(&bare);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->width, 1280);
  EXPECT_EQ(list->height, 1024);
  EXPECT_EQ(list->next, nullptr);
  FreeMonitorList(list);
  g_optionalLibraries = saved;
}

}  // namespace
}  // namespace qz
