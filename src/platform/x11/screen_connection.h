// X server connections: one per X display name, shared by every display on
// that name and kept until platform shutdown. Each has a pointer-watch
// thread (unless NOMOUSEHOOK) that owns a second connection of its own and
// reports root pointer motion through the wake-up pipe.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace qz {

struct ScreenConnection {
  ScreenConnection* next;
  char name[256];  // empty: the default display
  ::Display* display;
  int screen;
  int fd;  // ConnectionNumber, watched by the blocking wait
  Window root;
  Visual* argbVisual;  // 32-bit ARGB visual, or null
  XVisualInfo* argbVisualList;
  Colormap argbColormap;
  XIM inputMethod;
  int depth;
  int pixelFormat;                                   // of the default visual, or -1
  int frameLeft, frameTop, frameWidth, frameHeight;  // left, top, l+r, t+b
  int xfixesEventBase, xfixesMajor, xfixesMinor;
  int regionCursor;
  Cursor busyPointer, movePointer, invisiblePointer;
  Cursor edgePointers[8];
  int vidModeUsable, xrandrUsable;
  pthread_t watchThread;
  bool haveWatchThread;
  std::atomic<int> watchStop;
  std::atomic<int> lastPointerX, lastPointerY;
  std::atomic<int> lost;  // the server connection broke
};

// Finds or opens the connection for `name` (null or empty: the default
// display). 0, ERR_MEM, ERR_XDISPLAY, ERR_PIXELFORMAT or ERR_THREAD. A node
// that failed after the server was reached stays in the list.
int OpenScreenConnection(const char* name, ScreenConnection** result);

// Head of the connection list (oldest first).
ScreenConnection* FirstScreenConnection();

// Closes every connection in list order (platform shutdown).
void CloseScreenConnections();

// The pixel format id of a visual's masks at `depth`, or -1.
int PixelFormatOfMasks(unsigned long red, unsigned long green, unsigned long blue);

}  // namespace qz
