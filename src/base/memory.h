// The one allocator of the program. Every block of script objects, bitmaps,
// events and records comes from MemAlloc and goes back through MemFree.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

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

// Blocks handed out by MemAlloc and not yet returned through MemFree, over
// all threads. Tests compare it before and after an operation to find leaks.
std::size_t MemLiveBlocks();

struct MemDeleter {
  void operator()(void* block) const { MemFree(block); }
};

// A MemAlloc block with one owner (T may be an array type, T[]).
template <typename T>
using MemPtr = std::unique_ptr<T, MemDeleter>;

// MemAlloc as a MemPtr: empty when the allocation fails (or size is 0).
template <typename T>
MemPtr<T> MemAllocPtr(std::size_t size, int clear) {
  using Element = std::remove_extent_t<T>;
  return MemPtr<T>(static_cast<Element*>(MemAlloc(size, clear)));
}

}  // namespace qz
