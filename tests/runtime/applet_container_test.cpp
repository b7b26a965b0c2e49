// The payload record, the container magic, the header's tag stream and the
// extraction of linked plug-ins.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "qz_applet.h"
#include "runtime/applet_container.h"
#include "runtime/errors.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using tools::Bytes;

// Gives each test its own folder and points the process-wide tempDir at it, so that extracted
// plug-ins land inside and can be checked and cleared away. Tests that need no files use plain
// TEST.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char templ[] = "/tmp/qz_applet_test.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    StrCopy(GetProcessOptions().tempDir, dir_.c_str());
  }
  void TearDown() override {
    // The plug-in folder lies inside dir_, so it is removed through its own function first, before
    // the whole tree goes.
    RemovePluginTempDir();
    fs::remove_all(dir_);
    StrCopy(GetProcessOptions().tempDir, "/tmp");
  }
  // The field must have room for 1024 bytes, as that limit is fixed here. A longer text is cut and
  // still gets its NUL.
  static void StrCopy(char* field, const char* text) { std::snprintf(field, 1024, "%s", text); }
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(tools::WriteFileBytes(path, bytes, false));
    return path;
  }
  std::string dir_;
};

TEST(PayloadLocator, UnpatchedRecordMeansNothingLinked) {
  PayloadLocator* copy = CopyPayloadLocator();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy->marker, kPayloadMarker, 30), 0);
  // The offset bytes still hold their filler DE, the sign that no payload was linked; the reader
  // must not take them for a real offset.
  EXPECT_EQ(copy->offset[0], 0xDE);
  EXPECT_EQ(copy->offset[3], 0xDE);
  // The copy belongs to the caller and is released with free.
  std::free(copy);
  PlayerSettings settings = {};
  ReadPayloadLocator(&settings);
  EXPECT_EQ(settings.linkedApplet, 0u);
  EXPECT_EQ(settings.payloadOffset, 0u);
}

TEST(PayloadLocator, OwnPathComesFromProcSelfExe) {
  char path[1024];
  // The name given cannot be found on the PATH, so the result has to come from the running process
  // itself.
  ASSERT_TRUE(FindOwnPath("no-such-name-on-path", path, sizeof(path)));
  EXPECT_EQ(path[0], '/');
  // Compares the files themselves, not the spelling of their paths.
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

TEST_F(ScratchDir, MagicChecks) {
  // Only the first four bytes decide, so the extra byte in the first case does no harm. A file
  // shorter than that is a read error, while four wrong bytes mean that it is no applet.
  struct Case {
    Bytes bytes;
    int code;
    int kind;
  } cases[] = {
      {{'Q', 'Z', 'A', 0, 1}, 0, kAppletPlain}, {{'Q', 'Z', 'Z', 0}, 0, kAppletCompressed},
      {{'Q', 'Z', 'A', 1}, ERR_NOAPPLET, 0},    {{'Q', 'Z', 'A'}, ERR_READ, 0},
      {{'P', 'K', 3, 4}, ERR_NOAPPLET, 0},
  };
  for (const Case& c : cases) {
    std::string path = Write("a.qza", c.bytes);
    // Starts at -1 in each round so that the kind found for an earlier case cannot pass for this
    // one.
    int kind = -1;
    EXPECT_EQ(CheckAppletFile(path.c_str(), &kind), c.code);
    if (c.code == 0) {
      EXPECT_EQ(kind, c.kind);
    }
    if (c.code == ERR_NOAPPLET) {
      EXPECT_STREQ(GetErrorDetail(), path.c_str());
    }
  }
  int kind = 0;
  std::string missing = dir_ + "/missing.qza";
  EXPECT_EQ(CheckAppletFile(missing.c_str(), &kind), ERR_FILEEXIST);
  EXPECT_STREQ(GetErrorDetail(), missing.c_str());
}

// Puts the magic in front of the tags, since ParseHeaderTags expects the container from its first
// byte.
AppletTexts ParseHeader(const Bytes& tags) {
  Bytes header = {'Q', 'Z', 'A', 0};
  header.insert(header.end(), tags.begin(), tags.end());
  AppletTexts texts = {};
  ParseHeaderTags(header.data(), header.size(), &texts);
  return texts;
}

TEST(HeaderTags, TextsVersionDollarAndEncoding) {
  EXPECT_STREQ(ParseHeader({0x0B, 'H', 'i', 0}).title, "Hi");
  EXPECT_STREQ(ParseHeader({0x0C, 0xFF, '1', 0}).version, "$1");
  // ISO-8859-1 until tag 35 says UTF-8.
  EXPECT_STREQ(ParseHeader({0x0B, 0xE9, 0}).title, "\xC3\xA9");
  // Tag 35 with 0 keeps ISO-8859-1, so the single byte E9 is still converted. With 1, in the next
  // check, C3 A9 is already UTF-8 and must not be converted a second time.
  EXPECT_STREQ(ParseHeader({0x23, 0, 0x0B, 0xE9, 0}).title, "\xC3\xA9");
  EXPECT_STREQ(ParseHeader({0x23, 1, 0x0B, 0xC3, 0xA9, 0}).title, "\xC3\xA9");
  AppletTexts all =
      ParseHeader({10, 7, 1, 13, 'c', 0, 14, 'a', 0, 15, 'd', 0, 29, 34, 'i', 'd', 0, 11, 'T', 0});
  EXPECT_STREQ(all.copyright, "c");
  EXPECT_STREQ(all.author, "a");
  EXPECT_STREQ(all.description, "d");
  EXPECT_STREQ(all.identifier, "id");
  EXPECT_STREQ(all.title, "T");
  // An unknown tag ends the header.
  EXPECT_STREQ(ParseHeader({1, 0x0B, 'x', 0}).title, "");
}

TEST(HeaderTags, UnterminatedAndOverlongTextsStayInTheirFields) {
  // A title that runs to the end of the buffer without a NUL is dropped.
  Bytes open = {0x0B};
  open.insert(open.end(), 3000, 'x');
  EXPECT_STREQ(ParseHeader(open).title, "");
  // 300 bytes of ISO-8859-1 "é" are cut to whole characters within 255 bytes.
  Bytes longText = {0x0B};
  // Each E9 becomes two bytes in UTF-8, 600 in all. Of the 255 bytes that fit, 127 whole
  // characters use 254; a 255th byte would be half a character.
  longText.insert(longText.end(), 300, 0xE9);
  longText.push_back(0);
  longText.push_back(0x0E);
  longText.push_back('A');
  longText.push_back(0);
  AppletTexts t = ParseHeader(longText);
  EXPECT_EQ(std::strlen(t.title), 254u);
  // The author is still found, so the reader goes on behind the NUL of the long title and not
  // where the copy was cut.
  EXPECT_STREQ(t.author, "A");
}

TEST_F(ScratchDir, CompressedHeaderReadsLikeThePlainOne) {
  Bytes plain = {'Q', 'Z', 'A', 0, 0x0B, 'H', 'i', 0, 0x0E, 'm', 'e', 0};
  std::string a = Write("p.qza", plain);
  // Both files come from the same bytes, so a difference in the texts can only come from the
  // compression.
  std::string z = Write("z.qza", tools::CompressContainer(plain));
  AppletTexts ta = {}, tz = {};
  ASSERT_EQ(ReadAppletHeader(a.c_str(), kAppletPlain, &ta), 0);
  ASSERT_EQ(ReadAppletHeader(z.c_str(), kAppletCompressed, &tz), 0);
  EXPECT_STREQ(ta.title, "Hi");
  EXPECT_STREQ(tz.title, "Hi");
  EXPECT_STREQ(tz.author, "me");
}

TEST_F(ScratchDir, ExtractsPlainAndCompressedMembers) {
  for (bool compressed : {false, true}) {
    Bytes block = tools::MakePluginBlock({{"one", {1, 2, 3}}, {"two", Bytes(40000, 7)}}, compressed);
    // Extraction has to start at 100, behind these bytes, and not at the start of the file.
    Bytes file(100, 0xEE);  // the program image in front
    const Bytes magic = {'Q', 'Z', 'A', 0};
    file.reserve(file.size() + block.size() + magic.size());
    file.insert(file.end(), block.begin(), block.end());
    file.insert(file.end(), magic.begin(), magic.end());
    std::string own = Write("player", file);
    std::uint64_t offset = 100;
    ASSERT_EQ(ExtractLinkedPlugins(own.c_str(), &offset), 0) << compressed;
    // The offset works both ways: it goes in as the start of the block and comes out just behind
    // it, where the applet's magic begins.
    EXPECT_EQ(offset, 100 + block.size());
    std::string folder = GetPluginTempDir();
    ASSERT_FALSE(folder.empty());
    // rfind with position 0 tests whether the folder's path starts with this prefix.
    EXPECT_EQ(folder.rfind(dir_ + "/quazelite.", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat((folder + "/two.qzp").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 40000);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Only the owner may enter the folder, while the members inside it are readable and executable
    // for everyone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Removed in each round, so that the compressed pass cannot pass on files left by the plain
    // one.
    RemovePluginTempDir();
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(ScratchDir, PayloadWithoutBlockAndEmptyBlock) {
  std::string own = Write("player", {'Q', 'Z', 'A', 0, 0});
  std::uint64_t offset = 0;
  EXPECT_EQ(ExtractLinkedPlugins(own.c_str(), &offset), 0);
  // The file starts with the applet's magic instead of a block, so there is nothing to skip and
  // the offset stays.
  EXPECT_EQ(offset, 0u);
  Bytes empty = tools::MakePluginBlock({}, false);
  const Bytes magic = {'Q', 'Z', 'A', 0};
  empty.insert(empty.end(), magic.begin(), magic.end());
  own = Write("player2", empty);
  EXPECT_EQ(ExtractLinkedPlugins(own.c_str(), &offset), 0);
  // Even a block without members takes up 9 bytes, which must be skipped to reach the applet. No
  // folder is made for it.
  EXPECT_EQ(offset, 9u);
  EXPECT_STREQ(GetPluginTempDir(), "");
}

TEST_F(ScratchDir, MemberNamesThatLeaveTheFolderAreRefused) {
  // Two dots are refused anywhere in a name, even in "x..y", and so is any slash.
  for (const char* name : {"../x", "a/b", "..", "x..y", "/etc/passwd"}) {
    Bytes block = tools::MakePluginBlock({{name, {1}}}, false);
    std::string own = Write("player", block);
    std::uint64_t offset = 0;
    EXPECT_EQ(ExtractLinkedPlugins(own.c_str(), &offset), ERR_LINKPLUGIN) << name;
    EXPECT_STREQ(GetErrorDetail(), name);
  }
  // This is where "../x" would have landed, as the plug-in folder lies directly below dir_.
  EXPECT_FALSE(fs::exists(dir_ + "/x.qzp"));
  // A name of 256 bytes has no room for its NUL.
  Bytes block = tools::MakePluginBlock({{std::string(256, 'n'), {1}}}, false);
  std::string own = Write("player", block);
  std::uint64_t offset = 0;
  EXPECT_EQ(ExtractLinkedPlugins(own.c_str(), &offset), ERR_LINKPLUGIN);
}

TEST_F(ScratchDir, ExistingMemberIsKeptAndTheNextOneFollows) {
  // The second "a" must not replace the first, yet its three bytes still have to be passed over,
  // or "b" would be read from the wrong place.
  Bytes block = tools::MakePluginBlock({{"a", {1, 2}}, {"a", {9, 9, 9}}, {"b", {5}}}, false);
  std::string own = Write("player", block);
  std::uint64_t offset = 0;
  ASSERT_EQ(ExtractLinkedPlugins(own.c_str(), &offset), 0);
  Bytes a, b;
  ASSERT_TRUE(tools::ReadFileBytes(std::string(GetPluginTempDir()) + "/a.qzp", &a));
  ASSERT_TRUE(tools::ReadFileBytes(std::string(GetPluginTempDir()) + "/b.qzp", &b));
  EXPECT_EQ(a, (Bytes{1, 2}));
  EXPECT_EQ(b, (Bytes{5}));
}

TEST_F(ScratchDir, TruncatedBlockIsAReadError) {
  Bytes block = tools::MakePluginBlock({{"a", Bytes(100, 1)}}, false);
  // The cut falls within the 100 data bytes, so the member promises more than the file holds.
  block.resize(block.size() - 60);
  std::string own = Write("player", block);
  std::uint64_t offset = 0;
  EXPECT_EQ(ExtractLinkedPlugins(own.c_str(), &offset), ERR_READ);
  std::string missing = dir_ + "/none";
  // A file that cannot be opened has an error of its own, apart from one that ends too soon.
  EXPECT_EQ(ExtractLinkedPlugins(missing.c_str(), &offset), ERR_READFILE);
}

}  // namespace
}  // namespace qz
