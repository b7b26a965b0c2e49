// The cost of a display satellite on every refresh: BlitToDisplay of a 16x16
// and of a full 640x480 rectangle with one do-nothing satellite attached,
// beside the same blit without satellites. Two window sides: the built-in
// XPutImage to a window on a private Xvfb server (what a refresh costs in
// practice), and a display adapter whose BltBitMap does nothing (the walk's
// own overhead, undiluted).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <memory>

#include "display/display.h"
#include "display/display_adapter.h"
#include "display/display_refresh.h"
#include "display/display_satellites.h"
#include "display/x11/x11_window.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "refresh_scene.h"

namespace {

using namespace qz;

int Nothing(QzDisplaySatellite*, int32_t, void* message, void*) {
  benchmark::DoNotOptimize(message);
  return 0;
}

int NoBlit(void*, void*, const QzAdapterBlit* blit, uint32_t, intptr_t) {
  benchmark::DoNotOptimize(blit);
  return 0;
}

constexpr int kWidth = 640, kHeight = 480;

// range(0): the rectangle's side (16 or 640 for the whole 640x480 picture);
// range(1): satellites attached (0 or 1).
void BM_SatelliteBlitToWindow(benchmark::State& state) {
  bench::RefreshScene scene(kWidth, kHeight);
  if (!scene.ok) {
    state.SkipWithError("no Xvfb");
    return;
  }
  DisplaySatellite satellite{};
  satellite.callback = Nothing;
  satellite.enabled = 1;
  satellite.display = scene.display.get();
  const int w = state.range(0) == 16 ? 16 : kWidth, h = state.range(0) == 16 ? 16 : kHeight;
  scene.display->satellites = state.range(1) != 0 ? &satellite : nullptr;
  for (auto _ : state) {
    BlitToDisplay(scene.frame, 0, 0, scene.display.get(), 0, 0, w, h, 0, 0, 0, nullptr, nullptr);
    XSync(scene.window.dpy, False);
  }
  scene.display->satellites = nullptr;
  state.SetLabel(state.range(1) != 0 ? "one satellite" : "no satellites");
}
BENCHMARK(BM_SatelliteBlitToWindow)
    ->ArgsProduct({{16, 640}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_SatelliteBlitToAdapter(benchmark::State& state) {
  QzDisplayAdapter adapter{};
  adapter.ops.BltBitMap = NoBlit;
  QzDisplayAdapter* previous = GetDisplayAdapter();
  SetGlobalPixelFormat(PIXFMT_BGRA32);
  Bitmap* frame = BitmapNew(kWidth, kHeight, 0, nullptr);
  int handle = 0;
  auto display = std::make_unique<qz::Display>();
  display->width = kWidth;
  display->height = kHeight;
  display->state = DISPSTATE_OPEN;
  display->window = &handle;
  DisplaySatellite satellite{};
  satellite.callback = Nothing;
  satellite.enabled = 1;
  satellite.display = display.get();
  display->satellites = state.range(1) != 0 ? &satellite : nullptr;
  const int w = state.range(0) == 16 ? 16 : kWidth, h = state.range(0) == 16 ? 16 : kHeight;
  StoreDisplayAdapter(&adapter);
  for (auto _ : state) BlitToDisplay(frame, 0, 0, display.get(), 0, 0, w, h, 0, 0, 0, nullptr, nullptr);
  StoreDisplayAdapter(previous);
  display->satellites = nullptr;
  BitmapFree(frame);
  state.SetLabel(state.range(1) != 0 ? "one satellite" : "no satellites");
}
BENCHMARK(BM_SatelliteBlitToAdapter)->ArgsProduct({{16, 640}, {0, 1}});

}  // namespace
