// X server connections: one per X display name, shared by every display on
// that name and kept until platform shutdown. Opening one costs a round trip
// or two: what only windows need (the window manager's frame extents, the
// pointer shapes, the input method) is made when a window first asks for
// it, so an applet whose displays stay hidden never pays for it. The
// pointer-watch thread (unless NOMOUSEHOOK), with its own second
// connection, reports root pointer motion through the wake-up pipe; it
// starts when something that reads its reports is first installed (see
// WantPointerWatch).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>

struct xcb_connection_t;

namespace qz {

// A window manager frames a window that can be resized differently from one
// that cannot (openbox gives only the first a handle at the bottom), so the
// frame is measured for each kind.
enum FrameKind { FRAME_SIZEABLE = 0, FRAME_FIXED = 1, FRAME_KINDS = 2 };
struct FrameExtents {
  int left, top, width, height;  // left, top, l+r, t+b
  bool measured;
};

// A key held down on the server, by its X key code: what its press posted
// and set, and on which display. The event pump keeps them
// (display/x11/x11_event_pump.cpp): what the user's hands hold belongs to
// the applet, not to the window that took the press, so the record
// outlives focus changes and windows made anew.
struct HeldKey {
  // 0 up; 1 held, its press posted on `display`; 2 held, and nothing of
  // it posts: its press reached no display (it went down while no window
  // of the applet had the focus, or the requester's discard pass took it),
  // or its display has closed since.
  unsigned char state;
  // The press's display has not lost the focus since the press: its
  // states are set and its repeats post again.
  bool live;
  unsigned char qualifier;  // the qualifier slot + 1 of a qualifier key, else 0
  short raw;                // raw key code posted, 0 none
  short code;               // translated key code posted, 0 none
  unsigned pressPass;       // the pump pass that took the press
  void* display;            // the display library's display that posted the press
};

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
  XIM inputMethod;  // through InputMethod()
  bool inputMethodTried;
  int depth;
  int pixelFormat;                   // of the default visual, or -1
  FrameExtents frames[FRAME_KINDS];  // see EnsureFrameExtents
  bool windowManagerAsked;
  unsigned rootPropertiesAsked;  // the root's property list asked ahead (AskRootProperties), or 0
  bool windowManager;            // one said it runs when it was asked
  int xfixesEventBase, xfixesMajor, xfixesMinor;  // see EnsureXfixes
  bool xfixesAsked;
  int regionCursor;
  Cursor busyPointer, movePointer, invisiblePointer;  // through ConnectionPointer()
  Cursor edgePointers[8];
  int vidModeUsable;          // the video-mode extension answers: 1, or 0 not yet
  int xrandrUsable;           // RANDR 1.3 or later: 1 yes, -1 no, 0 not yet asked
  int randrMonitors;          // RANDR 1.5 lists the monitors: -1 no, else not known to fail
  int randrOpcode;            // RANDR's request number; 0 not known yet, -1 absent
  unsigned randrQuery;        // the sequence number of the RANDR query in flight, or 0
  unsigned monitorsAsked[2];  // a monitor question sent ahead (version, list), or 0
  int sharedImages;           // MIT-SHM segments attach: 1 yes, -1 no, 0 not yet known
  bool windowShown;           // a window of this connection has opened
  // The server reports a held key's repeats as presses alone (see
  // EnsureDetectableRepeat): 1 yes, -1 no, 0 not yet asked. Events made
  // before the server took the request carry serials below
  // detectableRepeatSerial and may still come as release-press pairs.
  int detectableRepeat;
  unsigned long detectableRepeatSerial;
  // A KeyRelease read while the press that may pair with it had not yet
  // arrived (NextEventOf), and when it is to be reported regardless.
  XEvent heldRelease;
  bool haveHeldRelease;
  std::chrono::steady_clock::time_point heldReleaseDeadline;
  // The keys held down, by X key code (see HeldKey).
  HeldKey heldKeys[256];
  pthread_t watchThread;
  bool haveWatchThread;
  xcb_connection_t* watchConnection;  // the watch's own connection, opened before it starts
  int watchSocket;                    // a duplicate of its descriptor, kept until the thread is joined
  std::atomic<int> watchStop;
  std::atomic<int> watchDone;  // the thread has closed its connection and ends
  // The watch sleeps on this between polls, so stopping it wakes it at once
  // instead of waiting out the pause; the stopper waits on it for watchDone.
  std::mutex watchMutex;
  std::condition_variable watchWake;
  std::atomic<int> lastPointerX, lastPointerY;
  std::atomic<int> lost;  // the server connection broke
};

// Finds or opens the connection for `name` (null or empty: the default
// display). 0, ERR_MEM, ERR_XDISPLAY or ERR_PIXELFORMAT. A node
// that failed after the server was reached stays in the list. A server that
// cannot be reached is named as the error's detail unless `quiet` (a probe
// whose failure nobody reports).
int OpenScreenConnection(const char* name, ScreenConnection** result, bool quiet = false);

// Measures the frame the window manager puts around a window of `kind`,
// once per connection and kind: on a server that has no
// _NET_SUPPORTING_WM_CHECK atom the extents stay 0 without asking;
// otherwise a probe window with the kind's size and decoration hints asks
// for _NET_FRAME_EXTENTS and the answer is awaited on the connection's
// descriptor for at most 100 ms. Whether a window manager runs (the root's
// check window, and that window naming itself) is asked alongside the
// probe, not before it: with none running the probe is destroyed as soon as
// the root's answer says so. The atoms it names are best interned
// beforehand with the caller's own (Xlib keeps them): asked here they cost
// a round trip of their own.
const FrameExtents& EnsureFrameExtents(ScreenConnection* sc, FrameKind kind);
// Asks for the names of the root window's properties without waiting. Sent
// just before the window's atoms are interned, its answer comes back with
// theirs, and EnsureFrameExtents then knows whether the root has a check
// property at all: without one no window manager runs, and neither the
// root's question nor a probe is needed.
void AskRootProperties(ScreenConnection* sc);
// Loads the XFIXES library and asks the server for its version, once per
// connection, when a window first needs a shape: a default window never
// does, and the library and its two round trips were once paid at every
// start. True when the library is there (xfixesMajor says what it can do).
bool EnsureXfixes(ScreenConnection* sc);

// X reports each repeat of a held key as a release and a press with the
// same time stamp, unless the client asks the keyboard extension for
// detectable repeat: then only the presses come. Asked once per connection,
// by NextEventOf at the first key event (a round trip that the window's
// start does not pay); the flag holds for every window of the connection, a
// re-created one included. True when the server granted it; without the
// extension the event pump pairs the releases away itself (NextEventOf).
bool EnsureDetectableRepeat(ScreenConnection* sc);

// How long a KeyRelease with nothing behind it waits for the press of a
// repeat: a loaded server may send the pair's two halves tens of
// milliseconds apart.
inline constexpr int kRepeatPairWaitMs = 60;
// The pump's next event of `sc` (false when none is queued, nor held
// longer): a KeyRelease that is half of a repeat, followed by a KeyPress of
// the same key code, window and time stamp, is dropped, and the press comes
// as a press of a key still held; this holds on a connection without
// detectable repeat, and for the events made before the server granted it.
// Without detectable repeat a KeyRelease with nothing queued behind it is
// held back, for at most kRepeatPairWaitMs, until the next event tells which
// it is. Never waits, but for the one question of EnsureDetectableRepeat.
bool NextEventOf(ScreenConnection* sc, XEvent* ev);
// Milliseconds until a held-back release of some connection is due, or -1
// when none is held: the idle wait sleeps no longer than that.
int HeldReleaseDueMs();

// The connection's pointer shapes, made on first use (None when the server
// refuses one).
enum ConnectionPointerKind { POINTER_BUSY = 8, POINTER_MOVE = 9, POINTER_INVISIBLE = 10 };
// `kind` 0-7: the edge pointers of the size regions (left-top clockwise as
// the size-region codes); else a ConnectionPointerKind.
Cursor ConnectionPointer(ScreenConnection* sc, int kind);

// The connection's input method (null when the locale has none usable),
// opened on first use.
XIM InputMethod(ScreenConnection* sc);

// Starts the pointer-watch thread of the connection unless it runs or
// NOMOUSEHOOK is set; 0 or ERR_THREAD. Its connection (XCB, whose replies
// can be awaited in polls) is opened here; when it cannot be opened no
// watch runs.
int StartPointerWatch(ScreenConnection* sc);
// Asks the watch to stop and joins it. The watch acknowledges within
// 20 ms, even while its query waits for a server that does not answer; one
// that has not within kPointerWatchStopMs has its connection shut down
// under it, and the join follows. No-op without a watch.
inline constexpr int kPointerWatchStopMs = 500;
void StopPointerWatch(ScreenConnection* sc);

// The watch's reports matter only to what listens for pointer motion
// outside the window's own events: a display's OnMouseMove handler, button
// hover callbacks and label areas, the LeftMouseQuit switch, and a window
// manager's resize waiting for the button's release. Until the first of
// them is installed no watch runs (its second connection and its polling
// thread are not made). WantPointerWatch() starts the watch of every
// connection that has shown a window, and of every one that shows its first
// window later, until the connections close. 0 or ERR_THREAD.
int WantPointerWatch();
// A window is opening on `sc`: starts its watch when the reports are
// wanted. 0 or ERR_THREAD.
int PointerWatchForWindow(ScreenConnection* sc);

// Head of the connection list (oldest first).
ScreenConnection* FirstScreenConnection();

// Closes every connection in list order (platform shutdown).
void CloseScreenConnections();

// The pixel format id of a visual's masks at `depth`, or -1.
int PixelFormatOfMasks(unsigned long red, unsigned long green, unsigned long blue);

}  // namespace qz
