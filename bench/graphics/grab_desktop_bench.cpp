// GrabDesktop of a 1920 x 1080 screen of a private Xvfb server into a brush,
// against its anchor, XGetImage of the same root window on a bare
// connection (the pixels as Xlib hands them, before any conversion).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "display/display.h"
#include "engine/vm.h"
#include "event/event.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "platform/x11/screen_connection.h"
#include "runtime/library_module.h"
#include "support/xbench_display.h"
#include "support/xbench_xvfb.h"
#include "pixman_scene.h"

namespace qz {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct GrabBench {
  xbench::XvfbServer server;
  VmState* vm = nullptr;
  Display* display = nullptr;
  int brushId = bench::UniqueObjectId();
  bool ok = false;
  GrabBench() {
    // Made while some benchmark runs: the display current then stays so.
    bench::UseDisplay keep(CurrentDisplay());
    xbench::WindowDisplay w;
    ok = xbench::OpenWindowDisplay(server, kWidth, kHeight,
                                   {&kEventLibrary, &kDisplayLibrary, &kGraphicsLibrary, &kBrushLibrary}, &w,
                                   bench::UniqueObjectId());
    vm = w.vm;
    display = w.display;
  }
  ~GrabBench() {
    if (ok) CloseScreenConnections();
  }
  // GrabDesktop(id) as a script calls it; the brush is replaced each time.
  int Grab() {
    VmSetTop(vm, 0);
    VmPushString(vm, "grabdesktop");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushNumber(vm, brushId);
    return VmPCall(vm, 1, 0, 0);
  }
};

GrabBench& TheGrabBench() {
  static GrabBench bench;
  return bench;
}

void BM_GrabDesktop(benchmark::State& state) {
  GrabBench& b = TheGrabBench();
  if (!b.ok) return state.SkipWithError("no Xvfb or display");
  bench::UseDisplay use(b.display);
  if (b.Grab() != 0) return state.SkipWithError("GrabDesktop failed");
  BrushNode* brush = nullptr;
  if (FindBrush(b.vm, ObjectID{b.brushId, nullptr}, &brush, 0) != 0 || brush->width != kWidth ||
      brush->height != kHeight)
    return state.SkipWithError("the brush is not the screen's size");
  for (auto _ : state) {
    if (b.Grab() != 0) return state.SkipWithError("GrabDesktop failed");
  }
}
BENCHMARK(BM_GrabDesktop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrabDesktopAnchor_XGetImage(benchmark::State& state) {
  GrabBench& b = TheGrabBench();
  if (!b.ok) return state.SkipWithError("no Xvfb");
  ::Display* dpy = XOpenDisplay(b.server.name().c_str());
  if (dpy == nullptr) return state.SkipWithError("no connection");
  const Window root = DefaultRootWindow(dpy);
  for (auto _ : state) {
    XImage* image = XGetImage(dpy, root, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (image == nullptr) {
      state.SkipWithError("XGetImage failed");
      break;
    }
    benchmark::DoNotOptimize(image->data);
    XDestroyImage(image);
  }
  XCloseDisplay(dpy);
}
BENCHMARK(BM_GrabDesktopAnchor_XGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qz
