// Menu objects: a strip of menus described by a nested script table, kept
// as a tree of items, attached to displays, and queried or changed by the
// items' identifier strings. The X11 back-end shows no strip; each item's
// state (its flags) is kept here and answered from here.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "base/object_types.h"
#include "display/menu_attach.h"
#include "runtime/object_registry.h"

namespace qz {

struct Display;
struct VmState;

enum MenuItemFlags : std::uint32_t {
  MENUITEM_TOGGLE = 1,
  MENUITEM_SELECTED = 2,
  MENUITEM_DISABLED = 4,
  MENUITEM_RADIO = 8,
};

struct MenuItem {
  MenuItem* next;
  char* title;   // the text stored behind the record, or null (separator)
  char* id;      // allocated, or null
  char* hotkey;  // allocated, or null
  std::uint32_t flags;
  MenuItem* sub;
};

// The menu object a display has attached.
struct DisplayMenu {
  ObjectHeader head;  // type 57
  MenuItem* root;
};

// Builds the tree of the table at `index` (level 0). 0 or an error code;
// on error nothing is left behind.
int BuildMenuTree(VmState* state, int index, MenuItem** root);
void FreeMenuTree(MenuItem* root, bool freeStrings);
// The first item, depth first, whose identifier matches (case-insensitive).
MenuItem* FindMenuItem(MenuItem* root, const char* identifier);

// 0, ERR_FINDARRAY (automatic ID) or ERR_FINDMENU.
int FindMenu(ObjectID id, DisplayMenu** menu);
DisplayMenu* FirstMenu();
// The head of the menu list as the object registry walks it.
ObjectHeader** MenuListHead();

enum MenuItemOperation : int {
  kMenuSelect,
  kMenuDeselect,
  kMenuIsSelected,
  kMenuDisable,
  kMenuEnable,
  kMenuIsDisabled,
};
// Steps of the item commands after the display was found: the change goes
// to the back-end's menu of the display and the queries read its state
// word. 0 or an error code (ERR_FINDMENUITEM with the identifier as
// detail); *result for the queries.
int MenuItemWorker(Display* display, const char* identifier, int operation, int* result);

// Frees every menu (shutdown, after the displays are gone).
void FreeAllMenus();

// Frees the menu numbered `number` so that a new one can take the number:
// 0 (also when there is none) or ERR_MENUATTACHED while a display has it.
int ReleaseMenuNumber(std::int32_t number);
// Lists a new menu object over `root`, which it then owns (on failure too):
// `automatic` gives it an automatic identifier, else `number`. 0 or ERR_MEM.
int AddMenu(std::int32_t number, bool automatic, MenuItem* root, DisplayMenu** made);
// 0, FindMenu's error, or ERR_MENUATTACHED while a display has the menu.
int FreeMenu(ObjectID id);
// An item operation on the menu of the display `displayId`: 0 or an error
// code (ERR_DISPLAYADAPTERSUPPORT under a display adapter, ERR_NOCONTEXTMENU
// for display 0, the display lookup's and MenuItemWorker's errors); *result
// for the queries.
int ChangeMenuItem(ObjectID displayId, const char* identifier, int operation, int* result);

// The script commands (display_commands.cpp).
int CmdCreateMenu(VmState* state);
int CmdFreeMenu(VmState* state);
int CmdSelectMenuItem(VmState* state);
int CmdDeselectMenuItem(VmState* state);
int CmdIsMenuItemSelected(VmState* state);
int CmdDisableMenuItem(VmState* state);
int CmdEnableMenuItem(VmState* state);
int CmdIsMenuItemDisabled(VmState* state);

}  // namespace qz
