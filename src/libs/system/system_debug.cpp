#include "libs/system/system.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/vm_host.h"
#include "platform/linux/memory.h"
#include "platform/linux/text_encoding.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

SystemState g_system;

int CanUseErrorHandler(VmState*) {
  const RuntimeAttributes& a = GetRuntimeAttributes();
  return g_system.errorHandlerRef != -1 && a.exitOnError && a.callbackNesting == 0;
}

}  // namespace

bool DebugSilenced() { return GetProcessOptions().noDebug != 0; }

void WriteDebugText(const char* text, std::size_t n) {
  std::fwrite(text, 1, n, stdout);
  if (GetProcessOptions().forceFlush) std::fflush(stdout);
}

void WriteDebugValue(VmState* state, int index) {
  VmPushString(state, "tostring");
  VmGetTable(state, VM_GLOBALSINDEX);
  if (VmType(state, -1) == VM_TFUNCTION) {
    VmPushValue(state, index);
    VmCall(state, 1, 1);
    std::size_t n = 0;
    const char* s = VmToLString(state, -1, &n);
    if (s != nullptr) WriteDebugText(s, n);
    VmSetTop(state, -2);
    return;
  }
  VmSetTop(state, -2);
  char buffer[64];
  switch (VmType(state, index)) {
    case VM_TNIL: WriteDebugText("nil", 3); break;
    case VM_TBOOLEAN: {
      const char* s = VmToBoolean(state, index) ? "true" : "false";
      WriteDebugText(s, std::strlen(s));
      break;
    }
    case VM_TNUMBER:
    case VM_TSTRING: {
      VmPushValue(state, index);
      std::size_t n = 0;
      const char* s = VmToLString(state, -1, &n);
      if (s != nullptr) WriteDebugText(s, n);
      VmSetTop(state, -2);
      break;
    }
    default: {
      int len = std::snprintf(buffer, sizeof(buffer), "%s: %p", VmTypeName(state, VmType(state, index)),
                              VmToPointer(state, index));
      if (len > 0) WriteDebugText(buffer, static_cast<std::size_t>(len));
    }
  }
}

int ReadDebugLine(const char* prompt, std::string* out) {
  if (prompt[0] != '\0') {
    WriteDebugText(prompt, std::strlen(prompt));
    std::fflush(stdout);
  }
  std::unique_ptr<char, void (*)(void*)> line(static_cast<char*>(MemAlloc(16385, 1)), MemFree);
  if (!line) return ERR_MEM;
  if (std::fgets(line.get(), 16385, stdin) == nullptr) line.get()[0] = '\0';
  std::size_t n = std::strlen(line.get());
  while (n > 0 && (line.get()[n - 1] == '\n' || line.get()[n - 1] == '\r')) line.get()[--n] = '\0';
  if (TextMode.load() == kTextLatin1) {
    char* latin = Utf8ToLatin1Dup(line.get());
    if (latin == nullptr) return ERR_TEXTCONVERT;
    out->assign(latin);
    MemFree(latin);
    return 0;
  }
  out->assign(line.get(), n);
  return 0;
}

void SetScriptErrorHandler(VmState* state, int index) {
  if (g_system.errorHandlerRef != -1) {
    VmUnref(state, VM_REGISTRYINDEX, g_system.errorHandlerRef);
    g_system.errorHandlerRef = -1;
  }
  if (VmType(state, index) == VM_TFUNCTION) {
    VmPushValue(state, index);
    g_system.errorHandlerRef = VmRef(state, VM_REGISTRYINDEX);
  }
}

int RaiseScriptError(VmState* state, int code) {
  if (g_system.errorHandlerRef == -1) return code;
  FindErrorContext(state);
  char text[kErrorMessageSize];
  GetErrorText(code, text, sizeof(text));
  char function[128];
  std::snprintf(function, sizeof(function), "%s", GetErrorContext().name);
  int line = GetScriptLine(state);
  VmRawGetI(state, VM_REGISTRYINDEX, g_system.errorHandlerRef);
  VmPushNumber(state, code);
  VmPushString(state, text);
  VmPushString(state, function);
  VmPushNumber(state, line);
  std::snprintf(GetErrorContext().name, sizeof(GetErrorContext().name), "----");
  ClearErrorContext();
  SetRuntimeAttrs(state, {{kAttrCallbackNesting, 1}});
  int status = VmPCall(state, 4, 0, 0);
  SetRuntimeAttrs(state, {{kAttrCallbackNesting, 0}});
  return status;
}

void InitSystemState(VmState*) {
  g_system = SystemState{};
  VmHost host = VmGetHost();
  host.canUseErrorHandler = CanUseErrorHandler;
  host.raiseScriptError = RaiseScriptError;
  VmSetHost(&host);
}

void FreeSystemState(VmState* state) {
  if (g_system.errorHandlerRef != -1 && state != nullptr)
    VmUnref(state, VM_REGISTRYINDEX, g_system.errorHandlerRef);
  g_system = SystemState{};
}

bool LineHookDisabled() { return g_system.lineHookDisabled; }
void SetLineHookDisabled(bool disabled) { g_system.lineHookDisabled = disabled; }

}  // namespace qz
