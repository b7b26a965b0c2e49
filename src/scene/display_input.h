// What a display holds for the event library: its handler slots and the
// input state the window system's pump, satellites and plug-in posts feed
// and the dispatcher and the input commands read. The display record
// (scene/display_record.h) embeds one (Display::input); the event library
// reaches the rest of a display only through the display library's service
// (DisplayEventService). The record is part of a zero-filled block, so
// every member is a plain type. Words another thread writes (key states,
// button flags, the pointer position and its moved flag and time, the
// qualifiers) are reached only through Shared() (base/shared_word.h).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/shared_word.h"

namespace qz {

// Display event names, in the order of the per-display handler slots.
enum DisplayHandler : uint32_t {
  DH_ONKEYDOWN,
  DH_ONKEYUP,
  DH_ONMOUSEMOVE,
  DH_CLOSEWINDOW,
  DH_MOVEWINDOW,
  DH_SIZEWINDOW,
  DH_ACTIVEWINDOW,
  DH_INACTIVEWINDOW,
  DH_HIDEWINDOW,
  DH_SHOWWINDOW,
  DH_ONMOUSEDOWN,
  DH_ONMOUSEUP,
  DH_ONRIGHTMOUSEDOWN,
  DH_ONRIGHTMOUSEUP,
  DH_ONWHEELDOWN,
  DH_ONWHEELUP,
  DH_MODESWITCH,
  DH_ONDROPFILE,
  DH_CLIPBOARDCHANGE,
  DH_ONMIDMOUSEDOWN,
  DH_ONMIDMOUSEUP,
  DH_ORIENTATIONCHANGE,
  DH_SHOWKEYBOARD,
  DH_HIDEKEYBOARD,
  DH_HOTKEY,
  DH_TRAYICON,
  DH_ONTOUCH,
  DH_ONAPPLICATIONMESSAGE,
  DH_ONMENUSELECT,
  DH_ONDOCKYCLICK,
  DH_VANILLAKEY,
  DH_ONRAWKEYDOWN,
  DH_ONRAWKEYUP,
  DH_COUNT  // 33
};

// A callback slot: registry references, -1 when unset.
struct HandlerSlot {
  int32_t function;
  int32_t userdata;
};

// Number of key codes (printable characters and the named keys 256..313).
inline constexpr int kKeyCodeCount = 314;

struct DisplayInput {
  // keyState holds one down flag per key code, then one per raw key code at
  // kKeyCodeCount + code.
  uint8_t keyState[2 * kKeyCodeCount];
  int32_t mouseLeft, mouseRight, mouseMid;  // button down flags
  uint32_t qualifiers;                      // held qualifier keys, MODLSHIFT.. bits
  uint32_t pointerMoved;                    // set by the pump, cleared by the dispatcher
  double pointerMovedTime;                  // seconds, when it was set
  int32_t lastMouseX, lastMouseY;           // window coordinates; answered while the window is closed
  uint32_t closeHandled;                    // the script handles closing
  uint32_t closeLabel;                      // a legacy "CLOSEWINDOW" label exists
  HandlerSlot handlers[DH_COUNT];
};

// Forgets every held key, button and qualifier (the pointer position and
// the handlers stay).
inline void ResetHeldInput(DisplayInput* in) {
  SharedClear(in->keyState);
  for (int32_t* button : {&in->mouseLeft, &in->mouseRight, &in->mouseMid}) Shared(*button).store(0);
  Shared(in->qualifiers).store(0u);
}

}  // namespace qz
