// The table stream, written and read back, beside a copy of the same bytes
// (memcpy) as the anchor. The table is a typical preferences table: a few
// hundred named numbers and texts and a nested table per display.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "libs/dos/serial_tables.h"
#include "runtime/runtime_lists.h"

namespace {

using namespace qz;

// Builds one table of settings and times turning it into bytes and back. The fixture leaves the
// table at stack index 1 and keeps one written stream: the write benchmark serialises that table
// again, the read benchmark parses the kept stream and the anchor copies it. All three share one
// instance, so index 1 and the stream must stay unchanged.
struct Fixture {
  VmState* L;
  std::vector<unsigned char> stream;
  Fixture() {
    InstallRuntimeHost();
    L = VmOpen();
    VmNewTable(L);
    for (int i = 0; i < 500; ++i) {
      std::string key = "setting" + std::to_string(i);
      VmPushString(L, key.c_str());
      // Every third value is a text: setting3 holds "value of setting3", setting4 the number 6.
      if (i % 3 == 0)
        VmPushString(L, ("value of " + key).c_str());
      else
        VmPushNumber(L, i * 1.5);
      // Takes the key and value off the stack, leaving the table on top for the next pair.
      VmRawSet(L, -3);
    }
    for (int d = 1; d <= 20; ++d) {
      VmPushNumber(L, d);
      VmNewTable(L);
      for (const char* k : {"x", "y", "width", "height", "active"}) {
        VmPushString(L, k);
        VmPushNumber(L, d * 10);
        VmRawSet(L, -3);
      }
      VmRawSet(L, -3);
    }
    SerialOutput out;
    out.bytes = &stream;
    WriteTableStream(L, 1, out);
  }
  ~Fixture() { VmClose(L); }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_WriteTableStream(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<unsigned char> out;
  // clear keeps this capacity, so growing the vector is not timed.
  out.reserve(f.stream.size());
  for (auto _ : state) {
    out.clear();
    SerialOutput o;
    o.bytes = &out;
    benchmark::DoNotOptimize(WriteTableStream(f.L, 1, o));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stream.size()));
}
BENCHMARK(BM_WriteTableStream);

void BM_ReadTableStream(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    SerialInput in;
    in.cursor = f.stream.data();
    in.end = f.stream.data() + f.stream.size();
    benchmark::DoNotOptimize(ReadTableStream(f.L, in));
    // Drops what was read but keeps the source table at index 1.
    VmSetTop(f.L, 1);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stream.size()));
}
BENCHMARK(BM_ReadTableStream);

// Anchor: copying the stream's bytes.
void BM_MemcpyStreamBytes(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<unsigned char> out(f.stream.size());
  for (auto _ : state) {
    std::memcpy(out.data(), f.stream.data(), f.stream.size());
    // Keeps the compiler from dropping a copy that nothing reads.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stream.size()));
}
BENCHMARK(BM_MemcpyStreamBytes);

}  // namespace
