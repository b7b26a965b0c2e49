#include "base/safe_format.h"

#include <gtest/gtest.h>

#include <string>

namespace qz {
namespace {

std::string Format(const char* text, const char* detail, int number, std::size_t size = 64) {
  std::string out(size + 1, '#');
  FormatMessageText(out.data(), size, text, detail, number);
  EXPECT_EQ(out[size], '#') << "wrote past the buffer";
  return out.c_str();
}

TEST(SafeFormat, FillsOnlyTheFirstSlotAndCopiesEverythingElse) {
  struct Case {
    const char* text;
    const char* detail;
    int number;
    const char* expected;
  };
  const Case cases[] = {
      {"Cannot open %s!", "a.png", 0, "Cannot open a.png!"},
      {"Line %d of %s", "f", 7, "Line %d of f"},     // a "%s" wins over an earlier "%d"
      {"%d and %d", "unused", -12, "-12 and %d"},    // no "%s": the first "%d"
      {"%s%s", "x", 0, "x%s"},                       // one slot only
      {"%n %x %% %5s %", "d", 1, "%n %x %% %5s %"},  // other directives stay text
      {"%s", nullptr, 0, ""},                        // no detail: empty
      {"%s", "%d %s %n", 3, "%d %s %n"},             // the detail is never formatted
      {"no slot at all", "d", 1, "no slot at all"},
      {"", "d", 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.text, c.detail, c.number), c.expected) << c.text;
}

TEST(SafeFormat, CutsShortAtTheBufferSize) {
  EXPECT_EQ(Format("abc%sdef", "XYZ", 0, 5), "abcX");
  EXPECT_EQ(Format("abcdef", nullptr, 0, 4), "abc");
  EXPECT_EQ(Format("%d", nullptr, -2147483647 - 1, 6), "-2147");
  EXPECT_EQ(Format("%s", "long detail", 0, 1), "");
  char untouched = '#';
  FormatMessageText(&untouched, 0, "%s", "x", 0);  // no room at all: nothing written
  EXPECT_EQ(untouched, '#');
}

}  // namespace
}  // namespace qz
