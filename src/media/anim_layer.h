// What an anim layer keeps: its own copy of the frame it shows.
#pragma once

#include "graphics/graphics.h"
#include "media/anim.h"

namespace qz {

struct AnimLayerFrame {
  LibraryImage image;
};

// A record taking over the planes (they are cleared). 0 or ERR_MEM (the
// planes are then freed).
int NewAnimLayerFrame(AnimFramePlanes* planes, AnimLayerFrame** out);
void FreeAnimLayerFrame(AnimLayerFrame* record);

}  // namespace qz
