// State of the platform layer shared by start-up, the X connections, the
// event pump and the event library. Words another thread reads are atomic.
#pragma once

#include <atomic>
#include <csignal>
#include <pthread.h>

namespace qz {

struct VmState;

struct PlatformGlobals {
  bool noPointerWatch = false;             // NOMOUSEHOOK
  std::atomic<int> moreXEventsPending{0};  // the pump stopped at its budget
  std::atomic<int> leftMouseQuit{0};
  std::atomic<int> escapeQuit{0};
  std::atomic<int> ctrlCQuit{1};
  int screenSaverEnabled = 1;
  VmState* vm = nullptr;  // the state RunScriptMain runs
  char programDir[1024] = {};
  // Set by the display layer while a display adapter is installed: the
  // adapter draws, so screens of any pixel format are accepted.
  bool adapterInstalled = false;
  // The pixel format bitmaps use, shared by every screen of the run (-1
  // until the first screen sets it).
  int bitmapPixelFormat = -1;
  // The system-requester thread, started by the requesters; stopped and
  // joined at shutdown before the optional libraries go.
  pthread_t requesterThread{};
  bool haveRequesterThread = false;
  std::atomic<int> requesterStop{0};
  std::atomic<int> requesterEnded{0};  // the thread no longer touches the request block
  bool requesterAbandoned = false;     // a thread that did not stop in time still runs
  // The sound layer's SIGRTMIN+1 handler (installed by PlatformInit).
  void (*soundSignalHandler)(int, siginfo_t*, void*) = nullptr;
  // Called by PlatformExit before the timers go (joysticks).
  void (*beforeExitHook)() = nullptr;
  // PollDevices: the sound layer's reaping of finished channels and the
  // joystick poll.
  void (*reapFinishedChannels)(VmState* vm) = nullptr;
  void (*joystickPoll)() = nullptr;
};

extern PlatformGlobals g_platform;

// How long a stop of the requester thread waits for it: a dialog that is up
// is answered with Cancel within 50 ms of the request.
inline constexpr int kRequesterStopMs = 3000;
// Asks the requester thread to stop and joins it within kRequesterStopMs.
// A thread that does not end in time (its toolkit waits for a server that
// does not answer) is left running and marked abandoned: the libraries it
// uses then stay loaded. True when no thread runs any more.
bool StopRequesterThreadWithin(int ms);

}  // namespace qz
