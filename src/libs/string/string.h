// The "string" library's C++ API: the text of any script value (ToString,
// also used by debug printing), the plain search, the expression evaluator
// and the formatter. The pattern matcher is string_pattern.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/vm.h"
#include "runtime/library_module.h"

namespace qz {

extern const LibraryModule kStringLibrary;

// The encoding string commands use when a script gives none: the text
// state's string-encoding word, which starts as the text mode.
int DefaultStringEncoding();

// Pushes the text of the value at `index`: its "__tostring" metamethod's
// result when it has one, else "Nil", "true"/"false", the number in the
// engine's number format, the string itself, or "Table: 0x...",
// "Function: 0x...", "UserData: 0x...", "Thread: 0x...". 0, or the code
// of a failed metamethod call (then nothing is pushed).
int PushValueText(VmState* state, int index);

}  // namespace qz
