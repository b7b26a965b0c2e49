// Scanning plug-in folders, the plug-in list and unloading every plug-in.
#include "plugins/plugins.h"

#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/vfs_reports.h"

#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace qz {
namespace {

using testsupport::InstallTestPlugin;
using testsupport::TestPluginCalls;
using Calls = std::vector<std::string>;

// Scans temporary folders filled with copies of the probe plug-in and checks the plug-in list, the
// printed progress and the image list. The lists outlive a single test, so TearDown unloads
// everything and insists on an empty list. A node with a record counts as loaded, one without as
// merely registered. The call log each plug-in leaves beside its file shows independently whether
// its entry points ran.
struct PluginScan : testing::Test {
  testsupport::TempDir dir{"qz_plugin_scan"};
  void TearDown() override {
    UnloadAllPlugins();
    EXPECT_EQ(PluginListHead(), nullptr);
  }
  // The module name has to match the file name without its suffix and leading underscore, or
  // loading fails. Capability 4 puts the plug-in on the image list.
  void Install(const std::string& file, const std::string& name) {
    ASSERT_TRUE(InstallTestPlugin("probe", dir / file, "name " + name + "\ncaps 4\n"));
  }
  struct Seen {
    std::string name;
    bool loaded;
    bool operator==(const Seen&) const = default;
  };
  static std::vector<Seen> List() {
    std::vector<Seen> out;
    for (PluginListNode* n = PluginListHead(); n; n = n->next) out.push_back({n->name, n->record != nullptr});
    return out;
  }
  // The null third argument makes the scan load plug-ins; with a counter it would only count them.
  std::string Scan(const char* skipList) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ScanPluginFolder(dir.path().c_str(), skipList, nullptr), 0);
    return testing::internal::GetCapturedStdout();
  }
  // Three of the six entries qualify: a.qzp, _b.qzp and x.QZP, as the suffix may be in either
  // case. The bare ".qzp" has no name, c.qzp is a folder and notes.txt has another suffix.
  void MakeFolder() {
    Install("a.qzp", "a");
    Install("_b.qzp", "b");
    Install("x.QZP", "x");
    Install(".qzp", "y");
    ASSERT_EQ(::mkdir((dir / "c.qzp").c_str(), 0700), 0);
    testsupport::WriteFile(dir / "notes.txt", "not a plug-in");
  }
};

TEST_F(PluginScan, FolderEntriesLoadRegisterOrAreIgnored) {
  MakeFolder();
  int count = 0;
  ASSERT_EQ(ScanPluginFolder(dir.path().c_str(), nullptr, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(PluginListHead(), nullptr);  // counting loads nothing

  const long stepsBefore = LoadProgressSteps();
  EXPECT_EQ(Scan(nullptr), "Loading plugin a.qzp...done\nLoading plugin x.QZP...done\n");
  EXPECT_EQ(LoadProgressSteps() - stepsBefore, 3);  // one start-up step per file taken, registered or loaded
  // The order fits the byte order of the names on disk, where '_' (0x5F) sorts before 'a' (0x61),
  // although the node drops the underscore.
  EXPECT_EQ(List(), (std::vector<Seen>{{"b.qzp", false}, {"a.qzp", true}, {"x.QZP", true}}));
  EXPECT_EQ(TestPluginCalls(dir / "_b.qzp"), Calls{});
  // The path keeps the underscore, so the real file can still be found when the plug-in is loaded
  // later.
  EXPECT_EQ(std::string(PluginListHead()->path), dir / "_b.qzp");
  // The image list in load order.
  LoaderListNode* n = GetAdapterList(QZ_PLUGINCAPS_IMAGE);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->info->moduleName, "a");
  ASSERT_NE(n->next, nullptr);
  EXPECT_STREQ(n->next->info->moduleName, "x");
  EXPECT_EQ(n->next->next, nullptr);
  // A second scan finds every name listed and loads nothing again.
  EXPECT_EQ(Scan(nullptr), "Loading plugin a.qzp...done\nLoading plugin x.QZP...done\n");
  EXPECT_EQ(List().size(), 3u);
  // The progress lines are printed again, so only this log proves that InitPlugin ran once.
  EXPECT_EQ(TestPluginCalls(dir / "a.qzp"), Calls{"InitPlugin host 7.1"});
}

TEST_F(PluginScan, SkipListsRegisterInsteadOfLoading) {
  MakeFolder();
  // A skip list is a run of strings closed by an empty one. The literal's own terminator adds the
  // second zero byte.
  const char all[] = "*\0";
  EXPECT_EQ(Scan(all), "");
  EXPECT_EQ(List(), (std::vector<Seen>{{"b.qzp", false}, {"a.qzp", false}, {"x.QZP", false}}));
  UnloadAllPlugins();
  // "A" holds back a.qzp, so neither case nor suffix has to match. other.qzp names nothing in the
  // folder and does no harm.
  const char some[] = "A\0other.qzp\0";
  EXPECT_EQ(Scan(some), "Loading plugin x.QZP...done\n");
  EXPECT_EQ(List(), (std::vector<Seen>{{"b.qzp", false}, {"a.qzp", false}, {"x.QZP", true}}));
}

// Scan also checks for a result of 0, so one bad file neither fails the scan nor stops the files
// after it.
TEST_F(PluginScan, AFailedPluginIsReportedAndSkipped) {
  testsupport::WriteFile(dir / "bad.qzp", "text");
  Install("good.qzp", "good");
  std::string out = Scan(nullptr);
  const std::string failed = "Loading plugin bad.qzp...failed\n(Reason: Cannot load plugin: ";
  // Only the start is compared, because the rest of the reason is the dynamic loader's own
  // wording.
  EXPECT_EQ(out.rfind(failed, 0), 0u) << out;
  EXPECT_NE(out.find(")\nLoading plugin good.qzp...done\n"), std::string::npos) << out;
  EXPECT_EQ(List(), (std::vector<Seen>{{"good.qzp", true}}));
}

TEST_F(PluginScan, ProgramFolderPlugins) {
  ASSERT_EQ(::mkdir((dir / "Plugins").c_str(), 0700), 0);
  ASSERT_TRUE(InstallTestPlugin("probe", dir / "Plugins/p.qzp", "name p\ncaps 4\n"));
  Install("beside.qzp", "beside");  // beside the program: not a plug-in folder
  int count = -1;
  // No file named player exists; only the folder part of the path is used, to find Plugins beside
  // it.
  ASSERT_EQ(ScanPluginDirs((dir / "player").c_str(), nullptr, &count), 0);
  EXPECT_EQ(count, 1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ScanPluginDirs((dir / "player").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loading plugin p.qzp...done\n");
  EXPECT_EQ(List(), (std::vector<Seen>{{"p.qzp", true}}));
  EXPECT_EQ(ScanPluginDirs("player", nullptr, &count), 0);  // no folder part: nothing
  // The counter still held 1 from the first call, so it is written even when there is nothing to
  // scan.
  EXPECT_EQ(count, 0);
}

TEST_F(PluginScan, GetPluginByNameLoadsRegisteredPluginsOnRequest) {
  Install("_b.qzp", "b");
  Install("other.qzp", "other");
  const char all[] = "*\0";
  Scan(all);
  ASSERT_EQ(List(), (std::vector<Seen>{{"b.qzp", false}, {"other.qzp", false}}));

  PluginListNode* node = nullptr;
  bool listed = true;
  // Registered and not asked to load: already listed, and still 0.
  EXPECT_EQ(GetPluginByName((dir / "b.qzp").c_str(), false, &node, &listed), 0);
  EXPECT_TRUE(listed);
  EXPECT_EQ(node->record, nullptr);
  // Load now: b.qzp does not exist under that name, so the node's path serves.
  EXPECT_EQ(GetPluginByName((dir / "b.qzp").c_str(), true, &node, &listed), 0);
  // False here means that this very call loaded the plug-in; the repeat below finds it loaded and
  // reports true.
  EXPECT_FALSE(listed);
  ASSERT_NE(node->record, nullptr);
  EXPECT_EQ(FindPluginByInfo(node->record->info), node);
  EXPECT_EQ(GetPluginByName((dir / "b.qzp").c_str(), true, &node, &listed), 0);
  EXPECT_TRUE(listed);

  // A registered plug-in that fails keeps its node, unloaded.
  ASSERT_TRUE(InstallTestPlugin("probe", dir / "other.qzp", "name wrong\ncaps 4\n"));
  EXPECT_EQ(GetPluginByName((dir / "other.qzp").c_str(), true, &node, &listed), ERR_LOADPLUGIN);
  EXPECT_EQ(List(), (std::vector<Seen>{{"b.qzp", true}, {"other.qzp", false}}));

  // An unknown file is loaded and appended.
  ASSERT_TRUE(InstallTestPlugin("probe", dir / "new.qzp", "name new\ncaps 4\n"));
  // The load flag is false, yet a file that is not in the list is loaded anyway; the flag matters
  // only for registered ones.
  EXPECT_EQ(GetPluginByName((dir / "new.qzp").c_str(), false, &node, &listed), 0);
  EXPECT_FALSE(listed);
  EXPECT_EQ(List().back(), (Seen{"new.qzp", true}));
  EXPECT_EQ(FindPluginByInfo(nullptr), nullptr);
}

TEST_F(PluginScan, UnloadAllClosesEveryPluginAndEmptiesTheLists) {
  Install("a.qzp", "a");
  Install("b.qzp", "b");
  Scan(nullptr);
  // Makes sure there was something to remove, or the empty lists below would prove nothing.
  ASSERT_NE(GetAdapterList(QZ_PLUGINCAPS_IMAGE), nullptr);
  UnloadAllPlugins();
  EXPECT_EQ(PluginListHead(), nullptr);
  for (std::uint32_t cap : kLoaderListCapabilities) EXPECT_EQ(GetAdapterList(cap), nullptr);
  // Exactly one ClosePlugin per plug-in, after its InitPlugin.
  EXPECT_EQ(TestPluginCalls(dir / "a.qzp"), (Calls{"InitPlugin host 7.1", "ClosePlugin"}));
  EXPECT_EQ(TestPluginCalls(dir / "b.qzp"), (Calls{"InitPlugin host 7.1", "ClosePlugin"}));
}

}  // namespace
}  // namespace qz
