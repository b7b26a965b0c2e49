// The pattern commands: the find iterator, the two first-match searches and
// the global replacement. Subjects, patterns and replacement texts are
// checked as UTF-8 in UTF-8 mode.
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "libs/string/string_args.h"
#include "libs/string/string_handlers.h"
#include "libs/string/string_pattern.h"
#include "platform/linux/text_encoding.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// The anchor "^" at the start of a pattern.
bool StripAnchor(std::string_view* pattern) {
  if (pattern->empty() || pattern->front() != '^') return false;
  pattern->remove_prefix(1);
  return true;
}

// Each call resumes from three closure upvalues: subject, pattern and the byte offset of the next
// attempt. The match state is rebuilt per call, so each match found has its own work budget. A
// leading "^" is not stripped here but passed on with the pattern.
int Iterate(VmState* state, bool utf8) {
  std::size_t subjectBytes = 0;
  std::size_t patternBytes = 0;
  const char* subject = VmToLString(state, VmUpvalueIndex(1), &subjectBytes);
  const char* pattern = VmToLString(state, VmUpvalueIndex(2), &patternBytes);
  auto offset = static_cast<std::size_t>(VmToNumber(state, VmUpvalueIndex(3)));
  // An offset equal to the subject length is still valid, since an empty match can sit at the end.
  // One past it marks the iteration as finished, and returning no results ends it.
  if (subject == nullptr || pattern == nullptr || offset > subjectBytes) return 0;
  MatchState ms;
  InitMatchState(&ms, state, {subject, subjectBytes}, {pattern, patternBytes}, utf8);
  PrepareFirstItemScan(&ms, pattern);
  for (const char* s = subject + offset; s <= ms.subjectEnd; s = NextSubjectChar(&ms, s)) {
    s = NextMatchCandidate(&ms, s);
    BeginAttempt(&ms, pattern);
    if (const char* e = MatchPattern(&ms, s, pattern)) {
      // An empty match moves on by one character, past the end at the end.
      std::size_t next = static_cast<std::size_t>(e - subject);
      // Without this step an empty match would be found again at the same place on the next call.
      // With subject "ab" and pattern "x*", the calls match at 0, 1 and 2 and store 1, 2 and 3;
      // the fourth call sees 3 > 2 and stops.
      if (e == s)
        next = s < ms.subjectEnd ? static_cast<std::size_t>(NextSubjectChar(&ms, s) - subject)
                                 : subjectBytes + 1;
      VmPushNumber(state, static_cast<double>(next));
      VmReplace(state, VmUpvalueIndex(3));
      return PushCaptures(&ms, s, e);
    }
    // The end position gets its attempt too, but NextSubjectChar needs a character to step over,
    // so the loop must leave before its increment.
    if (s == ms.subjectEnd) break;
  }
  return 0;
}

int IterateUtf8(VmState* state) { return Iterate(state, true); }
int IterateLatin1(VmState* state) { return Iterate(state, false); }

// The common part of PatternFindStrShort and PatternFindStrDirect.
int FindFirst(VmState* state, bool direct) {
  CheckArgCount(state, 2, 4, 0, 0);
  bool utf8 = EncodingArg(state, 4);
  TextArg subject = GetTextArg(state, 1, utf8);
  std::string_view pattern = GetTextArg(state, 2, utf8).bytes;
  int start = VmOptSignedInt(state, 3, 0);
  // The start is a zero-based character index. The subject's length itself is accepted, which lets
  // an empty match be found at the end.
  if (start < 0 || static_cast<std::size_t>(start) > subject.chars) return ERR_WRONGUSAGE;
  // An anchored pattern is tried at the start position given by the caller, not necessarily at the
  // subject's beginning.
  bool anchored = StripAnchor(&pattern);
  MatchState ms;
  InitMatchState(&ms, state, subject.bytes, pattern, utf8);
  const char* from = subject.bytes.data() + CharToByte(subject.bytes, static_cast<std::size_t>(start), utf8);
  const char* matchStart = nullptr;
  const char* e = FindPatternFrom(&ms, from, pattern.data(), anchored, &matchStart);
  if (e == nullptr) {
    VmPushNumber(state, -1);
    return 1;
  }
  if (!direct) return PushCaptures(&ms, matchStart, e);
  // Positions are reported in characters, zero-based, with an inclusive end: "ll" in "hello" gives
  // 2 and 3. An empty match at 2 gives 2 and 1, the end lying before the start.
  auto first = static_cast<double>(SubjectCharCount(&ms, ms.subjectStart, matchStart));
  VmPushNumber(state, first);
  VmPushNumber(state, first + static_cast<double>(SubjectCharCount(&ms, matchStart, e)) - 1);
  // Without the level test, a pattern with no captures would add the whole match as a third
  // result.
  return ms.level > 0 ? PushCaptures(&ms, matchStart, e) + 2 : 2;
}

// Appends the replacement text for the match s..e: "%0" the match, "%1" to
// "%9" a capture, "%%" a percent sign.
void AddReplacementText(MatchState* ms, std::string* out, std::string_view repl, const char* s,
                        const char* e) {
  const char* p = repl.data();
  const char* end = p + repl.size();
  while (p < end) {
    std::uint32_t c;
    const char* next = ms->utf8 ? p + Utf8DecodeChar(p, end, &c) : p + 1;
    // Testing a single byte is enough in UTF-8 mode as well, because no byte of a multi-byte
    // character equals "%".
    if (*p != '%') {
      out->append(p, static_cast<std::size_t>(next - p));
      p = next;
      continue;
    }
    if (next >= end) VmRaiseError(ms->vm, ERR_ESCREPLACE);
    p = next;
    if (ms->utf8) {
      next = p + Utf8DecodeChar(p, end, &c);
    } else {
      c = static_cast<unsigned char>(*p);
      next = p + 1;
    }
    bool digit = ms->utf8 ? UcIsDigit(c) != 0 : (c >= '0' && c <= '9');
    if (c == '%') {
      out->push_back('%');
    } else if (c == '0') {
      // "%0" has to be handled before the digit branch, which would turn it into capture index -1.
      out->append(s, static_cast<std::size_t>(e - s));
    } else if (digit) {
      // Captures are numbered from 0 internally, so "%1" asks for index 0, which is the whole
      // match when the pattern has no captures.
      PushOneCapture(ms, static_cast<int>(c) - '1', s, e);
      std::size_t n = 0;
      const char* text = VmToLString(ms->vm, -1, &n);  // a position capture as its number's text
      out->append(text, n);
      // The text belongs to the value on the stack, so it is popped after the copy.
      VmSetTop(ms->vm, -2);
    } else {
      VmRaiseError(ms->vm, ERR_ESCREPLACE);
    }
    p = next;
  }
}

// Appends what replaces the match s..e: the replacement text, or the
// function's result (false or nil keeps the match). 0 or an error code.
int AddReplacement(MatchState* ms, std::string* out, int replIndex, const char* s, const char* e) {
  VmState* state = ms->vm;
  if (VmType(state, replIndex) != VM_TFUNCTION) {
    std::size_t n = 0;
    const char* repl = VmToLString(state, replIndex, &n);
    AddReplacementText(ms, out, {repl, n}, s, e);
    return 0;
  }
  // The function receives what PushCaptures pushes: the captures, or the whole match if there are
  // none.
  VmPushValue(state, replIndex);
  int n = PushCaptures(ms, s, e);
  if (int code = VmCall(state, n, 1)) return code;
  int type = VmType(state, -1);
  if (type == VM_TNIL || (type == VM_TBOOLEAN && !VmToBoolean(state, -1))) {
    out->append(s, static_cast<std::size_t>(e - s));
  } else if (type == VM_TSTRING || type == VM_TNUMBER) {
    std::size_t n = 0;
    const char* text = VmToLString(state, -1, &n);
    out->append(text, n);
  } else {
    VmRaiseError(state, ERR_INVREPLACE);
  }
  // Dropping the result keeps the stack level the same from one match to the next.
  VmSetTop(state, -2);
  return 0;
}

}  // namespace

int CmdPatternFindStr(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  bool utf8 = EncodingArg(state, 3);
  // These two calls are made for their argument checks; the results are not needed.
  GetTextArg(state, 1, utf8);
  GetTextArg(state, 2, utf8);
  // Dropping the encoding argument leaves subject and pattern on top, so with the 0 pushed next
  // they become upvalues 1 to 3. The encoding lives on in the choice of closure function.
  VmSetTop(state, 2);
  VmPushNumber(state, 0);
  VmPushCClosure(state, utf8 ? IterateUtf8 : IterateLatin1, 3);
  return 1;
}

int CmdPatternFindStrShort(VmState* state) { return FindFirst(state, false); }
int CmdPatternFindStrDirect(VmState* state) { return FindFirst(state, true); }

int CmdPatternReplaceStr(VmState* state) {
  CheckArgCount(state, 3, 5, 0, 0);
  bool utf8 = EncodingArg(state, 5);
  TextArg subject = GetTextArg(state, 1, utf8);
  std::string_view pattern = GetTextArg(state, 2, utf8).bytes;
  int replType = VmType(state, 3);
  if (replType == VM_TSTRING || replType == VM_TNUMBER) {
    GetTextArg(state, 3, utf8);
  } else if (replType != VM_TFUNCTION) {
    return ERR_WRONGUSAGE;
  }
  // One more than the byte count is never a real limit, as each round but the last advances by at
  // least one byte: "ab" with "x*" matches three times.
  double maxDefault = static_cast<double>(subject.bytes.size()) + 1;
  double max = VmType(state, 4) == VM_TNONE ? maxDefault : static_cast<double>(VmCheckSignedInt(state, 4));
  if (max < 1) {
    VmPushLString(state, subject.bytes.data(), subject.bytes.size());
    VmPushNumber(state, 0);
    return 2;
  }
  bool anchored = StripAnchor(&pattern);
  MatchState ms;
  InitMatchState(&ms, state, subject.bytes, pattern, utf8);
  // The replacement stays at index 3.
  VmSetTop(state, 3);
  std::string out;
  out.reserve(subject.bytes.size());
  // Unmatched text is copied in runs: from `pending` up to the next match.
  const char* src = ms.subjectStart;
  const char* pending = src;
  double count = 0;
  if (!anchored) PrepareFirstItemScan(&ms, pattern.data());
  while (count < max) {
    if (!anchored) src = NextMatchCandidate(&ms, src);
    BeginAttempt(&ms, pattern.data());
    const char* e = MatchPattern(&ms, src, pattern.data());
    if (e != nullptr) {
      count++;
      out.append(pending, static_cast<std::size_t>(src - pending));
      // The replacement reads the captures in the match state, so it must be complete before the
      // next BeginAttempt clears them.
      if (int code = AddReplacement(&ms, &out, 3, src, e)) return code;
      pending = e;
    }
    if (e != nullptr && e > src) {
      src = e;
    } else if (src < ms.subjectEnd) {
      // After an empty match the character stepped over stays behind `pending` and is copied with
      // the next run. Replacing "x*" by "-" in "ab" thus gives "-a-b-" with a count of 3.
      src = NextSubjectChar(&ms, src);
    } else {
      break;
    }
    if (anchored) break;
  }
  // Copies the tail after the last match, or the whole subject when nothing matched.
  out.append(pending, static_cast<std::size_t>(ms.subjectEnd - pending));
  VmPushLString(state, out.data(), out.size());
  VmPushNumber(state, count);
  return 2;
}

}  // namespace qz
