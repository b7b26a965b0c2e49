// The start-up steps that bring an applet from its file to its first
// instruction and back: the payload record, the library open calls, the
// linked plug-ins, the container check and header, the body, the script
// set-up, the preload, the run of the main chunk and the shutdown.
#pragma once

#include "engine/vm.h"
#include "runtime/player_settings.h"

namespace qz {

// Before configuration: the player's own path and the payload record.
void PrepareLinkedApplet(PlayerSettings* settings, const char* argv0);

// Every step after configuration, ending in CleanupAndExit; `code` is the
// configuration's result (non-zero: straight to shutdown). Returns the
// process's exit status.
int RunAppletSteps(int code, VmState* state, PlayerSettings* settings, AppletInfo* applet);

// The line hook the event library installs for every script line (none
// until it exists).
void SetScriptLineHook(VmHook hook);

// Opens the first displays after the preload (none until the display
// library exists). 0 or an error code.
using InitialDisplaysFunction = int (*)(VmState* state, PlayerSettings* settings, AppletInfo* applet);
void SetInitialDisplays(InitialDisplaysFunction open);

// Runs the main chunk: `runMain` makes the protected call and answers its
// code; the runner may wrap it (the display library's timer thread and an
// adapter's own main loop). Without a runner the call is made directly.
using MainChunkRunner = int (*)(VmState* state, int (*runMain)(VmState* state));
void SetMainChunkRunner(MainChunkRunner run);

// Scans and loads the plug-ins after the applet file was checked and before
// its body is read (none until the plug-in host is linked). 0 or an error
// code, which ends start-up.
using PluginStartupFunction = int (*)(VmState* state, PlayerSettings* settings);
void SetPluginStartup(PluginStartupFunction init);

}  // namespace qz
