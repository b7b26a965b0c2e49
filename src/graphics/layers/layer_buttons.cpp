// What the event library's layer buttons ask of the layer stack: which
// layer an argument names, where the layer lies, and whether a point of the
// display lies on a pixel it shows.
#include "base/error_codes.h"
#include "base/object_types.h"
#include "scene/display_record.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/core/collision.h"
#include "graphics/layers/layer.h"
#include "raster/clip_rect.h"
#include "runtime/library_services.h"

namespace qz {

namespace {

int FindButtonLayer(VmState* state, int index, void* picture, void** out) {
  auto* p = static_cast<BGPicNode*>(picture);
  int32_t position = 0;
  if (int err = GetLayerArg(state, index, p, &position)) return err;
  LayerNode* layer = GetLayerByIndex(p, position);
  if (layer == nullptr) return ERR_LAYERRANGE;
  *out = layer;
  return 0;
}

// The area in the picture's own coordinates (the transformed state: before the
// display's scaling engine).
void ButtonLayerArea(const void* layer, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
  const LayerStateImage* image = static_cast<const LayerNode*>(layer)->images.transformed();
  *x1 = image->drawnX;
  *y1 = image->drawnY;
  *x2 = SaturateToInt32(int64_t{image->drawnX} + image->drawnWidth - 1);
  *y2 = SaturateToInt32(int64_t{image->drawnY} + image->drawnHeight - 1);
}

bool HitButtonLayer(VmState* state, Display* display, void* layer, int32_t x, int32_t y) {
  auto* l = static_cast<LayerNode*>(layer);
  if (display == nullptr || !display->layersOn || l->hidden || l->background || l->type == OBJ_NOOBJECT)
    return false;
  // The point comes in the picture's coordinates (the event library divides
  // the window's position by the display's scale factors), where the layers
  // lie under either scaling engine too.
  CollisionSide point;
  point.width = point.height = 1;
  point.x = x;
  point.y = y;
  CollisionSide shown;
  if (LayerCollisionSide(state, l, &shown) != 0) return false;
  return MaskCollision(point, shown) != 0;
}

int32_t ButtonLayerPosition(void* picture, const void* layer) {
  return ListNodeIndex(static_cast<BGPicNode*>(picture), static_cast<const LayerNode*>(layer));
}

const char* ButtonLayerName(const void* layer) {
  const char* name = static_cast<const LayerNode*>(layer)->name;
  return name != nullptr ? name : "";
}

}  // namespace

const LayerButtonService kLayerButtons{FindButtonLayer, ButtonLayerArea, HitButtonLayer, ButtonLayerPosition,
                                       ButtonLayerName};

}  // namespace qz
