// The X event pump: one non-blocking pass turns the wake-up messages and the
// X events of every screen connection into event-queue records and display
// state. A pass handles X events for at most about 50 ms; when it stops with
// events left, the next blocking wait returns at once.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace qz {

struct Display;
struct DisplayRegion;
struct VmState;

// What the pump asks of the display library.
struct X11PumpHooks {
  Display* (*firstDisplay)();
  // Resize after a user resize, at the kept position. 0 or an error code.
  int (*resizeDisplay)(VmState* vm, Display* display, int width, int height);
  // Switch between window (1) and full screen (2) after Alt+Return.
  int (*switchMode)(VmState* vm, Display* display, int mode);
  // Redraw the whole display after drawing or a move.
  void (*refreshDisplay)(VmState* vm, Display* display);
  // Sets the quit flag and posts the quit event.
  void (*requestQuit)();
  bool (*quitRequested)();
  // Performs the refreshes other threads queued. 0 or an error code.
  int (*processAsyncRefreshes)(VmState* vm);
  // The window manager announced a frame other than the one the window was
  // placed with.
  void (*placeWithFrame)(Display* display);
};
void SetX11PumpHooks(const X11PumpHooks& hooks);

// One pass: 1 when the run must stop (quit, or a failed switch or resize
// with its code in *error), else 0.
int HandleX11Events(VmState* vm, int* error);
// The same pass while a modal requester is up: keys, buttons and pointer
// motion on the displays' windows are taken and dropped; everything else
// (repaints, close requests, the clipboard, sizes) is handled as ever.
int DiscardX11Input(VmState* vm, int* error);

// The presses of keys still held belong to the applet (one per key of each
// X server, see HeldKey), not to the window that took them. What becomes of
// those a display posted when:
// - its window is made anew and takes the focus: their states are set again;
void RestoreHeldKeys(Display* display);
// - it loses the focus: its key and qualifier states clear, and their
//   repeats post nothing more, but their releases still post;
void LeaveHeldKeys(Display* display);
// - a requester had the input, or it closes for good: they post nothing more.
void DropHeldKeys(Display* display);

// Bit 31 always, then the held qualifier keys from bit 16 up.
uint32_t GetNativeQualifiers(const Display* display);
// 1 when button 1 is down over the window.
int IsLeftButtonDown(::Display* dpy, Window window);

// The key codes of a keysym: {key code, raw code}; 0 where it has none.
struct KeyTranslation {
  int code;
  int raw;
};
KeyTranslation TranslateKeysym(unsigned long keysym);

// The edge a size region of a `width` x `height` display lies on: 0 top
// left, 1 bottom left, 2 top right, 3 bottom right, 4 left, 5 right, 6 top,
// 7 bottom (any other region on the display), 8 off the display. The bands
// are the 10 pixels along each edge.
int SizeRegionEdgeCode(const DisplayRegion& region, int width, int height);

// Time budget of one pass in microseconds (tests shorten it).
void SetPumpBudget(long microseconds);

}  // namespace qz
