// The window placement that a display with "rememberposition" saves into
// the applet's preferences when it closes, for the next run's start-up to
// open it there again.
#pragma once

#include "display/display.h"
#include "engine/vm.h"

namespace qz {

// Stores the placement of `d` (which is about to close) under
// "__placement"[id] of the preferences file: {"active" = 0} for a minimised
// display, else "active" = 1, "x", "y", "width", "height", "scalewidth",
// "scaleheight" (the scale size with both border strips), "autoscale",
// "layerscale", "sizeable" and "osdata". A missing file starts a new table.
// Saving is best effort: without an applet identifier, with a preferences
// file that cannot be read (it is left alone) or written, nothing is saved
// and the close goes on. 0 or the error that stopped the save.
int SaveDisplayPlacement(VmState* vm, const Display* d);

}  // namespace qz
