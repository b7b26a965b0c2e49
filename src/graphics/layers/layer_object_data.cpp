// The object data of layers: a layer is named by its position or its name
// on the current background picture, and keeps its data in its own record,
// which follows it when it moves in the stack or is rebuilt.
#include "base/error_codes.h"
#include "engine/vm.h"
#include "graphics/layers/layer.h"
#include "runtime/library_services.h"
#include "scene/display_list.h"

namespace qz {

namespace {

int LayerDataList(VmState* state, int index, void*** list) {
  const Display* d = CurrentDisplay();
  if (d == nullptr || !d->layersOn) return ERR_NOLAYERS;
  BGPicNode* picture = CurrentLayerPicture();
  if (picture == nullptr) return ERR_NOLAYERS;
  int32_t position = 0;
  if (const int err = GetLayerArg(state, index, picture, &position))
    return err == ERR_FINDLAYER ? ERR_LAYERRANGE : err;
  LayerNode* layer = GetLayerByIndex(picture, position);
  if (layer == nullptr) return ERR_LAYERRANGE;
  *list = &layer->data;
  return 0;
}

}  // namespace

const LayerDataService kLayerDataService{LayerDataList};

}  // namespace qz
