// What the player is built from, apart from its entry: the ordered list of
// script libraries it opens and the hooks that join the libraries to the
// start-up steps. The player's entry and the command fuzzer (tools/) both
// set themselves up through here, so the fuzzer starts exactly what an
// applet finds.
#pragma once

#include <span>

#include "runtime/library_module.h"

namespace qz {

// The player's libraries, in the order it installs them.
std::span<const LibraryModule* const> PlayerLibraries();

// Installs `libraries` (normally PlayerLibraries()) and every start-up hook
// the player sets before it runs: initial displays, icons, plug-ins, fonts
// for plug-ins, adapters and the per-line event pass.
void InstallPlayerParts(std::span<const LibraryModule* const> libraries);

}  // namespace qz
