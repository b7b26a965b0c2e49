// What the script engine needs of the program around it, as one record of
// callbacks that the runtime fills at start-up (VmSetHost). The engine ships
// defaults for every slot (ASCII lower-casing, byte-order collation, output
// to stdout, errors raised as they come) so that it links and runs on its
// own; a NULL slot in the record given to VmSetHost keeps the default.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/vm.h"

namespace qz {

struct VmHost {
  // Command-error dispatch: a native handler returned `code` and no script
  // error handler took it. Records it as the last error and either raises it
  // (does not return) or returns 0 and the script goes on.
  // Default: raises the code.
  int (*handleCommandError)(VmState* state, int code);

  // Records the running command and its position for the error report.
  void (*findErrorContext)(VmState* state);
  // The source line of the error being raised (-1 inside a native function).
  void (*setErrorLine)(int line);
  // The "%s" of the error text (variable or field name).
  void (*setErrorDetail)(const char* detail);
  // The "%d" of the error text (the offending argument's position).
  void (*setErrorArgIndex)(int index);

  // Whether the script-level error handler may take a command error: a
  // handler is registered, ExitOnError is on, no callback is nesting and
  // plug-ins did not suppress it. The engine adds its own
  // inside-error-handler test. Default: 0.
  int (*canUseErrorHandler)(VmState* state);
  // Runs the script's error handler for `code`: 0 when it took the error,
  // else the code it raised.
  int (*raiseScriptError)(VmState* state, int code);

  // Called before every native call; the runtime clears its last-error word
  // here unless `handler` is that of GetLastError.
  void (*beforeCommand)(VmState* state, VmCFunction handler);
  // Plug-in command hooks: 1 when a plug-in took the call (its result in
  // *result), else 0.
  int (*commandHook)(VmState* state, VmCFunction handler, int* result);
  // Plug-in error hook: offered every thrown code before unwinding. Whatever
  // it answers, the engine unwinds afterwards.
  int (*errorHook)(VmState* state, int code);

  // Lower-cases a NUL-terminated name in place (command, constant and label
  // names). Default: ASCII.
  void (*toLower)(char* text);
  // Case-insensitive equality of two names: 0 when equal. Default: ASCII.
  int (*caseCompare)(const char* a, const char* b);
  // Collating comparison of two NUL-terminated strings with the case flag
  // set: <0, 0, >0. Default: byte order.
  int (*collate)(const char* a, const char* b);

  // Standard output of the call trace; `flush` asks for a flush.
  void (*print)(const char* text, int flush);

  // A command called in error-as-value mode failed with `code`, which the
  // script receives as a value: the runtime records it as the last error.
  // Default: nothing.
  void (*noteErrorAsValue)(VmState* state, int code);
};

// Installs the host record (copied; NULL slots keep the defaults). Passing
// NULL restores every default.
void VmSetHost(const VmHost* host);
// Defined inline: every call into a command reads it.
namespace vm_detail {
extern VmHost g_host;
}
inline const VmHost& VmGetHost() { return vm_detail::g_host; }

// Process-wide engine flags.
struct VmEngineFlags {
  int errorInProgress = 0;     // set by every throw, cleared after a protected call's restore
  int insideErrorHandler = 0;  // while the script error handler runs
  int debugOutput = 0;         // the DebugOutput switch: call trace on
  int suppressTrace = 0;       // start-up setting that keeps the trace off
  // The quit flag: the interpreter stops before the next instruction once it
  // is non-zero. Points to the engine's own word unless the runtime gives
  // its own (VmSetQuitFlagWord).
  std::atomic<std::uint32_t>* quit = nullptr;
  // The line-hook gate (VmSetLineHookGate).
  VmHook lineGateHook = nullptr;
  const std::atomic<int>* lineGateWord = nullptr;
  int lineGateStride = 0;
  int lineGateCount = 0;
  // Non-zero: command errors are not handed to the script's error handler
  // (a plug-in that takes them itself sets it through the host).
  int errorHandlerSuppressed = 0;
};

namespace vm_detail {
extern VmEngineFlags g_flags;
}
inline VmEngineFlags& VmFlags() { return vm_detail::g_flags; }
// Makes the interpreter watch `word` as the quit flag (NULL: the engine's own).
void VmSetQuitFlagWord(std::atomic<std::uint32_t>* word);

// Gates the line hook `hook`: while it is the installed line hook and the
// only hook, the interpreter stops following lines and only looks at
// *pending every kLineGateLookInstructions instructions and right after
// every native call. A look that finds the word non-zero, and otherwise
// every `stride`-th look, makes the hook due: the next new line calls it.
// A host whose per-line pass does nothing while nothing is pending thus
// costs a script line nothing. With a count hook beside it the interpreter
// follows lines and the hook sees a new line when *pending is non-zero and
// otherwise every `stride`-th new line. The gate leaves every other hook
// alone; a NULL hook or word, or a stride below 1, removes it. Set it
// between runs: a script already running notices a change at its next look.
constexpr int kLineGateLookInstructions = 256;
void VmSetLineHookGate(VmHook hook, const std::atomic<int>* pending, int stride);

}  // namespace qz
