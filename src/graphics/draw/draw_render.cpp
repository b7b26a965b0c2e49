// The shape renderer: a shape's outline rasterised into coverage images
// (the object, its border and its shadow), coloured by the fill style and
// laid down shadow first, then border, then object; plain boxes and
// one-pixel lines on the display go straight to the window and its bitmap.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/draw.h"
#include "graphics/draw/draw_internal.h"
#include "graphics/layers/compositor.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/core/output.h"
#include "graphics/sprite.h"
#include "raster/aa_rasteriser.h"
#include "raster/bitmap.h"
#include "raster/clip_rect.h"
#include "raster/clip_region.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "runtime/library_services.h"
#include "runtime/player_settings.h"

namespace qz {

namespace {

// The vectorgraphics library's routes for shapes; null without it.
const VectorShapeService* Vectors() { return FindService<VectorShapeService>(); }

// Images larger than this on either side are refused before anything is
// allocated, as a path's are; the rasteriser's coordinates reach further.
constexpr int32_t kMaxImageSide = kMaxWholeShapeSide;

bool IsIdentity(const Matrix2 m) { return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1; }

int32_t RoundScaled(int32_t v, double scale) {
  return static_cast<int32_t>(std::clamp(std::nearbyint(v * std::fabs(scale)), -1e9, 1e9));
}

// A rasteriser status as an error code.
int RasterError(int32_t status) {
  if (status >= 0) return 0;
  if (status == RASTER_ENOBLOCK || status == RASTER_ENOHEADER) return ERR_MEM;
  return ERR_BITMAP;
}

OutputReach Shifted(const OutputReach& r, int64_t dx, int64_t dy) {
  if (!r.limited) return r;
  return OutputReach{true, r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

OutputReach Joined(const OutputReach& a, const OutputReach& b) {
  if (!a.limited || !b.limited) return OutputReach{};
  return OutputReach{true, std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                     std::max(a.bottom, b.bottom)};
}

// A w x h coverage image of which the window that `reach` (relative to the
// image's own origin) can show is kept: width, height, pixels and pitch
// describe the window, which lies at (originX, originY) in the image.
struct Coverage {
  RasterImage* image = nullptr;
  uint8_t* pixels = nullptr;
  int32_t pitch = 0;
  int32_t width = 0, height = 0;
  int32_t originX = 0, originY = 0;
  bool empty = false;  // nothing of it can show: no image
  ~Coverage() { RasterImageFree(image); }
  int Make(int32_t w, int32_t h, const OutputReach& reach = {}) {
    if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide) return ERR_BITMAP;
    int64_t x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (reach.limited) {
      x0 = std::max(x0, reach.left);
      y0 = std::max(y0, reach.top);
      x1 = std::min(x1, reach.right);
      y1 = std::min(y1, reach.bottom);
      if (x0 >= x1 || y0 >= y1) {
        empty = true;
        return 0;
      }
    }
    originX = static_cast<int32_t>(x0);
    originY = static_cast<int32_t>(y0);
    width = static_cast<int32_t>(x1 - x0);
    height = static_cast<int32_t>(y1 - y0);
    RasterImageNewWindow(w, h, originX, originY, width, height, &image, &pixels, &pitch);
    if (image == nullptr)
      return RasterStatus() == RASTER_ENOBLOCK || RasterStatus() == RASTER_ENOHEADER ? ERR_MEM : ERR_BITMAP;
    return 0;
  }
};

// Rasterises integer pairs into a coverage image: filled (width 0) or as a
// closed polyline of `thickness`.
int RasterisePolygon(Coverage& cov, const int32_t* points, int count, bool antiAlias, int32_t thickness) {
  static_assert(sizeof(RasterPoint) == 2 * sizeof(int32_t));
  if (cov.empty) return 0;
  const int32_t status = RasterPolygon(cov.image, reinterpret_cast<const RasterPoint*>(points), count,
                                       antiAlias ? 1 : 0, thickness);
  return RasterError(status);
}

// One part of a shape in its colour: a colour bitmap and the coverage as an
// alpha plane (anti-aliased or translucent) or a mask. The part's position
// is that of the whole coverage; it moves to the window's. An empty
// coverage makes no part.
int MakePart(const Coverage& cov, uint32_t color, bool useAlpha, ShapePart* part) {
  if (cov.empty) return 0;
  part->x += cov.originX;
  part->y += cov.originY;
  const int32_t w = cov.width, h = cov.height;
  part->width = w;
  part->height = h;
  part->bitmap = BitmapNew(w, h, 0, nullptr);
  if (part->bitmap == nullptr) return ERR_BITMAP;
  BitmapFillRect(part->bitmap, 0, 0, w, h, color & 0xFFFFFF);
  const int32_t level = 255 - static_cast<int32_t>(color >> 24);
  part->level = level;
  if (useAlpha) {
    part->alpha = AlphaNew(w, h, 1, nullptr, BytePitch(0));
    if (part->alpha == nullptr) return ERR_ALLOCALPHA;
    ScopedPixelLock lock(part->alpha, kLockWrite);
    if (!lock.ok()) return ERR_LOCKBMAP;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* src = cov.pixels + static_cast<intptr_t>(y) * cov.pitch;
      uint8_t* dst = lock.bytes() + static_cast<intptr_t>(y) * lock->rowLength;
      if (level == 255) {
        std::memcpy(dst, src, static_cast<size_t>(w));
      } else {
        for (int32_t x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>(src[x] * level / 255);
      }
    }
    return 0;
  }
  part->mask = MaskNew(part->bitmap, w, h, 1, nullptr, BytePitch(0));
  if (part->mask == nullptr) return ERR_ALLOCMASK;
  ScopedPixelLock lock(part->mask, kLockWrite);
  if (!lock.ok()) return ERR_LOCKBMAP;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = cov.pixels + static_cast<intptr_t>(y) * cov.pitch;
    uint8_t* dst = lock.bytes() + static_cast<intptr_t>(y) * lock->rowLength;
    for (int32_t x = 0; x < w; ++x)
      if (src[x]) dst[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
  }
  return 0;
}

// The output's clip rectangle and mask: the active clip region, else the
// whole picture.
struct OutputClip {
  int32_t x, y, width, height;
  Bitmap* mask;
};

int32_t PictureWidth(const Display* d) { return d->bgpic != nullptr ? d->bgpic->width : d->width; }
int32_t PictureHeight(const Display* d) { return d->bgpic != nullptr ? d->bgpic->height : d->height; }

OutputClip ClipOf(const Display* d) {
  if (const ClipRegion* r = ActiveClipRegion()) return {r->x, r->y, r->width, r->height, r->mask};
  return {0, 0, PictureWidth(d), PictureHeight(d), nullptr};
}

// Lines and boxes may skip the images only on the display itself (also
// while the display adapter holds its double buffer), drawn unscaled,
// without a double buffer of ours, onto a picture without alpha.
bool DirectDisplayOutput(const Display* d) {
  if (d->layersOn) return false;
  if (d->hwDoubleBuffer == 0 && (d->doubleBuffer != 0 || d->outputType != OBJ_DISPLAY)) return false;
  if (d->scaleWidth > 0 && d->scaleHeight > 0) return false;
  if (d->bgpic != nullptr && d->bgpic->current.alpha != nullptr) return false;
  if (ClipOf(d).mask != nullptr) return false;
  // Drawing under a sprite goes through SafeBlt, which keeps the sprite on top.
  if (ShowsSprites(d)) return false;
  return d->screenBitmap != nullptr;
}

// Drawn straight into the display's picture: a transition that shows it
// takes the drawing up from its next frame.
void NoteDirectDrawing(Display* d) { NotePictureDrawing(d->bgpic); }

// Fills a rectangle on the window (unless refreshes are held) and in the
// display's bitmap, clipped to the clip rectangle.
void DirectFill(Display* d, const OutputClip& clip, int32_t x, int32_t y, int32_t w, int32_t h,
                uint32_t color) {
  const int32_t left = std::max(x, clip.x), top = std::max(y, clip.y);
  const int32_t right = std::min<int64_t>(int64_t{x} + w, int64_t{clip.x} + clip.width);
  const int32_t bottom = std::min<int64_t>(int64_t{y} + h, int64_t{clip.y} + clip.height);
  if (right <= left || bottom <= top) return;
  if (RefreshWordsOf(d).hold == 0)
    FillDisplayRect(d, left, top, right - left, bottom - top, color & 0xFFFFFF, 0);
  BitmapFillRect(d->screenBitmap, left, top, right - left, bottom - top, color & 0xFFFFFF);
}

// The plain box drawn straight onto the display; false when it has to go
// through images.
bool DirectBox(VmState* state, Display* d, const ShapeRecord& s, const DrawStyle& style, int32_t x, int32_t y,
               int* err) {
  *err = 0;
  if (!DirectDisplayOutput(d)) return false;
  if (style.formStyle & (FORM_SHADOW | FORM_EDGE)) return false;
  // Translucent colours are blended through images.
  if (style.fillStyle == FILLSTYLE_TEXTURE || (s.color >> 24) != 0) return false;
  if (FiltersActive(s.effect.filters) || s.effect.transparency > 0) return false;
  NoteDirectDrawing(d);
  const OutputClip clip = ClipOf(d);
  const int32_t w = s.width, h = s.height;
  switch (style.fillStyle) {
    case FILLSTYLE_COLOR: DirectFill(d, clip, x, y, w, h, s.color); break;
    case FILLSTYLE_NONE:
      DirectFill(d, clip, x, y, 1, h, s.color);
      DirectFill(d, clip, x, y, w, 1, s.color);
      DirectFill(d, clip, SaturateToInt32(int64_t{x} + w - 1), y, 1, h, s.color);
      DirectFill(d, clip, x, SaturateToInt32(int64_t{y} + h - 1), w, 1, s.color);
      break;
    case FILLSTYLE_GRADIENT: {
      const int32_t left = std::max(x, clip.x), top = std::max(y, clip.y);
      const int32_t right = std::min<int64_t>(int64_t{x} + w, int64_t{clip.x} + clip.width);
      const int32_t bottom = std::min<int64_t>(int64_t{y} + h, int64_t{clip.y} + clip.height);
      if (right <= left || bottom <= top) return true;
      // The gradient spans the whole box; only its visible part is painted.
      Bitmap* tmp = BitmapNew(w, h, 0, nullptr);
      if (tmp == nullptr) {
        *err = ERR_BITMAP;
        return true;
      }
      GradientSpec spec = ToRasterSpec(style.gradient);
      if ((*err = DrawGradient(tmp, 0, 0, w, h, &spec)) == 0) {
        BlitBitmap(tmp, left - x, top - y, d->screenBitmap, left, top, right - left, bottom - top);
        RefreshDisplayRect(d->screenBitmap, left, top, d, left, top, right - left, bottom - top, 0);
      }
      BitmapFree(tmp);
      break;
    }
    default: break;
  }
  (void)state;
  return true;
}

// The fill of an object part: the colour, the gradient over the part or the
// texture brush tiled from its offsets; (originX, originY) is where the
// part lies in the whole shape's image.
int FillPart(VmState* state, const DrawStyle& style, ShapePart* part, int32_t originX, int32_t originY) {
  if (part->bitmap == nullptr) return 0;
  if (style.fillStyle == FILLSTYLE_GRADIENT) {
    GradientSpec spec = ToRasterSpec(style.gradient);
    return DrawGradient(part->bitmap, 0, 0, part->width, part->height, &spec);
  }
  if (style.fillStyle == FILLSTYLE_TEXTURE) {
    BrushNode* brush = nullptr;
    if (int err = FindBrush(state, style.textureBrush, &brush, 0)) return err;
    if (brush->bitmap == nullptr) return ERR_BRUSHTYPE;
    const auto wrap = [](int64_t v, int32_t n) {
      return static_cast<int32_t>(n > 0 ? ((v % n) + n) % n : 0);
    };
    BlitBitmapTiled(brush->bitmap, part->bitmap, 0, 0, part->width, part->height,
                    wrap(int64_t{style.textureX} + originX, brush->bitmap->width),
                    wrap(int64_t{style.textureY} + originY, brush->bitmap->height));
  }
  return 0;
}

// The points of a shape of box size w x h, rounded and placed: integer
// pairs from (0, 0) and the box's minimum. Arcs keep their bounds pairs
// first (they fix the box); `skip` says how many lead the outline.
struct PlacedOutline {
  int32_t points[2 * kMaxShapePoints];
  int count = 0;
  int skip = 0;
  PointBounds box{};
};

int PlaceOutline(const ShapeRecord& s, int32_t w, int32_t h, PlacedOutline* out) {
  double pts[2 * kMaxShapePoints];
  const int n = BuildShapeOutline(s, w, h, pts);
  if (n < 2) return ERR_WRONGUSAGE;
  for (int i = 0; i < 2 * n; ++i)
    out->points[i] = static_cast<int32_t>(std::clamp(std::nearbyint(pts[i]), -1e6, 1e6));
  out->count = n;
  out->skip = s.type == OBJ_ARC ? 2 : 0;
  if (IsCurvedShape(s)) {
    out->box = PointListBounds(out->points, n);
  } else {
    out->box = TransformedPointBounds(out->points, n, w, h, s.display.matrix, true, s.display.anchorX,
                                      s.display.anchorY);
  }
  return 0;
}

// Rasterises a placed outline into a coverage image: filled, or as a
// polyline of `thickness`; anti-aliasing pads 2 on each side (5 in all),
// a polyline pads half its width.
int RasteriseOutline(PlacedOutline& o, bool filled, int32_t thickness, bool antiAlias, Coverage& cov,
                     int32_t* offX, int32_t* offY, const OutputReach& reach = {}) {
  int32_t pad = 0, grow = 0;
  if (!filled) {
    pad = thickness / 2;
    grow = thickness;
  }
  if (antiAlias) {
    pad += 2;
    grow += 5;
  }
  const int64_t w = int64_t{o.box.width} + grow, h = int64_t{o.box.height} + grow;
  if (w > kMaxImageSide || h > kMaxImageSide) return ERR_BITMAP;
  if (!reach.limited && w * h > kMaxWholeShapePixels) return ERR_BITMAP;
  *offX = o.box.x - pad;
  *offY = o.box.y - pad;
  if (int err = cov.Make(static_cast<int32_t>(w), static_cast<int32_t>(h), Shifted(reach, -*offX, -*offY)))
    return err;
  for (int i = 0; i < 2 * o.count; ++i) o.points[i] += pad;
  return RasterisePolygon(cov, o.points + 2 * o.skip, o.count - o.skip, antiAlias, filled ? 0 : thickness);
}

// Anti-aliased curved shapes of applets from version 6.0 on get their
// coverage from the vector library's exact outlines while it is open: its
// service then, else null.
const VectorShapeService* ExactRoute(const ShapeRecord& s, bool antiAlias) {
  if (!antiAlias) return nullptr;
  const VectorShapeService* vectors = Vectors();
  if (vectors == nullptr || !vectors->exactShapes() || !IsCurvedShape(s) || !CheckAppletVersion(6, 0))
    return nullptr;
  return vectors;
}

// The exact coverage of the shape grown by `grow` (filled, `pen` 0) or of
// its outline `pen` wide, and where it goes relative to the shape's
// position. False when the rasteriser declined: the line-based route then
// draws it.
bool ExactCoverage(const VectorShapeService& vectors, const ShapeRecord& s, int32_t grow, int32_t pen,
                   Coverage& cov, int32_t* offX, int32_t* offY, int* err, const OutputReach& reach = {}) {
  ShapeCoverageRequest q{};
  q.type = s.type;
  q.width = s.width;
  q.height = s.height;
  q.rx = s.rx;
  q.ry = s.ry;
  q.startAngle = s.startAngle;
  q.endAngle = s.endAngle;
  std::copy(s.corners, s.corners + 4, q.corners);
  q.clockwise = s.clockwise;
  std::copy(s.display.matrix, s.display.matrix + 4, q.matrix);
  q.anchorX = s.display.anchorX;
  q.anchorY = s.display.anchorY;
  q.grow = grow;
  q.lineWidth = pen;
  q.limited = reach.limited;
  q.keepLeft = reach.left;
  q.keepTop = reach.top;
  q.keepRight = reach.right;
  q.keepBottom = reach.bottom;
  // Nothing of the shape can show: no plane, and the line-based route
  // finds nothing to draw either.
  if (vectors.rasteriseShape(&q) == 0 || q.alpha == nullptr) return false;
  *err = cov.Make(q.outWidth, q.outHeight, Shifted(reach, -int64_t{q.outX}, -int64_t{q.outY}));
  if (*err == 0 && !cov.empty) {
    ScopedPixelLock lock(q.alpha, 0);
    if (!lock.ok()) {
      *err = ERR_LOCKBMAP;
    } else {
      for (int32_t y = 0; y < cov.height; ++y)
        std::memcpy(cov.pixels + static_cast<intptr_t>(y) * cov.pitch,
                    lock.bytes() + static_cast<intptr_t>(y + cov.originY) * lock->rowLength + cov.originX,
                    static_cast<size_t>(cov.width));
    }
  }
  AlphaFree(q.alpha);
  *offX = q.outX;
  *offY = q.outY;
  return true;
}

// The shape grown by `b` on every side (boxes, circles, ellipses, arcs) or
// its mitred border (polygons) as a coverage image, and where it goes
// relative to the shape's position.
int BorderCoverage(const ShapeRecord& s, int32_t b, bool antiAlias, Coverage& cov, int32_t* offX,
                   int32_t* offY, const OutputReach& reach = {}) {
  int err = 0;
  if (const VectorShapeService* vectors = ExactRoute(s, antiAlias);
      vectors != nullptr && ExactCoverage(*vectors, s, b, 0, cov, offX, offY, &err, reach))
    return err;
  if (s.type == OBJ_POLYGON) {
    auto pts = MemAllocPtr<int32_t[]>(sizeof(int32_t) * 2 * kMaxShapePoints, 0);
    if (!pts) return ERR_MEM;
    PointBounds box{};
    const int n = PolygonBorderOutline(s.points, s.pointCount, b, pts.get(), &box);
    PlacedOutline o;
    std::copy(pts.get(), pts.get() + 2 * n, o.points);
    o.count = n;
    o.box = box;
    if (!IsIdentity(s.display.matrix)) {
      o.box = TransformedPointBounds(o.points, n, box.width, box.height, s.display.matrix, true,
                                     s.display.anchorX, s.display.anchorY);
      o.box.x += box.x;
      o.box.y += box.y;
    }
    return RasteriseOutline(o, true, 0, antiAlias, cov, offX, offY, reach);
  }
  ShapeRecord grown = s;
  grown.width = s.width + 2 * b;
  grown.height = s.height + 2 * b;
  grown.rx = s.rx + b;
  grown.ry = s.ry + b;
  PlacedOutline o;
  if ((err = PlaceOutline(grown, grown.width, grown.height, &o)) != 0) return err;
  // The grown outline's origin lies b up and left of the shape's.
  err = RasteriseOutline(o, true, 0, antiAlias, cov, offX, offY, Shifted(reach, b, b));
  *offX -= b;
  *offY -= b;
  return err;
}

void ShadowShift(uint32_t dir, int32_t size, int32_t* dx, int32_t* dy) {
  static constexpr int kX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  static constexpr int kY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  *dx = kX[dir & 7] * size;
  *dy = kY[dir & 7] * size;
}

// What BlitShapeParts can reach on the current output: the active clip
// region's rectangle, else the output's size.
OutputReach OutputReachOf(Display* d) {
  if (const ClipRegion* r = ActiveClipRegion())
    return OutputReach{true, r->x, r->y, int64_t{r->x} + r->width, int64_t{r->y} + r->height};
  OutputTarget t;
  DescribeOutput(d, &t);
  if (t.width <= 0 || t.height <= 0) return OutputReach{};
  return OutputReach{true, 0, 0, t.width, t.height};
}

}  // namespace

void ShapePart::Free() {
  if (bitmap != nullptr) BitmapFree(bitmap);
  if (mask != nullptr) MaskFree(mask);
  if (alpha != nullptr) AlphaFree(alpha);
  bitmap = mask = alpha = nullptr;
}

int BlitShapeParts(VmState* state, ShapeParts& parts) {
  Display* d = CurrentDisplay();
  if (d == nullptr) return 0;
  // Shapes go where the output is: the display, its back buffer while
  // double buffering, or a selected brush, mask, alpha channel or picture.
  OutputTarget target;
  if (int err = BeginOutputDrawing(state, d, &target)) return err;
  for (ShapePart* p : {&parts.shadow, &parts.border, &parts.object}) {
    if (p->bitmap == nullptr) continue;
    BlitToOutput(state, target, p->bitmap, 0, 0, p->x, p->y, p->width, p->height, p->width, p->height,
                 SBF_SCREENFIRST | SBF_RECOMPOSE | SBF_DIRECT, p->mask, p->alpha, ActiveClipRegion());
  }
  return 0;
}

int RenderShapeParts(VmState* state, const ShapeRecord& s, const DrawStyle& style, ShapeParts* parts,
                     const OutputReach& reach) {
  const bool aa = (style.formStyle & FORM_ANTIALIAS) != 0;
  const bool filled = style.fillStyle != FILLSTYLE_NONE;
  // The renderer's copy of the pen stops where the rasteriser does.
  const int32_t thickness = std::min(style.lineWidth, 255);
  const bool translucent = (s.color >> 24) != 0 || (style.borderColor >> 24) != 0 ||
                           ((style.formStyle & FORM_SHADOW) && (style.shadowColor >> 24) != 0);
  const bool useAlpha = aa || translucent;
  // What can show, relative to the shape's position; the shadow shares the
  // object's coverage, so that keeps what shows at either place.
  const OutputReach local = Shifted(reach, -int64_t{s.x}, -int64_t{s.y});
  const bool shadow = (style.formStyle & FORM_SHADOW) != 0;
  int32_t dx = 0, dy = 0;
  if (shadow) ShadowShift(style.shadowDir, style.shadowSize, &dx, &dy);
  OutputReach objectReach = shadow ? Joined(local, Shifted(local, -int64_t{dx}, -int64_t{dy})) : local;
  // A gradient spans the whole object's image.
  if (filled && style.fillStyle == FILLSTYLE_GRADIENT) objectReach = OutputReach{};
  // The object.
  {
    Coverage cov;
    int32_t offX = 0, offY = 0;
    int err = 0;
    if (const VectorShapeService* vectors = ExactRoute(s, aa);
        vectors != nullptr &&
        ExactCoverage(*vectors, s, 0, filled ? 0 : thickness, cov, &offX, &offY, &err, objectReach)) {
      if (err != 0) return err;
    } else {
      PlacedOutline o;
      if ((err = PlaceOutline(s, s.width, s.height, &o)) != 0) return err;
      if ((err = RasteriseOutline(o, filled, thickness, aa, cov, &offX, &offY, objectReach)) != 0) return err;
    }
    parts->object.x = SaturateToInt32(int64_t{s.x} + offX);
    parts->object.y = SaturateToInt32(int64_t{s.y} + offY);
    if (int err = MakePart(cov, s.color, useAlpha, &parts->object)) return err;
    if (filled)
      if (int err = FillPart(state, style, &parts->object, cov.originX, cov.originY)) return err;
    if (shadow) {
      parts->shadow.x = SaturateToInt32(int64_t{s.x} + offX + dx);
      parts->shadow.y = SaturateToInt32(int64_t{s.y} + offY + dy);
      if (int err = MakePart(cov, style.shadowColor, useAlpha, &parts->shadow)) return err;
    }
  }
  if ((style.formStyle & FORM_EDGE) && filled) {
    Coverage cov;
    int32_t offX = 0, offY = 0;
    if (int err = BorderCoverage(s, style.borderSize, aa, cov, &offX, &offY, local)) return err;
    parts->border.x = SaturateToInt32(int64_t{s.x} + offX);
    parts->border.y = SaturateToInt32(int64_t{s.y} + offY);
    if (int err = MakePart(cov, style.borderColor, useAlpha, &parts->border)) return err;
  }
  return 0;
}

bool ShapesDrawnAsPaths() {
  const VectorShapeService* vectors = Vectors();
  return vectors != nullptr && vectors->routesShapes();
}

int RenderShape(VmState* state, ShapeRecord& s, uint32_t flags) {
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  // The shape commands' own drawings go to the vector library as paths
  // while it asks for them; layers re-render their shapes here.
  if (flags == 0 && ShapesDrawnAsPaths()) return Vectors()->drawShape(state, s);
  if (flags & RSF_BUILD_MATRIX) BuildDisplayTransform(&s.display, s.width, s.height);
  s.x = ResolveSpecialX(s.x, s.width, 0, s.display.anchorX);
  s.y = ResolveSpecialY(s.y, s.height, 0, s.display.anchorY);
  DrawStyle style = CurrentDrawStyle();
  if (DrawsIntoLayers(d) && !(flags & RSF_RERENDER)) {
    // The shape becomes a layer that carries its effects and its matrix.
    if (!(flags & RSF_BUILD_MATRIX)) MoveStyleEffectsToLayer(&style, &s);
    ClampDrawStyle(&style);
    return AddShapeLayer(state, s, style);
  }
  const double* m = s.display.matrix;
  ScaleStyleToMatrix(&style, m);
  const bool plainBox = s.type == OBJ_BOX && !IsCurvedShape(s) && IsIdentity(m) &&
                        (style.fillStyle != FILLSTYLE_NONE || style.lineWidth == 1) &&
                        !(style.formStyle & FORM_ANTIALIAS);
  if (plainBox) {
    int err = 0;
    if (DirectBox(state, d, s, style, s.x, s.y, &err)) return err;
  }
  ShapeParts parts;
  if (int err = RenderShapeParts(state, s, style, &parts, OutputReachOf(d))) return err;
  return BlitShapeParts(state, parts);
}

int RenderLine(VmState* state, const LineRequest& line) {
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  int32_t x1 = ResolveSpecialX(line.x1, 1, 0, line.display.anchorX);
  int32_t y1 = ResolveSpecialY(line.y1, 1, 0, line.display.anchorY);
  int32_t x2 = ResolveSpecialX(line.x2, 1, 0, line.display.anchorX);
  int32_t y2 = ResolveSpecialY(line.y2, 1, 0, line.display.anchorY);
  const DrawStyle& style = CurrentDrawStyle();
  int32_t thickness = line.thickness;
  const double* m = line.display.matrix;
  // A line layer carries the matrix itself.
  const bool layers = DrawsIntoLayers(d);
  if (!layers)
    TransformLineEnds(m, line.display.anchorX, line.display.anchorY, &x1, &y1, &x2, &y2, &thickness);
  thickness = std::clamp(thickness, 1, 64);
  const bool aa = (style.formStyle & FORM_ANTIALIAS) != 0;
  if (layers) return AddLineLayer(state, line, x1, y1, x2, y2, thickness, aa);
  // A line straight onto the window would cross a video playing there.
  if (thickness == 1 && !aa && DirectDisplayOutput(d) && (line.color >> 24) == 0 &&
      !DisplayShowsVideo(d, 1, 0)) {
    const OutputClip clip = ClipOf(d);
    RasterPoint p1{x1, y1}, p2{x2, y2};
    if (!ClipLineTo(clip.x, clip.y, clip.width, clip.height, &p1, &p2)) return 0;
    x1 = p1.x;
    y1 = p1.y;
    x2 = p2.x;
    y2 = p2.y;
    NoteDirectDrawing(d);
    if (RefreshWordsOf(d).hold == 0) DrawDisplayLine(d, x1, y1, x2, y2, line.color & 0xFFFFFF);
    BitmapDrawLine(d->screenBitmap, x1, y1, x2, y2, line.color & 0xFFFFFF);
    return 0;
  }
  ShapeParts parts;
  if (int err = RenderLinePart(x1, y1, x2, y2, line.color, thickness, aa, &parts.object)) return err;
  return BlitShapeParts(state, parts);
}

void ScaleStyleToMatrix(DrawStyle* style, const double m[4]) {
  style->shadowSize = RoundScaled(style->shadowSize, m[0]);
  style->lineWidth = RoundScaled(style->lineWidth, m[0]);
  ClampDrawStyle(style);
}

void TransformLineEnds(const double m[4], double anchorX, double anchorY, int32_t* x1, int32_t* y1,
                       int32_t* x2, int32_t* y2, int32_t* thickness) {
  if (IsIdentity(m)) return;
  // Far apart or far out, the ends stay within int32; such a line is
  // refused as an image when it is drawn.
  auto fit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const int32_t boxX = std::min(*x1, *x2), boxY = std::min(*y1, *y2);
  const int32_t w = fit(std::llabs(int64_t{*x2} - *x1) + 1), h = fit(std::llabs(int64_t{*y2} - *y1) + 1);
  int32_t a = 0, b = 0;
  TransformShapePoint(fit(int64_t{*x1} - boxX), fit(int64_t{*y1} - boxY), w, h, m, &a, &b, anchorX, anchorY);
  const int32_t ax = a, ay = b;
  TransformShapePoint(fit(int64_t{*x2} - boxX), fit(int64_t{*y2} - boxY), w, h, m, &a, &b, anchorX, anchorY);
  *x1 = fit(int64_t{boxX} + ax);
  *y1 = fit(int64_t{boxY} + ay);
  *x2 = fit(int64_t{boxX} + a);
  *y2 = fit(int64_t{boxY} + b);
  *thickness = RoundScaled(*thickness, m[0]);
}

int RenderLinePart(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, int32_t thickness, bool aa,
                   ShapePart* part) {
  // The line's box padded by the round ends.
  const int32_t pad = thickness / 2 + (aa ? 2 : 0);
  const int64_t left = int64_t{std::min(x1, x2)} - pad, top = int64_t{std::min(y1, y2)} - pad;
  const int64_t w = std::llabs(int64_t{x2} - x1) + 1 + 2 * pad,
                h = std::llabs(int64_t{y2} - y1) + 1 + 2 * pad;
  if (w > kMaxImageSide || h > kMaxImageSide) return ERR_BITMAP;
  Coverage cov;
  if (int err = cov.Make(static_cast<int32_t>(w), static_cast<int32_t>(h))) return err;
  const int32_t status =
      RasterDrawLine(cov.image, static_cast<int32_t>(x1 - left), static_cast<int32_t>(y1 - top),
                     static_cast<int32_t>(x2 - left), static_cast<int32_t>(y2 - top), aa ? 1 : 0, thickness);
  if (int err = RasterError(status)) return err;
  part->x = static_cast<int32_t>(left);
  part->y = static_cast<int32_t>(top);
  return MakePart(cov, color, aa || (color >> 24) != 0, part);
}

int RenderShapeBorderPart(const ShapeRecord& s, bool filled, bool aa, int32_t border, int32_t pen,
                          uint32_t color, ShapePart* part) {
  Coverage cov;
  int32_t offX = 0, offY = 0;
  if (filled) {
    if (int err = BorderCoverage(s, border, aa, cov, &offX, &offY)) return err;
  } else {
    int err = 0;
    const int32_t width = std::clamp(pen, 1, 255);
    if (const VectorShapeService* vectors = ExactRoute(s, aa);
        vectors != nullptr && ExactCoverage(*vectors, s, 0, width, cov, &offX, &offY, &err)) {
      if (err != 0) return err;
    } else {
      PlacedOutline o;
      if ((err = PlaceOutline(s, s.width, s.height, &o)) != 0) return err;
      if ((err = RasteriseOutline(o, false, width, aa, cov, &offX, &offY)) != 0) return err;
    }
  }
  part->x = SaturateToInt32(int64_t{s.x} + offX);
  part->y = SaturateToInt32(int64_t{s.y} + offY);
  return MakePart(cov, color, aa || (color >> 24) != 0, part);
}

namespace {

// Whether (x, y) of the output may be drawn or read: inside the output,
// the clip region's rectangle and its mask.
bool PointVisible(const Display* d, const OutputTarget& t, int32_t x, int32_t y) {
  if (t.kind != OBJ_DISPLAY && (x < 0 || y < 0 || x >= t.width || y >= t.height)) return false;
  const OutputClip clip = ClipOf(d);
  if (x < clip.x || y < clip.y || x >= clip.x + clip.width || y >= clip.y + clip.height)
    return t.kind != OBJ_DISPLAY && ActiveClipRegion() == nullptr;
  return clip.mask == nullptr || BitmapReadPixel(clip.mask, x - clip.x, y - clip.y, 1) != 0;
}

uint8_t ReadPlaneByte(Bitmap* plane, int32_t x, int32_t y) {
  ScopedPixelLock lock(plane, 0);
  if (!lock.ok()) return 0;
  return lock.bytes()[static_cast<intptr_t>(y) * lock->rowLength + x];
}

// The alpha value drawing writes into an alpha plane: the alpha intensity,
// or with a vanilla copy the drawing's own opacity.
uint8_t AlphaWriteValue(int32_t opacity) {
  const int32_t intensity = AlphaIntensitySetting();
  return static_cast<uint8_t>(intensity == kVanillaCopy ? opacity : intensity & 0xFF);
}

// A whole mask changed by the mask mode: visible, vanilla copy and or set
// every bit, invisible clears them, xor inverts them, and leaves them.
void FillMaskByMode(Bitmap* mask, int32_t w, int32_t h) {
  switch (MaskModeSetting()) {
    case MASKMODE_CLEAR: MaskFillRect(mask, 0, 0, w, h, MASKMODE_CLEAR); break;
    case MASKMODE_XOR: MaskFillRect(mask, 0, 0, w, h, MASKMODE_XOR); break;
    case MASKMODE_AND: break;
    default: MaskFillRect(mask, 0, 0, w, h, MASKMODE_SET); break;
  }
}

}  // namespace

int PlotPoint(VmState* state, int32_t x, int32_t y, uint32_t color) {
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  if (DrawsIntoLayers(d)) return ERR_LAYERSUPPORT2;
  OutputTarget t;
  if (int err = BeginOutputDrawing(state, d, &t)) return err;
  x = ResolveSpecialX(x, 1, 0, 0);
  y = ResolveSpecialY(y, 1, 0, 0);
  if (!PointVisible(d, t, x, y)) return 0;
  const int32_t level = 255 - static_cast<int32_t>(color >> 24);
  const uint32_t rgb = color & 0xFFFFFF;
  if (t.kind == OBJ_DISPLAY) {
    if (SpriteCoversPixel(d->bgpic, x, y)) return 0;
    Bitmap* target = d->screenBitmap;
    if (target == nullptr) return 0;
    const uint32_t value = level == 255 ? rgb : MixColours(BitmapReadPixel(target, x, y, 0), rgb, level);
    BitmapWritePixel(target, x, y, value, 0);
    if (d->scaleWidth > 0 && d->scaleHeight > 0) {
      // A scaled display is shown from its drawing bitmap, scaled to the
      // window, as everything else drawn on it.
      Bitmap* work = d->workBitmap != nullptr ? d->workBitmap : target;
      if (work != target) BitmapWritePixel(work, x, y, value, 0);
      RefreshDisplayRect(work, x, y, d, x, y, 1, 1, 0x01);
      return 0;
    }
    RefreshDisplayRect(target, x, y, d, x, y, 1, 1, 0);
    return 0;
  }
  // A selected brush (its mask and alpha plane too when combined), a mask
  // or an alpha plane alone, or the back buffer while double buffering.
  if (t.bitmap != nullptr && t.kind != OBJ_MASK && t.kind != OBJ_ALPHACHANNEL)
    BitmapWritePixel(t.bitmap, x, y,
                     level == 255 ? rgb : MixColours(BitmapReadPixel(t.bitmap, x, y, 0), rgb, level), 0);
  if (t.mask != nullptr) BitmapWritePixel(t.mask, x, y, static_cast<uint32_t>(MaskModeSetting()), 1);
  if (t.alpha != nullptr) BitmapPixelOp(t.alpha, x, y, 1, 1, AlphaWriteValue(level));
  OutputDrawn(d, x, y, 1, 1);
  return 0;
}

int ReadOutputPixel(VmState*, int32_t x, int32_t y, uint32_t* out) {
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  OutputTarget t;
  DescribeOutput(d, &t);
  x = ResolveSpecialX(x, 1, 0, 0);
  y = ResolveSpecialY(y, 1, 0, 0);
  if (!PointVisible(d, t, x, y)) return ERR_PIXELRANGE;
  // A selection kept in the display adapter's memory (a hardware brush, or
  // the adapter's own back buffer) is not readable.
  if (t.kind != OBJ_DISPLAY && d->offscreenOutput != 0) return ERR_WRONGUSAGE;
  switch (t.kind) {
    case OBJ_DISPLAY: {
      // With layers on the picture is shown as the layers compose it.
      Bitmap* from = d->layersOn && d->bgpic != nullptr ? CompositionBitmap(d) : d->screenBitmap;
      *out = from != nullptr ? BitmapReadPixel(from, x, y, 0) & 0xFFFFFF : 0;
      return 0;
    }
    case OBJ_MASK: *out = t.mask != nullptr ? BitmapReadPixel(t.mask, x, y, 1) : 1; return 0;
    case OBJ_ALPHACHANNEL: *out = t.alpha != nullptr ? ReadPlaneByte(t.alpha, x, y) : 255; return 0;
    case OBJ_BRUSH:
    case OBJ_BGPIC:
      if (t.bitmap == nullptr) return ERR_WRONGUSAGE;
      *out = BitmapReadPixel(t.bitmap, x, y, 0) & 0xFFFFFF;
      return 0;
    default: *out = 0; return 0;
  }
}

int ClearOutput(VmState* state, uint32_t color) {
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  OutputTarget t;
  if (int err = BeginOutputDrawing(state, d, &t)) return err;
  if (d->hwDoubleBuffer != 0) {
    // The display adapter clears the buffer it holds; the display's bitmap
    // takes the colour too, as a back buffer of ours would give it at the
    // next Flip.
    ClearDisplay(d, color & 0xFFFFFF);
    if (d->screenBitmap != nullptr)
      BitmapFillRect(d->screenBitmap, 0, 0, std::min(t.width, d->screenBitmap->width),
                     std::min(t.height, d->screenBitmap->height), color & 0xFFFFFF);
    return 0;
  }
  if (t.kind != OBJ_DISPLAY && t.kind != OBJ_BGPIC) {
    // A selected brush, mask or alpha plane, or the back buffer.
    const int32_t w = t.width, h = t.height;
    if (t.bitmap != nullptr && t.kind != OBJ_MASK && t.kind != OBJ_ALPHACHANNEL) {
      BitmapFillRect(t.bitmap, 0, 0, w, h, color & 0xFFFFFF);
      if (t.mask != nullptr) MaskFillRect(t.mask, 0, 0, w, h, MASKMODE_SET);
      if (t.alpha != nullptr) BitmapPixelOp(t.alpha, 0, 0, w, h, 255);
    } else if (t.mask != nullptr) {
      FillMaskByMode(t.mask, w, h);
    } else if (t.alpha != nullptr) {
      BitmapPixelOp(t.alpha, 0, 0, w, h, AlphaWriteValue(255));
    }
    OutputDrawn(d, 0, 0, w, h);
    return 0;
  }
  if (d->layersOn) {
    // Every layer of the picture goes; the picture shows again.
    BGPicNode* pic = CurrentLayerPicture();
    for (LayerNode* l = pic != nullptr && pic->layers != nullptr ? static_cast<LayerList*>(pic->layers)->head
                                                                 : nullptr;
         l != nullptr; l = l->next)
      if (LayerHeldByJob(l)) return ERR_REMADLAYER;
    FreeAllLayersOfBGPic(state, pic, true);
    if (pic != nullptr && pic == d->bgpic) RefreshLayersRect(state, d, 0, 0, pic->width, pic->height);
    return 0;
  }
  TakeOffAllSprites(state, d);
  // The picture back into the bitmap the display draws into, when that is a
  // bitmap of its own; the colour is not used on the display.
  BGPicNode* pic = d->bgpic;
  if (pic != nullptr && d->screenBitmap != nullptr && d->screenBitmap != pic->current.bitmap)
    BlitBitmap(pic->current.bitmap, 0, 0, d->screenBitmap, 0, 0, pic->width, pic->height);
  if (d->screenBitmap != nullptr) RedrawDisplayRect(state, 0, 0, d, 0, 0, d->width, d->height);
  // The picture of a paused video stays on top.
  RepaintDisplayVideos(d);
  return 0;
}

}  // namespace qz
