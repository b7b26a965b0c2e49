// Monitors, screen modes and screen grabs of the display library: from a
// display adapter that offers monitor information, else from the X server.
#pragma once

#include <cstdint>

#include "display/x11/x11_screenmodes.h"

namespace qz {

struct Display;
struct Bitmap;
struct VmState;

// A fresh list (free with FreeMonitorList), or null when no monitor is known
// or memory is short.
MonitorInfo* GetMonitorList(const Display* display);
int CountMonitors(const Display* display);
// Outputs may be null and are preset to 0. 0 or ERR_GETMONITORINFO.
int GetDisplayMonitorGeometry(const Display* display, std::int32_t* x, std::int32_t* y, std::int32_t* width,
                              std::int32_t* height);
// The index of the monitor with the largest overlap of the display's
// rectangle; 0 when none overlaps; ties keep the lower index.
int FindBestMonitor(const Display* display);
int FindBestMonitorInList(const MonitorInfo* list, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t height);
// The display's monitor's modes, sorted by width then height. *modes is a
// new[] array the caller deletes. 0, ERR_NODISPMODES or ERR_MEM.
int GetScreenModes(const Display* display, ScreenMode** modes, int* count);
void SortScreenModes(ScreenMode* modes, int count);
// 0 with a new colour bitmap of the screen's pixels, or ERR_GRABSCREEN.
int GrabScreenImage(const Display* display, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, Bitmap** bitmap);
// The X side of the grab (also used with a display adapter on a connection
// of its own); null when it fails.
Bitmap* GrabNativeScreen(ScreenConnection* connection, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t height);

// The two calls below ask the connection of the current display (the
// default one without a display).
// The monitors: a fresh list (free with FreeMonitorList), null when memory
// is short.
MonitorInfo* CurrentMonitorList();
// The modes of monitor `monitor` (from 1), sorted; *modes is a new[] array
// the caller deletes. 0, ERR_MONITORRANGE, ERR_NODISPMODES or ERR_MEM.
int GetMonitorScreenModes(int monitor, ScreenMode** modes, int* count);

// The script commands (display_commands.cpp).
int CmdGetMonitors(VmState* state);
int CmdGetDisplayModes(VmState* state);

}  // namespace qz
