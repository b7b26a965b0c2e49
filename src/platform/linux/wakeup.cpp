/*
 * Carries wake-ups between threads through one non-blocking pipe plus a pending word.
 * PostWakeupMessage raises the word and writes a record, and ReadWakeupMessage takes records out
 * one at a time. WakeEventLoop uses the installed hook instead of the pipe when there is one.
 */
#include "platform/linux/wakeup.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace qz {

namespace {

std::atomic<int> g_readEnd{-1};
std::atomic<int> g_writeEnd{-1};
std::atomic<int> g_pending{0};
std::atomic<WakeEventLoopHook> g_wakeHook{nullptr};
// Keeps two threads from each making a pipe on first use.
std::mutex g_createLock;

static_assert(std::atomic<int>::is_always_lock_free, "written from a signal handler");

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

}  // namespace

int CreateWakeupPipe(int* readEnd, int* writeEnd) {
  std::lock_guard<std::mutex> guard(g_createLock);
  if (g_readEnd.load() < 0) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return 0;
    if (!SetNonBlocking(ends[0]) || !SetNonBlocking(ends[1])) {
      close(ends[0]);
      close(ends[1]);
      return 0;
    }
    // g_readEnd is the test for an existing pipe, so it is stored last. On failure both ends stay
    // -1 and a later call tries again.
    g_writeEnd.store(ends[1]);
    g_readEnd.store(ends[0]);
  }
  if (readEnd) *readEnd = g_readEnd.load();
  if (writeEnd) *writeEnd = g_writeEnd.load();
  return 1;
}

int WakeupReadEnd() { return g_readEnd.load(std::memory_order_acquire); }

int WakeupWriteEnd() { return g_writeEnd.load(std::memory_order_acquire); }

long PostWakeupMessage(std::uint32_t type, std::uint64_t argument) {
  // Set before the write and whatever its outcome, so a dropped message still leaves the word
  // raised.
  g_pending.store(1, std::memory_order_release);
  int fd = g_writeEnd.load(std::memory_order_acquire);
  if (fd < 0) return -1;
  WakeupMessage message{type, 0, argument};
  int savedErrno = errno;  // callers include signal handlers
  // 16 bytes is below PIPE_BUF, so records from different threads do not interleave.
  long written = write(fd, &message, sizeof message);
  errno = savedErrno;
  return written;
}

int ReadWakeupMessage(int fd, WakeupMessage* message) {
  ssize_t got;
  do {
    got = read(fd, message, sizeof *message);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof *message)) return 1;
  if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  return 0;
}

bool WakeupPending() { return g_pending.load(std::memory_order_acquire) != 0; }

// Clearing has to come before draining: a message posted during the drain then raises the word
// again instead of being lost to a late clear.
void ClearWakeupPending() { g_pending.store(0, std::memory_order_release); }

const std::atomic<int>& WakeupPendingWord() { return g_pending; }

int WakeEventLoop() {
  if (WakeEventLoopHook hook = g_wakeHook.load(std::memory_order_acquire)) {
    // The line hook's pass sees the wake-up as it sees one through the pipe.
    g_pending.store(1, std::memory_order_release);
    hook(0);
    return 1;
  }
  PostWakeupMessage(WAKEUP_WAKE, std::uint64_t{0});
  return 0;
}

void SetWakeEventLoopHook(WakeEventLoopHook hook) { g_wakeHook.store(hook, std::memory_order_release); }

bool HaveWakeEventLoopHook() { return g_wakeHook.load(std::memory_order_acquire) != nullptr; }

}  // namespace qz
