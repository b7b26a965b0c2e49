// The number parser, the command line, the options file and how options
// become settings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm.h"
#include "platform/linux/text_encoding.h"
#include "runtime/command_line.h"
#include "runtime/options.h"
#include "runtime/player_settings.h"
#include "runtime/runtime_lists.h"
#include "runtime/startup.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

// Follows option text from raw characters to the player's settings. ParseArgs feeds
// ParseCommandLine, and ParseOptionsFile reads text into the same structures: known options land
// in OptionSlots, unknown ones in the extra option list of PlayerSettings. ApplyOptions then
// checks the slots and turns them into fields of PlayerSettings and AppletInfo, plus process-wide
// state that has to be freed or put back between cases. The Preset calls come before ApplyOptions,
// since options that were not given keep their preset values. ParseStartupConfig is tested last as
// the whole path in one call, with real files in a temporary directory.
TEST(OptionsParseNumber, Forms) {
  struct Case {
    const char* text;
    double value;
    // Counts the characters consumed, not the text's length: "12.25px" stops after 5, "50%" after
    // 2, and "7." after 1 because a point without digits behind it is left over. It is compared
    // only when the parse succeeds.
    int length;
    int error;
  } cases[] = {
      {"$1F", 31, 3, 0},
      {"0x1f", 31, 4, 0},
      {"0X1F", 31, 4, 0},
      {"%101", 5, 4, 0},
      {"-.5", -0.5, 3, 0},
      {"12.25px", 12.25, 5, 0},
      {"50%", 50, 2, 0},
      {"-$10", -16, 4, 0},
      {"7.", 7, 1, 0},
      {"$", 0, 0, ERR_SYNTAXERROR},
      {"0x", 0, 0, ERR_SYNTAXERROR},
      {"abc", 0, 0, ERR_VALUEEXPECTED},
      {".", 0, 0, ERR_VALUEEXPECTED},
      {"-", 0, 0, ERR_VALUEEXPECTED},
      {"", 0, 0, ERR_VALUEEXPECTED},
  };
  for (const Case& c : cases) {
    // Both start at -1, a value no row expects, so a parser that fails to write them is noticed.
    int length = -1, error = -1;
    double value = ParseNumber(c.text, &length, &error);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    if (c.error == 0) {
      EXPECT_EQ(length, c.length) << c.text;
    }
  }
}

// Owns the result of one parse. The destructor frees the extra option list, so a case that ends
// early at a failed ASSERT still releases it; settings{} makes that list start out empty.
struct Parsed {
  OptionSlots slots;
  PlayerSettings settings{};
  int code = 0;
  ~Parsed() { FreeExtraOptions(&settings); }
};

void ParseArgs(Parsed* p, std::vector<const char*> args) {
  // The parser gets a full argv, so the program name goes in front and the options begin at index
  // 1.
  args.insert(args.begin(), "QuazelitePlayer");
  p->code = ParseCommandLine(static_cast<int>(args.size()), const_cast<char**>(args.data()), &p->slots,
                             &p->settings);
}

TEST(OptionsCommandLine, Tokens) {
  {
    Parsed p;
    // -WINWIDTH needs a value, and a following token that starts with "-" is not taken as one, so
    // this fails instead of storing "-QUIET" as the width.
    ParseArgs(&p, {"-WINWIDTH", "-QUIET", "a.qza"});
    EXPECT_EQ(p.code, ERR_ARGS);
  }
  {
    Parsed p;
    // Only one applet path is accepted; the second bare argument is an error.
    ParseArgs(&p, {"a.qza", "b.qza"});
    EXPECT_EQ(p.code, ERR_ARGS);
  }
  {
    Parsed p;
    ParseArgs(&p, {"-WINWIDTH"});
    EXPECT_EQ(p.code, ERR_ARGS);
  }
  {
    // Blanks and quotes inside one argument stay in it.
    Parsed p;
    ParseArgs(&p, {"-winwidth", "50%", "-quiet", "my \"dir\"/app one.qza", "-SETCONSTANTS", "A=1 B=2"});
    ASSERT_EQ(p.code, 0);
    EXPECT_STREQ(p.slots.Text(kOptWinWidth), "50%");
    EXPECT_EQ(p.slots.flag[kOptQuiet], 1);
    EXPECT_STREQ(p.slots.Text(kOptApplet), "my \"dir\"/app one.qza");
    EXPECT_STREQ(p.slots.Text(kOptSetConstants), "A=1 B=2");
  }
  {
    Parsed p;
    // An unknown option takes the next argument as its value unless that starts with "-". So MYOPT
    // gets "foo", while OTHER and LAST get null. The known -QUIET between them does not enter the
    // list, and since "foo" was used up as a value, no applet is left.
    ParseArgs(&p, {"-MYOPT", "foo", "-OTHER", "-QUIET", "-LAST"});
    ASSERT_EQ(p.code, 0);
    ExtraOption* e = p.settings.extraOptions;
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "MYOPT");
    EXPECT_STREQ(e->value, "foo");
    ASSERT_NE(e->next, nullptr);
    EXPECT_STREQ(e->next->name, "OTHER");
    EXPECT_EQ(e->next->value, nullptr);
    ASSERT_NE(e->next->next, nullptr);
    EXPECT_STREQ(e->next->next->name, "LAST");
    EXPECT_EQ(e->next->next->value, nullptr);
    EXPECT_EQ(p.slots.Text(kOptApplet), nullptr);
  }
  {
    Parsed p;
    // The value may also be joined with "=", and one argument may hold several options: "-QUIET
    // -NOSOUND" sets both flags. Compare "A=1 B=2" above, which stays whole because it is the
    // value of an option.
    ParseArgs(&p, {"-WINWIDTH=640", "-QUIET -NOSOUND", "app.qza"});
    ASSERT_EQ(p.code, 0);
    EXPECT_STREQ(p.slots.Text(kOptWinWidth), "640");
    EXPECT_EQ(p.slots.flag[kOptQuiet], 1);
    EXPECT_EQ(p.slots.flag[kOptNoSound], 1);
  }
  {
    // Long command lines are not cut.
    std::string longName(6000, 'n');
    Parsed p;
    ParseArgs(&p, {"-TEMPDIR", longName.c_str(), "a.qza"});
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(std::string(p.slots.Text(kOptTempDir)).size(), 6000u);
    EXPECT_STREQ(p.slots.Text(kOptApplet), "a.qza");
  }
}

TEST(OptionsFile, Syntax) {
  Parsed p;
  // These slots are filled before the file text is parsed into them, to show that a later parse
  // overwrites: Quiet goes from 1 to 0 and WinWidth from "10" to "640 ".
  ParseArgs(&p, {"-QUIET", "-WINWIDTH", "10", "x.qza"});
  ASSERT_EQ(p.code, 0);
  const char* text =
      "# comment\n"
      "[section]\n"
      "  Quiet = no\r\n"
      "WinWidth\t=\t\"640 \" trailing\n"
      "NoSound=1\n"
      "Borderless = off\n"
      "ScaleWidth = 50%   \n"
      "MyKey = some value \t\n"
      "Empty =\n";
  ASSERT_EQ(ParseOptionsFile(text, &p.slots, &p.settings), 0);
  EXPECT_EQ(p.slots.flag[kOptQuiet], 0);
  // Quotes keep the blank inside them, and the text behind the closing quote is dropped. Unquoted
  // values lose their trailing blanks, as with "50%" below.
  EXPECT_STREQ(p.slots.Text(kOptWinWidth), "640 ");
  EXPECT_EQ(p.slots.flag[kOptNoSound], 1);
  EXPECT_EQ(p.slots.flag[kOptBorderless], 0);
  EXPECT_STREQ(p.slots.Text(kOptScaleWidth), "50%");
  ExtraOption* e = p.settings.extraOptions;
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "MyKey");
  EXPECT_STREQ(e->value, "some value");
  ASSERT_NE(e->next, nullptr);
  // An empty value in the file is an empty string, whereas a command line option without a value
  // has a null pointer.
  EXPECT_STREQ(e->next->value, "");

  // In order: no key, a key starting with a digit, no "=", a quote left open at the line end and
  // at the end of the text, a key starting with "-", and a known option without "=".
  for (const char* bad :
       {"= 1\n", "1abc = 2\n", "Key 2\n", "Key = \"open\n", "Key = \"open", "-Key = 1\n", "Quiet yes\n"}) {
    Parsed q;
    EXPECT_EQ(ParseOptionsFile(bad, &q.slots, &q.settings), ERR_INISYNTAX) << bad;
  }
  // Pins the key length limit: 128 characters are refused, and after pop_back the 127 that remain
  // are accepted.
  std::string longKey(128, 'k');
  Parsed q;
  EXPECT_EQ(ParseOptionsFile((longKey + "=1\n").c_str(), &q.slots, &q.settings), ERR_INISYNTAX);
  longKey.pop_back();
  EXPECT_EQ(ParseOptionsFile((longKey + "=1\n").c_str(), &q.slots, &q.settings), 0);

  char path[64];
  // Only a dot in the last path component counts as an extension. The dot in "/a.b" must survive,
  // both when ".qza" is replaced and when ".ini" is merely appended.
  ASSERT_TRUE(OptionsFilePath("/a.b/app.qza", path, sizeof(path)));
  EXPECT_STREQ(path, "/a.b/app.ini");
  ASSERT_TRUE(OptionsFilePath("/a.b/app", path, sizeof(path)));
  EXPECT_STREQ(path, "/a.b/app.ini");
}

TEST(OptionsFile, ReadWholeFileDropsSignatureAndConvertsLatin1) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/qz_options_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string bom = std::string(dir) + "/bom.ini";
  std::string latin = std::string(dir) + "/latin.ini";
  std::FILE* f = std::fopen(bom.c_str(), "wb");
  std::fputs("\xEF\xBB\xBFQuiet = yes\n", f);
  std::fclose(f);
  f = std::fopen(latin.c_str(), "wb");
  std::fputs("Title = caf\xE9\n", f);
  std::fclose(f);

  char* text = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(ReadWholeFile(bom.c_str(), &text, &size), 0);
  EXPECT_STREQ(text, "Quiet = yes\n");
  // "Quiet = yes" and its newline make 12 bytes; the three signature bytes are not counted.
  EXPECT_EQ(size, 12u);
  Parsed p;
  EXPECT_EQ(ParseOptionsFile(text, &p.slots, &p.settings), 0);
  EXPECT_EQ(p.slots.flag[kOptQuiet], 1);
  MemFree(text);
  ASSERT_EQ(ReadWholeFile(latin.c_str(), &text, &size), 0);
  // The single byte E9 is not valid UTF-8 here, so the text is taken as Latin-1 and the letter
  // becomes the two bytes C3 A9.
  EXPECT_STREQ(text, "Title = caf\xC3\xA9\n");
  MemFree(text);
  std::string missing = std::string(dir) + "/missing.ini";
  EXPECT_EQ(ReadWholeFile(missing.c_str(), &text, &size), ERR_READFILE);
  // text still held the address of the block just freed, so a failed read has to reset it to null
  // or the caller could free it twice.
  EXPECT_EQ(text, nullptr);
  unlink(bom.c_str());
  unlink(latin.c_str());
  rmdir(dir);
}

struct Applied {
  Parsed parsed;
  AppletInfo applet{};
  int code = 0;
};

// Runs the whole sequence for one command line. It frees the process options before returning, so
// only the fields in Applied may be inspected afterwards; a test that reads GetProcessOptions()
// must make the calls itself.
void Apply(Applied* a, std::vector<const char*> args) {
  PresetPlayerSettings(&a->parsed.settings);
  PresetAppletInfo(&a->applet);
  ParseArgs(&a->parsed, args);
  ASSERT_EQ(a->parsed.code, 0);
  a->code = ApplyOptions(a->parsed.slots, &a->parsed.settings, &a->applet);
  FreeProcessOptions();
}

TEST(OptionsApply, Errors) {
  struct Case {
    std::vector<const char*> args;
    int code;
  } cases[] = {
      {{"-FULLSCREEN", "-WINDOW"}, ERR_CONSOLEARG},
      {{"-AUTOSCALE", "-LAYERSCALE"}, ERR_CONSOLEARG},
      {{"-ENCODING", "latin1"}, ERR_BADENCODING},
      {{"-BACKFILL", "COLOR"}, ERR_BACKFILL},
      {{"-BACKFILL", "GRADIENT", "-STARTCOLOR", "$FF"}, ERR_BACKFILL},
      {{"-BACKFILL", "PICTURE"}, ERR_BACKFILL},
      {{"-BACKFILL", "PICTURE", "-BRUSH", "1", "-BRUSHFILE", "x.png"}, ERR_BACKFILL},
      {{"-BACKFILL", "STRIPES", "-STARTCOLOR", "1"}, ERR_BACKFILL},
      {{"-MONITOR", "0"}, ERR_MONITORRANGE},
      {{"-NUMCHANNELS", "0"}, ERR_CONSOLEARG},
      {{"-WINWIDTH", "wide"}, ERR_VALUEEXPECTED},
      {{"-WINWIDTH", "$"}, ERR_SYNTAXERROR},
      // Numbers the option cannot hold, or with text behind them.
      {{"-WINWIDTH", "99999999999"}, ERR_CONSOLEARG},
      {{"-WINWIDTH", "2147483648"}, ERR_CONSOLEARG},
      {{"-WINWIDTH", "1e3"}, ERR_CONSOLEARG},
      {{"-WINWIDTH", "50%%"}, ERR_CONSOLEARG},
      {{"-WINWIDTH", "640px"}, ERR_CONSOLEARG},
      {{"-AUTOSCALE", "-SCALEWIDTH", "1e300"}, ERR_CONSOLEARG},
      {{"-SCRWIDTH", "50%"}, ERR_CONSOLEARG},
      {{"-MONITOR", "$100000000"}, ERR_CONSOLEARG},
      {{"-NUMCHANNELS", "8x"}, ERR_CONSOLEARG},
      {{"-BACKFILL", "COLOR", "-STARTCOLOR", "$1FFFFFFFF"}, ERR_CONSOLEARG},
  };
  // -ENCODING changes the process-wide TextMode, so it is saved here and restored after the loops
  // to keep later tests unaffected.
  int savedMode = TextMode.load();
  for (const Case& c : cases) {
    Applied a;
    Apply(&a, c.args);
    // Reads args[1] for the message, so a new row needs at least two arguments.
    EXPECT_EQ(a.code, c.code) << c.args[0] << " " << c.args[1];
  }
  TextMode.store(savedMode);

  // Negative numbers reach the options only from the options file (on the
  // command line "-" starts an option). A negative size would read as a
  // percentage.
  struct IniCase {
    const char* text;
    int code;
  } iniCases[] = {
      {"WinHeight = -50\n", ERR_CONSOLEARG},
      {"WinWidth = -50%\n", ERR_CONSOLEARG},
      {"ScrDepth = -99999999999\n", ERR_CONSOLEARG},
      {"PicXPos = -2147483649\n", 0},  // not read without a backfill
      {"Backfill = PICTURE\nBrush = 1\nPicXPos = -2147483649\n", ERR_CONSOLEARG},
      {"ScrDepth = -2147483648\nWinWidth = 0%\n", 0},
  };
  // Goes through ParseOptionsFile instead of Apply. The limits are those of a 32-bit int:
  // -2147483648 is accepted and -2147483649 is refused, but only if the option is read at all,
  // which PicXPos is not until a picture backfill is chosen.
  for (const IniCase& c : iniCases) {
    Applied a;
    PresetPlayerSettings(&a.parsed.settings);
    PresetAppletInfo(&a.applet);
    ASSERT_EQ(ParseOptionsFile(c.text, &a.parsed.slots, &a.parsed.settings), 0) << c.text;
    EXPECT_EQ(ApplyOptions(a.parsed.slots, &a.parsed.settings, &a.applet), c.code) << c.text;
    FreeProcessOptions();
  }
  TextMode.store(savedMode);
}

TEST(OptionsApply, Settings) {
  int savedMode = TextMode.load();
  Applied a;
  Apply(&a,
        {"-winwidth", "50%",       "-WINHEIGHT", "480",          "-FULLSCREEN", "-BORDERLESS", "-NATIVEUNITS",
         "-MONITOR",  "2",         "-BACKFILL",  "gradient",     "-STARTCOLOR", "$FF0000",     "-ENDCOLOR",
         "0x0000ff",  "-ENCODING", "ISO8859_1",  "-SKIPPLUGINS", "a|b",         "-SCALEWIDTH", "20%"});
  ASSERT_EQ(a.code, 0);
  // Percentages are stored as negative numbers, 50% as -50, while plain sizes stay positive. That
  // is why a negative size in the options file is refused.
  EXPECT_EQ(a.applet.winWidth, -50);
  EXPECT_EQ(a.applet.winHeight, 480);
  EXPECT_EQ(a.applet.displayMode, 2);
  EXPECT_EQ(a.applet.displayFlags, 0x80000001u);
  // Monitors count from 1 in the option and from 0 in the setting, so 2 becomes 1 and an option
  // value of 0 is out of range.
  EXPECT_EQ(a.applet.monitor, 1);
  EXPECT_EQ(a.applet.backfill.type, 2);
  EXPECT_EQ(a.applet.backfill.startColor, 0xFF0000);
  EXPECT_EQ(a.applet.backfill.endColor, 0xFF);
  // Not given on the command line, so the default position stands; scrWidth below likewise keeps
  // -1.
  EXPECT_EQ(a.applet.backfill.picX, kBackfillCentre);
  EXPECT_EQ(a.applet.scaleWidth, 0);  // no scaling engine: not read
  EXPECT_EQ(a.applet.scrWidth, -1);
  EXPECT_EQ(TextMode.load(), kTextLatin1);

  // The edges of the int range still fit; a fraction is cut off.
  struct Fits {
    std::vector<const char*> args;
    std::int32_t width;
    std::int32_t depth;
  } fits[] = {
      {{"-WINWIDTH", "2147483647", "-SCRDEPTH", "$FFFFFFF"}, INT32_MAX, 0xFFFFFFF},
      {{"-WINWIDTH", "100%", "-SCRDEPTH", "%11"}, -100, 3},
      {{"-WINWIDTH", "640.9", "-SCRDEPTH", "$20"}, 640, 32},
  };
  for (const Fits& f : fits) {
    Applied c;
    Apply(&c, f.args);
    ASSERT_EQ(c.code, 0) << f.args[1];
    EXPECT_EQ(c.applet.winWidth, f.width) << f.args[1];
    EXPECT_EQ(c.applet.scrDepth, f.depth) << f.args[1];
  }
  TextMode.store(savedMode);

  // Spells out the steps of Apply without its final free, because the process options are read
  // below.
  Applied b;
  PresetPlayerSettings(&b.parsed.settings);
  PresetAppletInfo(&b.applet);
  ParseArgs(&b.parsed, {"-AUTOSCALE", "-SCALEWIDTH", "20%", "-SKIPPLUGINS", "a|bc"});
  ASSERT_EQ(ApplyOptions(b.parsed.slots, &b.parsed.settings, &b.applet), 0);
  // The same 20% that was ignored above now counts, since -AUTOSCALE selects a scaling engine.
  EXPECT_EQ(b.applet.scaleWidth, -20);
  const char* list = GetProcessOptions().skipPlugins;
  ASSERT_NE(list, nullptr);
  // "a|bc" becomes strings laid end to end with an empty one closing the list: 'a' at 0, its
  // terminator at 1, "bc" at 2 and 3, its terminator at 4, and the closing null at 5.
  EXPECT_STREQ(list, "a");
  EXPECT_STREQ(list + 2, "bc");
  EXPECT_EQ(list[5], '\0');
  EXPECT_STREQ(GetProcessOptions().tempDir, "/tmp");
  FreeProcessOptions();
}

TEST(OptionsFile, RandomTextIsParsedOrRefused) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(7);
  const char alphabet[] = "aZ_9 =\t\r\n\"#[q";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    std::size_t length = random() % 48;
    // The -1 leaves out the array's terminating null, which would otherwise cut the text short.
    for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % (sizeof(alphabet) - 1)]);
    Parsed p;
    int code = ParseOptionsFile(text.c_str(), &p.slots, &p.settings);
    ASSERT_TRUE(code == 0 || code == ERR_INISYNTAX) << text;
  }
}

TEST(OptionsTable, SixtyTwoOptionsFoundWithoutCase) {
  std::size_t n = 0;
  for (const OptionTableRow* row = kOptionTable; row->name != nullptr; ++row, ++n) {
    // The id is used as an index into the slots, so it must stay below their count.
    EXPECT_LT(row->id, kOptionSlotCount);
    // Compares row addresses, not just names, so two rows whose names differ only in case would
    // fail here.
    EXPECT_EQ(FindOption(row->name), row);
  }
  EXPECT_EQ(n, kOptionCount);
  ASSERT_NE(FindOption("winwidth"), nullptr);
  EXPECT_EQ(FindOption("winwidth")->id, 101u);
  EXPECT_EQ(FindOption("NOSUCH"), nullptr);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(OptionsStartupConfig, OptionsFileBesideTheApplet) {
  char dir[] = "/tmp/qz_startup_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string applet = std::string(dir) + "/game.qza";
  std::string ini = std::string(dir) + "/game.ini";
  std::FILE* f = std::fopen(ini.c_str(), "wb");
  std::fputs("\xEF\xBB\xBF# player options\n[window]\nWinWidth = \"75%\"\nMyKey = x y\n", f);
  std::fclose(f);
  // argv takes writable characters, so the path is copied, leaving applet untouched for the
  // comparison below.
  std::string appletArg = applet;
  char* argv[] = {const_cast<char*>("QuazelitePlayer"), const_cast<char*>("-QUIET"), appletArg.data(),
                  const_cast<char*>("-OTHER"), nullptr};
  VmState* state = VmOpen();
  ASSERT_NE(state, nullptr);
  PlayerSettings settings{};
  AppletInfo info{};
  // The applet file itself is never created; only the options file beside its path exists, and
  // that is enough for this step.
  ASSERT_EQ(ParseStartupConfig(state, &settings, &info, 4, argv), 0);
  EXPECT_STREQ(settings.appletPath, applet.c_str());
  std::string program = settings.programPath;
  // The name is that of the running test binary, not the "QuazelitePlayer" passed as argv[0], so
  // the program path does not come from the arguments.
  EXPECT_EQ(program.substr(program.rfind('/') + 1), "qz_test_runtime");
  EXPECT_EQ(settings.quiet, 1u);
  EXPECT_EQ(info.winWidth, -75);
  EXPECT_EQ(settings.soundSetting, 30u);
  EXPECT_EQ(GetClargsTable(state), &settings);
  EXPECT_EQ(GetAppletInfo(state), &info);
  // Without a state, the look-up falls back to the current applet, which is process-wide.
  EXPECT_EQ(GetAppletInfo(nullptr), &info);
  ExtraOption* e = settings.extraOptions;
  ASSERT_NE(e, nullptr);
  // Extra options from the command line come before those from the file.
  EXPECT_STREQ(e->name, "OTHER");
  ASSERT_NE(e->next, nullptr);
  EXPECT_STREQ(e->next->name, "MyKey");
  EXPECT_STREQ(e->next->value, "x y");

  f = std::fopen(ini.c_str(), "wb");
  std::fputs("Quiet = \"yes\n", f);
  std::fclose(f);
  PlayerSettings again{};
  AppletInfo info2{};
  // A count of 3 leaves out "-OTHER". The applet path is still given, so the rewritten file is
  // found and its open quote refused.
  EXPECT_EQ(ParseStartupConfig(state, &again, &info2, 3, argv), ERR_INISYNTAX);
  FreeStartupConfig(&again);
  FreeStartupConfig(&settings);
  // The current settings and applet point to locals of this test, so they are cleared before those
  // go out of scope.
  SetCurrentSettings(nullptr);
  SetCurrentApplet(nullptr);
  VmClose(state);
  unlink(ini.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A failed allocation anywhere in adding an option leaves the list as it
// was and no block behind.
TEST(ExtraOptions, EveryAllocationFailureLeavesTheListAlone) {
  EXPECT_EQ(test::SweepAllocationFailures(
                [] {
                  // The sweep runs this function repeatedly, so each run starts with fresh
                  // settings and frees what it added before returning.
                  PlayerSettings settings{};
                  ExtraOption* node = nullptr;
                  int err = AppendExtraOption(&settings, "MyKey", "x y", &node);
                  if (err != 0) {
                    EXPECT_EQ(settings.extraOptions, nullptr);
                  } else {
                    EXPECT_EQ(settings.extraOptions, node);
                    EXPECT_STREQ(node->name, "MyKey");
                    EXPECT_STREQ(node->value, "x y");
                  }
                  // Also reached after a failure, when the list is empty.
                  FreeExtraOptions(&settings);
                  return err;
                },
                {ERR_MEM}),
            3);
}

}  // namespace
}  // namespace qz
