// An anim a display draws into (SelectAnim) on the fake-adapter display:
// it stays while any display draws into it, the current one or another, since
// a display that is not current draws into it again once selected.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_lib_fixture.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "media/anim.h"
#include "runtime/object_registry.h"

namespace qz {
namespace {

class AnimOutputTest : public test::DisplayLibFixture {
 protected:
  int OpenLibraries() override {
    return runtime.OpenLibraries(
        {&kEventLibrary, &kDisplayLibrary, &kGraphicsLibrary, &kBrushLibrary, &kBGPicLibrary, &kAnimLibrary});
  }
  void SetUp() override {
    FreeObjectRegistry();
    DisplayLibFixture::SetUp();
    if (HasFatalFailure()) return;
    for (int id : {1, 2}) {
      ASSERT_EQ(Create(id, {{"width", "64"}, {"height", "48"}}), 0);
      ASSERT_EQ(CallN("OpenDisplay", {double(id)}), 0);
    }
    ASSERT_EQ(CallN("SelectDisplay", {1}), 0);
    ASSERT_EQ(CallN("CreateBrush", {1, 16, 8}), 0);
    ASSERT_EQ(CallN("CreateAnim", {1, 1, 8, 8, 2, 2}), 0);
  }
  void TearDown() override {
    DisplayLibFixture::TearDown();
    FreeObjectRegistry();
  }
  static AnimNode* Anim(int id) {
    AnimNode* a = nullptr;
    return FindAnim(ObjectID{id, nullptr}, &a, 0) == 0 ? a : nullptr;
  }
};

// A display that is left ends its Select: the anim it drew into may change
// and go, and the next brush free reads nothing of it.
TEST_F(AnimOutputTest, ADisplayLeftLetsGoOfItsAnim) {
  ASSERT_EQ(CallN("SelectAnim", {1, 2}), 0);
  EXPECT_EQ(CallN("FreeAnim", {1}), ERR_MODIFYAANIM);
  ASSERT_EQ(CallN("SelectDisplay", {2}), 0);
  EXPECT_EQ(Find(1)->outputObject, nullptr);
  EXPECT_EQ(CallN("FreeAnim", {1}), 0);
  EXPECT_EQ(Anim(1), nullptr);
  ASSERT_EQ(CallN("SelectDisplay", {1}), 0);
  EXPECT_EQ(CallN("FreeBrush", {1}), 0);
  EXPECT_EQ(Call("EndSelect"), ERR_WRONGUSAGE);
}

}  // namespace
}  // namespace qz
