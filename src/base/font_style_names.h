// The style words of font names: each names a weight (kind 0) or a slant
// (kind 1) on the fontconfig scale. Font names are read with it and
// written with it (the first word of a value names it).
#pragma once

#include <cstdint>

namespace qz {

struct FontStyleName {
  const char* word;
  int kind;  // 0 weight, 1 slant
  std::int32_t value;
};
inline constexpr int kFontStyleNameCount = 30;
extern const FontStyleName kFontStyleNames[kFontStyleNameCount];

// The first word of `kind` for `value`, or null when no word has it.
const char* FontStyleWord(int kind, std::int32_t value);

}  // namespace qz
