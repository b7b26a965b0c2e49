// Mixing two 1920 x 1080 frames into a third in each 16-bit layout beside
// its anchors in the same process: the 32-bit mix of the same frame (twice
// the bytes, per-byte arithmetic) and a memcpy of the 16-bit frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "raster/pixel_format.h"
#include "raster/pixel_loops.h"

namespace {

using namespace qz;

constexpr int32_t kW = 1920, kH = 1080;

template <class P>
struct Frames {
  std::vector<P> a, b, out;
  Frames() : a(static_cast<size_t>(kW) * kH), b(a.size()), out(a.size()) {
    uint32_t s = 2463534242u;
    for (size_t i = 0; i < a.size(); ++i) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      a[i] = static_cast<P>(s);
      b[i] = static_cast<P>(s >> 7);
    }
  }
};

template <class P>
Frames<P>& TheFrames() {
  static Frames<P> f;
  return f;
}

// The level moves each frame as a cross-fade's does.
void BM_MixKernel32To(benchmark::State& state) {
  Frames<uint32_t>& f = TheFrames<uint32_t>();
  int32_t level = 0;
  for (auto _ : state) {
    level = (level + 7) & 0xFF;
    const MixRecord r{f.a.data(), f.b.data(), nullptr, 0};
    MixKernel32To(r, f.out.data(), PixelPitch(kW), kW, kH, level, PIXFMT_BGRA32, PixelPitch(kW),
                  PixelPitch(kW), BytePitch(0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MixKernel32To)->Unit(benchmark::kMicrosecond);

void BM_MixKernel16To(benchmark::State& state) {
  Frames<uint16_t>& f = TheFrames<uint16_t>();
  const auto format = static_cast<int32_t>(state.range(0));
  int32_t level = 0;
  for (auto _ : state) {
    level = (level + 7) & 0xFF;
    const MixRecord r{f.a.data(), f.b.data(), nullptr, 0};
    MixKernel16To(r, f.out.data(), PixelPitch(kW), kW, kH, level, format, PixelPitch(kW), PixelPitch(kW),
                  BytePitch(0));
    benchmark::ClobberMemory();
  }
}
// The plain layout and the one with the most conversion work.
BENCHMARK(BM_MixKernel16To)->Arg(PIXFMT_RGB565)->Arg(PIXFMT_BGR555_SWAPPED)->Unit(benchmark::kMicrosecond);

void BM_MixMemcpy16(benchmark::State& state) {
  Frames<uint16_t>& f = TheFrames<uint16_t>();
  for (auto _ : state) {
    std::memcpy(f.out.data(), f.a.data(), f.a.size() * sizeof(uint16_t));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MixMemcpy16)->Unit(benchmark::kMicrosecond);

}  // namespace
