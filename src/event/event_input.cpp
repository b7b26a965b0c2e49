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
#include "runtime/library_services.h"

namespace qz {

int IsKeyDown(const KeyQuery& query, bool* down) {
  *down = false;
  DisplayInput* d = CurrentDisplayInput();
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
    *down = (SharedLoad(d->qualifiers) & kBits[code - KEY_FIRST_QUALIFIER]) != 0;
  } else {
    *down = Shared(d->keyState[(query.raw ? kKeyCodeCount : 0) + code]).load() != 0;
  }
  return 0;
}

bool IsMouseDown(MouseButton button) {
  DisplayInput* d = CurrentDisplayInput();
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
  const DisplayEventService* displays = DisplayService();
  Display* d = displays != nullptr ? displays->current() : nullptr;
  if (!d) return 0;
  // The pointer is read where it is now: it may have gone over another
  // display or off every window without an event of this display.
  int px = 0, py = 0;
  if (displays->pointer != nullptr) {
    displays->pointer(d, &px, &py);
  } else {
    const DisplayInput* in = displays->input(d);
    px = SharedLoad(in->lastMouseX);
    py = SharedLoad(in->lastMouseY);
  }
  displays->windowToPicture(d, &px, &py);
  return y ? py : px;
}

}  // namespace

int MouseX() { return MouseCoordinate(false); }
int MouseY() { return MouseCoordinate(true); }

void ResetKeyStates() {
  if (DisplayInput* d = CurrentDisplayInput()) ResetHeldInput(d);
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
