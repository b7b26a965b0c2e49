// A failing command, called from assembled script code, is reported with its
// name in the command tables' spelling and the script line of the call:
// errors it returns and errors it raises, from the main chunk and from a
// nested function.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "qz_asm.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/runtime_lists.h"
#include "support/chunk_source.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

int ReturningCommand(VmState*) { return ERR_FINDBRUSH; }
// Records its context while on the call stack and fails, as Error does.
int RecordingCommand(VmState* state) {
  FindErrorContext(state);
  return ERR_ERRORCALLED;
}
[[noreturn]] int RaisingCommand(VmState* state) { VmRaiseError(state, ERR_FINDBRUSH); }
// Calls its argument, as a command that runs a script callback does.
int CallingCommand(VmState* state) {
  VmCall(state, 0, 0);
  return 0;
}

const VmCommandEntry kContextTable[] = {{"ReturnFail", ReturningCommand},
                                        {"RaiseFail", RaisingCommand},
                                        {"CallBack", CallingCommand},
                                        {"RecordFail", RecordingCommand},
                                        {nullptr, nullptr}};

using test::ChunkSource;
using test::ReadChunk;

// The command on line 5 of the main chunk.
std::string MainCalls(const char* command) {
  return std::string(".function\n.source \"ctx.qzs\"\n.registers 2\n.const \"") + command +
         "\"\n.line 4\n  LOADNIL 1 1\n.line 5\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n.line 6\n  RETURN 0 1 "
         "0\n.end\n";
}

// The main chunk calls f on line 3; f calls the command on line 12.
std::string NestedCalls(const char* command) {
  return std::string(".function\n.source \"ctx.qzs\"\n.registers 2\n.const \"f\"\n") +
         ".function\n.linedefined 10\n.registers 2\n.const \"" + command +
         "\"\n.line 11\n  LOADNIL 1 1\n.line 12\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n.line 13\n  RETURN 0 1 "
         "0\n.end\n"
         ".line 2\n  CLOSURE 0 0\n  SETGLOBAL 0 k0\n.line 3\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n"
         ".line 4\n  RETURN 0 1 0\n.end\n";
}

// Division by zero on line 5 of the main chunk.
const char kMainDivides[] =
    ".function\n.source \"ctx.qzs\"\n.registers 2\n.const 1\n.const 0\n.line 4\n  LOADK 0 k0\n"
    ".line 5\n  DIV 0 0 k1\n.line 6\n  RETURN 0 1 0\n.end\n";

// The main chunk hands f to CallBack on line 3; f divides by zero on line 12.
const char kCallbackDivides[] =
    ".function\n.source \"ctx.qzs\"\n.registers 2\n.const \"callback\"\n"
    ".function\n.linedefined 10\n.registers 2\n.const 1\n.const 0\n.line 11\n  LOADK 0 k0\n"
    ".line 12\n  DIV 0 0 k1\n.line 13\n  RETURN 0 1 0\n.end\n"
    ".line 2\n  GETGLOBAL 0 k0\n.line 3\n  CLOSURE 1 0\n  CALL 0 2 1\n.line 4\n  RETURN 0 1 0\n.end\n";

// f, called on line 3, divides by zero on line 12.
const char kNestedDivides[] =
    ".function\n.source \"ctx.qzs\"\n.registers 2\n.const \"f\"\n"
    ".function\n.linedefined 10\n.registers 2\n.const 1\n.const 0\n.line 11\n  LOADK 0 k0\n"
    ".line 12\n  DIV 0 0 k1\n.line 13\n  RETURN 0 1 0\n.end\n"
    ".line 2\n  CLOSURE 0 0\n  SETGLOBAL 0 k0\n.line 3\n  GETGLOBAL 0 k0\n  CALL 0 1 1\n"
    ".line 4\n  RETURN 0 1 0\n.end\n";

// RecordFail's error comes back as a value on line 4 (CALLV); ReturnFail
// fails on line 5.
const char kValueThenFailure[] =
    ".function\n.source \"ctx.qzs\"\n.registers 2\n.const \"recordfail\"\n.const \"returnfail\"\n"
    ".line 4\n  GETGLOBAL 0 k0\n  CALLV 0 1 2\n.line 5\n  GETGLOBAL 0 k1\n  CALL 0 1 1\n"
    ".line 6\n  RETURN 0 1 0\n.end\n";

class ErrorContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime_.Build(0));
    L = runtime_.vm;
    ASSERT_EQ(RegisterCommandTable(kContextTable, "context"), 0);
    for (const VmCommandEntry* row = kContextTable; row->name != nullptr; ++row) {
      std::string lower = row->name;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      VmPushString(L, lower.c_str());
      VmPushCClosure(L, row->handler, 0);
      VmSetTable(L, VM_GLOBALSINDEX);
    }
    VmSetRegistryString(L, "script", "ctx.qzs");
    VmSetRegistryNumber(L, "beginline", 1);
    GetRuntimeAttributes().exitOnError = 1;
    GetRuntimeAttributes().callbackNesting = 0;
    GetRuntimeAttributes().quit.store(0);
    ClearErrorContext();
  }
  void TearDown() override {
    ClearErrorContext();
    GetErrorContext().source[0] = '\0';
    GetRuntimeAttributes().exitOnError = 1;
    GetRuntimeAttributes().callbackNesting = 0;
    GetRuntimeAttributes().quit.store(0);
    FreeObjectRegistry();
    runtime_.TearDown();
    L = nullptr;
    VmSetHost(nullptr);
    VmSetQuitFlagWord(nullptr);
  }
  int Run(const std::string& text) {
    ChunkSource chunk;
    std::string error;
    EXPECT_TRUE(tools::Assemble(text, &chunk.bytes, &error)) << error;
    EXPECT_EQ(VmLoad(L, ReadChunk, &chunk, "=ctx"), 0);
    return VmPCall(L, 0, 0, 0);
  }
  test::TestRuntime runtime_;
  VmState* L = nullptr;
};

TEST_F(ErrorContextTest, ReturnedErrorNamesTheCommandAndTheCallingLine) {
  EXPECT_EQ(Run(MainCalls("returnfail")), ERR_FINDBRUSH);
  EXPECT_STREQ(GetErrorContext().name, "ReturnFail");
  EXPECT_EQ(GetErrorContext().line, 5);
  EXPECT_EQ(GetScriptLine(L), 5);
  EXPECT_EQ(GetRuntimeAttributes().quit.load(), 1u);
}

TEST_F(ErrorContextTest, RaisedErrorNamesTheCommandAndTheCallingLine) {
  EXPECT_EQ(Run(MainCalls("raisefail")), ERR_FINDBRUSH);
  EXPECT_STREQ(GetErrorContext().name, "RaiseFail");
  EXPECT_EQ(GetScriptLine(L), 5);
}

TEST_F(ErrorContextTest, ReturnedErrorInANestedFunction) {
  EXPECT_EQ(Run(NestedCalls("returnfail")), ERR_FINDBRUSH);
  EXPECT_STREQ(GetErrorContext().name, "ReturnFail");
  EXPECT_EQ(GetScriptLine(L), 12);
}

TEST_F(ErrorContextTest, RaisedErrorInANestedFunction) {
  EXPECT_EQ(Run(NestedCalls("raisefail")), ERR_FINDBRUSH);
  EXPECT_STREQ(GetErrorContext().name, "RaiseFail");
  EXPECT_EQ(GetScriptLine(L), 12);
}

TEST_F(ErrorContextTest, InsideACallbackTheCommandIsNamedToo) {
  GetRuntimeAttributes().callbackNesting = 1;
  EXPECT_EQ(Run(NestedCalls("returnfail")), ERR_FINDBRUSH);
  EXPECT_STREQ(GetErrorContext().name, "ReturnFail");
  EXPECT_EQ(GetScriptLine(L), 12);
  EXPECT_EQ(GetRuntimeAttributes().quit.load(), 0u);
}

TEST_F(ErrorContextTest, WithoutExitOnErrorTheScriptGoesOnAndNoContextIsLeft) {
  GetRuntimeAttributes().exitOnError = 0;
  EXPECT_EQ(Run(NestedCalls("returnfail")), 0);
  EXPECT_STREQ(GetErrorContext().name, "----");
  EXPECT_EQ(GetErrorContext().line, -1);
  EXPECT_EQ(GetRuntimeAttributes().lastError, static_cast<std::uint32_t>(ERR_FINDBRUSH));
}

// An instruction's error has no command to name and, in the main chunk or in
// a function a command called back, no calling line: it is placed at the
// instruction itself.
TEST_F(ErrorContextTest, InstructionErrorWithoutACallerTakesItsOwnLine) {
  struct Case {
    const char* what;
    const char* text;
    int line;
  } cases[] = {{"main chunk", kMainDivides, 5}, {"callback of a command", kCallbackDivides, 12}};
  for (const Case& c : cases) {
    ClearErrorContext();
    GetErrorContext().source[0] = '\0';
    EXPECT_EQ(Run(c.text), ERR_ZERODIVISION) << c.what;
    EXPECT_EQ(GetErrorContext().line, c.line) << c.what;
    EXPECT_EQ(GetScriptLine(L), c.line) << c.what;
    EXPECT_STREQ(GetErrorContext().source, "ctx.qzs") << c.what;
  }
}

// Inside a function, an instruction's error is placed at the instruction,
// not at the line that called the function, and names the function.
TEST_F(ErrorContextTest, InstructionErrorInAFunctionTakesItsOwnLine) {
  EXPECT_EQ(Run(kNestedDivides), ERR_ZERODIVISION);
  EXPECT_STREQ(GetErrorContext().name, "f");
  EXPECT_EQ(GetScriptLine(L), 12);
  EXPECT_EQ(GetErrorLine(), 12);
}

// An error handed back as a value leaves no context behind: the next
// failure names its own command and line.
TEST_F(ErrorContextTest, AnErrorHandedBackAsAValueLeavesNoContext) {
  EXPECT_EQ(Run(kValueThenFailure), ERR_FINDBRUSH);
  EXPECT_STREQ(GetErrorContext().name, "ReturnFail");
  EXPECT_EQ(GetScriptLine(L), 5);
}

}  // namespace
}  // namespace qz
