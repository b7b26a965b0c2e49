// The layer commands that control the video a VIDEO layer shows; the video
// library fills them in when it opens.
#pragma once

#include "base/object_id.h"

namespace qz {

struct VmState;
struct qzLayer;

enum class VideoLayerOp { kPlay, kStop, kPause, kResume, kSeek, kVolume };

// Runs `op` on the video of `layer` (a VIDEO layer), reading its argument
// (position or volume) from argument 2. The video library's errors.
using VideoLayerControl = int (*)(VmState* state, qzLayer* layer, VideoLayerOp op);
void SetVideoLayerControl(VideoLayerControl control);
// ERR_UNIMPLCMD while no video library is open.
int RunVideoLayerControl(VmState* state, qzLayer* layer, VideoLayerOp op);

// InsertLayer of a video: a layer at stack position `position` (-1 the
// top, n the n-th from the bottom) showing the video's first frame at x, y,
// hidden when asked. The video library's errors.
using VideoLayerInsert = int (*)(VmState* state, ObjectID id, int position, int x, int y, bool hidden);
void SetVideoLayerInsert(VideoLayerInsert insert);
// ERR_UNIMPLCMD while no video library is open.
int RunVideoLayerInsert(VmState* state, ObjectID id, int position, int x, int y, bool hidden);

}  // namespace qz
