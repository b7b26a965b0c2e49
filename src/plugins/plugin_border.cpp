/*
 * Lets the engine run plug-in functions and holds back engine errors until the plug-in has
 * returned. BeginPluginCall and EndPluginCall bracket a call and save the shared pendingError
 * around it, so nested calls keep their codes apart. PassBorderError fills that field unless the
 * running hook's error function takes the code; the trampoline and CallPluginCommandHook throw
 * what is left in it. Hook records form a linked list in PluginHostLib(), and the engine's slot is
 * filled while that list has entries.
 */
#include "plugins/plugin_border.h"
#include "plugins/plugin_state.h"

#include "base/memory.h"
#include "engine/vm_host.h"
#include "runtime/errors.h"

namespace qz {

namespace {

QzState* AsPluginState(VmState* state) { return reinterpret_cast<QzState*>(state); }

// The engine offers native calls to the hooks only while a record exists,
// so that a call without hooks costs one null test.
void InstallEngineSlot(bool on) {
  // The host table is read, changed in one field and written back, so its other slots keep their
  // values.
  VmHost host = VmGetHost();
  host.commandHook = on ? CallPluginCommandHook : nullptr;
  VmSetHost(&host);
}

int PluginCommandTrampoline(VmState* state) {
  const int n = VmUpvalueCount(state);
  // The last upvalue is the function pointer: a command pushed with 2 upvalues has n = 3 here and
  // still finds its own at 1 and 2.
  auto function = reinterpret_cast<QzCFunction>(VmToUserdata(state, VmUpvalueIndex(n)));
  const int saved = BeginPluginCall();
  const int result = function(AsPluginState(state));
  if (int code = EndPluginCall(saved)) VmThrow(state, code);
  return result;
}

}  // namespace

int BeginPluginCall() {
  const int saved = PluginHostLib().pendingError;
  PluginHostLib().pendingError = 0;
  return saved;
}

int EndPluginCall(int saved) {
  const int code = PluginHostLib().pendingError;
  PluginHostLib().pendingError = saved;
  return code;
}

void PassBorderError(VmState* state, int code) {
  if (CallPluginErrorHook(state, code)) {
    // Handled: the next error records its own line and command.
    ClearErrorContext();
    return;
  }
  if (PluginHostLib().pendingError == 0) PluginHostLib().pendingError = code;
}

void PushPluginCommand(VmState* state, QzCFunction function, int upvalues) {
  // Pushed above the command's upvalues, the pointer becomes the closure's last one, which is
  // where the trampoline looks for it.
  VmPushLightUserdata(state, reinterpret_cast<void*>(function));
  VmPushCClosure(state, PluginCommandTrampoline, upvalues + 1);
}

bool IsPluginCommandHandler(VmCFunction handler) { return handler == PluginCommandTrampoline; }
bool RunningPluginCommand(VmState* state) { return VmRunningNative(state) == PluginCommandTrampoline; }

QzCommandHook* CommandHookList() { return PluginHostLib().hooks; }
QzCommandHook* RunningCommandHook() { return PluginHostLib().running; }

QzCommandHook* AddCommandHook(QzHookCallFunc call, QzHookErrorFunc error, intptr_t userData) {
  // next, functions and disabled are not set below, yet the list walks read them, so the block has
  // to come cleared.
  auto* hook = static_cast<QzCommandHook*>(MemAlloc(sizeof(QzCommandHook), 1));
  if (hook == nullptr) return nullptr;
  hook->call = call;
  hook->error = error;
  hook->userData = userData;
  QzCommandHook** end = &PluginHostLib().hooks;
  while (*end != nullptr) end = &(*end)->next;
  *end = hook;
  // True only for the first record, when the list was empty before.
  if (PluginHostLib().hooks == hook) InstallEngineSlot(true);
  return hook;
}

void RemoveCommandHook(QzCommandHook* hook) {
  if (hook == nullptr) return;
  for (QzCommandHook** at = &PluginHostLib().hooks; *at != nullptr; at = &(*at)->next) {
    if (*at != hook) continue;
    *at = hook->next;
    for (QzHookNode* node = hook->functions; node != nullptr;) {
      QzHookNode* next = node->next;
      MemFree(node);
      node = next;
    }
    // A hook may be removed from inside its own call function; left in place, this pointer would
    // lead the next border error to a freed record.
    if (PluginHostLib().running == hook) PluginHostLib().running = nullptr;
    MemFree(hook);
    if (PluginHostLib().hooks == nullptr) InstallEngineSlot(false);
    return;
  }
}

void RemoveAllCommandHooks() {
  while (PluginHostLib().hooks != nullptr) RemoveCommandHook(PluginHostLib().hooks);
}

int HookCommand(QzCommandHook* hook, QzCFunction native) {
  if (hook == nullptr) return 0;
  QzHookNode** end = &hook->functions;
  // Hooking the same native twice counts as success and adds no second node.
  for (; *end != nullptr; end = &(*end)->next)
    if ((*end)->function == native) return 1;
  auto* node = static_cast<QzHookNode*>(MemAlloc(sizeof(QzHookNode), 1));
  if (node == nullptr) return 0;
  node->function = native;
  *end = node;
  return 1;
}

void SetHookErrorFunction(QzCommandHook* hook, QzHookErrorFunc error) {
  if (hook != nullptr) hook->error = error;
}
QzHookErrorFunc GetHookErrorFunction(QzCommandHook* hook) { return hook != nullptr ? hook->error : nullptr; }
void SetHookDisabled(QzCommandHook* hook, intptr_t flag) {
  if (hook != nullptr) hook->disabled = flag;
}

// The first enabled record that lists the native takes the call, in the order added; later records
// are not asked. Answering 0 leaves the call to the engine.
int CallPluginCommandHook(VmState* state, VmCFunction native, int* result) {
  const auto function = reinterpret_cast<QzCFunction>(native);
  QzCommandHook* hook = PluginHostLib().hooks;
  for (; hook != nullptr; hook = hook->next) {
    if (hook->disabled) continue;
    const QzHookNode* node = hook->functions;
    while (node != nullptr && node->function != function) node = node->next;
    if (node != nullptr) break;
  }
  if (hook == nullptr) return 0;
  // A hooked command called inside a hook runs its own hook: the outer one
  // is running again once it returns, and its errors reach its error
  // function.
  QzCommandHook* outer = PluginHostLib().running;
  PluginHostLib().running = hook;
  const int saved = BeginPluginCall();
  const int answer = hook->call(hook, AsPluginState(state), function, hook->userData);
  PluginHostLib().running = outer;
  // Thrown only once `running` is the outer hook again; *result stays unwritten in that case.
  if (int code = EndPluginCall(saved)) VmThrow(state, code);
  *result = answer;
  return 1;
}

int CallPluginErrorHook(VmState* state, int code) {
  QzCommandHook* hook = PluginHostLib().running;
  // Answering 0 here makes PassBorderError keep the code as pending.
  if (hook == nullptr || hook->error == nullptr) return 0;
  hook->error(hook, AsPluginState(state), code, hook->userData);
  return 1;
}

void SetPluginScriptState(VmState* state) { PluginHostLib().scriptState = state; }
VmState* PluginScriptState() { return PluginHostLib().scriptState; }

}  // namespace qz
