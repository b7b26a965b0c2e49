// Helpers shared by the text layer's sources only.
#pragma once

namespace qz {

// 1 when the zero-terminated text is well-formed UTF-8 (the same rules as
// Utf8Validate), in one pass without measuring the text first.
int Utf8IsValidStr(const char* text);

}  // namespace qz
