// The deferred event queue: sound, video and program threads hand their
// ends and loops to the script thread's dispatcher through it. Posting may
// happen on any thread; taking happens on the script thread.
#pragma once

#include <cstdint>

#include "base/object_id.h"

namespace qz {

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

}  // namespace qz
