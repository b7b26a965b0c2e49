// The one text state every text operation draws with, and the text
// system's start-up and shutdown.
#include "base/error_codes.h"
#include "platform/linux/text_encoding.h"
#include "text/text.h"
#include "text/text_internal.h"
#include "text/text_lib_state.h"

namespace qz {

// Holds the text state in one function-local static, built on the first call; the functions below
// read or change it in place, so a pointer from GetTextState sees later resets.
TextLibState& TextLib() {
  static TextLibState state;
  return state;
}

void ClampTextEffectStyle(TextStyle* s) {
  // Sizes saturate: 0 becomes 1 and 100 becomes 64.
  auto clamp = [](std::int32_t v) { return v < 1 ? 1 : v > 64 ? 64 : v; };
  s->shadowSize = clamp(s->shadowSize);
  s->edgeSize = clamp(s->edgeSize);
  // A direction outside 0..7 falls back to 3 rather than to the nearest bound, so 9 gives 3.
  if (s->shadowDirection < 0 || s->shadowDirection > 7) s->shadowDirection = 3;
}

void ResetTextState() {
  // Saved first because the assignment below replaces the whole style, font included.
  Font* font = TextLib().style.font;
  TextLib().style = {TEXTSTYLE_NORMAL, 0xFFFFFF, 0x000000, 0x0093DD, 4, 3, 2, font};
  TextLib().textEncoding = TextLib().stringEncoding = TextMode.load();
}

TextStyle* GetTextState() { return &TextLib().style; }
Font* GetCurrentFont() { return TextLib().style.font; }
int TextEncoding() { return TextLib().textEncoding; }
int StringEncoding() { return TextLib().stringEncoding; }

void SetTextEncodings(int text, int string) {
  TextLib().textEncoding = text;
  TextLib().stringEncoding = string;
}

int InitTextDefaults(VmState*) {
  Font* font = nullptr;
  // Failure returns before the state is touched.
  if (int code = GetDefaultFont(&font)) return code;
  TextLib().style.font = font;
  TextLib().textEncoding = TextLib().stringEncoding = TextMode.load();
  return 0;
}

void ShutdownText(VmState*) {
  FreeFontsAndEngines();
  // Cleared so that GetCurrentFont gives null, not a freed font.
  TextLib().style.font = nullptr;
}

}  // namespace qz
