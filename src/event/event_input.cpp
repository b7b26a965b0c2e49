// The input state of the current display as the event library answers it:
// held keys and buttons, the pointer position, the quit shortcuts, and the
// dispatcher settings a script may change.
#include <cstring>
#include <strings.h>

#include "base/error_codes.h"
#include "event/event.h"
#include "event/event_loop.h"
#include "event/key_names.h"
#include "platform/x11/platform.h"

namespace qz {

namespace {

Display* Current() { return g_events.currentDisplay ? g_events.currentDisplay() : nullptr; }

}  // namespace

int IsKeyDown(const KeyQuery& query, bool* down) {
  *down = false;
  Display* d = Current();
  if (strcasecmp(query.key, "any") == 0) {
    if (d) {
      const uint8_t* keys = d->keyState + (query.raw ? kKeyCodeCount : 0);
      for (int i = 0; i < kKeyCodeCount && !*down; ++i) *down = SharedLoad(keys[i]) != 0;
    }
    return 0;
  }
  int code = ParseKey(query.key);
  if (code < 0) return ERR_WRONGUSAGE;
  if (!d) return 0;
  if (!query.raw && code >= KEY_FIRST_QUALIFIER) {
    static const uint32_t kBits[] = {MODLSHIFT,   MODRSHIFT,   MODLALT,     MODRALT,
                                     MODLCOMMAND, MODRCOMMAND, MODLCONTROL, MODRCONTROL};
    *down = (d->qualifiers & kBits[code - KEY_FIRST_QUALIFIER]) != 0;
  } else {
    *down = Shared(d->keyState[(query.raw ? kKeyCodeCount : 0) + code]).load() != 0;
  }
  return 0;
}

bool IsMouseDown(MouseButton button) {
  Display* d = Current();
  if (!d) return false;
  switch (button) {
    case MouseButton::kLeft: return Shared(d->mouseLeft).load() != 0;
    case MouseButton::kRight: return Shared(d->mouseRight).load() != 0;
    case MouseButton::kMiddle: return Shared(d->mouseMid).load() != 0;
  }
  return false;
}

namespace {

int MouseCoordinate(bool y) {
  Display* d = Current();
  if (!d) return 0;
  int px = Shared(d->lastMouseX).load(), py = Shared(d->lastMouseY).load();
  WindowToPicture(d, &px, &py);
  return y ? py : px;
}

}  // namespace

int MouseX() { return MouseCoordinate(false); }
int MouseY() { return MouseCoordinate(true); }

void ResetKeyStates() {
  if (Display* d = Current()) {
    SharedClear(d->keyState);
    for (int32_t* button : {&d->mouseLeft, &d->mouseRight, &d->mouseMid}) Shared(*button).store(0);
    d->qualifiers = 0;
  }
}

void SetQuitShortcut(QuitShortcut shortcut, bool on) {
  // The platform's attribute ids of the three switches.
  int id = shortcut == QuitShortcut::kCtrlC ? 8 : shortcut == QuitShortcut::kLeftMouse ? 9 : 10;
  SetPlatformAttribute(nullptr, id, on ? 1 : 0);
}

int LastEventCode() { return g_events.lastEventCode; }

int SetEventTimeout(int ms) {
  if (ms < 1) return ERR_WRONGUSAGE;
  g_events.eventTimeoutMs = static_cast<uint32_t>(ms);
  return 0;
}

}  // namespace qz
