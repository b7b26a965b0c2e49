#include "base/memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

namespace qz {

namespace {
std::atomic<MemAllocFailHook> g_failHook{nullptr};
std::atomic<void*> g_failUser{nullptr};
std::atomic<std::size_t> g_liveBlocks{0};

// Pictures, frames and sound buffers are blocks of megabytes that are made
// and freed over and over. glibc's adaptive scheme maps such blocks
// separately at first and hands the top of the heap back to the kernel once
// 2x the largest freed block lies free, so every new picture is faulted in
// again page by page, which costs more than decoding it. Starting at the
// values the adaptive scheme grows to anyway (blocks up to 32 MB from the
// heap, kept until 64 MB lie free) reuses those pages.
struct AllocatorTuning {
  AllocatorTuning() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
  }
} g_allocatorTuning;
}  // namespace

void* MemAlloc(std::size_t size, int clear) {
  if (size == 0) return nullptr;
  if (MemAllocFailHook hook = g_failHook.load(std::memory_order_acquire)) {
    if (hook(size, g_failUser.load(std::memory_order_relaxed))) return nullptr;
  }
  void* block = clear ? std::calloc(1, size) : std::malloc(size);
  if (block != nullptr) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void MemFree(void* block) {
  if (block == nullptr) return;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

void SetMemAllocFailHook(MemAllocFailHook hook, void* user) {
  g_failUser.store(user, std::memory_order_relaxed);
  g_failHook.store(hook, std::memory_order_release);
}

std::size_t MemLiveBlocks() { return g_liveBlocks.load(std::memory_order_relaxed); }

}  // namespace qz
