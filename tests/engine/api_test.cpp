// The native call interface and the auxiliary library.
#include <cstring>
#include <string>

#include "engine_fixture.h"

namespace qz::test {
namespace {

using ApiTest = EngineTest;

TEST_F(ApiTest, IndexAboveTopReadsNoValue) {
  VmPushNumber(L, 1);
  EXPECT_EQ(VmType(L, VmGetTop(L) + 1), VM_TNONE);
  EXPECT_EQ(VmToNumber(L, 2), 0);
  EXPECT_EQ(VmToString(L, 2), nullptr);
  EXPECT_STREQ(VmTypeName(L, VM_TNONE), "no value");
  EXPECT_TRUE(VmIsNumber(L, 1));
  // Nil passes for a number and a number for a string, so these tests ask whether a value can be
  // read as the type, not whether it has it.
  VmPushNil(L);
  EXPECT_TRUE(VmIsNumber(L, 2));
  EXPECT_TRUE(VmIsString(L, 1));
  // A negative argument counts from the top: -1 keeps the stack as it is, and -2, used further
  // down, drops one value.
  VmSetTop(L, -1);
  EXPECT_EQ(VmGetTop(L), 2);
  VmSetTop(L, 0);
  EXPECT_EQ(VmGetTop(L), 0);
}

// The 21st push is one more than a native frame holds without VmCheckStack. The error comes from
// that push, since the function itself would return 0.
int PushTwentyOne(VmState* s) {
  for (int i = 0; i < 21; i++) VmPushNumber(s, i);
  return 0;
}
// Asks for 101 slots: 100 for the loop and one for the answer of the second check, which is the
// only value returned.
int PushWithRoom(VmState* s) {
  if (!VmCheckStack(s, 101)) return ERR_STACK;
  for (int i = 0; i < 100; i++) VmPushNumber(s, i);
  VmPushNumber(s, VmCheckStack(s, 2049));
  return 1;
}

TEST_F(ApiTest, NativeFrameHasTwentySlots) {
  VmPushCClosure(L, PushTwentyOne, 0);
  EXPECT_EQ(VmPCall(L, 0, 0, 0), ERR_STACK);
  EXPECT_EQ(VmGetTop(L), 0);
  VmPushCClosure(L, PushWithRoom, 0);
  ASSERT_EQ(VmPCall(L, 0, 1, 0), 0);
  EXPECT_EQ(VmToNumber(L, -1), 0);  // VmCheckStack(2049) refused
}

// The caller passes two arguments, so index 5 is absent. An absent argument raises, while a nil
// one reads as 0 (see ReaderCases).
int RaiseNumExpected(VmState* s) {
  VmCheckNumber(s, 5);
  return 0;
}

TEST_F(ApiTest, PCallOfRaisingFunctionLeavesStackBelowIt) {
  VmPushString(L, "keep");
  VmPushCClosure(L, RaiseNumExpected, 0);
  VmPushNumber(L, 1);
  VmPushNumber(L, 2);
  // On failure the function and both arguments are gone and the three requested results are not
  // filled in with nils, so only "keep" remains.
  EXPECT_EQ(VmPCall(L, 2, 3, 0), ERR_NUMEXPECTED);
  EXPECT_EQ(VmGetTop(L), 1);
  EXPECT_STREQ(VmToString(L, 1), "keep");
  EXPECT_EQ(Reported().argIndex, 5);
  // The stack checks work again after the caught error.
  VmPushCClosure(L, PushTwentyOne, 0);
  EXPECT_EQ(VmPCall(L, 0, 0, 0), ERR_STACK);
}

// A native's return value has two readings: 2 is the number of results on top of the stack, while
// 1003 comes back from VmPCall as an error code with nothing left behind.
int ReturnsCode(VmState*) { return 1003; }
int ReturnsTwo(VmState* s) {
  VmPushNumber(s, 7);
  VmPushNumber(s, 8);
  return 2;
}

TEST_F(ApiTest, PCallOfFailingNativeReturnsItsCode) {
  VmPushCClosure(L, ReturnsCode, 0);
  EXPECT_EQ(VmPCall(L, 0, 1, 0), 1003);
  EXPECT_EQ(VmGetTop(L), 0);
  VmPushCClosure(L, ReturnsTwo, 0);
  EXPECT_EQ(VmPCall(L, 0, VM_MULTRET, 0), 0);
  EXPECT_EQ(VmGetTop(L), 2);
  EXPECT_EQ(VmToNumber(L, 2), 8);
}

TEST_F(ApiTest, RegisterFunctionsLowerCasesAndCutsNames) {
  std::string longName(200, 'A');
  // The list ends at the null name. A row with a name but no function is passed over and does not
  // end it, so the row after it is still registered.
  VmCommandEntry rows[] = {{"DisplayBrush", ReturnsTwo},
                           {"Skipped", nullptr},
                           {longName.c_str(), ReturnsCode},
                           {nullptr, nullptr}};
  // The 1 goes with the one library table left on the stack, not with the two functions
  // registered. A list without functions gives 0 and leaves nothing.
  EXPECT_EQ(VmRegisterFunctions(L, "mylib", rows, 0), 1);
  EXPECT_EQ(VmGetTop(L), 1);
  VmPushString(L, "mylib");
  VmRawGet(L, VM_GLOBALSINDEX);
  ASSERT_EQ(VmType(L, -1), VM_TTABLE);
  VmPushString(L, "displaybrush");
  VmRawGet(L, -2);
  EXPECT_EQ(VmToCFunction(L, -1), ReturnsTwo);
  VmSetTop(L, -2);
  // The 200 letters were cut to 127 and lower-cased, so the function is found under exactly 127
  // times 'a'.
  VmPushString(L, std::string(127, 'a').c_str());
  VmRawGet(L, -2);
  EXPECT_EQ(VmToCFunction(L, -1), ReturnsCode);
  VmSetTop(L, -2);
  VmPushString(L, "skipped");
  VmRawGet(L, -2);
  EXPECT_EQ(VmType(L, -1), VM_TNIL);
  VmSetTop(L, 0);
  VmCommandEntry none[] = {{"Nothing", nullptr}, {nullptr, nullptr}};
  EXPECT_EQ(VmRegisterFunctions(L, "other", none, 0), 0);
  EXPECT_EQ(VmGetTop(L), 0);
}

int ReadUpvalue(VmState* s) {
  VmPushValue(s, VmUpvalueIndex(1));
  return 1;
}

TEST_F(ApiTest, RegisteredClosuresCarryUpvalues) {
  VmCommandEntry rows[] = {{"Up", ReadUpvalue}, {nullptr, nullptr}};
  VmNewTable(L);
  VmPushNumber(L, 42);
  // With no library name the functions go into the table lying below the upvalues. The one
  // upvalue, 42, is taken off the stack, which leaves the table at index 1.
  VmRegisterFunctions(L, nullptr, rows, 1);
  EXPECT_EQ(VmGetTop(L), 1);
  VmPushString(L, "up");
  VmRawGet(L, 1);
  ASSERT_EQ(VmPCall(L, 0, 1, 0), 0);
  EXPECT_EQ(VmToNumber(L, -1), 42);
}

TEST_F(ApiTest, ConstantsAndPlatformConstants) {
  VmConstantEntry rows[] = {
      {"MyConst", nullptr, 12}, {"MyText", "abc", 0}, {"QZ_LINUX", nullptr, 1}, {nullptr, nullptr, 0}};
  // The last argument tells built-in constants (0) from user ones (1); VmClearUserConstants below
  // removes "U", which was registered with 1. Lookups ignore case.
  VmRegisterConstants(L, rows, 0);
  const char* s = nullptr;
  double n = 0;
  EXPECT_EQ(VmFindConstant(L, "MYCONST", &s, &n), 1);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(VmFindConstant(L, "mytext", &s, &n), 1);
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(VmFindConstant(L, "missing", &s, &n), 0);
  EXPECT_TRUE(VmIsPlatformConstant("qz_linux"));
  EXPECT_FALSE(VmIsPlatformConstant("qz_beos"));
  // QZ_LINUX was registered like the other rows, yet this call removes it, because its name is one
  // that VmIsPlatformConstant knows.
  VmDropPlatformConstants(L);
  EXPECT_EQ(VmFindConstant(L, "QZ_LINUX", &s, &n), 0);
  VmConstantEntry user[] = {{"U", nullptr, 3}, {nullptr, nullptr, 0}};
  VmRegisterConstants(L, user, 1);
  EXPECT_EQ(VmFindConstant(L, "u", &s, &n), 1);
  VmClearUserConstants(L);
  EXPECT_EQ(VmFindConstant(L, "u", &s, &n), 0);
  EXPECT_EQ(VmGetTop(L), 0);
}

int ReaderCases(VmState* s) {
  // 1: nil, 2: "3", 3: 4.5, 4: table
  VmPushNumber(s, VmCheckNumber(s, 1));
  VmPushNumber(s, VmCheckNumber(s, 2));
  // The default stands in only for an absent argument: the nil at 1 gives 0, not 99.
  VmPushNumber(s, VmOptNumber(s, 1, 99));
  // Index 9 has to lie above the top to count as absent. Here the top is 7 (four arguments and
  // three pushed results), so two more pushes before this line would change what it reads.
  VmPushNumber(s, VmOptNumber(s, 9, 99));
  // Must come before VmCheckString, which turns slot 3 into the string "4.5". The fraction is cut
  // off, giving 4.
  VmPushNumber(s, VmCheckInt(s, 3));
  std::size_t len = 0;
  VmPushString(s, VmCheckString(s, 3, &len));
  VmPushNumber(s, VmType(s, 3));  // converted in place
  int code = 0;
  // Reports the table through code instead of raising, so the function goes on and can return the
  // code as its eighth result.
  VmTryNumber(s, 4, &code);
  VmPushNumber(s, code);
  return 8;
}

TEST_F(ApiTest, ArgumentReaders) {
  VmPushCClosure(L, ReaderCases, 0);
  VmPushNil(L);
  VmPushString(L, "3");
  VmPushNumber(L, 4.5);
  VmNewTable(L);
  ASSERT_EQ(VmPCall(L, 4, VM_MULTRET, 0), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0);
  EXPECT_EQ(VmToNumber(L, 2), 3);
  EXPECT_EQ(VmToNumber(L, 3), 0);
  EXPECT_EQ(VmToNumber(L, 4), 99);
  EXPECT_EQ(VmToNumber(L, 5), 4);
  EXPECT_STREQ(VmToString(L, 6), "4.5");
  EXPECT_EQ(VmToNumber(L, 7), VM_TSTRING);
  EXPECT_EQ(VmToNumber(L, 8), ERR_NUMCALLBACK);
}

// The table passed in is empty, so the field is missing; the error then carries the field's name
// as its detail.
int FieldFail(VmState* s) {
  VmCheckFieldString(s, 1, nullptr, "title");
  return 0;
}
int TypeFail(VmState* s) {
  VmCheckType(s, 2, VM_TUSERDATA);
  return 0;
}

TEST_F(ApiTest, ReaderErrorsCarryPositionOrField) {
  VmPushCClosure(L, FieldFail, 0);
  VmNewTable(L);
  EXPECT_EQ(VmPCall(L, 1, 0, 0), ERR_STRTABLEARG);
  EXPECT_EQ(Reported().detail, "title");
  VmPushCClosure(L, TypeFail, 0);
  VmPushNumber(L, 1);
  VmPushNumber(L, 2);
  EXPECT_EQ(VmPCall(L, 2, 0, 0), ERR_UDEXPECTED);
  EXPECT_EQ(Reported().argIndex, 2);
}

TEST_F(ApiTest, LabelsAndLabelRefs) {
  VmSetLabel(L, "Start", 17);
  EXPECT_EQ(VmGetLabel(L, "start"), 17);
  EXPECT_EQ(VmGetLabel(L, "nothere"), -1);
  // The results 0 and 1 are positions counted from zero in the order of the calls, not the numbers
  // passed in.
  EXPECT_EQ(VmAddLabelRef(L, "A", 1), 0);
  EXPECT_EQ(VmAddLabelRef(L, "B", 2), 1);
  EXPECT_EQ(VmGetTop(L), 0);
}

TEST_F(ApiTest, ReferencesReuseFreedSlots) {
  VmNewTable(L);
  VmPushString(L, "a");
  // References in a fresh table begin at 3. Slot 3 is handed out again once freed, before a new
  // slot 5 would be opened.
  EXPECT_EQ(VmRef(L, 1), 3);
  VmPushString(L, "b");
  EXPECT_EQ(VmRef(L, 1), 4);
  VmUnref(L, 1, 3);
  VmPushString(L, "c");
  EXPECT_EQ(VmRef(L, 1), 3);
  // Nil gets the fixed reference -1 and takes up no slot, so the length stays 4, but it is still
  // popped.
  VmPushNil(L);
  EXPECT_EQ(VmRef(L, 1), -1);
  EXPECT_EQ(VmGetTop(L), 1);
  EXPECT_EQ(VmGetN(L, 1), 4);
}

TEST_F(ApiTest, RegistryAndNamedMetatables) {
  int x = 0;
  VmSetRegistryPointer(L, "applet", &x);
  VmSetRegistryString(L, "script", "main");
  VmSetRegistryNumber(L, "beginline", 3);
  EXPECT_EQ(VmGetRegistryPointer(L, "applet"), &x);
  EXPECT_STREQ(VmGetRegistryString(L, "script"), "main");
  EXPECT_EQ(VmGetRegistryNumber(L, "beginline"), 3);
  EXPECT_EQ(VmGetRegistryPointer(L, "none"), nullptr);
  // Gives 1 when the name is new and 0 when it is already registered. Either way the stack is
  // cleared afterwards, so that the userdata lands at index 1.
  EXPECT_EQ(VmNewMetatable(L, "brush"), 1);
  VmSetTop(L, 0);
  EXPECT_EQ(VmNewMetatable(L, "brush"), 0);
  VmSetTop(L, 0);
  void* ud = VmNewUserdata(L, 8);
  VmGetNamedMetatable(L, "brush");
  VmSetMetatable(L, 1);
  EXPECT_EQ(VmTestUserdata(L, 1, "brush"), ud);
  // A userdata of another kind gives null without raising, and the test leaves nothing on the
  // stack.
  EXPECT_EQ(VmTestUserdata(L, 1, "sprite"), nullptr);
  EXPECT_EQ(VmGetTop(L), 1);
}

TEST_F(ApiTest, StringBufferJoinsPieces) {
  VmStringBuffer b;
  VmBufferInit(L, &b);
  std::string want;
  for (int i = 0; i < 3000; i++) {
    std::string piece = std::to_string(i) + ",";
    VmBufferAddString(&b, piece.c_str());
    want += piece;
    // Six times, at i = 0, 500 and so on up to 2500, a 1500-character string goes in from the
    // stack between the short pieces. In all 22890 characters must come out in order.
    if (i % 500 == 0) {
      std::string big(1500, static_cast<char>('a' + i % 26));
      VmPushString(L, big.c_str());
      VmBufferAddValue(&b);
      want += big;
    }
  }
  VmBufferPushResult(&b);
  EXPECT_EQ(VmGetTop(L), 1);
  std::size_t len = 0;
  const char* s = VmToLString(L, 1, &len);
  EXPECT_EQ(std::string(s, len), want);
}

TEST_F(ApiTest, ConcatAndFormatted) {
  VmPushNil(L);
  VmPushString(L, "x");
  VmPushNumber(L, 1.5);
  // Nil joins as empty text, so nil, "x" and 1.5 give "x1.5".
  VmConcat(L, 3);
  EXPECT_STREQ(VmToString(L, -1), "x1.5");
  // %f writes the number in its short form, 0.25, where printf would give 0.250000.
  EXPECT_STREQ(VmPushFormatted(L, "%s=%d (%f) %c%%", "n", 12, 0.25, 'z'), "n=12 (0.25) z%");
}

}  // namespace
}  // namespace qz::test
