#include "graphics/layers/video_layer_control.h"

#include "base/error_codes.h"

namespace qz {

namespace {
// The video library installs it in its open and removes it in its free: the
// layers library only forwards to it, so it is not part of the layers' state.
VideoLayerControl g_control = nullptr;
}  // namespace

void SetVideoLayerControl(VideoLayerControl control) { g_control = control; }

int RunVideoLayerControl(VmState* state, LayerNode* layer, VideoLayerOp op) {
  return g_control ? g_control(state, layer, op) : ERR_UNIMPLCMD;
}

}  // namespace qz
