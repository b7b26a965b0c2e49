// Key codes: printable characters are their own codes; named keys are
// 256..313 (the keypad's raw codes 291..305, the qualifiers 306..313).
#pragma once

#include <cstddef>

namespace qz {

inline constexpr int KEY_TAB = 272;
inline constexpr int KEY_ENTER = 273;
inline constexpr int KEY_RETURN = 274;
inline constexpr int KEY_ESC = 275;
inline constexpr int KEY_SPACE = 276;
inline constexpr int KEY_FIRST_QUALIFIER = 306;
inline constexpr int KEY_LAST_CODE = 313;

// The name of a named key (256..313), or null.
const char* KeyName(int code);
// A name (any case) or one printable 7-bit character -> its code; -1 unknown.
int ParseKey(const char* text);
// The text a key event carries into its callback. Translated events
// ("OnKeyDown"/"OnKeyUp") use the names from "ESC" on, TAB as eight spaces,
// ENTER and RETURN as a line feed and SPACE as a space; raw events use the
// whole name table. Other codes are the character itself. Returns `out`.
char* KeyEventText(int code, bool raw, char* out, std::size_t size);
// The text a typed character ("VanillaKey") carries: the character itself
// in the program's text mode, whatever its code point (a character is never
// a key name, Ā at 256 no more than € at 8364). Returns `out`.
char* CharacterEventText(unsigned code, char* out, std::size_t size);

}  // namespace qz
