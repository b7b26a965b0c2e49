// Argument helpers shared by the graphics libraries' command handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "base/object_id.h"
#include "engine/vm.h"
#include "runtime/arg_readers.h"
#include "runtime/object_registry.h"

namespace qz {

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
inline uint32_t ColourBits(double v) { return static_cast<uint32_t>(ScriptInt32(v)); }
inline uint32_t ColorArg(VmState* state, int index) { return ColourBits(VmCheckNumber(state, index)); }

// An optional boolean argument.
inline bool OptionalTruth(VmState* state, int index, bool fallback) {
  return VmGetTop(state) >= index ? ScriptTruth(state, index) : fallback;
}

// A size argument: a number or a percentage of the object's side; sizes no
// integer may hold become a size no bitmap may have (too large) or none at
// all (0 and below).
inline int32_t SizeArg(VmState* state, int index, int32_t side) {
  int fraction = 0;
  const double v = GetNumberOrPercent(state, index, side, true, &fraction);
  if (!(v < 0x7FFFFFFF)) return 0x7FFFFFFF;
  if (v <= 0) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace qz
