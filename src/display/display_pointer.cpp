/*
 * Keeps each display's pointer choice in its record and passes it to the back end while the
 * display is open. Image, kind, cursor and the hidden flag are stored whatever the state, so a
 * display that is not open still remembers them. Native cursors are made and freed separately from
 * the displays that refer to them.
 */
#include "display/display_pointer.h"

#include "display/display.h"
#include "display/display_backend.h"
#include "display/display_object.h"

namespace qz {

void* CreateNativeCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
  return Backend().ops.CreatePointer(pixels, width, height, hotX, hotY, 0);
}

void FreeNativeCursor(void* cursor) {
  if (cursor != nullptr) Backend().ops.FreePointer(cursor);
}

void SetDisplayPointer(Display* d, const void* image, int32_t kind, void* cursor) {
  if (d == nullptr) return;
  d->pointerImage = image;
  d->pointerKind = kind;
  d->pointerCursor = cursor;
  // The fields above are already set, so AnyDisplayShowsPointer and ClearDisplayPointer also find
  // the image on a display that is not open.
  if (d->state != DISPSTATE_OPEN) return;
  const DisplayBackend& b = Backend();
  b.ops.SetPointer(d->window, kind, cursor);
  // The hidden flag is applied again after the change, so a new image does not bring back a hidden
  // pointer.
  b.ops.ShowHidePointer(d->window, (d->flags & DISPF_HIDEPOINTER) ? 0 : 1);
}

bool AnyDisplayShowsPointer(const void* image) {
  for (Display* d = FirstDisplay(); d != nullptr; d = NextDisplay(d))
    if (d->pointerImage == image) return true;
  return false;
}

void ClearDisplayPointer(const void* image) {
  for (Display* d = FirstDisplay(); d != nullptr; d = NextDisplay(d))
    if (d->pointerImage == image) SetDisplayPointer(d, nullptr, DPTR_SYSTEM, nullptr);
}

void ShowDisplayPointer(Display* d, bool show) {
  if (d == nullptr) return;
  if (show) {
    d->flags &= ~static_cast<uint32_t>(DISPF_HIDEPOINTER);
  } else {
    d->flags |= DISPF_HIDEPOINTER;
  }
  if (d->state == DISPSTATE_OPEN) Backend().ops.ShowHidePointer(d->window, show ? 1 : 0);
}

void MoveDisplayPointer(Display* d, int32_t x, int32_t y) {
  if (d != nullptr && d->state == DISPSTATE_OPEN) Backend().ops.MovePointer(d->window, x, y);
}

void DisplayPointerPosition(Display* d, int32_t* x, int32_t* y) {
  *x = *y = 0;
  if (d == nullptr) return;
  if (d->state == DISPSTATE_OPEN && d->window != nullptr) {
    int32_t wx = 0, wy = 0;
    Backend().ops.GetMousePos(d->window, &wx, &wy);
    // Kept as the last known position, which a closed display answers.
    Shared(d->input.lastMouseX).store(wx - d->drawOffsetX);
    Shared(d->input.lastMouseY).store(wy - d->drawOffsetY);
  }
  *x = SharedLoad(d->input.lastMouseX);
  *y = SharedLoad(d->input.lastMouseY);
}

}  // namespace qz
