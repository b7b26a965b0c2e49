// The "graphics" library's command table: the commands of that library that
// exist so far.
#include "display/attributes.h"
#include "engine/vm.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

const VmCommandEntry kGraphicsCommands[] = {
    {"GetAttribute", CmdGetAttribute},
    {nullptr, nullptr},
};

}  // namespace

int OpenGraphicsLib(VmState* vm) {
  if (int err = RegisterCommandTable(kGraphicsCommands, "graphics")) return err;
  VmPushValue(vm, VM_GLOBALSINDEX);
  VmRegisterFunctions(vm, nullptr, kGraphicsCommands, 0);
  return 0;
}

}  // namespace qz
