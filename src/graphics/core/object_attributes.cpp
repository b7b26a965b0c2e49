// GetAttribute's rows for brushes and background pictures, and what a
// display answers of the picture it shows.
#include "graphics/core/object_attributes.h"

#include "base/error_codes.h"
#include "scene/display_record.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/core/geometry.h"
#include "graphics/layers/layer.h"
#include "graphics/sprite.h"
#include "loaders/loader_lists.h"
#include "raster/clip_region.h"
#include "runtime/arg_readers.h"

namespace qz {

namespace {

// Pushes one value and returns 1, the row's success result; error codes travel back through the
// same int.
int Number(VmState* vm, double value) {
  VmPushNumber(vm, value);
  return 1;
}

int Text(VmState* vm, const char* text) {
  VmPushString(vm, text);
  return 1;
}

// The clip region active on the current output, or -1.
int ActiveClip(VmState* vm) {
  const ClipRegion* clip = ActiveClipRegion();
  // Without an active clip the answer is a plain number, otherwise an object ID.
  if (clip == nullptr) return Number(vm, -1);
  return PushObjectID(vm, ObjectIdOf(&clip->header));
}

// A failed look-up returns its error code before p is read, and an attribute outside the switch
// returns ERR_UNKNOWNATTR with nothing pushed.
int PictureRow(VmState* vm, ObjectID id, int attribute, int) {
  BGPicNode* p = nullptr;
  if (int err = FindBGPic(id, &p, FBG_PENDING | FBG_NO_LOAD)) return err;
  switch (attribute) {
    case ATTRWIDTH: return Number(vm, p->width);
    case ATTRHEIGHT: return Number(vm, p->height);
    // The signed cast makes a colour with all 32 bits set read as -1 instead of 4294967295.
    case ATTRTRANSPARENTCOLOR: return Number(vm, static_cast<int32_t>(p->transparentColor));
    case ATTRLAYERS: return Number(vm, CountLayers(p));
    case ATTRTYPE: return Number(vm, p->loaderWord);
    case ATTRHASMASK: return Number(vm, p->current.mask != nullptr);
    case ATTRHASALPHA: return Number(vm, p->current.alpha != nullptr);
    // This does not depend on the picture asked about: the answer is the current output's clip
    // region for whichever id was given.
    case ATTRCLIPREGION: return ActiveClip(vm);
    case ATTRLOADER: return Text(vm, LoaderName(p->loaderId));
    case ATTRSPRITES: return Number(vm, CountShownSprites(p));
    default: return ERR_UNKNOWNATTR;
  }
}

int BrushRow(VmState* vm, ObjectID id, int attribute, int) {
  BrushNode* b = nullptr;
  if (int err = FindBrush(vm, id, &b, FB_PENDING | FB_ACCEPT_HARDWARE)) return err;
  switch (attribute) {
    case ATTRWIDTH: return Number(vm, b->width);
    case ATTRHEIGHT: return Number(vm, b->height);
    case ATTRTRANSPARENTCOLOR: return Number(vm, static_cast<int32_t>(b->keyColor));
    case ATTRTYPE: return Number(vm, b->loaderFormat);
    case ATTRHASMASK:
      // A hardware brush is judged by its channel bits, a software one by whether the plane
      // exists; both come out as 1 or 0.
      return Number(vm, b->hardware ? (b->hardwareChannels & BRUSHCH_MASK) != 0 : b->mask != nullptr);
    case ATTRHASALPHA:
      return Number(vm, b->hardware ? (b->hardwareChannels & BRUSHCH_ALPHA) != 0 : b->alpha != nullptr);
    case ATTRHARDWARE: return Number(vm, b->hardware != 0);
    // Only a hardware brush names a display here.
    case ATTRDISPLAY: return b->hardware ? PushObjectID(vm, b->displayId) : Number(vm, -1);
    case ATTRLOADER: return Text(vm, LoaderName(b->loaderId));
    default: return ERR_UNKNOWNATTR;
  }
}

}  // namespace

// Returns 0 with or without a picture. Without one the output parameters stay untouched, so a
// caller that reads them has to set them beforehand.
int ShownPictureAttributes(Display* d, ObjectID* id, int32_t* w, int32_t* h, int32_t* layers,
                           int32_t* sprites) {
  BGPicNode* p = d->bgpic;
  if (p == nullptr) return 0;
  *id = ObjectIdOf(&p->head);
  *w = p->width;
  *h = p->height;
  *layers = CountLayers(p);
  *sprites = CountShownSprites(p);
  return 0;
}

void InstallPictureAttributes() { SetAttributeRow(OBJ_BGPIC, PictureRow); }
void InstallBrushAttributes() { SetAttributeRow(OBJ_BRUSH, BrushRow); }
// Storing null under the same object type takes the installed row out again.
void RemovePictureAttributes() { SetAttributeRow(OBJ_BGPIC, nullptr); }
void RemoveBrushAttributes() { SetAttributeRow(OBJ_BRUSH, nullptr); }

}  // namespace qz
