// Debug output and input: text and script values written to standard
// output, lines read from standard input, the call-trace switch.
#include "libs/system/system.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm_host.h"
#include "libs/system/system_script.h"
#include "platform/linux/sysinfo.h"
#include "platform/linux/text_encoding.h"
#include "runtime/player_settings.h"

namespace qz {

bool DebugSilenced() { return GetProcessOptions().noDebug != 0; }

void WriteDebugText(const char* text, std::size_t n) { WriteOut(text, n); }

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

void SetDebugOutput(bool on) { VmFlags().debugOutput = on ? 1 : 0; }

}  // namespace qz
