// Installing a plug-in's display adapter: the host call offered to plug-ins
// while they start up, and the phase flag that allows it.
#pragma once

#include <cstdint>

#include "display/display_adapter.h"

namespace qz {

struct VmState;

// 0, ERR_OLDAPPLET (detail "6.0"), ERR_WRONGUSAGE or ERR_SETADAPTER.
extern "C" int SetDisplayAdapter(QzPluginRecord* plugin, uint32_t flags, const QzAdapterTag* tags);

// The plug-in start-up phase: adapters may be installed only while it is
// set. The plug-in host sets it around the plug-ins' initialisation; tests
// set it around an in-process install.
void SetPluginStartupPhase(bool on);
bool InPluginStartupPhase();
// What the plug-in host's start-up tells the display library
// (SetPluginStartupListener): the phase begins or ends; at its end an
// adapter installed meanwhile takes over the event loop's turns.
void HearPluginStartup(bool on);

// The run of the main chunk (`runMain` makes its protected call): with a
// display adapter installed the timer thread runs meanwhile and passes every
// wake-up to the adapter's ForceEventLoopIteration; an adapter that offers
// its own main loop (AdapterMainLoop, extension flag 1) is handed the state
// and a callback that runs `runMain` once. The main chunk's result, or the
// main loop's own when the chunk succeeded or never ran.
int RunMainChunk(VmState* vm, int (*runMain)(VmState* vm));

// Forgets the installed adapter and the event loop's use of its event
// functions (tests and shutdown of a test process; the player keeps an
// adapter for the life of the process).
void ForgetDisplayAdapter();

}  // namespace qz
