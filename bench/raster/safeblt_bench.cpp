// SafeBlt beside the raw blit loop it ends in: 10^5 opaque 16 x 16 blits
// (the per-call overhead of clipping, the sprite check and the refresh
// hand-over) and one full 1920 x 1080 frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "display/display.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"

namespace {

using namespace qz;

constexpr int32_t kW = 1920, kH = 1080;
constexpr int kSmallBlits = 100000;

// Stands in for the display's blit: SafeBlt still does all its work up to the call, but nothing is
// presented and no window is needed.
void NoBlit(Bitmap*, int32_t, int32_t, Display*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
            uint32_t, Bitmap*, Bitmap*) {}

// Sets up the global state SafeBlt works with, a display, a current output and the display hooks,
// and undoes it at the end. CurrentDrawState keeps the address of the `output` member, so a Scene
// has to stay where it was built, and since the state is global, only one should live at a time.
struct Scene {
  std::unique_ptr<Display> display = std::make_unique<Display>();
  Bitmap* screen = nullptr;
  Bitmap* source = nullptr;
  Bitmap* tile = nullptr;
  DrawOutput output{};
  Scene() {
    // Set before the bitmaps are made, since Raw copies 4 bytes per pixel and needs a 32-bit
    // format.
    SetGlobalPixelFormat(PIXFMT_BGRA32);
    screen = BitmapNew(kW, kH, 0, nullptr);
    source = BitmapNew(kW, kH, 0, nullptr);
    tile = BitmapNew(16, 16, 0, nullptr);
    BitmapFillRect(source, 0, 0, kW, kH, 0x336699);
    BitmapFillRect(tile, 0, 0, 16, 16, 0x996633);
    display->width = kW;
    display->height = kH;
    display->screenBitmap = screen;
    output = DrawOutput{OBJ_DISPLAY, display.get(), nullptr, nullptr};
    CurrentDrawState().output = &output;
    SetSafeBltDisplay(SafeBltDisplay{DisplaySurfacesOf, NoBlit});
  }
  ~Scene() {
    // The globals are reset first, so that nothing still refers to the bitmaps, the output or the
    // display while these are being destroyed.
    CurrentDrawState() = DrawState{};
    SetSafeBltDisplay(SafeBltDisplay{});
    BitmapFree(screen);
    BitmapFree(source);
    BitmapFree(tile);
  }
  // The raw loop on the locked buffers: what SafeBlt's blit comes down to.
  void Raw(Bitmap* src, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    // The locks are taken in each call, so the raw figures for 16 x 16 include locking; what
    // SafeBlt costs beyond them is its own overhead.
    PixelLock s{}, d{};
    BitmapLock(src, 0, &s);
    BitmapLock(screen, kLockWrite, &d);
    RawBlit(s.pixels, 0, 0, PixelPitch(s.rowLength), d.pixels, dx, dy, PixelPitch(d.rowLength), w, h, 4);
    BitmapUnlock(&s);
    BitmapUnlock(&d);
  }
};

void BM_RawBlit16(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    // The steps of 37 and 11 spread the targets over the frame, and the modulus keeps each tile
    // inside it: x is at most 1903, so the last column is 1919. For i = 100 the tile lands at
    // 1796, 36.
    for (int i = 0; i < kSmallBlits; ++i)
      scene.Raw(scene.tile, (i * 37) % (kW - 16), (i * 11) % (kH - 16), 16, 16);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSmallBlits);
}
BENCHMARK(BM_RawBlit16)->Unit(benchmark::kMillisecond);

void BM_SafeBlt16(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    // The same sequence of positions as in BM_RawBlit16, so both runs touch the same memory in the
    // same order.
    for (int i = 0; i < kSmallBlits; ++i)
      SafeBlt(nullptr, scene.tile, 0, 0, nullptr, (i * 37) % (kW - 16), (i * 11) % (kH - 16), 16, 16, 16, 16,
              kW, kH, SBF_SCREENBITMAP, nullptr, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSmallBlits);
}
BENCHMARK(BM_SafeBlt16)->Unit(benchmark::kMillisecond);

void BM_RawBlitFrame(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    scene.Raw(scene.source, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  // int64_t{kW} keeps the byte count in 64 bits, as a long run would exceed 32.
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_RawBlitFrame)->Unit(benchmark::kMicrosecond);

void BM_SafeBltFrame(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    SafeBlt(nullptr, scene.source, 0, 0, nullptr, 0, 0, kW, kH, kW, kH, kW, kH, SBF_SCREENBITMAP, nullptr,
            nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_SafeBltFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
