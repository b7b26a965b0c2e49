// The system library's table and value commands: list lengths, sorting
// with and without an order function (and with one that lies), callbacks
// that end a walk, copies of tables that hold themselves, and the value
// checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/error_codes.h"
#include "libs/script_fixture.h"
#include "libs/system/system.h"
#include "runtime/runtime_lists.h"

namespace qz {
namespace {

// Each test starts with the system library opened. Both helpers empty the VM stack first, so a
// test must not keep values on it across a call to Table or List.
class SystemTablesTest : public test::ScriptTest {
 protected:
  void SetUp() override { OpenLibraries({&kSystemLibrary}); }

  // Global `name` as a table of the values on the stack from `first` on,
  // stored at indices `keys` (pops them).
  void Table(const char* name, std::initializer_list<test::ScriptArg> values,
             std::initializer_list<int> keys) {
    // The stack has to be empty here: the new table then sits at index 1, which the raw stores
    // below address absolutely.
    VmSetTop(vm, 0);
    VmNewTable(vm);
    // Keys are walked in step with the values and their number is not checked, so `keys` needs at
    // least as many entries as `values`. Leaving out an index makes a gap, as {0, 1, 3} does.
    auto key = keys.begin();
    for (const test::ScriptArg& v : values) {
      Push(vm, v);
      VmRawSetI(vm, 1, *key++);
    }
    SetGlobal(name);
  }
  // Global `name`'s elements from 0 up to the first nil, as text.
  std::string List(const char* name) {
    VmSetTop(vm, 0);
    VmPushString(vm, name);
    VmGetTable(vm, VM_GLOBALSINDEX);
    std::string out;
    for (int i = 0;; ++i) {
      VmRawGetI(vm, 1, i);
      if (VmType(vm, -1) == VM_TNIL) break;
      std::string item = VmType(vm, -1) == VM_TSTRING   ? "'" + std::string(VmToString(vm, -1)) + "'"
                         : VmType(vm, -1) == VM_TNUMBER ? std::string(VmToString(vm, -1))
                                                        : VmTypeName(vm, VmType(vm, -1));
      out += (i ? " " : "") + item;
      // Drops the element just read, so the table stays at index 1 and the stack does not grow
      // with the list.
      VmSetTop(vm, 1);
    }
    return out;
  }
};

// The fixture does not reset this, so a test sets it to 0 before relying on the count or on
// SecondKey.
int g_calls = 0;
int g_nesting = 0;

// Answers 1 when the first argument is the larger, which makes Sort deliver descending order. It
// also records the nesting level seen from inside the callback.
int Greater(VmState* state) {
  ++g_calls;
  g_nesting = GetRuntimeAttributes().callbackNesting;
  VmPushNumber(state, VmToNumber(state, 1) > VmToNumber(state, 2) ? 1 : 0);
  return 1;
}
// Claims that either of two elements comes before the other, so no order can satisfy it. As a walk
// callback it is simply one that answers at its first call.
int AlwaysBefore(VmState* state) {
  VmPushNumber(state, 1);
  return 1;
}
int Fails(VmState* state) { VmRaiseError(state, ERR_ERRORCALLED); }
// Answers the key at the second call, nil before.
int SecondKey(VmState* state) {
  // The count rises before the test: the first call sees 1 and returns no results, the second sees
  // 2 and returns its first argument.
  if (++g_calls < 2) return 0;
  VmPushValue(state, 1);
  return 1;
}

TEST_F(SystemTablesTest, ListsCountFromZeroUpToTheFirstNil) {
  // Index 2 is left empty: the list has two elements, while the table holds three.
  Table("t", {1.0, 2.0, 4.0}, {0, 1, 3});
  EXPECT_EQ(Text("ListItems", {test::Global{"t"}}), "2");
  EXPECT_EQ(Text("TableItems", {test::Global{"t"}}), "3");
  EXPECT_EQ(Text("Unpack", {test::Global{"t"}}), "1 2");
  // Inserting at 0 moves 1 and 2 up to indices 1 and 2. That fills the gap, so the 4 at index 3
  // now belongs to the list.
  ASSERT_EQ(Call("InsertItem", {test::Global{"t"}, 9.0, 0.0}), 0);
  EXPECT_EQ(List("t"), "9 1 2 4");
  ASSERT_EQ(Call("InsertItem", {test::Global{"t"}, 7.0}), 0);
  EXPECT_EQ(List("t"), "9 1 2 4 7");
  EXPECT_EQ(Text("RemoveItem", {test::Global{"t"}, 1.0}), "1");
  // A position past the end takes the last element, here the 7.
  EXPECT_EQ(Text("RemoveItem", {test::Global{"t"}, 99.0}), "7");
  EXPECT_EQ(List("t"), "9 2 4");
  Table("e", {}, {});
  // No result at all reads as "", unlike the empty string that Concat returns below, which reads
  // as ''.
  EXPECT_EQ(Text("RemoveItem", {test::Global{"e"}}), "");
  EXPECT_EQ(Text("IsTableEmpty", {test::Global{"e"}}), "1");
  EXPECT_EQ(Text("Concat", {test::Global{"e"}}), "''");
  // Joining starts at index 1, so the 9 at index 0 is left out.
  EXPECT_EQ(Text("Concat", {test::Global{"t"}, std::string(", "), 1.0}), "'2, 4'");
  Table("bad", {std::string("a"), test::Global{"e"}}, {0, 1});
  EXPECT_EQ(Text("Concat", {test::Global{"bad"}}), "E1197");
  EXPECT_EQ(Text("ListItems", {1.0}), "E1140");
}

TEST_F(SystemTablesTest, SortWithoutAnOrderFunction) {
  // Only 3 and 1 are sorted. The 0 behind the empty string keeps its place although it is smaller
  // than both.
  Table("t", {3.0, 1.0, std::string(""), 0.0}, {0, 1, 2, 3});
  ASSERT_EQ(Call("Sort", {test::Global{"t"}}), 0);
  EXPECT_EQ(List("t"), "1 3 '' 0");  // the empty string ends the list
  Table("s", {std::string("pear"), std::string("apple"), std::string("fig")}, {0, 1, 2});
  ASSERT_EQ(Call("Sort", {test::Global{"s"}}), 0);
  EXPECT_EQ(List("s"), "'apple' 'fig' 'pear'");
  Table("mixed", {3.0, std::string("a")}, {0, 1});
  EXPECT_EQ(Call("Sort", {test::Global{"mixed"}}), ERR_NUMSTRCMP);
  Table("e", {}, {});
  Table("other", {test::Global{"e"}, 1.0}, {0, 1});
  EXPECT_EQ(Call("Sort", {test::Global{"other"}}), ERR_WRONGOP);

  std::mt19937 random(99);
  std::uniform_real_distribution<double> any(-1e6, 1e6);
  std::vector<double> values(100000);
  VmSetTop(vm, 0);
  VmNewTable(vm);
  for (int i = 0; i < static_cast<int>(values.size()); ++i) {
    // Every seventh value is a whole number from -1000 to 999. About 14,286 of them share 2000
    // possible values, so repeats are certain.
    values[i] = i % 7 == 0 ? std::floor(any(random) / 1000) : any(random);  // with repeats
    VmPushNumber(vm, values[i]);
    VmRawSetI(vm, 1, i);
  }
  SetGlobal("big");
  ASSERT_EQ(Call("Sort", {test::Global{"big"}}), 0);
  std::sort(values.begin(), values.end());
  VmSetTop(vm, 0);
  VmPushString(vm, "big");
  VmGetTable(vm, VM_GLOBALSINDEX);
  for (int i = 0; i < static_cast<int>(values.size()); ++i) {
    VmRawGetI(vm, 1, i);
    // Exact comparison is right here because sorting moves numbers without computing new ones. The
    // assertion stops at the first difference instead of reporting thousands.
    ASSERT_EQ(VmToNumber(vm, -1), values[i]) << i;
    VmSetTop(vm, 1);
  }
}

TEST_F(SystemTablesTest, SortWithAnOrderFunction) {
  Table("t", {5.0, 1.0, 4.0, 2.0, 3.0, 9.0, 0.0}, {0, 1, 2, 3, 4, 5, 6});
  g_calls = 0;
  ASSERT_EQ(Call("Sort", {test::Global{"t"}, Greater}), 0);
  // The number 0 is an ordinary element and gets sorted; unlike the empty string, it does not end
  // the list.
  EXPECT_EQ(List("t"), "9 5 4 3 2 1 0");
  EXPECT_GT(g_calls, 0);
  EXPECT_EQ(g_nesting, 1);
  EXPECT_EQ(GetRuntimeAttributes().callbackNesting, 0);
  // A function that puts everything first sends a cursor past the list.
  for (int n : {4, 10, 50}) {
    VmSetTop(vm, 0);
    VmNewTable(vm);
    for (int i = 0; i < n; ++i) {
      VmPushNumber(vm, i);
      VmRawSetI(vm, 1, i);
    }
    SetGlobal("u");
    EXPECT_EQ(Call("Sort", {test::Global{"u"}, AlwaysBefore}), ERR_SORTFUNC) << n;
  }
  EXPECT_EQ(Call("Sort", {test::Global{"t"}, Fails}), ERR_ERRORCALLED);
  // The nesting count must return to 0 even when the callback leaves by raising an error.
  EXPECT_EQ(GetRuntimeAttributes().callbackNesting, 0);
  EXPECT_EQ(Call("Sort", {test::Global{"t"}, 1.0}), ERR_FUNCEXPECTED);
}

TEST_F(SystemTablesTest, WalksStopAtTheFirstAnswer) {
  Table("t", {10.0, 20.0, 30.0}, {0, 1, 2});
  g_calls = 0;
  // The first call gives no answer, so the walk goes on. The second answers its key, 1, and that
  // becomes the result.
  EXPECT_EQ(Text("ForEachI", {test::Global{"t"}, SecondKey}), "1");
  g_calls = 0;
  // This 1 is the callback's own number, given at index 0, not a key.
  EXPECT_EQ(Text("ForEachI", {test::Global{"t"}, AlwaysBefore}), "1");
  EXPECT_EQ(Text("ForEach", {test::Global{"t"}, Fails}), "E" + std::to_string(ERR_ERRORCALLED));
  g_calls = 0;
  // Checks that there is one result after two calls, not which key it is, so the test does not
  // depend on the order ForEach visits keys in.
  EXPECT_EQ(Call("ForEach", {test::Global{"t"}, SecondKey, std::string("user")}), 0);
  EXPECT_EQ(VmGetTop(vm), 1);
  EXPECT_EQ(g_calls, 2);
  g_calls = 0;
  Table("e", {}, {});
  EXPECT_EQ(Text("ForEach", {test::Global{"e"}, SecondKey}), "");
  EXPECT_EQ(g_calls, 0);
  // IPairs steps from the index it is given: t[0] is never visited.
  EXPECT_EQ(Text("IPairs", {test::Global{"t"}, 0.0}), "1 20");
  // The next index would be 3, which is nil, so nothing is returned.
  EXPECT_EQ(Text("IPairs", {test::Global{"t"}, 2.0}), "");
  // The last 32-bit index (or a number beyond it) has no next element.
  EXPECT_EQ(Text("IPairs", {test::Global{"t"}, 2147483647.0}), "");
  EXPECT_EQ(Text("IPairs", {test::Global{"t"}, 1e308}), "");
  EXPECT_EQ(Text("IPairs", {test::Global{"t"}}), "function table 0");  // the global "ipairs": IPairs itself
  EXPECT_EQ(Text("NextItem", {test::Global{"e"}}), "nil");
}

TEST_F(SystemTablesTest, CopiesAreDeepAndEndOnTablesThatHoldThemselves) {
  VmSetTop(vm, 0);
  VmNewTable(vm);  // t
  VmNewTable(vm);  // inner
  VmPushString(vm, "x");
  VmRawSetI(vm, 2, 0);
  VmRawSetI(vm, 1, 0);  // t[0] = inner
  // Storing pops the value, so a second reference is pushed; the table itself stays at index 1 for
  // SetGlobal.
  VmPushValue(vm, 1);
  VmRawSetI(vm, 1, 1);  // t[1] = t
  SetGlobal("t");
  ASSERT_EQ(Call("CopyTable", {test::Global{"t"}}), 0);
  VmPushString(vm, "t");
  VmGetTable(vm, VM_GLOBALSINDEX);  // 2: the original
  VmRawGetI(vm, 1, 0);              // 3: copy[0]
  VmRawGetI(vm, 2, 0);              // 4: t[0]
  EXPECT_FALSE(VmRawEqual(vm, 3, 4));
  VmRawGetI(vm, 3, 0);
  EXPECT_STREQ(VmToString(vm, -1), "x");
  VmRawGetI(vm, 1, 1);  // copy[1]: the table that was being copied
  // The copy's self-reference leads to the original, not to the copy.
  EXPECT_TRUE(VmRawEqual(vm, -1, 2));
  // The extra argument 1 asks for a shallow copy. The result is again at index 1, so the same
  // fixed indices apply.
  ASSERT_EQ(Call("CopyTable", {test::Global{"t"}, 1.0}), 0);
  VmPushString(vm, "t");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmRawGetI(vm, 1, 0);
  VmRawGetI(vm, 2, 0);
  EXPECT_TRUE(VmRawEqual(vm, 3, 4));  // shallow: the same inner table
}

TEST_F(SystemTablesTest, ValuesKeysAndMetatables) {
  VmSetTop(vm, 0);
  VmNewTable(vm);
  VmPushString(vm, "key");
  VmPushNumber(vm, 1);
  VmRawSet(vm, 1);
  SetGlobal("t");
  // "Key" finds the entry stored as "key".
  EXPECT_EQ(Text("HaveItem", {test::Global{"t"}, std::string("Key")}), "1");
  EXPECT_EQ(Text("HaveItem", {test::Global{"t"}, std::string("other")}), "0");
  // A table is refused as a condition. The empty string and nil select the last value, and -1
  // selects the first.
  EXPECT_EQ(Text("IIf", {test::Global{"t"}, 1.0, 2.0}), "E1019");
  EXPECT_EQ(Text("IIf", {std::string(""), 1.0, 2.0}), "2");
  EXPECT_EQ(Text("IIf", {-1.0, 1.0, 2.0}), "1");
  EXPECT_EQ(Text("IIf", {test::Nil{}, 1.0, 2.0}), "2");
  VmPushBoolean(vm, 1);
  SetGlobal("yes");
  EXPECT_EQ(Text("GetType", {test::Global{"yes"}}), "-1");
  EXPECT_EQ(Text("GetType", {test::Global{"t"}}), "4");
  EXPECT_EQ(Text("GetType", {static_cast<void*>(this)}), "9");
  EXPECT_EQ(Text("GetType", {test::Nil{}}), "0");
  EXPECT_EQ(Text("IsNil", {test::Nil{}}), "1");

  EXPECT_EQ(Text("SetMetaTable", {test::Global{"t"}, 5.0}), "E1237");
  // The refused call above has left the table without a metatable.
  EXPECT_EQ(Text("GetMetaTable", {test::Global{"t"}}), "nil");
  VmNewTable(vm);
  VmPushString(vm, "__metatable");
  VmPushString(vm, "locked");
  VmRawSet(vm, -3);
  SetGlobal("mt");
  EXPECT_EQ(Text("SetMetaTable", {test::Global{"t"}, test::Global{"mt"}}), "table");
  // The `__metatable` field is returned in place of the metatable, and its presence also makes the
  // next attempt to remove the metatable fail.
  EXPECT_EQ(Text("GetMetaTable", {test::Global{"t"}}), "'locked'");
  EXPECT_EQ(Text("SetMetaTable", {test::Global{"t"}, test::Nil{}}), "E1238");
  EXPECT_EQ(Text("RawGet", {test::Global{"t"}, std::string("key")}), "1");
  EXPECT_EQ(Text("RawEqual", {test::Global{"t"}, test::Global{"t"}}), "1");
  // The figures vary from run to run, so only the space between two results is checked.
  EXPECT_EQ(Text("GCInfo", {}).find(' ') != std::string::npos, true);
  EXPECT_EQ(Text("CollectGarbage", {}), "");
}

}  // namespace
}  // namespace qz
