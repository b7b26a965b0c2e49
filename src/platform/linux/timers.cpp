/*
 * Keeps a linked list of POSIX timers and turns their expiries into marks that a dispatcher
 * collects. A node's address travels as the signal value through TimerSignalHandler and the
 * wake-up pipe to TimerNodeFired, which marks the node; NextFiredTimer later reports it and resets
 * or frees it. The list has a mutex because TimerPipeThread may mark nodes while another thread
 * edits it. The timed wait uses one timer outside the list, told apart by a null signal value.
 * InitTimerSignals must run before a timer is armed, since the default action of SIGRTMIN ends the
 * process.
 */
#include "platform/linux/timers.h"

#include <signal.h>
#include <poll.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/mutex.h"
#include "platform/linux/thread.h"
#include "platform/linux/wakeup.h"

namespace qz {

namespace {

std::atomic<Mutex*> g_listMutex{nullptr};
TimerNode* g_head = nullptr;

// Atomic because the signal handler sets it while the waiting code polls it.
std::atomic<int> g_waitExpired{0};
timer_t g_waitTimer{};
bool g_waitArmed = false;  // g_waitTimer exists (script thread only)
std::int64_t g_waitDeadlineNs = 0;

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

ThreadHandle g_timerThread = 0;
std::atomic<bool> g_timerThreadQuit{false};

// Runs on whichever thread takes SIGRTMIN (the main thread: workers block
// it). It touches nothing but the pipe and the wait flag.
void TimerSignalHandler(int /*signal*/, siginfo_t* info, void* /*context*/) {
  void* node = info->si_value.sival_ptr;
  if (node) {
    PostWakeupMessage(WAKEUP_TIMER, node);
  } else {
    // The flag goes up before the message, so a reader roused by the message already finds the
    // wait expired.
    g_waitExpired.store(1, std::memory_order_release);
    PostWakeupMessage(WAKEUP_WAKE, std::uint64_t{0});
  }
}

// A system timer that raises SIGRTMIN with `value` as its signal value,
// first after `ms`, then every `ms` when `periodic`. false when it cannot be
// made or armed (nothing is left behind).
bool MakeSystemTimer(void* value, std::uint32_t ms, bool periodic, timer_t* out) {
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGRTMIN;
  event.sigev_value.sival_ptr = value;
  timer_t timer;
  if (timer_create(CLOCK_REALTIME, &event, &timer) != 0) return false;
  itimerspec spec{};
  // Split because tv_nsec must stay below one second: 1500 ms gives tv_sec 1 and tv_nsec
  // 500000000. Flags 0 in timer_settime makes the time relative to now.
  spec.it_value.tv_sec = ms / 1000;
  spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  if (periodic) spec.it_interval = spec.it_value;
  if (timer_settime(timer, 0, &spec, nullptr) != 0) {
    timer_delete(timer);
    return false;
  }
  *out = timer;
  return true;
}

// The timer list's lock, once timers can fire on another thread.
class ListLock : public OptionalMutexLock {
 public:
  ListLock() : OptionalMutexLock(g_listMutex.load(std::memory_order_acquire)) {}
};

int AddTimer(std::uint32_t kind, ObjectID owner, std::uint32_t ms) {
  auto node = MemAllocPtr<TimerNode>(sizeof(TimerNode), 1);
  if (!node) return ERR_MEM;
  node->kind = kind;
  node->owner = owner;
  ListLock lock;
  // The timer is armed before the node is linked. With the lock held across both steps, a very
  // short timer's message cannot be looked up by the timer thread until the node is in the list.
  if (!MakeSystemTimer(node.get(), ms, kind == TIMER_PERIODIC, &node->timer)) return ERR_TIMER;
  TimerNode** link = &g_head;
  while (*link) link = &(*link)->next;
  *link = node.release();
  return 0;
}

// Walking by link rather than by node lets the head be unlinked like any other entry. Only the
// first match goes; a second timer with the same kind and owner would stay.
int DeleteTimer(std::uint32_t kind, ObjectID owner) {
  ListLock lock;
  for (TimerNode** link = &g_head; *link; link = &(*link)->next) {
    TimerNode* node = *link;
    if (node->kind == kind && node->owner == owner) {
      *link = node->next;
      timer_delete(node->timer);
      MemFree(node);
      break;
    }
  }
  return 0;
}

int RestartTimer(ObjectID owner, std::uint32_t ms) {
  ListLock lock;
  for (TimerNode* node = g_head; node; node = node->next) {
    if (node->kind == TIMER_PERIODIC && node->owner == owner) {
      timer_t fresh;
      // The replacement is armed before the old timer is deleted, so on ERR_TIMER the old one
      // keeps running. The node and its `fired` mark stay as they are, so an expiry already
      // recorded is still reported.
      if (!MakeSystemTimer(node, ms, true, &fresh)) return ERR_TIMER;
      timer_delete(node->timer);
      node->timer = fresh;
      return 0;
    }
  }
  return 0;
}

void* TimerPipeThread(void*) {
  int fd = WakeupReadEnd();
  bool quit = false;
  while (!quit) {
    // poll, not select: no descriptor limit, and the sanitizers' runtimes
    // deliver a signal that interrupts it.
    pollfd readable{fd, POLLIN, 0};
    int ready = poll(&readable, 1, -1);
    // An interrupted poll falls through to the reads, which return at once on the non-blocking
    // pipe when it is empty.
    if (ready < 0 && errno != EINTR) break;
    WakeupMessage message;
    while (ReadWakeupMessage(fd, &message) == 1) {
      switch (message.type) {
        case WAKEUP_TIMER:
          TimerNodeFired(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(message.argument)));
          WakeEventLoop();
          break;
        case WAKEUP_WAKE: WakeEventLoop(); break;
        // Only sets the local flag: the inner loop still drains what is queued behind the quit
        // message before the thread ends.
        case WAKEUP_QUIT_TIMER: quit = true; break;
        default: break;
      }
    }
    // The quit message can be lost to a full pipe; the flag is not.
    if (g_timerThreadQuit.load(std::memory_order_acquire)) quit = true;
  }
  return nullptr;
}

}  // namespace

int InitTimerSignals() {
  struct sigaction action {};
  action.sa_sigaction = TimerSignalHandler;
  // SA_SIGINFO is what delivers si_value to the handler. SA_RESTART resumes interrupted calls such
  // as read, though poll still returns EINTR.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGRTMIN, &action, nullptr) != 0) return ERR_SIGNAL;
  // A repeated call keeps the existing mutex, which another thread may be holding.
  if (!g_listMutex.load()) {
    Mutex* mutex = CreateMutex();
    if (!mutex) return ERR_SEMAPHORE;
    g_listMutex.store(mutex, std::memory_order_release);
  }
  // The handler writes the pipe; make sure there is one to write.
  CreateWakeupPipe(nullptr, nullptr);
  return 0;
}

int TimerOp(int op, ObjectID owner, std::uint32_t ms) {
  switch (op) {
    case TIMEROP_ADD_PERIODIC: return AddTimer(TIMER_PERIODIC, owner, ms);
    case TIMEROP_ADD_ONESHOT: return AddTimer(TIMER_ONESHOT, owner, ms);
    case TIMEROP_DELETE_PERIODIC: return DeleteTimer(TIMER_PERIODIC, owner);
    case TIMEROP_DELETE_ONESHOT: return DeleteTimer(TIMER_ONESHOT, owner);
    case TIMEROP_RESTART_PERIODIC: return RestartTimer(owner, ms);
    default: return 0;
  }
}

TimerNode* FindTimer(std::uint32_t kind, ObjectID owner, TimerNode** next) {
  ListLock lock;
  for (TimerNode* node = g_head; node; node = node->next) {
    if (node->kind == kind && node->owner == owner) {
      if (next) *next = node->next;
      return node;
    }
  }
  return nullptr;
}

// Several expiries of a periodic timer before this visit count as one, because `fired` is a mark
// and not a counter. `owner` is written only when the node had fired.
TimerNode* NextFiredTimer(TimerNode* node, std::uint32_t* kind, ObjectID* owner) {
  *kind = TIMER_NONE;
  ListLock lock;
  if (!node) node = g_head;
  if (!node) return nullptr;
  // Taken before the node may be freed below, so the caller can go on from the result.
  TimerNode* successor = node->next;
  if (node->fired) {
    *owner = node->owner;
    if (node->kind == TIMER_ONESHOT) {
      for (TimerNode** link = &g_head; *link; link = &(*link)->next) {
        if (*link == node) {
          *link = node->next;
          break;
        }
      }
      timer_delete(node->timer);
      MemFree(node);
      *kind = TIMER_ONESHOT;
    } else {
      node->fired = 0;
      *kind = TIMER_PERIODIC;
    }
  }
  return successor;
}

void TimerNodeFired(const void* node) {
  ListLock lock;
  for (TimerNode* entry = g_head; entry; entry = entry->next) {
    // Compares addresses only; `node` itself is not dereferenced, as it may already have been
    // freed.
    if (entry == node) {
      entry->fired = 1;
      return;
    }
  }
}

void DeleteAllTimers() {
  ListLock lock;
  while (g_head) {
    TimerNode* node = g_head;
    g_head = node->next;
    timer_delete(node->timer);
    MemFree(node);
  }
}

void FreeTimers() {
  DeleteAllTimers();
  DisarmWaitTimeout();
  // The mutex goes last because DeleteAllTimers still locks it. The exchange leaves null, so a
  // later InitTimerSignals creates a new one.
  FreeMutex(g_listMutex.exchange(nullptr));
}

int StartTimerThread() {
  if (!HaveWakeEventLoopHook() || g_timerThread != 0) return 0;
  if (!CreateWakeupPipe(nullptr, nullptr)) return ERR_THREAD;
  // Cleared before the thread exists; a flag left set by an earlier StopTimerThread would end the
  // new thread after its first pass.
  g_timerThreadQuit.store(false, std::memory_order_release);
  // Priority 100 is above the Linux SCHED_RR maximum of 99, so CreateThread caps it to 99.
  g_timerThread = CreateThread(TimerPipeThread, nullptr, 100, "timer thread");
  return g_timerThread != 0 ? 0 : ERR_THREAD;
}

void StopTimerThread() {
  if (g_timerThread == 0) return;
  // The flag is set before the message that wakes poll. If the pipe is too full for the message,
  // it is readable anyway, so the thread still wakes and sees the flag.
  g_timerThreadQuit.store(true, std::memory_order_release);
  PostWakeupMessage(WAKEUP_QUIT_TIMER, std::uint64_t{0});
  JoinThread(g_timerThread);
  g_timerThread = 0;
}

int ArmWaitTimeout(std::uint32_t ms) {
  DisarmWaitTimeout();
  // Reset before arming, or a quick expiry could be wiped out. With ms 0 the call therefore just
  // cancels the previous wait and its result.
  g_waitExpired.store(0, std::memory_order_release);
  if (ms == 0) return 0;
  if (!MakeSystemTimer(nullptr, ms, false, &g_waitTimer)) return ERR_TIMER;
  g_waitArmed = true;
  g_waitDeadlineNs = MonotonicNs() + static_cast<std::int64_t>(ms) * 1000000;
  return 0;
}

bool WaitTimeoutExpired() {
  if (g_waitExpired.load(std::memory_order_acquire) != 0) return true;
  if (!g_waitArmed || MonotonicNs() < g_waitDeadlineNs) return false;
  // Latches an expiry seen by the clock, so later calls agree. DisarmWaitTimeout does not clear
  // the flag; the next ArmWaitTimeout does.
  g_waitExpired.store(1, std::memory_order_release);
  return true;
}

void DisarmWaitTimeout() {
  if (!g_waitArmed) return;
  timer_delete(g_waitTimer);
  g_waitArmed = false;
}

int WaitTimeoutRemainingMs() {
  if (!g_waitArmed) return -1;
  if (g_waitExpired.load(std::memory_order_acquire) != 0) return 0;
  const std::int64_t left = g_waitDeadlineNs - MonotonicNs();
  if (left <= 0) return 0;
  // Rounding up keeps a poll from waking just short of the deadline and spinning: 2000001 ns left
  // gives 3 ms, 1 ns gives 1. The cap keeps a long wait within int.
  return static_cast<int>(std::min<std::int64_t>((left + 999999) / 1000000, 0x7FFFFFFF));
}

}  // namespace qz
