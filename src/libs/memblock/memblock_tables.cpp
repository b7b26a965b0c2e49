// Blocks to and from tables and open files.
#include "base/error_codes.h"
#include "libs/dos/dos.h"
#include "libs/memblock/memblock_state.h"

namespace qz {

namespace {

// Tables use the machine's order (little-endian here); "endianswitch" asks
// for the other one.
bool OrderFlag(const MemTableOptions& options) { return !options.swapOrder; }

}  // namespace

// Checks everything before the table is created, so an error leaves the stack as it was.
int PushMemTable(VmState* state, const MemBlock* block, int type, const MemTableOptions& options) {
  if (options.offset < 0) return ERR_WRONGUSAGE;
  int width = type == MEMTYPE_STRING ? 0 : MemValueSize(type);
  if (width == 0) return ERR_WRONGUSAGE;
  // Without an item count the size decides: 10 bytes of SHORT make 5 items. An unknown size gives
  // 0 here and is refused below, so such a block needs an explicit count.
  std::int64_t items = options.items > 0 ? options.items : block->size / width;
  // The upper limit keeps the count and each index within int for the casts below.
  if (items < 1 || items > 0x7FFFFFFF) return ERR_WRONGUSAGE;
  if (block->size != 0 && options.offset + items * width > block->size) return ERR_MEMRANGE;
  bool order = OrderFlag(options);
  const unsigned char* p = block->data + options.offset;
  VmNewTableSized(state, static_cast<int>(items), 0);
  for (std::int64_t i = 0; i < items; ++i) {
    VmPushNumber(state, DecodeValue(p + i * width, type, order, options.isSigned));
    // The value is on top and the table just under it, hence -2. Keys start at 0.
    VmRawSetI(state, -2, static_cast<int>(i));
  }
  return 0;
}

int WriteTableToMem(VmState* state, int table, MemBlock* block, int type, const MemTableOptions& options) {
  if (options.offset < 0) return ERR_WRONGUSAGE;
  int width = type == MEMTYPE_STRING ? 0 : MemValueSize(type);
  if (width == 0) return ERR_WRONGUSAGE;
  if (options.offset > block->size) return ERR_MEMRANGE;
  bool order = OrderFlag(options);
  std::int64_t at = options.offset;
  // The loop has no count of its own. A table without t[0] returns 0 at once, with nothing
  // written.
  for (int i = 0;; ++i, at += width) {
    VmRawGetI(state, table, i);
    if (VmType(state, -1) == VM_TNIL) {
      VmSetTop(state, -2);
      return 0;
    }
    // A block of unknown size takes nothing: its end cannot be checked.
    if (block->size == 0 || at + width > block->size) {
      // Drops the fetched element, so the stack is level on this exit as on the others.
      VmSetTop(state, -2);
      return ERR_MEMRANGE;
    }
    EncodeValue(block->data + at, type, VmToNumber(state, -1), order);
    VmSetTop(state, -2);
  }
}

namespace {

// Carries both directions; toBlock picks which access the file must allow.
int Transfer(ObjectID fileId, ObjectID blockId, std::int64_t length, std::int64_t offset, bool toBlock) {
  // Comes before the look-ups, so a length below 1 succeeds even with IDs that do not exist.
  if (length < 1) return 0;
  if (offset < 0) return ERR_WRONGUSAGE;
  DosFile* file = nullptr;
  MemBlock* block = nullptr;
  if (int code = FindFile(fileId, &file)) return code;
  if (int code = FindMemBlock(blockId, &block)) return code;
  if (toBlock && !DosFileCanRead(file)) return ERR_WRITEONLY;
  if (!toBlock && !DosFileCanWrite(file)) return ERR_READONLY;
  if (block->size != 0 && offset + length > block->size) return ERR_MEMRANGE;
  unsigned char* p = block->data + offset;
  // A short read counts as ERR_READ, and bytes that did arrive are not rolled back.
  if (toBlock) return VfsRead(DosFileHandle(file), p, length) == length ? 0 : ERR_READ;
  return DosWriteBytes(file, p, static_cast<std::size_t>(length));
}

}  // namespace

int ReadFileToMem(ObjectID file, ObjectID block, std::int64_t length, std::int64_t offset) {
  return Transfer(file, block, length, offset, true);
}

int WriteMemToFile(ObjectID file, ObjectID block, std::int64_t length, std::int64_t offset) {
  return Transfer(file, block, length, offset, false);
}

}  // namespace qz
