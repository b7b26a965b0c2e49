/*
 * Expands printf-like templates with arguments read from the VM stack, and builds a few fixed
 * number texts. FormatString copies literal text and has ParseSpec rebuild each directive in a
 * local buffer; the letter then decides whether the argument is quoted, copied whole or passed to
 * snprintf. The conversions rely on ParseSpec having gone first, because its limits on width and
 * precision are what keep the results within the fixed buffers.
 */
#include "libs/string/string_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"

namespace qz {

namespace {

// Enough for the longest number: "%.99f" of the largest double takes 309 digits, a point, 99
// decimals and perhaps a sign, 410 in all.
constexpr std::size_t kPieceSize = 512;
constexpr std::size_t kMaxSpecLength = 18;  // flags, width and precision
// With at most two width digits, padding cannot affect a string of 100 bytes or more, so it can be
// copied without snprintf.
constexpr std::size_t kWholeStringLength = 100;

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The directive behind a "%" at `p`: "%", flags, width, precision, and
// its letter in *letter. nullptr when it breaks the rules.
const char* ParseSpec(const char* p, const char* end, char* spec, char* letter, bool* hasPrecision) {
  std::size_t n = 0;
  spec[n++] = '%';
  auto put = [&](char c) {
    // n already counts the "%", so 18 further characters fit.
    if (n > kMaxSpecLength) return false;
    spec[n++] = c;
    return true;
  };
  while (p < end && IsFlag(*p)) {
    if (!put(*p++)) return nullptr;
  }
  for (int digits = 0; p < end && IsDigit(*p); ++digits) {
    // Fails on a third digit: "%99d" passes, "%100d" does not.
    if (digits == 2 || !put(*p++)) return nullptr;
  }
  *hasPrecision = false;
  if (p < end && *p == '.') {
    *hasPrecision = true;
    if (!put(*p++)) return nullptr;
    for (int digits = 0; p < end && IsDigit(*p); ++digits) {
      if (digits == 2 || !put(*p++)) return nullptr;
    }
  }
  // strchr also finds the terminator of its list, so a zero byte needs its own test.
  if (p >= end || std::strchr("cdioxXueEfgGqs", *p) == nullptr || *p == '\0') return nullptr;
  *letter = *p;
  spec[n++] = *p;
  spec[n] = '\0';
  return p + 1;
}

// Writes `length` bytes of a string argument in double quotes, escaping
// quotes, backslashes and line ends and writing zero bytes as "\000".
void AppendQuoted(const char* s, std::size_t length, std::string* out) {
  out->push_back('"');
  for (std::size_t i = 0; i < length; ++i) {
    char c = s[i];
    // A line end stays a real line end, with a backslash in front.
    if (c == '"' || c == '\\' || c == '\n') {
      out->push_back('\\');
      out->push_back(c);
    } else if (c == '\0') {
      out->append("\\000");
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

// snprintf returns the length it wanted to write, which may exceed the buffer, so the count is
// capped at what was stored. Negative results are errors and add nothing.
void AppendPiece(const char* piece, int written, std::string* out) {
  if (written <= 0) return;
  std::size_t n = static_cast<std::size_t>(written);
  out->append(piece, n < kPieceSize ? n : kPieceSize - 1);
}

}  // namespace

// `letter` must be the one that ends `spec`: it selects the argument type snprintf will read, and
// a mismatch is undefined behaviour.
std::string FormatNumberSpec(const char* spec, char letter, double value) {
  char piece[kPieceSize];
  int written = 0;
  switch (letter) {
    case 'c':
    case 'd':
    case 'i':
      written = std::snprintf(piece, sizeof piece, spec, static_cast<int>(VmNumberToSigned(value)));
      break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      written = std::snprintf(piece, sizeof piece, spec, static_cast<unsigned>(VmNumberToPattern(value)));
      break;
    default: written = std::snprintf(piece, sizeof piece, spec, value); break;
  }
  std::string out;
  // Appending by count keeps the zero byte that "%c" writes for 0.
  AppendPiece(piece, written, &out);
  return out;
}

// On ERR_WRONGUSAGE, *out keeps whatever was appended before the bad directive.
int FormatString(VmState* state, std::string_view format, int firstArg, std::string* out) {
  const char* p = format.data();
  const char* end = p + format.size();
  int arg = firstArg;
  while (p < end) {
    const char* percent = static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(end - p)));
    if (percent == nullptr) {
      out->append(p, static_cast<std::size_t>(end - p));
      break;
    }
    out->append(p, static_cast<std::size_t>(percent - p));
    p = percent + 1;
    if (p < end && *p == '%') {
      out->push_back('%');
      p++;
      continue;
    }
    // Holds "%", 18 characters, the letter and the terminator.
    char spec[kMaxSpecLength + 4];
    char letter = 0;
    bool hasPrecision = false;
    p = ParseSpec(p, end, spec, &letter, &hasPrecision);
    if (p == nullptr) return ERR_WRONGUSAGE;
    if (letter == 'q' || letter == 's') {
      std::size_t length = 0;
      const char* s = VmCheckString(state, arg++, &length);
      if (letter == 'q') {
        // Flags, width and precision are accepted for "%q" but have no effect.
        AppendQuoted(s, length, out);
      } else if (!hasPrecision && length >= kWholeStringLength) {
        out->append(s, length);
      } else {
        char piece[kPieceSize];
        // "%s" stops at the first zero byte, unlike the whole copy above.
        AppendPiece(piece, std::snprintf(piece, sizeof piece, spec, s), out);
      }
      continue;
    }
    out->append(FormatNumberSpec(spec, letter, VmCheckNumber(state, arg++)));
  }
  return 0;
}

std::string NumberWithDecimals(double n, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.14g", n);
  std::string s = text;
  std::size_t point = s.find('.');
  // Whole numbers come back unchanged; no zeros are added to reach `decimals`.
  if (point == std::string::npos) return s;
  std::size_t digitsEnd = point + 1;
  while (digitsEnd < s.size() && IsDigit(s[digitsEnd])) digitsEnd++;
  std::size_t keep;
  if (decimals == 0) {
    keep = point;
  } else if (decimals < 0) {
    keep = point + 1;
  } else {
    // 3.14159 with 2 decimals has its point at 1, so 4 characters stay: "3.14".
    keep = point + 1 + static_cast<std::size_t>(decimals);
    if (keep > digitsEnd) keep = digitsEnd;
  }
  // Whatever follows the digits (an exponent) stays.
  return s.substr(0, keep) + s.substr(digitsEnd);
}

std::string HexText(double n) {
  if (n > 4294967295.0) n = std::fmod(n, 4294967295.0) - 1;
  char text[16];
  std::snprintf(text, sizeof text, "$%X", static_cast<unsigned>(VmNumberToPattern(n)));
  return text;
}

// Leading zeros are kept: 5 with type 7 gives "00000101".
std::string BinaryText(std::uint32_t n, int type) {
  int bits = type == 1 ? 32 : type == 6 ? 16 : type == 7 ? 8 : 0;
  std::string s;
  for (int i = bits - 1; i >= 0; --i) s.push_back((n >> i) & 1 ? '1' : '0');
  return s;
}

}  // namespace qz
