// Conversion between ISO-8859-1 and UTF-8.
#include <cstdlib>
#include <cstring>

#include "platform/linux/text_encoding.h"

namespace qz {

size_t Latin1ToUtf8(const char* source, char* destination) {
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  auto* d = reinterpret_cast<unsigned char*>(destination);
  size_t o = 0;
  for (; *s; ++s) {
    const unsigned char b = *s;
    if (b < 0x80) {
      d[o++] = b;
    } else if (b < 0xC0) {
      // Bytes 0x80 to 0xBF already have the bit form of a continuation byte, so they follow the
      // lead 0xC2 unchanged.
      d[o++] = 0xC2;
      d[o++] = b;
    } else {
      d[o++] = 0xC3;
      // 0xE9 becomes 0xC3 0xA9: the lead carries the upper bits, and subtracting 0x40 turns
      // 0xC0..0xFF into 0x80..0xBF.
      d[o++] = static_cast<unsigned char>(b - 0x40);
    }
  }
  d[o] = 0;
  return o;
}

char* Latin1ToUtf8Dup(const char* source) {
  if (!source) return nullptr;
  size_t size = 1;
  // Must split at 0x80 exactly as Latin1ToUtf8 does, or the block would not fit its output.
  for (const auto* s = reinterpret_cast<const unsigned char*>(source); *s; ++s) size += *s >= 0x80 ? 2 : 1;
  char* out = static_cast<char*>(std::malloc(size));
  if (!out) return nullptr;
  Latin1ToUtf8(source, out);
  return out;
}

size_t Utf8ToLatin1Track(const char* source, char* destination, size_t length, size_t* tracked) {
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  auto* d = reinterpret_cast<unsigned char*>(destination);
  const bool track = tracked != nullptr;
  bool moved = false;
  size_t i = 0;
  size_t o = 0;
  while (i < length) {
    // Runs only at character starts, so an offset inside a character moves to the next one: with
    // C3 A9 21, offsets 1 and 2 both become 1. Once replaced, the value is a destination offset,
    // and `moved` keeps it from being compared with i again.
    if (track && !moved && *tracked <= i) {
      *tracked = o;
      moved = true;
    }
    const unsigned char b = s[i];
    if (b < 0x80) {
      d[o++] = b;
      ++i;
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < length && (s[i + 1] & 0xC0) == 0x80) {
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      d[o++] = static_cast<unsigned char>(((b & 0x03) << 6) | (s[i + 1] & 0x3F));
      i += 2;
    } else {
      // Any other sequence, well-formed or not, is one character that
      // ISO-8859-1 cannot hold: the lead byte and the continuation bytes
      // behind it (never past `length`).
      ++i;
      for (int n = 0; n < 5 && i < length && (s[i] & 0xC0) == 0x80; ++n) ++i;
      d[o++] = '?';
    }
  }
  // Catches an offset at the end or inside the last character; one beyond `length` stays
  // unchanged.
  if (track && !moved && *tracked <= length) *tracked = o;
  d[o] = 0;
  return o;
}

size_t Utf8ToLatin1N(const char* source, char* destination, size_t length) {
  return Utf8ToLatin1Track(source, destination, length, nullptr);
}

size_t Utf8ToLatin1(const char* source, char* destination) {
  return Utf8ToLatin1Track(source, destination, std::strlen(source), nullptr);
}

char* Utf8ToLatin1Dup(const char* source) {
  if (!source) return nullptr;
  const size_t length = std::strlen(source);
  // Each step reads at least one byte and writes exactly one, so the result never outgrows the
  // source.
  char* out = static_cast<char*>(std::malloc(length + 1));
  if (!out) return nullptr;
  Utf8ToLatin1Track(source, out, length, nullptr);
  return out;
}

char* ConvertCharset(const char* text, int from, int to) {
  if (from == kTextLatin1 && to == kTextUtf8) return Latin1ToUtf8Dup(text);
  if (from == kTextUtf8 && to == kTextLatin1) return Utf8ToLatin1Dup(text);
  return nullptr;
}

}  // namespace qz
