// The dos library's own lists, for its registration and shutdown.
#pragma once

#include <string>
#include <vector>

#include "base/object_id.h"

namespace qz {

struct DosFile;
struct DosDirectory;
struct AsyncProgram;
struct StringVirtualFile;

// A temporary file the library made; each is deleted at shutdown.
struct DosTempFile {
  std::string path;
  std::string linkedName;  // the linked file it was extracted from, or empty
};

// The library's one state record: its lists are emptied and its settings
// reset by the library's free.
struct DosLibState {
  DosFile* files = nullptr;
  DosDirectory* directories = nullptr;
  AsyncProgram* programs = nullptr;
  StringVirtualFile* stringFiles = nullptr;
  std::vector<DosTempFile> tempFiles;
  bool carriageReturn = false;  // WriteLine ends lines with CR LF
  int ioMode = 0;               // IO_BUFFERED
};
DosLibState& DosLib();

// Heads of the lists of open files and open directories.
ObjectHeader** DosFileListHead();
ObjectHeader** DosDirectoryListHead();

// Installs GetAttribute's rows for open files and directories (the
// library's open).
void InstallDosAttributes();

}  // namespace qz
