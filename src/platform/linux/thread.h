// Worker threads on POSIX threads. Every thread of the program is started
// here, so that only the main thread ever takes the timer signals.
#pragma once

#include <pthread.h>

namespace qz {

using ThreadHandle = pthread_t;
using ThreadEntry = void* (*)(void* argument);

// Set to a non-empty value other than "0" to switch real-time priorities
// off: threads asked for a priority then start with default attributes.
// Tests set it, since they usually run as root where SCHED_RR is granted.
inline constexpr const char kNoRealtimeEnv[] = "QZ_NO_REALTIME";

// Starts a thread. Priority 0: default attributes. Otherwise SCHED_RR with
// the priority capped at the system maximum; when the scheduling attributes
// are refused, default attributes. The new thread blocks SIGRTMIN and
// SIGRTMIN+1. Returns 0 when the thread cannot be created (no retry) or its
// small start record (MemAlloc) cannot be allocated.
// `name` (may be null) names the thread for debuggers; at most 15
// characters are kept.
ThreadHandle CreateThread(ThreadEntry entry, void* argument, int priority, const char* name = nullptr);

// Waits for a thread made by CreateThread and returns its result.
void* JoinThread(ThreadHandle thread);

}  // namespace qz
