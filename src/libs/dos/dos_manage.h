// Files and directories as wholes: creating, deleting, copying and moving,
// with the progress and confirmation callbacks of the script commands.
// Deletion and copying never follow a link into another tree and never
// change the process's current directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qz {

// Callback actions.
enum FileOpAction : int {
  DELETEFILE_STATUS = 0,
  DELETEFILE_UNPROTECT = 1,
  COPYFILE_STATUS = 0,
  COPYFILE_OVERWRITE = 1,
  COPYFILE_UNPROTECT = 2,
  MOVEFILE_UNPROTECT = 0,
  MOVEFILE_COPY = 1,
  MOVEFILE_DELETE = 2,
};

// One question or report to the callback; the fields that do not belong
// to the action are empty.
struct FileOpMessage {
  int action = 0;
  std::string file;         // deletion
  std::string source;       // copy
  std::string destination;  // copy
  std::int64_t copied = -1;
  std::int64_t fileSize = -1;
};

// The callback answers with *answer (a number; True is 1) and returns 0,
// or returns an error code that ends the operation (ERR_USERABORT on a quit
// request).
using FileOpCallback = std::function<int(const FileOpMessage& message, double* answer)>;

struct FileOpOptions {
  FileOpCallback callback;  // empty: none
  std::string pattern;      // empty: every file
  bool filterDirectories = false;
};

// Creates every missing directory of the path (mode 0755). 0, or
// ERR_WRONGUSAGE for the empty string, ERR_CREATEDIR (the prefix as detail)
// when a part exists as no directory or cannot be made.
int MakeDirectoryPath(const std::string& path);

// Deletes a file, or a directory with everything in it. Links are deleted
// as files. Write-protected files are skipped without a callback. 0 (also
// when the callback stopped the operation or a quit request came), or
// ERR_LOCK2 for a missing name, ERR_NODIRPATTERN for a pattern with a
// file, ERR_DELETEFILE, or the callback's error.
int DeletePath(const std::string& name, const FileOpOptions& options);

// Copies a file into `destination` (as `newName` when given) or the
// contents of a directory into `destination`, creating it. 0, or
// ERR_WRONGUSAGE (empty names, a new name for a directory, a target that
// is the source itself or lies inside the source directory), ERR_READFILE,
// ERR_WRITEFILE, ERR_READ, ERR_WRITE, ERR_NODIRPATTERN, ERR_CREATEDIR, or
// the callback's error.
int CopyPath(const std::string& source, const std::string& destination, const std::string& newName,
             const FileOpOptions& options);

// Moves `source` to the new path `destination` (which must not exist; its
// parent must): a rename, or across devices a copy and a deletion. 0, or
// ERR_WRONGUSAGE, ERR_LOCK2, ERR_MOVEFILE, or the copy's errors.
int MovePath(const std::string& source, const std::string& destination, const FileOpOptions& options);

// The part behind the last "/", "\" or ":".
std::string FilePartOf(const std::string& path);
// The path up to and including the last separator ("" when none).
std::string PathPartOf(const std::string& path);

}  // namespace qz
