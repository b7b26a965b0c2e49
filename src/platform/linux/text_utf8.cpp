// UTF-8 decoding, encoding, validation and character positions.
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/linux/text_encoding.h"
#include "platform/linux/text_internal.h"

namespace qz {

std::atomic<int> TextMode{kTextUtf8};

namespace {

inline bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Subtracted from the plain sum of a lead byte and n continuation bytes
// (value = (value << 6) + byte) to leave the code point.
constexpr uint32_t kSumOffset[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                    0x03C82080u, 0xFA082080u, 0x82082080u};

}  // namespace

int Utf8DecodeChar(const char* p, const char* end, uint32_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  const uint32_t c = s[0];
  if (c <= 0xBF) {
    *out = c;
    return 1;
  }
  if (c <= 0xDF) {
    if (s + 1 < e && IsCont(s[1])) {
      *out = ((c & 0x1F) << 6) | (s[1] & 0x3F);
      return 2;
    }
  } else if (c <= 0xEF) {
    if (s + 2 < e && IsCont(s[1]) && IsCont(s[2])) {
      *out = ((c & 0x0F) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3F);
      return 3;
    }
  } else {
    // 4 to 6 bytes: each set bit below the top two announces one more byte.
    uint32_t lead = c;
    uint32_t bits = 0;
    int count = 0;
    bool ok = true;
    while (lead & 0x40) {
      if (count == 5 || s + count + 1 >= e || !IsCont(s[count + 1])) {
        ok = false;
        break;
      }
      ++count;
      bits = (bits << 6) | (s[count] & 0x3F);
      lead <<= 1;
    }
    if (ok) {
      *out = bits | ((lead & 0x7F) << (5 * count));
      return count + 1;
    }
  }
  *out = c;
  return 1;
}

int Utf8DecodeBounded(const char* p, const char* end, uint32_t* out) {
  if (p >= end) {
    *out = 0;
    return 0;
  }
  return Utf8DecodeChar(p, end, out);
}

uint32_t Utf8NextChar(const char* text, size_t* index) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = *index;
  uint32_t value = s[i++];
  int n = 0;
  while (n < 5 && s[i] != 0 && IsCont(s[i])) {
    value = (value << 6) + s[i++];
    ++n;
  }
  *index = i;
  return value - kSumOffset[n];
}

int Utf8EncodeChar(char* buffer, uint32_t c) {
  auto* b = reinterpret_cast<unsigned char*>(buffer);
  int n;
  if (c < 0x80) {
    b[0] = static_cast<unsigned char>(c);
    n = 1;
  } else if (c < 0x800) {
    b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    n = 3;
  } else if (c < 0x110000) {
    b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    n = 4;
  } else {
    n = 0;
  }
  b[n] = 0;
  return n;
}

int EncodeCharStr(char* buffer, uint32_t character) {
  if (TextMode.load(std::memory_order_relaxed) == kTextUtf8) return Utf8EncodeChar(buffer, character);
  // A character Latin-1 cannot hold becomes "?", as in every conversion to
  // ISO-8859-1; its low byte would be another character.
  buffer[0] = character <= 0xFF ? static_cast<char>(character) : '?';
  buffer[1] = 0;
  return 1;
}

namespace {

// Scalar check from byte i (a character boundary) with `chars` characters
// already accepted.
int ValidateScalar(const unsigned char* s, size_t length, size_t i, size_t chars, size_t* count) {
  int ok = 1;
  while (i < length) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      // ASCII runs are the common case: take them 16 bytes at a time, then
      // byte by byte up to the first byte that is not ASCII.
      while (i + 16 <= length) {
        uint64_t w0;
        uint64_t w1;
        std::memcpy(&w0, s + i, 8);
        std::memcpy(&w1, s + i + 8, 8);
        if ((w0 | w1) & 0x8080808080808080ull) break;
        i += 16;
        chars += 16;
      }
      while (i < length && s[i] < 0x80) {
        ++i;
        ++chars;
      }
      continue;
    }
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      ok = 0;  // stray continuation byte, C0/C1, or a lead above F4
      break;
    }
    if (n > length - i - 1) {
      ok = 0;
      break;
    }
    const unsigned char b1 = s[i + 1];
    if ((c == 0xE0 && b1 < 0xA0) || (c == 0xED && b1 > 0x9F) || (c == 0xF0 && b1 < 0x90) ||
        (c == 0xF4 && b1 > 0x8F)) {
      ok = 0;
      break;
    }
    bool good = true;
    for (size_t k = 1; k <= n; ++k) {
      if (!IsCont(s[i + k])) {
        good = false;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (!good || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      ok = 0;
      break;
    }
    i += n + 1;
    ++chars;
  }
  if (count) *count = chars;
  return ok;
}

#if defined(__x86_64__)
// The error bits of one block: non-zero bytes mark forbidden byte pairs or
// missing or excess continuation bytes.
__attribute__((target("ssse3"), always_inline)) inline __m128i CheckBlock(__m128i in, __m128i prev,
                                                                          __m128i byte1_high,
                                                                          __m128i byte1_low,
                                                                          __m128i byte2_high) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(in, prev, 15);
  const __m128i special = _mm_and_si128(
      _mm_and_si128(_mm_shuffle_epi8(byte1_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                    _mm_shuffle_epi8(byte1_low, _mm_and_si128(prev1, nibble))),
      _mm_shuffle_epi8(byte2_high, _mm_and_si128(_mm_srli_epi16(in, 4), nibble)));
  // A lead of 3 (4) bytes two (three) bytes back requires a continuation.
  const __m128i prev2 = _mm_alignr_epi8(in, prev, 14);
  const __m128i prev3 = _mm_alignr_epi8(in, prev, 13);
  const __m128i must23 =
      _mm_and_si128(_mm_or_si128(_mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80))),
                                 _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)))),
                    _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must23, special);
}

// Checks 16 bytes per step by classifying each byte pair (the previous byte's
// high and low nibble, this byte's high nibble) with three table look-ups:
// a set bit common to all three names a forbidden pair; continuation bytes
// that a 3- or 4-byte lead two or three bytes back requires are checked
// apart. Returns the offset of the character boundary where the block check
// stopped (at an error or before the tail) and the characters before it.
__attribute__((target("ssse3"))) size_t ValidateBlocks(const unsigned char* s, size_t length,
                                                       size_t* chars_out) {
  constexpr uint8_t kTooShort = 1 << 0;      // lead followed by a non-continuation
  constexpr uint8_t kTooLong = 1 << 1;       // ASCII followed by a continuation
  constexpr uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
  constexpr uint8_t kTooLarge = 1 << 3;      // F4 90..BF, F5 and above
  constexpr uint8_t kSurrogate = 1 << 4;     // ED A0..BF
  constexpr uint8_t kOverlong2 = 1 << 5;     // C0, C1
  constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5 and above with 80..8F
  constexpr uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
  constexpr uint8_t kTwoConts = 1 << 7;      // continuation after continuation
  constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;
  const __m128i byte1_high = _mm_setr_epi8(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts,
      kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
      static_cast<char>(kTooShort | kTooLarge | kTooLarge1000 | kOverlong4));
  const __m128i byte1_low = _mm_setr_epi8(static_cast<char>(kCarry | kOverlong3 | kOverlong2 | kOverlong4),
                                          static_cast<char>(kCarry | kOverlong2), static_cast<char>(kCarry),
                                          static_cast<char>(kCarry), static_cast<char>(kCarry | kTooLarge),
                                          static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
                                          static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
                                          static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
                                          static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
                                          static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
                                          static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
                                          static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
                                          static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
                                          static_cast<char>(kCarry | kTooLarge | kTooLarge1000 | kSurrogate),
                                          static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
                                          static_cast<char>(kCarry | kTooLarge | kTooLarge1000));
  const __m128i byte2_high = _mm_setr_epi8(
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      static_cast<char>(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4),
      static_cast<char>(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge),
      static_cast<char>(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge),
      static_cast<char>(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge), kTooShort, kTooShort,
      kTooShort, kTooShort);
  const __m128i cont_limit = _mm_set1_epi8(static_cast<char>(0xC0));
  auto check = [&](__m128i in, __m128i prev) __attribute__((target("ssse3"))) {
    return CheckBlock(in, prev, byte1_high, byte1_low, byte2_high);
  };
  __m128i prev = _mm_setzero_si128();
  size_t chars = 0;
  size_t i = 0;
  // Groups of four blocks; a group with an error is left to the byte-wise
  // check as a whole.
  for (; i + 64 <= length; i += 64) {
    const auto* p = reinterpret_cast<const __m128i*>(s + i);
    const __m128i in0 = _mm_loadu_si128(p);
    const __m128i in1 = _mm_loadu_si128(p + 1);
    const __m128i in2 = _mm_loadu_si128(p + 2);
    const __m128i in3 = _mm_loadu_si128(p + 3);
    const __m128i error = _mm_or_si128(_mm_or_si128(check(in0, prev), check(in1, in0)),
                                       _mm_or_si128(check(in2, in1), check(in3, in2)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) != 0xFFFF) break;
    // Characters: the bytes that are not continuation bytes (0x80..0xBF,
    // signed below -64). Each lane counts down at most four times.
    __m128i conts = _mm_add_epi8(_mm_cmplt_epi8(in0, cont_limit), _mm_cmplt_epi8(in1, cont_limit));
    conts =
        _mm_add_epi8(conts, _mm_add_epi8(_mm_cmplt_epi8(in2, cont_limit), _mm_cmplt_epi8(in3, cont_limit)));
    const __m128i sums = _mm_sad_epu8(_mm_sub_epi8(_mm_setzero_si128(), conts), _mm_setzero_si128());
    chars += 64 - static_cast<size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    prev = in3;
  }
  // Hand back at the start of the character that holds the byte before i,
  // so that a sequence crossing the block border (or the faulty block) is
  // checked again byte by byte.
  if (i > 0) {
    size_t q = i - 1;
    for (int k = 0; k < 3 && q > 0 && IsCont(s[q]); ++k) --q;
    for (size_t k = q; k < i; ++k)
      if (!IsCont(s[k])) --chars;
    i = q;
  }
  *chars_out = chars;
  return i;
}

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

}  // namespace

int Utf8Validate(const char* text, size_t length, size_t* count) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
#if defined(__x86_64__)
  if (length >= 64 && HaveSsse3()) {
    size_t chars = 0;
    const size_t i = ValidateBlocks(s, length, &chars);
    return ValidateScalar(s, length, i, chars, count);
  }
#endif
  return ValidateScalar(s, length, 0, 0, count);
}

int Utf8IsValidStr(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    const unsigned char c = *s;
    if (c < 0x80) {
      if (c == 0) return 1;
      ++s;
      continue;
    }
    int n;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
    } else {
      return 0;
    }
    // The terminator is no continuation byte, so these reads stop at it.
    const unsigned char b1 = s[1];
    if (!IsCont(b1) || (c == 0xE0 && b1 < 0xA0) || (c == 0xED && b1 > 0x9F) || (c == 0xF0 && b1 < 0x90) ||
        (c == 0xF4 && b1 > 0x8F))
      return 0;
    if (n >= 2 && !IsCont(s[2])) return 0;
    if (n == 3 && !IsCont(s[3])) return 0;
    s += n + 1;
  }
}

size_t Utf8Length(const char* text, size_t length, int* invalid) {
  if (invalid) *invalid = 0;
  size_t count = 0;
  if (!Utf8Validate(text, length, &count)) {
    if (invalid) *invalid = 1;
    return 0;
  }
  return count;
}

size_t Utf8ValidateStr(const char* text, int* invalid) {
  return Utf8Length(text, std::strlen(text), invalid);
}

size_t Utf8CharOffset(const char* text, ptrdiff_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t off = 0;
  for (ptrdiff_t k = 0; k < n && s[off] != 0; ++k) {
    ++off;
    for (int j = 0; j < 3 && IsCont(s[off]); ++j) ++off;
  }
  return off;
}

size_t Utf8CharCount(const char* text, size_t bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t off = 0;
  size_t count = 0;
  while (off < bytes) {
    ++off;
    for (int j = 0; j < 3 && off < bytes && IsCont(s[off]); ++j) ++off;
    ++count;
  }
  return count;
}

size_t Utf8CountRange(const char* start, const char* end) {
  size_t count = 0;
  const char* p = start;
  while (p < end) {
    if (static_cast<unsigned char>(*p) >= 0xC0) {
      uint32_t cp;
      p += Utf8DecodeChar(p, end, &cp);
    } else {
      ++p;
    }
    ++count;
  }
  return count;
}

const char* Utf8SkipChar(const char* p, const char* end) {
  if (p >= end) return p;
  uint32_t cp;
  return p + Utf8DecodeChar(p, end, &cp);
}

const char* Utf8PrevChar(const char* start, const char* p) {
  if (p <= start) return start;
  const char* q = p - 1;
  while (q > start && IsCont(static_cast<unsigned char>(*q))) --q;
  return q;
}

}  // namespace qz
