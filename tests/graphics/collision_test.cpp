// Collision tests of every kind, called as a script calls them: rectangles,
// brushes with and without masks and alpha planes, layers with their
// filtered and transformed images and clip regions, shown sprites.
#include <gtest/gtest.h>

#include <string>

#include "base/error_codes.h"
#include "display/display.h"
#include "graphics/core/collision.h"
#include "graphics/layer_command_fixture.h"
#include "raster/clip_region.h"

namespace qz {
namespace {

class CollisionTest : public test::LayerCommandFixture {
 protected:
  // Collision(...) answered as 0 or 1, or the error code plus 100.
  int Collide(std::initializer_list<double> args) {
    const int err = CallN("Collision", args);
    if (err != 0) return 100 + err;
    return static_cast<int>(VmToNumber(vm, -1));
  }
};

TEST_F(CollisionTest, BoxesShareAPixelOrNot) {
  const struct {
    double x2, y2;
    int hit;
  } cases[] = {
      {10, 0, 0},  // edge to edge
      {9, 0, 1},  {0, 10, 0}, {0, 9, 1}, {-10, 0, 0}, {-9, -9, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Collide({OBJ_BOX, 0, 0, 10, 10, c.x2, c.y2, 10, 10}), c.hit) << c.x2 << "," << c.y2;
  EXPECT_EQ(Collide({OBJ_BOX, 0, 0, 0x7FFFFFFF, 10, 0x7FFFFFF0, 0, 100, 10}), 1);
  EXPECT_EQ(Collide({99, 0, 0}), 100 + ERR_WRONGUSAGE);
  EXPECT_EQ(Collide({OBJ_BOX, 0}), 100 + ERR_MISSINGPARAMTR);
}

TEST_F(CollisionTest, BrushesAreTestedThroughTheirMasksAndAlphaPlanes) {
  MakeBrush(1, 10, 10, 0xFF0000);
  MakeBrush(2, 10, 10, 0x00FF00);
  BrushNode* alpha = MakeBrush(3, 10, 10, 0x0000FF, 1);
  BrushNode* mask = MakeBrush(4, 10, 10, 0x0000FF, 2);
  // Without planes the rectangles decide.
  EXPECT_EQ(Collide({OBJ_BRUSH, 1, 0, 0, 2, 9, 9}), 1);
  EXPECT_EQ(Collide({OBJ_BRUSH, 1, 0, 0, 2, 10, 0}), 0);
  // Clear planes never collide.
  EXPECT_EQ(Collide({OBJ_BRUSH, 1, 0, 0, 3, 0, 0}), 0);
  EXPECT_EQ(Collide({OBJ_BRUSH, 1, 0, 0, 4, 0, 0}), 0);
  // One solid pixel at (7, 8) of each: alpha 1 counts.
  BitmapPixelOp(alpha->alpha, 7, 8, 1, 1, 1);
  MaskFillRect(mask->mask, 7, 8, 1, 1, 0);
  EXPECT_EQ(Collide({OBJ_BRUSH, 1, 0, 0, 3, 0, 0}), 1);
  EXPECT_EQ(Collide({OBJ_BRUSH, 1, 0, 0, 4, 0, 0}), 1);
  // The overlap misses the solid pixel.
  EXPECT_EQ(Collide({OBJ_BRUSH, 1, 0, 0, 3, 3, 5}), 0);
  EXPECT_EQ(Collide({OBJ_BRUSH, 1, 8, 0, 4, 0, 0}), 0);
  // Both planed: the pixel must be solid on both sides, at the same place.
  EXPECT_EQ(Collide({OBJ_BRUSH, 3, 0, 0, 4, 0, 0}), 1);
  EXPECT_EQ(Collide({OBJ_BRUSH, 3, 0, 0, 4, 1, 0}), 0);
  EXPECT_EQ(Collide({OBJ_BRUSH_VS_BOX, 3, 100, 100, 107, 108, 1, 1}), 1);
  EXPECT_EQ(Collide({OBJ_BRUSH_VS_BOX, 3, 100, 100, 100, 100, 7, 10}), 0);
  EXPECT_EQ(Collide({OBJ_BRUSH, 9, 0, 0, 1, 0, 0}), 100 + ERR_FINDBRUSH);
}

TEST_F(CollisionTest, LayersUseTheirShownImages) {
  // Layer 1: 20 x 10, the left half clear. Layer 2: 4 x 4 over that half.
  BrushNode* half = MakeBrush(1, 20, 10, 0xFF0000, 1);
  BitmapPixelOp(half->alpha, 10, 0, 10, 10, 255);
  MakeBrush(2, 4, 4, 0x00FF00);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  ASSERT_EQ(Insert(2, 2, 2), 0);
  EXPECT_EQ(Collide({OBJ_LAYER, 1, 2}), 0);
  // Mirrored by a filter, the solid half lies under layer 2.
  ASSERT_EQ(CallT("SetLayerFilter", {"1", "{{name = \"xflip\"}}"}), 0);
  EXPECT_EQ(Collide({OBJ_LAYER, 1, 2}), 1);
  ASSERT_EQ(CallN("SetLayerFilter", {1, 0}), 0);
  // Scaled, the solid half reaches x 20..39.
  ASSERT_EQ(CallT("SetLayerStyle", {"2", "{x = 30}"}), 0);
  EXPECT_EQ(Collide({OBJ_LAYER, 1, 2}), 0);
  ASSERT_EQ(CallN("ScaleLayer", {1, 40, 10}), 0);
  EXPECT_EQ(Collide({OBJ_LAYER, 1, 2}), 1);
  // A clip region narrows the layer (kept as it is, not scaled with it).
  ASSERT_EQ(CallN("CreateClipRegion", {5, OBJ_BOX, 0, 0, 25, 10}), 0);
  ASSERT_EQ(CallT("SetLayerStyle", {"1", "{clipregion = 5, nocliptransform = 1}"}), 0);
  EXPECT_EQ(Collide({OBJ_LAYER, 1, 2}), 0);
  EXPECT_EQ(Collide({OBJ_LAYER_VS_BOX, 1, 24, 0, 1, 1}), 1);
  EXPECT_EQ(Collide({OBJ_LAYER_VS_BOX, 1, 10, 0, 5, 5}), 0);  // clear there
  // Scaled with the layer, the region reaches layer 2.
  ASSERT_EQ(CallT("SetLayerStyle", {"1", "{nocliptransform = 0}"}), 0);
  EXPECT_EQ(Collide({OBJ_LAYER, 1, 2}), 1);
  ASSERT_EQ(CallT("SetLayerStyle", {"1", "{nocliptransform = 1}"}), 0);
  EXPECT_EQ(Collide({OBJ_LAYER, 1, 3}), 100 + ERR_LAYERRANGE);
  EXPECT_EQ(CallT("Collision", {"22", "1", "\"nobody\""}), ERR_FINDLAYER);
  Layer(2)->type = OBJ_NOOBJECT;
  EXPECT_EQ(Collide({OBJ_LAYER, 1, 2}), 100 + ERR_WRONGUSAGE);
  Layer(2)->type = OBJ_BRUSH;
  ASSERT_EQ(Call("DisableLayers"), 0);
  EXPECT_EQ(Collide({OBJ_LAYER, 1, 2}), 100 + ERR_NOLAYERS);
  EXPECT_EQ(Collide({OBJ_LAYER_VS_BOX, 1, 0, 0, 5, 5}), 100 + ERR_NOLAYERS);
}

TEST_F(CollisionTest, TheBoxOfALayerTestStaysInThePicturesCoordinatesUnderScaling) {
  MakeBrush(1, 10, 10, 0xFF0000);
  ASSERT_EQ(Insert(1, 20, 20), 0);
  // The layer's own coordinates decide under the layer scaling engine too:
  // a box multiplied by the display's factors would hit at (10, 10) and miss
  // at (25, 25).
  for (bool scaled : {false, true}) {
    if (scaled) {
      ASSERT_EQ(CallT("SetDisplayAttributes", {"{scalemode = 2, scalewidth = 640, scaleheight = 480}"}), 0);
      ASSERT_EQ(display->scaleX, 2.0);
      ASSERT_EQ(display->scaleY, 2.0);
    }
    EXPECT_EQ(Collide({OBJ_LAYER_VS_BOX, 1, 10, 10, 2, 2}), 0) << scaled;
    EXPECT_EQ(Collide({OBJ_LAYER_VS_BOX, 1, 25, 25, 2, 2}), 1) << scaled;
  }
}

TEST_F(CollisionTest, SpritesUseTheirCurrentFrame) {
  ASSERT_EQ(Call("DisableLayers"), 0);
  BrushNode* strip = MakeBrush(1, 20, 10, 0xFF0000, 1);
  BitmapPixelOp(strip->alpha, 15, 5, 1, 1, 200);  // frame 2's pixel (5, 5)
  MakeBrush(2, 3, 3, 0x00FF00);
  ASSERT_EQ(CallN("CreateSprite", {1, OBJ_BRUSH, 1, 10, 10, 2, 2}), 0);
  ASSERT_EQ(CallN("CreateSprite", {2, OBJ_BRUSH, 2, 3, 3, 1, 1}), 0);
  EXPECT_EQ(Collide({OBJ_SPRITE, 1, 2}), 100 + ERR_SPRITEONSCREEN);
  ASSERT_EQ(CallN("DisplaySprite", {1, 50, 50, 1}), 0);
  ASSERT_EQ(CallN("DisplaySprite", {2, 54, 54}), 0);
  EXPECT_EQ(Collide({OBJ_SPRITE, 1, 2}), 0);  // frame 1 is clear
  ASSERT_EQ(CallN("DisplaySprite", {1, 50, 50, 2}), 0);
  EXPECT_EQ(Collide({OBJ_SPRITE, 1, 2}), 1);
  EXPECT_EQ(Collide({OBJ_SPRITE_VS_BOX, 1, 55, 55, 1, 1}), 1);
  EXPECT_EQ(Collide({OBJ_SPRITE_VS_BOX, 1, 50, 50, 5, 5}), 0);
  EXPECT_EQ(Collide({OBJ_SPRITE_VS_BRUSH, 1, 2, 53, 53}), 1);
  EXPECT_EQ(Collide({OBJ_SPRITE_VS_BRUSH, 1, 2, 56, 56}), 0);
  EXPECT_EQ(Collide({OBJ_SPRITE, 1, 9}), 100 + ERR_FINDSPRITE);
}

TEST(MaskCollisionTest, ClipMasksAreAddressedFromTheRegionsOrigin) {
  Bitmap* clip = MaskNew(nullptr, 16, 16, 1, nullptr, BytePitch(0));
  ASSERT_NE(clip, nullptr);
  MaskFillRect(clip, 0, 0, 16, 16, 1);
  MaskFillRect(clip, 3, 4, 1, 1, 0);  // picture (103, 204)
  ClipRegion region{};
  region.x = 100;
  region.y = 200;
  region.width = region.height = 16;
  region.mask = clip;
  CollisionSide a;
  a.x = 90, a.y = 190, a.width = a.height = 40;
  a.clip = &region;
  CollisionSide b;
  b.width = b.height = 1;
  b.x = 103, b.y = 204;
  EXPECT_EQ(MaskCollision(a, b), 1);
  b.x = 104;
  EXPECT_EQ(MaskCollision(a, b), 0);
  MaskFree(clip);
}

}  // namespace
}  // namespace qz
