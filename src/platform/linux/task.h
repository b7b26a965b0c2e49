// Tasks: worker threads with a start handshake and stop/quit flags.
// The creator blocks until the thread reports its start; a thread that
// reports a failed start is joined at once and the creator gets no task.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/linux/mutex.h"
#include "platform/linux/thread.h"

namespace qz {

struct Task {
  ThreadHandle thread;
  pthread_cond_t startCond;
  Mutex startMutex;
  void* userData;
  std::int32_t startResult;         // 0 = started well, else the thread's error code
  std::uint32_t started;            // set once by the thread, under startMutex
  std::atomic<std::uint32_t> stop;  // set by the owner to ask the loop to finish
  std::atomic<std::uint32_t> quit;  // set by EndTask just before it joins
};

// Starts `entry` with the Task as its only argument. `flags` and
// `stackSize` are accepted and not used on this platform; `priority` 0 is
// default scheduling (see CreateThread). nullptr when the record cannot be
// allocated, the thread cannot be started, or the thread reports a failed
// start with SetTaskInitResult.
Task* CreateTask(const char* name, ThreadEntry entry, void* userData, std::uint32_t flags,
                 std::uint32_t stackSize, int priority);

// Thread side.
Task* TaskFromArg(void* argument);
void* GetTaskUserData(Task* task);
void SignalTaskReady(Task* task);
// Stores a start result; a non-zero code also reports the start as failed,
// after which the entry function must return.
void SetTaskInitResult(Task* task, int code);
int TaskStopRequested(Task* task);
// Returns once the owner's EndTask has set the quit flag (polls every 1 ms).
void WaitTaskQuit(Task* task);
void TaskIdleHook();

// Owner side.
void RequestTaskStop(Task* task);
// Sets the quit flag, joins the thread and frees the record.
void EndTask(Task* task);

}  // namespace qz
