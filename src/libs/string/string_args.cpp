/*
 * Reads the optional encoding and the text arguments of string commands, and maps between
 * character positions and byte offsets in those texts. A handler resolves the encoding first,
 * because the resulting flag decides how text is checked and counted and how offsets are mapped.
 */
#include "libs/string/string_args.h"

#include "base/error_codes.h"
#include "libs/string/string.h"
#include "platform/linux/text_encoding.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

int DefaultStringEncoding() { return TextMode.load(std::memory_order_relaxed); }

bool EncodingArg(VmState* state, int index) {
  int type = VmType(state, index);
  if (type == VM_TNONE || type == VM_TNIL) return DefaultStringEncoding() == kTextUtf8;
  int encoding = VmCheckSignedInt(state, index);
  if (encoding != kTextUtf8 && encoding != kTextLatin1) {
    SetErrorArgIndex(index);
    VmRaiseError(state, ERR_WRONGUSAGE);
  }
  return encoding == kTextUtf8;
}

TextArg GetTextArg(VmState* state, int index, bool utf8) {
  TextArg arg;
  std::size_t bytes = 0;
  const char* text = GetStringArgUTF8(state, index, &arg.chars, utf8 ? 1 : 0, &bytes);
  arg.bytes = std::string_view(text, bytes);
  return arg;
}

// Walks whole characters from the start, so the cost grows with `n`; a count past the end stops at
// the text's size.
std::size_t CharToByte(std::string_view text, std::size_t n, bool utf8) {
  if (!utf8) return n < text.size() ? n : text.size();
  const char* p = text.data();
  const char* end = p + text.size();
  for (std::size_t i = 0; i < n && p < end; ++i) p = Utf8SkipChar(p, end);
  return static_cast<std::size_t>(p - text.data());
}

std::size_t ByteToChar(std::string_view text, std::size_t bytes, bool utf8) {
  if (bytes > text.size()) bytes = text.size();
  if (!utf8) return bytes;
  return Utf8CountRange(text.data(), text.data() + bytes);
}

}  // namespace qz
