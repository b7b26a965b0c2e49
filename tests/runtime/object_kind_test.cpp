// Object kinds: a library's descriptors registered by the generic open (the
// kind, its list, its script constant), and ObjectArg's look-ups with the
// kind's own errors.
#include "runtime/object_kind.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "runtime/errors.h"
#include "runtime/library_module.h"
#include "runtime/object_registry.h"
#include "runtime_vm_fixture.h"

namespace qz {
namespace {

struct Widget {
  ObjectHeader header;
  bool retired;  // still listed, but no script may reach it
};

ObjectHeader* g_brushes = nullptr;
ObjectHeader* g_menus = nullptr;
ObjectHeader** BrushHead() { return &g_brushes; }
ObjectHeader** MenuHead() { return &g_menus; }
ObjectHeader* FindServing(ObjectID id) {
  ObjectHeader* h = FindInObjectList(g_menus, id);
  return h != nullptr && !reinterpret_cast<Widget*>(h)->retired ? h : nullptr;
}

// Two kinds: one looked up through its list alone, one with a look-up of its
// own that hides retired objects.
constexpr ObjectKind kListedKind{
    .type = OBJ_BRUSH, .name = "BRUSH", .notFound = ERR_FINDBRUSH, .listHead = BrushHead};
constexpr ObjectKind kOwnFindKind{
    .type = OBJ_MENU, .name = "MENU", .notFound = ERR_FINDMENU, .listHead = MenuHead, .find = FindServing};
constexpr const ObjectKind* kKinds[] = {&kListedKind, &kOwnFindKind};
constexpr LibraryModule kWidgetLibrary{.name = LibraryName::kBrush, .kinds = kKinds};

class ObjectKindTest : public test::RuntimeVmTest {
 protected:
  void SetUp() override {
    RuntimeVmTest::SetUp();
    brush_.header.next = &automatic_.header;
    automatic_.header.idPointer = &automatic_;
    g_brushes = &brush_.header;
    g_menus = &retiredMenu_.header;
  }
  void TearDown() override {
    g_brushes = g_menus = nullptr;
    FreeObjectRegistry();
    RuntimeVmTest::TearDown();
  }
  double Constant(const char* name) {
    VmPushString(state_, "constants");
    VmRawGet(state_, VM_REGISTRYINDEX);
    VmPushString(state_, name);
    VmRawGet(state_, -2);
    const double value = VmType(state_, -1) == VM_TNUMBER ? VmToNumber(state_, -1) : -1;
    VmSetTop(state_, 0);
    return value;
  }

  Widget brush_{{OBJ_BRUSH, 5, nullptr, nullptr, nullptr}, false};
  Widget automatic_{{OBJ_BRUSH, 0, nullptr, nullptr, nullptr}, false};
  Widget retiredMenu_{{OBJ_MENU, 9, nullptr, nullptr, nullptr}, true};
};

TEST_F(ObjectKindTest, GenericOpenRegistersKindsListsAndConstants) {
  EXPECT_EQ(FindObjectKind(OBJ_BRUSH), nullptr);
  ASSERT_EQ(OpenLibrary(state_, kWidgetLibrary), 0);
  EXPECT_EQ(FindObjectKind(OBJ_BRUSH), &kListedKind);
  EXPECT_EQ(FindObjectKind(OBJ_MENU), &kOwnFindKind);
  EXPECT_EQ(FindObjectKind(OBJ_SPRITE), nullptr);
  EXPECT_EQ(FindObjectKind(OBJ_FIRST_NAMED), nullptr);
  // The lists reach the generic object commands, the names the scripts.
  EXPECT_EQ(CountObjectsOfType(OBJ_BRUSH), 2);
  EXPECT_EQ(CountObjectsOfType(OBJ_MENU), 1);
  EXPECT_EQ(Constant("brush"), OBJ_BRUSH);
  EXPECT_EQ(Constant("menu"), OBJ_MENU);
  // Shutdown's registry free forgets them with the lists.
  FreeObjectRegistry();
  EXPECT_EQ(FindObjectKind(OBJ_BRUSH), nullptr);
}

TEST_F(ObjectKindTest, ObjectArgFindsOrGivesTheKindsOwnError) {
  struct Case {
    const char* what;
    const ObjectKind* kind;
    bool automaticId;  // the argument is automatic_'s light userdata ID
    double number;
    Widget* found;
    int error;
    const char* detail;  // the error detail set with a numbered error
  };
  const Case cases[] = {
      {"numbered", &kListedKind, false, 5, &brush_, 0, nullptr},
      {"automatic", &kListedKind, true, 0, &automatic_, 0, nullptr},
      {"missing number", &kListedKind, false, 6, nullptr, ERR_FINDBRUSH, "6"},
      {"wrong kind", &kOwnFindKind, false, 5, nullptr, ERR_FINDMENU, "5"},
      {"missing automatic", &kOwnFindKind, true, 0, nullptr, ERR_FINDARRAY, nullptr},
      {"hidden by the kind's look-up", &kOwnFindKind, false, 9, nullptr, ERR_FINDMENU, "9"},
  };
  for (const Case& c : cases) {
    SetErrorDetail("");
    VmSetTop(state_, 0);
    if (c.automaticId)
      VmPushLightUserdata(state_, &automatic_);
    else
      VmPushNumber(state_, c.number);
    auto [widget, err] = ObjectArg<Widget>(state_, 1, *c.kind);
    EXPECT_EQ(widget, c.found) << c.what;
    EXPECT_EQ(err, c.error) << c.what;
    if (c.detail != nullptr) {
      EXPECT_STREQ(GetErrorDetail(), c.detail) << c.what;
    }
  }
}

}  // namespace
}  // namespace qz
