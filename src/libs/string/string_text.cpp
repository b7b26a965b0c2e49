/*
 * Text routines that take a byte string with a length and a utf8 flag choosing between one byte
 * per character and UTF-8 decoding. MapCase, SameText and FindPlain step through the text with
 * NextChar and pass each code to the case functions, while AppendCode turns codes back into bytes.
 * CompareText instead goes through zero-terminated copies. The class tests use a table filled at
 * start-up for single bytes, and the Unicode predicates from code 0x80 up in UTF-8 mode.
 */
#include "libs/string/string_text.h"

#include <string.h>

#include <cstring>

#include "libs/string/string_args.h"
#include "libs/string/string_classes.h"
#include "platform/linux/text_encoding.h"

namespace qz {

std::uint32_t LowerCode(std::uint32_t c, bool utf8) {
  return utf8 ? UcToLower(c) : static_cast<std::uint32_t>(ToLower8(static_cast<int>(c)));
}

// Without UTF-8 the code is cut to its low byte and the call cannot fail. With UTF-8 an encoder
// result of 0 leaves the output untouched, so the caller decides what stands in for the character.
bool AppendCode(std::string* out, std::uint32_t code, bool utf8) {
  if (!utf8) {
    out->push_back(static_cast<char>(code & 0xFF));
    return true;
  }
  char buffer[5];
  int n = Utf8EncodeChar(buffer, code);
  if (n == 0) return false;
  out->append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string MapCase(std::string_view text, bool upper, bool utf8) {
  std::string out;
  // The reservation is only a first guess: in UTF-8 a mapped character can take more or fewer
  // bytes than its source.
  out.reserve(text.size());
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    std::uint32_t c;
    p = NextChar(p, end, &c, utf8);
    std::uint32_t mapped = utf8 ? (upper ? UcToUpper(c) : UcToLower(c))
                                : static_cast<std::uint32_t>(upper ? ToUpper8(static_cast<int>(c))
                                                                   : ToLower8(static_cast<int>(c)));
    if (!AppendCode(&out, mapped, utf8)) out.push_back('\0');
  }
  return out;
}

int CompareText(std::string_view a, std::string_view b, bool caseSensitive, bool utf8) {
  // The comparisons read zero-terminated texts: a zero byte ends the text.
  std::string ta(a);
  // The copies supply the terminator a string_view may lack. They also make "a\0b" and "a\0c"
  // compare as equal here, while the case-sensitive SameText compares whole lengths and tells them
  // apart.
  std::string tb(b);
  if (utf8) return Utf8CollateCompare(ta.c_str(), tb.c_str(), caseSensitive ? 1 : 0);
  return caseSensitive ? std::strcmp(ta.c_str(), tb.c_str()) : Latin1CaseCmp(ta.c_str(), tb.c_str());
}

// Without case sensitivity there is no early test of the sizes, because in UTF-8 two characters
// with the same lower case may differ in byte length.
bool SameText(std::string_view a, std::string_view b, bool caseSensitive, bool utf8) {
  if (caseSensitive) return a == b;
  const char* pa = a.data();
  const char* ea = pa + a.size();
  const char* pb = b.data();
  const char* eb = pb + b.size();
  while (pa < ea && pb < eb) {
    std::uint32_t ca, cb;
    pa = NextChar(pa, ea, &ca, utf8);
    pb = NextChar(pb, eb, &cb, utf8);
    if (LowerCode(ca, utf8) != LowerCode(cb, utf8)) return false;
  }
  // Both texts must be used up: "ab" against "abc" leaves the loop after two equal characters with
  // one byte left in the second, so the answer is false. Two empty texts are equal.
  return pa == ea && pb == eb;
}

PlainMatch FindPlain(std::string_view haystack, std::string_view needle, std::size_t from, bool caseSensitive,
                     bool utf8) {
  PlainMatch m;
  // An empty needle is never found. A start equal to the size is allowed and finds nothing, while
  // a larger one would make the subtraction below wrap around.
  if (needle.empty() || from > haystack.size()) return m;
  if (caseSensitive) {
    const void* hit = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    if (hit == nullptr) return m;
    // The offset counts from the start of the haystack, not from the search start: "bc" in
    // "abcabc" from 2 gives 4.
    return {true, static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data()), needle.size()};
  }
  const char* hEnd = haystack.data() + haystack.size();
  const char* nEnd = needle.data() + needle.size();
  std::uint32_t first;
  const char* nRest = NextChar(needle.data(), nEnd, &first, utf8);
  first = LowerCode(first, utf8);
  auto restLength = static_cast<std::size_t>(nEnd - nRest);
  for (const char* p = haystack.data() + from; p < hEnd;) {
    std::uint32_t c;
    const char* next = NextChar(p, hEnd, &c, utf8);
    // The length test comes before the comparison because next + restLength must stay inside the
    // haystack. For "abc" in "xAbC" without UTF-8, A at offset 1 matches, two bytes remain for a
    // rest of two, and the result is offset 1, length 3.
    if (LowerCode(c, utf8) == first && static_cast<std::size_t>(hEnd - next) >= restLength) {
      bool rest = utf8 ? Utf8FoldCompare(next, nRest, next + restLength, nEnd) == 0
                       : SameText({next, restLength}, {nRest, restLength}, false, false);
      if (rest)
        return {true, static_cast<std::size_t>(p - haystack.data()),
                static_cast<std::size_t>(next - p) + restLength};
    }
    p = next;
  }
  return m;
}

// The result is a view into the caller's bytes, so it lasts no longer than they do. Text made up
// of white space alone comes back empty.
std::string_view StripSpace(std::string_view text) {
  while (!text.empty() && CLocaleClass(text.front(), kFlagSpace)) text.remove_prefix(1);
  while (!text.empty() && CLocaleClass(text.back(), kFlagSpace)) text.remove_suffix(1);
  return text;
}

bool ConvertEncoding(std::string_view text, int from, int to, std::string* out) {
  if (from == to) {
    out->assign(text);
    return true;
  }
  if (from == kTextLatin1 && to == kTextUtf8) {
    // The cast keeps bytes from 0x80 up from turning into huge codes where char is signed: 0xE9 is
    // encoded as 0xC3 0xA9.
    for (char c : text) AppendCode(out, static_cast<unsigned char>(c), true);
    return true;
  }
  if (from == kTextUtf8 && to == kTextLatin1) {
    if (!Utf8Validate(text.data(), text.size(), nullptr)) return false;
    // ISO-8859-1 never needs more bytes than the UTF-8 source, so this size is enough and resize
    // cuts it to the converted length. The text must not be a view into the output, which is
    // overwritten here before the conversion reads it.
    out->assign(text.size() + 1, '\0');
    out->resize(Utf8ToLatin1N(text.data(), out->data(), text.size()));
    return true;
  }
  return false;
}

double ParseInBase(std::string_view text, int base) {
  double value = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    // Other characters get 99, above any base up to 36, so the one test below stops at them and at
    // digits too large for the base. "ff " in base 16 gives 15, then 15 * 16 + 15 = 255, and the
    // space is accepted; "12x" in base 10 stops at x and gives 0.
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'z' ? c - 'a' + 10
                : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                       : 99;
    if (digit >= base) break;
    value = value * base + digit;
  }
  if (i == 0) return 0;
  for (; i < text.size(); ++i) {
    if (!CLocaleClass(text[i], kFlagSpace)) return 0;
  }
  return value;
}

namespace {

// Counts the classes from the last enumerator, so kXDigit must stay last in CharClass or the table
// gets too few columns.
constexpr int kClassCount = static_cast<int>(CharClass::kXDigit) + 1;

// The class tests of one byte in ISO-8859-1 mode, one answer per class.
int ClassifyLatin1(int b, CharClass which) {
  switch (which) {
    case CharClass::kAlnum: return IsAlnum8(b) ? 1 : 0;
    case CharClass::kAlpha: return IsAlpha8(b) ? 1 : 0;
    case CharClass::kControl: return CLocaleClass(b, kFlagControl);
    case CharClass::kDigit: return CLocaleClass(b, kFlagDigit);
    case CharClass::kGraph: return IsGraph8(b) ? 1 : 0;
    case CharClass::kLower: return IsLower8(b) ? 1 : 0;
    case CharClass::kPrint: return b == ' ' || IsGraph8(b) ? 1 : 0;
    case CharClass::kPunct: return CLocaleClass(b, kFlagPunct);
    case CharClass::kSpace: return CLocaleClass(b, kFlagSpace);
    case CharClass::kUpper: return IsUpper8(b) ? 1 : 0;
    case CharClass::kXDigit: return CLocaleClass(b, kFlagXDigit);
  }
  return 0;
}

// The answers for every byte, worked out once: matching tests one class
// per character and must not call into the C library each time.
struct Latin1Classes {
  // Sixteen bits per answer: a flag value from CLocaleClass has to fit, or a true answer could be
  // stored as 0.
  std::uint16_t answer[256][kClassCount];
  Latin1Classes() {
    for (int b = 0; b < 256; ++b) {
      for (int k = 0; k < kClassCount; ++k)
        answer[b][k] = static_cast<std::uint16_t>(ClassifyLatin1(b, static_cast<CharClass>(k)));
    }
  }
};

// Filled during static initialisation, so initialisers in other source files cannot count on it
// being ready.
const Latin1Classes g_latin1Classes;

const Latin1Classes& Latin1Table() { return g_latin1Classes; }

}  // namespace

int ClassifyUnicode(std::uint32_t c, CharClass which) {
  switch (which) {
    case CharClass::kAlnum: return UcIsAlnum(c) ? 1 : 0;
    case CharClass::kAlpha: return UcIsAlpha(c) ? 1 : 0;
    case CharClass::kControl: return UcIsControl(c) ? 1 : 0;
    case CharClass::kDigit: return UcIsDigit(c) ? 1 : 0;
    case CharClass::kGraph: return UcIsGraph(c) ? 1 : 0;
    case CharClass::kLower: return UcIsLower(c) ? 1 : 0;
    case CharClass::kPrint: return UcIsPrint(c) ? 1 : 0;
    case CharClass::kPunct: return UcIsPunct(c) ? 1 : 0;
    case CharClass::kSpace: return UcIsSpace(c) ? 1 : 0;
    case CharClass::kUpper: return UcIsUpper(c) ? 1 : 0;
    case CharClass::kXDigit: return UcIsXDigit(c) ? 1 : 0;
  }
  return 0;
}

// The class is used as a column index without a check, so it must be a CharClass enumerator.
// Without UTF-8 the mask keeps the row below 256 and the stored value is returned as it is; in
// UTF-8 mode the ASCII answers are reduced to 0 or 1 to agree with ClassifyUnicode.
int ClassifyChar(std::uint32_t c, CharClass which, bool utf8) {
  const auto k = static_cast<int>(which);
  if (!utf8) return Latin1Table().answer[c & 0xFF][k];
  // ASCII has the same classes in both tables (a test holds them equal).
  if (c < 0x80) return Latin1Table().answer[c][k] != 0 ? 1 : 0;
  return ClassifyUnicode(c, which);
}

}  // namespace qz
