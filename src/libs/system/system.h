// The "system" library's C++ API: debug output and input, the switches of
// error handling and of the line hook, the last error and the error names,
// ending the program, and the applet's preferences file (system_prefs.h).
// What works on script values (printing a value, the script's error
// handler) is in system_script.h.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/library_module.h"

namespace qz {

extern const LibraryModule kSystemLibrary;

// Whether debug output and assertions are off (-NODEBUG).
bool DebugSilenced();
// Writes debug text to standard output (flushed with -FORCEFLUSH).
void WriteDebugText(const char* text, std::size_t size);
// Shows `prompt` and reads a line of standard input without its line end,
// in the applet's text mode. 0, ERR_MEM or ERR_TEXTCONVERT.
int ReadDebugLine(const char* prompt, std::string* line);
// The engine's call trace (DebugOutput).
void SetDebugOutput(bool on);

// Whether a command's error ends the program through the error report (on)
// or is only kept for GetLastError.
void SetExitOnError(bool on);
// The code of the last command error (0 none).
int LastError();
// The error's text as the error report shows it.
std::string ErrorName(int code);
// Asks the player to end with `status` (the process's exit status):
// returns ERR_USERABORT, the code that ends the run.
int EndProgram(int status);

// Whether DisableLineHook switched the per-line event pass off.
bool LineHookDisabled();
void SetLineHookDisabled(bool disabled);

}  // namespace qz
