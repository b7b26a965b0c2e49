// Linear gradient fill of a 1920 x 1080 frame beside pixman's linear
// gradient of the same two points and colours (SRC into a8r8g8b8).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "raster/gradient.h"
#include "raster/pixel_format.h"

namespace {

using namespace qz;

constexpr int32_t kW = 1920, kH = 1080;

// One buffer for both benchmarks, allocated on first use, so each side writes to the same memory.
std::vector<uint32_t>& Pixels() {
  static std::vector<uint32_t> px(static_cast<size_t>(kW) * kH);
  return px;
}

void BM_GradientFillLinear(benchmark::State& state) {
  GradientSpec spec{};
  spec.type = GRADIENT_LINEAR;
  spec.color1 = 0x102030;
  spec.color2 = 0xF0C080;
  // The benchmark's argument is the angle, and the pixman run gets the same list of arguments.
  spec.angle = static_cast<int32_t>(state.range(0));
  GradientFillRecord r{Pixels().data(), kW, kH, PixelPitch(kW), 4, PIXFMT_BGRA32, 0, 0, &spec};
  for (auto _ : state) {
    GradientFillPixels(r);
    // Makes the compiler treat the pixels as read by someone, so the fill can't be left out.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_GradientFillLinear)->Arg(30)->Arg(90)->Arg(0);

void BM_PixmanLinearGradient(benchmark::State& state) {
  int64_t s[2], e[2];
  LinearGradientEnds(static_cast<int32_t>(state.range(0)), kW, kH, s, e);
  // The ends are cast without scaling, so LinearGradientEnds has to deliver them in pixman's 16.16
  // fixed point.
  pixman_point_fixed_t p1{static_cast<pixman_fixed_t>(s[0]), static_cast<pixman_fixed_t>(s[1])};
  pixman_point_fixed_t p2{static_cast<pixman_fixed_t>(e[0]), static_cast<pixman_fixed_t>(e[1])};
  // pixman takes 16 bits per channel; doubling the byte, 0x10 to 0x1010, keeps the colour exact,
  // so these stops equal 0x102030 and 0xF0C080.
  pixman_gradient_stop_t stops[2] = {{0, {0x1010, 0x2020, 0x3030, 0xFFFF}},
                                     {pixman_fixed_1, {0xF0F0, 0xC0C0, 0x8080, 0xFFFF}}};
  pixman_image_t* gradient = pixman_image_create_linear_gradient(&p1, &p2, stops, 2);
  // Pixels beyond the two ends take the end colours; pixman's default would leave them
  // transparent.
  pixman_image_set_repeat(gradient, PIXMAN_REPEAT_PAD);
  // pixman counts the stride in bytes, 1920 * 4 = 7680, where PixelPitch counts pixels.
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, Pixels().data(), kW * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, gradient, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(dst);
  pixman_image_unref(gradient);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_PixmanLinearGradient)->Arg(30)->Arg(90)->Arg(0);

}  // namespace
