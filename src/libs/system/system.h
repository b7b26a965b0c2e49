// The "system" library: debug output, assertions, script-raised errors, the
// error-handling mode, the script's error handler, the line-hook switch,
// ending the program, and the applet's preferences (system_prefs.h).
#pragma once

#include <cstddef>
#include <string>

#include "engine/vm.h"
#include "runtime/library_module.h"

namespace qz {

extern const LibraryModule kSystemLibrary;

// The library's state: the script's error handler and the line-hook switch.
struct SystemState {
  int errorHandlerRef = -1;  // registry reference of RaiseOnError's function
  bool lineHookDisabled = false;
};
// Installs the script error handler into the engine's host record and
// GetLastError's handler into the runtime.
void InitSystemState(VmState* state);
// Releases the error handler's reference and resets the state.
void FreeSystemState(VmState* state);

// Whether debug output and assertions are off (-NODEBUG).
bool DebugSilenced();
// Writes debug text to standard output (flushed with -FORCEFLUSH).
void WriteDebugText(const char* text, std::size_t size);
// Writes the text of the value at `index`: the script's "tostring" when it
// exists, else the engine's own conversion.
void WriteDebugValue(VmState* state, int index);
// Shows `prompt` and reads a line of standard input without its line end,
// in the applet's text mode. 0, ERR_MEM or ERR_TEXTCONVERT.
int ReadDebugLine(const char* prompt, std::string* line);

// Makes the function at `index` the script's error handler; anything else
// removes it.
void SetScriptErrorHandler(VmState* state, int index);
// Calls the script's error handler for `code` in a protected call: 0 when
// it took the error, else the status of the call.
int RaiseScriptError(VmState* state, int code);

// Whether DisableLineHook switched the per-line event pass off.
bool LineHookDisabled();
void SetLineHookDisabled(bool disabled);

}  // namespace qz
