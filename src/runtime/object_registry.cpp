/*
 * Holds two linked lists in registration order, one of object types and one of command tables,
 * plus the counter that hands out ids to named types. A type entry stores the address of a
 * library's list head, not the nodes, so the objects stay the library's own. Searches, counts and
 * listings across types all run through WalkObjects, with a callback that returns true to stop.
 * FreeObjectRegistry puts everything back to the starting state, including the kinds kept in the
 * other registry.
 */
#include "runtime/object_registry.h"

#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_kind.h"

namespace qz {

namespace {

ObjectTypeEntry* g_types = nullptr;
std::uint32_t g_nextTypeId = kFirstNamedObjectType;
CommandTableRecord* g_commandTables = nullptr;

template <typename Record>
void AppendRecord(Record** head, Record* record) {
  while (*head) head = &(*head)->next;
  *head = record;
}

// Calls `visit` for every node of every registered list, in registration
// order and list order, until it returns true; returns that node.
template <typename Visit>
ObjectHeader* WalkObjects(Visit visit) {
  for (ObjectTypeEntry* entry = g_types; entry; entry = entry->next) {
    if (!entry->listHead) continue;
    // The head is read afresh on each walk, so objects added or removed since registration are
    // seen. A head variable must stay valid as long as its entry is registered.
    for (ObjectHeader* node = *entry->listHead; node; node = node->next) {
      if (visit(node)) return node;
    }
  }
  return nullptr;
}

const ObjectTypeEntry* FindNamedType(std::uint32_t typeId) {
  for (ObjectTypeEntry* entry = g_types; entry; entry = entry->next) {
    // Unnamed entries have no id of their own, so they are passed over.
    if (entry->name && entry->typeId == typeId) return entry;
  }
  return nullptr;
}

}  // namespace

int AddObjectType(ObjectHeader** listHead, const char* name, ObjectAttrGetter getter, std::uint32_t* idOut,
                  std::uint32_t flags) {
  // The owning pointer frees the entry if copying the name fails below. The entry's next is not
  // set here: the list's end relies on zeroed memory.
  MemPtr<ObjectTypeEntry> entry = MemAllocPtr<ObjectTypeEntry>(sizeof(ObjectTypeEntry), 1);
  if (!entry) return ERR_MEM;
  entry->listHead = listHead;
  if (name) {
    std::size_t length = std::strlen(name);
    MemPtr<char[]> copy = MemAllocPtr<char[]>(length + 1, 0);
    if (!copy) return ERR_MEM;
    std::memcpy(copy.get(), name, length + 1);
    entry->name = copy.release();
    // The counter moves only after the last allocation has succeeded, so a failed registration
    // uses up no id.
    entry->typeId = g_nextTypeId++;
    entry->getter = getter;
    entry->flags = flags;
    if (idOut) *idOut = entry->typeId;
  }
  AppendRecord(&g_types, entry.release());
  return 0;
}

int RegisterObjectType(ObjectHeader** listHead) {
  return AddObjectType(listHead, nullptr, nullptr, nullptr, 0);
}

int RegisterCommandTable(const VmCommandEntry* table, const char* library) {
  auto* record = static_cast<CommandTableRecord*>(MemAlloc(sizeof(CommandTableRecord), 1));
  if (!record) return ERR_MEM;
  record->table = table;
  if (library) {
    // Longer names are cut: of 70 characters the first 63 are kept. strncpy writes no terminator
    // when it cuts, hence the next line.
    std::strncpy(record->library, library, sizeof record->library - 1);
    record->library[sizeof record->library - 1] = '\0';
  }
  AppendRecord(&g_commandTables, record);
  return 0;
}

const CommandTableRecord* FirstCommandTable() { return g_commandTables; }

// Frees the entries, their name copies and the table records, but not the objects in the lists.
// Names from GetObjectTypeName and records from FirstCommandTable are invalid afterwards.
void FreeObjectRegistry() {
  while (g_types) {
    ObjectTypeEntry* entry = g_types;
    g_types = entry->next;
    MemFree(entry->name);
    MemFree(entry);
  }
  while (g_commandTables) {
    CommandTableRecord* record = g_commandTables;
    g_commandTables = record->next;
    MemFree(record);
  }
  g_nextTypeId = kFirstNamedObjectType;
  ForgetObjectKinds();
}

void GetObjectIDArg(ObjectID* id, VmState* state, int index) {
  if (VmType(state, index) == VM_TLIGHTUSERDATA) {
    *id = ObjectID{0, VmToUserdata(state, index)};
    return;
  }
  // Read as the engine's integer check reads a word, but a number no word
  // holds (NaN, infinities, beyond 2^32) names no object: it is refused.
  *id = ObjectID{static_cast<std::int32_t>(CheckWord32Arg(state, index)), nullptr};
}

int PushObjectList(VmState* state, std::uint32_t type) {
  int count = 0;
  WalkObjects([&](ObjectHeader* node) {
    if (node->type == type) {
      PushObjectID(state, ObjectIdOf(node));
      // The pushed ID lies above the table, which is therefore at -2. Three matching objects get
      // the keys 0, 1 and 2, and the result is 3.
      VmRawSetI(state, -2, count++);
    }
    // False keeps the walk going, since every match is wanted and not just the first.
    return false;
  });
  return count;
}

ObjectHeader* FindInObjectList(ObjectHeader* head, ObjectID id) {
  for (ObjectHeader* node = head; node; node = node->next) {
    if (ObjectIdOf(node) == id) return node;
  }
  return nullptr;
}

void AppendToObjectList(ObjectHeader** head, ObjectHeader* node) {
  node->next = nullptr;
  ObjectHeader** tail = head;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

// Walks the links rather than the nodes, so removing the first node updates the head itself. The
// removed node keeps its own next pointer.
void UnlinkFromObjectList(ObjectHeader** head, ObjectHeader* node) {
  for (ObjectHeader** link = head; *link; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      return;
    }
  }
}

int ObjectNotFound(ObjectID id, int numberedCode) {
  // An address would tell the script's author nothing, so neither detail nor argument is set for
  // an automatic ID.
  if (id.pointer != nullptr) return ERR_FINDARRAY;
  SetErrorArgIndex(id.number);
  // Room for the longest value, "-2147483648", which takes 12 bytes with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", id.number);
  SetErrorDetail(text);
  return numberedCode;
}

ObjectHeader* FindObjectEntry(std::uint32_t type, ObjectID id) {
  return WalkObjects([&](ObjectHeader* node) { return node->type == type && ObjectIdOf(node) == id; });
}

int FindTypeOfObject(const void* pointer) {
  // Objects with a numeric ID have a null ID pointer, so without this test null would match the
  // first of them.
  if (!pointer) return -1;
  ObjectHeader* node = WalkObjects([&](ObjectHeader* n) { return n->idPointer == pointer; });
  return node ? static_cast<int>(node->type) : -1;
}

int CountObjectsOfType(std::uint32_t type) {
  int count = 0;
  WalkObjects([&](ObjectHeader* node) {
    if (node->type == type) ++count;
    return false;
  });
  return count;
}

// Works from the id counter instead of the list: after three named types it stands at 62, and 62 -
// 59 gives 3. Unnamed entries take no id and so are not counted.
int CountObjectTypes() { return static_cast<int>(g_nextTypeId - kFirstNamedObjectType); }

const char* GetObjectTypeName(std::uint32_t typeId) {
  const ObjectTypeEntry* entry = FindNamedType(typeId);
  return entry ? entry->name : nullptr;
}

int CallTypeAttrGetter(VmState* state, std::uint32_t typeId, int attribute, void* out) {
  for (ObjectTypeEntry* entry = g_types; entry; entry = entry->next) {
    if (!entry->name || entry->typeId != typeId || !entry->getter) continue;
    // Reports success with `out` left as the caller set it.
    if (entry->flags != 0) return 0;
    return entry->getter(state, attribute, out);
  }
  return ERR_WRONGUSAGE;
}

}  // namespace qz
