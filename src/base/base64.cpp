/*
 * Turns bytes into Base64 text and back, three bytes to four characters. Both directions append to
 * the caller's container and leave what it already holds. The encoder indexes the alphabet table
 * and the decoder uses Sextet's range tests, so the two must describe the same alphabet. When
 * decoding fails, the bytes of the groups before the bad one are already in the output.
 */
#include "base/base64.h"

#include "base/error_codes.h"

namespace qz {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" gives 64, one past the largest 6-bit value, so the decoder can tell padding from real data.
int Sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 64;
  return -1;
}

}  // namespace

void Base64Encode(const void* bytes, std::size_t length, std::string* text, std::size_t lineLength,
                  bool crlf) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::size_t column = 0;
  auto put = [&](char c) {
    if (lineLength && column == lineLength) {
      if (crlf) text->push_back('\r');
      text->push_back('\n');
      column = 0;
    }
    text->push_back(c);
    ++column;
  };
  for (std::size_t i = 0; i < length; i += 3) {
    // Bytes missing at the end count as zero bits: the single byte 0x4D gives v = 0x4D0000,
    // sextets 19 and 16, and so "TQ==".
    unsigned v = static_cast<unsigned>(p[i]) << 16;
    if (i + 1 < length) v |= static_cast<unsigned>(p[i + 1]) << 8;
    if (i + 2 < length) v |= p[i + 2];
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=');
    put(i + 2 < length ? kAlphabet[v & 63] : '=');
  }
}

int Base64Decode(const char* text, std::size_t length, std::vector<unsigned char>* bytes) {
  int group[4];
  int have = 0;
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 33) continue;
    int s = Sextet(c);
    if (s < 0) return ERR_BADBASE64;
    group[have++] = s;
    if (have < 4) continue;
    have = 0;
    // "=" may only pad the end of a group.
    if (group[0] == 64 || group[1] == 64 || (group[2] == 64 && group[3] != 64)) return ERR_BADBASE64;
    // Masking with 63 turns the padding value 64 into 0.
    unsigned v = (static_cast<unsigned>(group[0]) << 18) | (static_cast<unsigned>(group[1]) << 12) |
                 (static_cast<unsigned>(group[2] & 63) << 6) | static_cast<unsigned>(group[3] & 63);
    bytes->push_back(static_cast<unsigned char>(v >> 16));
    if (group[2] == 64) return 0;
    bytes->push_back(static_cast<unsigned char>(v >> 8));
    if (group[3] == 64) return 0;
    bytes->push_back(static_cast<unsigned char>(v));
  }
  return have ? ERR_BADBASE64 : 0;
}

}  // namespace qz
