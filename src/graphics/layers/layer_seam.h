// The one seam between the graphics objects and the layer stacks of the
// background pictures. Until the layer core fills it, no layer shows
// anything: every question answers "none".
#pragma once

#include <cstdint>

#include "base/object_id.h"

namespace qz {

struct LayerSeam {
  // 1 when some layer of some background picture shows the object (a brush
  // also as a brush part).
  int (*showsObject)(uint32_t type, ObjectID id);
  // Points every layer that shows the object at `record` with ID number 0,
  // so the ID is free for a new object while they keep showing it; 1 when
  // any layer matched.
  int (*detachObject)(uint32_t type, ObjectID id, void* record);
  // Points every layer that shows the object at the copy `copyId`.
  void (*retargetObject)(uint32_t type, ObjectID id, ObjectID copyId);
};

const LayerSeam& Layers();
// Installs the layer core's filling; null restores the empty one.
void SetLayerSeam(const LayerSeam* seam);

}  // namespace qz
