// GTK requester dialogs on a private X server, answered by xdotool. GTK
// binds itself to one X server for the life of the process, so every case
// shares one server. Each case has a hard time-out: the helper that
// presses the keys closes the dialog with Escape after it, so a key sequence
// that no longer works fails the case instead of hanging it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/memory.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/requesters/gtk_requesters.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"
#include "platform/x11/x_errors.h"
#include "support/ref_tools.h"
#include "support/xbench_xvfb.h"

#include <thread>

// GTK, GLib and fontconfig keep process-lifetime allocations that the leak
// checker reports once their libraries are closed; they are not ours. Weak,
// so that a test file with its own list takes precedence.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libgtk-x11-2.0.so\nleak:libgdk-x11-2.0.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n";
}

namespace qz {
namespace {

class GtkRequesters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::MissingTools({"Xvfb", "xdotool"}).empty()) return;
    server_ = new xbench::XvfbServer;
    if (!server_->Start()) return;
    if (const char* old = getenv("DISPLAY")) savedDisplay_ = old;
    setenv("DISPLAY", server_->name().c_str(), 1);
    // As the player does: the toolkit stays closed until a requester needs
    // it (the warnings of that later binding go to `quiet_`).
    quiet_ = std::fopen("/dev/null", "w");
    BindOptionalLibraries(nullptr, quiet_, /*deferred=*/true);
    toolkitClosedAtStart_ = OptLibHandle(OptLib::Gtk) == nullptr && OptLibHandle(OptLib::Pango) == nullptr;
    ready_ = EnsureRequesterThread() == 1;
  }
  static void TearDownTestSuite() {
    StopRequesterThread();
    UnbindOptionalLibraries();
    if (quiet_ != nullptr) std::fclose(quiet_);
    quiet_ = nullptr;
    delete server_;
    server_ = nullptr;
    if (savedDisplay_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", savedDisplay_.c_str(), 1);
  }
  void SetUp() override {
    QZ_REQUIRE_TOOLS("Xvfb", "xdotool");
    if (!ready_) GTEST_SKIP() << "GTK 2 not available";
    ASSERT_EQ(EnsureRequesterThread(), 1);
  }
  void TearDown() override {
    if (helper_ > 0) {
      kill(helper_, SIGKILL);
      waitpid(helper_, nullptr, 0);
      helper_ = -1;
    }
  }
  // Waits for the window titled `title`, focuses it, then runs the xdotool
  // `keys`; Escape closes the dialog if they did not (pressed until it is
  // gone, so a dialog that came up late on a loaded machine cannot stay).
  void Drive(const std::string& title, const std::string& keys) {
    const std::string name = "--name '^" + title + "$'";
    // Focusing a dialog that is mapped but not yet viewable is an X error
    // that ends xdotool: only viewable windows are searched, and the focus
    // is tried again until it holds.
    std::string script =
        "end=$((SECONDS+60)); until timeout 10 xdotool search --sync --onlyvisible " + name +
        " windowfocus --sync; do [ $SECONDS -lt $end ] || break; sleep 0.2; done; sleep 0.3; " + keys +
        "; sleep 1.5; end=$((SECONDS+60)); "
        "while [ $SECONDS -lt $end ] && xdotool search " +
        name +
        " >/dev/null 2>&1; do "
        "xdotool search " +
        name + " windowfocus --sync >/dev/null 2>&1; xdotool key Escape; sleep 1; done";
    helper_ = fork();
    if (helper_ == 0) {
      execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  static xbench::XvfbServer* server_;
  static bool ready_;
  static inline bool toolkitClosedAtStart_ = false;
  static inline std::FILE* quiet_ = nullptr;
  static inline std::string savedDisplay_;
  pid_t helper_ = -1;
};
xbench::XvfbServer* GtkRequesters::server_ = nullptr;
bool GtkRequesters::ready_ = false;

// The first requester bound the toolkit that start-up left closed.
TEST_F(GtkRequesters, ToolkitIsBoundWhenTheFirstRequesterNeedsIt) {
  EXPECT_TRUE(toolkitClosedAtStart_);
  EXPECT_NE(OptLibHandle(OptLib::Gtk), nullptr);
  EXPECT_NE(OptLibHandle(OptLib::Pango), nullptr);
  EXPECT_EQ(g_optionalLibraries.gtkGroup, 1);
}

TEST_F(GtkRequesters, ThreeButtonMessage) {
  struct {
    const char* keys;
    int choice;
  } cases[] = {{"xdotool key Return", 1}, {"xdotool key Tab Return", 2}, {"xdotool key Tab Tab Return", 0}};
  int n = 0;
  for (auto c : cases) {
    std::string title = "Three" + std::to_string(n++);
    Drive(title, c.keys);
    int choice = -1;
    ASSERT_EQ(NativeSystemRequest(title.c_str(), "Pick one", "Left|Middle|Right", 4, &choice), 0);
    EXPECT_EQ(choice, c.choice) << c.keys;
    TearDown();
  }
}

TEST_F(GtkRequesters, StringColourFontAndList) {
  Drive("Str", "xdotool type hello; xdotool key Tab Return");
  char* text = nullptr;
  ASSERT_EQ(NativeStringRequest("Str", "Name", "", 1, 0, 0, &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello");
  MemFree(text);
  TearDown();

  Drive("Col", "xdotool key Return");
  std::int32_t colour = 0;
  ASSERT_EQ(NativeColorRequest("Col", 0x336699, &colour), 0);
  EXPECT_EQ(colour, 0x336699);
  TearDown();

  Drive("Fnt", "xdotool key Return");
  FontRequestResult font{};
  ASSERT_EQ(NativeFontRequest("Fnt", "Sans", 12, &font), 0);
  EXPECT_STREQ(font.family, "Sans");
  EXPECT_EQ(font.size, 12);
  EXPECT_EQ(font.weight, 80);
  TearDown();

  Drive("Lst", "xdotool key Down Tab Return");
  const char entries[] = "zero\0one\0two\0three\0";
  int index = -1;
  ASSERT_EQ(NativeListRequest("Lst", "Choose", entries, 1, &index), 0);
  EXPECT_EQ(index, 2);
}

// Events that reach the player's connections while a dialog is up are kept
// for the event pump, not thrown away.
TEST_F(GtkRequesters, EventsArrivingDuringADialogAreKept) {
  InstallXErrorHandlers();
  g_platform.noPointerWatch = true;
  ScreenConnection* c = nullptr;
  ASSERT_EQ(OpenScreenConnection(server_->name().c_str(), &c), 0);
  Window window = XCreateSimpleWindow(c->display, c->root, 0, 0, 50, 50, 0, 0, 0);
  XSync(c->display, False);
  // The events are sent once the dialog is up, and the dialog is answered
  // once they have reached the server (the sender leaves a mark).
  const std::string sent = "/tmp/qz_gtkreq_sent_" + std::to_string(getpid());
  std::remove(sent.c_str());
  std::thread sender([&] {
    EXPECT_EQ(
        test::RunTool({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Keep$"}),
        0);
    ::Display* other = XOpenDisplay(server_->name().c_str());
    for (int i = 0; i < 3; ++i) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window;
      e.xclient.message_type = XInternAtom(other, "QZ_TEST", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = i;
      XSendEvent(other, window, False, NoEventMask, &e);
    }
    XSync(other, False);
    XCloseDisplay(other);
    if (std::FILE* f = std::fopen(sent.c_str(), "w")) std::fclose(f);
  });
  Drive("Keep", "end=$((SECONDS+60)); until [ -e " + sent +
                    " ] || [ $SECONDS -ge $end ]; do sleep 0.05; done; "
                    "xdotool key Return");
  int choice = -1;
  ASSERT_EQ(NativeSystemRequest("Keep", "Wait", "OK", 0, &choice), 0);
  sender.join();
  std::remove(sent.c_str());
  int seen = 0;
  XEvent e;
  while (XCheckTypedWindowEvent(c->display, window, ClientMessage, &e))
    EXPECT_EQ(e.xclient.data.l[0], seen++);
  EXPECT_EQ(seen, 3);
  CloseScreenConnections();
  g_platform.noPointerWatch = false;
}

TEST_F(GtkRequesters, ClosedDialogIsCancel) {
  Drive("Gone", "xdotool key Escape");
  char* text = reinterpret_cast<char*>(1);
  ASSERT_EQ(NativeStringRequest("Gone", "Name", "abc", 1, 0, 0, &text), 0);
  EXPECT_EQ(text, nullptr);
}

// Stopping the thread while a dialog waits for an answer cancels the dialog
// and ends the thread within its deadline; the waiting request returns as
// cancelled, and the next request starts a new thread.
TEST_F(GtkRequesters, StopWhileADialogWaitsCancelsIt) {
  // Should the stop not reach the dialog, Escape closes it after 30 s, so
  // that the case fails instead of hanging.
  Drive("Halt", "sleep 30");
  char* text = reinterpret_cast<char*>(1);
  int code = -1;
  std::thread script([&] { code = NativeStringRequest("Halt", "Name", "abc", 1, 0, 0, &text); });
  ASSERT_EQ(
      test::RunTool({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Halt$"}),
      0);
  // True only when the thread was joined within the stop's deadline.
  const bool stopped = StopRequesterThread();
  script.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(g_platform.haveRequesterThread);
  EXPECT_EQ(test::RunTool({"xdotool", "search", "--onlyvisible", "--name", "^Halt$"}), 1);  // gone

  TearDown();
  ASSERT_EQ(EnsureRequesterThread(), 1);
  Drive("Again", "xdotool key Return");
  int choice = -1;
  ASSERT_EQ(NativeSystemRequest("Again", "Still there", "OK", 0, &choice), 0);
  EXPECT_EQ(choice, 0);
}

}  // namespace
}  // namespace qz
