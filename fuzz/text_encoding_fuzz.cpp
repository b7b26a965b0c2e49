// ValidateStr's and ConvertStr's work on random bytes: the strict UTF-8
// check, ISO-8859-1 to UTF-8 (always valid, and back to the same bytes),
// and UTF-8 to ISO-8859-1 (refused for malformed text).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libs/string/string_text.h"
#include "platform/linux/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t count = 0;
  int valid = qz::Utf8Validate(bytes.data(), bytes.size(), &count);
  if (count > bytes.size()) std::abort();

  std::string utf8;
  if (!qz::ConvertEncoding(bytes, qz::kTextLatin1, qz::kTextUtf8, &utf8)) std::abort();
  std::size_t chars = 0;
  if (!qz::Utf8Validate(utf8.data(), utf8.size(), &chars) || chars != bytes.size()) std::abort();
  std::string back;
  if (!qz::ConvertEncoding(utf8, qz::kTextUtf8, qz::kTextLatin1, &back) || back != bytes) std::abort();

  std::string latin1;
  bool converted = qz::ConvertEncoding(bytes, qz::kTextUtf8, qz::kTextLatin1, &latin1);
  if (converted != (valid != 0) || (converted && latin1.size() > bytes.size())) std::abort();
  return 0;
}
