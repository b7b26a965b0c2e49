/*
 * Keeps the sprite records and, for each picture, the list of entries that tell which frame of
 * which sprite is shown where. Showing a sprite finds its record, adds or changes its entry and
 * recomposes the touched rectangle; drawing walks the picture's list from bottom to top and clips
 * each entry to the area asked for. Entries hold plain pointers to records, and linked sprites
 * hold plain pointers to their members. Freeing a single sprite therefore first frees the linked
 * sprites built on it and drops its entries.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_list.h"
#include "graphics/bgpic.h"
#include "graphics/layers/compositor.h"
#include "graphics/core/geometry.h"
#include "graphics/layers/layer.h"
#include "graphics/sprite.h"
#include "raster/bitmap.h"
#include "raster/clip_region.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "runtime/errors.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// The sprite library's state: its sprites, freed with the library.
struct SpriteLibraryState {
  // Head of the record list. The walks cast each header back to a SpriteNode, so `head` must stay
  // the first member of that struct.
  ObjectHeader* sprites = nullptr;
};
SpriteLibraryState g_spriteLib;

bool SameId(const ObjectHeader& h, ObjectID id) {
  return h.idNumber == id.number && h.idPointer == id.pointer;
}

// Returns a reference to the picture's own field, so assigning through it changes the list head
// itself.
ShownSprite*& ListOf(BGPicNode* picture) { return reinterpret_cast<ShownSprite*&>(picture->sprites); }
const ShownSprite* ListOf(const BGPicNode* picture) {
  return static_cast<const ShownSprite*>(picture->sprites);
}

void FreeFrameArrays(SpriteNode* s) {
  // A linked sprite has a frame count but no arrays of its own; the test of `bitmaps` keeps the
  // loop from indexing null pointers.
  for (int32_t i = 0; i < s->frameCount && s->bitmaps != nullptr; ++i) {
    if (s->bitmaps[i] != nullptr) BitmapFree(s->bitmaps[i]);
    if (s->masks != nullptr && s->masks[i] != nullptr) MaskFree(s->masks[i]);
    if (s->alphas != nullptr && s->alphas[i] != nullptr) AlphaFree(s->alphas[i]);
    if (s->savedPixels != nullptr) MemFree(s->savedPixels[i]);
  }
  MemFree(s->bitmaps);
  MemFree(s->masks);
  MemFree(s->alphas);
  MemFree(s->savedPixels);
  s->bitmaps = s->masks = s->alphas = nullptr;
  s->savedPixels = nullptr;
}

// Frees what the record owns: for a linked sprite that includes the pointer array, but not the
// members. The caller must already have unlinked the record.
void FreeRecord(VmState* state, SpriteNode* s) {
  FreeFrameArrays(s);
  MemFree(s->links);
  if (state != nullptr) FreeObjectData(state, &s->head.data);
  MemFree(s);
}

// Looks at direct members only; FreeNode reaches the users of users by calling itself.
bool UsesMember(const SpriteNode* linked, const SpriteNode* member) {
  for (SpriteNode* const* l = linked->links; l != nullptr && *l != nullptr; ++l)
    if (*l == member) return true;
  return false;
}

// A display without a picture counts as none, so callers may use d->bgpic after a single null
// test.
Display* CurrentPictureDisplay() {
  Display* d = CurrentDisplay();
  return d != nullptr && d->bgpic != nullptr ? d : nullptr;
}

// Unlinks an entry from a picture's list; false when it is not there.
bool Unlink(BGPicNode* picture, ShownSprite* entry) {
  // `p` points at the link that leads to the entry, so the first entry and a later one are removed
  // by the same assignment.
  for (ShownSprite** p = &ListOf(picture); *p != nullptr; p = &(*p)->next) {
    if (*p != entry) continue;
    *p = entry->next;
    entry->next = nullptr;
    return true;
  }
  return false;
}

// The entry of a sprite record on a picture, or null.
ShownSprite* EntryOf(BGPicNode* picture, const SpriteNode* sprite) {
  for (ShownSprite* e = ListOf(picture); e != nullptr; e = e->next)
    if (e->sprite == sprite) return e;
  return nullptr;
}

// Drops the sprite's entry from every picture's list; the rectangle is
// recomposed on the current display only.
void DropEverywhere(VmState* state, SpriteNode* sprite) {
  Display* d = CurrentPictureDisplay();
  for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next) {
    auto* picture = reinterpret_cast<BGPicNode*>(h);
    // One lookup per picture is enough, because ShowSpriteAt changes a sprite's existing entry
    // instead of adding a second.
    ShownSprite* e = EntryOf(picture, sprite);
    if (e == nullptr) continue;
    if (d != nullptr && picture == d->bgpic) {
      TakeOffSprite(state, d, e);
    } else {
      Unlink(picture, e);
      MemFree(e);
    }
  }
}

// Unlinks and frees a sprite and, first, every linked sprite that uses it.
void FreeNode(VmState* state, SpriteNode* s) {
  // Marks the record so that nested calls pass over it. When L1 uses A and L2 uses L1, freeing A
  // frees L2 first, then L1, then A.
  s->pending = 1;
  for (ObjectHeader* h = g_spriteLib.sprites; h != nullptr;) {
    auto* other = reinterpret_cast<SpriteNode*>(h);
    h = h->next;
    if (other->pending || !UsesMember(other, s)) continue;
    FreeNode(state, other);
    h = g_spriteLib.sprites;  // the list changed under the walk
  }
  DropEverywhere(state, s);
  UnlinkFromObjectList(&g_spriteLib.sprites, &s->head);
  FreeRecord(state, s);
}

void Refresh(VmState* state, Display* d, int32_t x, int32_t y, int32_t w, int32_t h) {
  RefreshLayersRect(state, d, x, y, w, h);
}

}  // namespace

ObjectHeader** SpriteListHead() { return &g_spriteLib.sprites; }

// On success the record takes over the frame arrays and `frames` is emptied, so the caller has
// nothing left to free. On ERR_MEM `frames` is untouched and still the caller's.
int AddSpriteNode(ObjectID* id, SpriteFrames& frames, SpriteNode** out) {
  auto* s = static_cast<SpriteNode*>(MemAlloc(sizeof(SpriteNode), true));
  if (s == nullptr) return ERR_MEM;
  if (frames.count > 0) {
    s->savedPixels = static_cast<uint32_t**>(MemAlloc(sizeof(uint32_t*) * frames.count, true));
    if (s->savedPixels == nullptr) {
      MemFree(s);
      return ERR_MEM;
    }
  }
  s->head.type = OBJ_SPRITE;
  s->head.idNumber = id->number;
  s->head.idPointer = id->pointer;
  // An ID with both halves empty asks for an automatic one: the record's own address, unique while
  // the record lives, which is also written back to the caller.
  if (id->number == 0 && id->pointer == nullptr) {
    s->head.idPointer = s;
    id->pointer = s;
  }
  s->width = frames.width;
  s->height = frames.height;
  s->frameCount = frames.count;
  s->bitmaps = frames.bitmaps;
  s->masks = frames.masks;
  s->alphas = frames.alphas;
  frames = SpriteFrames{};
  AppendToObjectList(&g_spriteLib.sprites, &s->head);
  if (out != nullptr) *out = s;
  return 0;
}

// Builds a sprite whose frames are those of its members in order. Nothing is copied: members of 3
// and 2 frames give 5 frames, and frame 4 is the second member's first.
int AddLinkedSprite(ObjectID* id, SpriteNode* const* members, int32_t count, SpriteNode** out) {
  if (count < 1) return ERR_WRONGUSAGE;
  int32_t frames = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (members[i]->width != members[0]->width || members[i]->height != members[0]->height)
      return ERR_WRONGSPRITESIZE;
    // Tested before the addition, so the sum cannot overflow a signed 32-bit integer.
    if (members[i]->frameCount > 0x7FFFFFFF - frames) return ERR_WRONGUSAGE;
    frames += members[i]->frameCount;
  }
  // One slot more than there are members: the copy below leaves it null, and that null ends the
  // walks over `links`.
  auto** links = static_cast<SpriteNode**>(MemAlloc(sizeof(SpriteNode*) * (count + 1), true));
  if (links == nullptr) return ERR_MEM;
  std::copy(members, members + count, links);
  SpriteFrames none;
  none.width = members[0]->width;
  none.height = members[0]->height;
  SpriteNode* s = nullptr;
  if (int err = AddSpriteNode(id, none, &s)) {
    MemFree(links);
    return err;
  }
  // Set only now: AddSpriteNode was given a count of 0, so it allocated no per-frame array for a
  // sprite that owns no pixels.
  s->frameCount = frames;
  s->links = links;
  s->format = members[0]->format;
  if (out != nullptr) *out = s;
  return 0;
}

int FindSprite(ObjectID id, SpriteNode** out, uint32_t flags) {
  *out = nullptr;
  for (ObjectHeader* h = g_spriteLib.sprites; h != nullptr; h = h->next) {
    if (!SameId(*h, id)) continue;
    auto* s = reinterpret_cast<SpriteNode*>(h);
    // A record that is being freed is passed over unless the caller asks for it, and the search
    // goes on behind it.
    if (s->pending && !(flags & FS_PENDING)) continue;
    if ((flags & FS_REFUSE_LOCKED) && s->locked > 0) return ERR_LOCKEDOBJ;
    *out = s;
    return 0;
  }
  return ObjectNotFound(id, ERR_FINDSPRITE);
}

int FreeSpriteChecked(VmState* state, ObjectID id, bool reportMissing) {
  SpriteNode* s = nullptr;
  // Without `reportMissing` a missing sprite counts as success, but a locked one is still an
  // error.
  if (int err = FindSprite(id, &s, FS_REFUSE_LOCKED)) return reportMissing || err == ERR_LOCKEDOBJ ? err : 0;
  // A linked sprite that goes with it must not be held either.
  for (ObjectHeader* h = g_spriteLib.sprites; h != nullptr; h = h->next) {
    auto* other = reinterpret_cast<SpriteNode*>(h);
    if (other->locked > 0 && UsesMember(other, s)) return ERR_LOCKEDOBJ;
  }
  // The locks are tested before this point, so a refusal leaves the sprites as they were.
  FreeNode(state, s);
  return 0;
}

void FreeAllSprites(VmState* state) {
  for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next)
    FreeShownSpriteList(reinterpret_cast<BGPicNode*>(h));
  // Records can go in list order, linked or not, because FreeRecord does not follow `links`. The
  // head moves on first, since `next` lies inside the record being freed.
  while (g_spriteLib.sprites != nullptr) {
    auto* s = reinterpret_cast<SpriteNode*>(g_spriteLib.sprites);
    g_spriteLib.sprites = g_spriteLib.sprites->next;
    FreeRecord(state, s);
  }
}

// `index` counts from 0, while entries count frames from 1. An index out of range leaves the
// results null, and a null out pointer means that part is not wanted.
void GetSpriteFrame(const SpriteNode* s, int32_t index, Bitmap** bitmap, Bitmap** mask, Bitmap** alpha) {
  if (bitmap != nullptr) *bitmap = nullptr;
  if (mask != nullptr) *mask = nullptr;
  if (alpha != nullptr) *alpha = nullptr;
  if (s->links != nullptr) {
    for (SpriteNode* const* l = s->links; *l != nullptr; ++l) {
      if (index < (*l)->frameCount) {
        GetSpriteFrame(*l, index, bitmap, mask, alpha);
        return;
      }
      // With members of 3 and 2 frames, index 4 is not below 3, becomes 1 and selects the second
      // member's last frame.
      index -= (*l)->frameCount;
    }
    return;
  }
  if (index < 0 || index >= s->frameCount || s->bitmaps == nullptr) return;
  if (bitmap != nullptr) *bitmap = s->bitmaps[index];
  if (mask != nullptr && s->masks != nullptr) *mask = s->masks[index];
  if (alpha != nullptr && s->alphas != nullptr) *alpha = s->alphas[index];
}

// The members are locked along with the linked sprite, so FreeSpriteChecked refuses them too. The
// opposite delta releases them.
void LockSprite(SpriteNode* s, int32_t delta) {
  s->locked += delta;
  for (SpriteNode* const* l = s->links; l != nullptr && *l != nullptr; ++l) (*l)->locked += delta;
}

int RefuseLayersForSprites(const Display* d) {
  if (d == nullptr) return 0;
  if (d->layersOn || (d->bgpic != nullptr && CountLayers(d->bgpic) > 0)) return ERR_LAYERSOFF;
  return 0;
}

int FindShownSprite(const BGPicNode* picture, ObjectID id, ShownSprite** out, int32_t* index) {
  int32_t i = 0;
  // `i` also counts the video entries that are skipped, so *index is the place in the whole list,
  // from 0.
  for (const ShownSprite* e = picture != nullptr ? ListOf(picture) : nullptr; e != nullptr;
       e = e->next, ++i) {
    if (e->video != nullptr || !(e->id == id)) continue;
    *out = const_cast<ShownSprite*>(e);
    if (index != nullptr) *index = i;
    return 0;
  }
  *out = nullptr;
  return id.pointer != nullptr ? ERR_SPRITEONSCREEN2 : ObjectNotFound(id, ERR_SPRITEONSCREEN);
}

int ShowSpriteAt(VmState* state, ObjectID id, int32_t x, int32_t y, int32_t frame) {
  SpriteNode* s = nullptr;
  if (int err = FindSprite(id, &s, 0)) return err;
  if (frame < 0 || frame > s->frameCount) return ERR_ANIMFRAME;
  Display* d = CurrentPictureDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  BGPicNode* picture = d->bgpic;
  x = ResolveSpecialX(x, s->width, 0, 0);
  y = ResolveSpecialY(y, s->height, 0, 0);
  ShownSprite* e = EntryOf(picture, s);
  if (e != nullptr) {
    // Frame 0 asks for the next frame: of 4 frames, an entry at 2 goes to 3 and one at 4 wraps to
    // 1.
    const int32_t next = frame != 0 ? frame : (e->frame >= s->frameCount ? 1 : e->frame + 1);
    if (next == e->frame && x == e->x && y == e->y) return 0;
    const int32_t ox = e->x, oy = e->y, w = e->width, h = e->height;
    e->x = x;
    e->y = y;
    e->frame = next;
    // Overlapping positions are recomposed as one box: a sprite 20 wide moved from x 10 to 14
    // refreshes 4 + 20 = 24 columns from 10. Positions apart take two calls, which leave the space
    // between them alone.
    const bool overlap = ox < x + w && x < ox + w && oy < y + h && y < oy + h;
    if (overlap) {
      Refresh(state, d, std::min(ox, x), std::min(oy, y), std::abs(x - ox) + w, std::abs(y - oy) + h);
    } else {
      Refresh(state, d, ox, oy, w, h);
      Refresh(state, d, x, y, w, h);
    }
    return 0;
  }
  e = static_cast<ShownSprite*>(MemAlloc(sizeof(ShownSprite), true));
  if (e == nullptr) return ERR_MEM;
  e->id = ObjectIdOf(&s->head);
  e->x = x;
  e->y = y;
  e->width = s->width;
  e->height = s->height;
  e->frame = frame == 0 ? 1 : frame;
  e->sprite = s;
  // The clip region is taken when the entry is made; later moves and frame changes leave it as it
  // is.
  e->clip = ActiveClipRegion();
  // Sprites go beneath the first video entry, else on top.
  ShownSprite** at = &ListOf(picture);
  while (*at != nullptr && (*at)->video == nullptr) at = &(*at)->next;
  // `at` is the link to the first video entry or the null at the end, so an empty list needs no
  // case of its own.
  e->next = *at;
  *at = e;
  Refresh(state, d, x, y, e->width, e->height);
  return 0;
}

void TakeOffSprite(VmState* state, Display* d, ShownSprite* e) {
  // The entry leaves the list before the refresh, so the area is composed without it, and is freed
  // last because its rectangle is still read. An entry not on this picture is left alone.
  if (d == nullptr || d->bgpic == nullptr || !Unlink(d->bgpic, e)) return;
  Refresh(state, d, e->x, e->y, e->width, e->height);
  MemFree(e);
}

void TakeOffAllSprites(VmState* state, Display* d) {
  if (d == nullptr || d->bgpic == nullptr) return;
  // Stopping at the first video entry passes over no sprite that ShowSpriteAt placed, since it
  // inserts them beneath.
  while (ShownSprite* e = ListOf(d->bgpic)) {
    // A video entry is not ours to free.
    if (e->video != nullptr) break;
    TakeOffSprite(state, d, e);
  }
}

int32_t CountShownSprites(const BGPicNode* picture) {
  int32_t n = 0;
  for (const ShownSprite* e = picture != nullptr ? ListOf(picture) : nullptr; e != nullptr; e = e->next)
    if (e->video == nullptr) ++n;
  return n;
}

// Unlike CountShownSprites, this also counts a list that holds only video entries.
bool ShowsSprites(const Display* d) {
  return d != nullptr && !d->layersOn && d->bgpic != nullptr && d->bgpic->sprites != nullptr;
}

// Only solid pixels count: alpha must be exactly 255, a mask must be set, and a frame with neither
// covers its whole rectangle.
bool SpriteCoversPixel(const BGPicNode* picture, int32_t x, int32_t y) {
  for (const ShownSprite* e = picture != nullptr ? ListOf(picture) : nullptr; e != nullptr; e = e->next) {
    if (e->sprite == nullptr || x < e->x || y < e->y || x >= e->x + e->width || y >= e->y + e->height)
      continue;
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    // An entry at frame 0 gives index -1, which finds no bitmap and so covers nothing.
    GetSpriteFrame(e->sprite, e->frame - 1, &bitmap, &mask, &alpha);
    if (bitmap == nullptr) continue;
    if (alpha != nullptr) {
      ScopedPixelLock a(alpha, 0);
      if (a.ok() && a.bytes()[static_cast<intptr_t>(y - e->y) * a->rowLength + (x - e->x)] == 255)
        return true;
    } else if (mask != nullptr) {
      if (BitmapReadPixel(mask, x - e->x, y - e->y, 1) != 0) return true;
    } else {
      return true;
    }
  }
  return false;
}

void FreeShownSpriteList(BGPicNode* picture) {
  ShownSprite* e = ListOf(picture);
  ListOf(picture) = nullptr;
  while (e != nullptr) {
    ShownSprite* next = e->next;
    MemFree(e);
    e = next;
  }
}

// Detaches the region from the entries of every picture, then recomposes one box around those on
// the shown picture. Entries spanning x 10 to 30 and 50 to 90 give a box from 10 to 90.
void RefreshMarkedRects(VmState* state, const ClipRegion* region) {
  Display* d = CurrentPictureDisplay();
  for (ObjectHeader* h = *BGPicListHead(); h != nullptr; h = h->next) {
    auto* picture = reinterpret_cast<BGPicNode*>(h);
    bool any = false;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    for (ShownSprite* e = ListOf(picture); e != nullptr; e = e->next) {
      if (e->clip != region) continue;
      e->clip = nullptr;
      if (!any) {
        x1 = e->x, y1 = e->y, x2 = e->x + e->width, y2 = e->y + e->height;
      } else {
        x1 = std::min(x1, e->x), y1 = std::min(y1, e->y);
        x2 = std::max(x2, e->x + e->width), y2 = std::max(y2, e->y + e->height);
      }
      any = true;
    }
    if (any && d != nullptr && picture == d->bgpic) Refresh(state, d, x1, y1, x2 - x1, y2 - y1);
  }
}

void DrawShownSprites(const BGPicNode* picture, Bitmap* dest, int32_t x, int32_t y, int32_t width,
                      int32_t height, bool skipFrameZero) {
  for (const ShownSprite* e = picture != nullptr ? ListOf(picture) : nullptr; e != nullptr; e = e->next) {
    if (e->sprite == nullptr || e->frame == -1 || (skipFrameZero && e->frame == 0)) continue;
    // Intersects the asked area, the clip region and the entry. For an area from x 60, 100 wide,
    // and an entry at 50, 40 wide, this leaves 60 to 90, drawn from bitmap column 10.
    int32_t left = x, top = y, right = x + width, bottom = y + height;
    if (e->clip != nullptr) {
      left = std::max(left, e->clip->x);
      top = std::max(top, e->clip->y);
      right = std::min(right, e->clip->x + e->clip->width);
      bottom = std::min(bottom, e->clip->y + e->clip->height);
    }
    left = std::max(left, e->x);
    top = std::max(top, e->y);
    right = std::min(right, e->x + e->width);
    bottom = std::min(bottom, e->y + e->height);
    if (right <= left || bottom <= top) continue;
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    // Frame 0, when not skipped, is drawn as the first frame.
    GetSpriteFrame(e->sprite, std::max(e->frame, 1) - 1, &bitmap, &mask, &alpha);
    if (bitmap == nullptr) continue;
    const int32_t sx = left - e->x, sy = top - e->y, w = right - left, h = bottom - top;
    if (e->clip != nullptr && e->clip->mask != nullptr) {
      // A shaped clip region: only where its mask is set. The pass runs
      // while the layers are composed, when no output may be set.
      BlitThroughRegionMask(bitmap, sx, sy, dest, left, top, w, h, mask, alpha, e->clip);
      continue;
    }
    if (alpha != nullptr)
      BlitBitmapAlpha(bitmap, sx, sy, dest, left, top, w, h, alpha);
    else if (mask != nullptr)
      BlitMasked(bitmap, sx, sy, dest, left, top, w, h, mask);
    else
      BlitBitmap(bitmap, sx, sy, dest, left, top, w, h);
  }
}

}  // namespace qz
