// What the script requesters and the clipboard commands ask of the display
// library: a requester call that marks the current display as having a
// modal requester open and resets its input state afterwards, the requester
// front ends themselves, and the clipboard of the first open window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/requesters_adapter.h"  // the requester front ends, part of this API

namespace qz {

struct Display;

// Lives for the duration of one script requester. While it lives the
// current display (if any) is marked as having a modal requester open;
// when it ends the mark goes, input made on the windows meanwhile that is
// still in the X connections is dropped, and that display's input state
// (pressed keys, mouse buttons, the buttons' press and hover) is cleared,
// so that input made while the dialog was open is neither served nor seen
// as still active. window() is the owning display's window handle as
// the front ends hand it to a requester adapter, 0 for none.
class ModalRequester {
 public:
  ModalRequester();
  ~ModalRequester();
  ModalRequester(const ModalRequester&) = delete;
  ModalRequester& operator=(const ModalRequester&) = delete;
  uintptr_t window() const { return window_; }

 private:
  Display* display_;
  Display* outer_;
  uintptr_t window_;
};

// Whether a script requester is open over `display`.
bool HasModalRequester(const Display* display);

// The clipboard, through the window of the first display in the display
// list that is open. Kinds are 0 nothing usable, 1 text, 2 image. Every
// call answers ERR_CLIPOPEN (1364) while a display adapter drives the
// displays or when no display is open.

// Offers text in the script's encoding.
int OfferClipboardText(const char* text);
// Offers width x height 0xAARRGGBB pixels as an image.
int OfferClipboardImage(const std::uint32_t* argb, int width, int height, bool withAlpha);
// Reads the clipboard: *kind, and the text (script encoding) or the PNG
// bytes of an image into *data; with peek only the kind. 0 or an error.
int ReadClipboardContents(bool peek, int* kind, std::vector<unsigned char>* data);
// Gives up the program's clipboard offer. 0 or ERR_CLIPOPEN.
int GiveUpClipboard();

}  // namespace qz
