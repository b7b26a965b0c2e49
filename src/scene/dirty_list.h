// Dirty lists: the rectangles of a display's picture that changed and must
// reach the window. A list never silently drops a rectangle: when it is
// full or cannot grow, the owner's whole-picture flag (Display::wholeDirty)
// is set instead. The records are in scene/display_record.h.
#pragma once

#include <cstdint>

#include "scene/display_record.h"

namespace qz {

// Makes the list empty with room for at least `room` entries. 0 or ERR_MEM
// (the list then keeps what it had, emptied).
int ResetDirtyList(DirtyList* list, int32_t room);
// Frees the entries.
void FreeDirtyList(DirtyList* list);

// Appends the rectangle (x, y, width, height; nothing for an empty one).
// Without `grow` a full list does not take it; with `grow` the list grows
// by kDirtyListRoom entries. Returns false when the rectangle was not taken
// (the caller then counts the whole picture as changed).
bool AddDirtyRect(DirtyList* list, int32_t x, int32_t y, int32_t width, int32_t height, bool grow);

// A display's picture changed in (x, y, width, height): a rectangle that
// covers the whole picture, or one the list cannot take, sets the
// display's whole-picture flag instead.
void MarkDisplayDirty(Display* display, int32_t x, int32_t y, int32_t width, int32_t height,
                      int32_t pictureWidth, int32_t pictureHeight);

// One merging pass: every entry that overlaps or touches an earlier one is
// folded into it and marked removed (x1 = kDirtyRemoved).
void MergeDirtyRects(DirtyList* list);

}  // namespace qz
