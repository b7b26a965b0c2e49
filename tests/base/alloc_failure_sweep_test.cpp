#include "support/alloc_failure_sweep.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/memory.h"

namespace qz {
namespace {

// Two blocks; frees both on success, but `leaky` forgets the first when the
// second cannot be had. The forgotten blocks are kept here so the test can
// free them once the sweep has seen them, and LeakSanitizer stays quiet.
std::vector<void*> g_forgotten;
struct Pair {
  void* a;
  void* b;
};
Pair* MakePair(bool leaky) {
  auto* p = static_cast<Pair*>(MemAlloc(sizeof(Pair), 1));
  if (p == nullptr) return nullptr;
  p->a = MemAlloc(8, 0);
  p->b = p->a != nullptr ? MemAlloc(8, 0) : nullptr;
  if (p->b == nullptr) {
    if (!leaky) MemFree(p->a);
    if (leaky && p->a != nullptr) g_forgotten.push_back(p->a);
    MemFree(p);
    return nullptr;
  }
  return p;
}
void FreePair(Pair* p) {
  MemFree(p->a);
  MemFree(p->b);
  MemFree(p);
}

TEST(AllocFailureSweep, PassesACleanCreatorAndCountsItsAllocations) {
  EXPECT_EQ(test::SweepCreator([] { return MakePair(false); }, FreePair), 3);
}

TEST(AllocFailureSweep, CatchesALeakOnTheFailurePath) {
  EXPECT_NONFATAL_FAILURE(test::SweepCreator([] { return MakePair(true); }, FreePair),
                          "allocation 3 failed and blocks were left behind");
  EXPECT_EQ(g_forgotten.size(), 1u);
  for (void* block : g_forgotten) MemFree(block);
  g_forgotten.clear();
}

TEST(AllocFailureSweep, CatchesAWrongErrorAndAFailureWithEverythingGranted) {
  // Reports 1 instead of the expected 1002 when memory runs out.
  auto wrongCode = [] {
    void* p = MemAlloc(8, 0);
    if (p == nullptr) return 1;
    MemFree(p);
    return 0;
  };
  EXPECT_NONFATAL_FAILURE(test::SweepAllocationFailures(wrongCode, {1002}), "reported 1");
  auto alwaysFails = [] { return 7; };
  EXPECT_NONFATAL_FAILURE(test::SweepAllocationFailures(alwaysFails), "with all 0 allocations granted");
}

}  // namespace
}  // namespace qz
