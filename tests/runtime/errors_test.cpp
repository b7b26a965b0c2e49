// Argument-count checks, error texts with their detail and argument index,
// custom errors and the layout of the message that ends a run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "engine/vm_host.h"
#include "runtime/error_table.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

// Checks error texts, the argument-count check and the error report by comparing exact strings and
// codes. Codes reach the tests in two ways: raised inside a VM and read back from a protected
// call, or given straight to Text, which renders them with whatever detail and argument index are
// stored at that moment. Those two values, the error context, the current applet and the source
// map are shared by the whole process, so the order of the setter calls matters, and a test that
// changes them has to put them back.
std::string Text(int code) {
  char buffer[kErrorMessageSize];
  return GetErrorText(code, buffer, sizeof(buffer));
}

// A VM function receives nothing but the state, so the bounds travel in these globals. Set them
// before CallWith.
int g_min, g_max, g_major, g_minor;
// A failed check raises out of CheckArgCount and skips the return. The 0 is the number of results,
// not an error code.
int CheckingHandler(VmState* state) {
  CheckArgCount(state, g_min, g_max, g_major, g_minor);
  return 0;
}

// Calls the handler through the engine with `n` number arguments; the
// protected call's code.
int CallWith(VmState* state, int n) {
  // The closure and n arguments need n + 1 slots, which leaves one spare.
  VmCheckStack(state, n + 2);
  VmPushCClosure(state, CheckingHandler, 0);
  for (int i = 0; i < n; ++i) VmPushNumber(state, i);
  return VmPCall(state, n, 0, 0);
}

TEST(ErrorsCheckArgCount, BoundsAndVersion) {
  VmState* state = VmOpen();
  ASSERT_NE(state, nullptr);
  struct Case {
    int min, max, n, expected;
  } cases[] = {
      {0, 0, 1, ERR_TOOMANYARGS},
      {0, 0, 0, 0},
      {2, 3, 1, ERR_MISSINGPARAMTR},
      {2, 3, 4, ERR_TOOMANYARGS},
      {2, 3, 3, 0},
      {0, -1, 50, 0},
      {1, 0, 10, 0},
      {1, 0, 0, ERR_MISSINGPARAMTR},
  };
  // A maximum below the minimum sets no upper limit: {0, -1} accepts 50 arguments and {1, 0}
  // accepts 10, yet {1, 0} still rejects none at all. {0, 0} is a real limit of zero.
  for (const Case& c : cases) {
    g_min = c.min;
    g_max = c.max;
    // Version 0.0 keeps the version check out of these rows.
    g_major = g_minor = 0;
    EXPECT_EQ(CallWith(state, c.n), c.expected) << c.min << "," << c.max << " with " << c.n;
  }

  AppletInfo applet{};
  PresetAppletInfo(&applet);
  applet.versionChecks = 1;
  SetCurrentApplet(&applet);
  g_min = 0;
  g_max = -1;
  // The preset applet is refused at 7.2 and accepted at 7.1 further down, so this pair sits right
  // at the limit.
  g_major = 7;
  g_minor = 2;
  EXPECT_EQ(CallWith(state, 0), ERR_OLDAPPLET);
  EXPECT_STREQ(GetErrorDetail(), "7.2");
  EXPECT_EQ(Text(ERR_OLDAPPLET),
            "This functionality is only available to applets compiled by Quazelite 7.2 or higher!");
  g_minor = 1;
  EXPECT_EQ(CallWith(state, 0), 0);
  // The pointer given to SetCurrentApplet is kept, so a change to the local struct takes effect at
  // once: with checks off even 7.9 passes.
  applet.versionChecks = 0;
  g_minor = 9;
  EXPECT_EQ(CallWith(state, 0), 0);
  // The applet lives on this stack frame, so it must be unset before the test returns.
  SetCurrentApplet(nullptr);
  VmClose(state);
}

TEST(ErrorsText, DetailFillsTheMessage) {
  // One detail serves both messages: the read error prints only the file part, the other one the
  // whole path.
  SetErrorDetail("/a/b/c.png");
  EXPECT_EQ(Text(ERR_READFILE), "Cannot read file c.png !");
  EXPECT_EQ(Text(ERR_FILEEXIST), "File /a/b/c.png does not exist!");
  // For a chunk name both messages use the file part of the stored name. The container path after
  // the question mark is not shown.
  SetErrorDetail(":::chunk5100:2000*gfx/pic.png?/a/b.bin");
  EXPECT_EQ(Text(ERR_READFILE), "Cannot read file pic.png !");
  EXPECT_EQ(Text(ERR_FILEEXIST), "File pic.png does not exist!");
  // "X" is no offset, so the name does not parse and "unknown" takes its place.
  SetErrorDetail(":::chunkX:2000*gfx/pic.png?/a/b.bin");
  EXPECT_EQ(Text(ERR_FILEEXIST), "File unknown does not exist!");
  SetErrorArgIndex(3);
  EXPECT_EQ(Text(ERR_PERCENTFORMAT), "Invalid percent format in argument 3!");
  EXPECT_EQ(Text(0), "No error occurred!");
  EXPECT_EQ(Text(ERR_MEM), "Out of memory!");
  // No custom error is registered at this point. An entry left behind by another test would make
  // this line fail.
  EXPECT_EQ(Text(ERR_FIRSTCUSTOM), "Unknown error code!");
  EXPECT_EQ(Text(1249), "Unknown error code!");  // a code without a use
  SetErrorDetail("font.ttf size 12 is missing");
  // For these two codes the detail is the whole message.
  EXPECT_EQ(Text(ERR_OPENFONT), "font.ttf size 12 is missing");
  EXPECT_EQ(Text(ERR_ERRORCALLED), "font.ttf size 12 is missing");
}

TEST(ErrorsText, SystemTextsOfBrushLayerPluginAndPatternErrors) {
  // Both values are set so that a placeholder in any row would show. Only two rows print the 7.2,
  // and the "%" and "%f" in the pattern texts have to come through unchanged.
  SetErrorDetail("7.2");
  SetErrorArgIndex(1);
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {ERR_APPLETVERSION, "This applet requires at least Quazelite 7.2!"},
      {ERR_BADDIMENSIONS, "Width/height values must be greater than 0!"},
      {ERR_NODOUBLEBUFFER, "Double buffering mode is not currently active!"},
      {ERR_TFVBRUSH,
       "Cannot insert a transformed vector brush as a layer!\nUse draw tags instead of transforming the "
       "brush "
       "directly!"},
      {ERR_HWBRUSH, "Hardware brushes cannot be used here!"},
      {ERR_HWBRUSHFUNC, "This functionality is currently not supported for hardware brushes!"},
      {ERR_LOCKEDOBJ, "Cannot modify object while it is locked!"},
      {ERR_MALFORMPAT1, "Malformed pattern! (ends with \"%\")"},
      {ERR_MISSINGOPBRACK, "Missing \"[\" after \"%f\" in pattern!"},
      {ERR_PLUGINTYPE, "Plugin type not recognized! (7.2)"},
      {ERR_READVIDEOPIXELS, "Error reading pixels from hardware bitmap!"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.code), c.text) << c.code;
}

TEST(ErrorsText, EveryCodeHasAText) {
  // Some texts consist of the detail alone, so an empty detail would look like a missing text.
  SetErrorDetail("x");
  for (int code = kErrorTableFirst; code < kErrorTableFirst + kErrorTableSize; ++code)
    EXPECT_FALSE(Text(code).empty()) << code;
}

TEST(ErrorsText, DetailIsCutAndBufferBounded) {
  std::string longDetail(2000, 'x');
  SetErrorDetail(longDetail.c_str());
  EXPECT_EQ(std::strlen(GetErrorDetail()), 1023u);
  char large[4096];
  GetErrorText(ERR_FILEEXIST, large, sizeof(large));
  // The full text has 5 + 1023 + 16 = 1044 characters and fits here, while the buffer in Text cuts
  // it.
  EXPECT_EQ(std::strlen(large), std::strlen("File ") + 1023 + std::strlen(" does not exist!"));
  EXPECT_EQ(Text(ERR_FILEEXIST).size(), kErrorMessageSize - 1);
  char small[8];
  std::memset(small, '#', sizeof(small));
  // A size of 6 leaves room for five characters and the terminator at index 5, so index 6 must
  // keep its mark.
  GetErrorText(ERR_FILEEXIST, small, 6);
  EXPECT_STREQ(small, "File ");
  EXPECT_EQ(small[6], '#');
  small[0] = '#';
  // With size 0 not even a terminator may be written.
  GetErrorText(ERR_MEM, small, 0);
  EXPECT_EQ(small[0], '#');
}

// Texts from scripts and catalog files are no printf formats.
TEST(ErrorsText, CustomTextsPrintAsTheyStand) {
  int first = AddCustomError("%n%s%s%f");
  int second = AddCustomError("Plain %d text");
  EXPECT_EQ(first, ERR_FIRSTCUSTOM);
  EXPECT_EQ(second, ERR_FIRSTCUSTOM + 1);
  SetErrorDetail("D");
  SetErrorArgIndex(9);
  // Only the first %s or %d of a text is filled: the first %s becomes "D", while %n, the second %s
  // and %f stay.
  EXPECT_EQ(Text(first), "%nD%s%f");
  EXPECT_EQ(Text(second), "Plain 9 text");
  EXPECT_EQ(Text(second + 1), "Unknown error code!");
  FreeCustomErrors();
  EXPECT_EQ(Text(first), "Unknown error code!");

  char out[64];
  FormatMessageText(out, sizeof(out), "100% of %d and %x", "unused", 5);
  EXPECT_STREQ(out, "100% of 5 and %x");
  // The inserted "%d" is not scanned again, and the template's own %d stays because the %s was
  // already filled.
  FormatMessageText(out, sizeof(out), "%s %d", "%d", 5);
  EXPECT_STREQ(out, "%d %d");
}

TEST(ErrorsText, RunEndingMessageLayout) {
  char out[kErrorMessageSize];
  BuildScriptErrorMessage(out, sizeof(out), "boom", false, true, "/x/main.qzs", 12, "Error");
  EXPECT_STREQ(out, "boom\nFile: main.qzs (current line: 12 - In function: Error)");
  // The name "----" stands for no function, so that part is left out.
  BuildScriptErrorMessage(out, sizeof(out), "boom", false, true, "main.qzs", 12, "----");
  EXPECT_STREQ(out, "boom\nFile: main.qzs (current line: 12)");
  // If the first flag is set or the second one is clear, the message stands alone, without file
  // and line.
  BuildScriptErrorMessage(out, sizeof(out), "boom", true, true, "main.qzs", 12, "Error");
  EXPECT_STREQ(out, "boom");
  BuildScriptErrorMessage(out, sizeof(out), "boom %s", false, false, "main.qzs", 12, "Error");
  EXPECT_STREQ(out, "boom %s");
  ClearErrorContext();
  EXPECT_STREQ(GetErrorContext().name, "----");
  EXPECT_EQ(GetErrorContext().line, -1);
}

TEST(ErrorsReport, ScriptNameAndLine) {
  VmState* state = VmOpen();
  ASSERT_NE(state, nullptr);
  RuntimeAttributes& attrs = GetRuntimeAttributes();
  char buffer[kErrorMessageSize];
  // The odd start values show that the call overwrites both outputs even when there is nothing to
  // report.
  const char* file = "x";
  int line = -5;
  GetErrorInfo(state, ERR_MEM, buffer, sizeof(buffer), &file, &line);
  EXPECT_EQ(file, nullptr);  // the script has not started
  EXPECT_EQ(line, 0);

  attrs.scriptStarted = 1;
  VmSetRegistryString(state, "script", "main.qzs");
  VmSetRegistryNumber(state, "beginline", 3);
  GetErrorContext().line = 12;
  SetSourceMap(nullptr, 0);
  GetErrorInfo(state, ERR_MEM, buffer, sizeof(buffer), &file, &line);
  EXPECT_STREQ(file, "main.qzs");
  // Without a source map the line counts from beginline: 12 - 3 + 1 = 10.
  EXPECT_EQ(line, 10);
  EXPECT_STREQ(buffer, "Out of memory!");

  // A precompiled applet maps VM lines back to its source files: entries
  // are found by the chunk's source name and name the script file.
  const SourceMapEntry map[] = {{"lib.qzs", 1, 9, 0, "/apps/game.qza"},
                                {"game.qzs", 10, 20, 40, "/apps/game.qza"},
                                {"other.qzs", 10, 20, 70, "other"}};
  SetSourceMap(map, 3);
  // The registry no longer holds a usable name, so the file name has to come from the map.
  VmSetRegistryString(state, "script", ":none:");
  std::strcpy(GetErrorContext().source, "/apps/game.qza");
  GetErrorInfo(state, ERR_MEM, buffer, sizeof(buffer), &file, &line);
  EXPECT_STREQ(file, "game.qzs");
  EXPECT_EQ(line, 12 - 10 + 40 + 1);
  std::strcpy(GetErrorContext().source, "other");
  EXPECT_STREQ(GetScriptName(state), "other.qzs");
  EXPECT_EQ(GetScriptLine(state), 12 - 10 + 70 + 1);
  std::strcpy(GetErrorContext().source, "game.qzs");  // a file name is no source name
  EXPECT_EQ(GetScriptLine(state), -1);
  EXPECT_STREQ(GetScriptName(state), "");
  std::strcpy(GetErrorContext().source, "/apps/game.qza");
  GetErrorContext().line = 30;
  EXPECT_EQ(GetScriptLine(state), -1);
  SetSourceMap(nullptr, 0);
  attrs.scriptStarted = 0;
  ClearErrorContext();
  GetErrorContext().source[0] = '\0';
  VmClose(state);
}

std::string g_shown;
int CaptureRequester(const char* title, const char* body, const char*, int) {
  g_shown = std::string(title) + "|" + body;
  return 0;
}

TEST(ErrorsReport, ShownInTheMessageRequester) {
  SetMessageRequester(CaptureRequester);
  ClearErrorContext();
  ShowScriptError(nullptr, "Wrong arguments specified!", false, 0);
  EXPECT_EQ(g_shown, "QuazelitePlayer|Wrong arguments specified!");
  SetMessageRequester(nullptr);
}

[[noreturn]] int BoomCommand(VmState* state) { VmRaiseError(state, ERR_FINDBRUSH); }

const VmCommandEntry kBoomTable[] = {{"BoomCmd", BoomCommand}, {nullptr, nullptr}};

TEST(ErrorsContext, NativeCommandNamedInTheTablesSpelling) {
  test::TestRuntime runtime;
  ASSERT_NO_FATAL_FAILURE(runtime.Build(0));
  VmState* state = runtime.vm;
  ASSERT_EQ(RegisterCommandTable(kBoomTable, "boom"), 0);
  // The global has a lower-case key, yet the error context must show the spelling from the command
  // table.
  VmPushString(state, "boomcmd");
  VmPushCClosure(state, BoomCommand, 0);
  VmSetTable(state, VM_GLOBALSINDEX);
  ClearErrorContext();
  VmPushString(state, "boomcmd");
  VmGetTable(state, VM_GLOBALSINDEX);
  EXPECT_EQ(VmPCall(state, 0, 0, 0), ERR_FINDBRUSH);
  EXPECT_STREQ(GetErrorContext().name, "BoomCmd");
  EXPECT_EQ(GetErrorLine(), -1);
  FreeObjectRegistry();
  runtime.TearDown();
  VmSetHost(nullptr);
  VmSetQuitFlagWord(nullptr);
}

}  // namespace
}  // namespace qz
