// The display library's API: showing displays, their refreshes and window
// drawing. The Display record, the display list and the dirty lists are the
// scene's (scene/display_record.h, display_list.h, dirty_list.h).
#pragma once

#include <cstdint>

#include "display/display_refresh.h"          // drawing on the window and the refresh drain, part of this API
#include "display/display_services.h"         // script requesters and the clipboard, part of this API
#include "display/display_wait.h"             // the event-pumping sleep, part of this API
#include "display/display_adapter_install.h"  // the adapter install call, part of this API
#include "display/display_satellites.h"       // satellites and their host calls, part of this API
#include "scene/dirty_list.h"                 // the dirty lists of displays, part of this API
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
