// Sizing of tables ahead of a bulk registration.
#pragma once

#include "engine/vm.h"

namespace qz {

// Grow the hash part of the table at `index`, and the string table, once to
// hold `keys` more keys, so registering hundreds of names does not rehash
// the tables at every power of two on the way.
void VmReserveTable(VmState* state, int index, int keys);
void VmReserveStrings(VmState* state, int strings);
// The same for the registry's table of the libraries' constants, made here
// if no library registered one yet.
void VmReserveConstants(VmState* state, int keys);

struct VmTable;
void VmTableReserve(VmState* L, VmTable* t, int keys);

}  // namespace qz
