// Move lists: a script queues many layer changes (move, insert, hide,
// remove, next frame) in a list and applies them in one batch, whose
// changed rectangles are merged and refreshed once, so nothing flickers.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "runtime/library_module.h"

namespace qz {

struct VmState;

inline constexpr int32_t kMoveListCapacity = 512;

struct MoveEntry {
  uint32_t op;    // an object type code naming the operation
  ObjectID id;    // the object, or for UNDO the object whose layer goes
  int32_t layer;  // the layer position of the layer operations, the insert position of INSERTBRUSH
  int32_t x, y;
  int32_t extra;
  // The rectangle the entry changed, corners inclusive; flags instead of a
  // marker coordinate, so any coordinate can be a real one.
  int32_t x1, y1, x2, y2;
  bool hasRect;
  bool merged;
  bool done;
};

struct MoveList {
  ObjectHeader head;  // type OBJ_MOVELIST
  int32_t count;
  MoveEntry entries[kMoveListCapacity];
};

ObjectHeader** MoveListHead();
void FreeAllMoveLists();

// The merge of a batch's rectangles: each pair that overlaps (corners
// inclusive) becomes one, in one pass over the ordered pairs.
void MergeMoveRects(MoveEntry* entries, int32_t count);

extern const VmCommandEntry kMoveListCommands[];

}  // namespace qz
