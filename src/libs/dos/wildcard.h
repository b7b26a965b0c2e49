// File-name wildcards: "*" any run of characters, "?" one character, "#"
// one decimal digit, "[abc]" / "[a-z]" one character of a set and "[!...]"
// one outside it; everything else matches itself, case-sensitively. A list
// holds several patterns separated by ";".
#pragma once

#include <string_view>

namespace qz {

// True when the whole name matches one of the patterns of the list.
bool MatchWildcard(std::string_view patternList, std::string_view name);

}  // namespace qz
