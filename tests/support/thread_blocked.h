// Waits until a thread of this process is blocked waiting for a descriptor
// (poll, select or read, as the kernel reports in /proc): a test that wakes
// a blocked wait from another thread acts only once the waiter has really
// blocked, so it tests the wake-up and not a queue the waiter finds on its
// way in, and it does not guess how long the waiter takes to get there.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

namespace qz::test {

inline pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The system call thread `tid` of this process is in, -1 while it runs in
// user space (or when the kernel does not say).
inline long ThreadSyscall(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  if (!(file >> first) || first == "running") return -1;
  try {
    return std::stol(first);
  } catch (...) {
    return -1;
  }
}

// The calls a wait for input blocks in.
inline bool IsDescriptorWait(long call) {
  for (long c : {long{SYS_poll}, long{SYS_ppoll}, long{SYS_select}, long{SYS_pselect6}, long{SYS_epoll_wait},
                 long{SYS_epoll_pwait}, long{SYS_read}})
    if (call == c) return true;
  return false;
}

// The call a wait on a condition variable (or a taken lock) blocks in.
inline bool IsFutexWait(long call) { return call == SYS_futex; }

// A call on one thread that blocks until another thread acts: the caller
// brackets it with Enter() and Leave(), the other thread waits for it to
// block before it acts. Enter() names the thread that blocks, so the record
// may be made on another.
class BlockingCall {
 public:
  BlockingCall() : tid_(CurrentThreadId()) {}
  void Enter() {
    tid_.store(CurrentThreadId());
    state_.store(kInside);
  }
  void Leave() { state_.store(kReturned); }

  // On another thread: waits until the call is blocked in a wait for a
  // descriptor. False when it returned first or did not block within the
  // limit (which only ends a wait for a call that never blocks).
  bool WaitUntilBlocked(std::chrono::seconds limit = std::chrono::seconds(60)) const {
    return WaitUntilBlockedIn(IsDescriptorWait, limit);
  }

  // The same for a wait of the kind `isWait` names (IsFutexWait for a
  // condition variable).
  bool WaitUntilBlockedIn(bool (*isWait)(long), std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const int state = state_.load();
      if (state == kReturned) return false;
      // The call's own reads on its way to the wait are not the wait; a
      // read seen after Enter() could be, which is as good.
      if (state == kInside && isWait(ThreadSyscall(tid_.load()))) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  static constexpr int kBefore = 0, kInside = 1, kReturned = 2;
  std::atomic<pid_t> tid_;
  std::atomic<int> state_{kBefore};
};

}  // namespace qz::test
