/*
 * Translates between key codes, key names and the text that events carry. One table, indexed by
 * code minus 256, serves both directions, so names and codes cannot drift apart.
 */
#include "event/key_names.h"

#include <cstdio>
#include <strings.h>

#include "platform/linux/text_encoding.h"

namespace qz {
namespace {

// The order is the code: ENTER at index 17 is 273, LSHIFT at index 50 is 306. All 58 places must
// be filled, since ParseKey hands each entry to strcasecmp.
const char* const kNames[KEY_LAST_CODE - 256 + 1] = {
    "UP",     "DOWN",   "RIGHT", "LEFT", "HELP",     "F1",        "F2",       "F3",       "F4",       "F5",
    "F6",     "F7",     "F8",    "F9",   "F10",      "BACKSPACE", "TAB",      "ENTER",    "RETURN",   "ESC",
    "SPACE",  "DEL",    "F11",   "F12",  "INSERT",   "HOME",      "END",      "PAGEUP",   "PAGEDOWN", "PRINT",
    "PAUSE",  "F13",    "F14",   "F15",  "F16",      "NP0",       "NP1",      "NP2",      "NP3",      "NP4",
    "NP5",    "NP6",    "NP7",   "NP8",  "NP9",      "NPMUL",     "NPADD",    "NPSUB",    "NPDEC",    "NPDIV",
    "LSHIFT", "RSHIFT", "LALT",  "RALT", "LCOMMAND", "RCOMMAND",  "LCONTROL", "RCONTROL",
};

}  // namespace

const char* KeyName(int code) {
  if (code < 256 || code > KEY_LAST_CODE) return nullptr;
  return kNames[code - 256];
}

int ParseKey(const char* text) {
  if (!text || !text[0]) return -1;
  // The casts keep bytes above 127 from turning negative; such a byte matches no name either and
  // gives -1.
  if (!text[1] && static_cast<unsigned char>(text[0]) >= 32 && static_cast<unsigned char>(text[0]) < 127) {
    return static_cast<unsigned char>(text[0]);
  }
  for (int code = 256; code <= KEY_LAST_CODE; ++code) {
    if (strcasecmp(text, kNames[code - 256]) == 0) return code;
  }
  return -1;
}

char* KeyEventText(int code, bool raw, char* out, std::size_t size) {
  if (!size) return out;
  const char* name = nullptr;
  if (!raw) {
    switch (code) {
      // SPACE lies above ESC, so without its own case the default would give it the name "SPACE".
      case KEY_TAB: name = "        "; break;
      case KEY_ENTER:
      case KEY_RETURN: name = "\n"; break;
      case KEY_SPACE: name = " "; break;
      default:
        if (code >= KEY_ESC) name = KeyName(code);
        break;
    }
  } else {
    name = KeyName(code);
  }
  if (name) {
    snprintf(out, size, "%s", name);
  } else if (code >= 256) {
    // Named keys below ESC have no text of their own in translated events.
    snprintf(out, size, "%s", KeyName(code) ? KeyName(code) : "");
  } else if (size >= 5) {
    // A character, encoded in the program's text mode.
    EncodeCharStr(out, static_cast<uint32_t>(code));
  } else {
    // A buffer under five bytes gets an empty string instead of a cut-off character.
    out[0] = 0;
  }
  return out;
}

// A size of 0 leaves the buffer untouched.
char* CharacterEventText(unsigned code, char* out, std::size_t size) {
  if (size >= 5) {
    EncodeCharStr(out, code);
  } else if (size) {
    out[0] = 0;
  }
  return out;
}

}  // namespace qz
