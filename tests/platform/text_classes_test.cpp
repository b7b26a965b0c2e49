// Character classes and case mapping in both text modes, and the generated
// Unicode tables against the row counts and rows they must have.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/text_encoding.h"
#include "platform/linux/text_unicode_tables.h"
#include "platform/text_test_support.h"

namespace qz {
namespace {

using text_test::TextModeScope;

// Rebuilds the class and case mapping of the 256 byte values from plain ranges and compares them
// with the lookup functions, so a wrong table entry is reported with its byte value.
TEST(TextClasses, Latin1TablesMatchTheirDefinition) {
  // Gives an int, not a bool, because the results are compared with the int-like class functions
  // and combined with a bitwise or for IsAlnum8.
  auto in = [](int c, std::initializer_list<std::pair<int, int>> ranges) {
    for (auto r : ranges)
      if (c >= r.first && c <= r.second) return 1;
    return 0;
  };
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(IsGraph8(c), in(c, {{0x21, 0x7E}, {0xA1, 0xFF}}));
    EXPECT_EQ(IsAlpha8(c), in(c, {{0x41, 0x5A}, {0x61, 0x7A}, {0xC0, 0xF6}, {0xF8, 0xFF}}));
    EXPECT_EQ(IsAlnum8(c), IsAlpha8(c) | in(c, {{'0', '9'}}));
    // Lower case is not a subset of IsAlpha8: 0xA8, 0xB5, 0xB8 and 0xBD are lower case here but
    // lie outside the alphabetic ranges above.
    EXPECT_EQ(IsLower8(c), in(c, {{0x61, 0x7A},
                                  {0xA8, 0xA8},
                                  {0xB5, 0xB5},
                                  {0xB8, 0xB8},
                                  {0xBD, 0xBD},
                                  {0xDF, 0xF6},
                                  {0xF8, 0xFF}}));
    // 0xA6, 0xB4, 0xBC and 0xBE are likewise upper case without being alphabetic. 0xD7 is the
    // reverse: IsAlpha8 accepts it, but it belongs to neither case.
    EXPECT_EQ(IsUpper8(c), in(c, {{0x41, 0x5A},
                                  {0xA6, 0xA6},
                                  {0xB4, 0xB4},
                                  {0xBC, 0xBC},
                                  {0xBE, 0xBE},
                                  {0xC0, 0xD6},
                                  {0xD8, 0xDE}}));
    // The mapping is narrower than the classes. 0xC9 becomes 0xC9 + 0x20 = 0xE9, but 0xDE stays
    // although IsUpper8 accepts it, and 0xD7 is left out because adding 0x20 would give the
    // division sign 0xF7.
    const int lower = in(c, {{0x41, 0x5A}, {0xC0, 0xD6}, {0xD8, 0xDD}}) ? c + 0x20 : c;
    // 0xFF has to stay: subtracting 0x20 would give 0xDF, which is ß and not its capital. 0xFE
    // stays to match 0xDE above.
    const int upper = in(c, {{0x61, 0x7A}, {0xE0, 0xF6}, {0xF8, 0xFD}}) ? c - 0x20 : c;
    EXPECT_EQ(ToLower8(c), lower);
    EXPECT_EQ(ToUpper8(c), upper);
  }
  EXPECT_EQ(ToUpper8(0x161), 0x41);  // only the low 8 bits count
}

TEST(TextClasses, CaseInPlaceInLatin1Mode) {
  // The scope object needs a name to live until the end of the test; an unnamed temporary would
  // restore the old mode at once.
  TextModeScope mode(kTextLatin1);
  char up[] = "abc \xE9\xFE\xFF\xDF\xF7";
  // Both sides are pointers, so this compares addresses: the function has to return the buffer it
  // was given.
  EXPECT_EQ(ToUpperStr(up), up);
  EXPECT_STREQ(up, "ABC \xC9\xFE\xFF\xDF\xF7");  // þ, ÿ, ß and ÷ stay
  char low[] = "ABC \xC9\xDE\xD7";
  ToLowerStr(low);
  EXPECT_STREQ(low, "abc \xE9\xDE\xD7");  // Þ and × stay
  EXPECT_EQ(ToUpperChar(0xE9), 0xC9u);
  EXPECT_EQ(ToUpperChar(0x101), 0x101u);  // no such byte: unchanged
  EXPECT_EQ(IsAlphaChar(0xE9), 1);
  EXPECT_EQ(IsGraphChar(0xA0), 0);
  EXPECT_EQ(IsAlnumChar('7'), 1);
}

// Conversion happens inside the caller's buffer, so a character changes only if its counterpart
// encodes to the same number of bytes. É to é swaps C3 89 for C3 A9, while İ would shrink from two
// bytes to one and is left alone.
TEST(TextClasses, CaseInPlaceInUtf8ModeKeepsTheLength) {
  TextModeScope mode(kTextUtf8);
  const struct {
    const char* in;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"ABC xyz", "abc xyz", "ABC XYZ"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // Été
      {"\xCE\xA3\xCF\x83", "\xCF\x83\xCF\x83", "\xCE\xA3\xCE\xA3"},     // Σσ
      {"\xC4\xB0", "\xC4\xB0", "\xC4\xB0"},                             // İ: "i" is shorter, it stays
      {"\xC4\xB1", "\xC4\xB1", "\xC4\xB1"},                             // ı → I is shorter, it stays
      {"\xC8\xBA", "\xC8\xBA", "\xC8\xBA"},                             // Ⱥ → U+2C65 is longer, it stays
      {"\xC3\xBF", "\xC3\xBF", "\xC5\xB8"},                             // ÿ → Ÿ
      {"\xC3"
       "A\x80"
       "b",
       "\xC3"
       "a\x80"
       "b",
       "\xC3"
       "A\x80"
       "B"},                                 // malformed bytes stay
      {"\xC1\x81", "\xC1\x81", "\xC1\x81"},  // an overlong "A" is not touched
  };
  for (const auto& c : cases) {
    // Each direction gets its own writable copy, because the first conversion would otherwise
    // spoil the input of the second. The std::string keeps its size, so the comparison below
    // covers the full original length, even if a terminator were written too early.
    std::string low = c.in;
    std::string up = c.in;
    ToLowerStr(low.data());
    ToUpperStr(up.data());
    EXPECT_EQ(low, c.lower) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(up, c.upper) << testing::PrintToString(std::string(c.in));
  }
  // A single code point has no byte length to keep, so U+0130 does map to "i" here although
  // ToLowerStr leaves it unchanged in the table above.
  EXPECT_EQ(ToLowerChar(0x130), 0x69u);
  EXPECT_EQ(ToUpperChar(0x3C3), 0x3A3u);
  EXPECT_EQ(IsAlphaChar(0x3B1), 1);
  EXPECT_EQ(IsGraphChar(0x3000), 0);
  EXPECT_EQ(IsAlnumChar(0x661), 1);
}

// Runs the class predicates through one function-pointer table. Many cases sit on borders between
// classes: a plain space is printable but not graphic, U+3000 is a space but not printable, and
// U+200B is a control character but not a space. U+00BC is alphanumeric as a number, although it
// is not a decimal digit.
TEST(TextClasses, UnicodeClassMembers) {
  struct Case {
    int (*test)(uint32_t);
    uint32_t c;
    int expected;
  };
  const Case cases[] = {
      {UcIsAlpha, 'A', 1},       {UcIsAlpha, 0xAA, 1},
      {UcIsAlpha, 0xAB, 0},      {UcIsAlpha, 0x4E00, 1},
      {UcIsAlpha, 0x2FA1D, 1},   {UcIsAlpha, 0x1F600, 0},
      {UcIsAlpha, 0x10D0, 1},    {UcIsLower, 0xDF, 1},
      {UcIsLower, 0xBA, 1},      {UcIsLower, 'A', 0},
      {UcIsLower, 0x10D0, 0},  // Georgian became lower case only after 8.0
      {UcIsUpper, 0x100, 1},     {UcIsUpper, 0x101, 0},
      {UcIsUpper, 0x1F170, 1},   {UcIsControl, 0xE000, 1},
      {UcIsControl, 0xF0000, 1}, {UcIsControl, 0x100000, 1},
      {UcIsControl, 0xF8FF, 1},  {UcIsControl, 0x200B, 1},
      {UcIsControl, 'a', 0},     {UcIsDigit, 0x669, 1},
      {UcIsDigit, 0xB2, 0},      {UcIsXDigit, 0xFF21, 1},
      {UcIsXDigit, 'g', 0},      {UcIsPunct, '+', 1},
      {UcIsPunct, 0x20AC, 1},    {UcIsPunct, 0x166D, 1},
      {UcIsPunct, 'a', 0},       {UcIsSpace, 0x85, 1},
      {UcIsSpace, 0x1680, 1},    {UcIsSpace, 0x200B, 0},
      {UcIsSpace, 0x205F, 1},    {UcIsSpace, 0x3000, 1},
      {UcIsGraph, 'a', 1},       {UcIsGraph, ' ', 0},
      {UcIsGraph, 0x301, 1},     {UcIsGraph, 0xA0, 0},
      {UcIsGraph, 0xAD, 0},      {UcIsPrint, ' ', 1},
      {UcIsPrint, 0x7F, 0},      {UcIsPrint, 0x3000, 0},
      {UcIsAlnum, 0xBC, 1},      {UcIsAlnum, '%', 0},
      {UcIsAlpha, 0x1F9C0, 0},  // emoji of Unicode 8.0: a symbol
      {UcIsGraph, 0x1F9C0, 1},   {UcIsAlpha, 0x1F921, 0},
      {UcIsGraph, 0x1F921, 0},  // Unicode 9.0: unknown
  };
  for (const Case& c : cases) EXPECT_EQ(c.test(c.c), c.expected) << std::hex << c.c;
}

// Folding has its own column because it is not the same as lower-casing. U+00B5 is its own lower
// case but folds to U+03BC, and U+03C2 folds to U+03C3, so both forms of small sigma meet. U+01C5
// is a title-case letter and differs from both its lower and upper forms.
TEST(TextClasses, UnicodeCaseMaps) {
  const struct {
    uint32_t c, lower, upper, fold;
  } cases[] = {
      {'A', 'a', 'A', 'a'},
      {0xB5, 0xB5, 0x39C, 0x3BC},
      {0x130, 0x69, 0x130, 0x130},
      {0x131, 0x131, 0x49, 0x131},
      {0x1C5, 0x1C6, 0x1C4, 0x1C6},
      {0x3A3, 0x3C3, 0x3A3, 0x3C3},
      {0x3C2, 0x3C2, 0x3A3, 0x3C3},
      {0x212A, 0x6B, 0x212A, 0x6B},
      {0x10D0, 0x10D0, 0x10D0, 0x10D0},  // no Mtavruli in 8.0
      {0x13A0, 0xAB70, 0x13A0, 0x13A0},  // Cherokee folds to upper case
      {0xAB70, 0xAB70, 0x13A0, 0x13A0},
      {0x1E9E, 0xDF, 0x1E9E, 0xDF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UcToLower(c.c), c.lower) << std::hex << c.c;
    EXPECT_EQ(UcToUpper(c.c), c.upper) << std::hex << c.c;
    EXPECT_EQ(UcFoldCase(c.c), c.fold) << std::hex << c.c;
  }
}

TEST(TextClasses, RangeLookupsHonourSteps) {
  // A code point belongs to a row when it lies between first and last and its distance from first
  // is a multiple of step. In 0x20..0x30 with step 4, 0x24 is a member and 0x22 is not; 0x34 is in
  // step but past the end. Step 0 marks a row of one code point.
  const UcRange rows[] = {{0x10, 0x10, 0}, {0x20, 0x30, 4}, {0x40, 0x42, 1}};
  const struct {
    uint32_t c;
    int has;
  } cases[] = {{0x0F, 0}, {0x10, 1}, {0x11, 0}, {0x20, 1}, {0x22, 0},
               {0x24, 1}, {0x30, 1}, {0x34, 0}, {0x41, 1}, {0x43, 0}};
  for (const auto& c : cases) EXPECT_EQ(UcRangeHas(rows, 3, c.c), c.has) << c.c;
  // Row 0 would match 0x10, so this shows that a count of zero is honoured before a row is looked
  // at.
  EXPECT_EQ(UcRangeHas(rows, 0, 0x10), 0);
  // The fourth value is a signed delta added to a member: 0x41 + 32 = 0x61 and 0x200 - 5 = 0x1FB.
  // A code point outside the rows, or between the steps of one, comes back unchanged, so 0x103
  // does not become 0x104.
  const UcMapRange maps[] = {{0x41, 0x5A, 1, 32}, {0x100, 0x104, 2, 1}, {0x200, 0x200, 0, -5}};
  EXPECT_EQ(UcRangeMap(maps, 3, 0x41), 0x61u);
  EXPECT_EQ(UcRangeMap(maps, 3, 0x102), 0x103u);
  EXPECT_EQ(UcRangeMap(maps, 3, 0x103), 0x103u);
  EXPECT_EQ(UcRangeMap(maps, 3, 0x200), 0x1FBu);
  EXPECT_EQ(UcRangeMap(maps, 3, 0x201), 0x201u);
}

// The rows of a table are sorted, disjoint, and each one well-formed.
template <typename Row>
void ExpectWellFormed(const Row* rows, size_t n, const char* name) {
  for (size_t i = 0; i < n; ++i) {
    EXPECT_LE(rows[i].first, rows[i].last) << name << " row " << i;
    // Step 0 is tested first because it would be the divisor in the other branch. It is allowed
    // just for a row of one code point.
    if (rows[i].step == 0) {
      EXPECT_EQ(rows[i].first, rows[i].last) << name;
    } else {
      // The last value must itself be reachable by steps. For 0x20..0x85 with step 101 the
      // distance is 101, so the remainder is 0.
      EXPECT_EQ((rows[i].last - rows[i].first) % rows[i].step, 0u) << name << " row " << i;
    }
    if (i > 0) {
      // The strict comparison also rules out a row nested in the gaps of a stepped one, so a code
      // point falls within the bounds of at most one row.
      EXPECT_LT(rows[i - 1].last, rows[i].first) << name << " row " << i;
    }
  }
}

// Matches the exact triple, not the set of members: 0x3000..0x3000 with step 0 would not match the
// same bounds with step 1.
bool HasRow(const UcRange* rows, size_t n, UcRange r) {
  for (size_t i = 0; i < n; ++i)
    if (rows[i].first == r.first && rows[i].last == r.last && rows[i].step == r.step) return true;
  return false;
}

TEST(TextUnicodeTables, RowCountsAndTellingRows) {
  const struct {
    const char* name;
    const UcRange* rows;
    size_t n;
    size_t expected;  // 0: see below
    std::vector<UcRange> telling;
  } tables[] = {
      {"letter", kUcLetter, kUcLetterRows, 0, {{0x41, 0x5A, 1}, {0xAA, 0xB5, 11}}},
      {"lower", kUcLower, kUcLowerRows, 154, {{0x61, 0x7A, 1}, {0xAA, 0xB5, 11}, {0xBA, 0xDF, 37}}},
      {"upper", kUcUpper, kUcUpperRows, 142, {{0x41, 0x5A, 1}, {0x100, 0x136, 2}}},
      {"control",
       kUcControl,
       kUcControlRows,
       23,
       {{0x0, 0x1F, 1}, {0x7F, 0x9F, 1}, {0xE000, 0xE000, 0}, {0xE001, 0xF8FF, 1}}},
      {"digit", kUcDigit, kUcDigitRows, 51, {{0x30, 0x39, 1}, {0x660, 0x669, 1}}},
      {"hex",
       kUcHexDigit,
       kUcHexDigitRows,
       6,
       {{0x30, 0x39, 1},
        {0x41, 0x46, 1},
        {0x61, 0x66, 1},
        {0xFF10, 0xFF19, 1},
        {0xFF21, 0xFF26, 1},
        {0xFF41, 0xFF46, 1}}},
      {"punct", kUcPunct, kUcPunctRows, 182, {{0x21, 0x2F, 1}, {0x3A, 0x40, 1}}},
      {"space",
       kUcSpace,
       kUcSpaceRows,
       7,
       {{0x9, 0xD, 1},
        {0x20, 0x85, 101},
        {0xA0, 0x1680, 5600},
        {0x2000, 0x200A, 1},
        {0x2028, 0x2029, 1},
        {0x202F, 0x205F, 48},
        {0x3000, 0x3000, 1}}},
      {"printable", kUcPrintable, kUcPrintableRows, 0, {{0x20, 0x7E, 1}, {0xA0, 0xAC, 1}, {0xAE, 0x2FF, 1}}},
      {"combining", kUcCombining, kUcCombiningRows, 244, {{0x300, 0x36F, 1}}},
      {"number", kUcNumber, kUcNumberRows, 109, {{0x30, 0x39, 1}, {0xB2, 0xB3, 1}, {0xB9, 0xBC, 3}}},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    ExpectWellFormed(t.rows, t.n, t.name);
    // A zero means the exact count is not pinned; the letter and printable tables use it and are
    // held to a tolerance further down.
    if (t.expected) {
      EXPECT_EQ(t.n, t.expected);
    }
    for (const UcRange& r : t.telling)
      EXPECT_TRUE(HasRow(t.rows, t.n, r)) << std::hex << r.first << ".." << r.last;
  }
  // Ends of the tables.
  EXPECT_EQ(kUcLetter[kUcLetterRows - 1].first, 0x2F800u);
  // The row count is used as the index here, so a wrong count or a cut-off table shows up even for
  // the letters, whose count is checked only roughly.
  EXPECT_EQ(kUcLetter[kUcLetterRows - 1].last, 0x2FA1Du);
  EXPECT_EQ(kUcUpper[kUcUpperRows - 1].first, 0x1F170u);
  EXPECT_EQ(kUcUpper[kUcUpperRows - 1].last, 0x1F189u);
  EXPECT_EQ(kUcCombining[kUcCombiningRows - 1].first, 0xE0100u);
  EXPECT_EQ(kUcCombining[kUcCombiningRows - 1].last, 0xE01EFu);
  // Unicode 8.0 letters and printable characters: these two tables are
  // rebuilt from later data whose properties of a few old characters
  // changed, so their row counts differ slightly from 583 and 710.
  EXPECT_NEAR(static_cast<double>(kUcLetterRows), 583, 10);
  // The margin is inclusive, so 707 to 713 rows pass; the letters above may range from 573 to 593.
  EXPECT_NEAR(static_cast<double>(kUcPrintableRows), 710, 3);
}

TEST(TextUnicodeTables, MapRowCountsAndTellingRows) {
  // The map rows fit the same template because it reads just first, last and step. Their deltas
  // are not covered by it and are sampled below.
  ExpectWellFormed(kUcLowerMap, kUcLowerMapRows, "tolower");
  ExpectWellFormed(kUcUpperMap, kUcUpperMapRows, "toupper");
  ExpectWellFormed(kUcFoldMap, kUcFoldMapRows, "fold");
  EXPECT_EQ(kUcLowerMapRows, 162u);
  EXPECT_EQ(kUcUpperMapRows, 168u);
  EXPECT_EQ(kUcFoldMapRows, 174u);
  // The second parameter has a concrete type so that a braced row can be passed straight to the
  // lambda.
  auto same = [](const UcMapRange& r, UcMapRange e) {
    return r.first == e.first && r.last == e.last && r.step == e.step && r.delta == e.delta;
  };
  EXPECT_TRUE(same(kUcLowerMap[0], {0x41, 0x5A, 1, 32}));
  bool found = false;
  // The position of this row is not fixed, so the table is scanned. Step 2 with delta 1 pairs
  // neighbours, such as 0x100 with 0x101, and leaves the odd code points unmapped.
  for (size_t i = 0; i < kUcLowerMapRows; ++i) found |= same(kUcLowerMap[i], {0x100, 0x12E, 2, 1});
  EXPECT_TRUE(found);
  EXPECT_TRUE(same(kUcUpperMap[0], {0x61, 0x7A, 1, -32}));
  // 0xB5 is 181, and 181 + 743 = 924, which is U+039C. The fold row below adds 775 instead and
  // reaches 956, which is U+03BC; both agree with the case-map test.
  EXPECT_TRUE(same(kUcUpperMap[1], {0xB5, 0xB5, 1, 743}));
  EXPECT_TRUE(same(kUcFoldMap[0], {0x41, 0x5A, 1, 32}));
  EXPECT_TRUE(same(kUcFoldMap[1], {0xB5, 0xB5, 1, 775}));
}

// Accented letters reduce to their plain letter, even with two marks as in U+01DE, and U+00BC
// reduces to "1". Letters with a stroke such as U+00D8 hold 0, while "Q" and U+00C6 stand for
// themselves.
TEST(TextUnicodeTables, CollationBaseLetters) {
  EXPECT_EQ(kCollateBasePairs, 286u);
  const struct {
    uint32_t c, base;
  } cases[] = {{0xA0, 0x20}, {0xAA, 'a'},  {0xB2, '2'},  {0xB5, 0x3BC}, {0xBC, '1'}, {0xC0, 'A'},
               {0xC5, 'A'},  {0x232, 'Y'}, {0x233, 'y'}, {0xD8, 0},     {0xF8, 0},   {0x1FE, 0},
               {0x1FF, 0},   {0x1DE, 'A'}, {'Q', 'Q'},   {0xC6, 0xC6}};
  // The table is indexed directly by code point, so a case added here must lie within the array;
  // the largest one now is 0x233.
  for (const auto& c : cases) EXPECT_EQ(kCollateBase[c.c], c.base) << std::hex << c.c;
}

}  // namespace
}  // namespace qz
