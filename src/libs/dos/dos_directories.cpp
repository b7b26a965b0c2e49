// Open directories: the list of DosDirectory records, their lookup and
// their scans.
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_state.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"

namespace qz {

// One open directory. The header has to stay the first member, because the object list links
// headers and the code casts between header and record.
struct DosDirectory {
  ObjectHeader header;
  bool done;  // the scan returned its last entry
  VfsPathLock* lock;
};

namespace {

DosDirectory* Next(DosDirectory* d) { return reinterpret_cast<DosDirectory*>(d->header.next); }

}  // namespace

ObjectHeader** DosDirectoryListHead() { return reinterpret_cast<ObjectHeader**>(&DosLib().directories); }

// On failure the output is null and the returned error carries the missing ID.
int FindDirHandle(ObjectID id, DosDirectory** out) {
  *out = reinterpret_cast<DosDirectory*>(FindInObjectList(*DosDirectoryListHead(), id));
  return *out ? 0 : ObjectNotFound(id, ERR_FINDDIR);
}

VfsPathLock* DosDirectoryLock(const DosDirectory* directory) { return directory->lock; }

// On success the caller owns a lock whose scan has been started and must release it with
// VfsUnlock. On failure nothing is held and the output is untouched.
int LockDirectory(const char* path, const char* adapter, VfsPathLock** out) {
  if (int err = CheckScriptFileName(path)) return err;
  VfsPathLock* lock = VfsLock(path, VFSLOCK_READ | VFSLOCK_DIRADAPTERS, adapter);
  if (!lock) {
    SetErrorDetail(path);
    return ERR_LOCK2;
  }
  if (int err = VfsStartScan(lock, nullptr)) {
    VfsUnlock(lock);
    SetErrorDetail(path);
    return err;
  }
  *out = lock;
  return 0;
}

int OpenDosDirectory(ObjectID id, const char* path, const char* adapter, DosDirectory** out) {
  const bool automatic = id.number == 0 && id.pointer == nullptr;
  if (!automatic && id.pointer == nullptr) {
    DosDirectory* old = nullptr;
    // A directory already open under this ID is closed before the new path is tried, so it is gone
    // even if the new one cannot be opened.
    if (FindDirHandle(id, &old) == 0) CloseDosDirectory(id);
  }
  VfsPathLock* lock = nullptr;
  if (int err = LockDirectory(path, adapter, &lock)) return err;
  MemPtr<DosDirectory> d = MemAllocPtr<DosDirectory>(sizeof(DosDirectory), 1);
  if (!d) {
    VfsUnlock(lock);
    return ERR_MEM;
  }
  d->header.type = OBJ_DIRECTORY;
  d->header.idNumber = id.number;
  // An automatic object is its own ID: this is the address CmdOpenDirectory hands to the script.
  d->header.idPointer = automatic ? d.get() : id.pointer;
  d->lock = lock;
  *out = d.get();
  // From here the list owns the record, and CloseDosDirectory or CloseAllDosDirectories frees it.
  AppendToObjectList(DosDirectoryListHead(), &d.release()->header);
  return 0;
}

bool NextDosDirectoryEntry(DosDirectory* directory, std::string* name, FileInfoBlock* block) {
  // Once the end was seen, the finished scan is not asked again.
  if (directory->done) return false;
  const char* entry = nullptr;
  int isDirectory = 0;
  if (!VfsNextEntry(directory->lock, &entry, &isDirectory, block)) {
    directory->done = true;
    return false;
  }
  *name = entry ? entry : "";
  block->kind = isDirectory ? 1 : 0;
  return true;
}

int CloseDosDirectory(ObjectID id) {
  DosDirectory* d = nullptr;
  if (int err = FindDirHandle(id, &d)) return err;
  UnlinkFromObjectList(DosDirectoryListHead(), &d->header);
  VfsUnlock(d->lock);
  MemFree(d);
  return 0;
}

void CloseAllDosDirectories() {
  // A reference, so advancing it moves the library's own list head.
  DosDirectory*& directories = DosLib().directories;
  while (directories) {
    DosDirectory* d = directories;
    directories = Next(d);
    VfsUnlock(d->lock);
    MemFree(d);
  }
}

}  // namespace qz
