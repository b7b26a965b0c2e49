// The menu layer of the X11 back-end. X11 has no menu strip of its own and
// the player draws none, so attaching a menu and changing its items have no
// visible effect; the layer keeps, for each display, the state word of every
// item of its menu (starting from the item's flags), changes it when the
// script selects, deselects, enables or disables the item, and answers the
// state queries from it. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// An item of the menu being attached: the key the later calls name it by and
// the flags it starts with.
struct NativeMenuItem {
  const void* item;
  std::uint32_t flags;
};

// Gives the display `owner` a menu of these items, replacing any earlier
// one. 0 or ERR_MEM.
int NativeSetMenu(const void* owner, const NativeMenuItem* items, std::size_t count);
// Takes the display's menu away (nothing when it has none).
void NativeRemoveMenu(const void* owner);
// Sets the bits `set` and clears the bits `clear` of an item's state word.
// 0, or ERR_SETMENU when the display has no such item.
int NativeChangeMenuItem(const void* owner, const void* item, std::uint32_t set, std::uint32_t clear);
// The item's current state word. 0, or ERR_SETMENU when the display has no
// such item.
int NativeMenuItemState(const void* owner, const void* item, std::uint32_t* state);
// Forgets every display's menu (shutdown).
void NativeRemoveAllMenus();

}  // namespace qz
