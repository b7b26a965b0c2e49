// The X11 back end's state in one record: what its files keep between calls
// that is not a window's own (DisplayWindow keeps that). The back end lives
// as long as the process; each part follows the windows, the display
// library's settings or the test that set it.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "display/x11/x11_event_pump.h"
#include "display/x11/x11_window.h"
#include "display/x11/x11_window_record.h"

namespace qz {

struct Bitmap;

struct X11BackendState {
  // The screen saver: windows that hold it off, whether it is on now, and
  // the server's settings saved while it is off without the extension.
  int screenSaverHolds = 0;
  int screenSaverState = 1;  // 1 enabled
  int savedTimeout = 0, savedInterval = 0, savedBlanking = DefaultBlanking, savedExposures = DefaultExposures;

  // The applet's icons, and the words as they travel, kept from the second
  // window on (see StoreWindowIcon); emptied when the icons change.
  std::vector<WindowIcon> scriptIcons;
  std::vector<uint32_t> iconWords;
  int iconsStored = 0;  // windows given the icon since the icons last changed

  // The alpha planes a window with per-pixel transparency is sent with.
  struct AlphaPlanes {
    Bitmap* alpha;
    Bitmap* premultiplied;
  };
  std::unordered_map<const Display*, AlphaPlanes> alphaPlanes;
  // Refreshes through shared memory (tests turn it off), and each window's
  // segment.
  bool sharedEnabled = true;
  struct SharedImage {
    XShmSegmentInfo info;
    XImage* image;
    int depth;
  };
  std::unordered_map<const DisplayWindow*, SharedImage> shared;
  uint64_t sharedMade = 0;  // segments attached so far (tests read it)
  // A rectangle of a bitmap in another layout than its window's, converted
  // on its way (kept between refreshes so that it is not allocated each
  // time).
  std::vector<uint32_t> converted;

  // The event pump's time budget for one pass (tests shorten it) and what it
  // asks of the display library.
  long pumpBudget = 50000;
  X11PumpHooks pumpHooks{};

  // What the display library installs: the rectangles of videos a window
  // keeps clear, and its display list for the full-screen grab rule.
  VideoRectSource videoRects = nullptr;
  Display* (*firstDisplay)() = nullptr;

  // Makes a display's X window (tests force a failure through it).
  decltype(&XCreateWindow) createWindow = XCreateWindow;

  // Each menu's state words (checked, disabled), by owner and item.
  std::unordered_map<const void*, std::unordered_map<const void*, std::uint32_t>> menus;
};

extern X11BackendState g_x11;

}  // namespace qz
