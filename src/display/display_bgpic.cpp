/*
 * Makes, finds and frees plain filled pictures, which hang as a linked list on
 * g_displayLib.pictures. A new node is completed first and linked at the tail last, so a walk of
 * the list never meets a half-made one. Freeing by ID respects the count of displays showing the
 * picture, while freeing the whole list ignores it, so displays must be done with their pictures
 * by then.
 */
#include "display/display_bgpic.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display_state.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"

namespace qz {

namespace {

void FillBitmap(Bitmap* bitmap, uint32_t color) {
  ScopedPixelLock held(bitmap, kLockWrite);
  if (!held.ok()) return;
  const PixelLock& lock = *held;
  // Other pixel sizes take the loop below. With 3 bytes per pixel and a rowLength of 104, pixel 5
  // of row 2 starts at byte (2 * 104 + 5) * 3 = 639.
  if (lock.bytesPerPixel == 4 || lock.bytesPerPixel == 2) {
    // Whole rows at a time: a display's first picture is as big as its
    // window, and a copy call per pixel showed in every start-up.
    RawFillRect(lock.pixels, 0, 0, lock.width, lock.height, 0xFF000000u | color, 255,
                PixelPitch(lock.rowLength), lock.format);
    return;
  }
  // The colour comes without alpha, so the top byte is set to make it opaque: 0x112233 becomes
  // 0xFF112233.
  uint32_t pixel = ColorToPixel(0xFF000000u | color, lock.format, 0);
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

}  // namespace

int AddBGPicNode(const BGPic* templ, ObjectID id, int32_t width, int32_t height, uint32_t color,
                 BGPic** out) {
  // `made` owns the node until it is linked, so an early error return frees it.
  MemPtr<BGPic> made = MemAllocPtr<BGPic>(sizeof(BGPic), 1);
  if (!made) return ERR_MEM;
  BGPic* p = made.get();
  if (templ) *p = *templ;
  // A new picture starts without the template's planes.
  p->mask = nullptr;
  // Each picture frees its own planes; keeping the copied pointers would free the template's
  // planes twice.
  p->alpha = nullptr;
  p->bitmap = BitmapNew(width, height, 0, nullptr);
  if (!p->bitmap) return ERR_BITMAP;
  p->width = width;
  p->height = height;
  p->fillColor = color;
  p->shownBy = 0;
  FillBitmap(p->bitmap, color);
  p->head.type = OBJ_BGPIC;
  p->head.idNumber = id.number;
  // An automatic ID is the node's own address, which is unique as long as the node lives.
  p->head.idPointer = (id.number == 0 && id.pointer == nullptr) ? p : id.pointer;
  p->head.next = nullptr;
  ObjectHeader** tail = &g_displayLib.pictures;
  while (*tail) tail = &(*tail)->next;
  *tail = &made.release()->head;
  if (out) *out = p;
  return 0;
}

BGPic* FindBGPicNode(ObjectID id) {
  for (ObjectHeader* h = g_displayLib.pictures; h; h = h->next) {
    // The cast relies on `head` being the first member of BGPic.
    if (h->idNumber == id.number && h->idPointer == id.pointer) return reinterpret_cast<BGPic*>(h);
  }
  return nullptr;
}

int FreeBGPicByID(ObjectID id) {
  for (ObjectHeader** link = &g_displayLib.pictures; *link; link = &(*link)->next) {
    ObjectHeader* h = *link;
    if (h->idNumber != id.number || h->idPointer != id.pointer) continue;
    auto* p = reinterpret_cast<BGPic*>(h);
    if (p->shownBy > 0) return ERR_MODIFYABGPIC;
    *link = h->next;
    BitmapFree(p->bitmap);
    if (p->mask) MaskFree(p->mask);
    if (p->alpha) AlphaFree(p->alpha);
    MemFree(p);
    return 0;
  }
  return ERR_FINDBGPIC;
}

void FreeAllBGPicNodes() {
  while (g_displayLib.pictures) {
    auto* p = reinterpret_cast<BGPic*>(g_displayLib.pictures);
    // The list moves on before the node is freed, because the link is stored inside the node.
    g_displayLib.pictures = g_displayLib.pictures->next;
    BitmapFree(p->bitmap);
    if (p->mask) MaskFree(p->mask);
    if (p->alpha) AlphaFree(p->alpha);
    MemFree(p);
  }
}

}  // namespace qz
