// GetAttribute's row for memory blocks: their size in bytes (0 for memory
// of unknown size handed in by a pointer).
#include "base/error_codes.h"
#include "base/object_types.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "libs/memblock/memblock.h"
#include "libs/memblock/memblock_state.h"

namespace qz {

namespace {

int MemoryRow(VmState* vm, ObjectID id, int attribute, int) {
  MemBlock* block = nullptr;
  if (int err = FindMemBlock(id, &block)) return err;
  if (attribute != ATTRSIZE) return ERR_UNKNOWNATTR;
  VmPushNumber(vm, MemBlockSize(block));
  return 1;
}

}  // namespace

int OpenMemBlockLibrary(VmState*) {
  SetAttributeRow(OBJ_MEMORY, MemoryRow);
  return 0;
}

}  // namespace qz
