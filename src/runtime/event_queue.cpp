#include "runtime/event_queue.h"

#include <atomic>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/mutex.h"

namespace qz {

namespace {

// The queue record: the mutex exists from InitEventQueue to FreeEventQueue;
// `head` and `enabled` are only touched under it.
std::atomic<Mutex*> g_mutex{nullptr};
bool g_enabled = false;
EventRecord* g_head = nullptr;
EventRecord* g_tail = nullptr;  // posting appends without walking the queue

std::atomic<DisplayRefusesSizeEvents> g_refusesSizeEvents{nullptr};
std::atomic<EventPayloadRelease> g_releasePayload{nullptr};

void ReleasePayload(EventRecord* event) {
  if (event->payload) {
    if (EventPayloadRelease release = g_releasePayload.load(std::memory_order_acquire)) {
      release(event->type, event->payload);
    }
    event->payload = 0;
  }
}

// The n-th event from the head, or null; the caller holds the mutex.
EventRecord* EventAt(int n) {
  EventRecord* event = g_head;
  for (int i = 0; event && i < n; ++i) event = event->next;
  return event;
}

void ReleaseEvent(EventRecord* event) {
  ReleasePayload(event);
  MemFree(event);
}

// Frees the events 0..n from the head (all for n < 0); the caller holds the
// mutex.
void FreeHeadRun(int n) {
  for (int i = 0; g_head && (n < 0 || i <= n); ++i) {
    EventRecord* event = g_head;
    g_head = event->next;
    ReleaseEvent(event);
  }
  if (!g_head) g_tail = nullptr;
}

std::int64_t AgeMs(const SysTime& now, const SysTime& posted) {
  std::int64_t micros = (static_cast<std::int64_t>(now.seconds) - posted.seconds) * 1000000 +
                        (static_cast<std::int64_t>(now.micros) - posted.micros);
  return micros / 1000;
}

}  // namespace

int InitEventQueue() {
  Mutex* mutex = g_mutex.load(std::memory_order_acquire);
  if (!mutex) {
    mutex = CreateMutex();
    if (!mutex) return ERR_SEMAPHORE;
    g_mutex.store(mutex, std::memory_order_release);
  }
  MutexLock lock(mutex);
  g_enabled = true;
  return 0;
}

void DisableEventQueue() {
  Mutex* mutex = g_mutex.load(std::memory_order_acquire);
  if (!mutex) return;
  MutexLock lock(mutex);
  g_enabled = false;
}

bool EventQueueEnabled() {
  Mutex* mutex = g_mutex.load(std::memory_order_acquire);
  if (!mutex) return false;
  MutexLock lock(mutex);
  return g_enabled;
}

void FreeEventQueue() {
  Mutex* mutex = g_mutex.load(std::memory_order_acquire);
  if (!mutex) return;
  {
    MutexLock lock(mutex);
    g_enabled = false;
    FreeHeadRun(-1);
  }
  // Posters that may still run have been stopped by now (shutdown ends
  // every worker first); a late post finds no mutex and queues nothing.
  g_mutex.store(nullptr, std::memory_order_release);
  FreeMutex(mutex);
}

int PostEvent(Display* display, int type, std::uint32_t arg1, std::uint32_t arg2, std::uint32_t arg3,
              std::uintptr_t payload) {
  Mutex* mutex = g_mutex.load(std::memory_order_acquire);
  if (!mutex) return 0;
  MutexLock lock(mutex);
  if (!g_enabled) return 0;
  if (type == kEventSizeType) {
    DisplayRefusesSizeEvents refuses = g_refusesSizeEvents.load(std::memory_order_acquire);
    if (refuses && refuses(display)) return 0;
  }
  // Allocated before the walk, so that a failed post cancels nothing.
  auto* event = static_cast<EventRecord*>(MemAlloc(sizeof(EventRecord), 1));
  if (!event) return -1;
  if (type == kEventSizeType) {
    // Only the newest size of a display matters: older ones stay in
    // place, cancelled, and the dispatcher skips them.
    for (EventRecord* queued = g_head; queued; queued = queued->next) {
      if (queued->type == kEventSizeType && queued->display == display) queued->type = 0;
    }
  }
  event->type = type;
  event->arg1 = arg1;
  event->arg2 = arg2;
  event->arg3 = arg3;
  event->display = display;
  event->payload = payload;
  event->timestamp = GetTimeSeconds();
  GetMonotonicTimeCoarse(&event->postedAt);
  if (g_tail)
    g_tail->next = event;
  else
    g_head = event;
  g_tail = event;
  return 1;
}

int PeekEvent(VmState* /*state*/, int n, PeekedEvent* out, int takePayload) {
  Mutex* mutex = g_mutex.load(std::memory_order_acquire);
  if (!mutex || n < 0) return 0;
  MutexLock lock(mutex);
  EventRecord* event = EventAt(n);
  if (!event) return 0;
  *out = PeekedEvent{};
  out->display = event->display;
  out->type = event->type;
  out->timestamp = event->timestamp;
  out->payload = event->payload;
  if (takePayload) event->payload = 0;
  switch (event->type) {
    case 1:
    case 2:
    case 16:
      out->value = event->arg3;
      out->x = event->arg1;
      out->y = event->arg2;
      break;
    case 3:
    case 28:
    case 29:
      out->value = event->arg1;
      out->extra1 = event->arg3;
      out->extra2 = event->arg2;
      break;
    case 14:
    case 22:
      out->x = event->arg1;
      out->y = event->arg2;
      break;
    case 26: out->value = event->arg3; break;
    default: break;
  }
  return n + 1;
}

int CancelEvent(VmState* /*state*/, int n) {
  Mutex* mutex = g_mutex.load(std::memory_order_acquire);
  if (!mutex || n < 0) return 0;
  MutexLock lock(mutex);
  EventRecord* event = EventAt(n);
  if (!event) return 0;
  ReleasePayload(event);
  event->type = 0;
  return 1;
}

int FreeEvents(VmState* /*state*/, int n, int lock) {
  Mutex* mutex = g_mutex.load(std::memory_order_acquire);
  if (!mutex) return 0;
  OptionalMutexLock guard(lock ? mutex : nullptr);
  FreeHeadRun(n);
  return 0;
}

void ForgetEventDisplay(Display* display) {
  Mutex* mutex = g_mutex.load(std::memory_order_acquire);
  if (!mutex) return;
  MutexLock lock(mutex);
  for (EventRecord* event = g_head; event; event = event->next) {
    if (event->display == display) event->display = nullptr;
  }
}

int ExpireEvents(VmState* /*state*/, std::uint32_t maxAgeMs) {
  Mutex* mutex = g_mutex.load(std::memory_order_acquire);
  if (!mutex) return 0;
  MutexLock lock(mutex);
  SysTime now;
  GetMonotonicTimeCoarse(&now);
  int stale = 0;
  for (EventRecord* event = g_head; event; event = event->next) {
    if (AgeMs(now, event->postedAt) <= maxAgeMs) break;
    ++stale;
  }
  if (stale > 0) FreeHeadRun(stale - 1);
  return 0;
}

void SetDisplayRefusesSizeEventsHook(DisplayRefusesSizeEvents hook) {
  g_refusesSizeEvents.store(hook, std::memory_order_release);
}

void SetEventPayloadReleaseHook(EventPayloadRelease hook) {
  g_releasePayload.store(hook, std::memory_order_release);
}

}  // namespace qz
