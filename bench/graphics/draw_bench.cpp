// Shapes of the draw library through its renderer on a 640 x 480 display
// of their own (layers off, made current for each benchmark), beside cairo drawing the same shapes on an RGB24 surface of
// the same size and, for the plain box, the raster's bare rectangle fill.
// Large filled anti-aliased paths drawn by the whole DrawPath command onto
// a 1920 x 1080 display (a 100-point star of radius 500, a circle of
// radius 400, a blob of eight Bezier curves about 900 x 700 pixels), beside
// cairo filling the same outline onto a 1920 x 1080 RGB24 surface.
// Circles filled by DrawPath onto a 640 x 480 display with a colour, a
// linear gradient and a tiled texture, two covering the display (one of
// radius 9999, of which only the display's part is ever drawn) and one
// whose edge crosses it, beside cairo filling the same circle in the same
// way onto a 640 x 480 RGB24 surface. The same fills onto an RGB565
// display run beside the 32-bit ones.
// A 5000-pixel box drawn by DrawPath turned by 33 degrees about its corner
// at (-4990, 0) onto a 200 x 150 display (a large turned backdrop in a
// small window), beside cairo filling the same turned box onto a 200 x 150
// RGB24 surface, and beside the same box drawn unturned. Squares of 5900
// and 6200 pixels turned the same way about their corner at (10 - side, 0)
// (the larger one's turned image beyond the 2^26 pixels of an image made
// whole), each beside cairo filling it. The 5000-pixel box drawn the same
// way by the draw library's Box, beside the same cairo fill.
// A box path 40 x 50,100 drawn as a layer (layers on, its last 100 rows
// on a 200 x 150 display, the layer freed after each drawing), beside
// cairo filling the same box into ARGB32 images as large as the whole
// image the layer keeps (two of 40 x 25,050: cairo's images end at 32,767
// a side).
#include <cairo.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "display/display.h"
#include "display/display_object.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "event/event.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/layers_library.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/library_services.h"
#include "runtime/runtime_lists.h"
#include "text/vector.h"
#include "pixman_scene.h"

namespace {

using namespace qz;

struct DrawWorld {
  VmState* vm = nullptr;
  Display* display = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::vector<double> star;  // 100 vertices, 0-based pairs
  DrawWorld() {
    // Made while some benchmark runs: the display current then stays so.
    bench::UseDisplay keep(CurrentDisplay());
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kDrawLibrary};
    vm = bench::OpenGraphicsState(kLibraries);
    if (vm == nullptr) return;
    display = bench::MakeCurrentDisplay(640, 480, bench::UniqueObjectId());
    if (display == nullptr) return;
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 480);
    cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    for (int i = 0; i < 100; ++i) {
      const double r = i % 2 ? 40 : 100, a = i * 2 * M_PI / 100;
      star.push_back(100 + r * std::cos(a));
      star.push_back(100 + r * std::sin(a));
    }
    star.push_back(star[0]);
    star.push_back(star[1]);
  }
};

DrawWorld& World() {
  static DrawWorld world;
  return world;
}

ShapeRecord Shape(int32_t type, int32_t w, int32_t h) {
  ShapeRecord s{};
  s.type = type;
  s.route = 1;
  s.x = 100;
  s.y = 100;
  s.width = w;
  s.height = h;
  s.color = 0xFF0000;
  s.clockwise = 1;
  s.endAngle = 360;
  ResetDisplayOptions(&s.display);
  ResetEffectOptions(&s.effect);
  s.display.matrix[0] = s.display.matrix[3] = 1;
  return s;
}

void SetStyle(int32_t fill, uint32_t form) {
  ResetDrawStyle(&CurrentDrawStyle());
  CurrentDrawStyle().fillStyle = fill;
  CurrentDrawStyle().formStyle = form;
}

void BM_DrawCircleAA(benchmark::State& st) {
  DrawWorld& w = World();
  bench::UseDisplay use(w.display);
  SetStyle(FILLSTYLE_COLOR, FORM_NORMAL | FORM_ANTIALIAS);
  for (auto _ : st) {
    ShapeRecord s = Shape(OBJ_CIRCLE, 101, 101);
    s.rx = s.ry = 50;
    if (RenderShape(w.vm, s, 0) != 0) st.SkipWithError("circle failed");
  }
}
BENCHMARK(BM_DrawCircleAA);

// The same circle through the exact route: the vector library's coverage of
// curved shapes, which applets of version 6.0 and newer get for anti-aliased
// curves once the vector library is open. The counter proves the route ran.
int g_exactCalls = 0;
int CountedShapeCoverage(ShapeCoverageRequest* request) {
  ++g_exactCalls;
  return RasterizeShapeOutline(request);
}

void BM_DrawCircleAAExact(benchmark::State& st) {
  DrawWorld& w = World();
  bench::UseDisplay use(w.display);
  SetStyle(FILLSTYLE_COLOR, FORM_NORMAL | FORM_ANTIALIAS);
  // The vectorgraphics library's service as it answers while open, with
  // the counted rasteriser.
  static constexpr VectorShapeService kCounted = {nullptr, [] { return true; }, CountedShapeCoverage,
                                                  [] { return false; }, nullptr};
  static constexpr LibraryService kServices[] = {{ServiceName::kVectorShapes, &kCounted}};
  static constexpr LibraryModule kCountedVectors{.name = LibraryName::kVectorGraphics, .services = kServices};
  const LibraryModule* const installed[] = {&kCountedVectors};
  const LibraryModule* const before = InstalledLibrary(LibraryName::kVectorGraphics);
  InstallLibraries(installed);
  g_exactCalls = 0;
  for (auto _ : st) {
    ShapeRecord s = Shape(OBJ_CIRCLE, 101, 101);
    s.rx = s.ry = 50;
    if (RenderShape(w.vm, s, 0) != 0) st.SkipWithError("circle failed");
  }
  ForgetLibrary(&kCountedVectors);
  if (before != nullptr) InstallLibraries({&before, 1});
  if (g_exactCalls == 0) st.SkipWithError("the exact route did not run");
}
BENCHMARK(BM_DrawCircleAAExact);

void BM_CairoCircleAA(benchmark::State& st) {
  DrawWorld& w = World();
  for (auto _ : st) {
    cairo_set_source_rgb(w.cr, 1, 0, 0);
    cairo_arc(w.cr, 150.5, 150.5, 50, 0, 2 * M_PI);
    cairo_fill(w.cr);
    cairo_surface_flush(w.surface);
  }
}
BENCHMARK(BM_CairoCircleAA);

void BM_DrawBox(benchmark::State& st) {
  DrawWorld& w = World();
  bench::UseDisplay use(w.display);
  SetStyle(FILLSTYLE_COLOR, FORM_NORMAL);
  for (auto _ : st) {
    ShapeRecord s = Shape(OBJ_BOX, 100, 50);
    if (RenderShape(w.vm, s, 0) != 0) st.SkipWithError("box failed");
  }
}
BENCHMARK(BM_DrawBox);

void BM_CairoBox(benchmark::State& st) {
  DrawWorld& w = World();
  for (auto _ : st) {
    cairo_set_source_rgb(w.cr, 1, 0, 0);
    cairo_rectangle(w.cr, 100, 100, 100, 50);
    cairo_fill(w.cr);
    cairo_surface_flush(w.surface);
  }
}
BENCHMARK(BM_CairoBox);

void BM_BitmapFillRectBox(benchmark::State& st) {
  DrawWorld& w = World();
  for (auto _ : st) BitmapFillRect(w.display->screenBitmap, 100, 100, 100, 50, 0xFF0000);
}
BENCHMARK(BM_BitmapFillRectBox);

void BM_DrawStarAA(benchmark::State& st) {
  DrawWorld& w = World();
  bench::UseDisplay use(w.display);
  SetStyle(FILLSTYLE_COLOR, FORM_NORMAL | FORM_ANTIALIAS);
  for (auto _ : st) {
    ShapeRecord s = Shape(OBJ_POLYGON, 201, 201);
    s.points = w.star.data();
    s.pointCount = 101;
    if (RenderShape(w.vm, s, 0) != 0) st.SkipWithError("star failed");
  }
}
BENCHMARK(BM_DrawStarAA);

void BM_CairoStarAA(benchmark::State& st) {
  DrawWorld& w = World();
  for (auto _ : st) {
    cairo_set_source_rgb(w.cr, 1, 0, 0);
    cairo_set_fill_rule(w.cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_move_to(w.cr, 100.5 + w.star[0], 100.5 + w.star[1]);
    for (size_t i = 1; i < 101; ++i) cairo_line_to(w.cr, 100.5 + w.star[2 * i], 100.5 + w.star[2 * i + 1]);
    cairo_close_path(w.cr);
    cairo_fill(w.cr);
    cairo_surface_flush(w.surface);
  }
}
BENCHMARK(BM_CairoStarAA);

// ---- DrawPath at 1080p ----

struct PathWorld {
  VmState* vm = nullptr;
  Display* display = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PathNode star{}, circle{}, blob{};
  std::vector<double> blobPoints;  // start, then six numbers a curve
  PathWorld() {
    bench::UseDisplay keep(CurrentDisplay());
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kDrawLibrary,
                                                      &kVectorGraphicsLibrary};
    vm = bench::OpenGraphicsState(kLibraries);
    if (vm == nullptr) return;
    display = bench::MakeCurrentDisplay(1920, 1080, bench::UniqueObjectId());
    if (display == nullptr) return;
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1920, 1080);
    cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    for (int i = 0; i < 100; ++i) {
      const double r = i % 2 ? 200 : 500, a = i * 2 * M_PI / 100;
      AppendPoint(&star, i == 0 ? PATH_MOVETO : PATH_LINETO, false, 500 + r * std::cos(a),
                  500 + r * std::sin(a));
    }
    AppendBare(&star, PATH_CLOSEPATH);
    AppendArc(&circle, 400, 400, 400, 400, 0, 360, 1);
    AppendBare(&circle, PATH_CLOSEPATH);
    const double radii[8] = {440, 330, 420, 300, 450, 350, 400, 320};
    auto at = [&](int i, double r, double da) {
      const double a = i * M_PI / 4 + da;
      blobPoints.push_back(450 + r * std::cos(a));
      blobPoints.push_back(350 + 0.75 * r * std::sin(a));
    };
    at(0, radii[0], 0);
    for (int i = 0; i < 8; ++i) {
      at(i, radii[i] * 1.05, 0.3);
      at(i + 1, radii[(i + 1) % 8] * 1.05, -0.3);
      at(i + 1, radii[(i + 1) % 8], 0);
    }
    AppendPoint(&blob, PATH_MOVETO, false, blobPoints[0], blobPoints[1]);
    for (size_t i = 2; i + 6 <= blobPoints.size(); i += 6) AppendCurve(&blob, false, &blobPoints[i]);
    AppendBare(&blob, PATH_CLOSEPATH);
  }
  const PathNode& Path(int64_t which) const { return which == 0 ? star : which == 1 ? circle : blob; }
  void CairoPath(int64_t which) {
    if (which == 0) {
      for (int i = 0; i < 100; ++i) {
        const double r = i % 2 ? 200 : 500, a = i * 2 * M_PI / 100;
        cairo_line_to(cr, 500 + r * std::cos(a), 500 + r * std::sin(a));
      }
    } else if (which == 1) {
      cairo_arc(cr, 400, 400, 400, 0, 2 * M_PI);
    } else {
      cairo_move_to(cr, blobPoints[0], blobPoints[1]);
      for (size_t i = 2; i + 6 <= blobPoints.size(); i += 6)
        cairo_curve_to(cr, blobPoints[i], blobPoints[i + 1], blobPoints[i + 2], blobPoints[i + 3],
                       blobPoints[i + 4], blobPoints[i + 5]);
    }
    cairo_close_path(cr);
  }
};

PathWorld& Paths() {
  static PathWorld world;
  return world;
}

// 0: the star, 1: the circle, 2: the blob; each placed 100 pixels in.
void BM_DrawPath1080(benchmark::State& st) {
  PathWorld& w = Paths();
  bench::UseDisplay use(w.display);
  SetStyle(FILLSTYLE_COLOR, FORM_NORMAL | FORM_ANTIALIAS);
  const PathNode& path = w.Path(st.range(0));
  uint32_t colour = 0xFF0000;
  for (auto _ : st) {
    colour ^= 0x00FFFF;
    if (DrawPathItems(w.vm, path, 100, 100, colour, 0, nullptr, ObjectID{}) != 0)
      st.SkipWithError("path failed");
  }
}
BENCHMARK(BM_DrawPath1080)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_CairoPath1080(benchmark::State& st) {
  PathWorld& w = Paths();
  double green = 0;
  for (auto _ : st) {
    green = 1 - green;
    cairo_set_source_rgb(w.cr, 1, green, green);
    cairo_translate(w.cr, 100, 100);
    w.CairoPath(st.range(0));
    cairo_translate(w.cr, -100, -100);
    cairo_fill(w.cr);
    cairo_surface_flush(w.surface);
  }
}
BENCHMARK(BM_CairoPath1080)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// ---- DrawPath fills at 640 x 480 ----

// Circle 0 covers the display (radius 450 about its centre), circle 1
// crosses it (radius 300 about its centre: its box runs past the top and
// the bottom, its left and right edges show), circle 2 covers it from far
// out (radius 9999). Fill 0 is a colour, 1 a linear gradient from the
// circle's box's top to its bottom, 2 a 128 x 128 texture tiled from the
// box's corner.
constexpr int kFillSide = 128;
constexpr int kFillCircles = 3;
constexpr double kFillRadius[kFillCircles] = {450, 300, 9999};

uint32_t TexturePixel(int x, int y) {
  return static_cast<uint32_t>(((x * 2) & 0xFF) << 16 | ((y * 2) & 0xFF) << 8 | ((x ^ y) & 0xFF));
}

// The pixel format of the bitmaps made while it lives, and of the display
// the draw goes onto (the direct route asks it).
class UseFormat {
 public:
  explicit UseFormat(int32_t format) : before_(GetGlobalPixelFormat()) { SetGlobalPixelFormat(format); }
  ~UseFormat() { SetGlobalPixelFormat(before_); }
  UseFormat(const UseFormat&) = delete;
  UseFormat& operator=(const UseFormat&) = delete;

 private:
  int32_t before_;
};

// A 640 x 480 display, its texture brush and the circles in `format`
// (BGRA32 or RGB565), beside cairo's RGB24 surface and tiled texture.
struct FillWorld {
  int32_t format = PIXFMT_BGRA32;
  VmState* vm = nullptr;
  Display* display = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  cairo_surface_t* tile = nullptr;
  cairo_pattern_t* tiled = nullptr;
  PathNode circles[kFillCircles]{};
  ObjectID brush{};
  bool ready = false;
  explicit FillWorld(int32_t pixelFormat) : format(pixelFormat) {
    bench::UseDisplay keep(CurrentDisplay());
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kDrawLibrary,
                                                      &kVectorGraphicsLibrary};
    vm = bench::OpenGraphicsState(kLibraries);
    if (vm == nullptr) return;
    UseFormat use(format);
    display = bench::MakeCurrentDisplay(640, 480, bench::UniqueObjectId());
    if (display == nullptr) return;
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 480);
    cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    for (int i = 0; i < kFillCircles; ++i) {
      AppendArc(&circles[i], 0, 0, kFillRadius[i], kFillRadius[i], 0, 360, 1);
      AppendBare(&circles[i], PATH_CLOSEPATH);
    }
    // The same texture for every circle.
    Bitmap* texture = BitmapNew(kFillSide, kFillSide, 0, nullptr);
    tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kFillSide, kFillSide);
    if (texture == nullptr) return;
    {
      ScopedPixelLock lock(texture, kLockWrite);
      if (!lock.ok() || lock->format != format) return;
      unsigned char* data = cairo_image_surface_get_data(tile);
      const int stride = cairo_image_surface_get_stride(tile);
      for (int y = 0; y < kFillSide; ++y)
        for (int x = 0; x < kFillSide; ++x) {
          if (lock->bytesPerPixel == 4)
            static_cast<uint32_t*>(lock->pixels)[y * lock->rowLength + x] = TexturePixel(x, y);
          else
            static_cast<uint16_t*>(lock->pixels)[y * lock->rowLength + x] =
                static_cast<uint16_t>(ColorToPixel(TexturePixel(x, y), format, 0));
          reinterpret_cast<uint32_t*>(data + y * stride)[x] = TexturePixel(x, y);
        }
      cairo_surface_mark_dirty(tile);
    }
    BrushTemplate t;
    t.bitmap = texture;
    t.width = t.rowLength = t.height = kFillSide;
    brush = ObjectID{bench::UniqueObjectId(), nullptr};
    BrushNode* node = nullptr;
    if (AddBrushNode(&brush, t, &node) != 0) {
      BitmapFree(texture);
      return;
    }
    tiled = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_extend(tiled, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(tiled, CAIRO_FILTER_NEAREST);
    ready = true;
  }
};

FillWorld& Fills() {
  static FillWorld world(PIXFMT_BGRA32);
  return world;
}

FillWorld& Fills16() {
  static FillWorld world(PIXFMT_RGB565);
  return world;
}

void DrawPathFill(benchmark::State& st, FillWorld& w) {
  if (!w.ready) {
    st.SkipWithError("no display or texture");
    return;
  }
  bench::UseDisplay use(w.display);
  UseFormat format(w.format);
  const int64_t fill = st.range(1);
  SetStyle(fill == 0   ? FILLSTYLE_COLOR
           : fill == 1 ? FILLSTYLE_GRADIENT
                       : FILLSTYLE_TEXTURE,
           FORM_NORMAL | FORM_ANTIALIAS);
  DrawStyle& style = CurrentDrawStyle();
  style.gradient.style = GRADIENT_LINEAR;
  style.gradient.startColor = 0x2040C0;
  style.gradient.endColor = 0xF0C020;
  style.gradient.angle = 0;
  style.textureBrush = w.brush;
  const PathNode& path = w.circles[st.range(0)];
  uint32_t colour = 0xFF0000;
  for (auto _ : st) {
    colour ^= 0x00FFFF;
    if (DrawPathItems(w.vm, path, 320, 240, colour, 0, nullptr, ObjectID{}) != 0)
      st.SkipWithError("path failed");
  }
}

void BM_DrawPathFill(benchmark::State& st) { DrawPathFill(st, Fills()); }
BENCHMARK(BM_DrawPathFill)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

// The same onto the RGB565 display: its anchor is the 32-bit fill above.
void BM_DrawPathFill16(benchmark::State& st) { DrawPathFill(st, Fills16()); }
BENCHMARK(BM_DrawPathFill16)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

void BM_CairoPathFill(benchmark::State& st) {
  FillWorld& w = Fills();
  const double r = kFillRadius[st.range(0)];
  const int64_t fill = st.range(1);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 240 - r, 0, 240 + r);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0x20 / 255.0, 0x40 / 255.0, 0xC0 / 255.0);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0xF0 / 255.0, 0xC0 / 255.0, 0x20 / 255.0);
  cairo_matrix_t m;
  // The texture from the box's corner.
  cairo_matrix_init_translate(&m, r - 320, r - 240);
  cairo_pattern_set_matrix(w.tiled, &m);
  double green = 0;
  for (auto _ : st) {
    if (fill == 0) {
      green = 1 - green;
      cairo_set_source_rgb(w.cr, 1, green, green);
    } else {
      cairo_set_source(w.cr, fill == 1 ? gradient : w.tiled);
    }
    cairo_arc(w.cr, 320, 240, r, 0, 2 * M_PI);
    cairo_fill(w.cr);
    cairo_surface_flush(w.surface);
  }
  cairo_pattern_destroy(gradient);
}
BENCHMARK(BM_CairoPathFill)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

// ---- A large box turned on a small display ----

// The box, its turn as the "rotate" option makes it, and cairo's surface of
// the display's size.
struct TurnWorld {
  VmState* vm = nullptr;
  Display* display = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PathNode box{};
  PathNode squares[2]{};  // 5900 and 6200 pixels a side
  DisplayOptions turned{};
  TurnWorld() {
    bench::UseDisplay keep(CurrentDisplay());
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kDrawLibrary,
                                                      &kVectorGraphicsLibrary};
    vm = bench::OpenGraphicsState(kLibraries);
    if (vm == nullptr) return;
    display = bench::MakeCurrentDisplay(200, 150, bench::UniqueObjectId());
    if (display == nullptr) return;
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 150);
    cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    const int32_t square[4] = {0, 0, 0, 0};
    AppendBox(&box, 0, 0, 5000, 5000, square);
    for (int i = 0; i < 2; ++i) AppendBox(&squares[i], 0, 0, Side(i), Side(i), square);
    ResetDisplayOptions(&turned);
    turned.rotate = 33;
    BuildDisplayTransform(&turned, 5000, 5000);
  }
  static int32_t Side(int64_t i) { return i == 0 ? 5900 : 6200; }
  // How much of the display a drawing changed from black.
  double Shown() const {
    int changed = 0;
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x)
        changed += (BitmapReadPixel(display->screenBitmap, x, y, 0) & 0xFFFFFF) != 0;
    return changed / (200.0 * 150.0);
  }
};

TurnWorld& Turns() {
  static TurnWorld world;
  return world;
}

// 0: the box unturned, 1: turned by 33 degrees; "shown" is the share of
// the display it covers.
void BM_DrawPathTurnedBox(benchmark::State& st) {
  TurnWorld& w = Turns();
  if (w.display == nullptr) {
    st.SkipWithError("no display");
    return;
  }
  bench::UseDisplay use(w.display);
  SetStyle(FILLSTYLE_COLOR, FORM_NORMAL | FORM_ANTIALIAS);
  ShapeRecord options = Shape(OBJ_BOX, 5000, 5000);
  if (st.range(0) == 1) options.display = w.turned;
  BitmapFillRect(w.display->screenBitmap, 0, 0, 200, 150, 0);
  uint32_t colour = 0x40C0FF;
  for (auto _ : st) {
    colour ^= 0x00FF00;
    if (DrawPathItems(w.vm, w.box, -4990, 0, colour, 0, &options, ObjectID{}) != 0)
      st.SkipWithError("path failed");
  }
  st.counters["shown"] = w.Shown();
}
BENCHMARK(BM_DrawPathTurnedBox)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void BM_CairoTurnedBox(benchmark::State& st) {
  TurnWorld& w = Turns();
  const double* m = w.turned.matrix;
  cairo_matrix_t turn;
  cairo_matrix_init(&turn, m[0], m[1], m[2], m[3], -4990, 0);
  double green = 0;
  for (auto _ : st) {
    green = 1 - green;
    cairo_set_source_rgb(w.cr, 0.25, green, 1);
    cairo_save(w.cr);
    cairo_transform(w.cr, &turn);
    cairo_rectangle(w.cr, 0, 0, 5000, 5000);
    cairo_restore(w.cr);
    cairo_fill(w.cr);
    cairo_surface_flush(w.surface);
  }
}
BENCHMARK(BM_CairoTurnedBox)->Unit(benchmark::kMicrosecond);

// 0: the 5900-pixel square, 1: the 6200-pixel one, turned by 33 degrees.
void BM_DrawPathTurnedSquare(benchmark::State& st) {
  TurnWorld& w = Turns();
  if (w.display == nullptr) {
    st.SkipWithError("no display");
    return;
  }
  bench::UseDisplay use(w.display);
  SetStyle(FILLSTYLE_COLOR, FORM_NORMAL | FORM_ANTIALIAS);
  const int32_t side = TurnWorld::Side(st.range(0));
  ShapeRecord options = Shape(OBJ_BOX, side, side);
  options.display = w.turned;
  BitmapFillRect(w.display->screenBitmap, 0, 0, 200, 150, 0);
  uint32_t colour = 0x40C0FF;
  for (auto _ : st) {
    colour ^= 0x00FF00;
    if (DrawPathItems(w.vm, w.squares[st.range(0)], 10 - side, 0, colour, 0, &options, ObjectID{}) != 0)
      st.SkipWithError("path failed");
  }
  st.counters["shown"] = w.Shown();
}
BENCHMARK(BM_DrawPathTurnedSquare)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void BM_CairoTurnedSquare(benchmark::State& st) {
  TurnWorld& w = Turns();
  const double* m = w.turned.matrix;
  const double side = TurnWorld::Side(st.range(0));
  cairo_matrix_t turn;
  cairo_matrix_init(&turn, m[0], m[1], m[2], m[3], 10 - side, 0);
  double green = 0;
  for (auto _ : st) {
    green = 1 - green;
    cairo_set_source_rgb(w.cr, 0.25, green, 1);
    cairo_save(w.cr);
    cairo_transform(w.cr, &turn);
    cairo_rectangle(w.cr, 0, 0, side, side);
    cairo_restore(w.cr);
    cairo_fill(w.cr);
    cairo_surface_flush(w.surface);
  }
}
BENCHMARK(BM_CairoTurnedSquare)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// The draw library's Box of 5000 pixels, anti-aliased and turned as the
// path above; its anchor is BM_CairoTurnedBox.
void BM_DrawBoxTurned(benchmark::State& st) {
  TurnWorld& w = Turns();
  if (w.display == nullptr) {
    st.SkipWithError("no display");
    return;
  }
  bench::UseDisplay use(w.display);
  SetStyle(FILLSTYLE_COLOR, FORM_NORMAL | FORM_ANTIALIAS);
  BitmapFillRect(w.display->screenBitmap, 0, 0, 200, 150, 0);
  uint32_t colour = 0x40C0FF;
  for (auto _ : st) {
    colour ^= 0x00FF00;
    ShapeRecord s = Shape(OBJ_BOX, 5000, 5000);
    s.x = -4990;
    s.y = 0;
    s.color = colour;
    s.display = w.turned;
    if (RenderShape(w.vm, s, 0) != 0) st.SkipWithError("box failed");
  }
  st.counters["shown"] = w.Shown();
}
BENCHMARK(BM_DrawBoxTurned)->Unit(benchmark::kMicrosecond);

// The tall box path and a display with layers on.
struct TallLayerWorld {
  VmState* vm = nullptr;
  Display* display = nullptr;
  PathNode box{};
  TallLayerWorld() {
    bench::UseDisplay keep(CurrentDisplay());
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kDrawLibrary,
                                                      &kVectorGraphicsLibrary, &kLayersLibrary};
    vm = bench::OpenGraphicsState(kLibraries);
    if (vm == nullptr) return;
    display = bench::MakeCurrentDisplay(200, 150, bench::UniqueObjectId());
    if (display == nullptr) return;
    const int32_t square[4] = {0, 0, 0, 0};
    AppendBox(&box, 0, 0, 40, 50100, square);
    bench::UseDisplay use(display);
    if (SwitchDisplayLayers(vm, true) != 0) display = nullptr;
  }
};

TallLayerWorld& TallLayers() {
  static TallLayerWorld world;
  return world;
}

void BM_DrawPathTallLayer(benchmark::State& st) {
  TallLayerWorld& w = TallLayers();
  if (w.display == nullptr) {
    st.SkipWithError("no display");
    return;
  }
  bench::UseDisplay use(w.display);
  SetStyle(FILLSTYLE_COLOR, FORM_NORMAL | FORM_ANTIALIAS);
  uint32_t colour = 0x40C0FF;
  for (auto _ : st) {
    colour ^= 0x00FF00;
    if (DrawPathItems(w.vm, w.box, 30, -50000, colour, 0, nullptr, ObjectID{}) != 0)
      st.SkipWithError("path failed");
    FreeAllLayersOfBGPic(w.vm, w.display->bgpic, true);
  }
}
BENCHMARK(BM_DrawPathTallLayer)->Unit(benchmark::kMicrosecond);

void BM_CairoTallBox(benchmark::State& st) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 25050);
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) st.SkipWithError("no cairo surface");
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  double green = 0;
  for (auto _ : st) {
    green = 1 - green;
    for (int half = 0; half < 2; ++half) {
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_set_source_rgb(cr, 0.25, green, 1);
      cairo_rectangle(cr, 0, -25050.0 * half, 40, 50100);
      cairo_fill(cr);
      cairo_surface_flush(surface);
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoTallBox)->Unit(benchmark::kMicrosecond);

}  // namespace
