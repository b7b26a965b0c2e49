// Vector engines: the choice among the loaded plug-ins, a plug-in engine
// doing the geometry of the path commands and the coverage of DrawPath, an
// engine of call kind 2 that is never called, and vector fonts made and
// released per engine.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "plugins/plugins.h"
#include "runtime/errors.h"
#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/temp_files.h"
#include "text/text.h"
#include "text/vector.h"

namespace qz {
namespace {

class VectorEngineTest : public test::GraphicsLibFixture {
 protected:
  VectorEngineTest()
      : GraphicsLibFixture(0, 64, 48, {&kDrawLibrary, &kTextLibrary, &kVectorGraphicsLibrary}) {}
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    if (HasFatalFailure()) return;
    BitmapFillRect(display->screenBitmap, 0, 0, 64, 48, 0);
    ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
    ASSERT_EQ(CallN("StartPath", {1}), 0);
    ASSERT_EQ(CallN("AddBoxToPath", {1, 5, 5, 10, 10}), 0);
  }
  void TearDown() override {
    GraphicsLibFixture::TearDown();
    UnloadAllPlugins();
  }

  // Loads kit `kit` as "<dir>/<file>" into the plug-in list.
  QzPluginInfo* Load(const std::string& kit, const std::string& file) {
    path_ = dir_ / file;
    EXPECT_TRUE(testsupport::InstallTestPlugin(kit, path_, ""));
    PluginListNode* node = nullptr;
    EXPECT_EQ(GetPluginByName(path_.c_str(), true, &node, nullptr), 0);
    return node != nullptr && node->record != nullptr ? node->record->info : nullptr;
  }
  std::vector<std::string> Calls() { return testsupport::TestPluginCalls(path_); }

  int SetEngine(const char* name) {
    return Call("SetVectorEngine", [&] { VmPushString(vm, name); });
  }
  std::vector<double> Extents() {
    EXPECT_EQ(Call("GetPathExtents", [&] { VmPushNumber(vm, 1); }), 0);
    std::vector<double> box;
    for (int i = -4; i < 0; ++i) box.push_back(VmToNumber(vm, i));
    return box;
  }

  testsupport::TempDir dir_{"qz_vector_engine"};
  std::string path_;
};

TEST_F(VectorEngineTest, EnginesAreFoundByNameInAnyCaseWithOrWithoutTheEnding) {
  const QzPluginInfo* plugin = Load("vecplug", "VecPlug.qzp");
  ASSERT_NE(plugin, nullptr);
  Load("vecplug_novector", "plain.qzp");
  for (const char* name : {"vecplug", "VECPLUG.QZP", "VecPlug.qzp"})
    EXPECT_EQ(FindVectorEngine(name), plugin) << name;
  EXPECT_EQ(FindVectorEngine("DEFAULT"), BuiltinVectorEngine());
  EXPECT_EQ(FindVectorEngine("plain"), nullptr);  // no vector capability
  EXPECT_EQ(FindVectorEngine("vecplug.qzp.qzp"), nullptr);

  EXPECT_EQ(SetEngine("vecplug"), 0);
  EXPECT_EQ(ActiveVectorEngine(), plugin);
  // An unknown name leaves no engine selected: drawings use the built-in one.
  EXPECT_EQ(SetEngine("nosuch"), ERR_FINDPLUGIN);
  EXPECT_STREQ(GetErrorDetail(), "nosuch");
  EXPECT_EQ(ActiveVectorEngine(), BuiltinVectorEngine());
  EXPECT_EQ(Extents(), (std::vector<double>{5, 5, 15, 15}));
  EXPECT_EQ(CallN("DrawPath", {1, 0, 0, 0xFF0000}), 0);
  EXPECT_EQ(At(5, 5), 0xFF0000u);
}

TEST_F(VectorEngineTest, APluginEngineDoesTheGeometryAndTheCoverage) {
  ASSERT_NE(Load("vecplug", "vecplug.qzp"), nullptr);
  ASSERT_EQ(SetEngine("vecplug"), 0);
  EXPECT_EQ(Extents(), (std::vector<double>{1, 2, 41, 22}));
  ASSERT_EQ(Call("GetCurrentPoint", [&] { VmPushNumber(vm, 1); }), 0);
  EXPECT_EQ(VmToNumber(vm, -2), 7);
  EXPECT_EQ(VmToNumber(vm, -1), 8);
  ASSERT_EQ(CallN("TranslatePath", {1, 2, 3}), 0);
  EXPECT_EQ(Extents(), (std::vector<double>{3, 5, 43, 25}));
  ASSERT_EQ(CallN("TranslatePath", {1, -2, -3}), 0);

  // The engine's coverage is what is drawn: its box in the colour at 200/255.
  ASSERT_EQ(CallN("SetDash", {0, 4, 2}), 0);
  ASSERT_EQ(CallN("DrawPath", {1, 0, 0, 0xFF0000}), 0);
  for (auto [x, y] : {std::pair{1, 2}, std::pair{40, 21}, std::pair{20, 10}}) {
    EXPECT_NEAR(At(x, y) >> 16, 200, 1) << x << "," << y;
    EXPECT_EQ(At(x, y) & 0xFFFF, 0u);
  }
  EXPECT_EQ(At(41, 21), 0u);
  EXPECT_EQ(At(0, 2), 0u);
  // Without the offset-second bit the offset (none here) is the first
  // pair; the dashes reach the engine.
  const std::vector<std::string> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "DrawPath 1 1 40 20 0 0 0 0 2");

  // Text items name the engine's own vector font, made once per font.
  ASSERT_EQ(Call("SetFont",
                 [&] {
                   VmPushString(vm, kDefaultSansName);
                   VmPushNumber(vm, 20);
                 }),
            0);
  ASSERT_EQ(Call("AddTextToPath",
                 [&] {
                   VmPushNumber(vm, 1);
                   VmPushString(vm, "ab");
                 }),
            0);
  ASSERT_EQ(CallN("DrawPath", {1, 0, 0, 0xFF0000}), 0);
  int made = 0;
  for (const std::string& c : Calls()) made += c == "CreateVectorFont";
  EXPECT_EQ(made, 1);
  // The engine finds its own font of the item through the record.
  const std::vector<std::string> drawn = Calls();
  ASSERT_GE(drawn.size(), 2u);
  EXPECT_EQ(drawn[drawn.size() - 2], "Text own");
  FreeVectorFonts();
  EXPECT_EQ(Calls().back(), "FreeVectorFont");
}

TEST_F(VectorEngineTest, AnEngineOfCallKindTwoIsNeverCalled) {
  ASSERT_NE(Load("vecplug_foreign", "foreign.qzp"), nullptr);
  ASSERT_EQ(SetEngine("foreign"), 0);
  EXPECT_EQ(Extents(), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(CallN("DrawPath", {1, 0, 0, 0xFF0000}), ERR_DRAWPATH);
  EXPECT_EQ(Calls(), std::vector<std::string>{});
  EXPECT_EQ(At(5, 5), 0u);
}

}  // namespace
}  // namespace qz
