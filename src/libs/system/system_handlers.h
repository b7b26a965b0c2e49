// The "system" library's command handlers, by group; the one command table
// that lists them is in system_commands.cpp.
#pragma once

#include "engine/vm.h"

namespace qz {

// Dates and timers.
int CmdGetDate(VmState* state);
int CmdGetTime(VmState* state);
int CmdGetWeekday(VmState* state);
int CmdGetDateNum(VmState* state);
int CmdGetTimestamp(VmState* state);
int CmdGetTimeZone(VmState* state);
int CmdMakeDate(VmState* state);
int CmdParseDate(VmState* state);
int CmdValidateDate(VmState* state);
int CmdCompareDates(VmState* state);
int CmdDateToTimestamp(VmState* state);
int CmdTimestampToDate(VmState* state);
int CmdDateToUTC(VmState* state);
int CmdUTCToDate(VmState* state);
int CmdStartTimer(VmState* state);
int CmdStopTimer(VmState* state);
int CmdGetTimer(VmState* state);
int CmdPauseTimer(VmState* state);
int CmdResumeTimer(VmState* state);
int CmdResetTimer(VmState* state);
int CmdWaitTimer(VmState* state);
int CmdWait(VmState* state);

}  // namespace qz
