// Planar YUV frame conversion beside a copy of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "raster/pixel_format.h"
#include "raster/yuv.h"

namespace qz {
namespace {

// Times the conversion of one 1920 x 1080 planar frame to 32-bit pixels, and a plain memcpy of the
// 8,294,400 bytes such an image takes. The frame owns its three planes and the pointer and pitch
// arrays handed to the conversion, so it must outlive the calls. It must not be copied either, as
// a copy's pointers would still lead to the original's planes.
struct YuvFrame {
  std::vector<uint8_t> y, u, v;
  const uint8_t* planes[3];
  int32_t pitches[3];
  YuvFrame(int32_t w, int32_t h) : y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(size_t(w / 2) * (h / 2)) {
    // Luma runs from 16 to 234, as i % 219 is at most 218.
    for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(16 + i % 219);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = uint8_t(i * 7);
      v[i] = uint8_t(255 - i * 3);
    }
    planes[0] = y.data();
    planes[1] = u.data();
    planes[2] = v.data();
    pitches[0] = w;
    pitches[1] = pitches[2] = w / 2;
  }
};

void BM_YuvToPixels_1080p(benchmark::State& state) {
  YuvFrame f(1920, 1080);
  std::vector<uint32_t> out(size_t(1920) * 1080);
  for (auto _ : state) {
    YuvToPixels(YuvFrameRecord{f.planes, f.pitches, out.data(), 1920, 1080, 0, 0, 1920, PIXFMT_BGRA32, 4});
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());  // frames
}

void BM_YuvToPixels_1080p_MemcpyAnchor(benchmark::State& state) {
  std::vector<uint32_t> in(size_t(1920) * 1080, 1), out(size_t(1920) * 1080);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), out.size() * 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_YuvToPixels_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YuvToPixels_1080p_MemcpyAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
