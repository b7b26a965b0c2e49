// The entry table that describes a file or directory to scripts: "type",
// "size" (files only), "flags", "time" and "lastaccesstime".
#pragma once

#include "engine/vm.h"
#include "platform/linux/files.h"

namespace qz {

// The FILEATTR_ protection bits of an examination's flags.
std::uint32_t ScriptProtectionFlags(std::uint32_t flags);
// Sets the entry fields of the table on the top of the stack.
void SetEntryFields(VmState* state, const FileInfoBlock& block);

}  // namespace qz
