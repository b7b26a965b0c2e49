// The allocation-failure sweep: runs an operation again and again, making
// the 1st, 2nd, 3rd ... MemAlloc of each run fail, until a run passes with no
// allocation failed. Every run must end cleanly: the operation reports its
// error (the caller's `attempt` checks which), leaves no block behind (the
// live-block count is back where it started) and does not crash.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "base/memory.h"

namespace qz::test {

// Fails the n-th allocation from its installation on (1-based) and counts
// every allocation asked for. Removes itself when it goes.
class FailNthAllocation {
 public:
  explicit FailNthAllocation(int n) : countdown_(n) { SetMemAllocFailHook(&Hook, this); }
  ~FailNthAllocation() { SetMemAllocFailHook(nullptr, nullptr); }
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;
  bool fired() const { return fired_; }
  int allocations() const { return allocations_; }

 private:
  static bool Hook(std::size_t, void* user) {
    auto* self = static_cast<FailNthAllocation*>(user);
    ++self->allocations_;
    if (--self->countdown_ != 0) return false;
    self->fired_ = true;
    return true;
  }
  int countdown_;
  int allocations_ = 0;
  bool fired_ = false;
};

// `attempt()` runs the operation once, frees whatever a successful run made,
// and returns 0 for success or the error code it reported (any non-zero
// value for an operation without codes). When `errors` is not empty, a run
// whose allocation was made to fail must report one of them. Returns the
// number of allocations of the passing run, so callers can assert the sweep
// reached what they meant to test.
template <class Attempt>
int SweepAllocationFailures(Attempt attempt, std::initializer_list<int> errors = {}, int limit = 10000) {
  for (int n = 1; n <= limit; ++n) {
    const std::size_t before = MemLiveBlocks();
    int result = 0;
    bool fired = false;
    int allocations = 0;
    {
      FailNthAllocation fail(n);
      result = attempt();
      fired = fail.fired();
      allocations = fail.allocations();
    }
    EXPECT_EQ(MemLiveBlocks(), before)
        << "allocation " << n << (fired ? " failed" : " (none failed)") << " and blocks were left behind";
    if (!fired) {
      EXPECT_EQ(result, 0) << "the operation failed with all " << allocations << " allocations granted";
      return allocations;
    }
    if (result != 0 && errors.size() != 0) {
      EXPECT_NE(std::find(errors.begin(), errors.end(), result), errors.end())
          << "allocation " << n << " failed and the operation reported " << result;
    }
    if (::testing::Test::HasFatalFailure()) return -1;
  }
  ADD_FAILURE() << "the operation still allocated after " << limit << " allocations";
  return -1;
}

// For a creator that returns nullptr when it fails: each run frees what it
// made.
template <class Make, class Release>
int SweepCreator(Make make, Release release, int limit = 10000) {
  return SweepAllocationFailures(
      [&] {
        auto* made = make();
        if (made == nullptr) return 1;
        release(made);
        return 0;
      },
      {}, limit);
}

}  // namespace qz::test
