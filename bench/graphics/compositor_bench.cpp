// The layer compositor beside pixman composing the same layer rectangles in
// the same process (SRC the picture, OVER each layer through its a8 plane):
// a frame of 200 64 x 64 alpha layers on 640 x 480 with 10 of them moved 4
// pixels, and a whole recomposition at 640 x 480 and 1920 x 1080; then the
// cost against the dirty area and against the number of layers a rectangle
// does not meet.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "display/display.h"
#include "display/display_object.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers/compositor.h"
#include "graphics/layers/layer.h"
#include "graphics/layers_library.h"
#include "pixman_scene.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"

namespace {

using namespace qz;
using bench::Placed;

constexpr int32_t kSize = 64;

uint32_t TileColour(int32_t x, int32_t y) {
  return static_cast<uint32_t>(x * 3 << 16 | y * 3 << 8 | (x + y));
}
uint8_t TileAlpha(int32_t x, int32_t y) { return static_cast<uint8_t>((x * 4 + y) & 0xFF); }

// One closed display of the size with `count` layers of the 64 x 64 alpha
// brush spread over it, and the same scene as pixman images.
struct Scene {
  bench::PatternDisplay picture;
  Display* display = nullptr;
  std::vector<Placed> placed;
  LayerNode* top = nullptr;  // an opaque layer over the rest, when asked for
};

struct World {
  VmState* vm = nullptr;
  BrushNode* brush = nullptr;
  BrushNode* opaque = nullptr;
  bench::AlphaTile tile;
  std::map<int64_t, std::unique_ptr<Scene>> scenes;
  bool ok = false;

  int brushId = bench::UniqueObjectId(), opaqueId = bench::UniqueObjectId();

  World() {
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kBrushLibrary,
                                                      &kBGPicLibrary, &kLayersLibrary};
    vm = bench::OpenGraphicsState(kLibraries);
    if (vm == nullptr || !bench::MakeAlphaTile(kSize, TileColour, TileAlpha, &tile)) return;
    BrushTemplate t;
    t.bitmap = tile.bitmap;
    t.alpha = tile.alpha;
    t.width = t.height = t.rowLength = kSize;
    ObjectID id{brushId, nullptr};
    if (AddBrushNode(&id, t, &brush) != 0) return;
    opaque = bench::AddPlainBrush(opaqueId, kSize, 0x336699);
    if (opaque == nullptr) return;
    ok = true;
  }

  Scene* Get(int32_t width, int32_t height, int count) {
    const int64_t key = (int64_t{width} << 40) | (int64_t{height} << 20) | count;
    auto& slot = scenes[key];
    if (slot) return slot.get();
    // The scene's display is current while its layers are added, and the
    // one current before is current again after.
    bench::UseDisplay keep(CurrentDisplay());
    auto s = std::make_unique<Scene>();
    if (!bench::MakePatternDisplay(width, height, bench::UniqueObjectId(), &s->picture)) return nullptr;
    s->display = s->picture.display;
    s->display->layersOn = 1;
    uint32_t seed = 12345;
    for (int i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      const int32_t x = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(width - kSize));
      seed = seed * 1103515245u + 12345u;
      const int32_t y = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(height - kSize));
      LayerRequest r;
      r.type = OBJ_BRUSH;
      r.id = ObjectID{brushId, nullptr};
      r.object = brush;
      r.x = x;
      r.y = y;
      r.width = r.height = kSize;
      r.effect = nullptr;
      EffectOptions none;
      ResetEffectOptions(&none);
      none.shadow.on = none.border.on = 0;
      r.effect = &none;
      if (AddLayer(vm, r, nullptr) != 0) return nullptr;
      s->placed.push_back(Placed{x, y});
    }
    slot = std::move(s);
    return slot.get();
  }

  // pixman's composition of a rectangle of the scene.
  void PixmanRect(Scene* s, int32_t x, int32_t y, int32_t w, int32_t h) {
    bench::PixmanRecompose(&s->picture, tile, s->placed, x, y, w, h);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

// A frame: 10 layers each moved 4 pixels, their old and new places recomposed.
void BM_LayerFrame(benchmark::State& state) {
  World& w = TheWorld();
  Scene* s = w.ok ? w.Get(640, 480, 200) : nullptr;
  if (s == nullptr) {
    state.SkipWithError("no scene");
    return;
  }
  bench::UseDisplay use(s->display);
  int step = 0;
  for (auto _ : state) {
    const int32_t d = (step++ & 1) ? -4 : 4;
    for (int i = 0; i < 10; ++i) {
      LayerNode* l = GetLayerByIndex(s->display->bgpic, 1 + i * 20);
      RepositionLayer(w.vm, l, d, 0, false, 1, nullptr);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LayerFrame);

void BM_PixmanFrame(benchmark::State& state) {
  World& w = TheWorld();
  Scene* s = w.ok ? w.Get(640, 480, 200) : nullptr;
  if (s == nullptr) {
    state.SkipWithError("no scene");
    return;
  }
  bench::UseDisplay use(s->display);
  int step = 0;
  for (auto _ : state) {
    const int32_t d = (step++ & 1) ? -4 : 4;
    for (int i = 0; i < 10; ++i) {
      Placed& p = s->placed[static_cast<size_t>(i * 20)];
      const int32_t x = std::min(p.x, p.x + d);
      p.x += d;
      w.PixmanRect(s, x, p.y, kSize + 4, kSize);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PixmanFrame);

void Whole(benchmark::State& state, bool pixman) {
  World& w = TheWorld();
  const int32_t width = static_cast<int32_t>(state.range(0)), height = static_cast<int32_t>(state.range(1));
  Scene* s = w.ok ? w.Get(width, height, 200) : nullptr;
  if (s == nullptr) {
    state.SkipWithError("no scene");
    return;
  }
  bench::UseDisplay use(s->display);
  Bitmap* work = CompositionBitmap(s->display);
  for (auto _ : state) {
    if (pixman)
      w.PixmanRect(s, 0, 0, width, height);
    else
      Redraw(w.vm, s->display, s->display->bgpic, work, 0, 0, width, height, RDF_NO_SPRITES);
    benchmark::ClobberMemory();
  }
}
void BM_LayerWhole(benchmark::State& state) { Whole(state, false); }
void BM_PixmanWhole(benchmark::State& state) { Whole(state, true); }
BENCHMARK(BM_LayerWhole)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_PixmanWhole)->Args({640, 480})->Args({1920, 1080});

// The cost against the dirty area: a square of the given side at the
// middle of the 640 x 480 scene; beside pixman and a memcpy of its rows.
void Area(benchmark::State& state, int kind) {
  World& w = TheWorld();
  Scene* s = w.ok ? w.Get(640, 480, 200) : nullptr;
  if (s == nullptr) {
    state.SkipWithError("no scene");
    return;
  }
  bench::UseDisplay use(s->display);
  const int32_t side = static_cast<int32_t>(state.range(0));
  const int32_t x = (640 - side) / 2 < 0 ? 0 : (640 - side) / 2,
                y = (480 - side) / 2 < 0 ? 0 : (480 - side) / 2;
  const int32_t wdt = std::min(side, 640), hgt = std::min(side, 480);
  Bitmap* work = CompositionBitmap(s->display);
  for (auto _ : state) {
    if (kind == 0) {
      Redraw(w.vm, s->display, s->display->bgpic, work, x, y, wdt, hgt, RDF_NO_SPRITES);
    } else if (kind == 1) {
      w.PixmanRect(s, x, y, wdt, hgt);
    } else {
      for (int32_t r = 0; r < hgt; ++r)
        std::memcpy(&s->picture.screen[static_cast<size_t>(y + r) * 640 + x],
                    &s->picture.background[static_cast<size_t>(y + r) * 640 + x],
                    static_cast<size_t>(wdt) * 4);
    }
    benchmark::ClobberMemory();
  }
  state.counters["pixels"] = static_cast<double>(wdt) * hgt;
}
void BM_LayerArea(benchmark::State& state) { Area(state, 0); }
void BM_PixmanArea(benchmark::State& state) { Area(state, 1); }
void BM_MemcpyArea(benchmark::State& state) { Area(state, 2); }
BENCHMARK(BM_LayerArea)->Arg(32)->Arg(128)->Arg(480)->Arg(640);
BENCHMARK(BM_PixmanArea)->Arg(32)->Arg(128)->Arg(480)->Arg(640);
BENCHMARK(BM_MemcpyArea)->Arg(32)->Arg(128)->Arg(480)->Arg(640);

// 10 to 2000 layers, a 32 x 32 rectangle in a corner that meets none of
// them beside a rectangle meeting one: only the list walk grows.
void BM_LayerCount(benchmark::State& state) {
  World& w = TheWorld();
  Scene* s = w.ok ? w.Get(1920, 1080, static_cast<int>(state.range(0))) : nullptr;
  if (s == nullptr) {
    state.SkipWithError("no scene");
    return;
  }
  bench::UseDisplay use(s->display);
  Bitmap* work = CompositionBitmap(s->display);
  const Placed& one = s->placed[0];
  for (auto _ : state) {
    Redraw(w.vm, s->display, s->display->bgpic, work, one.x, one.y, 32, 32, RDF_NO_SPRITES);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LayerCount)->Arg(10)->Arg(200)->Arg(2000);

// RedrawLayer of an opaque 64 x 64 layer put over the 200 alpha layers of a
// 1920 x 1080 scene: drawn alone (as a new uncovered layer is) against its
// area recomposed from the picture and the layers it lies over.
void RedrawTop(benchmark::State& state, bool direct) {
  World& w = TheWorld();
  Scene* s = w.ok ? w.Get(1920, 1080, 200) : nullptr;
  if (s != nullptr && s->top == nullptr) {
    bench::UseDisplay use(s->display);
    LayerRequest r;
    r.type = OBJ_BRUSH;
    r.id = ObjectID{w.opaqueId, nullptr};
    r.object = w.opaque;
    r.x = s->placed[0].x;
    r.y = s->placed[0].y;
    r.width = r.height = kSize;
    EffectOptions none;
    ResetEffectOptions(&none);
    none.shadow.on = none.border.on = 0;
    r.effect = &none;
    if (AddLayer(w.vm, r, &s->top) != 0) s->top = nullptr;
  }
  if (s == nullptr || s->top == nullptr || CompositionBitmap(s->display) == nullptr) {
    state.SkipWithError("no scene");
    return;
  }
  bench::UseDisplay use(s->display);
  for (auto _ : state) {
    RedrawLayer(w.vm, s->top, direct ? LayerRedraw::kNew : LayerRedraw::kRecompose);
    benchmark::ClobberMemory();
  }
}
void BM_RedrawLayerDirect(benchmark::State& state) { RedrawTop(state, true); }
void BM_RedrawLayerRecomposed(benchmark::State& state) { RedrawTop(state, false); }
BENCHMARK(BM_RedrawLayerDirect);
BENCHMARK(BM_RedrawLayerRecomposed);

}  // namespace
