#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "display/display.h"
#include "display/menus.h"
#include "engine/vm.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "support/fake_display_adapter.h"

namespace qz {
namespace {

Display* g_display = nullptr;
Display* First() { return g_display; }
Display* Next(Display*) { return nullptr; }
Display* Find(VmState* state, ObjectID id) {
  if (g_display && id.number == g_display->head.idNumber) return g_display;
  VmRaiseError(state, ERR_FINDDISPLAY);
}

// Menu trees written as nested tables: T{...} is an array from index 0.
struct Node {
  enum Kind { kNil, kString, kNumber, kTable, kBool } kind = kNil;
  std::string text;
  double number = 0;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> fields;
};
Node S(const char* s) { Node n; n.kind = Node::kString; n.text = s; return n; }
Node N(double v) { Node n; n.kind = Node::kNumber; n.number = v; return n; }
Node Nil() { return Node{}; }
Node T(std::vector<Node> items, std::vector<std::pair<std::string, Node>> fields = {}) {
  Node n;
  n.kind = Node::kTable;
  n.items = std::move(items);
  n.fields = std::move(fields);
  return n;
}
// An item: title, then "id" and "flags".
Node Entry(const char* title, const char* id, double flags = 0) {
  return T({S(title)}, {{"id", S(id)}, {"flags", N(flags)}});
}

void Push(VmState* vm, const Node& n) {
  switch (n.kind) {
    case Node::kNil: VmPushNil(vm); break;
    case Node::kString: VmPushString(vm, n.text.c_str()); break;
    case Node::kNumber: VmPushNumber(vm, n.number); break;
    case Node::kBool: VmPushBoolean(vm, 1); break;
    case Node::kTable:
      VmNewTable(vm);
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        if (n.items[i].kind == Node::kNil) continue;
        Push(vm, n.items[i]);
        VmRawSetI(vm, -2, static_cast<int>(i));
      }
      for (const auto& [key, value] : n.fields) {
        VmPushString(vm, key.c_str());
        Push(vm, value);
        VmSetTable(vm, -3);
      }
      break;
  }
}

struct MenuTest : ::testing::Test {
  VmState* vm = nullptr;
  Display display{};
  void SetUp() override {
    vm = VmOpen();
    ASSERT_NE(vm, nullptr);
    InstallRuntimeHost();
    display.head.idNumber = 1;
    display.state = DISPSTATE_OPEN;
    g_display = &display;
    SetMenuHooks(MenuHooks{First, Next, Find});
  }
  void TearDown() override {
    display.menu = nullptr;
    FreeAllMenus();
    VmClose(vm);
    g_display = nullptr;
    SetMenuHooks(MenuHooks{});
  }
  int Call(VmCFunction fn, std::function<void()> push) {
    VmSetTop(vm, 0);
    VmPushCClosure(vm, fn, 0);
    int before = VmGetTop(vm);
    push();
    return VmPCall(vm, VmGetTop(vm) - before, VM_MULTRET, 0);
  }
  int Create(double id, const Node& tree) {
    return Call(CreateMenuCommand, [&] {
      VmPushNumber(vm, id);
      Push(vm, tree);
    });
  }
  int Item(VmCFunction fn, const char* identifier, double displayId = 1) {
    return Call(fn, [&] {
      VmPushNumber(vm, displayId);
      VmPushString(vm, identifier);
    });
  }
  int Result() { return static_cast<int>(VmToNumber(vm, -1)); }
};

TEST_F(MenuTest, TreeErrors) {
  Node file = T({S("File"), T({Entry("Open", "open"), Nil(), Entry("Quit", "quit")})});
  struct Case {
    const char* what;
    Node tree;
    int error;
  } cases[] = {
      {"empty strip", T({}), ERR_EMPTYMENUTREE},
      {"entry not a table", T({S("File")}), ERR_TABLEORNIL},
      {"level-0 Nil title", T({T({Nil(), T({Entry("a", "a")})})}), ERR_STRINGEXPECTED},
      {"level-0 empty title", T({T({S(""), T({Entry("a", "a")})})}), ERR_WRONGUSAGE},
      {"title not a string", T({T({S("F"), T({T({T({})})})})}), ERR_STRINGEXPECTED},
      {"sub-menu in a sub-menu", T({T({S("F"), T({T({S("Sub"), T({T({S("Deeper"), T({Entry("x", "x")})})})})})})}),
       ERR_MENUCOMPLEXITY},
      {"element 1 not a table", T({T({S("F"), S("oops")})}), ERR_TABLEORNIL},
      {"radio and toggle", T({T({S("F"), T({Entry("x", "x", 9)})})}), ERR_RADIOTOGGLEMENU},
      {"a good tree", T({file}), 0},
      {"a sub-menu in a menu, separators at 1 and 2",
       T({T({S("F"), T({T({S("Sub"), T({Entry("x", "x"), T({})})}), T({})})})}), 0},
      {"toggle and selected", T({T({S("F"), T({Entry("x", "x", 3)})})}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Create(7, c.tree), c.error) << c.what;
  EXPECT_EQ(ERR_EMPTYMENUTREE, 1545);
  EXPECT_EQ(ERR_MENUCOMPLEXITY, 1538);
  EXPECT_EQ(ERR_RADIOTOGGLEMENU, 1601);
}

TEST_F(MenuTest, ItemStatesAndErrors) {
  Node tree = T({T({S("Edit"), T({Entry("Wrap", "wrap", 1), Entry("Left", "align", 8), Entry("Cut", "cut"),
                                   T({S("More"), T({Entry("Deep", "deep", 1)})}), Entry("Dup", "WRAP", 0)})})});
  ASSERT_EQ(Create(3, tree), 0);

  EXPECT_EQ(Item(IsMenuItemSelectedCommand, "wrap"), ERR_NOMENU);
  DisplayMenu* menu = nullptr;
  ASSERT_EQ(FindMenu(ObjectID{3, nullptr}, &menu), 0);
  display.menu = menu;

  EXPECT_EQ(Item(IsMenuItemSelectedCommand, "Wrap"), 0);  // case-insensitive
  EXPECT_EQ(Result(), 0);
  EXPECT_EQ(Item(SelectMenuItemCommand, "wrap"), 0);
  EXPECT_EQ(Item(IsMenuItemSelectedCommand, "wrap"), 0);
  EXPECT_EQ(Result(), 1);
  EXPECT_EQ(Item(DeselectMenuItemCommand, "wrap"), 0);
  EXPECT_EQ(Item(IsMenuItemSelectedCommand, "wrap"), 0);
  EXPECT_EQ(Result(), 0);
  EXPECT_EQ(Item(SelectMenuItemCommand, "deep"), 0);  // found depth first in the sub-menu
  EXPECT_EQ(Item(IsMenuItemSelectedCommand, "deep"), 0);
  EXPECT_EQ(Result(), 1);

  EXPECT_EQ(Item(SelectMenuItemCommand, "align"), 0);     // radio: select is fine
  EXPECT_EQ(Item(DeselectMenuItemCommand, "align"), ERR_WRONGUSAGE);
  EXPECT_EQ(Item(SelectMenuItemCommand, "cut"), ERR_WRONGUSAGE);
  EXPECT_EQ(Item(IsMenuItemSelectedCommand, "cut"), ERR_WRONGUSAGE);

  EXPECT_EQ(Item(IsMenuItemDisabledCommand, "cut"), 0);
  EXPECT_EQ(Result(), 0);
  EXPECT_EQ(Item(DisableMenuItemCommand, "cut"), 0);
  EXPECT_EQ(Item(IsMenuItemDisabledCommand, "cut"), 0);
  EXPECT_EQ(Result(), 1);
  EXPECT_EQ(Item(EnableMenuItemCommand, "cut"), 0);
  EXPECT_EQ(Item(IsMenuItemDisabledCommand, "cut"), 0);
  EXPECT_EQ(Result(), 0);

  EXPECT_EQ(Item(SelectMenuItemCommand, "paste"), ERR_FINDMENUITEM);
  EXPECT_STREQ(GetErrorDetail(), "paste");
  EXPECT_EQ(Item(SelectMenuItemCommand, "wrap", 0), ERR_NOCONTEXTMENU);
  display.fullScreen = 1;
  EXPECT_EQ(Item(SelectMenuItemCommand, "wrap"), ERR_FULLSCREEN);
  display.fullScreen = 0;
  display.state = DISPSTATE_CLOSED;
  EXPECT_EQ(Item(SelectMenuItemCommand, "wrap"), ERR_CLOSEDDISPLAY);
  display.state = DISPSTATE_OPEN;
  {
    test::FakeDisplayAdapter fake;
    fake.Install();
    EXPECT_EQ(Item(SelectMenuItemCommand, "wrap"), ERR_DISPLAYADAPTERSUPPORT);
    fake.Uninstall();
  }

  // An attached menu can be neither freed nor replaced.
  EXPECT_EQ(Call(FreeMenuCommand, [&] { VmPushNumber(vm, 3); }), ERR_MENUATTACHED);
  EXPECT_EQ(Create(3, T({T({S("Other"), T({Entry("o", "o")})})})), ERR_MENUATTACHED);
  ASSERT_EQ(FindMenu(ObjectID{3, nullptr}, &menu), 0);
  EXPECT_EQ(display.menu, menu);
  display.menu = nullptr;
  EXPECT_EQ(Call(FreeMenuCommand, [&] { VmPushNumber(vm, 3); }), 0);
  EXPECT_EQ(Call(FreeMenuCommand, [&] { VmPushNumber(vm, 3); }), ERR_FINDMENU);
}

TEST_F(MenuTest, AutomaticIdAndReplacement) {
  ASSERT_EQ(Call(CreateMenuCommand,
                 [&] {
                   VmPushNil(vm);
                   Push(vm, T({T({S("A"), T({Entry("a", "a")})})}));
                 }),
            0);
  ASSERT_EQ(VmType(vm, -1), VM_TLIGHTUSERDATA);
  void* id = VmToUserdata(vm, -1);
  DisplayMenu* menu = nullptr;
  EXPECT_EQ(FindMenu(ObjectID{0, id}, &menu), 0);
  EXPECT_EQ(FindMenu(ObjectID{0, &menu}, &menu), ERR_FINDARRAY);
  // A numeric ID used again replaces the menu that is not attached.
  ASSERT_EQ(Create(5, T({T({S("One"), T({Entry("x", "x")})})})), 0);
  ASSERT_EQ(Create(5, T({T({S("Two"), T({Entry("y", "y")})})})), 0);
  ASSERT_EQ(FindMenu(ObjectID{5, nullptr}, &menu), 0);
  EXPECT_STREQ(menu->root->title, "Two");
  EXPECT_NE(FindMenuItem(menu->root, "y"), nullptr);
  EXPECT_EQ(FindMenuItem(menu->root, "x"), nullptr);
}

}  // namespace
}  // namespace qz
