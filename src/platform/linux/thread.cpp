#include "platform/linux/thread.h"

#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"

namespace qz {

namespace {

bool RealtimeSwitchedOff() {
  const char* value = std::getenv(kNoRealtimeEnv);
  return value && *value && std::strcmp(value, "0") != 0;
}

// Builds SCHED_RR attributes with the priority capped at the maximum.
// false when the system refuses them (the caller then uses defaults).
bool MakeRealtimeAttributes(pthread_attr_t* attr, int priority) {
  if (pthread_attr_init(attr) != 0) return false;
  int maxPriority = sched_get_priority_max(SCHED_RR);
  int minPriority = sched_get_priority_min(SCHED_RR);
  sched_param param{};
  param.sched_priority = priority > maxPriority ? maxPriority : priority;
  if (param.sched_priority < minPriority) param.sched_priority = minPriority;
  if (maxPriority < 0 || pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED) != 0 ||
      pthread_attr_setschedpolicy(attr, SCHED_RR) != 0 || pthread_attr_setschedparam(attr, &param) != 0) {
    pthread_attr_destroy(attr);
    return false;
  }
  return true;
}

// What the new thread needs before it runs the entry: its name is set from
// inside, so the entry already runs under it.
struct StartRecord {
  ThreadEntry entry;
  void* argument;
  char name[16];
};

void* StartThread(void* raw) {
  StartRecord record = *static_cast<StartRecord*>(raw);
  MemFree(raw);
  if (record.name[0]) pthread_setname_np(pthread_self(), record.name);
  return record.entry(record.argument);
}

}  // namespace

ThreadHandle CreateThread(ThreadEntry entry, void* argument, int priority, const char* name) {
  // The new thread takes the record over once it is running.
  auto start = MemAllocPtr<StartRecord>(sizeof(StartRecord), 1);
  if (!start) return 0;
  start->entry = entry;
  start->argument = argument;
  if (name) std::strncpy(start->name, name, sizeof start->name - 1);

  // The new thread inherits the creator's signal mask: block the timer
  // signals around the creation so that only the main thread takes them.
  sigset_t timerSignals, saved;
  sigemptyset(&timerSignals);
  sigaddset(&timerSignals, SIGRTMIN);
  sigaddset(&timerSignals, SIGRTMIN + 1);
  pthread_sigmask(SIG_BLOCK, &timerSignals, &saved);

  pthread_t thread{};
  int rc = -1;
  pthread_attr_t attr;
  if (priority != 0 && !RealtimeSwitchedOff() && MakeRealtimeAttributes(&attr, priority)) {
    rc = pthread_create(&thread, &attr, StartThread, start.get());
    pthread_attr_destroy(&attr);
    // A creation refused for want of privilege (EPERM) is the same
    // refusal of the scheduling attributes: start with defaults.
    if (rc == EPERM) rc = pthread_create(&thread, nullptr, StartThread, start.get());
  } else {
    rc = pthread_create(&thread, nullptr, StartThread, start.get());
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (rc != 0) return 0;
  start.release();
  return thread;
}

void* JoinThread(ThreadHandle thread) {
  void* result = nullptr;
  pthread_join(thread, &result);
  return result;
}

}  // namespace qz
