/*
 * Keeps every picture in one linked list and manages the bitmaps its record owns, from making and
 * finding a picture to swapping its images and freeing it. The makers all end in AddBGPicNode,
 * which links the record into g_pictures. Every free of a record passes through FreeRecord, after
 * the caller has taken the record off the list. Image sets may share bitmaps, so dropping sets
 * goes through FreeSetsOnce rather than freeing plane by plane.
 */
#include "scene/picture.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// Links the `head` member of each BGPicNode. The casts back to BGPicNode work because `head` is
// its first member.
ObjectHeader* g_pictures = nullptr;

void FillBitmap(Bitmap* bitmap, uint32_t color) {
  ScopedPixelLock held(bitmap, kLockWrite);
  if (!held.ok()) return;
  const PixelLock& lock = *held;
  if (lock.bytesPerPixel == 4 || lock.bytesPerPixel == 2) {
    // Whole rows at a time: a display's first picture is as big as its
    // window, and a copy call per pixel showed in every start-up.
    RawFillRect(lock.pixels, 0, 0, lock.width, lock.height, 0xFF000000u | color, 255,
                PixelPitch(lock.rowLength), lock.format);
    return;
  }
  // At other depths the colour is converted once, and its first bytesPerPixel bytes are copied to
  // each pixel.
  const uint32_t pixel = ColorToPixel(0xFF000000u | color, lock.format, 0);
  for (int32_t y = 0; y < lock.height; ++y) {
    // rowLength counts pixels, not bytes: with a rowLength of 100 at 3 bytes per pixel, row 2
    // starts at byte 600.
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
  // Room for the kept set and three more of three planes each: 3 + 9 = 12. A call with more sets
  // needs a larger array.
  Bitmap* seen[12] = {};
  int count = 0;
  if (keep != nullptr) {
    seen[count++] = keep->bitmap;
    seen[count++] = keep->mask;
    seen[count++] = keep->alpha;
  }
  // Compares addresses only, so a bitmap already freed is never read. The first plane a bitmap
  // turns up in decides which function frees it.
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

}  // namespace

ObjectHeader** BGPicListHead() { return &g_pictures; }

int FindBGPic(ObjectID id, BGPicNode** out, uint32_t flags) {
  *out = nullptr;
  for (ObjectHeader* h = g_pictures; h != nullptr; h = h->next) {
    if (h->idNumber != id.number || h->idPointer != id.pointer) continue;
    auto* p = reinterpret_cast<BGPicNode*>(h);
    // Goes on rather than failing, so that a live picture with the same ID further down the list
    // is still found.
    if (p->pendingFree && !(flags & FBG_PENDING)) continue;
    if ((flags & FBG_REFUSE_LOCKED) && p->locked > 0) return ERR_LOCKEDOBJ;
    *out = p;
    return 0;
  }
  return ObjectNotFound(id, ERR_FINDBGPIC);
}

int AddBGPicNode(ObjectID* id, const BGPicImages& images, int32_t width, int32_t height, BGPicNode** out) {
  auto* p = static_cast<BGPicNode*>(MemAlloc(sizeof(BGPicNode), true));
  if (p == nullptr) return ERR_MEM;
  p->head.type = OBJ_BGPIC;
  p->head.idNumber = id->number;
  p->head.idPointer = id->pointer;
  // An automatic ID is the record's own address, which no other live record can have.
  if (id->number == 0 && id->pointer == nullptr) p->head.idPointer = id->pointer = p;
  // All three sets start out holding the same bitmaps, so none of them may be freed on its own.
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
    // AddBGPicNode leaves the bitmap with its caller when it fails.
    BitmapFree(bitmap);
    return err;
  }
  p->fill.kind = BGFILL_COLOR;
  // Kept without the top byte: 0xFF102030 is stored as 0x102030.
  p->fill.color = color & 0xFFFFFF;
  p->fill.blank = 1;
  if (out != nullptr) *out = p;
  return 0;
}

void FreeBGPicImages(BGPicNode* p) {
  // The texture below is not compared with the sets, so it must be a bitmap of its own.
  FreeSetsOnce({&p->shown, &p->current, &p->loaded}, nullptr);
  if (p->texture != nullptr) BitmapFree(p->texture);
  // Cleared so that the release callbacks FreeRecord runs next find no freed bitmaps, and a second
  // call frees nothing.
  p->shown = p->current = p->loaded = BGPicImages{};
  p->texture = nullptr;
}

int AddFilledBGPic(ObjectID* id, const BGPicFill& fill, Bitmap* bitmap, int32_t width, int32_t height,
                   BGPicNode** out) {
  BGPicNode* p = nullptr;
  if (int err = AddBGPicNode(id, BGPicImages{bitmap, nullptr, nullptr}, width, height, &p)) {
    BitmapFree(bitmap);
    return err;
  }
  p->fill = fill;
  p->transparentColor = kNoTransparentColor;
  if (out != nullptr) *out = p;
  return 0;
}

int CreatePlainFilledBGPic(ObjectID* id, const BGPicFill& fill, int32_t width, int32_t height,
                           BGPicNode** out) {
  if (fill.kind == BGFILL_TEXTURE) return ERR_WRONGUSAGE;
  // BGFILL_NONE goes this way too, and the new picture then records a BGFILL_COLOR fill.
  if (fill.kind != BGFILL_GRADIENT) return CreateBlankBGPic(id, width, height, fill.color, out);
  Bitmap* bitmap = nullptr;
  if (int err = MakeGradientBitmap(fill.gradient, width, height, &bitmap)) return err;
  return AddFilledBGPic(id, fill, bitmap, width, height, out);
}

namespace {

// The registered parts in registration order; a handful at most.
std::vector<const PictureParts*> g_parts;

// Frees an unlinked picture with every library's parts.
void FreeRecord(VmState* state, BGPicNode* p) {
  // The order matters: `free` callbacks still see the images, while `release` callbacks give back
  // what the images were made from and so run after they are gone.
  for (const PictureParts* parts : g_parts)
    if (parts->free != nullptr) parts->free(state, p);
  FreeBGPicImages(p);
  for (const PictureParts* parts : g_parts)
    if (parts->release != nullptr) parts->release(p);
  MemFree(p->palette);
  if (state != nullptr) FreeObjectData(state, &p->head.data);
  MemFree(p);
}

}  // namespace

void AddPictureParts(const PictureParts* parts) {
  if (parts != nullptr && std::find(g_parts.begin(), g_parts.end(), parts) == g_parts.end())
    g_parts.push_back(parts);
}

bool PictureInUse(const BGPicNode* p) {
  if (p->shownBy > 0) return true;
  for (const PictureParts* parts : g_parts)
    if (parts->inUse != nullptr && parts->inUse(p)) return true;
  return false;
}

void FreeBGPic(VmState* state, BGPicNode* p) {
  // Off the list first, so a callback that searches for the picture no longer finds it.
  UnlinkFromObjectList(&g_pictures, &p->head);
  FreeRecord(state, p);
}

void FreePendingBGPics(VmState* state) {
  for (ObjectHeader* h = g_pictures; h != nullptr;) {
    auto* p = reinterpret_cast<BGPicNode*>(h);
    // Steps on before the free, which releases the record holding the link.
    h = h->next;
    if (p->pendingFree && !PictureInUse(p)) FreeBGPic(state, p);
  }
}

void FreeEveryBGPic(VmState* state) {
  // Takes the head off by hand each round and asks neither pendingFree nor PictureInUse.
  while (g_pictures != nullptr) {
    auto* p = reinterpret_cast<BGPicNode*>(g_pictures);
    g_pictures = g_pictures->next;
    FreeRecord(state, p);
  }
}

void ReplaceBGPicImages(BGPicNode* p, const BGPicImages& images, int32_t width, int32_t height) {
  // The old bitmaps go before the new ones are stored, so `images` may reuse an old one only if
  // the loaded set holds it. On a new picture all sets are equal, so the first replacement frees
  // nothing; the second frees the bitmaps of the first.
  FreeSetsOnce({&p->shown, &p->current}, &p->loaded);
  p->shown = p->current = images;
  p->shownWidth = p->width = width;
  p->shownHeight = p->height = height;
}

namespace {
PictureDrawHook g_pictureDrawHook = nullptr;
}  // namespace

void SetPictureDrawHook(PictureDrawHook hook) { g_pictureDrawHook = hook; }

void NotePictureDrawing(BGPicNode* picture) {
  if (picture == nullptr) return;
  if (g_pictureDrawHook != nullptr) g_pictureDrawHook(picture);
  picture->redrawPending = 1;
}

}  // namespace qz
