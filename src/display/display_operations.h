// Operations on one display that the display commands call and that need
// no script state: its title, position, visibility and activation. (Opening,
// closing, resizing and freeing a display release script references; they
// are in display_object.h.)
#pragma once

#include <cstdint>

namespace qz {

struct Display;

// The title (null: empty); an open window shows it at once. 0, the window
// system's error, or ERR_WRONGUSAGE without a display.
int SetDisplayTitle(Display* display, const char* title);
// Moves the display (a maximised one is no longer): an open window resolves
// the position against its monitor and moves. ERR_WRONGUSAGE without a
// display.
int MoveDisplay(Display* display, std::int32_t x, std::int32_t y);
// Minimises an open display, or shows a minimised one again: 0, the window
// system's error, or ERR_WRONGUSAGE when the display is not in that state
// (or there is none).
int HideDisplay(Display* display);
int ShowDisplay(Display* display);
// Activates an open display's window: ERR_CLOSEDDISPLAY when it is not open.
int ActivateDisplay(Display* display, bool flag);

}  // namespace qz
