// Screen modes, monitors and full-screen mode switches of the X server:
// XRandR 1.3 or later first, the XFree86 video-mode extension as the
// fall-back. Both are reached through the optional-library slot table.
#pragma once

#include <cstdint>

#include "platform/x11/screen_connection.h"

namespace qz {

struct ScreenMode {
  std::int32_t width, height;
  std::int32_t refresh;  // whole hertz (XRandR only)
  std::int32_t current;  // the mode the monitor's CRTC shows (XRandR only)
  std::uint32_t modeId;  // XRandR mode id (XRandR only)
};

struct MonitorInfo {
  MonitorInfo* next;
  std::int32_t x, y, width, height;
};

// The XF86VidMode mode line as the extension's library lays it out.
struct VidModeLine {
  unsigned int dotclock;
  unsigned short hdisplay, hsyncstart, hsyncend, htotal, hskew;
  unsigned short vdisplay, vsyncstart, vsyncend, vtotal;
  unsigned int flags;
  int privsize;
  std::int32_t* priv;
};

// What a full-screen window keeps to go back to its mode.
struct SavedScreenMode {
  int haveXRandR;
  unsigned long xrandrMode;
  int haveVidMode;
  VidModeLine vidMode;
};

int CheckXRandR(ScreenConnection* connection, int* flag);
int CheckXF86VidMode(ScreenConnection* connection, int* flag);

// The number of modes of monitor `monitor` (0-based, of the monitor list,
// GetNativeMonitors: the CRTC its output shows); fills `modes` (room for
// that many) when given.
int GetNativeModes(ScreenConnection* connection, int monitor, ScreenMode* modes);

// Switches monitor `monitor` to the smallest mode at least width x height;
// saves the current mode into `save` when given. 0, ERR_NODISPMODES,
// ERR_MEM, ERR_SCREEN or ERR_XF86VIDMODEEXT.
int ChangeScreenMode(ScreenConnection* connection, int monitor, int width, int height, SavedScreenMode* save);
// 1 when a CRTC with outputs was configured.
int SetCrtcMode(ScreenConnection* connection, int monitor, unsigned long modeId, SavedScreenMode* save);
int RestoreScreenMode(ScreenConnection* connection, int monitor, const SavedScreenMode* saved);

// The monitor list of the connection (GetNativeMonitors, x11_window.h) as
// nodes; null when memory is short. Free with FreeMonitorList.
MonitorInfo* GetNativeMonitorList(ScreenConnection* connection);
void FreeMonitorList(MonitorInfo* list);

// The refresh rate of a mode line: dot clock / (htotal * vtotal), 0 when a
// total is 0.
std::int32_t ModeRefresh(unsigned long dotClock, unsigned htotal, unsigned vtotal);
// Adds a mode to a list of `count` entries: a mode of a size already there
// replaces it only when its refresh is strictly nearer to 60 Hz. Returns the
// new count.
int MergeScreenMode(ScreenMode* modes, int count, const ScreenMode& mode);
// The index of the smallest mode at least width x height (the earlier of
// equal sizes), or -1.
int ChooseScreenMode(const ScreenMode* modes, int count, int width, int height);

}  // namespace qz
