// Callback buttons of a background picture: rectangles (or layers) that
// call script functions when the pointer enters, leaves, presses or
// releases on them.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "event/event.h"

namespace qz {

struct Display;
struct VmState;

enum ButtonCallback : int {
  BC_ONMOUSEOVER,
  BC_ONMOUSEOUT,
  BC_ONMOUSEDOWN,
  BC_ONMOUSEUP,
  BC_ONRIGHTMOUSEDOWN,
  BC_ONRIGHTMOUSEUP,
  BC_ONMIDMOUSEDOWN,
  BC_ONMIDMOUSEUP,
  BC_COUNT
};
extern const char* const kButtonCallbackNames[BC_COUNT];

inline constexpr uint32_t SIMPLEBUTTON = 0;
inline constexpr uint32_t LAYERBUTTON = 1;

struct BGPicButton {
  BGPicButton* next;  // newest first
  ObjectID id;
  uint32_t type;           // SIMPLEBUTTON or LAYERBUTTON
  int32_t x1, y1, x2, y2;  // inclusive
  uint32_t enabled;
  uint32_t pressed[3];  // left, right, middle
  uint32_t hover;
  int32_t callbacks[BC_COUNT];  // registry references, -1 none
  void* layer;
  int32_t width, height;  // requested size (layer buttons)
  int32_t userdata;       // registry reference, -1 none
};

// The button of `list` under the picture point (x, y) of `display`:
// enabled, inside its area; a layer button only over a pixel its layer
// shows (hidden layers do not count). Null when none.
BGPicButton* FindButtonAt(VmState* vm, Display* display, BGPicButton* list, int x, int y);
BGPicButton* FindButton(BGPicButton* list, ObjectID id);
// A layer button takes its layer's area now; other buttons stay as they are.
void ReadLayerArea(BGPicButton* b);
// Unlinks and frees a button, releasing its references and clearing the
// dispatcher's hold on it. ERR_FINDBUTTON / ERR_FINDARRAY when unknown.
int DeleteButton(VmState* vm, BGPicButton** list, ObjectID id);

// The current display's picture and its button list: false when the
// display shows no picture with buttons.
bool CurrentButtonHost(ButtonHost* host);
// Whether the current display's drawing goes to a picture: the display's
// own, or one selected for drawing. While a brush, an anim frame, a layer,
// one of their masks or alpha channels, or the double buffer is the output,
// the drawing commands see that object as the current picture, and a
// button cannot be made on it.
bool OutputIsPicture();
// The current picture's button `id`: 0, ERR_BGPICBUTTON (no picture),
// ERR_FINDBUTTON (the number becomes the error's detail) or ERR_FINDARRAY.
int FindCurrentButton(ObjectID id, BGPicButton** out, ButtonHost* host);

// A button to add; `id` with number 0 and no pointer asks for an automatic
// identifier. Callbacks and userdata are registry references (-1 none).
struct ButtonSpec {
  ObjectID id;
  uint32_t type;
  int32_t x, y, width, height;
  void* layer;  // a layer button's layer
  int32_t callbacks[BC_COUNT];
  int32_t userdata;
};
// Adds the button to the host's list, replacing a button of the same id;
// the references become the button's. 0 with its identifier in *made, or
// ERR_MEM or the refusal of the pointer reports a hover callback needs
// (the references stay the caller's, nothing changed).
int AddButton(VmState* vm, const ButtonHost& host, const ButtonSpec& spec, ObjectID* made);

}  // namespace qz
