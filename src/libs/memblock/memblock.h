// The "memblock" library's C++ API: raw memory blocks (object type MEMORY)
// that scripts read and write as typed values at byte offsets, and how
// other libraries reach a block (FindMemBlock and the accessors).
//
// A block's size of 0 means its size is unknown (memory handed in by a
// pointer): offsets into it are not checked. Multi-byte values are
// big-endian unless the machine's own order is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/object_id.h"
#include "engine/vm.h"
#include "runtime/library_module.h"

namespace qz {

extern const LibraryModule kMemBlockLibrary;

// Value types (the system library's type constants).
enum MemValueType : int {
  MEMTYPE_INTEGER = 1,  // 4 bytes, unsigned
  MEMTYPE_STRING = 3,
  MEMTYPE_SHORT = 6,  // 2 bytes
  MEMTYPE_BYTE = 7,
  MEMTYPE_FLOAT = 11,  // IEEE single
  MEMTYPE_DOUBLE = 12,
};

struct MemBlock;

// The block of that ID: 0, or ERR_FINDARRAY (automatic ID) / ERR_FINDMEMBLK
// (number, as error detail).
int FindMemBlock(ObjectID id, MemBlock** out);
unsigned char* MemBlockData(const MemBlock* block);
std::uint32_t MemBlockSize(const MemBlock* block);
ObjectID MemBlockId(const MemBlock* block);

// A new zero-filled block of `size` bytes under `id` (automatic when both
// halves are empty). A block already under the numeric ID is freed only
// once the new one exists. 0 with *out set, or ERR_MEM (size below 1 or no
// memory; the old block stays).
int AllocMemBlock(VmState* state, ObjectID id, std::int64_t size, MemBlock** out);
// A block over memory that belongs to someone else: freeing the block
// leaves the bytes alone and calls giveBack(lender) when given. `size` 0:
// unknown. 0 or ERR_MEM (giveBack is not called then).
int WrapMemBlock(VmState* state, ObjectID id, void* data, std::uint32_t size, MemBlock** out,
                 void (*giveBack)(void* lender) = nullptr, void* lender = nullptr);
// Frees the block with its object data. 0 or the look-up's error.
int FreeMemBlock(VmState* state, ObjectID id);
// Every block (shutdown).
void FreeAllMemBlocks(VmState* state);

// ---- Values at offsets -------------------------------------------------------
// Offsets and lengths are checked against a non-zero size: ERR_MEMRANGE when
// the bytes touched pass it or the offset is negative; ERR_WRONGUSAGE for a
// type the operation does not take.

// The number of `type` (not STRING) at `offset`: INTEGER, SHORT and BYTE
// unsigned. `nativeOrder` reads the machine's order instead of big-endian.
int PeekNumber(const MemBlock* block, std::int64_t offset, int type, bool nativeOrder, double* out);
// `length` bytes; length 0 reads from the offset while the bytes are text
// (printable ASCII, tab, LF, CR). ERR_WRONGUSAGE for a negative length.
int PeekString(const MemBlock* block, std::int64_t offset, std::int64_t length, std::string* out);
// INTEGER, SHORT and BYTE store the low bytes of the value's 32-bit
// pattern (the integer reader's rule); FLOAT and DOUBLE the number.
int PokeNumber(MemBlock* block, std::int64_t offset, int type, double value, bool nativeOrder);
// The bytes and a terminating zero; the zero and one byte more must fit.
int PokeString(MemBlock* block, std::int64_t offset, const char* text, std::size_t length);
// `count` bytes from `offset` filled with copies of the value's low byte
// (BYTE), 16 bits (SHORT, count and offset even) or 32 bits (INTEGER,
// multiples of 4), big-endian. count below 1 does nothing.
int FillMemBlock(MemBlock* block, std::uint32_t pattern, std::int64_t count, std::int64_t offset, int type);
// Copies between two different blocks: ERR_WRONGUSAGE for the same ID, the
// look-ups' errors, ERR_MEMRANGE. length below 1 does nothing.
int CopyMemBlock(ObjectID source, ObjectID target, std::int64_t length, std::int64_t sourceOffset,
                 std::int64_t targetOffset);
// The hex dump text of `length` bytes from `offset` (length below 1: the
// whole block, which needs a known size and offset 0), 16 bytes a line.
int DumpMemBlock(const MemBlock* block, std::int64_t length, std::int64_t offset, std::string* out);

// The element size of a numeric type, or 0.
int MemValueSize(int type);

// ---- Between blocks and tables -----------------------------------------------

struct MemTableOptions {
  std::int64_t items = 0;  // 0: as many as the size holds
  std::int64_t offset = 0;
  bool swapOrder = false;  // the other byte order than the machine's
  bool isSigned = false;   // SHORT and BYTE sign-extended
};
// A new table on the stack with t[0] .. t[items-1]. 0 or an error (nothing
// pushed).
int PushMemTable(VmState* state, const MemBlock* block, int type, const MemTableOptions& options);
// t[0], t[1], ... of the table at `table` written from the offset until
// the first nil; an element that does not fit ends with ERR_MEMRANGE and
// the elements before it stay written.
int WriteTableToMem(VmState* state, int table, MemBlock* block, int type, const MemTableOptions& options);

// ---- Between blocks and open files -------------------------------------------

// `length` bytes between the dos file's current position and the block at
// `offset`. 0, ERR_WRONGUSAGE (negative offset), the look-ups' errors,
// ERR_WRITEONLY / ERR_READONLY, ERR_MEMRANGE, ERR_READ / ERR_WRITE.
int ReadFileToMem(ObjectID file, ObjectID block, std::int64_t length, std::int64_t offset);
int WriteMemToFile(ObjectID file, ObjectID block, std::int64_t length, std::int64_t offset);

}  // namespace qz
