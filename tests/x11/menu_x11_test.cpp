// Menus on real windows: a menu attached to an open windowed display through
// SetDisplayAttributes answers the item commands; closing the window makes
// them fail, and the item states outlive the window being closed and opened
// again (also when new window options reopen it).
#include "x11/x11window_fixture.h"

#include <initializer_list>

#include "base/error_codes.h"

namespace qz::xtest {
namespace {

class MenuWindowTest : public XDisplayTest {
 protected:
  // Calls the global command `name` with the arguments `push` leaves.
  template <typename Push>
  int Command(const char* name, Push push) {
    VmSetTop(vm, 0);
    VmPushString(vm, name);
    VmGetTable(vm, VM_GLOBALSINDEX);
    int before = VmGetTop(vm);
    push();
    return VmPCall(vm, VmGetTop(vm) - before, VM_MULTRET, 0);
  }
  int Item(const char* name, const char* identifier) {
    return Command(name, [&] {
      VmPushNumber(vm, 1);
      VmPushString(vm, identifier);
    });
  }
  // {{"View", {{"Grid", id "grid", toggle}}}}
  void PushTree() {
    VmNewTable(vm);
    VmNewTable(vm);
    VmPushString(vm, "View");
    VmRawSetI(vm, -2, 0);
    VmNewTable(vm);
    VmNewTable(vm);
    VmPushString(vm, "Grid");
    VmRawSetI(vm, -2, 0);
    VmPushString(vm, "id");
    VmPushString(vm, "grid");
    VmSetTable(vm, -3);
    VmPushString(vm, "flags");
    VmPushNumber(vm, 1);  // MENUITEM_TOGGLE
    VmSetTable(vm, -3);
    VmRawSetI(vm, -2, 0);
    VmRawSetI(vm, -2, 1);
    VmRawSetI(vm, -2, 0);
  }
  // SetDisplayAttributes({menu = 3 [, sizeable = 1]}).
  int Attach(bool sizeable) {
    return Command("setdisplayattributes", [&] {
      VmNewTable(vm);
      VmPushString(vm, "menu");
      VmPushNumber(vm, 3);
      VmSetTable(vm, -3);
      if (sizeable) {
        VmPushString(vm, "sizeable");
        VmPushNumber(vm, 1);
        VmSetTable(vm, -3);
      }
    });
  }
  int Selected() {
    int rc = Item("ismenuitemselected", "grid");
    return rc ? -rc : static_cast<int>(VmToNumber(vm, -1));
  }
};

TEST_F(MenuWindowTest, ItemStatesOnAnOpenWindowOutliveReopening) {
  Display* d = Open(1);
  ASSERT_EQ(d->state, DISPSTATE_OPEN);
  ASSERT_EQ(Command("createmenu",
                    [&] {
                      VmPushNumber(vm, 3);
                      PushTree();
                    }),
            0);
  EXPECT_EQ(Item("selectmenuitem", "grid"), ERR_NOMENU);
  ASSERT_EQ(Attach(false), 0);
  EXPECT_EQ(Selected(), 0);
  ASSERT_EQ(Item("selectmenuitem", "grid"), 0);
  EXPECT_EQ(Selected(), 1);

  ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  EXPECT_EQ(Item("selectmenuitem", "grid"), ERR_CLOSEDDISPLAY);
  EXPECT_EQ(Selected(), -ERR_CLOSEDDISPLAY);
  ASSERT_EQ(OpenDisplayWindow(vm, d, true), 0);
  EXPECT_EQ(Selected(), 1);

  // New window options close and open the window again; the menu stays.
  ASSERT_EQ(Attach(true), 0);
  ASSERT_EQ(d->state, DISPSTATE_OPEN);
  EXPECT_NE(d->flags & DISPF_SIZEABLE, 0u);
  EXPECT_EQ(Selected(), 1);
  EXPECT_EQ(Command("freemenu", [&] { VmPushNumber(vm, 3); }), ERR_MENUATTACHED);
}

}  // namespace
}  // namespace qz::xtest
