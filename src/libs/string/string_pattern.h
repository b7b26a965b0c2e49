// The string library's pattern matcher: one recursive backtracking matcher
// over a subject and a pattern, both byte strings with a length, walked
// character by character (code points in UTF-8 mode, bytes otherwise).
// A plain match allocates nothing: the state and its captures live in the
// caller's frame. An attempt that backtracks for long starts remembering
// which (subject position, pattern position) pairs failed, so that no pair
// is tried twice (see MatchState::memoAfter). Back-references can still
// make a search exponential (a remembered failure that compared a capture
// holds only while that capture keeps its text), so the steps worked out
// afresh once failures are remembered have a budget per search (see
// MatchState::workLeft). Pattern errors are raised through the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/vm.h"

namespace qz {

inline constexpr int kMaxCaptures = 32;
inline constexpr int kMatchDepth = 200;
// Capture lengths below 0.
inline constexpr std::ptrdiff_t kCaptureOpen = -1;
inline constexpr std::ptrdiff_t kCapturePosition = -2;

struct PatternCapture {
  const char* start;
  std::ptrdiff_t length;  // bytes, kCaptureOpen or kCapturePosition
};

// The failures remembered for one MatchState (string_pattern.cpp).
struct PatternMemo;
struct PatternMemoDeleter {
  void operator()(PatternMemo* memo) const;
};

// Steps an attempt takes before failures are remembered, by default: four
// per subject character, plus this.
inline constexpr std::ptrdiff_t kMemoSlack = 256;

// Steps a search may work out afresh once failures are remembered (see
// MatchState::workLeft): this many per (subject position, pattern position)
// pair, plus the floor. Without back-references each pair is worked out at
// most once, so only patterns whose back-references keep undoing what was
// remembered come near it.
inline constexpr std::ptrdiff_t kWorkPerPair = 8;
inline constexpr std::ptrdiff_t kWorkFloor = std::ptrdiff_t{1} << 19;
// The budget for a subject and a pattern of these byte lengths.
std::ptrdiff_t PatternWorkBudget(std::size_t subjectBytes, std::size_t patternBytes);

struct MatchState {
  int depth;
  const char* subjectStart;
  const char* subjectEnd;
  const char* patternStart;
  const char* patternEnd;
  VmState* vm;
  int level;
  bool utf8;
  PatternCapture capture[kMaxCaptures];
  // The pattern's first item when every match must begin with one character
  // it matches (a literal, ".", a class or a set, not followed by "*", "?"
  // or "-"), else nullptr; positions where it fails are skipped without a
  // match attempt.
  const char* firstItemOf;  // the pattern prepared for, or nullptr
  const char* firstItem;
  const char* firstItemEnd;
  // Per byte: 0 not yet tested, 1 cannot begin a match, 2 can.
  std::uint8_t firstByte[256];
  // Steps (MatchPattern calls) of one attempt before failures are
  // remembered, set by InitMatchState (see kMemoSlack); tests set 0 to
  // remember from the first step, PTRDIFF_MAX never to. Results are the
  // same either way, only the time differs; but the work budget (workLeft)
  // counts only steps taken while failures are remembered, so it may run
  // out with one setting and not with another, and never runs out without
  // remembering.
  std::ptrdiff_t memoAfter;
  std::ptrdiff_t stepsLeft;  // of the running attempt
  // Steps the remembering matcher may still work out rather than answer
  // from what it remembers, for all attempts of this search together; past
  // it the search raises ERR_COMPLEXPATTERN. Set by InitMatchState
  // (PatternWorkBudget). Steps before failures are remembered are not
  // counted: memoAfter bounds them per attempt.
  std::ptrdiff_t workLeft;
  const char* attemptPattern;  // where the running attempt began in the pattern
  std::uint32_t capturesRead;  // text captures back-references read below the innermost remembered step
  // When each capture was last set or restored, as stepsLeft then (which
  // only falls once failures are remembered).
  std::ptrdiff_t captureSetAt[kMaxCaptures];
  int lowWater;  // the lowest depth reached below the innermost remembered step
  std::unique_ptr<PatternMemo, PatternMemoDeleter> memo;
};

void InitMatchState(MatchState* ms, VmState* vm, std::string_view subject, std::string_view pattern,
                    bool utf8);

// Prepares the skip of positions at which the pattern from `p` cannot
// match (see MatchState::firstItem). Raises the errors the first attempt
// would raise for a malformed first item.
void PrepareFirstItemScan(MatchState* ms, const char* p);
// The first position at or after s where a match can begin, or the subject's
// end when none can (or s itself when nothing is prepared).
const char* NextMatchCandidate(MatchState* ms, const char* s);

// Readies an attempt to match the pattern from `p`: no captures, the
// full depth, and a fresh step budget.
void BeginAttempt(MatchState* ms, const char* p);
// The end of a match of the pattern from `p` at subject position `s`, or
// nullptr. Raises the pattern errors (ERR_INVCAPIDX ... ERR_COMPLEXPATTERN).
// An attempt calls it after BeginAttempt; every step calls it again.
const char* MatchPattern(MatchState* ms, const char* s, const char* p);

// The first match at `from` or a later character position (only `from`
// with `anchored`): its start in *matchStart and its end, or nullptr. Each
// attempt begins with BeginAttempt.
const char* FindPatternFrom(MatchState* ms, const char* from, const char* pattern, bool anchored,
                            const char** matchStart);

// The position behind the character at s (s < subject end).
const char* NextSubjectChar(const MatchState* ms, const char* s);
// The number of characters between two subject positions.
std::size_t SubjectCharCount(const MatchState* ms, const char* from, const char* to);

// Pushes capture i of the match s..e (with no captures, i = 0 pushes the
// whole match) / every capture; PushCaptures answers how many it pushed.
void PushOneCapture(MatchState* ms, int i, const char* s, const char* e);
int PushCaptures(MatchState* ms, const char* s, const char* e);

// The class test of a percent escape for one character (code point or
// byte), e.g. 'a' letters; an upper-case letter complements it; any other
// letter compares the character with itself.
bool MatchClass(std::uint32_t c, std::uint32_t classLetter, bool utf8);

}  // namespace qz
