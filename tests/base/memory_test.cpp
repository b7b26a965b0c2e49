#include "base/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

namespace qz {
namespace {

TEST(MemAlloc, SizeZeroYieldsNoBlock) {
  EXPECT_EQ(MemAlloc(0, 0), nullptr);
  EXPECT_EQ(MemAlloc(0, 1), nullptr);
}

TEST(MemAlloc, ClearFlagZeroFills) {
  // Dirty a block first so a fresh clear allocation of the same size is
  // likely to reuse it.
  auto* dirty = static_cast<unsigned char*>(MemAlloc(4096, 0));
  ASSERT_NE(dirty, nullptr);
  for (int i = 0; i < 4096; ++i) dirty[i] = 0xAB;
  MemFree(dirty);
  auto* block = static_cast<unsigned char*>(MemAlloc(4096, 1));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  MemFree(block);
}

TEST(MemAlloc, FailHookMakesChosenAllocationsFail) {
  int calls = 0;
  SetMemAllocFailHook(
      [](std::size_t size, void* user) {
        ++*static_cast<int*>(user);
        return size == 123;
      },
      &calls);
  EXPECT_EQ(MemAlloc(123, 0), nullptr);
  void* ok = MemAlloc(124, 0);
  EXPECT_NE(ok, nullptr);
  MemFree(ok);
  SetMemAllocFailHook(nullptr, nullptr);
  void* after = MemAlloc(123, 0);
  EXPECT_NE(after, nullptr);
  MemFree(after);
  EXPECT_EQ(calls, 2);
}

TEST(MemAlloc, LiveBlocksCountWhatIsHandedOutAndNotReturned) {
  const std::size_t start = MemLiveBlocks();
  void* a = MemAlloc(16, 0);
  void* b = MemAlloc(32, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(MemLiveBlocks(), start + 2);
  // No block, no count: size 0, a failed allocation and freeing nullptr.
  EXPECT_EQ(MemAlloc(0, 0), nullptr);
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  EXPECT_EQ(MemAlloc(8, 0), nullptr);
  SetMemAllocFailHook(nullptr, nullptr);
  MemFree(nullptr);
  EXPECT_EQ(MemLiveBlocks(), start + 2);
  MemFree(a);
  MemFree(b);
  EXPECT_EQ(MemLiveBlocks(), start);
}

TEST(MemPtr, OwnsItsBlockAndKeepsTheFailureSeam) {
  const std::size_t start = MemLiveBlocks();
  {
    MemPtr<int[]> values = MemAllocPtr<int[]>(4 * sizeof(int), 1);
    ASSERT_TRUE(values);
    EXPECT_EQ(values[3], 0);
    values[3] = 7;
    MemPtr<int[]> moved = std::move(values);
    EXPECT_FALSE(values);
    EXPECT_EQ(moved[3], 7);
    EXPECT_EQ(MemLiveBlocks(), start + 1);
  }
  EXPECT_EQ(MemLiveBlocks(), start);
  // Released blocks leave the owner and are the caller's to free.
  MemPtr<char> text = MemAllocPtr<char>(8, 0);
  char* raw = text.release();
  EXPECT_EQ(MemLiveBlocks(), start + 1);
  MemFree(raw);
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  EXPECT_FALSE(MemAllocPtr<char>(8, 0));
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(MemLiveBlocks(), start);
}

// A freed picture-sized block stays with the allocator for the next one
// instead of going back to the kernel, whose fresh pages would have to be
// faulted in again. Sanitizer builds bring their own allocator.
TEST(MemAlloc, FreedLargeBlocksAreKeptForReuse) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#else
  constexpr std::size_t kBlock = 12u << 20;
  auto* block = static_cast<unsigned char*>(MemAlloc(kBlock, 0));
  ASSERT_NE(block, nullptr);
  block[0] = block[kBlock - 1] = 1;
  EXPECT_EQ(mallinfo2().hblks, 0u) << "the block was mapped on its own";
  MemFree(block);
  EXPECT_GE(mallinfo2().fordblks, kBlock) << "the freed block went back to the kernel";
#endif
}

}  // namespace
}  // namespace qz
