// The requester commands through the requester front ends, answered by an
// in-process requester adapter: what each command hands over (tags, mode
// words, defaults), what it makes of the answer, its argument checks, and
// the modal mark and input reset on the current display.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/display_lib_fixture.h"
#include "display/display_object.h"
#include "libs/command_call.h"
#include "libs/system/system.h"
#include "runtime/applet_container.h"
#include "support/scripted_requesters.h"

namespace qz {
namespace {

using test::Arg;
using test::g_asked;
using test::Nil;

class SystemRequestersTest : public test::DisplayLibFixture {
 protected:
  void BeforeLibraries() override { ASSERT_EQ(test::InstallScriptedRequesters(0xFE), 0); }
  int OpenLibraries() override {
    return runtime.OpenLibraries({&kEventLibrary, &kDisplayLibrary, &kSystemLibrary});
  }
  void TearDown() override {
    test::ForgetScriptedRequesters();
    DisplayLibFixture::TearDown();
  }

  // The command's results as a line (test::ResultsText), or "E<code>".
  std::string Text(const char* name, const std::vector<Arg>& args) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return test::CallText(vm, lower.c_str(), args);
  }
  // Entries 0.. of the table result at index 1 up to the first nil.
  std::vector<std::string> List() {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
      VmRawGetI(vm, 1, i);
      if (VmType(vm, -1) == VM_TNIL) break;
      out.push_back(test::StringAt(vm, -1));
      VmSetTop(vm, -2);
    }
    return out;
  }
  std::string Field(const char* key) {
    VmPushString(vm, key);
    VmRawGet(vm, 1);
    std::string text = VmIsString(vm, -1) ? VmToString(vm, -1) : "<none>";
    VmSetTop(vm, -2);
    return text;
  }
  // Tag `tag` of the last request, -1 when it was not given.
  static intptr_t Tag(std::uint32_t tag) {
    for (auto& [t, value] : g_asked.back().tags)
      if (t == tag) return static_cast<intptr_t>(value);
    return -1;
  }
  static std::string TagText(std::uint32_t tag) {
    for (auto& [t, text] : g_asked.back().texts)
      if (t == tag) return text;
    return "<none>";
  }
};

TEST_F(SystemRequestersTest, MessageBoxMarksTheDisplayAndClearsItsInputAfterwards) {
  ASSERT_EQ(Create(1), 0);
  ASSERT_EQ(CallN("OpenDisplay", {1}), 0);
  Display* d = Find(1);
  ASSERT_EQ(CurrentDisplay(), d);
  d->input.mouseLeft = 1;
  d->input.keyState['q'] = 1;
  bool markedDuring = false;
  test::g_duringRequest = [&] { markedDuring = HasModalRequester(d); };
  std::snprintf(GetAppletTexts().title, sizeof GetAppletTexts().title, "%s", "My Applet");
  test::g_choice = 2;
  EXPECT_EQ(Text("SystemRequest", {std::string(""), std::string("Go on?"), std::string("Yes|No|Maybe"), 4.0}),
            "2");
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0].title, "My Applet");  // an empty title is the applet's
  EXPECT_EQ(g_asked[0].body, "Go on?");
  EXPECT_EQ(g_asked[0].buttons, "Yes|No|Maybe");
  EXPECT_TRUE(markedDuring);
  EXPECT_FALSE(HasModalRequester(d));
  EXPECT_EQ(d->input.mouseLeft, 0);
  EXPECT_EQ(d->input.keyState['q'], 0);
  // The adapter is told the display's window.
  EXPECT_EQ(Text("ColorRequest", {std::string("c")}), "-1");
  EXPECT_EQ(test::g_window, reinterpret_cast<uintptr_t>(d->window));
  GetAppletTexts().title[0] = '\0';
}

TEST_F(SystemRequestersTest, FileRequesterModesResultsAndTheLastFile) {
  EXPECT_EQ(Text("FileRequest", {std::string("t"), std::string(""), 3.0}), "E1055");
  EXPECT_EQ(Text("FileRequest", {std::string("t"), std::string(""), -1.0}), "E1055");
  EXPECT_TRUE(g_asked.empty());

  // Cancelled: an empty string, or with multi-select a table holding one.
  EXPECT_EQ(Text("FileRequest", {std::string("t")}), "''");
  EXPECT_EQ(Text("FileRequest", {std::string("t"), std::string("#?"), 1.0 + 65536}), "table");
  EXPECT_EQ(List(), std::vector<std::string>{""});
  EXPECT_EQ(test::g_mode, 1u);
  EXPECT_EQ(Tag(1), 1);   // the hide-icons flag
  EXPECT_EQ(Tag(2), -1);  // "#?" is every file: no pattern

  test::g_fileAnswer = std::string("/data/pics/a.png\0/data/pics/b c.png\0", 36);
  EXPECT_EQ(Text("FileRequest", {std::string("t"), std::string("png|jpg"), 1.0}), "table");
  EXPECT_EQ(List(), (std::vector<std::string>{"/data/pics/a.png", "/data/pics/b c.png", ""}));
  EXPECT_EQ(TagText(2), "png|jpg");
  EXPECT_EQ(Tag(1), 0);

  // The next request without folder or name opens at the first file.
  test::g_fileAnswer = "/elsewhere/z.txt";
  EXPECT_EQ(Text("FileRequest", {std::string("t"), std::string("txt"), 2.0}), "'/elsewhere/z.txt'");
  EXPECT_EQ(test::g_mode, 2u);
  EXPECT_EQ(TagText(2), "txt");
  EXPECT_EQ(TagText(3), "/data/pics/");
  EXPECT_EQ(TagText(4), "a.png");
  EXPECT_EQ(Text("FileRequest", {std::string("t"), std::string(""), 0.0, std::string(""), std::string("")}),
            "'/elsewhere/z.txt'");
  EXPECT_EQ(TagText(3), "/elsewhere/");
  EXPECT_EQ(TagText(4), "z.txt");
  // A folder of the script's own wins.
  EXPECT_EQ(Text("FileRequest", {std::string("t"), std::string(""), 0.0, std::string("/mine")}),
            "'/elsewhere/z.txt'");
  EXPECT_EQ(TagText(3), "/mine");
  EXPECT_EQ(Tag(4), -1);
}

TEST_F(SystemRequestersTest, PathRequesterRemembersTheFolder) {
  EXPECT_EQ(Text("PathRequest", {std::string("t"), 1.0}), "E1055");
  EXPECT_EQ(Text("PathRequest", {std::string("t")}), "''");
  EXPECT_EQ(Tag(2), -1);  // nothing remembered yet
  test::g_pathAnswer = "/home/me/music";
  EXPECT_EQ(Text("PathRequest", {std::string("t"), 2.0}), "'/home/me/music'");
  EXPECT_EQ(test::g_mode, 1u);  // the save flag
  test::g_pathAnswer.reset();
  EXPECT_EQ(Text("PathRequest", {std::string("t")}), "''");
  EXPECT_EQ(TagText(2), "/home/me/music");
  EXPECT_EQ(Text("PathRequest", {std::string("t"), 0.0, std::string("/given")}), "''");
  EXPECT_EQ(TagText(2), "/given");
}

TEST_F(SystemRequestersTest, StringRequesterChecksAndAnswers) {
  const std::string t = "t", b = "b";
  struct Case {
    std::vector<Arg> args;
    const char* result;
  } refused[] = {
      {{t, b, std::string("abc"), 3.0}, "E1055"},  // not a number
      {{t, b, std::string("12x"), 3.0}, "E1055"},  // not all of it
      {{t, b, Nil{}, 2.0}, "E1055"},               // no such type
      {{t, b, Nil{}, 0.0, -1.0}, "E1055"},         // negative maximum
  };
  for (const Case& c : refused) EXPECT_EQ(Text("StringRequest", c.args), c.result);
  EXPECT_TRUE(g_asked.empty());

  EXPECT_EQ(Text("StringRequest", {t, b}), "'' 0");
  EXPECT_EQ(Tag(2), -1);
  test::g_stringAnswer = "typed";
  EXPECT_EQ(Text("StringRequest", {t, b, std::string("abcdef"), 0.0, 4.0, 1.0}), "'typed' 1");
  EXPECT_EQ(TagText(2), "abcd");  // cut to the maximum
  EXPECT_EQ(Tag(3), 4);
  EXPECT_EQ(test::g_mode, 0u);
  EXPECT_EQ(Text("StringRequest", {t, b, std::string("-1.5e3"), 3.0}), "'typed' 1");
  EXPECT_EQ(test::g_mode, 16u);  // numbers only
  test::g_stringAnswer = "";
  EXPECT_EQ(Text("StringRequest", {t, b}), "'' 1");  // an empty text is still an answer
}

TEST_F(SystemRequestersTest, ListRequesterEntriesAndDefault) {
  const std::string t = "t", b = "b";
  auto setGlobal = [&](const char* name) {
    VmPushString(vm, name);
    VmInsert(vm, -2);
    VmSetTable(vm, VM_GLOBALSINDEX);
  };
  VmNewTable(vm);
  setGlobal("empty");
  VmNewTable(vm);
  for (int i = 0; i < 3; ++i) {
    VmPushString(vm, i == 1 ? "" : i == 0 ? "one" : "three");
    VmRawSetI(vm, -2, i);
  }
  VmPushString(vm, "after a gap");
  VmRawSetI(vm, -2, 5);
  setGlobal("three");
  VmNewTable(vm);
  VmNewTable(vm);
  VmRawSetI(vm, -2, 0);
  setGlobal("tables");

  auto list = [&](const char* global, std::vector<Arg> extra = {}) {
    VmSetTop(vm, 0);
    VmPushString(vm, "listrequest");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushString(vm, t.c_str());
    VmPushString(vm, b.c_str());
    VmPushString(vm, global);
    VmGetTable(vm, VM_GLOBALSINDEX);
    for (const Arg& a : extra) VmPushNumber(vm, std::get<double>(a));
    int code = VmPCall(vm, 3 + static_cast<int>(extra.size()), VM_MULTRET, 0);
    return code ? "E" + std::to_string(code) : test::ResultsText(vm);
  };
  EXPECT_EQ(list("empty"), "E1055");
  EXPECT_EQ(list("tables"), "E1055");
  test::g_listIndex = 2;
  EXPECT_EQ(list("three", {10.0}), "2");
  EXPECT_EQ(g_asked.back().entries, (std::vector<std::string>{"one", " ", "three"}));
  EXPECT_EQ(Tag(2), -1);  // 10 of three entries is no default
  EXPECT_EQ(list("three", {1.0}), "2");
  EXPECT_EQ(Tag(2), 1);
  test::g_listIndex = -1;
  EXPECT_EQ(list("three"), "-1");
}

TEST_F(SystemRequestersTest, ColourAndFontRequesters) {
  EXPECT_EQ(Text("ColorRequest", {std::string("c")}), "-1");
  EXPECT_EQ(Tag(2), -1);
  test::g_colourAnswer = 0xFF8000;
  EXPECT_EQ(Text("ColorRequest", {std::string("c"), double(0x123456)}), "16744448");
  EXPECT_EQ(Tag(2), 0x123456);

  // Cancelled: an empty name.
  ASSERT_EQ(Text("FontRequest", {std::string("f"), std::string("DejaVu Sans 14"), 3.0}), "table");
  EXPECT_EQ(Field("name"), "");
  EXPECT_EQ(TagText(2), "DejaVu Sans");
  EXPECT_EQ(Tag(3), 14);
  EXPECT_EQ(Tag(1), 3);  // the flags

  struct Case {
    std::uint32_t style;
    const char* name;
    const char* weight;
    const char* slant;
  } cases[] = {
      {0, "Family", "80", "0"},
      {0x80 | 0x1000 | 0x4000 | 0x8000, "Family Bold Italic", "200", "100"},
      {0x40, "Family Semibold", "180", "0"},  // the first word of a weight
      {0x2 | 0x2000, "Family Extralight Oblique", "40", "110"},
      {0x10 | 0x800, "Family", "80", "0"},
  };
  test::g_fontAnswer = "Family|12|255";
  for (const Case& c : cases) {
    test::g_fontStyle = c.style;
    ASSERT_EQ(Text("FontRequest", {std::string("f")}), "table");
    EXPECT_EQ(Field("name"), c.name);
    EXPECT_EQ(Field("family"), "Family");
    EXPECT_EQ(Field("size"), "12");
    EXPECT_EQ(Field("weight"), c.weight);
    EXPECT_EQ(Field("slant"), c.slant);
    EXPECT_EQ(Field("color"), "255");
  }
  EXPECT_EQ(Tag(2), -1);  // no default font
}

}  // namespace
}  // namespace qz
