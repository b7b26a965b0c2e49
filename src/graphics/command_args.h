// Argument helpers shared by the graphics libraries' command handlers.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <cmath>
#include <cstdint>

#include "base/object_id.h"
#include "engine/vm.h"
#include "runtime/arg_readers.h"
#include "runtime/object_registry.h"

namespace qz {

// An object's ID argument: a number or an automatic ID.
inline ObjectID IdArg(VmState* state, int index) {
  ObjectID id{};
  GetObjectIDArg(&id, state, index);
  return id;
}

// A creating command's ID: a number, or nil for an automatic one (both
// halves 0).
inline ObjectID NewIdArg(VmState* state, int index) {
  ObjectID id{};
  if (VmType(state, index) != VM_TNIL) GetObjectIDArg(&id, state, index);
  return id;
}

inline bool IsAutomatic(ObjectID id) { return id.number == 0 && id.pointer == nullptr; }

// What a creating command answers: the new automatic ID when its ID
// argument at `index` was nil, else nothing.
inline int CreatedResult(VmState* state, int index, ObjectID id) {
  if (VmType(state, index) != VM_TNIL) return 0;
  return PushObjectID(state, id);
}

// A library whose commands live in several tables registers them as one:
// the parts (each ended by a null row) copied into `out` (room for
// `capacity` rows, the null row included).
inline void JoinCommandTables(std::initializer_list<const VmCommandEntry*> parts, VmCommandEntry* out,
                              std::size_t capacity) {
  std::size_t n = 0;
  for (const VmCommandEntry* part : parts)
    for (const VmCommandEntry* e = part; e->name != nullptr && n + 1 < capacity; ++e) out[n++] = *e;
  out[n] = VmCommandEntry{nullptr, nullptr};
}
// A script number as a 32-bit colour pattern (0xAARRGGBB): truncated and
// taken modulo 2^32, so negative numbers keep their bits.
inline uint32_t ColourBits(double v) {
  if (!std::isfinite(v)) return 0;
  const double m = std::fmod(std::trunc(v), 4294967296.0);
  return static_cast<uint32_t>(static_cast<int64_t>(m < 0 ? m + 4294967296.0 : m));
}
inline uint32_t ColorArg(VmState* state, int index) { return ColourBits(VmCheckNumber(state, index)); }

}  // namespace qz
