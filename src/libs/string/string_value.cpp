// The text of any script value, as ToString and debug printing show it.
#include <cstdio>

#include "base/error_codes.h"
#include "libs/string/string.h"

namespace qz {

int PushValueText(VmState* state, int index) {
  if (index < 0 && index > VM_REGISTRYINDEX) index = VmGetTop(state) + index + 1;
  if (VmGetMetaField(state, index, "__tostring")) {
    VmPushValue(state, index);
    return VmCall(state, 1, 1);
  }
  const char* kind = nullptr;
  switch (VmType(state, index)) {
    case VM_TNIL:
    case VM_TNONE: VmPushString(state, "Nil"); return 0;
    case VM_TBOOLEAN: VmPushString(state, VmToBoolean(state, index) ? "true" : "false"); return 0;
    case VM_TNUMBER:
      // Converted in place on a copy: the engine's number format.
      VmPushValue(state, index);
      VmToString(state, -1);
      return 0;
    case VM_TSTRING: VmPushValue(state, index); return 0;
    case VM_TTABLE: kind = "Table"; break;
    case VM_TFUNCTION: kind = "Function"; break;
    case VM_TTHREAD: kind = "Thread"; break;
    default: kind = "UserData"; break;
  }
  char text[128];
  std::snprintf(text, sizeof text, "%s: %p", kind, VmToPointer(state, index));
  VmPushString(state, text);
  return 0;
}

}  // namespace qz
