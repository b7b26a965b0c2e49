/*
 * Checks how a loader list, a text of names joined by '|', decides which loaders may serve a
 * request, and how the lists of loaders per capability are kept. The first tests look at the
 * matching of names alone. The fixture tests then build a plug-in list by hand and ask which
 * plug-ins are offered, where merely asking can add a named plug-in to a loader list. The last
 * ones append, remove and flag entries directly. The lists are shared by all tests and point to
 * blocks owned by the test, so each must empty them before its blocks go away.
 */
#include "loaders/loader_lists.h"

#include "base/error_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qz {
namespace {

// A null, empty or "default" list admits every loader, and case does not matter. "plugin" stands
// for the plug-ins but neither "inbuilt" nor "native", and only while `anyPlugin` is true. The
// last case has a token longer than 255 characters, of which only the first 255 are compared.
TEST(MatchLoaderSpec, TokensAdmitWholeNamesOnly) {
  const std::string longName(255, 'n');
  const std::string longToken = longName + "ignored beyond 255";
  struct Case {
    const char* list;
    const char* name;
    bool anyPlugin;
    bool admits;
  } cases[] = {
      {nullptr, "foo", true, true},
      {"", "inbuilt", true, true},
      {"DeFault", "native", false, true},
      {"inbuilt", "inbuilt", true, true},
      {"inbuilt", "native", true, false},
      {"inbuilt", "foo", true, false},
      {"native|inbuilt", "inbuilt", true, true},
      {"native|inbuilt", "native", true, true},
      {"native|inbuilt", "foo", true, false},
      {"plugin", "foo", true, true},
      {"plugin", "foo", false, false},
      {"plugin", "inbuilt", true, false},
      {"plugin", "native", true, false},
      {"foo", "foobar", true, false},
      {"foobar", "foo", true, false},
      {"xinbuilt|inbuilt", "inbuilt", true, true},
      {"xinbuilt", "inbuilt", true, false},
      {"a||FOO", "foo", true, true},
      {"foo|", "foo", true, true},
      {longToken.c_str(), longName.c_str(), true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchLoaderSpec(c.list, c.name, c.anyPlugin), c.admits)
        << (c.list ? c.list : "(null)") << " / " << c.name << " / " << c.anyPlugin;
}

TEST(MatchLoaderSpec, NamingNeedsAListThatIsNotTheDefault) {
  EXPECT_FALSE(LoaderSpecNamesLoader(nullptr, "foo"));
  EXPECT_FALSE(LoaderSpecNamesLoader("", "foo"));
  EXPECT_FALSE(LoaderSpecNamesLoader("default", "default"));
  EXPECT_FALSE(LoaderSpecNamesLoader("plugin", "foo"));
  EXPECT_TRUE(LoaderSpecNamesLoader("inbuilt|Foo", "foo"));
}

// Plug-ins as the host keeps them: an info block behind a record behind a
// node of the plug-in list.
struct FakePlugin {
  QzPluginInfo info{};
  QzPluginRecord record{};
  PluginListNode node{};
  // The record and the node point into this same object, so it must not be copied or moved once
  // built. The name is kept as a pointer and must outlive it, as the literals used here do.
  FakePlugin(const char* name, std::uint32_t caps) {
    info.moduleName = name;
    info.capabilities = caps;
    record.info = &info;
    record.capabilities = caps;
    node.record = &record;
    node.capabilities = caps;
  }
};

// All four are in the plug-in list in the order a, b, c, d, but only `a` joins the image loader
// list at the start. What happens to the others depends on the lists the tests pass.
struct LoaderChoice : testing::Test {
  FakePlugin a{"alpha", QZ_PLUGINCAPS_IMAGE};
  FakePlugin b{"beta", QZ_PLUGINCAPS_IMAGE};   // kept out of the list at load time
  FakePlugin c{"gamma", QZ_PLUGINCAPS_IMAGE};  // disabled
  FakePlugin d{"delta", QZ_PLUGINCAPS_SOUND};
  void SetUp() override {
    a.node.next = &b.node;
    b.node.next = &c.node;
    c.node.next = &d.node;
    SetPluginListHead(&a.node);
    c.info.disabled = 1;
    ASSERT_EQ(AppendToLoaderList(&a.info, QZ_PLUGINCAPS_IMAGE), 0);
  }
  void TearDown() override {
    // The loader lists and the list head are global and point into this fixture, so they are
    // emptied before its members are destroyed.
    ClearLoaderLists();
    SetPluginListHead(nullptr);
  }
  // This is more than a query: AdmittedLoaders first lets plug-ins named in `list` join the loader
  // list, so the order of calls in a test matters.
  static std::vector<std::string> Offered(const char* list) {
    std::vector<std::string> names;
    for (QzPluginInfo* info : AdmittedLoaders(list, QZ_PLUGINCAPS_IMAGE)) names.push_back(info->moduleName);
    return names;
  }
  using Names = std::vector<std::string>;
};

TEST_F(LoaderChoice, NamedPluginJoinsOnFirstUseAndServesOnlyListsThatNameIt) {
  EXPECT_EQ(Offered(nullptr), Names{"alpha"});
  EXPECT_EQ(Offered("inbuilt"), Names{});
  EXPECT_EQ(Offered("native|inbuilt"), Names{});
  EXPECT_EQ(Offered("BETA"), Names{"beta"});
  EXPECT_EQ(b.info.addedByLoaderList, 1);
  EXPECT_TRUE(InLoaderList(&b.info, QZ_PLUGINCAPS_IMAGE));
  // It stays in the list, but only for callers whose list names it.
  EXPECT_EQ(Offered(nullptr), Names{"alpha"});
  EXPECT_EQ(Offered("plugin"), Names{"alpha"});
  // Join order, whatever the order of the list.
  EXPECT_EQ(Offered("beta|alpha"), (Names{"alpha", "beta"}));
  ApplyLoaderSpec("beta", QZ_PLUGINCAPS_IMAGE);
  int entries = 0;
  for (LoaderListNode* n = GetAdapterList(QZ_PLUGINCAPS_IMAGE); n; n = n->next) ++entries;
  EXPECT_EQ(entries, 2);  // named again: not appended twice
}

TEST_F(LoaderChoice, DisabledMissingCapabilityAndRequireRules) {
  EXPECT_EQ(Offered("gamma"), Names{});
  EXPECT_FALSE(InLoaderList(&c.info, QZ_PLUGINCAPS_IMAGE));
  // Naming a disabled plug-in does not make it join, so it is enabled just long enough to be
  // appended. That separates being in the list from being admitted.
  c.info.disabled = 0;
  ASSERT_EQ(AppendToLoaderList(&c.info, QZ_PLUGINCAPS_IMAGE), 0);
  c.info.disabled = 1;
  EXPECT_EQ(Offered("gamma|alpha"), Names{"alpha"});  // in the list but disabled

  // Delta offers only sound, so naming it for images neither admits it nor adds it, while the same
  // name for sound does.
  EXPECT_EQ(Offered("delta"), Names{});
  EXPECT_FALSE(InLoaderList(&d.info, QZ_PLUGINCAPS_IMAGE));
  ApplyLoaderSpec("delta", QZ_PLUGINCAPS_SOUND);
  EXPECT_TRUE(InLoaderList(&d.info, QZ_PLUGINCAPS_SOUND));
  ApplyLoaderSpec("alpha", 2);  // no list for this bit: nothing happens

  // With this flag a loader stays out, even of the default list, until its `required` word is set.
  SetLoaderFlags(&a.info, QZ_PLUGINCAPS_IMAGE, QZ_LOADERFLAG_AFTERREQUIRE);
  EXPECT_EQ(Offered(nullptr), Names{});
  a.info.required = 1;
  EXPECT_EQ(Offered(nullptr), Names{"alpha"});
  // The picture probe ignores the joined-through-a-list rule.
  b.info.addedByLoaderList = 1;
  EXPECT_TRUE(LoaderTakesPart(&b.info, nullptr, QZ_PLUGINCAPS_IMAGE, false));
  EXPECT_FALSE(LoaderTakesPart(&b.info, nullptr, QZ_PLUGINCAPS_IMAGE, true));
}

TEST(LoaderLists, AppendRemoveClearAndFlags) {
  QzPluginInfo info{};
  // Libraries have no loader list, so the append is refused. GetAdapterList gives null for them at
  // the end for the same reason.
  EXPECT_EQ(AppendToLoaderList(&info, QZ_PLUGINCAPS_LIBRARY), ERR_WRONGUSAGE);
  for (std::uint32_t cap : kLoaderListCapabilities) {
    ASSERT_EQ(AppendToLoaderList(&info, cap), 0);
    ASSERT_EQ(AppendToLoaderList(&info, cap), 0);  // no look for an entry already there
    ASSERT_NE(GetAdapterList(cap), nullptr);
    ASSERT_NE(GetAdapterList(cap)->next, nullptr);
  }
  // The block was appended twice, and one call must take out both entries.
  RemoveFromLoaderList(&info, QZ_PLUGINCAPS_IMAGE);  // every entry of the block
  EXPECT_EQ(GetAdapterList(QZ_PLUGINCAPS_IMAGE), nullptr);
  RemoveFromAllLoaderLists(&info);
  for (std::uint32_t cap : kLoaderListCapabilities) EXPECT_EQ(GetAdapterList(cap), nullptr);
  EXPECT_EQ(GetAdapterList(QZ_PLUGINCAPS_LIBRARY), nullptr);

  struct {
    std::uint32_t cap;
    std::intptr_t QzPluginInfo::*word;
  } words[] = {{QZ_PLUGINCAPS_FILEADAPTER, &QzPluginInfo::fileAdapterFlags},
               {QZ_PLUGINCAPS_DIRADAPTER, &QzPluginInfo::dirAdapterFlags},
               {QZ_PLUGINCAPS_IMAGE, &QzPluginInfo::imageLoaderFlags},
               {QZ_PLUGINCAPS_ANIM, &QzPluginInfo::animLoaderFlags},
               {QZ_PLUGINCAPS_SOUND, &QzPluginInfo::soundLoaderFlags},
               {QZ_PLUGINCAPS_VIDEO, &QzPluginInfo::videoLoaderFlags}};
  // The values run from 3 to 8, a different one for each capability, so a value stored in the
  // wrong word shows up.
  std::intptr_t value = 3;
  for (const auto& w : words) {
    EXPECT_EQ(SetLoaderFlags(&info, w.cap, value), 0);
    EXPECT_EQ(info.*w.word, value);
    ++value;
  }
  QzPluginInfo before = info;
  // Vector plug-ins have no flags word. The call still reports success, and the comparison shows
  // that it left the whole block alone.
  EXPECT_EQ(SetLoaderFlags(&info, QZ_PLUGINCAPS_VECTOR, 99), 0);
  EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
}

// The built-in and native loaders have no info block and are told apart by reserved ids, while a
// plug-in goes by its module name.
TEST(LoaderLists, LoaderNames) {
  QzPluginInfo info{};
  info.moduleName = "svgimage";
  EXPECT_STREQ(LoaderName(kLoaderInbuilt), "inbuilt");
  EXPECT_STREQ(LoaderName(kLoaderNative), "native");
  EXPECT_STREQ(LoaderName(&info), "svgimage");
}

}  // namespace
}  // namespace qz
