/*
 * Builds menu trees as script tables, passes them to the menu commands and checks the error codes,
 * the item states and who holds a menu. Trees are first described as Node values, which Push turns
 * into tables on the VM stack. MenuTest calls the command functions directly on a bare display
 * record, while MenuAttachTest opens the event and display libraries and calls commands by their
 * global names. In both, a call starts by clearing the stack and leaves its results there, so an
 * answer must be read before the next call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/error_codes.h"
#include "display/attributes.h"
#include "display/display.h"
#include "display/display_object.h"
#include "display/menus.h"
#include "engine/vm.h"
#include "event/event_loop.h"
#include "display/x11/x11_menu.h"
#include "runtime/errors.h"
#include "runtime/event_queue.h"
#include "runtime/object_registry.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "support/fake_display_adapter.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

// Menu trees written as nested tables: T{...} is an array from index 0.
struct Node {
  // The kind selects which of the other members counts. It starts as kNil, so a plain Node{} is a
  // nil value.
  enum Kind { kNil, kString, kNumber, kTable, kBool, kPointer } kind = kNil;
  void* pointer = nullptr;
  std::string text;
  double number = 0;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> fields;
};
Node S(const char* s) {
  Node n;
  n.kind = Node::kString;
  n.text = s;
  return n;
}
Node N(double v) {
  Node n;
  n.kind = Node::kNumber;
  n.number = v;
  return n;
}
Node Nil() { return Node{}; }
Node P(void* p) {
  Node n;
  n.kind = Node::kPointer;
  n.pointer = p;
  return n;
}
// Items get the keys 0, 1, 2 and so on, while fields get string keys, so one table can hold a
// title at 0 and named settings beside it.
Node T(std::vector<Node> items, std::vector<std::pair<std::string, Node>> fields = {}) {
  Node n;
  n.kind = Node::kTable;
  n.items = std::move(items);
  n.fields = std::move(fields);
  return n;
}
// An item: title, then "id" and "flags".
Node Entry(const char* title, const char* id, double flags = 0) {
  // The table holds only the title at index 0, with no element 1, which is where a menu keeps its
  // list of entries. The flags field is written even when it is 0.
  return T({S(title)}, {{"id", S(id)}, {"flags", N(flags)}});
}

// Leaves exactly one value on the stack for each node. A table is made first and then filled by
// recursion, and the fixed indexes -2 and -3 below rely on each nested call adding just that one
// value.
void Push(VmState* vm, const Node& n) {
  switch (n.kind) {
    case Node::kNil: VmPushNil(vm); break;
    case Node::kString: VmPushString(vm, n.text.c_str()); break;
    case Node::kNumber: VmPushNumber(vm, n.number); break;
    case Node::kBool: VmPushBoolean(vm, 1); break;
    case Node::kPointer: VmPushLightUserdata(vm, n.pointer); break;
    case Node::kTable:
      VmNewTable(vm);
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        // A nil item is left out but still uses up its index: T({a, Nil(), b}) stores a at 0 and b
        // at 2, with a hole at 1.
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

// The menu commands over display 1, a bare record in the scene's display
// list (the display library is not open).
struct MenuTest : ::testing::Test {
  test::TestRuntime runtime;
  VmState* vm = nullptr;
  // The fixture owns this record, so TearDown has to take it off the display list before the
  // record is destroyed.
  Display display{};
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime.Build(0));
    vm = runtime.vm;
    display.state = DISPSTATE_OPEN;
    ASSERT_EQ(PrepareDisplayList(), 0);
    ListDisplay(&display, ObjectID{1, nullptr});
  }
  // The menu is detached first, since an attached menu counts as in use. The display then leaves
  // the list, and the menus are freed while the runtime still exists.
  void TearDown() override {
    DetachMenu(&display);
    UnlistDisplay(&display);
    FreeAllMenus();
    runtime.TearDown();
    vm = nullptr;
  }
  // Runs a command in protected mode and returns its error code, 0 for success. The top is noted
  // once the function is pushed, so whatever push adds counts as arguments: with two of them the
  // top goes from 1 to 3, and 3 - 1 = 2 are passed. All results stay on the stack for Result.
  int Call(VmCFunction fn, std::function<void()> push) {
    VmSetTop(vm, 0);
    VmPushCClosure(vm, fn, 0);
    int before = VmGetTop(vm);
    push();
    return VmPCall(vm, VmGetTop(vm) - before, VM_MULTRET, 0);
  }
  int Create(double id, const Node& tree) {
    return Call(CmdCreateMenu, [&] {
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
  // Reads the last result of the latest successful call; after a failed call the top of the stack
  // is no answer.
  int Result() { return static_cast<int>(VmToNumber(vm, -1)); }
};

TEST_F(MenuTest, TreeErrors) {
  // The Nil puts a hole at index 1 between the two entries. The tree is still expected to be
  // accepted, so a gap in the list does not end the menu.
  Node file = T({S("File"), T({Entry("Open", "open"), Nil(), Entry("Quit", "quit")})});
  // The flags in these trees are sums: 1 is toggle, 2 is selected and 8 is radio. So 9 asks for
  // radio and toggle together, which is refused, while 3 is a toggle that starts selected, which
  // is allowed.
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
      {"sub-menu in a sub-menu",
       T({T({S("F"), T({T({S("Sub"), T({T({S("Deeper"), T({Entry("x", "x")})})})})})})}), ERR_MENUCOMPLEXITY},
      {"element 1 not a table", T({T({S("F"), S("oops")})}), ERR_TABLEORNIL},
      {"radio and toggle", T({T({S("F"), T({Entry("x", "x", 9)})})}), ERR_RADIOTOGGLEMENU},
      {"a good tree", T({file}), 0},
      {"a sub-menu in a menu, separators at 1 and 2",
       T({T({S("F"), T({T({S("Sub"), T({Entry("x", "x"), T({})})}), T({})})})}), 0},
      {"toggle and selected", T({T({S("F"), T({Entry("x", "x", 3)})})}), 0},
  };
  // All the cases share ID 7. The good trees at the end can follow one another because the menu is
  // never attached and may be replaced.
  for (const Case& c : cases) EXPECT_EQ(Create(7, c.tree), c.error) << c.what;
  // Pins the numeric values, so that renumbering these codes makes the test fail even though the
  // names still match.
  EXPECT_EQ(ERR_EMPTYMENUTREE, 1545);
  EXPECT_EQ(ERR_MENUCOMPLEXITY, 1538);
  EXPECT_EQ(ERR_RADIOTOGGLEMENU, 1601);
}

TEST_F(MenuTest, ItemStatesAndErrors) {
  // The last entry repeats the ID "wrap" in capitals but carries no toggle flag. Lookups ignore
  // case and must stop at the first match: if they reached this entry, selecting "wrap" would fail
  // as it does for "cut".
  Node tree =
      T({T({S("Edit"), T({Entry("Wrap", "wrap", 1), Entry("Left", "align", 8), Entry("Cut", "cut"),
                          T({S("More"), T({Entry("Deep", "deep", 1)})}), Entry("Dup", "WRAP", 0)})})});
  ASSERT_EQ(Create(3, tree), 0);

  // The menu exists by now, but display 1 does not hold it yet, so the item commands have nothing
  // to search.
  EXPECT_EQ(Item(CmdIsMenuItemSelected, "wrap"), ERR_NOMENU);
  DisplayMenu* menu = nullptr;
  ASSERT_EQ(FindMenu(ObjectID{3, nullptr}, &menu), 0);
  ASSERT_EQ(AttachMenu(&display, menu), 0);

  EXPECT_EQ(Item(CmdIsMenuItemSelected, "Wrap"), 0);  // case-insensitive
  EXPECT_EQ(Result(), 0);
  EXPECT_EQ(Item(CmdSelectMenuItem, "wrap"), 0);
  EXPECT_EQ(Item(CmdIsMenuItemSelected, "wrap"), 0);
  EXPECT_EQ(Result(), 1);
  EXPECT_EQ(Item(CmdDeselectMenuItem, "wrap"), 0);
  EXPECT_EQ(Item(CmdIsMenuItemSelected, "wrap"), 0);
  EXPECT_EQ(Result(), 0);
  EXPECT_EQ(Item(CmdSelectMenuItem, "deep"), 0);  // found depth first in the sub-menu
  EXPECT_EQ(Item(CmdIsMenuItemSelected, "deep"), 0);
  EXPECT_EQ(Result(), 1);

  EXPECT_EQ(Item(CmdSelectMenuItem, "align"), 0);  // radio: select is fine
  // A radio item can be selected but not deselected by command. The plain item "cut" has no
  // selected state, so even asking for it is an error.
  EXPECT_EQ(Item(CmdDeselectMenuItem, "align"), ERR_WRONGUSAGE);
  EXPECT_EQ(Item(CmdSelectMenuItem, "cut"), ERR_WRONGUSAGE);
  EXPECT_EQ(Item(CmdIsMenuItemSelected, "cut"), ERR_WRONGUSAGE);

  // Disabling, unlike selecting, works on an item of any kind, so the plain "cut" can go through
  // the whole cycle.
  EXPECT_EQ(Item(CmdIsMenuItemDisabled, "cut"), 0);
  EXPECT_EQ(Result(), 0);
  EXPECT_EQ(Item(CmdDisableMenuItem, "cut"), 0);
  EXPECT_EQ(Item(CmdIsMenuItemDisabled, "cut"), 0);
  EXPECT_EQ(Result(), 1);
  EXPECT_EQ(Item(CmdEnableMenuItem, "cut"), 0);
  EXPECT_EQ(Item(CmdIsMenuItemDisabled, "cut"), 0);
  EXPECT_EQ(Result(), 0);

  EXPECT_EQ(Item(CmdSelectMenuItem, "paste"), ERR_FINDMENUITEM);
  EXPECT_STREQ(GetErrorDetail(), "paste");
  // Display number 0 has an error of its own, apart from that of a number that is not in the list.
  EXPECT_EQ(Item(CmdSelectMenuItem, "wrap", 0), ERR_NOCONTEXTMENU);
  EXPECT_EQ(Item(CmdSelectMenuItem, "wrap", 2), ERR_FINDDISPLAY);  // no display 2 in the list
  EXPECT_EQ(GetErrorArgIndex(), 2);
  // Each condition is undone before the next is set up, so that every expected error has a single
  // cause.
  display.fullScreen = 1;
  EXPECT_EQ(Item(CmdSelectMenuItem, "wrap"), ERR_FULLSCREEN);
  display.fullScreen = 0;
  display.state = DISPSTATE_CLOSED;
  EXPECT_EQ(Item(CmdSelectMenuItem, "wrap"), ERR_CLOSEDDISPLAY);
  display.state = DISPSTATE_OPEN;
  {
    test::FakeDisplayAdapter fake;
    fake.Install();
    EXPECT_EQ(Item(CmdSelectMenuItem, "wrap"), ERR_DISPLAYADAPTERSUPPORT);
    fake.Uninstall();
  }

  // An attached menu can be neither freed nor replaced.
  EXPECT_EQ(Call(CmdFreeMenu, [&] { VmPushNumber(vm, 3); }), ERR_MENUATTACHED);
  EXPECT_EQ(Create(3, T({T({S("Other"), T({Entry("o", "o")})})})), ERR_MENUATTACHED);
  // The menu is looked up again to show that the refused creation left the same record under ID 3
  // and on the display.
  ASSERT_EQ(FindMenu(ObjectID{3, nullptr}, &menu), 0);
  EXPECT_EQ(display.menu, menu);
  DetachMenu(&display);
  EXPECT_EQ(Call(CmdFreeMenu, [&] { VmPushNumber(vm, 3); }), 0);
  // The first free after the detach succeeds and removes the menu from the list, so a second one
  // no longer finds it.
  EXPECT_EQ(Call(CmdFreeMenu, [&] { VmPushNumber(vm, 3); }), ERR_FINDMENU);
}

TEST_F(MenuTest, AutomaticIdAndReplacement) {
  ASSERT_EQ(Call(CmdCreateMenu,
                 [&] {
                   VmPushNil(vm);
                   Push(vm, T({T({S("A"), T({Entry("a", "a")})})}));
                 }),
            0);
  // With nil as its ID the command returns a light userdata, which then serves as the pointer half
  // of an ObjectID.
  ASSERT_EQ(VmType(vm, -1), VM_TLIGHTUSERDATA);
  void* id = VmToUserdata(vm, -1);
  DisplayMenu* menu = nullptr;
  EXPECT_EQ(FindMenu(ObjectID{0, id}, &menu), 0);
  // The address of a local variable names no menu. A pointer ID that is not found gives
  // ERR_FINDARRAY, where an unknown number gives ERR_FINDMENU.
  EXPECT_EQ(FindMenu(ObjectID{0, &menu}, &menu), ERR_FINDARRAY);
  // A numeric ID used again replaces the menu that is not attached.
  ASSERT_EQ(Create(5, T({T({S("One"), T({Entry("x", "x")})})})), 0);
  ASSERT_EQ(Create(5, T({T({S("Two"), T({Entry("y", "y")})})})), 0);
  ASSERT_EQ(FindMenu(ObjectID{5, nullptr}, &menu), 0);
  EXPECT_STREQ(menu->root->title, "Two");
  EXPECT_NE(FindMenuItem(menu->root, "y"), nullptr);
  EXPECT_EQ(FindMenuItem(menu->root, "x"), nullptr);
}

// The display library with its commands, reached by name as a script calls
// them: menus attached through the display option "menu".
struct MenuAttachTest : ::testing::Test {
  test::TestRuntime runtime;
  VmState* vm = nullptr;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    ASSERT_EQ(runtime.OpenLibraries({&kEventLibrary, &kDisplayLibrary}), 0);
    vm = runtime.vm;
    // Stores CmdGetAttribute in the globals table under the name that Attribute calls. With the
    // table, key and function pushed in that order, the table is at -3.
    VmPushValue(vm, VM_GLOBALSINDEX);
    VmPushString(vm, "getattribute");
    VmPushCClosure(vm, CmdGetAttribute, 0);
    VmSetTable(vm, -3);
    VmSetTop(vm, 0);
    ASSERT_EQ(Command("createdisplay", {N(1)}), 0);
    // Commands such as setdisplayattributes take no display number and act on the selected
    // display, so the tests start with display 1 as their target.
    ASSERT_EQ(Command("selectdisplay", {N(1)}), 0);
  }
  void TearDown() override {
    for (Display* d = FirstDisplay(); d; d = NextDisplay(d)) d->state = DISPSTATE_CLOSED;
    runtime.TearDown();
    vm = nullptr;
    FreeObjectRegistry();
  }
  // Looks the function up by name in the globals and pushes it below its arguments, as the
  // protected call needs. A return of 0 means success, with the results left on the stack.
  int Command(const char* name, std::vector<Node> args) {
    VmSetTop(vm, 0);
    VmPushString(vm, name);
    VmGetTable(vm, VM_GLOBALSINDEX);
    for (const Node& a : args) Push(vm, a);
    return VmPCall(vm, static_cast<int>(args.size()), VM_MULTRET, 0);
  }
  // GetAttribute(type, id, attribute): the error, or the answer in *value.
  int Attribute(int type, Node id, int attribute, double* value) {
    // The answer also stays on the stack, so a caller can check its type afterwards. *value is not
    // written when the call fails.
    int rc = Command("getattribute", {N(type), id, N(attribute)});
    if (rc == 0) *value = VmToNumber(vm, -1);
    return rc;
  }
  Display* Find(int id) {
    Display* d = nullptr;
    return FindDisplay(ObjectID{id, nullptr}, &d) == 0 ? d : nullptr;
  }
  DisplayMenu* Menu(int id) {
    DisplayMenu* m = nullptr;
    return FindMenu(ObjectID{id, nullptr}, &m) == 0 ? m : nullptr;
  }
  // The prefix goes into the item IDs, so two trees can be told apart: Tree("other") holds
  // "otherwrap" and "othercut", but no "wrap".
  static Node Tree(const char* prefix) {
    std::string wrap = std::string(prefix) + "wrap", cut = std::string(prefix) + "cut";
    return T({T({S("Edit"), T({Entry("Wrap", wrap.c_str(), 1), Entry("Cut", cut.c_str())})})});
  }
};

TEST_F(MenuAttachTest, CreateDisplayAttachesByIdAndLookupErrorsLeaveNoDisplay) {
  ASSERT_EQ(Command("createmenu", {N(3), Tree("")}), 0);
  EXPECT_EQ(Command("createdisplay", {N(2), T({}, {{"menu", N(99)}})}), ERR_FINDMENU);
  EXPECT_EQ(GetErrorArgIndex(), 99);
  int bogus = 0;
  EXPECT_EQ(Command("createdisplay", {N(2), T({}, {{"menu", P(&bogus)}})}), ERR_FINDARRAY);
  EXPECT_EQ(Command("createdisplay", {N(2), T({}, {{"menu", S("three")}})}), ERR_NUMTABLEARG);
  // None of the three failed creations may leave a half-made display 2 behind.
  EXPECT_EQ(Find(2), nullptr);

  ASSERT_EQ(Command("createdisplay", {N(2), T({}, {{"menu", N(3)}})}), 0);
  ASSERT_NE(Find(2), nullptr);
  EXPECT_EQ(Find(2)->menu, Menu(3));
  double v = 0;
  ASSERT_EQ(Attribute(OBJ_DISPLAY, N(2), ATTRMENU, &v), 0);
  EXPECT_EQ(v, 3);
  ASSERT_EQ(Attribute(OBJ_DISPLAY, N(1), ATTRMENU, &v), 0);
  // A display without a menu answers -1 instead of raising an error.
  EXPECT_EQ(v, -1);

  // An attached menu can be neither freed nor replaced; freeing its display
  // lets it go.
  EXPECT_EQ(Command("freemenu", {N(3)}), ERR_MENUATTACHED);
  EXPECT_EQ(Command("createmenu", {N(3), Tree("other")}), ERR_MENUATTACHED);
  ASSERT_NE(Menu(3), nullptr);
  // The refused tree used the prefix "other", so finding a plain "wrap" shows that the first tree
  // is still in place.
  EXPECT_NE(FindMenuItem(Menu(3)->root, "wrap"), nullptr);
  ASSERT_EQ(Command("freedisplay", {N(2)}), 0);
  EXPECT_EQ(Command("freemenu", {N(3)}), 0);
}

TEST_F(MenuAttachTest, AutomaticMenuIdsAndTheRegistry) {
  ASSERT_EQ(Command("createmenu", {Nil(), Tree("")}), 0);
  ASSERT_EQ(VmType(vm, -1), VM_TLIGHTUSERDATA);
  void* automatic = VmToUserdata(vm, -1);
  ASSERT_EQ(Command("createmenu", {N(4), Tree("")}), 0);
  ASSERT_EQ(Command("setdisplayattributes", {T({}, {{"menu", P(automatic)}})}), 0);
  // The automatic ID is the address of the menu record itself, so it can be compared directly with
  // the display's pointer.
  EXPECT_EQ(Find(1)->menu, automatic);

  // Generic lookups see menus.
  EXPECT_EQ(FindTypeOfObject(automatic), static_cast<int>(OBJ_MENU));
  EXPECT_EQ(FindObjectEntry(OBJ_MENU, ObjectID{4, nullptr}), &Menu(4)->head);
  EXPECT_EQ(CountObjectsOfType(OBJ_MENU), 2);

  // MENU answers ATTRCOUNT only, and nothing else, not even for an ID
  // that names no menu.
  double v = 0;
  ASSERT_EQ(Attribute(OBJ_MENU, N(4), ATTRCOUNT, &v), 0);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(Attribute(OBJ_MENU, N(12345), ATTRCOUNT, &v), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(Attribute(OBJ_MENU, N(4), ATTRWIDTH, &v), ERR_UNKNOWNATTR);
  EXPECT_EQ(Attribute(OBJ_MENU, N(12345), ATTRID, &v), ERR_UNKNOWNATTR);
  ASSERT_EQ(Attribute(OBJ_DISPLAY, N(1), ATTRMENU, &v), 0);
  EXPECT_EQ(VmType(vm, -1), VM_TLIGHTUSERDATA);
  EXPECT_EQ(VmToUserdata(vm, -1), automatic);
}

TEST_F(MenuAttachTest, ItemCommandsOnAttachedMenusAndOneMenuPerDisplay) {
  ASSERT_EQ(Command("createmenu", {N(3), Tree("")}), 0);
  ASSERT_EQ(Command("createmenu", {N(4), Tree("")}), 0);
  ASSERT_EQ(Command("createdisplay", {N(2), T({}, {{"menu", N(3)}})}), 0);
  Display* one = Find(1);
  Display* two = Find(2);

  // The checks in their order: no menu, closed, full screen.
  struct Case {
    Display* display;
    uint32_t state, fullScreen;
    int error;
  } cases[] = {{one, DISPSTATE_CLOSED, 1, ERR_NOMENU},
               {two, DISPSTATE_CLOSED, 1, ERR_CLOSEDDISPLAY},
               {two, DISPSTATE_OPEN, 1, ERR_FULLSCREEN},
               {two, DISPSTATE_MINIMIZED, 0, 0},
               {two, DISPSTATE_OPEN, 0, 0}};
  // The rows set several conditions at once to fix the order of the checks. Display 1 is closed
  // and full screen, yet reports the missing menu; display 2 in the same state reports closed
  // before full screen. The minimized row shows that a minimized display still accepts the
  // command.
  for (const Case& c : cases) {
    c.display->state = c.state;
    c.display->fullScreen = c.fullScreen;
    EXPECT_EQ(Command("selectmenuitem", {N(c.display == one ? 1 : 2), S("wrap")}), c.error)
        << "state " << c.state << " full screen " << c.fullScreen;
    c.display->fullScreen = 0;
  }
  // The first row left display 1 closed, which would make the later commands on it fail.
  one->state = DISPSTATE_OPEN;

  // The back-end keeps the item states; the tree keeps its definition.
  ASSERT_EQ(Command("ismenuitemselected", {N(2), S("wrap")}), 0);
  // The successful rows of the loop selected "wrap" on display 2, which is why it now answers 1.
  EXPECT_EQ(VmToNumber(vm, -1), 1);
  EXPECT_EQ(FindMenuItem(Menu(3)->root, "wrap")->flags, MENUITEM_TOGGLE);
  ASSERT_EQ(Command("disablemenuitem", {N(2), S("cut")}), 0);
  ASSERT_EQ(Command("ismenuitemdisabled", {N(2), S("cut")}), 0);
  EXPECT_EQ(VmToNumber(vm, -1), 1);

  // The same menu on a second display has states of its own.
  ASSERT_EQ(Command("setdisplayattributes", {T({}, {{"menu", N(3)}})}), 0);
  EXPECT_EQ(one->menu, Menu(3));
  ASSERT_EQ(Command("ismenuitemselected", {N(1), S("wrap")}), 0);
  // Display 1 starts from the tree's definition: the selected "wrap" and the disabled "cut" of
  // display 2 do not carry over.
  EXPECT_EQ(VmToNumber(vm, -1), 0);
  ASSERT_EQ(Command("ismenuitemdisabled", {N(1), S("cut")}), 0);
  EXPECT_EQ(VmToNumber(vm, -1), 0);
  // Giving the same menu again keeps its states.
  ASSERT_EQ(Command("selectmenuitem", {N(1), S("wrap")}), 0);
  ASSERT_EQ(Command("setdisplayattributes", {T({}, {{"menu", N(3)}, {"title", S("again")}})}), 0);
  ASSERT_EQ(Command("ismenuitemselected", {N(1), S("wrap")}), 0);
  EXPECT_EQ(VmToNumber(vm, -1), 1);

  // A display holds one menu: another one replaces it, and the one it had
  // can be freed once no display holds it.
  ASSERT_EQ(Command("selectdisplay", {N(2)}), 0);
  ASSERT_EQ(Command("setdisplayattributes", {T({}, {{"menu", N(4)}})}), 0);
  EXPECT_EQ(two->menu, Menu(4));
  ASSERT_EQ(Command("ismenuitemselected", {N(2), S("wrap")}), 0);
  // Menu 4 has the same item IDs as menu 3, so a 0 here shows that the selection made under the
  // old menu was dropped with it.
  EXPECT_EQ(VmToNumber(vm, -1), 0);
  EXPECT_EQ(Command("freemenu", {N(3)}), ERR_MENUATTACHED);  // display 1 still has it
  ASSERT_EQ(Command("selectdisplay", {N(1)}), 0);
  ASSERT_EQ(Command("setdisplayattributes", {T({}, {{"menu", N(4)}})}), 0);
  EXPECT_EQ(Command("freemenu", {N(3)}), 0);

  // A failed lookup changes nothing.
  EXPECT_EQ(Command("setdisplayattributes", {T({}, {{"menu", N(3)}, {"title", S("never")}})}), ERR_FINDMENU);
  EXPECT_EQ(one->menu, Menu(4));
  // The failed command also carried a new title; the old one must survive, so the menu lookup has
  // to fail before any attribute is applied.
  EXPECT_STREQ(one->title, "again");
}

TEST_F(MenuAttachTest, WithADisplayAdapterTheMenuIsHeldButNotServed) {
  ASSERT_EQ(Command("createmenu", {N(3), Tree("")}), 0);
  test::FakeDisplayAdapter fake;
  fake.Install();
  // Attaching succeeds even with an adapter installed, and the hold counts: the menu cannot be
  // freed below. Only the item commands and the native item state are refused.
  EXPECT_EQ(Command("setdisplayattributes", {T({}, {{"menu", N(3)}})}), 0);
  Display* one = Find(1);
  EXPECT_EQ(one->menu, Menu(3));
  one->state = DISPSTATE_OPEN;
  EXPECT_EQ(Command("selectmenuitem", {N(1), S("wrap")}), ERR_DISPLAYADAPTERSUPPORT);
  std::uint32_t word = 0;
  EXPECT_EQ(NativeMenuItemState(one, FindMenuItem(Menu(3)->root, "wrap"), &word), ERR_SETMENU);
  EXPECT_EQ(Command("freemenu", {N(3)}), ERR_MENUATTACHED);
  // The display was marked open by hand, so it is set back to closed before the adapter goes.
  one->state = DISPSTATE_CLOSED;
  fake.Uninstall();
}

}  // namespace
}  // namespace qz
