// A private X server with the display library on it: displays are created
// and opened through the library, input comes through XTEST and results are
// read back from the server and the event queue.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/display_adapter_install.h"
#include "display/display_object.h"
#include "event/event_loop.h"
#include "engine/vm.h"
#include "platform/linux/wakeup.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"
#include "display/x11/x11_event_pump.h"
#include "display/x11/x11_window.h"
#include "platform/x11/x_errors.h"
#include "runtime/applet_body.h"
#include "runtime/event_queue.h"
#include "runtime/runtime_lists.h"
#include "support/test_runtime.h"
#include "support/xbench_xvfb.h"
#include "support/ref_tools.h"

namespace qz::xtest {

struct Seen {
  int type;
  uint32_t value, x, y, code;
  uint32_t extra2;  // a key event's second word (the raw key's qualifiers)
  Display* display = nullptr;
};

// An image read back from the server, destroyed with its owner.
struct ImageDeleter {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

class XDisplayTest : public testing::Test {
 protected:
  virtual xbench::XvfbServer::Options ServerOptions() { return {}; }

  void SetUp() override {
    QZ_REQUIRE_TOOLS("Xvfb");
    // Bound again when another test's platform exit unbound them.
    if (!OptLibHandle(OptLib::Xfixes) && !OptLibHandle(OptLib::Xcursor))
      BindOptionalLibraries(nullptr, nullptr);
    InstallXErrorHandlers();
    g_platform.noPointerWatch = true;
    ASSERT_EQ(CreateWakeupPipe(nullptr, nullptr), 1);
    ASSERT_TRUE(server.Start(ServerOptions())) << server.error();
    setenv("DISPLAY", server.name().c_str(), 1);
    client = new xbench::XClient(server.name());
    ASSERT_TRUE(*client);
    // The window manager's atom; interned so windows can name it.
    XInternAtom(dpy(), "WM_DELETE_WINDOW", False);
    XSync(dpy(), False);
    ASSERT_NO_FATAL_FAILURE(runtime.Build(0));
    vm = runtime.vm;
    ForgetDisplayAdapter();
    ASSERT_EQ(OpenLibraries(), 0);
  }
  // The libraries the fixture opens; a test that needs more adds them.
  virtual int OpenLibraries() { return runtime.OpenLibraries({&kEventLibrary, &kDisplayLibrary}); }

  void TearDown() override {
    if (!vm) return;
    runtime.TearDown();
    vm = nullptr;
    CloseScreenConnections();
    delete client;
    server.Stop();
    ResetAppletBody();
    g_platform.noPointerWatch = false;
  }

  ::Display* dpy() { return client->get(); }
  // Waits until the server has handled the player's requests on the
  // display's connection (before the test client reads their results).
  void SyncPlayer(Display* d) { XSync(WindowOf(d)->connection->display, False); }

  // Creates display `id` (options set by `setup`) and opens it.
  template <typename Setup>
  Display* Open(int id, Setup setup, int expectError = 0) {
    Display* d = NewDisplayRecord();
    setup(d);
    EXPECT_EQ(AddDisplay(d, ObjectID{id, nullptr}), 0);
    int err = OpenDisplayWindow(vm, d, true);
    EXPECT_EQ(err, expectError);
    if (!err) SelectDisplayObject(d, true);
    return d;
  }
  Display* Open(int id) {
    return Open(id, [](Display*) {});
  }
  // Opens display `id` as a 200 x 150 window at (x, 50): tests of two
  // displays put them side by side, apart.
  Display* OpenAt(int id, int x) {
    return Open(id, [x](Display* r) {
      r->x = x;
      r->y = 50;
      r->width = 200;
      r->height = 150;
    });
  }

  Window WindowId(Display* d) { return WindowOf(d)->window; }

  // Runs `xclip -o` (with `args`, e.g. {"-t", "image/png"}) while the pump
  // serves the player's connections; its standard output. An owner that
  // never answers would keep xclip waiting: it is killed after 5 s.
  std::string XclipOut(const std::vector<std::string>& args = {}) {
    std::vector<std::string> words = {"xclip", "-display", server.name(), "-selection", "clipboard", "-o"};
    words.insert(words.end(), args.begin(), args.end());
    test::ToolRun how;
    how.limit = std::chrono::seconds(5);
    how.whileWaiting = [this] {
      int error = 0;
      HandleX11Events(vm, &error);
      usleep(5000);
    };
    return test::RunToolWith(words, how).output;
  }

  // Runs pump passes until nothing new arrives for a short while.
  void Pump(int quietMs = 60) {
    for (ScreenConnection* sc = FirstScreenConnection(); sc; sc = sc->next) XSync(sc->display, False);
    XSync(dpy(), False);
    int idle = 0;
    while (idle < quietMs / 5) {
      int error = 0;
      int before = QueuedCount();
      HandleX11Events(vm, &error);
      if (QueuedCount() == before && !g_platform.moreXEventsPending.load()) {
        ++idle;
        usleep(5000);
      } else {
        idle = 0;
      }
    }
  }
  int QueuedCount() {
    PeekedEvent e;
    int n = 0;
    while (PeekEvent(vm, n, &e, 0)) ++n;
    return n;
  }
  // Takes every queued event.
  std::vector<Seen> Take() {
    std::vector<Seen> out;
    PeekedEvent e;
    for (int n = 0; PeekEvent(vm, n, &e, 0); ++n) {
      out.push_back({e.type, e.value, e.x, e.y, e.extra1, e.extra2, e.display});
    }
    FreeEvents(vm, -1, 1);
    return out;
  }
  static std::vector<Seen> OfType(const std::vector<Seen>& all, std::initializer_list<int> types) {
    std::vector<Seen> out;
    for (const Seen& s : all) {
      for (int t : types) {
        if (s.type == t) out.push_back(s);
      }
    }
    return out;
  }

  // A property of format 32 as longs (empty when missing).
  std::vector<long> Property(Window w, const char* name, Atom* typeOut = nullptr) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<long> out;
    Atom atom = XInternAtom(dpy(), name, False);
    if (XGetWindowProperty(dpy(), w, atom, 0, 0x7FFFFFF, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
      XFree(data);
    }
    if (typeOut) *typeOut = type;
    return out;
  }

  xbench::XvfbServer server;
  xbench::XClient* client = nullptr;
  test::TestRuntime runtime;
  VmState* vm = nullptr;
};

// A desktop of 1280x1024, larger than the default server's: room for a
// 1024x768 mode to switch to and for windows placed on monitors.
class XLargeDesktopTest : public XDisplayTest {
 protected:
  xbench::XvfbServer::Options ServerOptions() override {
    xbench::XvfbServer::Options o;
    o.width = 1280;
    o.height = 1024;
    return o;
  }
};

}  // namespace qz::xtest
