// GetAttribute's rows for the graphics library's own objects: clip regions,
// pointer images and async draw jobs, and the pointer image a display shows.
#include "base/error_codes.h"
#include "base/object_types.h"
#include "scene/display_record.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "graphics/core/async_draw.h"
#include "graphics/core/graphics_objects.h"
#include "raster/clip_region.h"
#include "runtime/arg_readers.h"

namespace qz {

namespace {

int Number(VmState* vm, double value) {
  VmPushNumber(vm, value);
  return 1;
}

int ClipRegionRow(VmState* vm, ObjectID id, int attribute, int) {
  ClipRegion* r = nullptr;
  if (int err = FindClipRegionById(id, &r)) return err;
  switch (attribute) {
    case ATTRWIDTH: return Number(vm, r->width);
    case ATTRHEIGHT: return Number(vm, r->height);
    case ATTRXPOS: return Number(vm, r->x);
    case ATTRYPOS: return Number(vm, r->y);
    default: return ERR_UNKNOWNATTR;
  }
}

int PointerRow(VmState* vm, ObjectID id, int attribute, int) {
  PointerImage* p = nullptr;
  if (int err = FindPointerById(id, &p)) return err;
  switch (attribute) {
    case ATTRWIDTH: return Number(vm, p->width);
    case ATTRHEIGHT: return Number(vm, p->height);
    case ATTRTYPE: return Number(vm, p->kind);
    default: return ERR_UNKNOWNATTR;
  }
}

// The frame count and the current frame come from the job itself; a job
// that cannot be asked answers -1.
int AsyncDrawRow(VmState* vm, ObjectID id, int attribute, int) {
  AsyncDrawRecord* r = nullptr;
  if (int err = FindAsyncDraw(id, &r)) return err;
  switch (attribute) {
    case ATTRTYPE: return Number(vm, r->kind);
    case ATTRNUMFRAMES:
    case ATTRCURFRAME: {
      if (r->ops.query == nullptr) return Number(vm, -1);
      intptr_t value = 0;
      if (int err = r->ops.query(attribute == ATTRNUMFRAMES ? ADQ_FRAMES : ADQ_CURRENT, &value, r->user))
        return err;
      return Number(vm, static_cast<double>(value));
    }
    default: return ERR_UNKNOWNATTR;
  }
}

}  // namespace

void InstallGraphicsObjectAttributes() {
  SetAttributeRow(OBJ_CLIPREGION, ClipRegionRow);
  SetAttributeRow(OBJ_POINTER, PointerRow);
  SetAttributeRow(OBJ_ASYNCDRAW, AsyncDrawRow);
}

// A pointer image freed while the display still shows it has lost its ID
// and answers as none.
bool DisplayPointerId(Display* d, ObjectID* id) {
  const auto* p = static_cast<const PointerImage*>(d->pointerImage);
  if (p == nullptr || p->pendingDelete != 0) return false;
  *id = ObjectIdOf(&p->header);
  return id->number != 0 || id->pointer != nullptr;
}

}  // namespace qz
