// Pointers on X11: custom pointer images made with the Xcursor library (one
// X cursor per connection, made the first time the pointer is shown there),
// the busy pointer, hiding, showing and moving the pointer.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace qz {

struct DisplayWindow;
struct ScreenConnection;

// A custom pointer: the first node holds only the image, each further node
// the cursor made from it for one connection.
struct NativePointer {
  NativePointer* next;
  ScreenConnection* connection;
  void* image;  // XcursorImage of the first node
  Cursor cursor;
};

// 0, ERR_XCURSOR (the Xcursor library is not bound) or ERR_MEM.
int CreateNativePointer(const uint32_t* pixels, int width, int height, int hotX, int hotY,
                        NativePointer** out);
void FreeNativePointer(NativePointer* pointer);
// On the window `w` (nothing while it is closed): kind 0 the default
// pointer; 1 the busy pointer; otherwise `pointer`.
void SetNativePointer(DisplayWindow* w, NativePointer* pointer, int kind);
void HideNativePointer(DisplayWindow* w);
void ShowNativePointer(DisplayWindow* w);
void MoveNativePointer(DisplayWindow* w, int x, int y);

}  // namespace qz
