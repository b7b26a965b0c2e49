#include "display/x11/x11_event_pump.h"

#include <X11/XKBlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstring>

#include "base/event_types.h"
#include "display/display.h"
#include "platform/linux/systime.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/event_sources.h"
#include "platform/x11/screen_connection.h"
#include "platform/x11/x11_clipboard.h"
#include "display/x11/x11_backend_state.h"
#include "display/x11/x11_window.h"
#include "runtime/event_queue.h"

namespace qz {

namespace {

// Set for the passes of DiscardX11Input: keys, buttons and pointer motion
// go unseen.
bool g_discardingInput = false;

// The pump passes made, the current one's number: a press is taken in one
// pass and its release in a later one (see ReleaseOfThisPass).
unsigned g_pass = 0;

struct KeyRow {
  unsigned long keysym;
  int code;
  int raw;
};

// Keysyms with codes of their own. Rows whose raw code differs from the key
// code (the keypad) are character keys; the others are special keys.
const KeyRow kKeyTable[] = {
    {XK_BackSpace, 271, 271},
    {XK_Tab, 272, 272},
    {XK_Return, 274, 274},
    {XK_KP_Enter, 273, 273},
    {XK_Escape, 275, 275},
    {XK_Delete, 277, 277},
    {XK_Up, 256, 256},
    {XK_Down, 257, 257},
    {XK_Right, 258, 258},
    {XK_Left, 259, 259},
    {XK_Help, 260, 260},
    {XK_Insert, 280, 280},
    {XK_Page_Up, 283, 283},
    {XK_Page_Down, 284, 284},
    {XK_Print, 285, 285},
    {XK_Pause, 286, 286},
    {XK_Begin, 281, 281},
    // Home is the key the name "HOME" stands for; it posts that code too.
    {XK_Home, 281, 281},
    {XK_End, 282, 282},
    {XK_F1, 261, 261},
    {XK_F2, 262, 262},
    {XK_F3, 263, 263},
    {XK_F4, 264, 264},
    {XK_F5, 265, 265},
    {XK_F6, 266, 266},
    {XK_F7, 267, 267},
    {XK_F8, 268, 268},
    {XK_F9, 269, 269},
    {XK_F10, 270, 270},
    {XK_F11, 278, 278},
    {XK_F12, 279, 279},
    {XK_F13, 287, 287},
    {XK_F14, 288, 288},
    {XK_F15, 289, 289},
    {XK_F16, 290, 290},
    {XK_KP_Separator, 44, 304},
    {XK_KP_Add, 43, 302},
    {XK_KP_Subtract, 45, 303},
    {XK_KP_Multiply, 42, 301},
    {XK_KP_Divide, 47, 305},
    // The keypad's decimal key: the name "NPDEC" is its raw code.
    {XK_KP_Decimal, 46, 304},
    {XK_KP_0, 48, 291},
    {XK_KP_1, 49, 292},
    {XK_KP_2, 50, 293},
    {XK_KP_3, 51, 294},
    {XK_KP_4, 52, 295},
    {XK_KP_5, 53, 296},
    {XK_KP_6, 54, 297},
    {XK_KP_7, 55, 298},
    {XK_KP_8, 56, 299},
    {XK_KP_9, 57, 300},
};

const KeyRow* FindKey(unsigned long keysym) {
  for (const KeyRow& r : kKeyTable) {
    if (r.keysym == keysym) return &r;
  }
  return nullptr;
}

// Qualifier keysym -> {raw code, qualifier slot, modifier bit}.
struct QualifierRow {
  unsigned long keysym;
  int raw;
  int slot;
  uint32_t modifier;
};
const QualifierRow kQualifiers[] = {
    {XK_Shift_L, 306, QK_SHIFT_L, 1},
    {XK_Shift_R, 307, QK_SHIFT_R, 2},
    {XK_Alt_L, 308, QK_ALT_L, 4},
    {XK_Alt_R, 309, QK_ALT_R, 8},
    {XK_ISO_Level3_Shift, 309, QK_ALT_R, 8},
    {XK_Super_L, 310, QK_SUPER_L, 64},
    {XK_Super_R, 311, QK_SUPER_R, 128},
    {XK_Control_L, 312, QK_CONTROL_L, 16},
    {XK_Control_R, 313, QK_CONTROL_R, 32},
};

Display* DisplayOfEvent(ScreenConnection* sc, Window window) {
  for (Display* d = g_x11.pumpHooks.firstDisplay ? g_x11.pumpHooks.firstDisplay() : nullptr; d;
       d = NextDisplay(d)) {
    DisplayWindow* w = WindowOf(d);
    if (w && w->dpy && w->connection == sc && w->window == window) return d;
  }
  return nullptr;
}

void Post(Display* d, int type, uint32_t a, uint32_t b, uint32_t c) { PostEvent(d, type, a, b, c, 0); }

// A raw key event with the qualifiers held as it happened.
void PostRawKey(Display* d, int down, int raw) {
  Post(d, 29, static_cast<uint32_t>(down), kRawKeyQualifiersKnown | Shared(d->input.qualifiers).load(),
       static_cast<uint32_t>(raw));
}

void UpdateModifiers(Display* d, DisplayWindow* w) {
  uint32_t m = 0;
  for (const QualifierRow& q : kQualifiers) {
    if (w->qualifierKeys[q.slot]) m |= q.modifier;
  }
  Shared(d->input.qualifiers).store(m);
}

bool ControlHeld(const DisplayWindow* w) {
  return w->qualifierKeys[QK_CONTROL_L] || w->qualifierKeys[QK_CONTROL_R];
}
bool AltHeld(const DisplayWindow* w) { return w->qualifierKeys[QK_ALT_L] || w->qualifierKeys[QK_ALT_R]; }

// The window's input context, made on its first character key: opening the
// input method parses the locale's Compose table, a cost applets that never
// read characters should not pay at start-up. A window that gets keys has
// the focus, so the new context takes it at once.
XIC InputContextOf(DisplayWindow* w) {
  if (!w->inputContextTried) {
    w->inputContextTried = true;
    if (XIM im = InputMethod(w->connection)) {
      w->inputContext =
          XCreateIC(im, XNInputStyle, 0x0408L, XNClientWindow, w->window, XNFocusWindow, w->window, nullptr);
      if (w->inputContext) XSetICFocus(w->inputContext);
    }
  }
  return w->inputContext;
}

// ---- the keys held down ------------------------------------------------------
//
// A key's press decides what the key is until it is let go, for the applet
// as a whole: the record of each physical key (by X key code, per server)
// keeps what its press posted and set and the display that posted it, and
// outlives focus changes and windows made anew. Its repeats post the press's
// key events again while that display keeps the focus; its release posts
// the releases of what the press posted on that display, whichever of the
// applet's windows the server hands it to.

HeldKey* KeyOf(ScreenConnection* sc, unsigned keycode) { return &sc->heldKeys[keycode & 0xFF]; }

Display* PressDisplay(const HeldKey& key) { return static_cast<Display*>(key.display); }

// Whether another key whose press `d` posted, and whose states are still
// set, gave the raw code `raw`, the key code `code` or the qualifier slot +
// 1 `qualifier` (0 asks for none): two keys may give one code, and the
// first let go leaves it held.
bool HeldElsewhere(const Display* d, int raw, int code, int qualifier) {
  for (ScreenConnection* sc = FirstScreenConnection(); sc; sc = sc->next) {
    for (const HeldKey& k : sc->heldKeys) {
      if (k.state != 1 || !k.live || k.display != d) continue;
      if ((raw && k.raw == raw) || (code && k.code == code) || (qualifier && k.qualifier == qualifier))
        return true;
    }
  }
  return false;
}

// Ends the press of a key: clears what it set on its display (unless the
// focus left that display since, which cleared it) and, when `post`, posts
// there the releases of what it posted. A press no display posted, or one
// whose display has closed since, sets and posts nothing.
void EndPress(HeldKey* key, bool post) {
  const HeldKey was = *key;
  *key = HeldKey{};
  if (was.state != 1) return;
  Display* d = PressDisplay(was);
  DisplayWindow* w = WindowOf(d);
  if (!w || !w->dpy) return;
  if (was.live) {
    if (was.qualifier && !HeldElsewhere(d, 0, 0, was.qualifier)) {
      w->qualifierKeys[was.qualifier - 1] = 0;
      UpdateModifiers(d, w);
    }
    if (was.raw && !HeldElsewhere(d, was.raw, 0, 0))
      Shared(d->input.keyState[kKeyCodeCount + was.raw]).store(uint8_t{0});
    if (was.code && !HeldElsewhere(d, 0, was.code, 0)) Shared(d->input.keyState[was.code]).store(uint8_t{0});
  }
  if (!post) return;
  if (was.raw) PostRawKey(d, 0, was.raw);
  if (was.code) Post(d, 3, 0, 0, static_cast<uint32_t>(was.code));
}

// The keyboard's state as a window of the applet gains the focus or the
// pointer (`keys`, one bit per key code): a key no longer held was let go
// while the focus was elsewhere, and its press ends as its release would
// have ended it (posting its releases when `post`); a key held whose press
// the applet never saw went down elsewhere (in a requester's dialog, in
// another program, before the focus came), and neither its repeats nor its
// release post anything.
void TakeKeyboardState(ScreenConnection* sc, const char keys[32], bool post) {
  for (unsigned code = 8; code < 256; ++code) {
    HeldKey* key = KeyOf(sc, code);
    const bool down = (keys[code / 8] & (1 << (code % 8))) != 0;
    if (!down && key->state != 0) EndPress(key, post);
    if (down && key->state == 0) key->state = 2;
  }
}

// The key of a press, translated by the qualifiers held as it goes down:
// its raw code and its key code, 0 for none.
void TranslatePress(XKeyEvent* ev, unsigned long keysym, const KeyRow* row, int* raw, int* code) {
  // Round 1: the raw key.
  *raw = 0;
  if (row) {
    *raw = row->raw;
  } else if (keysym == XK_space) {
    *raw = 276;
  } else if (keysym < 0x100) {
    KeySym plain = XLookupKeysym(ev, 0);
    if (plain >= 'a' && plain <= 'z') plain -= 32;
    if ((plain >= '0' && plain <= '9') || (plain >= 'A' && plain <= 'Z')) *raw = static_cast<int>(plain);
  }
  // Round 2: the translated key.
  *code = 0;
  if (row) {
    *code = row->code;
  } else if (keysym == XK_space) {
    *code = 276;
  } else if (keysym < 0x100) {
    *code = static_cast<int>(keysym);
  }
}

// The translated key event of a press, a repeat or a release.
void PostKeyCode(Display* d, DisplayWindow* w, int down, int code, bool* quit) {
  if (ControlHeld(w) && code == 'c' && g_platform.ctrlCQuit.load()) *quit = true;
  w->lastKeyCode = code;
  Post(d, 3, static_cast<uint32_t>(down), 0, static_cast<uint32_t>(code));
}

// A key let go, on any window of the connection: the release of its press.
void HandleKeyRelease(ScreenConnection* sc, XKeyEvent* ev, bool* quit) {
  HeldKey* key = KeyOf(sc, ev->keycode);
  Display* d = key->state == 1 ? PressDisplay(*key) : nullptr;
  DisplayWindow* w = d ? WindowOf(d) : nullptr;
  if (w && w->dpy && key->code) {
    if (ControlHeld(w) && key->code == 'c' && g_platform.ctrlCQuit.load()) *quit = true;
    w->lastKeyCode = key->code;
    if (key->code == 274 && AltHeld(w) && !(d->flags & DISPF_NOMODESWITCH) && g_x11.pumpHooks.switchMode)
      w->fullScreenToggle = d->fullScreen ? 0 : 1;
  }
  EndPress(key, true);
}

// A key pressed on the display's window: a new press, or a repeat of one
// held (further presses with no release between them: the connection's
// detectable repeat, or the releases paired away). A repeat posts the
// press's key events again, and types the character the qualifiers held
// now give, only while the press's display has kept the focus since.
void HandleKeyPress(Display* d, DisplayWindow* w, XKeyEvent* ev, bool* quit) {
  // Key code 0 is the input method's own press that brings the text of a
  // finished compose sequence: no key.
  HeldKey* key = ev->keycode != 0 ? KeyOf(w->connection, ev->keycode) : nullptr;
  if (key && key->state == 2) return;
  char buffer[10];
  KeySym keysym = NoSymbol;
  XLookupString(ev, buffer, sizeof buffer, &keysym, nullptr);
  const KeyRow* row = FindKey(keysym);
  if (key && key->state == 1) {
    if (!key->live || PressDisplay(*key) != d || key->qualifier) return;
    if (key->raw) PostRawKey(d, 1, key->raw);
    if (key->code) PostKeyCode(d, w, 1, key->code, quit);
  } else {
    if (key) *key = HeldKey{1, true, 0, 0, 0, g_pass, d};
    for (const QualifierRow& q : kQualifiers) {
      if (q.keysym == keysym) {
        if (key) {
          key->qualifier = static_cast<unsigned char>(q.slot + 1);
          key->raw = static_cast<short>(q.raw);
        }
        w->qualifierKeys[q.slot] = 1;
        UpdateModifiers(d, w);
        Shared(d->input.keyState[kKeyCodeCount + q.raw]).store(uint8_t{1});
        PostRawKey(d, 1, q.raw);
        return;
      }
    }
    int raw = 0, code = 0;
    TranslatePress(ev, keysym, row, &raw, &code);
    if (key) {
      key->raw = static_cast<short>(raw);
      key->code = static_cast<short>(code);
    }
    if (raw) {
      Shared(d->input.keyState[kKeyCodeCount + raw]).store(uint8_t{1});
      PostRawKey(d, 1, raw);
    }
    if (code) {
      Shared(d->input.keyState[code]).store(uint8_t{1});
      PostKeyCode(d, w, 1, code, quit);
    }
  }
  // Characters: every key but the special keys of the table (and the
  // qualifiers, handled above). Keys the table does not know, the euro sign
  // or a Cyrillic or Greek letter among them, are character keys too; keys
  // that yield no character get none from the input method. Space goes
  // through the input method like the others: it finishes a dead key that
  // waits (dead acute and Space give the apostrophe), and gives itself when
  // none waits.
  bool characterKey = row ? (row->raw != row->code) : true;
  XIC ic = characterKey ? InputContextOf(w) : nullptr;
  if (ic) {
    XEvent copy;
    std::memcpy(&copy, ev, sizeof(XKeyEvent));
    if (XFilterEvent(&copy, None)) return;
    wchar_t text[16];
    Status status;
    int n = XwcLookupString(ic, ev, text, 16, nullptr, &status);
    for (int i = 0; i < n && i < 16; ++i) {
      if (static_cast<uint32_t>(text[i]) > 31) Post(d, 28, 0, 0, static_cast<uint32_t>(text[i]));
    }
  }
}

bool InRegion(const DisplayRegion& r, int x, int y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The pointer of the event pump is in window positions, the regions in
// picture positions: a scaled display shows each region over the window
// pixels whose picture pixel lies in it, which is the region's edges
// scaled up and rounded up.
int ShownEdge(int at, int pictureSize, int shownSize) {
  return static_cast<int>((static_cast<int64_t>(at) * shownSize + pictureSize - 1) / pictureSize);
}

DisplayRegion ShownRegion(const Display* d, const DisplayRegion& r) {
  if (!DisplayScaled(d) || d->width < 1 || d->height < 1) return r;
  const int left = ShownEdge(r.x, d->width, d->scaleWidth), top = ShownEdge(r.y, d->height, d->scaleHeight);
  const int right = ShownEdge(r.x + r.width, d->width, d->scaleWidth),
            bottom = ShownEdge(r.y + r.height, d->height, d->scaleHeight);
  return DisplayRegion{r.type, left, top, right > left ? right - left : 1, bottom > top ? bottom - top : 1};
}

bool InDragRegion(const Display* d, int x, int y) {
  for (int i = 0; i < d->dragRegionCount; ++i) {
    if (InRegion(ShownRegion(d, d->dragRegions[i]), x, y)) return true;
  }
  return false;
}

// The first size region under (x, y) that lies on an edge of the picture
// as the window shows it: the region there and its edge code, or false.
bool SizeRegionAt(const Display* d, int x, int y, DisplayRegion* shown, int* code) {
  for (int i = 0; i < d->sizeRegionCount; ++i) {
    const DisplayRegion r = ShownRegion(d, d->sizeRegions[i]);
    if (!InRegion(r, x, y)) continue;
    int c = SizeRegionEdgeCode(r, DisplayShownWidth(d), DisplayShownHeight(d));
    if (c == 8) continue;
    *shown = r;
    *code = c;
    return true;
  }
  return false;
}

void StartSizing(Display* d, DisplayWindow* w, const DisplayRegion& r, int code, int px, int py) {
  int right = r.x + r.width - 1, bottom = r.y + r.height - 1;
  w->edgeCode = code;
  w->grabOffsetX = 0;
  w->grabOffsetY = 0;
  switch (code) {
    case 0:
      w->grabOffsetX = px;
      w->grabOffsetY = py;
      break;
    case 1:
      w->grabOffsetX = px;
      w->grabOffsetY = bottom - py;
      break;
    case 2:
      w->grabOffsetX = right - px;
      w->grabOffsetY = py;
      break;
    case 3:
      w->grabOffsetX = right - px;
      w->grabOffsetY = bottom - py;
      break;
    case 4: w->grabOffsetX = px; break;
    case 5: w->grabOffsetX = right - px; break;
    case 6: w->grabOffsetY = py; break;
    default: w->grabOffsetY = bottom - py; break;
  }
  w->startLeft = d->x;
  w->startTop = d->y;
  w->startRight = d->x + DisplayWindowWidth(d) - 1;
  w->startBottom = d->y + DisplayWindowHeight(d) - 1;
  w->sizing = 1;
  w->resizePending = 1;
  // Until the window reports a new size the display keeps its own: a press
  // that never moves resizes nothing.
  w->newWidth = DisplayWindowWidth(d);
  w->newHeight = DisplayWindowHeight(d);
  if (w->shapeRegion && OptLibHandle(OptLib::Xfixes)) {
    // While the user sizes a shaped window it takes the plain rectangle.
    XRectangle all{0, 0, 16000, 16000};
    auto create = OptFunction<decltype(&XFixesCreateRegion)>(OPT_XFixesCreateRegion);
    auto set = OptFunction<decltype(&XFixesSetWindowShapeRegion)>(OPT_XFixesSetWindowShapeRegion);
    auto destroy = OptFunction<decltype(&XFixesDestroyRegion)>(OPT_XFixesDestroyRegion);
    if (create && set && destroy) {
      XserverRegion region = create(w->dpy, &all, 1);
      set(w->dpy, w->window, ShapeBounding, 0, 0, region);
      set(w->dpy, w->window, ShapeInput, 0, 0, region);
      destroy(w->dpy, region);
    }
  }
}

// The bit of a button in the held masks; 0 for the wheel's notches
// (buttons 4 to 7: a press and its release at once), which never count as
// held.
unsigned ButtonBit(unsigned button) {
  if (button >= 4 && button <= 7) return 0;
  return button >= 1 && button <= 32 ? 1u << (button - 1) : 0;
}

// The script's down flag of a button, or null for one it has none of.
int32_t* ButtonState(Display* d, unsigned button) {
  switch (button) {
    case 1: return &d->input.mouseLeft;
    case 2: return &d->input.mouseMid;
    case 3: return &d->input.mouseRight;
    default: return nullptr;
  }
}

// The pointer stays the window's from the first button pressed over it to
// the last let go, so that every release comes to the window that saw its
// press, inside it or out.
void TrackHeldButtons(DisplayWindow* w, unsigned bit, bool press) {
  const unsigned was = w->buttonsHeld;
  w->buttonsHeld = press ? was | bit : was & ~bit;
  if (w->grabActive) return;
  if (!was && w->buttonsHeld && !w->buttonGrab) {
    XGrabPointer(w->dpy, w->window, False,
                 ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ButtonMotionMask, GrabModeAsync,
                 GrabModeAsync, None, None, CurrentTime);
    w->buttonGrab = 1;
  } else if (was && !w->buttonsHeld && w->buttonGrab) {
    XUngrabPointer(w->dpy, CurrentTime);
    w->buttonGrab = 0;
  }
}

// Ends the press of a held button and clears its state: true when the
// press reached the script, whose release then does too.
bool EndButtonPress(Display* d, DisplayWindow* w, unsigned button) {
  const unsigned bit = ButtonBit(button);
  TrackHeldButtons(w, bit, false);
  if (!(w->buttonsPosted & bit)) return false;
  w->buttonsPosted &= ~bit;
  if (int32_t* state = ButtonState(d, button)) Shared(*state).store(0);
  return true;
}

// Another display on `w`'s connection whose window holds a button down.
Display* ButtonHolder(const DisplayWindow* w) {
  for (Display* d = g_x11.pumpHooks.firstDisplay ? g_x11.pumpHooks.firstDisplay() : nullptr; d;
       d = NextDisplay(d)) {
    const DisplayWindow* o = WindowOf(d);
    if (o && o != w && o->dpy && o->connection == w->connection && o->buttonsHeld) return d;
  }
  return nullptr;
}

void HandleButton(Display* d, DisplayWindow* w, XButtonEvent* ev) {
  // The pointer is the window's that holds a button. Until its grab
  // reaches the server, the server's own grab of the press hands the
  // applet's other windows what happens over them: that goes to the
  // holder, at its place in the holder's window.
  if (!w->buttonsHeld) {
    if (Display* holder = ButtonHolder(w)) {
      DisplayWindow* hw = WindowOf(holder);
      XButtonEvent moved = *ev;
      Window child = 0;
      XTranslateCoordinates(hw->dpy, hw->root, hw->window, ev->x_root, ev->y_root, &moved.x, &moved.y,
                            &child);
      moved.window = hw->window;
      HandleButton(holder, hw, &moved);
      return;
    }
  }
  bool press = ev->type == ButtonPress;
  const unsigned bit = ButtonBit(ev->button);
  // A release of a press this window never saw ends nothing of it.
  if (!press && (!bit || !(w->buttonsHeld & bit))) return;
  // A press in a drag region of a borderless display moves the window, one
  // in a size region of a sizeable one sizes it, instead of reaching the
  // script.
  if (press && ev->button == 1 && !w->moving && !w->sizing && (d->flags & DISPF_BORDERLESS)) {
    int px = ev->x - d->drawOffsetX, py = ev->y - d->drawOffsetY;
    w->pressRootX = ev->x_root;
    w->pressRootY = ev->y_root;
    if (!(d->flags & DISPF_FIXED) && InDragRegion(d, px, py)) {
      w->pressDisplayX = d->x;
      w->pressDisplayY = d->y;
      w->moving = 1;
    }
    int code = 8;
    DisplayRegion shown{};
    if (!w->moving && (d->flags & DISPF_SIZEABLE) && SizeRegionAt(d, px, py, &shown, &code))
      StartSizing(d, w, shown, code, px, py);
  }
  uint32_t x = static_cast<uint32_t>(ev->x - d->drawOffsetX),
           y = static_cast<uint32_t>(ev->y - d->drawOffsetY);
  if (!press) {
    // The release of the button that moves or sizes the window ends that.
    if (ev->button == 1 && (w->moving || w->sizing)) {
      TrackHeldButtons(w, bit, false);
      if (w->moving) w->refreshNeeded = 1;
      w->moving = w->sizing = 0;
      return;
    }
    if (!EndButtonPress(d, w, ev->button)) return;
    Post(d, ev->button == 1 ? 1 : ev->button == 3 ? 2 : 16, x, y, 0);
    return;
  }
  TrackHeldButtons(w, bit, true);
  if (bit) w->buttonPressPass = g_pass;
  if (w->moving || w->sizing) return;
  switch (ev->button) {
    case 1:
    case 2:
    case 3:
      w->buttonsPosted |= bit;
      Shared(*ButtonState(d, ev->button)).store(1);
      Post(d, ev->button == 1 ? 1 : ev->button == 3 ? 2 : 16, x, y, 1);
      break;
    case 4: Post(d, 11, x, y, 0); break;
    case 5: Post(d, 12, x, y, 0); break;
    default: break;
  }
}

// Shows the pointer of the region under (x, y) of a borderless display: the
// move pointer over a drag region, an edge's pointer over a size region;
// off the regions the window's own pointer comes back.
void ShowRegionPointer(ScreenConnection* sc, Display* d, DisplayWindow* w, int x, int y) {
  Cursor want = 0;
  if (!(d->flags & DISPF_FIXED) && InDragRegion(d, x, y)) want = ConnectionPointer(sc, POINTER_MOVE);
  int code = 8;
  DisplayRegion shown{};
  if ((d->flags & DISPF_SIZEABLE) && SizeRegionAt(d, x, y, &shown, &code)) want = ConnectionPointer(sc, code);
  if (want == w->regionPointer) return;
  // Leaving the regions restores the script's pointer, or keeps it hidden.
  XDefineCursor(
      w->dpy, w->window,
      want ? want : (w->pointerHidden ? ConnectionPointer(sc, POINTER_INVISIBLE) : w->currentPointer));
  w->regionPointer = want;
}

void HandleMotion(ScreenConnection* sc, Display* d, DisplayWindow* w, XMotionEvent* ev) {
  if (w->moving || w->sizing) {
    // Only the newest position counts while the window follows the pointer.
    XEvent skipped;
    while (XCheckTypedEvent(w->dpy, MotionNotify, &skipped)) {}
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    if (XQueryPointer(w->dpy, w->root, &root, &child, &rx, &ry, &wx, &wy, &mask)) {
      if (w->moving) {
        XMoveWindow(w->dpy, w->window, w->pressDisplayX + rx - w->pressRootX,
                    w->pressDisplayY + ry - w->pressRootY);
      } else {
        int left = w->startLeft, top = w->startTop, right = w->startRight, bottom = w->startBottom;
        int code = w->edgeCode;
        if (code == 2 || code == 3 || code == 5) right = rx + w->grabOffsetX;
        if (code == 0 || code == 1 || code == 4) left = rx - w->grabOffsetX;
        if (code == 1 || code == 3 || code == 7) bottom = ry + w->grabOffsetY;
        if (code == 0 || code == 2 || code == 6) top = ry - w->grabOffsetY;
        int x = left < right ? left : right, y = top < bottom ? top : bottom;
        int width = (left < right ? right - left : left - right) + 1;
        int height = (top < bottom ? bottom - top : top - bottom) + 1;
        XMoveResizeWindow(w->dpy, w->window, x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
      }
    }
  } else if (d->flags & DISPF_BORDERLESS) {
    ShowRegionPointer(sc, d, w, ev->x - d->drawOffsetX, ev->y - d->drawOffsetY);
  }
  Shared(d->input.lastMouseX).store(ev->x - d->drawOffsetX);
  Shared(d->input.lastMouseY).store(ev->y - d->drawOffsetY);
  Shared(d->input.pointerMovedTime).store(GetTimeSeconds());
  Shared(d->input.pointerMoved).store(1u);
}

void TakeFrameExtents(Display* d, DisplayWindow* w) {
  if (d->flags & DISPF_BORDERLESS) return;
  int l = 0, t = 0, h = 0, v = 0;
  ReadFrameExtents(w->dpy, w->window, &l, &t, &h, &v);
  if (!(l | t | h | v)) return;
  const bool changed = l != d->borderLeft || t != d->borderTop || h != d->borderWidth || v != d->borderHeight;
  d->borderLeft = l;
  d->borderTop = t;
  d->borderWidth = h;
  d->borderHeight = v;
  d->bordersKnown = 1;
  // A window placed by a special position with a frame guessed wrong (the
  // window manager answered the measurement too late) takes its place again.
  // The announcement answers that placement: a later change of the frame
  // moves only a window placed by a special position again since.
  if (changed && g_x11.pumpHooks.placeWithFrame) g_x11.pumpHooks.placeWithFrame(d);
  d->placedX = d->placedY = 0;
}

// The window's new place and size. The position stored is the frame's on
// the root: a window manager that reparented the window reports the real
// configuration relative to its frame, and tells the root position in a
// synthetic one; the real one's position is then asked of the server.
void HandleConfigure(Display* d, DisplayWindow* w, XConfigureEvent* ev) {
  if (d->fullScreen || ev->window != w->window) return;
  // A report made before the player's newest size request tells a place
  // and size the window no longer has; a size the player asked for is none
  // the user gave it (a window manager may report an earlier one late).
  const ReportedSize reported = ClassifyReportedSize(w, ev->width, ev->height, ev->serial);
  if (reported == ReportedSize::kStale) return;
  int rootX = ev->x, rootY = ev->y;
  bool placed = true;
  if (!ev->send_event && w->parent != 0 && w->parent != w->root) {
    Window child = 0;
    placed = XTranslateCoordinates(w->dpy, w->window, w->root, 0, 0, &rootX, &rootY, &child) != 0;
  }
  bool moved = false;
  if (placed) {
    const int x = rootX - d->borderLeft, y = rootY - d->borderTop;
    moved = x != d->x || y != d->y;
    d->x = x;
    d->y = y;
  }
  const bool asked = reported == ReportedSize::kAsked;
  if (!asked || w->resizePending) {
    w->newWidth = ev->width;
    w->newHeight = ev->height;
  }
  if (w->resizePending) return;
  if (!asked && (w->newWidth != DisplayWindowWidth(d) || w->newHeight != DisplayWindowHeight(d))) {
    w->resizePending = 1;
  } else if (moved) {
    // Only a change of place is a move: a restack, or the window manager's
    // answer to a resize that left the frame where it was, moves nothing.
    Post(d, 4, 0, 0, 0);
  }
}

// A map or unmap notification. One made before the script's last
// HideDisplay or ShowDisplay is older than the state that set, and the
// window has since been hidden or shown as asked; the one that only answers
// such a request changes nothing the request did not. Any other is a
// minimise or a restore by the window manager or the user (or the open's
// map): the display is minimised until its window is mapped again.
void HandleMapChange(Display* d, DisplayWindow* w, int type, unsigned long serial) {
  const MapChange change = ClassifyMapChange(w, type, serial);
  if (change == MapChange::kStale) return;
  const bool mapped = type == MapNotify;
  if (change == MapChange::kOther) {
    Post(d, mapped ? 10 : 9, 0, 0, 0);
    if (mapped && d->state == DISPSTATE_MINIMIZED) d->state = DISPSTATE_OPEN;
    if (!mapped && d->state == DISPSTATE_OPEN) d->state = DISPSTATE_MINIMIZED;
  }
  Shared(d->visibility).store(mapped ? 1u : 2u);
}

// An event of a window that is none of the displays': another program's
// window that a clipboard of this connection sends a large offer to in
// parts (its property deletions ask for the next part).
void HandleForeignEvent(ScreenConnection* sc, XEvent* ev) {
  for (Display* d = g_x11.pumpHooks.firstDisplay ? g_x11.pumpHooks.firstDisplay() : nullptr; d;
       d = NextDisplay(d)) {
    DisplayWindow* w = WindowOf(d);
    if (w && w->dpy && w->connection == sc && w->clipboard && HandleClipboardEvent(w->clipboard, ev)) return;
  }
}

// Input made while a modal requester is up goes unseen: no event, no key,
// button or pointer state. A key or button pressed before the requester
// opened and let go while it is up ends its press without a release: it
// no longer reads held, the pointer grab its press took is given back and
// a window drag ends.
bool DiscardedInput(Display* d, DisplayWindow* w, XEvent* ev) {
  switch (ev->type) {
    case KeyPress: {
      // The keys still count as held or let go, so that a key pressed now
      // and held on after the requester stays unseen, and one released now
      // (see HandleEvent) no longer reads held and is new when it goes
      // down again.
      HeldKey* key = ev->xkey.keycode != 0 ? KeyOf(w->connection, ev->xkey.keycode) : nullptr;
      if (key && key->state == 0) key->state = 2;
      return true;
    }
    case ButtonRelease:
      // A button let go now no longer reads held; the last one gives the
      // pointer grab back.
      if (ev->xbutton.button == 1 && (w->moving || w->sizing)) {
        if (w->moving) w->refreshNeeded = 1;
        w->moving = w->sizing = 0;
      }
      if (const unsigned bit = ButtonBit(ev->xbutton.button); bit && (w->buttonsHeld & bit))
        EndButtonPress(d, w, ev->xbutton.button);
      return true;
    case ButtonPress:
    case MotionNotify: return true;
    default: return false;
  }
}

void HandleEvent(ScreenConnection* sc, XEvent* ev, bool* quit) {
  // The keys held are the applet's: a release ends its press whichever
  // window of the connection it comes to (another display's, or one made
  // anew since, or one gone), and the keyboard's state after a focus gain
  // tells which keys went up or down while the focus was elsewhere. While
  // a requester is up the presses end without their releases.
  if (ev->type == KeyRelease) {
    if (g_discardingInput) {
      EndPress(KeyOf(sc, ev->xkey.keycode), false);
    } else {
      HandleKeyRelease(sc, &ev->xkey, quit);
    }
    return;
  }
  if (ev->type == KeymapNotify) {
    TakeKeyboardState(sc, ev->xkeymap.key_vector, !g_discardingInput);
    return;
  }
  Display* d = DisplayOfEvent(sc, ev->xany.window);
  if (!d) {
    HandleForeignEvent(sc, ev);
    return;
  }
  DisplayWindow* w = WindowOf(d);
  if (g_discardingInput && DiscardedInput(d, w, ev)) return;
  // Selection requests and transfers, and Xdnd drops, belong to the
  // window's clipboard.
  if (w->clipboard && HandleClipboardEvent(w->clipboard, ev)) return;
  switch (ev->type) {
    case KeyPress: HandleKeyPress(d, w, &ev->xkey, quit); break;
    case ButtonPress:
    case ButtonRelease: HandleButton(d, w, &ev->xbutton); break;
    case MotionNotify: HandleMotion(sc, d, w, &ev->xmotion); break;
    case FocusIn:
      if (w->inputContext) XSetICFocus(w->inputContext);
      if (ev->xfocus.mode == NotifyNormal) {
        Post(d, 8, 0, 0, 0);
        Shared(d->hasFocus).store(1u);
      }
      break;
    case FocusOut:
      if (w->inputContext) XUnsetICFocus(w->inputContext);
      if (ev->xfocus.mode == NotifyNormal) {
        Post(d, 6, 0, 0, 0);
        Shared(d->hasFocus).store(0u);
        LeaveHeldKeys(d);
      }
      break;
    case Expose:
      if (ev->xexpose.count != 0) break;
      if (w->resizePending && IsLeftButtonDown(w->dpy, w->window)) {
        FillWindowRect(d, ev->xexpose.x - d->drawOffsetX, ev->xexpose.y - d->drawOffsetY, ev->xexpose.width,
                       ev->xexpose.height, 0);
      } else {
        w->refreshNeeded = 1;
      }
      break;
    case UnmapNotify:
    case MapNotify: HandleMapChange(d, w, ev->type, ev->xany.serial); break;
    case ReparentNotify:
      if (ev->xreparent.window == w->window) w->parent = ev->xreparent.parent;
      break;
    case ConfigureNotify: HandleConfigure(d, w, &ev->xconfigure); break;
    case PropertyNotify:
      // A window manager announces the frame it put around the window
      // (on taking it, and again when it changes it); it is read then,
      // never waited for.
      if (ev->xproperty.state == PropertyNewValue && ev->xproperty.window == w->window &&
          ev->xproperty.atom == XInternAtom(w->dpy, "_NET_FRAME_EXTENTS", False))
        TakeFrameExtents(d, w);
      break;
    case ClientMessage:
      if (ev->xclient.format == 32 && w->atoms[ATOM_WM_DELETE_WINDOW] != 0 &&
          static_cast<Atom>(ev->xclient.data.l[0]) == w->atoms[ATOM_WM_DELETE_WINDOW]) {
        Post(d, 7, 0, 0, 0);
        w->closeRequested = 1;
      }
      break;
    default: break;
  }
}

// Whether `ev` lets go of a key or button whose press this pass took. The
// Wait and While commands read the held states between passes: a press
// and its release in one pass (a quick tap, or a script thread slow to
// pump) would never read held, so the release waits for the next pass.
bool ReleaseOfThisPass(ScreenConnection* sc, const XEvent* ev) {
  if (g_discardingInput) return false;
  if (ev->type == KeyRelease) {
    const HeldKey* key = KeyOf(sc, ev->xkey.keycode);
    return key->state == 1 && key->pressPass == g_pass;
  }
  if (ev->type != ButtonRelease || !ButtonBit(ev->xbutton.button)) return false;
  // The release may come to another window of the connection than the
  // press (see HandleButton).
  for (Display* d = g_x11.pumpHooks.firstDisplay ? g_x11.pumpHooks.firstDisplay() : nullptr; d;
       d = NextDisplay(d)) {
    const DisplayWindow* w = WindowOf(d);
    if (w && w->dpy && w->connection == sc && w->buttonsHeld && w->buttonPressPass == g_pass) return true;
  }
  return false;
}

// A pointer watch's message: the focused display on its connection hears
// that the pointer moved.
void PointerMovedOn(ScreenConnection* sc, void*) {
  for (Display* d = g_x11.pumpHooks.firstDisplay ? g_x11.pumpHooks.firstDisplay() : nullptr; d;
       d = NextDisplay(d)) {
    DisplayWindow* w = WindowOf(d);
    if (!Shared(d->hasFocus).load() || !w || !w->dpy || w->connection != sc) continue;
    Shared(d->input.pointerMovedTime).store(GetTimeSeconds());
    Shared(d->input.pointerMoved).store(1u);
    break;
  }
}

void DrainPipe() { ReadWakeupMessages(PointerMovedOn, nullptr); }

}  // namespace

int SizeRegionEdgeCode(const DisplayRegion& r, int width, int height) {
  int right = r.x + r.width - 1, bottom = r.y + r.height - 1;
  // A region lying wholly before or behind the display is no edge.
  if (right < 0 || bottom < 0 || r.x >= width || r.y >= height) return 8;
  bool top = r.y < 10;
  bool left = r.x < 10;
  bool bottomBand = bottom >= height - 10;
  bool rightBand = right >= width - 10;
  if (top && left) return 0;
  if (bottomBand && r.x < 11) return 1;
  if (top && rightBand) return 2;
  if (bottomBand && rightBand) return 3;
  if (left) return 4;
  if (rightBand) return 5;
  if (top) return 6;
  return 7;
}

void SetX11PumpHooks(const X11PumpHooks& hooks) { g_x11.pumpHooks = hooks; }
void SetPumpBudget(long microseconds) { g_x11.pumpBudget = microseconds; }

KeyTranslation TranslateKeysym(unsigned long keysym) {
  if (const KeyRow* r = FindKey(keysym)) return {r->code, r->raw};
  if (keysym == XK_space) return {276, 276};
  for (const QualifierRow& q : kQualifiers) {
    if (q.keysym == keysym) return {0, q.raw};
  }
  if (keysym < 0x100) return {static_cast<int>(keysym), 0};
  return {0, 0};
}

void RestoreHeldKeys(Display* display) {
  DisplayWindow* w = WindowOf(display);
  if (!w) return;
  for (int& q : w->qualifierKeys) q = 0;
  for (ScreenConnection* sc = FirstScreenConnection(); sc; sc = sc->next) {
    for (const HeldKey& k : sc->heldKeys) {
      if (k.state != 1 || !k.live || k.display != display) continue;
      if (k.qualifier) w->qualifierKeys[k.qualifier - 1] = 1;
      if (k.raw) Shared(display->input.keyState[kKeyCodeCount + k.raw]).store(uint8_t{1});
      if (k.code) Shared(display->input.keyState[k.code]).store(uint8_t{1});
    }
  }
  UpdateModifiers(display, w);
}

void LeaveHeldKeys(Display* display) {
  SharedClear(display->input.keyState);
  if (DisplayWindow* w = WindowOf(display)) {
    for (int& q : w->qualifierKeys) q = 0;
    UpdateModifiers(display, w);
  }
  for (ScreenConnection* sc = FirstScreenConnection(); sc; sc = sc->next) {
    for (HeldKey& k : sc->heldKeys) {
      if (k.display == display) k.live = false;
    }
  }
}

void DropHeldKeys(Display* display) {
  for (ScreenConnection* sc = FirstScreenConnection(); sc; sc = sc->next) {
    for (HeldKey& k : sc->heldKeys) {
      if (k.state == 1 && k.display == display) k = HeldKey{2, false, 0, 0, 0, 0, nullptr};
    }
  }
}

uint32_t GetNativeQualifiers(const Display* display) {
  uint32_t q = 0x80000000u;
  const DisplayWindow* w = WindowOf(display);
  if (!w) return q;
  if (w->qualifierKeys[QK_SHIFT_L]) q |= 0x00010000;
  if (w->qualifierKeys[QK_SHIFT_R]) q |= 0x00020000;
  if (w->qualifierKeys[QK_ALT_L]) q |= 0x00040000;
  if (w->qualifierKeys[QK_ALT_R]) q |= 0x00080000;
  if (w->qualifierKeys[QK_SUPER_L]) q |= 0x00100000;
  if (w->qualifierKeys[QK_SUPER_R]) q |= 0x00200000;
  if (w->qualifierKeys[QK_CONTROL_L]) q |= 0x00400000;
  if (w->qualifierKeys[QK_CONTROL_R]) q |= 0x00800000;
  return q;
}

int IsLeftButtonDown(::Display* dpy, Window window) {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  if (!XQueryPointer(dpy, window, &root, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
  return (mask & Button1Mask) ? 1 : 0;
}

int DiscardX11Input(VmState* vm, int* error) {
  g_discardingInput = true;
  const int result = HandleX11Events(vm, error);
  g_discardingInput = false;
  return result;
}

int HandleX11Events(VmState* vm, int* error) {
  *error = 0;
  DrainPipe();
  if (g_platform.reapFinishedChannels) g_platform.reapFinishedChannels(vm);
  if (g_platform.joystickPoll) g_platform.joystickPoll();
  Display* first = g_x11.pumpHooks.firstDisplay ? g_x11.pumpHooks.firstDisplay() : nullptr;
  for (Display* d = first; d; d = NextDisplay(d)) {
    if (DisplayWindow* w = WindowOf(d)) {
      w->closeRequested = 0;
      w->lastKeyCode = -1;
      w->fullScreenToggle = -1;
      w->refreshNeeded = 0;
    }
  }
  if (g_x11.pumpHooks.processAsyncRefreshes) g_x11.pumpHooks.processAsyncRefreshes(vm);
  bool quit = false;
  ++g_pass;
  SysTime start;
  GetMonotonicTime(&start);
  g_platform.moreXEventsPending.store(0);
  for (ScreenConnection* sc = FirstScreenConnection(); sc; sc = sc->next) {
    if (sc->lost.load()) continue;
    for (;;) {
      const bool queued = XPending(sc->display) > 0;
      if (!queued && !sc->haveHeldRelease) break;
      if (queued) {
        SysTime now;
        GetMonotonicTime(&now);
        SubTime(&now, &start);
        if (static_cast<long>(now.seconds) * 1000000L + static_cast<long>(now.micros) > g_x11.pumpBudget) {
          g_platform.moreXEventsPending.store(1);
          break;
        }
      }
      XEvent ev;
      if (!NextEventOf(sc, &ev)) break;
      if (ReleaseOfThisPass(sc, &ev)) {
        XPutBackEvent(sc->display, &ev);
        g_platform.moreXEventsPending.store(1);
        break;
      }
      HandleEvent(sc, &ev, &quit);
    }
  }
  for (Display* d = g_x11.pumpHooks.firstDisplay ? g_x11.pumpHooks.firstDisplay() : nullptr; d;
       d = NextDisplay(d)) {
    DisplayWindow* w = WindowOf(d);
    if (!w || !w->dpy) continue;
    // An exposure of a window whose new size is taken below waits for it:
    // the resize shows the whole window again at its new size.
    const unsigned wholePuts = w->wholePuts;
    if (w->refreshNeeded && !w->resizePending) {
      if (g_x11.pumpHooks.refreshDisplay) g_x11.pumpHooks.refreshDisplay(vm, d);
      w->refreshNeeded = 0;
    }
    if (g_platform.leftMouseQuit.load() && IsLeftButtonDown(w->dpy, w->window)) quit = true;
    if (g_platform.escapeQuit.load() && w->lastKeyCode == 275) quit = true;
    if (w->fullScreenToggle >= 0 && g_x11.pumpHooks.switchMode) {
      int mode = w->fullScreenToggle == 1 ? 2 : 1;
      w->fullScreenToggle = -1;
      // The keys held go on in the new window (the Alt that switched it
      // among them, so that a second Alt+Return switches back).
      if (int err = g_x11.pumpHooks.switchMode(vm, d, mode)) {
        *error = err;
        return 1;
      }
      Post(d, 13, 0, 0, 0);
      continue;
    }
    if (w->resizePending && IsLeftButtonDown(w->dpy, w->window)) {
      // The release that ends a window manager's resize goes to no window
      // of ours: the pointer watch's reports wake the wait to notice it.
      // Without the thread the size is still taken at the next event.
      WantPointerWatch();
    } else if (w->resizePending) {
      w->resizePending = 0;
      // A size drag that ended where it began changed nothing.
      if (w->newWidth == DisplayWindowWidth(d) && w->newHeight == DisplayWindowHeight(d)) {
        if (w->refreshNeeded && g_x11.pumpHooks.refreshDisplay) g_x11.pumpHooks.refreshDisplay(vm, d);
        w->refreshNeeded = 0;
        continue;
      }
      Post(d, 5, 0, 0, 0);
      if (g_x11.pumpHooks.resizeDisplay) {
        if (int err = g_x11.pumpHooks.resizeDisplay(vm, d, w->newWidth, w->newHeight)) {
          *error = err;
          return 1;
        }
      }
    }
    // The exposure that waited for the resize, unless that showed it.
    if (w->refreshNeeded) {
      if (w->wholePuts == wholePuts && g_x11.pumpHooks.refreshDisplay) g_x11.pumpHooks.refreshDisplay(vm, d);
      w->refreshNeeded = 0;
    }
    if (w->closeRequested && !d->input.closeHandled) quit = true;
  }
  if (quit) {
    if (g_x11.pumpHooks.requestQuit) g_x11.pumpHooks.requestQuit();
    return 1;
  }
  return (g_x11.pumpHooks.quitRequested && g_x11.pumpHooks.quitRequested()) ? 1 : 0;
}

}  // namespace qz
