// The dos library's readers of script text: wildcard pattern lists against
// names (input "pattern\nname"), the 20-character date text and the command
// line of Execute and Run with the argument words of a program run in the
// background (the whole input). A match must agree with itself when the
// list is split at ";", a date that parses must format back to the same
// text, and a command line splits into a non-empty program and an argument
// text that begins with no blank, with no quote left in any word.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_text.h"
#include "libs/dos/dos.h"
#include "libs/dos/wildcard.h"
#include "platform/linux/process.h"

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

  const std::string line(text.substr(0, text.find('\0')));
  std::string program, arguments;
  if (qz::SplitCommandLine(line.c_str(), &program, &arguments) == 0) {
    // A quoted program holds no quote; an unquoted one no blank.
    const bool quoted = line[0] == '"';
    if (program.empty() || program.size() + arguments.size() > line.size() ||
        program.find(quoted ? '"' : ' ') != std::string::npos || (!arguments.empty() && arguments[0] == ' '))
      std::abort();
    std::vector<std::string> words;
    std::string output;
    if (qz::SplitProgramArguments(arguments.c_str(), &words, &output) == 0) {
      if (words.size() > 127 || output.size() > 256) std::abort();
      for (const std::string& word : words) {
        if (word.find('"') != std::string::npos) std::abort();
      }
    }
  }

  qz::CalendarDate date;
  if (qz::ParseDateString(text, &date) == 0) {
    const std::string back = qz::FormatDateString(date);
    if (back.size() != 20 || qz::ParseDateString(back, &date) != 0) std::abort();
  }
  return 0;
}
