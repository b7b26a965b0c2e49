#include "xbench_xvfb.h"
#include "ref_tools.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace qz::xbench {
namespace {

// A generous limit for the server and its window manager to come up: a
// machine busy on every core starts them slowly, and the limit only ends a
// wait for a server that never comes.
constexpr auto kStartLimit = std::chrono::seconds(120);

// Waits for `pid` to end: its exit is what is waited for, the deadline only
// catches a process that ignores SIGTERM.
bool ReapWithin(pid_t pid, std::chrono::steady_clock::duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto pause = std::chrono::milliseconds(1); std::chrono::steady_clock::now() < deadline;) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return false;
}

void KillAndReap(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!ReapWithin(pid, std::chrono::seconds(10))) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// Reads events of `d` until `match` accepts one, `gone()` says the event
// cannot come any more, or the deadline passes; blocks in poll on the
// connection in between, so it wakes on the event.
template <typename Match, typename Gone>
bool WaitForEvent(::Display* d, std::chrono::steady_clock::time_point deadline, Match match, Gone gone) {
  for (;;) {
    if (gone()) return false;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (match(e)) return true;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool HaveXvfb() { return test::HaveTool("Xvfb"); }

XvfbServer::~XvfbServer() { Stop(); }

bool XvfbServer::Start(const Options& o) {
  Stop();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  std::string screen =
      std::to_string(o.width) + "x" + std::to_string(o.height) + "x" + std::to_string(o.depth);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // A test that dies takes its server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The write end must survive exec so the server can report its number.
    int wfd = dup(fds[1]);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    std::string fdText = std::to_string(wfd);
    execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", "+extension", "XTEST", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  pid_ = pid;
  std::string number;
  // The server writes its number when it is ready; a server that dies
  // closes the pipe (end of file), so the wait ends on either event.
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fds[0], POLLIN, 0};
    int r = poll(&pfd, 1, 1000);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r > 0) {
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    error_ = "Xvfb did not report a display number (it ended, or took over two minutes)";
    Stop();
    return false;
  }
  name_ = ":" + number;

  if (o.windowManager) {
    pid_t wm = fork();
    if (wm == 0) {
      setenv("DISPLAY", name_.c_str(), 1);
      int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execlp("openbox", "openbox", static_cast<char*>(nullptr));
      _exit(127);
    }
    wmPid_ = wm;
    // Wait until the window manager has claimed the screen: it sets the
    // root's _NET_SUPPORTING_WM_CHECK, which a PropertyNotify on the root
    // reports (the property is read once first, in case it came before).
    auto wmDeadline = std::chrono::steady_clock::now() + kStartLimit;
    if (::Display* d = XOpenDisplay(name_.c_str())) {
      Window root = DefaultRootWindow(d);
      Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
      XSelectInput(d, root, PropertyChangeMask);
      // A window manager that could not start never claims the screen.
      auto wmGone = [&] {
        // Once reaped, the number is -1, and waitpid(-1) would reap the
        // server instead.
        if (wmPid_ < 0) return true;
        int status;
        return waitpid(wmPid_, &status, WNOHANG) == wmPid_ && (wmPid_ = -1, true);
      };
      auto claimed = [&] {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        bool ok = XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                     &data) == Success &&
                  data && count == 1;
        if (data) XFree(data);
        return ok;
      };
      if (!claimed()) {
        WaitForEvent(
            d, wmDeadline,
            [&](const XEvent& e) {
              return e.type == PropertyNotify && e.xproperty.window == root && e.xproperty.atom == check &&
                     claimed();
            },
            wmGone);
      }
      XSelectInput(d, root, NoEventMask);
      // Ready means answering requests: ask for a frame and wait for it. A
      // window manager that has claimed the screen may still be setting up
      // and drop a request that comes too early, so a request for a new
      // window is sent every 200 ms until one is answered. Then the answer
      // for the last window is awaited too: the window manager handles its
      // requests in order, so none is left to make frames (and their
      // CreateNotify events) after the server is handed over.
      Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
      Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
      std::vector<Window> asked;
      auto ask = [&] {
        Window w = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
        XSelectInput(d, w, PropertyChangeMask);
        asked.push_back(w);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = request;
        ev.xclient.format = 32;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(d);
      };
      Window answeredFor = 0;
      auto answerFor = [&](Window w) {
        return [&, w](const XEvent& e) {
          bool hit =
              e.type == PropertyNotify && e.xproperty.atom == extents && (!w || e.xproperty.window == w);
          if (hit) answeredFor = e.xproperty.window;
          return hit;
        };
      };
      bool answered = false;
      while (!answered && wmPid_ > 0 && std::chrono::steady_clock::now() < wmDeadline) {
        ask();
        auto resend = std::min(wmDeadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        answered = WaitForEvent(d, resend, answerFor(0), wmGone);
      }
      if (answered && answeredFor != asked.back())
        WaitForEvent(d, wmDeadline, answerFor(asked.back()), wmGone);
      for (Window w : asked) XDestroyWindow(d, w);
      XCloseDisplay(d);
    }
  }
  return true;
}

void XvfbServer::Stop() {
  KillAndReap(wmPid_);
  KillAndReap(pid_);
  name_.clear();
}

XClient::XClient(const std::string& name) { dpy_ = XOpenDisplay(name.c_str()); }

XClient::~XClient() {
  if (dpy_) XCloseDisplay(dpy_);
}

void XClient::MovePointer(int x, int y) {
  XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
  XSync(dpy_, False);
}

void XClient::Button(unsigned button, bool down) {
  XTestFakeButtonEvent(dpy_, button, down ? True : False, CurrentTime);
  XSync(dpy_, False);
}

void XClient::Click(unsigned button) {
  Button(button, true);
  Button(button, false);
}

void XClient::Key(unsigned long keysym, bool down) {
  KeyCode code = XKeysymToKeycode(dpy_, keysym);
  XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime);
  XSync(dpy_, False);
}

void XClient::TapKey(unsigned long keysym) {
  Key(keysym, true);
  Key(keysym, false);
}

uint32_t XClient::ReadPixel(XWindow window, int x, int y) {
  XImage* image = XGetImage(dpy_, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xFFFFFFFFu;
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<uint32_t>(pixel & 0xFFFFFF);
}

bool XClient::Geometry(XWindow window, int* x, int* y, unsigned* width, unsigned* height) {
  Window root, child;
  int wx, wy;
  unsigned border, depth;
  if (!XGetGeometry(dpy_, window, &root, &wx, &wy, width, height, &border, &depth)) return false;
  return XTranslateCoordinates(dpy_, window, root, 0, 0, x, y, &child) != 0;
}

bool XClient::CardinalProperty(XWindow window, const char* name, long* values, int count) {
  Atom atom = XInternAtom(dpy_, name, False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy_, window, atom, 0, count, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) != Success ||
      !data) {
    return false;
  }
  bool ok = format == 32 && n == static_cast<unsigned long>(count);
  if (ok) memcpy(values, data, sizeof(long) * static_cast<size_t>(count));  // format 32 = C long
  XFree(data);
  return ok;
}

}  // namespace qz::xbench
