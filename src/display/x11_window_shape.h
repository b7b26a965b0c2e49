// The shape of a masked or alpha-transparent display's window from its
// picture's mask or alpha plane (the rectangles themselves are the platform
// layer's, platform/x11/x11_window_shape.h).
#pragma once

#include "platform/x11/x11_window_shape.h"

namespace qz {

struct Bitmap;

// The rectangles covering the inside pixels of `source` (a mask or an alpha
// plane) within `width` x `height`. 0, ERR_MEM, or ERR_LOCKBMAP when the
// source cannot be locked.
int CollectShapeRects(Bitmap* source, int width, int height, ShapeRects* out);

}  // namespace qz
