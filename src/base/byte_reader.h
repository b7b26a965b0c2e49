// Big-endian numbers of the program's own binary formats (applet files,
// catalogs, serialised tables), read from memory, and a bounded reader over
// a block of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz {

// The `n` (at most 8) bytes at `p` as one big-endian number.
inline std::uint64_t LoadBigEndian(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
inline std::uint16_t LoadBE16(const unsigned char* p) {
  return static_cast<std::uint16_t>(LoadBigEndian(p, 2));
}
inline std::uint32_t LoadBE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(LoadBigEndian(p, 4));
}
inline std::uint64_t LoadBE64(const unsigned char* p) { return LoadBigEndian(p, 8); }

// Reads big-endian numbers and texts front to back. A read that would pass
// the end yields 0 (or an empty text), moves to the end and sets `short_`,
// which stays set: the caller checks once after a run of reads.
struct ByteReader {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos = 0;
  bool short_ = false;

  // Whether `n` more bytes can be read.
  bool Has(std::size_t n) const { return !short_ && pos <= size && size - pos >= n; }
  // The next `n` (at most 8) bytes as one number.
  std::uint64_t Get(std::size_t n);
  std::uint8_t U8() { return static_cast<std::uint8_t>(Get(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Get(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Get(4)); }
  std::uint64_t U64() { return Get(8); }
  // An IEEE double stored as its 8 bytes, most significant first.
  double F64();
  // The next `n` bytes, or nullptr when fewer are left.
  const unsigned char* Take(std::size_t n);
  // A NUL-terminated text.
  std::string Text();
  // A text whose bytes are complemented, ended by 0xFF.
  std::string ComplementedText();
  // A text of a 16-bit length and that many bytes.
  std::string ShortText();

 private:
  void MarkShort() {
    short_ = true;
    pos = size;
  }
  std::string TextUpTo(unsigned char end, bool complemented);
};

}  // namespace qz
