// The host function tables handed to every plug-in's InitPlugin: the base
// table with the API version pair and the sixteen tables T0-T15. The tables
// are constant and live as long as the program.
#pragma once

#include "plugins/include/quazelite_plugin.h"

#include <cstddef>

namespace qz {

const QzHostBaseTable* HostBaseTable();
// Where T9 takes the built-in TrueType faces from (the text library's
// BuiltinFaceBytes); set before the first plug-in loads.
void SetBuiltinFaceSource(const unsigned char* (*faces)(int index, std::size_t* size));

// T8, the script engine (host_engine_table.cpp).
extern const QzEngineTable kEngineTable;

}  // namespace qz
