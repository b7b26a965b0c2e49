// Vector fonts: the one table that links every FreeType font to the vector
// font each engine made of it. Text items hold an index into this table,
// a 32-bit word in the item whatever the size of an engine's handle.
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "text/font_engines.h"
#include "text/text.h"
#include "text/vector.h"
#include "text/vector_state.h"

namespace qz {

namespace {

bool Callable(const VectorEngine* engine) { return engine->callKind != QZ_PLUGIN_CALLKIND_FOREIGN; }

// Gives the handle back to the engine that made it, then zeroes it, so a second call on the same
// link does nothing.
void Release(VectorFontLink* link) {
  if (link->handle != 0 && Callable(link->engine) && link->engine->FreeVectorFont != nullptr)
    reinterpret_cast<QzFreeVectorFontFunc>(link->engine->FreeVectorFont)(link->handle);
  link->handle = 0;
}

}  // namespace

// Finds or creates the link for a font and engine pair. `*index` is written only on success.
int GetEngineVectorFont(Font* font, const VectorEngine* engine, std::uint32_t* index) {
  if (engine == nullptr) engine = BuiltinVectorEngine();
  if (font == nullptr || font->kind != FONTKIND_FREETYPE) return ERR_VFONTTYPE;
  void* face = FreeTypeFace(font, nullptr);
  if (face == nullptr) return ERR_VFONT;
  for (std::size_t i = 0; i < VectorLib().fontLinks.size(); ++i) {
    VectorFontLink& link = VectorLib().fontLinks[i];
    if (link.font != font || link.engine != engine) continue;
    // A link is reused only while the font still has the face it was made from.
    if (link.face == face && link.handle != 0) {
      *index = static_cast<std::uint32_t>(i);
      return 0;
    }
    Release(&link);  // the font was opened again since: a stale link
    link.font = nullptr;
  }
  std::intptr_t handle = 0;
  if (Callable(engine) && engine->CreateVectorFont != nullptr)
    handle = reinterpret_cast<QzCreateVectorFontFunc>(engine->CreateVectorFont)(face);
  if (handle == 0) return ERR_VFONT;
  VectorFontLink link{engine, handle, font, face};
  try {
    // Freed slots are filled before the table grows. Entries are never moved, because text items
    // hold their positions: with slot 1 free among 0 to 3, the new link gets index 1 and the
    // others keep theirs.
    for (std::size_t i = 0; i < VectorLib().fontLinks.size(); ++i) {
      if (VectorLib().fontLinks[i].font == nullptr) {
        VectorLib().fontLinks[i] = link;
        *index = static_cast<std::uint32_t>(i);
        return 0;
      }
    }
    VectorLib().fontLinks.push_back(link);
  } catch (const std::bad_alloc&) {
    // The new handle is in no table yet, so it would leak if not released here.
    Release(&link);
    return ERR_MEM;
  }
  *index = static_cast<std::uint32_t>(VectorLib().fontLinks.size() - 1);
  return 0;
}

// Fails for an index past the end or a slot whose font was cleared. Each out pointer may be null
// when the caller doesn't need that value.
bool VectorFontEntry(std::uint32_t index, const VectorEngine** engine, std::intptr_t* handle, Font** font) {
  if (index >= VectorLib().fontLinks.size() || VectorLib().fontLinks[index].font == nullptr) return false;
  const VectorFontLink& link = VectorLib().fontLinks[index];
  if (engine != nullptr) *engine = link.engine;
  if (handle != nullptr) *handle = link.handle;
  if (font != nullptr) *font = link.font;
  return true;
}

// The output runs parallel to the table, so an item's index picks its handle directly. Entries of
// other engines and freed slots stay 0: if only link 2 of 3 belongs to `engine`, the result is 0,
// 0, handle.
void EngineVectorFontHandles(const VectorEngine* engine, std::vector<std::intptr_t>* out) {
  out->assign(VectorLib().fontLinks.size(), 0);
  for (std::size_t i = 0; i < VectorLib().fontLinks.size(); ++i)
    if (VectorLib().fontLinks[i].engine == engine && VectorLib().fontLinks[i].font != nullptr)
      (*out)[i] = VectorLib().fontLinks[i].handle;
}

// Rewrites the index in each text item to the link that `engine` has for the same font, creating
// it if needed. An item on index 2 may become 5, say. An error stops the walk, and items already
// passed keep their new indexes.
int RefreshPathVectorFonts(std::uint8_t* items, const VectorEngine* engine) {
  if (items == nullptr) return 0;
  for (std::uint8_t* item = items;;) {
    const std::size_t size = PathItemSize(item);
    // A size of 0 ends the list; without this test the walk would never advance.
    if (size == 0) break;
    std::uint32_t code = 0;
    std::memcpy(&code, item, 4);
    if (code == PATH_TEXT) {
      std::uint32_t index = 0;
      std::memcpy(&index, item + 4, 4);
      Font* font = nullptr;
      if (!VectorFontEntry(index, nullptr, nullptr, &font)) return ERR_VFONT;
      if (int e = GetEngineVectorFont(font, engine, &index)) return e;
      // Copied with memcpy because items are packed bytes with no promise of alignment.
      std::memcpy(item + 4, &index, 4);
    }
    item += size;
  }
  return 0;
}

// Handles are released before the table is cleared, since the table holds the engine needed to
// free each one. Indexes still stored in text items name nothing afterwards.
void FreeVectorFonts() {
  for (VectorFontLink& link : VectorLib().fontLinks) Release(&link);
  VectorLib().fontLinks.clear();
}

}  // namespace qz
