// A layers-off move of a 64 x 64 alpha brush over a 640 x 480 picture, one
// step at a time (the saved picture copied into the rectangle that covers
// the old and new places, the brush composed over it at the new place and
// the rectangle put on the display), beside pixman doing the same work in
// the same process: the picture restored into the same rectangle (SRC) and
// the brush composed over it through its a8 plane (OVER). The pacing of
// such a move at 60 frames a second is reported as the mean interval
// between steps and its spread.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "display/display.h"
#include "display/display_object.h"
#include "display/frame_limiter.h"
#include "engine/vm.h"
#include "event/event.h"
#include "graphics/core/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers_library.h"
#include "graphics/move.h"
#include "pixman_scene.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/library_module.h"

namespace {

using namespace qz;

constexpr int32_t kSide = 64, kWidth = 640, kHeight = 480, kSpeed = 4, kRow = 200;

uint32_t TileColour(int32_t x, int32_t y) { return static_cast<uint32_t>(x * 3 << 16 | y * 3 << 8 | 0x80); }
uint8_t TileAlpha(int32_t x, int32_t y) { return static_cast<uint8_t>((x * 4 + y) & 0xFF); }

struct World {
  VmState* vm = nullptr;
  bench::PatternDisplay picture;
  bench::AlphaTile tile;
  bool ok = false;

  int brushId = bench::UniqueObjectId();

  World() {
    // Made while some benchmark runs: the display current then stays so.
    bench::UseDisplay keep(CurrentDisplay());
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kBrushLibrary,
                                                      &kBGPicLibrary, &kLayersLibrary,  &kMoveObjectLibrary};
    vm = bench::OpenGraphicsState(kLibraries);
    if (vm == nullptr || !bench::MakePatternDisplay(kWidth, kHeight, bench::UniqueObjectId(), &picture) ||
        !bench::MakeAlphaTile(kSide, TileColour, TileAlpha, &tile))
      return;
    BrushTemplate t;
    if (BitmapSetCopy(tile.bitmap, nullptr, tile.alpha, 0, 0, kSide, kSide, 0, 0, 0, &t.bitmap, &t.mask,
                      &t.alpha) != 0)
      return;
    t.width = t.rowLength = kSide;
    t.height = kSide;
    ObjectID id{brushId, nullptr};
    ok = AddBrushNode(&id, t, nullptr) == 0;
  }

  // A new async move of the brush along the row, from the left edge to the
  // right; null when it does not start.
  AsyncDrawRecord* StartMove() {
    VmSetTop(vm, 0);
    VmPushString(vm, "movebrush");
    VmGetTable(vm, VM_GLOBALSINDEX);
    for (int v : {brushId, 0, kRow, kWidth - kSide, kRow}) VmPushNumber(vm, v);
    VmNewTable(vm);
    VmPushString(vm, "speed");
    VmPushNumber(vm, kSpeed);
    VmSetTable(vm, -3);
    VmPushString(vm, "async");
    VmPushBoolean(vm, 1);
    VmSetTable(vm, -3);
    if (VmPCall(vm, 6, 1, 0) != 0) return nullptr;
    AsyncDrawRecord* record = nullptr;
    const ObjectID job{0, VmToUserdata(vm, -1)};
    return FindAsyncDraw(job, &record) == 0 ? record : nullptr;
  }
};

World& TheWorld() {
  static World world;
  return world;
}

// One move step per iteration; a move that reached its end is dropped and
// a new one started outside the timing.
void BM_MoveBrushStep(benchmark::State& state) {
  World& w = TheWorld();
  bench::UseDisplay use(w.picture.display);
  AsyncDrawRecord* move = w.ok ? w.StartMove() : nullptr;
  if (move == nullptr) return state.SkipWithError("no scene");
  for (auto _ : state) {
    if (StepAsyncDraw(w.vm, move, false) != 0) return state.SkipWithError("a step failed");
    if (move->done) {
      state.PauseTiming();
      RemoveAsyncDraw(w.vm, ObjectIdOf(&move->head), 0);
      move = w.StartMove();
      state.ResumeTiming();
      if (move == nullptr) return state.SkipWithError("no new move");
    }
  }
  RemoveAsyncDraw(w.vm, ObjectIdOf(&move->head), 0);
}
BENCHMARK(BM_MoveBrushStep);

// The anchor: the rectangle covering the old and new places restored from
// the picture and the brush composed at the new place, along the same row.
void BM_PixmanMoveStep(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("no scene");
  std::vector<bench::Placed> placed{{0, kRow}};
  for (auto _ : state) {
    bench::Placed& p = placed[0];
    const int32_t from = p.x;
    p.x = p.x + kSpeed > kWidth - kSide ? 0 : p.x + kSpeed;
    const int32_t left = std::min(from, p.x), right = std::max(from, p.x) + kSide;
    bench::PixmanRecompose(&w.picture, w.tile, placed, left, kRow, right - left, kSide);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PixmanMoveStep);

// A move paced by the display's frame limiter at 60 frames a second, as a
// waiting move is: the mean interval between steps and its standard
// deviation, in milliseconds.
void BM_MovePacing60(benchmark::State& state) {
  World& w = TheWorld();
  bench::UseDisplay use(w.picture.display);
  AsyncDrawRecord* move = w.ok ? w.StartMove() : nullptr;
  if (move == nullptr) return state.SkipWithError("no scene");
  SetFrameRateLimit(60);
  std::vector<double> intervals;
  auto last = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (StepAsyncDraw(w.vm, move, false) != 0) return state.SkipWithError("a step failed");
    if (move->done) {
      RemoveAsyncDraw(w.vm, ObjectIdOf(&move->head), 0);
      if ((move = w.StartMove()) == nullptr) return state.SkipWithError("no new move");
    }
    LimitFrameRate(w.vm, w.picture.display, true);
    const auto now = std::chrono::steady_clock::now();
    intervals.push_back(std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
  RemoveAsyncDraw(w.vm, ObjectIdOf(&move->head), 0);
  // The first interval includes the set-up.
  if (intervals.size() > 1) intervals.erase(intervals.begin());
  double mean = 0, spread = 0;
  for (double v : intervals) mean += v;
  mean /= static_cast<double>(intervals.size());
  for (double v : intervals) spread += (v - mean) * (v - mean);
  spread = std::sqrt(spread / static_cast<double>(intervals.size()));
  state.counters["interval_ms"] = mean;
  state.counters["jitter_ms"] = spread;
}
BENCHMARK(BM_MovePacing60)->Iterations(121)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
