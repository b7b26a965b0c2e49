// Engine calls for code that runs native closures on behalf of another
// language (the plug-in host): the running closure's upvalue count and
// handler, and a run that stops an error instead of unwinding further.
#pragma once

#include "engine/vm.h"
#include "engine/vm_object.h"

namespace qz {

// The number of upvalues of the running native closure (0 outside one).
int VmUpvalueCount(VmState* state);
// The handler of the running native closure (null outside one).
VmCFunction VmRunningNative(VmState* state);

// Runs `body` so that an error raised inside it stops there instead of
// unwinding further: the engine state is restored as after a failed
// protected call (stack top back where it was) and the code is answered;
// 0 when `body` returned normally. For callers whose own callers cannot
// take an unwinding error, such as code of another language.
int VmRunBorder(VmState* state, void (*body)(VmState* state, void* user), void* user);

// The same for a callable `body`, set up in the caller's frame: a body that
// returns normally costs a few stores and no further call.
template <typename F>
int VmBorder(VmState* L, F&& body) {
  VmCallState saved = VmSaveCallState(L);
  std::ptrdiff_t top = savestack(L, L->top);
  VmJumpBuffer jump{L->errorJmp, 0};
  L->errorJmp = &jump;
  try {
    body();
  } catch (const VmError& e) {
    L->errorJmp = jump.previous;
    VmRestoreAfterError(L, saved, top);
    L->top = restorestack(L, top);
    return e.code;
  }
  L->errorJmp = jump.previous;
  return 0;
}

}  // namespace qz
