// POSIX per-process timers behind the script's intervals and timeouts.
// An expiry raises SIGRTMIN; the handler only writes {WAKEUP_TIMER, node}
// into the wake-up pipe, and a normal thread (the event loop, or the timer
// thread while a display adapter drives the display) records it with
// TimerNodeFired. The list is guarded by the timer-list mutex.
#pragma once

#include <time.h>

#include <cstdint>

#include "base/object_id.h"

namespace qz {

enum TimerKind : std::uint32_t {
  TIMER_PERIODIC = 0,
  TIMER_ONESHOT = 1,
  TIMER_NONE = 9,  // NextFiredTimer: nothing fired at this node
};

enum TimerOpCode : int {
  TIMEROP_ADD_PERIODIC = 0,
  TIMEROP_ADD_ONESHOT = 1,
  TIMEROP_DELETE_PERIODIC = 2,
  TIMEROP_DELETE_ONESHOT = 3,
  TIMEROP_RESTART_PERIODIC = 4,
};

struct TimerNode {
  TimerNode* next;
  std::uint32_t kind;
  ObjectID owner;       // the interval or timeout that owns the timer
  std::uint32_t fired;  // expired and not yet run by the dispatcher
  timer_t timer;
};

// Installs the SIGRTMIN handler and creates the timer-list mutex.
// 0, ERR_SIGNAL or ERR_SEMAPHORE. Safe to call again.
int InitTimerSignals();

// The one entry of the timer list: ops of TimerOpCode; any other op does
// nothing. 0, ERR_TIMER (timer not made or armed) or ERR_MEM. Deleting or
// restarting a timer that is not there is no error.
int TimerOp(int op, ObjectID owner, std::uint32_t ms);

// The first node of `kind` for `owner` (and its successor in `next`), or
// nullptr. Only the script thread deletes nodes, so the pointer stays valid
// there.
TimerNode* FindTimer(std::uint32_t kind, ObjectID owner, TimerNode** next);

// The dispatcher's iterator: start with nullptr, continue with the result
// until it is nullptr. When `node` had fired, `kind` receives its kind and
// `owner` its owner (a fired one-shot node is removed and freed); otherwise
// `kind` is TIMER_NONE.
TimerNode* NextFiredTimer(TimerNode* node, std::uint32_t* kind, ObjectID* owner);

// Marks `node` fired if it is still in the list; anything else (a node
// deleted before its message was read) is ignored.
void TimerNodeFired(const void* node);

// Deletes every timer; the list is empty afterwards.
void DeleteAllTimers();
// DeleteAllTimers, then frees the timer-list mutex (platform shutdown).
void FreeTimers();

// The timer thread reads the wake-up pipe while a display adapter drives
// the display (see SetWakeEventLoopHook); without one both do nothing.
// Start: 0 or ERR_THREAD. Stop asks the thread to end and waits for it.
int StartTimerThread();
void StopTimerThread();

// The private one-shot timer of a timed wait: when it expires the handler
// sets the expired flag and writes {WAKEUP_WAKE, 0}. The wait's deadline is
// kept on the monotonic clock as well, and the clock alone also ends it: a
// signal can be lost (a sanitizer's runtime keeps only one pending signal
// of a number, so the wait's expiry can vanish behind a ticker's). Arm: 0
// or ERR_TIMER (ms 0 arms nothing). Only one wait can be armed at a time.
int ArmWaitTimeout(std::uint32_t ms);
bool WaitTimeoutExpired();
void DisarmWaitTimeout();
// Milliseconds (rounded up) until the armed wait's deadline, 0 once it has
// expired, -1 when no wait is armed: the longest a poll may block.
int WaitTimeoutRemainingMs();

}  // namespace qz
