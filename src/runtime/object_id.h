// The identifier scripts use for every object: a number chosen by the
// script, or (an automatic ID) the object node's own address handed to the
// script as a light userdata. Exactly one half is non-zero in practice; a
// numeric ID has pointer nullptr, an automatic one number 0.
#pragma once

#include <cstdint>

namespace qz {

struct ObjectID {
  std::int32_t number;
  void* pointer;

  friend bool operator==(const ObjectID&, const ObjectID&) = default;
};

}  // namespace qz
