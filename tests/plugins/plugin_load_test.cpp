// Loading and checking one plug-in file, with the test plug-ins of the kit
// copied under the names each case needs.
#include "plugins/plugins.h"

#include "app/host_tables.h"
#include "app/plugin_host.h"
#include "base/error_codes.h"
#include "platform/linux/text_encoding.h"
#include "runtime/errors.h"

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

struct PluginLoad : testing::Test {
  testsupport::TempDir dir{"qz_plugin_load"};
  std::vector<QzPluginRecord*> loaded;

  void TearDown() override {
    for (QzPluginRecord* r : loaded) UnloadPlugin(r);
    ClearLoaderLists();
  }
  // Installs `kit` as `file` with `config` and loads it: the code; a loaded
  // plug-in is unloaded after the test.
  int Load(const std::string& kit, const std::string& file, const std::string& config,
           QzPluginRecord** out = nullptr) {
    EXPECT_TRUE(InstallTestPlugin(kit, dir / file, config));
    SetErrorDetail(nullptr);
    QzPluginRecord* record = nullptr;
    std::uint32_t caps = 0xDEAD;
    int code = LoadPluginLibrary((dir / file).c_str(), &caps, &record);
    if (code == 0) {
      loaded.push_back(record);
      EXPECT_EQ(caps, record->capabilities);
      if (out) *out = record;
    }
    return code;
  }
  Calls Log(const std::string& file) { return TestPluginCalls(dir / file); }
  static std::string Message(int code) {
    char text[kErrorMessageSize];
    return GetErrorText(code, text, sizeof text);
  }
};

const char kInit[] = "InitPlugin host 7.1";

TEST_F(PluginLoad, TheModuleNameMustMatchTheFileName) {
  struct Case {
    const char* file;
    const char* name;
    int code;
  } cases[] = {
      {"_foo.qzp", "foo", 0},
      {"foo.qzp", "Foo", 0},
      {"bar.qzp", "foo", ERR_LOADPLUGIN},
      {"native.qzp", "Native", ERR_LOADPLUGIN},
      {"_native.qzp", "Native", 0},
      {"SYSTEM.qzp", "system", ERR_LOADPLUGIN},
      {"inbuilt.qzp", "inbuilt", ERR_LOADPLUGIN},
  };
  for (const Case& c : cases) {
    std::string config = std::string("name ") + c.name + "\ncaps 4\n";
    EXPECT_EQ(Load("probe", c.file, config), c.code) << c.file;
    if (c.code != 0) {
      EXPECT_EQ(Message(c.code), std::string("Error loading plugin \"") + c.file + "\"!");
      // Refused after InitPlugin accepted: ClosePlugin runs, once.
      EXPECT_EQ(Log(c.file), (Calls{kInit, "ClosePlugin"})) << c.file;
    }
  }
  EXPECT_EQ(GetAdapterList(QZ_PLUGINCAPS_IMAGE) != nullptr, true);
  int listed = 0;
  for (LoaderListNode* n = GetAdapterList(QZ_PLUGINCAPS_IMAGE); n; n = n->next) ++listed;
  EXPECT_EQ(listed, 3);  // only the accepted ones joined the image list
}

TEST_F(PluginLoad, RequiredHostVersion) {
  struct Case {
    const char* required;
    int code;
    const char* message;
  } cases[] = {
      {"7.1", 0, nullptr},
      {"7.2", ERR_NEWQZPLUGIN, "This plugin requires at least Quazelite 7.2!"},
      {"8.0", ERR_NEWQZPLUGIN, "This plugin requires at least Quazelite 8.0!"},
      {"6.9", 0, nullptr},
      {"-3.-4", 0, nullptr},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string file = "v" + std::to_string(i++) + ".qzp";
    std::string config =
        "name " + file.substr(0, file.size() - 4) + "\ncaps 4\nrequires " + c.required + "\n";
    EXPECT_EQ(Load("probe", file, config), c.code) << c.required;
    if (c.message) {
      EXPECT_EQ(Message(c.code), c.message);
      EXPECT_EQ(Log(file), (Calls{kInit, "ClosePlugin"}));
    }
  }
}

TEST_F(PluginLoad, CapabilityWordsAndExtensions) {
  QzPluginRecord* r = nullptr;
  // The extensions bit alone: nothing is bound but GetExtensions, which is
  // asked about no capability (bit 17 is not one).
  ASSERT_EQ(Load("probe", "ext.qzp", "name ext\ncaps 0x20000\n", &r), 0);
  EXPECT_NE(r->info->GetExtensions, nullptr);
  EXPECT_EQ(r->info->IsImage, nullptr);
  EXPECT_EQ(r->info->displayAdapter.HandleEvents, nullptr);
  EXPECT_EQ(Log("ext.qzp"), Calls{kInit});

  EXPECT_EQ(Load("probe", "odd.qzp", "name odd\ncaps 0x40000\n"), ERR_PLUGINTYPE);
  EXPECT_EQ(Message(ERR_PLUGINTYPE), "Plugin type not recognized! (40000)");
  EXPECT_EQ(Log("odd.qzp"), (Calls{kInit, "ClosePlugin"}));

  // An image plug-in whose extension word keeps it out of the image list,
  // and a display adapter offering its main loop.
  ASSERT_EQ(Load("probe", "img.qzp", "name img\ncaps 0x20804\next 4 1\next 2048 1\n", &r), 0);
  EXPECT_EQ(Log("img.qzp"), (Calls{kInit, "GetExtensions 4", "GetExtensions 2048"}));
  EXPECT_EQ(r->info->extensions[2], 1);
  EXPECT_EQ(r->info->extensions[11], 1);
  EXPECT_NE(r->info->TransformImage, nullptr);
  EXPECT_NE(r->info->displayAdapter.AdapterMainLoop, nullptr);
  EXPECT_NE(r->info->displayAdapter.VWait, nullptr);
  EXPECT_FALSE(InLoaderList(r->info, QZ_PLUGINCAPS_IMAGE));
  EXPECT_EQ(r->name, std::string("img"));

  ASSERT_EQ(Load("probe", "img2.qzp", "name img2\ncaps 0x804\n", &r), 0);
  EXPECT_TRUE(InLoaderList(r->info, QZ_PLUGINCAPS_IMAGE));
  EXPECT_EQ(r->info->displayAdapter.AdapterMainLoop, nullptr);  // not offered without flag 1
}

TEST_F(PluginLoad, MissingSymbolsAreNamed) {
  EXPECT_EQ(Load("probe_notransform", "t.qzp", "name t\ncaps 4\n"), ERR_PLUGINSYMBOL);
  EXPECT_EQ(Message(ERR_PLUGINSYMBOL), "Error loading plugin symbol: TransformImage");
  EXPECT_EQ(Log("t.qzp"), (Calls{kInit, "ClosePlugin"}));

  // The image group binds and joins the image list before the display
  // adapter misses VWait (looked up before Sleep): the failed plug-in must
  // leave no entry behind.
  EXPECT_EQ(Load("probe_novwait", "d.qzp", "name d\ncaps 0x804\n"), ERR_PLUGINSYMBOL);
  EXPECT_EQ(Message(ERR_PLUGINSYMBOL), "Error loading plugin symbol: VWait");
  EXPECT_EQ(GetAdapterList(QZ_PLUGINCAPS_IMAGE), nullptr);

  EXPECT_EQ(Load("probe_noinit", "i.qzp", "name i\ncaps 4\n"), ERR_LOADPLUGIN);
  EXPECT_EQ(Message(ERR_LOADPLUGIN), "Error loading plugin \"i.qzp\"!");
  EXPECT_EQ(Load("probe_noclose", "c.qzp", "name c\ncaps 4\n"), ERR_LOADPLUGIN);
  // Neither entry point alone is called.
  EXPECT_EQ(Log("i.qzp"), Calls{});
  EXPECT_EQ(Log("c.qzp"), Calls{});
  // InitPlugin refusing: no ClosePlugin.
  EXPECT_EQ(Load("probe", "r.qzp", "name r\ncaps 4\ninit 0\n"), ERR_LOADPLUGIN);
  EXPECT_EQ(Log("r.qzp"), Calls{kInit});
}

TEST_F(PluginLoad, WhatIsNoSharedObject) {
  testsupport::WriteFile(dir / "x.qzp", "this is a text file\n");
  std::uint32_t caps = 0;
  QzPluginRecord* r = nullptr;
  ASSERT_EQ(LoadPluginLibrary((dir / "x.qzp").c_str(), &caps, &r), ERR_DLOPEN);
  std::string message = Message(ERR_DLOPEN);
  EXPECT_EQ(message.rfind("Cannot load plugin: ", 0), 0u) << message;
  EXPECT_NE(message.find("x.qzp"), std::string::npos) << message;  // the loader's own text names the file
  EXPECT_EQ(LoadPluginLibrary((dir / "none.qzp").c_str(), &caps, &r), ERR_DLOPEN);
  EXPECT_EQ(r, nullptr);
}

TEST_F(PluginLoad, ForeignCallKindIsNeverCalled) {
  QzPluginRecord* r = nullptr;
  ASSERT_EQ(Load("probe", "f.qzp", "name f\ncaps 0x20004\ncallkind 2\n", &r), 0);
  EXPECT_EQ(r->callKind, 2u);
  EXPECT_FALSE(PluginCallable(r->info));
  loaded.clear();
  UnloadPlugin(r);
  // InitPlugin is called directly (the zero-filled block gives a direct
  // call); GetExtensions and ClosePlugin are not.
  EXPECT_EQ(Log("f.qzp"), Calls{kInit});
  EXPECT_EQ(GetAdapterList(QZ_PLUGINCAPS_IMAGE), nullptr);
}

// In ISO-8859-1 mode the player's names are ISO-8859-1; the dynamic loader
// gets the UTF-8 name the file system holds. (InitPlugin gets the player's
// own name, so this copy finds no side file and declares no capability.)
TEST_F(PluginLoad, Latin1NamesReachTheLoaderAsUtf8) {
  ASSERT_EQ(::mkdir((dir / "caf\xC3\xA9").c_str(), 0700), 0);
  ASSERT_TRUE(InstallTestPlugin("probe", dir / "caf\xC3\xA9/probe.qzp", ""));
  const int mode = TextMode.load();
  TextMode.store(kTextLatin1);
  std::uint32_t caps = 0;
  QzPluginRecord* r = nullptr;
  SetErrorDetail(nullptr);
  const int code = LoadPluginLibrary((dir / "caf\xE9/probe.qzp").c_str(), &caps, &r);
  TextMode.store(mode);
  EXPECT_EQ(code, ERR_PLUGINTYPE);  // loaded, initialised and checked: not ERR_DLOPEN
  EXPECT_STREQ(GetErrorDetail(), "0");
}

TEST_F(PluginLoad, UnloadClosesOnceAndLeavesTheLists) {
  QzPluginRecord* r = nullptr;
  ASSERT_EQ(Load("probe", "u.qzp", "name u\ncaps 4\n", &r), 0);
  EXPECT_EQ(GetPluginInfo(r), r->info);
  EXPECT_EQ(r->info->InitPlugin != nullptr && r->info->ClosePlugin != nullptr, true);
  loaded.clear();
  UnloadPlugin(r);
  EXPECT_EQ(Log("u.qzp"), (Calls{kInit, "ClosePlugin"}));
  EXPECT_EQ(GetAdapterList(QZ_PLUGINCAPS_IMAGE), nullptr);
}

// The loader knows the host tables only through the installed host: without
// one no plug-in is initialised; with one, the host hears every unload, and
// a load that fails once InitPlugin ran (it may have installed something).
TEST_F(PluginLoad, TheInstalledHostIsHandedOverAndHearsTheUnload) {
  struct PutBack {
    ~PutBack() { InstallPluginHost(); }
  } putBack;
  SetPluginHost({});
  EXPECT_EQ(Load("probe", "n.qzp", "name n\ncaps 4\n"), ERR_LOADPLUGIN);
  EXPECT_EQ(Log("n.qzp"), Calls{});
  EXPECT_EQ(GetAdapterList(QZ_PLUGINCAPS_IMAGE), nullptr);

  static const QzHostBaseTable* handed = nullptr;
  static std::vector<const QzPluginInfo*> forgotten;
  static int unloads = 0;
  handed = nullptr;
  forgotten.clear();
  unloads = 0;
  SetPluginHost({[] { return handed = HostBaseTable(); },
                 [](const QzPluginRecord* record) { forgotten.push_back(record->info); }, [] { ++unloads; }});
  QzPluginRecord* r = nullptr;
  ASSERT_EQ(Load("probe", "h.qzp", "name h\ncaps 4\n", &r), 0);
  EXPECT_EQ(handed, HostBaseTable());
  const QzPluginInfo* info = r->info;
  loaded.clear();
  UnloadPlugin(r);
  EXPECT_EQ(forgotten, std::vector<const QzPluginInfo*>{info});

  forgotten.clear();
  EXPECT_EQ(Load("probe_notransform", "t.qzp", "name t\ncaps 4\n"), ERR_PLUGINSYMBOL);
  EXPECT_EQ(Log("t.qzp"), (Calls{kInit, "ClosePlugin"}));
  ASSERT_EQ(forgotten.size(), 1u);
  EXPECT_NE(forgotten[0], nullptr);
  PluginHostUnloaded();
  EXPECT_EQ(unloads, 1);
}

}  // namespace
}  // namespace qz
