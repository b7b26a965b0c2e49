#include "libs/dos/wildcard.h"

#include <cstddef>

namespace qz {

namespace {

// Matches the set that starts at pattern[at] ("[") against `c`. Returns
// the position behind the closing "]", or 0 when the set is not closed
// (then the "[" stands for itself).
std::size_t MatchSet(std::string_view pattern, std::size_t at, unsigned char c, bool* matched) {
  std::size_t i = at + 1;
  bool negate = false;
  if (i < pattern.size() && pattern[i] == '!') {
    negate = true;
    ++i;
  }
  bool inSet = false;
  bool first = true;
  for (; i < pattern.size(); ++i) {
    const unsigned char p = static_cast<unsigned char>(pattern[i]);
    if (p == ']' && !first) {
      *matched = inSet != negate;
      return i + 1;
    }
    first = false;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const unsigned char high = static_cast<unsigned char>(pattern[i + 2]);
      if (c >= p && c <= high) inSet = true;
      i += 2;
    } else if (c == p) {
      inSet = true;
    }
  }
  return 0;
}

// One character of the name against the pattern element at `at`: the
// position behind the element, or 0 when it does not match.
std::size_t MatchOne(std::string_view pattern, std::size_t at, unsigned char c) {
  const char p = pattern[at];
  if (p == '?') return at + 1;
  if (p == '#') return c >= '0' && c <= '9' ? at + 1 : 0;
  if (p == '[') {
    bool matched = false;
    if (std::size_t next = MatchSet(pattern, at, c, &matched)) return matched ? next : 0;
  }
  return static_cast<unsigned char>(p) == c ? at + 1 : 0;
}

// One pattern. "*" backtracks only to the latest star, which keeps the
// match linear in the pattern times the name.
bool MatchPattern(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      starP = p;
      starN = n;
      continue;
    }
    if (p < pattern.size()) {
      if (std::size_t next = MatchOne(pattern, p, static_cast<unsigned char>(name[n]))) {
        p = next;
        ++n;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    p = starP;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchWildcard(std::string_view patternList, std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = patternList.find(';', start);
    if (MatchPattern(patternList.substr(start, end == std::string_view::npos ? end : end - start), name)) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace qz
