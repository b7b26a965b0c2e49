/*
 * Keeps the linked list of background pictures, finds them by id and decides when their memory
 * goes. A record holds three image sets (shown, current and loaded) that start out as the same
 * bitmaps, so freeing goes through a helper that frees a shared bitmap once. A picture freed while
 * a display or a layer uses it is only marked and loses its id; FlushDeferredBGPicFrees has to run
 * later to remove it. Scaling swaps the shown and current sets and leaves the loaded one as the
 * source.
 */
#include <cstring>
#include <initializer_list>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/layer.h"
#include "graphics/layer_seam.h"
#include "graphics/output.h"
#include "graphics/sprite.h"
#include "plugins/plugins.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

ObjectHeader* g_pictures = nullptr;

void FillBitmap(Bitmap* bitmap, uint32_t color) {
  ScopedPixelLock held(bitmap, kLockWrite);
  // Without the lock there are no pixels to write, and the bitmap keeps its contents; the caller
  // isn't told.
  if (!held.ok()) return;
  const PixelLock& lock = *held;
  if (lock.bytesPerPixel == 4 || lock.bytesPerPixel == 2) {
    // Whole rows at a time: a display's first picture is as big as its
    // window, and a copy call per pixel showed in every start-up.
    RawFillRect(lock.pixels, 0, 0, lock.width, lock.height, 0xFF000000u | color, 255,
                PixelPitch(lock.rowLength), lock.format);
    return;
  }
  // Other pixel sizes are written one by one, copying only bytesPerPixel bytes so that a pixel
  // doesn't run into its neighbour.
  const uint32_t pixel = ColorToPixel(0xFF000000u | color, lock.format, 0);
  for (int32_t y = 0; y < lock.height; ++y) {
    auto* row = static_cast<uint8_t*>(lock.pixels) + static_cast<size_t>(y) *
                                                         static_cast<size_t>(lock.rowLength) *
                                                         static_cast<size_t>(lock.bytesPerPixel);
    for (int32_t x = 0; x < lock.width; ++x) {
      std::memcpy(row + static_cast<size_t>(x) * static_cast<size_t>(lock.bytesPerPixel), &pixel,
                  static_cast<size_t>(lock.bytesPerPixel));
    }
  }
}

// Frees each bitmap of `sets` once, however the sets share them, except
// those that `keep` (may be null) holds.
void FreeSetsOnce(std::initializer_list<const BGPicImages*> sets, const BGPicImages* keep) {
  // Room for the three planes of keep and of three further sets, 3 + 9 = 12. A fourth set would
  // need a larger array.
  Bitmap* seen[12] = {};
  int count = 0;
  // Planes to keep are entered as already seen, so the loop below passes them over without a
  // special case.
  if (keep != nullptr) {
    seen[count++] = keep->bitmap;
    seen[count++] = keep->mask;
    seen[count++] = keep->alpha;
  }
  auto once = [&](Bitmap* b, void (*free)(Bitmap*)) {
    if (b == nullptr) return;
    for (int i = 0; i < count; ++i)
      if (seen[i] == b) return;
    seen[count++] = b;
    free(b);
  };
  for (const BGPicImages* set : sets) {
    once(set->bitmap, BitmapFree);
    once(set->mask, MaskFree);
    once(set->alpha, AlphaFree);
  }
}

// Clears the pointers afterwards, so the record holds no freed bitmaps.
void FreeImages(BGPicNode* p) {
  FreeSetsOnce({&p->shown, &p->current, &p->loaded}, nullptr);
  if (p->texture != nullptr) BitmapFree(p->texture);
  p->shown = p->current = p->loaded = BGPicImages{};
  p->texture = nullptr;
}

// Frees what hangs on the record before the record itself. It doesn't unlink, so callers must have
// taken the record off the list first.
void FreeRecord(VmState* state, BGPicNode* p) {
  FreeButtons(state, &p->buttons);
  FreeLayerList(state, p);
  FreeShownSpriteList(p);
  FreeImages(p);
  if (p->loader != nullptr) ReleaseLoaderHandle(p->loader);
  MemFree(p->palette);
  if (state != nullptr) FreeObjectData(state, &p->head.data);
  MemFree(p);
}

bool InUse(BGPicNode* p) { return p->shownBy > 0 || Layers().showsObject(OBJ_BGPIC, ObjectIdOf(&p->head)); }

// ERR_MODIFYABGPIC when a display draws into the picture (or into a
// brush, mask or alpha plane that belongs to it): any display, since one
// that is not current draws into it again once it is selected.
int CheckNotSelected(const BGPicNode* p) {
  const bool selected = AnyDisplayDrawsInto([&](const Display* d) {
    return d->outputObject == &p->head || (d->bgpic == p && p->selectOwnerType == OBJ_BGPIC);
  });
  return selected ? ERR_MODIFYABGPIC : 0;
}

}  // namespace

ObjectHeader** BGPicListHead() { return &g_pictures; }

// Returns the first record whose number and pointer both match. Pictures waiting to be freed are
// skipped unless FBG_PENDING is given, and a locked one gives ERR_LOCKEDOBJ with the result
// pointer still null.
int FindBGPic(ObjectID id, BGPicNode** out, uint32_t flags) {
  *out = nullptr;
  for (ObjectHeader* h = g_pictures; h != nullptr; h = h->next) {
    if (h->idNumber != id.number || h->idPointer != id.pointer) continue;
    auto* p = reinterpret_cast<BGPicNode*>(h);
    if (p->pendingFree && !(flags & FBG_PENDING)) continue;
    if ((flags & FBG_REFUSE_LOCKED) && p->locked > 0) return ERR_LOCKEDOBJ;
    *out = p;
    return 0;
  }
  return ObjectNotFound(id, ERR_FINDBGPIC);
}

// The record takes over the images only on success; after ERR_MEM they are still the caller's to
// free.
int AddBGPicNode(ObjectID* id, const BGPicImages& images, int32_t width, int32_t height, BGPicNode** out) {
  auto* p = static_cast<BGPicNode*>(MemAlloc(sizeof(BGPicNode), true));
  if (p == nullptr) return ERR_MEM;
  p->head.type = OBJ_BGPIC;
  p->head.idNumber = id->number;
  p->head.idPointer = id->pointer;
  // For an id with neither number nor pointer, the record's own address becomes the id and is
  // written back, so the caller can hand it to the script.
  if (id->number == 0 && id->pointer == nullptr) p->head.idPointer = id->pointer = p;
  // All three sets share the same bitmaps until the first scaling.
  p->shown = p->current = p->loaded = images;
  p->shownWidth = p->width = p->loadedWidth = width;
  p->shownHeight = p->height = p->loadedHeight = height;
  p->rowLength = width;
  p->transparentColor = kNoTransparentColor;
  AppendToObjectList(&g_pictures, &p->head);
  if (out != nullptr) *out = p;
  return 0;
}

int CreateBlankBGPic(ObjectID* id, int32_t width, int32_t height, uint32_t color, BGPicNode** out) {
  Bitmap* bitmap = BitmapNew(width, height, 0, nullptr);
  if (bitmap == nullptr) return ERR_BITMAP;
  // A display's first picture is as big as its window and mostly black:
  // writing zeros over the new, cleared buffer would only touch every page.
  if (!ClearedBitmapShows(bitmap, color & 0xFFFFFF)) FillBitmap(bitmap, color & 0xFFFFFF);
  BGPicNode* p = nullptr;
  if (int err = AddBGPicNode(id, BGPicImages{bitmap, nullptr, nullptr}, width, height, &p)) {
    BitmapFree(bitmap);
    return err;
  }
  p->fill.kind = BGFILL_COLOR;
  p->fill.color = color & 0xFFFFFF;
  // Set after AddBGPicNode, which knows nothing of how the pixels were made.
  p->fill.blank = 1;
  if (out != nullptr) *out = p;
  return 0;
}

void ReplaceBGPicImages(BGPicNode* p, const BGPicImages& images, int32_t width, int32_t height) {
  // On the first scaling all three sets are the same, so nothing is freed. On the second, the
  // bitmaps of the first scaling go and the loaded ones stay.
  FreeSetsOnce({&p->shown, &p->current}, &p->loaded);
  p->shown = p->current = images;
  p->shownWidth = p->width = width;
  p->shownHeight = p->height = height;
}

int FreeBGPicByID(VmState* state, ObjectID id, uint32_t flags) {
  BGPicNode* p = nullptr;
  // Freeing an id that doesn't exist counts as success unless FREEBG_REPORT_MISSING is set, which
  // lets the create commands free blindly. A lock is reported either way.
  if (int err = FindBGPic(id, &p, FBG_REFUSE_LOCKED | FBG_NO_LOAD)) {
    return ((flags & FREEBG_REPORT_MISSING) || err == ERR_LOCKEDOBJ) ? err : 0;
  }
  if (int err = CheckNotSelected(p)) return err;
  // Kept out of the condition below, where a picture with shownBy above 0 would skip the call and
  // stay attached to its layers.
  const bool layered = Layers().detachObject(OBJ_BGPIC, id, p) != 0;
  if (p->shownBy > 0 || layered) {
    p->pendingFree = 1;
    // The old id is free again at once. If picture 1 is freed while shown and a new picture 1 is
    // made, both records are on the list, but only the new one answers to 1.
    p->head.idNumber = 0;
    p->head.idPointer = p;
    return 0;
  }
  UnlinkFromObjectList(&g_pictures, &p->head);
  FreeRecord(state, p);
  return 0;
}

void FlushDeferredBGPicFrees(VmState* state) {
  for (ObjectHeader* h = g_pictures; h != nullptr;) {
    auto* p = reinterpret_cast<BGPicNode*>(h);
    // The next record is fetched first, because FreeRecord may release the one just visited.
    h = h->next;
    if (!p->pendingFree || InUse(p)) continue;
    UnlinkFromObjectList(&g_pictures, &p->head);
    FreeRecord(state, p);
  }
}

// Frees regardless of locks, displays and layers. The list head moves on before each record is
// freed, so the list never starts with freed memory.
void FreeAllBGPics(VmState* state) {
  while (g_pictures != nullptr) {
    auto* p = reinterpret_cast<BGPicNode*>(g_pictures);
    g_pictures = g_pictures->next;
    FreeRecord(state, p);
  }
}

namespace {
PictureDrawHook g_pictureDrawHook = nullptr;
}  // namespace

void SetPictureDrawHook(PictureDrawHook hook) { g_pictureDrawHook = hook; }

void NotePictureDrawing(BGPicNode* picture) {
  if (picture == nullptr) return;
  // The hook runs before redrawPending is set, so it can still see whether a redraw was already
  // waiting.
  if (g_pictureDrawHook != nullptr) g_pictureDrawHook(picture);
  picture->redrawPending = 1;
}

}  // namespace qz
