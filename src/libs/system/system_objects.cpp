// Command handlers of object data, object queries, constants, pointers, the
// compatibility switches and OpenURL.
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "libs/system/system.h"
#include "libs/system/system_handlers.h"
#include "libs/system/system_state.h"
#include "platform/x11/platform.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// The object data list of the object `type`/`id` named by the arguments at
// `index` and `index + 1`. Layers keep their data in their own records and
// are named by position or name on the current picture: without the layers
// library there are none.
int ObjectDataList(VmState* state, int index, void*** list) {
  int type = VmCheckSignedInt(state, index);
  if (type == OBJ_LAYER) {
    const LayerDataService* layers = FindService<LayerDataService>();
    return layers != nullptr ? layers->list(state, index + 1, list) : ERR_NOLAYERS;
  }
  ObjectID id{};
  GetObjectIDArg(&id, state, index + 1);
  // A negative type is refused before the cast: -1 would turn into 4294967295 and be looked up as
  // if it were a real type.
  ObjectHeader* node = type < 0 ? nullptr : FindObjectEntry(static_cast<std::uint32_t>(type), id);
  if (node == nullptr) return ERR_FINDARRAY;
  *list = &node->data;
  return 0;
}

// The key argument: a non-empty string.
int KeyArg(VmState* state, int index, const char** key) {
  *key = VmCheckString(state, index, nullptr);
  // The test reads the first byte, so a string that begins with a NUL counts as empty too.
  return **key == 0 ? ERR_WRONGUSAGE : 0;
}

}  // namespace

bool LineBasedShapes() { return SystemLib().switches.lineBasedShapes; }
bool SingleMusic() { return SystemLib().switches.singleMusic; }
// Assigning an empty initialiser puts the whole set of switches back to its defaults at once, so a
// switch added later is reset here as well.
void ResetLegacySwitches() { SystemLib().switches = {}; }

// Arguments 1 and 2 name the object, 3 is the key and 4 the value, handed on by its stack index.
// As in the other handlers here, a nonzero helper code is returned as it is; otherwise the return
// value is the number of results pushed, here none.
int CmdSetObjectData(VmState* state) {
  CheckArgCount(state, 4, 4, 0, 0);
  void** list = nullptr;
  const char* key = nullptr;
  if (int code = ObjectDataList(state, 1, &list)) return code;
  if (int code = KeyArg(state, 3, &key)) return code;
  return SetObjectData(state, list, key, 4);
}

int CmdGetObjectData(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  void** list = nullptr;
  const char* key = nullptr;
  if (int code = ObjectDataList(state, 1, &list)) return code;
  if (int code = KeyArg(state, 3, &key)) return code;
  if (int code = PushObjectData(state, *list, key)) return code;
  return 1;
}

// A missing key is answered with 0, while an object that cannot be found is still an error,
// because the list is resolved first.
int CmdHaveObjectData(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  void** list = nullptr;
  const char* key = nullptr;
  if (int code = ObjectDataList(state, 1, &list)) return code;
  if (int code = KeyArg(state, 3, &key)) return code;
  VmPushNumber(state, HaveObjectData(*list, key) ? 1 : 0);
  return 1;
}

int CmdClearObjectData(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  void** list = nullptr;
  if (int code = ObjectDataList(state, 1, &list)) return code;
  // Without a key, or with nil in its place, the whole list is freed. The object has been looked
  // up by then, so an unknown object is an error in this form too.
  if (VmGetTop(state) < 3 || VmType(state, 3) == VM_TNIL) {
    FreeObjectData(state, list);
    return 0;
  }
  const char* key = nullptr;
  if (int code = KeyArg(state, 3, &key)) return code;
  return RemoveObjectData(state, list, key);
}

// Arguments 1 and 2 name the source, 3 and 4 the target. The target is passed as the address of
// its list head, since the copy may have to change it; the source is passed by value.
int CmdCopyObjectData(VmState* state) {
  CheckArgCount(state, 4, 5, 0, 0);
  void** source = nullptr;
  void** target = nullptr;
  if (int code = ObjectDataList(state, 1, &source)) return code;
  if (int code = ObjectDataList(state, 3, &target)) return code;
  // The count is tested first, so a call with four arguments means no overwriting and index 5 is
  // not read.
  bool overwrite = VmGetTop(state) >= 5 && ScriptTruth(state, 5);
  return CopyObjectData(state, *source, target, overwrite);
}

int CmdHaveObject(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  int type = VmCheckSignedInt(state, 1);
  ObjectID id{};
  GetObjectIDArg(&id, state, 2);
  // A negative type answers 0 instead of raising an error, and the short circuit keeps it from
  // reaching the unsigned cast.
  bool found = type >= 0 && FindObjectEntry(static_cast<std::uint32_t>(type), id) != nullptr;
  VmPushNumber(state, found ? 1 : 0);
  return 1;
}

int CmdGetObjects(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  int type = VmCheckSignedInt(state, 1);
  // The table is made before the type is looked at, so a negative type still gives an empty table
  // and the count 0. The two results are the table and then the count, which needs PushObjectList
  // to leave the table on top of the stack.
  VmNewTable(state);
  int count = type < 0 ? 0 : PushObjectList(state, static_cast<std::uint32_t>(type));
  VmPushNumber(state, count);
  return 2;
}

int CmdGetObjectType(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VmPushNumber(state, FindTypeOfObject(VmCheckUserdata(state, 1)));
  return 1;
}

int CmdGetConstant(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* name = VmCheckString(state, 1, nullptr);
  const char* text = nullptr;
  double number = 0;
  int length = 0;
  // Length receives how far the parser got. The next line wants the terminator there: for a name
  // of four characters, length has to be 4. Text stays null for a numeric constant, which decides
  // what is pushed below.
  if (int code = ParseConstantRef(state, name, &length, &text, &number)) return code;
  if (name[length] != 0) return ERR_FINDCST;  // more than one name
  if (text != nullptr)
    VmPushString(state, text);
  else
    VmPushNumber(state, number);
  return 1;
}

namespace {

int MovePointer(VmState* state, int sign) {
  CheckArgCount(state, 2, 2, 0, 0);
  auto address = reinterpret_cast<std::uintptr_t>(VmCheckUserdata(state, 1));
  // The step counts bytes. Going through the signed pointer-sized type extends the sign, and the
  // unsigned sum then wraps with defined results: 0x1000 increased by -8 gives 0xFF8, and
  // decreased by -8 gives 0x1008.
  auto step = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(VmCheckSignedInt(state, 2)));
  address = sign > 0 ? address + step : address - step;
  VmPushLightUserdata(state, reinterpret_cast<void*>(address));
  return 1;
}

}  // namespace

int CmdIncreasePointer(VmState* state) { return MovePointer(state, 1); }
int CmdDecreasePointer(VmState* state) { return MovePointer(state, -1); }

int CmdLegacyControl(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const char* name = VmCheckString(state, 1, nullptr);
  bool on = ScriptTruth(state, 2);
  // Switch names are matched without regard to case. The value set here is what LineBasedShapes
  // and SingleMusic return from then on, until ResetLegacySwitches.
  if (strcasecmp(name, "linebasedshapes") == 0) {
    SystemLib().switches.lineBasedShapes = on;
  } else if (strcasecmp(name, "singlemusic") == 0) {
    SystemLib().switches.singleMusic = on;
  } else {
    // An unknown name changes no switch and is reported as the error's detail.
    SetErrorDetail(name);
    return ERR_UNKNOWNTAG;
  }
  return 0;
}

int CmdOpenURL(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // The URL is one argument of xdg-open, whatever it holds: no shell.
  return OpenURLExternal(VmCheckString(state, 1, nullptr));
}

}  // namespace qz
