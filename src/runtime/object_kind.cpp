/*
 * Maps built-in type codes to kind descriptors through an array indexed by the code, and looks
 * objects up by way of a descriptor. The array holds borrowed pointers, so a descriptor must
 * outlive its registration.
 */
#include "runtime/object_kind.h"

#include "base/object_type_constants.h"
#include "engine/vm.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// Kinds by their built-in type code; plug-in types are named types of the
// object registry and have no descriptor here.
const ObjectKind* g_kinds[OBJ_FIRST_NAMED] = {};

}  // namespace

void RegisterObjectKind(const ObjectKind* kind) {
  // Null, OBJ_NONE and codes from OBJ_FIRST_NAMED up are ignored without an error, which also
  // keeps the index inside the array.
  if (kind != nullptr && kind->type > OBJ_NONE && kind->type < OBJ_FIRST_NAMED) g_kinds[kind->type] = kind;
}

const ObjectKind* FindObjectKind(std::uint32_t type) {
  return type < OBJ_FIRST_NAMED ? g_kinds[type] : nullptr;
}

void ForgetObjectKinds() {
  for (const ObjectKind*& kind : g_kinds) kind = nullptr;
}

void ForgetObjectKind(std::uint32_t type) {
  if (type < OBJ_FIRST_NAMED) g_kinds[type] = nullptr;
}

void RegisterObjectTypeConstants(VmState* state) {
  for (const ObjectTypeConstant& c : ScriptObjectTypeConstants()) {
    const VmConstantEntry row[] = {{c.name, nullptr, static_cast<double>(c.type)}, {nullptr, nullptr, 0}};
    VmRegisterConstants(state, row, 0);
  }
}

int LookUpObject(const ObjectKind& kind, ObjectID id, ObjectHeader** out) {
  // The kind's own look-up wins even when it has a list too; a kind with neither finds nothing.
  if (kind.find != nullptr)
    *out = kind.find(id);
  else
    *out = kind.listHead != nullptr ? FindInObjectList(*kind.listHead(), id) : nullptr;
  return *out != nullptr ? 0 : ObjectNotFound(id, kind.notFound);
}

}  // namespace qz
