// The object type registry: ids, lookups over all registered lists, the
// attribute getters of named types, and object identifiers read from script
// arguments.
#include <gtest/gtest.h>

#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm.h"
#include "runtime/object_registry.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

// Two small libraries with lists of their own.
struct Node {
  ObjectHeader header;
  int payload;
};

class ObjectRegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeObjectRegistry();
    SetMemAllocFailHook(nullptr, nullptr);
  }

  // Links the nodes into one list (in the given order) and returns its head.
  static ObjectHeader* Link(std::vector<Node*> nodes) {
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->header.next = &nodes[i + 1]->header;
    return nodes.empty() ? nullptr : &nodes[0]->header;
  }
  static Node Numeric(std::uint32_t type, std::int32_t number) {
    return Node{{type, number, nullptr, nullptr, nullptr}, 0};
  }
  static void MakeAutomatic(Node* node) { node->header.idPointer = node; }
};

TEST_F(ObjectRegistryTest, NamedTypesAreNumberedFrom59AndUnnamedTakeNoId) {
  ObjectHeader* listA = nullptr;
  ObjectHeader* listB = nullptr;
  ObjectHeader* listC = nullptr;
  std::uint32_t first = 0, second = 0;
  ASSERT_EQ(RegisterObjectType(&listA), 0);
  ASSERT_EQ(AddObjectType(&listB, "Gadget", nullptr, &first, 0), 0);
  ASSERT_EQ(RegisterObjectType(&listC), 0);
  ASSERT_EQ(AddObjectType(nullptr, "Widget", nullptr, &second, 0), 0);
  ASSERT_EQ(AddObjectType(nullptr, "NoIdWanted", nullptr, nullptr, 0), 0);
  EXPECT_EQ(first, 59u);
  EXPECT_EQ(second, 60u);
  EXPECT_EQ(CountObjectTypes(), 3);
  EXPECT_STREQ(GetObjectTypeName(59), "Gadget");
  EXPECT_STREQ(GetObjectTypeName(61), "NoIdWanted");
  EXPECT_EQ(GetObjectTypeName(62), nullptr);
  EXPECT_EQ(GetObjectTypeName(0), nullptr);  // unnamed entries have no name to find
}

TEST_F(ObjectRegistryTest, AutomaticAndNumericIdsNeverMatchEachOther) {
  // Type 3 objects in two libraries' lists; one automatic node whose
  // address, as a number, could never be confused with a numeric ID.
  Node a1 = Numeric(3, 7), a2 = Numeric(3, 0), a3 = Numeric(4, 7);
  MakeAutomatic(&a2);
  Node b1 = Numeric(3, 0), b2 = Numeric(3, 8);
  MakeAutomatic(&b1);
  ObjectHeader* listA = Link({&a1, &a2, &a3});
  ObjectHeader* listB = Link({&b1, &b2});
  ASSERT_EQ(RegisterObjectType(&listA), 0);
  ASSERT_EQ(RegisterObjectType(&listB), 0);

  EXPECT_EQ(FindObjectEntry(3, {7, nullptr}), &a1.header);
  EXPECT_EQ(FindObjectEntry(4, {7, nullptr}), &a3.header);
  EXPECT_EQ(FindObjectEntry(3, {8, nullptr}), &b2.header);
  EXPECT_EQ(FindObjectEntry(3, {0, &a2}), &a2.header);
  EXPECT_EQ(FindObjectEntry(3, {0, &b1}), &b1.header);
  // The automatic nodes have number 0 but no numeric ID 0 exists.
  EXPECT_EQ(FindObjectEntry(3, {0, nullptr}), nullptr);
  // A pointer ID of a numeric node matches nothing, nor a wrong type.
  EXPECT_EQ(FindObjectEntry(3, {0, &a1}), nullptr);
  EXPECT_EQ(FindObjectEntry(4, {0, &a2}), nullptr);

  EXPECT_EQ(FindTypeOfObject(&b1), 3);
  EXPECT_EQ(FindTypeOfObject(&a1), -1);  // numeric: no ID pointer
  EXPECT_EQ(FindTypeOfObject(nullptr), -1);
  EXPECT_EQ(CountObjectsOfType(3), 4);
  EXPECT_EQ(CountObjectsOfType(4), 1);
  EXPECT_EQ(CountObjectsOfType(5), 0);

  // The lists are read when asked, so objects added later are found.
  Node b3 = Numeric(5, 1);
  b2.header.next = &b3.header;
  EXPECT_EQ(CountObjectsOfType(5), 1);
}

int g_getterCalls = 0;
int Getter(VmState*, int attribute, void* out) {
  ++g_getterCalls;
  *static_cast<int*>(out) = attribute * 2;
  return 0;
}

TEST_F(ObjectRegistryTest, AttributeGettersOfNamedTypes) {
  std::uint32_t plain = 0, flagged = 0, noGetter = 0;
  ASSERT_EQ(AddObjectType(nullptr, "Plain", Getter, &plain, 0), 0);
  ASSERT_EQ(AddObjectType(nullptr, "Flagged", Getter, &flagged, 1), 0);
  ASSERT_EQ(AddObjectType(nullptr, "Bare", nullptr, &noGetter, 0), 0);
  g_getterCalls = 0;
  int out = 0;
  EXPECT_EQ(CallTypeAttrGetter(nullptr, plain, 21, &out), 0);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(g_getterCalls, 1);
  out = -1;
  EXPECT_EQ(CallTypeAttrGetter(nullptr, flagged, 21, &out), 0);  // answered without the getter
  EXPECT_EQ(out, -1);
  EXPECT_EQ(g_getterCalls, 1);
  EXPECT_EQ(CallTypeAttrGetter(nullptr, noGetter, 21, &out), ERR_WRONGUSAGE);
  EXPECT_EQ(CallTypeAttrGetter(nullptr, 3, 21, &out), ERR_WRONGUSAGE);
}

TEST_F(ObjectRegistryTest, OutOfMemoryTakesNoIdAndRegistersNothing) {
  // Fail the second allocation: the name copy.
  int countdown = 1;
  SetMemAllocFailHook([](std::size_t, void* user) { return (*static_cast<int*>(user))-- == 0; }, &countdown);
  std::uint32_t id = 0;
  EXPECT_EQ(AddObjectType(nullptr, "Lost", nullptr, &id, 0), ERR_MEM);
  SetMemAllocFailHook([](std::size_t, void*) { return true; }, nullptr);
  ObjectHeader* list = nullptr;
  EXPECT_EQ(RegisterObjectType(&list), ERR_MEM);
  EXPECT_EQ(RegisterCommandTable(nullptr, "lost"), ERR_MEM);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(CountObjectTypes(), 0);
  EXPECT_EQ(FirstCommandTable(), nullptr);
  ASSERT_EQ(AddObjectType(nullptr, "Kept", nullptr, &id, 0), 0);
  EXPECT_EQ(id, 59u);
}

TEST_F(ObjectRegistryTest, CommandTablesKeepTheirOrderAndAShortLibraryName) {
  static const VmCommandEntry tableA[] = {{"one", nullptr}, {nullptr, nullptr}};
  static const VmCommandEntry tableB[] = {{"two", nullptr}, {nullptr, nullptr}};
  const std::string longName(100, 'x');
  ASSERT_EQ(RegisterCommandTable(tableA, "string"), 0);
  ASSERT_EQ(RegisterCommandTable(tableB, longName.c_str()), 0);
  const CommandTableRecord* record = FirstCommandTable();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->table, tableA);
  EXPECT_STREQ(record->library, "string");
  record = record->next;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->table, tableB);
  EXPECT_EQ(std::string(record->library), longName.substr(0, 63));
  EXPECT_EQ(record->next, nullptr);
}

// Object IDs read from script arguments, the way a handler reads them.
ObjectID g_read;
int ReadIdHandler(VmState* state) {
  GetObjectIDArg(&g_read, state, 1);
  return 0;
}

class ObjectIdArgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = VmOpen();
    ASSERT_NE(state_, nullptr);
  }
  void TearDown() override { VmClose(state_); }

  // Calls the handler with one argument pushed by `push`; returns the
  // protected call's result.
  template <typename Push>
  int Call(Push push) {
    g_read = ObjectID{-99, nullptr};
    VmPushCClosure(state_, ReadIdHandler, 0);
    push(state_);
    return VmPCall(state_, 1, 0, 0);
  }

  VmState* state_ = nullptr;
};

TEST_F(ObjectIdArgTest, LightUserdataNumbersAndText) {
  int anchor = 0;
  EXPECT_EQ(Call([&](VmState* s) { VmPushLightUserdata(s, &anchor); }), 0);
  EXPECT_EQ(g_read, (ObjectID{0, &anchor}));
  EXPECT_EQ(Call([](VmState* s) { VmPushNumber(s, 7); }), 0);
  EXPECT_EQ(g_read, (ObjectID{7, nullptr}));
  EXPECT_EQ(Call([](VmState* s) { VmPushNumber(s, -3); }), 0);
  EXPECT_EQ(g_read, (ObjectID{-3, nullptr}));
  EXPECT_EQ(Call([](VmState* s) { VmPushString(s, "12"); }), 0);  // a numeric text is a number
  EXPECT_EQ(g_read, (ObjectID{12, nullptr}));
  EXPECT_EQ(Call([](VmState* s) { VmPushString(s, "x"); }), ERR_NUMEXPECTED);
}

TEST_F(ObjectIdArgTest, PushObjectListFillsTheTableFromZero) {
  Node n1 = Node{{9, 4, nullptr, nullptr, nullptr}, 0};
  Node n2 = Node{{9, 0, nullptr, nullptr, nullptr}, 0};
  n2.header.idPointer = &n2;
  Node other = Node{{8, 5, nullptr, nullptr, nullptr}, 0};
  n1.header.next = &other.header;
  other.header.next = &n2.header;
  ObjectHeader* list = &n1.header;
  ASSERT_EQ(RegisterObjectType(&list), 0);

  VmNewTable(state_);
  EXPECT_EQ(PushObjectList(state_, 9), 2);
  VmRawGetI(state_, -1, 0);
  EXPECT_EQ(VmType(state_, -1), VM_TNUMBER);
  EXPECT_EQ(VmToNumber(state_, -1), 4.0);
  VmRawGetI(state_, -2, 1);
  EXPECT_EQ(VmType(state_, -1), VM_TLIGHTUSERDATA);
  EXPECT_EQ(VmToUserdata(state_, -1), &n2);
  VmRawGetI(state_, -3, 2);
  EXPECT_EQ(VmType(state_, -1), VM_TNIL);
  VmSetTop(state_, 0);
  FreeObjectRegistry();
}

TEST_F(ObjectRegistryTest, RegistrationSweepsAllocationFailuresCleanly) {
  ObjectHeader* list = nullptr;
  EXPECT_GT(test::SweepAllocationFailures(
                [&] {
                  std::uint32_t id = 0;
                  int err = AddObjectType(&list, "Swept", nullptr, &id, 0);
                  if (err == 0) err = RegisterCommandTable(nullptr, "swept");
                  if (err != 0) {
                    EXPECT_EQ(FirstCommandTable(), nullptr);
                  }
                  FreeObjectRegistry();
                  return err;
                },
                {ERR_MEM}),
            1);
}

}  // namespace
}  // namespace qz
