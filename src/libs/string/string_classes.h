// Character classification for the string library. In ISO-8859-1 mode the
// control, digit, punctuation, space and hex-digit tests are the C locale's
// (whatever LC_CTYPE the process runs with) and answer the classification
// flag values below; the letter, case and printable tests use the
// ISO-8859-1 tables of the text layer. UTF-8 mode uses the Unicode tables.
#pragma once

#include <cstdint>

namespace qz {

enum CLocaleFlag : int {
  kFlagControl = 2,
  kFlagPunct = 4,
  kFlagDigit = 2048,
  kFlagXDigit = 4096,
  kFlagSpace = 8192,
};

// The flag when the byte has the class in the C locale, else 0.
int CLocaleClass(int byte, CLocaleFlag flag);

}  // namespace qz
