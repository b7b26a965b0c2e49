// The memory block record, inside the library only; other libraries use the
// accessors of memblock.h.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "libs/memblock/memblock.h"

namespace qz {

struct MemBlock {
  ObjectHeader header;  // type MEMORY; data holds the object data list
  std::uint32_t size;   // 0: unknown, offsets are not checked
  unsigned char* data;
  bool notOwned;  // the bytes belong to someone else
  // Told when the block goes (bytes lent by another library), else null.
  void (*giveBack)(void* lender);
  void* lender;
};

// The library's state: created empty, emptied by its free.
struct MemBlockLibState {
  ObjectHeader* blocks = nullptr;
};
MemBlockLibState& MemBlockLib();

// The low `width` bytes of `v` in the other order.
std::uint64_t SwapBytes(std::uint64_t v, int width);
// One element of a numeric type at `p`: big-endian, or the machine's order.
double DecodeValue(const unsigned char* p, int type, bool nativeOrder, bool isSigned);
void EncodeValue(unsigned char* p, int type, double value, bool nativeOrder);

// The head of the block list, registered with the object registry.
ObjectHeader** MemBlockListHead();

// The library's open: installs GetAttribute's row for memory blocks.
int OpenMemBlockLibrary(VmState* state);

}  // namespace qz
