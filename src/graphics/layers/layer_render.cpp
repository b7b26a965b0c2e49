// Layer images: the type table, the transformed, filtered, bordered and
// shadow images a layer keeps, where a layer's image lands and the bounds
// refreshes and removals use.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_record.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers/compositor.h"
#include "graphics/core/geometry.h"
#include "graphics/core/graphics_objects.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/core/object_display.h"
#include "raster/bitmap.h"
#include "raster/clip_rect.h"
#include "raster/clip_region.h"
#include "raster/effects.h"
#include "raster/primitives.h"
#include "raster/transform.h"

namespace qz {

namespace {

// A brush layer (and a brush part's) shows the brush's own planes; parts
// cut from them by the state image's part offsets.
int BrushImage(VmState*, void* record, LibraryImage* out) {
  const auto* b = static_cast<const BrushNode*>(record);
  *out = LibraryImage{b->bitmap, b->mask, b->alpha, b->width, b->height};
  return 0;
}

// A brush freed while layers show it (or made for a layer, pending-free
// from the start) goes with the last layer that shows it; the brush
// library's own row does the same.
constexpr LayerKindOps kBrushRow{.image = BrushImage, .purge = FreePendingBrushes};
// Picture parts carry their own copy of the part as the transformed set;
// a picture freed while layers show parts of it goes with the last one.
constexpr LayerKindOps kPartRow{.image = nullptr, .purge = FlushDeferredBGPicFrees};
// A layer whose object is gone leaves nothing waiting.
constexpr LayerKindOps kGoneRow{.image = nullptr};

void FreeSet(LayerImageSet& set) {
  if (set.bitmap != nullptr) BitmapFree(set.bitmap);
  if (set.mask != nullptr) MaskFree(set.mask);
  if (set.alpha != nullptr) AlphaFree(set.alpha);
  set = LayerImageSet{};
}

// The unfiltered planes of a state image and where its part starts in them.
int BaseImage(VmState* state, LayerNode* layer, LayerStateImage* image, LayerImageSet* out, int32_t* srcX,
              int32_t* srcY) {
  if (image->transformed.bitmap != nullptr) {
    *out = image->transformed;
    *srcX = *srcY = 0;
    return 0;
  }
  if (layer->type == OBJ_NOOBJECT) return ERR_WRONGUSAGE;
  int32_t w = 0, h = 0;
  if (int err = LayerObjectImage(state, layer, out, &w, &h)) return err;
  *srcX = image->partX;
  *srcY = image->partY;
  return 0;
}

int32_t Round(double v) { return static_cast<int32_t>(std::lrint(v)); }

// The shadow's offset for its direction, north clockwise.
void ShadowOffset(const ShadowOptions& s, int64_t* dx, int64_t* dy) {
  static constexpr int kX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  static constexpr int kY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  const int dir = s.direction & 7;
  *dx = kX[dir] * int64_t{s.size};
  *dy = kY[dir] * int64_t{s.size};
}

// How far a border reaches out of the layer's image: its size, within what
// the shadow maker takes.
int32_t BorderReach(const LayerNode* layer) { return std::clamp(layer->border.size, 0, kMaxEffectRadius); }

}  // namespace

const LayerKindOps* LayerRowOf(uint32_t type) {
  if (const LayerKindOps* ops = LayerKindOf(type)) return ops;
  switch (type) {
    case OBJ_BRUSH:
    case OBJ_BRUSHPART: return &kBrushRow;
    case OBJ_BGPICPART: return &kPartRow;
    case OBJ_NOOBJECT: return &kGoneRow;
    default: return nullptr;
  }
}

void PurgeAfterLayers(VmState* state, uint32_t type) {
  const LayerKindOps* ops = LayerRowOf(type);
  if (ops != nullptr && ops->purge != nullptr) ops->purge(state);
  // Every kind of layer may hold a freed clip region.
  PurgeClipRegions();
}

namespace {

// The object drawn again under the layer's matrix by its type, when the
// type does that: *drawn tells whether `made` got its image.
int DrawTransformed(VmState* state, LayerNode* layer, const LayerStateImage* base, LayerStateImage* made,
                    int32_t* w, int32_t* h, bool* drawn) {
  *drawn = false;
  if (!RedrawsTransformed(layer->type)) return 0;
  LayerImageSet set{};
  int32_t offX = 0, offY = 0;
  if (int err = DrawLayerTransformed(state, layer, layer->display.matrix, &set, &offX, &offY, w, h))
    return err;
  if (set.bitmap == nullptr) return 0;
  made->transformed = set;
  made->drawnX = SaturateToInt32(int64_t{base->anchoredX} + offX);
  made->drawnY = SaturateToInt32(int64_t{base->anchoredY} + offY);
  *drawn = true;
  return 0;
}

// The picture whose stack holds the layer, or null.
const BGPicNode* PictureOfLayer(const LayerNode* layer) {
  for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next) {
    const auto* picture = reinterpret_cast<const BGPicNode*>(h);
    const auto* list = static_cast<const LayerList*>(picture->layers);
    for (const LayerNode* l = list != nullptr ? list->head : nullptr; l != nullptr; l = l->next)
      if (l == layer) return picture;
  }
  return nullptr;
}

// The pixels of the picture that the layer's matrix takes the region's
// pixels to, as it takes the object's: a pixel is in when its centre, taken
// back through the matrix, falls on a pixel of the region. So the region
// turns, scales and shears with the layer's image. `originX/Y` is where the
// matrix puts the object's top-left corner. Held to the picture (or near
// the image when the layer is in no stack): nothing is drawn past it.
class TurnedRegion {
 public:
  TurnedRegion(const LayerNode* layer, const LayerStateImage* base, const ClipRegion* region, double originX,
               double originY)
      : region_(region), originX_(originX), originY_(originY) {
    const double* m = layer->display.matrix;
    const double det = m[0] * m[3] - m[1] * m[2];
    // The image's x' = m0 x + m2 y, y' = m1 x + m3 y; this goes back.
    inverse_[0] = m[3] / det;
    inverse_[1] = -m[1] / det;
    inverse_[2] = -m[2] / det;
    inverse_[3] = m[0] / det;
    objectX_ = base->anchoredX;
    objectY_ = base->anchoredY;
    // The region's corners taken there give the box to look in.
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    const double xs[2] = {static_cast<double>(region->x) - objectX_,
                          static_cast<double>(region->x) + region->width - objectX_};
    const double ys[2] = {static_cast<double>(region->y) - objectY_,
                          static_cast<double>(region->y) + region->height - objectY_};
    for (const double x : xs) {
      for (const double y : ys) {
        const double tx = originX_ + m[0] * x + m[2] * y;
        const double ty = originY_ + m[1] * x + m[3] * y;
        lo[0] = std::fmin(lo[0], tx);
        hi[0] = std::fmax(hi[0], tx);
        lo[1] = std::fmin(lo[1], ty);
        hi[1] = std::fmax(hi[1], ty);
      }
    }
    LayerRect limit{0, 0, 0, 0};
    if (const BGPicNode* picture = PictureOfLayer(layer)) {
      limit = LayerRect{0, 0, picture->width, picture->height};
    } else {
      const int64_t reach = 4 * int64_t{kMaxEffectRadius};
      limit = SaturatedRect(int64_t{base->drawnX} - reach, int64_t{base->drawnY} - reach,
                            int64_t{base->drawnWidth} + 2 * reach, int64_t{base->drawnHeight} + 2 * reach);
    }
    const auto edge = [](double v, int32_t low, int32_t high) {
      return static_cast<int32_t>(std::clamp(v, static_cast<double>(low), static_cast<double>(high)));
    };
    x0_ = edge(std::floor(lo[0]) - 1, limit.x, limit.x + limit.w);
    x1_ = edge(std::ceil(hi[0]) + 1, limit.x, limit.x + limit.w);
    y0_ = edge(std::floor(lo[1]) - 1, limit.y, limit.y + limit.h);
    y1_ = edge(std::ceil(hi[1]) + 1, limit.y, limit.y + limit.h);
  }

  // The copy: a rectangle without a mask when every pixel of its box is
  // in and the region had none, else with a mask; an empty region keeps
  // every pixel out. 0, or ERR_MEM / ERR_ALLOCMASK / ERR_LOCKBMAP.
  int Build(ClipRegion** out) {
    *out = nullptr;
    ScopedPixelLock source;
    if (region_->mask != nullptr) {
      if (!source.Take(region_->mask, 0)) return ERR_LOCKBMAP;
      sourceBits_ = source.bytes();
      sourcePitch_ = source->rowLength;
    }
    // The box of the pixels that are in, and how many there are.
    int32_t left = x1_, top = y1_, right = x0_, bottom = y0_;
    int64_t count = 0;
    for (int32_t y = y0_; y < y1_; ++y) {
      for (int32_t x = x0_; x < x1_; ++x) {
        if (!In(x, y)) continue;
        left = std::min(left, x);
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
        ++count;
      }
    }
    auto* made = static_cast<ClipRegion*>(MemAlloc(sizeof(ClipRegion), true));
    if (made == nullptr) return ERR_MEM;
    made->header.type = OBJ_CLIPREGION;
    made->header.idPointer = made;
    made->pendingDelete = 1;
    made->x = count > 0 ? left : region_->x;
    made->y = count > 0 ? top : region_->y;
    if (count == 0) {
      *out = made;  // 0 x 0: nothing passes
      return 0;
    }
    made->width = right - left;
    made->height = bottom - top;
    if (region_->mask == nullptr && count == int64_t{made->width} * made->height) {
      *out = made;
      return 0;
    }
    made->mask = MaskNew(nullptr, made->width, made->height, 1, nullptr, BytePitch(0));
    if (made->mask == nullptr) {
      ClipRegionFreeCopy(made);
      return ERR_ALLOCMASK;
    }
    {
      ScopedPixelLock bits(made->mask, kLockWrite);
      if (!bits.ok()) {
        ClipRegionFreeCopy(made);
        return ERR_LOCKBMAP;
      }
      for (int32_t y = top; y < bottom; ++y) {
        uint8_t* row = bits.bytes() + intptr_t{y - top} * bits->rowLength;
        for (int32_t x = left; x < right; ++x)
          if (In(x, y)) row[(x - left) >> 3] |= static_cast<uint8_t>(0x80u >> ((x - left) & 7));
      }
    }
    made->maskPitch = static_cast<int32_t>(BitmapGetAttr(made->mask, BMATTR_MASKPITCH));
    *out = made;
    return 0;
  }

 private:
  bool In(int32_t x, int32_t y) const {
    const double dx = x + 0.5 - originX_, dy = y + 0.5 - originY_;
    const double sx = std::floor(objectX_ + inverse_[0] * dx + inverse_[2] * dy + 1e-9);
    const double sy = std::floor(objectY_ + inverse_[1] * dx + inverse_[3] * dy + 1e-9);
    const double rx = sx - region_->x, ry = sy - region_->y;
    if (!(rx >= 0 && ry >= 0 && rx < region_->width && ry < region_->height)) return false;
    if (sourceBits_ == nullptr) return true;
    const auto ix = static_cast<int32_t>(rx), iy = static_cast<int32_t>(ry);
    return (sourceBits_[intptr_t{iy} * sourcePitch_ + (ix >> 3)] & (0x80u >> (ix & 7))) != 0;
  }

  const ClipRegion* region_;
  double originX_, originY_;
  double inverse_[4];
  double objectX_ = 0, objectY_ = 0;
  int32_t x0_, x1_, y0_, y1_;
  const uint8_t* sourceBits_ = nullptr;
  int32_t sourcePitch_ = 0;
};

}  // namespace

int TransformLayerImage(VmState* state, LayerNode* layer) {
  LayerRebuildNotice notice(layer);
  LayerStateImage* base = layer->images.requested();
  auto* made = static_cast<LayerStateImage*>(MemAlloc(sizeof(LayerStateImage), false));
  if (made == nullptr) return ERR_MEM;
  *made = *base;
  made->transformed = made->scaled = made->filtered = made->bordered = LayerImageSet{};
  made->shadow = nullptr;
  int32_t w = 0, h = 0;
  bool drawn = false;
  // Where the matrix takes the object's top-left corner: about the layer's
  // pivot for an object drawn again under it, else where the turned
  // bitmap puts it.
  const double* m = layer->display.matrix;
  const double pivotX = base->anchoredX + layer->anchorX * base->requestedWidth;
  const double pivotY = base->anchoredY + layer->anchorY * base->requestedHeight;
  double originX = pivotX + m[0] * (base->anchoredX - pivotX) + m[2] * (base->anchoredY - pivotY);
  double originY = pivotY + m[1] * (base->anchoredX - pivotX) + m[3] * (base->anchoredY - pivotY);
  if (int err = DrawTransformed(state, layer, base, made, &w, &h, &drawn)) {
    MemFree(made);
    return err;
  }
  if (!drawn) {
    LayerImageSet from{};
    int32_t sx = 0, sy = 0;
    int err = BaseImage(state, layer, base, &from, &sx, &sy);
    if (err == 0)
      err = TransformBitmapSet(from.bitmap, from.mask, from.alpha, sx, sy, base->requestedWidth,
                               base->requestedHeight, layer->display.matrix, layer->display.smoothScale,
                               &made->transformed.bitmap, &made->transformed.mask, &made->transformed.alpha,
                               &w, &h);
    if (err != 0) {
      MemFree(made);
      return err;
    }
    // The image turns about its anchor point, which stays where it was asked for.
    MatrixRectBounds(base->anchoredX, base->anchoredY, base->requestedWidth, base->requestedHeight,
                     layer->display.matrix, &made->drawnX, &made->drawnY, nullptr, nullptr, layer->anchorX,
                     layer->anchorY);
    // The turned bitmap starts where the matrix puts the object's least
    // corner; the object's top-left lies that far into it.
    if (!IsIdentityMatrix(layer->display.matrix) &&
        (layer->display.matrix[1] != 0 || layer->display.matrix[2] != 0 || layer->display.matrix[0] < 0 ||
         layer->display.matrix[3] < 0)) {
      TransformMatrix turn;
      for (int i = 0; i < 4; ++i) turn.m[i] = layer->display.matrix[i];
      int32_t tw = 0, th = 0;
      double minX = 0, minY = 0;
      TransformedBounds(turn, base->requestedWidth, base->requestedHeight, &tw, &th, &minX, &minY);
      originX = made->drawnX - minX;
      originY = made->drawnY - minY;
    } else {
      originX = made->drawnX;
      originY = made->drawnY;
    }
  }
  made->drawnWidth = w;
  made->drawnHeight = h;
  made->partX = made->partY = 0;
  made->objectTransform = made->transformed.bitmap;
  // The clip region turns with the layer unless it is to stay as it is.
  made->ownClip = nullptr;
  made->clip = base->clip;
  if (base->clip != nullptr && !layer->noClipTransform) {
    if (int err = TurnedRegion(layer, base, base->clip, originX, originY).Build(&made->ownClip)) {
      FreeSet(made->transformed);
      MemFree(made);
      return err;
    }
    made->clip = made->ownClip;
  }
  // The old shown record goes unless it is the object's own state.
  LayerStateImage* old = layer->images.transformed();
  if (old != base && old != nullptr) FreeLayerStateRecord(old);
  ShowLayerStates(layer, made, made);
  return 0;
}

int GetLayerImage(VmState* state, LayerNode* layer, LayerStateImage* image, bool useFilters,
                  LayerImageSet* out, int32_t* srcX, int32_t* srcY, int32_t* width, int32_t* height) {
  *width = image->drawnWidth;
  *height = image->drawnHeight;
  if (useFilters && layer->type != OBJ_NOOBJECT && FiltersActive(layer->filters)) {
    if (image->filtered.bitmap == nullptr) {
      LayerImageSet from{};
      int32_t sx = 0, sy = 0;
      if (int err = BaseImage(state, layer, image, &from, &sx, &sy)) return err;
      LayerImageSet copy{};
      if (int err = BitmapSetCopy(from.bitmap, from.mask, from.alpha, sx, sy, *width, *height, 0, 0, 0,
                                  &copy.bitmap, &copy.mask, &copy.alpha))
        return err;
      if (int err =
              ApplyFilterChain(layer->filters, copy.bitmap, copy.mask, copy.alpha, *width, *height, false)) {
        FreeSet(copy);
        return err;
      }
      image->filtered = copy;
    }
    *out = image->filtered;
    *srcX = *srcY = 0;
    return 0;
  }
  return BaseImage(state, layer, image, out, srcX, srcY);
}

namespace {

// Whether a state image shows the layer's object as the layer's own matrix
// makes it, so that the object may be drawn again in its place.
bool ShowsOwnObject(const LayerNode* layer, const LayerStateImage* image) {
  if (image == layer->images.requested()) return image->transformed.bitmap == nullptr;
  return image == layer->images.drawn() && image->transformed.bitmap != nullptr &&
         image->transformed.bitmap == image->objectTransform;
}

// The object drawn again by its type at the window's size: under the
// layer's matrix followed by the display's factors. *drawn tells whether
// `out` got an image (types without the row, or whose row declines, have
// their image scaled instead).
int RedrawAtWindowSize(VmState* state, LayerNode* layer, const LayerStateImage* image, double fx, double fy,
                       LayerImageSet* out, int32_t* offX, int32_t* offY, int32_t* width, int32_t* height,
                       bool* drawn) {
  *drawn = false;
  if (!RedrawsTransformed(layer->type) || !ShowsOwnObject(layer, image)) return 0;
  const double* m = layer->display.matrix;
  const double scaled[4] = {fx * m[0], fy * m[1], fx * m[2], fy * m[3]};
  LayerImageSet set{};
  if (int err = DrawLayerTransformed(state, layer, scaled, &set, offX, offY, width, height)) return err;
  if (set.bitmap == nullptr) return 0;
  if (*width < 1 || *height < 1) {
    FreeSet(set);
    return 0;
  }
  *out = set;
  *drawn = true;
  return 0;
}

}  // namespace

int GetScaledLayerImage(VmState* state, LayerNode* layer, LayerStateImage* image, double fx, double fy,
                        int smooth, LayerImageSet* out, LayerRect* at) {
  LayerRect box =
      ScaleEdges(LayerRect{image->drawnX, image->drawnY, image->drawnWidth, image->drawnHeight}, fx, fy);
  box.w = std::max(box.w, 1);
  box.h = std::max(box.h, 1);
  LayerImageSet& kept = image->scaled;
  if (kept.bitmap != nullptr &&
      (image->scaledFx != fx || image->scaledFy != fy ||
       (!image->scaledRedrawn && (kept.bitmap->width != box.w || kept.bitmap->height != box.h))))
    FreeSet(kept);
  if (kept.bitmap == nullptr) {
    LayerImageSet made{};
    bool redrawn = false;
    int32_t offX = 0, offY = 0, width = box.w, height = box.h;
    if (int err =
            RedrawAtWindowSize(state, layer, image, fx, fy, &made, &offX, &offY, &width, &height, &redrawn))
      return err;
    if (!redrawn) {
      width = box.w;
      height = box.h;
      LayerImageSet from{};
      int32_t sx = 0, sy = 0;
      if (int err = BaseImage(state, layer, image, &from, &sx, &sy)) return err;
      if (int err = BitmapSetScale(from.bitmap, from.mask, from.alpha, sx, sy, nullptr, image->drawnWidth,
                                   image->drawnHeight, box.w, box.h, smooth, 0, &made.bitmap, &made.mask,
                                   &made.alpha)) {
        FreeSet(made);
        return err;
      }
    }
    if (made.bitmap == nullptr) return ERR_BITMAP;
    // The filters run on what is shown, at the size it is shown: a layer
    // with any filter on never shows its unfiltered pixels.
    if (FiltersActive(layer->filters)) {
      if (int err =
              ApplyFilterChain(layer->filters, made.bitmap, made.mask, made.alpha, width, height, false)) {
        FreeSet(made);
        return err;
      }
    }
    kept = made;
    image->scaledFx = fx;
    image->scaledFy = fy;
    image->scaledRedrawn = redrawn ? 1 : 0;
    image->scaledOffsetX = offX;
    image->scaledOffsetY = offY;
    image->scaledWidth = width;
    image->scaledHeight = height;
  }
  *out = kept;
  if (!image->scaledRedrawn) {
    *at = box;
    return 0;
  }
  // The anchor point of the requested image lands where the factors put it; the
  // drawing lies about it as the type placed it.
  const LayerStateImage* base = layer->images.requested();
  const double px = layer->anchorX * base->requestedWidth, py = layer->anchorY * base->requestedHeight;
  // Held to +-2^30 before the cast: far off the window, and no overflow.
  const auto scaled = [](double v) {
    return static_cast<int64_t>(std::clamp(v, -1073741824.0, 1073741824.0));
  };
  at->x = SaturateToInt32(scaled(std::nearbyint(fx * (base->anchoredX + px) - px)) + image->scaledOffsetX);
  at->y = SaturateToInt32(scaled(std::nearbyint(fy * (base->anchoredY + py) - py)) + image->scaledOffsetY);
  at->w = image->scaledWidth;
  at->h = image->scaledHeight;
  return 0;
}

void FreeLayerCaches(LayerNode* layer) {
  LayerStateImage* distinct[3];
  const int n = layer->images.Distinct(distinct);
  for (int i = 0; i < n; ++i) {
    LayerStateImage* image = distinct[i];
    FreeSet(image->filtered);
    FreeSet(image->scaled);
    FreeSet(image->bordered);
    if (image->shadow != nullptr) AlphaFree(image->shadow);
    image->shadow = nullptr;
  }
}

void SetImagePosition(LayerNode* layer, LayerStateImage* image, int32_t x, int32_t y) {
  const int64_t offX = int64_t{image->drawnX} - image->anchoredX,
                offY = int64_t{image->drawnY} - image->anchoredY;
  image->requestedX = x;
  image->requestedY = y;
  if (layer->type == OBJ_LINE) {
    image->anchoredX = x;
    image->anchoredY = y;
  } else {
    image->anchoredX = SaturateToInt32(int64_t{x} - Round(layer->anchorX * image->requestedWidth));
    image->anchoredY = SaturateToInt32(int64_t{y} - Round(layer->anchorY * image->requestedHeight));
  }
  image->drawnX = SaturateToInt32(image->anchoredX + offX);
  image->drawnY = SaturateToInt32(image->anchoredY + offY);
  if (image != layer->images.requested()) return;
  FollowLayerMove(layer);
}

LayerRect SaturatedRect(int64_t x, int64_t y, int64_t w, int64_t h) {
  constexpr int64_t kEdge = int64_t{1} << 30;
  const auto edge = [](int64_t v) { return static_cast<int32_t>(std::clamp(v, -kEdge, kEdge - 1)); };
  const int32_t left = edge(x), top = edge(y);
  return LayerRect{left, top, edge(x + w) - left, edge(y + h) - top};
}

LayerRect UnionRect(LayerRect a, LayerRect b) {
  if (a.w <= 0 || a.h <= 0) return b;
  if (b.w <= 0 || b.h <= 0) return a;
  const int64_t x1 = std::min(a.x, b.x), y1 = std::min(a.y, b.y);
  const int64_t x2 = std::max(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
  const int64_t y2 = std::max(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
  return SaturatedRect(x1, y1, x2 - x1, y2 - y1);
}

LayerRect GetBorderRect(const LayerNode* layer, const LayerStateImage* image) {
  if (image->bordered.bitmap != nullptr)
    return SaturatedRect(int64_t{image->drawnX} - image->borderOffsetX,
                         int64_t{image->drawnY} - image->borderOffsetY, image->borderedWidth,
                         image->borderedHeight);
  const int64_t r = BorderReach(layer);
  return SaturatedRect(image->drawnX - r, image->drawnY - r, image->drawnWidth + 2 * r,
                       image->drawnHeight + 2 * r);
}

LayerRect GetShadowRect(const LayerNode* layer, const LayerStateImage* image) {
  LayerRect r = layer->border.on
                    ? GetBorderRect(layer, image)
                    : LayerRect{image->drawnX, image->drawnY, image->drawnWidth, image->drawnHeight};
  const int64_t grow = Round(std::clamp(layer->shadow.radius, 0.0, double{kMaxEffectRadius}));
  int64_t dx = 0, dy = 0;
  ShadowOffset(layer->shadow, &dx, &dy);
  return SaturatedRect(r.x - grow + dx, r.y - grow + dy, r.w + 2 * grow, r.h + 2 * grow);
}

LayerRect GetLayerBounds(const LayerNode* layer, const LayerStateImage* image) {
  LayerRect r{image->drawnX, image->drawnY, image->drawnWidth, image->drawnHeight};
  if (layer->border.on) r = UnionRect(r, GetBorderRect(layer, image));
  if (layer->shadow.on) r = UnionRect(r, GetShadowRect(layer, image));
  return r;
}

void ScaleRect(int32_t x, int32_t y, int32_t w, int32_t h, double fx, double fy, int32_t* ox, int32_t* oy,
               int32_t* ow, int32_t* oh) {
  const int32_t sx = Round(x * fx), sy = Round(y * fy);
  if (ox != nullptr) *ox = sx;
  if (oy != nullptr) *oy = sy;
  if (ow != nullptr) *ow = Round((x + w - 1) * fx) - sx + 1;
  if (oh != nullptr) *oh = Round((y + h - 1) * fy) - sy + 1;
}

LayerRect ScaleEdges(LayerRect r, double fx, double fy) {
  const int32_t x = Round(r.x * fx), y = Round(r.y * fy);
  return LayerRect{x, y, Round((r.x + r.w) * fx) - x, Round((r.y + r.h) * fy) - y};
}

LayerRect WindowReach(LayerRect r, double fx, double fy) {
  const LayerRect s = ScaleEdges(r, fx, fy);
  const int32_t mx = static_cast<int32_t>(std::ceil(fx)), my = static_cast<int32_t>(std::ceil(fy));
  return LayerRect{s.x - mx, s.y - my, std::max(s.w, 1) + 2 * mx, std::max(s.h, 1) + 2 * my};
}

int BuildBorderImage(VmState* state, LayerNode* layer, LayerStateImage* image) {
  if (image->bordered.bitmap != nullptr) return 0;
  if (HasOutlineBorder(layer->type)) {
    LayerImageSet made{};
    int32_t offX = 0, offY = 0, w = 0, h = 0;
    if (int err = DrawOutlineBorder(state, layer, image, &made, &offX, &offY, &w, &h)) return err;
    if (layer->geometryFilters) {
      if (int err = ApplyFilterChain(layer->filters, made.bitmap, made.mask, made.alpha, w, h, true)) {
        FreeSet(made);
        return err;
      }
    }
    image->bordered = made;
    image->borderOffsetX = offX;
    image->borderOffsetY = offY;
    image->borderedWidth = w;
    image->borderedHeight = h;
    return 0;
  }
  LayerImageSet from{};
  int32_t sx = 0, sy = 0, w = 0, h = 0;
  if (int err = GetLayerImage(state, layer, image, false, &from, &sx, &sy, &w, &h)) return err;
  const int32_t r = BorderReach(layer);
  if (int64_t{w} + 2 * r > kMaxBitmapSide || int64_t{h} + 2 * r > kMaxBitmapSide) return ERR_BITMAP;
  LayerImageSet made{};
  made.bitmap = BitmapNew(w + 2 * r, h + 2 * r, 0, nullptr);
  if (made.bitmap == nullptr) return ERR_BITMAP;
  BitmapFillRect(made.bitmap, 0, 0, w + 2 * r, h + 2 * r, layer->border.color & 0xFFFFFF);
  made.alpha = BitmapShadowBorder(from.alpha, from.alpha != nullptr ? nullptr : from.mask, sx, sy, w, h, 255,
                                  1, layer->border.size > 3 ? 1 : 0, r, r / 3.0);
  if (made.alpha == nullptr) {
    FreeSet(made);
    return ERR_ALLOCALPHA;
  }
  if (const uint32_t level = layer->border.color >> 24; level != 0) {
    Bitmap* none = nullptr;
    if (int err = ApplyTransparencyLevel(&made.alpha, &none, w + 2 * r, h + 2 * r,
                                         255 - static_cast<int32_t>(level))) {
      FreeSet(made);
      return err;
    }
  }
  if (layer->geometryFilters) {
    if (int err =
            ApplyFilterChain(layer->filters, made.bitmap, nullptr, made.alpha, w + 2 * r, h + 2 * r, true)) {
      FreeSet(made);
      return err;
    }
  }
  image->bordered = made;
  image->borderOffsetX = image->borderOffsetY = r;
  image->borderedWidth = w + 2 * r;
  image->borderedHeight = h + 2 * r;
  return 0;
}

int BuildShadowPlane(VmState* state, LayerNode* layer, LayerStateImage* image) {
  if (image->shadow != nullptr) return 0;
  int32_t opacity = 255 - static_cast<int32_t>(layer->shadow.color >> 24);
  if (layer->shadowAlphaFactor != 0)
    opacity = opacity * static_cast<int32_t>(layer->shadowAlphaFactor - 1) / 255;
  LayerImageSet from{};
  int32_t sx = 0, sy = 0, w = 0, h = 0;
  if (layer->border.on) {
    if (int err = BuildBorderImage(state, layer, image)) return err;
    from = image->bordered;
    w = image->borderedWidth;
    h = image->borderedHeight;
  } else if (int err = GetLayerImage(state, layer, image, false, &from, &sx, &sy, &w, &h)) {
    return err;
  }
  image->shadow = BitmapShadowBorder(from.alpha, from.alpha != nullptr ? nullptr : from.mask, sx, sy, w, h,
                                     opacity, 0, 0, layer->shadow.radius, layer->shadow.sigma);
  return image->shadow != nullptr ? 0 : ERR_ALLOCALPHA;
}

void RepositionLayer(VmState* state, LayerNode* layer, int32_t x, int32_t y, bool noRefresh,
                     uint32_t relative, DirtyList* dirty) {
  LayerStateImage* shown = layer->images.drawn();
  const LayerRect before = GetLayerBounds(layer, shown);
  if (x == 100000 && y == 100000) {
    if (!noRefresh) {
      if (dirty != nullptr)
        QueueDirtyRect(dirty, before.x, before.y, before.w, before.h);
      else
        RefreshRect(state, before.x, before.y, before.w, before.h);
    }
    return;
  }
  LayerStateImage* base = layer->images.requested();
  // Relative moves add in 64 bits and stop at the ends of the 32-bit range.
  int32_t nx = x == 100000 ? base->requestedX : x, ny = y == 100000 ? base->requestedY : y;
  if ((relative & 1) && x != 100000) nx = SaturateToInt32(int64_t{base->requestedX} + x);
  if ((relative & 2) && y != 100000) ny = SaturateToInt32(int64_t{base->requestedY} + y);
  const int64_t moveX = int64_t{nx} - base->requestedX, moveY = int64_t{ny} - base->requestedY;
  SetImagePosition(layer, base, nx, ny);
  LayerStateImage* distinct[3];
  const int n = layer->images.Distinct(distinct);
  for (int i = 0; i < n; ++i) {
    LayerStateImage* image = distinct[i];
    if (image == base) continue;
    SetImagePosition(layer, image, SaturateToInt32(image->requestedX + moveX),
                     SaturateToInt32(image->requestedY + moveY));
  }
  if (noRefresh || layer->hidden) return;
  const LayerRect r = UnionRect(before, GetLayerBounds(layer, shown));
  if (dirty != nullptr)
    QueueDirtyRect(dirty, r.x, r.y, r.w, r.h);
  else
    RefreshRect(state, r.x, r.y, r.w, r.h);
}

}  // namespace qz
