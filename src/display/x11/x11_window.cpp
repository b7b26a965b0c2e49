#include "display/x11/x11_window.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <clocale>

#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/special_position.h"
#include "platform/linux/text_encoding.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"
#include "platform/x11/x11_clipboard.h"
#include "display/x11/x11_backend_state.h"
#include "display/x11/x11_monitors.h"
#include "display/x11/x11_screenmodes.h"
#include "display/x11/x11_refresh.h"
#include "display/x11/x11_window_shape.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/transform.h"
#include "runtime/player_settings.h"

namespace qz {

// The XRandR records this layer reads (the library is bound at run time and
// its headers are not needed for anything else).
namespace xrr {
using RRCrtc = XID;
using RROutput = XID;
using RRMode = XID;
struct ModeInfo {
  RRMode id;
  unsigned int width, height;
  unsigned long dotClock;
  unsigned int hSyncStart, hSyncEnd, hTotal, hSkew, vSyncStart, vSyncEnd, vTotal;
  char* name;
  unsigned int nameLength;
  unsigned long modeFlags;
};
struct ScreenResources {
  Time timestamp, configTimestamp;
  int ncrtc;
  RRCrtc* crtcs;
  int noutput;
  RROutput* outputs;
  int nmode;
  ModeInfo* modes;
};
struct OutputInfo {
  Time timestamp;
  RRCrtc crtc;
  char* name;
  int nameLen;
  unsigned long mmWidth, mmHeight;
  unsigned short connection;  // 0 connected
  unsigned short subpixelOrder;
  int ncrtc;
  RRCrtc* crtcs;
  int nclone;
  RROutput* clones;
  int nmode, npreferred;
  RRMode* modes;
};
struct CrtcInfo {
  Time timestamp;
  int x, y;
  unsigned int width, height;
  RRMode mode;
  unsigned short rotation;
  int noutput;
  RROutput* outputs;
  unsigned short rotations;
  int npossible;
  RROutput* possible;
};
using GetResources = ScreenResources* (*)(::Display*, Window);
using GetOutput = OutputInfo* (*)(::Display*, ScreenResources*, RROutput);
using GetCrtc = CrtcInfo* (*)(::Display*, ScreenResources*, RRCrtc);
using FreeResources = void (*)(ScreenResources*);
using FreeOutput = void (*)(OutputInfo*);
using FreeCrtc = void (*)(CrtcInfo*);
}  // namespace xrr

namespace {

const char* const kAtomNames[ATOM_COUNT] = {
    "WM_DELETE_WINDOW", "XdndEnter",    "XdndLeave",     "XdndPosition",
    "XdndStatus",       "XdndDrop",     "XdndSelection", "XdndFinished",
    "XdndActionCopy",   "XdndTypeList", nullptr,         "PRIMARY",
    "CLIPBOARD",        "TARGETS",      "XCLIP_OUT",     "text/plain",
    "UTF8_STRING",      "image/png",    "INCR",          "text/uri-list"};

// Asks for every atom that opening a window names (its own, the clipboard's,
// those of its title and locale properties and those the frame measurement
// asks the window manager with), in one round trip instead of one each; Xlib keeps the answers, so the XInternAtom(s) calls of the
// window's set-up find them without asking again. WM_DELETE_WINDOW is made
// when no window manager made it yet (it was once looked up only if it
// existed, a round trip of its own on every window open for nothing: the
// protocol it names is harmless where nobody reads it).
void InternWindowAtoms(::Display* dpy) {
  static const char* const kOthers[] = {"XdndAware",
                                        "_NET_WM_ICON",
                                        "_NET_WM_STATE",
                                        "_NET_WM_STATE_ABOVE",
                                        "_NET_WM_STATE_FULLSCREEN",
                                        "_MOTIF_WM_HINTS",
                                        "_NET_FRAME_EXTENTS",
                                        "_NET_REQUEST_FRAME_EXTENTS",
                                        "_NET_SUPPORTING_WM_CHECK",
                                        "WM_LOCALE_NAME",
                                        "WM_PROTOCOLS",
                                        "UTF8_STRING",
                                        "_NET_WM_NAME",
                                        "_NET_WM_ICON_NAME"};
  char* names[std::size(kOthers) + ATOM_COUNT + kClipboardAtomCount];
  int n = 0;
  for (const char* name : kOthers) names[n++] = const_cast<char*>(name);
  for (int i = 0; i < ATOM_COUNT; ++i) {
    if (kAtomNames[i]) names[n++] = const_cast<char*>(kAtomNames[i]);
  }
  for (const char* name : kClipboardAtomNames) names[n++] = const_cast<char*>(name);
  Atom atoms[std::size(names)];
  XInternAtoms(dpy, names, n, False, atoms);
}

bool XfixesUsable(ScreenConnection* sc) { return EnsureXfixes(sc) && sc->xfixesMajor >= 2; }

// The events a display window selects once it is shown: the player's usual
// set (0x0163A07F) and the keyboard's state after each focus gain, by which
// the event pump learns of keys let go while the applet had no window with
// the focus.
constexpr long kWindowEvents = 0x0163A07F | KeymapStateMask;

// Waits until an event of `type` for the window made from the request of
// `serial` on (0: any) is queued, leaving every event queued for the event
// pump. It sleeps on the connection's descriptor and ends at a deadline, so
// an event that never comes (a window manager that holds a window back)
// costs two seconds, not a hang or a spinning core.
struct AwaitedEvent {
  Window window;
  int type;
  unsigned long serial;
  bool seen;
};
Bool SawAwaited(::Display*, XEvent* e, XPointer arg) {
  auto* a = reinterpret_cast<AwaitedEvent*>(arg);
  if (e->type == a->type && e->xany.window == a->window && !MadeBefore(e->xany.serial, a->serial))
    a->seen = true;
  return False;  // leaves every event queued for the event pump
}
long MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}
void WaitQueued(::Display* dpy, Window w, int type, unsigned long serial) {
  const long deadline = MonotonicMs() + 2000;
  AwaitedEvent awaited{w, type, serial, false};
  XEvent e;
  for (;;) {
    XCheckIfEvent(dpy, &e, SawAwaited, reinterpret_cast<XPointer>(&awaited));  // reads, removes nothing
    if (awaited.seen) return;
    long left = deadline - MonotonicMs();
    if (left <= 0) return;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}
// Waits until the window is viewable: the server says so with the window's
// first VisibilityNotify since the request of `serial` (0 any: a new
// window), whoever maps it and its frame (a window manager may map the
// frame after the window), so the wait is for that event alone, never a
// question to the server.
void WaitViewable(::Display* dpy, Window w, unsigned long serial = 0) {
  WaitQueued(dpy, w, VisibilityNotify, serial);
}

// Whether a window manager takes the window's requests to be shown and
// minimised: somebody redirects the structure requests of the root's
// children.
bool WindowManagerTakes(const DisplayWindow* w) {
  XWindowAttributes root;
  return XGetWindowAttributes(w->dpy, w->root, &root) && (root.all_event_masks & SubstructureRedirectMask);
}

}  // namespace

void SetVideoRectSource(VideoRectSource source) { g_x11.videoRects = source; }

int AllocNativeWindow(Display* display) {
  auto* w = static_cast<DisplayWindow*>(MemAlloc(sizeof(DisplayWindow), 1));
  if (!w) return ERR_MEM;
  w->owner = display;
  w->lastKeyCode = -1;
  w->fullScreenToggle = -1;
  display->window = w;
  return 0;
}

void FreeNativeWindow(Display* display) {
  DisplayWindow* w = WindowOf(display);
  if (!w) return;
  if (w->dpy) CloseNativeWindow(display);
  // The presses of keys still held that it posted post nothing more.
  DropHeldKeys(display);
  MemFree(w);
  display->window = nullptr;
}

int ConnectNativeDisplay(Display* display) {
  DisplayWindow* w = WindowOf(display);
  if (!w) return ERR_WINDOW;
  if (w->connection) return 0;
  ScreenConnection* sc = nullptr;
  int err = OpenScreenConnection(display->xserver, &sc);
  if (err) return err;
  // The RandR extension's number comes back with the next round trip (the
  // window manager's frame) for the monitor question that centres a window.
  PrefetchRandr(sc);
  w->connection = sc;
  w->screen = sc->screen;
  w->root = sc->root;
  return 0;
}

int GetNativePixelFormat(const Display* display) {
  if (g_platform.adapterInstalled) return 0;
  const AppletInfo* applet = GetCurrentApplet();
  const char* name = display != nullptr ? display->xserver : applet != nullptr ? applet->xServer : nullptr;
  ScreenConnection* sc = nullptr;
  if (int err = OpenScreenConnection(name, &sc, display == nullptr)) return err;
  if (GetGlobalPixelFormat() < 0) SetGlobalPixelFormat(sc->pixelFormat);
  // Every later screen must match it.
  g_platform.bitmapPixelFormat = GetGlobalPixelFormat();
  return 0;
}

int32_t NativeScreenPixelFormat() {
  if (g_platform.adapterInstalled || GetNativePixelFormat(nullptr) != 0) return -1;
  return GetGlobalPixelFormat();
}

int32_t WindowPixelFormat(const DisplayWindow* w) {
  if (w == nullptr || w->visual == nullptr) return -1;
  return PixelFormatOfMasks(w->visual->red_mask, w->visual->green_mask, w->visual->blue_mask);
}

int GetNativeMonitors(ScreenConnection* sc, std::vector<MonitorRect>* out) {
  out->clear();
  if (!sc || !sc->display) return ERR_SCREEN;
  // RandR 1.5 lists the monitors in one answer, which names the outputs'
  // monitors while each is the server's own monitor of one output. Monitors
  // a client set, and clones, are asked output by output through the
  // Xrandr library, as an older server is.
  bool perOutput = false;
  int asked = sc->randrMonitors < 0 ? 0 : QueryMonitors(sc, out, &perOutput);
  if (asked == 0) sc->randrMonitors = -1;
  if (asked == 1 && !perOutput) asked = 0;
  if (asked != 1) out->clear();
  if (asked == 0 && CheckXRandR(sc, &sc->xrandrUsable)) {
    auto getRes = OptFunction<xrr::GetResources>(OPT_XRRGetScreenResourcesCurrent);
    auto getOut = OptFunction<xrr::GetOutput>(OPT_XRRGetOutputInfo);
    auto getCrtc = OptFunction<xrr::GetCrtc>(OPT_XRRGetCrtcInfo);
    constexpr unsigned short kDisconnected = 1;
    if (xrr::ScreenResources* res = getRes(sc->display, sc->root)) {
      for (int i = 0; i < res->noutput; ++i) {
        xrr::OutputInfo* o = getOut(sc->display, res, res->outputs[i]);
        if (!o) continue;
        if (o->connection != kDisconnected && o->crtc != 0) {
          if (xrr::CrtcInfo* c = getCrtc(sc->display, res, o->crtc)) {
            if (c->width > 0 && c->height > 0) {
              out->push_back(
                  {c->x, c->y, static_cast<int>(c->width), static_cast<int>(c->height), res->outputs[i]});
            }
            OptFunction<xrr::FreeCrtc>(OPT_XRRFreeCrtcInfo)(c);
          }
        }
        OptFunction<xrr::FreeOutput>(OPT_XRRFreeOutputInfo)(o);
      }
      OptFunction<xrr::FreeResources>(OPT_XRRFreeScreenResources)(res);
    }
  }
  if (out->empty()) {
    out->push_back({0, 0, DisplayWidth(sc->display, sc->screen), DisplayHeight(sc->display, sc->screen)});
  }
  return 0;
}

int GetNativeMonitors(Display* display, std::vector<MonitorRect>* out) {
  out->clear();
  if (int err = ConnectNativeDisplay(display)) return err;
  return GetNativeMonitors(WindowOf(display)->connection, out);
}

MonitorInfo* GetNativeMonitorList(ScreenConnection* c) {
  std::vector<MonitorRect> list;
  if (GetNativeMonitors(c, &list) != 0) return nullptr;
  MonitorInfo* head = nullptr;
  MonitorInfo** tail = &head;
  for (const MonitorRect& m : list) {
    auto* node = new (std::nothrow) MonitorInfo{nullptr, m.x, m.y, m.width, m.height};
    if (!node) {
      FreeMonitorList(head);
      return nullptr;
    }
    *tail = node;
    tail = &node->next;
  }
  return head;
}

int GetNativeMonitorRect(Display* display, int index, MonitorRect* out) {
  std::vector<MonitorRect> list;
  if (int err = GetNativeMonitors(display, &list)) return err;
  if (index < 0 || index >= static_cast<int>(list.size())) index = 0;
  *out = list[static_cast<size_t>(index)];
  return 0;
}

int DetermineNativeBorderSizes(Display* display) {
  if (display->flags & DISPF_BORDERLESS) {
    display->borderLeft = display->borderTop = display->borderWidth = display->borderHeight = 0;
    return 0;
  }
  if (int err = ConnectNativeDisplay(display)) return err;
  ScreenConnection* sc = WindowOf(display)->connection;
  // Whether the root has a window manager's check property comes back with
  // the atoms: without one, no probe is made.
  AskRootProperties(sc);
  InternWindowAtoms(sc->display);
  // A window placed by a special position (#CENTER, #RIGHT ...) asks for the
  // monitors next: the question rides on the window manager's round trip.
  if (IsSpecialPosition(display->x, PositionAxis::kHorizontal) ||
      IsSpecialPosition(display->y, PositionAxis::kVertical))
    PrefetchMonitors(sc);
  const FrameExtents& f =
      EnsureFrameExtents(sc, (display->flags & DISPF_SIZEABLE) ? FRAME_SIZEABLE : FRAME_FIXED);
  display->borderLeft = f.left;
  display->borderTop = f.top;
  display->borderWidth = f.width;
  display->borderHeight = f.height;
  return 0;
}

void SetSizeHints(Display* display, long flags) {
  DisplayWindow* w = WindowOf(display);
  XSizeHints* h = XAllocSizeHints();
  if (!h) return;
  h->flags = flags;
  h->x = display->x;
  h->y = display->y;
  h->min_width = h->max_width = DisplayWindowWidth(display);
  h->min_height = h->max_height = DisplayWindowHeight(display);
  XSetWMNormalHints(w->dpy, w->window, h);
  XFree(h);
}

namespace {

// Text that the STRING type holds byte for byte: printable ASCII, tab and
// newline. Xlib's own conversion gives exactly these bytes for such text,
// but reaches them by loading its locale database (a few percent of a
// window start), so they are written directly.
bool PlainStringText(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if ((*p < 0x20 || *p > 0x7E) && *p != '\t' && *p != '\n') return false;
  }
  return true;
}

void SetStringProperty(::Display* dpy, Window win, Atom property, Atom type, const char* text) {
  XChangeProperty(dpy, win, property, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(text),
                  static_cast<int>(strlen(text)));
}

// The machine and locale a window manager or session reads with the title,
// set once as the window opens (the values Xlib's property setter wrote).
void SetClientProperties(::Display* dpy, Window win) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0])
    SetStringProperty(dpy, win, XA_WM_CLIENT_MACHINE, XA_STRING, host);
  if (const char* locale = setlocale(LC_CTYPE, nullptr))
    SetStringProperty(dpy, win, XInternAtom(dpy, "WM_LOCALE_NAME", False), XA_STRING, locale);
}

}  // namespace

void SetNativeTitle(Display* display) {
  DisplayWindow* w = WindowOf(display);
  if (!w || !w->dpy) return;
  ::Display* dpy = w->dpy;
  const char* title = display->title;
  const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
  const Atom netIconName = XInternAtom(dpy, "_NET_WM_ICON_NAME", False);
  if (TextMode.load() != kTextUtf8) {
    // An ISO-8859-1 applet's title is Latin-1, which is what the STRING
    // type holds: WM_NAME takes its bytes whole. No UTF-8 name is set, so a
    // window manager never reads those bytes as UTF-8.
    XStoreName(dpy, w->window, title);
    XDeleteProperty(dpy, w->window, netName);
    XDeleteProperty(dpy, w->window, netIconName);
    XFlush(dpy);
    return;
  }
  // Titles are kept in UTF-8: window managers that read the UTF-8 names show
  // every title as it is; the older names carry Latin-1 or compound text.
  if (PlainStringText(title)) {
    SetStringProperty(dpy, w->window, XA_WM_NAME, XA_STRING, title);
    SetStringProperty(dpy, w->window, XA_WM_ICON_NAME, XA_STRING, title);
  } else {
    XTextProperty text{};
    char* list[] = {const_cast<char*>(title)};
    if (Xutf8TextListToTextProperty(dpy, list, 1, XStdICCTextStyle, &text) >= Success) {
      XSetWMName(dpy, w->window, &text);
      XSetWMIconName(dpy, w->window, &text);
      XFree(text.value);
    }
  }
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  SetStringProperty(dpy, w->window, netName, utf8, title);
  SetStringProperty(dpy, w->window, netIconName, utf8, title);
  XFlush(dpy);
}

namespace {

// Displays the window manager must leave alone (and that never grab). No
// display kind of this player is unmanaged yet: back-fill displays behind a
// full screen are not built.
bool Unmanaged(const Display*) { return false; }

void SetMotifHints(Display* display) {
  DisplayWindow* w = WindowOf(display);
  uint32_t f = display->flags;
  long hints[5] = {0, 0, 0, 0, 0};
  hints[0] = (f & DISPF_BORDERLESS) ? 3 : 1;
  long functions = (f & DISPF_NOHIDE) ? 9 : 1;
  if (f & DISPF_NOCLOSE) functions += 0x20;
  if (f & DISPF_FIXED) functions += 4;
  if (!(f & DISPF_SIZEABLE)) functions += 0x12;
  hints[1] = functions;
  Atom motif = XInternAtom(w->dpy, "_MOTIF_WM_HINTS", False);
  XChangeProperty(w->dpy, w->window, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
}

// The window manager's state of a new window of `width` x `height`: a
// full-screen display, and a borderless window of exactly its monitor's
// size, are full screen (and above the others with "alwaysontop"); any
// other window with "alwaysontop" is only above.
void SetWindowState(Display* display, unsigned width, unsigned height) {
  DisplayWindow* w = WindowOf(display);
  bool full = display->fullScreen != 0;
  // Only a borderless window is compared with its monitor: asking the
  // server for the monitors is several round trips.
  if (!full && (display->flags & DISPF_BORDERLESS)) {
    MonitorRect m{};
    full = GetNativeMonitorRect(display, display->monitor, &m) == 0 &&
           width == static_cast<unsigned>(m.width) && height == static_cast<unsigned>(m.height);
  }
  Atom fullAtom = XInternAtom(w->dpy, "_NET_WM_STATE_FULLSCREEN", False);
  Atom above = XInternAtom(w->dpy, "_NET_WM_STATE_ABOVE", False);
  Atom state = XInternAtom(w->dpy, "_NET_WM_STATE", False);
  long atoms[2];
  int n = 0;
  if (full) atoms[n++] = static_cast<long>(fullAtom);
  if (display->flags & DISPF_ALWAYSONTOP) atoms[n++] = static_cast<long>(above);
  if (n > 0) {
    XChangeProperty(w->dpy, w->window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms), n);
  }
}

void Grab(DisplayWindow* w) {
  XGrabPointer(w->dpy, w->window, True,
               ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ButtonMotionMask, GrabModeAsync,
               GrabModeAsync, None, None, CurrentTime);
  XGrabKeyboard(w->dpy, w->window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
  w->grabActive = 1;
}

}  // namespace

namespace {

// The shape of a window being opened: freed unless the window takes it.
struct PendingShape {
  explicit PendingShape(::Display* d) : dpy(d) {}
  ~PendingShape() {
    if (region) OptFunction<decltype(&XFixesDestroyRegion)>(OPT_XFixesDestroyRegion)(dpy, region);
    if (alphaPlane) AlphaFree(alphaPlane);
    if (alphaBitmap) BitmapFree(alphaBitmap);
  }
  PendingShape(const PendingShape&) = delete;
  PendingShape& operator=(const PendingShape&) = delete;
  void Release() {
    region = 0;
    alphaPlane = nullptr;
    alphaBitmap = nullptr;
  }
  ::Display* dpy;
  XserverRegion region = 0;
  Bitmap* alphaPlane = nullptr;
  Bitmap* alphaBitmap = nullptr;
};

bool XfixesShapesUsable(ScreenConnection* sc) {
  return XfixesUsable(sc) && OptFunction<void*>(OPT_XFixesCreateRegion) &&
         OptFunction<void*>(OPT_XFixesDestroyRegion) && OptFunction<void*>(OPT_XFixesSetWindowShapeRegion);
}

// The shape's rectangles lie where the window shows the picture: at its
// drawing offset (inside the strips of a scaled display).
void PlaceShapeRects(const Display* display, ShapeRects* rects) {
  for (int i = 0; i < rects->count; ++i) {
    rects->rects[i].x = static_cast<short>(rects->rects[i].x + display->drawOffsetX);
    rects->rects[i].y = static_cast<short>(rects->rects[i].y + display->drawOffsetY);
  }
}

// The planes a scaled display's window is shaped with: the mask and alpha
// plane scaled to the scale size by the same nearest-pixel scaling the
// refresh shows the picture with, so the shape's edges are the picture's.
struct ShownPlanes {
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  ShownPlanes() = default;
  ShownPlanes(const ShownPlanes&) = delete;
  ShownPlanes& operator=(const ShownPlanes&) = delete;
  ~ShownPlanes() {
    if (mask) MaskFree(mask);
    if (alpha) AlphaFree(alpha);
  }
};

// The window's shape from the mask (else the alpha plane) as an XFixes
// region; for an alpha-transparent display also the copy of its alpha plane
// and the colour bitmap the refresh premultiplies into, both at the size
// the window shows the picture.
int MakeWindowShape(Display* display, ScreenConnection* sc, Bitmap* mask, Bitmap* alpha, PendingShape* out) {
  if (!XfixesShapesUsable(sc)) return ERR_XFIXES;
  const int32_t shownWidth = DisplayShownWidth(display), shownHeight = DisplayShownHeight(display);
  ShownPlanes scaled;
  if (DisplayScaled(display)) {
    if (int err = BitmapSetScale(nullptr, mask, alpha, 0, 0, nullptr, display->width, display->height,
                                 shownWidth, shownHeight, 0, 0, nullptr, mask ? &scaled.mask : nullptr,
                                 alpha ? &scaled.alpha : nullptr))
      return err;
    if (mask) mask = scaled.mask;
    if (alpha) alpha = scaled.alpha;
  }
  ShapeRects rects;
  if (int err = CollectShapeRects(mask ? mask : alpha, shownWidth, shownHeight, &rects)) return err;
  PlaceShapeRects(display, &rects);
  out->region = OptFunction<decltype(&XFixesCreateRegion)>(OPT_XFixesCreateRegion)(sc->display, rects.rects,
                                                                                   rects.count);
  if (!out->region) return ERR_MEM;
  if (!alpha) return 0;
  out->alphaPlane = AlphaNew(shownWidth, shownHeight, 1, nullptr, BytePitch{0});
  if (!out->alphaPlane) return ERR_ALLOCALPHA;
  {
    ScopedPixelLock from(alpha, 0), to(out->alphaPlane, kLockWrite);
    if (from.ok() && to.ok()) {
      int rows = from->height < to->height ? from->height : to->height;
      int bytes = from->width < to->width ? from->width : to->width;
      for (int y = 0; y < rows; ++y) {
        std::memcpy(to.bytes() + static_cast<ptrdiff_t>(y) * to->rowLength,
                    from.bytes() + static_cast<ptrdiff_t>(y) * from->rowLength, static_cast<size_t>(bytes));
      }
    }
  }
  out->alphaBitmap = BitmapNew(shownWidth, shownHeight, 0, nullptr);
  if (!out->alphaBitmap) return ERR_BITMAP;
  return 0;
}

}  // namespace

// Display list walk for the full-screen grab rule; the display library
// installs the list head source.
void SetNativeDisplayList(Display* (*first)()) { g_x11.firstDisplay = first; }

namespace {

// The visual and depth of a new window: an alpha-transparent one needs the
// server's ARGB visual and a compositing-capable screen.
int ChooseWindowVisual(ScreenConnection* sc, Bitmap* alpha, Visual** visual, int* depth) {
  *visual = DefaultVisual(sc->display, sc->screen);
  *depth = DefaultDepth(sc->display, sc->screen);
  if (!alpha) return 0;
  if (!sc->argbVisual || !sc->argbColormap) return ERR_NOARGBVISUAL;
  if (*depth < 24) return ERR_NEEDCOMPOSITE;
  *visual = sc->argbVisual;
  *depth = 32;
  return 0;
}

// The screen mode a full-screen window switched its monitor to, put back
// unless the window opens: a failed open leaves the screen as it found it.
class ScreenModeSwitch {
 public:
  explicit ScreenModeSwitch(DisplayWindow* w) : w_(w) {}
  ~ScreenModeSwitch() {
    if (!kept_ && w_->modeSwitched) {
      RestoreScreenMode(w_->connection, w_->modeMonitor, &w_->savedMode);
      w_->modeSwitched = 0;
    }
  }
  ScreenModeSwitch(const ScreenModeSwitch&) = delete;
  ScreenModeSwitch& operator=(const ScreenModeSwitch&) = delete;
  // The window is open: closing it restores the mode.
  void Keep() { kept_ = true; }

 private:
  DisplayWindow* w_;
  bool kept_ = false;
};

// A full-screen display of another size than its monitor's switches the
// monitor to the smallest mode that holds it (the desktop mode stays when
// there is none) and centres its canvas on the new monitor size. A screen
// size given with the display (or chosen in the mode requester) is the
// size asked for; NATIVE keeps the monitor's.
void SwitchFullScreenMode(Display* display, DisplayWindow* w) {
  w->modeSwitched = 0;
  if (!display->fullScreen || display->desc.mode != DISPMODE_FULLSCREEN || Unmanaged(display)) return;
  MonitorRect m{};
  int wantWidth = DisplayWindowWidth(display), wantHeight = DisplayWindowHeight(display);
  if (GetNativeMonitorRect(display, display->monitor, &m) == 0) {
    const DisplayDesc& desc = display->desc;
    if (desc.screenWidth > 0 && desc.screenHeight > 0) {
      wantWidth = desc.screenWidth;
      wantHeight = desc.screenHeight;
    }
    if (desc.screenWidth == kNativeSize) wantWidth = m.width;
    if (desc.screenHeight == kNativeSize) wantHeight = m.height;
  }
  if (m.width <= 0 || (m.width == wantWidth && m.height == wantHeight)) return;
  int monitor = display->monitor > 0 ? display->monitor : 0;
  w->savedMode = SavedScreenMode{};
  if (ChangeScreenMode(w->connection, monitor, wantWidth, wantHeight, &w->savedMode) != 0) return;
  w->modeSwitched = 1;
  w->modeMonitor = monitor;
  if (GetNativeMonitorRect(display, display->monitor, &m) == 0) {
    display->x = m.x;
    display->y = m.y;
    CentreDisplayCanvas(display, m.width, m.height);
  }
}

// The X window at the display's place: a full-screen window covers its
// monitor (the canvas sits at the drawing offset inside it), a scaled one
// shows the scale size and its strips. None when the server refuses it.
Window CreateDisplayWindow(Display* display, DisplayWindow* w, bool alphaWindow, unsigned* width,
                           unsigned* height) {
  ScreenConnection* sc = w->connection;
  XSetWindowAttributes attrs{};
  // The window's visibility (see WaitViewable) and the frame a window
  // manager announces as it takes the window, which comes before the
  // window's own events are selected (the event pump reads it).
  attrs.event_mask = StructureNotifyMask | VisibilityChangeMask | PropertyChangeMask;
  unsigned long valueMask = CWEventMask;
  if (alphaWindow) {
    attrs.background_pixel = 0;
    attrs.border_pixel = 0;
    attrs.colormap = sc->argbColormap;
    valueMask |= CWBackPixel | CWBorderPixel | CWColormap;
  }
  if (display->fullScreen || Unmanaged(display)) {
    attrs.override_redirect = True;
    valueMask |= CWOverrideRedirect;
  }
  *width = static_cast<unsigned>(DisplayWindowWidth(display));
  *height = static_cast<unsigned>(DisplayWindowHeight(display));
  if (display->fullScreen) {
    MonitorRect m{};
    GetNativeMonitorRect(display, display->monitor, &m);
    *width = static_cast<unsigned>(m.width);
    *height = static_cast<unsigned>(m.height);
  }
  return g_x11.createWindow(sc->display, sc->root, display->x, display->y, *width, *height, 0, w->depth,
                            InputOutput, w->visual, valueMask, &attrs);
}

// What the window manager and other clients read of a new window: drops,
// icon, full-screen state, machine and locale, title, size and Motif hints,
// shape, the close protocol; then its graphics context.
void SetWindowProperties(Display* display, DisplayWindow* w, PendingShape* shape, bool alphaWindow,
                         unsigned width, unsigned height) {
  ::Display* dpy = w->dpy;
  const Window win = w->window;
  InternWindowAtoms(dpy);
  long dndVersion = 5;
  XChangeProperty(dpy, win, XInternAtom(dpy, "XdndAware", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dndVersion), 1);
  StoreWindowIcon(dpy, win, XInternAtom(dpy, "_NET_WM_ICON", False));
  SetWindowState(display, width, height);
  SetClientProperties(dpy, win);
  SetNativeTitle(display);
  SetSizeHints(display, (display->flags & DISPF_SIZEABLE) ? PPosition : (PPosition | PMinSize | PMaxSize));
  SetMotifHints(display);
  if (shape->region) {
    auto setShape = OptFunction<decltype(&XFixesSetWindowShapeRegion)>(OPT_XFixesSetWindowShapeRegion);
    setShape(dpy, win, ShapeBounding, 0, 0, shape->region);
    setShape(dpy, win, ShapeInput, 0, 0, shape->region);
  }
  w->shapeRegion = shape->region;
  w->alphaPlane = shape->alphaPlane;
  w->alphaBitmap = shape->alphaBitmap;
  shape->Release();
  if (w->alphaPlane) SetWindowAlphaPlanes(display, w->alphaPlane, w->alphaBitmap);

  for (int i = 0; i < ATOM_COUNT; ++i) {
    if (kAtomNames[i]) w->atoms[i] = XInternAtom(dpy, kAtomNames[i], False);
  }
  w->atoms[ATOM_DROPTYPE] = 0;
  if (w->atoms[ATOM_WM_DELETE_WINDOW]) XSetWMProtocols(dpy, win, &w->atoms[ATOM_WM_DELETE_WINDOW], 1);

  XGCValues gcv{};
  gcv.function = GXcopy;
  gcv.fill_style = FillSolid;
  gcv.graphics_exposures = False;
  if (alphaWindow) {
    gcv.plane_mask = XAllPlanes();
    gcv.foreground = 0;
    gcv.background = 0;
    gcv.clip_mask = None;
    w->gc = XCreateGC(dpy, win,
                      GCFunction | GCPlaneMask | GCFillStyle | GCGraphicsExposures | GCForeground |
                          GCBackground | GCClipMask,
                      &gcv);
  } else {
    gcv.foreground = BlackPixel(dpy, w->connection->screen);
    gcv.background = WhitePixel(dpy, w->connection->screen);
    w->gc = XCreateGC(dpy, win, GCFunction | GCFillStyle | GCGraphicsExposures | GCForeground | GCBackground,
                      &gcv);
  }
}

// Moves the window to its place (window managers ignore the creation
// position) and maps it, raised and focused when it is to be activated,
// else without taking the focus; returns once it is viewable.
void MapDisplayWindow(Display* display, DisplayWindow* w, bool activate) {
  ::Display* dpy = w->dpy;
  const Window win = w->window;
  XMoveWindow(dpy, win, display->x, display->y);
  if (activate) {
    XMapRaised(dpy, win);
    WaitViewable(dpy, win);
    XSetInputFocus(dpy, win, RevertToNone, CurrentTime);
  } else if (XWMHints* hints = XAllocWMHints()) {
    hints->flags = InputHint;
    hints->input = False;
    XSetWMHints(dpy, win, hints);
    XMapWindow(dpy, win);
    WaitViewable(dpy, win);
    hints->input = True;
    XSetWMHints(dpy, win, hints);
    XFree(hints);
  } else {
    XMapWindow(dpy, win);
    WaitViewable(dpy, win);
  }
}

// The window's input: its events, the clipboard and drops; the input
// context is made by the first character key (InputContextOf).
void SelectWindowInput(Display* display, DisplayWindow* w) {
  // The frame is not read here: the measurement of the window's kind gave
  // it, and the event pump takes the one the window manager announces.
  XSelectInput(w->dpy, w->window, kWindowEvents);
  // The clipboard's owner changes are selected by WatchClipboardOwner, and
  // only for an applet that handles them.
  if (!w->clipboard) w->clipboard = new ClipboardWindow();
  ClipboardAttach(w->clipboard, w->dpy, w->window, display, kWindowEvents);
  w->clipboard->dropHandler = display->input.handlers[DH_ONDROPFILE].function >= 0;
  if (display->input.handlers[DH_CLIPBOARDCHANGE].function >= 0) WatchClipboardOwner(w->clipboard);
  w->inputContext = nullptr;
  w->inputContextTried = false;
}

// A full-screen window takes pointer and keyboard, unless another one
// holds them: then that one lets go and nobody grabs.
void GrabForFullScreen(Display* display, DisplayWindow* w) {
  w->grabActive = 0;
  if (!display->fullScreen || Unmanaged(display)) return;
  Display* holder = nullptr;
  for (Display* d = g_x11.firstDisplay ? g_x11.firstDisplay() : nullptr; d; d = NextDisplay(d)) {
    DisplayWindow* o = (d != display) ? WindowOf(d) : nullptr;
    if (o && o->dpy && o->grabActive) {
      holder = d;
      break;
    }
  }
  if (!holder) {
    Grab(w);
    return;
  }
  DisplayWindow* o = WindowOf(holder);
  XUngrabPointer(o->dpy, CurrentTime);
  XUngrabKeyboard(o->dpy, CurrentTime);
  o->grabActive = 0;
}

}  // namespace

int OpenNativeWindow(Display* display, int activate, Bitmap* mask, Bitmap* alpha) {
  DisplayWindow* w = WindowOf(display);
  if (!w) return ERR_WINDOW;
  if (int err = ConnectNativeDisplay(display)) return err;
  ScreenConnection* sc = w->connection;
  if (int err = PointerWatchForWindow(sc)) return err;
  Visual* visual = nullptr;
  int depth = 0;
  if (int err = ChooseWindowVisual(sc, alpha, &visual, &depth)) return err;
  PendingShape shape(sc->display);
  if (mask || alpha) {
    if (int err = MakeWindowShape(display, sc, mask, alpha, &shape)) return err;
  }
  w->visual = visual;
  w->depth = depth;

  SwitchFullScreenMode(display, w);
  ScreenModeSwitch modeSwitch(w);
  unsigned width = 0, height = 0;
  Window win = CreateDisplayWindow(display, w, alpha != nullptr, &width, &height);
  if (!win) return ERR_WINDOW;
  modeSwitch.Keep();
  w->dpy = sc->display;
  w->window = win;
  w->parent = sc->root;
  SetWindowProperties(display, w, &shape, alpha != nullptr, width, height);
  MapDisplayWindow(display, w, activate != 0);
  SelectWindowInput(display, w);
  GrabForFullScreen(display, w);
  if (display->flags & DISPF_DISABLEBLANKER) SetScreenSaverEnabled(w, 0);
  w->moving = w->sizing = 0;
  w->resizePending = 0;
  NoteAskedWindowSize(w, static_cast<int>(width), static_cast<int>(height), 0);
  NoteShowHideRequest(w, 0, 0, 0);
  w->closeRequested = 0;
  w->lastKeyCode = -1;
  w->fullScreenToggle = -1;
  // The presses of keys still held that the display's last window took go
  // on in this one when it takes the focus; else the focus has left them.
  if (activate) {
    RestoreHeldKeys(display);
  } else {
    LeaveHeldKeys(display);
  }
  w->buttonsHeld = w->buttonsPosted = 0;
  XFlush(w->dpy);
  return 0;
}

int ReshapeNativeWindow(Display* display, Bitmap* mask, Bitmap* alpha) {
  DisplayWindow* w = WindowOf(display);
  // Only a window opened with a shape has one to follow the picture, and
  // only an alpha-transparent one takes an alpha plane.
  if (!w || !w->dpy || !w->shapeRegion) return 0;
  if (!w->alphaPlane) alpha = nullptr;
  if (w->alphaPlane && !alpha) return 0;
  if (!mask && !alpha) return 0;
  PendingShape shape(w->dpy);
  if (int err = MakeWindowShape(display, w->connection, mask, alpha, &shape)) return err;
  auto setShape = OptFunction<decltype(&XFixesSetWindowShapeRegion)>(OPT_XFixesSetWindowShapeRegion);
  setShape(w->dpy, w->window, ShapeBounding, 0, 0, shape.region);
  setShape(w->dpy, w->window, ShapeInput, 0, 0, shape.region);
  OptFunction<decltype(&XFixesDestroyRegion)>(OPT_XFixesDestroyRegion)(w->dpy, w->shapeRegion);
  w->shapeRegion = shape.region;
  if (shape.alphaPlane) {
    SetWindowAlphaPlanes(display, shape.alphaPlane, shape.alphaBitmap);
    AlphaFree(w->alphaPlane);
    if (w->alphaBitmap) BitmapFree(w->alphaBitmap);
    w->alphaPlane = shape.alphaPlane;
    w->alphaBitmap = shape.alphaBitmap;
  }
  shape.Release();
  XFlush(w->dpy);
  return 0;
}

int CloseNativeWindow(Display* display) {
  DisplayWindow* w = WindowOf(display);
  if (!w || !w->dpy) return 0;
  ::Display* dpy = w->dpy;
  if (display->flags & DISPF_DISABLEBLANKER || w->screenSaverOff) SetScreenSaverEnabled(w, 1);
  if (w->grabActive) {
    XUngrabKeyboard(dpy, CurrentTime);
    XUngrabPointer(dpy, CurrentTime);
    w->grabActive = 0;
  }
  if (w->buttonGrab) {
    XUngrabPointer(dpy, CurrentTime);
    w->buttonGrab = 0;
  }
  if (w->inputContext) {
    XDestroyIC(w->inputContext);
    w->inputContext = nullptr;
  }
  w->inputContextTried = false;
  if (w->clipboard) {
    ClipboardDetach(w->clipboard);
    delete w->clipboard;
    w->clipboard = nullptr;
  }
  XUnmapWindow(dpy, w->window);
  ReleaseWindowSharedImage(w);
  if (w->gc) XFreeGC(dpy, w->gc);
  w->gc = nullptr;
  XDestroyWindow(dpy, w->window);
  if (w->modeSwitched) {
    RestoreScreenMode(w->connection, w->modeMonitor, &w->savedMode);
    w->modeSwitched = 0;
  }
  if (w->shapeRegion && XfixesUsable(w->connection)) {
    OptFunction<decltype(&XFixesDestroyRegion)>(OPT_XFixesDestroyRegion)(dpy, w->shapeRegion);
  }
  w->shapeRegion = 0;
  if (w->alphaPlane) {
    SetWindowAlphaPlanes(display, nullptr, nullptr);
    AlphaFree(w->alphaPlane);
    w->alphaPlane = nullptr;
  }
  if (w->alphaBitmap) {
    BitmapFree(w->alphaBitmap);
    w->alphaBitmap = nullptr;
  }
  w->window = 0;
  w->currentPointer = 0;
  w->regionPointer = 0;
  w->pointerHidden = 0;
  XFlush(dpy);
  w->dpy = nullptr;
  return 0;
}

// The window's map and unmap notifications made before the requests below
// are older than the state HideDisplay or ShowDisplay sets; the event pump
// leaves them out (ClassifyMapChange).
void ShowHideNativeWindow(Display* display, int hide) {
  DisplayWindow* w = WindowOf(display);
  if (!w || !w->dpy) return;
  ::Display* dpy = w->dpy;
  if (display->fullScreen) {
    // A full-screen window stays on its monitor, but the state the script
    // asked for is still newer than the notifications made before: the map
    // of a window just made for full screen, handled after this, is no
    // restore. The no-op request carries the serial, so that whatever the
    // server reports after it counts again.
    NoteShowHideRequest(w, NextRequest(dpy), 0, 0);
    XNoOp(dpy);
    XFlush(dpy);
    return;
  }
  const bool managed = WindowManagerTakes(w);
  XWindowAttributes a;
  const bool known = XGetWindowAttributes(dpy, w->window, &a);
  const unsigned long serial = NextRequest(dpy);
  if (hide && managed) {
    // The window manager unmaps the window when it takes the request. The
    // wait for that lets a ShowDisplay right after it find the window
    // minimised, rather than being undone by a minimise that comes later.
    NoteShowHideRequest(w, serial, 0, 0);
    XIconifyWindow(dpy, w->window, w->screen);
    XFlush(dpy);
    if (known && a.map_state != IsUnmapped) WaitQueued(dpy, w->window, UnmapNotify, serial);
  } else if (hide) {
    // Nobody would take an iconify request: the window is hidden itself.
    NoteShowHideRequest(w, serial, serial, UnmapNotify);
    XUnmapWindow(dpy, w->window);
    XFlush(dpy);
  } else {
    // A window that is still mapped gets no new map event to wait for.
    const bool viewable = known && a.map_state == IsViewable;
    if (managed) {
      NoteShowHideRequest(w, serial, 0, 0);
      XMapRaised(dpy, w->window);
    } else {
      XRaiseWindow(dpy, w->window);
      NoteShowHideRequest(w, serial, viewable ? 0 : NextRequest(dpy), MapNotify);
      XMapWindow(dpy, w->window);
    }
    if (!viewable) WaitViewable(dpy, w->window, serial);
    XSetInputFocus(dpy, w->window, RevertToNone, CurrentTime);
  }
}

void SizeMoveNativeWindow(Display* display) {
  DisplayWindow* w = WindowOf(display);
  if (!w || !w->dpy) return;
  if (!(display->flags & DISPF_SIZEABLE)) SetSizeHints(display, PMinSize | PMaxSize);
  NoteAskedWindowSize(w, DisplayWindowWidth(display), DisplayWindowHeight(display), NextRequest(w->dpy));
  XMoveResizeWindow(w->dpy, w->window, display->x, display->y,
                    static_cast<unsigned>(DisplayWindowWidth(display)),
                    static_cast<unsigned>(DisplayWindowHeight(display)));
  XFlush(w->dpy);
}

void MoveNativeWindow(Display* display) {
  DisplayWindow* w = WindowOf(display);
  if (!w || !w->dpy) return;
  XMoveWindow(w->dpy, w->window, display->x, display->y);
  XFlush(w->dpy);
}

void ActivateNativeWindow(Display* display) {
  DisplayWindow* w = WindowOf(display);
  if (!w || !w->dpy) return;
  XSetInputFocus(w->dpy, w->window, RevertToNone, CurrentTime);
  XFlush(w->dpy);
}

// Sets the video clip on the GC; returns the region to destroy, or null.
Region ApplyVideoClip(Display* display, DisplayWindow* w) {
  if (!g_x11.videoRects) return nullptr;
  XRectangle rects[64];
  int n = g_x11.videoRects(display, rects, 64);
  Region clip = MakeVideoClipRegion(DisplayShownWidth(display), DisplayShownHeight(display), rects, n,
                                    display->drawOffsetX, display->drawOffsetY);
  if (clip) XSetRegion(w->dpy, w->gc, clip);
  return clip;
}

void EndVideoClip(DisplayWindow* w, Region clip) {
  if (!clip) return;
  XSetClipMask(w->dpy, w->gc, None);
  XDestroyRegion(clip);
}

namespace {

DisplayWindow* ShownWindow(Display* display) {
  DisplayWindow* w = WindowOf(display);
  return (w && w->dpy && Shared(display->visibility).load() != 2) ? w : nullptr;
}

unsigned long WindowPixel(DisplayWindow* w, uint32_t color) {
  // TrueColor visuals of depth 24 and 32 take 0xRRGGBB as it stands; the
  // other known layouts (16-bit RGB565 above all) by their fields, with no
  // round trip.
  if (w->visual && w->visual->red_mask == 0xFF0000 && w->visual->green_mask == 0xFF00)
    return color & 0xFFFFFF;
  if (const int32_t format = WindowPixelFormat(w); format >= 0) return ColorToPixel(color, format, 0);
  XColor c{};
  c.red = static_cast<unsigned short>(((color >> 16) & 0xFF) * 257);
  c.green = static_cast<unsigned short>(((color >> 8) & 0xFF) * 257);
  c.blue = static_cast<unsigned short>((color & 0xFF) * 257);
  XAllocColor(w->dpy, DefaultColormap(w->dpy, w->screen), &c);
  return c.pixel;
}

}  // namespace

void FillWindowRect(Display* display, int x, int y, int width, int height, uint32_t color) {
  DisplayWindow* w = ShownWindow(display);
  if (!w || width <= 0 || height <= 0) return;
  Region clip = ApplyVideoClip(display, w);
  XSetForeground(w->dpy, w->gc, WindowPixel(w, color));
  XFillRectangle(w->dpy, w->window, w->gc, x + display->drawOffsetX, y + display->drawOffsetY,
                 static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(w->dpy);
  EndVideoClip(w, clip);
}

void WriteWindowPixel(Display* display, int x, int y, uint32_t color) {
  DisplayWindow* w = ShownWindow(display);
  if (!w) return;
  Region clip = ApplyVideoClip(display, w);
  XSetForeground(w->dpy, w->gc, WindowPixel(w, color));
  XDrawPoint(w->dpy, w->window, w->gc, x + display->drawOffsetX, y + display->drawOffsetY);
  XFlush(w->dpy);
  EndVideoClip(w, clip);
}

void DrawWindowLine(Display* display, int x1, int y1, int x2, int y2, uint32_t color) {
  DisplayWindow* w = ShownWindow(display);
  if (!w) return;
  Region clip = ApplyVideoClip(display, w);
  XSetForeground(w->dpy, w->gc, WindowPixel(w, color));
  XDrawLine(w->dpy, w->window, w->gc, x1 + display->drawOffsetX, y1 + display->drawOffsetY,
            x2 + display->drawOffsetX, y2 + display->drawOffsetY);
  XFlush(w->dpy);
  EndVideoClip(w, clip);
}

}  // namespace qz
