// Event record types of the event queue and message kinds of the script
// callbacks, shared by the pump, the dispatcher and the plug-in host.
#pragma once

#include <cstdint>

namespace qz {

enum EventType : int32_t {
  EVT_NONE = 0,  // cancelled, skipped
  EVT_LEFTMOUSE = 1,
  EVT_RIGHTMOUSE = 2,
  EVT_KEY = 3,
  EVT_MOVEWINDOW = 4,
  EVT_SIZEWINDOW = 5,
  EVT_INACTIVEWINDOW = 6,
  EVT_CLOSEWINDOW = 7,
  EVT_ACTIVEWINDOW = 8,
  EVT_HIDEWINDOW = 9,
  EVT_SHOWWINDOW = 10,
  EVT_WHEELUP = 11,
  EVT_WHEELDOWN = 12,
  EVT_MODESWITCH = 13,
  EVT_DROPFILE = 14,
  EVT_CLIPBOARDCHANGE = 15,
  EVT_MIDMOUSE = 16,
  EVT_ORIENTATION = 17,
  EVT_SHOWKEYBOARD = 18,
  EVT_HIDEKEYBOARD = 19,
  EVT_HOTKEY = 20,
  EVT_TRAYICON = 21,
  EVT_TOUCH = 22,
  EVT_QUIT = 23,
  EVT_REQUEST = 24,  // cross-thread request: run a function on the script thread
  EVT_APPMESSAGE = 25,
  EVT_MENUSELECT = 26,
  EVT_DOCKYCLICK = 27,
  EVT_VANILLAKEY = 28,
  EVT_RAWKEY = 29,
  EVT_FIRST_CUSTOM = 30,  // plug-in event types
};

// A raw key event (EVT_RAWKEY) whose second word has this bit set carries
// the qualifier keys held as the key went down or up (MODLSHIFT.. bits in
// the low byte): its callback reports them even when the qualifier state
// changed before it ran (Alt+Return reopens the window in the same pass).
// Without the bit the display's qualifier word at that time is reported.
inline constexpr uint32_t kRawKeyQualifiersKnown = 0x80000000u;

// Message kinds: which fields a callback's message table carries.
enum MessageKind : int32_t {
  MSG_NONE = 0,
  MSG_BUTTON = 1,
  MSG_KEY = 2,
  MSG_DISPLAY = 3,
  MSG_SIZE = 4,
  MSG_MOVE = 5,
  MSG_INTERVAL = 6,
  MSG_TIMEOUT = 7,
  MSG_MOUSEMOVE = 8,
  MSG_SOUNDEND = 9,
  MSG_COMMAND = 10,
  MSG_MODESWITCH = 12,
  MSG_DROPFILE = 13,
  MSG_CONNECT = 14,
  MSG_DISCONNECT = 15,
  MSG_RECEIVEDATA = 16,
  MSG_RECEIVEUDP = 17,
  MSG_USERMESSAGE = 18,
  MSG_ORIENTATION = 19,
  MSG_FILLMUSIC = 20,
  MSG_CUSTOM = 21,
  MSG_TOUCH = 22,
  MSG_APPMESSAGE = 23,
  MSG_MENU = 24,
  MSG_RUNFINISHED = 25,
};

// Qualifier bits of the "modifiers" field and of a display's qualifier word.
enum ModifierBits : uint32_t {
  MODLSHIFT = 1,
  MODRSHIFT = 2,
  MODLALT = 4,
  MODRALT = 8,
  MODLCONTROL = 16,
  MODRCONTROL = 32,
  MODLCOMMAND = 64,
  MODRCOMMAND = 128,
};

}  // namespace qz
