// A short seeded run of the bytecode mutation fuzzer: every corrupted chunk
// loads or fails with a loader code, and what loads runs without a crash.
#include <gtest/gtest.h>

#include "qz_fuzz.h"

namespace qz::test {
namespace {

TEST(FuzzTest, ShortSeededRun) {
#ifdef QZ_SANITIZE
  const long iterations = 20000;
#else
  const long iterations = 60000;
#endif
  tools::FuzzStats s = tools::RunBytecodeFuzz(20261212, iterations, 0);
  EXPECT_EQ(s.badCode, 0) << s.badInput;
  EXPECT_EQ(s.iterations, iterations);
  EXPECT_GT(s.loaded, 100);  // mutations that survive the checker get run too
}

}  // namespace
}  // namespace qz::test
