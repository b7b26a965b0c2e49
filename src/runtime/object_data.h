// Named values attached to objects: every object node's data word holds a
// list of items in insertion order, each a name and a registry reference of
// the value. Names compare case-insensitively in the applet's text mode.
// Whoever frees an object frees its list with it (FreeObjectData), which
// releases the references. Main thread only.
#pragma once

#include "engine/vm.h"

namespace qz {

struct ObjectDataItem;

// Stores the value at stack index `value` under `name`, replacing the value
// of an item of that name, else appending an item. 0 or ERR_MEM.
int SetObjectData(VmState* state, void** list, const char* name, int value);
// Pushes the value stored under `name`: 0, or ERR_FINDOBJECTDATA with the
// name as error detail (nothing pushed).
int PushObjectData(VmState* state, void* list, const char* name);
bool HaveObjectData(void* list, const char* name);
// Removes one item: 0, or ERR_FINDOBJECTDATA with the name as detail.
int RemoveObjectData(VmState* state, void** list, const char* name);
// Frees every item and releases its reference; the list is empty after.
void FreeObjectData(VmState* state, void** list);
// Copies every item of `source` into `target`: a name not there is appended
// with a new reference to the same value; one that is there is replaced only
// with `overwrite`. 0 or ERR_MEM (the items copied before stay).
int CopyObjectData(VmState* state, void* source, void** target, bool overwrite);

}  // namespace qz
