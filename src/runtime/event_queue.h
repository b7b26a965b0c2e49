// The process-wide first-in first-out queue through which every thread hands
// window-system input, timer ticks and notifications to the script thread.
// Any thread posts; only the main thread peeks, takes and frees. A poster on
// another thread follows its event with a wake-up message (posting itself
// never wakes anybody). Every access holds the queue's recursive mutex.
#pragma once

#include <cstdint>

#include "base/event_types.h"
#include "platform/linux/systime.h"

namespace qz {

struct Display;
struct VmState;

inline constexpr int kEventSizeType = EVT_SIZEWINDOW;  // a display's size changed
inline constexpr std::uint32_t kEventMaxAgeMs = 60000;

struct EventRecord {
  EventRecord* next;  // younger event, nullptr at the tail
  std::int32_t type;  // 1..29 (plug-in types above); 0 = cancelled
  std::uint32_t arg1;
  std::uint32_t arg2;
  std::uint32_t arg3;
  SysTime postedAt;  // monotonic clock: the age survives clock steps
  std::uint32_t spare;
  double timestamp;  // wall clock, seconds: what the script sees
  Display* display;
  std::uintptr_t payload;  // owned handle or block, released with the event
};

// What PeekEvent hands the dispatcher.
struct PeekedEvent {
  Display* display;
  std::int32_t type;
  double timestamp;
  std::uintptr_t payload;
  std::uint32_t value;  // the first value word
  std::uint32_t x;      // the two coordinate words
  std::uint32_t y;
  std::uint32_t extra1;  // two further words (types 3, 28, 29)
  std::uint32_t extra2;
};

// Creates the mutex and enables the queue (start-up). 0 or ERR_SEMAPHORE.
int InitEventQueue();
// Refuses further posts; queued events stay.
void DisableEventQueue();
// Whether the queue exists and takes posts.
bool EventQueueEnabled();
// Frees every event (releasing payloads) and the mutex; posting returns 0
// afterwards.
void FreeEventQueue();

// 1 queued, 0 not queued (no queue, disabled, or a size event for a display
// that refuses them), -1 out of memory (the event is lost).
int PostEvent(Display* display, int type, std::uint32_t arg1, std::uint32_t arg2, std::uint32_t arg3,
              std::uintptr_t payload);
// 0 when there is no n-th event (0 = the head), else n + 1. `takePayload`
// passes the payload's ownership to the caller (the event's field clears).
int PeekEvent(VmState* state, int n, PeekedEvent* out, int takePayload);
// Cancels the n-th event (0 = the head): it stays queued as type 0, which
// the dispatcher skips, and its payload is released. 1 when there was one.
int CancelEvent(VmState* state, int n);
// Frees the events 0..n from the head (all for n = -1), releasing each
// payload. Takes the mutex when `lock` is set. Returns 0.
int FreeEvents(VmState* state, int n, int lock);
// Clears the display of every queued event that names `display`.
void ForgetEventDisplay(Display* display);
// Drops the run of events at the head that are older than `maxAgeMs`, by
// the monotonic clock of their posting.
int ExpireEvents(VmState* state, std::uint32_t maxAgeMs = kEventMaxAgeMs);

// Seams filled by the display and event libraries.
// A display whose state words refuse size events (a size change in progress,
// a display being closed): true drops a new type-5 event. Default: none is.
using DisplayRefusesSizeEvents = bool (*)(Display* display);
void SetDisplayRefusesSizeEventsHook(DisplayRefusesSizeEvents hook);
// Releases the payload of an event freed without being dispatched.
// Default: payloads are left alone.
using EventPayloadRelease = void (*)(int type, std::uintptr_t payload);
void SetEventPayloadReleaseHook(EventPayloadRelease hook);

}  // namespace qz
