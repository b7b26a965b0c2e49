// Base64 text (the standard alphabet with "=" padding), as the table and
// function files, the string library and the HTTP client use it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qz {

// Appends the encoding of `length` bytes to `text`. With `lineLength` > 0 a
// line break ("\n", or "\r\n" with `crlf`) goes before every character that
// would begin a new line of that many characters; none follows the last.
void Base64Encode(const void* bytes, std::size_t length, std::string* text, std::size_t lineLength = 0,
                  bool crlf = false);

// Decodes `length` characters into `bytes` (appended). Characters below 33
// (blanks, line breaks, control characters) are skipped; the text is taken
// in groups of four, a group with "=" third yields one byte, with "=" fourth
// two, and decoding stops after such a group. 0, or ERR_BADBASE64 for any
// other character outside the alphabet, a misplaced "=" or a final group of
// one to three characters.
int Base64Decode(const char* text, std::size_t length, std::vector<unsigned char>* bytes);

}  // namespace qz
