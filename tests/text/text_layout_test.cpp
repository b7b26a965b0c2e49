// The layout walk with the built-in 8x8 font (every glyph 8 pixels wide):
// tags and their errors, runs split by style, word wrapping with the word-
// wrap table it writes and replays, tab stops, justification and the
// trimming of blanks at line ends.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "text/text.h"
#include "text/text_layout.h"

namespace qz {
namespace {

class LayoutTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    OpenLibraries({&kTextLibrary});
    ASSERT_EQ(InitTextDefaults(vm), 0);
    record.style = *GetTextState();
  }

  int Lay(const std::string& text, LayoutControls controls = {}) {
    record.text = text;
    return LayoutText(vm, &record, controls, &result);
  }

  // (characters, x, y) of every run.
  std::vector<std::tuple<std::string, int, int>> Runs() const {
    std::vector<std::tuple<std::string, int, int>> out;
    for (const TextRun& r : result.runs) out.emplace_back(result.output.substr(r.start, r.length), r.x, r.y);
    return out;
  }

  TextRecord record;
  LayoutResult result;
};

using RunList = std::vector<std::tuple<std::string, int, int>>;

TEST_F(LayoutTest, TagErrors) {
  const std::pair<const char*, int> cases[] = {
      {"a]b", ERR_TEXTSYNTAX},
      {"[bold]x", ERR_UNKTEXTFMT},
      {"[color]x", ERR_TEXTARG},
      {"[b x", ERR_SQBRACKETCLOSE},
      {"[edge=$FF0000,9]x", ERR_WRONGUSAGE},
      {"[color=#NOSUCH]x", ERR_VALUEEXPECTED},
      {"[/color]x", ERR_TEXTSYNTAX},
      {"[color=\"red\"]x", ERR_VALUEEXPECTED},
      {"[shadow=0,65]x", ERR_WRONGUSAGE},
      {"[what]x", ERR_UNKTEXTFMT},
      {"[b", ERR_SQBRACKETCLOSE},
  };
  for (auto [text, code] : cases) EXPECT_EQ(Lay(text), code) << text;
}

TEST_F(LayoutTest, TagsChangeTheStyleOfTheirRuns) {
  ASSERT_EQ(Lay("a]]b [[b]]"), 0);
  EXPECT_EQ(result.output, "a]b [b]");
  ASSERT_EQ(result.runs.size(), 1u);

  ASSERT_EQ(Lay("[B]x[/b]y [ i ]z[/ I ]"), 0);
  ASSERT_EQ(result.runs.size(), 3u);
  EXPECT_EQ(result.runs[0].style.style, TEXTSTYLE_NORMAL | TEXTSTYLE_BOLD);
  EXPECT_EQ(result.runs[1].style.style, TEXTSTYLE_NORMAL);
  EXPECT_EQ(result.runs[2].style.style, TEXTSTYLE_NORMAL | TEXTSTYLE_ITALIC);
  EXPECT_EQ(Runs(), (RunList{{"x", 0, 0}, {"y ", 8, 0}, {"z", 24, 0}}));

  ASSERT_EQ(Lay("[color=$FF0000]r[color=#NORMAL]n[/color]r[/color]w"), 0);
  ASSERT_EQ(result.runs.size(), 4u);
  EXPECT_EQ(result.runs[0].style.color, 0xFF0000u);
  EXPECT_EQ(result.runs[1].style.color, 1u);
  EXPECT_EQ(result.runs[2].style.color, 0xFF0000u);
  EXPECT_EQ(result.runs[3].style.color, record.style.color);

  // A shadow tag without values keeps the current parameters; the edge tag
  // takes colour and size.
  ASSERT_EQ(Lay("[shadow]s[/shadow][edge=$00FF00,8]e"), 0);
  ASSERT_EQ(result.runs.size(), 2u);
  EXPECT_EQ(result.runs[0].style.style & TEXTSTYLE_SHADOW, TEXTSTYLE_SHADOW);
  EXPECT_EQ(result.runs[0].style.shadowSize, record.style.shadowSize);
  EXPECT_EQ(result.runs[1].style.edgeColor, 0x00FF00u);
  EXPECT_EQ(result.runs[1].style.edgeSize, 8);
  EXPECT_EQ(result.runs[1].extent.leftExtension, -8);

  // With tags off brackets are characters; doubled ones still collapse.
  LayoutControls off;
  off.tagsOff = true;
  ASSERT_EQ(Lay("[b] a]b [[", off), 0);
  EXPECT_EQ(result.output, "[b] a]b [");
}

TEST_F(LayoutTest, WrapsBeforeTheWordThatPassesTheWidthAndReplaysIt) {
  LayoutControls wrap;
  wrap.wrapWidth = 60;
  record.hasWordWrap = true;
  ASSERT_EQ(Lay("aaa bbb ccc", wrap), 0);
  EXPECT_EQ(Runs(), (RunList{{"aaa bbb ", 0, 0}, {"ccc", 0, 8}}));
  EXPECT_EQ(record.wordWrap, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(result.lastY, 8);
  EXPECT_EQ(result.finalX, 24);

  // A word longer than the width stays whole on its own line.
  record.wordWrap.clear();
  wrap.wrapWidth = 40;
  ASSERT_EQ(Lay("a verylongword b", wrap), 0);
  EXPECT_EQ(Runs(), (RunList{{"a ", 0, 0}, {"verylongword ", 0, 8}, {"b", 0, 16}}));
  EXPECT_EQ(record.wordWrap, (std::vector<std::int32_t>{1, 2}));

  // The table is replayed whatever the width.
  LayoutControls replay;
  replay.replayWordWrap = true;
  replay.wrapWidth = 1000;
  record.wordWrap = {1};
  ASSERT_EQ(Lay("aaa bbb ccc", replay), 0);
  EXPECT_EQ(Runs(), (RunList{{"aaa ", 0, 0}, {"bbb ccc", 0, 8}}));
}

TEST_F(LayoutTest, AStyledWordMovesWholeToTheNextLine) {
  LayoutControls wrap;
  wrap.wrapWidth = 60;
  ASSERT_EQ(Lay("aaaa b[b]cc[/b]dd", wrap), 0);
  EXPECT_EQ(Runs(), (RunList{{"aaaa ", 0, 0}, {"b", 0, 8}, {"cc", 8, 8}, {"dd", 24, 8}}));
  EXPECT_TRUE(result.runs[1].wordStart);
  EXPECT_EQ(result.runs[2].style.style & TEXTSTYLE_BOLD, TEXTSTYLE_BOLD);
}

TEST_F(LayoutTest, TabsUseTheStopsOnlyWhenAsked) {
  record.tabStops[0] = 20;
  record.tabStops[1] = 50;
  record.tabCount = 2;
  record.hasTabRecord = true;
  LayoutControls print;
  print.tabsAsSpaces = false;
  ASSERT_EQ(Lay("a\tb\tc\td", print), 0);
  EXPECT_EQ(Runs(), (RunList{{"a", 0, 0}, {"b", 20, 0}, {"c", 50, 0}, {"d", 0, 8}}));
  EXPECT_EQ(record.tabRecord, (std::vector<std::int32_t>{0, 1, -1}));
  // Replayed with other stops, the recorded choices hold.
  record.tabStops[0] = 30;
  print.replayTabs = true;
  ASSERT_EQ(Lay("a\tb\tc\td", print), 0);
  EXPECT_EQ(Runs(), (RunList{{"a", 0, 0}, {"b", 30, 0}, {"c", 50, 0}, {"d", 0, 8}}));
  // Elsewhere a tab is one blank.
  ASSERT_EQ(Lay("a\tb"), 0);
  EXPECT_EQ(Runs(), (RunList{{"a b", 0, 0}}));
}

TEST_F(LayoutTest, JustifiedWordsAndTrimmedLineEnds) {
  LayoutControls justified;
  justified.align = TEXTALIGN_JUSTIFIED;
  ASSERT_EQ(Lay("aa bb", justified), 0);
  EXPECT_EQ(Runs(), (RunList{{"aa", 0, 0}, {"bb", 24, 0}}));
  EXPECT_TRUE(result.runs[1].wordStart);
  EXPECT_EQ(result.spaceWidth, 8);

  LayoutControls right;
  right.align = TEXTALIGN_RIGHT;
  ASSERT_EQ(Lay("ab  \ncd  ", right), 0);
  EXPECT_EQ(Runs(), (RunList{{"ab", 0, 0}, {"cd", 0, 8}}));
  EXPECT_EQ(result.runs[0].extent.width, 16);
  // Left-aligned plain text keeps its blanks; underlined text loses them.
  ASSERT_EQ(Lay("ab  \n[u]cd  "), 0);
  EXPECT_EQ(Runs(), (RunList{{"ab  ", 0, 0}, {"cd", 0, 8}}));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(LayoutTest, RunExtentsEqualMeasuringEachRunAlone) {
  FontRequest sans{kDefaultSansName, 17};
  ASSERT_EQ(GetCachedFont(sans, &record.style.font), 0);
  record.style.style = TEXTSTYLE_ANTIALIAS;
  record.encoding = 1;
  std::string text;
  for (int i = 0; i < 40; ++i) text += i % 3 ? "AVAWAY To, Ty\xC3\xA4 " : "[b]WAVE[/b]yT LTA ";
  LayoutControls wrap;
  wrap.wrapWidth = 150;
  ASSERT_EQ(Lay(text, wrap), 0);
  ASSERT_GT(result.lastY, 0);
  for (const TextRun& r : result.runs) {
    TextExtentRecord alone;
    ASSERT_EQ(MeasureTextRun(result.output.data() + r.start, r.length, 1, r.style, &alone), 0);
    const std::string what = result.output.substr(r.start, r.length);
    EXPECT_EQ(r.extent.width, alone.width) << what;
    EXPECT_EQ(r.extent.minX, alone.minX) << what;
    EXPECT_EQ(r.extent.maxX, alone.maxX) << "[" << what << "] at " << r.x << "," << r.y;
    EXPECT_EQ(r.extent.minY, alone.minY) << what;
    EXPECT_EQ(r.extent.maxY, alone.maxY) << what;
    EXPECT_EQ(r.extent.boxWidth, alone.boxWidth) << what;
  }
}

// The line breaks of a long paragraph, checked against measuring every
// candidate line whole: a word breaks exactly when the line through it
// would pass the width and it does not begin its line. Kerning pairs at
// the joins, double blanks, non-ASCII letters and a word wider than the
// line, in a kerned face (plain and with the engine's bold) and in topaz.
TEST_F(LayoutTest, LongParagraphBreaksWhereWholeLinesPassTheWidth) {
  const char* words[] = {"AVAWAY", "To,", "Ty\xC3\xA4", "LTA",   "y.",  "WAVE", "\xC3\x84V", "of",
                         "Vy",     "a",   "rT",         "Wo-Yo", "ffi", "LY'",  "Pa."};
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += words[(i * 7) % 15];
    text += i % 11 == 5 ? "  " : " ";
    if (i % 97 == 50) text += "AVAVAVAVAVAVAVAVAVAVAVAVAVAV ";
  }
  struct Case {
    bool sans;
    std::uint32_t style;
    std::int32_t width;
  };
  for (const Case& c : {Case{true, TEXTSTYLE_ANTIALIAS, 150},
                        Case{true, TEXTSTYLE_ANTIALIAS | TEXTSTYLE_BOLD, 233}, Case{false, 0, 120}}) {
    SCOPED_TRACE(testing::Message() << "sans " << c.sans << " style " << c.style);
    record.style = *GetTextState();
    if (c.sans) {
      FontRequest sans{kDefaultSansName, 17};
      ASSERT_EQ(GetCachedFont(sans, &record.style.font), 0);
    }
    record.style.style = c.style;
    record.encoding = 1;
    record.hasWordWrap = true;
    record.wordWrap.clear();
    LayoutControls wrap;
    wrap.wrapWidth = c.width;
    ASSERT_EQ(Lay(text, wrap), 0);

    // The breaks a whole-line measure gives.
    std::vector<std::int32_t> expected;
    std::size_t lineStart = 0, at = 0;
    for (std::int32_t word = 0; at < text.size(); ++word) {
      const std::size_t end = text.find(' ', at);
      TextExtentRecord line;
      ASSERT_EQ(MeasureTextRun(text.data() + lineStart, end - lineStart, 1, record.style, &line), 0);
      if (at > lineStart && line.boxWidth + line.rightExtension > c.width) {
        expected.push_back(word);
        lineStart = at;
      }
      at = text.find_first_not_of(' ', end);
      if (at == std::string::npos) break;
    }
    ASSERT_GT(expected.size(), 20u);
    EXPECT_EQ(record.wordWrap, expected);
    // One line per break, each starting with its word at x 0.
    std::int32_t lines = 0, lastY = -1;
    for (const TextRun& r : result.runs) {
      if (r.y == lastY) continue;
      EXPECT_EQ(r.x, 0);
      lastY = r.y;
      ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::int32_t>(expected.size()) + 1);
  }
}
}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(LayoutTest, AWordOpenedByATagMovesWithoutAnEmptyRun) {
  LayoutControls wrap;
  wrap.wrapWidth = 60;
  // The tag flushes "aaaa " and nothing of the word; the word then breaks.
  ASSERT_EQ(Lay("aaaa [b]bbbbb", wrap), 0);
  EXPECT_EQ(Runs(), (RunList{{"aaaa ", 0, 0}, {"bbbbb", 0, 8}}));
  EXPECT_TRUE(result.runs[1].wordStart);
  ASSERT_EQ(Lay("aaaa [b]bb[/b]bbb", wrap), 0);
  EXPECT_EQ(Runs(), (RunList{{"aaaa ", 0, 0}, {"bb", 0, 8}, {"bbb", 16, 8}}));
}

}  // namespace
}  // namespace qz
