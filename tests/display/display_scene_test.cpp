// A display opened without the graphics libraries makes, scales and frees
// its own picture in the scene; what a texture brush fill needs cannot
// exist then.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "display/display_lib_fixture.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "scene/picture.h"

namespace qz {
namespace {

class DisplaySceneTest : public test::DisplayLibFixture {
 protected:
  static int Pictures() {
    int n = 0;
    for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next) ++n;
    return n;
  }
  uint32_t Pixel(int id, int x, int y) {
    return BitmapReadPixel(Find(id)->bgpic->current.bitmap, x, y, 0) & 0xFFFFFF;
  }
};

TEST_F(DisplaySceneTest, ItsOwnPictureIsMadeRemadeAndFreedWithoutTheGraphicsLibraries) {
  ASSERT_EQ(Pictures(), 0);
  ASSERT_EQ(Create(2, {{"width", "64"}, {"height", "48"}, {"color", "16711680"}}), 0);
  EXPECT_EQ(Pixel(2, 63, 47), 0xFF0000u);
  ASSERT_EQ(Create(3, {{"width", "64"},
                       {"height", "48"},
                       {"fillstyle", "2"},
                       {"gradientstyle", "2"},
                       {"gradientangle", "90"},
                       {"gradientstartcolor", "255"},
                       {"gradientendcolor", "65280"}}),
            0);
  EXPECT_NE(Pixel(3, 0, 0), Pixel(3, 63, 0));
  EXPECT_EQ(Pictures(), 2);

  // Scaled to another size: the same picture, keeping its fill.
  ASSERT_EQ(CallN("SelectDisplay", {3}), 0);
  ASSERT_EQ(CallN("ChangeDisplaySize", {80, 30}), 0);
  EXPECT_EQ(Find(3)->bgpic->width, 80);
  EXPECT_EQ(Find(3)->bgpic->fill.kind, BGFILL_GRADIENT);
  EXPECT_NE(Pixel(3, 0, 0), Pixel(3, 79, 0));
  EXPECT_EQ(Pictures(), 2);

  // No brush library, no brush: no display is made and no picture stays.
  EXPECT_EQ(Create(4, {{"fillstyle", "3"}, {"texturebrush", "5"}}), ERR_FINDBRUSH);
  EXPECT_EQ(Find(4), nullptr);
  EXPECT_EQ(Pictures(), 2);

  ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
  ASSERT_EQ(CallN("FreeDisplay", {3}), 0);
  EXPECT_EQ(Pictures(), 1);
}

}  // namespace
}  // namespace qz
