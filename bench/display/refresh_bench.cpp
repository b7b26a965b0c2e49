// Full-window refreshes on a private Xvfb server: a frame of the back buffer
// shown through the display refresh (XPutImage), beside XShmPutImage of the
// same buffer and a memcpy of its bytes, on a 24-bit screen and (one size)
// on a 16-bit one. The small window weighs the
// refresh's own path (the call into the window system) more than the copy.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <memory>
#include <vector>

#include "display/display.h"
#include "display/display_refresh.h"
#include "display/x11/x11_window.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "refresh_scene.h"
#include "support/xbench_xvfb.h"

namespace {

using namespace qz;
using qz::bench::RefreshScene;

void Frames(benchmark::State& state) {
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void RefreshFrames(benchmark::State& state, int depth) {
  RefreshScene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), depth);
  if (!scene.ok) {
    state.SkipWithError("no Xvfb");
    return;
  }
  // The refresh waits for the server to have read the frame itself (its
  // shared-memory put ends in a round trip, as the anchor's does); a
  // second round trip here would be work the anchor does not do.
  for (auto _ : state)
    BlitToDisplay(scene.frame, 0, 0, scene.display.get(), 0, 0, scene.w, scene.h, 0, 0, 0, nullptr, nullptr);
  XSync(scene.window.dpy, False);
  Frames(state);
}
void BM_RefreshXPutImage(benchmark::State& state) { RefreshFrames(state, 24); }
BENCHMARK(BM_RefreshXPutImage)
    ->Args({64, 64})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void ShmFrames(benchmark::State& state, int depth) {
  RefreshScene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), depth);
  if (!scene.ok || !XShmQueryExtension(scene.window.dpy)) {
    state.SkipWithError("no Xvfb or MIT-SHM");
    return;
  }
  ::Display* dpy = scene.window.dpy;
  XShmSegmentInfo info{};
  XImage* image =
      XShmCreateImage(dpy, scene.window.visual, static_cast<unsigned>(scene.window.depth), ZPixmap, nullptr,
                      &info, static_cast<unsigned>(scene.w), static_cast<unsigned>(scene.h));
  info.shmid =
      shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = False;
  XShmAttach(dpy, &info);
  XSync(dpy, False);
  shmctl(info.shmid, IPC_RMID, nullptr);
  PixelLock lock{};
  BitmapLock(scene.frame, 0, &lock);
  const auto bytes = static_cast<size_t>(lock.bytesPerPixel);
  for (auto _ : state) {
    // The same buffer: the frame's rows copied into the segment, then put.
    for (int y = 0; y < scene.h; ++y)
      std::memcpy(image->data + static_cast<size_t>(y) * image->bytes_per_line,
                  static_cast<const uint8_t*>(lock.pixels) + static_cast<size_t>(y) * lock.rowLength * bytes,
                  static_cast<size_t>(scene.w) * bytes);
    XShmPutImage(dpy, scene.window.window, scene.window.gc, image, 0, 0, 0, 0, static_cast<unsigned>(scene.w),
                 static_cast<unsigned>(scene.h), False);
    XSync(dpy, False);
  }
  BitmapUnlock(&lock);
  XShmDetach(dpy, &info);
  XSync(dpy, False);
  image->data = nullptr;
  XDestroyImage(image);
  shmdt(info.shmaddr);
  Frames(state);
}
void BM_RefreshXShmPutImage(benchmark::State& state) { ShmFrames(state, 24); }
BENCHMARK(BM_RefreshXShmPutImage)
    ->Args({64, 64})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same on a 16-bit screen: RGB565 frames, two bytes a pixel.
void BM_RefreshXPutImage16(benchmark::State& state) { RefreshFrames(state, 16); }
BENCHMARK(BM_RefreshXPutImage16)->Args({640, 480})->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RefreshXShmPutImage16(benchmark::State& state) { ShmFrames(state, 16); }
BENCHMARK(BM_RefreshXShmPutImage16)->Args({640, 480})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefreshMemcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1)) * 4;
  std::vector<uint8_t> src(bytes, 0x33), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  Frames(state);
}
BENCHMARK(BM_RefreshMemcpy)
    ->Args({64, 64})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
