// Platform start-up and shutdown of the Linux window layer, and the small
// platform services the display, event and system libraries ask for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

struct VmState;

// Start-up: locale, optional libraries, X error handlers, timer signals and
// the sound signal. 0, ERR_SIGNAL or the timer layer's error.
int PlatformInit();
// Shutdown: timers, connections (joining their pointer watches), the
// requester thread, then the optional libraries.
void PlatformExit();
// Creates the wake-up pipe. 0 or ERR_PIPE.
int InitDisplaySystem();
// Runs `runMain(vm)` between starting and stopping the timer thread, with
// `vm` stored in the platform globals.
int RunScriptMain(VmState* vm, int (*runMain)(VmState* vm));

// Reaps finished sound channels and polls the joysticks once; 0. Handed to
// plug-ins as a host call.
int PollDevices(VmState* vm);

void PlatformConfigHook();
void PlatformNoOp();

// The NOMOUSEHOOK switch: with it no X connection starts a pointer-watch
// thread, and pointer motion is seen only through the windows' own events.
void SetNoPointerWatch(bool on);

// The program folder stored at start-up; unless `raw`, converted to
// ISO-8859-1 when the script does not run in UTF-8 mode.
void CopyProgramDir(char* buffer, std::size_t size, bool raw);
// Opens a URL or document with xdg-open (no shell) and waits for it; 0.
int OpenURLExternal(const char* url);
int CreateMessagePort(const char* name);  // ERR_CREATEPORT
int FindMessagePort(const char* name);    // ERR_FINDPORT
void SetPlatformAttribute(void* object, int id, int value);
int QueryPlatformAttribute(void* display, int id);
void GetDisplayScale(void* display, double* x, double* y);
void GetScreenDpi(int* x, int* y);
void GetDisplayOrigin(void* display, int* x, int* y);

}  // namespace qz
