// The engine's own operations shared by its files: drawing pieces,
// pushing frames, stepping, seeking and ending a transition.
#pragma once

#include <cstdint>

#include "transitions/fx_context.h"

namespace qz {

struct Bitmap;
struct Display;
struct LayerNode;

// The bitmap direct drawing goes to: the composition of a layered display,
// else the display's screen bitmap.
Bitmap* FxFrameBitmap(FxContext* c);
// Realtime: the piece (layer coordinates, clipped) of the new image made
// visible in the layer's image, or hidden.
void FxShowPiece(FxContext* c, int32_t x, int32_t y, int32_t w, int32_t h, bool visible);
// Shows what the frame changed.
void FxPushFrame(FxContext* c);

// Effects that keep the new image's own mask or alpha when drawn directly
// (they compose it over the old image themselves).
bool FxKeepsTransparency(int32_t effect);
// Effects that need the old image (in realtime mode or not).
bool FxNeedsOldImage(int32_t effect, bool realtime);
// Effects that draw the state of any frame at once in phase 2; the others
// are replayed frame by frame.
bool FxSeeksDirectly(int32_t effect);
// Effects that move the target about the display (a layer itself).
bool FxMovesObject(int32_t effect);
// Effects that fade a layer through its alpha channel.
bool FxFades(int32_t effect);
// Effects whose reversed form runs only in a layer's own image.
bool FxReversesInRealtime(int32_t effect);
// The old image: a W x H copy of what the rectangle shows now (of the old
// screen for a picture switch). 0 or ERR_BITMAP.
int FxGrabOldImage(FxContext* c);

// The rectangle of the layered display composed with the target layer
// hidden or shown, copied out into a new bitmap of the rectangle's size
// (outside the display: black). 0 or ERR_BITMAP.
int FxComposeRect(FxContext* c, bool layerShown, Bitmap** out);
// The display's scaling engine is on.
bool FxDisplayScaled(const Display* display);

// The layer shows a shadow, a border or filters, which the compositor
// makes from its image.
bool FxLayerHasEffects(const LayerNode* layer);
// Realtime, a layer with effects, after `frame` was drawn: what the
// compositor made of its image before is dropped, so it makes them again
// from what the layer shows now, and (unless told not to) the shadow and
// border fade in with the transition's progress, frame / count, or with
// the fading effects' level.
void FxRefreshLayerEffects(FxContext* c, int32_t frame);

// A layer shown against a substitute picture: bit 1 composes the old image
// again when something was drawn into the picture the layer lies on (and
// lays the layer over it again where it was laid over the old one), bit 2
// composes the new image from the substitute picture's rectangle when
// something was drawn into that picture; each clears its picture's flag.
// *redone says which images were made again. 0 or an allocation error.
int FxFinalRefresh(FxContext* c, int32_t bits, int32_t* redone);
// Realtime: the rectangle follows the layer to where the script moved it
// (its drawing state's drawn position).
void FxFollowMovedLayer(FxContext* c);
// One frame: the target made visible, the routine in phase 1, the frame
// pushed unless catching up, the frame counted. The routine's error.
int FxStepFrame(FxContext* c, int32_t* done);
// Brings the transition to the state after `frame` frames without showing
// them on the way, then shows it: the effects that seek directly draw that
// state at once (also when drawn directly), the others are replayed from
// the start (realtime transitions only). 0, the routine's error or
// ERR_WRONGUSAGE.
int FxCatchUp(FxContext* c, int32_t frame);
// The end of a transition: the layer restored and left shown, hidden or
// removed, the picture shown whole.
void FxFinish(FxContext* c, bool completed);
// Frees the context and everything it holds, exactly once; a transition
// that did not finish leaves the display as it was before it.
void FxFreeContext(FxContext* c, bool completed);

}  // namespace qz
