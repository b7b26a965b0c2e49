/*
 * Brings the platform layer up and down and answers small queries about it, with g_platform as the
 * state its functions share. PlatformInit sets up the process-wide parts, RunScriptMain brackets
 * the script with the timer thread, and PlatformExit takes things down with the libraries last.
 * Other layers plug in through hooks in g_platform, and a hook left null is skipped or replaced by
 * a do-nothing handler.
 */
#include "platform/x11/platform.h"

#include <pthread.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error_codes.h"
#include "platform/linux/text_encoding.h"
#include "platform/linux/thread.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"
#include "platform/x11/x_errors.h"

namespace qz {

PlatformGlobals g_platform;

namespace {

void IgnoreSoundSignal(int, siginfo_t*, void*) {}

// Cuts `text` to size - 1 bytes and always terminates it; null copies as an empty string, and a
// size of 0 leaves the buffer untouched.
void CopyBounded(char* buffer, std::size_t size, const char* text) {
  if (!size) return;
  snprintf(buffer, size, "%s", text ? text : "");
}

}  // namespace

int PlatformInit() {
  const char* ctype = setlocale(LC_CTYPE, nullptr);
  // "C" is the locale a process starts with, so one already chosen by the host is kept.
  if (ctype && strcmp(ctype, "C") == 0) setlocale(LC_CTYPE, "");
  BindOptionalLibraries(nullptr, nullptr, /*deferred=*/true);
  InstallXErrorHandlers();
  if (int err = InitTimerSignals()) return err;
  struct sigaction sa {};
  // The hook is read once, here, so it must be set before this call. The empty handler matters:
  // the default action of a real-time signal ends the process.
  sa.sa_sigaction = g_platform.soundSignalHandler ? g_platform.soundSignalHandler : IgnoreSoundSignal;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGRTMIN + 1, &sa, nullptr) != 0) return ERR_SIGNAL;
  return 0;
}

void PlatformNoOp() {}

int PollDevices(VmState* vm) {
  if (g_platform.reapFinishedChannels) g_platform.reapFinishedChannels(vm);
  if (g_platform.joystickPoll) g_platform.joystickPoll();
  return 0;
}
void PlatformConfigHook() {}

void SetNoPointerWatch(bool on) { g_platform.noPointerWatch = on; }

bool StopRequesterThreadWithin(int ms) {
  // After a timed-out stop this keeps returning false, without waiting again.
  if (!g_platform.haveRequesterThread) return !g_platform.requesterAbandoned;
  g_platform.requesterStop.store(1);
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += (ms % 1000) * 1000000L;
  // The join rejects a nanosecond field of a full second or more. With 1500 ms at 10.7 s, the sums
  // are 11 s and 1200000000 ns, carried to 12 s and 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  g_platform.haveRequesterThread = false;
  int err;
  // The deadline is absolute, so a retry does not lengthen the wait.
  while ((err = pthread_timedjoin_np(g_platform.requesterThread, nullptr, &deadline)) == EINTR) {}
  if (err == 0) return true;
  pthread_detach(g_platform.requesterThread);
  g_platform.requesterAbandoned = true;
  return false;
}

void PlatformExit() {
  PlatformNoOp();
  if (g_platform.beforeExitHook) g_platform.beforeExitHook();
  FreeTimers();
  CloseScreenConnections();
  StopRequesterThreadWithin(kRequesterStopMs);
  // A requester thread still inside the toolkit keeps its libraries.
  if (!g_platform.requesterAbandoned) UnbindOptionalLibraries();
}

int InitDisplaySystem() { return CreateWakeupPipe(nullptr, nullptr) ? 0 : ERR_PIPE; }

int RunScriptMain(VmState* vm, int (*runMain)(VmState* vm)) {
  if (int err = StartTimerThread()) return err;
  g_platform.vm = vm;
  int result = runMain(vm);
  g_platform.vm = nullptr;
  StopTimerThread();
  return result;
}

void CopyProgramDir(char* buffer, std::size_t size, bool raw) {
  if (!size) return;
  if (raw || TextMode.load() == kTextUtf8) {
    CopyBounded(buffer, size, g_platform.programDir);
    return;
  }
  // The Latin-1 text is never longer than its UTF-8 source.
  std::size_t length = strnlen(g_platform.programDir, sizeof g_platform.programDir);
  // Leaves a byte for the terminator: a buffer of 16 takes at most 15 source bytes.
  if (length > size - 1) length = size - 1;
  Utf8ToLatin1N(g_platform.programDir, buffer, length);
}

int OpenURLExternal(const char* url) {
  // The URL is one argument of xdg-open: no shell ever sees it.
  pid_t pid = fork();
  if (pid == 0) {
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url), nullptr};
    execvp("xdg-open", argv);
    // Reached only when exec fails; _exit keeps the child from running the parent's exit handlers
    // or flushing its copied stdio buffers.
    _exit(127);
  }
  if (pid > 0) {
    int status;
    // Reaps the child so no zombie stays; a signal handler may interrupt the wait, which then
    // resumes.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
  return 0;
}

int CreateMessagePort(const char*) { return ERR_CREATEPORT; }
int FindMessagePort(const char*) { return ERR_FINDPORT; }

void SetPlatformAttribute(void*, int id, int value) {
  switch (id) {
    case 8: g_platform.ctrlCQuit.store(value); break;
    case 9:
      g_platform.leftMouseQuit.store(value);
      // A click anywhere quits: the pointer watch wakes the event loop to
      // look at the button. Without a thread the switch still works on the
      // windows' own button events.
      if (value) WantPointerWatch();
      break;
    case 10: g_platform.escapeQuit.store(value); break;
    default: break;
  }
}

int QueryPlatformAttribute(void*, int id) {
  // Ids 8 to 10 read back what SetPlatformAttribute stored; the others are constants, 0 for an
  // unknown id.
  switch (id) {
    case 5: return 32;
    case 8: return g_platform.ctrlCQuit.load();
    case 9: return g_platform.leftMouseQuit.load();
    case 10: return g_platform.escapeQuit.load();
    case 11:
    case 12: return 16;
    case 16: return 1;
    default: return 0;
  }
}

void GetDisplayScale(void*, double* x, double* y) { *x = *y = 1.0; }
void GetScreenDpi(int* x, int* y) { *x = *y = 72; }
void GetDisplayOrigin(void*, int* x, int* y) { *x = *y = 0; }

}  // namespace qz
