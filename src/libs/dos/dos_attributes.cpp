// GetAttribute's rows for open files and directories: how a file was
// opened, and which file adapter serves each.
#include "base/error_codes.h"
#include "base/object_types.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_state.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

// Files the player reads itself have no adapter.
int PushAdapter(VmState* vm, const char* name) {
  VmPushString(vm, name != nullptr ? name : "inbuilt");
  return 1;
}

int FileRow(VmState* vm, ObjectID id, int attribute, int) {
  DosFile* f = nullptr;
  if (int err = FindFile(id, &f)) return err;
  switch (attribute) {
    case ATTRMODE: VmPushNumber(vm, DosFileMode(f)); return 1;
    case ATTRADAPTER: return PushAdapter(vm, VfsAdapterName(DosFileHandle(f)));
    default: return ERR_UNKNOWNATTR;
  }
}

int DirectoryRow(VmState* vm, ObjectID id, int attribute, int) {
  DosDirectory* d = nullptr;
  if (int err = FindDirHandle(id, &d)) return err;
  if (attribute != ATTRADAPTER) return ERR_UNKNOWNATTR;
  VfsPathLock* lock = DosDirectoryLock(d);
  return PushAdapter(vm, lock != nullptr ? VfsLockAdapterName(lock) : nullptr);
}

}  // namespace

void InstallDosAttributes() {
  SetAttributeRow(OBJ_FILE, FileRow);
  SetAttributeRow(OBJ_DIRECTORY, DirectoryRow);
}

}  // namespace qz
