// Timed waits that keep the event loop turning, and the 20-ms ticker that
// clients share when they need the loop to wake regularly.
#pragma once

#include <cstdint>

#include "event/event.h"

namespace qz {

struct VmState;

// The shared ticker (AcquireTicker, event.h).
// Whether the ticker's interval runs now.
bool TickerRunning();
// The event library freed its intervals, the ticker's among them.
void ForgetTicker();

// Loops over the input state of the current display, serving the event
// loop's sources on every turn; each returns 0 when its condition is met,
// else the error that ended the wait (ERR_USERABORT for a quit).
// Waits until the button is pressed and released again, then drops the
// queued events.
int WaitMouseClick(VmState* vm, MouseButton button);
// Waits until the key (or "any" key) is released, pressed and released,
// then drops the queued events; ERR_WRONGUSAGE for a name that is no key.
int WaitKeyPress(VmState* vm, const KeyQuery& query);
// Waits while the button is held (at once without a current display).
int WhileMouseDown(VmState* vm, MouseButton button);
// Waits while the key of the last key label is held.
int WhileKeyDown(VmState* vm);
// Dispatches while the pointer stays inside the label area whose "over"
// label fired last, so that labels can fire inside it; -1 when one did
// (the engine jumps), 0 when the pointer left or BreakWhileMouseOn ran.
int WhileMouseOn(VmState* vm);
void BreakWhileMouseOn();

}  // namespace qz
