// Layers made drawable, and rebuilt once drawing into them ends.
#include "graphics/layers/layer_drawing.h"

#include <cmath>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/transform.h"

namespace qz {

namespace {

bool PictureExists(const BGPicNode* picture) {
  for (const ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next)
    if (reinterpret_cast<const BGPicNode*>(h) == picture) return true;
  return false;
}

// The current display, when it shows the picture.
Display* ShowingDisplay(BGPicNode* picture) {
  Display* d = CurrentDisplay();
  return d != nullptr && d->bgpic == picture ? d : nullptr;
}

// A new brush of the planes' rectangle, pending-free from the start so
// that it goes with the last layer showing it.
int NewLayerBrush(const LayerImageSet& from, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t keyColor,
                  BrushNode** out) {
  LayerImageSet copy{};
  if (int err = BitmapSetCopy(from.bitmap, from.mask, from.alpha, x, y, w, h, 0, 0, 0, &copy.bitmap,
                              &copy.mask, &copy.alpha))
    return err;
  ObjectID id{0, nullptr};
  if (int err = AddBrushFromPlanes(&id, copy.bitmap, copy.mask, copy.alpha, w, h, keyColor, out)) return err;
  (*out)->pendingFree = 1;
  return 0;
}

// The layer rebuilt to show `brush` (which it then owns) in the same place.
int ShowOwnBrush(VmState* state, BGPicNode* picture, LayerNode* layer, uint32_t type, BrushNode* brush,
                 int32_t partX, int32_t partY, LayerNode** out) {
  const LayerStateImage* base = layer->images.requested();
  LayerObjectChange change;
  change.type = type;
  change.id = ObjectIdOf(&brush->head);
  change.object = brush;
  change.ownsObject = 1;
  change.width = type == OBJ_BRUSHPART ? base->requestedWidth : brush->width;
  change.height = type == OBJ_BRUSHPART ? base->requestedHeight : brush->height;
  change.partX = partX;
  change.partY = partY;
  // The image's top-left stays where it is: the requested position is the
  // anchor point of an image of the new size.
  change.x = base->anchoredX + static_cast<int32_t>(std::nearbyint(layer->anchorX * change.width));
  change.y = base->anchoredY + static_cast<int32_t>(std::nearbyint(layer->anchorY * change.height));
  if (type == OBJ_BRUSHPART) {
    change.x = base->requestedX;
    change.y = base->requestedY;
  }
  Display* d = ShowingDisplay(picture);
  if (d == nullptr) return ERR_WRONGUSAGE;
  if (int err = RetypeLayer(state, d, layer, change, out)) {
    FreePendingBrushes(state);
    return err;
  }
  return 0;
}

}  // namespace

int PrepareLayerForDrawing(VmState* state, BGPicNode* picture, int32_t position, int32_t frame,
                           LayerDrawTarget* out) {
  *out = LayerDrawTarget{};
  LayerNode* l = GetLayerByIndex(picture, position);
  if (l == nullptr) return ERR_LAYERRANGE;
  if (frame != 0 && l->type != OBJ_ANIM) return ERR_NOANMLAYER;
  if (frame == 0 && l->type == OBJ_ANIM) return ERR_MISSINGPARAMTR;
  if (l->type == OBJ_VIDEO) return ERR_VIDEOLAYER;
  if (LayerHeldByJob(l)) return ERR_RENDERADLAYER;
  out->picture = picture;
  LayerStateImage* base = l->images.requested();
  switch (l->type) {
    case OBJ_ANIM: {
      const LayerKindOps* ops = LayerKindOf(OBJ_ANIM);
      if (ops == nullptr || ops->ownForDrawing == nullptr || l->object == nullptr) return ERR_NOANMLAYER;
      if (int err = ops->ownForDrawing(state, l->object, frame, &out->object)) return err;
      // The record now steps through an anim of its own: it shows that
      // anim's frame, and the layer's images are made from it.
      LayerPlanesReplaced(state, picture, l);
      break;
    }
    case OBJ_BRUSH:
    case OBJ_BRUSHPART: {
      auto* b = static_cast<BrushNode*>(l->object);
      if (b == nullptr || b->bitmap == nullptr) return ERR_WRONGUSAGE;
      if (!l->ownsObject) {
        if (b->hardware != 0) return ERR_HWBRUSH;
        BrushNode* copy = nullptr;
        if (int err = NewLayerBrush(LayerImageSet{b->bitmap, b->mask, b->alpha}, 0, 0, b->width, b->height,
                                    b->keyColor, &copy))
          return err;
        if (int err = ShowOwnBrush(state, picture, l, l->type, copy, base->partX, base->partY, &l))
          return err;
        b = copy;
      }
      out->object = &b->head;
      break;
    }
    case OBJ_BGPICPART:
    case OBJ_NOOBJECT:
      // The layer keeps a copy of the part of its own (an object gone left
      // its image the same way): drawn into where it is.
      if (base->transformed.bitmap == nullptr) return ERR_WRONGUSAGE;
      out->set = &base->transformed;
      out->width = base->requestedWidth;
      out->height = base->requestedHeight;
      break;
    default: {
      // Text, shapes and paths: their image becomes a brush the layer owns.
      LayerImageSet from{};
      int32_t sx = 0, sy = 0, w = 0, h = 0;
      if (int err = GetLayerImage(state, l, base, false, &from, &sx, &sy, &w, &h)) return err;
      if (from.bitmap == nullptr || w <= 0 || h <= 0) return ERR_WRONGUSAGE;
      BrushNode* brush = nullptr;
      if (int err = NewLayerBrush(from, sx, sy, w, h, kNoKeyColor, &brush)) return err;
      if (int err = ShowOwnBrush(state, picture, l, OBJ_BRUSH, brush, 0, 0, &l)) return err;
      out->object = &brush->head;
      break;
    }
  }
  out->layer = l;
  return 0;
}

void LayerPlanesReplaced(VmState* state, BGPicNode*, LayerNode* layer) {
  if (layer == nullptr || layer->type != OBJ_ANIM || layer->object == nullptr) return;
  const LayerKindOps* ops = LayerKindOf(OBJ_ANIM);
  if (ops == nullptr || ops->frames == nullptr || ops->showFrame == nullptr) return;
  int32_t shown = 0, count = 0;
  ops->frames(layer->object, &shown, &count);
  // Showing the frame again reads its planes from the anim as they are now.
  if (count > 0) ops->showFrame(state, layer->object, shown + 1);
}

void FinishLayerDrawing(VmState* state, Display* display, BGPicNode* picture, LayerNode* layer) {
  if (picture == nullptr || layer == nullptr) return;
  // The picture went meanwhile, and its layers with it.
  const bool shown = display != nullptr && display->bgpic == picture;
  if ((!shown && !PictureExists(picture)) || ListNodeIndex(picture, layer) < 1) return;
  LayerPlanesReplaced(state, picture, layer);
  if (shown) {
    RecreateLayer(state, display, layer, nullptr);
    return;
  }
  // The display shows another picture now: the layer's images are made
  // again from what was drawn when they are next used.
  FreeLayerCaches(layer);
  if (layer->images.transformed() != layer->images.requested()) TransformLayerImage(state, layer);
}

}  // namespace qz
