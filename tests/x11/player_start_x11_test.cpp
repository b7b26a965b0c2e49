// A whole player start on a private server, watched by a second client: what
// the start asks of the server for windows it may never show.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/ref_tools.h"
#include "support/temp_files.h"
#include "support/xbench_xvfb.h"

namespace qz {
namespace {

// Runs the player on `applet` from a scratch folder to its end; its exit
// status, or -1 when it had to be killed.
int RunPlayer(const std::string& display, const char* applet) {
  testsupport::TempDir scratch("qzstart");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(scratch.path().c_str()) != 0) _exit(126);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("LANG", "C", 1);
    setenv("HOME", scratch.path().c_str(), 1);
    setenv("QZ_NO_REALTIME", "1", 1);
    execl(QZ_TEST_PLAYER, QZ_TEST_PLAYER, "-DEBUGDEVICE", "stdout", "-QUIET", applet,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  // Generous for a loaded machine: the applet returns at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct RootEvents {
  int created = 0;   // windows made on the root
  int messages = 0;  // client messages sent to the root (requests to a window manager)
};

// A private server and a second client that watches its root window.
class WatchedServer {
 public:
  testing::AssertionResult Start(bool windowManager) {
    xbench::XvfbServer::Options options;
    options.windowManager = windowManager;
    if (!server_.Start(options)) return testing::AssertionFailure() << server_.error();
    watcher_ = std::make_unique<xbench::XClient>(server_.name());
    if (!*watcher_) return testing::AssertionFailure() << "no watching client";
    XSelectInput(watcher_->get(), DefaultRootWindow(watcher_->get()), SubstructureNotifyMask);
    XSync(watcher_->get(), False);
    return testing::AssertionSuccess();
  }
  const std::string& name() const { return server_.name(); }

  // The events the root reported since the last call.
  RootEvents Drain() {
    ::Display* d = watcher_->get();
    XSync(d, False);
    RootEvents seen;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      seen.created += e.type == CreateNotify;
      seen.messages += e.type == ClientMessage;
    }
    return seen;
  }

 private:
  xbench::XvfbServer server_;
  std::unique_ptr<xbench::XClient> watcher_;
};

// Without a window manager nobody would answer a frame-extent request: a
// start neither makes a window to measure the frame with nor asks for it.
// An applet whose display is hidden makes no window at all; the default
// display makes its own window and no other.
TEST(PlayerStart, NoWindowManagerMeansNoFrameMeasurement) {
  QZ_REQUIRE_TOOLS("Xvfb");
  WatchedServer x;
  ASSERT_TRUE(x.Start(false));
  ASSERT_EQ(RunPlayer(x.name(), QZ_TEST_APPLETS "/return_hidden.qza"), 0);
  RootEvents hidden = x.Drain();
  EXPECT_EQ(hidden.created, 0);
  EXPECT_EQ(hidden.messages, 0);

  ASSERT_EQ(RunPlayer(x.name(), QZ_TEST_APPLETS "/return.qza"), 0);
  RootEvents shown = x.Drain();
  EXPECT_EQ(shown.created, 1);
  EXPECT_EQ(shown.messages, 0);
}

// Under a window manager the same watch sees the default window's start ask
// for its frame, while the hidden display still asks nothing.
TEST(PlayerStart, WindowManagerIsAskedOnlyForAShownWindow) {
  QZ_REQUIRE_TOOLS("Xvfb", "openbox");
  WatchedServer x;
  ASSERT_TRUE(x.Start(true));
  ASSERT_EQ(RunPlayer(x.name(), QZ_TEST_APPLETS "/return_hidden.qza"), 0);
  RootEvents hidden = x.Drain();
  EXPECT_EQ(hidden.created, 0);
  EXPECT_EQ(hidden.messages, 0);

  ASSERT_EQ(RunPlayer(x.name(), QZ_TEST_APPLETS "/return.qza"), 0);
  EXPECT_GE(x.Drain().messages, 1);
}

}  // namespace
}  // namespace qz
