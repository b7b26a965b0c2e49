/*
 * Heap allocation over calloc and malloc, with an installable hook that can make a request fail
 * before the heap is asked.
 */
#include "platform/linux/memory.h"

#include <atomic>
#include <cstdlib>

namespace qz {

namespace {
std::atomic<MemAllocFailHook> g_failHook{nullptr};
std::atomic<void*> g_failUser{nullptr};
}  // namespace

void* MemAlloc(std::size_t size, int clear) {
  if (size == 0) return nullptr;
  if (MemAllocFailHook hook = g_failHook.load(std::memory_order_acquire)) {
    if (hook(size, g_failUser.load(std::memory_order_relaxed))) return nullptr;
  }
  return clear ? std::calloc(1, size) : std::malloc(size);
}

void MemFree(void* block) { std::free(block); }

void SetMemAllocFailHook(MemAllocFailHook hook, void* user) {
  // Stored before the hook: the release store below publishes it to an allocation that acquires
  // the new hook.
  g_failUser.store(user, std::memory_order_relaxed);
  g_failHook.store(hook, std::memory_order_release);
}

}  // namespace qz
