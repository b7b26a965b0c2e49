/*
 * Turns nested script tables into trees of menu items, keeps the menu objects that own those trees
 * in one program-wide list, and runs item operations on the menu a display has attached.
 * BuildMenuTree makes a tree and AddMenu takes it over; AttachMenu then flattens it for the
 * back-end and records the menu in the display. That record is what marks a menu as in use: the
 * freeing calls for single menus search the displays for it and refuse while it is there, as the
 * display would keep a dangling pointer.
 */
#include "display/menus.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "display/display_backend.h"
#include "display/display_state.h"
#include "engine/vm.h"
#include "platform/linux/text_encoding.h"
#include "display/x11/x11_menu.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/player_settings.h"

namespace qz {

namespace {

// Levels count from 0, so tables nest at most three deep: levels 0, 1 and 2. A subtable inside a
// level 2 item gives ERR_MENUCOMPLEXITY.
constexpr int kMaxLevel = 2;

char* CopyString(const char* text) {
  std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemAlloc(n, 0));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Reads the string field `key` of the table at `table` into a new copy;
// 0, ERR_STRINGEXPECTED or ERR_MEM. Nil leaves *out null.
int StringField(VmState* state, int table, const char* key, char** out) {
  *out = nullptr;
  VmPushString(state, key);
  // The pushed key shifts relative indices by one: a table at -1 is at -2 once the key is on top.
  // An absolute index stays as it is.
  VmRawGet(state, table < 0 ? table - 1 : table);
  int rc = 0;
  int type = VmType(state, -1);
  if (type == VM_TSTRING || type == VM_TNUMBER) {
    *out = CopyString(VmToString(state, -1));
    if (!*out) rc = ERR_MEM;
  } else if (type != VM_TNIL) {
    rc = ERR_STRINGEXPECTED;
  }
  VmSetTop(state, -2);
  return rc;
}

// Reads entries 0, 1, 2 and so on up to the first nil, so a gap ends the level. In an entry, slot
// 0 is the title and slot 1 a subtable or nil; flags, id and hotkey are read only when there is no
// subtable. On an error the level frees all it built and leaves *first null, so the level above
// has only its own items to free.
int BuildLevel(VmState* state, int table, int level, MenuItem** first) {
  *first = nullptr;
  MenuItem** tail = first;
  int top = VmGetTop(state);
  // The index must hold while entries and fields are pushed, so it is made absolute: with 5 values
  // on the stack, -1 becomes 5.
  table = table < 0 ? top + table + 1 : table;
  for (int n = 0;; ++n) {
    VmSetTop(state, top);
    VmRawGetI(state, table, n);
    if (VmType(state, -1) == VM_TNIL) break;
    if (VmType(state, -1) != VM_TTABLE) {
      VmSetTop(state, top);
      FreeMenuTree(*first, true);
      *first = nullptr;
      return ERR_TABLEORNIL;
    }
    int entry = VmGetTop(state);
    int rc = 0;
    MenuItem* item = nullptr;

    VmRawGetI(state, entry, 0);
    int titleType = VmType(state, -1);
    const char* title = nullptr;
    // A nil title is accepted from level 1 on, and an empty one is refused at level 0 only.
    if (titleType == VM_TNIL && level > 0) {
      title = nullptr;  // a separator
    } else if (titleType == VM_TSTRING || titleType == VM_TNUMBER) {
      title = VmToString(state, -1);
      if (level == 0 && !*title) rc = ERR_WRONGUSAGE;
    } else {
      rc = ERR_STRINGEXPECTED;
    }
    if (rc == 0) {
      std::size_t n = title ? std::strlen(title) + 1 : 0;
      // Record and title share one block, so freeing the item frees its title too. The fields not
      // set here (next, sub, id, hotkey, flags) must start out as zero, because the error path
      // below and the tree walks read them.
      item = static_cast<MenuItem*>(MemAlloc(sizeof(MenuItem) + n, 1));
      if (!item) {
        rc = ERR_MEM;
      } else if (title) {
        item->title = reinterpret_cast<char*>(item + 1);
        std::memcpy(item->title, title, n);
      }
    }
    if (rc == 0) {
      VmRawGetI(state, entry, 1);
      int subType = VmType(state, -1);
      if (subType == VM_TTABLE) {
        if (level >= kMaxLevel)
          rc = ERR_MENUCOMPLEXITY;
        else
          rc = BuildLevel(state, -1, level + 1, &item->sub);
      } else if (subType == VM_TNIL) {
        VmPushString(state, "flags");
        VmRawGet(state, entry);
        if (VmType(state, -1) == VM_TNUMBER) {
          const std::optional<std::uint32_t> flags = NumberToWord32(VmToNumber(state, -1));
          if (!flags) rc = ERR_OUTOFRANGE;
          item->flags = flags.value_or(0);
        }
        VmSetTop(state, -2);
        if (rc == 0) rc = StringField(state, entry, "id", &item->id);
        if (rc == 0) rc = StringField(state, entry, "hotkey", &item->hotkey);
        if (rc == 0 && (item->flags & MENUITEM_RADIO) && (item->flags & MENUITEM_TOGGLE))
          rc = ERR_RADIOTOGGLEMENU;
      } else {
        rc = ERR_TABLEORNIL;
      }
    }
    if (rc != 0) {
      // The item is not linked yet, so it is freed apart from the finished ones in *first. It may
      // still be null here, which FreeMenuTree takes as an empty tree.
      FreeMenuTree(item, true);
      FreeMenuTree(*first, true);
      *first = nullptr;
      VmSetTop(state, top);
      return rc;
    }
    *tail = item;
    tail = &item->next;
  }
  VmSetTop(state, top);
  return 0;
}

// Flattens the tree with each parent ahead of its children: File with Open and Save, then Edit,
// gives File, Open, Save, Edit. The entries point at the tree's own items, so the tree has to
// outlive their use.
void CollectItems(const MenuItem* item, std::vector<NativeMenuItem>* out) {
  for (; item; item = item->next) {
    out->push_back(NativeMenuItem{item, item->flags});
    CollectItems(item->sub, out);
  }
}

bool Attached(const DisplayMenu* menu) {
  for (Display* d = FirstDisplay(); d; d = NextDisplay(d))
    if (d->menu == menu) return true;
  return false;
}

void Unlink(DisplayMenu* menu) {
  // Walks the links rather than the menus, so removing the first menu updates the list head with
  // no special case.
  for (DisplayMenu** p = &g_displayLib.menus; *p; p = reinterpret_cast<DisplayMenu**>(&(*p)->head.next))
    if (*p == menu) {
      *p = reinterpret_cast<DisplayMenu*>(menu->head.next);
      return;
    }
}

void FreeMenuObject(DisplayMenu* menu) {
  FreeMenuTree(menu->root, true);
  MemFree(menu);
}

}  // namespace

// Recurses into submenus but loops over siblings, so the recursion is only as deep as the menu
// nesting. `next` is read before the item is freed.
void FreeMenuTree(MenuItem* item, bool freeStrings) {
  while (item) {
    MenuItem* next = item->next;
    FreeMenuTree(item->sub, freeStrings);
    if (freeStrings) {
      MemFree(item->id);
      MemFree(item->hotkey);
    }
    MemFree(item);
    item = next;
  }
}

int BuildMenuTree(VmState* state, int index, MenuItem** root) {
  int rc = BuildLevel(state, index, 0, root);
  if (rc == 0 && !*root) rc = ERR_EMPTYMENUTREE;
  return rc;
}

MenuItem* FindMenuItem(MenuItem* item, const char* identifier) {
  for (; item; item = item->next) {
    if (item->id) {
      if (StrCaseCmp(item->id, identifier) == 0) return item;
    }
    if (MenuItem* found = FindMenuItem(item->sub, identifier)) return found;
  }
  return nullptr;
}

DisplayMenu* FirstMenu() { return g_displayLib.menus; }

ObjectHeader** MenuListHead() { return reinterpret_cast<ObjectHeader**>(&g_displayLib.menus); }

int AttachMenu(Display* display, DisplayMenu* menu) {
  // A display holds one menu: the one it had goes first.
  const DisplayBackend& b = Backend();
  // From here until the end the display has no menu, so a failure below leaves it without one, and
  // the old menu can be freed.
  b.ext->removeMenu(display);
  display->menu = nullptr;
  if (!menu) return 0;
  if (b.ext->hasMenus) {
    std::vector<NativeMenuItem> items;
    try {
      CollectItems(menu->root, &items);
    } catch (const std::bad_alloc&) {
      return ERR_MEM;
    }
    if (int rc = b.ext->setMenu(display, items.data(), items.size())) return rc;
  }
  // Recorded even when the back-end has no menus, so that Attached still protects the menu from
  // being freed.
  display->menu = menu;
  return 0;
}

void DetachMenu(Display* display) {
  if (!display->menu) return;
  Backend().ext->removeMenu(display);
  display->menu = nullptr;
}

int FindMenu(ObjectID id, DisplayMenu** menu) {
  *menu = nullptr;
  for (DisplayMenu* m = g_displayLib.menus; m; m = reinterpret_cast<DisplayMenu*>(m->head.next))
    if (ObjectIdOf(&m->head) == id) {
      *menu = m;
      return 0;
    }
  if (id.pointer) return ERR_FINDARRAY;
  SetErrorArgIndex(id.number);
  return ERR_FINDMENU;
}

// Looks the item up only after the display has passed its checks: a menu attached, not closed, not
// full screen. *result is 0 on every error.
int MenuItemWorker(Display* display, const char* identifier, int operation, int* result) {
  *result = 0;
  DisplayMenu* menu = display->menu;
  if (!menu) return ERR_NOMENU;
  if (display->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
  if (display->fullScreen) return ERR_FULLSCREEN;
  MenuItem* item = FindMenuItem(menu->root, identifier);
  if (!item) {
    SetErrorDetail(identifier);
    return ERR_FINDMENUITEM;
  }
  bool checkable = (item->flags & (MENUITEM_TOGGLE | MENUITEM_RADIO)) != 0;
  std::uint32_t state = 0;
  switch (operation) {
    case kMenuSelect:
      if (!checkable) return ERR_WRONGUSAGE;
      return NativeChangeMenuItem(display, item, MENUITEM_SELECTED, 0);
    case kMenuDeselect:
      // A radio item can be selected but not deselected by this call.
      if (!checkable || (item->flags & MENUITEM_RADIO)) return ERR_WRONGUSAGE;
      return NativeChangeMenuItem(display, item, 0, MENUITEM_SELECTED);
    case kMenuIsSelected:
      if (!checkable) return ERR_WRONGUSAGE;
      if (int rc = NativeMenuItemState(display, item, &state)) return rc;
      *result = (state & MENUITEM_SELECTED) ? 1 : 0;
      return 0;
    case kMenuDisable: return NativeChangeMenuItem(display, item, MENUITEM_DISABLED, 0);
    case kMenuEnable: return NativeChangeMenuItem(display, item, 0, MENUITEM_DISABLED);
    case kMenuIsDisabled:
      if (int rc = NativeMenuItemState(display, item, &state)) return rc;
      *result = (state & MENUITEM_DISABLED) ? 1 : 0;
      return 0;
    default: return ERR_WRONGUSAGE;
  }
}

void FreeAllMenus() {
  // The displays are gone by now; so are their menus in the back-end.
  NativeRemoveAllMenus();
  while (g_displayLib.menus) {
    DisplayMenu* next = reinterpret_cast<DisplayMenu*>(g_displayLib.menus->head.next);
    FreeMenuObject(g_displayLib.menus);
    g_displayLib.menus = next;
  }
}

// A failed lookup means the number is free already, hence 0. An attached menu stays listed and
// keeps its number.
int ReleaseMenuNumber(std::int32_t number) {
  DisplayMenu* old = nullptr;
  if (FindMenu(ObjectID{number, nullptr}, &old) != 0) return 0;
  if (Attached(old)) return ERR_MENUATTACHED;
  Unlink(old);
  FreeMenuObject(old);
  return 0;
}

// Does not check whether the number is taken; ReleaseMenuNumber is the step that clears it
// beforehand. New menus go to the end of the list, and FindMenu returns the first match.
int AddMenu(std::int32_t number, bool automatic, MenuItem* root, DisplayMenu** made) {
  auto* menu = static_cast<DisplayMenu*>(MemAlloc(sizeof(DisplayMenu), 1));
  if (!menu) {
    FreeMenuTree(root, true);
    return ERR_MEM;
  }
  menu->head.type = OBJ_MENU;
  menu->head.idNumber = automatic ? 0 : number;
  // An automatic identifier is the record's own address, which no other live menu can share.
  menu->head.idPointer = automatic ? menu : nullptr;
  menu->root = root;
  DisplayMenu** tail = &g_displayLib.menus;
  while (*tail) tail = reinterpret_cast<DisplayMenu**>(&(*tail)->head.next);
  *tail = menu;
  *made = menu;
  return 0;
}

int FreeMenu(ObjectID id) {
  DisplayMenu* menu = nullptr;
  if (int rc = FindMenu(id, &menu)) return rc;
  if (Attached(menu)) return ERR_MENUATTACHED;
  Unlink(menu);
  FreeMenuObject(menu);
  return 0;
}

int ChangeMenuItem(ObjectID displayId, const char* identifier, int operation, int* result) {
  if (!Backend().ext->hasMenus) return ERR_DISPLAYADAPTERSUPPORT;
  if (displayId.number == 0 && displayId.pointer == nullptr) return ERR_NOCONTEXTMENU;
  Display* display = nullptr;
  if (int rc = FindDisplay(displayId, &display)) return rc;
  return MenuItemWorker(display, identifier, operation, result);
}

}  // namespace qz
