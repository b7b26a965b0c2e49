// Freeing background pictures: what the libraries attached to a picture
// (its buttons, layers and shown sprites) goes with it, and a picture that
// a display, a layer or a Select still uses is freed once it no longer is.
#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_record.h"
#include "event/event.h"
#include "graphics/core/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/layers/layer.h"
#include "graphics/graphics.h"
#include "graphics/core/output.h"
#include "graphics/sprite.h"
#include "plugins/plugins.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// The layers and shown sprites on a picture go with it; a layer made of the
// picture keeps it; the loader handle it was read through is given back
// once its images are gone.
void FreeLayersAndSprites(VmState* state, BGPicNode* p) {
  FreeLayerList(state, p);
  FreeShownSpriteList(p);
}
bool ShownByALayer(const BGPicNode* p) { return LayersShowObject(OBJ_BGPIC, ObjectIdOf(&p->head)); }
void ReleaseLoader(BGPicNode* p) {
  if (p->loader != nullptr) ReleaseLoaderHandle(p->loader);
}
constexpr PictureParts kBGPicParts{FreeLayersAndSprites, ShownByALayer, ReleaseLoader};
// Registered before the library's first free, so every free of a picture
// (also the scene's, for a display's own picture) takes them along.
void RegisterParts() { AddPictureParts(&kBGPicParts); }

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
  RegisterParts();
  if (int err = FindBGPic(id, &p, FBG_REFUSE_LOCKED | FBG_NO_LOAD)) {
    return ((flags & FREEBG_REPORT_MISSING) || err == ERR_LOCKEDOBJ) ? err : 0;
  }
  if (int err = CheckNotSelected(p)) return err;
  if (!(flags & FREEBG_END_JOBS) && PictureDrawnByJob(p)) return ERR_REMADLAYER;
  const bool layered = DetachObjectFromLayers(OBJ_BGPIC, id, p);
  if (p->shownBy > 0 || layered) {
    p->pendingFree = 1;
    p->head.idNumber = 0;
    p->head.idPointer = p;
    return 0;
  }
  FreeBGPic(state, p);
  return 0;
}

void FlushDeferredBGPicFrees(VmState* state) {
  RegisterParts();
  FreePendingBGPics(state);
}

void FreeAllBGPics(VmState* state) {
  RegisterParts();
  FreeEveryBGPic(state);
}

}  // namespace qz
