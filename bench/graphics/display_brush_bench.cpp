// DisplayBrush of a 64 x 64 brush with an alpha plane on a 640 x 480
// display (layers off), beside its anchors: pixman's OVER of the same
// pixels, and for the scaled and turned forms the raster's scale and turn
// called directly with the same blit of their result.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <vector>

#include "display/display.h"
#include "display/display_object.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "event/event.h"
#include "graphics/brush.h"
#include "graphics/core/object_display.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"
#include "pixman_scene.h"

namespace {

using namespace qz;

// Times the drawing of one alpha brush through the display library and, beside it, the lower-level
// work it is compared with. The benchmarks share one lazily built world holding the engine state,
// display, brush and a spare target bitmap. The display benchmarks differ only in the options they
// pass to a common timed loop, while the anchors work on the brush's own bitmaps, or on a
// premultiplied copy, and skip the display. Everything is placed at (100, 100), so each pair
// covers the same area.
constexpr int32_t kSize = 64;

// A closed 640 x 480 display made current, and brush 1.
struct World {
  VmState* vm = nullptr;
  BrushNode* brush = nullptr;
  Display* display = nullptr;
  Bitmap* target = nullptr;    // where the anchors blit
  std::vector<uint32_t> argb;  // the brush's pixels, premultiplied for pixman
  int brushId = bench::UniqueObjectId();
  World() {
    // Made while some benchmark runs: the display current then stays so.
    bench::UseDisplay keep(CurrentDisplay());
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kBrushLibrary};
    vm = bench::OpenGraphicsState(kLibraries);
    if (vm == nullptr) return;
    display = bench::MakeCurrentDisplay(640, 480, bench::UniqueObjectId());
    if (display == nullptr) return;
    target = BitmapNew(640, 480, 0, nullptr);
    Bitmap* bitmap = BitmapNew(kSize, kSize, 0, nullptr);
    Bitmap* alpha = AlphaNew(kSize, kSize, 1, nullptr, BytePitch(0));
    // Sized before the loop, which writes by index.
    argb.resize(kSize * kSize);
    {
      // The inner scope ends both locks before the bitmaps are handed to the brush.
      ScopedPixelLock pixels(bitmap, kLockWrite);
      ScopedPixelLock plane(alpha, kLockWrite);
      for (int32_t y = 0; y < kSize; ++y) {
        for (int32_t x = 0; x < kSize; ++x) {
          // Alpha climbs from 0 at the left column to 252 at x = 63, so the brush has clear and
          // partly clear pixels but no fully opaque one.
          const uint32_t a = static_cast<uint32_t>((x * 4) & 0xFF);
          // With x and y at most 63 the channels peak at 189, 189 and 126, so none carries into
          // its neighbour.
          const uint32_t c = static_cast<uint32_t>(x * 3 << 16 | y * 3 << 8 | (x + y));
          static_cast<uint32_t*>(pixels->pixels)[y * pixels->rowLength + x] = c;
          plane.bytes()[y * plane->rowLength + x] = static_cast<uint8_t>(a);
          // pixman's OVER expects colour already multiplied by alpha. At x = 32, y = 0, alpha is
          // 128, red 96 becomes 48 and blue 32 becomes 16, giving 0x80300010.
          const uint32_t r = (c >> 16) * a / 255, g = ((c >> 8) & 0xFF) * a / 255, b = (c & 0xFF) * a / 255;
          argb[static_cast<size_t>(y * kSize + x)] = a << 24 | r << 16 | g << 8 | b;
        }
      }
    }
    BrushTemplate t;
    t.bitmap = bitmap;
    t.alpha = alpha;
    t.width = t.height = t.rowLength = kSize;
    ObjectID id{brushId, nullptr};
    // The node pointer doubles as the success mark: it is still null after any early return above,
    // and Draw tests it.
    AddBrushNode(&id, t, &brush);
  }
};

World& TheWorld() {
  // Built on the first call. Callers fetch it ahead of their loops, so the setup is not timed.
  static World world;
  return world;
}

void Draw(benchmark::State& state, DisplayOptions* options) {
  World& w = TheWorld();
  if (w.brush == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  bench::UseDisplay use(w.display);
  EffectOptions effect;
  ResetEffectOptions(&effect);
  for (auto _ : state) {
    // The request is rebuilt for each drawing, but the options and effect behind its pointers are
    // shared by all iterations.
    DisplayRequest r;
    r.x = 100;
    r.y = 100;
    r.display = options;
    r.effect = &effect;
    if (DisplayObject(w.vm, OBJ_BRUSH, ObjectID{w.brushId, nullptr}, r) != 0)
      state.SkipWithError("DisplayObject");
    benchmark::ClobberMemory();
  }
}

void BM_DisplayBrush(benchmark::State& state) {
  DisplayOptions options;
  ResetDisplayOptions(&options);
  Draw(state, &options);
}
BENCHMARK(BM_DisplayBrush);

void BM_PixmanOver(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<uint32_t> screen(640 * 480, 0xFF336699u);
  // pixman works directly in the vectors' memory, so they must outlive the images. Strides are in
  // bytes: 64 * 4 = 256 here.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, w.argb.data(), kSize * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, 640, 480, screen.data(), 640 * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 100, 100, kSize, kSize);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
}
BENCHMARK(BM_PixmanOver);

void BM_DisplayBrushScaled(benchmark::State& state) {
  DisplayOptions options;
  ResetDisplayOptions(&options);
  // Doubles both axes, so 64 x 64 becomes 128 x 128, the size BM_RasterScale asks for.
  options.matrix[0] = options.matrix[3] = 2;
  Draw(state, &options);
}
BENCHMARK(BM_DisplayBrushScaled);

void BM_RasterScale(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    Bitmap *b = nullptr, *m = nullptr, *a = nullptr;
    BitmapSetScale(w.brush->bitmap, nullptr, w.brush->alpha, 0, 0, nullptr, kSize, kSize, 2 * kSize,
                   2 * kSize, 0, 0, &b, &m, &a);
    BlitBitmapAlpha(b, 0, 0, w.target, 100, 100, 2 * kSize, 2 * kSize, a);
    benchmark::ClobberMemory();
    // Each pass makes new bitmaps, so allocating and freeing them is part of the measured time.
    BitmapFree(b);
    if (a != nullptr) AlphaFree(a);
  }
}
// Reports and filters use this registered name, not the function's.
BENCHMARK(BM_RasterScale)->Name("BM_RasterScaleAndBlit");

void BM_DisplayBrushTurned(benchmark::State& state) {
  DisplayOptions options;
  ResetDisplayOptions(&options);
  TransformMatrix m;
  SetupTransform(&m, 0, 0, kSize, kSize, 1, 1, 90);
  // Only the four matrix coefficients are carried over; the position still comes from the request
  // in Draw.
  for (int i = 0; i < 4; ++i) options.matrix[i] = m.m[i];
  Draw(state, &options);
}
BENCHMARK(BM_DisplayBrushTurned);

void BM_RasterTurn(benchmark::State& state) {
  World& w = TheWorld();
  TransformMatrix m;
  // Must keep the same arguments as BM_DisplayBrushTurned, or the two stop measuring the same
  // turn.
  SetupTransform(&m, 0, 0, kSize, kSize, 1, 1, 90);
  for (auto _ : state) {
    Bitmap *b = nullptr, *mk = nullptr, *a = nullptr;
    // Filled in by the rotation and used as the blit's size, since a turned image need not keep
    // its source's dimensions.
    int32_t ow = 0, oh = 0;
    BitmapSetRotate(w.brush->bitmap, nullptr, w.brush->alpha, 0, 0, kSize, kSize, m, 0, 0, &b, &mk, &a, &ow,
                    &oh);
    BlitBitmapAlpha(b, 0, 0, w.target, 100, 100, ow, oh, a);
    benchmark::ClobberMemory();
    BitmapFree(b);
    if (a != nullptr) AlphaFree(a);
  }
}
BENCHMARK(BM_RasterTurn)->Name("BM_RasterTurnAndBlit");

}  // namespace
