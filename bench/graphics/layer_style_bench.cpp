// The layers library's style and collision commands called as a script
// calls them, beside their anchors:
// - Collision(#LAYER) of two 256 x 256 alpha layers that overlap fully but
//   never share a solid pixel (every pixel is tested), in pixels a second,
//   beside a plain loop over both planes;
// - SetLayerStyle on a group of 100 overlapping layers, beside 100 single
//   calls doing the same, with the refreshes each makes counted.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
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
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"
#include "pixman_scene.h"

namespace {

using namespace qz;

constexpr int32_t kSide = 256;
constexpr int kGroup = 100;

struct World {
  VmState* vm = nullptr;
  Display* display = nullptr;
  std::vector<uint8_t> left, right;  // the two planes for the anchor
  bool ok = false;

  // A brush whose alpha plane is solid in the columns [from, to).
  bool AddAlphaBrush(int32_t from, int32_t to, std::vector<uint8_t>* copy, BrushNode** out) {
    Bitmap* bitmap = BitmapNew(kSide, kSide, 0, nullptr);
    Bitmap* alpha = AlphaNew(kSide, kSide, 1, nullptr, BytePitch(0));
    if (bitmap == nullptr || alpha == nullptr) return false;
    BitmapPixelOp(alpha, from, 0, to - from, kSide, 255);
    copy->assign(static_cast<size_t>(kSide) * kSide, 0);
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = from; x < to; ++x) (*copy)[static_cast<size_t>(y) * kSide + x] = 255;
    BrushTemplate t;
    t.bitmap = bitmap;
    t.alpha = alpha;
    t.width = t.height = t.rowLength = kSide;
    ObjectID oid{bench::UniqueObjectId(), nullptr};
    return AddBrushNode(&oid, t, out) == 0;
  }

  // A layer of brush `b`; the layer names its brush by the brush's id.
  bool AddLayerOf(int32_t x, int32_t y, BrushNode* b) {
    LayerRequest r;
    r.type = OBJ_BRUSH;
    r.id = ObjectID{b->head.idNumber, nullptr};
    r.object = b;
    r.x = x;
    r.y = y;
    r.width = b->width;
    r.height = b->height;
    EffectOptions none;
    ResetEffectOptions(&none);
    none.shadow.on = none.border.on = 0;
    r.effect = &none;
    return AddLayer(vm, r, nullptr) == 0;
  }

  World() {
    // Made while some benchmark runs: the display current then stays so.
    bench::UseDisplay keep(CurrentDisplay());
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kBrushLibrary,
                                                      &kBGPicLibrary, &kLayersLibrary};
    vm = bench::OpenGraphicsState(kLibraries);
    if (vm == nullptr) return;
    display = bench::MakeCurrentDisplay(640, 480, bench::UniqueObjectId());
    if (display == nullptr) return;
    display->layersOn = 1;
    // Layers 1 and 2: the two alpha layers, one solid on the left half,
    // the other on the right.
    BrushNode *b1 = nullptr, *b2 = nullptr, *small = nullptr;
    if (!AddAlphaBrush(0, kSide / 2, &left, &b1) || !AddAlphaBrush(kSide / 2, kSide, &right, &b2)) return;
    if (!AddLayerOf(0, 0, b1) || !AddLayerOf(0, 0, b2)) return;
    // Layers 3..102: a group of 32 x 32 layers 20 pixels apart, overlapping.
    Bitmap* bitmap = BitmapNew(32, 32, 0, nullptr);
    BrushTemplate t;
    t.bitmap = bitmap;
    t.width = t.height = t.rowLength = 32;
    ObjectID oid{bench::UniqueObjectId(), nullptr};
    if (AddBrushNode(&oid, t, &small) != 0) return;
    for (int i = 0; i < kGroup; ++i) {
      if (!AddLayerOf(300 + (i % 10) * 20, 200 + (i / 10) * 20, small)) return;
      LayerNode* l = GetLayerByIndex(display->bgpic, CountLayers(display->bgpic));
      std::snprintf(l->group, sizeof l->group, "%s", "grid");
    }
    ok = true;
  }

  // Calls the command with the pushed arguments; its error code.
  template <typename F>
  int Call(const char* name, F&& push) {
    VmSetTop(vm, 0);
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(vm, lower.c_str());
    VmGetTable(vm, VM_GLOBALSINDEX);
    const int before = VmGetTop(vm);
    push();
    return VmPCall(vm, VmGetTop(vm) - before, VM_MULTRET, 0);
  }
  // {translatex = dx}
  void PushMove(int dx) {
    VmNewTable(vm);
    VmPushString(vm, "translatex");
    VmPushNumber(vm, dx);
    VmSetTable(vm, -3);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_CollisionLayers(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("no world");
    return;
  }
  bench::UseDisplay use(w.display);
  for (auto _ : state) {
    const int err = w.Call("Collision", [&] {
      VmPushNumber(w.vm, OBJ_LAYER);
      VmPushNumber(w.vm, 1);
      VmPushNumber(w.vm, 2);
    });
    if (err != 0 || VmToNumber(w.vm, -1) != 0) {
      state.SkipWithError("unexpected collision result");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_CollisionLayers);

// The anchor: both planes walked pixel by pixel until a pixel solid on both.
void BM_CollisionPlainLoop(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("no world");
    return;
  }
  for (auto _ : state) {
    const uint8_t* a = w.left.data();
    const uint8_t* b = w.right.data();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    int hit = 0;
    for (size_t i = 0; i < w.left.size() && hit == 0; ++i) hit = a[i] != 0 && b[i] != 0;
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_CollisionPlainLoop);

void BM_StyleGroupOfHundred(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("no world");
    return;
  }
  bench::UseDisplay use(w.display);
  int dx = 1;
  const uint64_t before = LayerRefreshCount();
  for (auto _ : state) {
    dx = -dx;
    if (w.Call("SetLayerStyle", [&] {
          VmPushString(w.vm, "grid");
          w.PushMove(dx);
        }) != 0) {
      state.SkipWithError("SetLayerStyle failed");
      return;
    }
  }
  state.counters["refreshes_per_call"] =
      static_cast<double>(LayerRefreshCount() - before) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kGroup);
}
BENCHMARK(BM_StyleGroupOfHundred);

void BM_StyleHundredSingleCalls(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("no world");
    return;
  }
  bench::UseDisplay use(w.display);
  int dx = 1;
  const uint64_t before = LayerRefreshCount();
  for (auto _ : state) {
    dx = -dx;
    for (int i = 0; i < kGroup; ++i) {
      if (w.Call("SetLayerStyle", [&] {
            VmPushNumber(w.vm, 3 + i);
            w.PushMove(dx);
          }) != 0) {
        state.SkipWithError("SetLayerStyle failed");
        return;
      }
    }
  }
  state.counters["refreshes_per_call"] =
      static_cast<double>(LayerRefreshCount() - before) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kGroup);
}
BENCHMARK(BM_StyleHundredSingleCalls);

}  // namespace
