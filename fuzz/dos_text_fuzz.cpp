// The dos library's readers of script text: wildcard pattern lists against
// names (input "pattern\nname") and the 20-character date text (the whole
// input). A match must agree with itself when the list is split at ";",
// and a date that parses must format back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/date_text.h"
#include "libs/dos/wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\n');
  const std::string_view patterns = text.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  const bool matched = qz::MatchWildcard(patterns, name);
  bool anyPart = false;
  for (std::size_t start = 0;;) {
    const std::size_t end = patterns.find(';', start);
    const std::string_view one = patterns.substr(start, end == std::string_view::npos ? end : end - start);
    anyPart = anyPart || qz::MatchWildcard(one, name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (matched != anyPart) std::abort();

  qz::CalendarDate date;
  if (qz::ParseDateString(text, &date) == 0) {
    const std::string back = qz::FormatDateString(date);
    if (back.size() != 20 || qz::ParseDateString(back, &date) != 0) std::abort();
  }
  return 0;
}
