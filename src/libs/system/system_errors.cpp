// Errors as the script sees them: the error-handling switch, the last
// error and error names, the script's error handler, ending the program;
// and the library's state.
#include <cstdio>

#include "base/error_codes.h"
#include "engine/vm_host.h"
#include "libs/system/system.h"
#include "libs/system/system_script.h"
#include "runtime/errors.h"
#include "runtime/runtime_lists.h"
#include "runtime/shutdown.h"

namespace qz {

// The state is built on the first call, so callers do not depend on the order in which static
// objects are initialised.
SystemState& SystemLib() {
  static SystemState state;
  return state;
}

namespace {

// Forgets the reference without releasing it. Where a handler may be set, VmUnref has to come
// first, as in FreeSystemState.
void ResetErrorHandling() {
  SystemLib().errorHandlerRef = -1;
  SystemLib().lineHookDisabled = false;
}

int CanUseErrorHandler(VmState*) {
  const RuntimeAttributes& a = GetRuntimeAttributes();
  // The nesting test keeps an error inside the handler from starting the handler again, since
  // RaiseScriptError sets the nesting to 1 around its call.
  return SystemLib().errorHandlerRef != -1 && a.exitOnError && a.callbackNesting == 0;
}

}  // namespace

void SetExitOnError(bool on) { SetRuntimeAttrs(nullptr, {{kAttrExitOnError, on ? 1 : 0}}); }

int LastError() { return static_cast<int>(GetRuntimeAttributes().lastError); }

std::string ErrorName(int code) {
  char text[kErrorMessageSize];
  GetErrorText(code, text, sizeof(text));
  return text;
}

// Does not exit by itself: it stores the status, raises the quit flag and returns ERR_USERABORT
// for the caller to pass on.
int EndProgram(int status) {
  SetExitStatus(status);
  GetRuntimeAttributes().quit.store(1);
  return ERR_USERABORT;
}

void SetScriptErrorHandler(VmState* state, int index) {
  // The old reference is released first. A value that is not a function then installs nothing,
  // which is how a handler is removed.
  if (SystemLib().errorHandlerRef != -1) {
    VmUnref(state, VM_REGISTRYINDEX, SystemLib().errorHandlerRef);
    SystemLib().errorHandlerRef = -1;
  }
  if (VmType(state, index) == VM_TFUNCTION) {
    VmPushValue(state, index);
    SystemLib().errorHandlerRef = VmRef(state, VM_REGISTRYINDEX);
  }
}

int RaiseScriptError(VmState* state, int code) {
  if (SystemLib().errorHandlerRef == -1) return code;
  FindErrorContext(state);
  char text[kErrorMessageSize];
  GetErrorText(code, text, sizeof(text));
  char function[128];
  // Name and line are collected before the context is cleared below, so the handler starts with a
  // fresh context.
  std::snprintf(function, sizeof(function), "%s", GetErrorContext().name);
  int line = GetScriptLine(state);
  // The function goes on the stack first, then its four arguments in the order code, text,
  // function name, line. Their number must match the 4 given to VmPCall.
  VmRawGetI(state, VM_REGISTRYINDEX, SystemLib().errorHandlerRef);
  VmPushNumber(state, code);
  VmPushString(state, text);
  VmPushString(state, function);
  VmPushNumber(state, line);
  std::snprintf(GetErrorContext().name, sizeof(GetErrorContext().name), "----");
  ClearErrorContext();
  SetRuntimeAttrs(state, {{kAttrCallbackNesting, 1}});
  // The protected call hands an error in the handler back as a status, so the next line still runs
  // and resets the nesting.
  int status = VmPCall(state, 4, 0, 0);
  SetRuntimeAttrs(state, {{kAttrCallbackNesting, 0}});
  return status;
}

void InitSystemState(VmState*) {
  ResetErrorHandling();
  // The current host is fetched, changed in two places and written back, so the other callbacks
  // stay as they were.
  VmHost host = VmGetHost();
  host.canUseErrorHandler = CanUseErrorHandler;
  host.raiseScriptError = RaiseScriptError;
  VmSetHost(&host);
}

void FreeSystemState(VmState* state) {
  // Without a VM state there is no registry to release from, and the reference is just forgotten.
  if (SystemLib().errorHandlerRef != -1 && state != nullptr)
    VmUnref(state, VM_REGISTRYINDEX, SystemLib().errorHandlerRef);
  ResetErrorHandling();
}

bool LineHookDisabled() { return SystemLib().lineHookDisabled; }
void SetLineHookDisabled(bool disabled) { SystemLib().lineHookDisabled = disabled; }

}  // namespace qz
