// InKeyStr: a line typed on the current display. Each accepted character
// is echoed at the text cursor as a layer of its own, so that BACKSPACE can
// take it away again; at the end the echo layers go and the whole echo is
// printed once.
#include "text/text_input.h"

#include <vector>

#include "base/error_codes.h"
#include "base/event_types.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "event/event.h"
#include "graphics/graphics.h"
#include "platform/linux/text_encoding.h"
#include "raster/safeblt.h"
#include "runtime/event_queue.h"
#include "text/text_output.h"

namespace qz {

namespace {

// Key codes of the display library's key events.
constexpr std::uint32_t kKeyBackspace = 271, kKeyTab = 272, kKeyEnter = 273, kKeyReturn = 274;
// The most characters a line takes; the last one ends the input.
constexpr std::size_t kMaxCharacters = 1024;
// How long one wait for input lasts before the queue is looked at again.
constexpr std::uint32_t kWaitMs = 10;

// The classes of the text encoding the line is typed in, the ones the
// string library's class commands use: the ISO-8859-1 tables, or the
// Unicode properties in UTF-8. A character ISO-8859-1 cannot hold belongs
// to no class there but the printable one (it is typed as "?").
bool Accepts(int type, std::uint32_t c, bool utf8) {
  if (type == INKEY_ALL) {
    if (utf8) return UcIsPrint(c) != 0;
    return c == ' ' || c > 0xFF || IsGraph8(static_cast<int>(c)) != 0;
  }
  if (!utf8 && c > 0xFF) return false;
  const bool digit = utf8 ? UcIsDigit(c) != 0 : c >= '0' && c <= '9';
  switch (type) {
    case INKEY_ALPHANUMERICAL: return c == ' ' || (utf8 ? UcIsAlnum(c) : IsAlnum8(static_cast<int>(c))) != 0;
    case INKEY_ALPHABETICAL: return c == ' ' || (utf8 ? UcIsAlpha(c) : IsAlpha8(static_cast<int>(c))) != 0;
    case INKEY_NUMERICAL: return digit;
    case INKEY_HEXNUMERICAL: return utf8 ? UcIsXDigit(c) != 0 : digit || ((c | 32) >= 'a' && (c | 32) <= 'f');
    default: return false;
  }
}

int RefuseInputOutput(const Display* d) {
  if (int err = RefuseOutput(d, kDrawingOutputRules)) return err;
  return RefreshWordsOf(d).hold > 0 ? ERR_BEGINREFRESH : 0;
}

// A character as the text encoding writes it.
std::string Encode(std::uint32_t c, bool utf8) {
  // Latin-1 holds nothing above U+00FF: such a character is "?" there.
  if (!utf8) return std::string(1, c <= 0xFF ? static_cast<char>(c) : '?');
  char bytes[8];
  const int n = Utf8EncodeChar(bytes, c);
  return std::string(bytes, static_cast<std::size_t>(n > 0 ? n : 0));
}

// Print without inline tags: a typed "[" is a character like any other.
int Echo(VmState* vm, const std::string& text) {
  TextRecord r;
  if (int err = PrintRecord(vm, text, &r)) return err;
  return OutputText(vm, &r, TEXTMODE_PRINT, 0, true);
}

struct Typed {
  std::size_t typedBytes, echoBytes;
  std::int32_t cursorX, cursorY;  // where its echo began
};

struct LineState {
  int type = INKEY_ALL;
  std::size_t maxLength = 0;  // 0: no limit
  bool hide = false;
  bool utf8 = false;
  std::string typed, echo;
  std::vector<Typed> characters;
  bool done = false;
};

// One key or character event; 0 or an error of the echo.
int Take(VmState* vm, Display* d, const PeekedEvent& e, LineState* s) {
  std::uint32_t c = 0;
  if (e.type == EVT_KEY) {
    if (e.value == 0) return 0;
    if (e.extra1 == kKeyBackspace) {
      if (s->characters.empty()) return 0;
      const Typed last = s->characters.back();
      s->characters.pop_back();
      s->typed.resize(s->typed.size() - last.typedBytes);
      s->echo.resize(s->echo.size() - last.echoBytes);
      if (int err = RemoveNewestObjectLayer(vm, OBJ_PRINT, ObjectID{})) return err;
      d->textCursorX = last.cursorX;
      d->textCursorY = last.cursorY;
      return 0;
    }
    if (e.extra1 == kKeyEnter || e.extra1 == kKeyReturn) {
      d->textCursorX = d->marginLeft;
      d->textCursorY += CurrentFont(vm)->height;
      s->done = true;
      return 0;
    }
    if (e.extra1 != kKeyTab) return 0;
    c = ' ';
  } else {
    c = e.extra1;
  }
  if (!Accepts(s->type, c, s->utf8)) return 0;
  if (s->maxLength != 0 && s->characters.size() >= s->maxLength) return 0;
  const std::string typed = Encode(c, s->utf8);
  const std::string shown = s->hide ? std::string("*") : typed;
  const Typed entry{typed.size(), shown.size(), d->textCursorX, d->textCursorY};
  if (int err = Echo(vm, shown)) return err;
  s->characters.push_back(entry);
  s->typed += typed;
  s->echo += shown;
  if (s->characters.size() >= kMaxCharacters) s->done = true;
  return 0;
}

}  // namespace

int ReadTypedLine(VmState* vm, int type, int maxLength, bool hide, std::string* out) {
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  if (int err = RefuseInputOutput(d)) return err;
  LineState s;
  s.type = type;
  s.maxLength = static_cast<std::size_t>(maxLength > 0 ? maxLength : 0);
  s.hide = hide;
  s.utf8 = TextEncoding() == 1;
  const std::int32_t startX = d->textCursorX, startY = d->textCursorY;
  const bool layersWereOn = d->layersOn != 0;
  if (!layersWereOn) {
    if (int err = SwitchDisplayLayers(vm, true)) return err;
  }
  int err = 0;
  while (!s.done && err == 0) {
    if ((err = RunEventPass(vm))) break;
    bool took = false;
    PeekedEvent e;
    for (int n = 0; !s.done && err == 0 && PeekEvent(vm, n, &e, 0); ++n) {
      if (e.display != d || (e.type != EVT_KEY && e.type != EVT_VANILLAKEY)) continue;
      CancelEvent(vm, n);
      took = true;
      err = Take(vm, d, e, &s);
    }
    if (!took && !s.done && err == 0) err = WaitTimeout(vm, kWaitMs);
  }
  // The echo layers go; the echo is printed once where the line began.
  for (std::size_t i = 0; i < s.characters.size(); ++i) RemoveNewestObjectLayer(vm, OBJ_PRINT, ObjectID{});
  if (!layersWereOn) SwitchDisplayLayers(vm, false);
  if (err != 0) return err;
  d->textCursorX = startX;
  d->textCursorY = startY;
  if (!s.echo.empty()) {
    if (int code = Echo(vm, s.echo)) return code;
  }
  *out = std::move(s.typed);
  return 0;
}

}  // namespace qz
