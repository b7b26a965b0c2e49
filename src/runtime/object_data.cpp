/*
 * Keeps script values alive under names by storing each in the VM registry and only its reference
 * in a singly linked list. The caller owns the list head as a void pointer, null when empty, and
 * FindSlot does the searching for every lookup, insert and removal. Setting and copying both use
 * Rebind for a name already listed and Append for a new one.
 */
#include "runtime/object_data.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm_host.h"
#include "runtime/errors.h"

namespace qz {

struct ObjectDataItem {
  ObjectDataItem* next;
  int ref;
  // The struct's size already counts this one byte, which covers the terminator, so an item needs
  // only strlen more bytes.
  char name[1];  // the name's text, allocated to its length
};

namespace {

// Returns the link that leads to the match, or the null link at the list's end, so callers insert
// and unlink without a special case for the head.
ObjectDataItem** FindSlot(void** list, const char* name) {
  auto** slot = reinterpret_cast<ObjectDataItem**>(list);
  while (*slot != nullptr && VmGetHost().caseCompare((*slot)->name, name) != 0) slot = &(*slot)->next;
  return slot;
}

ObjectDataItem* Find(void* list, const char* name) {
  void* head = list;
  return *FindSlot(&head, name);
}

int Missing(const char* name) {
  SetErrorDetail(name);
  return ERR_FINDOBJECTDATA;
}

// Replaces the item's reference by one to the value at `value`.
void Rebind(VmState* state, ObjectDataItem* item, int value) {
  VmPushValue(state, value);
  int ref = VmRef(state, VM_REGISTRYINDEX);
  // Released last: if taking the new reference raises, the item still holds its old one.
  VmUnref(state, VM_REGISTRYINDEX, item->ref);
  item->ref = ref;
}

int Append(VmState* state, void** list, const char* name, int value) {
  std::size_t length = std::strlen(name);
  // Held until listed: taking the registry slot may raise when the
  // registry cannot grow, and the item must not outlive that.
  auto item = MemAllocPtr<ObjectDataItem>(sizeof(ObjectDataItem) + length, 1);
  if (!item) return ERR_MEM;
  std::memcpy(item->name, name, length + 1);
  VmPushValue(state, value);
  item->ref = VmRef(state, VM_REGISTRYINDEX);
  *FindSlot(list, name) = item.release();  // the slot after the last item: no item has this name
  return 0;
}

}  // namespace

int SetObjectData(VmState* state, void** list, const char* name, int value) {
  // Makes a relative index absolute: with 5 values on the stack, -2 becomes 4. Indices at or below
  // VM_REGISTRYINDEX pass unchanged.
  if (value < 0 && value > VM_REGISTRYINDEX) value = VmGetTop(state) + value + 1;
  if (ObjectDataItem* item = Find(*list, name)) {
    Rebind(state, item, value);
    return 0;
  }
  return Append(state, list, name, value);
}

int PushObjectData(VmState* state, void* list, const char* name) {
  ObjectDataItem* item = Find(list, name);
  if (item == nullptr) return Missing(name);
  VmRawGetI(state, VM_REGISTRYINDEX, item->ref);
  return 0;
}

bool HaveObjectData(void* list, const char* name) { return Find(list, name) != nullptr; }

int RemoveObjectData(VmState* state, void** list, const char* name) {
  ObjectDataItem** slot = FindSlot(list, name);
  ObjectDataItem* item = *slot;
  if (item == nullptr) return Missing(name);
  *slot = item->next;
  VmUnref(state, VM_REGISTRYINDEX, item->ref);
  MemFree(item);
  return 0;
}

void FreeObjectData(VmState* state, void** list) {
  auto* item = static_cast<ObjectDataItem*>(*list);
  *list = nullptr;
  while (item != nullptr) {
    ObjectDataItem* next = item->next;
    // Without a state only the memory is freed; the registry is not touched.
    if (state != nullptr) VmUnref(state, VM_REGISTRYINDEX, item->ref);
    MemFree(item);
    item = next;
  }
}

int CopyObjectData(VmState* state, void* source, void** target, bool overwrite) {
  for (auto* item = static_cast<ObjectDataItem*>(source); item != nullptr; item = item->next) {
    ObjectDataItem* there = Find(*target, item->name);
    if (there != nullptr && !overwrite) continue;
    VmRawGetI(state, VM_REGISTRYINDEX, item->ref);
    int code = there != nullptr ? (Rebind(state, there, -1), 0) : Append(state, target, item->name, -1);
    // Pops the value before the code is checked, so the stack is level on failure too.
    VmSetTop(state, -2);
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace qz
