/*
 * Turns the result of a file examination into the table fields scripts read, shared by the
 * directory commands and by FileAttributes.
 */
#include "libs/dos/dos_entry_table.h"

#include <ctime>
#include <string>

#include "base/date_text.h"
#include "runtime/arg_readers.h"

namespace qz {

// Keeps the low 16 bits: 0x10003 becomes 3.
std::uint32_t ScriptProtectionFlags(std::uint32_t flags) { return flags & 0xFFFFu; }

void SetEntryFields(VmState* state, const FileInfoBlock& block) {
  SetTableFieldInt(state, "type", block.kind == 1 ? 1 : 0);
  if (block.kind != 1) SetTableFieldDouble(state, "size", static_cast<double>(block.size));
  SetTableFieldUInt(state, "flags", ScriptProtectionFlags(block.flags));
  // Slot 1 holds the modification time and slot 0 the access time.
  const std::string modified = DateStringFromTime(static_cast<std::time_t>(block.times[1]), false);
  const std::string accessed = DateStringFromTime(static_cast<std::time_t>(block.times[0]), false);
  SetTableFieldString(state, "time", modified.c_str());
  SetTableFieldString(state, "lastaccesstime", accessed.c_str());
}

}  // namespace qz
