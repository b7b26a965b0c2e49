// What the player knows of one kind of script object, in one place: its type
// code, its script name, where its objects are listed and how one is looked
// up (with the kind's own "not found" error). Each library registers the kinds it owns through its LibraryModule;
// everything else asks the registry instead of keeping its own per-type
// switch. Main thread only.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "base/object_types.h"
#include "runtime/arg_readers.h"

namespace qz {

struct VmState;
// How layers show a kind's objects (the graphics library's row); the
// registry only hands it on.
struct LayerKindOps;

struct ObjectKind {
  ObjectType type = OBJ_NONE;
  // The upper-case name scripts know the kind by ("BRUSH").
  const char* name = nullptr;
  // The error of a look-up that finds nothing (ERR_FINDBRUSH); the ID's
  // number goes with it as the error detail.
  int notFound = 0;
  // The head of the kind's object list, for kinds whose objects are listed
  // (the generic object commands walk it). Null: not listed.
  ObjectHeader** (*listHead)() = nullptr;
  // A look-up of the kind's own, where the list alone does not say (objects
  // reached also through another owner): the node or null. Null: the list
  // is searched.
  ObjectHeader* (*find)(ObjectID id) = nullptr;
  // How a layer, a transition or a move list gets the image of one of the
  // kind's objects, frees a record a layer owns, and holds the object (its
  // use counter). Null: layers cannot show the kind.
  const LayerKindOps* layer = nullptr;
};

// Records a kind; a later kind of the same type replaces it. Kinds are
// static descriptors: the registry keeps the pointer.
void RegisterObjectKind(const ObjectKind* kind);
// The kind registered for a type, or null.
const ObjectKind* FindObjectKind(std::uint32_t type);
// Forgets every kind (shutdown, tests).
void ForgetObjectKinds();
// Forgets the kind of one type (tests that stand in for a library).
void ForgetObjectKind(std::uint32_t type);

// Registers the script constants of the built-in type codes (BRUSH = 3 …)
// from the type table, for the library that gives scripts that vocabulary.
void RegisterObjectTypeConstants(VmState* state);

// The object of `kind` with this ID in *out: 0, or the kind's not-found
// error (ERR_FINDARRAY for an automatic ID) with *out null.
int LookUpObject(const ObjectKind& kind, ObjectID id, ObjectHeader** out);

// An object named by a script argument, or the error that stops the command.
template <typename T>
struct ObjectArgResult {
  T* object;
  int error;
};

// Reads argument `index` as an ID and looks it up as an object of `kind`.
// The error is returned, not raised, so the command hands it back as its
// own result (error handlers and error-as-value calls see it the same way):
//   auto [sample, err] = ObjectArg<SampleNode>(vm, 1, kSampleKind);
//   if (err) return err;
// T's record starts with its ObjectHeader.
template <typename T>
ObjectArgResult<T> ObjectArg(VmState* vm, int index, const ObjectKind& kind) {
  ObjectHeader* header = nullptr;
  const int error = LookUpObject(kind, IdArg(vm, index), &header);
  return {reinterpret_cast<T*>(header), error};
}

}  // namespace qz
