// The list of memory blocks: creating, finding and freeing.
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "libs/memblock/memblock_state.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

// Keeps the memory blocks in one linked list, found by object ID. Both creating functions finish a
// node before Install links it, so a failed allocation leaves a block already under that ID
// untouched. Freeing runs the other way: a node leaves the list first, then Release disposes of
// its object data, its bytes or loan, and itself. The list head lives in a function-local static
// that creating, look-up and freeing share.
MemBlockLibState& MemBlockLib() {
  static MemBlockLibState state;
  return state;
}

namespace {

// Links a filled node in under `id`: a block already under the numeric ID
// goes first, now that its successor exists.
void Install(VmState* state, ObjectID id, MemBlock* block) {
  // The result is ignored because a number not in use yet is the normal case. Freeing before the
  // append keeps two blocks from sharing one number.
  if (id.pointer == nullptr && id.number != 0) FreeMemBlock(state, id);
  block->header.type = OBJ_MEMORY;
  block->header.idNumber = id.number;
  // With both halves empty the node's own address becomes the ID, which no other live block can
  // have.
  block->header.idPointer = id.number == 0 && id.pointer == nullptr ? block : id.pointer;
  AppendToObjectList(&MemBlockLib().blocks, &block->header);
}

// Expects a block that is already unlinked. The node goes last because the data pointer, giveBack
// and lender are read from it.
void Release(VmState* state, MemBlock* block) {
  FreeObjectData(state, &block->header.data);
  if (!block->notOwned) MemFree(block->data);
  if (block->giveBack) block->giveBack(block->lender);
  MemFree(block);
}

}  // namespace

ObjectHeader** MemBlockListHead() { return &MemBlockLib().blocks; }

int FindMemBlock(ObjectID id, MemBlock** out) {
  *out = reinterpret_cast<MemBlock*>(FindInObjectList(MemBlockLib().blocks, id));
  return *out ? 0 : ObjectNotFound(id, ERR_FINDMEMBLK);
}

unsigned char* MemBlockData(const MemBlock* block) { return block->data; }
std::uint32_t MemBlockSize(const MemBlock* block) { return block->size; }
ObjectID MemBlockId(const MemBlock* block) { return ObjectIdOf(&block->header); }

int AllocMemBlock(VmState* state, ObjectID id, std::int64_t size, MemBlock** out) {
  // The size field has 32 bits: 0x100000000 would be stored as 0, which means unknown size.
  if (size < 1 || size > 0xFFFFFFFFll) return ERR_MEM;
  MemPtr<unsigned char[]> bytes = MemAllocPtr<unsigned char[]>(static_cast<std::size_t>(size), 1);
  MemPtr<MemBlock> block = MemAllocPtr<MemBlock>(sizeof(MemBlock), 1);
  if (!bytes || !block) return ERR_MEM;
  block->size = static_cast<std::uint32_t>(size);
  block->data = bytes.release();
  *out = block.get();
  Install(state, id, block.release());
  return 0;
}

int WrapMemBlock(VmState* state, ObjectID id, void* data, std::uint32_t size, MemBlock** out,
                 void (*giveBack)(void* lender), void* lender) {
  MemPtr<MemBlock> block = MemAllocPtr<MemBlock>(sizeof(MemBlock), 1);
  if (!block) return ERR_MEM;
  block->size = size;
  block->data = static_cast<unsigned char*>(data);
  block->notOwned = true;
  block->giveBack = giveBack;
  block->lender = lender;
  *out = block.get();
  Install(state, id, block.release());
  return 0;
}

int FreeMemBlock(VmState* state, ObjectID id) {
  MemBlock* block = nullptr;
  if (int code = FindMemBlock(id, &block)) return code;
  UnlinkFromObjectList(&MemBlockLib().blocks, &block->header);
  Release(state, block);
  return 0;
}

void FreeAllMemBlocks(VmState* state) {
  ObjectHeader*& blocks = MemBlockLib().blocks;
  while (blocks != nullptr) {
    auto* block = reinterpret_cast<MemBlock*>(blocks);
    // The next link is read before Release frees the node that holds it.
    blocks = block->header.next;
    Release(state, block);
  }
}

}  // namespace qz
