/*
 * Runs a thread around a shared Task record. CreateTask starts the thread and sleeps on startCond
 * until SignalTaskReady sets started, then returns the task or, after a failed start, joins and
 * frees it. Later the atomic stop and quit flags carry the owner's requests, and EndTask finishes
 * by joining and freeing the record.
 */
#include "platform/linux/task.h"

#include <time.h>

#include <new>

#include "base/memory.h"

namespace qz {

namespace {

void DestroyTask(Task* task) {
  pthread_cond_destroy(&task->startCond);
  DestroyMutex(&task->startMutex);
  task->~Task();
  MemFree(task);
}

}  // namespace

Task* CreateTask(const char* name, ThreadEntry entry, void* userData, std::uint32_t /*flags*/,
                 std::uint32_t /*stackSize*/, int priority) {
  // Owns the raw memory until both the mutex and the condition exist, so the early returns need
  // not free it.
  MemPtr<void> block(MemAlloc(sizeof(Task), 1));
  if (!block) return nullptr;
  Task* task = new (block.get()) Task{};
  task->userData = userData;
  if (InitRecursiveMutex(&task->startMutex) != 0) {
    task->~Task();
    return nullptr;
  }
  if (pthread_cond_init(&task->startCond, nullptr) != 0) {
    DestroyMutex(&task->startMutex);
    task->~Task();
    return nullptr;
  }
  block.release();  // from here DestroyTask frees the task
  ThreadHandle thread = CreateThread(entry, task, priority, name);
  if (thread == 0) {
    DestroyTask(task);
    return nullptr;
  }
  // The thread may report before this point; testing started under the mutex keeps that signal
  // from being missed.
  LockMutex(&task->startMutex);
  task->thread = thread;
  while (task->started == 0) pthread_cond_wait(&task->startCond, &task->startMutex.handle);
  int result = task->startResult;
  UnlockMutex(&task->startMutex);
  if (result != 0) {
    // The thread may still be using the record, so it must end before DestroyTask.
    JoinThread(thread);
    DestroyTask(task);
    return nullptr;
  }
  return task;
}

Task* TaskFromArg(void* argument) { return static_cast<Task*>(argument); }

void* GetTaskUserData(Task* task) { return task->userData; }

void SignalTaskReady(Task* task) {
  LockMutex(&task->startMutex);
  task->started = 1;
  pthread_cond_signal(&task->startCond);
  UnlockMutex(&task->startMutex);
}

// Code 0 is only stored: the thread must still call SignalTaskReady, or CreateTask keeps waiting.
void SetTaskInitResult(Task* task, int code) {
  LockMutex(&task->startMutex);
  task->startResult = code;
  UnlockMutex(&task->startMutex);
  if (code != 0) SignalTaskReady(task);
}

int TaskStopRequested(Task* task) { return task->stop.load(std::memory_order_acquire) != 0; }

void WaitTaskQuit(Task* task) {
  const timespec oneMs{0, 1000000};
  while (task->quit.load(std::memory_order_acquire) == 0) nanosleep(&oneMs, nullptr);
}

void TaskIdleHook() {}

void RequestTaskStop(Task* task) { task->stop.store(1, std::memory_order_release); }

void EndTask(Task* task) {
  if (!task) return;
  // Set before the join, because a thread inside WaitTaskQuit returns only after seeing it. The
  // stop flag is not touched here; a loop that watches only that needs RequestTaskStop first.
  task->quit.store(1, std::memory_order_release);
  JoinThread(task->thread);
  DestroyTask(task);
}

}  // namespace qz
