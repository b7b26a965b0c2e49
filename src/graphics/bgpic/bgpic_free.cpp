// Freeing background pictures: what the libraries attached to a picture
// (its buttons, layers and shown sprites) goes with it, and a picture that
// a display, a layer or a Select still uses is freed once it no longer is.
#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/layers/layer.h"
#include "graphics/layers/layer_seam.h"
#include "graphics/core/output.h"
#include "graphics/sprite.h"
#include "plugins/plugins.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

void FreeRecord(VmState* state, BGPicNode* p) {
  FreeButtons(state, &p->buttons);
  FreeLayerList(state, p);
  FreeShownSpriteList(p);
  FreeBGPicImages(p);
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

int FreeBGPicByID(VmState* state, ObjectID id, uint32_t flags) {
  BGPicNode* p = nullptr;
  if (int err = FindBGPic(id, &p, FBG_REFUSE_LOCKED | FBG_NO_LOAD)) {
    return ((flags & FREEBG_REPORT_MISSING) || err == ERR_LOCKEDOBJ) ? err : 0;
  }
  if (int err = CheckNotSelected(p)) return err;
  const bool layered = Layers().detachObject(OBJ_BGPIC, id, p) != 0;
  if (p->shownBy > 0 || layered) {
    p->pendingFree = 1;
    p->head.idNumber = 0;
    p->head.idPointer = p;
    return 0;
  }
  UnlinkFromObjectList(BGPicListHead(), &p->head);
  FreeRecord(state, p);
  return 0;
}

void FlushDeferredBGPicFrees(VmState* state) {
  for (ObjectHeader* h = *BGPicListHead(); h != nullptr;) {
    auto* p = reinterpret_cast<BGPicNode*>(h);
    h = h->next;
    if (!p->pendingFree || InUse(p)) continue;
    UnlinkFromObjectList(BGPicListHead(), &p->head);
    FreeRecord(state, p);
  }
}

void FreeAllBGPics(VmState* state) {
  ObjectHeader** pictures = BGPicListHead();
  while (*pictures != nullptr) {
    auto* p = reinterpret_cast<BGPicNode*>(*pictures);
    *pictures = (*pictures)->next;
    FreeRecord(state, p);
  }
}

}  // namespace qz
