// qzxdnd WINDOW URI...: drops the URIs onto the X window WINDOW (decimal or
// 0x hex) as an Xdnd source of version 5 offering "text/uri-list", on the
// X server named by DISPLAY. Prints "dropped" and exits 0 when the target
// accepted and finished the drop, prints "refused" and exits 3 when its
// XdndStatus refused it. Exits 4 when no XdndStatus came in time, 5 when the
// target accepted but sent no XdndFinished in time (it never fetched the
// data), 6 on an X error (a target window that is gone) and 2 on a usage or
// connection error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "support/x_selection_reply.h"

namespace {

Display* g_dpy = nullptr;
Window g_source = 0;
Window g_target = 0;

Atom A(const char* name) { return XInternAtom(g_dpy, name, False); }

void Send(const char* type, long w1, long w2, long w3, long w4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = g_target;
  e.xclient.message_type = A(type);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(g_source);
  e.xclient.data.l[1] = w1;
  e.xclient.data.l[2] = w2;
  e.xclient.data.l[3] = w3;
  e.xclient.data.l[4] = w4;
  XSendEvent(g_dpy, g_target, False, NoEventMask, &e);
  XFlush(g_dpy);
}

// Waits up to `ms` for the next event; false on time-out.
bool Next(XEvent* e, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!XPending(g_dpy)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(g_dpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  XNextEvent(g_dpy, e);
  return true;
}

bool IsMessage(const XEvent& e, const char* type) {
  return e.type == ClientMessage && e.xclient.message_type == A(type);
}

int ExitOnXError(Display* dpy, XErrorEvent* e) {
  char text[128];
  XGetErrorText(dpy, e->error_code, text, sizeof text);
  std::fprintf(stderr, "qzxdnd: X error: %s (request %d)\n", text, e->request_code);
  std::exit(6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qzxdnd WINDOW URI...\n");
    return 2;
  }
  g_dpy = XOpenDisplay(nullptr);
  if (!g_dpy) {
    std::fprintf(stderr, "qzxdnd: cannot open the X display\n");
    return 2;
  }
  XSetErrorHandler(ExitOnXError);
  g_target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  std::string list;
  for (int i = 2; i < argc; ++i) list += std::string(argv[i]) + "\r\n";
  g_source = XCreateSimpleWindow(g_dpy, DefaultRootWindow(g_dpy), 0, 0, 1, 1, 0, 0, 0);
  Atom uriList = A("text/uri-list");

  Send("XdndEnter", 5L << 24, static_cast<long>(uriList), 0, 0);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(g_dpy, g_target, DefaultRootWindow(g_dpy), 10, 10, &x, &y, &child);
  Send("XdndPosition", 0, (static_cast<long>(x) << 16) | (y & 0xFFFF), CurrentTime,
       static_cast<long>(A("XdndActionCopy")));
  XEvent e;
  bool accepted = false, answered = false;
  while (!answered && Next(&e, 15000)) {
    if (IsMessage(e, "XdndStatus")) {
      answered = true;
      accepted = (e.xclient.data.l[1] & 1) != 0;
    }
  }
  if (!answered) {
    std::fprintf(stderr, "qzxdnd: no XdndStatus from 0x%lx\n", g_target);
    return 4;
  }
  if (!accepted) {
    Send("XdndLeave", 0, 0, 0, 0);
    std::printf("refused\n");
    return 3;
  }

  XSetSelectionOwner(g_dpy, A("XdndSelection"), g_source, CurrentTime);
  Send("XdndDrop", 0, CurrentTime, 0, 0);
  while (Next(&e, 15000)) {
    if (e.type == SelectionRequest) {
      qz::xbench::AnswerSelectionRequest(g_dpy, e.xselectionrequest, uriList, list);
    } else if (IsMessage(e, "XdndFinished")) {
      std::printf("dropped\n");
      XCloseDisplay(g_dpy);
      return 0;
    }
  }
  std::fprintf(stderr, "qzxdnd: no XdndFinished from 0x%lx\n", g_target);
  return 5;
}
