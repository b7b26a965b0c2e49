/*
 * Lists the display modes of a monitor, switches the monitor to one that holds a wanted size and
 * puts the old mode back. Each task tries XRandR first and turns to the video-mode extension when
 * that gives nothing. The Check functions bind the library and test the server, and they come
 * before calls through the slots, which are made without a null test. Their answers stay in the
 * connection's flags. A switch can fill a SavedScreenMode, which RestoreScreenMode later reads to
 * choose the way back.
 */
#include "display/x11/x11_screenmodes.h"

#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "display/x11/x11_window.h"
#include "platform/optlibs/optional_libraries.h"

namespace qz {

namespace {

template <typename Fn>
Fn Opt(OptSlot slot) {
  return OptFunction<Fn>(slot);
}
// Pastes the function's name onto OPT_ to find its slot, so RR(XRRGetOutputInfo, GetOutputFn)
// becomes Opt<GetOutputFn>(OPT_XRRGetOutputInfo). The type must match the library's real
// signature, since the compiler cannot compare the two.
#define RR(name, type) Opt<type>(OPT_##name)

using GetResourcesFn = XRRScreenResources* (*)(::Display*, Window);
using GetCrtcFn = XRRCrtcInfo* (*)(::Display*, XRRScreenResources*, RRCrtc);
using GetOutputFn = XRROutputInfo* (*)(::Display*, XRRScreenResources*, RROutput);
using FreeFn = void (*)(void*);
using SetCrtcFn = Status (*)(::Display*, XRRScreenResources*, RRCrtc, Time, int, int, RRMode, Rotation,
                             RROutput*, int);
using VidGetAllFn = Bool (*)(::Display*, int, int*, VidModeLine***);
using VidSwitchFn = Bool (*)(::Display*, int, VidModeLine*);
using VidViewPortFn = Bool (*)(::Display*, int, int, int);

// The CRTC that monitor `monitor` of the monitor list shows (the list every
// monitor number indexes, GetNativeMonitors): its output's. 0 for none.
RRCrtc CrtcOfMonitor(ScreenConnection* c, XRRScreenResources* res, int monitor) {
  std::vector<MonitorRect> list;
  if (!res || monitor < 0 || GetNativeMonitors(c, &list) != 0 || monitor >= static_cast<int>(list.size()) ||
      list[static_cast<std::size_t>(monitor)].output == 0)
    return 0;
  XRROutputInfo* out =
      RR(XRRGetOutputInfo, GetOutputFn)(c->display, res, list[static_cast<std::size_t>(monitor)].output);
  if (!out) return 0;
  // Copied out first, because the record is freed on the next line.
  const RRCrtc crtc = out->crtc;
  RR(XRRFreeOutputInfo, FreeFn)(out);
  return crtc;
}

// Resources, CRTC and first-output info of one monitor, freed together.
struct CrtcQuery {
  XRRScreenResources* res = nullptr;
  XRRCrtcInfo* crtc = nullptr;
  RRCrtc crtcId = 0;
  CrtcQuery(ScreenConnection* c, int monitor) {
    res = RR(XRRGetScreenResources, GetResourcesFn)(c->display, c->root);
    crtcId = CrtcOfMonitor(c, res, monitor);
    if (crtcId) crtc = RR(XRRGetCrtcInfo, GetCrtcFn)(c->display, res, crtcId);
  }
  ~CrtcQuery() {
    if (crtc) RR(XRRFreeCrtcInfo, FreeFn)(crtc);
    if (res) RR(XRRFreeScreenResources, FreeFn)(res);
  }
  bool HasOutputs() const { return crtc && crtc->noutput > 0; }
};

int XRandRModes(ScreenConnection* c, int monitor, ScreenMode* modes) {
  CrtcQuery q(c, monitor);
  if (!q.HasOutputs()) return 0;
  XRROutputInfo* out = RR(XRRGetOutputInfo, GetOutputFn)(c->display, q.res, q.crtc->outputs[0]);
  if (!out) return 0;
  int count = 0;
  if (!modes) {
    // An upper bound: modes of equal size are still counted apart here, while the filling pass
    // merges them and may return fewer.
    count = out->nmode;
  } else {
    for (int i = 0; i < out->nmode; ++i) {
      // The output lists mode ids only; sizes and timings stand in the screen resources, so each
      // id is looked up there. An id without a match is skipped.
      for (int k = 0; k < q.res->nmode; ++k) {
        const XRRModeInfo& m = q.res->modes[k];
        if (m.id != out->modes[i]) continue;
        ScreenMode mode{static_cast<std::int32_t>(m.width), static_cast<std::int32_t>(m.height),
                        ModeRefresh(m.dotClock, m.hTotal, m.vTotal), m.id == q.crtc->mode ? 1 : 0,
                        static_cast<std::uint32_t>(m.id)};
        count = MergeScreenMode(modes, count, mode);
        break;
      }
    }
  }
  RR(XRRFreeOutputInfo, FreeFn)(out);
  return count;
}

int VidModes(ScreenConnection* c, ScreenMode* modes) {
  int n = 0;
  VidModeLine** lines = nullptr;
  if (!RR(XF86VidModeGetAllModeLines, VidGetAllFn)(c->display, c->screen, &n, &lines)) return 0;
  int count = 0;
  if (!modes) {
    count = n;
  } else {
    for (int i = 0; i < n; ++i) {
      bool seen = false;
      // Lines that differ only in timing give one entry, the first of their size.
      for (int k = 0; k < count && !seen; ++k)
        seen = modes[k].width == lines[i]->hdisplay && modes[k].height == lines[i]->vdisplay;
      if (!seen) {
        modes[count].width = lines[i]->hdisplay;
        modes[count].height = lines[i]->vdisplay;
        ++count;
      }
    }
  }
  if (lines) XFree(lines);
  return count;
}

}  // namespace

std::int32_t ModeRefresh(unsigned long dotClock, unsigned htotal, unsigned vtotal) {
  if (htotal == 0 || vtotal == 0) return 0;
  // Widened before multiplying so that the product is formed in unsigned long. 148500000 / (2200 *
  // 1125) gives 60; a rate of 59.94 is cut to 59.
  return static_cast<std::int32_t>(dotClock / (static_cast<unsigned long>(htotal) * vtotal));
}

int MergeScreenMode(ScreenMode* modes, int count, const ScreenMode& mode) {
  for (int k = 0; k < count; ++k) {
    if (modes[k].width != mode.width || modes[k].height != mode.height) continue;
    // With 75 Hz stored, 60 Hz replaces it (0 < 15), and 59 Hz then does not (1 < 0 fails). On a
    // tie, such as 50 against 70, the earlier one stays. The caller's array needs room for one
    // more entry whenever the size is new.
    if (std::abs(mode.refresh - 60) < std::abs(modes[k].refresh - 60)) {
      modes[k].refresh = mode.refresh;
      modes[k].current = mode.current;
      modes[k].modeId = mode.modeId;
    }
    return count;
  }
  modes[count] = mode;
  return count + 1;
}

int ChooseScreenMode(const ScreenMode* modes, int count, int width, int height) {
  int bestW = 100000, bestH = 100000, best = -1;
  for (int i = 0; i < count; ++i) {
    const ScreenMode& m = modes[i];
    // A candidate must hold the wanted size and exceed the best so far on neither side. For 1200 x
    // 700, the list 1920 x 1080, 1280 x 1024, 1280 x 720 moves the best along to index 2.
    if (m.width < width || m.height < height || m.width > bestW || m.height > bestH) continue;
    if (m.width == bestW && m.height == bestH) continue;
    bestW = m.width;
    bestH = m.height;
    best = i;
  }
  return best;
}

// The server's answer is kept either way (1 usable, -1 not): windows ask for
// the monitors as they open, and every question is a round trip.
int CheckXRandR(ScreenConnection* c, int* flag) {
  if (*flag) return *flag > 0;
  BindDeferredLibrary(OptLib::Xrandr);
  // Leaves the flag at 0, so a later call tries again; only an answer from the server is
  // remembered.
  if (!g_optionalLibraries.xrandr || !c || !c->display) return 0;
  int eventBase, errorBase, major = 0, minor = 0;
  *flag = -1;
  if (!RR(XRRQueryExtension, Bool(*)(::Display*, int*, int*))(c->display, &eventBase, &errorBase)) return 0;
  if (!RR(XRRQueryVersion, Status(*)(::Display*, int*, int*))(c->display, &major, &minor)) return 0;
  if (major > 1 || (major == 1 && minor >= 3)) *flag = 1;
  return *flag > 0;
}

int CheckXF86VidMode(ScreenConnection* c, int* flag) {
  // Only success is stored here: after a failure the flag is still 0 and the next call asks again.
  if (*flag) return 1;
  BindDeferredLibrary(OptLib::Xxf86vm);
  if (!OptLibHandle(OptLib::Xxf86vm) || !c || !c->display) return 0;
  auto query = RR(XF86VidModeQueryExtension, Bool(*)(::Display*, int*, int*));
  int eventBase, errorBase;
  if (query && query(c->display, &eventBase, &errorBase)) *flag = 1;
  return *flag;
}

int GetNativeModes(ScreenConnection* c, int monitor, ScreenMode* modes) {
  int count = 0;
  if (CheckXRandR(c, &c->xrandrUsable)) count = XRandRModes(c, monitor, modes);
  if (count == 0 && CheckXF86VidMode(c, &c->vidModeUsable)) count = VidModes(c, modes);
  return count;
}

int SetCrtcMode(ScreenConnection* c, int monitor, unsigned long modeId, SavedScreenMode* save) {
  CrtcQuery q(c, monitor);
  if (!q.HasOutputs()) return 0;
  if (XRROutputInfo* out = RR(XRRGetOutputInfo, GetOutputFn)(c->display, q.res, q.crtc->outputs[0]))
    RR(XRRFreeOutputInfo, FreeFn)(out);
  if (save) {
    save->haveXRandR = 1;
    save->xrandrMode = q.crtc->mode;
  }
  // Position, rotation and outputs are handed back as they were read, so only the mode changes.
  RR(XRRSetCrtcConfig, SetCrtcFn)
  (c->display, q.res, q.crtcId, CurrentTime, q.crtc->x, q.crtc->y, modeId, q.crtc->rotation, q.crtc->outputs,
   q.crtc->noutput);
  XSync(c->display, False);
  return 1;
}

int ChangeScreenMode(ScreenConnection* c, int monitor, int width, int height, SavedScreenMode* save) {
  if (CheckXRandR(c, &c->xrandrUsable)) {
    // Called without an array, this gives the size to reserve; the filling call below then lowers
    // count to the merged entries.
    int count = GetNativeModes(c, monitor, nullptr);
    if (count == 0) return ERR_NODISPMODES;
    std::vector<ScreenMode> modes;
    try {
      modes.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
      return ERR_MEM;
    }
    count = XRandRModes(c, monitor, modes.data());
    int best = ChooseScreenMode(modes.data(), count, width, height);
    if (best < 0) return ERR_SCREEN;
    if (SetCrtcMode(c, monitor, modes[static_cast<std::size_t>(best)].modeId, save)) return 0;
  }
  if (!CheckXF86VidMode(c, &c->vidModeUsable)) return ERR_XF86VIDMODEEXT;
  int n = 0;
  VidModeLine** lines = nullptr;
  if (!RR(XF86VidModeGetAllModeLines, VidGetAllFn)(c->display, c->screen, &n, &lines) || n == 0) {
    if (lines) XFree(lines);
    return ERR_SCREEN;
  }
  std::vector<ScreenMode> modes(static_cast<std::size_t>(n));
  // Copied one for one without merging, so that best also indexes lines.
  for (int i = 0; i < n; ++i)
    modes[static_cast<std::size_t>(i)] = ScreenMode{lines[i]->hdisplay, lines[i]->vdisplay, 0, 0, 0};
  int best = ChooseScreenMode(modes.data(), n, width, height);
  if (best < 0) {
    XFree(lines);
    return ERR_SCREEN;
  }
  if (save) {
    save->haveVidMode = 1;
    // The extension lists the current mode first, so this is taken before the switch.
    save->vidMode = *lines[0];
  }
  RR(XF86VidModeSwitchToMode, VidSwitchFn)(c->display, c->screen, lines[best]);
  RR(XF86VidModeSetViewPort, VidViewPortFn)(c->display, c->screen, 0, 0);
  XFlush(c->display);
  // Freed only after the switch, which reads lines[best].
  XFree(lines);
  return 0;
}

int RestoreScreenMode(ScreenConnection* c, int monitor, const SavedScreenMode* saved) {
  // Passes no save record, so the saved mode is not overwritten. If no CRTC with outputs is found,
  // the video-mode record is tried next.
  if (saved->haveXRandR && CheckXRandR(c, &c->xrandrUsable) &&
      SetCrtcMode(c, monitor, saved->xrandrMode, nullptr))
    return 0;
  if (saved->haveVidMode && CheckXF86VidMode(c, &c->vidModeUsable)) {
    // The switch takes a non-const pointer, hence a local copy of the const record.
    VidModeLine line = saved->vidMode;
    RR(XF86VidModeSwitchToMode, VidSwitchFn)(c->display, c->screen, &line);
    RR(XF86VidModeSetViewPort, VidViewPortFn)(c->display, c->screen, 0, 0);
    XFlush(c->display);
  }
  return 0;
}

void FreeMonitorList(MonitorInfo* list) {
  while (list) {
    // Read before the delete, which ends the node's life. A null list does nothing.
    MonitorInfo* next = list->next;
    delete list;
    list = next;
  }
}

}  // namespace qz
