// Character classes and case mapping: 8-bit tables for ISO-8859-1, Unicode
// range tables for UTF-8, and the wrappers that follow the text mode.
#include <array>
#include <cstring>

#include "platform/linux/text_encoding.h"
#include "platform/linux/text_unicode_tables.h"

namespace qz {

namespace {

// Separate bits, so one byte can hold several classes: 'A' has kPrint, kAlpha and kUpper, 1 + 2 +
// 8 = 11.
enum : uint8_t { kPrint = 1, kAlpha = 2, kLower = 4, kUpper = 8 };

struct Latin1Tables {
  std::array<uint8_t, 256> cls{};
  std::array<uint8_t, 256> lower{};
  std::array<uint8_t, 256> upper{};
};

constexpr Latin1Tables MakeLatin1Tables() {
  Latin1Tables t;
  // Ors the bit in for a to b inclusive, so overlapping ranges add classes instead of replacing
  // them.
  auto set = [&t](int a, int b, uint8_t bit) {
    for (int c = a; c <= b; ++c) t.cls[c] = static_cast<uint8_t>(t.cls[c] | bit);
  };
  set(0x21, 0x7E, kPrint);
  set(0xA1, 0xFF, kPrint);
  set(0x41, 0x5A, kAlpha);
  set(0x61, 0x7A, kAlpha);
  set(0xC0, 0xF6, kAlpha);
  set(0xF8, 0xFF, kAlpha);
  set(0x61, 0x7A, kLower);
  // These four codes get kLower but lie outside the kAlpha ranges, so IsLower8 accepts them and
  // IsAlpha8 does not. The case maps leave them unchanged.
  for (int c : {0xA8, 0xB5, 0xB8, 0xBD}) set(c, c, kLower);
  set(0xDF, 0xF6, kLower);
  set(0xF8, 0xFF, kLower);
  set(0x41, 0x5A, kUpper);
  for (int c : {0xA6, 0xB4, 0xBC, 0xBE}) set(c, c, kUpper);
  set(0xC0, 0xD6, kUpper);
  set(0xD8, 0xDE, kUpper);
  for (int c = 0; c < 256; ++c) {
    t.lower[c] = static_cast<uint8_t>(c);
    t.upper[c] = static_cast<uint8_t>(c);
  }
  // Only letters with a partner inside ISO-8859-1 change: Þ/þ, ß and ÿ stay.
  for (int c = 0x41; c <= 0x5A; ++c) t.lower[c] = static_cast<uint8_t>(c + 0x20);
  // 0xC4 becomes 0xE4. The ranges step over 0xD7, the multiplication sign, because adding 0x20
  // would turn it into 0xF7, the division sign.
  for (int c = 0xC0; c <= 0xD6; ++c) t.lower[c] = static_cast<uint8_t>(c + 0x20);
  for (int c = 0xD8; c <= 0xDD; ++c) t.lower[c] = static_cast<uint8_t>(c + 0x20);
  for (int c = 0x61; c <= 0x7A; ++c) t.upper[c] = static_cast<uint8_t>(c - 0x20);
  for (int c = 0xE0; c <= 0xF6; ++c) t.upper[c] = static_cast<uint8_t>(c - 0x20);
  for (int c = 0xF8; c <= 0xFD; ++c) t.upper[c] = static_cast<uint8_t>(c - 0x20);
  return t;
}

// Built at compile time, so the tables are ready before any static initialiser runs and need no
// lock.
constexpr Latin1Tables kLatin1 = MakeLatin1Tables();

inline bool Utf8Mode() { return TextMode.load(std::memory_order_relaxed) == kTextUtf8; }

// Replaces each character by its mapping where the mapping encodes to the
// same number of bytes; the text never changes its length. Malformed bytes
// decode as themselves (one byte) and so never match a one-byte mapping
// other than their own.
template <uint32_t (*Map)(uint32_t), int (*Map8)(int)>
char* MapStr(char* text) {
  if (Utf8Mode()) {
    char* p = text;
    // Stays valid through the loop because replacements keep the byte length.
    const char* end = text + std::strlen(text);
    while (p < end) {
      const auto b = static_cast<unsigned char>(*p);
      // The maps keep ASCII within ASCII, so one byte is replaced by one byte without decoding.
      if (b < 0x80) {
        *p = static_cast<char>(Map(b));
        ++p;
        continue;
      }
      uint32_t cp;
      const int len = Utf8DecodeChar(p, end, &cp);
      const uint32_t m = Map(cp);
      if (m != cp) {
        char buf[8];
        // A two-byte character whose mapping takes three bytes stays as it was; writing it would
        // overrun the next character.
        if (Utf8EncodeChar(buf, m) == len) std::memcpy(p, buf, len);
      }
      p += len;
    }
  } else {
    for (auto* p = reinterpret_cast<unsigned char*>(text); *p; ++p) *p = static_cast<unsigned char>(Map8(*p));
  }
  return text;
}

}  // namespace

// The mask makes a negative char a valid index: -23 becomes 0xE9. It would also turn 0x141 into
// 0x41, which is why the wrappers for code points test for 0xFF first.
int IsGraph8(int c) { return (kLatin1.cls[c & 0xFF] & kPrint) ? 1 : 0; }
int IsAlpha8(int c) { return (kLatin1.cls[c & 0xFF] & kAlpha) ? 1 : 0; }
int IsAlnum8(int c) {
  const int b = c & 0xFF;
  return (b >= '0' && b <= '9') || (kLatin1.cls[b] & kAlpha) ? 1 : 0;
}
int IsLower8(int c) { return (kLatin1.cls[c & 0xFF] & kLower) ? 1 : 0; }
int IsUpper8(int c) { return (kLatin1.cls[c & 0xFF] & kUpper) ? 1 : 0; }
int ToLower8(int c) { return kLatin1.lower[c & 0xFF]; }
int ToUpper8(int c) { return kLatin1.upper[c & 0xFF]; }

// Binary search over [lo, hi), so the rows must be sorted and must not overlap. Within a row, step
// picks the members: first 0x100 with step 2 holds 0x102 but not 0x101. Step 0 means first alone,
// and is tested apart to avoid a remainder by zero.
int UcRangeHas(const UcRange* table, size_t rows, uint32_t c) {
  size_t lo = 0;
  size_t hi = rows;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const UcRange& r = table[mid];
    if (r.last < c) {
      lo = mid + 1;
    } else if (r.first <= c) {
      if (r.step == 0) return c == r.first ? 1 : 0;
      return (c - r.first) % r.step == 0 ? 1 : 0;
    } else {
      hi = mid;
    }
  }
  return 0;
}

// Searches like UcRangeHas and adds the row's delta on a hit; 0x100 with delta 1 gives 0x101. A
// code in no row, or between the steps of one, comes back unchanged.
uint32_t UcRangeMap(const UcMapRange* table, size_t rows, uint32_t c) {
  size_t lo = 0;
  size_t hi = rows;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const UcMapRange& r = table[mid];
    if (r.last < c) {
      lo = mid + 1;
    } else if (r.first <= c) {
      const bool hit = r.step == 0 ? c == r.first : (c - r.first) % r.step == 0;
      // Widened to signed 64 bits so that a negative delta subtracts correctly from the unsigned
      // code.
      return hit ? static_cast<uint32_t>(static_cast<int64_t>(c) + r.delta) : c;
    } else {
      hi = mid;
    }
  }
  return c;
}

int UcIsAlpha(uint32_t c) { return UcRangeHas(kUcLetter, kUcLetterRows, c); }
int UcIsLower(uint32_t c) { return UcRangeHas(kUcLower, kUcLowerRows, c); }
int UcIsUpper(uint32_t c) { return UcRangeHas(kUcUpper, kUcUpperRows, c); }
int UcIsControl(uint32_t c) { return UcRangeHas(kUcControl, kUcControlRows, c); }
int UcIsDigit(uint32_t c) { return UcRangeHas(kUcDigit, kUcDigitRows, c); }
int UcIsXDigit(uint32_t c) { return UcRangeHas(kUcHexDigit, kUcHexDigitRows, c); }
int UcIsPunct(uint32_t c) { return UcRangeHas(kUcPunct, kUcPunctRows, c); }
int UcIsSpace(uint32_t c) { return UcRangeHas(kUcSpace, kUcSpaceRows, c); }
int UcIsGraph(uint32_t c) {
  // Tested first, so white space is refused even if the printable table covers it.
  if (UcIsSpace(c)) return 0;
  return UcRangeHas(kUcPrintable, kUcPrintableRows, c) || UcRangeHas(kUcCombining, kUcCombiningRows, c) ? 1
                                                                                                        : 0;
}
// Lets the plain space back in; other characters that UcIsSpace accepts stay unprintable.
int UcIsPrint(uint32_t c) { return c == 0x20 || UcIsGraph(c) ? 1 : 0; }
int UcIsAlnum(uint32_t c) { return UcIsAlpha(c) || UcRangeHas(kUcNumber, kUcNumberRows, c) ? 1 : 0; }

uint32_t UcToLower(uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  return UcRangeMap(kUcLowerMap, kUcLowerMapRows, c);
}
uint32_t UcToUpper(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  return UcRangeMap(kUcUpperMap, kUcUpperMapRows, c);
}
// Matches UcToLower below 0x80 but uses its own table above, so the two are not interchangeable
// there.
uint32_t UcFoldCase(uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  return UcRangeMap(kUcFoldMap, kUcFoldMapRows, c);
}

// In UTF-8 mode the Unicode tables decide. Otherwise a code above 0xFF belongs to no class, as the
// 8-bit test would look only at its low byte.
int IsGraphChar(uint32_t c) {
  if (Utf8Mode()) return UcIsGraph(c);
  return c <= 0xFF ? IsGraph8(static_cast<int>(c)) : 0;
}
int IsAlphaChar(uint32_t c) {
  if (Utf8Mode()) return UcIsAlpha(c);
  return c <= 0xFF ? IsAlpha8(static_cast<int>(c)) : 0;
}
int IsAlnumChar(uint32_t c) {
  if (Utf8Mode()) return UcIsAlnum(c);
  return c <= 0xFF ? IsAlnum8(static_cast<int>(c)) : 0;
}
uint32_t ToLowerChar(uint32_t c) {
  if (Utf8Mode()) return UcToLower(c);
  // Codes above 0xFF come back whole; through the 8-bit table 0x141 would be taken for 'A' and
  // returned as 'a'.
  return c <= 0xFF ? static_cast<uint32_t>(ToLower8(static_cast<int>(c))) : c;
}
uint32_t ToUpperChar(uint32_t c) {
  if (Utf8Mode()) return UcToUpper(c);
  return c <= 0xFF ? static_cast<uint32_t>(ToUpper8(static_cast<int>(c))) : c;
}

// Changes the text in place and returns the same pointer, so it must be writable and
// zero-terminated. Both template arguments have to map in the same direction, since the text mode
// picks between them.
char* ToLowerStr(char* text) { return MapStr<UcToLower, ToLower8>(text); }
char* ToUpperStr(char* text) { return MapStr<UcToUpper, ToUpper8>(text); }

}  // namespace qz
