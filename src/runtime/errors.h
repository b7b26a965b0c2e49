// Argument checks and error reporting: the process-wide error detail and
// argument index that fill the "%s" and "%d" of a message, the code-to-text
// lookup, custom error codes registered by scripts, the context of the
// failing command and the layout of the message that ends a run.
#pragma once

#include <cstddef>

#include "base/safe_format.h"
#include "engine/vm.h"

namespace qz {

constexpr std::size_t kErrorDetailSize = 1024;
constexpr std::size_t kErrorMessageSize = 1024;

// Raises ERR_TOOMANYARGS, ERR_MISSINGPARAMTR or ERR_OLDAPPLET (with the
// required version as detail) unless the running command's argument count
// lies in [min, max] and the applet is new enough. max 0 with min > 0, or a
// negative max, sets no upper bound; a requiredMajor of 0 skips the version
// check. Returns only when the call is acceptable.
void CheckArgCount(VmState* state, int min, int max, int requiredMajor, int requiredMinor);

// Copies at most 1023 characters of `text` (nullptr clears it).
void SetErrorDetail(const char* text);
const char* GetErrorDetail();
void SetErrorArgIndex(int index);
int GetErrorArgIndex();

// The message of an error code in `buffer` (never more than `size` bytes).
char* GetErrorText(int code, char* buffer, std::size_t size);

// Registers a script's own error text: the new code (1607, 1608, ...) or
// ERR_MEM.
int AddCustomError(const char* text);
// Forgets every custom error (shutdown).
void FreeCustomErrors();

// The running command or function (128 bytes, "----" when unknown), the
// script's source name and the current line (-1 when unknown).
struct ErrorContext {
  char name[128];
  char source[1024];
  int line;
};
ErrorContext& GetErrorContext();
void ClearErrorContext();
void FindErrorContext(VmState* state);
// The line at which the engine raised the last error (-1 in a native function).
void SetErrorLine(int line);
int GetErrorLine();

// Native function names are reported in the spelling of the command tables
// registered with the object registry (a name no table holds is used as it
// stands). Tests may install another look-up; nullptr restores the tables.
using CommandNameLookup = const char* (*)(const char* name);
void SetCommandNameLookup(CommandNameLookup lookup);

// One entry of the applet's source map: VM lines first..last of the chunk
// whose source name is `source` came from the script file `file`, starting
// at its line `sourceFirst` (0-based).
struct SourceMapEntry {
  const char* file;
  int first;
  int last;
  int sourceFirst;
  const char* source;
};
// The applet loader publishes its source map here (nullptr: none).
void SetSourceMap(const SourceMapEntry* entries, std::size_t count);

// Script line and name of the error being reported.
int GetScriptLine(VmState* state);
const char* GetScriptName(VmState* state);

// GetErrorText and, once the script has started, the script's name and line
// (else *file = nullptr and *line = 0).
char* GetErrorInfo(VmState* state, int code, char* buffer, std::size_t size, const char** file, int* line);

// The run-ending message: the message alone when `plain` is set or the
// script has not started; else "msg\nFile: x (current line: n - In
// function: f)", without the function part when the name is "----".
void BuildScriptErrorMessage(char* buffer, std::size_t size, const char* message, bool plain, bool started,
                             const char* scriptName, int line, const char* functionName);

// Shows the run-ending message in a message requester titled
// "QuazelitePlayer".
void ShowScriptError(VmState* state, const char* text, bool plain, int requesterKind);

// The message requester that ShowScriptError uses: the display library's
// front end installs itself; until then the console fall-back answers.
using MessageRequesterFunction = int (*)(const char* title, const char* body, const char* buttons, int kind);
void SetMessageRequester(MessageRequesterFunction function);

}  // namespace qz
