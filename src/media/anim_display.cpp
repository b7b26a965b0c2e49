// Anims on the display: one frame drawn, or shown by a layer that steps
// through the anim's frames (freeing or changing the anim leaves the layer
// the frames it had), and the anim row of GetAttribute.
#include <algorithm>
#include <new>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "graphics/graphics.h"
#include "graphics/layers.h"
#include "media/anim.h"
#include "media/anim_layer.h"
#include "media/anim_state.h"
#include "loaders/loader_lists.h"
#include "raster/bitmap.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// The flag is tested first because borrowed planes belong to the anim and are freed with it.
// Clearing the image and the flag afterwards makes a second call do nothing, so the planes can't
// be freed twice.
void FreeOwnedImage(AnimLayerFrame* r) {
  if (!r->ownsImage) return;
  LibraryImage& i = r->image;
  if (i.bitmap != nullptr) BitmapFree(i.bitmap);
  if (i.mask != nullptr) MaskFree(i.mask);
  if (i.alpha != nullptr) AlphaFree(i.alpha);
  r->image = LibraryImage{};
  r->ownsImage = false;
}

// The record moves from its anim to `to`; an anim only layers held goes
// with its last record.
void Repoint(VmState* state, AnimLayerFrame* r, AnimNode* to) {
  // The new anim is counted before the old one is released, so moving a record to the anim it
  // already shows is harmless: a count of 1 goes to 2 and back to 1, never to 0. With `to` NULL
  // the record only lets go. A listed anim survives a count of 0, because only heldByLayers ties
  // its life to its records.
  AnimNode* from = r->anim;
  r->anim = to;
  if (to != nullptr) ++to->layerRecords;
  if (from != nullptr && --from->layerRecords == 0 && from->heldByLayers) DestroyAnimRecord(state, from);
}

// A new unlisted copy of the anim that only layers hold.
int NewHeldCopy(const AnimNode* from, AnimNode** out) {
  *out = nullptr;
  void* block = MemAlloc(sizeof(AnimNode), 1);
  if (block == nullptr) return ERR_MEM;
  // The node is built in place inside a MemAlloc block, so undoing it takes two steps, the
  // destructor and then MemFree.
  auto* copy = new (block) AnimNode;
  if (int err = CopyAnimContents(from, copy)) {
    copy->~AnimNode();
    MemFree(block);
    return err;
  }
  // Whatever header the copying left is replaced, so the copy can't pass for the source: it starts
  // with a clean header that points at itself.
  copy->header = ObjectHeader{};
  copy->header.type = OBJ_ANIM;
  copy->header.idPointer = copy;
  // This flag is what lets Repoint destroy the copy when its last record goes. Without it nothing
  // would free an anim that is on no list.
  copy->heldByLayers = true;
  *out = copy;
  return 0;
}

// A record that borrows its anim's planes borrows them from the anim it
// now points at (same frames, same planes layout).
int Reborrow(AnimLayerFrame* r) { return r->ownsImage ? 0 : ShowAnimLayerFrame(r, r->frame); }

// The caller gets the plane pointers, not new planes. They stay the record's or its anim's, and
// hold only until the record shows another frame or is freed.
int LayerImageOf(VmState*, void* record, LibraryImage* out) {
  *out = static_cast<AnimLayerFrame*>(record)->image;
  return 0;
}

void FreeLayerRecord(VmState* state, void* record) {
  FreeAnimLayerFrame(state, static_cast<AnimLayerFrame*>(record));
}

int ShowLayerFrameOf(VmState*, void* record, int32_t frame) {
  auto* r = static_cast<AnimLayerFrame*>(record);
  // A record without an anim counts as having no frames, which also keeps the modulo below from
  // dividing by zero.
  const std::int32_t count = r->anim != nullptr ? r->anim->frameCount : 0;
  if (count < 1) return ERR_ANIMFRAME;
  std::int32_t index;
  // Callers count frames from 1 and the record from 0, with two special values: 0 steps on and
  // wraps, -1 picks the last. With 5 frames and index 4 shown, 0 gives (4 + 1) % 5 = 0, -1 gives
  // 4, and 3 gives index 2.
  if (frame == 0)
    index = (r->frame + 1) % count;
  else if (frame == -1)
    index = count - 1;
  else if (frame >= 1 && frame <= count)
    index = frame - 1;
  else
    return ERR_ANIMFRAME;
  return ShowAnimLayerFrame(r, index);
}

int ChangeLayerFramesOf(VmState*, void* record, int32_t count, int32_t position) {
  auto* r = static_cast<AnimLayerFrame*>(record);
  if (r->anim == nullptr) return ERR_ANIMFRAME;
  // The record must have the anim to itself before the frame count changes, or the script's anim
  // and other layers sharing it would change too.
  if (int err = OwnAnimForLayer(r)) return err;
  // An error here doesn't end the call: the shown frame is still read again, since its planes may
  // have moved. If index 7 was shown and 5 frames remain, min(7, 4) shows index 4.
  const int err = ChangeAnimFrameCount(r->anim, count, position);
  // The frames moved: the shown one is read again, within the new count.
  const int shown = ShowAnimLayerFrame(r, std::min(r->frame, r->anim->frameCount - 1));
  // The error of the change itself wins over one from showing the frame again.
  return err != 0 ? err : shown;
}

// A record of its own for a layer that shows the anim (InsertLayer, style
// tables).
int NewLayerRecordOf(VmState*, ObjectID id, int32_t frame, void** record, LibraryImage* image) {
  AnimNode* a = nullptr;
  if (int err = FindAnim(id, &a, 0)) return err;
  // The frame counts from 0 here, unlike in ShowLayerFrameOf, and the special values 0 and -1 have
  // no meaning: -1 is refused.
  if (frame < 0 || frame >= a->frameCount) return ERR_ANIMFRAME;
  AnimLayerFrame* r = nullptr;
  if (int err = NewAnimLayerFrame(a, frame, false, &r)) return err;
  *record = r;
  *image = r->image;
  return 0;
}

// A second record showing the same frame of the same anim.
int CopyLayerRecordOf(VmState*, const void* record, void** out) {
  const auto* r = static_cast<const AnimLayerFrame*>(record);
  if (r->anim == nullptr) return ERR_NOANMLAYER;
  AnimLayerFrame* made = nullptr;
  // The frame is fetched afresh instead of copying the image pointers, so two records never both
  // own the same planes. The noScale setting is carried over so that the second record shows the
  // same size.
  if (int err = NewAnimLayerFrame(r->anim, r->frame, r->noScale, &made)) return err;
  *out = made;
  return 0;
}

void FramesOf(const void* record, int32_t* shown, int32_t* count) {
  const auto* r = static_cast<const AnimLayerFrame*>(record);
  *shown = r->frame;
  *count = r->anim != nullptr ? r->anim->frameCount : 0;
}

// The cast holds only while header is the first member of AnimNode and the object really is an
// anim; neither is tested here.
AnimNode* AnimOf(ObjectHeader* object) { return reinterpret_cast<AnimNode*>(object); }
const AnimNode* AnimOf(const ObjectHeader* object) { return reinterpret_cast<const AnimNode*>(object); }

void FrameSizeOf(const ObjectHeader* object, int32_t* count, int32_t* width, int32_t* height) {
  const AnimNode* a = AnimOf(object);
  *count = a->frameCount;
  *width = a->width;
  *height = a->height;
}

// On success *owned tells the caller whether the planes were made for this call and are its to
// free. On an error neither output is written.
int FrameImageOf(ObjectHeader* object, int32_t index, bool copy, LibraryImage* out, bool* owned) {
  AnimFramePlanes p;
  if (int err = GetAnimFrameBitmaps(AnimOf(object), index, copy, false, &p)) return err;
  *out = LibraryImage{p.bitmap, p.mask, p.alpha, p.width, p.height};
  *owned = p.owned;
  return 0;
}

int32_t FrameDelayOf(ObjectHeader* object, int32_t index) { return GetAnimFrameDelay(AnimOf(object), index); }

uint32_t KeyColorOf(const ObjectHeader* object) { return AnimOf(object)->transparentColor; }

// The address of the anim's own word is returned, so what the caller writes there changes the anim
// directly.
int32_t* LockWordOf(ObjectHeader* object) { return &AnimOf(object)->locked; }

int PlaneSlotsOf(ObjectHeader* object, int32_t frame, LibraryPlaneSlots* out) {
  AnimNode* a = AnimOf(object);
  // A disk-based anim has no frames of its own to draw into.
  if (a->fromDisk) return ERR_ANIMDISK;
  // Frames count from 1 here, while FrameImageOf and FrameDelayOf pass their index on unchanged,
  // counting from 0.
  if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
  // The slots are addresses inside the frame itself, so the caller can replace a plane as well as
  // draw into it. They go stale as soon as the frames are resized.
  AnimFrame& f = a->frames[static_cast<size_t>(frame - 1)];
  *out = LibraryPlaneSlots{&f.bitmap, &f.mask, &f.alpha, a->width, a->height};
  return 0;
}

// Called before the anim's frames change, this moves the layers showing it to a copy, so they keep
// the frames they had.
int DetachLayersOf(ObjectHeader* object) { return CopyAnimForLayers(AnimOf(object)); }

ObjectHeader* AnimHeaderOfRecord(const void* record, int32_t* shown) {
  AnimNode* a = AnimOfLayerRecord(record, shown);
  // The NULL test comes before the header's address is taken; *shown is filled in either way.
  return a != nullptr ? &a->header : nullptr;
}

int ShowFrameAt(VmState* state, ObjectID id, int32_t x, int32_t y, int32_t index) {
  return DisplayAnimAt(state, id, x, y, index, 0);
}

constexpr LibraryObjectFrames kAnimFrames{.size = FrameSizeOf,
                                          .image = FrameImageOf,
                                          .delay = FrameDelayOf,
                                          .keyColor = KeyColorOf,
                                          .useCount = LockWordOf,
                                          .planeSlots = PlaneSlotsOf,
                                          .detachLayers = DetachLayersOf,
                                          .ofRecord = AnimHeaderOfRecord,
                                          .show = ShowFrameAt};

// The 1 is the number of values pushed, so an attribute case can return this call directly where
// it would otherwise return an error code.
int Number(VmState* vm, double value) {
  VmPushNumber(vm, value);
  return 1;
}

// What GetAttribute reads of an anim layer: the frame count of what it
// steps through, the frame it shows (counted from 1) and that frame's delay.
int AnimLayerAttribute(VmState* vm, LayerNode* layer, int attribute) {
  const auto* r = static_cast<const AnimLayerFrame*>(layer->object);
  AnimNode* a = r != nullptr ? r->anim : nullptr;
  if (a == nullptr) return ERR_NOANMLAYER;
  switch (attribute) {
    case ATTRNUMFRAMES: return Number(vm, a->frameCount);
    case ATTRCURFRAME: return Number(vm, r->frame + 1);
    case ATTRFRAMEDELAY: return Number(vm, GetAnimFrameDelay(a, r->frame));
    default: return ERR_UNKNOWNATTR;
  }
}

// The anim a record steps through now: the script's anim, or the private
// copy its layers were given when it changed or went (an automatic ID).
ObjectID ShownAnimId(const void* record) {
  const AnimNode* a = static_cast<const AnimLayerFrame*>(record)->anim;
  return a != nullptr ? ObjectIdOf(&a->header) : ObjectID{};
}

// The functions taking a void pointer cast it to AnimLayerFrame without a check, so a layer using
// this row must hold a record from NewAnimLayerFrame as its object.
constexpr LayerKindOps kAnimLayerRow{.image = LayerImageOf,
                                     .freeRecord = FreeLayerRecord,
                                     .purge = nullptr,
                                     .showFrame = ShowLayerFrameOf,
                                     .changeFrames = ChangeLayerFramesOf,
                                     .newRecord = NewLayerRecordOf,
                                     .shownId = ShownAnimId,
                                     .frames = FramesOf,
                                     .ownForDrawing = OwnAnimFrameForDrawing,
                                     .newBlankRecord = NewBlankAnimLayerRecord,
                                     .attribute = AnimLayerAttribute,
                                     .insert = LayerInsert::kOwnRecord,
                                     .objectFrames = &kAnimFrames,
                                     .copyRecord = CopyLayerRecordOf};

int AnimRow(VmState* vm, ObjectID id, int attribute, int) {
  AnimNode* a = nullptr;
  if (int err = FindAnim(id, &a, 0)) return err;
  // Only the first frame is asked about mask and alpha. Disk-based and empty anims give NULL, so
  // both attributes then read 0.
  const AnimFrame* first = a->fromDisk || a->frames.empty() ? nullptr : &a->frames[0];
  switch (attribute) {
    case ATTRWIDTH: return Number(vm, a->width);
    case ATTRHEIGHT: return Number(vm, a->height);
    // The signed cast changes how high values read: 0xFFFFFFFF reaches the script as -1.
    case ATTRTRANSPARENTCOLOR: return Number(vm, static_cast<std::int32_t>(a->transparentColor));
    case ATTRNUMFRAMES: return Number(vm, a->frameCount);
    case ATTRHASMASK: return Number(vm, first != nullptr && first->mask != nullptr);
    case ATTRHASALPHA: return Number(vm, first != nullptr && first->alpha != nullptr);
    case ATTRFRAMEDELAY: {
      const double frame = VmCheckNumber(vm, 4);
      // The test is written as a negated range so that NaN, which fails every comparison, is
      // refused too. It also runs before the cast, which keeps the conversion in range. With 5
      // frames, 2.9 passes and becomes index 1, while 5.5 is refused.
      if (!(frame >= 1 && frame <= a->frameCount)) return ERR_ANIMFRAME;
      return Number(vm, GetAnimFrameDelay(a, static_cast<std::int32_t>(frame) - 1));
    }
    case ATTRLOADER: VmPushString(vm, LoaderName(a->loaderId)); return 1;
    default: return ERR_UNKNOWNATTR;
  }
}

}  // namespace

int NewAnimLayerFrame(AnimNode* anim, std::int32_t frame, bool noScale, AnimLayerFrame** out) {
  *out = nullptr;
  void* block = MemAlloc(sizeof(AnimLayerFrame), 1);
  if (block == nullptr) return ERR_MEM;
  auto* r = new (block) AnimLayerFrame;
  r->noScale = noScale;
  // The anim is set before the frame is shown because ShowAnimLayerFrame reads it from the record.
  r->anim = anim;
  // Until the first frame is shown the record is neither counted nor listed and owns no planes, so
  // on failure freeing the block undoes everything.
  if (int err = ShowAnimLayerFrame(r, frame)) {
    MemFree(block);
    return err;
  }
  // Count and list change together: CopyAnimForLayers trusts the count to say whether the list
  // holds records of this anim.
  ++anim->layerRecords;
  r->next = AnimLib().layerFrames;
  AnimLib().layerFrames = r;
  *out = r;
  return 0;
}

int ShowAnimLayerFrame(AnimLayerFrame* r, std::int32_t frame) {
  AnimFramePlanes planes;
  // The new planes are fetched before the old ones are let go, so a failure leaves the record
  // showing its previous frame.
  if (int err = GetAnimFrameBitmaps(r->anim, frame, false, r->noScale, &planes)) return err;
  FreeOwnedImage(r);
  r->image = LibraryImage{planes.bitmap, planes.mask, planes.alpha, planes.width, planes.height};
  r->ownsImage = planes.owned;
  r->frame = frame;
  return 0;
}

AnimNode* AnimOfLayerRecord(const void* record, std::int32_t* shownFrame) {
  const auto* r = static_cast<const AnimLayerFrame*>(record);
  *shownFrame = r->frame;
  return r->anim;
}

void FreeAnimLayerFrame(VmState* state, AnimLayerFrame* r) {
  if (r == nullptr) return;
  // The loop walks the addresses of the links, so removing the first record needs no special case,
  // and a record that isn't listed leaves the list as it was.
  for (AnimLayerFrame** p = &AnimLib().layerFrames; *p != nullptr; p = &(*p)->next) {
    if (*p != r) continue;
    *p = r->next;
    break;
  }
  // Owned planes go first, then the hold on the anim, which may destroy it. The record is freed
  // last because both steps still read it.
  FreeOwnedImage(r);
  Repoint(state, r, nullptr);
  MemFree(r);
}

int CopyAnimForLayers(AnimNode* anim) {
  // An anim already held by layers needs no copy, since no script anim shares it.
  if (anim->layerRecords == 0 || anim->heldByLayers) return 0;
  AnimNode* copy = nullptr;
  if (int err = NewHeldCopy(anim, &copy)) return err;
  int first = 0;
  // All the records share one copy. With three layers on the anim, its count falls from 3 to 0 and
  // the copy's count rises by 3.
  for (AnimLayerFrame* r = AnimLib().layerFrames; r != nullptr; r = r->next) {
    if (r->anim != anim) continue;
    // The NULL state is never used: the early return above ensures the anim isn't held by layers,
    // so Repoint can't reach DestroyAnimRecord.
    Repoint(nullptr, r, copy);
    // An error is remembered but doesn't stop the loop, so no record is left pointing at the anim
    // that is about to change.
    if (int err = Reborrow(r); err != 0 && first == 0) first = err;
  }
  return first;
}

int OwnAnimForLayer(AnimLayerFrame* r) {
  // A held anim with a single record is already private, so repeated changes to one layer copy its
  // frames only once. r->anim must not be NULL.
  if (r->anim->heldByLayers && r->anim->layerRecords == 1) return 0;
  AnimNode* copy = nullptr;
  if (int err = NewHeldCopy(r->anim, &copy)) return err;
  // Past the test above, the old anim is either listed or has another record, so this can't
  // destroy it and the NULL state goes unused.
  Repoint(nullptr, r, copy);
  return Reborrow(r);
}

bool HandAnimToLayers(AnimNode* anim) {
  // False leaves the node for the caller to free. After true the caller must not free it, because
  // the layers still borrow its planes.
  if (anim->layerRecords == 0 || anim->heldByLayers) return false;
  UnlinkFromObjectList(AnimListHead(), &anim->header);
  // Its number is free for a new anim: the layers' copy answers to an
  // automatic ID of its own.
  anim->header.idNumber = 0;
  anim->header.idPointer = anim;
  // The node itself is handed over, not a copy, so borrowed planes stay valid and no record has to
  // be changed. From here the last record to go destroys it.
  anim->heldByLayers = true;
  return true;
}

int DisplayAnimAt(VmState* state, ObjectID id, std::int32_t x, std::int32_t y, std::int32_t index,
                  int optionArg) {
  AnimNode* a = nullptr;
  if (int err = FindAnim(id, &a, 0)) return err;
  if (index < 0 || index >= a->frameCount) return ERR_ANIMFRAME;
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  DisplayOptions display;
  EffectOptions effect;
  if (int err = ReadImageDisplayOptions(state, optionArg, a->width, a->height, &display, &effect)) return err;
  LibraryImageShow show;
  show.type = OBJ_ANIM;
  show.id = id;
  show.x = x;
  show.y = y;
  // Without layers the planes are needed only for this one call, so no record is made and they are
  // released whether or not drawing succeeds.
  if (!DrawsIntoLayers(d)) {
    AnimFramePlanes planes;
    if (int err = GetAnimFrameBitmaps(a, index, false, false, &planes)) return err;
    show.image = LibraryImage{planes.bitmap, planes.mask, planes.alpha, planes.width, planes.height};
    const int err = ShowLibraryImage(state, show, &display, &effect);
    FreeAnimFramePlanes(&planes);
    return err;
  }
  AnimLayerFrame* record = nullptr;
  if (int err = NewAnimLayerFrame(a, index, false, &record)) return err;
  show.image = record->image;
  show.record = record;
  // Ownership passes only on success: the layer then frees the record, while after an error it is
  // still this function's to free.
  show.layerOwnsRecord = true;
  const int err = ShowLibraryImage(state, show, &display, &effect);
  if (err != 0) FreeAnimLayerFrame(state, record);
  return err;
}

const LayerKindOps kAnimLayers = kAnimLayerRow;

void InstallAnimAttributes() { SetAttributeRow(OBJ_ANIM, AnimRow); }
void RemoveAnimAttributes() { SetAttributeRow(OBJ_ANIM, nullptr); }

}  // namespace qz
