// The X side of the wake-up pipe: the blocking wait on the pipe and every X
// connection, and the drain of wake-up messages between waits.
#pragma once

namespace qz {

struct Display;

// Blocks in one select on the wake-up pipe and every live X connection,
// without a time-out. Returns at once when the last pump pass stopped with
// X events pending or an X connection already holds queued events.
void SelectEventSources();

// Reads every waiting wake-up message: fired timers are marked for the
// dispatcher, pointer motion flags the displays of the list starting at
// `firstDisplay`. While no window pump runs, X events of the connections
// are read and dropped so the connections never stay readable.
void DrainWakeupMessages(Display* firstDisplay);

}  // namespace qz
