// The pattern matcher. Characters are decoded with the text layer's
// lenient UTF-8 decoder in UTF-8 mode (so no byte outside a string is ever
// read, even for malformed text) and taken as bytes otherwise.
#include "libs/string/string_pattern.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/error_codes.h"
#include "libs/string/string_args.h"
#include "libs/string/string_text.h"
#include "platform/linux/text_encoding.h"

namespace qz {

namespace {

constexpr char kEscape = '%';

const char* Decode(bool utf8, const char* p, const char* end, std::uint32_t* c) {
  return NextChar(p, end, c, utf8);
}

[[noreturn]] void Fail(MatchState* ms, int code) { VmRaiseError(ms->vm, code); }

const char* PrevSubjectChar(const MatchState* ms, const char* base, const char* s) {
  return ms->utf8 ? Utf8PrevChar(base, s) : s - 1;
}

std::uint32_t SubjectChar(const MatchState* ms, const char* s) {
  std::uint32_t c;
  Decode(ms->utf8, s, ms->subjectEnd, &c);
  return c;
}

std::uint32_t AsciiLower(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The position behind one single-character class starting at p.
const char* ClassEnd(MatchState* ms, const char* p) {
  const char* end = ms->patternEnd;
  std::uint32_t c;
  p = Decode(ms->utf8, p, end, &c);
  if (c == static_cast<unsigned char>(kEscape)) {
    if (p >= end) Fail(ms, ERR_MALFORMPAT1);
    std::uint32_t escaped;
    return Decode(ms->utf8, p, end, &escaped);
  }
  if (c == '[') {
    if (p < end && *p == '^') p++;
    // The first member is taken before "]" is looked for, so a set may
    // begin with its own closing bracket. The search is byte-wise: "]" and
    // "%" never occur inside a multi-byte character.
    do {
      if (p >= end) Fail(ms, ERR_MALFORMPAT2);
      if (*(p++) == kEscape && p < end) p++;
      if (p >= end) Fail(ms, ERR_MALFORMPAT2);
    } while (*p != ']');
    return p + 1;
  }
  return p;
}

// Set membership of c for the set from `p` (its "[") to `ec` (its "]").
bool MatchBracketClass(const MatchState* ms, std::uint32_t c, const char* p, const char* ec) {
  bool sig = true;
  p++;
  if (p < ec && *p == '^') {
    sig = false;
    p++;
  }
  while (p < ec) {
    std::uint32_t first;
    const char* next = Decode(ms->utf8, p, ec, &first);
    if (first == static_cast<unsigned char>(kEscape) && next < ec) {
      std::uint32_t letter;
      p = Decode(ms->utf8, next, ec, &letter);
      if (MatchClass(c, letter, ms->utf8)) return sig;
      continue;
    }
    if (next < ec && *next == '-' && next + 1 < ec) {
      std::uint32_t last;
      p = Decode(ms->utf8, next + 1, ec, &last);
      if (first <= c && c <= last) return sig;
      continue;
    }
    if (first == c) return sig;
    p = next;
  }
  return !sig;
}

// Whether the character c matches the class from p to ep.
bool SingleMatch(const MatchState* ms, std::uint32_t c, const char* p, const char* ep) {
  switch (*p) {
    case '.': return true;
    case kEscape: {
      std::uint32_t letter;
      Decode(ms->utf8, p + 1, ep, &letter);
      return MatchClass(c, letter, ms->utf8);
    }
    case '[': return MatchBracketClass(ms, c, p, ep - 1);
    default: {
      std::uint32_t own;
      Decode(ms->utf8, p, ep, &own);
      return own == c;
    }
  }
}

// "%bxy" at p (behind "%b").
const char* MatchBalance(MatchState* ms, const char* s, const char* p, const char** patternAfter) {
  const char* end = ms->patternEnd;
  if (p >= end) Fail(ms, ERR_UNBALANCEDPAT);
  std::uint32_t open, close;
  const char* q = Decode(ms->utf8, p, end, &open);
  if (q >= end) Fail(ms, ERR_UNBALANCEDPAT);
  *patternAfter = Decode(ms->utf8, q, end, &close);
  if (s >= ms->subjectEnd || SubjectChar(ms, s) != open) return nullptr;
  int count = 1;
  s = NextSubjectChar(ms, s);
  while (s < ms->subjectEnd) {
    std::uint32_t c = SubjectChar(ms, s);
    s = NextSubjectChar(ms, s);
    if (c == close) {
      if (--count == 0) return s;
    } else if (c == open) {
      count++;
    }
  }
  return nullptr;
}

const char* Match(MatchState* ms, const char* s, const char* p);
const char* RememberingStep(MatchState* ms, const char* s, const char* p);

// One step of the matcher (MatchPattern), inlined at every call: the
// attempt's step budget and the depth limit. Once the budget is spent,
// every step of the attempt and of those after it goes the slow way, where
// failures are remembered.
[[gnu::always_inline]] inline const char* Step(MatchState* ms, const char* s, const char* p) {
  // Once failures are remembered, stepsLeft stays below 0.
  if (ms->stepsLeft-- <= 0) [[unlikely]]
    return RememberingStep(ms, s, p);
  if (ms->depth-- == 0) Fail(ms, ERR_COMPLEXPATTERN);
  const char* res = Match(ms, s, p);
  ms->depth++;
  return res;
}

const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  const char* i = s;
  while (i < ms->subjectEnd && SingleMatch(ms, SubjectChar(ms, i), p, ep)) i = NextSubjectChar(ms, i);
  // Try the rest at the furthest position, then one character less each time.
  for (;;) {
    if (const char* res = Step(ms, i, ep + 1)) return res;
    if (i <= s) return nullptr;
    i = PrevSubjectChar(ms, s, i);
  }
}

const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    if (const char* res = Step(ms, s, ep + 1)) return res;
    if (s < ms->subjectEnd && SingleMatch(ms, SubjectChar(ms, s), p, ep)) {
      s = NextSubjectChar(ms, s);
    } else {
      return nullptr;
    }
  }
}

[[gnu::always_inline]] inline const char* StartCapture(MatchState* ms, const char* s, const char* p,
                                                       std::ptrdiff_t what) {
  if (ms->level >= kMaxCaptures) Fail(ms, ERR_TOOMANYCAPTURES);
  ms->capture[ms->level] = {s, what};
  ms->captureSetAt[ms->level] = ms->stepsLeft;
  ms->level++;
  const char* res = Step(ms, s, p);
  if (res == nullptr) ms->level--;
  return res;
}

[[gnu::always_inline]] inline const char* EndCapture(MatchState* ms, const char* s, const char* p) {
  int l = ms->level - 1;
  while (l >= 0 && ms->capture[l].length != kCaptureOpen) l--;
  if (l < 0) Fail(ms, ERR_INVPATCAP);
  ms->capture[l].length = s - ms->capture[l].start;
  ms->captureSetAt[l] = ms->stepsLeft;
  const char* res = Step(ms, s, p);
  if (res == nullptr) {
    ms->capture[l].length = kCaptureOpen;
    ms->captureSetAt[l] = ms->stepsLeft;
  }
  return res;
}

const char* MatchBackReference(MatchState* ms, const char* s, char digit) {
  int l = digit - '1';
  if (l < 0 || l >= ms->level || ms->capture[l].length == kCaptureOpen) Fail(ms, ERR_INVCAPIDX);
  std::ptrdiff_t length = ms->capture[l].length;
  // A position capture has no text to compare: it never matches, whatever
  // its position (so the answer depends on no captured text).
  if (length < 0) return nullptr;
  ms->capturesRead |= 1u << l;
  if (ms->subjectEnd - s < length) return nullptr;
  if (std::memcmp(ms->capture[l].start, s, static_cast<std::size_t>(length)) != 0) return nullptr;
  return s + length;
}

// ---- Remembered failures -------------------------------------------------------
//
// Whether the pattern from p matches at subject position s depends only on s
// and p, and on the text of captures begun before p where a back-reference
// reads it: which captures are open at p follows from the pattern text
// alone, and a failed step leaves the captures as it found them. So a
// failure of (s, p) that compared no capture begun before p with the
// subject is remembered and not tried again. (A remembered failure read
// only captures begun behind its own position, so it never makes the steps
// around it depend on theirs.)
// The depth limit is kept exactly: with each failure goes the number of
// nested steps it took, and meeting it again with less depth left than that
// raises the error the first run would have raised inside it.

constexpr std::size_t kMemoBytes = std::size_t{256} << 20;  // row bytes per MatchState
static_assert(kMatchDepth < 256, "a remembered depth fits a byte");

struct FreeBytes {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// A failure that compared captures begun before its position.
struct CaptureFailure {
  std::uint32_t read;    // those captures
  std::ptrdiff_t stamp;  // stepsLeft when it began: they were set before
  std::uint8_t need;     // its depth
};
constexpr std::size_t kMemoCaptureFailures = std::size_t{1} << 20;

}  // namespace

struct PatternMemo {
  const char* origin = nullptr;  // the pattern position of the attempts it serves
  std::size_t rowBytes = 0;      // one byte per subject position
  std::size_t bytesLeft = kMemoBytes;
  // Per pattern byte offset, per subject byte offset: 0 not known, else the
  // failure's depth (calloc'd on first use: untouched pages cost nothing).
  std::vector<std::unique_ptr<std::uint8_t[], FreeBytes>> rows;
  // Failures that compared captures begun before their position, by
  // (subject offset << 32 | pattern offset).
  std::unordered_map<std::uint64_t, CaptureFailure> byCaptures;
};

void PatternMemoDeleter::operator()(PatternMemo* memo) const { delete memo; }

namespace {

void StartMemo(MatchState* ms) {
  ms->stepsLeft = PTRDIFF_MIN / 2;
  auto* memo = new PatternMemo{};
  ms->memo.reset(memo);
  memo->origin = ms->attemptPattern;
  memo->rowBytes = static_cast<std::size_t>(ms->subjectEnd - ms->subjectStart) + 1;
  memo->rows.resize(static_cast<std::size_t>(ms->patternEnd - ms->patternStart) + 1);
  ms->lowWater = ms->depth;
}

// The remembered depth of (s, p), or nullptr where nothing is remembered.
std::uint8_t* MemoSlot(MatchState* ms, const char* s, const char* p) {
  PatternMemo& memo = *ms->memo;
  if (p > ms->patternEnd || s < ms->subjectStart || s > ms->subjectEnd) return nullptr;
  auto& row = memo.rows[static_cast<std::size_t>(p - ms->patternStart)];
  if (!row) {
    if (memo.bytesLeft < memo.rowBytes) return nullptr;
    row.reset(static_cast<std::uint8_t*>(std::calloc(memo.rowBytes, 1)));
    if (!row) return nullptr;
    memo.bytesLeft -= memo.rowBytes;
  }
  return &row[static_cast<std::size_t>(s - ms->subjectStart)];
}

[[gnu::noinline]] const char* RememberingStep(MatchState* ms, const char* s, const char* p) {
  if (ms->memo == nullptr) StartMemo(ms);
  PatternMemo& memo = *ms->memo;
  if (ms->depth == kMatchDepth && p != memo.origin) {
    // Attempts from another pattern position: the open captures differ.
    for (auto& row : memo.rows) row.reset();
    memo.byCaptures.clear();
    memo.bytesLeft = kMemoBytes;
    memo.origin = p;
  }
  std::uint8_t* known = MemoSlot(ms, s, p);
  int need = known != nullptr ? *known : 0;
  std::uint32_t read = 0;
  const std::uint64_t key = (static_cast<std::uint64_t>(s - ms->subjectStart) << 32) |
                            static_cast<std::uint64_t>(p - ms->patternStart);
  if (need == 0 && !memo.byCaptures.empty()) {
    auto it = memo.byCaptures.find(key);
    if (it != memo.byCaptures.end()) {
      // Valid while none of the captures it read was set again since.
      const CaptureFailure& f = it->second;
      bool same = true;
      for (std::uint32_t left = f.read; left != 0 && same; left &= left - 1)
        same = ms->captureSetAt[std::countr_zero(left)] > f.stamp;
      if (same) {
        need = f.need;
        read = f.read;
      }
    }
  }
  if (need != 0) {
    if (ms->depth < need) Fail(ms, ERR_COMPLEXPATTERN);
    ms->lowWater = std::min(ms->lowWater, ms->depth - need);
    ms->capturesRead |= read;
    return nullptr;
  }
  const std::ptrdiff_t stamp = ms->stepsLeft;
  if (ms->workLeft-- <= 0) Fail(ms, ERR_COMPLEXPATTERN);
  if (ms->depth-- == 0) Fail(ms, ERR_COMPLEXPATTERN);
  int outerLow = ms->lowWater;
  std::uint32_t outerRead = ms->capturesRead;
  ms->lowWater = ms->depth;
  ms->capturesRead = 0;
  const char* res = Match(ms, s, p);
  ms->depth++;
  if (res == nullptr) {
    // Captures begun before p that it compared: the failure holds only
    // while they keep their text.
    std::uint32_t before = ms->level >= 32 ? ~0u : (1u << ms->level) - 1;
    std::uint32_t outer = ms->capturesRead & before;
    auto depthTaken = static_cast<std::uint8_t>(ms->depth - ms->lowWater);
    if (outer == 0) {
      if (known != nullptr) *known = depthTaken;
    } else if (memo.byCaptures.size() < kMemoCaptureFailures) {
      memo.byCaptures[key] = CaptureFailure{outer, stamp, depthTaken};
    }
  }
  ms->lowWater = std::min(outerLow, ms->lowWater);
  ms->capturesRead |= outerRead;
  return res;
}

[[gnu::noinline]] const char* Match(MatchState* ms, const char* s, const char* p) {
  const char* end = ms->patternEnd;
  for (;;) {
    if (p >= end) return s;
    switch (*p) {
      case '(':
        if (p + 1 < end && p[1] == ')') return StartCapture(ms, s, p + 2, kCapturePosition);
        return StartCapture(ms, s, p + 1, kCaptureOpen);
      case ')': return EndCapture(ms, s, p + 1);
      case '$':
        if (p + 1 == end) return s == ms->subjectEnd ? s : nullptr;
        break;
      case kEscape:
        if (p + 1 >= end) break;  // ClassEnd reports the lone "%"
        if (p[1] == 'b') {
          const char* after = nullptr;
          s = MatchBalance(ms, s, p + 2, &after);
          if (s == nullptr) return nullptr;
          p = after;
          continue;
        }
        if (p[1] == 'f') {
          p += 2;
          if (p >= end || *p != '[') Fail(ms, ERR_MISSINGOPBRACK);
          const char* ep = ClassEnd(ms, p);
          std::uint32_t prev =
              s == ms->subjectStart ? 0 : SubjectChar(ms, PrevSubjectChar(ms, ms->subjectStart, s));
          std::uint32_t cur = s < ms->subjectEnd ? SubjectChar(ms, s) : 0;
          if (MatchBracketClass(ms, prev, p, ep - 1) || !MatchBracketClass(ms, cur, p, ep - 1))
            return nullptr;
          p = ep;
          continue;
        }
        if (p[1] >= '0' && p[1] <= '9') {
          s = MatchBackReference(ms, s, p[1]);
          if (s == nullptr) return nullptr;
          p += 2;
          continue;
        }
        break;
      default: break;
    }
    // One single-character class, perhaps with a repetition behind it.
    const char* ep = ClassEnd(ms, p);
    bool m = s < ms->subjectEnd && SingleMatch(ms, SubjectChar(ms, s), p, ep);
    char op = ep < end ? *ep : '\0';
    switch (op) {
      case '?':
        if (m) {
          if (const char* res = Step(ms, NextSubjectChar(ms, s), ep + 1)) return res;
        }
        p = ep + 1;
        continue;
      case '+': return m ? MaxExpand(ms, NextSubjectChar(ms, s), p, ep) : nullptr;
      case '*': return MaxExpand(ms, s, p, ep);
      case '-': return MinExpand(ms, s, p, ep);
      default:
        if (!m) return nullptr;
        s = NextSubjectChar(ms, s);
        p = ep;
        continue;
    }
  }
}

}  // namespace

namespace {

constexpr int kNoClass = -1;

// The class a lower-case class letter names, kNoClass for any other letter.
constexpr int ClassOfLetter(std::uint32_t letter) {
  switch (letter) {
    case 'a': return static_cast<int>(CharClass::kAlpha);
    case 'c': return static_cast<int>(CharClass::kControl);
    case 'd': return static_cast<int>(CharClass::kDigit);
    case 'g': return static_cast<int>(CharClass::kGraph);
    case 'l': return static_cast<int>(CharClass::kLower);
    case 'p': return static_cast<int>(CharClass::kPunct);
    case 's': return static_cast<int>(CharClass::kSpace);
    case 'u': return static_cast<int>(CharClass::kUpper);
    case 'w': return static_cast<int>(CharClass::kAlnum);
    case 'x': return static_cast<int>(CharClass::kXDigit);
    default: return kNoClass;
  }
}

// ClassifyChar's answers for every byte in ISO-8859-1 mode, one bit per
// class, looked up instead of asked for each subject character. ASCII has
// the same classes in UTF-8 mode, so the first half serves there too.
struct ByteClasses {
  std::uint16_t bits[256];
};

// Built out of line so that the lookup stays small.
[[gnu::noinline]] ByteClasses BuildByteClasses() {
  ByteClasses t{};
  for (std::uint32_t c = 0; c < 256; ++c) {
    for (int k = 0; k <= static_cast<int>(CharClass::kXDigit); ++k) {
      if (ClassifyChar(c, static_cast<CharClass>(k), false) != 0)
        t.bits[c] |= static_cast<std::uint16_t>(1u << k);
    }
  }
  return t;
}

const ByteClasses& ByteClassTable() {
  static const ByteClasses table = BuildByteClasses();
  return table;
}

}  // namespace

bool MatchClass(std::uint32_t c, std::uint32_t classLetter, bool utf8) {
  std::uint32_t lower = AsciiLower(classLetter);
  if (lower == 'z') return (c == 0) != (classLetter == 'Z');
  int which = ClassOfLetter(lower);
  if (which == kNoClass) return classLetter == c;
  bool res = c < (utf8 ? 0x80u : 0x100u) ? ((ByteClassTable().bits[c] >> which) & 1) != 0
                                         : ClassifyChar(c, static_cast<CharClass>(which), utf8) != 0;
  return classLetter >= 'A' && classLetter <= 'Z' ? !res : res;
}

void InitMatchState(MatchState* ms, VmState* vm, std::string_view subject, std::string_view pattern,
                    bool utf8) {
  ms->depth = kMatchDepth;
  ms->subjectStart = subject.data();
  ms->subjectEnd = subject.data() + subject.size();
  ms->patternStart = pattern.data();
  ms->patternEnd = pattern.data() + pattern.size();
  ms->vm = vm;
  ms->level = 0;
  ms->utf8 = utf8;
  ms->firstItemOf = nullptr;
  ms->firstItem = nullptr;
  ms->firstItemEnd = nullptr;
  ms->memoAfter = kMemoSlack + 4 * static_cast<std::ptrdiff_t>(subject.size());
  ms->stepsLeft = ms->memoAfter;  // for callers that begin no attempt
  ms->workLeft = PatternWorkBudget(subject.size(), pattern.size());
  ms->attemptPattern = ms->patternStart;
  ms->lowWater = kMatchDepth;
  ms->capturesRead = 0;
  for (std::ptrdiff_t& at : ms->captureSetAt) at = 0;
  ms->memo.reset();
}

std::ptrdiff_t PatternWorkBudget(std::size_t subjectBytes, std::size_t patternBytes) {
  // In floating point, so that huge strings saturate rather than wrap.
  double pairs = (static_cast<double>(subjectBytes) + 1) * (static_cast<double>(patternBytes) + 1);
  double budget = static_cast<double>(kWorkFloor) + static_cast<double>(kWorkPerPair) * pairs;
  constexpr double kMost = static_cast<double>(PTRDIFF_MAX / 2);
  return budget >= kMost ? PTRDIFF_MAX / 2 : static_cast<std::ptrdiff_t>(budget);
}

void PrepareFirstItemScan(MatchState* ms, const char* p) {
  // Searches that go on through one subject keep what they learnt.
  if (ms->firstItemOf == p) return;
  ms->firstItemOf = p;
  ms->firstItem = nullptr;
  const char* end = ms->patternEnd;
  if (p >= end) return;
  switch (*p) {
    case '(':
    case ')': return;
    case '$':
      if (p + 1 == end) return;
      break;
    case kEscape:
      if (p + 1 < end && (p[1] == 'b' || p[1] == 'f' || (p[1] >= '0' && p[1] <= '9'))) return;
      break;
    default: break;
  }
  const char* ep = ClassEnd(ms, p);
  if (ep < end && (*ep == '*' || *ep == '?' || *ep == '-')) return;
  ms->firstItem = p;
  ms->firstItemEnd = ep;
  std::memset(ms->firstByte, 0, sizeof ms->firstByte);
}

const char* NextMatchCandidate(MatchState* ms, const char* s) {
  if (ms->firstItem == nullptr) return s;
  const char* end = ms->subjectEnd;
  while (s < end) {
    auto byte = static_cast<unsigned char>(*s);
    if (byte < 0x80 || !ms->utf8) {
      std::uint8_t& known = ms->firstByte[byte];
      if (known == 0) known = SingleMatch(ms, byte, ms->firstItem, ms->firstItemEnd) ? 2 : 1;
      if (known == 2) return s;
      ++s;
    } else {
      if (SingleMatch(ms, SubjectChar(ms, s), ms->firstItem, ms->firstItemEnd)) return s;
      s = NextSubjectChar(ms, s);
    }
  }
  return end;
}

void BeginAttempt(MatchState* ms, const char* p) {
  ms->level = 0;
  ms->depth = kMatchDepth;
  ms->attemptPattern = p;
  if (ms->memo == nullptr) ms->stepsLeft = ms->memoAfter;
}

const char* MatchPattern(MatchState* ms, const char* s, const char* p) { return Step(ms, s, p); }

const char* FindPatternFrom(MatchState* ms, const char* from, const char* pattern, bool anchored,
                            const char** matchStart) {
  const char* s = from;
  if (!anchored) PrepareFirstItemScan(ms, pattern);
  for (;;) {
    if (!anchored) s = NextMatchCandidate(ms, s);
    BeginAttempt(ms, pattern);
    if (const char* e = MatchPattern(ms, s, pattern)) {
      *matchStart = s;
      return e;
    }
    if (anchored || s >= ms->subjectEnd) return nullptr;
    s = NextSubjectChar(ms, s);
  }
}

const char* NextSubjectChar(const MatchState* ms, const char* s) {
  return ms->utf8 ? Utf8SkipChar(s, ms->subjectEnd) : s + 1;
}

std::size_t SubjectCharCount(const MatchState* ms, const char* from, const char* to) {
  if (!ms->utf8) return static_cast<std::size_t>(to - from);
  std::size_t n = 0;
  while (from < to) {
    from = Utf8SkipChar(from, to);
    n++;
  }
  return n;
}

void PushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
  if (i >= ms->level) {
    if (i != 0) Fail(ms, ERR_INVCAPIDX);
    VmPushLString(ms->vm, s, static_cast<std::size_t>(e - s));
    return;
  }
  const PatternCapture& cap = ms->capture[i];
  if (cap.length == kCaptureOpen) Fail(ms, ERR_UNFINISHEDCAPTURE);
  if (cap.length == kCapturePosition) {
    VmPushNumber(ms->vm, static_cast<double>(SubjectCharCount(ms, ms->subjectStart, cap.start) + 1));
    return;
  }
  VmPushLString(ms->vm, cap.start, static_cast<std::size_t>(cap.length));
}

int PushCaptures(MatchState* ms, const char* s, const char* e) {
  int n = (ms->level == 0 && s != nullptr) ? 1 : ms->level;
  if (!VmCheckStack(ms->vm, n)) Fail(ms, ERR_STACK);
  for (int i = 0; i < n; ++i) PushOneCapture(ms, i, s, e);
  return n;
}

}  // namespace qz
