// The "system" library's command handlers, by group; the one command table
// that lists them is in system_commands.cpp.
#pragma once

#include "engine/vm.h"

namespace qz {

// Dates and timers.
int CmdGetDate(VmState* state);
// The handlers share one convention: arguments are read from stack index 1 up, results are pushed,
// and the return value is their number or an error code.
int CmdGetTime(VmState* state);
int CmdGetWeekday(VmState* state);
// Takes a single number as the kind and pushes a single number, always from local time.
int CmdGetDateNum(VmState* state);
int CmdGetTimestamp(VmState* state);
// Pushes two values, the offset with its sign turned round and then the daylight saving value.
int CmdGetTimeZone(VmState* state);
// The counterpart of CmdParseDate: it turns a table of fields into a date text and refuses a date
// that does not exist.
int CmdMakeDate(VmState* state);
int CmdParseDate(VmState* state);
int CmdValidateDate(VmState* state);
int CmdCompareDates(VmState* state);
// Accepts dates from 1970 on. CmdDateToUTC goes through the same conversion and CmdUTCToDate
// applies the same limit.
int CmdDateToTimestamp(VmState* state);
int CmdTimestampToDate(VmState* state);
int CmdDateToUTC(VmState* state);
int CmdUTCToDate(VmState* state);
// The result count depends on the argument: one id for nil, otherwise none.
int CmdStartTimer(VmState* state);
int CmdStopTimer(VmState* state);
int CmdGetTimer(VmState* state);
int CmdPauseTimer(VmState* state);
int CmdResumeTimer(VmState* state);
int CmdResetTimer(VmState* state);
// Needs an id and a number of milliseconds, and restarts the timer unless the third argument is
// false.
int CmdWaitTimer(VmState* state);
int CmdWait(VmState* state);

// Tables and values.
int CmdListItems(VmState* state);
int CmdTableItems(VmState* state);
int CmdIsTableEmpty(VmState* state);
int CmdHaveItem(VmState* state);
int CmdRawGet(VmState* state);
int CmdRawSet(VmState* state);
int CmdRawEqual(VmState* state);
int CmdGetMetaTable(VmState* state);
int CmdSetMetaTable(VmState* state);
int CmdNextItem(VmState* state);
int CmdPairs(VmState* state);
int CmdIPairs(VmState* state);
int CmdForEach(VmState* state);
int CmdForEachI(VmState* state);
int CmdInsertItem(VmState* state);
int CmdRemoveItem(VmState* state);
int CmdUnpack(VmState* state);
int CmdConcat(VmState* state);
int CmdCopyTable(VmState* state);
int CmdSort(VmState* state);
int CmdGetType(VmState* state);
int CmdIsNil(VmState* state);
int CmdIIf(VmState* state);
int CmdCollectGarbage(VmState* state);
int CmdGCInfo(VmState* state);

// Object data and queries, constants, pointers, switches, URLs.
int CmdSetObjectData(VmState* state);
int CmdGetObjectData(VmState* state);
int CmdHaveObjectData(VmState* state);
int CmdClearObjectData(VmState* state);
int CmdCopyObjectData(VmState* state);
int CmdHaveObject(VmState* state);
int CmdGetObjects(VmState* state);
int CmdGetObjectType(VmState* state);
int CmdGetConstant(VmState* state);
int CmdIncreasePointer(VmState* state);
int CmdDecreasePointer(VmState* state);
int CmdLegacyControl(VmState* state);
int CmdOpenURL(VmState* state);

// Requesters and the clipboard.
int CmdSystemRequest(VmState* state);
int CmdFileRequest(VmState* state);
int CmdPathRequest(VmState* state);
int CmdStringRequest(VmState* state);
int CmdListRequest(VmState* state);
int CmdColorRequest(VmState* state);
int CmdFontRequest(VmState* state);
int CmdSetClipboard(VmState* state);
int CmdGetClipboard(VmState* state);
int CmdPeekClipboard(VmState* state);
int CmdClearClipboard(VmState* state);

// Player, applet, machine, language and catalog.
int CmdGetApplicationInfo(VmState* state);
// Pushes two or three values, so a script has to look at the first, the program type, before it
// reads the paths.
int CmdGetProgramInfo(VmState* state);
int CmdGetFileArgument(VmState* state);
// Pushes a table indexed from 0, the number of its entries and the linked-applet flag. The count
// is needed because a loop that starts at 1 would miss the first entry.
int CmdGetCommandLine(VmState* state);
int CmdGetSystemInfo(VmState* state);
int CmdGetMemoryInfo(VmState* state);
int CmdIsUnicode(VmState* state);
int CmdGetSystemLanguage(VmState* state);
int CmdGetSystemCountry(VmState* state);
// An id that is not found gives a table with placeholder texts, not an error. CmdGetCountryInfo
// does the same.
int CmdGetLanguageInfo(VmState* state);
int CmdGetCountryInfo(VmState* state);
// At most one catalog is open at a time, so opening another closes the one before it, even if the
// new one cannot be loaded.
int CmdOpenCatalog(VmState* state);
// The caller supplies the default text, so this works with no catalog open.
int CmdGetCatalogString(VmState* state);
int CmdCloseCatalog(VmState* state);

// Plug-ins.
int CmdGetVersion(VmState* state);
int CmdGetPlugins(VmState* state);
int CmdHavePlugin(VmState* state);
int CmdLoadPlugin(VmState* state);
int CmdEnablePlugin(VmState* state);
int CmdDisablePlugin(VmState* state);

}  // namespace qz
