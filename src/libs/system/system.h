// The "system" library's C++ API: debug output and input, the switches of
// error handling and of the line hook, the last error and the error names,
// ending the program, and the applet's preferences file.
// What works on script values (printing a value, the script's error
// handler) is in system_script.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_text.h"
#include "base/object_id.h"

#include "engine/vm.h"
#include "runtime/library_module.h"

namespace qz {

extern const LibraryModule kSystemLibrary;

// Whether debug output and assertions are off (-NODEBUG).
bool DebugSilenced();
// Writes debug text to standard output (flushed with -FORCEFLUSH).
void WriteDebugText(const char* text, std::size_t size);
// Shows `prompt` and reads a line of standard input without its line end,
// in the applet's text mode. 0, ERR_MEM or ERR_TEXTCONVERT.
int ReadDebugLine(const char* prompt, std::string* line);
// The engine's call trace (DebugOutput).
void SetDebugOutput(bool on);

// Whether a command's error ends the program through the error report (on)
// or is only kept for GetLastError.
void SetExitOnError(bool on);
// The code of the last command error (0 none).
int LastError();
// The error's text as the error report shows it.
std::string ErrorName(int code);
// Asks the player to end with `status` (the process's exit status):
// returns ERR_USERABORT, the code that ends the run.
int EndProgram(int status);

// Whether DisableLineHook switched the per-line event pass off.
bool LineHookDisabled();
void SetLineHookDisabled(bool disabled);

// ---- the applet's preferences file ------------------------------------------
// "PRFS" and one table stream, named after the applet's identifier in the
// per-user preferences folder (HOME/.quazelite-kit/preferences). LoadPrefs,
// SavePrefs and DeletePrefs reach it, and so do the displays that remember
// their placement.

// The file's path for `identifier` in `folder`: 0, or ERR_WRONGUSAGE for an
// identifier that is empty, absolute, or holds "/" or ".." (it must name a
// file inside the folder).
int PrefsFilePath(const char* folder, const char* identifier, std::string* path);

// Reads the preferences file of the running applet. With `into` 0 the
// table is left on the stack; otherwise its pairs are stored into the table
// at stack index `into` and the stack is left as it was. 0, or
// ERR_WRONGUSAGE (no usable identifier), ERR_READFILE (no file; the path as
// detail), ERR_READ (short read), ERR_FILEFORMAT (no "PRFS"), or the table
// reader's error (nothing pushed).
int ReadPrefsFile(VmState* state, int into);

// Writes "PRFS" and the table at stack index `table` as the preferences
// file. The file is written beside the old one and renamed over it, so a
// failure leaves the old file as it was. 0, ERR_WRONGUSAGE, ERR_WRITEFILE
// (path as detail), ERR_WRITE, or the table writer's error.
int WritePrefsFile(VmState* state, int table);

// Deletes the preferences file; a missing file is no error. 0 or
// ERR_WRONGUSAGE.
int DeletePrefsFile();

// ---- Machine and catalog -------------------------------------------------------

// Fills `buffer` with the folder of `id` (the platform's special folders
// first: 6 home, 7 user name, 13 "/tmp"; then 12 the preferences folder and
// 0 the program's folder): 1, or 0 when the id names no folder.
int GetSystemFolder(int id, char* buffer, std::size_t size);
// Closes the catalog OpenCatalog opened (shutdown).
void CloseSystemCatalog();

// ---- Compatibility switches (LegacyControl) ----------------------------------
// Shapes drawn from lines (off at start-up) and one music at a time (on).
bool LineBasedShapes();
bool SingleMusic();
void ResetLegacySwitches();

// ---- Dates ----------------------------------------------------------------
// Date texts are the 20-character form of base/date_text.h. Calendar
// arithmetic is the program's own; conversions between local time, UTC and
// seconds since 1970 use the system's time zone rules. "Now" is the wall
// clock (systime.h, replaceable in tests).

// 0 Sunday .. 6 Saturday, and 0 for 1 January, of a valid date.
int DateWeekday(const CalendarDate& date);
int DateYearDay(const CalendarDate& date);
// 1 when a is later, 2 when earlier, 0 when equal; date-only texts are the
// 11 characters of day, month and year. 0 or ERR_INVALIDDATE.
int CompareDateTexts(std::string_view a, std::string_view b, bool dateOnly, int* result);
// The local date's seconds since 1970 (mktime with `isdst`, -1: the
// system decides). ERR_INVALIDDATE also for years before 1970.
int DateTextToTimestamp(std::string_view text, int isdst, std::int64_t* seconds);
// The date text of `seconds`: absolute counts from 1970 and gives UTC,
// otherwise counts from program start and gives local time. ERR_INTERNAL
// when the system cannot convert it.
int TimestampToDateText(double seconds, bool absolute, std::string* text);
// Local time to UTC and back (valid dates of 1970 and later).
int DateTextToUTC(std::string_view text, int isdst, std::string* out);
int UTCToDateText(std::string_view text, std::string* out);
// The wall clock's current time in seconds since 1970.
double WallClockSeconds();
// Seconds since program start, on the monotonic clock; the start is taken
// when the library opens.
double ProgramSeconds();
void MarkProgramStart();

// ---- Stopwatch timers (object type TIMER) ------------------------------------
// Measured on the monotonic clock in milliseconds; a timer's ID is a number
// or (made under Nil) automatic. Look-ups fail with ERR_FINDTIMER (number,
// "Could not find timer %d!") or ERR_FINDARRAY.

struct StopwatchTimer;
int FindStopwatch(ObjectID id, StopwatchTimer** out);
// Starts a timer under `id` (automatic when both halves are empty); an
// existing timer of that ID is reset where it is in the list. *made gets
// the timer's ID. 0 or ERR_MEM.
int StartStopwatch(ObjectID id, ObjectID* made);
// Frees the timer with its object data. 0 or the look-up's error.
int StopStopwatch(VmState* state, ObjectID id);
int StopwatchElapsed(ObjectID id, double* ms);
int PauseStopwatch(ObjectID id);
int ResumeStopwatch(ObjectID id);
int ResetStopwatch(ObjectID id, double ms);
// Waits until the timer has run `ms`, pumping events, then with `reset`
// restarts it from 0. ERR_WRONGUSAGE for a paused timer; the sleep's error
// (ERR_USERABORT on quit) ends it; a timer stopped meanwhile is its look-up
// error.
int WaitStopwatch(VmState* state, ObjectID id, int ms, bool reset);
// Every timer (shutdown) and the head of their list for the registry.
void FreeAllStopwatches(VmState* state);
ObjectHeader** StopwatchListHead();

// Waits `n` units (0 seconds, 1 milliseconds, 2 ticks of 20 ms) pumping
// events; n below 1 returns at once. 0, ERR_WRONGUSAGE or the sleep's error.
int WaitUnits(VmState* state, int n, int unit);

// ---- Requesters and the clipboard -------------------------------------------
// The requesters remember the last file and the last folder chosen as the
// next request's defaults; a new run starts without them.
void ForgetRequesterMemory();

}  // namespace qz
