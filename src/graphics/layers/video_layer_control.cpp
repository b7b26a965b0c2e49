#include "graphics/layers/video_layer_control.h"

#include "base/error_codes.h"

namespace qz {

namespace {
VideoLayerControl g_control = nullptr;
}  // namespace

void SetVideoLayerControl(VideoLayerControl control) { g_control = control; }

int RunVideoLayerControl(VmState* state, LayerNode* layer, VideoLayerOp op) {
  return g_control ? g_control(state, layer, op) : ERR_UNIMPLCMD;
}

}  // namespace qz
