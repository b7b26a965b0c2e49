// The script names of the built-in object type codes ("#BRUSH" = 3), in one
// table beside the codes themselves, so no library types the numbers again.
#pragma once

#include <span>

#include "base/object_types.h"

namespace qz {

// A type code as scripts name it; a code may have two names (SHAPE and
// MASK), and the collision modes have theirs here only.
struct ObjectTypeConstant {
  const char* name;
  ObjectType type;
};
// The type codes the graphics vocabulary gives scripts, in the order they
// have always been registered.
std::span<const ObjectTypeConstant> ScriptObjectTypeConstants();

}  // namespace qz
