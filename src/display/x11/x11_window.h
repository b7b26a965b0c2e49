// The built-in back end's windows: the X11 window record of a display
// (display/x11/x11_window_record.h), opening and closing its X window with the
// properties window managers and other clients read, showing, hiding,
// moving, sizing, titling and activating it, full screen (monitor-sized
// borderless window, window-manager state and a pointer and keyboard grab),
// the monitor list and the few drawing operations that go straight to the
// window.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "display/display.h"
#include "display/x11/x11_window_record.h"

namespace qz {

struct Bitmap;

int AllocNativeWindow(Display* display);  // 0 or ERR_MEM
void FreeNativeWindow(Display* display);

// Opens (or reuses) the display's screen connection; 0 or its error.
int ConnectNativeDisplay(Display* display);
// Makes the pixel format of the display's screen the format of every
// bitmap of the run, unless one is set already (by an earlier screen or a
// display adapter); later screens must then have it too. A null display
// asks the screen the applet names (the XSERVER option), else the default
// display, and names no detail when it cannot be reached. 0 or the
// connection's error; nothing with a display adapter installed.
int GetNativePixelFormat(const Display* display);
// The raster's format source for the built-in back end: the format of the
// applet's screen (above), or -1 when it cannot be reached or an adapter
// draws.
int32_t NativeScreenPixelFormat();
// The pixel format of the window's visual, or -1 for a layout none of the
// formats has.
int32_t WindowPixelFormat(const DisplayWindow* window);
// The monitor list of a connection, the one every monitor number indexes
// (the range check, placement, full screen, the attributes, GetMonitors):
// for each output in the server's order that is not disconnected and shows
// a CRTC, that CRTC's rectangle; else the whole screen. Monitors that
// clients set up on the screen (RandR's logical monitors) are none of
// them. 0, or ERR_SCREEN without a connection.
int GetNativeMonitors(ScreenConnection* connection, std::vector<MonitorRect>* out);
// The same on the display's connection (opened when it has none yet); 0 or
// a connection error.
int GetNativeMonitors(Display* display, std::vector<MonitorRect>* out);
// The rectangle of monitor `index` (0-based, out of range: monitor 0).
int GetNativeMonitorRect(Display* display, int index, MonitorRect* out);

// The display list, walked by the full-screen grab rule (installed by the
// display library).
void SetNativeDisplayList(Display* (*first)());

// `mask` (1-bit, set = inside) or else `alpha` (non-zero = inside), when
// given, shape the window; with `alpha` the window is alpha-transparent on
// the server's ARGB visual. Either is optional.
int OpenNativeWindow(Display* display, int activate, Bitmap* mask, Bitmap* alpha);
int CloseNativeWindow(Display* display);
// Makes the shape of a window opened with one again from its picture's mask
// or alpha plane, at the size and place the window now shows the picture.
// 0 or an error code; a window without a shape keeps none.
int ReshapeNativeWindow(Display* display, Bitmap* mask, Bitmap* alpha);
int DetermineNativeBorderSizes(Display* display);
void ShowHideNativeWindow(Display* display, int hide);
void SizeMoveNativeWindow(Display* display);
void MoveNativeWindow(Display* display);
void SetNativeTitle(Display* display);
void ActivateNativeWindow(Display* display);
void SetSizeHints(Display* display, long flags);
void FillWindowRect(Display* display, int x, int y, int width, int height, uint32_t color);
void WriteWindowPixel(Display* display, int x, int y, uint32_t color);
void DrawWindowLine(Display* display, int x1, int y1, int x2, int y2, uint32_t color);

// The video rectangles of a display (in display coordinates) that a
// refresh must not paint over; the video library installs the source.
using VideoRectSource = int (*)(const Display* display, XRectangle* rects, int capacity);
void SetVideoRectSource(VideoRectSource source);
// Clips the window's GC to everything but the rectangles of the videos the
// source reports for the display; returns the region for EndVideoClip, or
// null when there is nothing to clip.
Region ApplyVideoClip(Display* display, DisplayWindow* window);
void EndVideoClip(DisplayWindow* window, Region clip);
// The window handle the built-in back end keeps in a display.
inline DisplayWindow* WindowOf(const Display* d) { return static_cast<DisplayWindow*>(d->window); }

}  // namespace qz
