// The MD5 message digest in three steps (start, feed bytes, finish), shared
// by the file checksum command, the string digest command and anyone else
// that needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz {

struct Md5Context {
  std::uint32_t state[4];
  std::uint64_t length;  // bytes fed so far
  unsigned char buffer[64];
};

void MD5Init(Md5Context* context);
void MD5Update(Md5Context* context, const void* bytes, std::size_t length);
// Writes the 16-byte digest; the context must be started again before reuse.
void MD5Final(unsigned char digest[16], Md5Context* context);

// The digest of `length` bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(const void* bytes, std::size_t length);
// 16 digest bytes as 32 lower-case hexadecimal digits.
std::string DigestHex(const unsigned char digest[16]);

}  // namespace qz
