// Collector pause against a pointer chase over as many nodes, and bytecode
// loading against memcpy of the same bytes.
#include <cstring>
#include <memory>

#include "bench_util.h"

namespace qz::bench {
namespace {

void BM_GcPause(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  VmState* L = VmOpen();
  VmSetGcThreshold(L, 4194304);  // only the explicit collections below
  // Sized for n entries up front, and kept at stack index 1 as the root that holds the other
  // tables.
  VmNewTableSized(L, n, 0);
  for (int i = 1; i <= n; i++) {
    VmNewTableNoGc(L);
    // Hooks the new table into the parent at i, so it stays reachable: each collection has n live
    // tables to mark and none of them to free, which keeps the rounds alike.
    VmRawSetI(L, 1, i);
  }
  for (auto _ : state) VmCollectGarbage(L);
  VmSetGcThreshold(L, 4194304);
  state.SetItemsProcessed(state.iterations() * n);
  VmClose(L);
}
BENCHMARK(BM_GcPause)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

struct Node {
  Node* next;
  double payload[3];
};

void BM_Anchor_PointerChase(benchmark::State& state) {
  const long n = state.range(0);
  // The vector owns the nodes, so teardown is flat; if each node owned the next, destroying a
  // million of them would recurse that deep.
  std::vector<std::unique_ptr<Node>> owner;
  Node* head = nullptr;
  for (long i = 0; i < n; i++) {
    owner.push_back(std::make_unique<Node>());
    // Each node points at the one made before it, so the walk starts at the newest and runs
    // against the order of allocation.
    owner.back()->next = head;
    head = owner.back().get();
  }
  for (auto _ : state) {
    long count = 0;
    for (Node* p = head; p; p = p->next) count++;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Anchor_PointerChase)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> BigChunk() {
  std::string text = ".function\n.source \"@big.qzs\"\n.registers 8\n";
  // The main function's constants: strings at k0 to k1999, then numbers at k2000 to k3999.
  for (int i = 0; i < 2000; i++) text += ".const \"name" + std::to_string(i) + "\"\n";
  for (int i = 0; i < 2000; i++) text += ".const " + std::to_string(i) + ".5\n";
  for (int f = 0; f < 20; f++) {
    text += ".function\n.params 2\n.registers 8\n.const 1\n";
    // Inside a nested function k0 is that function's own constant 1, not the main function's first
    // string.
    for (int i = 0; i < 2000; i++) text += ".line " + std::to_string(i) + "\n  ADD 2 0 k0\n";
    text += "  RETURN 0 1 0\n.end\n";
  }
  // The remainder cycles through the 4000 constants: i = 4500 loads k500.
  for (int i = 0; i < 5000; i++)
    text += ".line " + std::to_string(i) + "\n  LOADK 0 k" + std::to_string(i % 4000) + "\n";
  text += "  RETURN 0 1 0\n.end\n";
  return AssembleOrDie(text);
}

void BM_VmLoad(benchmark::State& state) {
  std::vector<std::uint8_t> chunk = BigChunk();
  VmState* L = VmOpen();
  for (auto _ : state) {
    LoadOrDie(L, chunk);
    // Drops the loaded function, so the stack does not grow from round to round.
    VmSetTop(L, 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
  VmClose(L);
}
BENCHMARK(BM_VmLoad);

void BM_Anchor_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> chunk = BigChunk();
  std::vector<std::uint8_t> dst(chunk.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), chunk.data(), chunk.size());
    // Makes the copied bytes count as observed, so the compiler cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_Anchor_Memcpy);

}  // namespace
}  // namespace qz::bench
