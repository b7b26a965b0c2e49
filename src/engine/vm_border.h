// Engine calls for code that runs native closures on behalf of another
// language (the plug-in host): the running closure's upvalue count and
// handler, and a run that stops an error instead of unwinding further.
#pragma once

#include "engine/vm.h"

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

}  // namespace qz
