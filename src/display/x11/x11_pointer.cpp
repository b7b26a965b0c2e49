/*
 * Builds custom pointers as linked lists and defines cursors on windows. CreateNativePointer makes
 * the head node with the image; SetNativePointer loads a cursor from it for a window's connection
 * on first use and appends it as a further node. The window record carries the chosen cursor and
 * the hidden flag between the set, hide and show calls.
 */
#include "display/x11/x11_pointer.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/optlibs/optional_libraries.h"
#include "platform/x11/screen_connection.h"
#include "display/x11/x11_window_record.h"

namespace qz {

namespace {

// The Xcursor image record (the library is bound at run time).
struct CursorImage {
  // The field order has to match the library's own image record, because the code writes through
  // the pointer the library returns.
  unsigned int version, size, width, height, xhot, yhot, delay;
  unsigned int* pixels;
};
using ImageCreate = CursorImage* (*)(int width, int height);
using ImageDestroy = void (*)(CursorImage* image);
using ImageLoadCursor = Cursor (*)(::Display* dpy, const CursorImage* image);

// The flush sends the change at once; otherwise it could sit in Xlib's output buffer.
void Define(DisplayWindow* w, Cursor cursor) {
  XDefineCursor(w->dpy, w->window, cursor);
  XFlush(w->dpy);
}

}  // namespace

int CreateNativePointer(const uint32_t* pixels, int width, int height, int hotX, int hotY,
                        NativePointer** out) {
  *out = nullptr;
  BindDeferredLibrary(OptLib::Xcursor);
  auto create = OptFunction<ImageCreate>(OPT_XcursorImageCreate);
  if (!OptLibHandle(OptLib::Xcursor) || !create ||
      !OptFunction<ImageLoadCursor>(OPT_XcursorImageLoadCursor)) {
    return ERR_XCURSOR;
  }
  if (width <= 0 || height <= 0) return ERR_POINTERIMG;
  auto* node = static_cast<NativePointer*>(MemAlloc(sizeof(NativePointer), 1));
  if (!node) return ERR_MEM;
  CursorImage* image = create(width, height);
  if (!image) {
    MemFree(node);
    return ERR_MEM;
  }
  for (int i = 0; i < width * height; ++i) image->pixels[i] = pixels[i];
  // The hot spot is clamped into the image: at width 32, a hotX of 40 becomes 31 and -3 becomes 0.
  image->xhot = static_cast<unsigned>(hotX < 0 ? 0 : (hotX >= width ? width - 1 : hotX));
  image->yhot = static_cast<unsigned>(hotY < 0 ? 0 : (hotY >= height ? height - 1 : hotY));
  node->image = image;
  *out = node;
  return 0;
}

void FreeNativePointer(NativePointer* pointer) {
  while (pointer) {
    NativePointer* next = pointer->next;
    if (pointer->image)
      OptFunction<ImageDestroy>(OPT_XcursorImageDestroy)(static_cast<CursorImage*>(pointer->image));
    // Cursors are freed on the display that made them, so each connection must still be open here.
    if (pointer->connection && pointer->cursor) XFreeCursor(pointer->connection->display, pointer->cursor);
    MemFree(pointer);
    pointer = next;
  }
}

void SetNativePointer(DisplayWindow* w, NativePointer* pointer, int kind) {
  if (!w || !w->dpy) return;
  Cursor cursor = None;
  if (kind == 1) {
    cursor = ConnectionPointer(w->connection, POINTER_BUSY);
  } else if (kind != 0) {
    if (!pointer) return;
    NativePointer* node = pointer->next;
    // Trails the search, so that a new node can be linked at the tail when no node matches the
    // connection.
    NativePointer* last = pointer;
    for (; node && node->connection != w->connection; node = node->next) last = node;
    if (!node) {
      node = static_cast<NativePointer*>(MemAlloc(sizeof(NativePointer), 1));
      if (!node) return;
      node->connection = w->connection;
      node->cursor = OptFunction<ImageLoadCursor>(OPT_XcursorImageLoadCursor)(
          w->dpy, static_cast<const CursorImage*>(pointer->image));
      last->next = node;
    }
    cursor = node->cursor;
  }
  // Recorded even while the pointer is hidden, so ShowNativePointer brings up the latest choice.
  w->currentPointer = cursor;
  if (!w->pointerHidden) Define(w, cursor);
}

void HideNativePointer(DisplayWindow* w) {
  if (!w || !w->dpy) return;
  w->pointerHidden = 1;
  Define(w, ConnectionPointer(w->connection, POINTER_INVISIBLE));
}

void ShowNativePointer(DisplayWindow* w) {
  if (!w || !w->dpy) return;
  w->pointerHidden = 0;
  Define(w, w->currentPointer);
}

void MoveNativePointer(DisplayWindow* w, int x, int y) {
  if (!w || !w->dpy) return;
  // With no source window the move is unconditional, and x and y count from this window's origin.
  XWarpPointer(w->dpy, None, w->window, 0, 0, 0, 0, x, y);
  XFlush(w->dpy);
}

}  // namespace qz
