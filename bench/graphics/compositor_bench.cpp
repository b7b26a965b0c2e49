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

#include "display/display_object.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/layers_library.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"

namespace {

using namespace qz;

constexpr int32_t kSize = 64;

struct Placed {
  int32_t x, y;
};

// One closed display of the size with `count` layers of the 64 x 64 alpha
// brush spread over it, and the same scene as pixman images.
struct Scene {
  Display* display = nullptr;
  int32_t width = 0, height = 0;
  std::vector<Placed> placed;
  std::vector<uint32_t> background, screen;
  pixman_image_t* bg = nullptr;
  pixman_image_t* dst = nullptr;
};

struct World {
  VmState* vm = nullptr;
  BrushNode* brush = nullptr;
  std::vector<uint32_t> colour;  // the brush for pixman: opaque colour ...
  std::vector<uint8_t> plane;    // ... and its a8 plane
  pixman_image_t* src = nullptr;
  pixman_image_t* mask = nullptr;
  std::map<int64_t, std::unique_ptr<Scene>> scenes;
  int nextId = 1;
  bool ok = false;

  World() {
    vm = VmOpen();
    InstallRuntimeHost();
    InitEventQueue();
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kBrushLibrary,
                                                      &kBGPicLibrary, &kLayersLibrary};
    InstallLibraries(kLibraries);
    if (OpenLibraries(vm) != 0) return;
    SetGlobalPixelFormat(PIXFMT_BGRA32);
    Bitmap* bitmap = BitmapNew(kSize, kSize, 0, nullptr);
    Bitmap* alpha = AlphaNew(kSize, kSize, 1, nullptr, BytePitch(0));
    colour.resize(kSize * kSize);
    plane.resize(kSize * kSize);
    {
      ScopedPixelLock pixels(bitmap, kLockWrite);
      ScopedPixelLock a(alpha, kLockWrite);
      for (int32_t y = 0; y < kSize; ++y) {
        for (int32_t x = 0; x < kSize; ++x) {
          const uint32_t c = static_cast<uint32_t>(x * 3 << 16 | y * 3 << 8 | (x + y));
          const uint8_t v = static_cast<uint8_t>((x * 4 + y) & 0xFF);
          static_cast<uint32_t*>(pixels->pixels)[y * pixels->rowLength + x] = c;
          a.bytes()[y * a->rowLength + x] = v;
          colour[static_cast<size_t>(y * kSize + x)] = 0xFF000000u | c;
          plane[static_cast<size_t>(y * kSize + x)] = v;
        }
      }
    }
    BrushTemplate t;
    t.bitmap = bitmap;
    t.alpha = alpha;
    t.width = t.height = t.rowLength = kSize;
    ObjectID id{1, nullptr};
    if (AddBrushNode(&id, t, &brush) != 0) return;
    src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, colour.data(), kSize * 4);
    mask =
        pixman_image_create_bits(PIXMAN_a8, kSize, kSize, reinterpret_cast<uint32_t*>(plane.data()), kSize);
    ok = true;
  }

  Scene* Get(int32_t width, int32_t height, int count) {
    const int64_t key = (int64_t{width} << 40) | (int64_t{height} << 20) | count;
    auto& slot = scenes[key];
    if (slot) {
      SelectDisplayObject(slot->display, true);
      return slot.get();
    }
    auto s = std::make_unique<Scene>();
    s->width = width;
    s->height = height;
    s->display = NewDisplayRecord();
    s->display->width = width;
    s->display->height = height;
    if (AddDisplay(s->display, ObjectID{nextId++, nullptr}) != 0) return nullptr;
    SelectDisplayObject(s->display, true);
    s->display->layersOn = 1;
    s->background.resize(static_cast<size_t>(width) * height);
    {
      ScopedPixelLock pic(s->display->bgpic->current.bitmap, kLockWrite);
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          const uint32_t c = static_cast<uint32_t>((x & 0xFF) << 16 | (y & 0xFF) << 8 | 0x40);
          static_cast<uint32_t*>(pic->pixels)[y * pic->rowLength + x] = c;
          s->background[static_cast<size_t>(y) * width + x] = 0xFF000000u | c;
        }
      }
    }
    s->screen.resize(s->background.size());
    s->bg = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, s->background.data(), width * 4);
    s->dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, s->screen.data(), width * 4);
    uint32_t seed = 12345;
    for (int i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      const int32_t x = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(width - kSize));
      seed = seed * 1103515245u + 12345u;
      const int32_t y = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(height - kSize));
      LayerRequest r;
      r.type = OBJ_BRUSH;
      r.id = ObjectID{1, nullptr};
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
    pixman_image_composite32(PIXMAN_OP_SRC, s->bg, nullptr, s->dst, x, y, 0, 0, x, y, w, h);
    for (const Placed& p : s->placed) {
      const int32_t x1 = std::max(x, p.x), y1 = std::max(y, p.y);
      const int32_t x2 = std::min(x + w, p.x + kSize), y2 = std::min(y + h, p.y + kSize);
      if (x2 <= x1 || y2 <= y1) continue;
      pixman_image_composite32(PIXMAN_OP_OVER, src, mask, s->dst, x1 - p.x, y1 - p.y, x1 - p.x, y1 - p.y, x1,
                               y1, x2 - x1, y2 - y1);
    }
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
  int step = 0;
  for (auto _ : state) {
    const int32_t d = (step++ & 1) ? -4 : 4;
    for (int i = 0; i < 10; ++i) {
      qzLayer* l = GetLayerByIndex(s->display->bgpic, 1 + i * 20);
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
        std::memcpy(&s->screen[static_cast<size_t>(y + r) * 640 + x],
                    &s->background[static_cast<size_t>(y + r) * 640 + x], static_cast<size_t>(wdt) * 4);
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
  Bitmap* work = CompositionBitmap(s->display);
  const Placed& one = s->placed[0];
  for (auto _ : state) {
    Redraw(w.vm, s->display, s->display->bgpic, work, one.x, one.y, 32, 32, RDF_NO_SPRITES);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LayerCount)->Arg(10)->Arg(200)->Arg(2000);

}  // namespace
