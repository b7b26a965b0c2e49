// UTF-8 decoding, encoding, validation and character positions.
#include <cstring>

#include "platform/linux/text_encoding.h"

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
  if (TextMode.load(std::memory_order_relaxed) == kTextUtf8)
    return Utf8EncodeChar(buffer, character);
  buffer[0] = static_cast<char>(character & 0xFF);
  buffer[1] = 0;
  return 1;
}

int Utf8Validate(const char* text, size_t length, size_t* count) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  size_t chars = 0;
  int ok = 1;
  while (i < length) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      // ASCII runs are the common case: take them eight bytes at a time.
      if (i + 8 <= length) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if ((w & 0x8080808080808080ull) == 0) {
          i += 8;
          chars += 8;
          continue;
        }
      }
      ++i;
      ++chars;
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
    if ((c == 0xE0 && b1 < 0xA0) || (c == 0xED && b1 > 0x9F) ||
        (c == 0xF0 && b1 < 0x90) || (c == 0xF4 && b1 > 0x8F)) {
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
