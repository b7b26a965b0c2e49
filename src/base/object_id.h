// The identifier scripts use for every object, and the header every object
// node begins with.
#pragma once

#include <cstdint>

namespace qz {

// A number chosen by the script, or (an automatic ID) the object node's own
// address handed to the script as a light userdata. Exactly one half is
// non-zero in practice; a numeric ID has pointer nullptr, an automatic one
// number 0.
struct ObjectID {
  std::int32_t number;
  void* pointer;

  friend bool operator==(const ObjectID&, const ObjectID&) = default;
};

// The first fields of every object node of every library, in this order.
struct ObjectHeader {
  std::uint32_t type;  // an ObjectType code, or a type registered at run time
  std::int32_t idNumber;
  void* idPointer;     // the node's own address for an automatic ID
  void* data;          // the library's own word (the named-value list)
  ObjectHeader* next;  // next node of the same list
};

inline ObjectID ObjectIdOf(const ObjectHeader* header) { return {header->idNumber, header->idPointer}; }

}  // namespace qz
