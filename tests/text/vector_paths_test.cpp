// Paths through the vectorgraphics commands: the item encoding and its
// growth, the iterator (which must survive the path changing under it),
// copying and appending, the drawing settings and their errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "text/vector.h"

namespace qz {
namespace {

using test::CallCommand;
using test::CallNumber;
using test::CallText;
using test::Nil;

// Runs the commands through the VM and inspects the paths behind them. Results are read from stack
// index 1 up, and each helper that makes a call clears the stack first, so results must be read
// before the next call.
class VectorPathsTest : public test::LibraryTest {
 protected:
  void SetUp() override { OpenLibraries({&kVectorGraphicsLibrary}); }

  // A failed lookup is only recorded and may return null. Tests call this anew after each command
  // instead of keeping the pointer, since a command may move the items or replace the path.
  PathNode* Path(int number) {
    PathNode* path = nullptr;
    EXPECT_EQ(FindPath({number, nullptr}, &path), 0);
    return path;
  }

  // Calls `name` with `args` and an options table of integer fields.
  int CallWithTable(const char* name, const std::vector<double>& args,
                    const std::vector<std::pair<const char*, int>>& fields) {
    // The call needs the function below its arguments: the name is swapped for the global
    // function, then come the numbers, and the options table goes last. That table is the extra 1
    // in the argument count.
    VmSetTop(vm, 0);
    VmPushString(vm, name);
    VmGetTable(vm, VM_GLOBALSINDEX);
    for (double a : args) VmPushNumber(vm, a);
    VmNewTable(vm);
    for (auto [key, value] : fields) SetTableFieldInt(vm, key, value);
    return VmPCall(vm, static_cast<int>(args.size()) + 1, VM_MULTRET, 0);
  }

  // Keeps the iterator of path `number` in the global "it" (command calls
  // clear the stack).
  void Iterate(int number) {
    // The iterator is left at index 1, and storing it in a global keeps it alive when the next
    // command clears the stack. A later Iterate replaces it.
    ASSERT_EQ(CallCommand(vm, "pathitems", {double(number)}), 0);
    ASSERT_EQ(VmType(vm, 1), VM_TFUNCTION);
    VmPushString(vm, "it");
    VmPushValue(vm, 1);
    VmSetTable(vm, VM_GLOBALSINDEX);
  }

  // Calls the iterator: "nil" at the end, else the type and the asked keys
  // as "type k=v ...".
  std::string Next(const std::vector<const char*>& keys) {
    // Clearing the stack puts the returned item table at index 1, where it stays after the return
    // so that Field and Corners can read more of it. The iterator gets no arguments and so has to
    // keep its own position.
    VmSetTop(vm, 0);
    VmPushString(vm, "it");
    VmGetTable(vm, VM_GLOBALSINDEX);
    EXPECT_EQ(VmPCall(vm, 0, 1, 0), 0);
    if (VmType(vm, 1) == VM_TNIL) return "nil";
    std::string out = Field("type");
    for (const char* key : keys) out += std::string(" ") + key + "=" + Field(key);
    return out;
  }

  // Field `key` of the table at index 1 as text ("nil" when absent).
  std::string Field(const char* key) {
    VmPushString(vm, key);
    VmRawGet(vm, 1);
    // The text is copied into a std::string before the value is popped, because the VM's string
    // may not outlive its stack slot. Nil is tested first, as it has no text to convert.
    std::string text = VmType(vm, -1) == VM_TNIL ? "nil" : VmToString(vm, -1);
    VmSetTop(vm, -2);
    return text;
  }

  // The four corner levels of the Box table at index 1.
  std::string Corners() {
    VmPushString(vm, "round");
    VmRawGet(vm, 1);
    std::string got;
    // The levels are stored from index 0, not 1. Each is popped after reading so that the "round"
    // table is back on top for the next one.
    for (int i = 0; i < 4; ++i) {
      VmRawGetI(vm, -1, i);
      got += (i ? " " : "") + std::string(VmToString(vm, -1));
      VmSetTop(vm, -2);
    }
    VmSetTop(vm, -2);
    return got;
  }
};

TEST_F(VectorPathsTest, ItemsTakeTheirEncodedSizes) {
  ASSERT_EQ(CallCommand(vm, "startpath", {1.0}), 0);
  EXPECT_EQ(CallNumber(vm, "ispathempty", {1.0}), 1);
  // Each size is the growth of `end` for one command. A circle takes the same 56 bytes as an arc
  // although it is given fewer numbers.
  struct Case {
    const char* command;
    std::vector<test::Arg> args;
    std::uint32_t size;
  } cases[] = {
      {"moveto", {1.0, 2.0, 3.0}, 24},
      {"rellineto", {1.0, 2.0, 3.0}, 24},
      {"curveto", {1.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, 56},
      {"addarctopath", {1.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, 56},
      {"addcircletopath", {1.0, 1.0, 2.0, 3.0}, 56},
      {"addboxtopath", {1.0, 1.0, 2.0, 3.0, 4.0}, 52},
      {"startsubpath", {1.0}, 4},
      {"closepath", {1.0}, 4},
  };
  for (const Case& c : cases) {
    const std::uint32_t before = Path(1)->end;
    ASSERT_EQ(CallCommand(vm, c.command, c.args), 0) << c.command;
    EXPECT_EQ(Path(1)->end - before, c.size) << c.command;
    // Starts at 1 so that the check passes only if four zero bytes were really read. The
    // terminator lies at `end` and is not counted in it, so the buffer must always have room for
    // four bytes more.
    std::uint32_t terminator = 1;
    std::memcpy(&terminator, Path(1)->items + Path(1)->end, 4);
    EXPECT_EQ(terminator, 0u) << c.command;
  }
  EXPECT_EQ(CallNumber(vm, "ispathempty", {1.0}), 0);
  // Clearing removes the items but keeps the path, so its ID can still be asked about.
  ASSERT_EQ(CallCommand(vm, "clearpath", {1.0}), 0);
  EXPECT_EQ(CallNumber(vm, "ispathempty", {1.0}), 1);
}

TEST_F(VectorPathsTest, AGrownPathKeepsEveryItem) {
  ASSERT_EQ(CallCommand(vm, "startpath", {3.0}), 0);
  // 100 items of 24 bytes make 2400, enough to pass both bounds checked below. Quarters and halves
  // are exact in binary, so the values can be compared for equality.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(CallCommand(vm, "lineto", {3.0, i + 0.25, -i * 1.5}), 0);
  EXPECT_GT(Path(3)->end, 1024u);
  EXPECT_GE(Path(3)->capacity, 2048u);
  Iterate(3);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(Next({}), "LineTo") << i;
    // The item table is at index 1, so x lands at index 2 and y at index 3; the next call of Next
    // clears them.
    VmPushString(vm, "x");
    VmRawGet(vm, 1);
    VmPushString(vm, "y");
    VmRawGet(vm, 1);
    EXPECT_EQ(VmToNumber(vm, 2), i + 0.25) << i;
    EXPECT_EQ(VmToNumber(vm, 3), -i * 1.5) << i;
  }
  EXPECT_EQ(Next({}), "nil");
  // An iterator that has ended can be called again and keeps returning nil.
  EXPECT_EQ(Next({}), "nil");
}

TEST_F(VectorPathsTest, TheIteratorReportsEveryKindAndSurvivesChanges) {
  ASSERT_EQ(CallCommand(vm, "startpath", {2.0}), 0);
  // Relative items are reported as they were given, with rel=1, and are not turned into absolute
  // points.
  ASSERT_EQ(CallCommand(vm, "relmoveto", {2.0, 1.0, 2.0}), 0);
  ASSERT_EQ(CallCommand(vm, "relcurveto", {2.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}), 0);
  ASSERT_EQ(CallCommand(vm, "addarctopath", {2.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 0.0}), 0);
  // A round level above 100 is cut to 100, so 150 reads back as 100 for all four corners.
  ASSERT_EQ(CallWithTable("addboxtopath", {2, 1, 2, 3, 4}, {{"roundlevel", 150}}), 0);
  // A level for one corner overrides the common one: cornerb sets the second corner to 0 and the
  // others keep 20.
  ASSERT_EQ(CallWithTable("addboxtopath", {2, 1, 2, 3, 4}, {{"roundlevel", 20}, {"cornerb", 0}}), 0);
  ASSERT_EQ(CallCommand(vm, "startsubpath", {2.0}), 0);
  ASSERT_EQ(CallCommand(vm, "closepath", {2.0}), 0);
  // The path holds 24 + 56 + 56 + 52 + 52 + 4 + 4 = 248 bytes here. The 60 lines added midway
  // bring 1440 more.
  Iterate(2);
  EXPECT_EQ(Next({"rel", "x", "y"}), "MoveTo rel=1 x=1 y=2");
  EXPECT_EQ(Next({"rel", "x1", "y1", "x2", "y2", "x3", "y3"}), "CurveTo rel=1 x1=1 y1=2 x2=3 y2=4 x3=5 y3=6");
  EXPECT_EQ(Next({"xc", "yc", "ra", "rb", "start", "end", "clockwise"}),
            "Arc xc=1 yc=2 ra=3 rb=4 start=5 end=6 clockwise=0");
  EXPECT_EQ(Next({"x", "y", "width", "height"}), "Box x=1 y=2 width=3 height=4");
  EXPECT_EQ(Corners(), "100 100 100 100");
  EXPECT_EQ(Next({}), "Box");
  EXPECT_EQ(Corners(), "20 0 20 20");
  EXPECT_EQ(Next({}), "NewSubPath");
  // Growing the path under the iterator moves its buffer: the cursor
  // still finds the items after it, the new one included.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(CallCommand(vm, "lineto", {2.0, 7.0, 8.0}), 0);
  EXPECT_EQ(Next({}), "ClosePath");
  EXPECT_EQ(Next({"x", "y"}), "LineTo x=7 y=8");
}

TEST_F(VectorPathsTest, AnIteratorEndsWhenItsPathIsFreedOrCleared) {
  // The two changes end the iterator in different ways: after freepath the path can no longer be
  // found, while after clearpath it exists but is empty.
  for (const char* change : {"freepath", "clearpath"}) {
    ASSERT_EQ(CallCommand(vm, "startpath", {4.0}), 0);
    ASSERT_EQ(CallCommand(vm, "moveto", {4.0, 1.0, 2.0}), 0);
    ASSERT_EQ(CallCommand(vm, "lineto", {4.0, 3.0, 4.0}), 0);
    Iterate(4);
    // One item is read first, so the iterator already stands past the start when its path changes,
    // with a LineTo still to come.
    EXPECT_EQ(Next({"x"}), "MoveTo x=1");
    ASSERT_EQ(CallCommand(vm, change, {4.0}), 0);
    EXPECT_EQ(Next({}), "nil") << change;
    EXPECT_EQ(Next({}), "nil") << change;
  }
}

TEST_F(VectorPathsTest, CopyAppendAndTheirErrors) {
  ASSERT_EQ(CallCommand(vm, "startpath", {1.0}), 0);
  ASSERT_EQ(CallCommand(vm, "moveto", {1.0, 5.0, 6.0}), 0);
  // With nil for the ID the command makes one up and returns it as a light userdata. It must be
  // fetched before the next call clears the stack.
  ASSERT_EQ(CallCommand(vm, "startpath", {Nil{}}), 0);
  ASSERT_EQ(VmType(vm, 1), VM_TLIGHTUSERDATA);
  void* automatic = VmToUserdata(vm, 1);
  // A path can be neither appended to itself nor copied onto itself; both give the same error.
  EXPECT_EQ(CallText(vm, "appendpath", {1.0, 1.0}), "E1055");
  EXPECT_EQ(CallText(vm, "copypath", {1.0, 1.0}), "E1055");
  // The argument order differs: copypath names the source first, appendpath the target. So path 1
  // grows to 24 + 24 = 48 bytes and path 9 stays at 24.
  ASSERT_EQ(CallCommand(vm, "copypath", {1.0, 9.0}), 0);
  ASSERT_EQ(CallCommand(vm, "appendpath", {1.0, 9.0}), 0);
  EXPECT_EQ(Path(1)->end, 48u);
  EXPECT_EQ(Path(9)->end, 24u);
  EXPECT_EQ(std::memcmp(Path(1)->items, Path(9)->items, 24), 0);
  EXPECT_EQ(std::memcmp(Path(1)->items + 24, Path(9)->items, 28), 0);  // the item and the terminator
  PathNode* found = nullptr;
  EXPECT_EQ(FindPath({0, automatic}, &found), 0);
  // The address of a local variable was never handed out as an ID, so the lookup has to fail with
  // an error code.
  EXPECT_EQ(FindPath({0, &found}, &found), ERR_FINDARRAY);

  // StartPath on an ID in use makes it anew.
  ASSERT_EQ(CallCommand(vm, "startpath", {1.0}), 0);
  EXPECT_EQ(CallNumber(vm, "ispathempty", {1.0}), 1);

  EXPECT_EQ(CallText(vm, "freepath", {7.0}), "E1393");
  // The error detail carries the ID that was not found.
  EXPECT_STREQ(GetErrorDetail(), "7");
  EXPECT_EQ(CallText(vm, "freepath", {9.0}), "");
  EXPECT_EQ(CallText(vm, "freepath", {9.0}), "E1393");
}

// The settings are shared by the library, so the order matters: the miter limit set here is the
// one path 5 takes up further down.
TEST_F(VectorPathsTest, SettingsAreReadBackAsStored) {
  // With no dash set, the answer is the single value -1 instead of an offset and a table.
  EXPECT_EQ(CallText(vm, "getdash", {}), "-1");
  EXPECT_EQ(CallText(vm, "setdash", {2.0, 5.0, 3.0}), "");
  ASSERT_EQ(CallCommand(vm, "getdash", {}), 0);
  // The offset comes back first and the segments as a table counted from 0. The three reads push
  // to indexes 3, 4 and 5, and the nil at 5 shows that there are just two segments.
  ASSERT_EQ(VmGetTop(vm), 2);
  EXPECT_EQ(VmToNumber(vm, 1), 2);
  VmRawGetI(vm, 2, 0);
  VmRawGetI(vm, 2, 1);
  VmRawGetI(vm, 2, 2);
  EXPECT_EQ(VmToNumber(vm, 3), 5);
  EXPECT_EQ(VmToNumber(vm, 4), 3);
  EXPECT_EQ(VmType(vm, 5), VM_TNIL);
  // A segment of -1 turns dashing off again, while an offset with no segment at all is an error.
  EXPECT_EQ(CallText(vm, "setdash", {0.0, -1.0}), "");
  EXPECT_EQ(CallText(vm, "getdash", {}), "-1");
  EXPECT_EQ(CallText(vm, "setdash", {1.0}), "E1014");

  // The join is cut to a whole number, 1.7 to 1. The miter limit 0.5 and the fill rule 7 are
  // stored as given, with no range check.
  EXPECT_EQ(CallText(vm, "setlinejoin", {1.7}), "");
  EXPECT_EQ(CallText(vm, "getlinejoin", {}), "1");
  EXPECT_EQ(CallText(vm, "setmiterlimit", {0.5}), "");
  EXPECT_EQ(CallText(vm, "getmiterlimit", {}), "0.5");
  EXPECT_EQ(CallText(vm, "setfillrule", {7.0}), "");
  EXPECT_EQ(CallText(vm, "getfillrule", {}), "7");

  // A path keeps the settings of its start.
  ASSERT_EQ(CallCommand(vm, "startpath", {5.0}), 0);
  // The cap is changed after the start, so path 5 still has CAPBUTT, but the miter limit was set
  // before and is taken up.
  ASSERT_EQ(CallCommand(vm, "setlinecap", {1.0}), 0);
  EXPECT_EQ(CallText(vm, "getlinecap", {}), "1");
  EXPECT_EQ(Path(5)->style->cap, CAPBUTT);
  EXPECT_EQ(Path(5)->style->miterLimit, 0.5);
  // The copy takes its settings from path 5, not from the current ones, or its cap would be 1.
  ASSERT_EQ(CallCommand(vm, "copypath", {5.0, 6.0}), 0);
  EXPECT_EQ(Path(6)->style->cap, CAPBUTT);
}

}  // namespace
}  // namespace qz
