// The wake-up pipe: every other thread and the timer signal handler rouse
// the script thread out of its blocking wait by writing one WakeupMessage.
// A message is written and read whole in one call; writing never blocks (a
// full pipe drops the message: the reader drains everything on each pass,
// so one pending message is enough).
#pragma once

#include <atomic>
#include <cstdint>

namespace qz {

enum WakeupType : std::uint32_t {
  WAKEUP_WAKE = 0,        // wake only
  WAKEUP_TIMER = 1,       // a timer fired; argument = the TimerNode
  WAKEUP_POINTER = 2,     // the pointer moved; argument = the ScreenConnection
  WAKEUP_QUIT_TIMER = 3,  // end the timer thread
};

// Native byte order; pointers travel whole in the 64-bit argument.
struct WakeupMessage {
  std::uint32_t type;
  std::uint32_t pad;
  std::uint64_t argument;
};
static_assert(sizeof(WakeupMessage) == 16);

// Creates the process's one pipe (both ends non-blocking) unless it exists.
// Stores the ends where the pointers are given. 1 on success, 0 when `pipe`
// fails.
int CreateWakeupPipe(int* readEnd, int* writeEnd);
// The ends, or -1 before CreateWakeupPipe.
int WakeupReadEnd();
int WakeupWriteEnd();

// Writes one message; returns the result of `write` (-1 without a pipe).
// Safe from any thread and from a signal handler: one write, no lock.
long PostWakeupMessage(std::uint32_t type, std::uint64_t argument);
inline long PostWakeupMessage(std::uint32_t type, const void* argument) {
  return PostWakeupMessage(type, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(argument)));
}

// Reads one whole message from `fd`: 1 when one was read, 0 when none is
// waiting (or the read was short), -1 on an error other than EAGAIN.
int ReadWakeupMessage(int fd, WakeupMessage* message);

// Every wake-up writer also sets this word, so the script thread's per-line
// pass can see that something is waiting without a system call. The event
// loop clears it before it drains the pipe.
bool WakeupPending();
void ClearWakeupPending();
// The word itself, for a reader that must test it without a call (the
// interpreter's line-hook gate).
const std::atomic<int>& WakeupPendingWord();

// Wakes the event loop: with a hook installed (a display adapter's
// ForceEventLoopIteration) calls it with 0 and returns 1; otherwise writes
// {WAKEUP_WAKE, 0} and returns 0.
int WakeEventLoop();
// Installed by the display layer while a display adapter drives the display;
// nullptr removes it. Also tells the timer thread whether it is needed.
using WakeEventLoopHook = void (*)(int argument);
void SetWakeEventLoopHook(WakeEventLoopHook hook);
bool HaveWakeEventLoopHook();

}  // namespace qz
