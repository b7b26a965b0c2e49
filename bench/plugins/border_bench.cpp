// The plug-in border on the hot paths: a native call with no hook record
// (the engine tests one pointer) and with 1 and 10 records hooking 100
// other functions, beside the same call before any record existed; engine
// slots of host table T8 through their wrappers beside the direct engine
// calls; a video bitmap of 1920 x 1080 with a mask through
// AdapterAllocBitMap beside a memcpy of its pixels.
#include "plugins/adapter_bitmaps.h"
#include "app/host_tables.h"
#include "plugins/plugin_border.h"

#include "engine/vm.h"
#include "engine/vm_host.h"
#include "raster/bitmap.h"
#include "runtime/runtime_lists.h"

#include "support/fake_display_adapter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

int Native(qz::VmState* state) {
  qz::VmPushNumber(state, 1);
  return 1;
}

// Other native functions for the hook records to list: distinct addresses.
template <int N>
int Other(qz::VmState*) {
  return N;
}
template <int... N>
std::vector<QzCFunction> Others(std::integer_sequence<int, N...>) {
  return {reinterpret_cast<QzCFunction>(Other<N>)...};
}

int Unused(QzCommandHook*, QzState*, QzCFunction, intptr_t) { return 0; }

struct Vm {
  qz::VmState* vm = qz::VmOpen();
  Vm() { qz::InstallRuntimeHost(); }
  ~Vm() { qz::VmClose(vm); }
};

// Calls Native through the engine's call machinery, `records` hook records
// listing 100 other functions each being installed.
void CallNative(benchmark::State& state, int records) {
  Vm v;
  static const std::vector<QzCFunction> others = Others(std::make_integer_sequence<int, 100>());
  for (int r = 0; r < records; ++r) {
    QzCommandHook* hook = qz::AddCommandHook(Unused, nullptr, r);
    for (QzCFunction f : others) qz::HookCommand(hook, f);
  }
  for (auto _ : state) {
    qz::VmPushCClosure(v.vm, Native, 0);
    qz::VmCall(v.vm, 0, 1);
    qz::VmSetTop(v.vm, 0);
  }
  qz::RemoveAllCommandHooks();
}
void BM_NativeCall_Anchor(benchmark::State& state) { CallNative(state, 0); }
void BM_NativeCall_NoHookRecord(benchmark::State& state) { CallNative(state, 0); }
void BM_NativeCall_1Record100Functions(benchmark::State& state) { CallNative(state, 1); }
void BM_NativeCall_10Records100Functions(benchmark::State& state) { CallNative(state, 10); }
BENCHMARK(BM_NativeCall_Anchor);
BENCHMARK(BM_NativeCall_NoHookRecord);
BENCHMARK(BM_NativeCall_1Record100Functions);
BENCHMARK(BM_NativeCall_10Records100Functions);

// CheckNumber and PushString+SetTop: through T8 (a border each where the
// call can raise) beside two anchors: the direct engine call, and the same
// engine function called through a pointer the compiler cannot see through
// (what a plug-in pays at least, since it reaches the host only through
// its tables). Each loop runs where a plug-in's command runs: inside a
// native call under a protected run.
template <typename F>
F Opaque(F f) {
  benchmark::DoNotOptimize(f);
  return f;
}
template <typename Body>
using Run = std::pair<benchmark::State*, Body*>;
template <typename Body>
int RunBody(qz::VmState* vm) {
  auto* run = static_cast<Run<Body>*>(qz::VmToUserdata(vm, 1));
  qz::VmSetTop(vm, 0);
  (*run->second)(*run->first, vm);
  return 0;
}
template <typename Body>
void InCommand(benchmark::State& state, Body body) {
  Vm v;
  Run<Body> run{&state, &body};
  if (qz::VmCPCall(v.vm, RunBody<Body>, &run) != 0) state.SkipWithError("the loop raised");
}
void BM_CheckNumber_Direct(benchmark::State& state) {
  InCommand(state, [](benchmark::State& st, qz::VmState* vm) {
    qz::VmPushNumber(vm, 3);
    for (auto _ : st) benchmark::DoNotOptimize(qz::VmCheckNumber(vm, 1));
  });
}
void BM_CheckNumber_Pointer(benchmark::State& state) {
  InCommand(state, [](benchmark::State& st, qz::VmState* vm) {
    auto check = Opaque(&qz::VmCheckNumber);
    qz::VmPushNumber(vm, 3);
    for (auto _ : st) benchmark::DoNotOptimize(check(vm, 1));
  });
}
void BM_CheckNumber_T8(benchmark::State& state) {
  InCommand(state, [](benchmark::State& st, qz::VmState* vm) {
    auto* s = reinterpret_cast<QzState*>(vm);
    auto check = Opaque(qz::kEngineTable.CheckNumber);
    qz::VmPushNumber(vm, 3);
    for (auto _ : st) benchmark::DoNotOptimize(check(s, 1));
  });
}
void BM_PushString_Direct(benchmark::State& state) {
  InCommand(state, [](benchmark::State& st, qz::VmState* vm) {
    for (auto _ : st) {
      qz::VmPushString(vm, "text");
      qz::VmSetTop(vm, 0);
    }
  });
}
void BM_PushString_Pointer(benchmark::State& state) {
  InCommand(state, [](benchmark::State& st, qz::VmState* vm) {
    auto push = Opaque(&qz::VmPushString);
    auto setTop = Opaque(&qz::VmSetTop);
    for (auto _ : st) {
      push(vm, "text");
      setTop(vm, 0);
    }
  });
}
void BM_PushString_T8(benchmark::State& state) {
  InCommand(state, [](benchmark::State& st, qz::VmState* vm) {
    auto* s = reinterpret_cast<QzState*>(vm);
    auto push = Opaque(qz::kEngineTable.PushString);
    auto setTop = Opaque(qz::kEngineTable.SetTop);
    for (auto _ : st) {
      push(s, "text");
      setTop(s, 0);
    }
  });
}
BENCHMARK(BM_CheckNumber_Direct);
BENCHMARK(BM_CheckNumber_Pointer);
BENCHMARK(BM_CheckNumber_T8);
BENCHMARK(BM_PushString_Direct);
BENCHMARK(BM_PushString_Pointer);
BENCHMARK(BM_PushString_T8);

// 1920 x 1080 with a mask into a video bitmap, beside copying as many bytes.
constexpr int kWidth = 1920, kHeight = 1080;
void BM_MemcpyFullHD(benchmark::State& state) {
  std::vector<uint32_t> from(kWidth * kHeight, 0x123456), to(kWidth * kHeight);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::ClobberMemory();
  }
}
void* DropVideoBitmap(int32_t, int32_t, uint32_t, int32_t*, const QzAdapterTag* tags) {
  benchmark::DoNotOptimize(tags[0].value);
  static int handle;
  return &handle;
}
void BM_AdapterAllocBitMapFullHDWithMask(benchmark::State& state) {
  qz::test::FakeDisplayAdapter fake{QZ_ADAPTER_VIDEOBITMAPS};
  fake.Record().ops.AllocVideoBitMap = DropVideoBitmap;
  fake.Install();
  qz::Bitmap* picture = qz::BitmapNew(kWidth, kHeight, 0, nullptr);
  qz::Bitmap* mask = qz::MaskNew(picture, kWidth, kHeight, 1, nullptr, qz::BytePitch(0));
  qz::AdapterBitmapRequest request;
  request.source = picture;
  request.mask = mask;
  request.width = kWidth;
  request.height = kHeight;
  for (auto _ : state) {
    int flag = 0;
    benchmark::DoNotOptimize(qz::AdapterAllocBitMap(kWidth, kHeight, 0, request, &flag));
  }
  qz::MaskFree(mask);
  qz::BitmapFree(picture);
}
BENCHMARK(BM_MemcpyFullHD)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdapterAllocBitMapFullHDWithMask)->Unit(benchmark::kMillisecond);

}  // namespace
