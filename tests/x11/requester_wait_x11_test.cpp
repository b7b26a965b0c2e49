// While a GTK message box is up, the display library's wait hook keeps the
// X event pump running: a close request sent to an open display's window
// during the dialog is in the event queue when the dialog returns, without
// any pump pass of the caller, while a key and a click sent to the window
// meanwhile are dropped. The dialog is answered by xdotool; the case
// skips without GTK 2, Xvfb or xdotool.
#include "x11/x11window_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/event_types.h"
#include "display/requesters_adapter.h"
#include "platform/requesters/gtk_requesters.h"
#include "support/ref_tools.h"

// GTK, GLib and fontconfig keep process-lifetime allocations that the leak
// checker reports once their libraries are closed; they are not ours.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libgtk-x11-2.0.so\nleak:libgdk-x11-2.0.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n";
}

namespace qz::xtest {
namespace {

class RequesterWaitTest : public XDisplayTest {
 protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QZ_REQUIRE_TOOLS("xdotool");
    if (g_optionalLibraries.gtkGroup == 0) GTEST_SKIP() << "GTK 2 not available";
    if (EnsureRequesterThread() != 1) GTEST_SKIP() << "the GTK requester thread did not start";
    char folder[] = "/tmp/qzreqwaitXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    marker_ = std::string(folder) + "/sent";
  }
  void TearDown() override {
    if (helper_ > 0) {
      kill(helper_, SIGKILL);
      waitpid(helper_, nullptr, 0);
    }
    if (sender_.joinable()) sender_.join();
    if (!marker_.empty()) {
      unlink(marker_.c_str());
      rmdir(marker_.substr(0, marker_.rfind('/')).c_str());
    }
    StopRequesterThread();
    XDisplayTest::TearDown();
  }
  // The first top-level window named `title` on the test's connection.
  Window FindTopLevel(::Display* x, const char* title) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(x, children[i], &name) && name) {
        if (std::string(name) == title) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  std::string marker_;
  pid_t helper_ = -1;
  std::thread sender_;
};

TEST_F(RequesterWaitTest, CloseRequestDuringAGtkMessageBoxIsQueuedAndInputIsNot) {
  Display* d = Open(1);
  ASSERT_EQ(d->state, DISPSTATE_OPEN);
  d->input.closeHandled = 1;  // the script handles closing: no quit request
  Window target = WindowId(d);
  Pump();
  Take();

  // Once the dialog is up, a second client asks the display's window to
  // close and leaves a marker; the helper answers the dialog only then.
  std::atomic<bool> sent{false};
  std::string name = server.name();
  sender_ = std::thread([this, &sent, target, name] {
    ::Display* x = XOpenDisplay(name.c_str());
    if (!x) return;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!FindTopLevel(x, "Wait") && std::chrono::steady_clock::now() < end) usleep(20000);
    if (FindTopLevel(x, "Wait")) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = target;
      e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(x, target, False, NoEventMask, &e);
      // Input made on the window while the dialog is up.
      XEvent key{};
      key.xkey.type = KeyPress;
      key.xkey.display = x;
      key.xkey.window = target;
      key.xkey.root = DefaultRootWindow(x);
      key.xkey.keycode = XKeysymToKeycode(x, 'x');
      key.xkey.same_screen = True;
      key.xkey.x = key.xkey.y = 10;
      XSendEvent(x, target, False, KeyPressMask, &key);
      XEvent click{};
      click.xbutton.type = ButtonPress;
      click.xbutton.display = x;
      click.xbutton.window = target;
      click.xbutton.root = DefaultRootWindow(x);
      click.xbutton.button = 1;
      click.xbutton.same_screen = True;
      click.xbutton.x = click.xbutton.y = 10;
      XSendEvent(x, target, False, ButtonPressMask, &click);
      XSync(x, False);
      sent = true;
      if (FILE* f = std::fopen(marker_.c_str(), "w")) std::fclose(f);
    }
    XCloseDisplay(x);
  });
  // The helper waits for the dialog and the marker, then presses Return on
  // the focused dialog until it is gone: on a loaded machine (or under the
  // sanitizers) the dialog can come up late and miss a single key press.
  std::string script =
      "end=$((SECONDS+90)); "
      "until xdotool search --name '^Wait$' >/dev/null 2>&1 || [ $SECONDS -ge $end ]; do sleep 0.1; done; "
      "until [ -e '" +
      marker_ +
      "' ] || [ $SECONDS -ge $end ]; do sleep 0.05; done; "
      "sleep 0.5; "
      "while [ $SECONDS -lt $end ] && xdotool search --name '^Wait$' >/dev/null 2>&1; do "
      "xdotool search --name '^Wait$' windowfocus --sync >/dev/null 2>&1; xdotool key Return; sleep 2; done";
  helper_ = fork();
  if (helper_ == 0) {
    execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  int choice = -1;
  ASSERT_EQ(ShowMessageBox(target, "Wait", "Close the display meanwhile", "OK|Cancel", 1, 0, &choice), 0);
  sender_.join();
  ASSERT_TRUE(sent.load()) << "the dialog never appeared";
  EXPECT_EQ(choice, 1);

  // Straight from the queue: nothing here pumped the connection.
  std::vector<Seen> queued = Take();
  EXPECT_EQ(OfType(queued, {EVT_CLOSEWINDOW}).size(), 1u);
  EXPECT_TRUE(OfType(queued, {EVT_KEY, EVT_VANILLAKEY, EVT_RAWKEY, EVT_LEFTMOUSE}).empty());
  EXPECT_EQ(d->input.mouseLeft, 0);
}

}  // namespace
}  // namespace qz::xtest
