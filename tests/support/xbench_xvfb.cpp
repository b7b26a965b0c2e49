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

#include <chrono>
#include <thread>

namespace qz::xbench {
namespace {

void KillAndReap(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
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
  // The server answers in well under a second on a quiet machine, but it
  // compiles its keymap at start-up and takes 5 s and more on a busy one;
  // the deadline only has to catch a server that never answers.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fds[0], POLLIN, 0};
    int r = poll(&pfd, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    error_ = "Xvfb did not report a display number";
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
    // Wait until the window manager has claimed the screen (polls of 10 ms
    // for up to 30 s: a loaded machine can take seconds to start it).
    if (::Display* d = XOpenDisplay(name_.c_str())) {
      Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
      for (int i = 0; i < 3000; ++i) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
          XFree(data);
          if (count == 1) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Ready means answering requests: ask for a frame and wait for it.
      Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
      Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
      XSelectInput(d, w, PropertyChangeMask);
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = w;
      ev.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
      ev.xclient.format = 32;
      XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
      XFlush(d);
      for (int i = 0; i < 3000; ++i) {
        XEvent e;
        if (XCheckTypedWindowEvent(d, w, PropertyNotify, &e) && e.xproperty.atom == extents) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      XDestroyWindow(d, w);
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
