/*
 * Builds recursive pthread mutexes, either inside a caller's record or on the heap, where freeing
 * destroys the handle before the memory goes.
 */
#include "platform/linux/mutex.h"

#include <cerrno>

#include "base/memory.h"

namespace qz {

int InitRecursiveMutex(Mutex* mutex) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&mutex->handle, &attr);
  // Only the initialisation reads the attributes, so they go on success and failure alike; rc
  // keeps the earlier result.
  pthread_mutexattr_destroy(&attr);
  return rc;
}

void DestroyMutex(Mutex* mutex) { pthread_mutex_destroy(&mutex->handle); }

Mutex* CreateMutex() {
  auto mutex = MemAllocPtr<Mutex>(sizeof(Mutex), 1);
  // Ownership passes to the caller only after the handle has been initialised.
  if (!mutex || InitRecursiveMutex(mutex.get()) != 0) return nullptr;
  return mutex.release();
}

void FreeMutex(Mutex* mutex) {
  if (!mutex) return;
  DestroyMutex(mutex);
  MemFree(mutex);
}

void LockMutex(Mutex* mutex) { pthread_mutex_lock(&mutex->handle); }

void UnlockMutex(Mutex* mutex) { pthread_mutex_unlock(&mutex->handle); }

int TryLockMutex(Mutex* mutex) { return pthread_mutex_trylock(&mutex->handle) == 0 ? 1 : 0; }

}  // namespace qz
