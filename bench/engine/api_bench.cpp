// Stack primitives, interning and table reads, each beside a plain C++
// anchor doing the same work.
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "bench_util.h"
#include "engine/vm_object.h"

namespace qz::bench {
namespace {

// ---- stack primitives ------------------------------------------------------

// The anchor: an indirect call that stores a double and bumps a counter.
struct PlainStack {
  // A power of two, so PlainPush can wrap its index with a mask instead of a bounds check.
  double slots[64];
  int top = 0;
};
using PushFn = void (*)(PlainStack*, double);
// The mask applies to the index and not to top itself: a push at top 64 lands in slot 0 while top
// goes on to 65.
void PlainPush(PlainStack* s, double d) { s->slots[s->top++ & 63] = d; }
// Volatile makes the benchmark load the pointer at run time, so the compiler cannot tell which
// function it calls and inline the push away.
PushFn volatile g_plainPush = PlainPush;

void BM_Anchor_IndirectPush(benchmark::State& state) {
  PlainStack s;
  PushFn f = g_plainPush;
  for (auto _ : state) {
    for (int i = 0; i < 16; i++) f(&s, i);
    // Back to slot 0, as VmSetTop does for the machine's stack below; both resets are timed and
    // spread over 16 pushes.
    s.top = 0;
    benchmark::DoNotOptimize(s.slots);
  }
  // Counts pushes rather than rounds, which makes the items per second comparable with
  // BM_VmPushNumber.
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_Anchor_IndirectPush);

void BM_VmPushNumber(benchmark::State& state) {
  VmState* L = VmOpen();
  for (auto _ : state) {
    for (int i = 0; i < 16; i++) VmPushNumber(L, i);
    // Empties the stack inside the timed loop; without it each round would leave 16 more values
    // behind.
    VmSetTop(L, 0);
  }
  state.SetItemsProcessed(state.iterations() * 16);
  VmClose(L);
}
BENCHMARK(BM_VmPushNumber);

using GetFn = int (*)(PlainStack*);
int PlainGetTop(PlainStack* s) { return s->top; }
GetFn volatile g_plainGet = PlainGetTop;

void BM_Anchor_IndirectGetTop(benchmark::State& state) {
  PlainStack s;
  s.top = 3;
  GetFn f = g_plainGet;
  for (auto _ : state) {
    int sum = 0;
    for (int i = 0; i < 16; i++) sum += f(&s);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_Anchor_IndirectGetTop);

void BM_VmGetTop(benchmark::State& state) {
  VmState* L = VmOpen();
  // One value on the stack gives VmGetTop a non-zero answer, so the 16 calls sum to 16.
  VmPushNumber(L, 1);
  for (auto _ : state) {
    int sum = 0;
    for (int i = 0; i < 16; i++) sum += VmGetTop(L);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 16);
  VmClose(L);
}
BENCHMARK(BM_VmGetTop);

using ReadFn = double (*)(PlainStack*, int);
// No mask here, unlike PlainPush: the caller must pass an index from 0 to 63.
double PlainRead(PlainStack* s, int i) { return s->slots[i]; }
ReadFn volatile g_plainRead = PlainRead;

void BM_Anchor_IndirectRead(benchmark::State& state) {
  PlainStack s;
  s.slots[0] = 2.5;
  ReadFn f = g_plainRead;
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < 16; i++) sum += f(&s, 0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_Anchor_IndirectRead);

void BM_VmCheckNumber(benchmark::State& state) {
  VmState* L = VmOpen();
  VmPushNumber(L, 2.5);
  for (auto _ : state) {
    double sum = 0;
    // Index 1 is the bottom of the stack, the number pushed above. The read leaves it in place, so
    // 16 reads sum to 40.
    for (int i = 0; i < 16; i++) sum += VmCheckNumber(L, 1);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 16);
  VmClose(L);
}
BENCHMARK(BM_VmCheckNumber);

// ---- interning -------------------------------------------------------------

std::vector<std::string> Words(int n, const char* prefix) {
  std::vector<std::string> w;
  // The factor spreads the suffixes and keeps them distinct: name0, name7919, name15838. The
  // product is an int, so n has to stay below about 271,000.
  for (int i = 0; i < n; i++) w.push_back(prefix + std::to_string(i * 7919));
  return w;
}

void BM_Anchor_SetFindExisting(benchmark::State& state) {
  auto words = Words(1000, "name");
  // The set holds views into the strings of words, so words must outlive it and stay unchanged.
  std::unordered_set<std::string_view> set(words.begin(), words.end());
  std::vector<std::string> probes = words;  // separate bytes, as a caller's text would be
  for (auto _ : state)
    for (const auto& p : probes) benchmark::DoNotOptimize(set.find(p));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Anchor_SetFindExisting);

void BM_InternExisting(benchmark::State& state) {
  VmState* L = VmOpen();
  auto words = Words(1000, "name");
  VmNewTable(L);
  for (const auto& w : words) {  // keep them alive
    VmPushString(L, w.c_str());
    VmPushNumber(L, 1);
    // Index 1 is the table, below the key and value just pushed. As keys of a table on the stack
    // the strings stay reachable, so the timed VmNewString calls find them instead of making new
    // ones.
    VmRawSet(L, 1);
  }
  for (auto _ : state)
    for (const auto& w : words) benchmark::DoNotOptimize(VmNewString(L, w.data(), w.size()));
  state.SetItemsProcessed(state.iterations() * 1000);
  VmClose(L);
}
BENCHMARK(BM_InternExisting);

void BM_Anchor_SetInsertNew(benchmark::State& state) {
  auto words = Words(1000, "fresh");
  for (auto _ : state) {
    // Built and destroyed in each round, so growing the set and freeing its nodes are part of the
    // measured time.
    std::unordered_set<std::string_view> set;
    for (const auto& w : words) set.insert(w);
    benchmark::DoNotOptimize(set);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Anchor_SetInsertNew);

void BM_InternNew(benchmark::State& state) {
  auto words = Words(1000, "fresh");
  VmState* L = VmOpen();
  for (auto _ : state) {
    // Strings made in one round are garbage in the next: the collector runs
    // as the count passes its threshold, as in a script.
    for (const auto& w : words) benchmark::DoNotOptimize(VmNewString(L, w.data(), w.size()));
    state.PauseTiming();
    // Nothing here refers to the round's strings, so this collection drops them and the next round
    // has to make them anew; otherwise it would find them and measure the same as
    // BM_InternExisting. The pause keeps this full collection out of the time.
    VmCollectGarbage(L);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  VmClose(L);
}
BENCHMARK(BM_InternNew);

// A fresh table filled with 1000 keys grows its array and hash parts as it
// goes, beside the anchor's fresh set taking 1000 keys.
void BM_TableInsertNew(benchmark::State& state) {
  VmState* L = VmOpen();
  for (auto _ : state) {
    VmNewTable(L);
    // Two keys per step make 1000: step 1 stores t[1] = 1 and t[1.5] = 1. The whole numbers run on
    // from 1 and suit an array, while the halves need the hash part.
    for (int i = 1; i <= 500; i++) {
      VmPushNumber(L, i);
      // -2 is the table under one pushed value. The call takes that value off, which is why -3
      // below finds the table again under a key and a value.
      VmRawSetI(L, -2, i);
      VmPushNumber(L, i + 0.5);
      VmPushNumber(L, i);
      VmRawSet(L, -3);
    }
    // Drops the table, so that the untimed collection can free it before the next round.
    VmSetTop(L, 0);
    state.PauseTiming();
    VmCollectGarbage(L);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  VmClose(L);
}
BENCHMARK(BM_TableInsertNew);

// ---- table reads -----------------------------------------------------------

void BM_Anchor_VectorIndex(benchmark::State& state) {
  std::vector<double> v(1024);
  for (int i = 0; i < 1024; i++) v[static_cast<std::size_t>(i)] = i;
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < 1024; i++) sum += v[static_cast<std::size_t>(i)];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Anchor_VectorIndex);

void BM_TableArrayRead(benchmark::State& state) {
  VmState* L = VmOpen();
  VmNewTable(L);
  for (int i = 1; i <= 1024; i++) {
    VmPushNumber(L, i);
    VmRawSetI(L, 1, i);
  }
  // The raw pointer stays good because the table remains in the first stack slot for the whole
  // loop.
  VmTable* t = hvalue(L->base);
  for (auto _ : state) {
    double sum = 0;
    // Calls the look-up directly, without going through the stack, and takes v.n without a type
    // test; that holds because keys 1 to 1024 were all given numbers. The sum is 524800.
    for (int i = 1; i <= 1024; i++) sum += VmTableGetIntFast(t, i)->v.n;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
  VmClose(L);
}
BENCHMARK(BM_TableArrayRead);

void BM_Anchor_UnorderedMapFind(benchmark::State& state) {
  auto words = Words(256, "field");
  std::unordered_map<std::string, double> m;
  for (const auto& w : words) m[w] = 1;
  std::vector<std::string> probes = words;
  for (auto _ : state) {
    double sum = 0;
    // No test against end(): the probes are copies of the keys, so each find succeeds.
    for (const auto& p : probes) sum += m.find(p)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_Anchor_UnorderedMapFind);

void BM_TableStringRead(benchmark::State& state) {
  VmState* L = VmOpen();
  auto words = Words(256, "field");
  VmNewTable(L);
  std::vector<VmString*> keys;
  for (const auto& w : words) {
    VmPushString(L, w.c_str());
    VmPushNumber(L, 1);
    VmRawSet(L, 1);
    // Asked for after the key is in the table, so interning returns the object the table already
    // holds; that reference keeps the plain pointers in keys alive.
    keys.push_back(VmNewString(L, w.data(), w.size()));
  }
  VmTable* t = hvalue(L->base);
  // Script keys are interned once (constants); a read is the table look-up.
  for (auto _ : state) {
    double sum = 0;
    for (VmString* k : keys) sum += VmTableGetStr(t, k)->v.n;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 256);
  VmClose(L);
}
BENCHMARK(BM_TableStringRead);

}  // namespace
}  // namespace qz::bench
