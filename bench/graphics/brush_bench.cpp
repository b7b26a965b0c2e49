// The brush commands called as a script calls them, beside their anchors:
// LoadBrush of a 4096 x 4096 PNG against libpng's decode of the file;
// ScaleBrush x2, RotateBrush 30 and BlurBrush 5 on 2048 x 2048 against the
// raster routines called directly; BrushToRGBArray and RGBArrayToBrush of
// 1024 x 1024 against the same numbers moved with raw table calls.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/memory.h"
#include "engine/vm.h"
#include "graphics/brush.h"
#include "pictures/pictures.h"
#include "raster/bitmap.h"
#include "raster/effects.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"

namespace {

using namespace qz;

struct World {
  VmState* vm = nullptr;
  std::string png;
  World() {
    vm = VmOpen();
    InstallRuntimeHost();
    OpenLibrary(vm, kBrushLibrary);
    const char* tmp = std::getenv("TMPDIR");
    // One file per process: benchmark runs of other builds share the folder,
    // and one's rewrite or removal of a shared name fails the others' reads.
    png = std::string(tmp ? tmp : "/tmp") + "/qz_brush_bench_" + std::to_string(getpid()) + ".png";
    std::vector<uint32_t> pixels(size_t{4096} * 4096);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    PngSaveRequest r;
    r.fileName = png.c_str();
    r.pixels = pixels.data();
    r.bytesPerRow = 4096 * 4;
    r.width = r.height = 4096;
    SavePNG(&r);
  }
  ~World() { std::remove(png.c_str()); }
  // Calls a command by its (lower-case) name with numbers; the results stay.
  int Call(const char* name, std::initializer_list<double> args) {
    VmSetTop(vm, 0);
    VmPushString(vm, name);
    VmGetTable(vm, VM_GLOBALSINDEX);
    for (double a : args) VmPushNumber(vm, a);
    return VmPCall(vm, static_cast<int>(args.size()), VM_MULTRET, 0);
  }
  BrushNode* Brush(int id) {
    BrushNode* b = nullptr;
    FindBrush(vm, ObjectID{id, nullptr}, &b, 0);
    return b;
  }
  // A w x h brush with every pixel different.
  void Make(int id, int32_t w, int32_t h) {
    Call("createbrush", {double(id), double(w), double(h)});
    BrushNode* b = Brush(id);
    ScopedPixelLock l(b->bitmap, kLockWrite);
    for (int32_t y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(l.bytes() + intptr_t{y} * l->rowLength * 4);
      for (int32_t x = 0; x < w; ++x) row[x] = uint32_t(x * 0x10203 + y * 0x30201);
    }
  }
};

World& W() {
  static World world;
  return world;
}

void BM_LoadBrush(benchmark::State& state) {
  World& w = W();
  for (auto _ : state) {
    VmSetTop(w.vm, 0);
    VmPushString(w.vm, "loadbrush");
    VmGetTable(w.vm, VM_GLOBALSINDEX);
    VmPushNumber(w.vm, 1);
    VmPushString(w.vm, w.png.c_str());
    if (VmPCall(w.vm, 2, 0, 0) != 0) state.SkipWithError("LoadBrush failed");
  }
}
BENCHMARK(BM_LoadBrush)->Unit(benchmark::kMillisecond);

void BM_LoadBrushAnchor_LibpngDecode(benchmark::State& state) {
  World& w = W();
  std::vector<uint32_t> buffer(size_t{4096} * 4096);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, w.png.c_str())) state.SkipWithError("libpng failed");
    image.format = PNG_FORMAT_BGRA;
    png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_LoadBrushAnchor_LibpngDecode)->Unit(benchmark::kMillisecond);

// The same decode into a buffer allocated for each picture, as every load
// must: the cost of fresh memory (its first touch) is the part of LoadBrush
// that the decode into a reused buffer leaves out.
void BM_LoadBrushAnchor_LibpngDecodeNewBuffer(benchmark::State& state) {
  World& w = W();
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, w.png.c_str())) state.SkipWithError("libpng failed");
    image.format = PNG_FORMAT_BGRA;
    auto* buffer = static_cast<uint32_t*>(std::malloc(PNG_IMAGE_SIZE(image)));
    png_image_finish_read(&image, nullptr, buffer, 0, nullptr);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  }
}
BENCHMARK(BM_LoadBrushAnchor_LibpngDecodeNewBuffer)->Unit(benchmark::kMillisecond);

constexpr int32_t kEdit = 2048;

// The command on a fresh 2048 x 2048 brush each time (made outside the timing).
template <typename Run>
void EditLoop(benchmark::State& state, Run run) {
  World& w = W();
  for (auto _ : state) {
    state.PauseTiming();
    w.Make(2, kEdit, kEdit);
    state.ResumeTiming();
    run(w);
  }
  w.Call("freebrush", {2});
}

void BM_ScaleBrush(benchmark::State& state) {
  EditLoop(state, [](World& w) { w.Call("scalebrush", {2, 2 * kEdit, 2 * kEdit}); });
}
void BM_ScaleBrushAnchor_Raster(benchmark::State& state) {
  EditLoop(state, [](World& w) {
    BrushNode* b = w.Brush(2);
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    BitmapSetScale(b->bitmap, nullptr, nullptr, 0, 0, nullptr, kEdit, kEdit, 2 * kEdit, 2 * kEdit, 0, 0,
                   &bitmap, &mask, &alpha);
    BitmapFree(bitmap);
  });
}
void BM_RotateBrush(benchmark::State& state) {
  EditLoop(state, [](World& w) { w.Call("rotatebrush", {2, 30}); });
}
void BM_RotateBrushAnchor_Raster(benchmark::State& state) {
  EditLoop(state, [](World& w) {
    BrushNode* b = w.Brush(2);
    TransformMatrix m{};
    SetupTransform(&m, 0, 0, 0, 0, 1, 1, 30);
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t ow = 0, oh = 0;
    BitmapSetRotate(b->bitmap, nullptr, nullptr, 0, 0, kEdit, kEdit, m, 0, 0, &bitmap, &mask, &alpha, &ow,
                    &oh);
    BitmapFree(bitmap);
  });
}
void BM_BlurBrush(benchmark::State& state) {
  EditLoop(state, [](World& w) { w.Call("blurbrush", {2, 5}); });
}
void BM_BlurBrushAnchor_Raster(benchmark::State& state) {
  EditLoop(state, [](World& w) {
    BrushNode* b = w.Brush(2);
    BitmapConvolve(b->bitmap, 'b', nullptr, kEdit, kEdit, nullptr, 5, 3);
  });
}
BENCHMARK(BM_ScaleBrush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleBrushAnchor_Raster)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateBrush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateBrushAnchor_Raster)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurBrush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurBrushAnchor_Raster)->Unit(benchmark::kMillisecond);

constexpr int32_t kTable = 1024;

void BM_BrushToRGBArray(benchmark::State& state) {
  World& w = W();
  w.Make(3, kTable, kTable);
  for (auto _ : state) w.Call("brushtorgbarray", {3});
}
// The same numbers read from the brush and written into a new table with
// the engine's raw table calls.
void BM_BrushToRGBArrayAnchor_RawTable(benchmark::State& state) {
  World& w = W();
  w.Make(3, kTable, kTable);
  BrushNode* b = w.Brush(3);
  for (auto _ : state) {
    VmSetTop(w.vm, 0);
    uint32_t* words = BitmapToARGB(b->bitmap, 0, 0, kTable, kTable);
    VmNewTableSized(w.vm, kTable * kTable, 0);
    for (int i = 0; i < kTable * kTable; ++i) {
      VmPushNumber(w.vm, words[i] & 0xFFFFFF);
      VmRawSetI(w.vm, -2, i);
    }
    MemFree(words);
  }
}
void PushTable(VmState* vm) {
  VmNewTableSized(vm, kTable * kTable, 0);
  for (int i = 0; i < kTable * kTable; ++i) {
    VmPushNumber(vm, i * 977);
    VmRawSetI(vm, -2, i);
  }
}
void BM_RGBArrayToBrush(benchmark::State& state) {
  World& w = W();
  VmSetTop(w.vm, 0);
  PushTable(w.vm);
  const int table = VmGetTop(w.vm);
  for (auto _ : state) {
    VmSetTop(w.vm, table);
    VmPushString(w.vm, "rgbarraytobrush");
    VmGetTable(w.vm, VM_GLOBALSINDEX);
    VmPushNumber(w.vm, 4);
    VmPushValue(w.vm, table);
    VmPushNumber(w.vm, kTable);
    VmPushNumber(w.vm, kTable);
    if (VmPCall(w.vm, 4, 0, 0) != 0) state.SkipWithError("RGBArrayToBrush failed");
  }
}
// The same numbers read with raw table calls and written into a bitmap.
void BM_RGBArrayToBrushAnchor_RawTable(benchmark::State& state) {
  World& w = W();
  VmSetTop(w.vm, 0);
  PushTable(w.vm);
  std::vector<uint32_t> words(size_t{kTable} * kTable);
  for (auto _ : state) {
    for (int i = 0; i < kTable * kTable; ++i) {
      VmRawGetI(w.vm, 1, i);
      words[i] = static_cast<uint32_t>(static_cast<int64_t>(VmToNumber(w.vm, -1)));
      VmSetTop(w.vm, -2);
    }
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    BitmapFromARGB(words.data(), kNoKeyColor, kTable, kTable, PixelPitch(kTable), 0, 1, &bitmap, &mask,
                   &alpha);
    BitmapFree(bitmap);
  }
}
BENCHMARK(BM_BrushToRGBArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrushToRGBArrayAnchor_RawTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBArrayToBrush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBArrayToBrushAnchor_RawTable)->Unit(benchmark::kMillisecond);

}  // namespace
