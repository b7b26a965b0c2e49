/*
 * Holds two function pointers, both null at the start, and passes video layer commands on through
 * them. Setting a pointer back to null makes its Run function return ERR_UNIMPLCMD again.
 */
#include "graphics/video_layer_control.h"

#include "base/error_codes.h"

namespace qz {

namespace {
VideoLayerControl g_control = nullptr;
VideoLayerInsert g_insert = nullptr;
}  // namespace

void SetVideoLayerControl(VideoLayerControl control) { g_control = control; }

int RunVideoLayerControl(VmState* state, qzLayer* layer, VideoLayerOp op) {
  return g_control ? g_control(state, layer, op) : ERR_UNIMPLCMD;
}

void SetVideoLayerInsert(VideoLayerInsert insert) { g_insert = insert; }

int RunVideoLayerInsert(VmState* state, ObjectID id, int position, int x, int y, bool hidden) {
  return g_insert ? g_insert(state, id, position, x, y, hidden) : ERR_UNIMPLCMD;
}

}  // namespace qz
