// The display's own picture list: a failed allocation while a picture is
// made leaves the list as it was and no block behind.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "display/display_bgpic.h"
#include "raster/bitmap.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

TEST(BGPicList, EveryAllocationFailureLeavesTheListAlone) {
  const ObjectID id{7, nullptr};
  EXPECT_GE(test::SweepAllocationFailures(
                [&] {
                  BGPic* made = nullptr;
                  const int err = AddBGPicNode(nullptr, id, 16, 8, 0x336699, &made);
                  if (err != 0) {
                    EXPECT_EQ(FindBGPicNode(id), nullptr);
                  } else {
                    EXPECT_EQ(FindBGPicNode(id), made);
                    EXPECT_EQ(made->bitmap->width, 16);
                  }
                  FreeAllBGPicNodes();
                  return err;
                },
                {ERR_MEM, ERR_BITMAP}),
            2);
}

}  // namespace
}  // namespace qz
