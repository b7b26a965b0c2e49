// Catalog loading and look-up: language folders, the text and IFF forms,
// encoding conversion, and malformed IFF data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "platform/linux/catalog.h"
#include "platform/linux/text_encoding.h"

namespace qz {
namespace {

// Tests catalog search, parsing and text look-up without reading real catalog files.
// RecordingLoader stands in for the file loader: it notes each path in g_tried and serves g_data
// for a path ending in g_serve. The fixture empties these shared variables and installs the loader
// before each test, then puts back LANG and the text mode and frees the player catalog. Parser
// tests skip the search and pass a buffer to ParseCatalog through ParseText or ParseBytes, the IFF
// ones built by BuildIff. The random tests use fixed seeds, so a failing round can be repeated.
std::vector<std::string> g_tried;
std::string g_serve;  // a path ending that gets g_data
std::string g_data;

// The path is noted before the match, so failed attempts count too. An empty g_serve serves
// nothing. The ending is compared with case: "catalogs/deutsch/..." does not match
// "Catalogs/deutsch/...". On success the caller gets the block, which has the spare bytes it asked
// for beyond the reported size.
bool RecordingLoader(const char* path, std::size_t spare, char** data, std::size_t* size) {
  g_tried.emplace_back(path);
  if (g_serve.empty() || std::string(path).size() < g_serve.size() ||
      std::string(path).compare(std::string(path).size() - g_serve.size(), g_serve.size(), g_serve) != 0)
    return false;
  char* block = static_cast<char*>(MemAlloc(g_data.size() + spare + 1, 1));
  std::memcpy(block, g_data.data(), g_data.size());
  *data = block;
  *size = g_data.size();
  return true;
}

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* lang = std::getenv("LANG");
    // Copied at once, because a later setenv may invalidate the pointer from getenv.
    savedLang_ = lang ? lang : "";
    // Kept apart from the text, since an unset LANG and an empty one must be restored differently.
    hadLang_ = lang != nullptr;
    savedMode_ = TextMode.load();
    g_tried.clear();
    g_serve.clear();
    g_data.clear();
    SetCatalogFileLoader(RecordingLoader);
  }
  void TearDown() override {
    SetCatalogFileLoader(nullptr);
    if (hadLang_)
      setenv("LANG", savedLang_.c_str(), 1);
    else
      unsetenv("LANG");
    TextMode.store(savedMode_);
    // Frees a catalog that a test gave to SetPlayerCatalog, so that test must not free it as well.
    // The pointer is cleared afterwards; clearing it first would lose the catalog.
    FreeCatalog(GetPlayerCatalog());
    SetPlayerCatalog(nullptr);
  }
  std::string savedLang_;
  bool hadLang_ = false;
  int savedMode_ = kTextUtf8;
};

// Hands the buffer over to ParseCatalog; nobody here frees it, even when the result is null. The 9
// extra bytes lie beyond the size that is passed on.
Catalog* ParseText(const std::string& text) {
  char* data = static_cast<char*>(MemAlloc(text.size() + 9, 1));
  std::memcpy(data, text.data(), text.size());
  return ParseCatalog(data, text.size());
}

// Appends the value with its high byte first, the byte order of IFF: 258 becomes 00 00 01 02.
void Put32(std::string& s, std::uint32_t v) {
  s.push_back(char(v >> 24));
  s.push_back(char(v >> 16));
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}

// FORM....CTLGFVER<len><version text>STRS<len>{id, len, text padded}...
std::string BuildIff(const std::vector<std::pair<std::uint32_t, std::string>>& texts) {
  std::string strs;
  for (const auto& [id, text] : texts) {
    Put32(strs, id);
    // The length counts the zero byte but not the padding: "one" is stored with length 4 and needs
    // none, "three" with length 6 and two padding bytes. Id and length take 8 bytes, so each
    // record starts on a multiple of four.
    Put32(strs, static_cast<std::uint32_t>(text.size() + 1));
    strs += text;
    strs.push_back('\0');
    while (strs.size() % 4) strs.push_back('\0');
  }
  // A version text long enough that every catalog built here is over 100 bytes.
  std::string version = "$VER: Quazelite.catalog 1.0 (1.1.2026) translated for the tests of this player";
  version.push_back('\0');
  while (version.size() % 4) version.push_back('\0');
  std::string body = "CTLGFVER";
  // Taken after padding, so that STRS follows exactly where this length ends.
  Put32(body, static_cast<std::uint32_t>(version.size()));
  body += version;
  body += "STRS";
  Put32(body, static_cast<std::uint32_t>(strs.size()));
  body += strs;
  std::string file = "FORM";
  Put32(file, static_cast<std::uint32_t>(body.size()));
  return file + body;
}

Catalog* ParseBytes(const std::string& bytes) {
  char* data = static_cast<char*>(MemAlloc(bytes.size() + 9, 1));
  std::memcpy(data, bytes.data(), bytes.size());
  return ParseCatalog(data, bytes.size());
}

TEST_F(CatalogTest, EnglishOrNoLanguageOpensNoFile) {
  // "xx_YY" names no known language and must behave like English: no path is even tried.
  for (const char* lang : {static_cast<const char*>(nullptr), "en_GB.UTF-8", "C", "xx_YY"}) {
    if (lang)
      setenv("LANG", lang, 1);
    else
      unsetenv("LANG");
    g_tried.clear();
    EXPECT_EQ(LoadCatalog("Quazelite.catalog"), nullptr);
    EXPECT_TRUE(g_tried.empty()) << (lang ? lang : "unset");
  }
  EXPECT_STREQ(GetCatalogText(13), "Out of memory!");
}

TEST_F(CatalogTest, GermanTriesFoldersInOrder) {
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(LoadCatalog("Quazelite.catalog"), nullptr);
  // Two spellings of the base folder times two names of the language, first as relative paths and
  // then under an absolute folder. ASSERT, because the checks below index up to 7.
  ASSERT_EQ(g_tried.size(), 8u);
  EXPECT_EQ(g_tried[0], "Catalogs/german/Quazelite.catalog");
  EXPECT_EQ(g_tried[1], "Catalogs/deutsch/Quazelite.catalog");
  EXPECT_EQ(g_tried[2], "catalogs/german/Quazelite.catalog");
  EXPECT_EQ(g_tried[3], "catalogs/deutsch/Quazelite.catalog");
  for (int i = 4; i < 8; ++i) {
    EXPECT_EQ(g_tried[i].front(), '/') << g_tried[i];
    // The absolute paths repeat the relative ones in the same order: path 4 ends in path 0, path 7
    // in path 3.
    EXPECT_EQ(g_tried[i].substr(g_tried[i].size() - g_tried[i - 4].size()), g_tried[i - 4]);
  }
}

TEST_F(CatalogTest, LoadedCatalogOverridesBuiltinText) {
  setenv("LANG", "de_DE.UTF-8", 1);
  g_serve = "catalogs/deutsch/Quazelite.catalog";
  g_data = "Null\nEins\n";
  Catalog* catalog = LoadCatalog("Quazelite.catalog");
  ASSERT_NE(catalog, nullptr);
  // The served ending is the fourth path in the search order, and the search must stop at the
  // first success.
  EXPECT_EQ(g_tried.size(), 4u);
  SetPlayerCatalog(catalog);
  EXPECT_STREQ(GetCatalogText(0), "Null");
  EXPECT_STREQ(GetCatalogText(13), "Out of memory!");  // beyond the catalog
}

TEST_F(CatalogTest, TextCatalogRules) {
  struct Case {
    const char* text;
    // Expected texts by number, starting at 0.
    std::vector<std::string> strings;
  } cases[] = {
      // A blank third line gives the fourth line number 2.
      {"a\nb\n\nd\n", {"a", "b", "d"}},
      // A comment takes its line feed with it: the string goes on.
      {"word ;comment\nsecond\n", {"word second"}},
      {"x\\x\n", {"x\\"}},
      {"a\\nb\\tc\\;d\\\"e\\'f\n", {"a\nb\tc;d\"e'f"}},
      {"one\\\ntwo\n", {"onetwo"}},
      {"one\\\r\ntwo\r\n", {"onetwo"}},
      {"   \nkept\n", {"kept"}},  // a line of blanks gets no number
      {"last   ", {"last   "}},
      {"a\n   ", {"a", "   "}},  // the final string is kept even when blank
      {"end\\", {"end\\"}},
  };
  for (const Case& c : cases) {
    Catalog* catalog = ParseText(c.text);
    ASSERT_NE(catalog, nullptr) << c.text;
    EXPECT_EQ(catalog->count, c.strings.size()) << c.text;
    for (std::size_t i = 0; i < c.strings.size(); ++i)
      EXPECT_STREQ(GetCatalogStr(catalog, static_cast<std::uint32_t>(i), "def"), c.strings[i].c_str())
          << c.text;
    // The first number past the end must give the caller's default.
    EXPECT_STREQ(GetCatalogStr(catalog, static_cast<std::uint32_t>(c.strings.size()), "def"), "def");
    FreeCatalog(catalog);
  }
  // Without a single string the result is null, not an empty catalog.
  EXPECT_EQ(ParseText("\n\n;only a comment\n"), nullptr);
}

TEST_F(CatalogTest, TextsFollowTheTextMode) {
  TextMode.store(kTextLatin1);
  Catalog* text = ParseText("caf\xC3\xA9\n\xE2\x82\xAC\n");
  ASSERT_NE(text, nullptr);
  // Text catalogs are read as UTF-8 and converted on the way out: C3 A9 becomes the single byte
  // E9. The euro sign on the second line has no Latin-1 code and turns into "?".
  EXPECT_STREQ(GetCatalogStr(text, 0, nullptr), "caf\xE9");
  EXPECT_STREQ(GetCatalogStr(text, 0, nullptr), "caf\xE9");  // cached
  EXPECT_STREQ(GetCatalogStr(text, 1, nullptr), "?");
  FreeCatalog(text);

  Catalog* iff = ParseBytes(BuildIff({{5, "caf\xE9"}, {7, "plain"}}));
  ASSERT_NE(iff, nullptr);
  EXPECT_STREQ(GetCatalogStr(iff, 5, nullptr), "caf\xE9");
  TextMode.store(kTextUtf8);
  EXPECT_STREQ(GetCatalogStr(iff, 7, nullptr), "plain");
  FreeCatalog(iff);
  // A fresh catalog, as text 5 of the previous one was already fetched in Latin-1 mode. IFF texts
  // are Latin-1, so E9 now has to come out as C3 A9.
  iff = ParseBytes(BuildIff({{5, "caf\xE9"}, {7, "plain"}}));
  EXPECT_STREQ(GetCatalogStr(iff, 5, nullptr), "caf\xC3\xA9");
  EXPECT_STREQ(GetCatalogStr(iff, 13, "Out of memory!"), "Out of memory!");
  FreeCatalog(iff);
}

TEST_F(CatalogTest, SmallFormFileIsATextCatalog) {
  Catalog* catalog = ParseText("FORM is a word here\n");
  ASSERT_NE(catalog, nullptr);
  // Null records mark the text form: 20 bytes starting with FORM are not enough to be taken for
  // IFF.
  EXPECT_EQ(catalog->records, nullptr);
  EXPECT_STREQ(GetCatalogStr(catalog, 0, nullptr), "FORM is a word here");
  FreeCatalog(catalog);
  std::string bad = BuildIff({{1, "x"}});
  // Offset 8 holds the form type, after FORM and its length. A large FORM file of another type is
  // rejected, not read as text.
  bad.replace(8, 4, "CTLX");
  EXPECT_EQ(ParseBytes(bad), nullptr);
  std::string noStrs = BuildIff({{1, std::string(120, 'a')}});
  noStrs.replace(noStrs.find("STRS"), 4, "STRX");
  EXPECT_EQ(ParseBytes(noStrs), nullptr);
}

// Records that claim more bytes than the file holds, texts without their
// terminating zero byte and random damage must never be read past the end.
TEST_F(CatalogTest, MalformedIffIsReadWithinBounds) {
  std::string good = BuildIff({{1, "one"}, {2, std::string(90, 'b')}, {3, "three"}});
  // Skips the STRS tag and its length, so this is the id of the first record and strs + 4 its text
  // length.
  std::size_t strs = good.find("STRS") + 8;
  std::string longLen = good;
  longLen[strs + 4] = '\x7f';  // first record claims ~2 GB
  // Removes two padding bytes, the zero byte and three letters, leaving "th" of "three" although
  // its record still claims 6 bytes.
  std::string truncated = good.substr(0, good.size() - 6);
  std::string noNul = good.substr(0, strs + 8 + 3);  // "one" without its zero byte
  noNul += std::string(120, 'z');
  for (const std::string& bytes : {longLen, truncated, noNul}) {
    Catalog* catalog = ParseBytes(bytes);
    // Rejecting the damaged file is as good as reading it; only a catalog that was accepted has to
    // answer within bounds.
    if (catalog == nullptr) continue;
    for (std::uint32_t id = 0; id < 5; ++id) {
      const char* text = GetCatalogStr(catalog, id, "def");
      ASSERT_NE(text, nullptr);
      EXPECT_LT(std::strlen(text), bytes.size());
    }
    FreeCatalog(catalog);
  }
  std::mt19937 random(1234);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good;
    int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      // The first 16 bytes, FORM, its length, CTLG and FVER, stay intact, so that the damage
      // reaches the chunk parsing instead of failing at the header.
      std::size_t at = 16 + random() % (bytes.size() - 16);
      bytes[at] = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
    }
    // At least 101 bytes remain, which keeps the file above the size where FORM data is treated as
    // text.
    if (random() % 3 == 0) bytes.resize(101 + random() % (bytes.size() - 101));
    Catalog* catalog = ParseBytes(bytes);
    if (catalog == nullptr) continue;
    for (std::uint32_t id = 0; id < 5; ++id) ASSERT_NE(GetCatalogStr(catalog, id, "def"), nullptr);
    ASSERT_NE(GetCatalogStr(catalog, 0xFFFFFFFFu, "def"), nullptr);
    FreeCatalog(catalog);
  }
}

TEST_F(CatalogTest, RandomTextCatalogsParse) {
  std::mt19937 random(99);
  // Characters with a meaning to the text parser, and the two bytes of one UTF-8 letter, which are
  // drawn singly and so also form broken sequences. The terminating zero is left out of the draw.
  const char alphabet[] = "ab ;\\\n\r\tn\"'\xC3\xA9";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    std::size_t length = random() % 64;
    for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % (sizeof(alphabet) - 1)]);
    Catalog* catalog = ParseText(text);
    if (catalog == nullptr) continue;
    // Runs one past the last number, so the default is asked for as well.
    for (std::uint32_t id = 0; id <= catalog->count; ++id) {
      const char* got = GetCatalogStr(catalog, id, "def");
      ASSERT_NE(got, nullptr);
      // The 3 leaves room for "def", which can be longer than a very short text.
      ASSERT_LE(std::strlen(got), text.size() + 3);
    }
    FreeCatalog(catalog);
  }
}

TEST_F(CatalogTest, BuiltinTableHasUniqueIdsAndTheKnownTexts) {
  std::vector<bool> seen(4096);
  for (std::size_t i = 0; i < kBuiltinTextCount; ++i) {
    // ASSERT, since the id indexes seen on the next line.
    ASSERT_LT(kBuiltinTexts[i].id, seen.size());
    EXPECT_FALSE(seen[kBuiltinTexts[i].id]) << kBuiltinTexts[i].id;
    seen[kBuiltinTexts[i].id] = true;
  }
  EXPECT_STREQ(GetCatalogText(0), "No error occurred!");
  EXPECT_STREQ(GetCatalogText(91), "Unknown error code!");
  EXPECT_STREQ(GetCatalogText(402), "Error");
  EXPECT_STREQ(GetCatalogText(781), "Select Quazelite applet to run");
  // An id found in no table gives null, not a placeholder text.
  EXPECT_EQ(GetCatalogText(3999), nullptr);
}

}  // namespace
}  // namespace qz
