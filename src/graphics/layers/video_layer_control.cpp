/*
 * Forwards a layer's video command to the control handler in the OBJ_VIDEO row.
 */
#include "graphics/layers/video_layer_control.h"

#include "base/error_codes.h"
#include "base/object_types.h"
#include "graphics/graphics.h"

namespace qz {

int RunVideoLayerControl(VmState* state, LayerNode* layer, VideoLayerOp op) {
  const LayerKindOps* ops = LayerKindOf(OBJ_VIDEO);
  // A row that exists but has no control handler also gives ERR_UNIMPLCMD.
  return ops != nullptr && ops->control != nullptr ? ops->control(state, layer, op) : ERR_UNIMPLCMD;
}

}  // namespace qz
