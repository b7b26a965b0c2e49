// Mutexes, threads, tasks and signalled events.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/condevent.h"
#include "platform/linux/mutex.h"
#include "platform/linux/task.h"
#include "platform/linux/thread.h"
#include "support/alloc_failure_sweep.h"
#include "support/thread_blocked.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// Scoped setting of the real-time switch.
class RealtimeSwitch {
 public:
  // Changes the environment of the whole process, so the object must exist before CreateThread or
  // CreateTask runs and stay in scope until the thread has been created.
  explicit RealtimeSwitch(bool off) {
    const char* old = std::getenv(kNoRealtimeEnv);
    hadOld_ = old != nullptr;
    // Copied into a string at once, because the setenv or unsetenv below may invalidate the
    // pointer that getenv returned.
    if (hadOld_) old_ = old;
    if (off)
      setenv(kNoRealtimeEnv, "1", 1);
    else
      unsetenv(kNoRealtimeEnv);
  }
  // hadOld_ keeps "was not set" apart from "was set to an empty string", so each case is restored
  // exactly.
  ~RealtimeSwitch() {
    if (hadOld_)
      setenv(kNoRealtimeEnv, old_.c_str(), 1);
    else
      unsetenv(kNoRealtimeEnv);
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// The hold count goes 1, 2, 3 with the successful try, then 2, 1, 0. Another thread is refused at
// 2 and at 1 and gets the mutex only at 0.
TEST(MutexThreads, RecursiveLocksNestAndTryLockSeesTheOwner) {
  Mutex* mutex = CreateMutex();
  ASSERT_NE(mutex, nullptr);
  LockMutex(mutex);
  LockMutex(mutex);
  EXPECT_EQ(TryLockMutex(mutex), 1);  // the holder may lock again
  UnlockMutex(mutex);

  // The attempt needs a thread of its own, since the holder would succeed at any depth. That
  // thread also releases what it took, because a recursive mutex belongs to the thread that locked
  // it. The join makes the plain int safe to read.
  auto tryFromOtherThread = [&] {
    int result = -1;
    std::thread other([&] {
      result = TryLockMutex(mutex);
      if (result == 1) UnlockMutex(mutex);
    });
    other.join();
    return result;
  };
  EXPECT_EQ(tryFromOtherThread(), 0);  // held twice
  UnlockMutex(mutex);
  EXPECT_EQ(tryFromOtherThread(), 0);  // still held once
  UnlockMutex(mutex);
  EXPECT_EQ(tryFromOtherThread(), 1);
  FreeMutex(mutex);
}

TEST(Mutex, CreateFailsCleanlyWithoutMemory) {
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  Mutex* mutex = CreateMutex();
  // The hook is removed before the check, so a failed expectation cannot leave later tests without
  // memory.
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(mutex, nullptr);
}

// Filled by the probe thread and read by the test only after JoinThread, so the fields need no
// atomics. The -1 values show a thread that never ran, as SCHED_OTHER is 0 on Linux.
struct ThreadProbe {
  int policy = -1;
  int priority = -1;
  bool rtminBlocked = false;
  bool rtmin1Blocked = false;
  char name[32] = {};
};

void* ProbeThread(void* argument) {
  auto* probe = static_cast<ThreadProbe*>(argument);
  sched_param param{};
  pthread_getschedparam(pthread_self(), &probe->policy, &param);
  probe->priority = param.sched_priority;
  sigset_t mask;
  // With a null set the first argument is ignored: the call only reads the current mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  probe->rtminBlocked = sigismember(&mask, SIGRTMIN) == 1;
  probe->rtmin1Blocked = sigismember(&mask, SIGRTMIN + 1) == 1;
  return nullptr;
}

TEST(WorkerThreads, WorkersBlockTheTimerSignalsAndTheCreatorKeepsItsMask) {
  RealtimeSwitch off(true);
  ThreadProbe probe;
  ThreadHandle thread = CreateThread(ProbeThread, &probe, 0);
  ASSERT_NE(thread, ThreadHandle{});
  JoinThread(thread);
  EXPECT_TRUE(probe.rtminBlocked);
  EXPECT_TRUE(probe.rtmin1Blocked);
  EXPECT_EQ(probe.policy, SCHED_OTHER);
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGRTMIN), 0);
}

TEST(WorkerThreads, PriorityIsCappedAtTheMaximumOrFallsBackToDefaults) {
  // Declared outside the block because the checks run after the switch has been restored.
  ThreadProbe probe;
  {
    RealtimeSwitch on(false);
    // 1000 is far above the SCHED_RR maximum, which is 99 on Linux, so a granted priority shows
    // the cap at work.
    ThreadHandle thread = CreateThread(ProbeThread, &probe, 1000);
    ASSERT_NE(thread, ThreadHandle{});
    JoinThread(thread);
  }
  if (probe.policy == SCHED_RR) {
    EXPECT_EQ(probe.priority, sched_get_priority_max(SCHED_RR));
  } else {
    // Without the privilege the thread still starts, with defaults.
    EXPECT_EQ(probe.policy, SCHED_OTHER);
    EXPECT_NE(geteuid(), 0u) << "root should have been granted SCHED_RR";
  }
}

TEST(WorkerThreads, ARefusedPriorityStillStartsTheThreadWithDefaults) {
  // As root the priority is granted; an unprivileged child shows the
  // refusal (without root the test above already did).
  if (geteuid() != 0) GTEST_SKIP() << "covered by PriorityIsCappedAtTheMaximumOrFallsBackToDefaults";
  RealtimeSwitch on(false);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, since a failed expectation here would be recorded
  // only in its own copy of the test state. _exit also skips the exit handlers and buffered output
  // inherited from the parent.
  if (child == 0) {
    rlimit none{0, 0};
    // An unprivileged process may still use real-time priorities up to this limit, so it is set to
    // zero to make the refusal certain.
    setrlimit(RLIMIT_RTPRIO, &none);
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    ThreadProbe probe;
    ThreadHandle thread = CreateThread(ProbeThread, &probe, 50);
    if (thread == ThreadHandle{}) _exit(1);
    JoinThread(thread);
    _exit(probe.policy == SCHED_OTHER ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no thread, 2: not default scheduling, 3: could not drop root";
}

TEST(WorkerThreads, TheSwitchTurnsRealtimePrioritiesOff) {
  RealtimeSwitch off(true);
  ThreadProbe probe;
  ThreadHandle thread = CreateThread(ProbeThread, &probe, 50);
  ASSERT_NE(thread, ThreadHandle{});
  JoinThread(thread);
  EXPECT_EQ(probe.policy, SCHED_OTHER);
}

// A worker in the usual shape: start handshake, loop until asked to stop,
// then wait for the owner's EndTask.
struct WorkerState {
  // Anything but 0 makes Worker report a failed start and return before its loop.
  int initResult = 0;
  bool callReadyAfterResult = true;
  // Atomic because the test polls it while the worker is still counting.
  std::atomic<int> turns{0};
  char name[32] = {};
};

void* Worker(void* argument) {
  Task* task = TaskFromArg(argument);
  auto* state = static_cast<WorkerState*>(GetTaskUserData(task));
  pthread_getname_np(pthread_self(), state->name, sizeof state->name);
  // The name is stored before this call because the test reads it as soon as CreateTask returns.
  SetTaskInitResult(task, state->initResult);
  // No WaitTaskQuit on this path: the creator gets a null task and so has nothing to pass to
  // EndTask.
  if (state->initResult != 0) return nullptr;
  if (state->callReadyAfterResult) SignalTaskReady(task);
  while (!TaskStopRequested(task)) {
    state->turns.fetch_add(1);
    TaskIdleHook();
    std::this_thread::sleep_for(1ms);
  }
  WaitTaskQuit(task);
  return nullptr;
}

TEST(TaskThreads, StartsStopsAndEndsNamed) {
  RealtimeSwitch off(true);
  WorkerState state;
  Task* task = CreateTask("External program thread", Worker, &state, 0, 16384, 0);
  ASSERT_NE(task, nullptr);
  EXPECT_STREQ(state.name, "External progra");  // the system keeps 15 characters
  while (state.turns.load() < 3) std::this_thread::sleep_for(1ms);
  // Worker leaves its loop only on this request, and then waits in WaitTaskQuit for EndTask.
  RequestTaskStop(task);
  EndTask(task);
}

TEST(TaskThreads, FailedStartIsReportedByTheThreadAndTheCreatorGetsNone) {
  RealtimeSwitch off(true);
  WorkerState state;
  state.initResult = ERR_THREAD;
  EXPECT_EQ(CreateTask("failing", Worker, &state, 0, 100000, 0), nullptr);
  EXPECT_EQ(state.turns.load(), 0);
  // The record and the thread are gone (the sanitizer build checks leaks).
}

TEST(TaskThreads, WithPriorityAndAllocationFailure) {
  RealtimeSwitch off(true);
  WorkerState state;
  Task* task = CreateTask("prio", Worker, &state, 0, 200000, 25);
  ASSERT_NE(task, nullptr);
  RequestTaskStop(task);
  EndTask(task);

  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  Task* none = CreateTask("nomem", Worker, &state, 0, 0, 0);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(none, nullptr);

  // The record is made but the thread's start record is not: no thread,
  // and the task record is freed again (the sanitizer build checks).
  int countdown = 1;
  // The hook compares before it decrements: the first allocation sees 1 and succeeds, the second
  // sees 0 and fails, leaving -1. A third attempt would leave -2, so the final check also proves
  // that creation stopped at the failure.
  SetMemAllocFailHook([](std::size_t, void* user) { return (*static_cast<int*>(user))-- == 0; }, &countdown);
  none = CreateTask("nothread", Worker, &state, 0, 0, 0);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(countdown, -1);
}

TEST(CondEventThreads, KeepsItsSignalUntilWaitedAndCountsSeveralOnce) {
  Mutex* mutex = CreateMutex();
  CondEvent* event = CreateCondEvent();
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(event, nullptr);

  LockMutex(mutex);
  SignalCondEvent(event);
  SignalCondEvent(event);
  EXPECT_EQ(WaitCondEvent(event, mutex, 0), 0);  // returns at once
  // The wait consumed the flag, and with it both signals, so the next wait has to block.
  EXPECT_EQ(event->flag.load(), 0u);
  UnlockMutex(mutex);

  // A second wait blocks until somebody signals (its timeout is not used
  // here): the waiter is seen blocked in the kernel before the signal.
  std::atomic<bool> woke{false};
  test::BlockingCall wait;
  std::thread waiter([&] {
    LockMutex(mutex);
    // Entered after LockMutex, so that only the wait itself lies between Enter and Leave.
    wait.Enter();
    WaitCondEvent(event, mutex, 100);
    wait.Leave();
    woke = true;
    UnlockMutex(mutex);
  });
  EXPECT_TRUE(wait.WaitUntilBlockedIn(test::IsFutexWait));
  EXPECT_FALSE(woke.load());
  // This lock succeeds only because the blocked wait has released the mutex; otherwise the test
  // would hang here.
  LockMutex(mutex);
  SignalCondEvent(event);
  UnlockMutex(mutex);
  waiter.join();
  EXPECT_TRUE(woke.load());
  FreeCondEvent(event);
  FreeMutex(mutex);
}

TEST(CondEventThreads, ASignalFromAnotherThreadBeforeTheWaitIsNotLost) {
  Mutex* mutex = CreateMutex();
  CondEvent* event = CreateCondEvent();
  std::thread signaller([&] {
    LockMutex(mutex);
    SignalCondEvent(event);
    UnlockMutex(mutex);
  });
  // Joining first guarantees that the signal precedes the wait.
  signaller.join();
  LockMutex(mutex);
  EXPECT_EQ(WaitCondEvent(event, mutex, 0), 0);
  UnlockMutex(mutex);
  FreeCondEvent(event);
  FreeMutex(mutex);
}

TEST(Mutex, CreationSweepsAllocationFailuresCleanly) {
  EXPECT_GT(test::SweepCreator([] { return CreateMutex(); }, FreeMutex), 0);
}

TEST(Task, CreationSweepsAllocationFailuresCleanly) {
  // Static so that the lambda below can use it without a capture.
  static WorkerState state;
  EXPECT_GT(test::SweepCreator([] { return CreateTask("sweep", Worker, &state, 0, 0, 0); },
                               [](Task* task) {
                                 // Both steps are needed to dispose of a running task, so EndTask
                                 // alone cannot serve as the deleter the way FreeMutex does above.
                                 RequestTaskStop(task);
                                 EndTask(task);
                               }),
            1);
}

}  // namespace
}  // namespace qz
