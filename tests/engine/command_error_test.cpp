// The command-error dispatch sees the failing command's call record: level 0
// is the command, level 1 the script function that called it, at the line of
// the call.
#include <string>

#include "engine_fixture.h"

namespace qz::test {
namespace {

struct Seen {
  int calls = 0;
  int code = 0;
  std::string what0;  // function kind of level 0
  std::string name0;  // name of level 0
  int line1 = -99;    // current line of level 1
  std::string what1;
};
Seen g_seen;

int RecordAndGoOn(VmState* state, int code) {
  ++g_seen.calls;
  g_seen.code = code;
  VmDebugInfo info{};
  if (VmGetStack(state, 0, &info)) {
    VmGetInfo(state, "Snl", &info);
    g_seen.what0 = info.what ? info.what : "";
    g_seen.name0 = info.name ? info.name : "";
  }
  VmDebugInfo caller{};
  if (VmGetStack(state, 1, &caller)) {
    VmGetInfo(state, "Snl", &caller);
    g_seen.line1 = caller.currentline;
    g_seen.what1 = caller.what ? caller.what : "";
  }
  return 0;
}

int FailingCommand(VmState*) { return ERR_FINDBRUSH; }

class CommandErrorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_seen = Seen{};
    VmHost host{};
    host.handleCommandError = RecordAndGoOn;
    VmSetHost(&host);
    VmPushString(L, "failcmd");
    VmPushCClosure(L, FailingCommand, 0);
    VmSetTable(L, VM_GLOBALSINDEX);
  }
};

TEST_F(CommandErrorTest, DispatchedWhileTheCommandIsOnTheStack) {
  // failcmd() on line 5 of the main chunk; the script goes on and returns 7.
  ASSERT_EQ(Run(".function\n.registers 2\n.const \"failcmd\"\n.const 7\n"
                ".line 4\n  LOADK 1 k1\n"
                ".line 5\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n"
                ".line 6\n  RETURN 1 2 0\n.end\n"),
            0);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.code, ERR_FINDBRUSH);
  EXPECT_EQ(g_seen.what0, "C");
  EXPECT_EQ(g_seen.name0, "failcmd");
  EXPECT_EQ(g_seen.what1, "main");
  EXPECT_EQ(g_seen.line1, 5);
  // The call yields no results and the frame is intact afterwards.
  ASSERT_EQ(VmGetTop(L), 1);
  EXPECT_EQ(VmToNumber(L, 1), 7);
}

TEST_F(CommandErrorTest, FromANestedFunctionTheLineIsTheNestedCall) {
  ASSERT_EQ(Run(".function\n.registers 2\n.const \"f\"\n"
                ".function\n.linedefined 10\n.registers 2\n.const \"failcmd\"\n"
                ".line 12\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n"
                ".line 13\n  RETURN 0 1 0\n.end\n"
                ".line 2\n  CLOSURE 0 0\n  SETGLOBAL 0 k0\n"
                ".line 3\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n"
                ".line 4\n  RETURN 0 1 0\n.end\n"),
            0);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.what0, "C");
  EXPECT_EQ(g_seen.name0, "failcmd");
  EXPECT_EQ(g_seen.what1, "Quazelite");
  EXPECT_EQ(g_seen.line1, 12);
}

TEST_F(CommandErrorTest, ATailCalledCommandIsDispatchedToo) {
  ASSERT_EQ(Run(".function\n.registers 2\n.const \"failcmd\"\n"
                ".line 8\n  GETGLOBAL 0 k0\n  TAILCALL 0 1 0\n  RETURN 0 0 0\n"
                ".line 9\n  RETURN 0 1 0\n.end\n"),
            0);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.what0, "C");
  EXPECT_EQ(g_seen.line1, 8);
}

}  // namespace
}  // namespace qz::test
