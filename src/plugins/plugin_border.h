// The border between the script engine and plug-in code. Engine errors
// unwind by C++ exceptions, which must never pass through a plug-in's C
// frames: every engine call a plug-in makes that can raise runs inside
// VmRunBorder, and the error it stops there goes to the running command
// hook's error function or waits until the plug-in returns to the host, which
// raises it then (the trampolines around plug-in commands and hook calls).
//
// Command hooks: records that plug-ins add through host table T1; the engine
// offers each native call to them (its commandHook slot, installed only
// while a record exists).
//
// Script thread only; nothing here takes a lock.
#pragma once

#include "engine/vm.h"
#include "engine/vm_border.h"
#include "quazelite_plugin.h"

namespace qz {

// Called by a host slot whose engine call stopped at the border with
// `code`: the running hook's error function takes it when there is one,
// else the code waits for the trampoline (the first one waiting wins).
void PassBorderError(VmState* state, int code);

// Runs `call` (a lambda without results of its own) inside the border; true
// when it returned normally.
template <typename F>
bool RunInBorder(VmState* state, F&& call) {
  int code = VmBorder(state, call);
  if (code == 0) return true;
  PassBorderError(state, code);
  return false;
}

// The same for a body that runs no script code, metamethod or collection
// (a plain allocation at most), inside a protected run (FlatBorderServes):
// an error it raises finds the call records and the stack top as they were
// when it began, so they are read back only on that path, and the run's own
// jump buffer serves (its status, 0 while its body runs, is put back once
// the error stopped here).
inline bool FlatBorderServes(const VmState* L) { return L->errorJmp != nullptr; }
template <typename F>
bool RunInFlatBorder(VmState* L, F&& call) {
  try {
    call();
  } catch (const VmError& e) {
    L->errorJmp->status = 0;  // the run's buffer: a raise does not unlink it
    VmRestoreAfterError(L, VmSaveCallState(L), savestack(L, L->top));
    PassBorderError(L, e.code);
    return false;
  }
  return true;
}

// Around every call from the host into plug-in code: BeginPluginCall
// starts a fresh wait and answers the outer one, EndPluginCall restores it
// and answers the code that waited in between (0: none).
int BeginPluginCall();
int EndPluginCall(int saved);

// Pushes a native closure that calls the plug-in command `function` over
// the `upvalues` values on the top of the stack (which it pops), so that
// the command sees them as its upvalues 1..n.
void PushPluginCommand(VmState* state, QzCFunction function, int upvalues);
// Whether `handler` is the host's handler of plug-in commands.
bool IsPluginCommandHandler(VmCFunction handler);
// Whether the running native closure is such a command (its last upvalue
// is the host's own).
bool RunningPluginCommand(VmState* state);

// The script engine state that host slots without a state argument (the
// drawing table's brush slots, the attribute query) work on: set as the
// plug-ins start up, cleared when their libraries are freed before the
// engine closes. Null outside that span.
void SetPluginScriptState(VmState* state);
VmState* PluginScriptState();

// The hook list, in the order added.
QzCommandHook* CommandHookList();
QzCommandHook* AddCommandHook(QzHookCallFunc call, QzHookErrorFunc error, intptr_t userData);
void RemoveCommandHook(QzCommandHook* hook);
int HookCommand(QzCommandHook* hook, QzCFunction native);
void SetHookErrorFunction(QzCommandHook* hook, QzHookErrorFunc error);
QzHookErrorFunc GetHookErrorFunction(QzCommandHook* hook);
void SetHookDisabled(QzCommandHook* hook, intptr_t flag);
// Removes every record (shutdown).
void RemoveAllCommandHooks();
// The record whose call function is running, or null.
QzCommandHook* RunningCommandHook();

// The engine's entry points. 1 when a hook took the call (its result in
// *result); a hook's error that no error function took is raised here.
int CallPluginCommandHook(VmState* state, VmCFunction native, int* result);
// 1 when the running hook's error function took `code`.
int CallPluginErrorHook(VmState* state, int code);

}  // namespace qz
