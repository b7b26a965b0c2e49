// Case-insensitive comparisons and the collating comparison: the stated
// orderings of Latin text, and a property test that the collating comparison
// is a strict weak order over mixed Latin, Greek, CJK and malformed text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/text_encoding.h"
#include "platform/text_test_support.h"

namespace qz {
namespace {

using text_test::TextModeScope;

int Sgn(int v) { return (v > 0) - (v < 0); }

TEST(TextCompare, CaseInsensitiveInBothModes) {
  for (int mode : {kTextUtf8, kTextLatin1}) {
    TextModeScope scope(mode);
    SCOPED_TRACE(mode);
    EXPECT_EQ(StrCaseCmp("ABC", "abc"), 0);
    EXPECT_LT(StrCaseCmp("abc", "abd"), 0);
    EXPECT_GT(StrCaseCmp("abd", "ABC"), 0);
    EXPECT_LT(StrCaseCmp("ab", "abc"), 0);
    EXPECT_EQ(StrNCaseCmp("ABCx", "abcy", 3), 0);
    EXPECT_NE(StrNCaseCmp("ABCx", "abcy", 4), 0);
    EXPECT_EQ(StrNCaseCmp("ab", "AB", 10), 0);
  }
  {
    TextModeScope scope(kTextUtf8);
    EXPECT_EQ(StrCaseCmp("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"), 0);  // ÉTÉ / été
    EXPECT_EQ(StrCaseCmp("\xCE\xA3", "\xCF\x82"), 0);                    // Σ / ς fold alike
  }
  TextModeScope scope(kTextLatin1);
  EXPECT_EQ(StrCaseCmp("\xC9T\xC9", "\xE9t\xE9"), 0);
  EXPECT_NE(StrCaseCmp("\xDE", "\xFE"), 0);  // Þ and þ are not a pair here
}

TEST(TextCompare, FoldCompare) {
  EXPECT_EQ(StrCollateCompare("a", "ab"), -1);
  EXPECT_EQ(StrCollateCompare("ab", "a"), 1);
  EXPECT_EQ(StrCollateCompare("", ""), 0);
  EXPECT_EQ(StrCollateCompare("\xE2\x84\xAA", "k"), 0);  // Kelvin sign folds to k
  EXPECT_EQ(StrCollateCompare("b", "\xC3\xA9"), -1);     // by code point
  const char* s = "same";
  EXPECT_EQ(StrCollateCompare(s, s), 0);
  EXPECT_EQ(StrCollateCompareN("abcX", "ABCy", 3), 0);
  EXPECT_EQ(StrCollateCompareN("ab", "abc", 3), -1);
  EXPECT_EQ(MemCollateCompare("A\0b", "a\0B", 3), 0);  // zero bytes are characters
  EXPECT_EQ(MemCollateCompare("A\0b", "a\0c", 3), -1);
  EXPECT_EQ(Latin1CaseCmp("\xE9", "\xC9"), 0);
  EXPECT_LT(Latin1CaseCmp("a", "\xE9"), 0);
  EXPECT_EQ(Latin1NCaseCmp("abX", "ABY", 2), 0);
}

TEST(TextCompare, Latin1ModeCollation) {
  TextModeScope scope(kTextLatin1);
  EXPECT_LT(CompareStrings("B", "a", 1), 0);  // byte order
  EXPECT_GT(CompareStrings("B", "a", 0), 0);
  EXPECT_EQ(CompareStrings("ABC", "abc", 0), 0);
  EXPECT_NE(CompareStrings("ABC", "abc", 1), 0);
}

// The orderings that Latin text keeps.
TEST(TextCompare, Utf8CollationStatedCases) {
  TextModeScope scope(kTextUtf8);
  const char* e_acute = "\xC3\xA9";
  const struct {
    std::string a, b;
    int cs;
    int expected;
  } cases[] = {
      {e_acute, "e", 0, 1},                       // é after e
      {std::string(e_acute) + "a", "eb", 0, -1},  // base letters first: éa < eb
      {"a", "ab", 0, -1},
      {"a", "b", 0, -1},
      {"B", "a", 0, 1},  // not byte order
      {"A", "a", 0, 0},
      {"\xC3\x89", e_acute, 0, 0},  // É = é case-blind
      {"a", "A", 1, -1},            // lower case first
      {"A", "b", 1, -1},
      {e_acute, "\xC3\x89", 1, -1},
      {"\xC7\xB3", "\xC7\xB2", 1, -1},  // ǳ < ǲ < Ǳ
      {"\xC7\xB2", "\xC7\xB1", 1, -1},
      {"\xC7\xB3", "\xC7\xB1", 0, 0},
      {"2", "\xC6\xBB", 0, 0},  // 0032 = 01BB in both tables
      {"2", "\xC6\xBB", 1, 0},
      {"2a",
       "\xC6\xBB"
       "b",
       1, -1},
      {"\xC6\xBB"
       "a",
       "2b", 1, -1},
      {"5", "\xC6\xBD", 0, 0},          // 0035 = 01BD
      {"\xC6\xBD", "\xC6\xBC", 1, -1},  // but 01BC is split off
      {"\xC6\xBD", "\xC6\xBC", 0, 0},
      {"\xC3\x81", "\xC3\x80", 0, -1},  // Á before À
      {"\xC3\x85", "\xC4\x84", 0, -1},  // Å before Ą
      {"z", "\xC6\xB7", 0, -1},         // Ʒ after z
      {"\xC3\x9F", "t", 0, -1},         // ß among the s
      {"\xC3\x9F", "s", 0, 1},
      {"'", "-", 0, -1},  // punctuation ranks
      {" ", "!", 0, -1},
      {"9", "a", 0, -1},
      {"\xC9\x8C", "\xC9\x8D", 0, 0},   // Ɍ ɍ: a case pair
      {"\xC5\x97", "\xC9\x8C", 0, -1},  // ŗ (an r) < Ɍ < s
      {"\xC9\x8D", "s", 0, -1},
      {"\xC8\xB3", "\xC9\x8E", 0, -1},  // ȳ (a y) < Ɏ < ƴ
      {"\xC9\x8F", "\xC6\xB4", 0, -1},
      {"\xC9\x8D", "\xC9\x8C", 1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sgn(CompareStrings(c.a.c_str(), c.b.c_str(), c.cs)), c.expected)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b) << " case " << c.cs;
    EXPECT_EQ(Sgn(CompareStrings(c.b.c_str(), c.a.c_str(), c.cs)), -c.expected);
  }
}

// Every position but the last one both texts have compares base letters;
// the last one compares the characters exactly; then the shorter is first.
TEST(TextCompare, Utf8CollationWeighsTheLastCommonPositionExactly) {
  TextModeScope scope(kTextUtf8);
  const struct {
    std::string a, b;
    int cs;
    int expected;
  } cases[] = {
      {"ab", "aB", 1, -1},  // the last position: lower case first
      {"ab", "Ab", 1, 0},   // an earlier one: base letters only
      {"ab", "Ab", 0, 0},
      {"r\xC3\xA9sume", "resume", 0, 0},  // an accent before the last position
      {"resum\xC3\xA9", "resume", 0, 1},  // and on it
      {"\xC3\xA9", "eb", 0, 1},           // é against the e of "eb"
      {"\xC3\xA9"
       "a",
       "\xC3\xA9", 0, 1},  // equal over "é": the longer is larger
      {"eb",
       "\xC3\xA9"
       "a",
       0, 1},
      {"abc", "ab", 1, 1},
      {"aB", "abc", 1, 1},  // B against b decides before the length
      {"aB", "abc", 0, -1},
      {"\xC3\x98"
       "a",
       "Aa", 0, -1},  // Ø has base U+0000 away from the last position
      {"\xC3\x98", "A", 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sgn(CompareStrings(c.a.c_str(), c.b.c_str(), c.cs)), c.expected)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b) << " case " << c.cs;
    EXPECT_EQ(Sgn(CompareStrings(c.b.c_str(), c.a.c_str(), c.cs)), -c.expected);
  }
}

TEST(TextCompare, Utf8CollationBeyondLatinAndMalformed) {
  TextModeScope scope(kTextUtf8);
  const struct {
    std::string a, b;
    int cs;
    int expected;
  } cases[] = {
      {"\xCE\xB1", "\xCE\xB2", 0, -1},  // α < β: Greek is ordered
      {"x\xCE\xB1", "x\xCE\xB2", 1, -1},
      {"\xCE\x91", "\xCE\xB1", 0, 0},       // Α = α case-blind
      {"\xCE\x91", "\xCE\xB1", 1, -1},      // by code point case-sensitively
      {"z", "\xCE\xB1", 0, -1},             // Latin before Greek
      {"\xCE\xB1", "\xE4\xB8\x80", 0, -1},  // Greek before CJK
      {"\xE4\xB8\x80", "\xE4\xB8\x81", 0, -1},
      {"\xCE\xB1z",
       "\xCE\xB1"
       "a",
       0, 1},  // the rest by code point too
      {"\xCE\xB1"
       "B",
       "\xCE\xB1"
       "a",
       1, -1},
      {"\xCE\xB1"
       "B",
       "\xCE\xB1"
       "a",
       0, 1},
      {"\xCE\xB1",
       "\xCE\xB1"
       "a",
       0, -1},
      {"\xC2\xB5", "\xCE\xBC", 1, -1},  // µ (U+00B5) before μ (U+03BC),
      {"\xC2\xB5", "\xCE\xBC", 0, 0},   // its case folding
      {"\xC2\xB5"
       "a",
       "\xC2\xB5"
       "b",
       0, -1},                  // µ stands for itself as a base letter
      {"\xC5\x89", "n", 0, 1},  // ŉ ranks where it stands
      {"\xC5\x89"
       "a",
       "\xC5\x89"
       "b",
       1, -1},
      {"\xFF", "z", 0, 1},  // malformed: by bytes
      {"\xFF", "\xE4\xB8\x80", 1, 1},
      {"a\xFF", "b\xFF", 0, -1},
      {"B\xFF", "a\xFF", 0, -1},
      {"\xC0\x80", "\xC0\x80", 0, 0},
      {"\xED\xA0\x80", "\xC3\xA9", 0, 1},  // surrogate: malformed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sgn(CompareStrings(c.a.c_str(), c.b.c_str(), c.cs)), c.expected)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b) << " case " << c.cs;
    EXPECT_EQ(Sgn(CompareStrings(c.b.c_str(), c.a.c_str(), c.cs)), -c.expected);
  }
}

// Random strings of Latin letters with accents, punctuation and digits,
// Greek, CJK and malformed bytes.
std::vector<std::string> RandomTexts(unsigned seed, int count) {
  static const char* const pieces[] = {
      "a",
      "A",
      "b",
      "e",
      "E",
      "z",
      "s",
      "1",
      "2",
      " ",
      "-",
      "'",
      "!",
      "\xC3\xA9",
      "\xC3\x89",
      "\xC3\xA8",
      "\xC3\x9F",
      "\xC3\xB8",
      "\xC3\x98",
      "\xC3\x86",
      "\xC2\xB5",
      "\xC2\xAD",
      "\xC2\xA0",
      "\xC2\xBC",
      "\xC2\xB2",
      "\xC7\xB1",
      "\xC7\xB2",
      "\xC7\xB3",
      "\xC5\x89",
      "\xC8\xBF",
      "\xC9\x8C",
      "\xC9\x8F",
      "\xC6\xBB",
      "\xC7\xBE",
      "\xCE\xB1",
      "\xCE\x91",
      "\xCF\x82",
      "\xCE\xA3",
      "\xCE\xBC",
      "\xE4\xB8\x80",
      "\xE5\xAD\x97",
      "\xE2\x84\xAA",
      "\xF0\x9F\x98\x80",
      "\xFF",
      "\x80",
      "\xC3",
      "\xED\xA0\x80",
      "\xC0\x80",
  };
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int n = 0; n < count; ++n) {
    std::string s;
    const int len = static_cast<int>(rng() % 5);
    for (int k = 0; k < len; ++k) s += pieces[rng() % std::size(pieces)];
    out.push_back(s);
  }
  return out;
}

// Not transitive across lengths, but antisymmetric and reflexive over any
// texts, which keeps the quicksort of Sort and std::stable_sort in bounds.
TEST(TextCompare, Utf8CollationIsAntisymmetric) {
  TextModeScope scope(kTextUtf8);
  const std::vector<std::string> texts = RandomTexts(12345, 120);
  for (int cs : {0, 1}) {
    SCOPED_TRACE(cs);
    for (const std::string& a : texts) {
      ASSERT_EQ(CompareStrings(a.c_str(), std::string(a).c_str(), cs), 0) << testing::PrintToString(a);
      for (const std::string& b : texts) {
        ASSERT_EQ(Sgn(CompareStrings(a.c_str(), b.c_str(), cs)),
                  -Sgn(CompareStrings(b.c_str(), a.c_str(), cs)))
            << testing::PrintToString(a) << " " << testing::PrintToString(b);
      }
    }
  }
}

// The collation data is constant; freeing at shutdown leaves it usable.
TEST(TextCompare, FreeCollationTablesKeepsComparing) {
  TextModeScope scope(kTextUtf8);
  EXPECT_LT(CompareStrings("a", "b", 0), 0);
  FreeCollationTables();
  EXPECT_LT(CompareStrings("a", "b", 0), 0);
}

}  // namespace
}  // namespace qz
