// Clip regions and pointer images as script objects: their lists, the
// lookups, the raster's host and the commands.
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_list.h"
#include "display/graphics.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/core/command_args.h"
#include "graphics/core/geometry.h"
#include "graphics/core/graphics_objects.h"
#include "graphics/layers/layer.h"
#include "graphics/graphics.h"
#include "graphics/sprite.h"
#include "raster/bitmap.h"
#include "raster/clip_region.h"
#include "raster/image_cache.h"
#include "raster/primitives.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// Keeps the script's clip regions and pointer images in two linked lists and connects them to the
// displays, pictures and layers that use them. Commands look an object up by ID, then hand it to
// the raster's list operations or to the display. The raster calls back through the host functions
// installed by InstallGraphicsObjectHost, which the library's open runs. An object still in use
// can stay in its list marked as pending delete; the lookups treat it as missing, and the purge
// calls remove it later.
ClipRegion* g_regions = nullptr;
PointerImage* g_pointers = nullptr;

// Serves the raster, which has no VM state to give, hence the null passed on. When the brush is
// not found the three outputs are left unwritten.
int HostFindBrush(ObjectID id, Bitmap** mask, int32_t* width, int32_t* height) {
  BrushNode* b = nullptr;
  if (int err = FindBrush(nullptr, id, &b, FB_RASTER_ONLY)) return err;
  *mask = b->mask;
  *width = b->width;
  *height = b->height;
  return 0;
}

// With no display or no background picture the size is 0 by 0.
void HostPictureSize(int32_t* width, int32_t* height) {
  const Display* d = CurrentDisplay();
  *width = d != nullptr && d->bgpic != nullptr ? d->bgpic->width : 0;
  *height = d != nullptr && d->bgpic != nullptr ? d->bgpic->height : 0;
}

// Uses the same resolvers as CmdMovePointer, so special coordinates mean the same for regions as
// for the pointer.
int32_t HostResolveX(int32_t x, int32_t width, int32_t area) { return ResolveSpecialX(x, width, area, 0.0); }
int32_t HostResolveY(int32_t y, int32_t height, int32_t area) {
  return ResolveSpecialY(y, height, area, 0.0);
}

// A region that goes stops clipping every picture that had it active. The
// layers that clip with it keep it until they let it go.
void HostReleaseActive(ClipRegion* region) {
  ForgetClipRegion(region);
  RefreshMarkedRects(nullptr, region);
}

// The object arrives untyped; its ID is rebuilt from the header because the layers are searched by
// type and ID as well as by address.
int HostDetachFromLayers(void* object) {
  auto* h = static_cast<ObjectHeader*>(object);
  return DetachObjectFromLayers(OBJ_CLIPREGION, ObjectIdOf(h), object) ? 1 : 0;
}

int HostLayerShows(void* object) { return LayersClipWith(static_cast<const ClipRegion*>(object)) ? 1 : 0; }

int HostDisplayShowsPointer(PointerImage* pointer) { return AnyDisplayShowsPointer(pointer) ? 1 : 0; }

// Without a display the factors are 1.0, which leave a size or position as it is.
void HostDisplayScale(double* sx, double* sy) {
  const Display* d = CurrentDisplay();
  *sx = d != nullptr ? d->scaleX : 1.0;
  *sy = d != nullptr ? d->scaleY : 1.0;
}

// The pointer's size: its own, else the standard pointer's.
void PointerSize(const PointerImage* p, int32_t* width, int32_t* height) {
  if (p != nullptr && p->width > 0) {
    *width = p->width;
    *height = p->height;
    return;
  }
  *width = static_cast<int32_t>(BitmapGetAttr(nullptr, 11));
  *height = static_cast<int32_t>(BitmapGetAttr(nullptr, 12));
}

// A hot spot below 0 is the middle, one at or past the edge the last pixel.
int32_t HotSpot(int32_t value, int32_t size) {
  // For a size of 32, -1 gives 16, 40 gives 31 and 5 stays 5.
  if (value < 0) return size / 2;
  if (value >= size) return size - 1;
  return value;
}

// The text output of the display keeps within the region's columns.
void SetTextLimits(Display* d, int32_t left, int32_t right) {
  // Both limits are inclusive. The text cursor moves to the left limit and back to the top row,
  // whatever the region's own y is.
  d->marginLeft = left;
  d->marginRight = right;
  d->textCursorX = left;
  d->textCursorY = 0;
}

}  // namespace

// The cast lets the registry walk the typed list through its headers, so the header must stay the
// first member of both record types.
ObjectHeader** ClipRegionListHead() { return reinterpret_cast<ObjectHeader**>(&g_regions); }
ObjectHeader** PointerListHead() { return reinterpret_cast<ObjectHeader**>(&g_pointers); }

// Writes the output on failure too, as null, so a caller never keeps a stale pointer.
int FindClipRegionById(ObjectID id, ClipRegion** out) {
  ClipRegion* r = FindClipRegion(g_regions, id);
  *out = r != nullptr && !r->pendingDelete ? r : nullptr;
  return *out != nullptr ? 0 : ObjectNotFound(id, ERR_FINDCLIPREGION);
}

void PurgeClipRegions() { ClipRegionsPurge(&g_regions); }

int FindPointerById(ObjectID id, PointerImage** out) {
  PointerImage* p = FindPointer(g_pointers, id);
  *out = p != nullptr && !p->pendingDelete ? p : nullptr;
  return *out != nullptr ? 0 : ObjectNotFound(id, ERR_FINDPOINTER);
}

void InstallGraphicsObjectHost() {
  ClipRegionHost host{};
  host.findBrush = HostFindBrush;
  host.pictureSize = HostPictureSize;
  host.resolveX = HostResolveX;
  host.resolveY = HostResolveY;
  host.releaseActive = HostReleaseActive;
  host.detachFromLayers = HostDetachFromLayers;
  host.layerShows = HostLayerShows;
  host.displayShowsPointer = HostDisplayShowsPointer;
  host.freeCursor = FreeNativeCursor;
  host.displayScale = HostDisplayScale;
  SetClipRegionHost(&host);
}

void FreeGraphicsObjects(VmState*) {
  // Every region is forgotten before the list is freed, so no picture is left with a region that
  // no longer exists.
  ImageCacheFreeAll();
  for (ClipRegion* r = g_regions; r != nullptr; r = reinterpret_cast<ClipRegion*>(r->header.next))
    ForgetClipRegion(r);
  ClipRegionsFreeAll(&g_regions);
  // The head is read anew each round, so the loop ends only because PointerDelete unlinks the
  // record it is given. The displays let go of the image before its record goes.
  while (g_pointers != nullptr) {
    ClearDisplayPointer(g_pointers);
    PointerDelete(&g_pointers, g_pointers);
  }
}

int CmdCreateClipRegion(VmState* state) {
  // Accepts the range for both kinds; each branch then checks its exact count. A box takes ID,
  // kind, x, y, width and height, a shape takes ID, kind, brush, x and y.
  CheckArgCount(state, 5, 6, 0, 0);
  ClipRegionArgs args{};
  const ObjectID id = NewIdArg(state, 1);
  args.automaticId = IsAutomatic(id);
  args.id = id.number;
  args.kind = VmCheckSignedInt(state, 2);
  if (args.kind == CLIPREGION_BOX) {
    CheckArgCount(state, 6, 6, 0, 0);
    args.x = VmCheckSignedInt(state, 3);
    args.y = VmCheckSignedInt(state, 4);
    args.width = VmCheckSignedInt(state, 5);
    args.height = VmCheckSignedInt(state, 6);
  } else if (args.kind == CLIPREGION_SHAPE) {
    CheckArgCount(state, 5, 5, 0, 0);
    args.brush = IdArg(state, 3);
    args.x = VmCheckSignedInt(state, 4);
    args.y = VmCheckSignedInt(state, 5);
  } else {
    return ERR_WRONGUSAGE;
  }
  ClipRegion* made = nullptr;
  if (int err = CreateClipRegion(&g_regions, args, &made)) return err;
  return CreatedResult(state, 1, ObjectIdOf(&made->header));
}

int CmdSetClipRegion(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  Display* d = CurrentDisplay();
  // Refused before the ID is read, so clipping cannot even be switched off while output goes to a
  // mask or an alpha channel.
  if (d != nullptr && (d->outputType == OBJ_MASK || d->outputType == OBJ_ALPHACHANNEL)) return ERR_WRONGUSAGE;
  const ObjectID id = IdArg(state, 1);
  BGPicNode* picture = d != nullptr ? d->bgpic : nullptr;
  // A plain 0 or -1 switches clipping off and widens the text limits to the whole display: 0 to
  // 639 at a width of 640. An automatic ID carries a pointer and so does not take this path.
  if (id.pointer == nullptr && (id.number == 0 || id.number == -1)) {
    SetActiveClipRegion(nullptr);
    if (d != nullptr) SetTextLimits(d, 0, d->width - 1);
    return 0;
  }
  ClipRegion* r = nullptr;
  if (int err = FindClipRegionById(id, &r)) return err;
  const int32_t pw = picture != nullptr ? picture->width : 0, ph = picture != nullptr ? picture->height : 0;
  // The sums are made in 64 bits so that large values cannot wrap and pass. In a picture 320 wide,
  // a region at x 300 with width 30 ends at 330 and is refused. Without a picture both limits are
  // 0.
  if (int64_t{r->x} + r->width > pw || int64_t{r->y} + r->height > ph) return ERR_WRONGCLIPREG;
  SetActiveClipRegion(r);
  SetTextLimits(d, r->x, r->x + r->width - 1);
  return 0;
}

int CmdFreeClipRegion(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const ObjectID id = IdArg(state, 1);
  ClipRegion* r = nullptr;
  if (int err = FindClipRegionById(id, &r)) return err;
  // A region that layers still clip with waits in the list until PurgeClipRegions; scripts stop
  // finding it at once.
  ClipRegionDelete(&g_regions, r);
  return 0;
}

int CmdCreatePointer(VmState* state) {
  CheckArgCount(state, 3, 6, 0, 0);
  const ObjectID id = NewIdArg(state, 1);
  const int32_t type = VmCheckSignedInt(state, 2);
  int32_t kind = DPTR_IMAGE, width = 0, height = 0, hotX = 0, hotY = 0;
  // Owns the converted pixels, so every return below releases them. They are needed only until the
  // native cursor is made.
  MemPtr<uint32_t[]> pixels;
  if (type == OBJ_POINTER) {
    kind = VmCheckSignedInt(state, 3);
    if (kind != DPTR_SYSTEM && kind != DPTR_BUSY) return ERR_WRONGUSAGE;
  } else if (type == OBJ_BRUSH) {
    BrushNode* b = nullptr;
    if (int err = FindBrush(state, IdArg(state, 3), &b, FB_RASTER_ONLY)) return err;
    width = b->width;
    height = b->height;
    hotX = HotSpot(VmGetTop(state) >= 4 ? VmCheckSignedInt(state, 4) : 0, width);
    hotY = HotSpot(VmGetTop(state) >= 5 ? VmCheckSignedInt(state, 5) : 0, height);
    pixels.reset(BitmapSetToARGB(b->bitmap, b->mask, b->alpha, 0, 0, width, height));
    if (!pixels) return ERR_MEM;
  } else if (type == OBJ_SPRITE) {
    // No sprite exists to take the image from until sprites are built.
    return ObjectNotFound(IdArg(state, 3), ERR_FINDSPRITE);
  } else {
    return ERR_WRONGUSAGE;
  }
  void* cursor = nullptr;
  // The system and busy kinds have no pixels, so their cursor stays null.
  if (pixels) {
    cursor = CreateNativeCursor(pixels.get(), width, height, hotX, hotY);
    if (cursor == nullptr) return ERR_POINTERIMG;
  }
  // An existing pointer with the same ID is replaced only now, after the arguments, the brush and
  // the cursor have proved good; an error before this point leaves the old one in place.
  if (!IsAutomatic(id)) PointerRelease(&g_pointers, id);
  auto* p = static_cast<PointerImage*>(MemAlloc(sizeof(PointerImage), 1));
  if (p == nullptr) {
    // Until the record holds the cursor nothing else owns it, so it must be freed by hand here.
    FreeNativeCursor(cursor);
    return ERR_MEM;
  }
  p->header.type = OBJ_POINTER;
  p->header.idNumber = id.number;
  // An automatic ID is the record's own address, which is unique for as long as the record lives.
  p->header.idPointer = IsAutomatic(id) ? p : nullptr;
  p->cursor = cursor;
  p->kind = kind;
  if (kind == DPTR_IMAGE) {
    p->width = width;
    p->height = height;
  } else {
    PointerSize(nullptr, &p->width, &p->height);
  }
  // Appended at the end, so the list keeps the order of creation.
  ObjectHeader** tail = PointerListHead();
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = &p->header;
  return CreatedResult(state, 1, ObjectIdOf(&p->header));
}

int CmdFreePointer(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const ObjectID id = IdArg(state, 1);
  PointerImage* p = nullptr;
  // Only the error matters here: it reports an unknown or already freed ID, and the release below
  // works from the ID.
  if (int err = FindPointerById(id, &p)) return err;
  PointerRelease(&g_pointers, id);
  return 0;
}

int CmdSetPointer(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  PointerImage* p = nullptr;
  if (int err = FindPointerById(IdArg(state, 1), &p)) return err;
  SetDisplayPointer(CurrentDisplay(), p, p->kind, p->cursor);
  // Comes after the change of pointer, because the image shown until now may have been waiting for
  // its display to let it go.
  PointersPurge(&g_pointers);
  return 0;
}

int CmdMovePointer(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  int32_t x = VmCheckSignedInt(state, 1), y = VmCheckSignedInt(state, 2);
  Display* d = CurrentDisplay();
  // A missing, closed or double-buffered display makes the command do nothing, without an error.
  if (d == nullptr || d->state != DISPSTATE_OPEN || d->doubleBuffer != 0) return 0;
  int32_t width = 0, height = 0;
  PointerSize(static_cast<const PointerImage*>(d->pointerImage), &width, &height);
  x = ResolveSpecialX(x, width, d->width, 0.0);
  y = ResolveSpecialY(y, height, d->height, 0.0);
  // Scaling comes last because the pointer size and the display size used above are in unscaled
  // units. With a factor of 1.5, an x of 33 becomes 49.5 and is cut to 49.
  MoveDisplayPointer(d, static_cast<int32_t>(x * d->scaleX), static_cast<int32_t>(y * d->scaleY));
  return 0;
}

int CmdHidePointer(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  ShowDisplayPointer(CurrentDisplay(), false);
  return 0;
}

int CmdShowPointer(VmState* state) {
  CheckArgCount(state, 0, 1, 0, 0);
  ShowDisplayPointer(CurrentDisplay(), true);
  return 0;
}

}  // namespace qz
