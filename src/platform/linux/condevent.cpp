/*
 * Pairs an atomic flag with a condition variable: the signaller stores the flag before waking, and
 * the waiter tests it in a loop, so a spurious wake-up only leads to another wait.
 */
#include "platform/linux/condevent.h"

#include <new>

#include "base/memory.h"

namespace qz {

CondEvent* CreateCondEvent() {
  MemPtr<void> block(MemAlloc(sizeof(CondEvent), 1));
  if (!block) return nullptr;
  auto* event = new (block.get()) CondEvent{};
  if (pthread_cond_init(&event->cond, nullptr) != 0) {
    // Only the destructor runs by hand; `block` still owns the memory here.
    event->~CondEvent();
    return nullptr;
  }
  block.release();
  return event;
}

void FreeCondEvent(CondEvent* event) {
  if (!event) return;
  pthread_cond_destroy(&event->cond);
  event->~CondEvent();
  MemFree(event);
}

void SignalCondEvent(CondEvent* event) {
  event->flag.store(1, std::memory_order_release);
  pthread_cond_signal(&event->cond);
}

int WaitCondEvent(CondEvent* event, Mutex* mutex, int /*timeout*/) {
  while (event->flag.load(std::memory_order_acquire) == 0) pthread_cond_wait(&event->cond, &mutex->handle);
  event->flag.store(0, std::memory_order_relaxed);
  return 0;
}

}  // namespace qz
