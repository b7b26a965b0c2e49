// XRandR helpers of the screen-mode tests, run on the test's own connection
// to the private server.
#pragma once

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>
#include <utility>

namespace qz::xtest {

// Adds a 1024x768 mode to the server's output (Xvfb has only its own size).
inline void AddMode1024(::Display* x, const char* tag) {
  Window root = DefaultRootWindow(x);
  XRRScreenResources* res = XRRGetScreenResources(x, root);
  ASSERT_NE(res, nullptr);
  std::string name = std::string("1024x768_") + tag;
  XRRModeInfo info{};
  info.width = 1024;
  info.height = 768;
  info.dotClock = 65000000;
  info.hSyncStart = 1032, info.hSyncEnd = 1040, info.hTotal = 1344;
  info.vSyncStart = 770, info.vSyncEnd = 772, info.vTotal = 806;
  info.name = name.data();
  info.nameLength = static_cast<unsigned>(name.size());
  RRMode mode = XRRCreateMode(x, root, &info);
  XRRAddOutputMode(x, res->outputs[0], mode);
  XSync(x, False);
  XRRFreeScreenResources(res);
}

// The size of the mode the monitor's CRTC shows; {0, 0} when unknown.
inline std::pair<int, int> MonitorMode(::Display* x) {
  Window root = DefaultRootWindow(x);
  XRRScreenResources* res = XRRGetScreenResources(x, root);
  std::pair<int, int> size{0, 0};
  if (!res) return size;
  XRROutputInfo* o = XRRGetOutputInfo(x, res, res->outputs[0]);
  if (o && o->crtc) {
    if (XRRCrtcInfo* c = XRRGetCrtcInfo(x, res, o->crtc)) {
      size = {static_cast<int>(c->width), static_cast<int>(c->height)};
      XRRFreeCrtcInfo(c);
    }
  }
  if (o) XRRFreeOutputInfo(o);
  XRRFreeScreenResources(res);
  return size;
}

}  // namespace qz::xtest
