// The shutdown that takes the player down again (the libraries' free-all
// pass first) and reports a pending error.
#pragma once

#include "engine/vm.h"
#include "runtime/player_settings.h"

namespace qz {

// Shutdown: shutting-down flag, the libraries' free-all pass, the report of a
// pending error (anything but ERR_USERABORT), the applet's lists, the
// plug-ins' libraries, the engine, the plug-ins, the temporary folder and
// files, the catalog and options. Returns the exit status: 1 after a
// reported error, else `status`.
int CleanupAndExit(int error, VmState* state, PlayerSettings* settings, AppletInfo* applet, int status);

bool ShuttingDown();

// Unloads every plug-in once the engine is closed (none until the plug-in
// host is linked).
void SetPluginUnload(void (*unloadAll)());
// Frees the plug-ins' script libraries while the engine is still open,
// after the libraries' free-all pass (their displays, samples and other
// objects are gone by then).
void SetPluginLibraryFree(void (*freeAll)(VmState* state));
// Stops the audio output and its threads after the plug-ins are unloaded
// (set by the audio engine when it first starts).
void SetAudioShutdown(void (*shutdown)());

// The number given to End (0 until then); the run's exit status after
// ERR_USERABORT.
int GetExitStatus();
void SetExitStatus(int status);

// The report: "Error: message" / "file:line: message" on standard output
// with DEBUGDEVICE, else the message requester.
void ReportShutdownError(VmState* state, int code);

}  // namespace qz
