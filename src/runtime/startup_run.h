// The process's run: creates the engine, configures the player and shuts it
// down again, reporting a start-up error once. Later start-up steps (plug-
// ins, the applet, displays) join this sequence.
#pragma once

#include "engine/vm.h"

namespace qz {

int RunPlayer(int argc, char** argv);

// Reports an error the way the shutdown does: "Error: message" on standard
// output with DEBUGDEVICE, else the message requester.
void ReportPlayerError(VmState* state, int code);

}  // namespace qz
