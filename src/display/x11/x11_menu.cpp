/*
 * Keeps a table of state words per display in g_x11.menus, keyed by owner and then by item
 * pointer, and sends nothing to X. NativeSetMenu has to come first: the item calls look their word
 * up through Word and fail without it.
 */
#include "display/x11/x11_menu.h"

#include <new>
#include <unordered_map>

#include "base/error_codes.h"
#include "display/x11/x11_backend_state.h"

namespace qz {

namespace {

using StateWords = std::unordered_map<const void*, std::uint32_t>;
std::unordered_map<const void*, StateWords>& Menus() { return g_x11.menus; }

std::uint32_t* Word(const void* owner, const void* item) {
  auto menu = Menus().find(owner);
  if (menu == Menus().end()) return nullptr;
  auto word = menu->second.find(item);
  return word == menu->second.end() ? nullptr : &word->second;
}

}  // namespace

int NativeSetMenu(const void* owner, const NativeMenuItem* items, std::size_t count) {
  try {
    StateWords words;
    words.reserve(count);
    // If an item is listed twice, emplace keeps the flags of its first entry.
    for (std::size_t i = 0; i < count; ++i) words.emplace(items[i].item, items[i].flags);
    Menus()[owner] = std::move(words);
  } catch (const std::bad_alloc&) {
    NativeRemoveMenu(owner);
    return ERR_MEM;
  }
  return 0;
}

void NativeRemoveMenu(const void* owner) { Menus().erase(owner); }

// Clearing comes before setting, so a bit in both masks ends up set: word 1 with clear 3 and set 2
// becomes 2.
int NativeChangeMenuItem(const void* owner, const void* item, std::uint32_t set, std::uint32_t clear) {
  std::uint32_t* word = Word(owner, item);
  if (!word) return ERR_SETMENU;
  *word = (*word & ~clear) | set;
  return 0;
}

int NativeMenuItemState(const void* owner, const void* item, std::uint32_t* state) {
  std::uint32_t* word = Word(owner, item);
  if (!word) return ERR_SETMENU;
  *state = *word;
  return 0;
}

void NativeRemoveAllMenus() { Menus().clear(); }

}  // namespace qz
