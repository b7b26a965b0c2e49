// The text/uri-list of a drop: the names it decodes, in UTF-8 and in
// ISO-8859-1, are NUL-ended and the list ends with one more NUL.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/x11/x11_clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (bool utf8 : {true, false}) {
    std::string list = qz::DecodeUriList(data, size, utf8);
    if (list.empty() || list.back() != '\0' || (list.size() > 1 && list[list.size() - 2] != '\0'))
      std::abort();
  }
  return 0;
}
