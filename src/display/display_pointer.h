// The mouse pointer of a display as the graphics library's pointer commands
// drive it: the pointer a display shows, hiding, moving, and the native
// cursors made from pointer images.
#pragma once

#include <cstdint>

namespace qz {

struct Display;

// Pointer kinds: the system's, the busy pointer, a cursor made from an image.
enum DisplayPointerKind : int32_t { DPTR_SYSTEM = 0, DPTR_BUSY = 1, DPTR_IMAGE = 2 };

// A native cursor from width x height 0xAARRGGBB pixels with its hot spot;
// null when the back end cannot make one.
void* CreateNativeCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY);
void FreeNativeCursor(void* cursor);

// Makes `image` (the graphics library's record; null for a standard
// pointer) with its kind and cursor the display's pointer, shown at once
// when the display is open.
void SetDisplayPointer(Display* display, const void* image, int32_t kind, void* cursor);
// Whether some display's pointer is `image`.
bool AnyDisplayShowsPointer(const void* image);
// Displays showing `image` go back to the system pointer (the image is
// about to be freed).
void ClearDisplayPointer(const void* image);
// Hides or shows the display's pointer; its window follows while open.
void ShowDisplayPointer(Display* display, bool show);
// Puts the pointer at (x, y) of the window (open displays only).
void MoveDisplayPointer(Display* display, int32_t x, int32_t y);
// Where the pointer is now relative to the display's picture in its window
// (before scaling): asked of the back end while the display is open (X11
// queries the server; an adapter answers through GetMousePos), so the
// answer holds wherever the pointer went, over another display or outside
// every window (then negative or beyond the window). A display that is not
// open answers the last position it knew.
void DisplayPointerPosition(Display* display, int32_t* x, int32_t* y);

}  // namespace qz
