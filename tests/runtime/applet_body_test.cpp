// The body's record stream: every tag's effect, the declaration layouts of
// every applet version (written by the builder from the same table), the
// first display, the icon block, SETCONSTANTS, and a seeded mutation run
// over the container, header and body readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/error_codes.h"
#include "platform/linux/files.h"
#include "platform/linux/text_encoding.h"
#include "qz_applet.h"
#include "runtime/applet_body.h"
#include "runtime/applet_decl_layout.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"

namespace qz {
namespace {

using tools::Bytes;

// Each test gets a fresh VM, but the parsed body and TextMode are process-wide. A test that parses
// more than once must call ResetAppletBody itself, and must put TextMode back where the result
// depends on it. The test's own texts and bytes stay as the last parse or build left them.
class BodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = VmOpen();
    ASSERT_NE(L, nullptr);
    ResetAppletBody();
    texts = {};
    TextMode.store(kTextUtf8);
  }
  // An old version or a "utf8 0" record leaves TextMode at Latin-1, so it is put back here for
  // whichever test runs next in the process, as is the file name switch.
  void TearDown() override {
    ResetAppletBody();
    VmClose(L);
    TextMode.store(kTextUtf8);
    SetFileNamesLatin1(false);
  }
  // Builds `spec` and parses it; the main chunk "return" ends it unless
  // `withChunk` is false.
  int Parse(const std::string& spec, bool withChunk = true) {
    std::string text = spec;
    // The leading newline lets a spec end without one. The chunk goes last because parsing stops
    // there.
    if (withChunk) text += "\nchunk \"" QZ_SOURCE_DIR "/tests/applets/return.qzs\"\n";
    std::string error;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    // A failed build therefore still goes on to the parse.
    EXPECT_TRUE(tools::BuildApplet(text, ".", &bytes, &error)) << error;
    return ParseRaw(bytes);
  }
  // The 4 is the position behind the magic 'Q' 'Z' 'A' 0, which is not checked here. The path
  // needs no real file: it only turns up again in the names built for linked files, icons and
  // source maps.
  int ParseRaw(const Bytes& data) {
    BodySource source;
    source.path = "/x/a.qza";
    return ParseAppletBody(L, data.data(), data.size(), 4, source, &GetAppletBody(), &texts, nullptr);
  }
  VmState* L = nullptr;
  AppletTexts texts = {};
  Bytes bytes;
};

TEST_F(BodyTest, EndsAndErrors) {
  EXPECT_EQ(Parse("version 7 1"), 0);
  EXPECT_TRUE(GetAppletBody().hasMainChunk);
  ResetAppletBody();
  EXPECT_EQ(Parse("version 7 1\ntitle \"x\"", false), ERR_UNEXPECTEDEOF);
  ResetAppletBody();
  // Without a chunk, this tells a byte that opens no known record apart from a stream that merely
  // runs out, which gives ERR_UNEXPECTEDEOF above.
  EXPECT_EQ(Parse("bytes 24", false), ERR_UNKNOWNSEC);
  struct Version {
    int major, minor, code;
    const char* detail;
  } versions[] = {{7, 1, 0, nullptr}, {7, 2, ERR_APPLETVERSION, "7.2"}, {8, 0, ERR_APPLETVERSION, "8.0"}};
  // Both parts of the version count: 7.1 is accepted, while 7.2 is refused for its minor number
  // alone. The error detail is "major.minor", without the error code.
  for (const Version& v : versions) {
    ResetAppletBody();
    EXPECT_EQ(Parse("version " + std::to_string(v.major) + " " + std::to_string(v.minor)), v.code);
    if (v.detail) {
      EXPECT_STREQ(GetErrorDetail(), v.detail);
    }
  }
  // A short bytecode record is a read error; a truncated record inside the
  // stream is an unexpected end.
  ResetAppletBody();
  EXPECT_EQ(ParseRaw({'Q', 'Z', 'A', 0, 1, 0, 0, 0, 9, 1, 2}), ERR_READ);
  ResetAppletBody();
  // Tag 3 holds two 16-bit numbers, so a single byte behind it ends the data in the middle of the
  // width.
  EXPECT_EQ(ParseRaw({'Q', 'Z', 'A', 0, 3, 0}), ERR_UNEXPECTEDEOF);
}

TEST_F(BodyTest, RecordsBehindTheMainChunkAreNeverRead) {
  std::string error;
  // BuildApplet is called directly because Parse would append the chunk at the end, and here the
  // bytes must follow it. The same byte gives ERR_UNKNOWNSEC in EndsAndErrors when it is read, so
  // a result of 0 shows that parsing stopped at the chunk.
  ASSERT_TRUE(tools::BuildApplet("chunk \"" QZ_SOURCE_DIR "/tests/applets/return.qzs\"\nbytes 24 24 24", ".",
                                 &bytes, &error))
      << error;
  EXPECT_EQ(ParseRaw(bytes), 0);
}

TEST_F(BodyTest, LegacyVersionsSwitchToIsoTexts) {
  // The doubled backslash hands the escape to the builder, which writes the single byte E9. In
  // UTF-8 that character takes the two bytes C3 A9.
  EXPECT_EQ(Parse("version 6 5\ntitle \"\\xe9\""), 0);
  EXPECT_EQ(TextMode.load(), kTextLatin1);
  EXPECT_TRUE(GetAppletBody().legacyText);
  EXPECT_STREQ(texts.title, "\xC3\xA9");  // the fields stay UTF-8
  // The first parse left Latin-1 behind; without this line the check of TextMode below would pass
  // even if the "utf8 0" record did nothing.
  TextMode.store(kTextUtf8);
  ResetAppletBody();
  EXPECT_EQ(Parse("version 7 1\nutf8 0"), 0);
  EXPECT_EQ(TextMode.load(), kTextLatin1);
}

TEST_F(BodyTest, TextsLabelsConstantsAndFlags) {
  // Record 9 holds a count and then pairs of number and label name. Record 31 repeats name, type
  // byte and value, with type 0 for a double and 1 for a text, until an empty name ends the list.
  // Record 32 is the flags, two words and a byte; record 29 has no data at all.
  ASSERT_EQ(Parse("version 7 1\ntitle \"T\"\nversiontext \"\\xff2\"\ncopyright \"C\"\nauthor \"A\"\n"
                  "description \"D\"\nidentifier \"I\"\n"
                  "record 9 u32 2 u32 7 text \"Start\" u32 9 text \"end\"\n"
                  "record 31 text \"Num\" u8 0 f64 2.5 text \"Str\" u8 1 text \"s\" text \"\"\n"
                  "record 32 u32 24 u32 5 u32 6 u8 7\n"
                  "record 29\n"),
            0);
  EXPECT_STREQ(texts.title, "T");
  // The builder's escape takes two hex digits, so the text is the byte FF followed by "2". The
  // reader turns FF into a dollar sign.
  EXPECT_STREQ(texts.version, "$2");
  EXPECT_STREQ(texts.copyright, "C");
  EXPECT_STREQ(texts.author, "A");
  EXPECT_STREQ(texts.description, "D");
  EXPECT_STREQ(texts.identifier, "I");
  // Labels and constants are found whatever the case: the records say "Start" and "end", the
  // lookups "start" and "END".
  EXPECT_EQ(VmGetLabel(L, "start"), 7);
  EXPECT_EQ(VmGetLabel(L, "END"), 9);
  const char* str = nullptr;
  double num = 0;
  ASSERT_TRUE(VmFindConstant(L, "num", &str, &num));
  EXPECT_EQ(num, 2.5);
  ASSERT_TRUE(VmFindConstant(L, "str", &str, &num));
  EXPECT_STREQ(str, "s");
  const AppletBody& b = GetAppletBody();
  EXPECT_EQ(b.appletFlags, 24u);
  EXPECT_EQ(b.flagWords[0], 5);
  EXPECT_EQ(b.flagWords[1], 6);
  EXPECT_EQ(b.flagByte, 7);
  EXPECT_TRUE(b.noDisplayOverride);
}

TEST_F(BodyTest, FirstDisplayTakesAnEarlierTitleOnly) {
  // Record 3 creates the display and takes the title waiting from the first record 4. The second
  // record 4 comes too late to change it. The records that follow add to this same declaration
  // instead of making new ones, hence the single entry with id 1.
  ASSERT_EQ(
      Parse("record 4 short \"Early\"\nrecord 3 u16 320 u16 200\nrecord 4 short \"Late\"\n"
            "record 18 u8 1\nrecord 24 u8 1\nrecord 28 u8 1 u32 800 u32 600 u8 1\nrecord 6 u32 5 u32 6"),
      0);
  const AppletBody& b = GetAppletBody();
  ASSERT_EQ(b.decls.size(), 1u);
  const ResourceDecl& d = b.decls[0];
  EXPECT_EQ(d.type, kDeclDisplay);
  EXPECT_EQ(d.id, 1);
  EXPECT_EQ(d.fields.at("title").text, "Early");
  EXPECT_EQ(d.Number("width"), 320);
  EXPECT_EQ(d.Number("height"), 200);
  EXPECT_EQ(d.Number("x"), 5);
  EXPECT_EQ(d.Number("y"), 6);
  // The five bits make 0x591. Comparing the whole number catches a stray bit as well as a lost
  // one.
  EXPECT_EQ(d.Number("flags"), 0x400 | 0x1 | 0x10 | 0x100 | 0x80);
  EXPECT_EQ(d.Number("scalewidth"), 800);

  ResetAppletBody();
  // One colour record is enough to create the first display, so all its other fields show their
  // defaults. The x of -100000 is what stands there when no position record was read.
  ASSERT_EQ(Parse("record 5 u32 255"), 0);
  // A new reference is needed, since d pointed into the list as it was before the reset.
  const ResourceDecl& plain = GetAppletBody().decls[0];
  EXPECT_EQ(plain.fields.at("title").text, "Quazelite");
  EXPECT_EQ(plain.Number("width"), 640);
  EXPECT_EQ(plain.Number("height"), 480);
  EXPECT_EQ(plain.Number("x"), -100000);
  EXPECT_EQ(plain.Number("color"), 255);
}

TEST_F(BodyTest, LinkedFilesAndSourceMaps) {
  // In record 26 the number behind a name is the size of the data that follows, here 3 for "ABC".
  // The value 0xFFFFFFFF says instead that a size and an offset follow (10 and 500), and
  // 0xFFFFFFFE that there is no data, so "gone" gets no entry and the list holds two files.
  ASSERT_EQ(Parse("record 26 u32 3 u32 0 text \"here.txt\" u32 3 u8 65 u8 66 u8 67 "
                  "text \"there.txt\" u32 0xFFFFFFFF u32 10 u32 500 text \"gone\" u32 0xFFFFFFFE\n"
                  "record 8 u32 1 u32 1 u32 5 u32 0 text \"one.qzs\"\n"
                  "record 33 u32 1 u32 6 u32 9 u32 2 xtext \"two.qzs\" xtext \"src\""),
            0);
  const AppletBody& b = GetAppletBody();
  ASSERT_EQ(b.linkedFiles.size(), 2u);
  EXPECT_EQ(b.linkedFiles[0].name, "here.txt");
  EXPECT_EQ(b.linkedFiles[0].size, 3u);
  // Offsets count from the start of the container, magic included, so they index the built bytes
  // directly.
  EXPECT_EQ(bytes[b.linkedFiles[0].offset], 'A');
  EXPECT_EQ(b.linkedFiles[1].size, 10u);
  EXPECT_EQ(b.linkedFiles[1].offset, 500u);
  // The script's file names resolve to the data inside the applet.
  std::string here = ResolveLinkedFile(L, "here.txt", 0, nullptr);
  // The resolved name is built from offset, size, file name and applet path, which is all that is
  // needed to find the data again.
  EXPECT_EQ(here, ":::chunk" + std::to_string(b.linkedFiles[0].offset) + ":3*here.txt?/x/a.qza");
  // A name without an entry comes back unchanged.
  EXPECT_STREQ(ResolveLinkedFile(L, "gone", 0, nullptr), "gone");
  ASSERT_EQ(b.sourceMap.size(), 2u);
  EXPECT_EQ(b.sourceMap[0].file, "one.qzs");
  // Record 8 names no source of its own, so the applet's path stands in; record 33 carries one as
  // its last text.
  EXPECT_EQ(b.sourceMap[0].source, "/x/a.qza");
  EXPECT_EQ(b.sourceMap[1].file, "two.qzs");
  EXPECT_EQ(b.sourceMap[1].source, "src");
  EXPECT_EQ(b.sourceMap[1].sourceFirst, 2u);
}

TEST_F(BodyTest, IconBlockNamesKnownSizesOnly) {
  std::string error;
  ASSERT_TRUE(tools::BuildApplet("chunk \"" QZ_SOURCE_DIR "/tests/applets/return.qzs\"\nbytes 0 0\nicons\n"
                                 "icon 32 32 0 10\nicon 33 33 0 4\nicon 16 16 3 5\niconsend",
                                 ".", &bytes, &error))
      << error;
  ASSERT_EQ(ParseRaw(bytes), 0);
  const AppletBody& b = GetAppletBody();
  EXPECT_NE(b.iconNames[2].find(":::chunk"), std::string::npos);
  // The 10 is the icon's data size from the spec. The offset in front of it depends on the length
  // of the chunk, so the name is checked in two pieces.
  EXPECT_NE(b.iconNames[2].find(":10*32x32?/x/a.qza"), std::string::npos) << b.iconNames[2];
  EXPECT_NE(b.iconNames[10].find("16x16"), std::string::npos);
  // The 16x16 icon was written with 3 as its flag number, which has to arrive here as exactly 1.
  EXPECT_EQ(b.iconSecondFlag[10], 1u);
  int named = 0;
  for (const std::string& n : b.iconNames) named += !n.empty();
  // Three icons were written, but 33x33 has no slot, so it must be skipped without giving its name
  // to another size.
  EXPECT_EQ(named, 2);
}

// Every declaration type in every layout era, written by the builder from
// the shared table, reads back with its fields and the stream stays aligned
// (the main chunk behind it is found).
TEST_F(BodyTest, DeclarationLayoutsOfEveryVersion) {
  // The list has versions on both sides of the layout changes, such as 4.6 and 4.7 or 5.2 and 5.3,
  // so a field read one version too early or too late shows up.
  const int versions[][2] = {{2, 0}, {3, 0}, {3, 1}, {3, 2}, {4, 0}, {4, 1}, {4, 6}, {4, 7},
                             {5, 0}, {5, 1}, {5, 2}, {5, 3}, {6, 0}, {6, 5}, {7, 0}, {7, 1}};
  for (const auto& v : versions) {
    for (const DeclLayout& layout : kDeclLayouts) {
      ResetAppletBody();
      // An older version parsed in an earlier round has switched the mode to Latin-1, which must
      // not carry over into this one.
      TextMode.store(kTextUtf8);
      std::string spec = "version " + std::to_string(v[0]) + " " + std::to_string(v[1]) + "\n";
      spec +=
          std::string("decl ") + layout.name + " id=7 file=\"pic.png\" trans=0x123 loadflags=1 loadmode=3";
      // The loader name is written only from version 6 on; for older ones the reader must leave it
      // empty.
      if (v[0] >= 6) spec += " loader=\"ldr\"";
      // Give every numeric field of the layout a value of its own.
      int value = 10;
      // Values count up from 10 in layout order, so two fields read in swapped order cannot both
      // match.
      for (std::size_t i = 0; i < layout.count; ++i) {
        const DeclField& f = layout.fields[i];
        if (f.kind == kFieldU8 || f.kind == kFieldU16 || f.kind == kFieldU32)
          spec += " " + std::string(f.name) + "=" + std::to_string(value++);
      }
      SCOPED_TRACE(spec);
      ASSERT_EQ(Parse(spec), 0);
      const AppletBody& b = GetAppletBody();
      ASSERT_EQ(b.decls.size(), 1u);
      const ResourceDecl& d = b.decls[0];
      EXPECT_EQ(d.type, layout.type);
      EXPECT_EQ(d.id, 7);
      EXPECT_EQ(d.fileName, "pic.png");
      EXPECT_EQ(d.transColor, 0x123);
      EXPECT_EQ(d.loadFlags, 1u);
      EXPECT_EQ(d.loadMode, 3u);
      EXPECT_EQ(d.loader, v[0] >= 6 ? "ldr" : "");
      value = 10;
      for (std::size_t i = 0; i < layout.count; ++i) {
        const DeclField& f = layout.fields[i];
        // This must pick the same kinds as the loop that wrote the values, or the two counts drift
        // apart.
        if (f.kind != kFieldU8 && f.kind != kFieldU16 && f.kind != kFieldU32) continue;
        // The count moves on for absent fields too, because the spec gave them a value as well. If
        // the first field is absent in this version, the second still expects 11.
        int expected = value++;
        if (f.present(v[0], v[1])) {
          // The fallback of -999 can never equal an expected value, which starts at 10, so a
          // missing field fails.
          EXPECT_EQ(d.Number(f.name, -999), expected) << f.name;
        } else if (layout.type != kDeclDisplay) {
          // A field outside its era must be missing altogether, not stored as zero. The exception
          // is "globalalpha", which is there even when the record does not hold it. Displays are
          // left out of this check.
          EXPECT_EQ(d.fields.count(f.name), std::string(f.name) == "globalalpha" ? 1u : 0u) << f.name;
        }
      }
    }
  }
}

TEST_F(BodyTest, VersionedFieldsFollowTheirEras) {
  using namespace decl_version;
  EXPECT_FALSE(From4NotEarly4(4, 6));
  EXPECT_TRUE(From4NotEarly4(4, 7));
  // A high minor number must not make up for a lower major one: 3.9 is still before 4.7. From53(4,
  // 9) below checks the same.
  EXPECT_FALSE(From4NotEarly4(3, 9));
  EXPECT_FALSE(From41(4, 0));
  EXPECT_TRUE(From41(4, 1));
  EXPECT_FALSE(From53(5, 2));
  EXPECT_FALSE(From53(4, 9));
  EXPECT_TRUE(From53(5, 3));
  EXPECT_FALSE(Not50To52(5, 2));
  EXPECT_TRUE(Not50To52(5, 3));
  EXPECT_FALSE(Not5(5, 9));
}

TEST_F(BodyTest, MenuAndDisplayDeclarationsRead) {
  ASSERT_EQ(
      Parse("version 7 1\ndecl menu id=3 label=\"File\"\ndecl display id=2 width=800 height=600 flags=1 "
            "title=\"Two\" mode=2 menu=4 backfill=1 backfill1=255"),
      0);
  const AppletBody& b = GetAppletBody();
  ASSERT_EQ(b.decls.size(), 2u);
  // The single label in the spec becomes a menu list with one item.
  ASSERT_EQ(b.decls[0].fields.at("items").menu.size(), 1u);
  EXPECT_EQ(b.decls[0].fields.at("items").menu[0].label, "File");
  const ResourceDecl& d = b.decls[1];
  EXPECT_EQ(d.fields.at("title").text, "Two");
  EXPECT_EQ(d.Number("width"), 800);
  EXPECT_EQ(d.Number("mode"), 2);
  EXPECT_EQ(d.Number("menu"), 4);
  // The backfill is one field holding a list: first the value of "backfill", then that of
  // "backfill1".
  EXPECT_EQ(d.fields.at("backfill").numbers, (std::vector<double>{1, 255}));
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class SetConstantsTest : public BodyTest {};

TEST_F(SetConstantsTest, EntriesNumbersAndBracketTexts) {
  // Blanks around names, "=" and "|" are skipped. Inside brackets a doubled bracket stands for a
  // single one: "[x]]y]" gives "x]y", and "[[[q]" is the opening bracket, one literal bracket and
  // q. A name without a value, such as Flag, becomes the number 1.
  ASSERT_EQ(DefineSetConstants(L, " a=1|b=[x]]y] | Flag |c = [[[q]"), 0);
  const char* str = nullptr;
  double num = 0;
  ASSERT_TRUE(VmFindConstant(L, "a", &str, &num));
  // A numeric constant leaves the text pointer null, which is how a caller tells the two types
  // apart.
  EXPECT_EQ(str, nullptr);
  EXPECT_EQ(num, 1);
  ASSERT_TRUE(VmFindConstant(L, "b", &str, &num));
  EXPECT_STREQ(str, "x]y");
  ASSERT_TRUE(VmFindConstant(L, "flag", &str, &num));
  EXPECT_EQ(num, 1);
  ASSERT_TRUE(VmFindConstant(L, "c", &str, &num));
  EXPECT_STREQ(str, "[q");
}

TEST_F(SetConstantsTest, MalformedTextsAndRedefinitions) {
  const std::string tooLong(64, 'n');
  // In order: nothing behind the bar, a name starting with a digit, an empty string, an unclosed
  // bracket, text left over after a number, nothing before the bar, and a name of 64 characters.
  for (const char* bad : {"a|", "1a=2", "", "a=[open", "a=1 b", "|a", tooLong.c_str()}) {
    EXPECT_EQ(DefineSetConstants(L, bad), ERR_ARGS) << bad;
  }
  ASSERT_EQ(DefineSetConstants(L, "x=2"), 0);
  // The clash is with a constant from an earlier call, so the check reaches beyond a single
  // string.
  EXPECT_EQ(DefineSetConstants(L, "x=3"), ERR_CSTDOUBLEDEF);
  EXPECT_STREQ(GetErrorDetail(), "x");
}

// Seeded mutations of a full container: every reader must end with 0 or a
// numbered error (the sanitizer build checks the memory side).
TEST_F(BodyTest, MutatedContainersFailCleanly) {
  std::string error;
  Bytes seed;
  ASSERT_TRUE(tools::BuildApplet(
      "version 7 1\ntitle \"t\"\nauthor \"a\"\nrecord 3 u16 1 u16 2\nrecord 26 u32 1 u32 0 text \"f\" u32 2 "
      "u8 1 u8 2\n"
      "decl brush id=1 file=\"b.png\" width=3\ndecl display id=2 title=\"d\" backfill=4\ndecl menu "
      "label=\"m\"\n"
      "record 27 u32 1 u32 1 u32 2 u32 0 text \"a\" text \"b\"\n"
      "record 31 text \"k\" u8 1 text \"v\" text \"\"\n"
      "chunk \"" QZ_SOURCE_DIR "/tests/applets/return.qzs\"\nicons\nicon 16 16 0 4\niconsend",
      ".", &seed, &error))
      << error;
  // CI runs a short pass; QZ_APPLET_FUZZ_ROUNDS asks for a long one.
  const char* env = std::getenv("QZ_APPLET_FUZZ_ROUNDS");
  const int rounds = env ? std::atoi(env) : 3000;
  // Both seeds are fixed, so a failure can be repeated: 1234 for the short pass, and the number of
  // rounds itself for a long one.
  std::mt19937 rng(env ? static_cast<unsigned>(rounds) : 1234u);
  for (int round = 0; round < rounds; ++round) {
    // Every round starts from the intact container; otherwise the edits would pile up and soon
    // break everything near the front.
    Bytes m = seed;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The size is never zero here, as the modulo needs: the cut below keeps at least one byte
      // and the other edits never shrink the data.
      std::size_t at = rng() % m.size();
      switch (rng() % 4) {
        case 0: m[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: m.resize(at + 1); break;
        case 2: m[at] = 0xFF; break;
        default:
          m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
          break;
      }
    }
    ResetAppletBody();
    TextMode.store(kTextUtf8);
    // A cut can leave fewer than the 4 bytes of the magic, so the parser may be told to start
    // behind the end of the data. It has to cope with that too.
    int code = ParseRaw(m);
    EXPECT_TRUE(code == 0 || code >= 1000) << code;
    AppletTexts header = {};
    // The header reader gets the same damaged bytes. No result code is checked, only that the
    // title ends within 255 bytes.
    ParseHeaderTags(m.data(), m.size(), &header);
    EXPECT_LT(std::strlen(header.title), 256u);
  }
}

}  // namespace
}  // namespace qz
