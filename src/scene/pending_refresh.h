// A refresh posted to a display by a thread other than the main thread
// (a video's frames, a layer rebuilt in the background): a record in the
// display's pending list (Display::pendingRefresh), which the display
// library drains on the main thread and the libraries that post fill in.
// The posting and the drain are the display library's
// (display/display_refresh.h).
#pragma once

#include <cstdint>

namespace qz {

struct Bitmap;
struct Display;
struct VmState;

// Allocated by the poster with MemAlloc, freed by the drain.
struct PendingRefresh {
  PendingRefresh* next;
  intptr_t reserved;
  void* target;    // the layer or picture record the request updates
  Bitmap* bitmap;  // the bitmap to show (owned by the request)
  int32_t x, y, width, height;
  void* job;  // a layer job when its first word is non-zero
  // A picture posted as pixels (by a thread that may make no bitmap): the
  // drain makes the bitmap through `makeBitmap` on the script thread. The
  // pixels are MemAlloc'd and owned by the request; `owner` names the
  // poster, so that its older requests can be dropped.
  const void* owner;
  std::uint32_t* pixels;
  Bitmap* (*makeBitmap)(PendingRefresh* request);
  // A picture that a layer shows: the drain hands the request, its bitmap
  // made, to `apply` instead of blitting it; apply may take the bitmap
  // (and clear `bitmap`).
  void (*apply)(VmState* state, Display* display, PendingRefresh* request);
};

}  // namespace qz
