// The monitor list: the server's one-answer monitor reply is read safely,
// and on a live server it names the same monitors, in the same place, as
// the output-by-output listing of the Xrandr library it replaces.
#include "x11/x11window_fixture.h"
#include "x11/xrandr_modes.h"

#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "display/x11/x11_monitors.h"
#include "display/x11/x11_screenmodes.h"

namespace qz::xtest {
namespace {

// A GetMonitors reply as the server writes it (native byte order).
struct ReplyBuilder {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(32, 0);
  std::uint32_t monitors = 0;
  void Put16(std::size_t at, std::uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
  void Put32(std::size_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
  ReplyBuilder& Monitor(int x, int y, int w, int h, std::vector<std::uint32_t> outputs, bool primary = false,
                        bool automatic = true) {
    std::size_t at = bytes.size();
    bytes.resize(at + 24 + outputs.size() * 4, 0);
    bytes[at + 4] = primary;
    bytes[at + 5] = automatic;
    Put16(at + 6, static_cast<std::uint16_t>(outputs.size()));
    Put16(at + 8, static_cast<std::uint16_t>(static_cast<std::int16_t>(x)));
    Put16(at + 10, static_cast<std::uint16_t>(static_cast<std::int16_t>(y)));
    Put16(at + 12, static_cast<std::uint16_t>(w));
    Put16(at + 14, static_cast<std::uint16_t>(h));
    for (std::size_t k = 0; k < outputs.size(); ++k) Put32(at + 24 + k * 4, outputs[k]);
    ++monitors;
    return *this;
  }
  std::vector<std::uint8_t> Done() {
    bytes[0] = 1;
    Put32(4, static_cast<std::uint32_t>((bytes.size() - 32) / 4));
    Put32(12, monitors);
    return bytes;
  }
};

TEST(MonitorsReplyTest, ReadsMonitorsInOutputOrder) {
  // The server lists the primary monitor first; the numbering follows the
  // outputs (as the output-by-output listing did), so a primary on a later
  // output stays monitor 1. A monitor of no size is not a monitor.
  auto reply = ReplyBuilder{}
                   .Monitor(1920, 0, 1280, 1024, {0x4a}, true)
                   .Monitor(-1280, -200, 1280, 1024, {0x48, 0x50})
                   .Monitor(0, 0, 0, 0, {0x40})
                   .Monitor(0, 0, 640, 480, {})
                   .Done();
  std::vector<MonitorRect> out;
  ASSERT_TRUE(ParseMonitorsReply(reply.data(), reply.size(), &out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (MonitorRect{-1280, -200, 1280, 1024}));
  EXPECT_EQ(out[1], (MonitorRect{1920, 0, 1280, 1024}));
  EXPECT_EQ(out[2], (MonitorRect{0, 0, 640, 480}));
}

TEST(MonitorsReplyTest, NamesTheOutputsMonitorsOnlyWhileEachIsTheServersOwnOfOneOutput) {
  // The reply stands for the outputs' list only while every monitor is the
  // server's own monitor of a CRTC showing one output; a monitor a client
  // set (with or without outputs) or a CRTC showing clones sends the
  // question to the outputs.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> reply;
    bool perOutput;
  };
  const Case cases[] = {
      {"one output each",
       ReplyBuilder{}.Monitor(0, 0, 800, 600, {0x40}).Monitor(800, 0, 800, 600, {0x41}).Done(), true},
      {"no monitor lit", ReplyBuilder{}.Done(), true},
      {"a client's monitor without outputs",
       ReplyBuilder{}.Monitor(0, 0, 1600, 600, {0x40}).Monitor(0, 0, 800, 600, {}, false, false).Done(),
       false},
      {"a client's monitor of an output", ReplyBuilder{}.Monitor(0, 0, 800, 600, {0x40}, false, false).Done(),
       false},
      {"clones on one CRTC", ReplyBuilder{}.Monitor(0, 0, 800, 600, {0x40, 0x41}).Done(), false},
  };
  for (const Case& c : cases) {
    std::vector<MonitorRect> out;
    bool perOutput = !c.perOutput;
    EXPECT_TRUE(ParseMonitorsReply(c.reply.data(), c.reply.size(), &out, &perOutput)) << c.what;
    EXPECT_EQ(perOutput, c.perOutput) << c.what;
  }
}

TEST(MonitorsReplyTest, RefusesRepliesThatClaimMoreThanTheyHold) {
  auto good = ReplyBuilder{}.Monitor(0, 0, 800, 600, {0x40, 0x41}).Done();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"shorter than its header", std::vector<std::uint8_t>(good.begin(), good.begin() + 31)});
  cases.push_back({"length beyond the bytes", std::vector<std::uint8_t>(good.begin(), good.end() - 4)});
  auto moreMonitors = good;
  moreMonitors[12] = 2;
  cases.push_back({"more monitors than bytes", moreMonitors});
  auto moreOutputs = good;
  moreOutputs[32 + 6] = 3;
  cases.push_back({"more outputs than bytes", moreOutputs});
  auto error = good;
  error[0] = 0;
  cases.push_back({"an error, not a reply", error});
  for (const Case& c : cases) {
    std::vector<MonitorRect> out{{1, 2, 3, 4}};
    EXPECT_FALSE(ParseMonitorsReply(c.bytes.data(), c.bytes.size(), &out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  std::vector<MonitorRect> out;
  EXPECT_TRUE(ParseMonitorsReply(good.data(), good.size(), &out));
  EXPECT_EQ(out.size(), 1u);
}

class MonitorListTest : public XLargeDesktopTest {
 protected:
  // The monitor list asked both ways on the player's connection: in one
  // answer, and output by output through the Xrandr library.
  void BothWays(Display* d, std::vector<MonitorRect>* oneAnswer, std::vector<MonitorRect>* byOutput) {
    ScreenConnection* sc = WindowOf(d)->connection;
    sc->randrMonitors = 0;
    ASSERT_EQ(GetNativeMonitors(d, oneAnswer), 0);
    ASSERT_EQ(sc->randrMonitors, 0) << "the server did not answer the monitor question";
    sc->randrMonitors = -1;
    ASSERT_EQ(GetNativeMonitors(d, byOutput), 0);
    sc->randrMonitors = 0;
  }
};

TEST_F(MonitorListTest, OneAnswerNamesTheMonitorsTheOutputsDo) {
  if (!g_optionalLibraries.xrandr) GTEST_SKIP() << "XRandR not bound";
  Display* d = Open(1);
  ASSERT_NE(d, nullptr);
  std::vector<MonitorRect> oneAnswer, byOutput;
  ASSERT_NO_FATAL_FAILURE(BothWays(d, &oneAnswer, &byOutput));
  ASSERT_EQ(oneAnswer.size(), 1u);
  EXPECT_EQ(oneAnswer[0], (MonitorRect{0, 0, 1280, 1024}));
  EXPECT_EQ(oneAnswer, byOutput);

  // A monitor smaller than the screen and away from its corner: its CRTC
  // shows 1024 x 768 at (256, 100) on the 1280 x 1024 screen.
  AddMode1024(dpy(), "list");
  ::Display* x = dpy();
  XRRScreenResources* res = XRRGetScreenResources(x, DefaultRootWindow(x));
  ASSERT_NE(res, nullptr);
  XRROutputInfo* o = XRRGetOutputInfo(x, res, res->outputs[0]);
  ASSERT_NE(o, nullptr);
  RRMode mode = 0;
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].width == 1024 && res->modes[i].height == 768) mode = res->modes[i].id;
  }
  ASSERT_NE(mode, 0u);
  RROutput output = res->outputs[0];
  EXPECT_EQ(XRRSetCrtcConfig(x, res, o->crtc, CurrentTime, 256, 100, mode, RR_Rotate_0, &output, 1), 0);
  XSync(x, False);
  XRRFreeOutputInfo(o);
  XRRFreeScreenResources(res);

  ASSERT_NO_FATAL_FAILURE(BothWays(d, &oneAnswer, &byOutput));
  ASSERT_EQ(oneAnswer.size(), 1u);
  EXPECT_EQ(oneAnswer[0], (MonitorRect{256, 100, 1024, 768}));
  EXPECT_EQ(oneAnswer, byOutput);
  MonitorRect m{};
  ASSERT_EQ(GetNativeMonitorRect(d, 3, &m), 0);  // out of range: monitor 0
  EXPECT_EQ(m, (MonitorRect{256, 100, 1024, 768}));
}

TEST_F(MonitorListTest, MonitorsAClientSetAreNoneOfTheList) {
  if (!g_optionalLibraries.xrandr) GTEST_SKIP() << "XRandR not bound";
  Display* d = Open(1);
  ASSERT_NE(d, nullptr);
  // Two halves of the screen as monitors of a client's own, without
  // outputs (xrandr --setmonitor NAME GEOMETRY none): RandR lists them
  // beside the CRTC's, the list has the CRTC's alone, asked either way.
  ::Display* x = dpy();
  const Window root = DefaultRootWindow(x);
  const char* names[] = {"qz-left", "qz-right"};
  for (int i = 0; i < 2; ++i) {
    XRRMonitorInfo* m = XRRAllocateMonitor(x, 0);
    ASSERT_NE(m, nullptr);
    m->name = XInternAtom(x, names[i], False);
    m->x = i * 640;
    m->width = 640;
    m->height = 1024;
    m->mwidth = 160;
    m->mheight = 256;
    XRRSetMonitor(x, root, m);
    XRRFreeMonitors(m);
  }
  XSync(x, False);
  int listed = 0;
  XRRFreeMonitors(XRRGetMonitors(x, root, True, &listed));
  EXPECT_EQ(listed, 3);
  std::vector<MonitorRect> oneAnswer, byOutput;
  ASSERT_NO_FATAL_FAILURE(BothWays(d, &oneAnswer, &byOutput));
  EXPECT_EQ(oneAnswer, (std::vector<MonitorRect>{{0, 0, 1280, 1024}}));
  EXPECT_EQ(byOutput, oneAnswer);
  MonitorInfo* list = GetNativeMonitorList(WindowOf(d)->connection);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ((MonitorRect{list->x, list->y, list->width, list->height}), (MonitorRect{0, 0, 1280, 1024}));
  EXPECT_EQ(list->next, nullptr);
  FreeMonitorList(list);
  for (const char* name : names) XRRDeleteMonitor(x, root, XInternAtom(x, name, False));
  XSync(x, False);
}

}  // namespace
}  // namespace qz::xtest
