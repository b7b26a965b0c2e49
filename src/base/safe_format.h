// The one formatter for texts that come from outside the program (error
// and catalog texts, script texts, path templates): they are never used as
// printf formats.
#pragma once

#include <cstddef>

namespace qz {

// Fills the first "%s" of `text` with `detail` (nullptr counts as ""), or,
// when there is none, its first "%d" with `number`; every other character,
// "%" included, is copied as it stands. Writes at most `size` bytes (NUL
// included), cutting the result short when it does not fit.
void FormatMessageText(char* buffer, std::size_t size, const char* text, const char* detail, int number);

}  // namespace qz
