// The display layer's sleep and frame wait: a display adapter that offers
// its own (adapter flags 0x100 and 0x200) takes them over; otherwise the
// sleep keeps the event loop turning and the frame wait is the frame-rate
// limiter.
#pragma once

#include <cstdint>

namespace qz {

struct Display;
struct VmState;

// Waits `ms` milliseconds (below 1: returns at once) while the event loop
// runs: the adapter's Sleep, else WaitTimeout. 0 or an error code
// (ERR_USERABORT when a quit arrives).
int PlatformSleep(VmState* vm, int32_t ms);

// The built-in back end's sleep: WaitTimeout with the state handed to the
// operation. 0 or an error code.
int BuiltinSleep(void* state, int32_t ms);

// Waits for the next frame of `display`: the adapter's VWait (tag 1 carries
// `argument`) while the display is open, else the frame-rate limiter; then
// tells the display's enabled satellites. 0 or the adapter's error code.
int DisplayVWait(VmState* vm, Display* display, intptr_t argument);

}  // namespace qz
