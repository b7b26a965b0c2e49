/*
 * Checks the requesters along two routes: questions asked on a console, and calls handed to an
 * installed adapter. The console tests turn GTK off, feed prepared text through replaced streams
 * and compare the result and the exact prompts. The adapter tests install a table of fake
 * callbacks that record what they were called with in file-level globals and answer from other
 * globals, so a test sets the answer first, makes the request, then reads the record. Those
 * globals outlive a test, so the adapter fixture clears the records before each one. The last test
 * needs neither fixture and checks only the font weight and style conversions.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/requesters_adapter.h"
#include "runtime/player_settings.h"

namespace qz {
namespace {

// ---- Console fall-backs -------------------------------------------------------

// Runs the requesters on the console with `input` as standard input and
// collects what they print.
class ConsoleRequesters : public ::testing::Test {
 protected:
  void SetUp() override { SetRequesterGtkAllowed(false); }
  // The streams are detached before they are closed, so the requesters are not left with dead
  // ones. The output stream must be closed before its text is freed, because closing it still
  // updates outText_, and a buffer from open_memstream belongs to the caller.
  void TearDown() override {
    SetRequesterConsoleStreams(nullptr, nullptr);
    SetRequesterGtkAllowed(true);
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    std::free(outText_);
  }
  void Input(const std::string& text) {
    // fmemopen reads straight from this string's buffer, so the text is kept in a member that
    // lives as long as the stream.
    input_ = text;
    // Empty input comes from /dev/null, because fmemopen may refuse a buffer of size 0. Either way
    // the first read meets the end of the input.
    in_ = input_.empty() ? std::fopen("/dev/null", "r") : fmemopen(input_.data(), input_.size(), "r");
    out_ = open_memstream(&outText_, &outSize_);
    SetRequesterConsoleStreams(in_, out_);
  }
  std::string Output() {
    // open_memstream brings outText_ and outSize_ up to date only on a flush or close, so reading
    // them without this flush could miss the latest prompts.
    std::fflush(out_);
    return std::string(outText_, outSize_);
  }
  std::string input_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  char* outText_ = nullptr;
  std::size_t outSize_ = 0;
};

// A cancelled colour request still returns 0 and is told apart only by the colour -1. An empty
// line and the end of the input both cancel, while a malformed colour prints its error and asks
// again.
TEST_F(ConsoleRequesters, ColourPromptsAndEndOfInput) {
  struct Case {
    const char* input;
    std::int32_t colour;
    const char* output;
  } cases[] = {
      {"#ff8000\n", 0xff8000, "Enter RGB color in a hexadecimal notation: "},
      {"ff8000\n#336699\n", 0x336699,
       "Enter RGB color in a hexadecimal notation: Error. Color must be prefixed with a '#' character.\n"
       "Enter RGB color in a hexadecimal notation: "},
      {"#12345\n#abcdef\n", 0xabcdef,
       "Enter RGB color in a hexadecimal notation: Error. Color must use be 6 characters (two per red, "
       "green, "
       "blue).\nEnter RGB color in a hexadecimal notation: "},
      {"\n", -1, "Enter RGB color in a hexadecimal notation: "},
      {"", -1, "Enter RGB color in a hexadecimal notation: "},
      {"ff8000\n", -1,  // refused, then the input ends: cancel, not a loop
       "Enter RGB color in a hexadecimal notation: Error. Color must be prefixed with a '#' character.\n"
       "Enter RGB color in a hexadecimal notation: "},
  };
  for (const Case& c : cases) {
    // Every case gets fresh streams within one test by running the fixture's own teardown and
    // setup. TearDown leaves its pointers set, so they are cleared below before Input makes new
    // ones; otherwise a stale one could be closed or freed twice.
    TearDown();
    SetUp();
    in_ = nullptr, out_ = nullptr, outText_ = nullptr;
    Input(c.input);
    // Starts at a value no case expects, so a requester that writes nothing fails the test.
    std::int32_t colour = 0;
    ASSERT_EQ(ShowColorRequester(0, "Colour", 0x112233, 0, &colour), 0);
    EXPECT_EQ(colour, c.colour) << c.input;
    EXPECT_EQ(Output(), c.output) << c.input;
  }
}

// The user counts entries from 1 and the caller from 0, so "3" gives index 2. A number out of
// range is asked again ("9" then "2" gives 1), but text that is no number cancels with -1, as an
// empty line does.
TEST_F(ConsoleRequesters, ListChoosesFromOneAndCancels) {
  // Entries are ended by a NUL each, and the literal's own terminator adds the empty entry that
  // ends the list.
  const char entries[] = "Red\0Green\0Blue\0";
  struct Case {
    const char* input;
    int index;
  } cases[] = {{"1\n", 0}, {"3\n", 2}, {"\n", -1}, {"", -1}, {"9\n2\n", 1}, {"x\n", -1}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    in_ = nullptr, out_ = nullptr, outText_ = nullptr;
    Input(c.input);
    int index = 5;
    ASSERT_EQ(ShowListRequester(0, "Pick", "Choose a colour", entries, -1, 0, &index), 0);
    EXPECT_EQ(index, c.index) << c.input;
    std::string out = Output();
    // A match at position 0 makes this a prefix test, since the "9" case prints an error and a
    // second prompt after it.
    EXPECT_EQ(out.rfind("Choose a colour\n(1) Red\n(2) Green\n(3) Blue\nYour choice: ", 0), 0u) << out;
    if (std::string(c.input) == "9\n2\n") {
      EXPECT_NE(out.find("Invalid choice. Valid choices between 1 and 3, try again.\n"), std::string::npos);
    }
  }
}

// An empty line is a valid answer here and gives "", not the initial text "x"; only the end of the
// input cancels and gives null. A maximum length of 0 means no limit, and refused input is asked
// for again.
TEST_F(ConsoleRequesters, StringLimitsNumbersAndCancel) {
  struct Case {
    const char* input;
    int maxLength;
    bool numbers;
    const char* text;  // null: cancelled
    const char* output;
  } cases[] = {
      {"hello\n", 0, false, "hello", "Name: "},
      {"\n", 0, false, "", "Name: "},
      {"", 0, false, nullptr, "Name: "},
      {"toolong\nok\n", 4, false, "ok", "Name: String too long, 4 characters max. Try again.\nName: "},
      {"12a\n123\n", 0, true, "123", "Name: Only numbers accepted, try again.\nName: "},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    in_ = nullptr, out_ = nullptr, outText_ = nullptr;
    Input(c.input);
    // A non-null dummy address, so the cancelled case passes only if the requester itself stores
    // null.
    char* text = reinterpret_cast<char*>(1);
    ASSERT_EQ(ShowStringRequester(0, "Title", "Name", 1, c.numbers, "x", c.maxLength, false, 0, &text), 0);
    if (c.text) {
      ASSERT_NE(text, nullptr) << c.input;
      EXPECT_STREQ(text, c.text);
    } else {
      EXPECT_EQ(text, nullptr) << c.input;
    }
    MemFree(text);
    EXPECT_EQ(Output(), c.output) << c.input;
  }
}

// A bad size repeats only the size question; the name already given is kept.
TEST_F(ConsoleRequesters, FontNameSizeAndCancel) {
  Input("Sans\nbig\n12\n");
  FontRequestResult font{};
  ASSERT_EQ(ShowFontRequester(0, "Font", "Serif", 10, 0, &font), 0);
  EXPECT_STREQ(font.family, "Sans");
  EXPECT_EQ(font.size, 12);
  EXPECT_EQ(Output(), "Enter font name: Enter font size: Error. Invalid size specified.\nEnter font size: ");
  TearDown();
  SetUp();
  in_ = nullptr, out_ = nullptr, outText_ = nullptr;
  Input("Sans\n");  // input ends before the size
  // The same record is passed again and still holds "Sans" from the first request, so the empty
  // family below shows that a cancel overwrites the old result.
  ASSERT_EQ(ShowFontRequester(0, "Font", "Serif", 10, 0, &font), 0);
  EXPECT_STREQ(font.family, "");
}

// Unlike the list requester, the message box returns the printed number itself: "2" gives 2. When
// the input ends without an answer the choice is 0.
TEST_F(ConsoleRequesters, MessageBoxThreeButtonsAndEndOfInput) {
  Input("2\n");
  int choice = -1;
  ASSERT_EQ(ShowMessageBox(0, "T", "Save changes?", "Save|Discard|Cancel", 0, 0, &choice), 0);
  EXPECT_EQ(choice, 2);
  EXPECT_EQ(Output(), "Save changes?\n(1) Save\n(2) Discard\n(3) Cancel\nYour choice: ");
  TearDown();
  SetUp();
  in_ = nullptr, out_ = nullptr, outText_ = nullptr;
  Input("");
  choice = -1;
  ASSERT_EQ(ShowMessageBox(0, "T", "Quit?", nullptr, 2, 0, &choice), 0);  // "Yes|No"
  EXPECT_EQ(choice, 0);
}

// ---- Requester adapter ----------------------------------------------------------

struct Call {
  std::string op;
  uintptr_t window = 0;
  std::string title;
  int mode = 0;
  // Values are stored as raw words, so a text tag is kept as a pointer and not as a copy. The
  // tests that read such text back pass string literals, which outlive the call.
  std::vector<std::pair<std::uint32_t, uintptr_t>> tags;
};
std::vector<Call> g_calls;
// The kind and text of each release, in order, which shows that a result was handed back to the
// adapter and under which kind.
std::vector<std::pair<int, std::string>> g_freed;
std::string g_answer;
std::uint32_t g_style = 0;

// The tag list ends at the first entry whose tag is 0. A null list records no tags, and a null
// title is recorded as "".
void Record(const char* op, uintptr_t window, const char* title, int mode, const QzAdapterTag* tags) {
  Call c;
  c.op = op;
  c.window = window;
  c.title = title ? title : "";
  c.mode = mode;
  for (const QzAdapterTag* t = tags; t && t->tag; ++t) c.tags.emplace_back(t->tag, t->value);
  g_calls.push_back(c);
}
// The copy is made by size because an answer may hold several names separated by NULs. Two NULs
// are appended so that such a list ends with an empty name: "/d/one.txt", a NUL and "/d/two.txt"
// are 21 bytes, so 23 are allocated. It uses malloc because FakeFree releases it with free.
char* Answer() {
  char* text = static_cast<char*>(std::malloc(g_answer.size() + 2));
  std::memcpy(text, g_answer.data(), g_answer.size());
  text[g_answer.size()] = text[g_answer.size() + 1] = '\0';
  return text;
}

extern "C" {
// The parameter order of each fake has to match its field in QzRequesterAdapter. The first three
// take the tags before the result pointer, the other four take them last.
int FakeSystem(uintptr_t w, const char* title, const char*, const QzAdapterTag* tags, int* choice) {
  Record("system", w, title, 0, tags);
  *choice = 2;
  return 0;
}
int FakeFile(uintptr_t w, const char* title, int mode, const QzAdapterTag* tags, char** text) {
  Record("file", w, title, mode, tags);
  *text = Answer();
  return 0;
}
int FakePath(uintptr_t w, const char* title, int save, const QzAdapterTag* tags, char** text) {
  Record("path", w, title, save, tags);
  *text = Answer();
  return 0;
}
int FakeString(uintptr_t w, const char* title, const char*, std::uint32_t mode, char** text,
               const QzAdapterTag* tags) {
  Record("string", w, title, static_cast<int>(mode), tags);
  *text = Answer();
  return 0;
}
int FakeList(uintptr_t w, const char* title, const char*, const char*, int* index,
             const QzAdapterTag* tags) {
  Record("list", w, title, 0, tags);
  *index = 1;
  return 0;
}
int FakeFont(uintptr_t w, const char* title, uintptr_t, char** text, std::uint32_t* style,
             const QzAdapterTag* tags) {
  Record("font", w, title, 0, tags);
  *text = Answer();
  *style = g_style;
  return 0;
}
int FakeColour(uintptr_t w, const char* title, uintptr_t, std::uint32_t* colour,
               const QzAdapterTag* tags) {
  Record("colour", w, title, 0, tags);
  *colour = 0x336699;
  return 1234;  // the adapter's code is the front end's
}
void FakeFree(int kind, char* text) {
  // The text is copied into the record before it is freed.
  g_freed.emplace_back(kind, text ? text : "");
  std::free(text);
}
}

bool g_startup = true;
// Stands for the phase query the installer asks; a test clears g_startup to make an installation
// come too late.
bool InStartup() { return g_startup; }

class RequesterAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PresetAppletInfo(&applet_);
    applet_.versionChecks = 1;
    applet_.versionMajor = 7;
    SetCurrentApplet(&applet_);
    // The table is filled by position, so the callbacks must stay in the order of the struct's
    // fields.
    adapter_ = QzRequesterAdapter{nullptr,
                                  kPluginCapsRequesterAdapter,
                                  QZ_ADAPTERCALL_NATIVE,
                                  FakeSystem,
                                  FakeFile,
                                  FakePath,
                                  FakeString,
                                  FakeList,
                                  FakeFont,
                                  FakeColour,
                                  FakeFree};
    g_calls.clear();
    g_freed.clear();
    g_startup = true;
    SetRequesterAdapterPhaseQuery(&InStartup);
    // With GTK off, a request that does not go to the adapter falls to the console, where a test
    // can supply the streams.
    SetRequesterGtkAllowed(false);
  }
  void TearDown() override {
    // An exclusive installation blocks later ones, so it must not survive into the next test. The
    // applet is unset as well because applet_ goes away with the fixture.
    ForgetRequesterAdapter();
    SetRequesterAdapterPhaseQuery(nullptr);
    SetCurrentApplet(nullptr);
    SetRequesterGtkAllowed(true);
  }
  AppletInfo applet_{};
  QzRequesterAdapter adapter_{};
};

// Each refusal has a single cause: the condition broken for one check is restored before the next.
// The final pair shows that after an exclusive installation even the same adapter is refused.
TEST_F(RequesterAdapterTest, InstallChecks) {
  applet_.versionMajor = 5;
  EXPECT_EQ(SetRequesterAdapter(&adapter_, 4), ERR_OLDAPPLET);
  applet_.versionMajor = 7;
  QzRequesterAdapter noCaps = adapter_;
  // The copy differs from the good adapter in this word alone.
  noCaps.capabilities = 2048;
  EXPECT_EQ(SetRequesterAdapter(&noCaps, 4), ERR_WRONGUSAGE);
  g_startup = false;
  EXPECT_EQ(SetRequesterAdapter(&adapter_, 4), ERR_SETADAPTER);
  g_startup = true;
  EXPECT_EQ(SetRequesterAdapter(&adapter_, REQADAPTER_EXCLUSIVE | 4), 0);
  EXPECT_EQ(SetRequesterAdapter(&adapter_, 4), ERR_SETADAPTER);
}

TEST_F(RequesterAdapterTest, OnlyFlaggedKindsGoToTheAdapter) {
  ASSERT_EQ(SetRequesterAdapter(&adapter_, REQADAPTER_FILE), 0);
  g_answer = "/data/pics/a.png";
  FileRequesterResult file{};
  ASSERT_EQ(ShowFileRequester(77, "Load", 0, "#?", "/data", nullptr, 9, &file), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].op, "file");
  EXPECT_EQ(g_calls[0].window, 77u);
  // "#?" passes no pattern tag; no file name, no tag 4.
  ASSERT_EQ(g_calls[0].tags.size(), 2u);
  EXPECT_EQ(g_calls[0].tags[0], (std::pair<std::uint32_t, uintptr_t>(1, 9)));
  EXPECT_EQ(g_calls[0].tags[1].first, 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(g_calls[0].tags[1].second), "/data");
  // The adapter's full path is split after its last slash, which stays with the folder.
  EXPECT_STREQ(file.folder, "/data/pics/");
  EXPECT_STREQ(file.files, "a.png");
  EXPECT_EQ(file.count, 1);
  ASSERT_EQ(g_freed.size(), 1u);
  EXPECT_EQ(g_freed[0].first, 0);
  MemFree(file.folder);
  MemFree(file.files);

  // The colour requester is not flagged: the console answers (no input).
  std::FILE* in = std::fopen("/dev/null", "r");
  std::FILE* out = std::fopen("/dev/null", "w");
  SetRequesterConsoleStreams(in, out);
  std::int32_t colour = 0;
  EXPECT_EQ(ShowColorRequester(0, "C", -1, 0, &colour), 0);
  EXPECT_EQ(colour, -1);
  int choice = -1;
  EXPECT_EQ(ShowMessageBox(0, "T", "B", "OK", 0, 0, &choice), 0);
  // Detached before closing, so the requesters do not keep closed streams.
  SetRequesterConsoleStreams(nullptr, nullptr);
  std::fclose(in);
  std::fclose(out);
  // Still only the file request: neither the colour request nor the message box reached a fake.
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(RequesterAdapterTest, TagsAndResultsOfEveryKind) {
  // 0xFE sets seven flag bits, and the requests below show all seven kinds reaching their fakes.
  ASSERT_EQ(SetRequesterAdapter(&adapter_, 0xFE), 0);

  int choice = -1;
  ASSERT_EQ(ShowMessageBox(5, "T", "Body", "yes|no", 0, 0, &choice), 0);
  EXPECT_EQ(choice, 2);
  EXPECT_EQ(g_calls.back().tags.size(), 2u);  // buttons text and the standard set
  EXPECT_STREQ(reinterpret_cast<const char*>(g_calls.back().tags[0].second), "yes|no");
  // "yes|no" is recognised as a standard button set and sent as tag 2 beside the text. "A|B|C"
  // below matches none, so only the text tag remains.
  EXPECT_EQ(g_calls.back().tags[1], (std::pair<std::uint32_t, uintptr_t>(2, 2)));
  ASSERT_EQ(ShowMessageBox(5, "T", "Body", "A|B|C", 0, 0, &choice), 0);
  EXPECT_EQ(g_calls.back().tags.size(), 1u);

  g_answer = std::string("/d/one.txt") + '\0' + "/d/two.txt";
  FileRequesterResult file{};
  ASSERT_EQ(ShowFileRequester(0, "Multi", 1, "txt|md", nullptr, "x", 0, &file), 0);
  EXPECT_EQ(g_calls.back().mode, 1);
  // Absent arguments leave no gap in the list: with a null folder there is no tag 3, and the file
  // name's tag 4 directly follows the pattern's tag 2.
  EXPECT_EQ(g_calls.back().tags[1].first, 2u);
  EXPECT_EQ(g_calls.back().tags[2].first, 4u);
  EXPECT_EQ(file.count, 2);
  EXPECT_STREQ(file.folder, "/d/");
  // Compared as 16 bytes, 8 for each name with its NUL, because a string comparison would stop
  // after "one.txt". The shared folder has been removed from both names.
  EXPECT_EQ(std::memcmp(file.files, "one.txt\0two.txt\0", 16), 0);
  MemFree(file.folder);
  MemFree(file.files);

  g_answer = "/home";
  char* path = nullptr;
  ASSERT_EQ(ShowPathRequester(0, "Dir", 2, "/tmp", 3, &path), 0);
  EXPECT_EQ(g_calls.back().mode, 1);
  EXPECT_STREQ(path, "/home");
  EXPECT_EQ(g_freed.back().first, 1);
  MemFree(path);

  g_answer = "42";
  char* text = nullptr;
  ASSERT_EQ(ShowStringRequester(0, "S", "Age", 3, true, "7", 10, false, 0, &text), 0);
  // The request's 3 and its numbers-only flag reach the adapter folded into one mode word, 4 + 16
  // = 20.
  EXPECT_EQ(g_calls.back().mode, 4 | 16);
  ASSERT_EQ(g_calls.back().tags.size(), 3u);
  EXPECT_EQ(g_calls.back().tags[2], (std::pair<std::uint32_t, uintptr_t>(3, 10)));
  EXPECT_STREQ(text, "42");
  EXPECT_EQ(g_freed.back().first, 2);
  MemFree(text);

  int index = -1;
  ASSERT_EQ(ShowListRequester(0, "L", "B", "a\0b\0", -1, 0, &index), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(g_calls.back().tags.size(), 1u);

  g_answer = "Sans|12|3";
  // Family and size come from the answer text, while weight, slant and the flags come from this
  // word. Slant and italic are separate results: slant is 100 below while italic stays 0.
  g_style = 0x80 | 0x1000 | 0x4000 | 0x20000;
  FontRequestResult font{};
  ASSERT_EQ(ShowFontRequester(0, "F", "", 0, 0, &font), 0);
  EXPECT_EQ(g_calls.back().tags.size(), 1u);  // empty name, no size
  EXPECT_STREQ(font.family, "Sans");
  EXPECT_EQ(font.size, 12);
  EXPECT_EQ(font.weight, 200);
  EXPECT_EQ(font.slant, 100);
  EXPECT_EQ(font.bold, 1);
  EXPECT_EQ(font.italic, 0);
  EXPECT_EQ(font.strikeout, 1);
  EXPECT_EQ(g_freed.back().first, 3);

  std::int32_t colour = 0;
  // The adapter's non-zero code is returned to the caller unchanged.
  EXPECT_EQ(ShowColorRequester(0, "C", -1, 0, &colour), 1234);
  EXPECT_EQ(g_calls.back().tags.size(), 1u);  // -1: no initial colour tag
  EXPECT_EQ(ShowColorRequester(0, "C", 0x102030, 0, &colour), 1234);
  EXPECT_EQ(g_calls.back().tags[1], (std::pair<std::uint32_t, uintptr_t>(2, 0x102030)));
}

// A foreign adapter can be installed, but a request then returns 0 with a null text, the same
// result as a cancel, and no fake is run.
TEST_F(RequesterAdapterTest, ForeignAdapterIsNeverCalled) {
  adapter_.callKind = QZ_ADAPTERCALL_FOREIGN;
  ASSERT_EQ(SetRequesterAdapter(&adapter_, 0xFE), 0);
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(ShowStringRequester(0, "S", "B", 1, false, nullptr, 0, false, 0, &text), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_TRUE(g_calls.empty());
}

// The last weight, 350, is not one of the listed steps and gives 80, although its neighbours 300
// and 380 give 50 and 75: such values take a fixed default and are not interpolated.
TEST(FontWeights, PangoScaleAndAdapterStyleWord) {
  struct {
    int pango, fc;
  } weights[] = {{100, 0},   {200, 40},  {300, 50},  {380, 75},  {400, 80},   {500, 100},
                 {600, 180}, {700, 200}, {800, 205}, {900, 210}, {1000, 215}, {350, 80}};
  for (auto w : weights) EXPECT_EQ(FontWeightFromPango(w.pango), w.fc) << w.pango;
  FontRequestResult r{};
  // Preset so that the check can tell a weight left alone from one reset to 0.
  r.weight = 80;
  ParseAdapterFont("A very long name|9", 0x2000, &r);
  EXPECT_EQ(r.weight, 80);  // no weight bit: unchanged
  EXPECT_EQ(r.slant, 110);
  EXPECT_EQ(r.size, 9);
}

}  // namespace
}  // namespace qz
