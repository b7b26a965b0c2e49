// The anim library's one state record, shared by its files.
#pragma once

#include "base/object_id.h"

namespace qz {

struct AnimLayerFrame;

struct AnimLibState {
  ObjectHeader* anims = nullptr;    // emptied by the library's free
  ObjectHeader* streams = nullptr;  // the anim streams; emptied by the free
  // Every live anim layer record: the layers free them, so they may outlive
  // the library's free.
  AnimLayerFrame* layerFrames = nullptr;
};
AnimLibState& AnimLib();

}  // namespace qz
