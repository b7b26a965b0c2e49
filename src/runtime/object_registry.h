// The registry of object types: every script library registers the heads of
// its object lists at open time, and every object node begins with
// ObjectHeader, so the generic object commands (counting, listing, type
// queries, attributes of plug-in types) and the error reporter reach all
// objects without knowing the libraries. Main thread only.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "base/object_types.h"

namespace qz {

struct VmState;
struct VmCommandEntry;

// The attribute getter of a named (plug-in) type: (state, attribute, out)
// -> error code.
using ObjectAttrGetter = int (*)(VmState* state, int attribute, void* out);

inline constexpr std::uint32_t kFirstNamedObjectType = OBJ_FIRST_NAMED;

struct ObjectTypeEntry {
  ObjectTypeEntry* next;
  char* name;            // own copy; nullptr for an unnamed entry
  std::uint32_t typeId;  // 0 for an unnamed entry
  std::uint32_t flags;
  ObjectAttrGetter getter;
  ObjectHeader** listHead;  // address of the head pointer of the type's list
};

struct CommandTableRecord {
  CommandTableRecord* next;
  const VmCommandEntry* table;
  char library[64];  // at most 63 characters
};

// Appends an entry. Without a name only the list head is recorded (no id
// is taken); with a name, the name is copied and the next id (from 59) is
// taken and stored in *idOut when given. 0 or ERR_MEM.
int AddObjectType(ObjectHeader** listHead, const char* name, ObjectAttrGetter getter, std::uint32_t* idOut,
                  std::uint32_t flags);
// AddObjectType without name, getter or flags. 0 or ERR_MEM.
int RegisterObjectType(ObjectHeader** listHead);
// Records a library's command table for the error reporter. 0 or ERR_MEM.
int RegisterCommandTable(const VmCommandEntry* table, const char* library);
// The registered command tables, oldest first.
const CommandTableRecord* FirstCommandTable();
// Frees every entry and record and restarts the id counter (shutdown).
void FreeObjectRegistry();

// Reads argument `index`: a light userdata gives {0, pointer}, anything else
// is read as a number (the engine raises its error for a non-number) and
// gives {number, nullptr}.
void GetObjectIDArg(ObjectID* id, VmState* state, int index);
// Fills the table on the top of the stack with index -> ID (from 0) for every
// object of `type` (pushed by PushObjectID of the argument readers); returns
// the count.
int PushObjectList(VmState* state, std::uint32_t type);

// ---- One object list ---------------------------------------------------------

// The node of the list with both ID halves, or nullptr.
ObjectHeader* FindInObjectList(ObjectHeader* head, ObjectID id);
// Puts a node at the tail of the list.
void AppendToObjectList(ObjectHeader** head, ObjectHeader* node);
// Takes a node out of the list (no change when it is not in it).
void UnlinkFromObjectList(ObjectHeader** head, ObjectHeader* node);
// The error of a failed look-up: ERR_FINDARRAY for an automatic ID, else
// `numberedCode` with the number as error detail and argument.
int ObjectNotFound(ObjectID id, int numberedCode);

// The first node of any registered list with this type and both ID halves.
ObjectHeader* FindObjectEntry(std::uint32_t type, ObjectID id);
// The type of the first node whose ID pointer is `pointer`; -1 for nullptr
// or no match.
int FindTypeOfObject(const void* pointer);
int CountObjectsOfType(std::uint32_t type);
// The number of named types registered.
int CountObjectTypes();
// The name of the named type `typeId`, or nullptr.
const char* GetObjectTypeName(std::uint32_t typeId);
// ERR_WRONGUSAGE when no named type with that id has a getter; 0 when the
// type's flags are not 0 (the getter is not called); else the getter's
// result.
int CallTypeAttrGetter(VmState* state, std::uint32_t typeId, int attribute, void* out);

}  // namespace qz
