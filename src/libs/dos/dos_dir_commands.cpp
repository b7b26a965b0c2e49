// Command handlers of directories and of files as wholes: listing,
// queries and attributes, creating, renaming, copying, moving, deleting.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/date_text.h"
#include "base/error_codes.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_command_handlers.h"
#include "libs/dos/dos_entry_table.h"
#include "libs/dos/dos_manage.h"
#include "libs/dos/wildcard.h"
#include "platform/linux/directories.h"
#include "platform/linux/text_encoding.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

// The key under which the metatable is registered and later fetched; both places must use this
// constant, or the iterator gets no collector.
constexpr const char* kDirType = "DIR*";

// The scan of a DirectoryItems iterator, released at its end or by the
// collector.
struct DirItems {
  // Null before the scan begins and again once it is released. NextDirItem and CollectDirItems
  // both test it, so the lock is given back once, whichever of them comes first.
  VfsPathLock* lock;
};

// The "__gc" handler. It does the work only for a loop that was left early, or whose iterator was
// never run to its end.
int CollectDirItems(VmState* state) {
  auto* items = static_cast<DirItems*>(VmToUserdata(state, 1));
  if (items && items->lock) {
    VfsUnlock(items->lock);
    items->lock = nullptr;
  }
  return 0;
}

// Compares just the 8 characters of the prefix, so whatever follows ":::chunk" still counts as a
// linked name.
bool IsLinkedName(const char* name) { return std::strncmp(name, ":::chunk", 8) == 0; }

// A plain path argument: memory descriptors refused.
int PathArg(VmState* state, int index, const char** out) {
  const char* text = VmCheckString(state, index, nullptr);
  if (int err = CheckScriptFileName(text)) return err;
  *out = text;
  return 0;
}

// A file-name argument (linked files resolve): memory descriptors refused.
int FileNameArg(VmState* state, int index, const char** out) {
  // PathArg checks the text as the script wrote it; only then is the output replaced by the
  // resolved name.
  if (int err = PathArg(state, index, out)) return err;
  *out = GetFileNameArg(state, index, 0, nullptr);
  return 0;
}

// An absent or nil argument reads as an empty string, which callers take as "not given". The
// result is a copy and ends at the first zero byte, since it is built from a plain C string.
std::string OptString(VmState* state, int index) {
  if (VmGetTop(state) < index || VmType(state, index) == VM_TNIL) return "";
  return VmCheckString(state, index, nullptr);
}

// Calls the script function at `function` with the message table; True
// answers 1, a number itself, anything else 0. The callback's error ends
// the operation.
FileOpCallback ScriptCallback(VmState* state, int function, int userdata) {
  // A missing argument, or one that is not a function, gives an empty callback instead of an
  // error. The lambda captures stack positions, not values, so it may run only while the command
  // that made it is active and its arguments are still in place.
  if (VmGetTop(state) < function || VmType(state, function) != VM_TFUNCTION) return {};
  const bool hasUserdata = VmGetTop(state) >= userdata && VmType(state, userdata) != VM_TNIL;
  return [state, function, userdata, hasUserdata](const FileOpMessage& message, double* answer) {
    // The function has to lie below its argument for VmPCall, so it is pushed before the message
    // table is built.
    VmPushValue(state, function);
    VmNewTable(state);
    SetTableFieldInt(state, "action", message.action);
    // Fields that do not apply are left out of the table: empty strings here, negative counts
    // below. A count of 0 is still reported, so a script can see the start of a copy.
    if (!message.file.empty()) SetTableFieldString(state, "file", message.file.c_str());
    if (!message.source.empty()) SetTableFieldString(state, "source", message.source.c_str());
    if (!message.destination.empty()) SetTableFieldString(state, "destination", message.destination.c_str());
    if (message.copied >= 0) SetTableFieldDouble(state, "copied", static_cast<double>(message.copied));
    if (message.fileSize >= 0) SetTableFieldDouble(state, "filesize", static_cast<double>(message.fileSize));
    if (hasUserdata) {
      VmPushString(state, "userdata");
      VmPushValue(state, userdata);
      // With the key and value on top, the table is third from the top, hence -3.
      VmRawSet(state, -3);
    }
    RuntimeAttributes& attributes = GetRuntimeAttributes();
    ++attributes.callbackNesting;
    const int status = VmPCall(state, 1, 1, 0);
    // Lowered before the status is looked at, so a failing callback leaves the nesting count
    // balanced as well.
    --attributes.callbackNesting;
    if (status != 0) return status;
    const int type = VmType(state, -1);
    *answer = type == VM_TBOOLEAN  ? (VmToBoolean(state, -1) ? 1 : 0)
              : type == VM_TNUMBER ? VmToNumber(state, -1)
                                   : 0;
    // Drops the callback's result. Without this the stack would grow by one slot with each message
    // of a long operation.
    VmSetTop(state, -2);
    return 0;
  };
}

int PushEntryTable(VmState* state, const std::string& name, const FileInfoBlock& block) {
  VmNewTable(state);
  SetTableFieldString(state, "name", name.c_str());
  SetEntryFields(state, block);
  return 1;
}

// One step of the iterator, whose state is the closure's first upvalue. It returns the name and an
// entry table, or no results at all, which ends a script's loop.
int NextDirItem(VmState* state) {
  auto* items = static_cast<DirItems*>(VmToUserdata(state, VmUpvalueIndex(1)));
  if (!items || !items->lock) return 0;
  const char* name = nullptr;
  int isDirectory = 0;
  FileInfoBlock block{};
  if (!VfsNextEntry(items->lock, &name, &isDirectory, &block)) {
    // The lock is released as soon as the scan ends, not when the collector runs. Clearing the
    // field makes a further call return nothing and keeps the collector from unlocking again.
    VfsUnlock(items->lock);
    items->lock = nullptr;
    return 0;
  }
  // SetEntryFields reads the kind to choose "type" and whether to add "size", so it is set here
  // from the scan's own directory flag.
  block.kind = isDirectory ? 1 : 0;
  VmPushString(state, name ? name : "");
  VmNewTable(state);
  SetEntryFields(state, block);
  return 2;
}

// Fills the script's table from index 0 and ends it with an empty string. Two names "a" and "b"
// give [0]="a", [1]="b", [2]=""; no names give just [0]="". Older entries beyond the terminator
// stay as they were. The table index must count from the bottom of the stack, because the pushes
// would shift a negative one.
void StoreNames(VmState* state, int table, const std::vector<std::string>& names) {
  int i = 0;
  for (const std::string& n : names) {
    VmPushLString(state, n.data(), n.size());
    VmRawSetI(state, table, i++);
  }
  VmPushString(state, "");
  VmRawSetI(state, table, i);
}

// The lock of a name for a query, or nothing.
VfsPathLock* QueryLock(const char* name) {
  // An empty name finds nothing, so Exists answers 0 and FileSize -1 for it without asking the
  // file system.
  if (name[0] == '\0') return nullptr;
  return VfsLock(name, VFSLOCK_READ, nullptr);
}

}  // namespace

void RegisterDosDirectoryTypes(VmState* state) { RegisterCollectedType(state, kDirType, CollectDirItems); }

// Opens a directory under the caller's ID, or under an automatic one when argument 1 is nil. Only
// in the automatic case is there a result: the record's address, which the script then uses as the
// ID.
int CmdOpenDirectory(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  ObjectID id{};
  // For nil the ID stays zeroed, and OpenDosDirectory reads exactly that as a request for an
  // automatic ID.
  if (VmType(state, 1) != VM_TNIL) GetObjectIDArg(&id, state, 1);
  const char* path;
  if (int err = PathArg(state, 2, &path)) return err;
  std::string adapter;
  if (VmGetTop(state) == 3) {
    VmCheckTable(state, 3);
    if (auto field = GetTableFieldString(state, 3, "adapter")) {
      // Adapter names above 256 bytes are refused; an empty one counts as not given and is passed
      // on as null.
      if (field->size() > 256) return ERR_WRONGUSAGE;
      adapter = *field;
    }
  }
  DosDirectory* directory = nullptr;
  if (int err = OpenDosDirectory(id, path, adapter.empty() ? nullptr : adapter.c_str(), &directory))
    return err;
  if (VmType(state, 1) != VM_TNIL) return 0;
  VmPushLightUserdata(state, directory);
  return 1;
}

int CmdCloseDirectory(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  ObjectID id{};
  GetObjectIDArg(&id, state, 1);
  return CloseDosDirectory(id);
}

// Returns a table for the next entry and no results once the scan is over, so a script can loop
// until it gets nothing.
int CmdNextDirectoryEntry(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  ObjectID id{};
  GetObjectIDArg(&id, state, 1);
  DosDirectory* directory = nullptr;
  if (int err = FindDirHandle(id, &directory)) return err;
  std::string name;
  FileInfoBlock block{};
  if (!NextDosDirectoryEntry(directory, &name, &block)) return 0;
  return PushEntryTable(state, name, block);
}

// Returns a closure for a script's loop; the scan lives in a userdata, so a loop that is abandoned
// still has its lock released by the collector.
int CmdDirectoryItems(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* path;
  if (int err = PathArg(state, 1, &path)) return err;
  auto* items = static_cast<DirItems*>(VmNewUserdata(state, sizeof(DirItems)));
  // Cleared before the metatable is attached. If LockDirectory then fails, the collector still
  // meets this userdata and must find a null lock.
  items->lock = nullptr;
  VmGetNamedMetatable(state, kDirType);
  VmSetMetatable(state, -2);
  if (int err = LockDirectory(path, nullptr, &items->lock)) return err;
  // The closure takes the userdata from the top of the stack as its upvalue, which also keeps it
  // from being collected while the iterator is in use.
  VmPushCClosure(state, NextDirItem, 1);
  return 1;
}

// Reads a whole directory into two tables, files in argument 2 and directories in argument 3, and
// returns both counts. The tables and the sort flag are checked before the lock is taken, so a bad
// argument cannot leave it held.
int CmdReadDirectory(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  const char* path;
  if (int err = PathArg(state, 1, &path)) return err;
  VmCheckTable(state, 2);
  VmCheckTable(state, 3);
  // Sorting is on unless argument 4 is given and false.
  const bool sort = VmGetTop(state) < 4 || ScriptTruth(state, 4);
  VfsPathLock* lock = nullptr;
  if (int err = LockDirectory(path, nullptr, &lock)) return err;
  std::vector<std::string> files;
  std::vector<std::string> directories;
  const char* name = nullptr;
  int isDirectory = 0;
  FileInfoBlock block{};
  while (VfsNextEntry(lock, &name, &isDirectory, &block)) {
    (isDirectory ? directories : files).push_back(name ? name : "");
  }
  // The names have been copied into the vectors by now, so the lock can go before the sorting and
  // the work on the stack.
  VfsUnlock(lock);
  if (sort) {
    // The collating order is not transitive across lengths: std::sort
    // could run off the range, std::stable_sort stays inside it.
    auto less = [](const std::string& a, const std::string& b) {
      return CompareStrings(a.c_str(), b.c_str(), 1) < 0;
    };
    std::stable_sort(files.begin(), files.end(), less);
    std::stable_sort(directories.begin(), directories.end(), less);
  }
  StoreNames(state, 2, files);
  StoreNames(state, 3, directories);
  // These counts leave out the empty terminator that StoreNames adds.
  VmPushNumber(state, static_cast<double>(files.size()));
  VmPushNumber(state, static_cast<double>(directories.size()));
  return 2;
}

int CmdExists(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* name;
  if (int err = FileNameArg(state, 1, &name)) return err;
  VfsPathLock* lock = QueryLock(name);
  if (lock) VfsUnlock(lock);
  // The pointer is only compared with null here; the lock itself has already been released.
  VmPushNumber(state, lock ? 1 : 0);
  return 1;
}

// A name that cannot be locked is an error here, unlike in Exists, where it is the answer 0.
int CmdIsDirectory(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* name;
  if (int err = FileNameArg(state, 1, &name)) return err;
  VfsPathLock* lock = QueryLock(name);
  if (!lock) return ERR_STAT;
  FileInfoBlock block{};
  VfsExamineLock(lock, &block);
  VfsUnlock(lock);
  VmPushNumber(state, block.kind == 1 ? 1 : 0);
  return 1;
}

// Answers -1 both for a name that cannot be locked and for a directory, so an empty file, with
// size 0, stays distinguishable from them.
int CmdFileSize(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* name;
  if (int err = FileNameArg(state, 1, &name)) return err;
  double size = -1;
  if (VfsPathLock* lock = QueryLock(name)) {
    FileInfoBlock block{};
    VfsExamineLock(lock, &block);
    VfsUnlock(lock);
    if (block.kind != 1) size = static_cast<double>(block.size);
  }
  VmPushNumber(state, size);
  return 1;
}

// Tries the name as a lock first and, if that fails, opens it as a file through the adapters. The
// two routes fill the same block; only the lock also supplies a full path.
int CmdGetFileAttributes(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  const char* given;
  if (int err = PathArg(state, 1, &given)) return err;
  // From here on there are two names: the resolved one is used for access, the one the script
  // wrote for error details and as the fallback for "path".
  const char* name = GetFileNameArg(state, 1, 0, nullptr);
  const std::string adapter = OptString(state, 2);
  const char* adapterName = adapter.empty() ? nullptr : adapter.c_str();
  FileInfoBlock block{};
  char path[1024] = "";
  if (VfsPathLock* lock = VfsLock(name, VFSLOCK_READ | VFSLOCK_DIRADAPTERS, adapterName)) {
    VfsExamineLock(lock, &block);
    VfsNameFromLock(lock, path, sizeof path);
    VfsUnlock(lock);
  } else {
    VfsHandle* h = VfsOpen(name, FILEMODE_READ | FILEMODE_ADAPTERS, adapterName);
    if (!h) {
      SetErrorDetail(given);
      return ERR_READFILE;
    }
    // The result is kept so the handle can be closed before a failure is reported.
    const int examined = VfsExamine(h, &block);
    VfsClose(h);
    if (!examined) {
      SetErrorDetail(given);
      return ERR_EXAMINE;
    }
  }
  const bool linked = IsLinkedName(name);
  VmNewTable(state);
  SetEntryFields(state, block);
  // A linked file shows the name the script gave, not its internal chunk name. The same fallback
  // serves when no lock supplied a path.
  SetTableFieldString(state, "path", linked || path[0] == '\0' ? given : path);
  SetTableFieldInt(state, "virtual", linked ? 1 : 0);
  return 1;
}

// Applies the optional fields "flags", "time" and "lastaccesstime" of the table. Both dates are
// converted before anything is changed, so an invalid date leaves the file as it was. The flags
// are applied before the dates, so they remain in force if setting the dates then fails.
int CmdSetFileAttributes(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const char* given;
  if (int err = PathArg(state, 1, &given)) return err;
  VmCheckTable(state, 2);
  if (IsLinkedName(GetFileNameArg(state, 1, 0, nullptr)) || given[0] == '\0') return ERR_WRONGUSAGE;
  struct stat st {};
  if (stat(given, &st) != 0) {
    SetErrorDetail(given);
    return ERR_LOCK2;
  }
  const auto flags = GetTableFieldInt(state, 2, "flags");
  const auto modified = GetTableFieldString(state, 2, "time");
  const auto accessed = GetTableFieldString(state, 2, "lastaccesstime");
  // Index 0 is the access time and index 1 the modification time. Both start with the file's
  // present values because they are set together; a script that gives one of them thereby keeps
  // the other.
  std::uint32_t times[2] = {static_cast<std::uint32_t>(st.st_atime), static_cast<std::uint32_t>(st.st_mtime)};
  const std::optional<std::string>* texts[2] = {&accessed, &modified};
  for (int i = 0; i < 2; ++i) {
    if (!*texts[i]) continue;
    CalendarDate date;
    if (int err = ParseDateString(**texts[i], &date)) return err;
    std::tm parts{};
    parts.tm_mday = date.day;
    // The C calendar counts months from 0 and years from 1900: March 2024 becomes month 2 and year
    // 124.
    parts.tm_mon = date.month - 1;
    parts.tm_year = date.year - 1900;
    parts.tm_hour = date.hour;
    parts.tm_min = date.minute;
    parts.tm_sec = date.second;
    // Lets mktime work out whether daylight saving time holds on that date; the parts are taken as
    // local time.
    parts.tm_isdst = -1;
    const std::time_t t = std::mktime(&parts);
    // Catches mktime's failure value of -1 and with it any time before 1970, which the unsigned
    // field could not hold.
    if (t < 0) return ERR_INVALIDDATE;
    times[i] = static_cast<std::uint32_t>(t);
  }
  // An absent "flags" field leaves the protection alone, while a given 0 is applied.
  if (flags && SysSetProtection(given, static_cast<std::uint32_t>(*flags)) != 1) {
    SetErrorDetail(given);
    return ERR_SETFILEATTR;
  }
  if ((modified || accessed) && SysSetFileDate(given, times) != 1) {
    SetErrorDetail(given);
    return ERR_SETFILEDATE;
  }
  return 0;
}

int CmdMakeDirectory(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* path;
  if (int err = PathArg(state, 1, &path)) return err;
  return MakeDirectoryPath(path);
}

// Only the file part of the second name is used, so a path in it does not move the file. The two
// parts are joined with nothing between them, which relies on PathPartOf keeping its trailing
// separator.
int CmdRename(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const char* oldName;
  const char* newName;
  if (int err = PathArg(state, 1, &oldName)) return err;
  if (int err = PathArg(state, 2, &newName)) return err;
  if (oldName[0] == '\0' || newName[0] == '\0' || IsLinkedName(oldName) || IsLinkedName(newName)) {
    return ERR_WRONGUSAGE;
  }
  // The new name stays in the old name's directory.
  const std::string target = PathPartOf(oldName) + FilePartOf(newName);
  if (SysRename(oldName, target.c_str()) != 1) {
    SetErrorDetail(oldName);
    return ERR_RENAME;
  }
  return 0;
}

int CmdMatchPattern(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::size_t nameLength = 0;
  std::size_t patternLength = 0;
  const char* name = VmCheckString(state, 1, &nameLength);
  const char* pattern = VmCheckString(state, 2, &patternLength);
  // The matcher takes the pattern first, the reverse of the script's argument order. Passing the
  // lengths lets zero bytes take part in the match.
  VmPushNumber(state, MatchWildcard({pattern, patternLength}, {name, nameLength}) ? 1 : 0);
  return 1;
}

// Argument 2 is the callback, 3 its userdata, 4 the pattern and 5 the switch that applies the
// pattern to directories; each may be left out.
int CmdDeleteFile(VmState* state) {
  CheckArgCount(state, 1, 5, 0, 0);
  const char* name;
  if (int err = PathArg(state, 1, &name)) return err;
  FileOpOptions options;
  options.callback = ScriptCallback(state, 2, 3);
  options.pattern = OptString(state, 4);
  // The count is tested first, so a missing argument reads as false.
  options.filterDirectories = VmGetTop(state) >= 5 && ScriptTruth(state, 5);
  return DeletePath(name, options);
}

int CmdCopyFile(VmState* state) {
  CheckArgCount(state, 2, 7, 0, 0);
  const char* source;
  const char* destination;
  if (int err = PathArg(state, 1, &source)) return err;
  if (int err = PathArg(state, 2, &destination)) return err;
  FileOpOptions options;
  // Argument 3 is an optional string passed on to CopyPath as it stands, which puts the callback
  // and its userdata at 4 and 5 here, two places later than in DeleteFile.
  options.callback = ScriptCallback(state, 4, 5);
  options.pattern = OptString(state, 6);
  options.filterDirectories = VmGetTop(state) >= 7 && ScriptTruth(state, 7);
  return CopyPath(source, destination, OptString(state, 3), options);
}

int CmdMoveFile(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  const char* source;
  const char* destination;
  if (int err = PathArg(state, 1, &source)) return err;
  if (int err = PathArg(state, 2, &destination)) return err;
  FileOpOptions options;
  // Moving takes no pattern, so the options carry nothing but the callback.
  options.callback = ScriptCallback(state, 3, 4);
  return MovePath(source, destination, options);
}

int CmdGetVolumeName(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* path;
  if (int err = PathArg(state, 1, &path)) return err;
  char name[256] = "";
  GetVolumeNameStub(path, name, sizeof name);
  VmPushString(state, name);
  return 1;
}

int CmdGetVolumeInfo(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const char* path;
  if (int err = PathArg(state, 1, &path)) return err;
  const int kind = VmCheckInt(state, 2);
  std::int64_t total = 0, free = 0, blockSize = 0;
  GetVolumeInfoStub(path, &total, &free, &blockSize);
  // Kind 1 selects the free space and any other number the used space. With a total of 100 and 30
  // free, kind 1 gives 30 and kind 0 gives 70.
  VmPushNumber(state, static_cast<double>(kind == 1 ? free : total - free));
  return 1;
}

}  // namespace qz
