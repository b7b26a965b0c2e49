// The LAYER row of GetAttribute.
#include "graphics/layers/layer_attributes.h"

#include "base/error_codes.h"
#include "base/object_types.h"
#include "display/graphics.h"
#include "scene/display_list.h"
#include "engine/vm.h"
#include "graphics/bgpic.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "runtime/arg_readers.h"

namespace qz {

namespace {

int Number(VmState* vm, double value) {
  VmPushNumber(vm, value);
  return 1;
}

// The picture whose stack the layer argument names: the display's own
// picture while a brush, mask or alpha plane is the output (its layers are
// what the display shows), else the current output picture.
int LayerPicture(BGPicNode** out) {
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_FINDDISPLAY;
  if (d->layersOn == 0) return ERR_NOLAYERS;
  const bool redirected =
      d->outputType == OBJ_BRUSH || d->outputType == OBJ_MASK || d->outputType == OBJ_ALPHACHANNEL;
  *out = redirected ? d->bgpic : CurrentLayerPicture();
  return 0;
}

// The layers of every background picture together.
int32_t CountAllLayers() {
  int32_t n = 0;
  for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next)
    n += CountLayers(reinterpret_cast<BGPicNode*>(h));
  return n;
}

bool ShowsObject(uint32_t type) {
  switch (type) {
    case OBJ_BRUSH:
    case OBJ_ANIM:
    case OBJ_TEXTOBJECT:
    case OBJ_BRUSHPART:
    case OBJ_BGPICPART:
    case OBJ_VECTORPATH:
    case OBJ_VIDEO: return true;
    default: return false;
  }
}

// The object a layer shows now: a record of its library may have moved on
// to a copy of the object the layer was made with (an anim changed or
// freed under it), which its row names.
ObjectID ShownObjectId(const LayerNode* layer) {
  const LayerKindOps* ops = LayerRowOf(layer->type);
  if (ops == nullptr || ops->shownId == nullptr || layer->object == nullptr) return layer->shownId;
  const ObjectID id = ops->shownId(layer->object);
  return id.number == 0 && id.pointer == nullptr ? layer->shownId : id;
}

// The answer of the layer type's library; `refusal` when the type has no
// such attribute (or its kind's row does not answer it).
int AskLibrary(VmState* vm, LayerNode* layer, int attribute, bool typeHasIt, int refusal) {
  if (!typeHasIt) return refusal;
  const LayerKindOps* row = LayerRowOf(layer->type);
  if (row == nullptr || row->attribute == nullptr) return refusal;
  return row->attribute(vm, layer, attribute);
}

int LayerRow(VmState* vm, ObjectID, int attribute, int) {
  BGPicNode* picture = nullptr;
  if (int err = LayerPicture(&picture)) return err;
  int32_t position = 0;
  if (int err = GetLayerArg(vm, 2, picture, &position)) return err;
  LayerNode* layer = GetLayerByIndex(picture, position);
  if (layer == nullptr) return ERR_LAYERRANGE;
  if (attribute > ATTRPAUSED) return ERR_UNKNOWNATTR;
  // As set: the object's own image. As drawn: the image after the anchor and
  // the layer's transformation, in the picture's coordinates (image 2 would
  // add the display's scaling, which scripts never see).
  const LayerStateImage* image = layer->images.requested();
  const LayerStateImage* drawn = layer->images.transformed();
  const uint32_t type = layer->type;
  const bool text = type == OBJ_TEXTOUT || type == OBJ_PRINT;
  switch (attribute) {
    case ATTRXPOS: return Number(vm, image->requestedX);
    case ATTRYPOS: return Number(vm, image->requestedY);
    case ATTRWIDTH: return Number(vm, image->requestedWidth);
    case ATTRHEIGHT: return Number(vm, image->requestedHeight);
    case ATTRRAWXPOS: return Number(vm, drawn->drawnX);
    case ATTRRAWYPOS: return Number(vm, drawn->drawnY);
    case ATTRRAWWIDTH: return Number(vm, drawn->drawnWidth);
    case ATTRRAWHEIGHT: return Number(vm, drawn->drawnHeight);
    case ATTRLAYERS: return Number(vm, CountAllLayers());
    case ATTRTYPE: return Number(vm, type);
    case ATTRVISIBLE: return Number(vm, layer->hidden ? 0 : 1);
    case ATTRLAYERID:
    case ATTRZPOS: return Number(vm, position);
    case ATTRGROUP: VmPushString(vm, layer->group); return 1;
    case ATTRNUMFRAMES:
      return AskLibrary(vm, layer, attribute, type == OBJ_ANIM || type == OBJ_VIDEO, ERR_BADLAYERTYPE);
    case ATTRCURFRAME:
    case ATTRFRAMEDELAY: return AskLibrary(vm, layer, attribute, type == OBJ_ANIM, ERR_NOANMLAYER);
    case ATTRDURATION:
    case ATTRPOSITION:
    case ATTRFORMAT:
    case ATTRCANSEEK:
    case ATTRPLAYING:
    case ATTRPAUSED: return AskLibrary(vm, layer, attribute, type == OBJ_VIDEO, ERR_BADLAYERTYPE);
    case ATTRFONTASCENDER:
    case ATTRFONTDESCENDER:
    case ATTRFONTNAME:
    case ATTRFONTSIZE:
    case ATTRFONTSCALABLE:
    case ATTRFONTAA:
    case ATTRTEXT: return AskLibrary(vm, layer, attribute, text, ERR_NOTXTLAYER);
    case ATTRID:
      if (!ShowsObject(type)) return ERR_BADLAYERTYPE;
      return PushObjectID(vm, ShownObjectId(layer));
    default: return ERR_UNKNOWNATTR;
  }
}

}  // namespace

void InstallLayerAttributes() { SetAttributeRow(OBJ_LAYER, LayerRow); }
void RemoveLayerAttributes() { SetAttributeRow(OBJ_LAYER, nullptr); }

}  // namespace qz
