/*
 * Builds a message from up to three pieces: the text before the placeholder, the fill and the text
 * after it. The pieces share one running length, so cutting one short makes the later ones add
 * nothing.
 */
#include "base/safe_format.h"

#include <cstdio>
#include <cstring>

namespace qz {

namespace {

void Append(char* buffer, std::size_t size, std::size_t* used, const char* text, std::size_t length) {
  // The length leaves out the NUL, whose byte stays reserved: with size 8 and 5 used, 2 more
  // characters fit.
  if (*used + 1 >= size) return;
  std::size_t room = size - 1 - *used;
  if (length > room) length = room;
  std::memcpy(buffer + *used, text, length);
  *used += length;
  buffer[*used] = '\0';
}

}  // namespace

void FormatMessageText(char* buffer, std::size_t size, const char* text, const char* detail, int number) {
  if (size == 0) return;
  buffer[0] = '\0';
  std::size_t used = 0;
  const char* slot = std::strstr(text, "%s");
  char numberText[16];
  const char* fill = detail ? detail : "";
  // "%s" wins wherever it stands: "%d of %s" with "x" gives "%d of x".
  if (slot == nullptr) {
    slot = std::strstr(text, "%d");
    std::snprintf(numberText, sizeof(numberText), "%d", number);
    fill = numberText;
  }
  if (slot == nullptr) {
    Append(buffer, size, &used, text, std::strlen(text));
    return;
  }
  Append(buffer, size, &used, text, static_cast<std::size_t>(slot - text));
  Append(buffer, size, &used, fill, std::strlen(fill));
  Append(buffer, size, &used, slot + 2, std::strlen(slot + 2));
}

}  // namespace qz
