/*
 * Passes event records between threads through a mutex-guarded linked list: PostPendingEvent
 * appends at the tail and TakePendingEvent removes from the head, so events leave in posting
 * order. The queue owns each record until it is copied out or dropped, and then frees it.
 */
#include "runtime/pending_events.h"

#include "base/memory.h"
#include "platform/linux/mutex.h"
#include "platform/linux/wakeup.h"

namespace qz {

namespace {

struct Queue {
  Mutex mutex;
  PendingEvent* head = nullptr;
  PendingEvent* tail = nullptr;
  Queue() { InitRecursiveMutex(&mutex); }
};

// Made on first use, before any thread can post.
Queue& TheQueue() {
  static Queue queue;
  return queue;
}

}  // namespace

void PostPendingEvent(std::uint32_t kind, ObjectID owner, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                      bool wake) {
  auto* e = static_cast<PendingEvent*>(MemAlloc(sizeof(PendingEvent), 1));
  if (e) {
    e->kind = kind;
    e->owner = owner;
    // With a = 200, b = 3 and c = 50, a sample end stores 200 x 2 + 50 = 450 and any other kind
    // 400.
    e->value = a * (b - 1) + (kind == PENDING_SAMPLE_END ? c : 0);
    e->count = b;
    Queue& q = TheQueue();
    MutexLock lock(&q.mutex);
    if (q.tail) {
      q.tail->next = e;
    } else {
      q.head = e;
    }
    q.tail = e;
  }
  if (wake) WakeEventLoop();
}

bool TakePendingEvent(PendingEvent* out) {
  Queue& q = TheQueue();
  PendingEvent* e;
  {
    MutexLock lock(&q.mutex);
    e = q.head;
    if (!e) return false;
    q.head = e->next;
    // An emptied queue must clear its tail as well, or the next post would link behind a freed
    // record.
    if (!q.head) q.tail = nullptr;
  }
  *out = *e;
  out->next = nullptr;
  MemFree(e);
  return true;
}

void FreePendingEvents() {
  PendingEvent e;
  while (TakePendingEvent(&e)) {}
}

int DropPendingEvents(ObjectID owner) {
  Queue& q = TheQueue();
  MutexLock lock(&q.mutex);
  int dropped = 0;
  PendingEvent* previous = nullptr;
  for (PendingEvent* e = q.head; e;) {
    PendingEvent* next = e->next;
    if (e->owner == owner) {
      (previous ? previous->next : q.head) = next;
      // Dropping the last record moves the tail back to the survivor before it, or to null.
      if (q.tail == e) q.tail = previous;
      MemFree(e);
      ++dropped;
    } else {
      previous = e;
    }
    e = next;
  }
  return dropped;
}

}  // namespace qz
