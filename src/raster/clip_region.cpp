/*
 * Creates, looks up, transforms and frees clip regions, and looks up and frees pointer images, in
 * singly linked lists whose heads the caller holds. A region is a plain rectangle or a rectangle
 * with its own 1-bit mask, already trimmed so that it does not start left of or above the picture.
 * Deleting something that a layer or the display still uses only hides it from its old ID and
 * marks it; the purge calls later free it, so they have to be run again after the layers or the
 * display have changed. Callbacks in one shared host table supply everything about brushes,
 * layers, cursors and matrices.
 */
#include "raster/clip_region.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/primitives.h"

namespace qz {

namespace {

// A copy of the caller's table. Each callback may be null, so it is tested before use: some are
// then skipped, others make the operation fail.
ClipRegionHost g_host{};
// Shared by all regions: made with the first masked region and kept until FreeClipScratchPlane,
// even if that region goes earlier.
uint8_t* g_scratch = nullptr;

// Lists are chained through the headers' next words; the head is a Node*.
template <class Node>
void Unlink(Node** list, Node* node) {
  if (*list == node) {
    *list = reinterpret_cast<Node*>(node->header.next);
    return;
  }
  // A node that is not in the list leaves the list unchanged.
  for (Node* n = *list; n != nullptr; n = reinterpret_cast<Node*>(n->header.next)) {
    if (n->header.next == &node->header) {
      n->header.next = node->header.next;
      return;
    }
  }
}

template <class Node>
void Append(Node** list, Node* node) {
  node->header.next = nullptr;
  if (*list == nullptr) {
    *list = node;
    return;
  }
  Node* n = *list;
  while (n->header.next != nullptr) n = reinterpret_cast<Node*>(n->header.next);
  n->header.next = &node->header;
}

// Both halves of the ID must match. Numbered regions have a null pointer half and automatic ones
// their own address, so the two sorts never match each other.
template <class Node>
Node* FindById(Node* list, ObjectID id) {
  for (Node* n = list; n != nullptr; n = reinterpret_cast<Node*>(n->header.next))
    if (n->header.idNumber == id.number && n->header.idPointer == id.pointer) return n;
  return nullptr;
}

// The visible part of a mask from (offX, offY), width x height; a mask that
// needs no clipping is copied whole.
Bitmap* CopyMaskPart(Bitmap* mask, int32_t offX, int32_t offY, int32_t width, int32_t height) {
  Bitmap* copy = MaskNew(nullptr, width, height, 1, nullptr, BytePitch(0));
  if (copy == nullptr) return nullptr;
  MaskBlit(mask, nullptr, BytePitch(0), offX, offY, copy, 0, 0, width, height, MASKMODE_COPY);
  return copy;
}

void FreeRegion(ClipRegion* r) {
  if (r->mask != nullptr) MaskFree(r->mask);
  MemFree(r);
}

}  // namespace

void SetClipRegionHost(const ClipRegionHost* host) { g_host = host != nullptr ? *host : ClipRegionHost{}; }

uint8_t* ClipScratchPlane() { return g_scratch; }

void FreeClipScratchPlane() {
  MemFree(g_scratch);
  g_scratch = nullptr;
}

// Returns 0 or an error code, and on an error *out stays null. The new region goes to the end of
// the list, which owns it from then on.
int CreateClipRegion(ClipRegion** list, const ClipRegionArgs& args, ClipRegion** out) {
  if (out != nullptr) *out = nullptr;
  if (!args.automaticId) {
    // A number already in use names the new region: the old one goes first.
    if (FindClipRegion(*list, ObjectID{args.id, nullptr}) != nullptr)
      FreeClipRegion(list, ObjectID{args.id, nullptr});
  }
  int32_t x = args.x, y = args.y, width = 0, height = 0;
  Bitmap* brushMask = nullptr;
  if (args.kind == OBJ_BOX) {
    width = args.width;
    height = args.height;
  } else if (args.kind == OBJ_MASK) {
    if (g_host.findBrush == nullptr) return ERR_FINDBRUSH;
    const int rc = g_host.findBrush(args.brush, &brushMask, &width, &height);
    if (rc != 0) return rc;
    if (brushMask == nullptr) return ERR_NOMASKBRUSH;
  } else {
    return ERR_WRONGUSAGE;
  }
  // A region without area clips everything away and cannot be stored.
  if (width < 1 || height < 1) return ERR_WRONGUSAGE;
  int32_t pictureWidth = 0, pictureHeight = 0;
  if (g_host.pictureSize != nullptr) g_host.pictureSize(&pictureWidth, &pictureHeight);
  if (g_host.resolveX != nullptr) x = g_host.resolveX(x, width, pictureWidth);
  if (g_host.resolveY != nullptr) y = g_host.resolveY(y, height, pictureHeight);
  // Summed in 64 bits because x + width may pass the 32-bit range. At x = -10 a width of 10 is
  // refused and a width of 11 leaves one column, so the trimming below never ends with an empty
  // size.
  if (int64_t{x} + width < 1 || int64_t{y} + height < 1) return ERR_WRONGUSAGE;
  int32_t offX = 0, offY = 0;
  // With x = -3 and width = 10 the region becomes x = 0, width = 7, and its mask is read from
  // column 3 on.
  if (x < 0) {
    offX = -x;
    width += x;
    x = 0;
  }
  if (y < 0) {
    offY = -y;
    height += y;
    y = 0;
  }
  Bitmap* mask = nullptr;
  if (brushMask != nullptr) {
    // The region gets a mask of its own, so freeing the region never touches the brush's mask.
    mask = CopyMaskPart(brushMask, offX, offY, width, height);
    if (mask == nullptr) return ERR_ALLOCMASK;
    if (g_scratch == nullptr) {
      g_scratch = static_cast<uint8_t*>(MemAlloc(kClipScratchBytes, 1));
      if (g_scratch == nullptr) {
        MaskFree(mask);
        return ERR_MEM;
      }
    }
  }
  auto* r = static_cast<ClipRegion*>(MemAlloc(sizeof(ClipRegion), 1));
  if (r == nullptr) {
    if (mask != nullptr) MaskFree(mask);
    return ERR_MEM;
  }
  r->header.type = OBJ_CLIPREGION;
  // An automatic ID is number 0 with the region's own address, unique for as long as the region
  // lives.
  r->header.idNumber = args.automaticId ? 0 : args.id;
  r->header.idPointer = args.automaticId ? r : nullptr;
  r->x = x;
  r->y = y;
  r->width = width;
  r->height = height;
  r->mask = mask;
  r->maskPitch = mask != nullptr ? static_cast<int32_t>(BitmapGetAttr(mask, BMATTR_MASKPITCH)) : 0;
  Append(list, r);
  if (out != nullptr) *out = r;
  return 0;
}

ClipRegion* FindClipRegion(ClipRegion* list, ObjectID id) { return FindById(list, id); }

// The host first lets go of the region as the active one, then detaches it from the layers; a
// nonzero answer there means that it must not be freed yet.
void ClipRegionDelete(ClipRegion** list, ClipRegion* region) {
  if (region == nullptr) return;
  if (g_host.releaseActive != nullptr) g_host.releaseActive(region);
  if (g_host.detachFromLayers != nullptr && g_host.detachFromLayers(region)) {
    // A layer still clips with it: it stays until the layer drops it,
    // out of reach of its old ID.
    region->header.idNumber = 0;
    // Its own address as the pointer half keeps a lookup of number 0 with a null pointer from
    // finding it.
    region->header.idPointer = region;
    region->pendingDelete = 1;
    return;
  }
  Unlink(list, region);
  FreeRegion(region);
}

int FreeClipRegion(ClipRegion** list, ObjectID id) {
  ClipRegion* r = FindClipRegion(*list, id);
  if (r == nullptr) return ERR_FINDCLIPREGION;
  ClipRegionDelete(list, r);
  return 0;
}

void ClipRegionsPurge(ClipRegion** list) {
  for (ClipRegion* r = *list; r != nullptr;) {
    // Read before the region may be freed.
    auto* next = reinterpret_cast<ClipRegion*>(r->header.next);
    if (r->pendingDelete && (g_host.layerShows == nullptr || !g_host.layerShows(r))) {
      Unlink(list, r);
      FreeRegion(r);
    }
    r = next;
  }
}

// Frees every region without asking the host, marked or not, so no layer may use one afterwards.
void ClipRegionsFreeAll(ClipRegion** list) {
  while (*list != nullptr) {
    ClipRegion* r = *list;
    *list = reinterpret_cast<ClipRegion*>(r->header.next);
    FreeRegion(r);
  }
  FreeClipScratchPlane();
}

// Builds a transformed copy that is in no list; null means failure. Elements 0 and 3 of a matrix
// scale x and y, and a nonzero 1 or 2 turns or slants the box.
ClipRegion* TransformedMaskBuild(const ClipRegion* region, const double shape[4], const double position[4],
                                 int reposition, int displayScale, double anchorX, double anchorY) {
  if (region == nullptr) return nullptr;
  double sx = 1.0, sy = 1.0;
  if (g_host.displayScale != nullptr) g_host.displayScale(&sx, &sy);
  const double scale[4] = {sx, 0.0, 0.0, sy};
  // The display scale replaces both matrices, whatever the caller passed.
  if (displayScale) shape = position = scale;
  if (shape == nullptr || position == nullptr) return nullptr;
  auto* r = static_cast<ClipRegion*>(MemAlloc(sizeof(ClipRegion), 1));
  if (r == nullptr) return nullptr;
  r->pendingDelete = 1;
  // Also frees a mask that was already stored in the copy, so each later failure can simply return
  // through here.
  auto fail = [r]() -> ClipRegion* {
    ClipRegionFreeCopy(r);
    return nullptr;
  };
  int32_t x = region->x, y = region->y, w = region->width, h = region->height;
  if (region->mask != nullptr) {
    if (g_host.transformMask == nullptr ||
        g_host.transformMask(region->mask, shape, anchorX, anchorY, &r->mask, &x, &y, &w, &h) != 0 ||
        r->mask == nullptr)
      return fail();
  } else if (shape[1] == 0.0 && shape[2] == 0.0) {
    // A box that is only scaled stays a box and needs no mask. The casts cut toward zero: x = 5 at
    // scale 1.5 gives 7.
    x = static_cast<int32_t>(x * shape[0]);
    w = static_cast<int32_t>(w * shape[0]);
    y = static_cast<int32_t>(y * shape[3]);
    h = static_cast<int32_t>(h * shape[3]);
  } else {
    if (g_host.matrixRectBounds == nullptr || g_host.transformedPointBounds == nullptr) return fail();
    g_host.matrixRectBounds(position, x, y, w, h, anchorX, anchorY, &x, &y);
    // Corners are the outermost pixels, not the edges: a 10 by 4 box gives (0,0), (9,0), (9,3),
    // (0,3). They are taken before w and h are overwritten with the transformed size.
    int32_t corners[8] = {0, 0, w - 1, 0, w - 1, h - 1, 0, h - 1};
    g_host.transformedPointBounds(shape, corners, 4, &w, &h);
    r->mask = MaskNew(nullptr, w, h, 1, nullptr, BytePitch(0));
    if (r->mask == nullptr || MaskFillPolygon(r->mask, corners, 4, nullptr) != 0) return fail();
  }
  // Replaces the position found above with one worked out from the original rectangle, then
  // applies the display scale. Left out under displayScale, where x and y would otherwise be
  // scaled twice.
  if (reposition && !displayScale && g_host.matrixRectBounds != nullptr) {
    g_host.matrixRectBounds(position, region->x, region->y, region->width, region->height, anchorX, anchorY,
                            &x, &y);
    x = static_cast<int32_t>(x * sx);
    y = static_cast<int32_t>(y * sy);
  }
  // Clipped to the picture's top-left corner as a new region is.
  if (w < 1 || h < 1 || int64_t{x} + w < 1 || int64_t{y} + h < 1) return fail();
  int32_t offX = 0, offY = 0;
  if (x < 0) {
    offX = -x;
    w += x;
    x = 0;
  }
  if (y < 0) {
    offY = -y;
    h += y;
    y = 0;
  }
  // Without an offset the mask already starts at the right pixel. The part is copied before the
  // old mask is freed, as it is read from it.
  if (r->mask != nullptr && (offX != 0 || offY != 0)) {
    Bitmap* part = CopyMaskPart(r->mask, offX, offY, w, h);
    if (part == nullptr) return fail();
    MaskFree(r->mask);
    r->mask = part;
  }
  r->x = x;
  r->y = y;
  r->width = w;
  r->height = h;
  // Asked only now, since the trimmed mask may have shorter rows than the one it replaced.
  r->maskPitch = r->mask != nullptr ? static_cast<int32_t>(BitmapGetAttr(r->mask, BMATTR_MASKPITCH)) : 0;
  return r;
}

// Does not unlink, so it must not be given a region that is still in a list.
void ClipRegionFreeCopy(ClipRegion* copy) {
  if (copy != nullptr) FreeRegion(copy);
}

// --- Pointer images -----------------------------------------------------------------------

PointerImage* FindPointer(PointerImage* list, ObjectID id) { return FindById(list, id); }

// Frees the pointer with its cursor, bitmap, mask and alpha plane without asking whether it is
// shown; PointerRelease and PointersPurge ask first.
void PointerDelete(PointerImage** list, PointerImage* pointer) {
  if (pointer == nullptr) return;
  Unlink(list, pointer);
  if (pointer->cursor != nullptr && g_host.freeCursor != nullptr) g_host.freeCursor(pointer->cursor);
  if (pointer->bitmap != nullptr) BitmapFree(pointer->bitmap);
  if (pointer->mask != nullptr) MaskFree(pointer->mask);
  if (pointer->alpha != nullptr) AlphaFree(pointer->alpha);
  MemFree(pointer);
}

void PointerRelease(PointerImage** list, ObjectID id) {
  PointerImage* p = FindPointer(*list, id);
  if (p == nullptr) return;
  // Without this callback a pointer counts as not shown and is deleted at once.
  if (g_host.displayShowsPointer != nullptr && g_host.displayShowsPointer(p)) {
    // Still shown: it stays visible until the display switches pointers.
    p->header.idNumber = 0;
    p->header.idPointer = p;
    p->pendingDelete = 1;
    return;
  }
  PointerDelete(list, p);
}

void PointersPurge(PointerImage** list) {
  for (PointerImage* p = *list; p != nullptr;) {
    // Taken first, because PointerDelete frees p.
    auto* next = reinterpret_cast<PointerImage*>(p->header.next);
    if (p->pendingDelete && (g_host.displayShowsPointer == nullptr || !g_host.displayShowsPointer(p)))
      PointerDelete(list, p);
    p = next;
  }
}

}  // namespace qz
