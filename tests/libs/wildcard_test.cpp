#include "libs/dos/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace qz {
namespace {

TEST(Wildcard, MatchesWholeNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"file##.txt", "file12.txt", true},
      {"file##.txt", "file1a.txt", false},
      {"*.txt;*.doc", "a.doc", true},
      {"*.txt;*.doc", "a.docx", false},
      {"[!a]*", "abc", false},
      {"[!a]*", "bbc", true},
      {"[a-c]?", "bz", true},
      {"[a-c]?", "dz", false},
      {"[a-c]?", "b", false},
      {"***x", "abcx", true},
      {"A*", "abc", false},  // case counts
      {"*", "", true},
      {"?", "", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"[]]x", "]x", true},    // "]" first in a set is a member
      {"[abc", "[abc", true},  // an unclosed set stands for itself
      {";x", "x", true},       // an empty pattern in the list matches only ""
      {"", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

// Stars backtrack only to the latest one: a hostile pattern stays fast.
TEST(Wildcard, ManyStarsStayLinear) {
  std::string pattern;
  for (int i = 0; i < 2000; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(MatchWildcard(pattern, std::string(4000, 'a')));
}

}  // namespace
}  // namespace qz
