// Argument readers shared by the string library's command handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/vm.h"
#include "platform/linux/text_encoding.h"

namespace qz {

// The optional encoding argument at `index` (absent or nil: the default
// encoding): true for UTF-8. Any value but 0 and 1 raises ERR_WRONGUSAGE.
bool EncodingArg(VmState* state, int index);

// A string argument (numbers are converted). In UTF-8 mode it must be
// well-formed (else ERR_INVALIDUTF8ARG naming the argument) and `chars`
// counts characters; otherwise bytes.
struct TextArg {
  std::string_view bytes;
  std::size_t chars = 0;
};
TextArg GetTextArg(VmState* state, int index, bool utf8);

// The byte offset of character n (0 <= n <= character count) of a text.
std::size_t CharToByte(std::string_view text, std::size_t n, bool utf8);
// The number of characters in the first `bytes` bytes.
std::size_t ByteToChar(std::string_view text, std::size_t bytes, bool utf8);

// The character at p (p < end) into *c, decoded leniently in UTF-8 mode (a
// malformed byte stands for itself), else the byte; the position behind it.
inline const char* NextChar(const char* p, const char* end, std::uint32_t* c, bool utf8) {
  *c = static_cast<unsigned char>(*p);
  if (!utf8 || *c < 0x80) return p + 1;
  return p + Utf8DecodeChar(p, end, c);
}

}  // namespace qz
