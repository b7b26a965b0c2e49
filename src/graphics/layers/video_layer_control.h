// The layer commands that control the video a VIDEO layer shows; the video
// library fills them in when it opens.
#pragma once

#include "base/object_id.h"

namespace qz {

struct VmState;
struct LayerNode;

enum class VideoLayerOp { kPlay, kStop, kPause, kResume, kSeek, kVolume };

// Runs `op` on the video of `layer` (a VIDEO layer), reading its argument
// (position or volume) from argument 2. The video library's errors.
using VideoLayerControl = int (*)(VmState* state, LayerNode* layer, VideoLayerOp op);
void SetVideoLayerControl(VideoLayerControl control);
// ERR_UNIMPLCMD while no video library is open.
int RunVideoLayerControl(VmState* state, LayerNode* layer, VideoLayerOp op);

}  // namespace qz
