// The scene's display list on bare records (no display library): creation
// order, IDs given on listing, look-up errors, taking one out and emptying
// the list, and what becomes of the current display meanwhile.
#include <gtest/gtest.h>

#include <vector>

#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "scene/display_list.h"

namespace qz {
namespace {

std::vector<const Display*> Listed() {
  std::vector<const Display*> out;
  for (const Display* d = FirstDisplay(); d; d = NextDisplay(d)) out.push_back(d);
  return out;
}

class DisplayListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrepareDisplayList(), 0);
    ASSERT_NE(DisplayListMutex(), nullptr);
    ASSERT_EQ(FirstDisplay(), nullptr);
  }
  void TearDown() override { TakeDisplayList(); }
  Display a{}, b{}, c{};
};

TEST_F(DisplayListTest, ListsInOrderAndFindsByEitherIdHalf) {
  int tag = 0;
  ListDisplay(&a, ObjectID{1, nullptr});
  ListDisplay(&b, ObjectID{0, nullptr});  // automatic: the record's address
  ListDisplay(&c, ObjectID{0, &tag});
  EXPECT_EQ(Listed(), (std::vector<const Display*>{&a, &b, &c}));
  EXPECT_EQ(reinterpret_cast<ObjectHeader*>(FirstDisplay()), *DisplayListHead());
  for (const Display* d : {&a, &b, &c}) EXPECT_EQ(d->head.type, static_cast<uint32_t>(OBJ_DISPLAY));
  EXPECT_EQ(b.head.idPointer, &b);

  struct Case {
    ObjectID id;
    Display* found;
    int error, argIndex;
  } cases[] = {
      {{1, nullptr}, &a, 0, -1},
      {{0, &b}, &b, 0, -1},
      {{0, &tag}, &c, 0, -1},
      {{7, nullptr}, nullptr, ERR_FINDDISPLAY, 7},
      {{0, &a}, nullptr, ERR_FINDARRAY, -1},  // a listed record, but not its ID
      {{1, &tag}, nullptr, ERR_FINDARRAY, -1},
  };
  for (const Case& k : cases) {
    SetErrorArgIndex(-1);
    Display* out = &a;
    EXPECT_EQ(FindDisplay(k.id, &out), k.error) << k.id.number;
    EXPECT_EQ(out, k.found) << k.id.number;
    if (k.argIndex >= 0) {
      EXPECT_EQ(GetErrorArgIndex(), k.argIndex);
    }
  }
  int foreign = 0;
  EXPECT_TRUE(DisplayListed(&b));
  EXPECT_FALSE(DisplayListed(&foreign));
  EXPECT_FALSE(DisplayListed(nullptr));
}

TEST_F(DisplayListTest, UnlistingKeepsTheRestAndTheCurrentDisplay) {
  ListDisplay(&a, ObjectID{1, nullptr});
  ListDisplay(&b, ObjectID{2, nullptr});
  ListDisplay(&c, ObjectID{3, nullptr});
  SetCurrentDisplay(&a);
  UnlistDisplay(&b);
  EXPECT_EQ(Listed(), (std::vector<const Display*>{&a, &c}));
  EXPECT_EQ(b.head.next, nullptr);
  Display* out = nullptr;
  EXPECT_EQ(FindDisplay(ObjectID{2, nullptr}, &out), ERR_FINDDISPLAY);
  UnlistDisplay(&b);  // not listed: nothing happens
  UnlistDisplay(&c);  // the tail
  ListDisplay(&b, ObjectID{2, nullptr});
  EXPECT_EQ(Listed(), (std::vector<const Display*>{&a, &b}));
  EXPECT_EQ(CurrentDisplay(), &a);

  // Emptying hands the displays back in order and leaves no current one.
  Display* taken = TakeDisplayList();
  EXPECT_EQ(FirstDisplay(), nullptr);
  EXPECT_EQ(CurrentDisplay(), nullptr);
  ASSERT_EQ(taken, &a);
  EXPECT_EQ(NextDisplay(taken), &b);
  EXPECT_EQ(NextDisplay(&b), nullptr);
  EXPECT_EQ(FindDisplay(ObjectID{1, nullptr}, &out), ERR_FINDDISPLAY);
}

}  // namespace
}  // namespace qz
