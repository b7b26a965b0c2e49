// A signalled flag on a condition variable. It has no mutex of its own: the
// signaller and the waiter agree on one mutex of their own record, and the
// signaller holds it while signalling.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/linux/mutex.h"

namespace qz {

struct CondEvent {
  std::atomic<std::uint32_t> flag;  // 1 signalled, 0 not
  pthread_cond_t cond;
};

CondEvent* CreateCondEvent();
void FreeCondEvent(CondEvent* event);
// Sets the flag and wakes one waiter. Signals given before a wait are kept
// by the flag; several count once.
void SignalCondEvent(CondEvent* event);
// The caller holds `mutex`. Waits until the flag is set, clears it and
// returns 0. `timeout` is not used on this platform: the wait has no limit.
int WaitCondEvent(CondEvent* event, Mutex* mutex, int timeout);

}  // namespace qz
