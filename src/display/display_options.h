// Reading a display's option table into its record. Values of the wrong
// type raise the readers' errors; the rest come back as codes.
#pragma once

#include "display/display.h"

namespace qz {

struct VmState;

// Reads the option table at `table` into `display`: with `create` every key
// CreateDisplay takes, else those SetDisplayAttributes takes. 0 or an error
// code (ERR_DISPLAYSIZE for a size below 1, ERR_FINDBGPIC, ERR_OLDAPPLET ...).
int ReadDisplayOptions(VmState* vm, int table, Display* display, bool create);
// The "monitor" key: 0, ERR_OLDAPPLET or ERR_MONITORRANGE; *changed (may be
// null) tells whether the display's monitor changed.
int ReadMonitorOption(VmState* vm, int table, Display* display, bool* changed);
// The mode keys: "mode", "scrwidth", "scrheight", "scrdepth", "desktop",
// "backfill". 0 or ERR_WRONGUSAGE for an unknown mode or backfill name.
int ReadModeOptions(VmState* vm, int table, Display* display);
// The modes that take their monitor's size. At creation (`create`) a
// "desktop" display making its own picture takes the size of its monitor.
// "fullscreenscale" becomes a borderless, fixed window covering the
// monitor, stored as windowed: the monitor's size is the scale size and
// autoscale comes on unless a scaling engine already is, or, with
// "noscaleengine", the monitor's size is only kept as restore size.
// 0 or the monitor query's error.
int ApplyMonitorModes(Display* display, bool create);

}  // namespace qz
