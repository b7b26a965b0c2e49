// The one allocator of the program. Every block of script objects, bitmaps,
// events and records comes from MemAlloc and goes back through MemFree.
#pragma once

#include <cstddef>

namespace qz {

// Size 0 yields no block (and is no error); a non-zero `clear` zero-fills.
// A failed allocation yields nullptr; callers report ERR_MEM.
void* MemAlloc(std::size_t size, int clear);

// Returns a block from MemAlloc (or nullptr) to the system allocator.
void MemFree(void* block);

// Test seam: when set, the hook is asked before every allocation and a
// `true` answer makes that allocation fail. Pass nullptr to remove it.
using MemAllocFailHook = bool (*)(std::size_t size, void* user);
void SetMemAllocFailHook(MemAllocFailHook hook, void* user);

}  // namespace qz
