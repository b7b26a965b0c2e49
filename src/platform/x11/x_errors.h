// X errors never end the process. Protocol errors are recorded and
// otherwise ignored; a broken server connection marks its connection lost
// and becomes a quit request instead of Xlib's exit.
#pragma once

#include <atomic>

struct _XDisplay;  // Xlib's Display

namespace qz {

// Installs the process-wide handlers (platform start-up).
void InstallXErrorHandlers();

// Makes a broken `display` set *lost to 1 (when given) and, with
// `requestQuit`, call the connection-lost hook.
void WatchXConnection(_XDisplay* display, std::atomic<int>* lost, bool requestQuit);

// The event library's quit request, called when a main connection breaks.
void SetXConnectionLostHook(void (*hook)());

// The error code of the last X protocol error (0 none); cleared by reading.
int TakeLastXError();

}  // namespace qz
