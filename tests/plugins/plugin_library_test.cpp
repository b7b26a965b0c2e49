// Plug-in script libraries, saver formats and require on a script state
// with the runtime's host: libraries described by an info block of the
// test's own, savers whose register functions misbehave, and require
// through the library test plug-in of the kit.
#include "app/host_tables.h"
#include "plugins/plugin_border.h"
#include "plugins/plugins.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "runtime/errors.h"

#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/temp_files.h"
#include "support/test_runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace qz {
namespace {

// Drives saver registration, library opening and require against a script state built afresh for
// each test. The fixture owns the runtime and one zero-filled info block; a test fills in just the
// callbacks it needs and passes the block to the call it checks. The callbacks are plain
// functions, so tests steer and observe them through file-level globals, which have to be set
// before the call. The require tests extend the fixture with a temporary folder holding a plug-in
// that is listed but not yet loaded.
struct PluginLibrary : testing::Test {
  test::TestRuntime runtime;
  QzPluginInfo info{};

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime.Build());
    info.moduleName = "mymodule";
  }
  // The script state goes last because freeing the libraries still needs it.
  void TearDown() override {
    FreePluginLibraries(vm());  // as the runtime's end does, before the unload
    UnloadAllPlugins();
    RemoveAllCommandHooks();
    runtime.TearDown();
  }
  VmState* vm() { return runtime.vm; }
  // An unknown name reads as -1, so the tests can check for absence with the same call; no saver
  // here uses -1 as its id.
  double Constant(const char* name) {
    const char* text = nullptr;
    double number = -1;
    return VmFindConstant(vm(), name, &text, &number) ? number : -1;
  }
  static std::string Message(int code) {
    char text[kErrorMessageSize];
    return GetErrorText(code, text, sizeof text);
  }
};

// ---- savers ----

enum class Saver { kOne, kEndless, kLongerSecondPass };
Saver g_saver;
// Runs on across both passes of one registration, so each case has to reset it.
int g_calls;

// One call describes one format, and QZ_IMAGESAVER_MORE in the first field asks to be called again
// for the next.
int RegisterImages(QzSaverRecord* record) {
  const int call = g_calls++;
  switch (g_saver) {
    case Saver::kOne: *record = {0, 100, "PPM"}; break;
    // The flag is never dropped, so only the caller's own limit ends the pass.
    case Saver::kEndless: *record = {QZ_IMAGESAVER_MORE, 500, "LOOP"}; break;
    case Saver::kLongerSecondPass:
      // Calls 0 and 1 are the first pass, 2 and 3 the second. Even calls give the PPM entry and
      // ask for more, odd ones end the pass with RAW; only call 2 uses the long name.
      if (call % 2 == 0)
        *record = {QZ_IMAGESAVER_MORE, 100,
                   call < 2 ? "PPM" : "PPM_WITH_A_NAME_THE_FIRST_PASS_NEVER_COUNTED"};
      else
        *record = {0, 101, "RAW"};
      break;
  }
  return 0;
}

// The table ends at the first entry with format id 0, so a saver in these tests must not use 0 as
// an id.
int CountFormats(void* table) {
  int n = 0;
  for (auto* entry = static_cast<QzSaverRecord*>(table); entry->formatId != 0; ++entry) ++n;
  return n;
}

// Each format costs two calls, one per pass: 1 format takes 2 calls, and the endless saver stops
// at 1024 formats after 2048.
TEST_F(PluginLibrary, SaverFormatsBecomeConstants) {
  struct Case {
    Saver saver;
    int formats;
    int calls;
  } cases[] = {
      {Saver::kOne, 1, 2},
      {Saver::kEndless, 1024, 2048},
      {Saver::kLongerSecondPass, 2, 4},
  };
  for (const Case& c : cases) {
    g_saver = c.saver;
    g_calls = 0;
    void* table = nullptr;
    ASSERT_EQ(RegisterSaverFormats(vm(), "imgfmt_", reinterpret_cast<QzPluginFunc>(RegisterImages), &table,
                                   QZ_IMAGESAVER_MORE, &info),
              0);
    EXPECT_EQ(CountFormats(table), c.formats);
    EXPECT_EQ(g_calls, c.calls);
    // The caller owns the table. The constants are looked up after it is freed, so they must not
    // depend on it.
    MemFree(table);
  }
  EXPECT_EQ(Constant("IMGFMT_PPM"), 100);
  EXPECT_EQ(Constant("IMGFMT_RAW"), 101);
  EXPECT_EQ(Constant("IMGFMT_LOOP"), 500);
  // A name longer in the second pass is cut to the room pass one counted.
  EXPECT_EQ(Constant("IMGFMT_PPM_WITH_A_NAME_THE_FIRST_PASS_NEVER_COUNTED"), -1);
  // The first pass counted three characters for "PPM", so the long name also ends up as PPM.
  // Finding "PPM_" would mean that one character too many was kept.
  EXPECT_EQ(Constant("IMGFMT_PPM_"), -1);
}

// ---- libraries ----

std::string g_base;
// The pointer is good only until g_base is next assigned, so a test sets the base before it opens
// the library.
const char* BaseName() { return g_base.c_str(); }
int Describe(QzState*) { return 0; }
int Raise(QzState* s) {
  kEngineTable.RaiseError(s, ERR_WRONGUSAGE);
  return 0;
}
// The names are in mixed case on purpose: the tests look them up in lower case. The null row ends
// the table.
const QzCommandRow kRows[] = {{"Describe", Describe}, {"RaiseIt", Raise}, {nullptr, nullptr}};
const QzCommandRow* Commands() { return kRows; }
int g_initialised, g_freed;
// A nonzero answer means failure; the unusual value shows that it reaches the caller unchanged.
int InitLibrary(QzState*) {
  ++g_initialised;
  return 1234;
}
void FreeLibrary(QzState*) { ++g_freed; }

TEST_F(PluginLibrary, MethodTableIsNamedAfterModuleAndBase) {
  g_base = "gfx:";
  info.GetBaseTable = reinterpret_cast<QzPluginFunc>(BaseName);
  info.GetCommands = reinterpret_cast<QzPluginFunc>(Commands);
  ASSERT_EQ(OpenPluginLibrary(vm(), &info, true, true), 0);
  // The name joins the module name, ".qzp." and the base without its colon: "mymodule", "gfx:"
  // gives "mymodule.qzp.gfx".
  VmGetNamedMetatable(vm(), "mymodule.qzp.gfx");
  ASSERT_EQ(VmType(vm(), -1), VM_TTABLE);
  VmPushString(vm(), "__index");
  VmRawGet(vm(), -2);
  // The metatable is its own __index, so a method lookup on an object ends in this same table.
  EXPECT_TRUE(VmRawEqual(vm(), -1, -2));
  VmPushString(vm(), "describe");
  // Earlier results stay on the stack, so the table lies one slot deeper at each lookup: -2, then
  // -3, then -4.
  VmRawGet(vm(), -3);
  EXPECT_EQ(VmType(vm(), -1), VM_TFUNCTION);
  VmPushString(vm(), "Describe");
  VmRawGet(vm(), -4);
  EXPECT_EQ(VmType(vm(), -1), VM_TNIL);
  VmSetTop(vm(), 0);

  // The base name may have 63 characters before its ':', not 64.
  g_base = std::string(63, 'b') + ":";
  EXPECT_EQ(OpenPluginLibrary(vm(), &info, true, true), 0);
  g_base = std::string(64, 'b') + ":";
  EXPECT_EQ(OpenPluginLibrary(vm(), &info, true, true), ERR_INTERNAL);
  // Neither the accepted nor the refused open may leave values on the script stack.
  EXPECT_EQ(VmGetTop(vm()), 0);
}

TEST_F(PluginLibrary, InitLibraryAnswersAndFreeLibraryRunsOnce) {
  g_initialised = g_freed = 0;
  info.GetCommands = reinterpret_cast<QzPluginFunc>(Commands);
  info.InitLibrary = reinterpret_cast<QzPluginFunc>(InitLibrary);
  info.FreeLibrary = reinterpret_cast<QzPluginFunc>(FreeLibrary);
  // Without the commands flag nothing is initialised.
  EXPECT_EQ(OpenPluginLibrary(vm(), &info, true, false), 0);
  EXPECT_EQ(g_initialised, 0);
  EXPECT_EQ(OpenPluginLibrary(vm(), &info, true, true), 1234);
  EXPECT_EQ(info.libraryInitialised, 0);  // only a successful InitLibrary counts

  // An error raised through the engine table inside a command reaches the
  // protected call around it, after the command returned.
  VmPushString(vm(), "raiseit");
  // This test sets no GetBaseTable, so the command is a global. It is there although InitLibrary
  // failed.
  VmRawGet(vm(), VM_GLOBALSINDEX);
  EXPECT_EQ(VmPCall(vm(), 0, 0, 0), ERR_WRONGUSAGE);

  // Set by hand, since the failed InitLibrary left it at 0.
  info.libraryInitialised = 1;
  QzPluginRecord record{};
  record.info = &info;
  PluginListNode node{};
  node.record = &record;
  // The node and record are locals, so the head is cleared again before they go out of scope and
  // before TearDown walks the list.
  SetPluginListHead(&node);
  FreePluginLibraries(vm());
  FreePluginLibraries(vm());
  SetPluginListHead(nullptr);
  EXPECT_EQ(g_freed, 1);
}

// ---- require ----

struct PluginRequire : PluginLibrary {
  testsupport::TempDir dir{"qz_plugin_require"};
  // Registers "_foo.qzp" (module foo, 1.9) and scans the folder.
  void SetUp() override {
    PluginLibrary::SetUp();
    ASSERT_TRUE(testsupport::InstallTestPlugin(
        "libplug", dir / "_foo.qzp", "name foo\nversion 1\nrevision 9\ncaps 1026\nrequireresult 1\n"));
    ASSERT_EQ(ScanPluginFolder(dir.path().c_str(), nullptr, nullptr), 0);
    ASSERT_NE(PluginListHead(), nullptr);
    // The leading underscore only registers the plug-in: it has a node but no record.
    ASSERT_EQ(PluginListHead()->record, nullptr);
  }
};

// The installed version is 1.9. Revisions compare as whole numbers, so 1.10 is newer than 1.9. An
// unlisted plug-in is refused even when version 0.0 is asked for.
TEST_F(PluginRequire, TooOldOrUnknownPluginsAreRefused) {
  struct Case {
    const char* name;
    int version, revision;
    const char* message;
  } cases[] = {
      {"foo", 2, 0, "This program requires foo.qzp 2.0!"},
      {"FOO.qzp", 1, 10, "This program requires FOO.qzp 1.10!"},
      {"bar", 0, 0, "This program requires bar.qzp!"},
  };
  std::vector<int> codes;
  std::vector<std::string> messages;
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    SetErrorDetail(nullptr);
    codes.push_back(RequirePluginByName(vm(), c.name, c.version, c.revision, false, false, nullptr, nullptr));
    // Fetched at once, because the next round clears the error detail the text is built from.
    messages.push_back(Message(ERR_REQUIREPLUGIN));
  }
  testing::internal::GetCapturedStdout();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(codes[i], ERR_REQUIREPLUGIN) << cases[i].name;
    EXPECT_EQ(messages[i], cases[i].message);
  }
}

TEST_F(PluginRequire, RegisteredPluginLoadsAndIsRequiredOnce) {
  testing::internal::CaptureStdout();
  int flag = 0;
  EXPECT_EQ(RequirePluginByName(vm(), "foo.qzp", 1, 9, false, false, nullptr, &flag), 0);
  EXPECT_EQ(flag, 1);
  // Cleared so that the second call can show it leaves the flag at 0: only the call that first
  // requires the plug-in sets it.
  flag = 0;
  EXPECT_EQ(RequirePluginByName(vm(), "FOO", 1, 0, false, false, nullptr, &flag), 0);
  EXPECT_EQ(flag, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // The captured text covers both calls, yet InitLibrary and RequirePlugin each appear once.
  EXPECT_EQ(out,
            "\nLoading plugin foo.qzp...lib: InitLibrary foo state -> 0\n"
            "done\n"
            "lib: RequirePlugin foo 1.9\n");
  ASSERT_NE(PluginListHead()->record, nullptr);
  EXPECT_EQ(PluginListHead()->record->info->required, 1);
}

TEST_F(PluginRequire, TheDescriptionFileListsLoadedPluginsWithTheirCommandsAndConstants) {
  const std::string file = dir / "plugins.txt";
  DumpPluginInfo(file.c_str(), false);
  EXPECT_EQ(testsupport::ReadFile(file), "::end\n");  // foo is only registered
  testing::internal::CaptureStdout();
  ASSERT_EQ(RequirePluginByName(vm(), "foo", 1, 0, false, false, nullptr, nullptr), 0);
  testing::internal::GetCapturedStdout();
  DumpPluginInfo(file.c_str(), false);
  // The capabilities are 1026 (0x402) from the configuration plus 0x20000, the extensions bit. The
  // earlier "::end" is gone, so a dump replaces the file.
  EXPECT_EQ(testsupport::ReadFile(file),
            "::plugin\n1.9\n0x00020402\nfoo\nQuazelite tests\nA library plug-in\nnone\n\n\n\n\n"
            "::commands\nAddNumbers\nRaiseCode\nCallScript\nHostWords\nUpvalue\nNewGfx\nProtect\nSkipped\n"
            "gfx:Describe\nmylib.Twice\n"
            "::constants\nMYCONST\nOTHERCONST\n"
            "::end\n");
  // A file that cannot be made is no error and leaves nothing behind.
  DumpPluginInfo((dir / "no/such/folder/plugins.txt").c_str(), true);
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

}  // namespace
}  // namespace qz
