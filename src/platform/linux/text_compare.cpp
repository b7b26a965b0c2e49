// Case-insensitive comparisons and the collating comparison of the text mode.
#include <cstring>

#include "platform/linux/text_encoding.h"
#include "platform/linux/text_internal.h"
#include "platform/linux/text_unicode_tables.h"

namespace qz {

namespace {

inline bool Utf8Mode() { return TextMode.load(std::memory_order_relaxed) == kTextUtf8; }

inline int Sign(long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Collation keys. Latin text (U+0000..U+024F) ranks below everything else;
// the keys of other code points start at kOtherKeys.
constexpr uint32_t kOtherKeys = 0x10000;

// Primary key: the base letter, upper-cased, by its case-blind rank. A
// letter whose base or upper case lies outside the Latin range (µ, ŉ, ȿ, ɀ)
// is ranked as itself. Other code points: case-folded code point.
struct PrimaryRanks {
  uint16_t rank[kCollateSize];
  PrimaryRanks() {
    for (uint32_t c = 0; c < kCollateSize; ++c) {
      uint32_t m = UcToUpper(kCollateBase[c]);
      if (m >= kCollateSize) m = c;
      rank[c] = kCollateRankBlind[m];
    }
  }
};

inline uint32_t PrimaryKey(uint32_t c) {
  static const PrimaryRanks ranks;
  if (c < kCollateSize) return ranks.rank[c];
  return kOtherKeys + UcFoldCase(c);
}

// Tie-break key: the exact weight of the character. Outside the Latin range,
// case-sensitively the folded code point then the case (folded form first,
// as lower case sorts first in Latin text); case-blind, the folded code point.
inline uint32_t ExactKey(uint32_t c, int case_sensitive) {
  if (c < kCollateSize) return case_sensitive ? kCollateRankCase[c] : kCollateRankBlind[c];
  const uint32_t f = UcFoldCase(c);
  if (!case_sensitive) return kOtherKeys + f;
  return 2 * (kOtherKeys + f) + (f != c ? 1 : 0);
}

// Lexicographic comparison of two well-formed texts by one key; the shorter
// of two texts with equal keys over its length is the smaller.
template <typename Key>
int CompareKeys(const char* a, const char* b, Key key) {
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca == 0 || cb == 0) return ca == 0 ? (cb == 0 ? 0 : -1) : 1;
    const uint32_t ka = key(Utf8NextChar(a, &i));
    const uint32_t kb = key(Utf8NextChar(b, &j));
    if (ka != kb) return ka < kb ? -1 : 1;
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

// An order over all byte strings, so that sorting and the interpreter's `<`
// stay consistent: well-formed text by primary keys over the whole length,
// then by exact keys (and, case-sensitively, by bytes); malformed text after
// all well-formed text, in byte order. Case-blind it is a strict weak order
// (texts that differ only by case are equal); case-sensitive a total order.
int Utf8CollateCompare(const char* a, const char* b, int case_sensitive) {
  if (a == b) return 0;
  const bool bad_a = !Utf8IsValidStr(a);
  const bool bad_b = !Utf8IsValidStr(b);
  if (bad_a || bad_b) {
    if (bad_a && bad_b) return Sign(std::strcmp(a, b));
    return bad_a ? 1 : -1;
  }
  // Characters of a common leading part weigh the same on every level.
  size_t same = 0;
  while (a[same] != 0 && a[same] == b[same]) ++same;
  while (same > 0 && (static_cast<unsigned char>(a[same]) & 0xC0) == 0x80) --same;
  a += same;
  b += same;
  const int primary = CompareKeys(a, b, PrimaryKey);
  if (primary != 0) return primary;
  if (!case_sensitive) return CompareKeys(a, b, [](uint32_t c) { return ExactKey(c, 0); });
  const int exact = CompareKeys(a, b, [](uint32_t c) { return ExactKey(c, 1); });
  if (exact != 0) return exact;
  // Case-sensitively only identical texts are equal (the interpreter's `<`
  // relies on it): the few characters of equal weight ("2" and U+01BB, or
  // Greek final and medial sigma in upper case) fall back to byte order.
  return Sign(std::strcmp(a, b));
}

int CompareStrings(const char* a, const char* b, int case_sensitive) {
  if (Utf8Mode()) return Utf8CollateCompare(a, b, case_sensitive);
  return case_sensitive ? std::strcmp(a, b) : Latin1CaseCmp(a, b);
}

// The collation ranks are constant data of the program (about 3.5 KB), so
// there is nothing to build on first use and nothing to free; kept for the
// shutdown sequence that calls it.
void FreeCollationTables() {}

}  // namespace qz
