// The extension table of an installed display adapter: monitors and screen
// modes from the adapter when it offers monitor information (else from the
// X server), screen grabs from the adapter when it offers them (else from a
// connection of our own), and nothing of what only the built-in windows
// have (window records, shapes, drops, the clipboard watch, menus, the
// input pump, placing windows).
#include <X11/Xlib.h>

#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_backend.h"
#include "display/monitors.h"
#include "platform/requesters/gtk_requesters.h"
#include "platform/x11/screen_connection.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"

namespace qz {

namespace {

int MonitorIndex(const Display* display) { return display ? display->monitor : 0; }

// The flag is read from the table in use at each call, so the answer follows an adapter being
// installed or removed.
bool OffersMonitors() { return (Backend().flags & QZ_ADAPTER_MONITORINFO) != 0; }

// 0 is the success answer, so a display can be created although it gets no window record here.
int NoWindow(Display*) { return 0; }
void NoWindowToFree(Display*) {}
const QzAdapterTag* NoTags(Display*, bool, int*, QzAdapterTag*) { return nullptr; }
int NoMonitorRect(Display*, int, MonitorRect*) { return ERR_DISPLAYADAPTERSUPPORT; }

// Turns the adapter's array into a linked list that the caller frees. The array ends at the first
// entry whose width or height is 0; if that is the very first entry, the result is null, which
// stands for no known monitors.
MonitorInfo* AdapterMonitorList(const Display* display) {
  if (!OffersMonitors()) return kX11BackendExt.monitorList(display);
  const QzDisplayAdapterOps& ops = Backend().ops;
  void* array = nullptr;
  if (ops.GetMonitorInfo(0, MonitorIndex(display), &array, 0) != 0 || !array) return nullptr;
  MonitorInfo* head = nullptr;
  // `tail` points at the link to fill next, so the nodes keep the array's order and the first one
  // needs no special case.
  MonitorInfo** tail = &head;
  bool failed = false;
  for (auto* r = static_cast<QzAdapterMonitorRect*>(array); r->width != 0 && r->height != 0; ++r) {
    MonitorInfo* node = new (std::nothrow) MonitorInfo{nullptr, r->x, r->y, r->width, r->height};
    if (!node) {
      failed = true;
      break;
    }
    *tail = node;
    tail = &node->next;
  }
  // The nodes hold copies, so the adapter's array goes back here, before the failure check, and
  // both ways out have released it.
  ops.FreeMonitorInfo(0, array);
  if (failed) {
    FreeMonitorList(head);
    return nullptr;
  }
  return head;
}

int AdapterMonitorCount(Display*, int* count) {
  *count = 1;
  if (OffersMonitors()) {
    const QzDisplayAdapterOps& ops = Backend().ops;
    void* array = nullptr;
    // With index -1 the return value is taken as the number of monitors, while the call for a
    // single monitor answers 0 for success. An unbound slot yields 0, which counts as one monitor.
    int n = ops.GetMonitorInfo(0, -1, &array, 0);
    if (array) ops.FreeMonitorInfo(0, array);
    *count = n > 0 ? n : 1;
  }
  return 0;
}

int AdapterScreenModes(const Display* display, ScreenMode** modes, int* count) {
  if (!OffersMonitors()) return kX11BackendExt.screenModes(display, modes, count);
  const QzDisplayAdapterOps& ops = Backend().ops;
  void* raw = nullptr;
  // An unbound slot yields 0 and leaves `raw` null, so success alone is not enough and the pointer
  // is checked as well.
  int rc = ops.GetMonitorInfo(1, MonitorIndex(display), &raw, 0);
  if (rc != 0) return rc;
  if (!raw) return ERR_NODISPMODES;
  auto* entries = static_cast<QzAdapterMonitorMode*>(raw);
  int n = 0;
  while (entries[n].width != 0 && entries[n].height != 0) ++n;
  // The array exists only when there is at least one mode. Otherwise the call ends in
  // ERR_NODISPMODES, with `modes` and `count` left as they were.
  ScreenMode* array = n > 0 ? new (std::nothrow) ScreenMode[static_cast<std::size_t>(n)]() : nullptr;
  for (int i = 0; array && i < n; ++i) array[i] = ScreenMode{entries[i].width, entries[i].height, 0, 0, 0};
  ops.FreeMonitorInfo(1, raw);
  if (!array) return ERR_NODISPMODES;
  *modes = array;
  *count = n;
  return 0;
}

int AdapterGrabScreen(const Display* display, int32_t x, int32_t y, int32_t width, int32_t height,
                      Bitmap** out) {
  if ((Backend().flags & QZ_ADAPTER_GRABSCREEN) == 0) {
    // The adapter's screen is not ours: a connection of our own, closed again.
    ::Display* own = XOpenDisplay(nullptr);
    if (!own) return ERR_GRABSCREEN;
    ScreenConnection temp{};
    temp.display = own;
    temp.screen = DefaultScreen(own);
    temp.root = RootWindow(own, temp.screen);
    temp.depth = DefaultDepth(own, temp.screen);
    *out = GrabNativeScreen(&temp, x, y, width, height);
    XCloseDisplay(own);
    return *out != nullptr ? 0 : ERR_GRABSCREEN;
  }
  const QzDisplayAdapterOps& ops = Backend().ops;
  void* pixels = ops.GrabScreenPixels(display ? display->window : nullptr, x, y, width, height, 0, 0);
  if (!pixels) return ERR_GRABSCREEN;
  Bitmap* b = BitmapNew(width, height, 0, nullptr);
  ScopedPixelLock held(b, kLockWrite);
  if (held.ok()) {
    const PixelLock& lock = *held;
    const auto* src = static_cast<const std::uint32_t*>(pixels);
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width; ++col) {
        // The adapter's rows follow each other without padding, while the bitmap's rows are
        // `rowLength` pixels apart. With width 100 and rowLength 104, row 2, column 5 reads source
        // pixel 205 and writes bitmap pixel 213.
        std::uint32_t value = ColorToPixel(src[static_cast<std::size_t>(row) * width + col], lock.format, 0);
        std::memcpy(static_cast<unsigned char*>(lock.pixels) +
                        (static_cast<std::size_t>(row) * lock.rowLength + col) * lock.bytesPerPixel,
                    &value, static_cast<std::size_t>(lock.bytesPerPixel));
      }
    held.Release();
  } else if (b) {
    // The lock has to end before the bitmap it refers to is freed; left to its scope, it would
    // outlive the bitmap.
    held.Release();
    BitmapFree(b);
    b = nullptr;
  }
  ops.FreeGrabScreenPixels(pixels);
  if (!b) return ERR_MEM;
  *out = b;
  return 0;
}

void NoPut(Bitmap*, int32_t, int32_t, Display*, int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void NoInput(Display*, InputReset) {}
void NoSwitch(Display*, bool) {}
int NoMenu(Display*, const NativeMenuItem*, std::size_t) { return 0; }
void NoMenuToRemove(Display*) {}
void NoIcons(const std::vector<WindowIcon>&) {}
// Unlike its empty neighbours this one acts: it clears the parent, so the requesters do not stay
// tied to a window set earlier.
void NoRequesterParent(Display*) { SetRequesterParent(nullptr, 0, false); }
void NoReshape(Display*) {}

}  // namespace

// The entries are positional and must keep the order of DisplayBackendExt. NoSwitch serves both
// file drops and the clipboard watch, and the two null entries are pumpInput and discardInput,
// which callers must test before calling.
const DisplayBackendExt kAdapterBackendExt = {
    NoWindow,
    NoWindowToFree,
    NoTags,
    NoMonitorRect,
    AdapterMonitorList,
    AdapterMonitorCount,
    AdapterScreenModes,
    AdapterGrabScreen,
    NoPut,
    NoInput,
    NoSwitch,
    NoSwitch,
    NoMenu,
    NoMenuToRemove,
    NoIcons,
    nullptr,
    nullptr,
    NoRequesterParent,
    NoReshape,
    /*windowOutlivesOpen=*/false,
    /*hasMenus=*/false,
    /*placesWindows=*/false,
    /*pacesClosedDisplays=*/false,
    /*targetsAdoptBitmaps=*/true,
};

}  // namespace qz
