#include "platform/x11/screen_connection.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/files.h"
#include "platform/linux/thread.h"
#include "platform/linux/wakeup.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/x_errors.h"

namespace qz {
namespace {

ScreenConnection* g_screens = nullptr;
bool g_pointerWatchWanted = false;  // see WantPointerWatch

void SetFixedFrameHints(::Display* d, Window w, int width, int height) {
  XSizeHints sizes{};
  sizes.flags = PMinSize | PMaxSize;
  sizes.min_width = sizes.max_width = width;
  sizes.min_height = sizes.max_height = height;
  XSetWMNormalHints(d, w, &sizes);
  // Every function but resizing and maximising, as a fixed window says.
  long motif[5] = {1, 1 | 0x12, 0, 0, 0};
  Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, w, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
}

// The check window the root's _NET_SUPPORTING_WM_CHECK names, or None.
Window NamedCheckWindow(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->type != XA_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply) != 4)
    return None;
  uint32_t named = 0;
  std::memcpy(&named, xcb_get_property_value(reply), 4);
  return named;
}

// Asks the window manager for the frame it would put around a window of
// `kind` and waits up to 100 ms for the answer; no answer leaves the
// extents at 0. With `askRoot` nobody knows yet whether a window manager
// runs: the root's check property is asked in the same batch as the
// probe's request, so that the window manager is already at work on the
// request while the root's answer comes back. A root that names no check
// window means none runs: the probe is destroyed unanswered (a window and a
// message nobody reads). The check window it names is asked in turn
// whether it names itself, and that answer is taken during the wait for the
// window manager's (it comes first), so it adds no round trip; a stale one
// ends the wait and says no window manager runs.
void MeasureFrameExtents(ScreenConnection* sc, FrameKind kind, bool askRoot) {
  ::Display* d = sc->display;
  char* names[] = {const_cast<char*>("_NET_FRAME_EXTENTS"), const_cast<char*>("_NET_REQUEST_FRAME_EXTENTS"),
                   const_cast<char*>("_NET_SUPPORTING_WM_CHECK")};
  Atom atoms[3] = {None, None, None};
  XInternAtoms(d, names, 3, False, atoms);
  const Atom extents = atoms[0], request = atoms[1], check = atoms[2];
  xcb_connection_t* c = XGetXCBConnection(d);
  constexpr int kProbeWidth = 640, kProbeHeight = 480;
  Window w = XCreateWindow(d, sc->root, 0, 0, kProbeWidth, kProbeHeight, 0, CopyFromParent, InputOutput,
                           CopyFromParent, 0, nullptr);
  if (!w) return;
  if (kind == FRAME_FIXED) SetFixedFrameHints(d, w, kProbeWidth, kProbeHeight);
  // Selected after the hints are set: the only changes reported are the
  // window manager's.
  XSelectInput(d, w, PropertyChangeMask);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = request;
  ev.xclient.format = 32;
  XSendEvent(d, sc->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  unsigned confirmCookie = 0;
  Window confirm = None;
  if (askRoot) {
    unsigned rootCookie = xcb_get_property(c, 0, static_cast<xcb_window_t>(sc->root),
                                           static_cast<xcb_atom_t>(check), XCB_ATOM_WINDOW, 0, 1)
                              .sequence;
    xcb_generic_error_t* error = nullptr;
    auto* reply = static_cast<xcb_get_property_reply_t*>(xcb_wait_for_reply(c, rootCookie, &error));
    confirm = NamedCheckWindow(reply);
    std::free(reply);
    std::free(error);
    sc->windowManager = confirm != None;  // until the check window fails to confirm it
    if (confirm != None) {
      confirmCookie = xcb_get_property(c, 0, static_cast<xcb_window_t>(confirm),
                                       static_cast<xcb_atom_t>(check), XCB_ATOM_WINDOW, 0, 1)
                          .sequence;
      xcb_flush(c);
    }
  }
  bool answered = false, confirmed = confirmCookie == 0;
  if (!sc->windowManager) {
    XDestroyWindow(d, w);
    XFlush(d);
    return;
  }
  for (;;) {
    // Only the probe's own events are taken from the queue: another
    // window's stay for the event pump.
    XEvent e;
    while (XCheckTypedWindowEvent(d, w, PropertyNotify, &e)) {
      if (e.xproperty.atom == extents) answered = true;
    }
    if (confirmCookie) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (xcb_poll_for_reply(c, confirmCookie, &reply, &error)) {
        confirmCookie = 0;
        confirmed = NamedCheckWindow(static_cast<xcb_get_property_reply_t*>(reply)) == confirm;
        std::free(reply);
        std::free(error);
        if (!confirmed) break;
      }
    }
    if (answered && confirmed) break;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
    if (elapsed >= 100 || xcb_connection_has_error(c)) break;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(100 - elapsed)) < 0 && errno != EINTR) break;
  }
  if (confirmCookie) {
    // A server that has not answered in 100 ms is taken at its root's word.
    xcb_discard_reply(c, confirmCookie);
  }
  if (!confirmed) sc->windowManager = false;
  FrameExtents& f = sc->frames[kind];
  if (answered && confirmed) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      if (format == 32 && count == 4) {
        const long* v = reinterpret_cast<const long*>(data);  // format 32 is C long
        f.left = static_cast<int>(v[0]);
        f.top = static_cast<int>(v[2]);
        f.width = static_cast<int>(v[0] + v[1]);
        f.height = static_cast<int>(v[2] + v[3]);
      }
      XFree(data);
    }
  }
  XDestroyWindow(d, w);
  // What the window manager still says of the probe is of no use.
  XEvent e;
  while (XCheckTypedWindowEvent(d, w, PropertyNotify, &e)) {}
}

// Whether the root's property list asked ahead names `property`: 1 yes,
// 0 no, -1 not asked or not answered. The answer came back with the atoms
// interned after the question, so taking it waits for nothing new.
int RootListsProperty(ScreenConnection* sc, Atom property) {
  if (!sc->rootPropertiesAsked) return -1;
  const unsigned cookie = sc->rootPropertiesAsked;
  sc->rootPropertiesAsked = 0;
  xcb_generic_error_t* error = nullptr;
  auto* reply = static_cast<xcb_list_properties_reply_t*>(
      xcb_wait_for_reply(XGetXCBConnection(sc->display), cookie, &error));
  int listed = -1;
  if (reply) {
    const xcb_atom_t* atoms = xcb_list_properties_atoms(reply);
    const int count = xcb_list_properties_atoms_length(reply);
    listed = 0;
    for (int i = 0; i < count; ++i) {
      if (atoms[i] == property) listed = 1;
    }
  }
  std::free(reply);
  std::free(error);
  return listed;
}

// The pointer query of the watch: sent, then its answer awaited in short
// polls between which the stop request is looked at, so that a server that
// does not answer never keeps the watch from stopping. Null when stopped,
// lost or refused.
xcb_query_pointer_reply_t* QueryPointer(ScreenConnection* sc) {
  xcb_connection_t* c = sc->watchConnection;
  xcb_query_pointer_cookie_t cookie = xcb_query_pointer(c, static_cast<xcb_window_t>(sc->root));
  xcb_flush(c);
  while (!sc->watchStop.load(std::memory_order_acquire)) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c, cookie.sequence, &reply, &error)) {
      std::free(error);
      return static_cast<xcb_query_pointer_reply_t*>(reply);
    }
    if (xcb_connection_has_error(c)) {
      sc->watchStop.store(1, std::memory_order_release);
      return nullptr;
    }
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&p, 1, 20);
  }
  return nullptr;
}

void* PointerWatchThread(void* argument) {
  auto* sc = static_cast<ScreenConnection*>(argument);
  while (!sc->watchStop.load(std::memory_order_acquire)) {
    if (xcb_query_pointer_reply_t* reply = QueryPointer(sc)) {
      int rx = reply->root_x, ry = reply->root_y;
      std::free(reply);
      if (rx != sc->lastPointerX.load() || ry != sc->lastPointerY.load()) {
        sc->lastPointerX.store(rx);
        sc->lastPointerY.store(ry);
        PostWakeupMessage(WAKEUP_POINTER, sc);
      }
    }
    std::unique_lock<std::mutex> lock(sc->watchMutex);
    sc->watchWake.wait_for(lock, std::chrono::milliseconds(20),
                           [sc] { return sc->watchStop.load(std::memory_order_acquire) != 0; });
  }
  // Closing waits for nothing: a request still unanswered is dropped.
  xcb_disconnect(sc->watchConnection);
  {
    std::lock_guard<std::mutex> lock(sc->watchMutex);
    sc->watchDone.store(1, std::memory_order_release);
  }
  sc->watchWake.notify_all();
  return nullptr;
}

void CreateInvisiblePointer(ScreenConnection* sc) {
  ::Display* d = sc->display;
  Pixmap pm = XCreatePixmap(d, sc->root, 1, 1, 1);
  if (!pm) return;
  GC gc = XCreateGC(d, pm, 0, nullptr);
  if (!gc) {
    XFreePixmap(d, pm);
    return;
  }
  XSetForeground(d, gc, 0);
  XFillRectangle(d, pm, gc, 0, 0, 1, 1);
  XColor black{};
  sc->invisiblePointer = XCreatePixmapCursor(d, pm, pm, &black, &black, 0, 0);
  XFreeGC(d, gc);
  XFreePixmap(d, pm);
}

void OpenInputMethod(ScreenConnection* sc) {
  if (!XSupportsLocale()) return;
  XSetLocaleModifiers("@im=none");
  XIM im = XOpenIM(sc->display, nullptr, nullptr, nullptr);
  if (!im) return;
  XIMStyles* styles = nullptr;
  bool usable = false;
  if (!XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) && styles) {
    for (unsigned i = 0; i < styles->count_styles; ++i) {
      if (styles->supported_styles[i] == (XIMPreeditNothing | XIMStatusNothing)) usable = true;
    }
  }
  if (styles) XFree(styles);
  if (usable) {
    sc->inputMethod = im;
  } else {
    XCloseIM(im);
  }
}

}  // namespace

int PixelFormatOfMasks(unsigned long red, unsigned long green, unsigned long blue) {
  if (red == 0x00FF0000 && green == 0x0000FF00 && blue == 0x000000FF) return 10;
  if (red == 0x0000FF00 && green == 0x00FF0000 && blue == 0xFF000000) return 11;
  if (red == 0xFF000000 && green == 0x00FF0000 && blue == 0x0000FF00) return 12;
  if (red == 0xF800 && green == 0x07E0 && blue == 0x001F) return 4;
  return -1;
}

ScreenConnection* FirstScreenConnection() { return g_screens; }

namespace {

// Without a display adapter the player draws the screen's pixels itself: a
// screen whose layout is none of the known ones, or another than the one
// the run's bitmaps follow, cannot take them.
bool ScreenLayoutRefused(const ScreenConnection* sc) {
  if (g_platform.adapterInstalled) return false;
  return sc->pixelFormat < 0 ||
         (g_platform.bitmapPixelFormat != -1 && g_platform.bitmapPixelFormat != sc->pixelFormat);
}

}  // namespace

int OpenScreenConnection(const char* name, ScreenConnection** result, bool quiet) {
  const char* key = name ? name : "";
  for (ScreenConnection* sc = g_screens; sc; sc = sc->next) {
    if (strcmp(sc->name, key) == 0) {
      *result = sc;
      // A screen refused for its pixels stays refused: the node is kept,
      // but a window there would show bitmaps of a layout it does not have.
      return ScreenLayoutRefused(sc) ? ERR_PIXELFORMAT : 0;
    }
  }
  MemPtr<void> block(MemAlloc(sizeof(ScreenConnection), true));
  if (!block) return ERR_MEM;
  auto* sc = new (block.get()) ScreenConnection{};
  sc->pixelFormat = -1;
  sc->display = XOpenDisplay(key[0] ? key : nullptr);
  if (!sc->display) {
    sc->~ScreenConnection();
    // The message names the server that was tried: the given name, else
    // the DISPLAY variable.
    const char* tried = XDisplayName(key[0] ? key : nullptr);
    if (!quiet) ReportErrorDetail(tried && tried[0] ? tried : "(DISPLAY is not set)");
    return ERR_XDISPLAY;
  }
  WatchXConnection(sc->display, &sc->lost, true);
  ScreenConnection** tail = &g_screens;
  while (*tail) tail = &(*tail)->next;
  *tail = sc;  // the screen list owns the connection from here
  block.release();
  strncpy(sc->name, key, sizeof sc->name - 1);
  *result = sc;

  ::Display* d = sc->display;
  sc->screen = DefaultScreen(d);
  sc->root = RootWindow(d, sc->screen);
  sc->depth = DefaultDepth(d, sc->screen);
  sc->fd = ConnectionNumber(d);

  XVisualInfo tmpl{};
  tmpl.screen = sc->screen;
  int count = 0;
  if (XVisualInfo* list = XGetVisualInfo(d, VisualScreenMask, &tmpl, &count)) {
    for (int i = 0; i < count && sc->pixelFormat < 0; ++i) {
      if (list[i].depth != sc->depth || list[i].c_class != TrueColor) continue;
      sc->pixelFormat = PixelFormatOfMasks(list[i].red_mask, list[i].green_mask, list[i].blue_mask);
    }
    XFree(list);
  }
  if (g_platform.adapterInstalled) return 0;
  if (ScreenLayoutRefused(sc)) return ERR_PIXELFORMAT;

  XVisualInfo argb{};
  argb.screen = sc->screen;
  argb.depth = 32;
  argb.c_class = TrueColor;
  argb.red_mask = 0xFF0000;
  argb.green_mask = 0xFF00;
  argb.blue_mask = 0xFF;
  argb.bits_per_rgb = 8;
  sc->argbVisualList =
      XGetVisualInfo(d,
                     VisualScreenMask | VisualDepthMask | VisualClassMask | VisualRedMaskMask |
                         VisualGreenMaskMask | VisualBlueMaskMask | VisualBitsPerRGBMask,
                     &argb, &count);
  if (sc->argbVisualList) {
    for (int i = 0; i < count; ++i) {
      if (sc->argbVisualList[i].depth == 32) {
        sc->argbVisual = sc->argbVisualList[i].visual;
        break;
      }
    }
    if (sc->argbVisual) {
      sc->argbColormap = XCreateColormap(d, sc->root, sc->argbVisual, AllocNone);
      XInstallColormap(d, sc->argbColormap);
    }
  }

  return 0;
}

bool EnsureXfixes(ScreenConnection* sc) {
  if (!sc->xfixesAsked) {
    sc->xfixesAsked = true;
    BindDeferredLibrary(OptLib::Xfixes);
    if (OptLibHandle(OptLib::Xfixes)) {
      ::Display* d = sc->display;
      OptFunction<decltype(&XFixesQueryVersion)>(OPT_XFixesQueryVersion)(d, &sc->xfixesMajor,
                                                                         &sc->xfixesMinor);
      int errorBase = 0;
      OptFunction<decltype(&XFixesQueryExtension)>(OPT_XFixesQueryExtension)(d, &sc->xfixesEventBase,
                                                                             &errorBase);
    }
  }
  return OptLibHandle(OptLib::Xfixes) != nullptr;
}

bool EnsureDetectableRepeat(ScreenConnection* sc) {
  if (sc->detectableRepeat == 0) {
    sc->detectableRepeatSerial = NextRequest(sc->display);
    Bool supported = False;
    const Bool set = XkbSetDetectableAutoRepeat(sc->display, True, &supported);
    sc->detectableRepeat = (set && supported) ? 1 : -1;
  }
  return sc->detectableRepeat > 0;
}

namespace {

bool MayPairRelease(const ScreenConnection* sc, const XEvent& ev) {
  return ev.type == KeyRelease && (sc->detectableRepeat <= 0 || ev.xkey.serial < sc->detectableRepeatSerial);
}

bool PairsWith(const XKeyEvent& release, const XEvent& next) {
  return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time &&
         next.xkey.window == release.window;
}

}  // namespace

bool NextEventOf(ScreenConnection* sc, XEvent* ev) {
  ::Display* d = sc->display;
  if (XEventsQueued(d, QueuedAfterReading) == 0) {
    if (!sc->haveHeldRelease || std::chrono::steady_clock::now() < sc->heldReleaseDeadline) return false;
    // No press came: the key was let go.
    sc->haveHeldRelease = false;
    *ev = sc->heldRelease;
    return true;
  }
  XNextEvent(d, ev);
  if (sc->haveHeldRelease) {
    sc->haveHeldRelease = false;
    if (!PairsWith(sc->heldRelease.xkey, *ev)) {
      // Something else came first: the held release was a real one, and
      // the event just read is next in line.
      XPutBackEvent(d, ev);
      *ev = sc->heldRelease;
    }
    return true;
  }
  if ((ev->type == KeyPress || ev->type == KeyRelease) && sc->detectableRepeat == 0)
    EnsureDetectableRepeat(sc);
  if (!MayPairRelease(sc, *ev)) return true;
  if (XEventsQueued(d, QueuedAfterReading) == 0) {
    // The server makes a repeat's two halves together: once the grant's
    // answer is read, every pair made before it is in the queue whole.
    if (sc->detectableRepeat > 0) return true;
    sc->heldRelease = *ev;
    sc->haveHeldRelease = true;
    sc->heldReleaseDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRepeatPairWaitMs);
    return NextEventOf(sc, ev);
  }
  XEvent next;
  XPeekEvent(d, &next);
  if (PairsWith(ev->xkey, next)) XNextEvent(d, ev);
  return true;
}

int HeldReleaseDueMs() {
  int due = -1;
  const auto now = std::chrono::steady_clock::now();
  for (ScreenConnection* sc = g_screens; sc; sc = sc->next) {
    if (!sc->haveHeldRelease) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(sc->heldReleaseDeadline - now).count();
    const int ms = left > 0 ? static_cast<int>(left) : 0;
    if (due < 0 || ms < due) due = ms;
  }
  return due;
}

const FrameExtents& EnsureFrameExtents(ScreenConnection* sc, FrameKind kind) {
  FrameExtents& f = sc->frames[kind];
  if (f.measured) return f;
  f.measured = true;
  if (!sc->windowManagerAsked) {
    sc->windowManagerAsked = true;
    // Nobody ever set the property on a server that has no such atom, nor
    // on a root that does not list it.
    const Atom check = XInternAtom(sc->display, "_NET_SUPPORTING_WM_CHECK", True);
    const int listed = RootListsProperty(sc, check);
    if (check == None || listed == 0) return f;
    MeasureFrameExtents(sc, kind, true);
  } else if (sc->windowManager) {
    MeasureFrameExtents(sc, kind, false);
  }
  return f;
}

void AskRootProperties(ScreenConnection* sc) {
  if (sc->rootPropertiesAsked || sc->windowManagerAsked) return;
  sc->rootPropertiesAsked =
      xcb_list_properties(XGetXCBConnection(sc->display), static_cast<xcb_window_t>(sc->root)).sequence;
}

Cursor ConnectionPointer(ScreenConnection* sc, int kind) {
  static const unsigned kEdgeShapes[8] = {134, 12, 136, 14, 70, 96, 138, 16};
  ::Display* d = sc->display;
  if (kind >= 0 && kind < 8) {
    if (!sc->edgePointers[kind]) sc->edgePointers[kind] = XCreateFontCursor(d, kEdgeShapes[kind]);
    return sc->edgePointers[kind];
  }
  switch (kind) {
    case POINTER_BUSY:
      if (!sc->busyPointer) sc->busyPointer = XCreateFontCursor(d, 150);
      return sc->busyPointer;
    case POINTER_MOVE:
      if (!sc->movePointer) sc->movePointer = XCreateFontCursor(d, 52);
      return sc->movePointer;
    case POINTER_INVISIBLE:
      if (!sc->invisiblePointer) CreateInvisiblePointer(sc);
      return sc->invisiblePointer;
    default: return None;
  }
}

XIM InputMethod(ScreenConnection* sc) {
  if (!sc->inputMethodTried) {
    sc->inputMethodTried = true;
    OpenInputMethod(sc);
  }
  return sc->inputMethod;
}

int StartPointerWatch(ScreenConnection* sc) {
  if (sc->haveWatchThread || g_platform.noPointerWatch) return 0;
  xcb_connection_t* c = xcb_connect(sc->name[0] ? sc->name : nullptr, nullptr);
  int socket = xcb_connection_has_error(c) ? -1 : fcntl(xcb_get_file_descriptor(c), F_DUPFD_CLOEXEC, 0);
  if (socket < 0) {
    xcb_disconnect(c);
    return 0;  // no reports, as with NOMOUSEHOOK
  }
  sc->watchConnection = c;
  sc->watchSocket = socket;
  sc->watchStop.store(0);
  sc->watchDone.store(0);
  pthread_t thread = CreateThread(PointerWatchThread, sc, 0, "qz-pointer");
  if (!thread) {
    xcb_disconnect(c);
    close(socket);
    sc->watchConnection = nullptr;
    return ERR_THREAD;
  }
  sc->watchThread = thread;
  sc->haveWatchThread = true;
  return 0;
}

void StopPointerWatch(ScreenConnection* sc) {
  if (!sc->haveWatchThread) return;
  bool acknowledged;
  {
    std::unique_lock<std::mutex> lock(sc->watchMutex);
    sc->watchStop.store(1, std::memory_order_release);
    sc->watchWake.notify_all();
    acknowledged = sc->watchWake.wait_for(lock, std::chrono::milliseconds(kPointerWatchStopMs), [sc] {
      return sc->watchDone.load(std::memory_order_acquire) != 0;
    });
  }
  // The watch looks at the request every 20 ms even while a query goes
  // unanswered. Should it still not have answered (a write blocked on a
  // full socket), shutting the socket down through the duplicate, which
  // cannot have been reused, fails the call at once.
  if (!acknowledged) shutdown(sc->watchSocket, SHUT_RDWR);
  JoinThread(sc->watchThread);
  close(sc->watchSocket);
  sc->watchSocket = -1;
  sc->watchConnection = nullptr;
  sc->haveWatchThread = false;
}

int WantPointerWatch() {
  g_pointerWatchWanted = true;
  for (ScreenConnection* sc = g_screens; sc; sc = sc->next) {
    if (!sc->windowShown) continue;
    if (int err = StartPointerWatch(sc)) return err;
  }
  return 0;
}

int PointerWatchForWindow(ScreenConnection* sc) {
  sc->windowShown = true;
  return g_pointerWatchWanted ? StartPointerWatch(sc) : 0;
}

void CloseScreenConnections() {
  ScreenConnection* sc = g_screens;
  g_screens = nullptr;
  g_pointerWatchWanted = false;
  while (sc) {
    ScreenConnection* next = sc->next;
    if (sc->inputMethod) XCloseIM(sc->inputMethod);
    StopPointerWatch(sc);
    ::Display* d = sc->display;
    if (sc->busyPointer) XFreeCursor(d, sc->busyPointer);
    if (sc->movePointer) XFreeCursor(d, sc->movePointer);
    if (sc->invisiblePointer) XFreeCursor(d, sc->invisiblePointer);
    for (Cursor c : sc->edgePointers) {
      if (c) XFreeCursor(d, c);
    }
    if (sc->argbVisualList) XFree(sc->argbVisualList);
    if (sc->argbColormap) XFreeColormap(d, sc->argbColormap);
    if (sc->rootPropertiesAsked) xcb_discard_reply(XGetXCBConnection(d), sc->rootPropertiesAsked);
    XCloseDisplay(d);
    sc->~ScreenConnection();
    MemFree(sc);
    sc = next;
  }
}

}  // namespace qz
