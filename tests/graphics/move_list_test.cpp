// Move lists applied as a batch: entries queued, the layer stack read back
// after DoMove, and the refreshes the batch makes counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "graphics/layers/compositor.h"
#include "graphics/layer_command_fixture.h"
#include "graphics/move/move_list.h"
#include "runtime/errors.h"

namespace qz {
namespace {

class MoveListTest : public test::LayerCommandFixture {
 protected:
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (int n = 1; LayerNode* l = Layer(n); ++n) ids.push_back(l->shownId.number);
    return ids;
  }
  int Add(std::initializer_list<double> args) { return CallN("AddMove", args); }
};

TEST_F(MoveListTest, ListsAreMadeFoundAndFreedByID) {
  MakeBrush(1, 10, 10, 0xFF0000);
  // nil: a new list whose automatic ID is returned.
  ASSERT_EQ(Call("AddMove",
                 [&] {
                   VmPushNil(vm);
                   VmPushNumber(vm, OBJ_BRUSH);
                   VmPushNumber(vm, 1);
                   VmPushNumber(vm, 10);
                   VmPushNumber(vm, 10);
                 }),
            0);
  ASSERT_EQ(VmType(vm, -1), VM_TLIGHTUSERDATA);
  void* automatic = VmToUserdata(vm, -1);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(Call("ClearMove", [&] { VmPushLightUserdata(vm, automatic); }), 0);
  EXPECT_EQ(Call("ClearMove", [&] { VmPushLightUserdata(vm, automatic); }), ERR_FINDARRAY);
  // A number that names no list makes one with that number.
  for (int i = 0; i < kMoveListCapacity; ++i) ASSERT_EQ(Add({7, OBJ_BRUSH, 1, double(i), 0}), 0) << i;
  EXPECT_EQ(Add({7, OBJ_BRUSH, 1, 0, 0}), ERR_INTERNAL);
  EXPECT_EQ(Add({8, 99, 1, 0, 0}), ERR_WRONGUSAGE);
  EXPECT_EQ(CallT("AddMove", {"8", "22", "\"nobody\""}), ERR_FINDLAYER);
  ASSERT_EQ(CallN("ClearMove", {7}), 0);
  SetErrorDetail(nullptr);
  EXPECT_EQ(CallN("ClearMove", {99}), ERR_FINDMOVE);
  EXPECT_STREQ(GetErrorDetail(), "99");
  EXPECT_EQ(CallN("DoMove", {99}), ERR_FINDMOVE);
}

TEST_F(MoveListTest, ABatchMovesInsertsHidesAndRemoves) {
  for (int id : {1, 2, 3, 4}) MakeBrush(id, 10, 10, 0x0000FF * id);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  ASSERT_EQ(Insert(2, 20, 0), 0);
  ASSERT_EQ(Insert(3, 40, 0), 0);
  ASSERT_EQ(Add({1, OBJ_LAYER, 1, 100, 100}), 0);       // layer 1 moves
  ASSERT_EQ(Add({1, OBJ_HIDELAYER, 2}), 0);             // layer 2 is hidden
  ASSERT_EQ(Add({1, OBJ_INSERTBRUSH, 4, 5, 5, 1}), 0);  // brush 4 at the bottom
  ASSERT_EQ(Add({1, OBJ_REMOVELAYER, 4}), 0);           // what is the 4th now: brush 3
  ASSERT_EQ(Add({1, OBJ_BRUSH, 2, 60, 60}), 0);         // the layer of brush 2 moves
  ASSERT_EQ(Add({1, OBJ_BRUSH, 3, 150, 150}), 0);       // no layer shows brush 3 any more: a new one
  ASSERT_EQ(CallN("DoMove", {1}), 0);
  EXPECT_EQ(Ids(), (std::vector<int>{4, 1, 2, 3}));
  EXPECT_EQ(Key(2, "x"), "100");
  EXPECT_EQ(Key(3, "hidden"), "1");
  EXPECT_EQ(Key(3, "x"), "60");
  EXPECT_EQ(Key(4, "x"), "150");
  EXPECT_EQ(Composed(105, 105), 0x0000FFu);
  EXPECT_EQ(Composed(5, 5), 0x0003FCu);  // brush 4 at (5, 5)
  EXPECT_EQ(Composed(25, 5), kBack);
  EXPECT_EQ(Composed(65, 65), kBack);  // hidden
  EXPECT_EQ(Composed(155, 155), 0x0002FDu);
  // LAYER with extra 0 shows a hidden layer; UNDO takes the newest layer of a brush.
  ASSERT_EQ(Add({2, OBJ_LAYER, 3, 0, 50, 0}), 0);
  ASSERT_EQ(Add({2, OBJ_UNDO, OBJ_BRUSH, 1}), 0);
  ASSERT_EQ(CallN("DoMove", {2}), 0);
  EXPECT_EQ(Ids(), (std::vector<int>{4, 2, 3}));
  EXPECT_EQ(Composed(5, 55), 0x0001FEu);
  // A position that names no layer; an anim frame on a brush layer.
  ASSERT_EQ(Add({3, OBJ_HIDELAYER, 9}), 0);
  EXPECT_EQ(CallN("DoMove", {3}), ERR_LAYERRANGE);
  ASSERT_EQ(Add({4, OBJ_NEXTFRAME2, 1, 0, 0, 1}), 0);
  EXPECT_EQ(CallN("DoMove", {4}), ERR_WRONGUSAGE);
}

TEST_F(MoveListTest, OverlappingChangesMakeOneRefresh) {
  MakeBrush(1, 20, 20, 0xFF0000);
  MakeBrush(2, 20, 20, 0x00FF00);
  MakeBrush(3, 20, 20, 0x0000FF);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  ASSERT_EQ(Insert(2, 10, 10), 0);
  ASSERT_EQ(Insert(3, 200, 200), 0);
  ASSERT_EQ(Add({1, OBJ_LAYER, 1, 5, 5}), 0);
  ASSERT_EQ(Add({1, OBJ_LAYER, 2, 15, 15}), 0);
  uint64_t before = LayerRefreshCount();
  ASSERT_EQ(CallN("DoMove", {1}), 0);
  EXPECT_EQ(LayerRefreshCount() - before, 1u);
  EXPECT_EQ(Composed(6, 6), 0xFF0000u);
  EXPECT_EQ(Composed(30, 30), 0x00FF00u);
  // Apart, they make one each.
  ASSERT_EQ(Add({2, OBJ_LAYER, 1, 0, 0}), 0);
  ASSERT_EQ(Add({2, OBJ_LAYER, 3, 100, 100}), 0);
  before = LayerRefreshCount();
  ASSERT_EQ(CallN("DoMove", {2}), 0);
  EXPECT_EQ(LayerRefreshCount() - before, 2u);
}

TEST(MoveRects, FarCoordinatesAreRealRectangles) {
  // Pictures wider than 10000 pixels: a change there is merged and shown
  // like any other.
  MoveEntry e[3] = {};
  auto set = [](MoveEntry& m, int x1, int y1, int x2, int y2) {
    m.x1 = x1, m.y1 = y1, m.x2 = x2, m.y2 = y2, m.hasRect = true;
  };
  set(e[0], 10000, 0, 10010, 10);
  set(e[1], 10005, 5, 10020, 20);
  set(e[2], 20000, 0, 20010, 10);
  MergeMoveRects(e, 3);
  EXPECT_FALSE(e[0].merged);
  EXPECT_TRUE(e[1].merged);
  EXPECT_FALSE(e[2].merged);
  EXPECT_EQ(e[0].x1, 10000);
  EXPECT_EQ(e[0].x2, 10020);
  EXPECT_EQ(e[0].y2, 20);
}

TEST_F(MoveListTest, AnimAndVideoCommandsRefuseOtherLayers) {
  MakeBrush(1, 10, 10, 0xFF0000);
  ASSERT_EQ(Insert(1, 0, 0), 0);
  EXPECT_EQ(CallN("NextFrame", {1}), ERR_NOANMLAYER);
  EXPECT_EQ(CallN("ModifyLayerFrames", {1, 3}), ERR_NOANMLAYER);
  EXPECT_EQ(CallN("NextFrame", {2}), ERR_LAYERRANGE);
  for (const char* name : {"PlayLayer", "StopLayer", "PauseLayer", "ResumeLayer"})
    EXPECT_EQ(CallN(name, {1}), ERR_BADLAYERTYPE) << name;
  EXPECT_EQ(CallN("SeekLayer", {1, 5}), ERR_BADLAYERTYPE);
  EXPECT_EQ(CallN("SetLayerVolume", {1, 32}), ERR_BADLAYERTYPE);
}

}  // namespace
}  // namespace qz
