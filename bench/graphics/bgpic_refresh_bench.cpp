// DisplayBGPic on a 1920 x 1080 display of a private Xvfb server: two
// pictures of the display's size shown in turn (each showing refreshes the
// whole window), against its anchor, a bare XPutImage of a 1920 x 1080
// image to a window of that size. Both wait for the server (XSync). The
// display's refresh puts through MIT-SHM where the server offers it.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "display/display.h"
#include "display/display_object.h"
#include "display/x11/x11_window.h"
#include "engine/vm.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/graphics.h"
#include "platform/x11/screen_connection.h"
#include "runtime/library_module.h"
#include "support/xbench_display.h"
#include "support/xbench_put.h"
#include "support/xbench_xvfb.h"
#include "pixman_scene.h"

namespace qz {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct Bench {
  xbench::XvfbServer server;
  VmState* vm = nullptr;
  Display* display = nullptr;
  std::unique_ptr<xbench::XClient> client;
  xbench::XWindow window = 0;
  bool ok = false;
  int pictures[2] = {bench::UniqueObjectId(), bench::UniqueObjectId()};
  Bench() {
    // Made while some benchmark runs: the display current then stays so.
    bench::UseDisplay keep(CurrentDisplay());
    xbench::WindowDisplay w;
    const bool opened = xbench::OpenWindowDisplay(
        server, kWidth, kHeight, {&kEventLibrary, &kDisplayLibrary, &kGraphicsLibrary, &kBGPicLibrary}, &w,
        bench::UniqueObjectId());
    vm = w.vm;
    display = w.display;
    if (!opened) return;
    client = std::make_unique<xbench::XClient>(server.name());
    window = WindowOf(display)->window;
    for (int i : {0, 1}) {
      ObjectID picture{pictures[i], nullptr};
      if (CreateBlankBGPic(&picture, kWidth, kHeight, i == 0 ? 0x336699u : 0x996633u, nullptr) != 0) return;
    }
    ok = true;
  }
  ~Bench() {
    if (ok) CloseScreenConnections();
  }
  // Shows picture 0 or 1 on the display.
  int Show(int which) {
    VmSetTop(vm, 0);
    VmPushString(vm, "displaybgpic");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushNumber(vm, pictures[which]);
    return VmPCall(vm, 1, 0, 0);
  }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_DisplayBGPicRefresh(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError("no Xvfb or display");
  bench::UseDisplay use(b.display);
  // The display's own connection (another benchmark's server may have
  // been opened first).
  ::Display* dpy = WindowOf(b.display)->dpy;
  // Each showing reaches the window: its middle pixel read back.
  for (int which : {1, 0}) {
    if (b.Show(which) != 0) return state.SkipWithError("DisplayBGPic failed");
    XSync(dpy, False);
    if (b.client->ReadPixel(b.window, kWidth / 2, kHeight / 2) != (which == 0 ? 0x336699u : 0x996633u))
      return state.SkipWithError("the window does not show the picture");
  }
  int which = 0;
  for (auto _ : state) {
    which = 1 - which;
    if (b.Show(which) != 0) return state.SkipWithError("DisplayBGPic failed");
    XSync(dpy, False);
  }
}
BENCHMARK(BM_DisplayBGPicRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same picture put from client memory on a bare connection.
void BM_BareXPutImage(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError("no Xvfb");
  xbench::BareWindowPut bare(b.server.name(), kWidth, kHeight, kWidth, kHeight, 0x336699u);
  if (!bare.ok()) return state.SkipWithError("no bare window");
  for (auto _ : state) bare.Put(0, 0);
}
BENCHMARK(BM_BareXPutImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qz
