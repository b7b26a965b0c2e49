/*
 * Checks that MemAlloc gives no block for size zero, zero-fills on request and obeys an installed
 * failure hook.
 */
#include "platform/linux/memory.h"

#include <gtest/gtest.h>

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
  // The hook is a plain function without captures, so the counter reaches it through the user
  // pointer. Returning true makes that allocation fail.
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
  // Only the requests for 123 and 124 bytes ran under the hook; the last came after its removal.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace qz
