// X test bench: a window display of the player's own display library on a
// private Xvfb server of the same size, for benchmarks that measure what
// reaches a real window. Header only: the programs that use it link the
// display and graphics libraries themselves.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "base/display_flags.h"
#include "display/display_object.h"
#include "engine/vm.h"
#include "graphics/graphics.h"
#include "platform/linux/wakeup.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/x_errors.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"
#include "support/xbench_xvfb.h"

namespace qz::xbench {

struct WindowDisplay {
  VmState* vm = nullptr;
  Display* display = nullptr;
};

// Starts `server` at width x height, points DISPLAY at it, opens a VM with
// the runtime host and the given libraries, and opens display `id` as a
// borderless window covering the server's screen, selected as current.
// The display names its server: several benches in one process each start
// their own, and a display without a name would reach whichever server
// the process connected to first. False when any step fails (no Xvfb, a
// library or the window); the fields filled so far stay in `out`.
inline bool OpenWindowDisplay(XvfbServer& server, int width, int height,
                              std::initializer_list<const LibraryModule*> libraries, WindowDisplay* out,
                              int id = 1) {
  XvfbServer::Options o;
  o.width = width;
  o.height = height;
  if (!HaveXvfb() || !server.Start(o)) return false;
  setenv("DISPLAY", server.name().c_str(), 1);
  BindOptionalLibraries(nullptr, nullptr);
  InstallXErrorHandlers();
  g_platform.noPointerWatch = true;
  CreateWakeupPipe(nullptr, nullptr);
  out->vm = VmOpen();
  InstallRuntimeHost();
  InitEventQueue();
  for (const LibraryModule* m : libraries)
    if (OpenLibrary(out->vm, *m) != 0) return false;
  Display* d = NewDisplayRecord();
  if (d == nullptr) return false;
  d->width = width;
  d->height = height;
  d->x = d->y = 0;
  d->flags |= DISPF_BORDERLESS;
  std::snprintf(d->xserver, sizeof d->xserver, "%s", server.name().c_str());
  if (AddDisplay(d, ObjectID{id, nullptr}) != 0) return false;
  out->display = d;
  if (OpenDisplayWindow(out->vm, d, false) != 0) return false;
  SelectDisplayObject(d, true);
  return true;
}

}  // namespace qz::xbench
