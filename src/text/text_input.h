// The line input of the text library (InKeyStr).
#pragma once

#include <string>

#include "engine/vm.h"

namespace qz {

// What InKeyStr accepts.
enum InKeyType : int {
  INKEY_ALL = 0,             // printable characters and blank
  INKEY_ALPHANUMERICAL = 1,  // letters, digits and blank
  INKEY_ALPHABETICAL = 2,    // letters and blank
  INKEY_NUMERICAL = 3,       // digits
  INKEY_HEXNUMERICAL = 4,    // hexadecimal digits
};

// Reads a line typed on the current display until ENTER or RETURN (or the
// 1024th character): accepted characters are echoed at the text cursor
// ("*" for each when `hide`), BACKSPACE takes the last one away, TAB types
// a blank; `maxLength` > 0 ignores characters beyond it. 0 with the typed
// text, or ERR_SELECTBG, ERR_SELECTBRUSH, ERR_ENDDOUBLEBUFFER,
// ERR_SELECTANIM, ERR_SELECTMASK, ERR_SELECTALPHACHANNEL, ERR_BEGINREFRESH
// while output is redirected or held, or the error of the wait or echo.
int ReadTypedLine(VmState* vm, int type, int maxLength, bool hide, std::string* out);

}  // namespace qz
