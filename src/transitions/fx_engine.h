// The engine's own operations shared by its files: drawing pieces,
// pushing frames, stepping, seeking and ending a transition.
#pragma once

#include <cstdint>

#include "transitions/fx_context.h"

namespace qz {

struct Bitmap;

// The bitmap direct drawing goes to: the composition of a layered display,
// else the display's screen bitmap.
Bitmap* FxFrameBitmap(FxContext* c);
// Realtime: the piece (layer coordinates, clipped) of the new image made
// visible in the layer's image, or hidden.
void FxShowPiece(FxContext* c, int32_t x, int32_t y, int32_t w, int32_t h, bool visible);
// Shows what the frame changed.
void FxPushFrame(FxContext* c);

// One frame: the target made visible, the routine in phase 1, the frame
// pushed unless catching up, the frame counted. The routine's error.
int FxStepFrame(FxContext* c, int32_t* done);
// Replays the transition to `frame` frames without showing them, then
// shows the layer (realtime transitions only). 0 or ERR_WRONGUSAGE.
int FxCatchUp(FxContext* c, int32_t frame);
// The end of a transition: the layer restored and left shown, hidden or
// removed, the picture shown whole.
void FxFinish(FxContext* c, bool completed);
// Frees the context and everything it holds, exactly once; a transition
// that did not finish leaves the display as it was before it.
void FxFreeContext(FxContext* c, bool completed);

}  // namespace qz
