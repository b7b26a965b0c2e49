// The layer commands that control the video a VIDEO layer shows, through
// the video kind's layer row (LayerKindOps::control).
#pragma once

#include "base/object_id.h"

namespace qz {

struct VmState;
struct LayerNode;

enum class VideoLayerOp { kPlay, kStop, kPause, kResume, kSeek, kVolume };

// Runs `op` on the video of `layer` (a VIDEO layer), reading its argument
// (position or volume) from argument 2: the video library's errors, or
// ERR_UNIMPLCMD while it registered no video kind.
int RunVideoLayerControl(VmState* state, LayerNode* layer, VideoLayerOp op);

}  // namespace qz
