// Sort and the memory block commands beside their anchors:
// - Sort of 10^6 numbers against std::sort of the same doubles;
// - Sort with a script order function against as many calls of an empty
//   script function (the comparisons of the same sort, counted once);
// - Peek and Poke against a call of an empty native function;
// - MemToTable and TableToMem of 10 MiB against memcpy of the bytes plus as
//   many raw table stores of numbers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../engine/bench_util.h"
#include "libs/memblock/memblock.h"
#include "libs/system/system.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"
#include "runtime/event_queue.h"
#include "runtime/player_settings.h"

namespace {

using namespace qz;

constexpr int kSortCount = 1000000;
constexpr int kOrderCount = 100000;
constexpr int kMemBytes = 10 << 20;

// The main chunk answers two functions: a < b as a number, and an empty one.
const char* kFunctions = R"(.function
.registers 2
.function
.params 2
.registers 3
.const 1
.const 0
  LT 0 0 1
  JMP no
  LOADK 2 k0
  RETURN 2 2 0
no:
  LOADK 2 k1
  RETURN 2 2 0
.end
.function
.params 2
.registers 2
  RETURN 0 1 0
.end
  CLOSURE 0 0
  CLOSURE 1 1
  RETURN 0 3 0
.end
)";

int EmptyCommand(VmState*) { return 0; }

struct World {
  VmState* vm = nullptr;
  AppletInfo applet{};
  std::vector<double> values;
  long comparisons = 0;  // of Sort with the order function over the first kOrderCount values

  World() {
    vm = VmOpen();
    InstallRuntimeHost();
    if (InitEventQueue() != 0) std::abort();
    PresetAppletInfo(&applet);
    SetCurrentApplet(&applet);
    static const LibraryModule* modules[] = {&kSystemLibrary, &kMemBlockLibrary};
    InstallLibraries(modules);
    if (qz::OpenLibraries(vm) != 0) std::abort();
    std::mt19937 random(5);
    std::uniform_real_distribution<double> any(-1e9, 1e9);
    values.resize(kSortCount);
    for (double& v : values) v = any(random);
    bench::LoadOrDie(vm, bench::AssembleOrDie(kFunctions));
    if (VmPCall(vm, 0, 2, 0) != 0) std::abort();
    SetGlobal("qz_empty_script");  // the empty function
    SetGlobal("qz_less");          // a < b
    VmPushCClosure(vm, EmptyCommand, 0);
    SetGlobal("qz_empty");
    VmPushCClosure(
        vm,
        [](VmState* s) {
          ++Get().comparisons;
          VmPushNumber(s, VmToNumber(s, 1) < VmToNumber(s, 2) ? 1 : 0);
          return 1;
        },
        0);
    SetGlobal("qz_counting_less");
  }
  static World& Get() {
    static World world;
    return world;
  }
  void SetGlobal(const char* name) {
    VmPushString(vm, name);
    VmInsert(vm, -2);
    VmSetTable(vm, VM_GLOBALSINDEX);
  }
  void PushGlobal(const char* name) {
    VmPushString(vm, name);
    VmGetTable(vm, VM_GLOBALSINDEX);
  }
  // A table of the first `n` values at 0 .. n-1, left on the stack.
  void PushList(int n) {
    VmNewTableSized(vm, n, 0);
    for (int i = 0; i < n; ++i) {
      VmPushNumber(vm, values[i]);
      VmRawSetI(vm, -2, i);
    }
  }
  // Sort(list [, order]) on the table on the top of the stack.
  void Sort(const char* order) {
    int list = VmGetTop(vm);
    PushGlobal("sort");
    VmPushValue(vm, list);
    if (order != nullptr) PushGlobal(order);
    if (VmPCall(vm, order != nullptr ? 2 : 1, 0, 0) != 0) std::abort();
  }
};

void BM_SortNumbers(benchmark::State& state) {
  World& w = World::Get();
  for (auto _ : state) {
    state.PauseTiming();
    VmSetTop(w.vm, 0);
    w.PushList(kSortCount);
    state.ResumeTiming();
    w.Sort(nullptr);
  }
  VmRawGetI(w.vm, 1, 0);
  if (VmToNumber(w.vm, -1) != *std::min_element(w.values.begin(), w.values.end())) std::abort();
  VmSetTop(w.vm, 0);
}

void BM_StdSortDoubles(benchmark::State& state) {
  World& w = World::Get();
  std::vector<double> copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy = w.values;
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
}

void BM_SortWithOrderFunction(benchmark::State& state) {
  World& w = World::Get();
  for (auto _ : state) {
    state.PauseTiming();
    VmSetTop(w.vm, 0);
    w.PushList(kOrderCount);
    state.ResumeTiming();
    w.Sort("qz_less");
  }
  // The script's order agrees with the numbers' order.
  for (int i = 1; i < kOrderCount; ++i) {
    VmRawGetI(w.vm, 1, i - 1);
    VmRawGetI(w.vm, 1, i);
    if (VmToNumber(w.vm, -2) > VmToNumber(w.vm, -1)) std::abort();
    VmSetTop(w.vm, 1);
  }
  VmSetTop(w.vm, 0);
}

void BM_EmptyScriptCallsOfOneSort(benchmark::State& state) {
  World& w = World::Get();
  if (w.comparisons == 0) {
    VmSetTop(w.vm, 0);
    w.PushList(kOrderCount);
    w.Sort("qz_counting_less");
    VmSetTop(w.vm, 0);
  }
  w.PushGlobal("qz_empty_script");
  int f = VmGetTop(w.vm);
  for (auto _ : state) {
    for (long i = 0; i < w.comparisons; ++i) {
      VmPushValue(w.vm, f);
      VmPushNumber(w.vm, 1);
      VmPushNumber(w.vm, 2);
      VmPCall(w.vm, 2, 1, 0);
      VmSetTop(w.vm, f);
    }
  }
  state.counters["calls"] = static_cast<double>(w.comparisons);
  VmSetTop(w.vm, 0);
}

// One command call through the global table, as a script makes it.
void CallGlobal(VmState* vm, const char* name, std::initializer_list<double> args) {
  VmPushString(vm, name);
  VmGetTable(vm, VM_GLOBALSINDEX);
  for (double a : args) VmPushNumber(vm, a);
  VmCall(vm, static_cast<int>(args.size()), 1);
  VmSetTop(vm, 0);
}

void BM_Peek(benchmark::State& state) {
  World& w = World::Get();
  CallGlobal(w.vm, "allocmem", {1, 64});
  for (auto _ : state) CallGlobal(w.vm, "peek", {1, 8, MEMTYPE_INTEGER});
}

void BM_Poke(benchmark::State& state) {
  World& w = World::Get();
  CallGlobal(w.vm, "allocmem", {1, 64});
  for (auto _ : state) CallGlobal(w.vm, "poke", {1, 8, 12345678, MEMTYPE_INTEGER});
}

void BM_EmptyNativeCall(benchmark::State& state) {
  World& w = World::Get();
  for (auto _ : state) CallGlobal(w.vm, "qz_empty", {1, 8, MEMTYPE_INTEGER});
}

void BM_MemToTable(benchmark::State& state) {
  World& w = World::Get();
  CallGlobal(w.vm, "allocmem", {2, kMemBytes});
  for (auto _ : state) {
    w.PushGlobal("memtotable");
    VmPushNumber(w.vm, 2);
    VmPushNumber(w.vm, MEMTYPE_INTEGER);
    VmCall(w.vm, 2, 1);
    VmSetTop(w.vm, 0);
  }
  state.SetBytesProcessed(state.iterations() * kMemBytes);
}

void BM_TableToMem(benchmark::State& state) {
  World& w = World::Get();
  CallGlobal(w.vm, "allocmem", {2, kMemBytes});
  w.PushGlobal("memtotable");
  VmPushNumber(w.vm, 2);
  VmPushNumber(w.vm, MEMTYPE_INTEGER);
  VmCall(w.vm, 2, 1);
  w.SetGlobal("qz_words");
  for (auto _ : state) {
    w.PushGlobal("tabletomem");
    w.PushGlobal("qz_words");
    VmPushNumber(w.vm, 2);
    VmPushNumber(w.vm, MEMTYPE_INTEGER);
    VmCall(w.vm, 3, 0);
    VmSetTop(w.vm, 0);
  }
  state.SetBytesProcessed(state.iterations() * kMemBytes);
}

// The anchor: the bytes copied once, and as many numbers stored into a
// table of the same size.
void BM_MemcpyAndRawTableSets(benchmark::State& state) {
  World& w = World::Get();
  std::vector<unsigned char> from(kMemBytes, 1), to(kMemBytes);
  constexpr int kWords = kMemBytes / 4;
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kMemBytes);
    benchmark::DoNotOptimize(to.data());
    VmNewTableSized(w.vm, kWords, 0);
    for (int i = 0; i < kWords; ++i) {
      VmPushNumber(w.vm, i);
      VmRawSetI(w.vm, -2, i);
    }
    VmSetTop(w.vm, 0);
  }
  state.SetBytesProcessed(state.iterations() * kMemBytes);
}

}  // namespace

BENCHMARK(BM_SortNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortWithOrderFunction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyScriptCallsOfOneSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peek);
BENCHMARK(BM_Poke);
BENCHMARK(BM_EmptyNativeCall);
BENCHMARK(BM_MemToTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableToMem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyAndRawTableSets)->Unit(benchmark::kMillisecond);
