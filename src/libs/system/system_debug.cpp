// Debug output and input: text and script values written to standard
// output, lines read from standard input, the call-trace switch.
#include "libs/system/system.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm_host.h"
#include "libs/string/string.h"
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
  bool scripted = VmType(state, -1) == VM_TFUNCTION;
  if (scripted) {
    VmPushValue(state, index);
    VmCall(state, 1, 1);
  } else {
    // Without a "tostring" the value gets ToString's own text.
    VmSetTop(state, -2);
    if (PushValueText(state, index) != 0) return;
  }
  std::size_t n = 0;
  const char* s = VmToLString(state, -1, &n);
  if (s != nullptr) WriteDebugText(s, n);
  VmSetTop(state, -2);
}

int ReadDebugLine(const char* prompt, std::string* out) {
  if (prompt[0] != '\0') {
    WriteDebugText(prompt, std::strlen(prompt));
    std::fflush(stdout);
  }
  MemPtr<char[]> line = MemAllocPtr<char[]>(16385, 1);
  if (!line) return ERR_MEM;
  if (std::fgets(line.get(), 16385, stdin) == nullptr) line[0] = '\0';
  std::size_t n = std::strlen(line.get());
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  if (TextMode.load() == kTextLatin1) {
    // The converter's block comes from malloc, not MemAlloc.
    std::unique_ptr<char, decltype(&std::free)> latin(Utf8ToLatin1Dup(line.get()), std::free);
    if (latin == nullptr) return ERR_TEXTCONVERT;
    out->assign(latin.get());
    return 0;
  }
  out->assign(line.get(), n);
  return 0;
}

void SetDebugOutput(bool on) { VmFlags().debugOutput = on ? 1 : 0; }

}  // namespace qz
