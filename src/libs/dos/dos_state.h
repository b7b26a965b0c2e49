// The dos library's own lists, for its registration and shutdown.
#pragma once

#include "base/object_id.h"

namespace qz {

// Heads of the lists of open files and open directories.
ObjectHeader** DosFileListHead();
ObjectHeader** DosDirectoryListHead();

// Installs GetAttribute's rows for open files and directories (the
// library's open).
void InstallDosAttributes();

}  // namespace qz
