// The "system" library's debugging and error-control commands: debug
// output, assertions, script-raised errors, the error-handling mode, the
// script's error handler, the line-hook switch and ending the program.
#pragma once

#include "engine/vm.h"

namespace qz {

// Registers the commands (as globals and as the "system" command table) and
// installs the script error handler into the engine's host record.
// 0 or an error code.
int OpenSystemDebug(VmState* state);
// Releases the error handler reference (the system library's free-all).
void FreeSystemDebug(VmState* state);

// Fills the "system" rows of the player's open and free-all tables.
void InstallSystemLibrarySlots();

// Whether DisableLineHook switched the per-line event pass off.
bool LineHookDisabled();

// Calls the script's error handler for `code` in a protected call: 0 when
// it took the error, else the status of the call.
int RaiseScriptError(VmState* state, int code);

// The command table (for the tests and the error reporter).
extern const VmCommandEntry kSystemDebugCommands[];

}  // namespace qz
