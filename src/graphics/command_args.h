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

}  // namespace qz
