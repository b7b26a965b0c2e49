// The background picture list: making, finding and freeing records.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/bgpic.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "raster/raster_test_util.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

TEST(BGPicRecords, EveryAllocationFailureLeavesTheListAlone) {
  EXPECT_GE(test::SweepAllocationFailures(
                [&] {
                  ObjectID id{7, nullptr};
                  BGPicNode* made = nullptr;
                  const int err = CreateBlankBGPic(&id, 16, 8, 0x336699, &made);
                  BGPicNode* found = nullptr;
                  if (err != 0) {
                    EXPECT_EQ(FindBGPic(id, &found, 0), ERR_FINDBGPIC);
                  } else {
                    EXPECT_EQ(FindBGPic(id, &found, 0), 0);
                    EXPECT_EQ(found, made);
                    EXPECT_EQ(made->current.bitmap->width, 16);
                  }
                  FreeAllBGPics(nullptr);
                  return err;
                },
                {ERR_MEM, ERR_BITMAP}),
            2);
}

// A new picture large enough to come straight from the system holds its
// colour in every pixel, in every colour format: black too, which a cleared
// buffer already holds wherever black is all zero bits and which must be
// written where it is not.
TEST(BGPicRecords, NewPictureHoldsItsColourInEveryFormat) {
  constexpr int kWidth = 320, kHeight = 240;
  for (int32_t format = 0; format < 14; ++format) {
    test::GlobalFormatGuard guard(format);
    const int bpp = GetPixelFormatBytes(format);
    for (uint32_t color : {0x000000u, 0x000001u, 0x336699u, 0xFFFFFFu}) {
      BGPicNode* made = nullptr;
      ObjectID id{0, nullptr};
      ASSERT_EQ(CreateBlankBGPic(&id, kWidth, kHeight, color, &made), 0);
      const uint32_t want = ColorToPixel(0xFF000000u | color, format, 0);
      ScopedPixelLock held(made->current.bitmap, 0);
      ASSERT_TRUE(held.ok());
      const auto* bytes = static_cast<const uint8_t*>((*held).pixels);
      int wrong = 0;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          uint32_t pixel = 0;
          std::memcpy(&pixel, bytes + (static_cast<size_t>(y) * (*held).rowLength + x) * bpp, bpp);
          wrong += pixel != want;
        }
      }
      EXPECT_EQ(wrong, 0) << "format " << format << " colour " << std::hex << color;
      held.Release();
      FreeAllBGPics(nullptr);
    }
  }
}

// Every pixel of a new picture holds the fill colour, up to the end of rows
// whose width leaves a part-vector tail.
TEST(BGPicRecords, NewPictureIsFilledToTheLastPixel) {
  for (const auto& [width, height] : {std::pair{13, 5}, std::pair{1, 1}, std::pair{640, 3}}) {
    BGPicNode* made = nullptr;
    ObjectID id{0, nullptr};
    ASSERT_EQ(CreateBlankBGPic(&id, width, height, 0x336699, &made), 0);
    Bitmap* bitmap = made->current.bitmap;
    EXPECT_EQ(BitmapReadPixel(bitmap, 0, 0, 0), 0x336699u);
    EXPECT_EQ(BitmapReadPixel(bitmap, width - 1, height - 1, 0), 0x336699u);
    ScopedPixelLock held(bitmap, 0);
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
    FreeAllBGPics(nullptr);
  }
}

TEST(BGPicRecords, LookupAndFree) {
  ObjectID automatic{0, nullptr};
  BGPicNode* p = nullptr;
  ASSERT_EQ(CreateBlankBGPic(&automatic, 4, 4, 0xFF0000, &p), 0);
  EXPECT_EQ(automatic.pointer, p);
  BGPicNode* found = nullptr;
  EXPECT_EQ(FindBGPic(automatic, &found, 0), 0);
  int other = 0;
  EXPECT_EQ(FindBGPic(ObjectID{0, &other}, &found, 0), ERR_FINDARRAY);
  EXPECT_EQ(FindBGPic(ObjectID{3, nullptr}, &found, 0), ERR_FINDBGPIC);

  // Missing pictures are freed silently unless asked; locked ones refuse.
  EXPECT_EQ(FreeBGPicByID(nullptr, ObjectID{3, nullptr}, 0), 0);
  EXPECT_EQ(FreeBGPicByID(nullptr, ObjectID{3, nullptr}, FREEBG_REPORT_MISSING), ERR_FINDBGPIC);
  p->locked = 1;
  EXPECT_EQ(FreeBGPicByID(nullptr, automatic, 0), ERR_LOCKEDOBJ);
  p->locked = 0;

  // A shown picture stays until nothing shows it; its ID is free at once.
  ObjectID five{5, nullptr};
  BGPicNode* shown = nullptr;
  ASSERT_EQ(CreateBlankBGPic(&five, 4, 4, 0, &shown), 0);
  shown->shownBy = 1;
  EXPECT_EQ(FreeBGPicByID(nullptr, five, 0), 0);
  EXPECT_EQ(FindBGPic(five, &found, 0), ERR_FINDBGPIC);
  EXPECT_EQ(FindBGPic(ObjectID{0, shown}, &found, FBG_PENDING), 0);
  FlushDeferredBGPicFrees(nullptr);
  EXPECT_EQ(FindBGPic(ObjectID{0, shown}, &found, FBG_PENDING), 0);
  shown->shownBy = 0;
  FlushDeferredBGPicFrees(nullptr);
  EXPECT_EQ(FindBGPic(ObjectID{0, shown}, &found, FBG_PENDING), ERR_FINDARRAY);
  EXPECT_EQ(FreeBGPicByID(nullptr, automatic, 0), 0);
  EXPECT_EQ(*BGPicListHead(), nullptr);
}

TEST(BGPicRecords, SharedBitmapsAreFreedOnce) {
  SetGlobalPixelFormat(PIXFMT_ARGB32);
  const std::size_t before = MemLiveBlocks();
  ObjectID id{1, nullptr};
  BGPicNode* p = nullptr;
  ASSERT_EQ(CreateBlankBGPic(&id, 8, 8, 0, &p), 0);
  // A scaled shown set beside the loaded one, then a second replacement.
  Bitmap* scaled = BitmapNew(16, 16, 0, nullptr);
  ReplaceBGPicImages(p, BGPicImages{scaled, nullptr, nullptr}, 16, 16);
  EXPECT_EQ(p->loaded.bitmap->width, 8);
  EXPECT_EQ(p->current.bitmap, scaled);
  ReplaceBGPicImages(p, BGPicImages{BitmapNew(4, 4, 0, nullptr), nullptr, nullptr}, 4, 4);
  EXPECT_EQ(p->width, 4);
  FreeAllBGPics(nullptr);
  EXPECT_EQ(MemLiveBlocks(), before);
  SetGlobalPixelFormat(-1);
}

}  // namespace
}  // namespace qz
