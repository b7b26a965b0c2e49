// Shape layers: a shape drawn while layers are on becomes a layer that
// keeps its geometry and drawing state, renders its image from them when
// the layer needs it and draws its border from the shape's own outline.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "scene/display_record.h"
#include "graphics/layers/compositor.h"
#include "graphics/draw.h"
#include "graphics/draw/draw_internal.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/layers/shape_layer.h"
#include "raster/bitmap.h"
#include "raster/clip_rect.h"
#include "runtime/object_kind.h"

namespace qz {

namespace {

constexpr uint32_t kShapeTypes[] = {OBJ_BOX, OBJ_CIRCLE, OBJ_ELLIPSE, OBJ_LINE, OBJ_POLYGON, OBJ_ARC};

bool IsIdentity(const double m[4]) { return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1; }

void FreeImage(LayerImageSet& set) {
  if (set.bitmap != nullptr) BitmapFree(set.bitmap);
  if (set.mask != nullptr) MaskFree(set.mask);
  if (set.alpha != nullptr) AlphaFree(set.alpha);
  set = LayerImageSet{};
}

LayerImageSet TakePart(ShapePart& part) {
  LayerImageSet set{part.bitmap, part.mask, part.alpha};
  part.bitmap = part.mask = part.alpha = nullptr;
  return set;
}

// The shape at (0, 0) as the renderer takes it from a record.
ShapeRecord ShapeAtOrigin(const ShapeLayerRecord& r) {
  ShapeRecord s = r.shape;
  s.x = s.y = 0;
  s.points = r.vertices;
  return s;
}

// Renders the record's image (untransformed, without shadow and border)
// and where it lies relative to the shape's position.
int RenderRecordImage(VmState* state, ShapeLayerRecord* r) {
  ShapeParts parts;
  if (r->shape.type == OBJ_LINE) {
    // Ends further apart than 32 bits hold make a line too long for any
    // image; the renderer refuses it.
    const int64_t left = std::min(r->x1, r->x2), top = std::min(r->y1, r->y2);
    const bool aa = (r->style.formStyle & FORM_ANTIALIAS) != 0;
    if (int err = RenderLinePart(SaturateToInt32(r->x1 - left), SaturateToInt32(r->y1 - top),
                                 SaturateToInt32(r->x2 - left), SaturateToInt32(r->y2 - top), r->shape.color,
                                 r->thickness, aa, &parts.object))
      return err;
  } else if (int err = RenderShapeParts(state, ShapeAtOrigin(*r), r->style, &parts)) {
    return err;
  }
  r->image = TakePart(parts.object);
  r->imageX = parts.object.x;
  r->imageY = parts.object.y;
  r->imageWidth = parts.object.width;
  r->imageHeight = parts.object.height;
  return 0;
}

// The layer's object image: the record's, made again when it was dropped.
int ShapeImage(VmState* state, void* record, LibraryImage* out) {
  auto* r = static_cast<ShapeLayerRecord*>(record);
  if (r->image.bitmap == nullptr)
    if (int err = RenderRecordImage(state, r)) return err;
  *out = LibraryImage{r->image.bitmap, r->image.mask, r->image.alpha, r->imageWidth, r->imageHeight};
  return 0;
}

void ShapeFreeRecord(VmState*, void* record) { FreeShapeLayerRecord(static_cast<ShapeLayerRecord*>(record)); }

// A second record of the same shape, with vertices and an image of its own.
int ShapeCopyRecord(VmState*, const void* record, void** out) {
  const auto* r = static_cast<const ShapeLayerRecord*>(record);
  auto* made = static_cast<ShapeLayerRecord*>(MemAlloc(sizeof(ShapeLayerRecord), false));
  if (made == nullptr) return ERR_MEM;
  *made = *r;
  made->vertices = nullptr;
  made->shape.points = nullptr;
  made->image = LayerImageSet{};
  if (r->vertices != nullptr) {
    if (int err = SetShapeLayerVertices(made, r->vertices, r->shape.pointCount)) {
      FreeShapeLayerRecord(made);
      return err;
    }
  }
  LibraryImage image;
  if (int err = CopyLibraryImage(
          LibraryImage{r->image.bitmap, r->image.mask, r->image.alpha, r->imageWidth, r->imageHeight},
          &image)) {
    FreeShapeLayerRecord(made);
    return err;
  }
  made->image = LayerImageSet{image.bitmap, image.mask, image.alpha};
  *out = made;
  return 0;
}

// The width of a w x h box grown by `grow` on every side, turned with the
// matrix, less that of the box itself.
int32_t TransformedGrowth(int32_t w, int32_t h, int32_t grow, const double m[4]) {
  int32_t grownW = 0, plainW = 0;
  MatrixRectBounds(0, 0, w + 2 * grow, h + 2 * grow, m, nullptr, nullptr, &grownW, nullptr, 0.5, 0.5);
  MatrixRectBounds(0, 0, w, h, m, nullptr, nullptr, &plainW, nullptr, 0.5, 0.5);
  return grownW - plainW;
}

// A shape layer's border: a filled shape grown by the border size, or the
// outline of an unfilled one drawn with a pen as wide as the layer's
// border makes it (its size on each side of the one-pixel outline).
int ShapeBorder(VmState*, LayerNode* layer, LayerStateImage*, LayerImageSet* out, int32_t* offX,
                int32_t* offY, int32_t* width, int32_t* height) {
  ShapeLayerRecord* r = ShapeLayerOf(layer);
  if (r == nullptr || r->shape.type == OBJ_LINE) return ERR_WRONGUSAGE;
  ShapeRecord s = ShapeAtOrigin(*r);
  const double* m = layer->display.matrix;
  std::memcpy(s.display.matrix, m, sizeof s.display.matrix);
  s.display.anchorX = layer->display.anchorX;
  s.display.anchorY = layer->display.anchorY;
  const int32_t b = std::clamp(layer->border.size, 0, 255);
  const bool filled = r->style.fillStyle != FILLSTYLE_NONE;
  const bool aa = (r->style.formStyle & FORM_ANTIALIAS) != 0;
  const int32_t pen = std::max(2, TransformedGrowth(s.width, s.height, b, m) + 1);
  // Held by the parts' owner: a part rendered halfway (its bitmap made,
  // its alpha plane not) is freed with it.
  ShapeParts parts;
  ShapePart& part = parts.border;
  if (int err = RenderShapeBorderPart(s, filled, aa, b, pen, layer->border.color, &part)) return err;
  // The border was drawn under the same matrix as the shown image.
  const bool turned = !IsIdentity(m);
  *offX = (turned ? r->turnedX : r->imageX) - part.x;
  *offY = (turned ? r->turnedY : r->imageY) - part.y;
  *width = part.width;
  *height = part.height;
  *out = TakePart(part);
  return 0;
}

// An unfilled shape whose border has its colour: the thick outline that
// the border draws already holds the one-pixel outline.
bool ShapeBorderOnly(const LayerNode* layer) {
  const auto* r = static_cast<const ShapeLayerRecord*>(layer->object);
  return r != nullptr && r->style.fillStyle == FILLSTYLE_NONE &&
         (r->shape.color & 0xFFFFFF) == (layer->border.color & 0xFFFFFF);
}

// The shape drawn under the layer's matrix about the layer's anchor, as
// the renderer draws a turned or scaled shape with layers off: the pen and
// the line scale with the matrix, the outline is built turned, and nothing
// is resampled.
int ShapeTransformed(VmState* state, LayerNode* layer, const double m[4], LayerImageSet* out, int32_t* offX,
                     int32_t* offY, int32_t* width, int32_t* height) {
  ShapeLayerRecord* r = ShapeLayerOf(layer);
  if (r == nullptr) return ERR_WRONGUSAGE;
  ShapeParts parts;
  if (r->shape.type == OBJ_LINE) {
    const int64_t left = std::min(r->x1, r->x2), top = std::min(r->y1, r->y2);
    int32_t x1 = SaturateToInt32(r->x1 - left), y1 = SaturateToInt32(r->y1 - top);
    int32_t x2 = SaturateToInt32(r->x2 - left), y2 = SaturateToInt32(r->y2 - top);
    int32_t thickness = r->thickness;
    TransformLineEnds(m, layer->anchorX, layer->anchorY, &x1, &y1, &x2, &y2, &thickness);
    const bool aa = (r->style.formStyle & FORM_ANTIALIAS) != 0;
    if (int err =
            RenderLinePart(x1, y1, x2, y2, r->shape.color, std::clamp(thickness, 1, 64), aa, &parts.object))
      return err;
  } else {
    ShapeRecord s = ShapeAtOrigin(*r);
    std::memcpy(s.display.matrix, m, sizeof s.display.matrix);
    s.display.anchorX = layer->anchorX;
    s.display.anchorY = layer->anchorY;
    DrawStyle style = r->style;
    ScaleStyleToMatrix(&style, m);
    if (int err = RenderShapeParts(state, s, style, &parts)) return err;
  }
  // The border follows the layer's own turned image, not one drawn for
  // the window.
  if (m == layer->display.matrix) {
    r->turnedX = parts.object.x;
    r->turnedY = parts.object.y;
  }
  *offX = parts.object.x - r->imageX;
  *offY = parts.object.y - r->imageY;
  *width = parts.object.width;
  *height = parts.object.height;
  *out = TakePart(parts.object);
  return 0;
}

// The record follows its layer: the shape's position, and a line's end
// points, which its style reports. The layer's requested position is the
// shape's plus the image's offset, whatever moved it.
void ShapeMoved(LayerNode* layer) {
  ShapeLayerRecord* r = ShapeLayerOf(layer);
  if (r == nullptr) return;
  const LayerStateImage* base = layer->images.requested();
  const int32_t dx = base->requestedX - r->imageX - r->shape.x,
                dy = base->requestedY - r->imageY - r->shape.y;
  r->shape.x += dx;
  r->shape.y += dy;
  if (r->shape.type != OBJ_LINE) return;
  r->x1 += dx;
  r->x2 += dx;
  r->y1 += dy;
  r->y2 += dy;
}

constexpr LayerKindOps kShapeRow{.image = ShapeImage,
                                 .freeRecord = ShapeFreeRecord,
                                 .purge = nullptr,
                                 .layerBorder = ShapeBorder,
                                 .borderOnly = ShapeBorderOnly,
                                 .layerTransformed = ShapeTransformed,
                                 .moved = ShapeMoved,
                                 .copyRecord = ShapeCopyRecord};
// Lines have no outline: their border is the edge of their image.
constexpr LayerKindOps kLineRow{.image = ShapeImage,
                                .freeRecord = ShapeFreeRecord,
                                .purge = nullptr,
                                .layerTransformed = ShapeTransformed,
                                .moved = ShapeMoved,
                                .copyRecord = ShapeCopyRecord};

// Shapes are objects of layers alone: no ID finds one and scripts name
// their types by the type constants.
constexpr ObjectKind ShapeKind(uint32_t type) {
  return ObjectKind{.type = static_cast<ObjectType>(type),
                    .layer = type == OBJ_LINE ? &kLineRow : &kShapeRow};
}
constexpr ObjectKind kShapeKindRows[] = {ShapeKind(OBJ_BOX),  ShapeKind(OBJ_CIRCLE),  ShapeKind(OBJ_ELLIPSE),
                                         ShapeKind(OBJ_LINE), ShapeKind(OBJ_POLYGON), ShapeKind(OBJ_ARC)};

// A mitred border reaches further than its size: the border image is made
// now so that the refresh of the layer's area holds all of it.
void RefreshWithBorder(VmState* state, LayerNode* layer, LayerRect before) {
  if (layer->hidden) return;
  if (layer->border.on) {
    if (BuildBorderImage(state, layer, layer->images.drawn()) != 0) return;
  } else if (before.w <= 0) {
    return;
  }
  const LayerRect area = UnionRect(before, GetLayerBounds(layer, layer->images.drawn()));
  RefreshRect(state, area.x, area.y, area.w, area.h);
}

// Links a layer for a rendered record at the shape's position `x, y`.
int AddRecordLayer(VmState* state, ShapeLayerRecord* r, int32_t x, int32_t y, const DisplayOptions& display,
                   const EffectOptions& effect) {
  if (int err = RenderRecordImage(state, r)) {
    FreeShapeLayerRecord(r);
    return err;
  }
  LayerRequest lr;
  lr.type = static_cast<uint32_t>(r->shape.type);
  lr.object = r;
  lr.x = x + r->imageX;
  lr.y = y + r->imageY;
  lr.width = r->imageWidth;
  lr.height = r->imageHeight;
  lr.display = &display;
  lr.effect = &effect;
  LayerNode* made = nullptr;
  if (int err = AddLayer(state, lr, &made)) {
    FreeShapeLayerRecord(r);
    return err;
  }
  // The record is the layer's only once the layer exists.
  made->ownsObject = 1;
  RefreshWithBorder(state, made, LayerRect{});
  return 0;
}

}  // namespace

bool IsShapeLayerType(uint32_t type) {
  return std::find(std::begin(kShapeTypes), std::end(kShapeTypes), type) != std::end(kShapeTypes);
}

ShapeLayerRecord* ShapeLayerOf(LayerNode* layer) {
  if (layer == nullptr || !IsShapeLayerType(layer->type)) return nullptr;
  return static_cast<ShapeLayerRecord*>(layer->object);
}

ShapeLayerRecord* NewShapeLayerRecord(uint32_t type) {
  auto* r = static_cast<ShapeLayerRecord*>(MemAlloc(sizeof(ShapeLayerRecord), true));
  if (r == nullptr) return nullptr;
  r->shape.type = static_cast<int32_t>(type);
  r->shape.route = 1;
  r->shape.clockwise = 1;
  r->shape.endAngle = 360;
  ResetDisplayOptions(&r->shape.display);
  ResetEffectOptions(&r->shape.effect);
  ResetDrawStyle(&r->style);
  r->thickness = 1;
  return r;
}

void FreeShapeLayerRecord(ShapeLayerRecord* r) {
  if (r == nullptr) return;
  FreeImage(r->image);
  MemFree(r->vertices);
  MemFree(r);
}

int SetShapeLayerVertices(ShapeLayerRecord* r, const double* points, int32_t count) {
  if (count < 2 || count > kMaxShapePoints - 1) return ERR_WRONGUSAGE;
  auto* copy = static_cast<double*>(MemAlloc(sizeof(double) * 2 * static_cast<size_t>(count), false));
  if (copy == nullptr) return ERR_MEM;
  std::memcpy(copy, points, sizeof(double) * 2 * static_cast<size_t>(count));
  MemFree(r->vertices);
  r->vertices = copy;
  r->shape.points = copy;
  r->shape.pointCount = count;
  return 0;
}

int RenderShapeLayerImage(VmState* state, ShapeLayerRecord* record) {
  return RenderRecordImage(state, record);
}

int RerenderShapeLayer(VmState* state, LayerNode* layer) {
  ShapeLayerRecord* r = ShapeLayerOf(layer);
  if (r == nullptr) return ERR_WRONGUSAGE;
  const ShapeLayerRecord before = *r;
  r->image = LayerImageSet{};
  if (int err = RenderRecordImage(state, r)) {
    *r = before;
    return err;
  }
  LayerImageSet old = before.image;
  FreeImage(old);
  const LayerRect oldArea = GetLayerBounds(layer, layer->images.drawn());
  LayerStateImage* base = layer->images.requested();
  base->requestedWidth = base->drawnWidth = r->imageWidth;
  base->requestedHeight = base->drawnHeight = r->imageHeight;
  SetImagePosition(layer, base, SaturateToInt32(int64_t{base->requestedX} + r->imageX - before.imageX),
                   SaturateToInt32(int64_t{base->requestedY} + r->imageY - before.imageY));
  FreeLayerCaches(layer);
  if (!IsIdentity(layer->display.matrix))
    if (int err = TransformLayerImage(state, layer)) return err;
  RefreshWithBorder(state, layer, oldArea);
  return 0;
}

const ObjectKind* const kShapeKinds[kShapeKindCount] = {&kShapeKindRows[0], &kShapeKindRows[1],
                                                        &kShapeKindRows[2], &kShapeKindRows[3],
                                                        &kShapeKindRows[4], &kShapeKindRows[5]};

void MoveStyleEffectsToLayer(DrawStyle* style, ShapeRecord* s) {
  EffectOptions& e = s->effect;
  if (style->formStyle & FORM_EDGE) {
    e.border.on = 1;
    e.border.color = style->borderColor;
    e.border.size = style->borderSize;
    style->formStyle &= ~uint32_t{FORM_EDGE};
  }
  if (style->formStyle & FORM_SHADOW) {
    e.shadow.on = 1;
    e.shadow.color = style->shadowColor;
    e.shadow.size = style->shadowSize;
    e.shadow.direction = static_cast<int32_t>(style->shadowDir);
    style->formStyle &= ~uint32_t{FORM_SHADOW};
  }
  if (style->fillStyle == FILLSTYLE_NONE && style->lineWidth > 1) {
    // Drawn one pixel wide and thickened by the layer's border.
    e.border.on = 1;
    e.border.color = s->color & 0xFFFFFF;
    e.border.size = style->lineWidth / 2;
    style->lineWidth = 1;
  }
  if (const uint32_t level = s->color >> 24; level != 0) {
    e.transparency = static_cast<int32_t>(level);
    s->color &= 0xFFFFFF;
  }
  e.composite = 1;
}

int AddShapeLayer(VmState* state, const ShapeRecord& s, const DrawStyle& style) {
  ShapeLayerRecord* r = NewShapeLayerRecord(static_cast<uint32_t>(s.type));
  if (r == nullptr) return ERR_MEM;
  r->shape = s;
  r->shape.points = nullptr;
  r->shape.pointCount = 0;
  r->style = style;
  // The layer holds the matrix and the effects.
  ResetDisplayOptions(&r->shape.display);
  ResetEffectOptions(&r->shape.effect);
  if (s.type == OBJ_POLYGON) {
    if (int err = SetShapeLayerVertices(r, s.points, s.pointCount)) {
      FreeShapeLayerRecord(r);
      return err;
    }
  }
  return AddRecordLayer(state, r, s.x, s.y, s.display, s.effect);
}

int AddLineLayer(VmState* state, const LineRequest& line, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 int32_t thickness, bool aa) {
  ShapeLayerRecord* r = NewShapeLayerRecord(OBJ_LINE);
  if (r == nullptr) return ERR_MEM;
  r->x1 = x1;
  r->y1 = y1;
  r->x2 = x2;
  r->y2 = y2;
  r->thickness = thickness;
  r->style = CurrentDrawStyle();
  r->style.formStyle = FORM_NORMAL | (aa ? uint32_t{FORM_ANTIALIAS} : 0u);
  r->shape.color = line.color;
  r->shape.x = std::min(x1, x2);
  r->shape.y = std::min(y1, y2);
  r->shape.width = SaturateToInt32(std::llabs(int64_t{x2} - x1) + 1);
  r->shape.height = SaturateToInt32(std::llabs(int64_t{y2} - y1) + 1);
  return AddRecordLayer(state, r, r->shape.x, r->shape.y, line.display, line.effect);
}

}  // namespace qz
