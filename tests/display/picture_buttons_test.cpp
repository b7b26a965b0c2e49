// Callback buttons through the display library's connection: MakeButton
// and the button commands reach the buttons of the picture the current
// display shows, a click on the display runs the button's callback, and
// the buttons go with their picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_lib_fixture.h"
#include "display/display_object.h"
#include "engine/vm.h"
#include "event/event_loop.h"
#include "graphics/bgpic.h"
#include "runtime/errors.h"
#include "runtime/event_queue.h"

namespace qz {
namespace {

int NoOp(VmState*) { return 0; }

class PictureButtonsTest : public test::DisplayLibFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DisplayLibFixture::SetUp());
    ASSERT_EQ(Create(1), 0);
    display = Find(1);
    ASSERT_NE(display, nullptr);
    SelectDisplayObject(display, true);
    own = display->bgpic;
  }
  void TearDown() override {
    if (display != nullptr) display->bgpic = own;  // a test shows pictures of its own
    DisplayLibFixture::TearDown();
  }

  BGPicNode* Picture(int id) {
    ObjectID made{id, nullptr};
    BGPicNode* p = nullptr;
    EXPECT_EQ(CreateBlankBGPic(&made, 64, 48, 0, &p), 0);
    return p;
  }
  // Calls the event command `name` with `args` numbers, then, for
  // MakeButton, a callbacks table with `callback` as "onmousedown".
  int Call(const char* name, std::initializer_list<double> args, bool callbacks = false) {
    return DisplayLibFixture::Call(name, [&] {
      for (double a : args) VmPushNumber(vm, a);
      if (callbacks) {
        VmNewTable(vm);
        VmPushString(vm, "onmousedown");
        VmPushCClosure(vm, NoOp, 0);
        VmSetTable(vm, -3);
      }
    });
  }
  int MakeButton(int id, int x, int y, int width, int height) {
    return Call("makebutton", {double(id), SIMPLEBUTTON, double(x), double(y), double(width), double(height)},
                true);
  }

  Display* display = nullptr;
  BGPicNode* own = nullptr;  // the picture the display made
};

TEST_F(PictureButtonsTest, ButtonsBelongToTheShownPicture) {
  // No picture shown: no buttons.
  display->bgpic = nullptr;
  EXPECT_EQ(MakeButton(1, 10, 20, 30, 40), ERR_BGPICBUTTON);
  BGPicNode* first = Picture(5);
  BGPicNode* second = Picture(6);
  ASSERT_TRUE(first && second);
  display->bgpic = first;
  ASSERT_EQ(MakeButton(1, 10, 20, 30, 40), 0);
  ASSERT_NE(first->buttons, nullptr);
  EXPECT_EQ(first->buttons->x2, 39);
  EXPECT_EQ(first->buttons->y2, 59);
  testing::internal::CaptureStdout();
  ASSERT_EQ(Call("dumpbuttons", {}), 0);
  std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dump.substr(0, 31), "BUTTON SYSTEM INFO - BGPIC: 5 (") << dump;
  EXPECT_NE(dump.find("Buttons: 1\n(1) Type: 0 - X1: 10 - Y1: 20 - X2: 39 - Y2: 59\n"), std::string::npos)
      << dump;
  // Another picture shown: its own (empty) list.
  display->bgpic = second;
  EXPECT_EQ(Call("disablebutton", {1}), ERR_FINDBUTTON);
  display->bgpic = first;
  EXPECT_EQ(Call("disablebutton", {1}), 0);
  EXPECT_EQ(Call("enablebutton", {1}), 0);
  EXPECT_EQ(Call("deletebutton", {1}), 0);
  EXPECT_EQ(first->buttons, nullptr);
}

TEST_F(PictureButtonsTest, AClickOnTheDisplayRunsTheButtonsCallback) {
  display->bgpic = Picture(5);
  ASSERT_NE(display->bgpic, nullptr);
  ASSERT_EQ(MakeButton(2, 10, 10, 20, 20), 0);
  ASSERT_EQ(PostEvent(display, EVT_LEFTMOUSE, 15, 15, 1, 0), 1);
  ASSERT_EQ(Call("checkevent", {}), 0);
  VmPushString(vm, "action");
  VmGetTable(vm, -2);
  const char* action = VmToString(vm, -1);
  EXPECT_STREQ(action ? action : "", "onmousedown");
}

TEST_F(PictureButtonsTest, FreeingThePictureReleasesItsButtons) {
  ObjectID id{7, nullptr};
  BGPicNode* p = nullptr;
  ASSERT_EQ(CreateBlankBGPic(&id, 32, 32, 0, &p), 0);
  display->bgpic = p;
  // The registry hands out the slot freed last: the button's callback
  // takes `slot`, and gets it back only when the button is released.
  VmPushCClosure(vm, NoOp, 0);
  const int slot = VmRef(vm, VM_REGISTRYINDEX);
  VmUnref(vm, VM_REGISTRYINDEX, slot);
  ASSERT_EQ(MakeButton(3, 0, 0, 8, 8), 0);
  display->bgpic = nullptr;
  ASSERT_EQ(FreeBGPicByID(vm, id, FREEBG_REPORT_MISSING), 0);
  VmPushCClosure(vm, NoOp, 0);
  const int again = VmRef(vm, VM_REGISTRYINDEX);
  EXPECT_EQ(again, slot);
  VmUnref(vm, VM_REGISTRYINDEX, again);
}

}  // namespace
}  // namespace qz
