// Drawing into a layer's image (SelectLayer, and SelectMask or
// SelectAlphaChannel of a layer): the layer is first made drawable, so that
// drawing changes only pixels that are the layer's own, and when the
// drawing ends the layer is rebuilt and what changed is shown.
//
//   LayerDrawTarget t;
//   if (int err = PrepareLayerForDrawing(state, picture, position, frame, &t)) return err;
//   ... draw into t.object's planes (or t.set's) ...
//   FinishLayerDrawing(state, display, t.picture, t.layer);
#pragma once

#include <cstdint>

#include "base/object_id.h"

namespace qz {

struct BGPicNode;
struct Display;
struct LayerImageSet;
struct VmState;
struct LayerNode;

struct LayerDrawTarget {
  BGPicNode* picture = nullptr;
  LayerNode* layer = nullptr;      // the layer as it is after being made drawable
  ObjectHeader* object = nullptr;  // the brush or anim drawn into; null for a picture part
  LayerImageSet* set = nullptr;    // a picture part's own copy, drawn into in place
  int32_t width = 0, height = 0;   // of the set
};

// Makes layer `position` (from 1) of the picture drawable: a brush or brush
// part layer gets a copy of its brush unless it owns it, an anim layer gets
// its anim for itself (frame, from 1, is drawn into), a picture part layer
// is drawn into its own copy of the part, and any other layer with pixels
// of its own (text, shapes, paths) is rendered into a new brush and
// becomes a brush layer. 0, or ERR_LAYERRANGE, ERR_NOANMLAYER (a frame for
// another layer), ERR_MISSINGPARAMTR (an anim layer without a frame),
// ERR_VIDEOLAYER, ERR_RENDERADLAYER (an async draw job holds the layer),
// ERR_ANIMDISK, ERR_ANIMFRAME, ERR_HWBRUSH or the copy's error.
int PrepareLayerForDrawing(VmState* state, BGPicNode* picture, int32_t position, int32_t frame,
                           LayerDrawTarget* out);
// The planes of the layer's object were replaced while drawing (a mask
// made, an alpha plane dropped): the layer's own view of them follows.
void LayerPlanesReplaced(VmState* state, BGPicNode* picture, LayerNode* layer);
// Drawing ended: the layer (if it is still in the picture) is rebuilt from
// what was drawn, and on the display that shows the picture its area is
// drawn again.
void FinishLayerDrawing(VmState* state, Display* display, BGPicNode* picture, LayerNode* layer);

}  // namespace qz
