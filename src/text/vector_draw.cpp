// Paths drawn on the current output: the built-in engine's coverage of the
// path's fill or stroke, coloured by the draw library's fill style (colour,
// gradient or texture) with its border and shadow, and shown like every
// library image: blitted to the output (drawn again under the options'
// matrix), or kept by a VECTORPATH layer when layers are on, which takes
// the border, shadow and transparency as its own effects. The drawing
// settings and the draw style in force at the call are used, not the
// path's own copy. Without layers only what the output shows of the
// drawing (turned or not) is painted. Where that blit comes down to a
// blend into a bitmap in memory (no layers, border or shadow), the
// built-in engine's anti-aliased coverage is laid straight onto the output
// with the blit's own blend, in a colour, a gradient or a texture alike,
// and no image is made.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "raster/bitmap.h"
#include "raster/clip_rect.h"
#include "raster/composite_kernels.h"
#include "raster/gradient.h"
#include "raster/pixel_format.h"
#include "raster/pixel_loops.h"
#include "raster/primitives.h"
#include "text/text_output.h"
#include "text/text_render.h"
#include "text/vector.h"
#include "text/vector_paint.h"

namespace qz {

namespace {

bool IsIdentity(const double m[4]) { return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1; }

// Calls f(from, to) for every pixel of a w x h plane laid at (ox, oy) over
// a tw x th one, where it lands inside: `from` indexes the plane, `to` the
// one below.
template <class F>
void ForEachLaid(std::int32_t w, std::int32_t h, std::int32_t ox, std::int32_t oy, std::int32_t tw,
                 std::int32_t th, F f) {
  const std::int32_t x0 = std::max(0, -ox), x1 = std::min(w, tw - ox);
  const std::int32_t y0 = std::max(0, -oy), y1 = std::min(h, th - oy);
  for (std::int32_t y = y0; y < y1; ++y) {
    const std::size_t from = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    const std::size_t to =
        static_cast<std::size_t>(oy + y) * static_cast<std::size_t>(tw) + static_cast<std::size_t>(ox);
    for (std::int32_t x = x0; x < x1; ++x)
      f(from + static_cast<std::size_t>(x), to + static_cast<std::size_t>(x));
  }
}

// The box of the fill (`fillOnly`) or of a stroke `lineWidth` wide:
// ERR_EMPTYPATH when the path has no such outline or it is empty and not
// `mayBeFlat` (the fill of an open line has no area, its stroke has);
// ERR_BITMAP when it lies too far out or is too large to be painted.
int Measure(const PathPaintJob& job, bool fillOnly, std::int32_t lineWidth, bool mayBeFlat, PixelBox* out) {
  double box[4];
  if (!EngineExtents(job.engine, job.items, job.vector, fillOnly, lineWidth, job.originX, job.originY,
                     job.matrix, box))
    return ERR_EMPTYPATH;
  for (double v : box) {
    if (!std::isfinite(v)) return ERR_EMPTYPATH;
    if (std::fabs(v) > 1e9) return ERR_BITMAP;
  }
  const double left = std::floor(box[0]), top = std::floor(box[1]);
  const double width = std::ceil(box[2]) - left, height = std::ceil(box[3]) - top;
  const double least = mayBeFlat ? 0 : 1;
  if (width < least || height < least) return ERR_EMPTYPATH;
  if (width > kMaxPathBoxSide || height > kMaxPathBoxSide) return ERR_BITMAP;
  *out = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(width),
          static_cast<std::int32_t>(height)};
  return 0;
}

// The coverage of an outline over its box: spans where the built-in
// engine draws it anti-aliased, else a plane.
struct Coverage {
  bool bySpans = false;
  std::vector<CoverageSpan> spans;
  std::vector<std::uint8_t> plane;
};

// The thread's coverage for a drawing laid straight onto the output, whose
// runs stay allocated for the next one unless they grew large.
class KeptCoverage {
 public:
  KeptCoverage() : cover_(Store()) {}
  KeptCoverage(const KeptCoverage&) = delete;
  KeptCoverage& operator=(const KeptCoverage&) = delete;
  ~KeptCoverage() {
    constexpr std::size_t kKeptSpans = 4096;
    if (cover_.spans.capacity() > kKeptSpans) std::vector<CoverageSpan>().swap(cover_.spans);
  }
  Coverage* operator->() { return &cover_; }
  Coverage* get() { return &cover_; }

 private:
  static Coverage& Store() {
    thread_local Coverage cover;
    return cover;
  }
  Coverage& cover_;
};

bool Builtin(const PathPaintJob& job) { return job.engine == nullptr || job.engine == BuiltinVectorEngine(); }

// The part of `box` inside `keep` (empty: no width or height).
PixelBox Within(const PixelBox& box, const PixelBox& keep) {
  const std::int64_t x0 = std::max(box.left, keep.left), y0 = std::max(box.top, keep.top);
  const std::int64_t x1 = std::min(std::int64_t{box.left} + box.width, std::int64_t{keep.left} + keep.width);
  const std::int64_t y1 = std::min(std::int64_t{box.top} + box.height, std::int64_t{keep.top} + keep.height);
  if (x1 <= x0 || y1 <= y0) return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), 0, 0};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1 - x0),
          static_cast<std::int32_t>(y1 - y0)};
}

// The coverage of that outline over `part`, a window of its box (the whole
// box unless the built-in engine draws it: only that one draws a window).
int Cover(const PathPaintJob& job, bool fillOnly, std::int32_t lineWidth, const PixelBox& box,
          const PixelBox& part, std::vector<std::uint8_t>* plane) {
  try {
    plane->assign(static_cast<std::size_t>(part.width) * static_cast<std::size_t>(part.height), 0);
  } catch (const std::bad_alloc&) {
    return ERR_ALLOCALPHA;
  }
  const bool drawn =
      Builtin(job)
          ? DrawPathCoverage(job.items, job.vector, fillOnly, lineWidth, 0.0 - job.originX, 0.0 - job.originY,
                             job.matrix, plane->data(), part.width, part.width, part.height,
                             part.left - box.left, part.top - box.top, box.width, box.height)
          : EngineDraw(job.engine, job.items, job.vector, fillOnly, lineWidth, 0.0 - job.originX,
                       0.0 - job.originY, job.matrix, plane->data(), part.width, part.width, part.height);
  return drawn ? 0 : ERR_DRAWPATH;
}

// The same as spans when the built-in engine draws it anti-aliased
// (`planeOnly` asks for the plane anyway), spans of several rows where
// `rowBlocks` allows them.
int Cover(const PathPaintJob& job, bool fillOnly, std::int32_t lineWidth, const PixelBox& box,
          const PixelBox& part, bool planeOnly, Coverage* out, bool rowBlocks = false) {
  out->bySpans = Builtin(job) && job.vector.antiAlias != 0 && !planeOnly;
  if (!out->bySpans) return Cover(job, fillOnly, lineWidth, box, part, &out->plane);
  bool drawn = false;
  try {
    drawn = DrawPathSpans(job.items, job.vector, fillOnly, lineWidth, 0.0 - job.originX, 0.0 - job.originY,
                          job.matrix, part.width, part.height, &out->spans, part.left - box.left,
                          part.top - box.top, rowBlocks);
  } catch (const std::bad_alloc&) {
    return ERR_ALLOCALPHA;
  }
  return drawn ? 0 : ERR_DRAWPATH;
}

// 0xAARRGGBB words from MemAlloc, freed with their holder.
struct FillWords {
  std::uint32_t* words = nullptr;
  FillWords() = default;
  FillWords(const FillWords&) = delete;
  FillWords& operator=(const FillWords&) = delete;
  ~FillWords() { MemFree(words); }
};

// The fill of the path's own box over `part` of it: the gradient spanning
// the box or the texture brush tiled from the box's corner at its offsets.
// No words for a plain colour, nor for an empty part (a texture brush is
// still looked up).
int MakeFillWords(VmState* vm, const DrawStyle& style, const PixelBox& box, const PixelBox& part,
                  FillWords* out) {
  if (style.fillStyle != FILLSTYLE_GRADIENT && style.fillStyle != FILLSTYLE_TEXTURE) return 0;
  BrushNode* brush = nullptr;
  if (style.fillStyle == FILLSTYLE_TEXTURE) {
    if (int err = FindBrush(vm, style.textureBrush, &brush, 0)) return err;
    if (brush->bitmap == nullptr) return ERR_BRUSHTYPE;
  }
  if (part.width < 1 || part.height < 1) return 0;
  // The gradient writes every pixel of the part, and so do the tiles: no
  // clearing first.
  Bitmap* fill = BitmapNew(part.width, part.height, kBitmapScratch, nullptr);
  if (fill == nullptr) return ERR_MEM;
  // Where the box's corner lies from the part's.
  const std::int32_t boxX = box.left - part.left, boxY = box.top - part.top;
  int err = 0;
  if (brush == nullptr) {
    GradientSpec spec = ToRasterSpec(style.gradient);
    err = DrawGradient(fill, boxX, boxY, box.width, box.height, &spec);
  } else {
    const auto wrap = [](std::int64_t v, std::int32_t n) {
      return static_cast<std::int32_t>(((v % n) + n) % n);
    };
    bool tiles = false;
    {
      ScopedPixelLock from(brush->bitmap, 0), to(fill, 0);
      tiles = from.ok() && to.ok() && from->bytesPerPixel == to->bytesPerPixel;
    }
    // Tiles that cannot be laid leave the fill black.
    if (!tiles) BitmapFillRect(fill, 0, 0, part.width, part.height, 0);
    BlitBitmapTiled(brush->bitmap, fill, 0, 0, part.width, part.height,
                    wrap(std::int64_t{style.textureX} - boxX, brush->bitmap->width),
                    wrap(std::int64_t{style.textureY} - boxY, brush->bitmap->height));
  }
  if (err == 0) out->words = BitmapToARGB(fill, 0, 0, part.width, part.height);
  BitmapFree(fill);
  if (err != 0) return err;
  return out->words == nullptr ? ERR_MEM : 0;
}

// Lays a coverage plane of `box` over the image at (ox, oy) in `colour`
// (its top byte a transparency level), or in the per-pixel `fill` words:
// the new colour on top of what is there.
void Lay(TextImage* image, const std::vector<std::uint8_t>& plane, const PixelBox& box, std::int32_t ox,
         std::int32_t oy, std::uint32_t colour, const std::uint32_t* fill) {
  const std::uint32_t level = 255 - (colour >> 24);
  ForEachLaid(box.width, box.height, ox, oy, image->width, image->height,
              [&](std::size_t from, std::size_t to) {
                const std::uint32_t a = plane[from] * level / 255;
                if (a != 0) ComposePixel(image, to, a, (fill == nullptr ? colour : fill[from]) & 0xFFFFFF);
              });
}

// Opaque pixels of one colour, or of the fill words with their top byte
// set, over n pixels.
void FillOpaque(std::uint32_t* to, std::size_t n, std::uint32_t rgb) {
  const std::uint32_t pixel = 0xFF000000u | (rgb & 0xFFFFFF);
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(static_cast<int>(pixel));
  for (; i + 16 <= n; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 4), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 12), v);
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
#endif
  for (; i < n; ++i) to[i] = pixel;
}

void CopyOpaque(std::uint32_t* to, const std::uint32_t* words, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i)), top));
#endif
  for (; i < n; ++i) to[i] = 0xFF000000u | (words[i] & 0xFFFFFF);
}

// The same from spans: a run at full strength replaces what is there (as
// ComposePixel does at 255), so it is a fill; the others blend pixel by
// pixel.
void Lay(TextImage* image, const std::vector<CoverageSpan>& spans, const PixelBox& box, std::int32_t ox,
         std::int32_t oy, std::uint32_t colour, const std::uint32_t* fill) {
  const std::uint32_t level = 255 - (colour >> 24);
  const std::int64_t tw = image->width, th = image->height;
  for (const CoverageSpan& s : spans) {
    const std::int64_t y = std::int64_t{oy} + s.y;
    if (y < 0 || y >= th || s.y < 0 || s.y >= box.height) continue;
    const std::int64_t x0 = std::max<std::int64_t>({s.x, -std::int64_t{ox}, 0});
    const std::int64_t x1 = std::min<std::int64_t>({std::int64_t{s.x} + s.length, tw - ox, box.width});
    if (x0 >= x1) continue;
    const std::uint32_t a = s.coverage * level / 255;
    if (a == 0) continue;
    const std::size_t n = static_cast<std::size_t>(x1 - x0);
    const std::size_t from =
        static_cast<std::size_t>(s.y) * static_cast<std::size_t>(box.width) + static_cast<std::size_t>(x0);
    const std::size_t to = static_cast<std::size_t>(y * tw + ox + x0);
    std::uint32_t* colours = image->colour.data() + to;
    if (a == 255) {
      std::memset(image->alpha.data() + to, 255, n);
      if (fill == nullptr)
        FillOpaque(colours, n, colour);
      else
        CopyOpaque(colours, fill + from, n);
      continue;
    }
    for (std::size_t i = 0; i < n; ++i)
      ComposePixel(image, to + i, a, (fill == nullptr ? colour : fill[from + i]) & 0xFFFFFF);
  }
}

void Lay(TextImage* image, const Coverage& cover, const PixelBox& box, std::int32_t ox, std::int32_t oy,
         std::uint32_t colour, const std::uint32_t* fill) {
  if (cover.bySpans)
    Lay(image, cover.spans, box, ox, oy, colour, fill);
  else
    Lay(image, cover.plane, box, ox, oy, colour, fill);
}

}  // namespace

PathPaintJob PaintedPath::Job(const double* matrix, double dx, double dy) const {
  PathPaintJob job;
  job.items = items.data();
  job.engine = engine;
  job.vector = vector;
  job.vector.dashes = dashes.empty() ? nullptr : dashes.data();
  job.vector.dashCount = static_cast<std::int32_t>(dashes.size());
  job.style = style;
  job.colour = colour;
  job.originX = x + dx;
  job.originY = y + dy;
  job.matrix = matrix;
  return job;
}

void PaintedPath::KeepStyleOf(const PathPaintJob& job) {
  engine = job.engine;
  vector = job.vector;
  if (job.vector.dashes != nullptr && job.vector.dashCount > 0)
    dashes.assign(job.vector.dashes, job.vector.dashes + job.vector.dashCount);
  else
    dashes.clear();
  vector.dashes = nullptr;
}

int CopyPaintedPath(const PathNode& path, const VectorSettings& settings, const DrawStyle& style,
                    std::uint32_t colour, PaintedPath* out) {
  if (path.items == nullptr || path.end == 0) return ERR_EMPTYPATH;
  try {
    out->items.assign(path.items, path.items + path.end + 4);
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  out->style = style;
  ClampDrawStyle(&out->style);
  PathPaintJob job;
  job.engine = ActiveVectorEngine();
  job.vector = VectorStyleOf(settings, (out->style.formStyle & FORM_ANTIALIAS) != 0);
  try {
    out->KeepStyleOf(job);
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  out->colour = colour;
  return RefreshPathVectorFonts(out->items.data(), out->engine);
}

int MeasurePathPaint(const PathPaintJob& job, PathPaintBoxes* b) {
  // An engine that is never called draws nothing.
  if (job.engine != nullptr && job.engine->callKind == QZ_PLUGIN_CALLKIND_FOREIGN) return ERR_DRAWPATH;
  const DrawStyle& style = job.style;
  b->filled = style.fillStyle != FILLSTYLE_NONE;
  // An unfilled path gets neither border nor shadow from the style.
  b->border = b->filled && (style.formStyle & FORM_EDGE);
  b->shadow = b->filled && (style.formStyle & FORM_SHADOW);
  b->mainWidth = !b->filled ? style.lineWidth : b->border ? 2 * style.borderSize : 1;
  if (int err = Measure(job, true, 1, !b->filled, &b->path)) return err;
  if (b->filled && !b->border)
    b->main = b->path;
  else if (int err = Measure(job, false, b->mainWidth, false, &b->main))
    return err;
  b->reach = b->shadow ? ShadowDirOffsets(style.shadowSize, style.shadowDir) : ShadowExtents{};
  return 0;
}

PixelBox PaintedBox(const PathPaintBoxes& b) {
  return {b.main.left - b.reach.left, b.main.top - b.reach.top, b.main.width + b.reach.left + b.reach.right,
          b.main.height + b.reach.top + b.reach.bottom};
}

int NewPathImage(std::int32_t width, std::int32_t height, TextImage* image) {
  if (width < 1 || height < 1 || width > kMaxPathBoxSide || height > kMaxPathBoxSide ||
      !FitsWhole({0, 0, width, height}))
    return ERR_BITMAP;
  image->width = width;
  image->height = height;
  image->antiAliased = true;
  try {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    image->colour.assign(pixels, 0);
    image->alpha.assign(pixels, 0);
  } catch (const std::bad_alloc&) {
    return ERR_BITMAP;
  }
  return 0;
}

int PaintPath(VmState* vm, const PathPaintJob& job, const PathPaintBoxes& b, TextImage* image,
              std::int32_t left, std::int32_t top) {
  const DrawStyle& style = job.style;
  const std::int32_t dx = b.reach.right - b.reach.left, dy = b.reach.bottom - b.reach.top;
  // Only what the image shows is rasterised and filled, where the built-in
  // engine draws it: the fill where it lands and where its shadow lands,
  // the border and stroke where they land. Another engine draws whole
  // boxes.
  const bool cut = Builtin(job);
  const PixelBox shown{left, top, image->width, image->height};
  const PixelBox shadowed{left - std::max(0, dx), top - std::max(0, dy), image->width + std::abs(dx),
                          image->height + std::abs(dy)};
  const PixelBox path = cut ? Within(b.path, b.shadow ? shadowed : shown) : b.path;
  const PixelBox main = cut ? Within(b.main, shown) : b.main;
  if (!cut && (!FitsWhole(path) || !FitsWhole(main))) return ERR_BITMAP;
  // Where the main part and the path part lie in the image.
  const std::int32_t mainX = main.left - left, mainY = main.top - top;
  const std::int32_t pathX = path.left - left, pathY = path.top - top;
  // The border merges the fill into its ring: that needs the plane.
  Coverage pathCover;
  if (b.filled)
    if (int err = Cover(job, true, 1, b.path, path, b.border, &pathCover)) return err;
  if (b.shadow) Lay(image, pathCover, path, pathX + dx, pathY + dy, style.shadowColor, nullptr);
  if (b.border) {
    // The border's image covers the inside as well.
    std::vector<std::uint8_t> ring;
    if (int err = Cover(job, false, b.mainWidth, b.main, main, &ring)) return err;
    ForEachLaid(
        path.width, path.height, pathX - mainX, pathY - mainY, main.width, main.height,
        [&](std::size_t from, std::size_t to) { ring[to] = std::max(ring[to], pathCover.plane[from]); });
    Lay(image, ring, main, mainX, mainY, style.borderColor, nullptr);
  }
  if (b.filled) {
    FillWords fill;
    if (int err = MakeFillWords(vm, style, b.path, path, &fill)) return err;
    Lay(image, pathCover, path, pathX, pathY, job.colour, fill.words);
  } else {
    Coverage stroke;
    if (int err = Cover(job, false, b.mainWidth, b.main, main, false, &stroke)) return err;
    Lay(image, stroke, main, mainX, mainY, job.colour, nullptr);
  }
  return 0;
}

PathPaintJob PaintAbout(PathPaintJob job, const PixelBox& painted, const double* matrix) {
  job.originX -= painted.left;
  job.originY -= painted.top;
  job.matrix = matrix;
  return job;
}

namespace {

// The planes of the part `box` of the painted image.
int PaintPlanesOf(VmState* vm, const PathPaintJob& job, const PathPaintBoxes& boxes, const PixelBox& box,
                  LibraryImage* out) {
  TextImage image;
  if (int err = NewPathImage(box.width, box.height, &image)) return err;
  if (int err = PaintPath(vm, job, boxes, &image, box.left, box.top)) return err;
  return MakeTextPlanes(image, out);
}

// Where the image of a path drawn without layers and matrix would land on
// the output, and the part of it the output can show: `shown` in the
// painted image's coordinates (the path's), `at` its top-left on the
// output. False when the image route has to see the whole image.
struct ShownPart {
  PixelBox shown;
  std::int64_t atX = 0, atY = 0;
};
bool ShownPartOf(const PixelBox& painted, std::int64_t x, std::int64_t y, const DisplayOptions& display,
                 const EffectOptions& effect, ShownPart* out) {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  if (!LibraryImageReach(effect, &left, &top, &right, &bottom)) return false;
  // As the blit places an image: its anchor point at (x + painted.left, y + painted.top).
  const std::int64_t imageX =
      x + painted.left - static_cast<std::int64_t>(std::trunc(painted.width * display.anchorX));
  const std::int64_t imageY =
      y + painted.top - static_cast<std::int64_t>(std::trunc(painted.height * display.anchorY));
  const std::int64_t x0 = std::max<std::int64_t>(imageX, left), y0 = std::max<std::int64_t>(imageY, top);
  const std::int64_t x1 = std::min<std::int64_t>(imageX + painted.width, right);
  const std::int64_t y1 = std::min<std::int64_t>(imageY + painted.height, bottom);
  out->atX = x0;
  out->atY = y0;
  out->shown = {static_cast<std::int32_t>(painted.left + (x0 - imageX)),
                static_cast<std::int32_t>(painted.top + (y0 - imageY)),
                static_cast<std::int32_t>(std::max<std::int64_t>(0, x1 - x0)),
                static_cast<std::int32_t>(std::max<std::int64_t>(0, y1 - y0))};
  return true;
}

// The fills the direct route lays besides a plain colour, a run of a row
// of the path's box at a time, in the output's layout: `Opaque` gives the
// pixels a run at full strength leaves, `Source` those of the image route's
// pixels at level a (1..255), which are then blended through the coverage.
// Box pixel (u, v) is pixel (u, v) of the gradient spanning the box, and
// pixel (textureX + u, textureY + v) of the texture, wrapped.

// The gradient in BGRA32 (the level in the top byte) or RGB565.
struct GradientFill32 {
  GradientRows* rows;
  void Opaque(std::uint32_t* to, std::int64_t u, std::int64_t v, std::int32_t n) const {
    rows->Run32(static_cast<std::int32_t>(v), static_cast<std::int32_t>(u), n, to, 0xFF000000u);
  }
  void Source(std::uint32_t* to, std::int64_t u, std::int64_t v, std::int32_t n, std::uint32_t a) const {
    rows->Run32(static_cast<std::int32_t>(v), static_cast<std::int32_t>(u), n, to, a << 24);
  }
};
struct GradientFill16 {
  GradientRows* rows;
  void Opaque(std::uint16_t* to, std::int64_t u, std::int64_t v, std::int32_t n) const {
    rows->Run16(static_cast<std::int32_t>(v), static_cast<std::int32_t>(u), n, to);
  }
  void Source(std::uint16_t* to, std::int64_t u, std::int64_t v, std::int32_t n, std::uint32_t) const {
    Opaque(to, u, v, n);
  }
};

// A 32-bit texture's rows as a run at full strength leaves them (the top
// byte set), each made the first time a run needs it, so that such runs
// are plain copies of bytes. Worth it only where the fill lays many more
// pixels than the rows it converts. The rows are kept from one fill to the
// next while they stay small, so that a path filled again finds them
// allocated and touched.
class OpaqueTextureRows {
 public:
  OpaqueTextureRows() = default;
  OpaqueTextureRows(const OpaqueTextureRows&) = delete;
  OpaqueTextureRows& operator=(const OpaqueTextureRows&) = delete;
  ~OpaqueTextureRows() {
    constexpr std::size_t kKeptWords = std::size_t{1} << 20;
    if (Store().rows.capacity() > kKeptWords) std::vector<std::uint32_t>().swap(Store().rows);
  }

  // False when the rows would cost more than they save or cannot be had.
  bool Prepare(const std::uint8_t* pixels, std::ptrdiff_t pitch, std::int32_t width, std::int32_t height,
               const PixelBox& laid) {
    // Converting a row costs about what copying it saves once.
    const std::int64_t rows = std::min<std::int64_t>(height, laid.height);
    if (std::int64_t{width} * rows * 4 > std::int64_t{laid.width} * laid.height) return false;
    Kept& kept = Store();
    try {
      const std::size_t words = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      if (kept.rows.size() < words) kept.rows.resize(words);
      kept.made.assign(static_cast<std::size_t>(height), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    pixels_ = pixels;
    pitch_ = pitch;
    width_ = width;
    return true;
  }
  const std::uint32_t* Row(std::int32_t ty) {
    Kept& kept = Store();
    std::uint32_t* row = kept.rows.data() + static_cast<std::size_t>(ty) * static_cast<std::size_t>(width_);
    if (kept.made[static_cast<std::size_t>(ty)] == 0) {
      CopyOpaque(row, reinterpret_cast<const std::uint32_t*>(pixels_ + ty * pitch_),
                 static_cast<std::size_t>(width_));
      kept.made[static_cast<std::size_t>(ty)] = 1;
    }
    return row;
  }

 private:
  struct Kept {
    std::vector<std::uint32_t> rows;
    std::vector<std::uint8_t> made;  // per row: converted in this fill
  };
  static Kept& Store() {
    thread_local Kept kept;
    return kept;
  }
  const std::uint8_t* pixels_ = nullptr;
  std::ptrdiff_t pitch_ = 0;
  std::int32_t width_ = 0;
};

// The texture's pixels, in the output's layout, tiled: a run is copied in
// pieces, wrapping at the texture's right edge.
template <class Pixel>
struct TextureFill {
  const std::uint8_t* pixels;
  std::ptrdiff_t pitch;  // bytes
  std::int32_t width, height;
  std::int64_t offsetX, offsetY;
  OpaqueTextureRows* opaque = nullptr;  // 32-bit only; null: the top byte is set while copying
  static std::int32_t Wrap(std::int64_t v, std::int32_t n) {
    return static_cast<std::int32_t>(((v % n) + n) % n);
  }
  // Calls f(to, from, count) for the pieces of the run, taken from `row`.
  template <class F>
  void Pieces(const Pixel* row, Pixel* to, std::int64_t u, std::int32_t n, F f) const {
    std::int32_t tx = Wrap(offsetX + u, width);
    while (n > 0) {
      const std::int32_t count = std::min(n, width - tx);
      f(to, row + tx, count);
      to += count;
      n -= count;
      tx = 0;
    }
  }
  template <class F>
  void Pieces(Pixel* to, std::int64_t u, std::int64_t v, std::int32_t n, F f) const {
    Pieces(reinterpret_cast<const Pixel*>(pixels + Wrap(offsetY + v, height) * pitch), to, u, n, f);
  }
  void Opaque(Pixel* to, std::int64_t u, std::int64_t v, std::int32_t n) const {
    auto copy = [](Pixel* t, const Pixel* from, std::int32_t count) {
      std::memcpy(t, from, sizeof(Pixel) * static_cast<std::size_t>(count));
    };
    if constexpr (sizeof(Pixel) == 4) {
      if (opaque != nullptr) {
        Pieces(opaque->Row(Wrap(offsetY + v, height)), to, u, n, copy);
        return;
      }
      Pieces(to, u, v, n, [](Pixel* t, const Pixel* from, std::int32_t count) {
        CopyOpaque(t, from, static_cast<std::size_t>(count));
      });
    } else {
      Pieces(to, u, v, n, copy);
    }
  }
  void Source(Pixel* to, std::int64_t u, std::int64_t v, std::int32_t n, std::uint32_t a) const {
    Pieces(to, u, v, n, [a](Pixel* t, const Pixel* from, std::int32_t count) {
      if constexpr (sizeof(Pixel) == 4) {
        for (std::int32_t i = 0; i < count; ++i) t[i] = (from[i] & 0xFFFFFFu) | a << 24;
      } else {
        std::memcpy(t, from, sizeof(Pixel) * static_cast<std::size_t>(count));
      }
    });
  }
};

// A plain colour on a 16-bit output.
struct ColourFill16 {
  std::uint16_t pixel;
  void Opaque(std::uint16_t* to, std::int64_t, std::int64_t, std::int32_t n) const {
    FillRow16(to, static_cast<std::size_t>(n), pixel);
  }
  void Source(std::uint16_t* to, std::int64_t u, std::int64_t v, std::int32_t n, std::uint32_t) const {
    Opaque(to, u, v, n);
  }
};

// Where the coverage lands: its pixel (0, 0) at (ox, oy) of the output,
// box pixel (u0, v0). The image's alpha is the coverage at the colour's
// level, then faded.
struct SpanPlace {
  std::int64_t ox, oy, u0, v0;
  std::uint32_t level, fade;
};

void BlendPixels(std::uint32_t* row, const std::uint32_t* src, std::int32_t n, std::int32_t a,
                 std::int32_t format) {
  BlendPixels32(row, src, n, a, format);
}
void BlendPixels(std::uint16_t* row, const std::uint16_t* src, std::int32_t n, std::int32_t a,
                 std::int32_t format) {
  BlendPixels16(row, src, n, a, format);
}

// Lays the spans' fill onto the locked output: a run at full strength is
// written straight into its row; the others make their few pixels in a
// small buffer and blend them as the blit of the image would.
template <class Pixel, class Fill>
void LayFill(const std::vector<CoverageSpan>& spans, const PixelLock& out, const SpanPlace& at,
             const Fill& fill) {
  constexpr std::int32_t kChunk = 256;
  Pixel run[kChunk];
  auto* pixels = static_cast<Pixel*>(out.pixels);
  for (const CoverageSpan& s : spans) {
    const std::int64_t y0 = std::max<std::int64_t>(at.oy + s.y, 0);
    const std::int64_t y1 = std::min<std::int64_t>(at.oy + s.y + s.rows, out.height);
    if (y0 >= y1) continue;
    const std::int64_t x0 = std::max<std::int64_t>(at.ox + s.x, 0);
    const std::int64_t x1 = std::min<std::int64_t>(at.ox + s.x + s.length, out.width);
    if (x0 >= x1) continue;
    const std::uint32_t a = s.coverage * at.level / 255;
    const std::uint32_t blit = at.fade != 255 ? a * at.fade / 255 : a;
    if (blit == 0) continue;
    const std::int32_t n = static_cast<std::int32_t>(x1 - x0);
    const std::int64_t u = at.u0 + (x0 - at.ox);
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int64_t v = at.v0 + (y - at.oy);
      Pixel* to = pixels + y * out.rowLength + x0;
      if (blit == 255) {
        fill.Opaque(to, u, v, n);
        continue;
      }
      for (std::int32_t i = 0; i < n; i += kChunk) {
        const std::int32_t count = std::min(kChunk, n - i);
        fill.Source(run, u + i, v, count, a);
        BlendPixels(to + i, run, count, static_cast<std::int32_t>(blit), out.format);
      }
    }
  }
}

// The formats the direct route lays a fill other than a plain colour in:
// where the image route's fill and image bitmaps are in the output's own
// layout, and that is one of these two.
constexpr std::uint32_t kFillFormats = PixelFormatBit(PIXFMT_BGRA32) | PixelFormatBit(PIXFMT_RGB565);
constexpr std::uint32_t k32BitFormats = PixelFormatBit(PIXFMT_BGRA32) | PixelFormatBit(PIXFMT_ARGB32) |
                                        PixelFormatBit(PIXFMT_ABGR32) | PixelFormatBit(PIXFMT_RGBA32);

std::uint64_t g_laidOntoOutput = 0;

// A fill in a colour, gradient or texture (or a stroke) of the built-in
// engine's anti-aliased coverage laid straight onto the output, blended as
// the image route's blit blends its image: 1 when the output, the fill or
// the texture is not one that allows it (nothing done then), else 0 or an
// error. A texture or gradient that cannot be had is left to the image
// route, which reports it as it always has.
int LayOntoOutput(VmState* vm, const PathPaintJob& job, const PathPaintBoxes& b, const ShownPart& part,
                  const EffectOptions& effect) {
  if (!Builtin(job) || job.vector.antiAlias == 0 || b.shadow || b.border) return 1;
  const std::int32_t fillStyle = b.filled ? job.style.fillStyle : FILLSTYLE_COLOR;
  const std::int32_t own = EffectivePixelFormat();
  const std::uint32_t ownBit = own >= 0 && own < kPixelFormatCount ? PixelFormatBit(own) : 0;
  // A plain colour goes onto any 32-bit output as before, and onto a 16-bit
  // one in the layout the image route's own bitmaps have.
  std::uint32_t formats = k32BitFormats | (PixelFormatBit(PIXFMT_RGB565) & ownBit);
  GradientRows gradient;
  BrushNode* brush = nullptr;
  ScopedPixelLock texture;
  if (fillStyle == FILLSTYLE_GRADIENT) {
    const GradientSpec spec = ToRasterSpec(job.style.gradient);
    if (gradient.Prepare(spec, b.path.width, b.path.height) != 0) return 1;
    formats = kFillFormats & ownBit;
  } else if (fillStyle == FILLSTYLE_TEXTURE) {
    if (FindBrush(vm, job.style.textureBrush, &brush, 0) != 0 || brush->bitmap == nullptr) return 1;
    if (!texture.Take(brush->bitmap, 0) || texture->width < 1 || texture->height < 1) return 1;
    const std::int32_t f = texture->format;
    formats = f >= 0 && f < kPixelFormatCount ? kFillFormats & ownBit & PixelFormatBit(f) : 0;
  } else if (fillStyle != FILLSTYLE_COLOR) {
    return 1;
  }
  if (formats == 0) return 1;
  LibraryDirectOutput out;
  // A brush drawn into with its own texture: the image route reads the
  // tiles before it draws.
  if (!BeginLibraryDirectOutput(vm, effect, formats, brush != nullptr ? brush->bitmap : nullptr, &out))
    return 1;
  const PixelBox& box = b.filled ? b.path : b.main;
  const PixelBox cut = Within(box, part.shown);
  KeptCoverage cover;
  if (int err = Cover(job, b.filled, b.filled ? 1 : b.mainWidth, box, cut, false, cover.get(), true))
    return err;
  // The image's alpha: the coverage at the colour's level, then the fade.
  const std::uint32_t level = 255 - (job.colour >> 24);
  const std::uint32_t fade =
      effect.transparency > 0 ? static_cast<std::uint32_t>(255 - effect.transparency) : 255;
  const std::uint32_t rgb = job.colour & 0xFFFFFF;
  {
    ScopedPixelLock lock(out.bitmap, kLockWrite);
    if (!lock.ok() || lock->format != out.format) return ERR_LOCKBMAP;
    // Coverage pixel (0, 0) on the output, and in the box.
    const SpanPlace at{part.atX + (cut.left - part.shown.left),
                       part.atY + (cut.top - part.shown.top),
                       std::int64_t{cut.left} - box.left,
                       std::int64_t{cut.top} - box.top,
                       level,
                       fade};
    const bool wide = lock->bytesPerPixel == 4;
    if (fillStyle == FILLSTYLE_GRADIENT) {
      if (wide)
        LayFill<std::uint32_t>(cover->spans, *lock, at, GradientFill32{&gradient});
      else
        LayFill<std::uint16_t>(cover->spans, *lock, at, GradientFill16{&gradient});
    } else if (fillStyle == FILLSTYLE_TEXTURE) {
      const std::int64_t tx = job.style.textureX, ty = job.style.textureY;
      const std::ptrdiff_t pitch = std::ptrdiff_t{texture->rowLength} * texture->bytesPerPixel;
      if (wide) {
        OpaqueTextureRows opaque;
        const bool copies = opaque.Prepare(texture.bytes(), pitch, texture->width, texture->height, cut);
        LayFill<std::uint32_t>(
            cover->spans, *lock, at,
            TextureFill<std::uint32_t>{texture.bytes(), pitch, texture->width, texture->height, tx, ty,
                                       copies ? &opaque : nullptr});
      } else {
        LayFill<std::uint16_t>(
            cover->spans, *lock, at,
            TextureFill<std::uint16_t>{texture.bytes(), pitch, texture->width, texture->height, tx, ty});
      }
    } else if (!wide) {
      const auto pixel = static_cast<std::uint16_t>(ColorToPixel(rgb, lock->format, 0));
      LayFill<std::uint16_t>(cover->spans, *lock, at, ColourFill16{pixel});
    } else {
      auto* pixels = static_cast<std::uint32_t*>(lock->pixels);
      // Opaque runs that follow on in memory (whole rows of a bitmap
      // without padding, as a drawing that covers the output gives) are
      // written as one: each pixel gets the same word either way.
      std::uint32_t* opaqueAt = nullptr;
      std::int64_t opaqueLength = 0;
      // The word BlendRun32 writes at full strength.
      const std::uint32_t opaque = ArgbToPixel32(lock->format, 0xFF000000u | rgb);
      auto flush = [&] {
        FillRow32(opaqueAt, static_cast<std::size_t>(opaqueLength), opaque);
        opaqueLength = 0;
      };
      const std::int64_t width = lock->width, height = lock->height, rowLength = lock->rowLength;
      for (const CoverageSpan& s : cover->spans) {
        const std::int64_t y0 = std::max<std::int64_t>(at.oy + s.y, 0);
        const std::int64_t y1 = std::min<std::int64_t>(at.oy + s.y + s.rows, height);
        if (y0 >= y1) continue;
        const std::int64_t x0 = std::max<std::int64_t>(at.ox + s.x, 0);
        const std::int64_t x1 = std::min<std::int64_t>(at.ox + s.x + s.length, width);
        if (x0 >= x1) continue;
        std::uint32_t a = s.coverage * level / 255;
        if (fade != 255) a = a * fade / 255;
        if (a == 0) continue;
        std::uint32_t* to = pixels + y0 * rowLength + x0;
        if (a >= 255) {
          // A block of whole rows follows on in memory as one run.
          const bool whole = x1 - x0 == rowLength;
          for (std::int64_t y = y0; y < y1; ++y, to += rowLength) {
            if (opaqueLength == 0 || to != opaqueAt + opaqueLength) {
              flush();
              opaqueAt = to;
            }
            if (whole) {
              opaqueLength += (x1 - x0) * (y1 - y);
              break;
            }
            opaqueLength += x1 - x0;
          }
          continue;
        }
        flush();
        for (std::int64_t y = y0; y < y1; ++y, to += rowLength)
          BlendRun32(to, static_cast<std::int32_t>(x1 - x0), rgb, static_cast<std::int32_t>(a), lock->format);
      }
      flush();
    }
  }
  EndLibraryDirectOutput(out, static_cast<std::int32_t>(part.atX), static_cast<std::int32_t>(part.atY),
                         part.shown.width, part.shown.height);
  ++g_laidOntoOutput;
  return 0;
}

// Paints what the output shows of the job's image, `part` of it, and shows
// it there: laid straight onto the output where that blit allows it, else
// as an image of that part blitted as the whole image would be, its anchor
// point placed at (x, y) plus the painted box's corner.
int ShowPart(VmState* vm, const PathPaintJob& job, const PathPaintBoxes& boxes, const ShownPart& part,
             std::int32_t x, std::int32_t y, LibraryImageShow* show, DisplayOptions* display,
             EffectOptions* effect) {
  if (part.shown.width == 0 || part.shown.height == 0) {
    // Nothing shows; a texture brush is still looked up.
    FillWords fill;
    return boxes.filled ? MakeFillWords(vm, job.style, boxes.path, {}, &fill) : 0;
  }
  const int direct = LayOntoOutput(vm, job, boxes, part, *effect);
  if (direct != 1) return direct;
  if (int err = PaintPlanesOf(vm, job, boxes, part.shown, &show->image)) return err;
  // The blit places the image's anchor point: it is put where its top-left lands at `at`.
  show->x = x;
  show->y = y;
  show->offsetX = SaturateToInt32(part.atX - x +
                                  static_cast<std::int64_t>(std::trunc(part.shown.width * display->anchorX)));
  show->offsetY = SaturateToInt32(
      part.atY - y + static_cast<std::int64_t>(std::trunc(part.shown.height * display->anchorY)));
  const int err = ShowLibraryImage(vm, *show, display, effect);
  FreeTextPlanes(&show->image);
  return err;
}

bool g_wholeTurnedPaths = false;
std::uint64_t g_turnedPaintedWhole = 0;

// The path drawn again under the display options' matrix (layers off) and
// placed as a layer places its turned image: about the anchor point of the
// path's own image (its fill, or the stroke of an unfilled path, without
// border and shadow), which stays where it was. Where the built-in engine
// draws it, only what the output shows of the turned drawing is painted:
// the outline is clipped to that part (grown by the style's shadow), so the
// cost follows the output's size, not the path's, and the turned image
// may be of any size a drawing's box may have. A filter that reads a
// pixel's neighbours still gets the image whole, where it holds no more
// than an image made whole unturned may. The boxes are those of the path
// drawn unturned.
int DrawTurnedPath(VmState* vm, const PathPaintJob& job, const PathPaintBoxes& boxes, std::int32_t x,
                   std::int32_t y, LibraryImageShow* show, DisplayOptions* display, EffectOptions* effect) {
  // The path unturned was measured within the bounds of a drawing
  // unturned; its texture brush is looked up before it is turned.
  if (boxes.filled) {
    FillWords none;
    if (int err = MakeFillWords(vm, job.style, boxes.path, {}, &none)) return err;
  }
  // The job keeps the matrix, and the options are shown unturned.
  const double m[4] = {display->matrix[0], display->matrix[1], display->matrix[2], display->matrix[3]};
  const PixelBox own = boxes.filled ? boxes.path : boxes.main;
  const PathPaintJob about = PaintAbout(job, own, m);
  // The turned drawing's boxes have the bounds of an unturned one's.
  PathPaintBoxes turned;
  if (int err = MeasurePathPaint(about, &turned)) return err;
  const PixelBox box = PaintedBox(turned);
  // A turned path point p lands at (x + shiftX + p.x, y + shiftY + p.y).
  const double ax = display->anchorX * own.width, ay = display->anchorY * own.height;
  const std::int64_t shiftX =
      std::int64_t{own.left} - std::lrint(ax) + std::lrint(ax - (m[0] * ax + m[2] * ay));
  const std::int64_t shiftY =
      std::int64_t{own.top} - std::lrint(ay) + std::lrint(ay - (m[1] * ax + m[3] * ay));
  // The turned image is shown untransformed from its top-left.
  display->matrix[0] = display->matrix[3] = 1;
  display->matrix[1] = display->matrix[2] = 0;
  display->anchorX = display->anchorY = 0;
  ShownPart part;
  if (!g_wholeTurnedPaths && Builtin(job) &&
      ShownPartOf(box, x + shiftX, y + shiftY, *display, *effect, &part))
    return ShowPart(vm, about, turned, part, x, y, show, display, effect);
  // The whole turned image is made: refused where it holds more than an
  // image made whole unturned may.
  if (!FitsWhole(box)) return ERR_BITMAP;
  ++g_turnedPaintedWhole;
  if (int err = PaintPlanesOf(vm, about, turned, box, &show->image)) return err;
  show->x = x;
  show->y = y;
  show->offsetX = SaturateToInt32(shiftX + box.left);
  show->offsetY = SaturateToInt32(shiftY + box.top);
  const int err = ShowLibraryImage(vm, *show, display, effect);
  FreeTextPlanes(&show->image);
  return err;
}

}  // namespace

std::uint64_t PathsLaidOntoOutput() { return g_laidOntoOutput; }

void PaintTurnedPathsWhole(bool whole) { g_wholeTurnedPaths = whole; }

std::uint64_t TurnedPathsPaintedWhole() { return g_turnedPaintedWhole; }

int PaintPlanes(VmState* vm, const PathPaintJob& job, const PathPaintBoxes& boxes, LibraryImage* out,
                PixelBox* box) {
  *box = PaintedBox(boxes);
  if (!FitsWhole(*box)) return ERR_BITMAP;
  return PaintPlanesOf(vm, job, boxes, *box, out);
}

int DrawPathObject(VmState* vm, ObjectID id, std::int32_t x, std::int32_t y, std::uint32_t colour,
                   int optionArg) {
  PathNode* path = nullptr;
  if (int err = FindPath(id, &path)) return err;
  return DrawPathItems(vm, *path, x, y, colour, optionArg, nullptr, id);
}

int DrawPathItems(VmState* vm, const PathNode& path, std::int32_t x, std::int32_t y, std::uint32_t colour,
                  int optionArg, const ShapeRecord* options, ObjectID shown) {
  if (path.items == nullptr || path.end == 0) return ERR_EMPTYPATH;
  const Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  PathPaintJob job;
  job.items = path.items;
  job.engine = ActiveVectorEngine();
  if (int err = RefreshPathVectorFonts(path.items, job.engine)) return err;
  job.style = CurrentDrawStyle();
  ClampDrawStyle(&job.style);
  job.vector = VectorStyleOf(CurrentVectorSettings(), (job.style.formStyle & FORM_ANTIALIAS) != 0);
  job.colour = colour;
  PathPaintBoxes boxes;
  if (int err = MeasurePathPaint(job, &boxes)) return err;

  DisplayOptions display;
  EffectOptions effect;
  if (options != nullptr) {
    display = options->display;
    effect = options->effect;
  } else if (int err = ReadImageDisplayOptions(vm, optionArg, boxes.path.width, boxes.path.height, &display,
                                               &effect)) {
    return err;
  }
  // Special positions are resolved for the path's own box.
  std::int32_t px = x, py = y;
  ResolveLibraryImagePosition(&px, &py, boxes.path.width, boxes.path.height, display);
  const bool layers = DrawsIntoLayers(d);
  if (layers) {
    // The layer draws the shadow, the border, a wide pen and the
    // transparency itself, from the path drawn without them.
    ShapeRecord carrier{};
    carrier.color = job.colour;
    carrier.effect = effect;
    MoveStyleEffectsToLayer(&job.style, &carrier);
    job.colour = carrier.color;
    effect = carrier.effect;
    if (int err = MeasurePathPaint(job, &boxes)) return err;
  }

  LibraryImageShow show;
  show.type = OBJ_VECTORPATH;
  show.id = shown;
  show.placed = true;
  if (!layers && !IsIdentity(display.matrix))
    return DrawTurnedPath(vm, job, boxes, px, py, &show, &display, &effect);
  ShownPart part;
  if (!layers && ShownPartOf(PaintedBox(boxes), px, py, display, effect, &part))
    // Only what the output can show is painted.
    return ShowPart(vm, job, boxes, part, px, py, &show, &display, &effect);
  PixelBox painted;
  if (int err = PaintPlanes(vm, job, boxes, &show.image, &painted)) return err;
  // A path point (u, v) lands at (x + u, y + v).
  show.x = px;
  show.y = py;
  show.offsetX = painted.left;
  show.offsetY = painted.top;
  if (layers) {
    // The layer keeps the path and draws it again under its matrix.
    void* kept = NewPathLayerRecord(job, path.end + 4, painted, show.image);
    if (kept == nullptr) {
      FreeTextPlanes(&show.image);
      return ERR_MEM;
    }
    show.record = kept;
    show.layerOwnsRecord = true;
    const int err = ShowLibraryImage(vm, show, &display, &effect);
    if (err != 0) FreePathLayerRecord(vm, kept);
    return err;
  }
  const int err = ShowLibraryImage(vm, show, &display, &effect);
  FreeTextPlanes(&show.image);
  return err;
}

}  // namespace qz
