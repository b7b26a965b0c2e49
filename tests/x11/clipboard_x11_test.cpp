// Each open display's window has its clipboard: the X event pump serves
// the display's offer to other clients and turns Xdnd drops into drop
// events for the display.
#include "x11/x11window_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/event_types.h"
#include "base/memory.h"
#include "display/display_events.h"
#include "platform/x11/x11_clipboard.h"
#include "support/ref_tools.h"
#include "support/x_selection_reply.h"

namespace qz::xtest {
namespace {

using ClipboardPumpTest = XDisplayTest;

TEST_F(ClipboardPumpTest, XclipReadsTheTextADisplayOffered) {
  QZ_REQUIRE_TOOLS("xclip");
  Display* d = Open(1);
  ASSERT_NE(WindowOf(d)->clipboard, nullptr);
  const std::string text = "caf\xc3\xa9 au lait";
  ASSERT_EQ(SetClipboardOffer(WindowOf(d)->clipboard, kClipText, text.data(), text.size()), 0);
  EXPECT_EQ(XclipOut(), text);
  // A text larger than one request goes in parts, each asked for by the
  // reader's deletion of its property, which the pump hands the clipboard.
  std::string big(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
  ASSERT_EQ(SetClipboardOffer(WindowOf(d)->clipboard, kClipText, big.data(), big.size()), 0);
  const std::string got = XclipOut();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
  // Closing the window gives up its clipboard.
  ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  EXPECT_EQ(WindowOf(d)->clipboard, nullptr);
}

TEST_F(ClipboardPumpTest, XdndDropBecomesTheDisplaysDropEvent) {
  Display* d = Open(1);
  Window target = WindowId(d);
  // What the drop-handler command does when the script installs one.
  kDisplayEventService.setFileDrop(vm, d, true);
  Take();

  ::Display* src = dpy();
  Window source = XCreateSimpleWindow(src, DefaultRootWindow(src), 0, 0, 10, 10, 0, 0, 0);
  Atom uriList = XInternAtom(src, "text/uri-list", False);
  auto send = [&](const char* type, long w1, long w2, long w2b = 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(src, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = w1;
    e.xclient.data.l[2] = w2;
    e.xclient.data.l[3] = w2b;
    XSendEvent(src, target, False, NoEventMask, &e);
    XSync(src, False);
    Pump(20);
  };
  send("XdndEnter", 5L << 24, static_cast<long>(uriList));
  send("XdndPosition", 0, (10 << 16) | 10);
  Atom xdndSelection = XInternAtom(src, "XdndSelection", False);
  XSetSelectionOwner(src, xdndSelection, source, CurrentTime);
  XSync(src, False);
  send("XdndDrop", 0, CurrentTime);
  const std::string list = "file:///tmp/a%20b.txt\r\n";
  bool served = false, finished = false;
  for (int i = 0; i < 400 && !finished; ++i) {
    while (XPending(src)) {
      XEvent e;
      XNextEvent(src, &e);
      if (e.type == SelectionRequest && !served) {
        xbench::AnswerSelectionRequest(src, e.xselectionrequest, uriList, list);
        served = true;
      } else if (e.type == ClientMessage &&
                 e.xclient.message_type == XInternAtom(src, "XdndFinished", False)) {
        finished = true;
      }
    }
    int error = 0;
    HandleX11Events(vm, &error);
    usleep(5000);
  }
  ASSERT_TRUE(served);
  EXPECT_TRUE(finished);
  PeekedEvent ev{};
  bool dropped = false;
  for (int n = 0; PeekEvent(vm, n, &ev, 0); ++n) {
    if (ev.type != EVT_DROPFILE) continue;
    dropped = true;
    EXPECT_EQ(ev.display, d);
    ASSERT_NE(ev.payload, 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(ev.payload), "/tmp/a b.txt");
  }
  EXPECT_TRUE(dropped);
  FreeEvents(vm, -1, 1);
  XDestroyWindow(src, source);
}

}  // namespace
}  // namespace qz::xtest
