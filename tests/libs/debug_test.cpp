// The debugging and error-control commands, called the way the interpreter
// calls them: through their globals from assembled script code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm_host.h"
#include "libs/system/system.h"
#include "platform/linux/text_encoding.h"
#include "qz_asm.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "runtime/shutdown.h"
#include "support/chunk_source.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

using test::ChunkSource;
using test::ReadChunk;

// Runs each command inside a freshly assembled chunk. The attributes and options are process-wide
// and outlive the runtime, so they are set on the way in and put back on the way out, or one
// test's noDebug or exitOnError would change the next.
class DebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    ASSERT_EQ(runtime.OpenLibraries({&kSystemLibrary}), 0);
    L = runtime.vm;
    GetRuntimeAttributes().exitOnError = 1;
    GetProcessOptions().noDebug = 0;
    SetExitStatus(0);
  }
  void TearDown() override {
    runtime.TearDown();
    L = nullptr;
    GetRuntimeAttributes().exitOnError = 1;
    GetProcessOptions().noDebug = 0;
  }
  // Calls global `name` with the constants given (numbers or "strings") and
  // returns the protected call's status; results stay on the stack.
  int Call(const std::string& name, const std::vector<std::string>& args, int results = 0) {
    // Register 0 holds the function and the arguments follow from register 1. Constant k0 is the
    // name, so argument i is constant i + 1 as well.
    std::string text =
        ".function\n.registers " + std::to_string(args.size() + 2) + "\n.const \"" + name + "\"\n";
    // Arguments are pasted in as assembler text, so a string has to bring its own quotes: "\"hi\""
    // is a string, "1" a number.
    for (const std::string& a : args) text += ".const " + a + "\n";
    text += "  GETGLOBAL 0 k0\n";
    for (std::size_t i = 0; i < args.size(); ++i)
      text += "  LOADK " + std::to_string(i + 1) + " k" + std::to_string(i + 1) + "\n";
    // Both counts are stored plus one: two arguments and no result give "CALL 0 3 1", and the
    // RETURN below counts the same way.
    text += "  CALL 0 " + std::to_string(args.size() + 1) + " " + std::to_string(results + 1) + "\n";
    text += "  RETURN 0 " + std::to_string(results + 1) + " 0\n.end\n";
    ChunkSource chunk;
    std::string error;
    // EXPECT is used because gtest's ASSERT macros work only in functions that return void.
    EXPECT_TRUE(tools::Assemble(text, &chunk.bytes, &error)) << error;
    EXPECT_EQ(VmLoad(L, ReadChunk, &chunk, "=test"), 0);
    // A command error at top level ends the run (quit flag); each call here
    // stands for a run of its own.
    GetRuntimeAttributes().quit.store(0);
    return VmPCall(L, 0, results, 0);
  }
  test::TestRuntime runtime;
  VmState* L = nullptr;
};

TEST_F(DebugTest, DebugPrintJoinsTextsWithBlanks) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Call("debugprint", {"\"hi\"", "1"}), 0);
  EXPECT_EQ(Call("debugprintnr", {"\"100%\"", "2.5"}), 0);
  EXPECT_EQ(Call("debugstr", {"nil"}), 0);
  // The percent sign must come out as it is, so texts are not taken as formats. debugprintnr adds
  // no line end, which is why "Nil" follows 2.5 directly.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hi 1\n100% 2.5Nil\n");
  EXPECT_EQ(Call("debugprint", {}), ERR_MISSINGPARAMTR);
}

TEST_F(DebugTest, NoDebugSilencesPrintAndAssert) {
  // With noDebug set a failing assert answers 0 as well, not only the printing goes quiet.
  GetProcessOptions().noDebug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Call("debugprint", {"\"x\""}), 0);
  EXPECT_EQ(Call("assert", {"0"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(DebugTest, AssertFailsOnNilAndZeroOnly) {
  EXPECT_EQ(Call("assert", {"0"}), ERR_ASSERTFAILED);
  EXPECT_EQ(Call("assert", {"nil"}), ERR_ASSERTFAILED);
  // An empty string counts as true, and assert hands its argument back as the result.
  ASSERT_EQ(Call("assert", {"\"\""}, 1), 0);
  EXPECT_STREQ(VmToString(L, -1), "");
  ASSERT_EQ(Call("assert", {"7"}, 1), 0);
  EXPECT_EQ(VmToNumber(L, -1), 7);
}

TEST_F(DebugTest, ErrorCarriesTheMessage) {
  EXPECT_EQ(Call("error", {"\"boom\""}), ERR_ERRORCALLED);
  char text[256];
  // The text comes from the message stored by the failed call, so it has to be fetched before
  // another error replaces it.
  GetErrorText(ERR_ERRORCALLED, text, sizeof(text));
  EXPECT_STREQ(text, "boom");
}

TEST_F(DebugTest, EndStoresTheStatusAndQuits) {
  // A script's end unwinds as an error of its own, so the caller sees ERR_USERABORT and not 0.
  // Call clears the quit flag before it runs, so the 1 checked below was set by this command.
  EXPECT_EQ(Call("end", {"5"}), ERR_USERABORT);
  EXPECT_EQ(GetExitStatus(), 5);
  EXPECT_EQ(GetRuntimeAttributes().quit.load(), 1u);
}

TEST_F(DebugTest, GetLastErrorInErrorAsValueMode) {
  // The mode lasts over the following calls, because Call resets the quit flag but not
  // exitOnError.
  EXPECT_EQ(Call("exitonerror", {"0"}), 0);
  EXPECT_EQ(GetRuntimeAttributes().exitOnError, 0u);
  EXPECT_EQ(Call("assert", {"0"}), 0);  // the script goes on
  ASSERT_EQ(Call("getlasterror", {}, 1), 0);
  EXPECT_EQ(VmToNumber(L, -1), ERR_ASSERTFAILED);
  EXPECT_EQ(Call("assert", {"1"}), 0);
  // After a command that succeeded the last error reads 0 again; the old ERR_ASSERTFAILED does not
  // linger.
  ASSERT_EQ(Call("getlasterror", {}, 1), 0);
  EXPECT_EQ(VmToNumber(L, -1), 0);
  ASSERT_EQ(Call("geterrorname", {"1003"}, 1), 0);
  EXPECT_GT(VmStrLen(L, -1), 0u);
}

TEST_F(DebugTest, LineHookSwitchAndCallTrace) {
  EXPECT_EQ(Call("disablelinehook", {}), 0);
  EXPECT_TRUE(LineHookDisabled());
  EXPECT_EQ(Call("enablelinehook", {}), 0);
  EXPECT_FALSE(LineHookDisabled());
  EXPECT_EQ(Call("debugoutput", {"1"}), 0);
  EXPECT_EQ(VmFlags().debugOutput, 1);
  // Output is still switched on when this call begins. Whatever it prints is captured and dropped,
  // since only the flag is checked.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Call("debugoutput", {"0"}), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(VmFlags().debugOutput, 0);
}

// Standard input reads `text` from a temporary file until the test ends.
class StdinFrom {
 public:
  // mkstemp fills in path_ itself, which the destructor needs for unlink. freopen then swaps the
  // file behind the C stream stdin, so code that reads stdin gets the text without knowing.
  explicit StdinFrom(const std::string& text) {
    int fd = mkstemp(path_);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    EXPECT_NE(std::freopen(path_, "r", stdin), nullptr);
  }
  ~StdinFrom() {
    // The former input is not restored: from here on stdin is at its end at once, so a later read
    // cannot wait for a terminal.
    std::freopen("/dev/null", "r", stdin);
    unlink(path_);
  }

 private:
  char path_[32] = "/tmp/qz_prompt.XXXXXX";
};

TEST_F(DebugTest, DebugPromptReadsOneLineWithoutItsEnd) {
  StdinFrom input("answer 42\r\nnext\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(Call("debugprompt", {"\"Name? \""}, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Name? ");
  EXPECT_STREQ(VmToString(L, -1), "answer 42");
  // The second call must find "next", so the first may take no more than its own line from the
  // input. The CR before the line feed belongs to the line end and is dropped too.
  ASSERT_EQ(Call("debugprompt", {"\"\""}, 1), 0);
  EXPECT_STREQ(VmToString(L, -1), "next");
}

// In ISO-8859-1 mode the line comes back converted, and the converter's
// block is given back to the allocator it came from.
TEST_F(DebugTest, DebugPromptInLatin1ModeConvertsTheLineAndKeepsTheBlockCount) {
  StdinFrom input("caf\xc3\xa9\n");
  // The text mode is process-wide. The checks up to the restoring line are EXPECTs, so a failure
  // still reaches it.
  const int savedMode = TextMode.load();
  TextMode.store(kTextLatin1);
  const std::size_t blocks = MemLiveBlocks();
  std::string line;
  EXPECT_EQ(ReadDebugLine("", &line), 0);
  // An equal count means that the converter's block was freed, and through the allocator that
  // counts it.
  EXPECT_EQ(MemLiveBlocks(), blocks);
  EXPECT_EQ(line, "caf\xe9");
  TextMode.store(savedMode);
}

// The handler is a plain function without upvalues, so it can report only through globals.
int g_handled = 0;
int g_handledCode = 0;
int Handler(VmState* state) {
  ++g_handled;
  g_handledCode = static_cast<int>(VmToNumber(state, 1));
  return 0;
}

TEST_F(DebugTest, RaiseOnErrorHandsTheErrorToTheScript) {
  // Stores the function as a global, so that the chunk can fetch it by name.
  VmPushString(L, "handler");
  VmPushCClosure(L, Handler, 0);
  VmSetTable(L, VM_GLOBALSINDEX);
  // RaiseOnError(handler) through a small chunk.
  std::string text =
      ".function\n.registers 2\n.const \"raiseonerror\"\n.const \"handler\"\n  GETGLOBAL 0 k0\n  GETGLOBAL 1 "
      "k1\n"
      "  CALL 0 2 1\n  RETURN 0 1 0\n.end\n";
  // Call cannot be used here because it loads its arguments as constants, and a function has to
  // come from a global.
  ChunkSource chunk;
  std::string error;
  ASSERT_TRUE(tools::Assemble(text, &chunk.bytes, &error)) << error;
  ASSERT_EQ(VmLoad(L, ReadChunk, &chunk, "=test"), 0);
  ASSERT_EQ(VmPCall(L, 0, 0, 0), 0);
  g_handled = 0;
  // The status is 0 because the handler took the error; it receives the code as its first
  // argument.
  EXPECT_EQ(Call("assert", {"0"}), 0);
  EXPECT_EQ(g_handled, 1);
  EXPECT_EQ(g_handledCode, ERR_ASSERTFAILED);
  // Any other value removes the handler.
  EXPECT_EQ(Call("raiseonerror", {"0"}), 0);
  EXPECT_EQ(Call("assert", {"0"}), ERR_ASSERTFAILED);
  // The count is still 1, so the second failure went back to the caller and not to the removed
  // handler.
  EXPECT_EQ(g_handled, 1);
}

}  // namespace
}  // namespace qz
