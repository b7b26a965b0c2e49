// The X11 window record a display of the built-in back end owns, and the
// window services that need no display: frame extents, the screen-saver
// suspension, the window icons and the clip region around videos. Opening,
// closing and drawing to the windows is the display library's built-in back
// end (display/x11/x11_window.h).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

#include "display/x11/x11_screenmodes.h"

namespace qz {

struct ScreenConnection;
struct ClipboardWindow;
struct Bitmap;

// Interned atoms of a window, in this order.
enum WindowAtom : int {
  ATOM_WM_DELETE_WINDOW,
  ATOM_XDNDENTER,
  ATOM_XDNDLEAVE,
  ATOM_XDNDPOSITION,
  ATOM_XDNDSTATUS,
  ATOM_XDNDDROP,
  ATOM_XDNDSELECTION,
  ATOM_XDNDFINISHED,
  ATOM_XDNDACTIONCOPY,
  ATOM_XDNDTYPELIST,
  ATOM_DROPTYPE,  // not interned: the accepted drop type while a drag is accepted
  ATOM_PRIMARY,
  ATOM_CLIPBOARD,
  ATOM_TARGETS,
  ATOM_XCLIP_OUT,
  ATOM_TEXT_PLAIN,
  ATOM_UTF8_STRING,
  ATOM_IMAGE_PNG,
  ATOM_INCR,
  ATOM_TEXT_URI_LIST,
  ATOM_COUNT
};

// Qualifier key states of a window, in this order.
enum QualifierKey : int {
  QK_CONTROL_L,
  QK_CONTROL_R,
  QK_ALT_L,
  QK_ALT_R,
  QK_SHIFT_L,
  QK_SHIFT_R,
  QK_SUPER_L,
  QK_SUPER_R,
  QK_COUNT
};

struct DisplayWindow {
  // The display the record belongs to, as the display library handed it
  // over: the built-in back end's operations get the record as their
  // window handle and reach their display through it.
  void* owner;
  ScreenConnection* connection;
  ::Display* dpy;  // null while the window is closed
  Visual* visual;
  int screen;
  Window window;
  Window root;
  GC gc;
  XIC inputContext;  // made by the first character key, see InputContextOf
  bool inputContextTried;
  unsigned long shapeRegion;  // XFixes region, 0 none
  int depth;
  // An alpha-transparent display's copy of its alpha plane and the colour
  // bitmap its premultiplied image is put to the window from; null else.
  Bitmap* alphaPlane;
  Bitmap* alphaBitmap;
  int refreshNeeded;
  // Puts that showed the whole window with no video cut out: an exposure
  // that came before one is shown by it.
  unsigned wholePuts;
  Atom atoms[ATOM_COUNT];
  Window dragSource;

  // Per-pass input state of the event pump.
  int closeRequested;
  int lastKeyCode;       // -1 none
  int fullScreenToggle;  // -1 none, 1 to full screen, 0 to a window
  int qualifierKeys[QK_COUNT];
  int resizePending, newWidth, newHeight;
  int moving, sizing;
  int pressRootX, pressRootY;
  int pressDisplayX, pressDisplayY;
  int edgeCode;
  int startLeft, startTop, startRight, startBottom;
  int grabOffsetX, grabOffsetY;
  int buttonGrab;  // the pump grabbed the pointer for a press
  // The buttons held down (bit n - 1 for button n; wheel notches never
  // count): the pointer stays grabbed until the last is up. Of those, the
  // ones whose press reached the script: only their releases do.
  unsigned buttonsHeld;
  unsigned buttonsPosted;
  unsigned buttonPressPass;  // the pump pass that took the last press

  Cursor currentPointer;  // the cursor last defined, 0 = the default
  Cursor regionPointer;   // a drag or size region's pointer showing, 0 none
  int pointerHidden;
  int grabActive;      // full-screen keyboard and pointer grab
  int screenSaverOff;  // this window holds the screen saver suspended
  // The window's clipboard offer, transfers and drops while it is open
  // (a `new` ClipboardWindow; null while closed).
  ClipboardWindow* clipboard;
  // A full-screen window that switched its monitor's mode keeps the mode
  // to go back to when it closes.
  int modeSwitched;
  int modeMonitor;
  SavedScreenMode savedMode;
  // The window's parent: the root, or the frame of a window manager that
  // reparented it (its configurations are then relative to the frame).
  Window parent;
  // The sizes the player asked the window to take (oldest first, the last
  // the newest request) while the newest is not yet reported back, the X
  // serial of that request, and the size the window was last reported to
  // have. A window manager may still report an older one late: that is no
  // resize by the user.
  static constexpr int kAskedSizes = 4;
  int askedWidth[kAskedSizes], askedHeight[kAskedSizes];
  int askedCount;
  unsigned long askedSerial;
  int knownWidth, knownHeight;
  // The X serial of the player's last show or hide request of the window (0
  // none since it opened): a map or unmap notification the server made
  // before it is older than the state that request set. Without a window
  // manager the player maps or unmaps the window itself, and the
  // notification of that request (its serial and event type; 0 none) only
  // echoes it.
  unsigned long showHideSerial;
  unsigned long echoSerial;
  int echoType;
};

// Whether the server made an event of `serial` before the request of
// `request` (0: no request, nothing is older).
bool MadeBefore(unsigned long serial, unsigned long request);

// The player asks the window to take width x height with the request of
// `serial` (0 for the size it is made with).
void NoteAskedWindowSize(DisplayWindow* w, int width, int height, unsigned long serial);
// How a configure notification of the window's size counts.
enum class ReportedSize {
  kStale,  // made before the player's newest size request: its size and place are old
  kAsked,  // a size the player asked for (the newest, or one before it not yet answered)
  kOther,  // a size of somebody else's (the user's, or the window manager's own)
};
ReportedSize ClassifyReportedSize(DisplayWindow* w, int width, int height, unsigned long serial);

// The player asks to show or hide the window with the requests from
// `serial` on; `echoSerial` is the request that maps or unmaps the window
// itself (0 when a window manager does it) and `echoType` the notification
// it brings (MapNotify or UnmapNotify).
void NoteShowHideRequest(DisplayWindow* w, unsigned long serial, unsigned long echoSerial, int echoType);
// How a map or unmap notification (`type`, `serial`) of the window counts.
enum class MapChange {
  kStale,  // made before the player's last show or hide request: the window has moved on since
  kEcho,   // the window's own answer to that request, which set the state already
  kOther,  // somebody's minimise or restore (a window manager's or a user's), or the open's map
};
MapChange ClassifyMapChange(DisplayWindow* w, int type, unsigned long serial);

// Monitor geometry in root coordinates, and the RandR output that shows it
// (0 for the whole screen of a server without one); monitors are equal by
// their geometry.
struct MonitorRect {
  int x, y, width, height;
  unsigned long output = 0;
  bool operator==(const MonitorRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// Left, top, left + right, top + bottom of the window's frame from
// "_NET_FRAME_EXTENTS"; all 0 without it.
void ReadFrameExtents(::Display* dpy, Window window, int* left, int* top, int* horizontal, int* vertical);

// Suspends the screen saver while at least one "disableblanker" display is
// open and resumes it when the last one closes.
void SetScreenSaverEnabled(DisplayWindow* record, int enable);
// Number of windows holding the screen saver suspended.
int ScreenSaverHolds();

// Window icons: ARGB images that replace the built-in icon of the same size
// in "_NET_WM_ICON" (other sizes are left out; of two icons of one size the
// first in the list is shown). The display library hands its icon list here
// before windows open.
struct WindowIcon {
  int width, height;
  std::vector<uint32_t> pixels;
  int flags = 0;  // 1: the applet flagged the icon's slot; 2: a slot of the second set
};
void SetWindowIcons(const std::vector<WindowIcon>& icons);
// The "_NET_WM_ICON" array: five images {width, height, pixels}, made anew
// by each call.
std::vector<unsigned long> WindowIconArray();
// Sets `property` ("_NET_WM_ICON") of `window` to the words of
// WindowIconArray(), sent a piece at a time: made on the way for the first
// window, made once and kept for the ones after it.
void StoreWindowIcon(::Display* dpy, Window window, Atom property);

// The clip of a window area `width` x `height`: everything but the union of
// the video rectangles shifted by (offsetX, offsetY). Null when there are
// no rectangles; the caller destroys the region.
Region MakeVideoClipRegion(int width, int height, const XRectangle* rects, int count, int offsetX,
                           int offsetY);

}  // namespace qz
