// The one text state every text operation draws with, and the text
// system's start-up and shutdown.
#include "base/error_codes.h"
#include "platform/linux/text_encoding.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace qz {

namespace {

struct TextState {
  TextStyle style;
  int textEncoding;
  int stringEncoding;
};

TextState g_state;

}  // namespace

void ClampTextEffectStyle(TextStyle* s) {
  auto clamp = [](std::int32_t v) { return v < 1 ? 1 : v > 64 ? 64 : v; };
  s->shadowSize = clamp(s->shadowSize);
  s->edgeSize = clamp(s->edgeSize);
  if (s->shadowDirection < 0 || s->shadowDirection > 7) s->shadowDirection = 3;
}

void ResetTextState() {
  Font* font = g_state.style.font;
  g_state.style = {TEXTSTYLE_NORMAL, 0xFFFFFF, 0x000000, 0x0093DD, 4, 3, 2, font};
  g_state.textEncoding = g_state.stringEncoding = TextMode.load();
}

TextStyle* GetTextState() { return &g_state.style; }
Font* GetCurrentFont() { return g_state.style.font; }
int TextEncoding() { return g_state.textEncoding; }
int StringEncoding() { return g_state.stringEncoding; }

void SetTextEncodings(int text, int string) {
  g_state.textEncoding = text;
  g_state.stringEncoding = string;
}

int InitTextDefaults(VmState*) {
  Font* font = nullptr;
  if (int code = GetDefaultFont(&font)) return code;
  g_state.style.font = font;
  g_state.textEncoding = g_state.stringEncoding = TextMode.load();
  return 0;
}

void ShutdownText(VmState*) {
  FreeFontsAndEngines();
  g_state.style.font = nullptr;
}

}  // namespace qz
