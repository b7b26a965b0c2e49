// The X side of the wake-up pipe: the blocking wait on the pipe and every X
// connection, and the drain of wake-up messages between waits.
#pragma once

#include <span>

namespace qz {

// Blocks in one poll of the wake-up pipe, every live X connection and the
// `watched` descriptors (readable ones wake it), without a time-out.
// Returns at once when the last pump pass stopped with X events pending or
// an X connection already holds queued events.
void SelectEventSources(std::span<const int> watched = {});

// Told the root position of the pointer a pointer watch reported, and the
// time it was read.
using PointerMotionSink = void (*)(int rootX, int rootY, double now);

struct ScreenConnection;

// Reads every waiting wake-up message: fired timers are marked for the
// dispatcher; each pointer message goes to `onPointer` (may be null) with the
// connection whose watch sent it.
using PointerMessageSink = void (*)(ScreenConnection* connection, void* context);
void ReadWakeupMessages(PointerMessageSink onPointer, void* context);

// Reads every waiting wake-up message: fired timers are marked for the
// dispatcher, pointer motion goes to `onPointer` (may be null). While no
// window pump runs, X events of the connections are read and dropped so the
// connections never stay readable.
void DrainWakeupMessages(PointerMotionSink onPointer);

}  // namespace qz
