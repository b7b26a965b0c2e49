// The "system" library's C++ API: debug output and input, the switches of
// error handling and of the line hook, the last error and the error names,
// ending the program, and the applet's preferences file.
// What works on script values (printing a value, the script's error
// handler) is in system_script.h.
#pragma once

#include <cstddef>
#include <string>

#include "engine/vm.h"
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

// ---- the applet's preferences file ------------------------------------------
// "PRFS" and one table stream, named after the applet's identifier in the
// per-user preferences folder (HOME/.quazelite-kit/preferences). LoadPrefs,
// SavePrefs and DeletePrefs reach it, and so do the displays that remember
// their placement.

// The file's path for `identifier` in `folder`: 0, or ERR_WRONGUSAGE for an
// identifier that is empty, absolute, or holds "/" or ".." (it must name a
// file inside the folder).
int PrefsFilePath(const char* folder, const char* identifier, std::string* path);

// Reads the preferences file of the running applet. With `into` 0 the
// table is left on the stack; otherwise its pairs are stored into the table
// at stack index `into` and the stack is left as it was. 0, or
// ERR_WRONGUSAGE (no usable identifier), ERR_READFILE (no file; the path as
// detail), ERR_READ (short read), ERR_FILEFORMAT (no "PRFS"), or the table
// reader's error (nothing pushed).
int ReadPrefsFile(VmState* state, int into);

// Writes "PRFS" and the table at stack index `table` as the preferences
// file. The file is written beside the old one and renamed over it, so a
// failure leaves the old file as it was. 0, ERR_WRONGUSAGE, ERR_WRITEFILE
// (path as detail), ERR_WRITE, or the table writer's error.
int WritePrefsFile(VmState* state, int table);

// Deletes the preferences file; a missing file is no error. 0 or
// ERR_WRONGUSAGE.
int DeletePrefsFile();

}  // namespace qz
