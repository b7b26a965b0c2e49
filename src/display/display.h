// The display library's API: making, finding and showing displays, their
// dirty lists, refreshes and window drawing. The Display record itself is
// the scene's (scene/display_record.h).
#pragma once

#include <cstdint>

#include "display/display_refresh.h"          // drawing on the window and the refresh drain, part of this API
#include "display/display_services.h"         // script requesters and the clipboard, part of this API
#include "display/display_wait.h"             // the event-pumping sleep, part of this API
#include "display/display_adapter_install.h"  // the adapter install call, part of this API
#include "display/display_satellites.h"       // satellites and their host calls, part of this API
#include "scene/display_list.h"               // the display list and the current display, part of this API
#include "scene/display_record.h"             // the record, part of this API

namespace qz {

struct BGPicNode;
struct VmState;

// What the video library answers about a display's videos (its service;
// 0 and nothing without the video library).
int DisplayShowsVideo(Display* display, int direct, int layers);
void RepaintDisplayVideos(Display* display);
void HoldDisplayVideos(Display* display);
void ReleaseDisplayVideos(Display* display);
void RelayoutDisplayVideos(Display* display);

// Dirty lists (dirty_list.cpp): the rectangles of a picture that changed
// and must reach the window. A list never silently drops a rectangle: when
// it is full or cannot grow, the owner's whole-picture flag
// (Display::wholeDirty) is set instead.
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

// Sleeps for what is left of the display's frame (frame_limiter.h).
void LimitFrameRate(VmState* vm, Display* display, bool force);

// Makes `picture` the display's picture. A picture of the display's size
// keeps the window where it is unless x or y is given (99999: not given);
// another size resizes the window, centred unless placed. 0 or an error.
int ShowDisplayPicture(VmState* vm, Display* display, BGPicNode* picture, int32_t x, int32_t y);

// Plug-in host call: display attributes by tag ({tag, out} pairs ended by
// tag 0): the number answered, or -1 for an unknown display.
struct DisplayAttrQuery {
  uint32_t tag;
  intptr_t value;
};
int GetDisplayAttrsByTag(Display* display, DisplayAttrQuery* tags);

}  // namespace qz
