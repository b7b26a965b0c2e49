// The applet's preferences file: "PRFS" and one table stream, named after
// the applet's identifier in the per-user preferences folder
// (HOME/.quazelite-kit/preferences). The system library's LoadPrefs,
// SavePrefs and DeletePrefs reach it, and so do the displays that remember
// their placement.
#pragma once

#include <cstddef>
#include <string>

#include "engine/vm.h"

namespace qz {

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

}  // namespace qz
