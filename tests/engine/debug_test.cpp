// Debug information, hooks and the call trace.
#include <atomic>
#include <regex>
#include <vector>

#include "engine_fixture.h"

namespace qz::test {
namespace {

using DebugTest = EngineTest;

int g_lineEvents = 0;
void LineHook(VmState*, VmDebugInfo* ar, int*, int) {
  if (ar->event == VM_HOOKLINE && ar->currentline == 5) g_lineEvents++;
}

TEST_F(DebugTest, LineHookFiresOnEveryIterationOfAOneLineLoop) {
  g_lineEvents = 0;
  VmSetHook(L, LineHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(R"(
.function
.registers 4
.const 1
.const 10
.const 0
.line 5
  LOADK 0 k0
  LOADK 1 k1
  LOADK 2 k0
  LOADK 3 k2
  SUB 0 0 2
  JMP test
body:
  ADD 3 3 0
test:
  FORLOOP 0 body
  RETURN 3 2 0
.end)"),
            0);
  EXPECT_EQ(VmToNumber(L, -1), 55);
  // The first hooked instruction only sets the hook up; then each of the ten
  // backward jumps fires the line.
  EXPECT_EQ(g_lineEvents, 10);
}

int g_hookCalls = 0;
void CountingHook(VmState*, VmDebugInfo*, int*, int) { g_hookCalls++; }

TEST_F(DebugTest, HookWithMaskZeroIsRemoved) {
  g_hookCalls = 0;
  VmSetHook(L, CountingHook, 0, 0);
  EXPECT_EQ(VmGetHook(L), nullptr);
  ASSERT_EQ(Run(".function\n.registers 2\n.line 1\n  RETURN 0 1 0\n.end"), 0);
  EXPECT_EQ(g_hookCalls, 0);
}

void FailingHook(VmState*, VmDebugInfo*, int* out, int) { *out = 1234; }

TEST_F(DebugTest, HookOutCodeIsRaised) {
  VmSetHook(L, FailingHook, VM_MASKLINE, 0);
  EXPECT_EQ(Run(".function\n.registers 2\n.line 1\n  MOVE 0 0 0\n.line 2\n  RETURN 0 1 0\n.end"), 1234);
}

int DisplayBrush(VmState*) { return 0; }

TEST_F(DebugTest, CallTracePrintsNameAndArguments) {
  VmCommandEntry rows[] = {{"DisplayBrush", DisplayBrush}, {nullptr, nullptr}};
  VmPushString(L, "_G");
  VmPushValue(L, VM_GLOBALSINDEX);
  VmSetTable(L, VM_GLOBALSINDEX);
  VmPushValue(L, VM_GLOBALSINDEX);
  VmRegisterFunctions(L, nullptr, rows, 0);
  VmSetTop(L, 0);
  VmFlags().debugOutput = 1;
  int rc = Run(R"(
.function
.registers 6
.const "displaybrush"
.const 1.5
.const "x"
  GETGLOBAL 0 k0
  LOADK 1 k1
  LOADK 2 k2
  LOADNIL 3 3 0
  NEWTABLE 4 0 0
  CALL 0 5 1
  RETURN 0 1 0
.end)");
  VmFlags().debugOutput = 0;
  ASSERT_EQ(rc, 0);
  std::regex want(
      "Now calling displaybrush\\(\\) with arguments #1=\\(NUMBER\\)1\\.5 #2=\\(STRING\\)\"x\" "
      "#3=\\(NIL\\) #4=\\(TABLE\\)0x[0-9a-f]+ \n");
  EXPECT_TRUE(std::regex_match(Reported().printed, want)) << Reported().printed;
}

int Inspect(VmState* s) {
  VmDebugInfo ar{};
  if (!VmGetStack(s, 1, &ar)) return 1000;
  VmGetInfo(s, "Sln", &ar);
  VmPushNumber(s, ar.currentline);
  VmPushString(s, ar.what);
  VmPushString(s, ar.short_src);
  VmDebugInfo self{};
  VmGetStack(s, 0, &self);
  VmGetInfo(s, "Sn", &self);
  VmPushString(s, self.what);
  VmPushString(s, self.name ? self.name : "(none)");
  return 5;
}

TEST_F(DebugTest, CallRecordsDescribeTheCaller) {
  VmPushString(L, "inspect");
  VmPushCClosure(L, Inspect, 0);
  VmSetTable(L, VM_GLOBALSINDEX);
  ASSERT_EQ(Run(R"(
.function
.source "@scripts/demo.qzs"
.registers 6
.const "inspect"
.line 4
  GETGLOBAL 0 k0
.line 9
  CALL 0 1 0
  RETURN 0 0 0
.end)"),
            0);
  ASSERT_EQ(VmGetTop(L), 5);
  EXPECT_EQ(VmToNumber(L, 1), 9);
  EXPECT_STREQ(VmToString(L, 2), "main");
  EXPECT_STREQ(VmToString(L, 3), "scripts/demo.qzs");
  EXPECT_STREQ(VmToString(L, 4), "C");
  EXPECT_STREQ(VmToString(L, 5), "inspect");
}

TEST_F(DebugTest, ChunkIdentifiers) {
  VmPushString(L, "f");
  VmPushCClosure(L, Inspect, 0);
  VmSetTable(L, VM_GLOBALSINDEX);
  std::string longName = "@" + std::string(80, 'd') + "/file.qzs";
  ASSERT_EQ(Run(".function\n.source \"" + longName +
                "\"\n.registers 6\n.const \"f\"\n  GETGLOBAL 0 k0\n  CALL 0 1 0\n  RETURN 0 0 0\n.end"),
            0);
  std::string shortSrc = VmToString(L, 3);
  EXPECT_EQ(shortSrc.substr(0, 3), "...");
  EXPECT_EQ(shortSrc.size(), 3u + 52u);
  EXPECT_EQ(shortSrc.substr(shortSrc.size() - 9), "/file.qzs");
}


// ---- the line-hook gate ----------------------------------------------------

std::atomic<int> g_gateWord{0};
std::vector<int> g_hookedLines;
int g_gatedOut = 0;

// Records every line it sees and takes the pending word, as a host pass does.
void GatedHook(VmState*, VmDebugInfo* ar, int* out, int) {
  if (ar->event != VM_HOOKLINE) return;
  g_hookedLines.push_back(ar->currentline);
  g_gateWord.store(0);
  *out = g_gatedOut;
}
void PlainHook(VmState*, VmDebugInfo* ar, int*, int) {
  if (ar->event == VM_HOOKLINE) g_hookedLines.push_back(ar->currentline);
}
int RaiseGateWord(VmState*) {
  g_gateWord.store(1);
  return 0;
}

// raiseword() on line 2, then three more lines; line 4 stores the global "x".
const char* const kRaiseOnLine2 = R"(
.function
.registers 2
.const "raiseword"
.const "x"
.const 7
.line 1
  LOADK 1 k2
.line 2
  GETGLOBAL 0 k0
  CALL 0 1 1
.line 3
  MOVE 0 1 0
.line 4
  SETGLOBAL 1 k1
.line 5
  RETURN 0 1 0
.end)";

// Three lines in a loop of twenty iterations.
const char* const kThreeLineLoop = R"(
.function
.registers 5
.const 1
.const 20
.const 0
.line 1
  LOADK 0 k0
  LOADK 1 k1
  LOADK 2 k0
  LOADK 3 k2
  SUB 0 0 2
  JMP test
body:
.line 2
  ADD 3 3 0
.line 3
  ADD 4 3 0
.line 4
  SUB 4 4 0
test:
  FORLOOP 0 body
  RETURN 3 2 0
.end)";

struct LineGateTest : EngineTest {
  void SetUp() override {
    EngineTest::SetUp();
    g_gateWord.store(0);
    g_hookedLines.clear();
    g_gatedOut = 0;
    VmCommandEntry rows[] = {{"RaiseWord", RaiseGateWord}, {nullptr, nullptr}};
    VmPushValue(L, VM_GLOBALSINDEX);
    VmRegisterFunctions(L, nullptr, rows, 0);
    VmSetTop(L, 0);
  }
  void TearDown() override {
    VmSetLineHookGate(nullptr, nullptr, 0);
    EngineTest::TearDown();
  }
};

TEST_F(LineGateTest, PendingWordReachesTheHookOnTheNextLine) {
  VmSetLineHookGate(GatedHook, &g_gateWord, 1000);
  VmSetHook(L, GatedHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(kRaiseOnLine2), 0);
  // Idle lines never call the hook; the line after the word was set does.
  EXPECT_EQ(g_hookedLines, std::vector<int>{3});
  EXPECT_EQ(g_gateWord.load(), 0);
}

TEST_F(LineGateTest, GatedHookOutCodeIsRaisedBeforeTheLineRuns) {
  VmSetLineHookGate(GatedHook, &g_gateWord, 1000);
  VmSetHook(L, GatedHook, VM_MASKLINE, 0);
  g_gatedOut = 4321;
  EXPECT_EQ(Run(kRaiseOnLine2), 4321);
  EXPECT_EQ(g_hookedLines, std::vector<int>{3});
  VmSetTop(L, 0);
  VmPushString(L, "x");
  VmGetTable(L, VM_GLOBALSINDEX);
  EXPECT_EQ(VmType(L, -1), VM_TNIL);  // line 4 never ran
}

TEST_F(LineGateTest, IdleLinesCallTheHookEveryStrideLines) {
  VmSetHook(L, GatedHook, VM_MASKLINE, 0);
  // The first run only sets the hook up on its first line; later runs also
  // see line 1, then line 4 before the loop and 2, 3, 4 per iteration.
  ASSERT_EQ(Run(kThreeLineLoop), 0);
  VmSetTop(L, 0);
  g_hookedLines.clear();
  ASSERT_EQ(Run(kThreeLineLoop), 0);
  std::vector<int> every = g_hookedLines;
  ASSERT_EQ(every.size(), 62u);
  g_hookedLines.clear();
  VmSetTop(L, 0);
  VmSetLineHookGate(GatedHook, &g_gateWord, 7);
  ASSERT_EQ(Run(kThreeLineLoop), 0);
  std::vector<int> want;
  for (std::size_t i = 6; i < every.size(); i += 7) want.push_back(every[i]);
  EXPECT_EQ(g_hookedLines, want);
  EXPECT_EQ(VmToNumber(L, -1), 210);
}

TEST_F(LineGateTest, OtherHooksSeeEveryLine) {
  VmSetLineHookGate(GatedHook, &g_gateWord, 1000);
  VmSetHook(L, PlainHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(kRaiseOnLine2), 0);
  EXPECT_EQ(g_hookedLines, (std::vector<int>{2, 3, 4, 5}));
  g_hookedLines.clear();
  VmSetTop(L, 0);
  ASSERT_EQ(Run(kThreeLineLoop), 0);
  ASSERT_EQ(g_hookedLines.size(), 62u);
  EXPECT_EQ(std::vector<int>(g_hookedLines.begin(), g_hookedLines.begin() + 6), (std::vector<int>{1, 4, 2, 3, 4, 2}));
}

} // namespace
} // namespace qz::test
