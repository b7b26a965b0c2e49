// The collector: weak tables, finalisers, thresholds and bounded memory.
#include <cstdlib>

#include "engine/vm_object.h"
#include "engine_fixture.h"

namespace qz::test {
namespace {

using GcTest = EngineTest;

int CountEntries(VmState* L, int t) {
  int n = 0;
  VmPushNil(L);
  while (VmNext(L, t)) {
    n++;
    VmSetTop(L, -2);
  }
  return n;
}

void MakeWeak(VmState* L, int t, const char* mode) {
  VmNewTable(L);
  VmPushString(L, "__mode");
  VmPushString(L, mode);
  VmRawSet(L, -3);
  VmSetMetatable(L, t);
}

TEST_F(GcTest, WeakKeysAndWeakValues) {
  VmNewTable(L);  // 1: weak keys
  MakeWeak(L, 1, "k");
  VmNewTable(L);  // 2: weak values
  MakeWeak(L, 2, "v");
  VmNewTable(L);  // 3: a table kept alive on the stack
  // Weak keys: an unreachable table key goes, a reachable one and a string stay.
  VmNewTable(L);
  VmPushNumber(L, 1);
  VmRawSet(L, 1);
  VmPushValue(L, 3);
  VmPushNumber(L, 2);
  VmRawSet(L, 1);
  VmPushString(L, "name");
  VmNewTable(L);  // a string key with an unreachable value: kept (values are strong)
  VmRawSet(L, 1);
  // Weak values: an unreachable table value goes, strings and live tables stay.
  VmNewTable(L);
  VmRawSetI(L, 2, 1);
  VmPushString(L, "text");
  VmRawSetI(L, 2, 2);
  VmPushValue(L, 3);
  VmRawSetI(L, 2, 3);
  EXPECT_EQ(CountEntries(L, 1), 3);
  EXPECT_EQ(CountEntries(L, 2), 3);
  VmCollectGarbage(L);
  EXPECT_EQ(CountEntries(L, 1), 2);
  EXPECT_EQ(CountEntries(L, 2), 2);
  VmRawGetI(L, 2, 1);
  EXPECT_EQ(VmType(L, -1), VM_TNIL);
}

// A string that only a weak-valued table's array part names stays, as in its
// hash part: the heap check finds no freed string there, and it reads back.
TEST_F(GcTest, WeakValuesKeepStringsOfTheArrayPart) {
  VmNewTableSized(L, 4, 0);  // 1: weak values, array part 0..3
  MakeWeak(L, 1, "v");
  VmPushString(L, "only in the array part");
  VmRawSetI(L, 1, 1);
  VmNewTable(L);
  VmRawSetI(L, 1, 2);
  VmCollectGarbage(L);
  VmCheckHeap(L);
  VmRawGetI(L, 1, 1);
  ASSERT_EQ(VmType(L, -1), VM_TSTRING);
  EXPECT_STREQ(VmToString(L, -1), "only in the array part");
  VmRawGetI(L, 1, 2);
  EXPECT_EQ(VmType(L, -1), VM_TNIL);
}

int g_finalised = 0;
int Finaliser(VmState*) {
  g_finalised++;
  return 0;
}

void PushFinalisable(VmState* L) {
  VmNewUserdata(L, 16);
  VmNewTable(L);
  VmPushString(L, "__gc");
  VmPushCClosure(L, Finaliser, 0);
  VmRawSet(L, -3);
  VmSetMetatable(L, -2);
}

TEST_F(GcTest, FinaliserRunsExactlyOnce) {
  g_finalised = 0;
  PushFinalisable(L);
  VmCollectGarbage(L);
  EXPECT_EQ(g_finalised, 0);  // still on the stack
  VmSetTop(L, 0);
  VmCollectGarbage(L);
  EXPECT_EQ(g_finalised, 1);
  VmCollectGarbage(L);
  VmCollectGarbage(L);
  EXPECT_EQ(g_finalised, 1);
  // Pending finalisers also run when the machine closes.
  PushFinalisable(L);
  VmSetTop(L, 0);
  VmClose(L);
  L = nullptr;
  EXPECT_EQ(g_finalised, 2);
}

TEST_F(GcTest, ThresholdBelowUseCollectsAtOnce) {
  g_finalised = 0;
  PushFinalisable(L);
  VmSetTop(L, 0);
  VmSetGcThreshold(L, 0);
  EXPECT_EQ(g_finalised, 1);
  EXPECT_GT(VmGetGcThreshold(L), 0);
  VmSetGcThreshold(L, 4194304);
  EXPECT_EQ(static_cast<unsigned>(VmGetGcThreshold(L)), 0xFFFFFFFFu >> 10);
}

int g_peakKb = 0;
void PeakHook(VmState* L, VmDebugInfo*, int*, int) {
  int kb = VmGetGcCount(L);
  if (kb > g_peakKb) g_peakKb = kb;
}

TEST_F(GcTest, ShortLivedTablesKeepMemoryBounded) {
#ifdef QZ_SANITIZE
  const char* count = "2000000";
#else
  const char* count = "10000000";
#endif
  g_peakKb = 0;
  VmSetHook(L, PeakHook, VM_MASKCOUNT, 100000);
  std::string text = std::string(".function\n.registers 4\n.const 1\n.const ") + count +
                     "\n  LOADK 0 k0\n  LOADK 1 k1\n  LOADK 2 k0\n  SUB 0 0 2\n  JMP test\nbody:\n"
                     "  NEWTABLE 3 0 0\ntest:\n  FORLOOP 0 body\n  RETURN 0 1 0\n.end";
  ASSERT_EQ(Run(text), 0);
  EXPECT_GT(g_peakKb, 0);
  EXPECT_LT(g_peakKb, 256);
}

TEST_F(GcTest, CloseFreesCyclesThreadsAndUpvalues) {
  // A table cycle, a closure over an open upvalue, a coroutine state and
  // userdata: LeakSanitizer checks that VmClose frees all of it.
  VmNewTable(L);
  VmNewTable(L);
  VmPushValue(L, 1);
  VmRawSetI(L, 2, 1);
  VmPushValue(L, 2);
  VmRawSetI(L, 1, 1);
  VmNewThread(L);
  VmNewUserdata(L, 100);
  ASSERT_EQ(Load(Asm(R"(
.function
.registers 3
.function
.upvalues 1
.registers 2
  GETUPVAL 0 0 0
  RETURN 0 2 0
.end
  CLOSURE 1 0
  MOVE 0 0 0
  RETURN 1 2 0
.end)")),
            0);
  ASSERT_EQ(VmPCall(L, 0, 1, 0), 0);
  EXPECT_EQ(VmType(L, -1), VM_TFUNCTION);
  for (int i = 0; i < 1000; i++) VmPushString(L, "x"), VmSetTop(L, -2);
}

// The stress mode collects at every `every`th point where the collector may
// run: an unreachable value of a weak table goes at that allocation, with no
// threshold reached; switched off, it stays.
TEST_F(GcTest, StressModeCollectsAtEveryNthCollectionPoint) {
  for (int every : {0, 1, 3}) {
    VmSetGcStress(L, 0);
    VmSetTop(L, 0);
    VmNewTable(L);  // 1: weak values
    MakeWeak(L, 1, "v");
    VmNewTable(L);
    VmRawSetI(L, 1, 1);
    VmSetGcStress(L, every);
    int goneAt = 0;
    for (int n = 1; n <= 5 && goneAt == 0; n++) {
      VmNewTable(L);  // one collection point
      VmSetTop(L, 1);
      VmRawGetI(L, 1, 1);
      if (VmType(L, -1) == VM_TNIL) goneAt = n;
      VmSetTop(L, 1);
    }
    EXPECT_EQ(goneAt, every) << "every " << every;
  }
  VmSetGcStress(L, 0);
}

// A new machine takes the stress setting from QZ_GC_STRESS.
TEST_F(GcTest, StressModeFromTheEnvironment) {
  ASSERT_EQ(setenv("QZ_GC_STRESS", "1", 1), 0);
  VmState* S = VmOpen();
  unsetenv("QZ_GC_STRESS");
  ASSERT_NE(S, nullptr);
  VmNewTable(S);
  MakeWeak(S, 1, "v");
  VmNewTable(S);
  VmRawSetI(S, 1, 1);
  VmNewTable(S);
  VmRawGetI(S, 1, 1);
  EXPECT_EQ(VmType(S, -1), VM_TNIL);
  VmClose(S);
}

// The heap check passes a sound heap of every kind of object, and stops the
// process at a value whose object is of another type than its tag says.
TEST_F(GcTest, HeapCheckFindsAValueOfTheWrongType) {
  VmSetGcStress(L, 1);
  VmNewTable(L);
  MakeWeak(L, 1, "k");
  VmNewThread(L);
  PushFinalisable(L);
  ASSERT_EQ(Load(Asm(R"(
.function
.registers 3
.function
.upvalues 1
.registers 2
  GETUPVAL 0 0 0
  RETURN 0 2 0
.end
  CLOSURE 1 0
  MOVE 0 0 0
  RETURN 1 2 0
.end)")),
            0);
  ASSERT_EQ(VmPCall(L, 0, 1, 0), 0);
  VmPushString(L, "text");
  VmCollectGarbage(L);
  VmCheckHeap(L);
  VmSetGcStress(L, 0);
  // A table slot tagged as a function.
  VmNewTable(L);
  L->top[-1].tt = VM_TFUNCTION;
  EXPECT_DEATH(VmCheckHeap(L), "a value whose object has another type");
  L->top[-1].tt = VM_TTABLE;
}

int CollectNow(VmState* L) {
  VmCollectGarbage(L);
  return 0;
}

// A native iterator with a count in its upvalue, as the iterator commands
// keep their place: each call builds a table (a collection point) until the
// count reaches 50.
int CountingStep(VmState* L) {
  double n = VmToNumber(L, VmUpvalueIndex(1));
  if (n >= 50) return 0;
  VmNewTable(L);
  VmPushString(L, "n");
  VmPushNumber(L, n);
  VmRawSet(L, -3);
  VmPushNumber(L, n + 1);
  VmReplace(L, VmUpvalueIndex(1));
  return 1;
}

int MakeCounter(VmState* L) {
  VmPushNumber(L, 0);
  VmPushCClosure(L, CountingStep, 1);
  return 1;
}

// Leaves a new table in w[0] (w is argument 1) and pops it again, as an
// iterator command leaves the items it walked above its top.
int LeaveATable(VmState* L) {
  VmNewTable(L);
  VmPushValue(L, -1);
  VmRawSetI(L, 1, 0);
  VmSetTop(L, 1);
  return 0;
}

void SetGlobals(VmState* L) {
  for (const char* name : {"collect", "makecounter", "leave"}) {
    VmPushString(L, name);
    VmPushCClosure(L, name[0] == 'c' ? CollectNow : name[0] == 'm' ? MakeCounter : LeaveATable, 0);
    VmSetTable(L, VM_GLOBALSINDEX);
  }
}

// While a command runs, the top is the command's own; the registers of the
// script function that called it lie below the call's slot. A collection
// inside the command (forced, or at every collection point of the stress
// mode while a native iterator builds its items) leaves them as they were:
// the table and the iterator kept in registers 0 and 1 are still there when
// the calls return.
TEST_F(GcTest, ScriptRegistersBelowANativeCallSurviveACollection) {
  SetGlobals(L);
  const char* code = R"(
.function
.registers 12
.const "collect"
.const "makecounter"
.const nil
.const 1
.const 0
  NEWTABLE 0 0 0
  GETGLOBAL 3 k1
  CALL 3 1 2
  MOVE 1 3
  GETGLOBAL 3 k0
  CALL 3 1 1
  LOADK 2 k4
loop:
  MOVE 3 1
  CALL 3 1 2
  EQ 1 3 k2
  JMP done
  ADD 2 2 k3
  JMP loop
done:
  MOVE 3 2
  MOVE 4 0
  MOVE 5 1
  RETURN 3 4 0
.end)";
  for (int stress : {0, 1}) {
    VmSetTop(L, 0);
    VmSetGcStress(L, stress);
    ASSERT_EQ(Run(code), 0) << "stress " << stress;
    VmSetGcStress(L, 0);
    ASSERT_EQ(VmGetTop(L), 3);
    EXPECT_EQ(VmToNumber(L, 1), 50) << "stress " << stress;
    EXPECT_EQ(VmType(L, 2), VM_TTABLE) << "stress " << stress;
    EXPECT_EQ(VmType(L, 3), VM_TFUNCTION) << "stress " << stress;
  }
}

// What a finished command left above the top, inside the registers of the
// script function that called it, holds nothing: a collection made by the
// next call from the same slot removes the table that only a weak-valued
// table and that leftover still name. The weak table itself, in a register
// below the calls, stays.
TEST_F(GcTest, LeftoversAboveTheTopAreNotMarked) {
  SetGlobals(L);
  const char* code = R"(
.function
.registers 12
.const "collect"
.const "leave"
.const "__mode"
.const "v"
.const "setmetatable"
  NEWTABLE 0 0 0
  NEWTABLE 1 0 0
  SETTABLE 1 k2 k3
  GETGLOBAL 2 k4
  MOVE 3 0
  MOVE 4 1
  CALL 2 3 1
  GETGLOBAL 2 k1
  MOVE 3 0
  CALL 2 2 1
  GETGLOBAL 2 k0
  CALL 2 1 1
  RETURN 0 2 0
.end)";
  VmPushString(L, "setmetatable");
  VmPushCClosure(
      L,
      [](VmState* S) {
        VmSetMetatable(S, 1);
        return 0;
      },
      0);
  VmSetTable(L, VM_GLOBALSINDEX);
  for (int stress : {0, 1}) {
    VmSetTop(L, 0);
    VmSetGcStress(L, stress);
    ASSERT_EQ(Run(code), 0) << "stress " << stress;
    VmSetGcStress(L, 0);
    ASSERT_EQ(VmGetTop(L), 1);
    ASSERT_EQ(VmType(L, 1), VM_TTABLE) << "stress " << stress;
    VmRawGetI(L, 1, 0);
    EXPECT_EQ(VmType(L, -1), VM_TNIL) << "stress " << stress;
  }
}

// The stress mode's stack record notices a value the program holds that
// changed between the record and its check, wherever the stack moved.
TEST_F(GcTest, StackSnapshotFindsAChangedSlot) {
  VmNewTable(L);
  VmPushNumber(L, 2);
  {
    VmStackSnapshot same(L);
    VmCollectGarbage(L);
    same.Verify();
  }
  VmStackSnapshot before(L);
  setnilvalue(L->top - 2);
  EXPECT_DEATH(before.Verify(), "a collection changed stack slot");
}

}  // namespace
}  // namespace qz::test
