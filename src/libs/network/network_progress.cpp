// The script callback of receives and transfers.
#include "base/error_codes.h"
#include "event/event.h"
#include "libs/network/network_commands.h"
#include "runtime/runtime_lists.h"

namespace qz {

// Keeps stack indexes, not values, so the object is usable only while the command's arguments stay
// in place.
ScriptProgress::ScriptProgress(VmState* state, int function, int userdata)
    : state_(state),
      function_(function),
      userdata_(userdata),
      present_(VmGetTop(state) >= function && VmType(state, function) == VM_TFUNCTION),
      hasUserdata_(VmGetTop(state) >= userdata && VmType(state, userdata) != VM_TNIL) {}

int ScriptProgress::Call(const std::function<void()>& fill, int stopCode) {
  VmPushValue(state_, function_);
  VmNewTable(state_);
  fill();
  if (hasUserdata_) {
    VmPushString(state_, "userdata");
    VmPushValue(state_, userdata_);
    // Key and value lie above the table, which puts it at -3.
    VmRawSet(state_, -3);
  }
  RuntimeAttributes& attributes = GetRuntimeAttributes();
  ++attributes.callbackNesting;
  // A protected call returns on a script error too, so the nesting count is taken back either way.
  const int status = VmPCall(state_, 1, 1, 0);
  --attributes.callbackNesting;
  if (status != 0) return status;
  const int type = VmType(state_, -1);
  // Only true or the number 1 stops; 2 or a string lets the transfer go on.
  const bool stop =
      (type == VM_TBOOLEAN && VmToBoolean(state_, -1)) || (type == VM_TNUMBER && VmToNumber(state_, -1) == 1);
  VmSetTop(state_, -2);
  // A quit outranks the callback's own answer.
  if (QuitRequested()) return ERR_USERABORT;
  return stop ? stopCode : 0;
}

}  // namespace qz
