// The pattern commands through their globals: the documented cases, every
// pattern error, the nesting limit, UTF-8 against ISO-8859-1 mode, and
// random patterns against a Python model of the matcher (with Python's re
// as a second opinion where it can express the pattern).
#include <gtest/gtest.h>

#include <ctime>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "libs/command_call.h"
#include "libs/python_oracle.h"
#include "libs/string/string.h"
#include "libs/string/string_pattern.h"
#include "support/ref_tools.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

using test::Arg;
using test::CallText;

// Processor time of this thread: the bounds below are on the work a search
// does, which a busy machine must not turn into a failure.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr double kLatin1 = 0;
constexpr double kUtf8 = 1;

class PatternTest : public test::LibraryTest {
 protected:
  void SetUp() override { OpenLibraries({&kStringLibrary}); }

  // All values one iterator gives, each call's results as one line.
  std::vector<std::string> Iterate(const std::vector<Arg>& args) {
    if (test::CallCommand(vm, "patternfindstr", args, 1) != 0) return {"error"};
    VmPushString(vm, "qz_iter");
    VmPushValue(vm, 1);
    VmSetTable(vm, VM_GLOBALSINDEX);
    std::vector<std::string> out;
    for (int i = 0; i < 20; ++i) {
      VmSetTop(vm, 0);
      VmPushString(vm, "qz_iter");
      VmGetTable(vm, VM_GLOBALSINDEX);
      if (VmPCall(vm, 0, VM_MULTRET, 0) != 0) return {"error"};
      if (VmGetTop(vm) == 0) return out;
      out.push_back(test::ResultsText(vm));
    }
    return out;
  }
};

struct Case {
  const char* command;
  std::vector<Arg> args;
  std::string want;
};

TEST_F(PatternTest, FindsAndCaptures) {
  const Case cases[] = {
      {"patternfindstrdirect", {"", ""}, "0 -1"},
      {"patternfindstrdirect", {"hello world", "o w"}, "4 6"},
      {"patternfindstrdirect", {"key=val", "(%w+)=(%w+)"}, "0 6 'key' 'val'"},
      {"patternfindstrdirect", {"abcabc", "(abc)%1"}, "0 5 'abc'"},
      {"patternfindstrdirect", {"xyz", "q"}, "-1"},
      {"patternfindstrdirect", {"abc", "b", 2.0}, "-1"},
      {"patternfindstrshort", {"hello", "()ll()"}, "3 5"},
      {"patternfindstrshort", {"f(a(b)c)d", "%b()"}, "'(a(b)c)'"},
      {"patternfindstrshort", {"f(a(b c", "%b()"}, "-1"},
      {"patternfindstrshort", {"abc", "^b"}, "-1"},
      {"patternfindstrshort", {"abc", "^b", 1.0}, "'b'"},
      {"patternfindstrshort", {"a]b", "[]]"}, "']'"},
      {"patternfindstrshort", {"a-b", "[a%-]+"}, "'a-'"},
      {"patternfindstrshort", {"aaa", "a-b"}, "-1"},
      {"patternfindstrshort", {"  x  ", "^%s*(.-)%s*$"}, "'x'"},
      {"patternfindstrshort", {"THE (quick) fox", "%f[%a]%a+", 4.0}, "'quick'"},
      {"patternfindstrshort", {"a.b", "%."}, "'.'"},
      {"patternfindstrshort", {"a$b", "$b"}, "'$b'"},
      {"patternfindstrshort", {"ab", "b$"}, "'b'"},
      {"patternfindstrshort", {"abc", "", 3.0}, "''"},
      {"patternfindstrshort", {"abc", "x", 4.0}, "E1055"},
      {"patternfindstrshort", {"abc", "x", -1.0}, "E1055"},
      {"patternfindstrshort", {"ABc1", "%U+"}, "'c1'"},
      {"patternfindstrshort", {"a\tb", "%c"}, "'\t'"},
      {"patternfindstrshort", {std::string("a\0b", 3), "%z"}, std::string("'\0'", 3)},
      {"patternfindstrshort", {12345.0, "3(%d)"}, "'4'"},
  };
  for (const Case& c : cases) EXPECT_EQ(CallText(vm, c.command, c.args), c.want) << c.command;
}

TEST_F(PatternTest, Iterator) {
  EXPECT_EQ(Iterate({"one two", "%a+"}), (std::vector<std::string>{"'one'", "'two'"}));
  EXPECT_EQ(Iterate({"", ""}), (std::vector<std::string>{"''"}));
  EXPECT_EQ(Iterate({"a^b", "^b"}), (std::vector<std::string>{"'^b'"}));
  EXPECT_EQ(Iterate({"k=v, x=y", "(%w+)=(%w+)"}), (std::vector<std::string>{"'k' 'v'", "'x' 'y'"}));
  EXPECT_EQ(Iterate({"ab", "x*"}), (std::vector<std::string>{"''", "''", "''"}));
  EXPECT_EQ(Iterate({"héllo", ".", kUtf8}).size(), 5u);
  EXPECT_EQ(Iterate({"héllo", ".", kLatin1}).size(), 6u);
}

TEST_F(PatternTest, Replaces) {
  const Case cases[] = {
      {"patternreplacestr", {"abc", "%w", "%0%0"}, "'aabbcc' 3"},
      {"patternreplacestr", {"abc", "", "-"}, "'-a-b-c-' 4"},
      {"patternreplacestr", {"hello", "l*", "-"}, "'-h-e--o-' 5"},
      {"patternreplacestr", {"hello world", "(%w+) (%w+)", "%2 %1"}, "'world hello' 1"},
      {"patternreplacestr", {"aaa", "a", "b", 2.0}, "'bba' 2"},
      {"patternreplacestr", {"THE (quick) fox", "%f[%a]%a+", "W"}, "'W (W) W' 3"},
      {"patternreplacestr", {"abc", "a", "x", 0.0}, "'abc' 0"},
      {"patternreplacestr", {"aaa", "^a", "b"}, "'baa' 1"},
      {"patternreplacestr", {"abc", "b", "100%%"}, "'a100%c' 1"},
      {"patternreplacestr", {"abc", "()b", "%1"}, "'a2c' 1"},
      {"patternreplacestr", {"abc", "b", 7.0}, "'a7c' 1"},
      {"patternreplacestr", {"abc", "b", "%x"}, "E1582"},
      {"patternreplacestr", {"abc", "b", "%"}, "E1582"},
      {"patternreplacestr", {"abc", "b", "%2"}, "E1461"},
      {"patternreplacestr", {"héllo", "é", "e", 100.0, kUtf8}, "'hello' 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(CallText(vm, c.command, c.args), c.want) << c.args.size();
  // A table is not a replacement.
  VmSetTop(vm, 0);
  VmPushString(vm, "patternreplacestr");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmPushString(vm, "abc");
  VmPushString(vm, "b");
  VmNewTable(vm);
  EXPECT_EQ(VmPCall(vm, 3, 2, 0), ERR_WRONGUSAGE);
}

// A function replacement: its result replaces the match, false or nil
// keeps it, a table is refused.
int ReplaceUpper(VmState* state) {
  std::string s = VmToString(state, 1);
  if (s == "keep") {
    VmPushBoolean(state, 0);
  } else if (s == "table") {
    VmNewTable(state);
  } else {
    for (char& c : s) c = static_cast<char>(c - 32);
    VmPushString(state, s.c_str());
  }
  return 1;
}

TEST_F(PatternTest, FunctionReplacement) {
  auto run = [&](const char* subject) {
    VmSetTop(vm, 0);
    VmPushString(vm, "patternreplacestr");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushString(vm, subject);
    VmPushString(vm, "%a+");
    VmPushCClosure(vm, ReplaceUpper, 0);
    int code = VmPCall(vm, 3, 2, 0);
    return code ? "E" + std::to_string(code) : test::ResultsText(vm);
  };
  EXPECT_EQ(run("ab keep cd"), "'AB keep CD' 3");
  EXPECT_EQ(run("x table"), "E1583");
}

TEST_F(PatternTest, PatternErrors) {
  std::string optional201;
  for (int i = 0; i < 201; ++i) optional201 += "a?";
  const Case cases[] = {
      {"patternfindstrshort", {"a", "[%a"}, "E1464"},
      {"patternfindstrshort", {"a", "[a"}, "E1464"},
      {"patternfindstrshort", {"a", "%"}, "E1463"},
      {"patternfindstrshort", {"a", "a)"}, "E1462"},
      {"patternfindstrshort", {"a", "%1"}, "E1461"},
      {"patternfindstrshort", {"a", "(a)%0"}, "E1461"},
      {"patternfindstrshort", {"(", "%bx"}, "E1465"},
      {"patternfindstrshort", {"a", "%fx"}, "E1467"},
      {"patternfindstrshort", {"a", "(a"}, "E1468"},
      {"patternfindstrshort", {std::string(201, 'a'), optional201}, "E1581"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallText(vm, c.command, c.args), c.want) << std::get<std::string>(c.args[1]).substr(0, 10);
  std::string p32, p33;
  for (int i = 0; i < 32; ++i) p32 += "(a)";
  p33 = p32 + "(a)";
  EXPECT_EQ(test::CallCommand(vm, "patternfindstrshort", {std::string(33, 'a'), p32}), 0);
  EXPECT_EQ(VmGetTop(vm), 32);
  EXPECT_EQ(CallText(vm, "patternfindstrshort", {std::string(33, 'a'), p33}), "E1466");
  // 199 optional items nest within the limit.
  std::string deep;
  for (int i = 0; i < 199; ++i) deep += "a?";
  EXPECT_EQ(CallText(vm, "patternfindstrdirect", {std::string(199, 'a'), deep}), "0 198");
}

TEST_F(PatternTest, Utf8AgainstLatin1) {
  const Case cases[] = {
      {"patternfindstrdirect", {"héllo", "l+", 0.0, kUtf8}, "2 3"},
      {"patternfindstrdirect", {"héllo", "l+", 0.0, kLatin1}, "3 4"},
      {"patternfindstrshort", {"héllo", "h.l", 0.0, kUtf8}, "'hél'"},
      {"patternfindstrshort", {"héllo", "h.l", 0.0, kLatin1}, "-1"},
      {"patternfindstrshort", {"xé", "%a+", 0.0, kUtf8}, "'xé'"},
      {"patternfindstrshort", {"x\xE9", "%a+", 0.0, kLatin1}, "'x\xE9'"},
      {"patternfindstrshort", {"aéb", "[é]", 0.0, kUtf8}, "'é'"},
      {"patternfindstrshort", {"aαb", "[α-ω]", 0.0, kUtf8}, "'α'"},
      {"patternfindstrshort", {"«x»", "%b«»", 0.0, kUtf8}, "'«x»'"},
      {"patternfindstrdirect", {"ééx", "x", 2.0, kUtf8}, "2 2"},
      {"patternfindstrshort", {"a\xC3(", "a", 0.0, kUtf8}, "E1588"},
      {"patternfindstrshort", {"a", "a", 0.0, 2.0}, "E1055"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallText(vm, c.command, c.args), c.want) << std::get<std::string>(c.args[0]);
}

// The first match from a position, found through FindPatternFrom (which
// skips positions the first item rules out) or by an attempt at every
// position; as "start end" byte offsets, "none" or "E<code>".
struct FirstMatchJob {
  std::string_view subject;
  std::string_view pattern;
  std::size_t from;
  bool utf8;
  bool everyPosition;
  std::string result;
};

int FindFirstMatch(VmState* vm) {
  auto* job = static_cast<FirstMatchJob*>(VmToUserdata(vm, 1));
  MatchState ms;
  InitMatchState(&ms, vm, job->subject, job->pattern, job->utf8);
  const char* start = nullptr;
  const char* end = nullptr;
  if (job->everyPosition) {
    for (const char* s = ms.subjectStart + job->from;; s = NextSubjectChar(&ms, s)) {
      BeginAttempt(&ms, job->pattern.data());
      if ((end = MatchPattern(&ms, s, job->pattern.data())) != nullptr) {
        start = s;
        break;
      }
      if (s >= ms.subjectEnd) break;
    }
  } else {
    end = FindPatternFrom(&ms, ms.subjectStart + job->from, job->pattern.data(), false, &start);
  }
  job->result = end == nullptr
                    ? "none"
                    : std::to_string(start - ms.subjectStart) + " " + std::to_string(end - ms.subjectStart);
  return 0;
}

// Skipping the positions where the first item cannot match changes no
// result: random patterns (first items with and without repetitions,
// malformed ones) on subjects with multi-byte characters and stray bytes,
// from every byte offset, in both modes.
TEST_F(PatternTest, SkippedStartsChangeNoMatch) {
  std::mt19937 gen(77);
  const std::vector<std::string> atoms = {"a",    "é",    ".",      "%a", "%d", "%s", "%W",
                                          "[aé]", "[^a]", "[b-d]",  "%%", "$",  "^",  "(",
                                          "()",   "%b()", "%f[%a]", "%1", "[a", "%"};
  const char* quantifiers[] = {"", "", "+", "*", "-", "?"};
  const std::vector<std::string> pieces = {"a", "b", "1", " ", "é", "ü", "(", ")", "%", "\xFF", "\xC3"};
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  int compared = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string subject;
    for (std::size_t n = pick(14); n > 0; --n) subject += pieces[pick(pieces.size())];
    std::string pattern;
    for (std::size_t n = 1 + pick(3); n > 0; --n) pattern += atoms[pick(atoms.size())] + quantifiers[pick(6)];
    for (bool utf8 : {false, true}) {
      for (std::size_t from = 0; from <= subject.size(); ++from) {
        FirstMatchJob skipping{subject, pattern, from, utf8, false, ""};
        FirstMatchJob every{subject, pattern, from, utf8, true, ""};
        int skipCode = VmCPCall(vm, FindFirstMatch, &skipping);
        int everyCode = VmCPCall(vm, FindFirstMatch, &every);
        ASSERT_EQ(skipCode, everyCode)
            << pattern << " on " << subject << " from " << from << " utf8 " << utf8;
        if (skipCode == 0) {
          ASSERT_EQ(skipping.result, every.result)
              << pattern << " on " << subject << " from " << from << " utf8 " << utf8;
        }
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 40000);
}

// Backtracking of the "a*a*...b" kind on a subject without "b" is
// exponential in the number of stars; 30 characters and six stars stay
// well within a second. The time of a longer run is printed, not checked.
TEST_F(PatternTest, NestedRepetitionEndsInBoundedTime) {
  auto timed = [&](int n) {
    double start = ThreadSeconds();
    EXPECT_EQ(CallText(vm, "patternfindstrshort", {std::string(n, 'a'), "a*a*a*a*a*a*b"}), "-1");
    return ThreadSeconds() - start;
  };
  double t30 = timed(30);
  EXPECT_LT(t30, 10.0);
  double t36 = timed(36);
  std::printf("a*a*a*a*a*a*b: 30 chars %.3f s, 36 chars %.3f s (ratio %.1f)\n", t30, t36,
              t36 / (t30 > 0 ? t30 : 1e-9));
}

// Every match of a pattern from every start, with the captures, as byte
// offsets ("E<code>" for an error), with failures remembered after
// `memoAfter` steps of each attempt.
struct AllMatchesJob {
  std::string_view subject;
  std::string_view pattern;
  bool utf8;
  std::ptrdiff_t memoAfter;
  std::string result;
};

int FindAllMatches(VmState* vm) {
  auto* job = static_cast<AllMatchesJob*>(VmToUserdata(vm, 1));
  MatchState ms;
  InitMatchState(&ms, vm, job->subject, job->pattern, job->utf8);
  ms.memoAfter = job->memoAfter;
  for (const char* from = ms.subjectStart; from <= ms.subjectEnd; from = NextSubjectChar(&ms, from)) {
    const char* start = nullptr;
    const char* end = FindPatternFrom(&ms, from, job->pattern.data(), false, &start);
    if (end == nullptr) {
      job->result += " -";
    } else {
      job->result +=
          " " + std::to_string(start - ms.subjectStart) + "," + std::to_string(end - ms.subjectStart);
      for (int i = 0; i < ms.level; ++i)
        job->result += " " + std::to_string(ms.capture[i].start - ms.subjectStart) + ":" +
                       std::to_string(ms.capture[i].length);
    }
    if (from == ms.subjectEnd) break;
  }
  return 0;
}

std::string AllMatches(VmState* vm, std::string_view subject, std::string_view pattern, bool utf8,
                       std::ptrdiff_t memoAfter) {
  AllMatchesJob job{subject, pattern, utf8, memoAfter, ""};
  int code = VmCPCall(vm, FindAllMatches, &job);
  return code == 0 ? job.result : job.result + " E" + std::to_string(code);
}

constexpr std::ptrdiff_t kNeverRemember = PTRDIFF_MAX;

// Remembering failures changes no match, capture or error: random patterns
// (captures, back-references, balances, frontiers, malformed items) from
// every start, remembering from the first step, from the fourth, and never.
// Half of them begin with up to 199 repetitions that match nothing, so that
// the nesting limit falls inside the rest on some paths and not on others.
TEST_F(PatternTest, RememberedFailuresChangeNoResult) {
  std::mt19937 gen(4242);
  const std::vector<std::string> atoms = {"a",  "b",  ".",   "%a", "%d",  "[ab]", "[^a]",   "é",
                                          "()", "(",  ")",   "%1", "%2",  "%b()", "%f[%a]", "$",
                                          "%",  "[a", "%bx", "%s", "(a)", "(.-)"};
  const char* quantifiers[] = {"", "", "*", "+", "-", "?"};
  const std::vector<std::string> pieces = {"a", "b", "1", " ", "é", "(", ")", "aa", "\xFF"};
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  int errors = 0, depthErrors = 0, matches = 0;  // of the runs that never remember
  for (int i = 0; i < 6000; ++i) {
    std::string subject;
    for (std::size_t n = pick(16); n > 0; --n) subject += pieces[pick(pieces.size())];
    std::string pattern;
    if (pick(2) == 0) {
      for (std::size_t n = 170 + pick(30); n > 0; --n) pattern += "z*";
    }
    for (std::size_t n = 1 + pick(6); n > 0; --n) pattern += atoms[pick(atoms.size())] + quantifiers[pick(6)];
    bool utf8 = pick(2) == 0;
    std::string never = AllMatches(vm, subject, pattern, utf8, kNeverRemember);
    ASSERT_EQ(AllMatches(vm, subject, pattern, utf8, 0), never) << pattern << " on " << subject;
    ASSERT_EQ(AllMatches(vm, subject, pattern, utf8, 3), never) << pattern << " on " << subject;
    if (never.find('E') != std::string::npos) ++errors;
    if (never.find("E" + std::to_string(ERR_COMPLEXPATTERN)) != std::string::npos) ++depthErrors;
    if (never.find(',') != std::string::npos) ++matches;
  }
  std::printf("%d errors (%d nesting), %d with matches\n", errors, depthErrors, matches);
  // The table reaches every kind of outcome.
  EXPECT_GT(errors, 300);
  EXPECT_GT(depthErrors, 50);
  EXPECT_GT(matches, 500);
}

// The same failure met again with less depth left than it took: lazy and
// optional items reach one (subject, pattern) pair at different depths.
TEST_F(PatternTest, RememberedFailuresKeepTheNestingLimit) {
  int depthErrors = 0, outcomes = 0;
  for (int stars : {150, 180, 190, 195}) {
    for (const char* tail :
         {"a?a?a?.-.-x", ".-a?.-a?.-x", "(a?)(.-)(a?).-x", "a-a-a-a-$", "%f[a]a?.-.-.-b"}) {
      std::string pattern;
      for (int k = 0; k < stars; ++k) pattern += "z*";
      pattern += tail;
      for (const char* subject : {"aaaaaaaaaa", "aaaaaaaaax", "ab", "aaaaab", ""}) {
        std::string never = AllMatches(vm, subject, pattern, false, kNeverRemember);
        ASSERT_EQ(AllMatches(vm, subject, pattern, false, 0), never) << pattern << " on " << subject;
        ASSERT_EQ(AllMatches(vm, subject, pattern, false, 2), never) << pattern << " on " << subject;
        if (never.find("E" + std::to_string(ERR_COMPLEXPATTERN)) != std::string::npos) ++depthErrors;
        ++outcomes;
      }
    }
  }
  EXPECT_GT(depthErrors, 10);
  EXPECT_LT(depthErrors, outcomes);
  // The attempt at 0 skips "a?" and fails ".-" and the stars at every
  // position with one level to spare; the attempt at 1 takes "a?" and meets
  // the same failures one level deeper, where they exceed the limit.
  std::string stars198;
  for (int k = 0; k < 198; ++k) stars198 += "z*";
  EXPECT_EQ(CallText(vm, "patternfindstrshort", {"ba", "a?.-" + stars198 + "x"}),
            "E" + std::to_string(ERR_COMPLEXPATTERN));
  for (const char* subject : {"ba", "bba", "bab", "ab"}) {
    for (int stars = 194; stars <= 199; ++stars) {
      std::string pattern = "a?.-";
      for (int k = 0; k < stars; ++k) pattern += "z*";
      pattern += "x";
      std::string never = AllMatches(vm, subject, pattern, false, kNeverRemember);
      ASSERT_EQ(AllMatches(vm, subject, pattern, false, 0), never) << stars << " on " << subject;
    }
  }
}

// Before a back-reference the captured text decides: the failure of ")x%1"
// at position 2 with "ab" captured is no failure with "b" captured.
TEST_F(PatternTest, RememberedFailuresRespectBackReferences) {
  const std::pair<const char*, const char*> cases[] = {
      {"abxb", "(.-)x%1"},  {"aabab", "(a*)b%1"}, {"xyzyx", "(.)(.-)%1"}, {"abcbca", "(.-)(.-)%2%1"},
      {"aaba", "(a-)b%1$"}, {"abba", "(.)%1"},    {"abcabc", "(.-)%1$"},
  };
  for (const auto& [subject, pattern] : cases) {
    std::string never = AllMatches(vm, subject, pattern, false, kNeverRemember);
    EXPECT_NE(never.find(','), std::string::npos) << pattern << " on " << subject;
    EXPECT_EQ(AllMatches(vm, subject, pattern, false, 0), never) << pattern << " on " << subject;
  }
  EXPECT_EQ(CallText(vm, "patternfindstrdirect", {"abxb", "(.-)x%1"}), "1 3 'b'");
}

// Searches whose backtracking grows as a high power of the subject's length
// (or exponentially with the number of repetitions) end quickly, with the
// same answer, through the commands scripts call.
TEST_F(PatternTest, BacktrackingStaysPolynomial) {
  const std::string stars = std::string("*") + [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "%**";
    return s;
  }() + "a";
  std::string aStars;
  for (int i = 0; i < 30; ++i) aStars += "a*";
  const std::string u = "ü";
  std::string umlauts;
  for (int i = 0; i < 80; ++i) umlauts += u;
  const Case cases[] = {
      {"patternfindstrshort", {std::string(160, 'a'), ".-.-.-.-x"}, "-1"},
      {"patternfindstrdirect", {std::string(160, 'a') + "x", ".-.-.-.-x"}, "0 160"},
      {"patternfindstrshort", {std::string(40, '*'), stars}, "-1"},
      // A back-reference that the search never reaches.
      {"patternfindstrshort", {std::string(40, '*'), stars.substr(0, stars.size() - 1) + "~%2"}, "-1"},
      {"patternfindstrshort", {std::string(60, 'a'), aStars + "b"}, "-1"},
      {"patternfindstrshort", {umlauts, "(.-)(.-)(.-)(.-)é", 0.0, kUtf8}, "-1"},
      {"patternfindstrshort", {std::string(160, 'a'), "(a)%1.-.-.-.-x"}, "-1"},
      // Back-references to captures made after the repetitions.
      {"patternfindstrshort", {std::string(160, 'a'), ".-.-.-.-(a)%1x"}, "-1"},
      {"patternfindstrdirect", {std::string(160, 'a') + "bb", ".-.-.-.-(.)%1$"}, "0 161 'b'"},
      // A back-reference to text captured before the repetitions.
      {"patternfindstrshort", {std::string(160, 'a'), "(.).-.-.-.-%1x"}, "-1"},
      {"patternfindstrshort", {std::string(60, 'a'), "(a*).-.-.-%1x"}, "-1"},
      // A back-reference to a position capture, which never matches.
      {"patternfindstrshort", {std::string(160, 'a'), "()(.-.-.-.-)%1"}, "-1"},
      {"patternfindstrshort",
       {std::string(158, 'a') + "xb", "(a)%1.-.-.-(.-)x"},
       "'a' '" + std::string(156, 'a') + "'"},
  };
  for (const Case& c : cases) {
    double start = ThreadSeconds();
    EXPECT_EQ(CallText(vm, c.command, c.args), c.want) << std::get<std::string>(c.args[1]);
    double seconds = ThreadSeconds() - start;
    std::printf("%-24.24s over %3zu bytes: %.4f s\n", std::get<std::string>(c.args[1]).c_str(),
                std::get<std::string>(c.args[0]).size(), seconds);
    // Without remembered failures each of these takes minutes or more.
    EXPECT_LT(seconds, 5.0);
  }
  // A replacement and an iterator over the same subject share the bound.
  EXPECT_EQ(CallText(vm, "patternreplacestr", {std::string(160, 'a'), ".-.-.-.-x", "y"}),
            "'" + std::string(160, 'a') + "' 0");
  EXPECT_EQ(Iterate({std::string(100, 'a') + "x", ".-.-.-x"}),
            std::vector<std::string>{"'" + std::string(100, 'a') + "x'"});
}

// Back-references that compare captures the search keeps changing undo
// what failures it remembers, so these stay exponential in the number of
// captures (or a high power of the subject's length); each takes from
// seconds to hours unbounded. The work budget ends every command that runs
// them with "Pattern too complex!", quickly.
TEST_F(PatternTest, PathologicalBackReferencesAreTooComplex) {
#ifdef QZ_SANITIZE
  // Instrumented steps are many times slower, and a machine busy on every
  // core slows them again (the fuzzing input takes some 4 to 6 s there);
  // what this guards against ran for most of a minute.
  constexpr double kQuick = 15.0;
#else
  constexpr double kQuick = 1.0;
#endif
  const std::string tooComplex = "E" + std::to_string(ERR_COMPLEXPATTERN);
  const std::string nestedStars = "(a*)(a*)(a*)(a*)(a*)(a*)%6%5%4%3%2%1b";
  const std::string as = std::string(50, 'a');
  const Case cases[] = {
      {"patternfindstrshort", {as, nestedStars, 0.0, kLatin1}, tooComplex},
      {"patternfindstrdirect", {as, nestedStars, 0.0, kUtf8}, tooComplex},
      {"patternreplacestr", {as, nestedStars, "x"}, tooComplex},
      {"patternfindstrshort", {std::string(100, 'a'), "(a-)(a-)(a-)(a-)%1%2%3%4b"}, tooComplex},
      {"patternfindstrshort", {std::string(1000, 'a'), "(.+)(.+)(.+)%3%2%1b"}, tooComplex},
  };
  for (const Case& c : cases) {
    double start = ThreadSeconds();
    EXPECT_EQ(CallText(vm, c.command, c.args), c.want) << std::get<std::string>(c.args[1]);
    double seconds = ThreadSeconds() - start;
    std::printf("%-24.24s over %4zu bytes: %.4f s\n", std::get<std::string>(c.args[1]).c_str(),
                std::get<std::string>(c.args[0]).size(), seconds);
    EXPECT_LT(seconds, kQuick);
  }
  // The iterator raises it from the call that searches.
  ASSERT_EQ(test::CallCommand(vm, "patternfindstr", {as, nestedStars}, 1), 0);
  EXPECT_EQ(VmPCall(vm, 0, VM_MULTRET, 0), ERR_COMPLEXPATTERN);

  // The fuzzing input that once ran for most of a minute (raw bytes, UTF-8
  // mode, malformed text included): flag byte, pattern, zero byte, subject.
  FILE* f =
      std::fopen(QZ_SOURCE_DIR "/fuzz/corpus/pattern/timeout-70c19133faff30217dd855789584a605e7daa073", "rb");
  ASSERT_NE(f, nullptr);
  std::string input;
  for (int ch; (ch = std::fgetc(f)) != EOF;) input += static_cast<char>(ch);
  std::fclose(f);
  std::size_t zero = input.find('\0', 1);
  ASSERT_NE(zero, std::string::npos);
  std::string_view pattern(input.data() + 1, zero - 1);
  std::string_view subject(input.data() + zero + 1, input.size() - zero - 1);
  ASSERT_EQ(pattern, "(.-)(.%s*(.-)%1*$");
  double start = ThreadSeconds();
  std::string found =
      AllMatches(vm, subject, pattern, true, kMemoSlack + 4 * static_cast<std::ptrdiff_t>(subject.size()));
  double seconds = ThreadSeconds() - start;
  EXPECT_EQ(found.substr(found.rfind(' ') + 1), tooComplex) << found;
  EXPECT_LT(seconds, kQuick);
}

// What the budget allows grows with the subject and the pattern: a search
// that works out more steps than the floor, each (subject, pattern) pair
// once, and patterns with back-references of the usual kinds answer as
// before.
TEST_F(PatternTest, WorkBudgetSparesOrdinarySearches) {
  std::string optionals;
  for (int i = 0; i < 20; ++i) optionals += "a?";
  std::string tags;
  for (int i = 0; i < 300; ++i) tags += "<b>x</i> ";
  std::string doubled;
  for (int i = 0; i < 500; ++i) doubled += "the cat sat ";
  const Case cases[] = {
      {"patternfindstrshort", {std::string(30000, 'a'), optionals + "b"}, "-1"},
      {"patternfindstrdirect", {tags + "<i>y</i>", "<(%w+)>(.-)</%1>"}, "2700 2707 'i' 'y'"},
      {"patternfindstrdirect", {doubled + "sat sat", "%f[%a](%a+) %1%f[%A]"}, "5996 6002 'sat'"},
      {"patternfindstrshort", {std::string(400, 'a') + "'q'", "(['\"])(.-)%1"}, "''' 'q'"},
      {"patternfindstrshort", {std::string(300, 'a') + " 12-34-34-12", "(%d+)-(%d+)-%2-%1"}, "'12' '34'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallText(vm, c.command, c.args), c.want) << std::get<std::string>(c.args[1]);
}

// Random patterns over a small alphabet against the Python model.
TEST_F(PatternTest, RandomPatternsAgreeWithPythonModel) {
  QZ_REQUIRE_TOOLS("python3");
  std::mt19937 gen(1213);
  const std::vector<std::string> atoms = {"a",  "b",    "c",    ".",     "%a",   "%d", "%s", "%w", "%A",
                                          "%p", "[ab]", "[^a]", "[a-c]", "[%d]", "%(", "x",  " ",  "1"};
  const std::vector<std::string> rare = {"%b()", "%f[%a]", "%f[%s]", "()",  "%1", "%",
                                         "[a",   ")",      "%bx",    "%fa", "$"};
  const char* quantifiers[] = {"", "", "", "*", "+", "-", "?"};
  const std::string alphabet = "abc1 ()x-";
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  std::vector<std::string> input;
  std::vector<std::string> got;
  auto hex = [](const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
      h += digits[c >> 4];
      h += digits[c & 15];
    }
    return h;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string subject;
    for (std::size_t n = pick(12); n > 0; --n) subject += alphabet[pick(alphabet.size())];
    std::string pattern = pick(6) == 0 ? "^" : "";
    int open = 0;
    for (std::size_t n = 1 + pick(5); n > 0; --n) {
      std::size_t r = pick(10);
      if (r == 0) {
        pattern += "(";
        open++;
      } else if (r == 1 && open > 0) {
        pattern += ")";
        open--;
      } else if (r == 2) {
        pattern += rare[pick(rare.size())];
      } else {
        pattern += atoms[pick(atoms.size())] + quantifiers[pick(7)];
      }
    }
    while (open-- > 0 && pick(4) != 0) pattern += ")";
    if (pick(6) == 0) pattern += "$";
    int start = static_cast<int>(pick(subject.size() + 1));
    input.push_back(hex(subject) + "\t" + hex(pattern) + "\t" + std::to_string(start));
    int code = test::CallCommand(vm, "patternfindstrdirect",
                                 {subject, pattern, static_cast<double>(start), kLatin1});
    if (code != 0) {
      got.push_back("E" + std::to_string(code));
      continue;
    }
    std::string line;
    for (int k = 1; k <= VmGetTop(vm); ++k) {
      if (k > 1) line += ' ';
      if (k > 2 && VmType(vm, k) == VM_TSTRING) {
        line += "s" + hex(test::StringAt(vm, k));
      } else if (k > 2) {
        line += "p" + std::to_string(static_cast<int>(VmToNumber(vm, k)));
      } else {
        line += std::to_string(static_cast<int>(VmToNumber(vm, k)));
      }
    }
    got.push_back(line);
  }
  std::vector<std::string> want = test::RunPythonOracle("pattern_model.py", input);
  ASSERT_EQ(want.size(), input.size()) << "the model failed";
  int differences = 0;
  for (std::size_t i = 0; i < want.size() && differences < 10; ++i) {
    if (got[i] != want[i]) {
      ++differences;
      ADD_FAILURE() << input[i] << ": got " << got[i] << ", model " << want[i];
    }
  }
}

}  // namespace
}  // namespace qz
