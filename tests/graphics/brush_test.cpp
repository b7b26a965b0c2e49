#include "graphics/brush.h"

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "graphics/layer_command_fixture.h"
#include "graphics/layers/layer.h"
#include "raster/bitmap.h"
#include "runtime/errors.h"

namespace qz {
namespace {

class BrushRecords : public testing::Test {
 protected:
  void SetUp() override { vm = VmOpen(); }
  void TearDown() override {
    FreeAllBrushes(vm);
    VmClose(vm);
  }
  BrushNode* Add(int32_t number) {
    ObjectID id{number, nullptr};
    BrushTemplate t;
    t.width = 4;
    t.height = 3;
    BrushNode* b = nullptr;
    EXPECT_EQ(AddBrushNode(&id, t, &b), 0);
    return b;
  }
  VmState* vm = nullptr;
};

TEST_F(BrushRecords, LookupFlagsAgainstEachKindOfRecord) {
  Add(1);
  Add(2)->locked = 1;
  Add(3)->pendingFree = 1;
  Add(4)->vectorKind = BRUSH_VECTOR;
  Add(5)->hardware = 1;
  struct Case {
    int32_t id;
    uint32_t flags;
    int err;
  };
  const Case cases[] = {
      {1, 0, 0},
      {7, 0, ERR_FINDBRUSH},
      {2, 0, 0},
      {2, FB_MODIFY, ERR_LOCKEDOBJ},
      {3, 0, ERR_FINDBRUSH},
      {3, FB_PENDING, 0},
      {4, 0, 0},
      {4, FB_RASTER_ONLY, ERR_BRUSHTYPE},
      {5, 0, ERR_HWBRUSH},
      {5, FB_ACCEPT_HARDWARE, 0},
      // The type checks come before the lock.
      {5, FB_MODIFY, ERR_HWBRUSH},
  };
  for (const Case& c : cases) {
    BrushNode* b = reinterpret_cast<BrushNode*>(1);
    EXPECT_EQ(FindBrush(vm, ObjectID{c.id, nullptr}, &b, c.flags), c.err) << c.id << " " << c.flags;
    EXPECT_EQ(b != nullptr, c.err == 0) << c.id;
  }
  BrushNode* b = nullptr;
  ASSERT_EQ(FindBrush(vm, ObjectID{7, nullptr}, &b, 0), ERR_FINDBRUSH);
  char text[128];
  EXPECT_STREQ(GetErrorText(ERR_FINDBRUSH, text, sizeof text), "Could not find brush 7!");
  int unnamed = 0;
  EXPECT_EQ(FindBrush(vm, ObjectID{0, &unnamed}, &b, 0), ERR_FINDARRAY);
}

TEST_F(BrushRecords, AutomaticIdsAreTheRecordsAddress) {
  ObjectID id{0, nullptr};
  BrushNode* b = nullptr;
  ASSERT_EQ(AddBrushNode(&id, BrushTemplate{}, &b), 0);
  EXPECT_EQ(id.pointer, b);
  BrushNode* found = nullptr;
  EXPECT_EQ(FindBrush(vm, id, &found, 0), 0);
  EXPECT_EQ(found, b);
}

TEST_F(BrushRecords, AMissingOrLockedBrushIsNotFreed) {
  // Missing brushes: silent unless asked, a locked one always refuses.
  EXPECT_EQ(FreeBrushByID(vm, ObjectID{6, nullptr}, false), 0);
  EXPECT_EQ(FreeBrushByID(vm, ObjectID{6, nullptr}, true), ERR_FINDBRUSH);
  Add(8)->locked = 2;
  EXPECT_EQ(FreeBrushByID(vm, ObjectID{8, nullptr}, false), ERR_LOCKEDOBJ);
  BrushNode* b = nullptr;
  EXPECT_EQ(FindBrush(vm, ObjectID{8, nullptr}, &b, 0), 0);
}

// Brushes shown by real layers of an open display.
class ShownBrushes : public test::LayerCommandFixture {
 protected:
  bool Listed(const BrushNode* b) {
    for (ObjectHeader* h = *BrushListHead(); h != nullptr; h = h->next)
      if (h == &b->head) return true;
    return false;
  }
};

TEST_F(ShownBrushes, ALayerKeepsWhatItShowsThroughChangesAndFrees) {
  BrushNode* original = MakeBrush(6, 4, 3, 0xFF0000);
  ASSERT_EQ(Insert(6, 0, 0), 0);
  ASSERT_EQ(Insert(6, 40, 0), 0);
  EXPECT_EQ(Layer(1)->object, original);

  // A change moves the layers to a private copy; the script's brush is the
  // one changed and keeps its number.
  BrushNode* b = nullptr;
  ASSERT_EQ(FindBrush(vm, ObjectID{6, nullptr}, &b, FB_MODIFY), 0);
  EXPECT_EQ(b, original);
  auto* copy = static_cast<BrushNode*>(Layer(1)->object);
  ASSERT_NE(copy, original);
  EXPECT_EQ(Layer(2)->object, copy);
  EXPECT_EQ(copy->pendingFree, 1);
  EXPECT_EQ(Layer(1)->shownId, ObjectIdOf(&copy->head));
  EXPECT_EQ(BitmapReadPixel(copy->bitmap, 1, 1, 0) & 0xFFFFFF, 0xFF0000u);
  // A second change makes no second copy: no layer shows the brush itself.
  ASSERT_EQ(FindBrush(vm, ObjectID{6, nullptr}, &b, FB_MODIFY), 0);
  EXPECT_EQ(Layer(1)->object, copy);

  // A freed brush that a layer shows: its number is free again, the record
  // lives on for the layers under its automatic ID.
  ASSERT_EQ(Insert(6, 80, 0), 0);
  ASSERT_EQ(FreeBrushByID(vm, ObjectID{6, nullptr}, true), 0);
  EXPECT_EQ(FindBrush(vm, ObjectID{6, nullptr}, &b, 0), ERR_FINDBRUSH);
  EXPECT_EQ(original->pendingFree, 1);
  EXPECT_EQ(Layer(3)->shownId, (ObjectID{0, original}));
  EXPECT_EQ(FindBrush(vm, ObjectID{0, original}, &b, FB_PENDING), 0);
  FreePendingBrushes(vm);
  EXPECT_TRUE(Listed(original));

  // Each goes with the last layer that shows it.
  ASSERT_EQ(CallN("RemoveLayer", {3}), 0);
  EXPECT_FALSE(Listed(original));
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  EXPECT_TRUE(Listed(copy));
  ASSERT_EQ(CallN("RemoveLayer", {1}), 0);
  EXPECT_FALSE(Listed(copy));
  EXPECT_EQ(*BrushListHead(), nullptr);
}

}  // namespace
}  // namespace qz
