/*
 * Keeps every brush record in one linked list and finds, adds, copies and frees records there.
 * FindBrush is the gate for lookups by ID: its flags decide which brushes are refused, and before
 * a caller may modify a brush that layers show, those layers are moved to a copy. AddBrushNode
 * builds a record from a template and appends it, and DuplicateBrush goes through it. A brush that
 * layers still need when it is freed stays listed with pendingFree set until FreePendingBrushes
 * finds no layer showing it.
 */
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_list.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/core/output.h"
#include "plugins/plugins.h"
#include "raster/bitmap.h"
#include "raster/transform.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

ObjectHeader* g_brushes = nullptr;

// Both halves must match: automatic IDs share the number 0 and differ only in the pointer.
bool SameId(const ObjectHeader& h, ObjectID id) {
  return h.idNumber == id.number && h.idPointer == id.pointer;
}

// Does not touch the list, so a listed record must be unlinked first. Attached object data needs a
// state to be released and is skipped without one.
void FreeRecord(VmState* state, BrushNode* b) {
  if (b->loader != nullptr) ReleaseLoaderHandle(b->loader);
  if (b->bitmap != nullptr) BitmapFree(b->bitmap);
  if (b->mask != nullptr) MaskFree(b->mask);
  if (b->alpha != nullptr) AlphaFree(b->alpha);
  MemFree(b->savedPixels);
  if (state != nullptr) FreeObjectData(state, &b->head.data);
  MemFree(b);
}

}  // namespace

ObjectHeader** BrushListHead() { return &g_brushes; }

int FindBrush(VmState* state, ObjectID id, BrushNode** out, uint32_t flags) {
  *out = nullptr;
  for (ObjectHeader* h = g_brushes; h != nullptr; h = h->next) {
    if (!SameId(*h, id)) continue;
    auto* b = reinterpret_cast<BrushNode*>(h);
    if ((flags & FB_RASTER_ONLY) && b->vectorKind == BRUSH_VECTOR) return ERR_BRUSHTYPE;
    if (!(flags & FB_ACCEPT_HARDWARE) && b->hardware) return ERR_HWBRUSH;
    // Skipped as if absent, so a search without FB_PENDING goes on and normally ends in the
    // not-found error.
    if (b->pendingFree && !(flags & FB_PENDING)) continue;
    if ((flags & FB_MODIFY) && b->locked > 0) return ERR_LOCKEDOBJ;
    if ((flags & FB_MODIFY) && !(flags & FB_NO_LAYER_COPY) && LayersShowObject(OBJ_BRUSH, id)) {
      // The layers keep what they show: they move to a private copy that
      // goes when they do, and the caller changes the original.
      ObjectID copyId{0, nullptr};
      BrushNode* copy = nullptr;
      // The zero number in copyId makes AddBrushNode give the copy an automatic ID. A failed copy
      // returns before any layer is retargeted.
      if (int err = DuplicateBrush(state, b, &copyId, &copy)) return err;
      // Hides the copy from ordinary lookups and lets FreePendingBrushes collect it.
      copy->pendingFree = 1;
      RetargetBrushLayers(id, copyId);
    }
    *out = b;
    return 0;
  }
  return ObjectNotFound(id, ERR_FINDBRUSH);
}

// Takes over the template's planes and loader by pointer, without copying or retaining them. On
// ERR_MEM nothing was taken and they remain the caller's.
int AddBrushNode(ObjectID* id, const BrushTemplate& from, BrushNode** out) {
  auto* b = static_cast<BrushNode*>(MemAlloc(sizeof(BrushNode), true));
  if (b == nullptr) return ERR_MEM;
  b->head.type = OBJ_BRUSH;
  b->head.idNumber = id->number;
  b->head.idPointer = id->pointer;
  // The record's own address serves as the automatic ID, which is also handed back through id.
  if (id->number == 0) {
    b->head.idPointer = b;
    id->pointer = b;
  }
  b->loader = from.loader;
  b->bitmap = from.bitmap;
  b->mask = from.mask;
  b->alpha = from.alpha;
  b->width = from.width;
  b->height = from.height;
  b->rowLength = from.rowLength;
  b->transformedVector = from.transformedVector;
  b->vectorKind = from.vectorKind;
  b->keyColor = from.keyColor;
  b->loaderId = from.loaderId;
  AppendToObjectList(&g_brushes, &b->head);
  if (out != nullptr) *out = b;
  return 0;
}

// The copy gets planes of its own but shares the source's loader, which therefore needs one more
// hold. A source without a bitmap has only its fields copied.
int DuplicateBrush(VmState* state, const BrushNode* source, ObjectID* newId, BrushNode** out) {
  BrushTemplate t;
  if (source->bitmap != nullptr) {
    if (int err = BitmapSetCopy(source->bitmap, source->mask, source->alpha, 0, 0, source->width,
                                source->height, 0, 0, 0, &t.bitmap, &t.mask, &t.alpha)) {
      return err;
    }
  }
  t.vectorKind = source->vectorKind;
  t.width = source->width;
  t.height = source->height;
  t.rowLength = source->rowLength;
  t.transformedVector = source->transformedVector;
  t.keyColor = source->keyColor;
  t.loaderId = source->loaderId;
  t.loader = source->loader;
  BrushNode* b = nullptr;
  int err = AddBrushNode(newId, t, &b);
  if (err == 0 && state != nullptr) err = CopyObjectData(state, source->head.data, &b->head.data, true);
  if (err != 0) {
    // Once the record exists it owns the copied planes and FreeRecord releases them; before that
    // they are still held only by the template and are freed one by one.
    if (b != nullptr) {
      UnlinkFromObjectList(&g_brushes, &b->head);
      b->loader = nullptr;  // not retained yet
      FreeRecord(state, b);
    } else {
      if (t.bitmap != nullptr) BitmapFree(t.bitmap);
      if (t.mask != nullptr) MaskFree(t.mask);
      if (t.alpha != nullptr) AlphaFree(t.alpha);
    }
    return err;
  }
  // Taken after the last step that can fail, so the error path has no hold to give back.
  if (b->loader != nullptr) RetainLoaderHandle(b->loader);
  b->loaderFormat = source->loaderFormat;
  if (out != nullptr) *out = b;
  return 0;
}

// Any display's output, not only the current one's: a display that is not
// current keeps drawing into its brush when it is selected again, so the
// brush must not be changed or freed under it.
int CheckBrushNotSelected(ObjectID id) {
  // Other displays' outputs are compared by address only: they are not
  // read through, whatever became of them.
  const ObjectHeader* brush = FindObjectEntry(OBJ_BRUSH, id);
  const Display* current = CurrentDisplay();
  const bool selected = AnyDisplayDrawsInto([&](const Display* d) {
    const uint32_t kind = d->outputType;
    // Drawing into a brush's mask or alpha channel counts as well; for the current display the
    // type check below tells these from planes of another kind of object.
    if (kind != OBJ_BRUSH && kind != OBJ_MASK && kind != OBJ_ALPHACHANNEL) return false;
    if (d == current) return d->outputObject->type == OBJ_BRUSH && SameId(*d->outputObject, id);
    return brush != nullptr && d->outputObject == brush;
  });
  return selected ? ERR_MODIFYABR : 0;
}

int FreeBrushByID(VmState* state, ObjectID id, bool reportMissing) {
  if (int err = CheckBrushNotSelected(id)) return err;
  BrushNode* b = nullptr;
  // No copy is made for the layers, since DetachObjectFromLayers settles what they show.
  if (int err = FindBrush(state, id, &b, FB_MODIFY | FB_NO_LAYER_COPY | FB_ACCEPT_HARDWARE)) {
    // A locked brush is reported even when the caller does not care about a missing one.
    return (reportMissing || err == ERR_LOCKEDOBJ) ? err : 0;
  }
  if (DetachObjectFromLayers(OBJ_BRUSH, id, b)) {
    // The record waits under an automatic ID, so the old number no longer finds it and can be
    // given to a new brush.
    b->head.idNumber = 0;
    b->head.idPointer = b;
    b->pendingFree = 1;
    return 0;
  }
  UnlinkFromObjectList(&g_brushes, &b->head);
  FreeRecord(state, b);
  return 0;
}

// Skips the output, lock and layer checks of FreeBrushByID; the caller must know that nothing uses
// the record.
void FreeBrushRecord(VmState* state, BrushNode* b) {
  UnlinkFromObjectList(&g_brushes, &b->head);
  FreeRecord(state, b);
}

void FreePendingBrushes(VmState* state) {
  for (ObjectHeader* h = g_brushes; h != nullptr;) {
    auto* b = reinterpret_cast<BrushNode*>(h);
    // Stepped on first, because the record may be freed below.
    h = h->next;
    if (!b->pendingFree || LayersShowObject(OBJ_BRUSH, ObjectIdOf(&b->head))) continue;
    UnlinkFromObjectList(&g_brushes, &b->head);
    FreeRecord(state, b);
  }
}

// Locked and pending brushes go too. The head moves on before its record is freed.
void FreeAllBrushes(VmState* state) {
  while (g_brushes != nullptr) {
    auto* b = reinterpret_cast<BrushNode*>(g_brushes);
    g_brushes = g_brushes->next;
    FreeRecord(state, b);
  }
}

}  // namespace qz
