// The system library's work on script values: printing a value as debug
// text, the script's error handler, and the library's state with its set-up
// and free.
#pragma once

#include "engine/vm.h"
#include "libs/system/system_state.h"

namespace qz {

// The "ERR_" constants: every numbered error code under its name.
extern const VmConstantEntry kErrorConstants[];

// Installs the script error handler into the engine's host record.
void InitSystemState(VmState* state);
// Releases the error handler's reference and resets the state.
void FreeSystemState(VmState* state);

// Writes the text of the value at `index`: the script's "tostring" when it
// exists, else the engine's own conversion.
void WriteDebugValue(VmState* state, int index);

// Makes the function at `index` the script's error handler; anything else
// removes it.
void SetScriptErrorHandler(VmState* state, int index);
// Calls the script's error handler for `code` in a protected call: 0 when
// it took the error, else the status of the call.
int RaiseScriptError(VmState* state, int code);

}  // namespace qz
