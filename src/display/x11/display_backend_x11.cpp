// The built-in back end: the X11 window code filling the adapter operation
// table and the extension table. A display's window handle is its X11
// window record (DisplayWindow), which lives from the display's creation to
// its free.
#include <X11/Xlib.h>

#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_backend.h"
#include "scene/picture.h"
#include "display/display_object.h"
#include "display/display_wait.h"
#include "display/monitors.h"
#include "platform/requesters/gtk_requesters.h"
#include "platform/x11/platform.h"
#include "platform/x11/screen_connection.h"
#include "platform/x11/x11_clipboard.h"
#include "display/x11/x11_backend_state.h"
#include "display/x11/x11_event_pump.h"
#include "display/x11/x11_menu.h"
#include "display/x11/x11_pointer.h"
#include "display/x11/x11_refresh.h"
#include "display/x11/x11_window.h"

namespace qz {

// Connects two tables of function pointers to the native X11 window code. The handle an adapter
// operation receives is a window record; Owner leads from it back to the display, and the native
// functions take over from there. Opening runs through a tag list: X11OpenTags packs the display's
// record, the activate flag and an error address, and X11OpenDisplay unpacks them, so the record
// must be allocated before the tags are built. Slots with no work here get a generated function
// returning a zero value. g_x11 is the state shared with the event pump.
X11BackendState g_x11;

namespace {

DisplayWindow* WindowRecord(void* handle) { return static_cast<DisplayWindow*>(handle); }

// The display whose window record `handle` is.
Display* Owner(const void* handle) {
  // The owner field is untyped, so the cast holds only while it points to a Display. A null handle
  // gives a null display, which the callers test for.
  return handle != nullptr ? static_cast<Display*>(static_cast<const DisplayWindow*>(handle)->owner)
                           : nullptr;
}

// Folds a failed connection into null, so the error code is lost; X11MonitorCount opens the
// connection itself because it has to return that code. Without a display, a null server name is
// asked for.
ScreenConnection* ConnectionOf(const Display* display) {
  ScreenConnection* c = nullptr;
  if (OpenScreenConnection(display ? display->xserver : nullptr, &c) != 0) return nullptr;
  return c;
}

template <typename Fn>
struct Nothing;
// Matching on the function pointer type splits it into result and arguments, so Call gets exactly
// the slot's signature. R() is zero for a number, null for a pointer, and also valid for void.
template <typename R, typename... Args>
struct Nothing<R (*)(Args...)> {
  static R Call(Args...) { return R(); }
};
// decltype reads the member's type without needing a table object, so a slot whose signature
// changes needs no edit here.
#define QZ_NOTHING(slot) &Nothing<decltype(QzDisplayAdapterOps::slot)>::Call

// ---- the operation table -------------------------------------------------

int X11DetermineBorderSizes(void* handle, int32_t* left, int32_t* right, int32_t* top, int32_t* bottom) {
  Display* d = Owner(handle);
  if (d == nullptr) return ERR_WINDOW;
  // borderWidth and borderHeight are totals of both sides, so the far side is the remainder: a
  // width of 10 with 4 on the left gives 6 on the right. The four results are written even when
  // err is not zero, but not for a null handle.
  int err = DetermineNativeBorderSizes(d);
  *left = d->borderLeft;
  *right = d->borderWidth - d->borderLeft;
  *top = d->borderTop;
  *bottom = d->borderHeight - d->borderTop;
  return err;
}

// The unnamed arguments are ignored; the display found through the window tag supplies what the
// open needs. On success the handle returned is the same record that came in with the tags.
void* X11OpenDisplay(const char*, int32_t, int32_t, int32_t, int32_t, uint32_t, const QzAdapterTag* tags) {
  void* window = nullptr;
  int activate = 0;
  int unused = 0;
  // Points at a local until an error tag replaces it, so the writes through it below are valid
  // without that tag.
  int* error = &unused;
  // A null list counts as empty. If a tag is repeated, the last one wins, and unknown tags are
  // skipped.
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != QZ_ADAPTERTAG_END; ++t) {
    switch (t->tag) {
      case QZ_BACKENDTAG_WINDOW: window = reinterpret_cast<void*>(t->value); break;
      case QZ_BACKENDTAG_ACTIVATE: activate = t->value != 0 ? 1 : 0; break;
      case QZ_BACKENDTAG_ERROR: error = reinterpret_cast<int*>(t->value); break;
      default: break;
    }
  }
  // With no window tag the handle is still null here, and the open ends with ERR_WINDOW.
  Display* d = Owner(window);
  if (d == nullptr) {
    *error = ERR_WINDOW;
    return nullptr;
  }
  // The picture's mask or alpha plane shapes the window.
  *error = OpenNativeWindow(d, activate, d->bgpic ? d->bgpic->current.mask : nullptr,
                            d->bgpic ? d->bgpic->current.alpha : nullptr);
  return *error != 0 ? nullptr : window;
}

// Passes the same two planes as the open does; a display without a picture keeps the shape it has.
void X11ReshapeWindow(Display* d) {
  if (d->bgpic) ReshapeNativeWindow(d, d->bgpic->current.mask, d->bgpic->current.alpha);
}

int X11CloseDisplay(void* handle) {
  Display* d = Owner(handle);
  return d != nullptr ? CloseNativeWindow(d) : 0;
}

int X11ShowHideDisplay(void* handle, int32_t show, intptr_t) {
  // The native call takes the flag the other way round: a nonzero show becomes 0, and a hide
  // becomes 1.
  if (Display* d = Owner(handle)) ShowHideNativeWindow(d, show ? 0 : 1);
  return 0;
}

int X11SizeMoveDisplay(void* handle, int32_t, int32_t, int32_t width, int32_t height, intptr_t, intptr_t) {
  Display* d = Owner(handle);
  if (d == nullptr) return 0;
  // Only 0 by 0 means a pure move; 640 by 0 still takes the sizing path. The numbers are not
  // passed on, as the native calls receive just the display.
  if (width == 0 && height == 0) {
    MoveNativeWindow(d);
  } else {
    SizeMoveNativeWindow(d);
  }
  return 0;
}

int X11SetDisplayTitle(void* handle, const char*) {
  if (Display* d = Owner(handle)) SetNativeTitle(d);
  return 0;
}

int X11ActivateDisplay(void* handle, int32_t) {
  if (Display* d = Owner(handle)) ActivateNativeWindow(d);
  return 0;
}

void* X11CreatePointer(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY,
                       intptr_t) {
  NativePointer* p = nullptr;
  // The error code is dropped and null stands for failure. A pointer made here is freed through
  // X11FreePointer.
  if (CreateNativePointer(pixels, width, height, hotX, hotY, &p) != 0) return nullptr;
  return p;
}

void X11FreePointer(void* pointer) { FreeNativePointer(static_cast<NativePointer*>(pointer)); }

int X11SetPointer(void* handle, int32_t kind, void* pointer) {
  if (handle != nullptr) SetNativePointer(WindowRecord(handle), static_cast<NativePointer*>(pointer), kind);
  return 0;
}

int X11ShowHidePointer(void* handle, int32_t show) {
  if (handle == nullptr) return 0;
  if (show) {
    ShowNativePointer(WindowRecord(handle));
  } else {
    HideNativePointer(WindowRecord(handle));
  }
  return 0;
}

int X11MovePointer(void* handle, int32_t x, int32_t y) {
  if (handle != nullptr) MoveNativePointer(WindowRecord(handle), x, y);
  return 0;
}

int X11GetMousePos(void* handle, int32_t* x, int32_t* y) {
  *x = *y = 0;
  Display* d = Owner(handle);
  DisplayWindow* w = static_cast<DisplayWindow*>(handle);
  // A display was found, so the handle cannot be null when w is read. Without a server connection
  // the position stays 0, 0, as it does when XQueryPointer reports the pointer on another screen.
  if (d == nullptr || w->dpy == nullptr) return 0;
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  // The position in the window, as an adapter reports it; the display
  // takes its picture's offset off.
  if (XQueryPointer(w->dpy, w->window, &root, &child, &rx, &ry, &wx, &wy, &mask)) {
    *x = wx;
    *y = wy;
  }
  return 0;
}

uint32_t X11GetQualifiers(void* handle, intptr_t) {
  Display* d = Owner(handle);
  // GetNativeQualifiers sets the top bit even with no key held, so a plain 0 comes only from a
  // handle without a display.
  return d != nullptr ? GetNativeQualifiers(d) : 0;
}

int X11BltBitMap(void*, void* handle, const QzAdapterBlit* blit, uint32_t flags, intptr_t) {
  // The source is cast unchecked and must be a Bitmap; the target is the window, whatever the
  // ignored first argument holds.
  if (Display* d = Owner(handle))
    PutRectToWindow(static_cast<Bitmap*>(blit->source), blit->srcX, blit->srcY, d, blit->dstX, blit->dstY,
                    blit->width, blit->height, flags);
  return 0;
}

int X11RectFill(void* target, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color, uint32_t) {
  // The target is read as a window record without a check, here and in the pixel and line
  // operations, so it must be a window handle.
  if (Display* d = Owner(target)) FillWindowRect(d, x, y, width, height, color);
  return 0;
}

int X11WritePixel(void* target, int32_t x, int32_t y, uint32_t color, uint32_t) {
  if (Display* d = Owner(target)) WriteWindowPixel(d, x, y, color);
  return 0;
}

int X11Line(void* target, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, uint32_t) {
  if (Display* d = Owner(target)) DrawWindowLine(d, x1, y1, x2, y2, color);
  return 0;
}

// ---- the extension table -------------------------------------------------

int X11AllocWindow(Display* d) {
  int err = AllocNativeWindow(d);
  // The resolution is read even when the allocation failed; err keeps the allocation's result.
  GetScreenDpi(&d->xdpi, &d->ydpi);
  return err;
}

// The storage needs room for four tags, and both it and the error address must stay valid until
// X11OpenDisplay has read them.
const QzAdapterTag* X11OpenTags(Display* d, bool activate, int* error, QzAdapterTag* storage) {
  storage[0] = QzAdapterTag{QZ_BACKENDTAG_WINDOW, 0, reinterpret_cast<uintptr_t>(d->window)};
  storage[1] = QzAdapterTag{QZ_BACKENDTAG_ACTIVATE, 0, activate ? 1u : 0u};
  storage[2] = QzAdapterTag{QZ_BACKENDTAG_ERROR, 0, reinterpret_cast<uintptr_t>(error)};
  storage[3] = QzAdapterTag{QZ_ADAPTERTAG_END, 0, 0};
  return storage;
}

int X11MonitorRect(Display* d, int index, MonitorRect* out) { return GetNativeMonitorRect(d, index, out); }

MonitorInfo* X11MonitorList(const Display* d) {
  ScreenConnection* c = ConnectionOf(d);
  return c ? GetNativeMonitorList(c) : nullptr;
}

int X11MonitorCount(Display* d, int* count) {
  *count = 1;
  ScreenConnection* c = nullptr;
  // The count was already set to 1, so a caller still has a usable number when this or the monitor
  // query fails.
  if (int err = OpenScreenConnection(d ? d->xserver : nullptr, &c)) return err;
  std::vector<MonitorRect> list;
  if (int err = GetNativeMonitors(c, &list)) return err;
  *count = static_cast<int>(list.size());
  return 0;
}

int X11ScreenModes(const Display* d, ScreenMode** modes, int* count) {
  ScreenConnection* c = ConnectionOf(d);
  if (!c) return ERR_NODISPMODES;
  const int monitor = d ? d->monitor : 0;
  // The first call, with no array, only counts; the second fills an array of that size. The caller
  // owns the array, and on an error both outputs are left untouched.
  int n = GetNativeModes(c, monitor, nullptr);
  if (n == 0) return ERR_NODISPMODES;
  auto* array = new (std::nothrow) ScreenMode[static_cast<std::size_t>(n)]();
  if (!array) return ERR_MEM;
  *count = GetNativeModes(c, monitor, array);
  *modes = array;
  return 0;
}

int X11GrabScreen(const Display* d, int32_t x, int32_t y, int32_t width, int32_t height, Bitmap** out) {
  *out = GrabNativeScreen(ConnectionOf(d), x, y, width, height);
  return *out != nullptr ? 0 : ERR_GRABSCREEN;
}

void X11ResetInput(Display* d, InputReset why) {
  if (DisplayWindow* w = WindowOf(d)) {
    // The presses of keys still held are the applet's, not the window's: a
    // window made anew takes them up (OpenNativeWindow).
    if (why == InputReset::kPressesEnd) DropHeldKeys(d);
    // Clears just the window's copy of the qualifiers. The key records live on the connections,
    // from which RestoreHeldKeys can set these slots again.
    for (int& q : w->qualifierKeys) q = 0;
    // buttonsHeld is kept on purpose of the grab: a later release still passes through
    // TrackHeldButtons and gives the pointer back, but EndButtonPress finds no posted bit, so no
    // release event goes out.
    w->buttonsPosted = 0;
    w->resizePending = w->moving = w->sizing = 0;
  }
}

// A drop handler makes the window accept Xdnd drops.
void X11SetFileDrop(Display* d, bool on) {
  DisplayWindow* w = WindowOf(d);
  if (w && w->clipboard) w->clipboard->dropHandler = on;
}

// A clipboard-change handler asks for owner-change notifications.
void X11SetClipboardWatch(Display* d, bool on) {
  DisplayWindow* w = WindowOf(d);
  if (!w || !w->clipboard) return;
  if (on) {
    WatchClipboardOwner(w->clipboard);
  } else {
    // Switching off changes only the record; no request is sent to the server from here.
    w->clipboard->xfixesEventBase = -1;
  }
}

int X11SetMenu(Display* d, const NativeMenuItem* items, std::size_t count) {
  return NativeSetMenu(d, items, count);
}

void X11RemoveMenu(Display* d) { NativeRemoveMenu(d); }

// A built-in requester belongs to the first display whose window is open
// on an X server; a full-screen window lends it its grab.
void X11UpdateRequesterParent(Display* first) {
  DisplayWindow* w = nullptr;
  for (Display* d = first; d && !w; d = NextDisplay(d)) {
    // The pump marks an unmapped display as minimised, so such a display is passed over here.
    DisplayWindow* o = d->state == DISPSTATE_OPEN ? WindowOf(d) : nullptr;
    if (o && o->dpy && o->window) w = o;
  }
  if (w) {
    SetRequesterParent(w->dpy, w->window, w->grabActive != 0);
  } else {
    // With no window to use, the parent set by an earlier call is cleared.
    SetRequesterParent(nullptr, 0, false);
  }
}

}  // namespace

// The entries are matched by position and must follow the order of the fields. Neighbours with
// equal signatures, such as X11WritePixel's group, need care, since the compiler accepts a swap of
// identical types. Events do not pass through the empty HandleEvents slot but through
// HandleX11Events in the extension table.
const QzDisplayAdapterOps kX11BackendOps = {
    QZ_NOTHING(HandleEvents),
    QZ_NOTHING(WaitEvents),
    QZ_NOTHING(ForceEventLoopIteration),
    BuiltinSleep,
    QZ_NOTHING(VWait),
    X11DetermineBorderSizes,
    X11OpenDisplay,
    X11CloseDisplay,
    QZ_NOTHING(ChangeBufferSize),
    X11ShowHideDisplay,
    X11SizeMoveDisplay,
    X11SetDisplayTitle,
    X11ActivateDisplay,
    QZ_NOTHING(SetDisplayAttributes),
    X11CreatePointer,
    X11FreePointer,
    X11SetPointer,
    X11ShowHidePointer,
    X11MovePointer,
    X11GetMousePos,
    X11GetQualifiers,
    X11BltBitMap,
    X11RectFill,
    X11WritePixel,
    X11Line,
    QZ_NOTHING(GetMonitorInfo),
    QZ_NOTHING(FreeMonitorInfo),
    QZ_NOTHING(GrabScreenPixels),
    QZ_NOTHING(FreeGrabScreenPixels),
    QZ_NOTHING(AdapterMainLoop),
    QZ_NOTHING(BeginDoubleBuffer),
    QZ_NOTHING(EndDoubleBuffer),
    QZ_NOTHING(Flip),
    QZ_NOTHING(Cls),
    QZ_NOTHING(AllocVideoBitMap),
    QZ_NOTHING(FreeVideoBitMap),
    QZ_NOTHING(ReadVideoPixels),
    QZ_NOTHING(FreeVideoPixels),
    QZ_NOTHING(DoVideoBitMapMethod),
    QZ_NOTHING(AllocBitMap),
    QZ_NOTHING(FreeBitMap),
    QZ_NOTHING(LockBitMap),
    QZ_NOTHING(UnLockBitMap),
    QZ_NOTHING(GetBitMapAttr),
};

// Also filled by position: X11SetFileDrop and X11SetClipboardWatch have the same signature, so
// swapping them would still compile.
const DisplayBackendExt kX11BackendExt = {
    X11AllocWindow,
    FreeNativeWindow,
    X11OpenTags,
    X11MonitorRect,
    X11MonitorList,
    X11MonitorCount,
    X11ScreenModes,
    X11GrabScreen,
    PutRectToWindow,
    X11ResetInput,
    X11SetFileDrop,
    X11SetClipboardWatch,
    X11SetMenu,
    X11RemoveMenu,
    SetWindowIcons,
    HandleX11Events,
    DiscardX11Input,
    X11UpdateRequesterParent,
    X11ReshapeWindow,
    /*windowOutlivesOpen=*/true,
    /*hasMenus=*/true,
    /*placesWindows=*/true,
    /*pacesClosedDisplays=*/true,
    /*targetsAdoptBitmaps=*/false,
};

}  // namespace qz
