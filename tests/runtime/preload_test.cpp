// The preload: one command call per declaration with its options table, the
// sharing of files, the default first display, the command-line overrides
// and REQUIRETAGS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "runtime/applet_body.h"
#include "runtime/applet_decl_layout.h"
#include "runtime/errors.h"
#include "runtime/preload.h"

namespace qz {
namespace {

// What each fake command saw: its name, id, the file argument and the
// options table's keys that the tests look at.
struct Call {
  std::string command;
  int id;
  std::string file;
  std::string cache, cachedLoad, title;
  double width = 0, mode = -1;
  double monitor = -1;  // -1: no "monitor" key
  std::string modeName;
};
std::vector<Call> g_calls;

// A missing key and a value that is not a string both come back as "". The text is copied before
// the value it belongs to is popped.
std::string FieldText(VmState* L, int table, const char* key) {
  VmPushString(L, key);
  VmGetTable(L, table);
  const char* s = VmType(L, -1) == VM_TSTRING ? VmToString(L, -1) : nullptr;
  std::string out = s ? s : "";
  VmSetTop(L, -2);
  return out;
}
double FieldNumber(VmState* L, int table, const char* key) {
  VmPushString(L, key);
  VmGetTable(L, table);
  double v = VmToNumber(L, -1);
  VmSetTop(L, -2);
  return v;
}

// The kind is a template argument because a plain VmCFunction carries no data of its own; each
// instance is a separate function to register.
template <int kKind>
int Record(VmState* L) {
  static const char* names[] = {"LoadBrush", "CreateDisplay"};
  Call c;
  c.command = names[kKind];
  c.id = static_cast<int>(VmToNumber(L, 1));
  // The options follow the file name for a brush (id, file, options) but come straight after the
  // id for a display (id, options).
  int table = kKind == 0 ? 3 : 2;
  if (kKind == 0) c.file = VmToString(L, 2) ? VmToString(L, 2) : "";
  if (VmType(L, table) == VM_TTABLE) {
    c.cache = FieldText(L, table, "cache");
    c.cachedLoad = FieldText(L, table, "cachedload");
    c.title = FieldText(L, table, "title");
    c.width = FieldNumber(L, table, "width");
    c.modeName = FieldText(L, table, "mode");
    VmPushString(L, "monitor");
    VmGetTable(L, table);
    // The nil check keeps -1 for an absent key, which a plain number read could not tell from a
    // stored value.
    if (VmType(L, -1) != VM_TNIL) c.monitor = VmToNumber(L, -1);
    VmSetTop(L, -2);
  }
  g_calls.push_back(c);
  return 0;
}

class PreloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = VmOpen();
    ResetAppletBody();
    g_calls.clear();
    settings = {};
    applet = {};
    // With -1 the command line gives no size, so the default display keeps its width of 640. The
    // monitor stays at 0, for which no option is written.
    applet.scrWidth = applet.scrHeight = applet.scrDepth = -1;
  }
  void TearDown() override {
    ResetAppletBody();
    VmClose(L);
  }
  void Register(const char* name, VmCFunction f) {
    VmPushString(L, name);
    VmPushCClosure(L, f, 0);
    VmSetTable(L, VM_GLOBALSINDEX);
  }
  // Returns the stored declaration, not the local copy, so a test can fill in more members before
  // the preload reads them.
  ResourceDecl& Brush(int id, const char* file) {
    ResourceDecl d;
    d.type = kDeclBrush;
    d.id = id;
    d.fileName = file;
    GetAppletBody().decls.push_back(d);
    return GetAppletBody().decls.back();
  }
  VmState* L = nullptr;
  PlayerSettings settings = {};
  AppletInfo applet = {};
};

TEST_F(PreloadTest, SharedFilesLoadOnceAndDisplayOneIsMade) {
  // Commands are looked up as globals in lower case, while the error detail for a missing one
  // reads "LoadBrush".
  Register("loadbrush", Record<0>);
  Register("createdisplay", Record<1>);
  Brush(1, "a.png");
  Brush(2, "A.PNG");
  Brush(3, "b.png");
  ASSERT_EQ(PreloadResources(L, &settings, &applet), 0);
  // Three declared brushes and the display that is added because none was declared.
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0].command, "LoadBrush");
  // The first brush of a shared file carries "cache" and the second "cachedload"; a.png and A.PNG
  // count as the same file. b.png is used once and gets neither key.
  EXPECT_EQ(g_calls[0].cache, "a.png");
  EXPECT_EQ(g_calls[0].cachedLoad, "");
  EXPECT_EQ(g_calls[1].cachedLoad, "A.PNG");
  EXPECT_EQ(g_calls[2].cache, "");
  EXPECT_EQ(g_calls[3].command, "CreateDisplay");
  EXPECT_EQ(g_calls[3].id, 1);
  EXPECT_EQ(g_calls[3].title, "Quazelite");
  EXPECT_EQ(g_calls[3].width, 640);
  // The preload uses the declarations up, so a second call starts from an empty list, as the two
  // tests below do.
  EXPECT_TRUE(GetAppletBody().decls.empty());
}

TEST_F(PreloadTest, CommandLineOverridesUnlessTheAppletForbidsThem) {
  Register("createdisplay", Record<1>);
  applet.displayMode = 2;
  ASSERT_EQ(PreloadResources(L, &settings, &applet), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].modeName, "fullscreen");
  g_calls.clear();
  // The applet info still asks for mode 2, but the flag keeps the declared mode, so the same call
  // now gives "windowed".
  GetAppletBody().noDisplayOverride = true;
  ASSERT_EQ(PreloadResources(L, &settings, &applet), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].modeName, "windowed");
}

TEST_F(PreloadTest, MonitorOptionOnlyWhenOneIsStored) {
  Register("createdisplay", Record<1>);
  ASSERT_EQ(PreloadResources(L, &settings, &applet), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].monitor, -1);  // the default declaration has none
  g_calls.clear();
  // The applet info counts monitors from 0 and the option from 1: 1 + 1 = 2.
  applet.monitor = 1;  // the second monitor from the command line
  ASSERT_EQ(PreloadResources(L, &settings, &applet), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].monitor, 2);
}

TEST_F(PreloadTest, MissingCommandFailsAndWithoutDisplaysTheRunGoesOn) {
  // No command is registered here. A declared brush makes that an error, but the display that is
  // merely added by default is skipped without one.
  Brush(1, "a.png");
  EXPECT_EQ(PreloadResources(L, &settings, &applet), ERR_UNKNOWNCMD);
  EXPECT_STREQ(GetErrorDetail(), "LoadBrush");
  ResetAppletBody();
  EXPECT_EQ(PreloadResources(L, &settings, &applet), 0);  // display 1 waits for the display library
}

TEST_F(PreloadTest, LinkedDataLoadsFromAChunkName) {
  Register("loadbrush", Record<0>);
  ResourceDecl& d = Brush(1, "pic.png");
  d.dataOffset = 100;
  d.dataSize = 20;
  d.dataPath = "/apps/a.qza";
  d.dataBase = 8;
  ASSERT_EQ(PreloadResources(L, &settings, &applet), 0);
  // The offset in the name is dataBase + dataOffset, 8 + 100 = 108, followed by the size 20, the
  // file's own name and the path of the file that holds the data.
  EXPECT_EQ(g_calls[0].file, ":::chunk108:20*pic.png?/apps/a.qza");
}

TEST(RequireTags, GroupsKeysAndValues) {
  std::vector<PluginTag> tags;
  ASSERT_EQ(ParseRequireTags("other[x=1] myplug[Version=2, Name='a b', On=true, Mix=3x]", "MyPlug", &tags),
            0);
  // The group is found although the case of its name differs, and the group "other" adds nothing.
  // Quotes let a value hold a space, true becomes the number 1, and 3x stays text but still gives
  // its leading number 3.
  ASSERT_EQ(tags.size(), 4u);
  EXPECT_EQ(tags[0].key, "Version");
  EXPECT_FALSE(tags[0].isText);
  EXPECT_EQ(tags[0].number, 2);
  EXPECT_EQ(tags[1].text, "a b");
  EXPECT_TRUE(tags[1].isText);
  EXPECT_EQ(tags[2].number, 1);
  EXPECT_TRUE(tags[3].isText);
  EXPECT_EQ(tags[3].number, 3);
}

TEST(RequireTags, WholeNamesOnlyAndMalformedGroups) {
  std::vector<PluginTag> tags;
  // "my" is the start of "myplug" but another plug-in's group.
  ASSERT_EQ(ParseRequireTags("my[a=1]", "myplug", &tags), 0);
  EXPECT_TRUE(tags.empty());
  // In turn: no name before the bracket, a key without a value, a key that starts with a digit, a
  // group left open, a space inside a name, and a quote left open. The fifth is refused although
  // the group asked for is "p", so the format of other groups is checked too.
  for (const char* bad : {"[a=1]", "p[a]", "p[1=2]", "p[a=1", "my plug[a=1]", "p[a='x]"}) {
    EXPECT_EQ(ParseRequireTags(bad, "p", &tags), ERR_REQUIRETAGFMT) << bad;
  }
}

}  // namespace
}  // namespace qz
