// The display's own picture list: a failed allocation while a picture is
// made leaves the list as it was and no block behind.
#include <gtest/gtest.h>

#include <utility>

#include "base/error_codes.h"
#include "display/display_bgpic.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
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

// Every pixel of a new picture holds the fill colour, up to the end of rows
// whose width leaves a part-vector tail.
TEST(BGPicList, NewPictureIsFilledToTheLastPixel) {
  for (const auto& [width, height] : {std::pair{13, 5}, std::pair{1, 1}, std::pair{640, 3}}) {
    BGPic* made = nullptr;
    ASSERT_EQ(AddBGPicNode(nullptr, ObjectID{0, nullptr}, width, height, 0x336699, &made), 0);
    EXPECT_EQ(BitmapReadPixel(made->bitmap, 0, 0, 0), 0x336699u);
    EXPECT_EQ(BitmapReadPixel(made->bitmap, width - 1, height - 1, 0), 0x336699u);
    ScopedPixelLock held(made->bitmap, 0);
    ASSERT_TRUE(held.ok());
    ASSERT_EQ((*held).bytesPerPixel, 4);
    const auto* pixels = static_cast<const uint32_t*>((*held).pixels);
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      const uint32_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>((*held).rowLength);
      for (int x = 0; x < width; ++x) wrong += row[x] != pixels[0];
    }
    EXPECT_EQ(wrong, 0) << width << "x" << height;
    held.Release();
    FreeAllBGPicNodes();
  }
}

}  // namespace
}  // namespace qz
