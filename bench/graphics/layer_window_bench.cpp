// A layer moved on a 640 x 480 layered display of a private Xvfb server: a
// 64 x 64 opaque layer over 50 others moves 4 pixels, and the rectangle it
// left and entered is recomposed and put to the window; against its anchor,
// a bare XPutImage of a rectangle of that size to a window. Both wait for
// the server (XSync).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

#include "display/display_object.h"
#include "display/x11/x11_window.h"
#include "engine/vm.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/layers_library.h"
#include "platform/x11/screen_connection.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/library_module.h"
#include "pixman_scene.h"
#include "support/xbench_display.h"
#include "support/xbench_put.h"
#include "support/xbench_xvfb.h"

namespace qz {
namespace {

constexpr int kWidth = 640, kHeight = 480, kSide = 64, kStep = 4;

struct Bench {
  xbench::XvfbServer server;
  VmState* vm = nullptr;
  Display* display = nullptr;
  LayerNode* moved = nullptr;
  bool ok = false;
  Bench() {
    // Made while some benchmark runs: the display current then stays so.
    bench::UseDisplay keep(CurrentDisplay());
    xbench::WindowDisplay w;
    const bool opened = xbench::OpenWindowDisplay(server, kWidth, kHeight,
                                                  {&kEventLibrary, &kDisplayLibrary, &kGraphicsLibrary,
                                                   &kBrushLibrary, &kBGPicLibrary, &kLayersLibrary},
                                                  &w, bench::UniqueObjectId());
    vm = w.vm;
    display = w.display;
    if (!opened || SwitchDisplayLayers(vm, true) != 0) return;
    const ObjectID id{bench::UniqueObjectId(), nullptr};
    BrushNode* brush = bench::AddPlainBrush(id.number, kSide, 0x336699);
    if (brush == nullptr) return;
    EffectOptions none;
    ResetEffectOptions(&none);
    none.shadow.on = none.border.on = 0;
    for (int i = 0; i <= 50; ++i) {
      LayerRequest r;
      r.type = OBJ_BRUSH;
      r.id = id;
      r.object = brush;
      r.x = (i * 37) % (kWidth - kSide);
      r.y = (i * 53) % (kHeight - kSide);
      r.width = r.height = kSide;
      r.effect = &none;
      if (AddLayer(vm, r, &moved) != 0) return;
    }
    ok = true;
  }
  ~Bench() {
    if (ok) CloseScreenConnections();
  }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_LayerMoveToWindow(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError("no Xvfb or display");
  bench::UseDisplay use(b.display);
  // The display's own connection (another benchmark's server may have
  // been opened first).
  ::Display* dpy = WindowOf(b.display)->dpy;
  int step = 0;
  for (auto _ : state) {
    RepositionLayer(b.vm, b.moved, (step++ & 1) ? -kStep : kStep, 0, false, 1, nullptr);
    XSync(dpy, False);
  }
}
BENCHMARK(BM_LayerMoveToWindow)->UseRealTime();

// The anchor: a rectangle of the size the move refreshes, put from client
// memory on a bare connection.
void BM_LayerMoveXPutImage(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.ok) return state.SkipWithError("no Xvfb");
  xbench::BareWindowPut bare(b.server.name(), kWidth, kHeight, kSide + kStep, kSide, 0x336699u);
  if (!bare.ok()) return state.SkipWithError("no bare window");
  for (auto _ : state) bare.Put(100, 100);
}
BENCHMARK(BM_LayerMoveXPutImage)->UseRealTime();

}  // namespace
}  // namespace qz
