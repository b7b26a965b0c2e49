// The sprite pass beside pixman doing the same work in the same process: a
// frame of 50 32 x 32 alpha sprites on a 640 x 480 picture without layers,
// each moved 4 pixels (its old and new places recomposed from the picture
// and every sprite there, the union shown); pixman restores the picture
// into the same rectangles (SRC) and composes the same sprites over them
// (OVER through their a8 planes).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/memory.h"
#include "display/display.h"
#include "display/display_object.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers_library.h"
#include "graphics/sprite.h"
#include "pixman_scene.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"

namespace {

using namespace qz;

constexpr int32_t kSide = 32, kSprites = 50, kWidth = 640, kHeight = 480;

using bench::Placed;

uint32_t TileColour(int32_t x, int32_t y) {
  return static_cast<uint32_t>(x * 7 << 16 | y * 7 << 8 | (x + y));
}
uint8_t TileAlpha(int32_t x, int32_t y) { return static_cast<uint8_t>((x * 8 + y) & 0xFF); }

struct World {
  VmState* vm = nullptr;
  bench::PatternDisplay picture;
  bench::AlphaTile tile;
  std::vector<Placed> placed;
  bool ok = false;

  World() {
    // Made while some benchmark runs: the display current then stays so.
    bench::UseDisplay keep(CurrentDisplay());
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kBrushLibrary,
                                                      &kBGPicLibrary, &kLayersLibrary,  &kSpriteLibrary};
    vm = bench::OpenGraphicsState(kLibraries);
    if (vm == nullptr || !bench::MakePatternDisplay(kWidth, kHeight, bench::UniqueObjectId(), &picture) ||
        !bench::MakeAlphaTile(kSide, TileColour, TileAlpha, &tile))
      return;
    uint32_t seed = 777;
    for (int i = 0; i < kSprites; ++i) {
      SpriteFrames f;
      f.width = f.height = kSide;
      f.count = 1;
      f.bitmaps = static_cast<Bitmap**>(MemAlloc(sizeof(Bitmap*), true));
      f.masks = static_cast<Bitmap**>(MemAlloc(sizeof(Bitmap*), true));
      f.alphas = static_cast<Bitmap**>(MemAlloc(sizeof(Bitmap*), true));
      if (BitmapSetCopy(tile.bitmap, nullptr, tile.alpha, 0, 0, kSide, kSide, 0, 0, 0, &f.bitmaps[0],
                        &f.masks[0], &f.alphas[0]) != 0)
        return;
      ObjectID id{i + 1, nullptr};
      if (AddSpriteNode(&id, f, nullptr) != 0) return;
      seed = seed * 1103515245u + 12345u;
      const auto x = static_cast<int32_t>((seed >> 8) % (kWidth - kSide - 8));
      seed = seed * 1103515245u + 12345u;
      const auto y = static_cast<int32_t>((seed >> 8) % (kHeight - kSide));
      if (ShowSpriteAt(vm, id, x, y, 1) != 0) return;
      placed.push_back({x, y});
    }
    // The sprites hold copies of the tile.
    BitmapFree(tile.bitmap);
    AlphaFree(tile.alpha);
    tile.bitmap = tile.alpha = nullptr;
    ok = true;
  }

  // pixman's recomposition of a rectangle: the picture, then every sprite
  // that meets it, in order.
  void PixmanRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    bench::PixmanRecompose(&picture, tile, placed, x, y, w, h);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_SpriteFrame(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("no scene");
    return;
  }
  bench::UseDisplay use(w.picture.display);
  int step = 0;
  for (auto _ : state) {
    const int32_t d = (step++ & 1) ? -4 : 4;
    for (int i = 0; i < kSprites; ++i) {
      Placed& p = w.placed[static_cast<size_t>(i)];
      p.x += d;
      ShowSpriteAt(w.vm, ObjectID{i + 1, nullptr}, p.x, p.y, 1);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SpriteFrame);

void BM_PixmanSpriteFrame(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("no scene");
    return;
  }
  int step = 0;
  for (auto _ : state) {
    const int32_t d = (step++ & 1) ? -4 : 4;
    for (int i = 0; i < kSprites; ++i) {
      Placed& p = w.placed[static_cast<size_t>(i)];
      const int32_t x = std::min(p.x, p.x + d);
      p.x += d;
      w.PixmanRect(x, p.y, kSide + 4, kSide);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PixmanSpriteFrame);

}  // namespace
