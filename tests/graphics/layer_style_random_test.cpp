// Seeded random style tables over every kind of layer the stack can hold
// here (brush, brush part, picture part, the shapes, a layer whose object
// is gone): keys of every kind with values of every type. A table that
// fails must leave the layer exactly as it was; one that passes must leave
// a layer the compositor can draw. Run under the sanitizer build too, it
// checks that no key reads or frees what it must not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "base/error_codes.h"
#include "display/display.h"
#include "graphics/layers/compositor.h"
#include "graphics/draw.h"
#include "graphics/random_style_fixture.h"

namespace qz {
namespace {

class LayerStyleRandomTest : public test::RandomStyleFixture {};

TEST_F(LayerStyleRandomTest, FailedTablesChangeNothingAndPassedOnesDraw) {
  BrushNode* b = MakeBrush(12, 20, 10, 0xFF0000, 1);
  BitmapPixelOp(b->alpha, 5, 0, 15, 10, 200);
  MakeBrush(13, 6, 6, 0x00FF00, 2);
  MakeBrush(3, 8, 8, 0x0000FF);
  ASSERT_EQ(CallN("CreateClipRegion", {15, OBJ_BOX, 0, 0, 100, 100}), 0);
  int codes[2000] = {};
  int passed = 0;
  for (int round = 0; round < 40; ++round) {
    // A fresh stack of one layer of each kind.
    ASSERT_EQ(CallN("FreeLayers", {0}), 0);
    ASSERT_EQ(Insert(12, 10, 10), 0);
    ASSERT_EQ(Insert(13, 30, 30), 0);
    ASSERT_EQ(CallT("SetLayerStyle", {"2", "{type = 12, id = 12, partx = 2, partwidth = 9}"}), 0);
    ASSERT_EQ(Insert(3, 50, 50), 0);
    ASSERT_EQ(CallT("SetLayerStyle", {"3", "{type = 13, id = -1, partx = 5, party = 5, partwidth = 20}"}), 0);
    ASSERT_EQ(CallN("Box", {60, 60, 30, 20, 0xFFFF00}), 0);
    ASSERT_EQ(CallN("Circle", {100, 100, 12, 0x00FFFF}), 0);
    ASSERT_EQ(CallN("Line", {5, 200, 90, 150, 0xFFFFFF}), 0);
    ASSERT_EQ(Insert(3, 0, 0), 0);
    const int count = CountLayers(display->bgpic);
    ASSERT_EQ(count, 7);
    Layer(count)->type = OBJ_NOOBJECT;
    ApplyRandomTables(count, 50, &passed, codes);
    ASSERT_FALSE(HasFatalFailure()) << "round " << round;
  }
  // The run reaches both sides: tables that pass and several kinds of refusal.
  EXPECT_GT(passed, 200);
  EXPECT_GT(Kinds(codes), 8);
}

}  // namespace
}  // namespace qz
