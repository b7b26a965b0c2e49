// The script libraries' open and free-all routines in the player's fixed
// orders, and the shutdown that takes the player down again and reports a
// pending error.
#pragma once

#include <string>
#include <vector>

#include "engine/vm.h"
#include "runtime/player_settings.h"

namespace qz {

using LibraryOpenFunction = int (*)(VmState* state);
using LibraryFreeFunction = void (*)(VmState* state);

// The 21 libraries in their open order; a library that is not built yet
// has no open function and is skipped.
struct LibraryRow {
  const char* name;
  LibraryOpenFunction open;
};
constexpr int kLibraryCount = 21;
LibraryRow* GetLibraryTable();

// The free-all routines in shutdown order (19 rows).
struct FreeAllRow {
  const char* name;
  LibraryFreeFunction freeAll;
};
constexpr int kFreeAllCount = 19;
FreeAllRow* GetFreeAllTable();

// A library fills its slots here when it exists.
void SetLibraryOpen(const char* name, LibraryOpenFunction open);
void SetLibraryFreeAll(const char* name, LibraryFreeFunction freeAll);

// Calls every open function in table order inside one protected call; the
// first error code stops it. 0 or the code.
int OpenLibraries(VmState* state);

// A record of the calls made, for the tests: "open:<name>" and
// "free:<name>" for every slot visited (filled or not) while recording.
void RecordLibraryCalls(std::vector<std::string>* record);

// Shutdown: shutting-down flag, free-all routines in order, the report of a
// pending error (anything but ERR_USERABORT), the applet's lists, the
// engine, the temporary folder and files, the catalog and options. Returns
// the exit status: 1 after a reported error, else `status`.
int CleanupAndExit(int error, VmState* state, PlayerSettings* settings, AppletInfo* applet, int status);

bool ShuttingDown();

// The number given to End (0 until then); the run's exit status after
// ERR_USERABORT.
int GetExitStatus();
void SetExitStatus(int status);

// The report: "Error: message" / "file:line: message" on standard output
// with DEBUGDEVICE, else the message requester.
void ReportShutdownError(VmState* state, int code);

}  // namespace qz
