// The deferred event queue: sound, video and program threads hand their
// ends and loops to the script thread's dispatcher through it. Posting may
// happen on any thread; taking happens on the script thread.
#pragma once

#include <cstdint>

#include "base/object_id.h"

namespace qz {

struct VmState;

enum PendingEventKind : std::uint32_t {
  PENDING_SAMPLE_END = 5,
  PENDING_SAMPLE_LOOP = 6,
  PENDING_MUSIC_END = 7,
  PENDING_VIDEO_END = 8,
  PENDING_RUN_FINISHED = 10,  // owner {0, the program record}
};

struct PendingEvent {
  PendingEvent* next;
  std::uint32_t kind;
  ObjectID owner;
  std::uint32_t value;  // milliseconds
  std::uint32_t count;
};

// Appends {kind, owner, value = a x (b - 1), plus c for a sample end,
// count = b}; a failed allocation loses the event. With `wake` the event
// loop is woken after the queue is unlocked.
void PostPendingEvent(std::uint32_t kind, ObjectID owner, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                      bool wake);
// Moves the oldest record into *out: true, or false when the queue is empty.
bool TakePendingEvent(PendingEvent* out);
// Frees every record never taken (shutdown).
void FreePendingEvents();
// Frees the records of `owner` (an owner being freed); returns how many.
int DropPendingEvents(ObjectID owner);

// The record a run-finished event's owner points at: the dispatcher hands
// its texts and user data to "RunFinished" and calls `served` once the
// event was dispatched (or dropped unhandled), which frees the record.
// The library that runs programs keeps it as the first member of its own.
struct ProgramEndRecord {
  const char* program;
  const char* arguments;
  std::int32_t userdata;  // registry reference, -1 none
  void (*served)(VmState* vm, void* record);
};

}  // namespace qz
