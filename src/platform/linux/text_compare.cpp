// Case-insensitive comparisons and the collating comparison of the text mode.
#include <cstring>

#include "platform/linux/text_encoding.h"
#include "platform/linux/text_internal.h"
#include "platform/linux/text_unicode_tables.h"

namespace qz {

namespace {

inline bool Utf8Mode() { return TextMode.load(std::memory_order_relaxed) == kTextUtf8; }

inline int Sign(long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The letter a character collates as away from the last compared position:
// its base letter, upper-cased. A base or upper case outside the Latin range
// (µ, ŉ, ȿ, ɀ) would leave the weight tables, so such a letter stands for
// itself.
struct BaseLetters {
  uint16_t letter[kCollateSize];
  BaseLetters() {
    for (uint32_t c = 0; c < kCollateSize; ++c) {
      const uint32_t m = UcToUpper(kCollateBase[c]);
      letter[c] = static_cast<uint16_t>(m < kCollateSize ? m : c);
    }
  }
};

inline uint32_t BaseLetter(uint32_t c) {
  static const BaseLetters table;
  return table.letter[c];
}

// The rest of two texts by code point (case-folded when case-blind); the
// shorter of two texts equal over its length is the smaller.
int CompareCodePoints(const char* a, const char* b, int case_sensitive) {
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    if (a[i] == 0 || b[j] == 0) return a[i] == 0 ? (b[j] == 0 ? 0 : -1) : 1;
    uint32_t ca = Utf8NextChar(a, &i);
    uint32_t cb = Utf8NextChar(b, &j);
    if (!case_sensitive) {
      ca = UcFoldCase(ca);
      cb = UcFoldCase(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
}

}  // namespace

int Latin1CaseCmp(const char* a, const char* b) {
  if (a == b) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(a);
  const auto* t = reinterpret_cast<const unsigned char*>(b);
  for (;; ++s, ++t) {
    const int x = ToUpper8(*s);
    const int y = ToUpper8(*t);
    if (x != y || *s == 0) return x - y;
  }
}

int Latin1NCaseCmp(const char* a, const char* b, size_t n) {
  if (a == b) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(a);
  const auto* t = reinterpret_cast<const unsigned char*>(b);
  for (size_t k = 0; k < n; ++k) {
    const int x = ToUpper8(s[k]);
    const int y = ToUpper8(t[k]);
    if (x != y || s[k] == 0) return x - y;
  }
  return 0;
}

int Utf8FoldCompare(const char* a, const char* b, const char* end_a, const char* end_b) {
  if (a >= end_a && b >= end_b) return 0;
  for (;;) {
    if (a >= end_a) return b >= end_b ? 0 : -1;
    if (b >= end_b) return 1;
    uint32_t ca;
    uint32_t cb;
    const auto ba = static_cast<unsigned char>(*a);
    const auto bb = static_cast<unsigned char>(*b);
    if ((ba | bb) < 0x80) {
      ca = ba;
      cb = bb;
      ++a;
      ++b;
    } else {
      a += Utf8DecodeChar(a, end_a, &ca);
      b += Utf8DecodeChar(b, end_b, &cb);
    }
    ca = UcFoldCase(ca);
    cb = UcFoldCase(cb);
    if (ca != cb) return ca > cb ? 1 : -1;
  }
}

int StrCollateCompare(const char* a, const char* b) {
  if (a == b) return 0;
  return Utf8FoldCompare(a, b, a + std::strlen(a), b + std::strlen(b));
}

int StrCollateCompareN(const char* a, const char* b, size_t n) {
  if (a == b) return 0;
  return Utf8FoldCompare(a, b, a + strnlen(a, n), b + strnlen(b, n));
}

int MemCollateCompare(const char* a, const char* b, size_t n) { return Utf8FoldCompare(a, b, a + n, b + n); }

int StrCaseCmp(const char* a, const char* b) {
  return Utf8Mode() ? StrCollateCompare(a, b) : Latin1CaseCmp(a, b);
}

int StrNCaseCmp(const char* a, const char* b, size_t n) {
  return Utf8Mode() ? StrCollateCompareN(a, b, n) : Latin1NCaseCmp(a, b, n);
}

// Position by position over the characters both texts have: every position
// but the last of them compares base letters, the last one the characters
// themselves, each by the weight table of the case flag; when all are equal
// the shorter text is the smaller. Latin text only: from the first position
// that holds a code point above U+024F the rest compares by code point.
// Malformed text compares by bytes.
int Utf8CollateCompare(const char* a, const char* b, int case_sensitive) {
  if (a == b) return 0;
  int bad_a = 0;
  int bad_b = 0;
  const size_t count_a = Utf8ValidateStr(a, &bad_a);
  const size_t count_b = Utf8ValidateStr(b, &bad_b);
  if (bad_a || bad_b) return Sign(std::strcmp(a, b));
  const uint16_t* weight = case_sensitive ? kCollateRankCase : kCollateRankBlind;
  const size_t k = count_a < count_b ? count_a : count_b;
  size_t i = 0;
  size_t j = 0;
  for (size_t pos = 0; pos < k; ++pos) {
    const size_t at_a = i;
    const size_t at_b = j;
    uint32_t ca = Utf8NextChar(a, &i);
    uint32_t cb = Utf8NextChar(b, &j);
    if (ca >= kCollateSize || cb >= kCollateSize)
      return CompareCodePoints(a + at_a, b + at_b, case_sensitive);
    if (pos + 1 < k) {
      ca = BaseLetter(ca);
      cb = BaseLetter(cb);
    }
    if (weight[ca] != weight[cb]) return weight[ca] < weight[cb] ? -1 : 1;
  }
  return count_a < count_b ? -1 : (count_a > count_b ? 1 : 0);
}

int CompareStrings(const char* a, const char* b, int case_sensitive) {
  if (Utf8Mode()) return Utf8CollateCompare(a, b, case_sensitive);
  return case_sensitive ? std::strcmp(a, b) : Latin1CaseCmp(a, b);
}

// The collation weights are constant data of the program (about 3.5 KB), so
// there is nothing to build on first use and nothing to free; kept for the
// shutdown sequence that calls it.
void FreeCollationTables() {}

}  // namespace qz
