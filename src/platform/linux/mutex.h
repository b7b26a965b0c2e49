// Recursive mutexes. Every lock of the program is of this one kind, so a
// routine that holds the event-queue, timer-list or a display's refresh
// mutex may call another that locks it again.
#pragma once

#include <pthread.h>

namespace qz {

struct Mutex {
  pthread_mutex_t handle;
};

// Initialises a mutex that lies inside another record as a recursive mutex.
// Returns 0, or the pthread error code.
int InitRecursiveMutex(Mutex* mutex);
// Destroys a mutex set up by InitRecursiveMutex (the record stays).
void DestroyMutex(Mutex* mutex);

// A heap mutex; nullptr when the allocation fails.
Mutex* CreateMutex();
void FreeMutex(Mutex* mutex);

void LockMutex(Mutex* mutex);
void UnlockMutex(Mutex* mutex);
// 1 when the lock was obtained (also when this thread already holds it),
// 0 when another thread holds it.
int TryLockMutex(Mutex* mutex);

// Scoped lock for C++ callers.
class MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) : mutex_(mutex) { LockMutex(mutex_); }
  ~MutexLock() { UnlockMutex(mutex_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* mutex_;
};

// Scoped lock of a mutex that may not exist: a list's lock is made only once a
// second thread can reach the list, and until then (or when the caller knows
// it is alone) nullptr means there is nothing to lock.
class OptionalMutexLock {
 public:
  explicit OptionalMutexLock(Mutex* mutex) : mutex_(mutex) {
    if (mutex_ != nullptr) LockMutex(mutex_);
  }
  ~OptionalMutexLock() {
    if (mutex_ != nullptr) UnlockMutex(mutex_);
  }
  OptionalMutexLock(const OptionalMutexLock&) = delete;
  OptionalMutexLock& operator=(const OptionalMutexLock&) = delete;

 private:
  Mutex* mutex_;
};

}  // namespace qz
