// The command handlers of output redirection and double buffering: rows of
// the "brush" library (SelectBrush .. Flip) and of the "bgpic" library
// (SelectBGPic, EndSelect).
#pragma once

#include "engine/vm.h"

namespace qz {

int CmdSelectBrush(VmState* state);
int CmdSelectMask(VmState* state);
int CmdSelectAlphaChannel(VmState* state);
int CmdSetMaskMode(VmState* state);
int CmdSetAlphaIntensity(VmState* state);
int CmdBeginDoubleBuffer(VmState* state);
int CmdEndDoubleBuffer(VmState* state);
int CmdFlip(VmState* state);
int CmdSelectBGPic(VmState* state);
int CmdEndSelect(VmState* state);

// The brush library's constants of this area (MASK*, VANILLACOPY, SELMODE_*).
extern const VmConstantEntry kOutputConstants[];

}  // namespace qz
