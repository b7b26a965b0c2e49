// Text operations of the string commands over byte strings with a length:
// case mapping, case-aware comparison and plain search, code points as
// text, white space, encoding conversion, numbers in a base and the class
// tests of the Is... commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

// Every character through the text-mode case mapping. In UTF-8 mode a
// mapped code point that cannot be encoded becomes one zero byte.
std::string MapCase(std::string_view text, bool upper, bool utf8);
// The character's lower-case code.
std::uint32_t LowerCode(std::uint32_t c, bool utf8);

// Appends one code point (UTF-8) or its low byte; false when UTF-8 cannot
// encode it.
bool AppendCode(std::string* out, std::uint32_t code, bool utf8);

// The collating comparison: negative, 0 or positive.
int CompareText(std::string_view a, std::string_view b, bool caseSensitive, bool utf8);
// Whether two texts are equal, character by character lower-cased when not
// case-sensitive.
bool SameText(std::string_view a, std::string_view b, bool caseSensitive, bool utf8);

// The first occurrence of `needle` in `haystack` at or after byte `from`.
// Case-insensitively in UTF-8 mode the first character compares lower-cased
// and the rest by case folding, so the match may differ in byte length from
// the needle.
struct PlainMatch {
  bool found = false;
  std::size_t at = 0;
  std::size_t length = 0;
};
PlainMatch FindPlain(std::string_view haystack, std::string_view needle, std::size_t from, bool caseSensitive,
                     bool utf8);

// The text without leading and trailing white space (the C locale's).
std::string_view StripSpace(std::string_view text);

// Between ISO-8859-1 (0) and UTF-8 (1); equal encodings copy. False for any
// other pair or for malformed UTF-8.
bool ConvertEncoding(std::string_view text, int from, int to, std::string* out);

// The unsigned integer in `base` (2..36): digits, then only white space;
// 0 when there are no digits or anything else is left over.
double ParseInBase(std::string_view text, int base);

enum class CharClass {
  kAlnum,
  kAlpha,
  kControl,
  kDigit,
  kGraph,
  kLower,
  kPrint,
  kPunct,
  kSpace,
  kUpper,
  kXDigit
};
// 0 when the test fails; when it holds 1, or the C locale's flag value for
// the control, digit, punctuation, space and hex-digit tests in
// ISO-8859-1 mode.
int ClassifyChar(std::uint32_t c, CharClass which, bool utf8);
// The Unicode tables' answer alone (0 or 1), whatever the code point.
int ClassifyUnicode(std::uint32_t c, CharClass which);

}  // namespace qz
