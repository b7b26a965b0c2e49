// The libraries' open order, the free-all order of shutdown, protected
// open calls and the exit status shutdown hands back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "runtime/library_module.h"
#include "runtime/player_settings.h"
#include "runtime/shutdown.h"

namespace qz {
namespace {

// Each test gets a new machine, a settings block and an applet block. TearDown releases none of
// the three, so a test hands them to CleanupAndExit by calling Shutdown, once.
class ShutdownTest : public ::testing::Test {
 protected:
  // The recorder is switched on last, so record starts without entries from the set-up itself.
  void SetUp() override {
    L = VmOpen();
    settings = static_cast<PlayerSettings*>(MemAlloc(sizeof(PlayerSettings), 1));
    applet = static_cast<AppletInfo*>(MemAlloc(sizeof(AppletInfo), 1));
    GetProcessOptions().debugDevice = 1;
    RecordLibraryCalls(&record);
  }
  // The recorder was given the address of a member, so it is detached before the fixture is
  // destroyed. ForgetLibraries keeps the modules one test installed from reaching the next.
  void TearDown() override {
    RecordLibraryCalls(nullptr);
    ForgetLibraries();
    GetProcessOptions().debugDevice = 0;
  }
  // L is cleared afterwards, so later use of the machine meets a null pointer instead of a stale
  // one. settings and applet keep their old values and must not be used after this call.
  int Shutdown(int error, int status) {
    int result = CleanupAndExit(error, L, settings, applet, status);
    L = nullptr;
    return result;
  }
  VmState* L = nullptr;
  PlayerSettings* settings = nullptr;
  AppletInfo* applet = nullptr;
  std::vector<std::string> record;
};

// Shared by all modules that use OpenCounts, so a test sets it to 0 before it opens anything.
int g_opened = 0;
int OpenCounts(VmState*) {
  ++g_opened;
  return 0;
}
int OpenFails(VmState*) { return ERR_MEM; }
// There is no return statement: the function relies on VmRaiseError leaving through the raise.
int OpenRaises(VmState* state) { VmRaiseError(state, ERR_ARGS); }

TEST_F(ShutdownTest, OpenAndFreeAllOrders) {
  // This test installs no modules, yet a step is recorded for each library, so the order belongs
  // to OpenLibraries and not to an installed list.
  ASSERT_EQ(OpenLibraries(L), 0);
  EXPECT_EQ(Shutdown(0, 0), 0);
  // The 21 opens are followed by 19 frees, and the frees are not the opens reversed: network opens
  // next to last but is freed fourth. The vectors are compared whole, so an added library needs
  // its entry at the exact place.
  const std::vector<std::string> expected = {"open:string",
                                             "open:math",
                                             "open:graphics",
                                             "open:draw",
                                             "open:moveobject",
                                             "open:dos",
                                             "open:event",
                                             "open:system",
                                             "open:layers",
                                             "open:text",
                                             "open:anim",
                                             "open:display",
                                             "open:sound",
                                             "open:brush",
                                             "open:bgpic",
                                             "open:transitionfx",
                                             "open:sprite",
                                             "open:memblock",
                                             "open:vectorgraphics",
                                             "open:network",
                                             "open:video",
                                             "free:video playback",
                                             "free:samples",
                                             "free:displays and menus",
                                             "free:network",
                                             "free:graphics",
                                             "free:draw",
                                             "free:brushes",
                                             "free:background pictures",
                                             "free:video objects",
                                             "free:vector graphics",
                                             "free:sprites",
                                             "free:system",
                                             "free:text objects and fonts",
                                             "free:anims",
                                             "free:layers",
                                             "free:files and directories",
                                             "free:memory blocks",
                                             "free:events",
                                             "free:music"};
  EXPECT_EQ(record, expected);
}

// The plug-ins' libraries are freed after every library's objects (a
// display adapter's windows close while its plug-in's library is there),
// with the engine's state, and the plug-ins are unloaded after.
std::vector<std::string>* g_steps = nullptr;
TEST_F(ShutdownTest, PluginLibrariesAreFreedAfterTheObjectsAndBeforeTheUnload) {
  // The two hooks are lambdas without captures and cannot reach the fixture, so they find its
  // record through this global.
  g_steps = &record;
  SetPluginLibraryFree(
      [](VmState* state) { g_steps->push_back(state != nullptr ? "plug-in libraries" : "?"); });
  SetPluginUnload([] { g_steps->push_back("plug-ins unloaded"); });
  ASSERT_EQ(OpenLibraries(L), 0);
  // The open steps are dropped here, which makes front() the first step of the shutdown.
  record.clear();
  testing::internal::CaptureStdout();
  // The status passed in is 0, but an error that is reported turns the result into 1.
  EXPECT_EQ(Shutdown(ERR_MEM, 0), 1);
  const std::string report = testing::internal::GetCapturedStdout();
  // The hooks are removed before g_steps is cleared, because a hook that still ran would write
  // through a null pointer.
  SetPluginLibraryFree(nullptr);
  SetPluginUnload(nullptr);
  g_steps = nullptr;
  // The indexes below count back from size(), which would wrap around with fewer than three
  // entries.
  ASSERT_GE(record.size(), 3u);
  EXPECT_EQ(record.front(), "free:video playback");
  EXPECT_EQ(record[record.size() - 3], "free:music");
  EXPECT_EQ(record[record.size() - 2], "plug-in libraries");
  EXPECT_EQ(record.back(), "plug-ins unloaded");
  EXPECT_EQ(report, "Error: Out of memory!\n");
}

TEST_F(ShutdownTest, FirstFailingOpenStopsTheSequence) {
  g_opened = 0;
  const LibraryModule string{.name = LibraryName::kString, .open = OpenCounts};
  const LibraryModule graphics{.name = LibraryName::kGraphics, .open = OpenFails};
  const LibraryModule video{.name = LibraryName::kVideo, .open = OpenCounts};
  // In the order the first test fixes, string is first, graphics third and video last, whatever
  // their places in this array. String raises g_opened to 1, graphics returns ERR_MEM, and video
  // is not reached.
  const LibraryModule* modules[] = {&video, &graphics, &string};
  InstallLibraries(modules);
  EXPECT_EQ(OpenLibraries(L), ERR_MEM);
  EXPECT_EQ(g_opened, 1);
  // The step is recorded even though the open failed, so the last entry names the library that
  // stopped the sequence.
  EXPECT_EQ(record.back(), "open:graphics");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Shutdown(ERR_MEM, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Out of memory!\n");
}

TEST_F(ShutdownTest, RaiseInsideAnOpenIsHandedToShutdown) {
  const LibraryModule dos{.name = LibraryName::kDos, .open = OpenRaises};
  const LibraryModule* modules[] = {&dos};
  InstallLibraries(modules);
  // The raise does not escape into the test: OpenLibraries catches it and returns its code like an
  // ordinary failure.
  EXPECT_EQ(OpenLibraries(L), ERR_ARGS);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Shutdown(ERR_ARGS, 0), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: "), std::string::npos);
}

TEST_F(ShutdownTest, UserAbortIsQuietAndKeepsTheStatus) {
  testing::internal::CaptureStdout();
  // No library was opened here, and shutdown still has to work. The 300 comes back whole, neither
  // replaced by 1 nor cut down to a byte.
  EXPECT_EQ(Shutdown(ERR_USERABORT, 300), 300);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace qz
