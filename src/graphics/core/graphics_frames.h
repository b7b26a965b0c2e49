// The "graphics" library's frame, refresh, async-draw and colour commands
// and the run-time attributes it answers (4 the mask mode, 6 the alpha
// intensity).
#pragma once

#include <cstdint>

#include "engine/vm.h"

namespace qz {

struct Display;

inline constexpr int32_t kDefaultAlphaIntensity = 128;

// Registers the library's run-time attribute handlers (once). 0 or ERR_MEM.
int InstallGraphicsAttributes();
// The alpha intensity back to its start value (the library's open).
void ResetGraphicsAttributes();

// Entry floor(unit x 246) of the random-colour table (unit in [0, 1)) as
// 0xRRGGBB, each 4-bit channel n becoming n x 17.
uint32_t RandomColour(double unit);

// Whether the display is between BeginRefresh and EndRefresh.
bool InBeginRefresh(const Display* display);

int CmdVWait(VmState* state);
int CmdSetFPSLimit(VmState* state);
int CmdGetFPSLimit(VmState* state);
int CmdDumpVideoTime(VmState* state);
int CmdGetRandomColor(VmState* state);
int CmdBeginRefresh(VmState* state);
int CmdEndRefresh(VmState* state);

}  // namespace qz
