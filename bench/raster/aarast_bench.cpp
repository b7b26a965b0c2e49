// A 1000-vertex star polygon filled into an 8-bit coverage image, with and
// without anti-aliasing, beside cairo filling the same path into an A8
// surface (even-odd rule).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "raster/aa_rasteriser.h"

namespace {

using namespace qz;

constexpr int32_t kSize = 1000;

const std::vector<RasterPoint>& StarPoints() {
  // Built once on first use and then shared, so both rasterisers get the same vertices and the
  // trigonometry stays out of the timed loops.
  static const std::vector<RasterPoint> pts = [] {
    std::vector<RasterPoint> p;
    const int n = 500;  // 500 tips and 500 notches
    for (int i = 0; i < 2 * n; ++i) {
      // Even vertices are tips at radius 490, odd ones notches at 300, and 1000 steps of pi/500
      // make one full turn. Vertex 0 is (990, 500) and vertex 1 rounds to (800, 502). The tips
      // stay within 10 to 990, inside the image.
      const double r = (i & 1) ? 300.0 : 490.0;
      const double a = i * M_PI / n;
      p.push_back({static_cast<int32_t>(std::lround(500 + r * std::cos(a))),
                   static_cast<int32_t>(std::lround(500 + r * std::sin(a)))});
    }
    return p;
  }();
  return pts;
}

void BM_RasterStar(benchmark::State& state) {
  RasterImage* img = nullptr;
  RasterImageNew(kSize, kSize, &img, nullptr, nullptr);
  const auto& pts = StarPoints();
  const int aa = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Each fill starts from a blank image; the cairo row clears its surface inside the loop too,
    // so both times include it.
    std::memset(img->pixels, 0, static_cast<size_t>(img->dataSize));
    RasterPolygon(img, pts.data(), static_cast<int32_t>(pts.size()), aa, 0);
    benchmark::ClobberMemory();
  }
  RasterImageFree(img);
}
BENCHMARK(BM_RasterStar)->Arg(0)->Arg(1);

void BM_CairoStar(benchmark::State& state) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize, kSize);
  cairo_t* cr = cairo_create(s);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_antialias(cr, state.range(0) ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  const auto& pts = StarPoints();
  unsigned char* data = cairo_image_surface_get_data(s);
  // The stride may be wider than the row because cairo aligns rows, so the size comes from it and
  // not from kSize squared.
  const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(s)) * kSize;
  for (auto _ : state) {
    // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards.
    cairo_surface_flush(s);
    std::memset(data, 0, bytes);
    cairo_surface_mark_dirty(s);
    // Whole cairo coordinates fall on pixel corners; adding 0.5 moves each vertex to a pixel
    // centre.
    cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
    for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x + 0.5, pts[i].y + 0.5);
    cairo_close_path(cr);
    // cairo_fill also clears the current path, which is why the path is rebuilt in every
    // iteration.
    cairo_fill(cr);
    cairo_surface_flush(s);
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}
BENCHMARK(BM_CairoStar)->Arg(0)->Arg(1);

}  // namespace
