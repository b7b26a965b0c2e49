// Anims on the display: one frame drawn, or shown by a layer that keeps its
// own copy of the frame (so freeing or changing the anim leaves the layer
// as it was), and the anim row of GetAttribute.
#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "display/display.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "graphics/graphics.h"
#include "media/anim.h"
#include "media/anim_layer.h"
#include "plugins/lists/loader_lists.h"
#include "raster/bitmap.h"

namespace qz {

namespace {

int LayerImageOf(VmState*, void* record, LibraryImage* out) {
  *out = static_cast<AnimLayerFrame*>(record)->image;
  return 0;
}

void FreeLayerRecord(VmState*, void* record) { FreeAnimLayerFrame(static_cast<AnimLayerFrame*>(record)); }

constexpr LibraryLayerOps kAnimLayerRow{LayerImageOf, FreeLayerRecord, nullptr};

int Number(VmState* vm, double value) {
  VmPushNumber(vm, value);
  return 1;
}

int AnimRow(VmState* vm, ObjectID id, int attribute, int) {
  AnimObject* a = nullptr;
  if (int err = FindAnim(id, &a, 0)) return err;
  const AnimFrame* first = a->fromDisk || a->frames.empty() ? nullptr : &a->frames[0];
  switch (attribute) {
    case ATTRWIDTH: return Number(vm, a->width);
    case ATTRHEIGHT: return Number(vm, a->height);
    case ATTRTRANSPARENTCOLOR: return Number(vm, static_cast<std::int32_t>(a->transparentColor));
    case ATTRNUMFRAMES: return Number(vm, a->frameCount);
    case ATTRHASMASK: return Number(vm, first != nullptr && first->mask != nullptr);
    case ATTRHASALPHA: return Number(vm, first != nullptr && first->alpha != nullptr);
    case ATTRFRAMEDELAY: {
      const double frame = VmCheckNumber(vm, 4);
      if (!(frame >= 1 && frame <= a->frameCount)) return ERR_ANIMFRAME;
      return Number(vm, GetAnimFrameDelay(a, static_cast<std::int32_t>(frame) - 1));
    }
    case ATTRLOADER: VmPushString(vm, LoaderName(a->loaderId)); return 1;
    default: return ERR_UNKNOWNATTR;
  }
}

}  // namespace

int NewAnimLayerFrame(AnimFramePlanes* planes, AnimLayerFrame** out) {
  *out = nullptr;
  auto* record = static_cast<AnimLayerFrame*>(MemAlloc(sizeof(AnimLayerFrame), 1));
  if (record == nullptr) {
    FreeAnimFramePlanes(planes);
    return ERR_MEM;
  }
  record->image = LibraryImage{planes->bitmap, planes->mask, planes->alpha, planes->width, planes->height};
  *planes = AnimFramePlanes{};
  *out = record;
  return 0;
}

void FreeAnimLayerFrame(AnimLayerFrame* record) {
  if (record == nullptr) return;
  LibraryImage& i = record->image;
  if (i.bitmap != nullptr) BitmapFree(i.bitmap);
  if (i.mask != nullptr) MaskFree(i.mask);
  if (i.alpha != nullptr) AlphaFree(i.alpha);
  MemFree(record);
}

int DisplayAnimAt(VmState* state, ObjectID id, std::int32_t x, std::int32_t y, std::int32_t index, int optionArg) {
  AnimObject* a = nullptr;
  if (int err = FindAnim(id, &a, 0)) return err;
  if (index < 0 || index >= a->frameCount) return ERR_ANIMFRAME;
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  DisplayOptions display;
  EffectOptions effect;
  if (int err = ReadImageDisplayOptions(state, optionArg, a->width, a->height, &display, &effect)) return err;
  const bool layer = d->layersOn != 0;
  AnimFramePlanes planes;
  if (int err = GetAnimFrameBitmaps(a, index, layer, false, &planes)) return err;
  LibraryImageShow show;
  show.type = OBJ_ANIM;
  show.id = id;
  show.image = LibraryImage{planes.bitmap, planes.mask, planes.alpha, planes.width, planes.height};
  show.x = x;
  show.y = y;
  if (!layer) {
    const int err = ShowLibraryImage(state, show, &display, &effect);
    FreeAnimFramePlanes(&planes);
    return err;
  }
  AnimLayerFrame* record = nullptr;
  if (int err = NewAnimLayerFrame(&planes, &record)) return err;
  show.record = record;
  show.layerOwnsRecord = true;
  const int err = ShowLibraryImage(state, show, &display, &effect);
  if (err != 0) FreeAnimLayerFrame(record);
  return err;
}

void RegisterAnimLayerType() { RegisterLibraryLayerType(OBJ_ANIM, &kAnimLayerRow); }
void InstallAnimAttributes() { SetAttributeRow(OBJ_ANIM, AnimRow); }
void RemoveAnimAttributes() { SetAttributeRow(OBJ_ANIM, nullptr); }

}  // namespace qz
