// Path benchmarks, each beside its anchor in the same process:
//   the coverage of a filled 1000-segment path and of a radius-500 circle
//   (items walked, outline built, rasterised) beside FreeType rasterising
//   the same outline, built once beforehand (the 1000-segment fill in
//   strips through clip boxes: whole, its rows overflow FreeType's pool);
//   the stroke (width 4, round joins) of a 1000-segment polyline beside a
//   direct FreeType stroker walk, export and rasterisation;
//   the exact coverage of a radius-50 circle beside cairo filling the same
//   circle into an A8 surface;
//   a filled radius-50 circle and a 100-vertex star painted in a colour the
//   way DrawPath and path brushes paint them (boxes measured, coverage,
//   composition into a 0xAARRGGBB image) beside cairo filling the same
//   shapes on an ARGB32 surface;
//   the same for large paths at the scale of a 1080p picture: a 100-point
//   star of radius 500, a circle of radius 400 and a blob of eight Bezier
//   curves about 900 x 700 pixels, each beside cairo filling the same
//   outline into a cleared ARGB32 surface of the shape's box, and the
//   1000-segment zig-zag, whose rows hold more cells than FreeType's pool;
//   the coverage runs of those three outlines from the one-pass scan beside
//   FreeType's direct rendering of the same outline;
//   the exact box of those three outlines and of the circle's stroke (the
//   box every drawing is measured and placed by) beside FreeType's box of
//   the same outline.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <ft2build.h>
#include FT_BBOX_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/font_engines.h"
#include "text/outline_box.h"
#include "text/vector.h"
#include "text/vector_paint.h"
#include "text/vector_scan.h"
#include "text/vector_stroker.h"

namespace {

using namespace qz;

FT_Library Library() {
  if (StartFreeType() != 0) std::abort();
  return static_cast<FT_Library>(FreeTypeLibrary());
}

// A zig-zag of 1000 segments across a 1000 x 200 box, closed.
PathNode Polyline(bool close) {
  PathNode p{};
  AppendPoint(&p, PATH_MOVETO, false, 0, 100);
  for (int i = 1; i <= 1000; ++i) AppendPoint(&p, PATH_LINETO, false, i, i % 2 ? 10.5 : 190.25);
  if (close) AppendBare(&p, PATH_CLOSEPATH);
  return p;
}

// Closed: the fill of an open subpath is empty.
PathNode Circle(double r) {
  PathNode p{};
  AppendArc(&p, r, r, r, r, 0, 360, 1);
  AppendBare(&p, PATH_CLOSEPATH);
  return p;
}

constexpr VectorStyle kRoundStyle{JOINROUND, CAPBUTT, FILLRULEWINDING, 1, 10.0};

void Coverage(benchmark::State& state, const PathNode& path, bool fill, int w, int h) {
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(w * h));
  for (auto _ : state) {
    std::fill(plane.begin(), plane.end(), 0);
    if (!DrawPathCoverage(path.items, kRoundStyle, fill, 4, 0, 0, nullptr, plane.data(), w, w, h))
      std::abort();
    benchmark::DoNotOptimize(plane.data());
  }
}

void RasteriseOnly(benchmark::State& state, const PathNode& path, int w, int h) {
  FT_Outline outline{};
  if (!PathToOutline(path.items, kRoundStyle, 1, true, 0, 0, &outline)) std::abort();
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(w * h));
  for (auto _ : state) {
    std::fill(plane.begin(), plane.end(), 0);
    FT_Bitmap bitmap{};
    bitmap.rows = static_cast<unsigned>(h);
    bitmap.width = static_cast<unsigned>(w);
    bitmap.pitch = -w;
    bitmap.buffer = plane.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(Library(), &outline, &bitmap);
    benchmark::DoNotOptimize(plane.data());
  }
  FT_Outline_Done(Library(), &outline);
}

struct StripPlane {
  std::uint8_t* plane;
  int width;
};

void LaySpans(int y, int count, const FT_Span* spans, void* user) {
  auto* to = static_cast<StripPlane*>(user);
  for (int i = 0; i < count; ++i)
    std::memset(to->plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(to->width) + spans[i].x,
                spans[i].coverage, spans[i].len);
}

// FreeType's cell pool cannot hold a row of the zig-zag (about 1000 cells):
// whole, it fails. Rendered in strips 512 pixels wide, each through its own
// clip box, every row fits, and the strips give the same coverage.
void RasteriseInStrips(benchmark::State& state, const PathNode& path, int w, int h) {
  FT_Outline outline{};
  if (!PathToOutline(path.items, kRoundStyle, 1, true, 0, 0, &outline)) std::abort();
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(w * h));
  StripPlane to{plane.data(), w};
  for (auto _ : state) {
    std::fill(plane.begin(), plane.end(), 0);
    for (int x = 0; x < w; x += 512) {
      FT_Raster_Params params{};
      params.source = &outline;
      params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
      params.gray_spans = LaySpans;
      params.user = &to;
      params.clip_box = {x, 0, std::min(x + 512, w), h};
      if (FT_Outline_Render(Library(), &outline, &params) != 0) std::abort();
    }
    benchmark::DoNotOptimize(plane.data());
  }
  FT_Outline_Done(Library(), &outline);
}

void BM_PathFill1000(benchmark::State& state) {
  PathNode p = Polyline(true);
  Coverage(state, p, true, 1001, 201);
  std::free(p.items);
}
void BM_FreeTypeRaster1000(benchmark::State& state) {
  PathNode p = Polyline(true);
  RasteriseInStrips(state, p, 1001, 201);
  std::free(p.items);
}
void BM_PathFillCircle500(benchmark::State& state) {
  PathNode p = Circle(500);
  Coverage(state, p, true, 1000, 1000);
  std::free(p.items);
}
void BM_FreeTypeRasterCircle500(benchmark::State& state) {
  PathNode p = Circle(500);
  RasteriseOnly(state, p, 1000, 1000);
  std::free(p.items);
}

void BM_PathStroke1000(benchmark::State& state) {
  PathNode p = Polyline(false);
  Coverage(state, p, false, 1005, 205);
  std::free(p.items);
}

void BM_FreeTypeStroke1000(benchmark::State& state) {
  FT_Library lib = Library();
  std::vector<std::uint8_t> plane(1005 * 205);
  for (auto _ : state) {
    FT_Stroker stroker = nullptr;
    FT_Stroker_New(lib, &stroker);
    FT_Stroker_Set(stroker, 2 * 64, FT_STROKER_LINECAP_BUTT, FT_STROKER_LINEJOIN_ROUND, 10 << 16);
    FT_Vector v{0, 100 * 64};
    FT_Stroker_BeginSubPath(stroker, &v, 1);
    for (int i = 1; i <= 1000; ++i) {
      v = {i * 64, static_cast<FT_Pos>((i % 2 ? 10.5 : 190.25) * 64)};
      FT_Stroker_LineTo(stroker, &v);
    }
    FT_Stroker_EndSubPath(stroker);
    FT_UInt points = 0, contours = 0;
    FT_Stroker_GetCounts(stroker, &points, &contours);
    FT_Outline outline{};
    FT_Outline_New(lib, points, static_cast<FT_Int>(contours), &outline);
    outline.n_points = outline.n_contours = 0;
    FT_Stroker_Export(stroker, &outline);
    FT_Stroker_Done(stroker);
    FT_BBox box;
    FT_Outline_Get_CBox(&outline, &box);
    FT_Outline_Translate(&outline, -(box.xMin & ~63), -(box.yMin & ~63));
    std::fill(plane.begin(), plane.end(), 0);
    FT_Bitmap bitmap{};
    bitmap.rows = 205;
    bitmap.width = 1005;
    bitmap.pitch = -1005;
    bitmap.buffer = plane.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(lib, &outline, &bitmap);
    FT_Outline_Done(lib, &outline);
    benchmark::DoNotOptimize(plane.data());
  }
}

void BM_ExactCircle50(benchmark::State& state) {
  CurvedShapeRequest q;
  q.rx = q.ry = 50;
  std::vector<std::uint8_t> plane(100 * 100);
  for (auto _ : state) {
    std::int32_t w = 0, h = 0;
    if (!RasterizeCurvedShape(q, nullptr, 0, &w, &h)) std::abort();
    std::fill(plane.begin(), plane.end(), 0);
    if (!RasterizeCurvedShape(q, plane.data(), 100, &w, &h)) std::abort();
    benchmark::DoNotOptimize(plane.data());
  }
}

void BM_CairoCircle50A8(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 100, 100);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_arc(cr, 50, 50, 50, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
}

// 100 vertices about (100, 100), at radius 100 and 40 in turn.
PathNode Star() {
  PathNode p{};
  for (int i = 0; i < 100; ++i) {
    const double r = i % 2 ? 40 : 100, a = i * 2 * M_PI / 100;
    AppendPoint(&p, i == 0 ? PATH_MOVETO : PATH_LINETO, false, 100 + r * std::cos(a), 100 + r * std::sin(a));
  }
  AppendBare(&p, PATH_CLOSEPATH);
  return p;
}

void Paint(benchmark::State& state, const PathNode& path) {
  PathPaintJob job;
  job.items = path.items;
  job.vector = kRoundStyle;
  ResetDrawStyle(&job.style);
  job.style.fillStyle = FILLSTYLE_COLOR;
  job.style.formStyle = FORM_NORMAL | FORM_ANTIALIAS;
  job.colour = 0xFF0000;
  for (auto _ : state) {
    PathPaintBoxes boxes;
    if (MeasurePathPaint(job, &boxes) != 0) std::abort();
    const PixelBox box = PaintedBox(boxes);
    TextImage image;
    if (NewPathImage(box.width, box.height, &image) != 0) std::abort();
    if (PaintPath(nullptr, job, boxes, &image, box.left, box.top) != 0) std::abort();
    benchmark::DoNotOptimize(image.colour.data());
  }
}

template <class Draw>
void CairoArgb(benchmark::State& state, int side, Draw draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 1, 0, 0);
    draw(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
}

void BM_PaintCircle50(benchmark::State& state) {
  static const PathNode circle = Circle(50);
  Paint(state, circle);
}

void BM_CairoCircle50Argb(benchmark::State& state) {
  CairoArgb(state, 100, [](cairo_t* cr) { cairo_arc(cr, 50, 50, 50, 0, 2 * M_PI); });
}

void BM_PaintStar100(benchmark::State& state) {
  static const PathNode star = Star();
  Paint(state, star);
}

void BM_CairoStar100Argb(benchmark::State& state) {
  CairoArgb(state, 200, [](cairo_t* cr) {
    for (int i = 0; i < 100; ++i) {
      const double r = i % 2 ? 40 : 100, a = i * 2 * M_PI / 100;
      cairo_line_to(cr, 100 + r * std::cos(a), 100 + r * std::sin(a));
    }
    cairo_close_path(cr);
  });
}

// 100 vertices about (500, 500), at radius 500 and 200 in turn.
PathNode LargeStar() {
  PathNode p{};
  for (int i = 0; i < 100; ++i) {
    const double r = i % 2 ? 200 : 500, a = i * 2 * M_PI / 100;
    AppendPoint(&p, i == 0 ? PATH_MOVETO : PATH_LINETO, false, 500 + r * std::cos(a), 500 + r * std::sin(a));
  }
  AppendBare(&p, PATH_CLOSEPATH);
  return p;
}

// Eight cubic curves round (450, 350) through points at radii 300 to 450.
struct BlobCurve {
  double x1, y1, x2, y2, x3, y3;
};
std::vector<BlobCurve> BlobCurves(double* startX, double* startY) {
  const double radii[8] = {440, 330, 420, 300, 450, 350, 400, 320};
  auto at = [&](int i, double r, double da, double* x, double* y) {
    const double a = i * M_PI / 4 + da;
    *x = 450 + r * std::cos(a);
    *y = 350 + 0.75 * r * std::sin(a);
  };
  at(0, radii[0], 0, startX, startY);
  std::vector<BlobCurve> curves;
  for (int i = 0; i < 8; ++i) {
    BlobCurve c;
    at(i, radii[i] * 1.05, 0.3, &c.x1, &c.y1);
    at(i + 1, radii[(i + 1) % 8] * 1.05, -0.3, &c.x2, &c.y2);
    at(i + 1, radii[(i + 1) % 8], 0, &c.x3, &c.y3);
    curves.push_back(c);
  }
  return curves;
}

PathNode Blob() {
  PathNode p{};
  double x = 0, y = 0;
  const std::vector<BlobCurve> curves = BlobCurves(&x, &y);
  AppendPoint(&p, PATH_MOVETO, false, x, y);
  for (const BlobCurve& c : curves) {
    const double points[6] = {c.x1, c.y1, c.x2, c.y2, c.x3, c.y3};
    AppendCurve(&p, false, points);
  }
  AppendBare(&p, PATH_CLOSEPATH);
  return p;
}

// cairo's fill of the same outline on a cleared surface of its box.
template <class Draw>
void CairoBox(benchmark::State& state, const PathNode& path, Draw draw) {
  PathPaintJob job;
  job.items = path.items;
  job.vector = kRoundStyle;
  ResetDrawStyle(&job.style);
  job.style.fillStyle = FILLSTYLE_COLOR;
  job.style.formStyle = FORM_NORMAL | FORM_ANTIALIAS;
  PathPaintBoxes boxes;
  if (MeasurePathPaint(job, &boxes) != 0) std::abort();
  const PixelBox box = PaintedBox(boxes);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_translate(cr, -box.left, -box.top);
    draw(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
}

void BM_PaintLargeStar(benchmark::State& state) {
  static const PathNode star = LargeStar();
  Paint(state, star);
}

void BM_CairoLargeStar(benchmark::State& state) {
  static const PathNode star = LargeStar();
  CairoBox(state, star, [](cairo_t* cr) {
    for (int i = 0; i < 100; ++i) {
      const double r = i % 2 ? 200 : 500, a = i * 2 * M_PI / 100;
      cairo_line_to(cr, 500 + r * std::cos(a), 500 + r * std::sin(a));
    }
    cairo_close_path(cr);
  });
}

void BM_PaintCircle400(benchmark::State& state) {
  static const PathNode circle = Circle(400);
  Paint(state, circle);
}

void BM_CairoCircle400(benchmark::State& state) {
  static const PathNode circle = Circle(400);
  CairoBox(state, circle, [](cairo_t* cr) { cairo_arc(cr, 400, 400, 400, 0, 2 * M_PI); });
}

void BM_PaintBlob(benchmark::State& state) {
  static const PathNode blob = Blob();
  Paint(state, blob);
}

void BM_CairoBlob(benchmark::State& state) {
  static const PathNode blob = Blob();
  CairoBox(state, blob, [](cairo_t* cr) {
    double x = 0, y = 0;
    const std::vector<BlobCurve> curves = BlobCurves(&x, &y);
    cairo_move_to(cr, x, y);
    for (const BlobCurve& c : curves) cairo_curve_to(cr, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3);
    cairo_close_path(cr);
  });
}

// The 1000-segment zig-zag of BM_PathFill1000 painted: its rows cross 1000
// edges each, more cells than FreeType's pool holds.
void BM_PaintZigZag(benchmark::State& state) {
  static const PathNode zigzag = Polyline(true);
  Paint(state, zigzag);
}

void BM_CairoZigZag(benchmark::State& state) {
  static const PathNode zigzag = Polyline(true);
  CairoBox(state, zigzag, [](cairo_t* cr) {
    cairo_move_to(cr, 0, 100);
    for (int i = 1; i <= 1000; ++i) cairo_line_to(cr, i, i % 2 ? 10.5 : 190.25);
    cairo_close_path(cr);
  });
}

// The coverage runs alone: the one-pass scan beside FreeType's direct
// rendering (span callback, clip box) of the same outline, built once and
// placed at its box as the painter places it.
struct PlacedOutline {
  FT_Outline outline{};
  std::int32_t width = 0, height = 0;
  explicit PlacedOutline(const PathNode& path) {
    if (!PathToOutline(path.items, kRoundStyle, 1, true, 0, 0, &outline)) std::abort();
    FT_BBox box;
    FT_Outline_Get_BBox(&outline, &box);
    FT_Outline_Translate(&outline, -(box.xMin & ~63), -(box.yMin & ~63));
    width = static_cast<std::int32_t>((box.xMax - (box.xMin & ~63) + 63) >> 6);
    height = static_cast<std::int32_t>((box.yMax - (box.yMin & ~63) + 63) >> 6);
  }
  ~PlacedOutline() { FT_Outline_Done(Library(), &outline); }
};

const PathNode& SpanShape(std::int64_t which) {
  static const PathNode star = LargeStar(), circle = Circle(400), blob = Blob();
  return which == 0 ? star : which == 1 ? circle : blob;
}

// The box alone: the exact box beside FreeType's, on the three large fills
// (range 0 to 2) and the radius-400 circle's stroke, 4 wide (range 3).
struct BoxedOutline {
  FT_Outline outline{};
  explicit BoxedOutline(std::int64_t which) {
    const bool stroke = which == 3;
    if (!PathToOutline(SpanShape(stroke ? 1 : which).items, kRoundStyle, 4, !stroke, 0, 0, &outline))
      std::abort();
  }
  ~BoxedOutline() { FT_Outline_Done(Library(), &outline); }
};

void BM_ExactOutlineBox(benchmark::State& state) {
  BoxedOutline o(state.range(0));
  for (auto _ : state) {
    FT_BBox box = ExactOutlineBox(o.outline);
    benchmark::DoNotOptimize(box);
  }
}

void BM_FreeTypeOutlineBox(benchmark::State& state) {
  BoxedOutline o(state.range(0));
  for (auto _ : state) {
    FT_BBox box;
    FT_Outline_Get_BBox(&o.outline, &box);
    benchmark::DoNotOptimize(box);
  }
}

void BM_ScanSpans(benchmark::State& state) {
  PlacedOutline placed(SpanShape(state.range(0)));
  std::vector<CoverageSpan> spans;
  for (auto _ : state) {
    if (ScanOutlineSpans(placed.outline, placed.width, placed.height, &spans) != ScanResult::kDone)
      std::abort();
    benchmark::DoNotOptimize(spans.data());
  }
}

void TakeFreeTypeSpans(int y, int count, const FT_Span* spans, void* user) {
  auto* out = static_cast<std::vector<CoverageSpan>*>(user);
  for (int i = 0; i < count; ++i)
    if (spans[i].coverage != 0) out->push_back({y, spans[i].x, spans[i].len, spans[i].coverage});
}

void BM_FreeTypeSpans(benchmark::State& state) {
  PlacedOutline placed(SpanShape(state.range(0)));
  std::vector<CoverageSpan> spans;
  for (auto _ : state) {
    spans.clear();
    FT_Raster_Params params{};
    params.source = &placed.outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = TakeFreeTypeSpans;
    params.user = &spans;
    params.clip_box = {0, 0, placed.width, placed.height};
    FT_Outline_Render(Library(), &placed.outline, &params);
    benchmark::DoNotOptimize(spans.data());
  }
}

BENCHMARK(BM_PathFill1000);
BENCHMARK(BM_FreeTypeRaster1000);
BENCHMARK(BM_PathFillCircle500);
BENCHMARK(BM_FreeTypeRasterCircle500);
BENCHMARK(BM_PathStroke1000);
BENCHMARK(BM_FreeTypeStroke1000);
BENCHMARK(BM_ExactCircle50);
BENCHMARK(BM_CairoCircle50A8);
BENCHMARK(BM_PaintCircle50);
BENCHMARK(BM_CairoCircle50Argb);
BENCHMARK(BM_PaintStar100);
BENCHMARK(BM_CairoStar100Argb);
BENCHMARK(BM_PaintLargeStar);
BENCHMARK(BM_CairoLargeStar);
BENCHMARK(BM_PaintCircle400);
BENCHMARK(BM_CairoCircle400);
BENCHMARK(BM_PaintBlob);
BENCHMARK(BM_CairoBlob);
BENCHMARK(BM_PaintZigZag);
BENCHMARK(BM_CairoZigZag);
// 0: the large star, 1: the circle of radius 400, 2: the blob.
BENCHMARK(BM_ScanSpans)->DenseRange(0, 2);
BENCHMARK(BM_FreeTypeSpans)->DenseRange(0, 2);
BENCHMARK(BM_ExactOutlineBox)->DenseRange(0, 3);
BENCHMARK(BM_FreeTypeOutlineBox)->DenseRange(0, 3);

}  // namespace
