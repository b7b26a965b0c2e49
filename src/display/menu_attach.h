// Attaching menus to displays, for the display code that needs no more of
// the menu objects than this.
#pragma once

namespace qz {

struct Display;
struct DisplayMenu;

// Attaches `menu` to the display in place of the menu it had and hands its
// items to the window back-end (nothing goes to a display adapter, which
// has no menus). 0 or ERR_MEM.
int AttachMenu(Display* display, DisplayMenu* menu);
// Takes the display's menu away, if it has one.
void DetachMenu(Display* display);

}  // namespace qz
