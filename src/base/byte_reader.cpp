/*
 * Reads numbers and texts from a memory block by moving one position forward. A failed read sets
 * short_, after which Has refuses even zero bytes, so later reads fail too. Take returns pointers
 * into the block itself, which stay valid only as long as the block does.
 */
#include "base/byte_reader.h"

#include <cstring>

namespace qz {

std::uint64_t ByteReader::Get(std::size_t n) {
  if (n > 8 || !Has(n)) {
    MarkShort();
    return 0;
  }
  std::uint64_t v = LoadBigEndian(data + pos, n);
  pos += n;
  return v;
}

double ByteReader::F64() {
  std::uint64_t bits = Get(8);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

const unsigned char* ByteReader::Take(std::size_t n) {
  if (!Has(n)) {
    MarkShort();
    return nullptr;
  }
  const unsigned char* p = data + pos;
  pos += n;
  return p;
}

std::string ByteReader::TextUpTo(unsigned char end, bool complemented) {
  if (short_ || pos >= size) {
    MarkShort();
    return {};
  }
  // The search runs on the stored bytes: 0xFF is the complement of NUL.
  const void* found = std::memchr(data + pos, end, size - pos);
  if (found == nullptr) {
    MarkShort();
    return {};
  }
  std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - (data + pos));
  std::string s(reinterpret_cast<const char*>(data + pos), n);
  if (complemented)
    for (char& ch : s) ch = static_cast<char>(~static_cast<unsigned char>(ch));
  pos += n + 1;
  return s;
}

std::string ByteReader::Text() { return TextUpTo(0, false); }

std::string ByteReader::ComplementedText() { return TextUpTo(0xFF, true); }

std::string ByteReader::ShortText() {
  // If the length itself is cut off, n is 0 and Take still returns nullptr, because short_ is set.
  std::size_t n = U16();
  const unsigned char* p = Take(n);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

}  // namespace qz
