/*
 * Command handlers for debug output, assertions, script-raised errors and the script's own error
 * handler, with the code that hooks them into the engine. A handler checks its arguments, then
 * returns the number of values it pushed or an ERR_ code. RaiseOnError keeps the script's function
 * as a registry reference; through the host record the engine asks CanUseErrorHandler and calls
 * RaiseScriptError, which runs that function. OpenSystemDebug must run before any of this is
 * reachable, and FreeSystemDebug drops the reference and resets the line-hook switch.
 */
#include "libs/system/debug.h"
#include "libs/system/prefs.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/vm_host.h"
#include "platform/linux/memory.h"
#include "platform/linux/text_encoding.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "runtime/shutdown.h"

namespace qz {

namespace {

bool g_lineHookDisabled = false;
int g_errorHandlerRef = -1;  // registry reference of RaiseOnError's function

// Silences the print commands and Assert; DebugPrompt, DebugOutput and Error do not ask it.
bool NoDebug() { return GetProcessOptions().noDebug != 0; }

// Writes by length, so text with zero bytes inside comes out whole.
void WriteOut(const char* text, std::size_t n) {
  std::fwrite(text, 1, n, stdout);
  if (GetProcessOptions().forceFlush) std::fflush(stdout);
}

// The text of argument `index`: the script's "tostring" when it exists,
// else the engine's own conversion.
void PrintValue(VmState* state, int index) {
  // The index has to be a positive one, as DebugPrintCommon passes: the values pushed here would
  // shift what a negative index refers to.
  VmPushString(state, "tostring");
  VmGetTable(state, VM_GLOBALSINDEX);
  if (VmType(state, -1) == VM_TFUNCTION) {
    VmPushValue(state, index);
    VmCall(state, 1, 1);
    std::size_t n = 0;
    const char* s = VmToLString(state, -1, &n);
    // The text belongs to the value on the stack, so it is written before that value is dropped.
    if (s != nullptr) WriteOut(s, n);
    VmSetTop(state, -2);
    return;
  }
  VmSetTop(state, -2);
  char buffer[64];
  switch (VmType(state, index)) {
    case VM_TNIL: WriteOut("nil", 3); break;
    case VM_TBOOLEAN: {
      const char* s = VmToBoolean(state, index) ? "true" : "false";
      WriteOut(s, std::strlen(s));
      break;
    }
    case VM_TNUMBER:
    case VM_TSTRING: {
      // VmToLString converts a number in place, so it works on a copy and the argument keeps its
      // type.
      VmPushValue(state, index);
      std::size_t n = 0;
      const char* s = VmToLString(state, -1, &n);
      if (s != nullptr) WriteOut(s, n);
      VmSetTop(state, -2);
      break;
    }
    default: {
      int len = std::snprintf(buffer, sizeof(buffer), "%s: %p", VmTypeName(state, VmType(state, index)),
                              VmToPointer(state, index));
      if (len > 0) WriteOut(buffer, static_cast<std::size_t>(len));
    }
  }
}

int DebugPrintCommon(VmState* state, bool newline) {
  // The count is checked before the silent exit, so a call without arguments is treated alike with
  // debugging on or off. DebugPrint needs at least one value, DebugPrintNR none.
  CheckArgCount(state, newline ? 1 : 0, -1, 0, 0);
  if (NoDebug()) return 0;
  int n = VmGetTop(state);
  for (int i = 1; i <= n; ++i) {
    PrintValue(state, i);
    if (i < n) WriteOut(" ", 1);
  }
  if (newline) WriteOut("\n", 1);
  // Flushes even without the forceFlush option, so output that ends without a newline shows at
  // once.
  std::fflush(stdout);
  return 0;
}

int DebugPrint(VmState* state) { return DebugPrintCommon(state, true); }
int DebugPrintNR(VmState* state) { return DebugPrintCommon(state, false); }

int DebugPrompt(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* prompt = VmCheckString(state, 1, nullptr);
  if (prompt[0] != '\0') {
    WriteOut(prompt, std::strlen(prompt));
    std::fflush(stdout);
  }
  // Room for 16384 characters and the terminator; the rest of a longer line stays in the input for
  // the next read. The pointer's deleter frees the buffer on each return below.
  std::unique_ptr<char, void (*)(void*)> line(static_cast<char*>(MemAlloc(16385, 1)), MemFree);
  if (!line) return ERR_MEM;
  // End of input or a read error counts as an empty line, which also gives strlen a terminated
  // text.
  if (std::fgets(line.get(), 16385, stdin) == nullptr) line.get()[0] = '\0';
  std::size_t n = std::strlen(line.get());
  while (n > 0 && (line.get()[n - 1] == '\n' || line.get()[n - 1] == '\r')) line.get()[--n] = '\0';
  // The line is taken as UTF-8 and converted when the text mode is ISO-8859-1. The converted copy
  // is this function's to free once it is pushed.
  if (TextMode.load() == kTextLatin1) {
    char* latin = Utf8ToLatin1Dup(line.get());
    if (latin == nullptr) return ERR_TEXTCONVERT;
    VmPushString(state, latin);
    MemFree(latin);
    return 1;
  }
  VmPushLString(state, line.get(), n);
  return 1;
}

int DebugOutput(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VmFlags().debugOutput = VmToBoolean(state, 1) && VmToNumber(state, 1) != 0 ? 1 : 0;
  return 0;
}

int Assert(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  if (NoDebug()) return 0;
  int type = VmType(state, 1);
  // Nil, a missing value and the number 0 fail. What passes is returned, so the call can stand
  // around an expression.
  if (type == VM_TNIL || type == VM_TNONE || (type == VM_TNUMBER && VmToNumber(state, 1) == 0)) {
    FindErrorContext(state);
    return ERR_ASSERTFAILED;
  }
  VmPushValue(state, 1);
  return 1;
}

int Error(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  SetErrorDetail(VmCheckString(state, 1, nullptr));
  // Record the caller's line while this command is still on the call stack.
  FindErrorContext(state);
  return ERR_ERRORCALLED;
}

int ExitOnError(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // A boolean is read as such, anything else through its number: false and 0 switch the mode off,
  // true and 1 switch it on.
  int on = VmType(state, 1) == VM_TBOOLEAN ? VmToBoolean(state, 1) : VmToNumber(state, 1) != 0;
  SetRuntimeAttrs(state, {{kAttrExitOnError, on ? 1 : 0}});
  return 0;
}

int RaiseOnError(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // The old reference is released first, or its registry slot would stay taken. An argument that
  // is not a function therefore just removes the handler.
  if (g_errorHandlerRef != -1) {
    VmUnref(state, VM_REGISTRYINDEX, g_errorHandlerRef);
    g_errorHandlerRef = -1;
  }
  if (VmType(state, 1) == VM_TFUNCTION) {
    VmPushValue(state, 1);
    g_errorHandlerRef = VmRef(state, VM_REGISTRYINDEX);
  }
  return 0;
}

int GetLastError(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushNumber(state, GetRuntimeAttributes().lastError);
  return 1;
}

int GetErrorName(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  char text[kErrorMessageSize];
  GetErrorText(VmCheckInt(state, 1), text, sizeof(text));
  VmPushString(state, text);
  return 1;
}

int End(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  SetExitStatus(VmOptInt(state, 1, 0));
  // Raises the quit flag as well as returning the abort code, so code that looks at the flag also
  // learns of the end.
  GetRuntimeAttributes().quit.store(1);
  return ERR_USERABORT;
}

int EnableLineHook(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  g_lineHookDisabled = false;
  return 0;
}

int DisableLineHook(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  g_lineHookDisabled = true;
  return 0;
}

int CanUseErrorHandler(VmState* state) {
  (void)state;
  const RuntimeAttributes& a = GetRuntimeAttributes();
  // Needs a handler, the exit-on-error mode and no callback in progress. RaiseScriptError sets the
  // nesting to 1 during its call, so an error inside the handler does not start the handler again.
  return g_errorHandlerRef != -1 && a.exitOnError && a.callbackNesting == 0;
}

}  // namespace

const VmCommandEntry kSystemDebugCommands[] = {
    {"DebugPrint", DebugPrint},
    {"DebugStr", DebugPrint},
    {"DebugVal", DebugPrint},
    {"DebugPrintNR", DebugPrintNR},
    {"DebugPrompt", DebugPrompt},
    {"DebugOutput", DebugOutput},
    {"Assert", Assert},
    {"Error", Error},
    {"ExitOnError", ExitOnError},
    {"RaiseOnError", RaiseOnError},
    {"GetLastError", GetLastError},
    {"GetErrorName", GetErrorName},
    {"End", End},
    {"EnableLineHook", EnableLineHook},
    {"DisableLineHook", DisableLineHook},
    {nullptr, nullptr},
};

int RaiseScriptError(VmState* state, int code) {
  if (g_errorHandlerRef == -1) return code;
  FindErrorContext(state);
  char text[kErrorMessageSize];
  GetErrorText(code, text, sizeof(text));
  // Copied now because the name in the context is overwritten before the handler runs.
  char function[128];
  std::snprintf(function, sizeof(function), "%s", GetErrorContext().name);
  int line = GetScriptLine(state);
  // The function goes below its four arguments: code, message, function name and line, matching
  // the 4 given to VmPCall.
  VmRawGetI(state, VM_REGISTRYINDEX, g_errorHandlerRef);
  VmPushNumber(state, code);
  VmPushString(state, text);
  VmPushString(state, function);
  VmPushNumber(state, line);
  std::snprintf(GetErrorContext().name, sizeof(GetErrorContext().name), "----");
  ClearErrorContext();
  SetRuntimeAttrs(state, {{kAttrCallbackNesting, 1}});
  // The call is protected, so control comes back here even when the handler fails. Otherwise the
  // nesting would stay at 1 and CanUseErrorHandler would refuse from then on.
  int status = VmPCall(state, 4, 0, 0);
  SetRuntimeAttrs(state, {{kAttrCallbackNesting, 0}});
  return status;
}

int OpenSystemDebug(VmState* state) {
  VmPushValue(state, VM_GLOBALSINDEX);
  VmRegisterFunctions(state, nullptr, kSystemDebugCommands, 0);
  int code = RegisterCommandTable(kSystemDebugCommands, "system");
  if (code) return code;
  SetGetLastErrorHandler(GetLastError);
  // The record is read, changed in two fields and written back, which keeps the other callbacks as
  // they were.
  VmHost host = VmGetHost();
  host.canUseErrorHandler = CanUseErrorHandler;
  host.raiseScriptError = RaiseScriptError;
  VmSetHost(&host);
  return 0;
}

void FreeSystemDebug(VmState* state) {
  // Without a state there is nothing to release, but the number is still forgotten: in a later
  // state it could refer to some other value.
  if (g_errorHandlerRef != -1 && state != nullptr) VmUnref(state, VM_REGISTRYINDEX, g_errorHandlerRef);
  g_errorHandlerRef = -1;
  g_lineHookDisabled = false;
}

namespace {

int OpenSystemLibrary(VmState* state) {
  if (int err = OpenSystemDebug(state)) return err;
  return OpenSystemPrefs(state);
}

}  // namespace

void InstallSystemLibrarySlots() {
  SetLibraryOpen("system", OpenSystemLibrary);
  SetLibraryFreeAll("system", FreeSystemDebug);
}
bool LineHookDisabled() { return g_lineHookDisabled; }

}  // namespace qz
