// Debug information, hooks and the call trace.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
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

std::vector<int> g_lines;
int g_counts = 0;
void RecordingHook(VmState*, VmDebugInfo* ar, int*, int) {
  if (ar->event == VM_HOOKLINE) g_lines.push_back(ar->currentline);
  if (ar->event == VM_HOOKCOUNT) g_counts++;
}

// A compare with its jump on line 2 and an addition paired with the loop's
// FORLOOP (lines 4 and 5): the interpreter runs such pairs as one step
// where nothing watches, but hooks still see every line and instruction.
TEST_F(DebugTest, HooksSeeEveryInstructionOfPairedSteps) {
  const char* text = R"(
.function
.registers 5
.const 1
.const 3
.const 0
.const 2
.line 1
  LOADK 0 k0
  LOADK 1 k1
  LOADK 2 k0
  LOADK 3 k2
  SUB 0 0 2
  JMP test
body:
.line 2
  LT 0 0 k3
  JMP skip
.line 3
  ADD 3 3 0
skip:
.line 4
  ADD 3 3 k0
test:
.line 5
  FORLOOP 0 body
.line 6
  RETURN 3 2 0
.end)";
  g_lines.clear();
  g_counts = 0;
  VmSetHook(L, RecordingHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(text), 0);
  EXPECT_EQ(VmToNumber(L, -1), 4);  // i (once, for i < 2) and 1 per iteration
  // The first instruction only sets the hook up; the loop enters at its
  // FORLOOP.
  EXPECT_EQ(g_lines, (std::vector<int>{5, 2, 3, 4, 5, 2, 4, 5, 2, 4, 5, 6}));
  // One count per instruction run: six before the loop, the entering
  // FORLOOP, LT ADD ADD FORLOOP, twice LT ADD FORLOOP, RETURN.
  VmSetHook(L, RecordingHook, VM_MASKCOUNT, 1);
  VmSetTop(L, 0);
  ASSERT_EQ(Run(text), 0);
  EXPECT_EQ(g_counts, 6 + 1 + 4 + 3 + 3 + 1);
  VmSetHook(L, nullptr, 0, 0);
}

// The same for instructions that pass their results on: the line hook sees
// each one's line, the count hook each one.
TEST_F(DebugTest, HooksSeeEveryInstructionThatPassesItsResult) {
  const char* text = R"(
.function
.registers 5
.const 1
.const 2
.const 0
.const 7
.const 3
.line 1
  LOADK 0 k0
  LOADK 1 k1
  LOADK 2 k0
  LOADK 3 k2
  SUB 0 0 2
  JMP test
body:
.line 2
  MOD 4 0 k3
.line 3
  MUL 4 4 k4
.line 4
  ADD 3 3 4
test:
.line 5
  FORLOOP 0 body
.line 6
  RETURN 3 2 0
.end)";
  g_lines.clear();
  g_counts = 0;
  VmSetHook(L, RecordingHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(text), 0);
  EXPECT_EQ(VmToNumber(L, -1), 9);  // 1 * 3 + 2 * 3
  EXPECT_EQ(g_lines, (std::vector<int>{5, 2, 3, 4, 5, 2, 3, 4, 5, 6}));
  // Six before the loop, the entering FORLOOP, twice MOD MUL ADD FORLOOP,
  // RETURN.
  VmSetHook(L, RecordingHook, VM_MASKCOUNT, 1);
  VmSetTop(L, 0);
  ASSERT_EQ(Run(text), 0);
  EXPECT_EQ(g_counts, 6 + 1 + 4 + 4 + 1);
  VmSetHook(L, nullptr, 0, 0);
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

TEST_F(DebugTest, CallTraceHidesUrlCredentials) {
  VmCommandEntry rows[] = {{"DisplayBrush", DisplayBrush}, {nullptr, nullptr}};
  VmPushValue(L, VM_GLOBALSINDEX);
  VmRegisterFunctions(L, nullptr, rows, 0);
  VmSetTop(L, 0);
  VmFlags().debugOutput = 1;
  int rc = Run(R"(
.function
.registers 3
.const "displaybrush"
.const "ftp://me:s3cret@h/a@b and http://x/y"
  GETGLOBAL 0 k0
  LOADK 1 k1
  CALL 0 2 1
  RETURN 0 1 0
.end)");
  VmFlags().debugOutput = 0;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Reported().printed,
            "Now calling displaybrush() with arguments #1=(STRING)\"ftp://***@h/a@b and http://x/y\" \n");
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

// The three-line loop with `n` iterations.
std::string ThreeLineLoop(int n) {
  std::string text = kThreeLineLoop;
  text.replace(text.find(".const 20"), 9, ".const " + std::to_string(n));
  return text;
}

TEST_F(LineGateTest, IdleLoopCallsTheHookEveryStrideLooks) {
  // 20000 iterations of four instructions: with a look every
  // kLineGateLookInstructions instructions and the hook due on every
  // seventh, the hook comes regularly, each time on a line of the loop.
  VmSetLineHookGate(GatedHook, &g_gateWord, 7);
  VmSetHook(L, GatedHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(ThreeLineLoop(20000)), 0);
  EXPECT_EQ(VmToNumber(L, -1), 20000.0 * 20001 / 2);
  const int expected = 20000 * 4 / (7 * kLineGateLookInstructions);
  EXPECT_GE(static_cast<int>(g_hookedLines.size()), expected - 1);
  EXPECT_LE(static_cast<int>(g_hookedLines.size()), expected + 1);
  for (int line : g_hookedLines) EXPECT_TRUE(line >= 2 && line <= 4) << line;
}

TEST_F(LineGateTest, IdleOneInstructionLoopCallsTheHookEveryStrideLooks) {
  // The same with a body of one instruction, which the FORLOOP goes round
  // natively: two instructions an iteration still count toward the looks.
  std::string text = kThreeLineLoop;
  const std::string twoLines = ".line 3\n  ADD 4 3 0\n.line 4\n  SUB 4 4 0\n";
  text.replace(text.find(twoLines), twoLines.size(), ".line 3\n");
  ASSERT_NE(text.find(".line 2\n  ADD 3 3 0\n.line 3\ntest:"), std::string::npos);
  text.replace(text.find(".const 20"), 9, ".const 20000");
  VmSetLineHookGate(GatedHook, &g_gateWord, 7);
  VmSetHook(L, GatedHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(text), 0);
  EXPECT_EQ(VmToNumber(L, -1), 20000.0 * 20001 / 2);
  const int expected = 20000 * 2 / (7 * kLineGateLookInstructions);
  EXPECT_GE(static_cast<int>(g_hookedLines.size()), expected - 1);
  EXPECT_LE(static_cast<int>(g_hookedLines.size()), expected + 1);
  for (int line : g_hookedLines) EXPECT_TRUE(line == 2 || line == 3) << line;
}

// The line and registers 0 to 5 (locals a to f), as the debug library reads
// them, at every call of the gated hook.
std::vector<std::vector<double>> g_hookedRegisters;
void RegisterHook(VmState* s, VmDebugInfo* ar, int* out, int) {
  if (ar->event != VM_HOOKLINE) return;
  std::vector<double> seen{static_cast<double>(ar->currentline)};
  for (int n = 1; n <= 6 && VmGetLocal(s, ar, n) != nullptr; n++) {
    seen.push_back(VmToNumber(s, -1));
    VmSetTop(s, -2);
  }
  g_hookedRegisters.push_back(seen);
  g_gateWord.store(0);
  *out = 0;
}

TEST_F(LineGateTest, HookInsideANativeLoopBodySeesTheInterpretedState) {
  // A body of six arithmetic forms on lines of their own, which the
  // FORLOOP goes round natively when the last ADD's constant is the number
  // 0, and interpreted when it is the string "0" (a general ADD): each hook
  // call must come on the same line with the same registers either way.
  auto run =
      [&](const char* zero) {
        g_hookedRegisters.clear();
        g_gateWord.store(0);
        VmSetTop(L, 0);
        VmSetLineHookGate(RegisterHook, &g_gateWord, 3);
        VmSetHook(L, RegisterHook, VM_MASKLINE, 0);
        EXPECT_EQ(Run(std::string(R"(
.function
.registers 6
.local "a" 0 20
.local "b" 0 20
.local "c" 0 20
.local "d" 0 20
.local "e" 0 20
.local "f" 0 20
.const 1
.const 20000
.const 0
.const 7
.const 3
.const 5
.const )") + zero + R"(
.line 1
  LOADK 0 k0
  LOADK 1 k1
  LOADK 2 k0
  LOADK 3 k2
  LOADK 4 k2
  LOADK 5 k2
  SUB 0 0 2
  JMP test
body:
.line 2
  MOD 4 0 k3
.line 3
  MUL 4 4 k4
.line 4
  MOD 4 4 k5
.line 5
  ADD 3 3 4
.line 6
  SUB 4 3 0
.line 7
  ADD 5 5 k6
test:
  FORLOOP 0 body
.line 8
  RETURN 3 2 0
.end)"),
                  0);
        EXPECT_EQ(VmToNumber(L, -1), 37144.0);
        VmSetHook(L, nullptr, 0, 0);
        return g_hookedRegisters;
      };
  std::vector<std::vector<double>> native = run("0");
  std::vector<std::vector<double>> interpreted = run("\"0\"");
  // 20000 rounds of seven instructions, a look every 256, the hook every
  // third (768 instructions, which moves it by one instruction in a round).
  EXPECT_GE(native.size(), 178u);
  EXPECT_LE(native.size(), 186u);
  std::vector<bool> lines(9);
  for (const auto& seen : native) lines[static_cast<std::size_t>(seen[0])] = true;
  // The hand-overs fall on several places inside the body, not only at its
  // ends.
  EXPECT_GE(std::count(lines.begin() + 2, lines.begin() + 8, true), 3);
  EXPECT_EQ(native, interpreted);
}

TEST_F(LineGateTest, LookInARoundThatLeavesTheNativeLoopFallsWhereInterpreted) {
  // A native round takes a look due inside it at its start. Bodies where an
  // instruction leaves to the interpreted path every round (a remainder of
  // register 6, 3e9, past 32 bits), so that the look falls before it in
  // some rounds and after it in others, and one whose counter passes 2^31
  // half way, from where its remainder leaves. `@` is `ADD 5 5 k6`,
  // neutral: native with k6 the number 0, interpreted with the string "0".
  // Hook lines and registers must be the same either way.
  struct Row {
    const char* from;
    const char* to;
    const char* body;
  } rows[] = {
      {"1", "20000", "MOD 4 0 k4;MOD 4 6 k4;ADD 3 3 4;@"},
      {"1", "20000", "MUL 4 0 k5;ADD 3 3 4;SUB 4 3 0;MOD 4 6 k8;@"},
      {"1", "20000", "MOD 4 6 k8;ADD 3 3 4;@"},
      {"2147473647", "2147493647", "@;MOD 4 0 k4;ADD 3 3 4;MUL 4 4 k5"},
  };
  for (const Row& row : rows) {
    auto run = [&](const char* zero) {
      std::string body;
      int line = 2;
      for (std::string rest = row.body; !rest.empty();) {
        std::size_t end = rest.find(';');
        std::string one = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        if (one == "@") one = "ADD 5 5 k6";
        body += ".line " + std::to_string(line++) + "\n  " + one + "\n";
      }
      g_hookedRegisters.clear();
      g_gateWord.store(0);
      VmSetTop(L, 0);
      VmSetLineHookGate(RegisterHook, &g_gateWord, 2);
      VmSetHook(L, RegisterHook, VM_MASKLINE, 0);
      EXPECT_EQ(
          Run(std::string(".function\n.registers 7\n.local \"a\" 0 20\n.local \"b\" 0 20\n"
                          ".local \"c\" 0 20\n.local \"d\" 0 20\n.local \"e\" 0 20\n.local \"f\" 0 20\n"
                          ".const ") +
              row.from + "\n.const " + row.to + "\n.const 1\n.const 0\n.const 7\n.const 3\n.const " + zero +
              "\n.const 3e9\n.const 5\n.line 1\n  LOADK 0 k0\n  LOADK 1 k1\n  LOADK 2 k2\n"
              "  LOADK 3 k3\n  LOADK 4 k3\n  LOADK 5 k3\n  LOADK 6 k7\n  SUB 0 0 2\n  JMP test\nbody:\n" +
              body + "test:\n  FORLOOP 0 body\n.line 9\n  RETURN 3 2 0\n.end"),
          0)
          << row.body;
      VmSetHook(L, nullptr, 0, 0);
      return g_hookedRegisters;
    };
    std::vector<std::vector<double>> native = run("0");
    std::vector<std::vector<double>> interpreted = run("\"0\"");
    EXPECT_GE(native.size(), 100u) << row.body;
    EXPECT_EQ(native, interpreted) << row.body;
  }
}

int g_nops = 0;
int Nop(VmState*) {
  g_nops++;
  return 0;
}

TEST_F(LineGateTest, EveryCommandIsALook) {
  // A loop of commands polls as often as it calls them, whatever the
  // instruction count: 105 calls with the hook due every tenth look (the
  // hook comes on the line after it is due).
  VmCommandEntry rows[] = {{"Nop", Nop}, {nullptr, nullptr}};
  VmPushValue(L, VM_GLOBALSINDEX);
  VmRegisterFunctions(L, nullptr, rows, 0);
  VmSetTop(L, 0);
  g_nops = 0;
  VmSetLineHookGate(GatedHook, &g_gateWord, 10);
  VmSetHook(L, GatedHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(R"(
.function
.registers 6
.const 1
.const 105
.const 0
.const "nop"
.line 1
  LOADK 0 k0
  LOADK 1 k1
  LOADK 2 k0
  LOADK 3 k2
  SUB 0 0 2
  JMP test
body:
.line 2
  GETGLOBAL 4 k3
  CALL 4 1 1
test:
  FORLOOP 0 body
  RETURN 3 2 0
.end)"),
            0);
  EXPECT_EQ(g_nops, 105);
  EXPECT_GE(g_hookedLines.size(), 10u);
  EXPECT_LE(g_hookedLines.size(), 11u);
}

// Two lines looping for ever.
const char* const kEndlessLoop = R"(
.function
.registers 2
.const 1
.line 1
  LOADK 0 k0
top:
.line 2
  ADD 1 1 0
.line 3
  JMP top
  RETURN 0 1 0
.end)";

// Stops the loop once it sees the pending word.
void StopOnPendingHook(VmState*, VmDebugInfo* ar, int* out, int) {
  if (ar->event != VM_HOOKLINE) return;
  g_hookedLines.push_back(ar->currentline);
  if (g_gateWord.exchange(0) != 0) *out = 4321;
}

struct LineGateThreads : LineGateTest {
  // Runs `text` while another thread, after a pause, calls `poke`; a
  // watchdog sets the quit flag after five seconds so that a fault fails
  // instead of hanging.
  int RunWhileAnotherThreadPokes(const char* text, void (*poke)()) {
    std::atomic<bool> done{false};
    std::thread poker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      poke();
      for (int i = 0; i < 500 && !done.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done.load()) VmFlags().quit->store(2);
    });
    int rc = Run(text);
    done.store(true);
    poker.join();
    return rc;
  }
};

TEST_F(LineGateThreads, WakeUpFromAnotherThreadReachesAnEndlessLoop) {
  VmSetLineHookGate(StopOnPendingHook, &g_gateWord, 1 << 30);
  VmSetHook(L, StopOnPendingHook, VM_MASKLINE, 0);
  int rc = RunWhileAnotherThreadPokes(kEndlessLoop, [] { g_gateWord.store(1); });
  EXPECT_EQ(rc, 4321);
  EXPECT_EQ(VmFlags().quit->load(), 0u);
  // Only the line after the wake-up reached the hook.
  ASSERT_EQ(g_hookedLines.size(), 1u);
  EXPECT_TRUE(g_hookedLines[0] == 2 || g_hookedLines[0] == 3);
}

TEST_F(LineGateThreads, QuitFromAnotherThreadStopsAnIdleLoop) {
  VmSetLineHookGate(GatedHook, &g_gateWord, 1 << 30);
  VmSetHook(L, GatedHook, VM_MASKLINE, 0);
  int rc = RunWhileAnotherThreadPokes(kEndlessLoop, [] { VmFlags().quit->store(1); });
  EXPECT_EQ(rc, ERR_USERABORT);
  EXPECT_EQ(VmFlags().quit->load(), 1u);
  EXPECT_TRUE(g_hookedLines.empty());
}

std::vector<int> g_debuggerLines;
void DebuggerHook(VmState*, VmDebugInfo* ar, int*, int) {
  if (ar->event == VM_HOOKLINE) g_debuggerLines.push_back(ar->currentline);
}
int UseDebugger(VmState* s) {
  VmSetHook(s, DebuggerHook, VM_MASKLINE, 0);
  return 0;
}
int UseGatedHook(VmState* s) {
  VmSetHook(s, GatedHook, VM_MASKLINE, 0);
  return 0;
}

// Calls "switchhook" on line 2, loops over lines 3 and 4 five times, calls
// raiseword() on line 5 and ends on lines 6 and 7.
const char* const kSwitchThenLoop = R"(
.function
.registers 6
.const "switchhook"
.const "raiseword"
.const 1
.const 5
.const 0
.line 1
  LOADK 5 k4
.line 2
  GETGLOBAL 4 k0
  CALL 4 1 1
.line 3
  LOADK 0 k2
  LOADK 1 k3
  LOADK 2 k2
  SUB 0 0 2
  JMP test
body:
.line 4
  ADD 5 5 0
test:
  FORLOOP 0 body
.line 5
  GETGLOBAL 4 k1
  CALL 4 1 1
.line 6
  MOVE 4 5 0
.line 7
  RETURN 5 2 0
.end)";

TEST_F(LineGateTest, DebuggerHookSetByACommandSeesTheSameLinesAsWithoutTheGate) {
  VmCommandEntry rows[] = {{"SwitchHook", UseDebugger}, {nullptr, nullptr}};
  VmPushValue(L, VM_GLOBALSINDEX);
  VmRegisterFunctions(L, nullptr, rows, 0);
  VmSetTop(L, 0);
  // The reference: no gate, so the interpreter follows lines all along.
  g_debuggerLines.clear();
  VmSetHook(L, GatedHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(kSwitchThenLoop), 0);
  EXPECT_EQ(VmToNumber(L, -1), 15);
  std::vector<int> reference = g_debuggerLines;
  EXPECT_EQ(reference, (std::vector<int>{4, 4, 4, 4, 4, 4, 5, 6, 7}));
  // With the gate the hook before the switch sees nothing; the debugger
  // after it sees the same lines.
  VmSetTop(L, 0);
  g_debuggerLines.clear();
  g_hookedLines.clear();
  VmSetLineHookGate(GatedHook, &g_gateWord, 1 << 30);
  VmSetHook(L, GatedHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(kSwitchThenLoop), 0);
  EXPECT_EQ(VmToNumber(L, -1), 15);
  EXPECT_TRUE(g_hookedLines.empty());
  EXPECT_EQ(g_debuggerLines, reference);
}

TEST_F(LineGateTest, GatedHookSetByACommandTakesOverFromTheDebugger) {
  VmCommandEntry rows[] = {{"SwitchHook", UseGatedHook}, {nullptr, nullptr}};
  VmPushValue(L, VM_GLOBALSINDEX);
  VmRegisterFunctions(L, nullptr, rows, 0);
  VmSetTop(L, 0);
  g_debuggerLines.clear();
  VmSetLineHookGate(GatedHook, &g_gateWord, 1 << 30);
  VmSetHook(L, DebuggerHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(kSwitchThenLoop), 0);
  EXPECT_EQ(VmToNumber(L, -1), 15);
  // The debugger saw line 2 up to the switch; the gated hook then sees only
  // the line after raiseword().
  EXPECT_EQ(g_debuggerLines, std::vector<int>{2});
  EXPECT_EQ(g_hookedLines, std::vector<int>{6});
}

int RemoveGate(VmState*) {
  VmSetLineHookGate(nullptr, nullptr, 0);
  return 0;
}

TEST_F(LineGateTest, GateRemovedByACommandLetsTheHookSeeTheLinesAfterIt) {
  VmCommandEntry rows[] = {{"SwitchHook", RemoveGate}, {nullptr, nullptr}};
  VmPushValue(L, VM_GLOBALSINDEX);
  VmRegisterFunctions(L, nullptr, rows, 0);
  VmSetTop(L, 0);
  // The reference: no gate at all.
  VmSetHook(L, GatedHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(kSwitchThenLoop), 0);
  std::vector<int> reference = g_hookedLines;
  ASSERT_EQ(reference, (std::vector<int>{2, 3, 4, 4, 4, 4, 4, 4, 5, 6, 7}));
  reference.erase(reference.begin());
  // Gated up to the call on line 2, then every line as without the gate.
  VmSetTop(L, 0);
  g_hookedLines.clear();
  VmSetLineHookGate(GatedHook, &g_gateWord, 1 << 30);
  VmSetHook(L, GatedHook, VM_MASKLINE, 0);
  ASSERT_EQ(Run(kSwitchThenLoop), 0);
  EXPECT_EQ(VmToNumber(L, -1), 15);
  EXPECT_EQ(g_hookedLines, reference);
}

int g_countEvents = 0;
void LineAndCountHook(VmState*, VmDebugInfo* ar, int*, int) {
  if (ar->event == VM_HOOKCOUNT)
    g_countEvents++;
  else if (ar->event == VM_HOOKLINE)
    g_hookedLines.push_back(ar->currentline);
}

TEST_F(LineGateTest, CountHookBesideTheGateCountsAsWithoutIt) {
  // With a count hook the interpreter follows lines: the gated line hook
  // then sees every third idle line, and the count hook every tenth
  // instruction as without the gate.
  g_countEvents = 0;
  VmSetHook(L, LineAndCountHook, VM_MASKLINE | VM_MASKCOUNT, 10);
  ASSERT_EQ(Run(kThreeLineLoop), 0);
  std::vector<int> every = g_hookedLines;
  ASSERT_EQ(every.size(), 61u);
  // Six instructions before the loop, 21 loop tests, 20 bodies of three
  // and the return: 88.
  EXPECT_EQ(g_countEvents, 8);
  VmSetTop(L, 0);
  g_hookedLines.clear();
  g_countEvents = 0;
  VmSetLineHookGate(LineAndCountHook, &g_gateWord, 3);
  VmSetHook(L, LineAndCountHook, VM_MASKLINE | VM_MASKCOUNT, 10);
  ASSERT_EQ(Run(kThreeLineLoop), 0);
  EXPECT_EQ(VmToNumber(L, -1), 210);
  EXPECT_EQ(g_countEvents, 8);
  std::vector<int> want;
  for (std::size_t i = 2; i < every.size(); i += 3) want.push_back(every[i]);
  EXPECT_EQ(g_hookedLines, want);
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
  EXPECT_EQ(std::vector<int>(g_hookedLines.begin(), g_hookedLines.begin() + 6),
            (std::vector<int>{1, 4, 2, 3, 4, 2}));
}

}  // namespace
}  // namespace qz::test
