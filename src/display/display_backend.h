// The display back end every window operation goes through: the 44-slot
// operation table of the plug-in interface, which an installed display
// adapter fills and the built-in X11 code fills the same way, and an
// extension table for what only the display library asks of a back end
// (window records, monitors, screen modes, shapes, clipboard and drops,
// menus, the input pump, the requester parent).
//
// The table in use is rebuilt whenever an adapter is installed or removed:
// an adapter of the foreign call kind and a slot the adapter left unbound
// get an operation that yields 0, and a flag-gated operation whose flag is
// off gets the built-in one. So every slot is callable and a call is one
// indirect call, with no check of which back end is in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/display_adapter.h"
#include "display/x11/x11_screenmodes.h"

namespace qz {

struct Bitmap;
struct Display;
struct MonitorRect;
struct NativeMenuItem;
struct WindowIcon;
struct VmState;

// Tags of the built-in back end's OpenDisplay (beyond the public tags): the
// display's window record, whether to activate, where to put the error
// code.
enum : uint32_t {
  QZ_BACKENDTAG_WINDOW = 0x7F000001,
  QZ_BACKENDTAG_ACTIVATE = 0x7F000002,
  QZ_BACKENDTAG_ERROR = 0x7F000003,
};

// Why a display's input state is reset, which tells what becomes of the
// presses of keys still held that it posted.
enum class InputReset {
  // They end without their releases: a modal requester had the input (as
  // the buttons' presses do), or the window closes for good (CloseDisplay,
  // FreeDisplay, shutdown).
  kPressesEnd,
  // The window closes to open again at once (a mode switch, changed window
  // options): the presses go on in the new window.
  kWindowRemade,
};

struct DisplayBackendExt {
  // The window record a display keeps from creation to free (0 or
  // ERR_MEM); nothing for a back end whose handle comes only from
  // OpenDisplay.
  int (*allocWindow)(Display* display);
  void (*freeWindow)(Display* display);
  // The tags for OpenDisplay, written into `storage` (4 entries); null
  // hands the operation no tags. `error` receives an open error the handle
  // cannot carry.
  const QzAdapterTag* (*openTags)(Display* display, bool activate, int* error, QzAdapterTag* storage);
  // Monitor `index` of the display's screen (out of range: monitor 0).
  int (*monitorRect)(Display* display, int index, MonitorRect* out);
  // The display's monitors: a fresh list, null when none is known.
  MonitorInfo* (*monitorList)(const Display* display);
  // The number of monitors (1 when it cannot tell). 0 or an error code.
  int (*monitorCount)(Display* display, int* count);
  // The modes of the display's monitor, unsorted, as a new[] array.
  // 0, ERR_NODISPMODES or ERR_MEM.
  int (*screenModes)(const Display* display, ScreenMode** modes, int* count);
  // A new colour bitmap of the screen's pixels. 0, ERR_GRABSCREEN or ERR_MEM.
  int (*grabScreen)(const Display* display, int32_t x, int32_t y, int32_t width, int32_t height,
                    Bitmap** out);
  // The rectangle of a bitmap put to the display's window with the
  // built-in blit alone (no satellites); nothing where there is none.
  void (*putToWindow)(Bitmap* bitmap, int32_t sx, int32_t sy, Display* display, int32_t dx, int32_t dy,
                      int32_t w, int32_t h, uint32_t flags);
  // Clears the back end's per-window input state.
  void (*resetInput)(Display* display, InputReset why);
  // Whether the window accepts file drops, and watches the clipboard owner.
  void (*setFileDrop)(Display* display, bool on);
  void (*setClipboardWatch)(Display* display, bool on);
  // The display's context menu. 0 or an error code.
  int (*setMenu)(Display* display, const NativeMenuItem* items, std::size_t count);
  void (*removeMenu)(Display* display);
  // The applet's window icons, handed over before windows open.
  void (*setWindowIcons)(const std::vector<WindowIcon>& icons);
  // The event library's input pump; null when the back end has none.
  int (*pumpInput)(VmState* vm, int* error);
  // The same pass while a modal requester is up: input made on the windows
  // is dropped unseen. Null with pumpInput.
  int (*discardInput)(VmState* vm, int* error);
  // Gives the built-in requesters the window they belong to.
  void (*updateRequesterParent)(Display* first);
  // A shaped window's shape follows a new scale size or drawing offset.
  void (*reshapeWindow)(Display* display);

  // The window handle stays the display's after its window closes.
  bool windowOutlivesOpen;
  // Context menus can be shown.
  bool hasMenus;
  // The back end places windows itself: borders, centred positions,
  // full-screen windows covering their monitor, desktop displays.
  bool placesWindows;
  // A display without an open window still has its frames paced here
  // when its satellites stop pacing them.
  bool pacesClosedDisplays;
  // Refresh targets posted by plug-ins take the refresh's bitmap.
  bool targetsAdoptBitmaps;
};

struct DisplayBackend {
  QzDisplayAdapterOps ops;  // every slot callable
  uint32_t flags;           // QZ_ADAPTER_* (VWAIT only while VWait is bound)
  const DisplayBackendExt* ext;
};

namespace detail {
extern DisplayBackend g_displayBackend;
}

// The back end in use: the installed adapter's, else the built-in X11 one.
inline const DisplayBackend& Backend() { return detail::g_displayBackend; }

// The built-in back end's tables.
extern const QzDisplayAdapterOps kX11BackendOps;
extern const DisplayBackendExt kX11BackendExt;
// The extension table of an adapter.
extern const DisplayBackendExt kAdapterBackendExt;

}  // namespace qz
