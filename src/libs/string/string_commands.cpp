// The "string" library's command handlers (the pattern commands are in
// string_pattern_commands.cpp), its command table and its descriptor.
// Positions and lengths count characters in UTF-8 mode and bytes in
// ISO-8859-1 mode; range errors are returned as ERR_WRONGUSAGE.
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/md5.h"
#include "libs/dos/dos.h"
#include "libs/string/string.h"
#include "libs/string/string_args.h"
#include "libs/string/string_classes.h"
#include "libs/string/string_eval.h"
#include "libs/string/string_format.h"
#include "libs/string/string_handlers.h"
#include "libs/string/string_text.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/options.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

// Strings longer than this are refused as out of memory.
constexpr std::size_t kMaxBuiltString = std::size_t{1} << 30;

// A handler's return value is the number of results it pushed, or an error code; the 1 here lets a
// command end with `return PushText(...)`.
int PushText(VmState* state, std::string_view text) {
  VmPushLString(state, text.data(), text.size());
  return 1;
}

int PushNumber(VmState* state, double n) {
  VmPushNumber(state, n);
  return 1;
}

// The characters [from, from + count) of a text (clamped).
int PushChars(VmState* state, std::string_view text, std::size_t from, std::size_t count, bool utf8) {
  // `count` is measured from `start` on, so a count past the end is cut to what is left; MidStr
  // passes the whole character count to mean the rest. In UTF-8 "aéb", from 1 for 1 starts at byte
  // 1 and takes two bytes, "é".
  std::size_t start = CharToByte(text, from, utf8);
  std::string_view rest = text.substr(start);
  return PushText(state, rest.substr(0, CharToByte(rest, count, utf8)));
}

// The code of character `pos` (0 <= pos < chars).
std::uint32_t CharAt(std::string_view text, std::size_t pos, bool utf8) {
  std::size_t at = CharToByte(text, pos, utf8);
  std::uint32_t c;
  NextChar(text.data() + at, text.data() + text.size(), &c, utf8);
  return c;
}

// ---- measuring and cutting ----

int CmdStrLen(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  // The encoding is resolved before the text is read, because GetTextArg checks and counts by it.
  // The commands that take an encoding keep this order.
  bool utf8 = EncodingArg(state, 2);
  return PushNumber(state, static_cast<double>(GetTextArg(state, 1, utf8).chars));
}

int CmdByteLen(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  std::size_t n = 0;
  VmCheckString(state, 1, &n);
  return PushNumber(state, static_cast<double>(n));
}

int CmdEmptyStr(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  std::size_t n = 0;
  const char* s = VmCheckString(state, 1, &n);
  // Text counts as empty when StripSpace leaves nothing, so a text need not have zero length to
  // give 1.
  return PushNumber(state, StripSpace({s, n}).empty() ? 1 : 0);
}

int CmdStripStr(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  std::size_t n = 0;
  const char* s = VmCheckString(state, 1, &n);
  return PushText(state, StripSpace({s, n}));
}

int CmdTrimStr(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  bool utf8 = EncodingArg(state, 4);
  std::string_view s = GetTextArg(state, 1, utf8).bytes;
  TextArg c = GetTextArg(state, 2, utf8);
  bool end = VmCheckNumber(state, 3) != 0;
  // Exactly one character also means at least one byte. With empty `c.bytes` the loops below would
  // never end, since a text always starts and ends with the empty one.
  if (c.chars != 1) return ERR_WRONGUSAGE;
  if (end) {
    while (s.ends_with(c.bytes)) s.remove_suffix(c.bytes.size());
  } else {
    while (s.starts_with(c.bytes)) s.remove_prefix(c.bytes.size());
  }
  return PushText(state, s);
}

int CmdLeftStr(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  bool utf8 = EncodingArg(state, 3);
  TextArg s = GetTextArg(state, 1, utf8);
  int n = VmCheckSignedInt(state, 2);
  // A count below 1 gives the empty text, and the test keeps a negative one from turning into a
  // huge size_t. A count past the end gives the whole text.
  return PushChars(state, s.bytes, 0, n < 1 ? 0 : static_cast<std::size_t>(n), utf8);
}

int CmdRightStr(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  bool utf8 = EncodingArg(state, 3);
  TextArg s = GetTextArg(state, 1, utf8);
  int n = VmCheckSignedInt(state, 2);
  if (n < 1) return PushText(state, "");
  // Clamped so that `s.chars - count` cannot wrap below zero: for "hello" and 2 the copy starts at
  // 3, and for 9 at 0.
  std::size_t count = static_cast<std::size_t>(n) < s.chars ? static_cast<std::size_t>(n) : s.chars;
  return PushChars(state, s.bytes, s.chars - count, count, utf8);
}

int CmdMidStr(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  bool utf8 = EncodingArg(state, 4);
  TextArg s = GetTextArg(state, 1, utf8);
  int pos = VmCheckSignedInt(state, 2);
  int len = VmOptSignedInt(state, 3, -1);
  // A negative position reads from the start.
  std::size_t from = pos < 0 ? 0 : static_cast<std::size_t>(pos);
  // A length of -1 means the rest of the text; 0 and other negatives give the empty text. A
  // negative position does not shorten the length: "hello", -2 and 3 give "hel".
  if (from >= s.chars || (len < 1 && len != -1)) return PushText(state, "");
  return PushChars(state, s.bytes, from, len == -1 ? s.chars : static_cast<std::size_t>(len), utf8);
}

// Drops `n` characters from the end and keeps the front: "hello" and 2 give "hel".
int CmdUnleftStr(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  bool utf8 = EncodingArg(state, 3);
  TextArg s = GetTextArg(state, 1, utf8);
  int n = VmCheckSignedInt(state, 2);
  if (n < 0) return ERR_WRONGUSAGE;
  if (static_cast<std::size_t>(n) > s.chars) return PushText(state, "");
  return PushChars(state, s.bytes, 0, s.chars - static_cast<std::size_t>(n), utf8);
}

// Drops `n` characters from the front: "hello" and 2 give "llo". No test against the length is
// needed, as PushChars clamps the start to the end of the text.
int CmdUnrightStr(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  bool utf8 = EncodingArg(state, 3);
  TextArg s = GetTextArg(state, 1, utf8);
  int n = VmCheckSignedInt(state, 2);
  if (n < 0) return ERR_WRONGUSAGE;
  return PushChars(state, s.bytes, static_cast<std::size_t>(n), s.chars, utf8);
}

int CmdUnmidStr(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  bool utf8 = EncodingArg(state, 4);
  TextArg s = GetTextArg(state, 1, utf8);
  int pos = VmCheckSignedInt(state, 2);
  int len = VmCheckSignedInt(state, 3);
  if (pos < 0 || len < 0) return ERR_WRONGUSAGE;
  // Both offsets are clamped, so a range beyond the end removes what is there or nothing. For
  // "hello", 1 and 2, `from` is 1, `to` is 3 and "hlo" remains.
  std::size_t from = CharToByte(s.bytes, static_cast<std::size_t>(pos), utf8);
  std::size_t to = from + CharToByte(s.bytes.substr(from), static_cast<std::size_t>(len), utf8);
  std::string out(s.bytes.substr(0, from));
  out.append(s.bytes.substr(to));
  return PushText(state, out);
}

int CmdInsertStr(VmState* state) {
  CheckArgCount(state, 3, 5, 0, 0);
  bool utf8 = EncodingArg(state, 5);
  TextArg s = GetTextArg(state, 1, utf8);
  TextArg t = GetTextArg(state, 2, utf8);
  int pos = VmCheckSignedInt(state, 3);
  bool overwrite = FlagArg(state, 4, false);
  if (pos < 0) return ERR_WRONGUSAGE;
  if (s.bytes.empty()) return PushText(state, t.bytes);
  if (t.bytes.empty()) return PushText(state, s.bytes);
  std::size_t at = CharToByte(s.bytes, static_cast<std::size_t>(pos), utf8);
  // Overwriting skips as many characters as `t` has, not as many bytes. With "hello", "XY" and 1
  // the tail resumes at 3 for "hXYlo"; inserting resumes at 1 for "hXYello". A position past the
  // end appends.
  std::size_t resume = overwrite ? at + CharToByte(s.bytes.substr(at), t.chars, utf8) : at;
  std::string out(s.bytes.substr(0, at));
  out.append(t.bytes);
  out.append(s.bytes.substr(resume));
  return PushText(state, out);
}

int CmdAddStr(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::size_t na = 0;
  std::size_t nb = 0;
  const char* a = VmCheckString(state, 1, &na);
  const char* b = VmCheckString(state, 2, &nb);
  std::string out(a, na);
  out.append(b, nb);
  return PushText(state, out);
}

int CmdRepeatStr(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::size_t n = 0;
  const char* s = VmCheckString(state, 1, &n);
  int times = VmCheckSignedInt(state, 2);
  if (times < 0) return ERR_WRONGUSAGE;
  // Empty text repeated is empty however often: no loop of up to 2^31 turns.
  if (n == 0) return PushText(state, std::string());
  // Dividing instead of multiplying avoids an overflow, and the empty text has already returned,
  // so `n` is not zero. With 3 bytes the highest count is 357913941.
  if (static_cast<std::size_t>(times) > kMaxBuiltString / n) return ERR_MEM;
  std::string out;
  out.reserve(n * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out.append(s, n);
  return PushText(state, out);
}

int CmdReverseStr(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  bool utf8 = EncodingArg(state, 2);
  std::string_view s = GetTextArg(state, 1, utf8).bytes;
  std::string out(s.size(), '\0');
  // `w` starts behind the last byte and moves back by one whole character per turn, so the bytes
  // inside a UTF-8 character keep their order. For "aé" the "a" lands at 2 and the two bytes of
  // "é" at 0.
  std::size_t w = s.size();
  const char* end = s.data() + s.size();
  for (const char* p = s.data(); p < end;) {
    std::uint32_t c;
    const char* next = NextChar(p, end, &c, utf8);
    w -= static_cast<std::size_t>(next - p);
    std::memcpy(out.data() + w, p, static_cast<std::size_t>(next - p));
    p = next;
  }
  return PushText(state, out);
}

int CaseCommand(VmState* state, bool upper) {
  CheckArgCount(state, 1, 2, 0, 0);
  bool utf8 = EncodingArg(state, 2);
  return PushText(state, MapCase(GetTextArg(state, 1, utf8).bytes, upper, utf8));
}

int CmdLowerStr(VmState* state) { return CaseCommand(state, false); }
int CmdUpperStr(VmState* state) { return CaseCommand(state, true); }

// ---- comparing and searching ----

int CmdCompareStr(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  bool utf8 = EncodingArg(state, 4);
  std::string_view a = GetTextArg(state, 1, utf8).bytes;
  std::string_view b = GetTextArg(state, 2, utf8).bytes;
  bool caseSensitive = FlagArg(state, 3, true);
  return PushNumber(state, CompareText(a, b, caseSensitive, utf8));
}

int EdgeCommand(VmState* state, bool atEnd) {
  CheckArgCount(state, 2, 4, 0, 0);
  bool utf8 = EncodingArg(state, 4);
  TextArg s = GetTextArg(state, 1, utf8);
  TextArg t = GetTextArg(state, 2, utf8);
  bool caseSensitive = FlagArg(state, 3, true);
  // The length test also protects the subtraction below. An empty `t` gives 0, not a match.
  if (t.chars == 0 || t.chars > s.chars) return PushNumber(state, 0);
  std::size_t from = atEnd ? CharToByte(s.bytes, s.chars - t.chars, utf8) : 0;
  std::string_view part = s.bytes.substr(from);
  // Cut to the same number of characters rather than bytes, because the two cases of a letter can
  // differ in UTF-8 length.
  part = part.substr(0, CharToByte(part, t.chars, utf8));
  return PushNumber(state, SameText(part, t.bytes, caseSensitive, utf8) ? 1 : 0);
}

int CmdStartsWith(VmState* state) { return EdgeCommand(state, false); }
int CmdEndsWith(VmState* state) { return EdgeCommand(state, true); }

// The arguments FindStr and CountStr share.
struct SearchArgs {
  TextArg s;
  TextArg t;
  bool caseSensitive;
  // Not range-checked here; the search commands refuse a negative value before converting it to
  // size_t.
  int pos;
  bool utf8;
};

// The needle is argument 2; the case flag, the position and the encoding
// follow from `flagIndex` on.
SearchArgs ReadSearchArgs(VmState* state, int flagIndex) {
  SearchArgs a;
  // For a `flagIndex` of 3 this is argument 5; ReplaceStr passes 4 because its replacement is
  // argument 3, which moves the encoding to 6.
  a.utf8 = EncodingArg(state, flagIndex + 2);
  a.s = GetTextArg(state, 1, a.utf8);
  a.t = GetTextArg(state, 2, a.utf8);
  a.caseSensitive = FlagArg(state, flagIndex, true);
  a.pos = VmOptSignedInt(state, flagIndex + 1, 0);
  return a;
}

// Gives -1 both for no match and for an empty text, an empty needle or a start at or past the end.
// FindPlain works in byte offsets, so the character position is converted on the way in and the
// hit on the way out: "b" in UTF-8 "éab" is found at byte 3 and reported as 2.
int CmdFindStr(VmState* state) {
  CheckArgCount(state, 2, 5, 0, 0);
  SearchArgs a = ReadSearchArgs(state, 3);
  if (a.pos < 0) return ERR_WRONGUSAGE;
  if (a.s.bytes.empty() || a.t.bytes.empty() || static_cast<std::size_t>(a.pos) >= a.s.chars)
    return PushNumber(state, -1);
  std::size_t from = CharToByte(a.s.bytes, static_cast<std::size_t>(a.pos), a.utf8);
  PlainMatch m = FindPlain(a.s.bytes, a.t.bytes, from, a.caseSensitive, a.utf8);
  if (!m.found) return PushNumber(state, -1);
  return PushNumber(state, static_cast<double>(ByteToChar(a.s.bytes, m.at, a.utf8)));
}

int CmdCountStr(VmState* state) {
  CheckArgCount(state, 2, 5, 0, 0);
  SearchArgs a = ReadSearchArgs(state, 3);
  if (a.pos < 0) return ERR_WRONGUSAGE;
  if (a.s.bytes.empty() || a.t.bytes.empty() || static_cast<std::size_t>(a.pos) >= a.s.chars)
    return PushNumber(state, 0);
  std::size_t from = CharToByte(a.s.bytes, static_cast<std::size_t>(a.pos), a.utf8);
  double count = 0;
  // The search resumes behind the previous match, so matches do not overlap: "aa" in "aaaa" counts
  // 2, in "aaa" 1. The step is the match's own length, since a match that ignores case may differ
  // in bytes from `t`.
  for (PlainMatch m; (m = FindPlain(a.s.bytes, a.t.bytes, from, a.caseSensitive, a.utf8)).found;) {
    count++;
    from = m.at + m.length;
  }
  return PushNumber(state, count);
}

int CmdReplaceStr(VmState* state) {
  CheckArgCount(state, 3, 6, 0, 0);
  SearchArgs a = ReadSearchArgs(state, 4);
  std::string_view with = GetTextArg(state, 3, a.utf8).bytes;
  if (a.pos < 0) return ERR_WRONGUSAGE;
  if (a.s.bytes.empty() || a.t.bytes.empty()) return PushText(state, a.s.bytes);
  std::size_t from = CharToByte(a.s.bytes, static_cast<std::size_t>(a.pos), a.utf8);
  // Text before the position is copied unsearched. For "aXbXc", "X", "-" and position 2, the
  // prefix is "aX", the match is at 3 and the result is "aXb-c".
  std::string out(a.s.bytes.substr(0, from));
  for (PlainMatch m; (m = FindPlain(a.s.bytes, a.t.bytes, from, a.caseSensitive, a.utf8)).found;) {
    out.append(a.s.bytes.substr(from, m.at - from));
    out.append(with);
    from = m.at + m.length;
    if (out.size() > kMaxBuiltString) return ERR_MEM;
  }
  out.append(a.s.bytes.substr(from));
  return PushText(state, out);
}

int CmdSplitStr(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  std::size_t n = 0;
  const char* s = VmCheckString(state, 1, &n);
  std::size_t dn = 0;
  const char* d = VmCheckString(state, 2, &dn);
  bool collapse = FlagArg(state, 3, false);
  // The separator is a single byte, and the split ignores the encoding. An ASCII separator cannot
  // fall inside a UTF-8 character of several bytes, as those bytes are 128 or above.
  if (dn != 1) return ERR_WRONGUSAGE;
  // The string ends at its first zero byte.
  std::string_view text(s, std::strlen(s));
  VmNewTable(state);
  int count = 0;
  auto store = [&](std::string_view piece) {
    VmPushLString(state, piece.data(), piece.size());
    VmRawSetI(state, -2, count++);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != *d) continue;
    // Collapsing skips the empty piece between two adjacent separators: "a,,b" gives 2 pieces
    // instead of 3. A separator at index 0 still stores an empty first piece.
    if (!(collapse && i > 0 && text[i - 1] == *d)) store(text.substr(start, i - start));
    start = i + 1;
  }
  // The piece behind the last separator is stored even when empty, so "a," gives "a" and "", and
  // an empty text gives one empty piece.
  store(text.substr(start));
  VmPushNumber(state, count);
  return 2;
}

// ---- characters and codes ----

int CmdStrToArray(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  bool utf8 = EncodingArg(state, 2);
  std::string_view s = GetTextArg(state, 1, utf8).bytes;
  VmNewTable(state);
  int i = 0;
  const char* end = s.data() + s.size();
  for (const char* p = s.data(); p < end;) {
    std::uint32_t c;
    p = NextChar(p, end, &c, utf8);
    VmPushNumber(state, c);
    VmRawSetI(state, -2, i++);
  }
  // The closing 0 lets ArrayToStr find the end: "Ab" becomes 65, 98, 0 at indices 0 to 2.
  VmPushNumber(state, 0);
  VmRawSetI(state, -2, i);
  return 1;
}

int CmdArrayToStr(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  bool utf8 = EncodingArg(state, 2);
  VmCheckTable(state, 1);
  std::string out;
  for (int i = 0;; ++i) {
    VmRawGetI(state, 1, i);
    bool number = VmType(state, -1) == VM_TNUMBER;
    double code = VmToNumber(state, -1);
    // Removes the value just read, so the stack does not grow with the array; the type and number
    // must be fetched before this.
    VmSetTop(state, -2);
    // Reading stops at the first entry that is no number or is 0, so an array without a closing 0
    // ends at its first nil.
    if (!number || code == 0) break;
    if (!AppendCode(&out, static_cast<std::uint32_t>(VmNumberToPattern(code)), utf8)) return ERR_WRONGUSAGE;
  }
  return PushText(state, out);
}

int CmdChr(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  bool utf8 = EncodingArg(state, 2);
  auto code = static_cast<std::uint32_t>(VmCheckInt(state, 1));
  std::string out;
  if ((!utf8 && code > 255) || !AppendCode(&out, code, utf8)) return ERR_WRONGUSAGE;
  return PushText(state, out);
}

// The position argument of the one-character queries: 0..chars-1.
bool PositionArg(VmState* state, int index, std::size_t chars, std::size_t* pos) {
  int p = VmOptSignedInt(state, index, 0);
  // With no characters there is no valid position, so even the default 0 fails.
  if (p < 0 || static_cast<std::size_t>(p) >= chars) return false;
  *pos = static_cast<std::size_t>(p);
  return true;
}

int CmdAsc(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  bool utf8 = EncodingArg(state, 3);
  TextArg s = GetTextArg(state, 1, utf8);
  // Empty text answers 0, where PositionArg would fail. The position is still read, with its value
  // ignored, so that the argument is checked as in the other case.
  if (s.chars == 0) {
    VmOptSignedInt(state, 2, 0);
    return PushNumber(state, 0);
  }
  std::size_t pos = 0;
  if (!PositionArg(state, 2, s.chars, &pos)) return ERR_WRONGUSAGE;
  return PushNumber(state, CharAt(s.bytes, pos, utf8));
}

int CmdByteChr(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  int code = VmCheckSignedInt(state, 1);
  if (code < 0 || code > 255) return ERR_WRONGUSAGE;
  char byte = static_cast<char>(code);
  return PushText(state, {&byte, 1});
}

int CmdByteAsc(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  std::size_t n = 0;
  const char* s = VmCheckString(state, 1, &n);
  std::size_t pos = 0;
  if (!PositionArg(state, 2, n, &pos)) return ERR_WRONGUSAGE;
  // The cast keeps bytes above 127 positive where char is signed: 0xE9 gives 233, not -23.
  return PushNumber(state, static_cast<unsigned char>(s[pos]));
}

int CmdCharWidth(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  bool utf8 = EncodingArg(state, 3);
  TextArg s = GetTextArg(state, 1, utf8);
  std::size_t pos = 0;
  if (!PositionArg(state, 2, s.chars, &pos)) return ERR_WRONGUSAGE;
  std::size_t at = CharToByte(s.bytes, pos, utf8);
  // The offset of character 1 in the remaining text is the width of character 0: 2 for "é" in
  // UTF-8 mode, and 1 for a character in ISO-8859-1 mode.
  return PushNumber(state, static_cast<double>(CharToByte(s.bytes.substr(at), 1, utf8)));
}

int CmdByteOffset(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  bool utf8 = EncodingArg(state, 3);
  TextArg s = GetTextArg(state, 1, utf8);
  int pos = VmCheckSignedInt(state, 2);
  if (pos < 0 || static_cast<std::size_t>(pos) >= s.chars) return ERR_WRONGUSAGE;
  return PushNumber(state, static_cast<double>(CharToByte(s.bytes, static_cast<std::size_t>(pos), utf8)));
}

int CmdCharOffset(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  bool utf8 = EncodingArg(state, 3);
  TextArg s = GetTextArg(state, 1, utf8);
  int offset = VmCheckSignedInt(state, 2);
  if (offset < 0 || static_cast<std::size_t>(offset) >= s.bytes.size()) return ERR_WRONGUSAGE;
  // `offset` may fall inside a character. In UTF-8 "aé", offset 2 is the second byte of "é";
  // stepping back from 3 reaches 1, and the answer is character 1.
  const char* p = s.bytes.data() + offset;
  // Back to the start of the character that holds the byte.
  if (utf8) p = Utf8PrevChar(s.bytes.data(), p + 1);
  return PushNumber(
      state, static_cast<double>(ByteToChar(s.bytes, static_cast<std::size_t>(p - s.bytes.data()), utf8)));
}

// ---- encodings and conversions ----

int CmdValidateStr(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  bool utf8 = EncodingArg(state, 2);
  // Read raw, not through GetTextArg, which would raise an error for the malformed text this
  // command has to report.
  std::size_t n = 0;
  const char* s = VmCheckString(state, 1, &n);
  // A byte is always a character in ISO-8859-1, so the check succeeds without looking at the text,
  // and the second result is a fixed -1.
  if (!utf8) {
    VmPushNumber(state, 1);
    VmPushNumber(state, -1);
    return 2;
  }
  std::size_t count = 0;
  VmPushNumber(state, Utf8Validate(s, n, &count));
  VmPushNumber(state, static_cast<double>(count));
  return 2;
}

int CmdConvertStr(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  std::size_t n = 0;
  const char* s = VmCheckString(state, 1, &n);
  int from = VmCheckSignedInt(state, 2);
  int to = VmCheckSignedInt(state, 3);
  std::string out;
  if (!ConvertEncoding({s, n}, from, to, &out)) return ERR_TEXTCONVERT;
  return PushText(state, out);
}

int CmdVal(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* s = VmCheckString(state, 1, nullptr);
  int length = 0;
  int error = 0;
  // ParseNumber gets no length, so a zero byte ends the text for it. On an error both results are
  // 0, whatever it returned.
  double value = ParseNumber(s, &length, &error);
  VmPushNumber(state, error ? 0 : value);
  VmPushNumber(state, error ? 0 : length);
  return 2;
}

int CmdToNumber(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  int base = VmOptSignedInt(state, 2, 10);
  // A pointer's address is returned before the base is looked at. A double holds integers exactly
  // up to 2^53; a higher address may be rounded.
  if (VmType(state, 1) == VM_TLIGHTUSERDATA) {
    return PushNumber(state, static_cast<double>(reinterpret_cast<std::uintptr_t>(VmToUserdata(state, 1))));
  }
  if (base == 10) return PushNumber(state, VmIsNumber(state, 1) ? VmToNumber(state, 1) : 0);
  if (base < 2 || base > 36) return ERR_WRONGUSAGE;
  int type = VmType(state, 1);
  if (type != VM_TSTRING && type != VM_TNUMBER) return PushNumber(state, 0);
  std::size_t n = 0;
  // Converts a copy, so argument 1 keeps its own type when it is a number.
  VmPushValue(state, 1);
  const char* s = VmToLString(state, -1, &n);
  return PushNumber(state, ParseInBase({s, n}, base));
}

int CmdToString(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  if (int code = PushValueText(state, 1)) return code;
  return 1;
}

int CmdToUserData(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  double n = VmCheckNumber(state, 1);
  std::uintptr_t address = 0;
  // Converting a double outside the target type's range is undefined in C++, so both branches test
  // the bounds first: 2^64 above, -2^63 below. A number out of range, or NaN, fits neither and
  // leaves the address 0.
  if (n >= 0 && n < 18446744073709551616.0) {
    address = static_cast<std::uintptr_t>(n);
  } else if (n < 0 && n > -9223372036854775808.0) {
    // Goes by way of a signed integer, as a negative double has no defined conversion to an
    // unsigned type: -1 becomes the address with all bits set.
    address = static_cast<std::uintptr_t>(static_cast<std::int64_t>(n));
  }
  VmPushLightUserdata(state, reinterpret_cast<void*>(address));
  return 1;
}

int CmdHexStr(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return PushText(state, HexText(VmCheckNumber(state, 1)));
}

int CmdBinStr(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  auto n = static_cast<std::uint32_t>(VmCheckInt(state, 1));
  return PushText(state, BinaryText(n, VmOptSignedInt(state, 2, 1)));
}

int CmdStrStr(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  double n = VmCheckNumber(state, 1);
  return PushText(state, NumberWithDecimals(n, VmOptSignedInt(state, 2, 2)));
}

int CmdPadNum(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  int n = VmCheckSignedInt(state, 1);
  int width = VmCheckSignedInt(state, 2);
  if (n < 0 || width < 1) return ERR_WRONGUSAGE;
  if (static_cast<std::size_t>(width) > kMaxBuiltString) return ERR_MEM;
  std::string digits = std::to_string(n);
  // A number already as wide is left whole, so nothing is cut: 7 with width 3 gives "007", and
  // 1234 with width 2 stays "1234".
  if (digits.size() < static_cast<std::size_t>(width))
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return PushText(state, digits);
}

int CmdFormatStr(VmState* state) {
  CheckArgCount(state, 1, -1, 0, 0);
  std::size_t n = 0;
  const char* format = VmCheckString(state, 1, &n);
  std::string out;
  if (int err = FormatString(state, {format, n}, 2, &out)) return err;
  return PushText(state, out);
}

int CmdBase64Str(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::size_t n = 0;
  const char* s = VmCheckString(state, 1, &n);
  bool decode = VmCheckNumber(state, 2) != 0;
  if (!decode) {
    std::string text;
    Base64Encode(s, n, &text);
    return PushText(state, text);
  }
  std::vector<unsigned char> bytes;
  if (int err = Base64Decode(s, n, &bytes)) return err;
  // Passed with its length, since decoded data may contain zero bytes.
  return PushText(state, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

int CmdMD5Str(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  std::size_t n = 0;
  const char* s = VmCheckString(state, 1, &n);
  if (n == 0) return ERR_WRONGUSAGE;
  return PushText(state, Md5Hex(s, n));
}

int CmdCRC32Str(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  std::size_t n = 0;
  const char* s = VmCheckString(state, 1, &n);
  if (n == 0) return ERR_WRONGUSAGE;
  return PushNumber(state, Crc32Buffer(s, static_cast<std::int64_t>(n)));
}

// ---- character classes ----

int ClassCommand(VmState* state, CharClass which) {
  CheckArgCount(state, 1, 3, 0, 0);
  bool utf8 = EncodingArg(state, 3);
  TextArg s = GetTextArg(state, 1, utf8);
  std::size_t pos = 0;
  if (!PositionArg(state, 2, s.chars, &pos)) return ERR_WRONGUSAGE;
  // The value goes out as ClassifyChar gives it, not reduced to 1 or 0. In ISO-8859-1 mode it may
  // be a flag such as 2048 for a digit, so a script should test for nonzero.
  return PushNumber(state, ClassifyChar(CharAt(s.bytes, pos, utf8), which, utf8));
}

int CmdIsAlNum(VmState* state) { return ClassCommand(state, CharClass::kAlnum); }
int CmdIsAlpha(VmState* state) { return ClassCommand(state, CharClass::kAlpha); }
int CmdIsCntrl(VmState* state) { return ClassCommand(state, CharClass::kControl); }
int CmdIsDigit(VmState* state) { return ClassCommand(state, CharClass::kDigit); }
int CmdIsGraph(VmState* state) { return ClassCommand(state, CharClass::kGraph); }
int CmdIsLower(VmState* state) { return ClassCommand(state, CharClass::kLower); }
int CmdIsPrint(VmState* state) { return ClassCommand(state, CharClass::kPrint); }
int CmdIsPunct(VmState* state) { return ClassCommand(state, CharClass::kPunct); }
int CmdIsSpace(VmState* state) { return ClassCommand(state, CharClass::kSpace); }
int CmdIsUpper(VmState* state) { return ClassCommand(state, CharClass::kUpper); }
int CmdIsXDigit(VmState* state) { return ClassCommand(state, CharClass::kXDigit); }

// ---- expressions ----

int CmdEval(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  std::size_t n = 0;
  const char* text = VmCheckString(state, 1, &n);
  std::vector<EvalVariable> variables;
  if (VmType(state, 2) != VM_TNONE && VmType(state, 2) != VM_TNIL) {
    VmCheckTable(state, 2);
    VmPushString(state, "variables");
    VmGetTable(state, 2);
    // An absolute index, which stays valid while entries and names are pushed above it.
    int list = VmGetTop(state);
    // A "variables" field that is no table is ignored, not refused; entries in it are read from 0
    // up to the first nil.
    if (VmType(state, list) == VM_TTABLE) {
      for (int i = 0;; ++i) {
        VmRawGetI(state, list, i);
        int entry = VmGetTop(state);
        if (VmType(state, entry) == VM_TNIL) break;
        if (VmType(state, entry) != VM_TTABLE) return ERR_WRONGUSAGE;
        VmPushString(state, "name");
        VmGetTable(state, entry);
        if (VmType(state, -1) == VM_TNIL) return ERR_WRONGUSAGE;
        std::size_t nameLength = 0;
        const char* name = VmCheckFieldString(state, -1, &nameLength, "name");
        if (int err = CheckEvalVariableName({name, nameLength})) return err;
        // A missing value counts as 0, whereas a missing name above is an error.
        double value = GetTableFieldDouble(state, entry, "value").value_or(0);
        // The name stays alive in its table, which the options hold.
        variables.push_back({{name, nameLength}, value});
        // Drops the entry and its name, so that the next turn starts from the same stack height.
        VmSetTop(state, list);
      }
    }
  }
  double value = 0;
  if (int err = EvaluateExpression({text, n}, variables, &value)) return err;
  return PushNumber(state, value);
}

// Links the names scripts call to their handlers. The pair of null pointers marks the end, so new
// entries go above it.
const VmCommandEntry kCommands[] = {
    {"StrLen", CmdStrLen},
    {"ByteLen", CmdByteLen},
    {"EmptyStr", CmdEmptyStr},
    {"StripStr", CmdStripStr},
    {"TrimStr", CmdTrimStr},
    {"LeftStr", CmdLeftStr},
    {"RightStr", CmdRightStr},
    {"MidStr", CmdMidStr},
    {"UnleftStr", CmdUnleftStr},
    {"UnrightStr", CmdUnrightStr},
    {"UnmidStr", CmdUnmidStr},
    {"InsertStr", CmdInsertStr},
    {"AddStr", CmdAddStr},
    {"RepeatStr", CmdRepeatStr},
    {"ReverseStr", CmdReverseStr},
    {"LowerStr", CmdLowerStr},
    {"UpperStr", CmdUpperStr},
    {"CompareStr", CmdCompareStr},
    {"StartsWith", CmdStartsWith},
    {"EndsWith", CmdEndsWith},
    {"FindStr", CmdFindStr},
    {"CountStr", CmdCountStr},
    {"ReplaceStr", CmdReplaceStr},
    {"SplitStr", CmdSplitStr},
    {"StrToArray", CmdStrToArray},
    {"ArrayToStr", CmdArrayToStr},
    {"Chr", CmdChr},
    {"Asc", CmdAsc},
    {"ByteChr", CmdByteChr},
    {"ByteAsc", CmdByteAsc},
    {"CharWidth", CmdCharWidth},
    {"ByteOffset", CmdByteOffset},
    {"CharOffset", CmdCharOffset},
    {"ValidateStr", CmdValidateStr},
    {"ConvertStr", CmdConvertStr},
    {"Val", CmdVal},
    {"ToNumber", CmdToNumber},
    {"ToString", CmdToString},
    {"ToUserData", CmdToUserData},
    {"HexStr", CmdHexStr},
    {"BinStr", CmdBinStr},
    {"StrStr", CmdStrStr},
    {"PadNum", CmdPadNum},
    {"FormatStr", CmdFormatStr},
    {"Base64Str", CmdBase64Str},
    {"MD5Str", CmdMD5Str},
    {"CRC32Str", CmdCRC32Str},
    {"IsAlNum", CmdIsAlNum},
    {"IsAlpha", CmdIsAlpha},
    {"IsCntrl", CmdIsCntrl},
    {"IsDigit", CmdIsDigit},
    {"IsGraph", CmdIsGraph},
    {"IsLower", CmdIsLower},
    {"IsPrint", CmdIsPrint},
    {"IsPunct", CmdIsPunct},
    {"IsSpace", CmdIsSpace},
    {"IsUpper", CmdIsUpper},
    {"IsXDigit", CmdIsXDigit},
    {"PatternFindStr", CmdPatternFindStr},
    {"PatternFindStrShort", CmdPatternFindStrShort},
    {"PatternFindStrDirect", CmdPatternFindStrDirect},
    {"PatternReplaceStr", CmdPatternReplaceStr},
    {"Eval", CmdEval},
    {nullptr, nullptr},
};

}  // namespace

const LibraryModule kStringLibrary = {
    .name = LibraryName::kString,
    .open = nullptr,
    .freeAll = {},
    .commands = kCommands,
    .constants = nullptr,
    .kinds = {},
    .eventSources = {},
};

}  // namespace qz
