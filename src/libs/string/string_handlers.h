// Command handlers of the string library that live outside
// string_commands.cpp, for its command table.
#pragma once

#include "engine/vm.h"

namespace qz {

int CmdPatternFindStr(VmState* state);
int CmdPatternFindStrShort(VmState* state);
int CmdPatternFindStrDirect(VmState* state);
int CmdPatternReplaceStr(VmState* state);

}  // namespace qz
