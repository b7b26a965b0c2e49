// Paths drawn on the current output: the built-in engine's coverage of the
// path's fill or stroke, coloured by the draw library's fill style (colour,
// gradient or texture) with its border and shadow, and shown like every
// library image: blitted to the output, or kept by a VECTORPATH layer when
// layers are on. The drawing settings and the draw style in force at the
// call are used, not the path's own copy.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "display/display.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "raster/bitmap.h"
#include "raster/gradient.h"
#include "raster/primitives.h"
#include "text/text_output.h"
#include "text/text_render.h"
#include "text/vector.h"

namespace qz {

namespace {

// A path layer keeps the image it was drawn with.
struct PathLayerRecord {
  LibraryImage image;
};

int PathLayerImage(VmState*, void* record, LibraryImage* out) {
  *out = static_cast<PathLayerRecord*>(record)->image;
  return 0;
}

void FreePathLayerRecord(VmState*, void* record) {
  auto* r = static_cast<PathLayerRecord*>(record);
  FreeTextPlanes(&r->image);
  delete r;
}

constexpr LibraryLayerOps kPathLayerRow{PathLayerImage, FreePathLayerRecord, nullptr};

// Images larger than this on a side are refused before anything is made.
constexpr std::int32_t kMaxSide = 32767;

// One outline's box in pixels: from the floored minimum to the ceiled
// maximum, as the coverage planes are laid out.
struct PixelBox {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
};

// The box of the fill (`fillOnly`) or of a stroke `lineWidth` wide. False
// when the path has no such outline or it is empty or too large.
bool Measure(const std::uint8_t* items, const VectorStyle& style, bool fillOnly, std::int32_t lineWidth,
             PixelBox* out) {
  double box[4];
  if (!PathExtents(items, style, fillOnly, lineWidth, 0, 0, nullptr, box)) return false;
  for (double v : box)
    if (!std::isfinite(v) || std::fabs(v) > 1e9) return false;
  const double left = std::floor(box[0]), top = std::floor(box[1]);
  const double width = std::ceil(box[2]) - left, height = std::ceil(box[3]) - top;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  *out = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(width),
          static_cast<std::int32_t>(height)};
  return true;
}

// The coverage of that outline, laid out over its box.
int Cover(const std::uint8_t* items, const VectorStyle& style, bool fillOnly, std::int32_t lineWidth,
          const PixelBox& box, std::vector<std::uint8_t>* plane) {
  try {
    plane->assign(static_cast<std::size_t>(box.width) * static_cast<std::size_t>(box.height), 0);
  } catch (const std::bad_alloc&) {
    return ERR_ALLOCALPHA;
  }
  if (!DrawPathCoverage(items, style, fillOnly, lineWidth, 0, 0, nullptr, plane->data(), box.width, box.width,
                        box.height))
    return ERR_DRAWPATH;
  return 0;
}

// The fill of the path's own box as 0xRRGGBB words: the gradient over the
// box or the texture brush tiled from its offsets. Empty for a plain colour.
int FillWords(VmState* vm, const DrawStyle& style, const PixelBox& box, std::vector<std::uint32_t>* out) {
  if (style.fillStyle != FILLSTYLE_GRADIENT && style.fillStyle != FILLSTYLE_TEXTURE) return 0;
  Bitmap* fill = BitmapNew(box.width, box.height, 0, nullptr);
  if (fill == nullptr) return ERR_MEM;
  int err = 0;
  if (style.fillStyle == FILLSTYLE_GRADIENT) {
    GradientSpec spec = ToRasterSpec(style.gradient);
    err = DrawGradient(fill, 0, 0, box.width, box.height, &spec);
  } else {
    BrushNode* brush = nullptr;
    err = FindBrush(vm, style.textureBrush, &brush, 0);
    if (err == 0 && brush->bitmap == nullptr) err = ERR_BRUSHTYPE;
    if (err == 0)
      BlitBitmapTiled(brush->bitmap, fill, 0, 0, box.width, box.height, style.textureX, style.textureY);
  }
  std::uint32_t* words = err == 0 ? BitmapToARGB(fill, 0, 0, box.width, box.height) : nullptr;
  BitmapFree(fill);
  if (err != 0) return err;
  if (words == nullptr) return ERR_MEM;
  try {
    out->assign(words, words + static_cast<std::size_t>(box.width) * static_cast<std::size_t>(box.height));
  } catch (const std::bad_alloc&) {
    err = ERR_MEM;
  }
  MemFree(words);
  return err;
}

// Lays a coverage plane of `box` over the image at (ox, oy) in `colour`
// (its top byte a transparency level), or in the per-pixel `fill` words:
// the new colour on top of what is there.
void Lay(TextImage* image, const std::vector<std::uint8_t>& plane, const PixelBox& box, std::int32_t ox,
         std::int32_t oy, std::uint32_t colour, const std::vector<std::uint32_t>& fill) {
  const std::uint32_t level = 255 - (colour >> 24);
  for (std::int32_t y = 0; y < box.height; ++y) {
    const std::int32_t ty = oy + y;
    if (ty < 0 || ty >= image->height) continue;
    for (std::int32_t x = 0; x < box.width; ++x) {
      const std::int32_t tx = ox + x;
      if (tx < 0 || tx >= image->width) continue;
      const std::size_t from =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(box.width) + static_cast<std::size_t>(x);
      const std::uint32_t a = plane[from] * level / 255;
      if (a == 0) continue;
      const std::uint32_t rgb = (fill.empty() ? colour : fill[from]) & 0xFFFFFF;
      ComposePixel(image,
                   static_cast<std::size_t>(ty) * static_cast<std::size_t>(image->width) +
                       static_cast<std::size_t>(tx),
                   a, rgb);
    }
  }
}

}  // namespace

int DrawPathObject(VmState* vm, ObjectID id, std::int32_t x, std::int32_t y, std::uint32_t colour,
                   int optionArg) {
  PathObject* path = nullptr;
  if (int err = FindPath(id, &path)) return err;
  if (path->items == nullptr || path->end == 0) return ERR_EMPTYPATH;
  if (CurrentDisplay() == nullptr) return ERR_WRONGUSAGE;
  DrawStyle style = CurrentDrawStyle();
  ClampDrawStyle(&style);
  const std::uint8_t* items = path->items;
  const VectorStyle vs = VectorStyleOf(CurrentVectorSettings(), (style.formStyle & FORM_ANTIALIAS) != 0);
  const bool filled = style.fillStyle != FILLSTYLE_NONE;
  // An unfilled path gets neither border nor shadow from the style.
  const bool border = filled && (style.formStyle & FORM_EDGE);
  const bool shadow = filled && (style.formStyle & FORM_SHADOW);

  // The path's own box (its fill) places it; the main box is what the main
  // coverage covers: the stroke, the border's outline or the fill.
  PixelBox pathBox, mainBox;
  if (!Measure(items, vs, true, 1, &pathBox)) return ERR_EMPTYPATH;
  const bool mainFillOnly = filled && !border;
  const std::int32_t mainWidth = !filled ? style.lineWidth : border ? 2 * style.borderSize : 1;
  if (mainFillOnly)
    mainBox = pathBox;
  else if (!Measure(items, vs, false, mainWidth, &mainBox))
    return ERR_EMPTYPATH;

  DisplayOptions display;
  EffectOptions effect;
  if (int err = ReadImageDisplayOptions(vm, optionArg, pathBox.width, pathBox.height, &display, &effect))
    return err;
  // Special positions are resolved for the path's own box.
  std::int32_t px = x, py = y;
  ResolveLibraryImagePosition(&px, &py, pathBox.width, pathBox.height, display);

  // The image: the main box, grown on the sides the shadow reaches.
  const ShadowExtents reach = shadow ? ShadowDirOffsets(style.shadowSize, style.shadowDir) : ShadowExtents{};
  TextImage image;
  image.width = mainBox.width + reach.left + reach.right;
  image.height = mainBox.height + reach.top + reach.bottom;
  image.antiAliased = true;
  if (image.width > kMaxSide || image.height > kMaxSide) return ERR_BITMAP;
  try {
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    image.colour.assign(pixels, 0);
    image.alpha.assign(pixels, 0);
  } catch (const std::bad_alloc&) {
    return ERR_BITMAP;
  }
  // Where the main box and the path box lie in the image.
  const std::int32_t mainX = reach.left, mainY = reach.top;
  const std::int32_t pathX = mainX + pathBox.left - mainBox.left, pathY = mainY + pathBox.top - mainBox.top;

  std::vector<std::uint8_t> pathCover;
  if (filled)
    if (int err = Cover(items, vs, true, 1, pathBox, &pathCover)) return err;
  const std::vector<std::uint32_t> plain;
  if (shadow) {
    const std::int32_t dx = reach.right - reach.left, dy = reach.bottom - reach.top;
    Lay(&image, pathCover, pathBox, pathX + dx, pathY + dy, style.shadowColor, plain);
  }
  if (border) {
    // The border's image covers the inside as well.
    std::vector<std::uint8_t> ring;
    if (int err = Cover(items, vs, false, mainWidth, mainBox, &ring)) return err;
    for (std::int32_t yy = 0; yy < pathBox.height; ++yy)
      for (std::int32_t xx = 0; xx < pathBox.width; ++xx) {
        const std::size_t to =
            static_cast<std::size_t>(yy + pathY - mainY) * static_cast<std::size_t>(mainBox.width) +
            static_cast<std::size_t>(xx + pathX - mainX);
        const std::size_t from = static_cast<std::size_t>(yy) * static_cast<std::size_t>(pathBox.width) +
                                 static_cast<std::size_t>(xx);
        ring[to] = std::max(ring[to], pathCover[from]);
      }
    Lay(&image, ring, mainBox, mainX, mainY, style.borderColor, plain);
  }
  if (filled) {
    std::vector<std::uint32_t> fill;
    if (int err = FillWords(vm, style, pathBox, &fill)) return err;
    Lay(&image, pathCover, pathBox, pathX, pathY, colour, fill);
  } else {
    std::vector<std::uint8_t> stroke;
    if (int err = Cover(items, vs, false, mainWidth, mainBox, &stroke)) return err;
    Lay(&image, stroke, mainBox, mainX, mainY, colour, plain);
  }

  LibraryImageShow show;
  show.type = OBJ_VECTORPATH;
  // A path point (u, v) lands at (x + u, y + v).
  show.x = px;
  show.y = py;
  show.offsetX = mainBox.left - reach.left;
  show.offsetY = mainBox.top - reach.top;
  if (int err = MakeTextPlanes(image, &show.image)) return err;
  int err = 0;
  if (CurrentDisplay()->layersOn) {
    PathLayerRecord* kept = new (std::nothrow) PathLayerRecord{show.image};
    if (kept == nullptr) {
      FreeTextPlanes(&show.image);
      return ERR_MEM;
    }
    show.record = kept;
    show.layerOwnsRecord = true;
    err = ShowLibraryImage(vm, show, &display, &effect);
    if (err != 0) FreePathLayerRecord(vm, kept);
    return err;
  }
  err = ShowLibraryImage(vm, show, &display, &effect);
  FreeTextPlanes(&show.image);
  return err;
}

void RegisterPathLayerType() { RegisterLibraryLayerType(OBJ_VECTORPATH, &kPathLayerRow); }

}  // namespace qz
