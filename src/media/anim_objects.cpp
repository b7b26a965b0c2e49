// The anim list: looking anims up, handing out their frames, freeing,
// editing, scaling and copying them, and turning the raw frames of anims
// loaded before the first display into bitmaps.
#include <cstring>
#include <new>
#include <utility>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "graphics/graphics.h"
#include "media/anim.h"
#include "media/anim_handle.h"
#include "media/anim_layer.h"
#include "media/anim_state.h"
#include "loaders/loader_lists.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/errors.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

// Keeps the one list of anims and carries out the operations on its records. A frame is held as
// planes, as raw ARGB words waiting for DecodePendingAnimFrames, or not at all when the anim is
// disk-based and decodes on request; GetAnimFrameBitmaps hides the difference from callers.
// Records enter through AddAnimRecord, which moves a finished AnimNode to the heap, and must be
// unlinked before DestroyAnimRecord frees them. Functions that edit an anim call CopyAnimForLayers
// before changing it. List entries are cast from ObjectHeader to AnimNode, so the header has to
// stay at the start of the node.
AnimLibState& AnimLib() {
  static AnimLibState state;
  return state;
}

namespace {

void FreePlanes(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha) {
  if (bitmap != nullptr) BitmapFree(bitmap);
  if (mask != nullptr) MaskFree(mask);
  if (alpha != nullptr) AlphaFree(alpha);
}

// Raw words go back the way they came: through the open handle when there is one, else to MemFree,
// as with the buffers CopyAnimContents allocates. The handle must therefore not be closed before
// the frames are freed. The reset at the end makes a second call harmless.
void FreeFrame(AnimFileHandle* handle, AnimFrame* f) {
  FreePlanes(f->bitmap, f->mask, f->alpha);
  if (f->raw != nullptr) {
    if (handle != nullptr)
      AnimHandleReleaseFrame(handle, f->raw);
    else
      MemFree(f->raw);
  }
  *f = AnimFrame{};
}

void DestroyAnim(VmState* state, AnimNode* a) { DestroyAnimRecord(state, a); }

// A frame's ARGB words as planes: the colour bitmap with the key's mask; an
// alpha plane only when the frame has none yet and `alphaMode` is 2.
int PlanesFromRaw(const std::uint32_t* raw, std::uint32_t key, std::int32_t w, std::int32_t h,
                  std::int32_t alphaMode, Bitmap** bitmap, Bitmap** mask, Bitmap** alpha) {
  return BitmapFromARGB(raw, key, w, h, PixelPitch(w), 0, alphaMode, bitmap, mask, alpha);
}

// A new blank frame of w x h: colour 0, a mask with every bit set and an
// alpha plane of 255 when asked.
int BlankFrame(std::int32_t w, std::int32_t h, bool withMask, bool withAlpha, AnimFrame* out) {
  // Built in a local frame and handed out at the end, so a failure frees the partial planes and
  // leaves the output as it was.
  AnimFrame f;
  f.bitmap = BitmapNew(w, h, 0, nullptr);
  if (f.bitmap == nullptr) return ERR_BITMAP;
  if (withMask) {
    f.mask = MaskNew(f.bitmap, w, h, 1, nullptr, BytePitch(0));
    if (f.mask == nullptr) {
      FreeFrame(nullptr, &f);
      return ERR_ALLOCMASK;
    }
    MaskFillRect(f.mask, 0, 0, w, h, MASKMODE_SET);
  }
  if (withAlpha) {
    f.alpha = AlphaNew(w, h, 1, nullptr, BytePitch(0));
    if (f.alpha == nullptr) {
      FreeFrame(nullptr, &f);
      return ERR_ALLOCALPHA;
    }
    BitmapPixelOp(f.alpha, 0, 0, w, h, 255);
  }
  *out = f;
  return 0;
}

}  // namespace

ObjectHeader** AnimListHead() { return &AnimLib().anims; }

// Does not touch the list, so unlink the record first. The node was built with placement new in a
// MemAlloc block, hence the explicit destructor call followed by MemFree.
void DestroyAnimRecord(VmState* state, AnimNode* a) {
  ReleaseAnimContents(a);
  FreeObjectData(state, &a->header.data);
  a->~AnimNode();
  MemFree(a);
}

int FindAnim(ObjectID id, AnimNode** out, std::uint32_t flags) {
  *out = nullptr;
  for (ObjectHeader* h = AnimLib().anims; h != nullptr; h = h->next) {
    if (!(ObjectIdOf(h) == id)) continue;
    auto* a = reinterpret_cast<AnimNode*>(h);
    // A running play raises the lock count, so a caller that means to modify the anim is refused
    // meanwhile and gets a null pointer. Without FA_MODIFY a locked anim is still found.
    if ((flags & FA_MODIFY) && a->locked > 0) return ERR_LOCKEDOBJ;
    *out = a;
    return 0;
  }
  return ObjectNotFound(id, ERR_FINDANIM);
}

bool IsAnimOutput(const AnimNode* anim) {
  // Looks at the current display only; AnyDisplayDrawsIntoAnim asks about all of them.
  const Display* d = CurrentDisplay();
  return d != nullptr && d->outputObject == &anim->header;
}

bool AnyDisplayDrawsIntoAnim(const AnimNode* anim) { return AnyDisplayDrawsIntoObject(&anim->header); }

void FreeAnimFramePlanes(AnimFramePlanes* p) {
  // Borrowed planes are merely forgotten, so callers can run this on each result without knowing
  // whether it was a copy.
  if (p->owned) FreePlanes(p->bitmap, p->mask, p->alpha);
  *p = AnimFramePlanes{};
}

// The index counts from 0. With copy false, planes of a decoded in-memory frame are borrowed from
// the anim and valid only while that frame is unchanged; raw and disk-based frames always give new
// planes, marked as owned. The noScale flag matters to disk-based anims only, since frames in
// memory are already stored at their current size.
int GetAnimFrameBitmaps(AnimNode* a, std::int32_t index, bool copy, bool noScale, AnimFramePlanes* out) {
  *out = AnimFramePlanes{};
  if (index < 0 || index >= a->frameCount) return ERR_ANIMFRAME;
  AnimFramePlanes p;
  p.width = a->sourceWidth;
  p.height = a->sourceHeight;
  if (!a->fromDisk) {
    AnimFrame& f = a->frames[static_cast<std::size_t>(index)];
    if (f.bitmap == nullptr) {
      // Still raw (loaded before the first display): planes of its own.
      if (f.raw == nullptr) return ERR_LOADFRAME;
      if (int err =
              PlanesFromRaw(f.raw, a->transparentColor, p.width, p.height, 0, &p.bitmap, &p.mask, nullptr))
        return err;
      if (f.alpha != nullptr) {
        // The stored plane cannot be lent out here: the result is marked as owned, and freeing it
        // would destroy the frame's alpha as well.
        p.alpha = AlphaClone(f.alpha, p.width, p.height);
        if (p.alpha == nullptr) {
          FreePlanes(p.bitmap, p.mask, nullptr);
          return ERR_ALLOCALPHA;
        }
      }
      p.owned = true;
    } else if (copy) {
      if (int err = BitmapSetCopy(f.bitmap, f.mask, f.alpha, 0, 0, p.width, p.height, 0, 0, 0, &p.bitmap,
                                  &p.mask, &p.alpha))
        return err;
      p.owned = true;
    } else {
      p.bitmap = f.bitmap;
      p.mask = f.mask;
      p.alpha = f.alpha;
    }
    *out = p;
    return 0;
  }
  bool transparency = false;
  std::uint32_t* pixels = AnimHandleLoadFrame(a->handle, index, a->loadAlpha, &transparency);
  if (pixels == nullptr) return ERR_LOADFRAME;
  if (a->loadTransparency && !transparency) {
    AnimHandleReleaseFrame(a->handle, pixels);
    SetErrorDetail(a->fileName.c_str());
    return ERR_NOTRANSPARENCY;
  }
  // Alpha mode 2 extracts an alpha plane from the pixels; nothing was stored at load time for a
  // disk-based frame, unlike for a raw one.
  const int err = PlanesFromRaw(pixels, a->transparentColor, p.width, p.height,
                                a->loadAlpha || transparency ? 2 : 0, &p.bitmap, &p.mask, &p.alpha);
  AnimHandleReleaseFrame(a->handle, pixels);
  if (err != 0) return err;
  p.owned = true;
  // Scaling a disk-based anim only records the new size, so the work is done at each fetch. A
  // 320x200 file scaled to 160x100 is decoded at 320x200, then reduced, and the full-size planes
  // are freed.
  if (!noScale && (a->width != a->sourceWidth || a->height != a->sourceHeight)) {
    AnimFramePlanes scaled;
    if (int e =
            BitmapSetScale(p.bitmap, p.mask, p.alpha, 0, 0, nullptr, p.width, p.height, a->width, a->height,
                           a->smooth ? 1 : 0, 0, &scaled.bitmap, &scaled.mask, &scaled.alpha)) {
      FreeAnimFramePlanes(&p);
      return e;
    }
    FreeAnimFramePlanes(&p);
    scaled.width = a->width;
    scaled.height = a->height;
    scaled.owned = true;
    p = scaled;
  }
  *out = p;
  return 0;
}

std::int32_t GetAnimFrameDelay(AnimNode* a, std::int32_t index) {
  if (index < 0 || index >= a->frameCount) return 0;
  const std::int32_t stored = a->frames[static_cast<std::size_t>(index)].delay;
  // The value -1 marks a delay that was never set; the file is then asked. SetAnimFrameDelay
  // refuses negative values, so callers cannot store the marker by accident.
  if (stored != -1) return stored;
  if (a->fromDisk && a->handle != nullptr) return AnimHandleFrameDelay(a->handle, index);
  return 0;
}

// Ownership passes only on success: if the block cannot be allocated, nothing has been moved and
// the caller still has to release the contents.
int AddAnimRecord(ObjectID* id, AnimNode&& from, AnimNode** out) {
  void* block = MemAlloc(sizeof(AnimNode), 1);
  if (block == nullptr) return ERR_MEM;
  auto* a = new (block) AnimNode(std::move(from));
  // Moving a plain pointer leaves the old one in place. Clearing it keeps the source from closing
  // a handle that the new record now owns.
  from.handle = nullptr;
  from.frames.clear();
  a->header = ObjectHeader{};
  a->header.type = OBJ_ANIM;
  a->header.idNumber = id->number;
  // An ID with neither number nor pointer gets the record's own address as its pointer, which
  // makes it unique. With number 5 the anim is simply found as 5.
  a->header.idPointer = id->number == 0 && id->pointer == nullptr ? a : id->pointer;
  *id = ObjectIdOf(&a->header);
  AppendToObjectList(&AnimLib().anims, &a->header);
  if (out != nullptr) *out = a;
  return 0;
}

void ReleaseAnimContents(AnimNode* a) {
  // Frames go first, because their raw words may need the handle that is closed below.
  for (AnimFrame& f : a->frames) FreeFrame(a->handle, &f);
  a->frames.clear();
  if (a->handle != nullptr) CloseAnimHandle(a->handle);
  a->handle = nullptr;
}

int FreeAnimObject(VmState* state, ObjectID id, bool reportMissing) {
  AnimNode* a = nullptr;
  if (int err = FindAnim(id, &a, 0)) return reportMissing ? err : 0;
  // Both refusals come before the anim is offered to the layers, so an anim being drawn into or
  // played stays in the list unchanged.
  if (AnyDisplayDrawsIntoAnim(a)) return ERR_MODIFYAANIM;
  if (a->locked > 0) return ERR_LOCKEDOBJ;
  // Layers that show the anim keep it until the last of them goes.
  if (HandAnimToLayers(a)) return 0;
  UnlinkFromObjectList(&AnimLib().anims, &a->header);
  DestroyAnim(state, a);
  return 0;
}

// A positive count inserts blank frames and a negative one removes frames. The position counts
// from 1, and 0 means the end of the anim.
int ChangeAnimFrameCount(AnimNode* a, std::int32_t count, std::int32_t position) {
  if (a->fromDisk) return ERR_ANIMDISK;
  const std::int32_t n = a->frameCount;
  // One frame must always remain: of 5 frames, -4 is accepted and -5 refused. Inserting relies on
  // this, as it reads frame 0 as its model.
  if (count == 0 || count <= -n || position < 0) return ERR_WRONGUSAGE;
  // Every frame of an anim in memory is kept at once: more frames than
  // their budget holds are refused as an anim with that many would be at
  // open, before anything is allocated.
  if (count > 0 && !FramesFitAnimBudget(static_cast<std::uint32_t>(a->sourceWidth),
                                        static_cast<std::uint32_t>(a->sourceHeight),
                                        static_cast<std::uint64_t>(std::int64_t{n} + count)))
    return ERR_MEM;
  if (int err = CopyAnimForLayers(a)) return err;
  std::vector<AnimFrame> next;
  if (count < 0) {
    const std::int64_t removed = -std::int64_t{count};
    // The removed range must end inside the anim. With 10 frames, removing 3 from position 8 gives
    // 11, which is allowed and takes indexes 7 to 9; position 9 gives 12 and is refused.
    if (position + removed > std::int64_t{n} + 1) return ERR_WRONGUSAGE;
    const std::int32_t first = position > 0 ? position - 1 : n - static_cast<std::int32_t>(removed);
    try {
      // Reserved before any frame is freed, so that the loop below cannot run out of memory
      // halfway with some frames already gone.
      next.reserve(static_cast<std::size_t>(n - removed));
    } catch (const std::bad_alloc&) {
      return ERR_MEM;
    }
    for (std::int32_t i = 0; i < n; ++i) {
      AnimFrame& f = a->frames[static_cast<std::size_t>(i)];
      if (i >= first && i < first + removed)
        FreeFrame(a->handle, &f);
      else
        next.push_back(f);
    }
  } else {
    // Past the end plus one there is no place to insert.
    if (position > std::int64_t{n} + 1) return ERR_WRONGUSAGE;
    // New frames go in front of the given position. With 10 frames, position 1 gives index 0,
    // while positions 0 and 11 both append at index 10.
    const std::int32_t at = position > 0 ? position - 1 : n;
    try {
      next.reserve(static_cast<std::size_t>(n) + static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
      return ERR_MEM;
    }
    const AnimFrame& first = a->frames[0];
    // Blank frames get the same kinds of planes as the first frame.
    const bool withMask = first.mask != nullptr, withAlpha = first.alpha != nullptr;
    std::vector<AnimFrame> made;
    try {
      made.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
      return ERR_MEM;
    }
    // All new frames are made before the anim's own list is touched; if one fails, those already
    // made are freed and the frames stay as they were.
    for (std::int32_t i = 0; i < count; ++i) {
      AnimFrame f;
      if (int err = BlankFrame(a->sourceWidth, a->sourceHeight, withMask, withAlpha, &f)) {
        for (AnimFrame& m : made) FreeFrame(nullptr, &m);
        return err;
      }
      made.push_back(f);
    }
    for (std::int32_t i = 0; i < at; ++i) next.push_back(a->frames[static_cast<std::size_t>(i)]);
    for (const AnimFrame& f : made) next.push_back(f);
    for (std::int32_t i = at; i < n; ++i) next.push_back(a->frames[static_cast<std::size_t>(i)]);
  }
  a->frames.swap(next);
  a->frameCount = static_cast<std::int32_t>(a->frames.size());
  return 0;
}

// A disk-based anim just takes the new size and is scaled when a frame is fetched. Frames in
// memory are resampled into a second list that replaces the old one only when each of them has
// succeeded.
int ScaleAnimObject(AnimNode* a, std::int32_t width, std::int32_t height, bool smooth) {
  if (width == a->width && height == a->height) return 0;
  if (int err = CopyAnimForLayers(a)) return err;
  if (!a->fromDisk) {
    std::vector<AnimFrame> scaled;
    try {
      scaled.resize(a->frames.size());
    } catch (const std::bad_alloc&) {
      return ERR_MEM;
    }
    for (std::size_t i = 0; i < a->frames.size(); ++i) {
      AnimFramePlanes from;
      int err = GetAnimFrameBitmaps(a, static_cast<std::int32_t>(i), false, true, &from);
      if (err == 0) {
        err = BitmapSetScale(from.bitmap, from.mask, from.alpha, 0, 0, nullptr, a->sourceWidth,
                             a->sourceHeight, width, height, smooth ? 1 : 0, 0, &scaled[i].bitmap,
                             &scaled[i].mask, &scaled[i].alpha);
        // Frees something only for a frame that was still raw; planes of decoded frames are
        // borrowed and stay with the anim.
        FreeAnimFramePlanes(&from);
      }
      if (err != 0) {
        for (AnimFrame& f : scaled) FreeFrame(nullptr, &f);
        return err;
      }
      // The new frames start with default delays, so the old ones have to be carried over.
      scaled[i].delay = a->frames[i].delay;
    }
    for (AnimFrame& f : a->frames) FreeFrame(a->handle, &f);
    a->frames.swap(scaled);
    // The source size describes the stored planes and must follow them, since GetAnimFrameBitmaps
    // reports it as the size of each in-memory frame.
    a->sourceWidth = width;
    a->sourceHeight = height;
  }
  a->width = width;
  a->height = height;
  a->smooth = smooth;
  return 0;
}

// Everything is gathered in a local node, and the output is written only on success. It is
// overwritten without being released, so pass one that holds nothing.
int CopyAnimContents(const AnimNode* from, AnimNode* out) {
  AnimNode copy;
  copy.width = from->width;
  copy.height = from->height;
  copy.frameCount = from->frameCount;
  copy.fromDisk = from->fromDisk;
  copy.sourceWidth = from->sourceWidth;
  copy.sourceHeight = from->sourceHeight;
  copy.smooth = from->smooth;
  copy.transparentColor = from->transparentColor;
  copy.loadAlpha = from->loadAlpha;
  copy.deinterlace = from->deinterlace;
  try {
    copy.frames.resize(from->frames.size());
    if (from->fromDisk) {
      copy.fileName = from->fileName;
      copy.adapter = from->adapter;
    }
  } catch (const std::bad_alloc&) {
    return ERR_MEM;
  }
  // Done for disk-based anims too, so delays set by hand survive the copy.
  for (std::size_t i = 0; i < from->frames.size(); ++i) copy.frames[i].delay = from->frames[i].delay;
  if (from->fromDisk) {
    // A handle has one owner that closes it, so the copy opens the file for itself, with the
    // loader that read the original. The frame count still comes from the source anim, which keeps
    // any frames skipped at load left out.
    AnimOpenRequest request;
    request.fileName = copy.fileName.c_str();
    request.loaderList = LoaderName(from->loaderId);
    request.adapter = copy.adapter.c_str();
    request.deinterlace = from->deinterlace;
    request.loadTransparency = from->loadTransparency;
    request.holdAllFrames = false;
    AnimOpenResult info;
    if (int err = OpenAnimHandle(request, &copy.handle, &info)) return err;
    copy.sourceWidth = static_cast<std::int32_t>(info.width);
    copy.sourceHeight = static_cast<std::int32_t>(info.height);
    copy.loaderId = from->loaderId;
    copy.loadTransparency = from->loadTransparency;
  } else {
    for (std::size_t i = 0; i < from->frames.size(); ++i) {
      const AnimFrame& f = from->frames[i];
      AnimFrame& t = copy.frames[i];
      int err = 0;
      if (f.bitmap != nullptr) {
        err = BitmapSetCopy(f.bitmap, f.mask, f.alpha, 0, 0, from->sourceWidth, from->sourceHeight, 0, 0, 0,
                            &t.bitmap, &t.mask, &t.alpha);
      } else if (f.raw != nullptr) {
        // Four bytes per pixel, so a 320x200 frame needs 256000 bytes. Each factor is widened
        // before multiplying to keep the product out of 32-bit arithmetic.
        const std::size_t bytes = std::size_t{4} * static_cast<std::size_t>(from->sourceWidth) *
                                  static_cast<std::size_t>(from->sourceHeight);
        // This buffer belongs to no loader. The copy has no handle, and that is how FreeFrame
        // knows to use MemFree for it.
        t.raw = static_cast<std::uint32_t*>(MemAlloc(bytes, 0));
        if (t.raw == nullptr) err = ERR_MEM;
        if (t.raw != nullptr) std::memcpy(t.raw, f.raw, bytes);
        if (err == 0 && f.alpha != nullptr) {
          t.alpha = AlphaClone(f.alpha, from->sourceWidth, from->sourceHeight);
          if (t.alpha == nullptr) err = ERR_ALLOCALPHA;
        }
      }
      if (err != 0) {
        ReleaseAnimContents(&copy);
        return err;
      }
    }
  }
  *out = std::move(copy);
  // The handle and frames now belong to the output, so the local node must let go of them.
  copy.handle = nullptr;
  copy.frames.clear();
  return 0;
}

int CopyAnimObject(VmState* state, AnimNode* from, ObjectID* target) {
  AnimNode copy;
  if (int err = CopyAnimContents(from, &copy)) return err;
  AnimNode* made = nullptr;
  if (int err = AddAnimRecord(target, std::move(copy), &made)) {
    ReleaseAnimContents(&copy);
    return err;
  }
  if (int err = CopyObjectData(state, from->header.data, &made->header.data, true)) {
    // The record is already in the list by now, so it has to be unlinked before it is destroyed.
    UnlinkFromObjectList(&AnimLib().anims, &made->header);
    DestroyAnim(state, made);
    return err;
  }
  return 0;
}

// Turns raw words into planes and carries on after a failure, so one bad frame does not leave the
// others undecoded. The first error is the one returned.
int DecodePendingAnimFrames() {
  int first = 0;
  for (ObjectHeader* h = AnimLib().anims; h != nullptr; h = h->next) {
    auto* a = reinterpret_cast<AnimNode*>(h);
    if (a->fromDisk) continue;
    for (AnimFrame& f : a->frames) {
      if (f.raw == nullptr) continue;
      int err = 0;
      if (f.bitmap == nullptr)
        err = PlanesFromRaw(f.raw, a->transparentColor, a->sourceWidth, a->sourceHeight, 0, &f.bitmap,
                            &f.mask, nullptr);
      if (err != 0) {
        // The frame stays usable: blank, as a frame inserted by hand.
        f.bitmap = BitmapNew(a->sourceWidth, a->sourceHeight, 0, nullptr);
        if (first == 0) first = err;
      }
      if (a->handle != nullptr)
        AnimHandleReleaseFrame(a->handle, f.raw);
      else
        MemFree(f.raw);
      f.raw = nullptr;
    }
    // Raw words were the only reason an in-memory anim still held its file open, and all of them
    // have been released above.
    if (a->handle != nullptr) CloseAnimHandle(a->handle);
    a->handle = nullptr;
  }
  return first;
}

int SetAnimFrameDelay(AnimNode* a, std::int32_t index, std::int32_t delay) {
  if (index < 0 || index >= a->frameCount) return ERR_ANIMFRAME;
  // A delay of 0 is valid. Both checks come before CopyAnimForLayers, so a refused call makes no
  // copy.
  if (delay < 0) return ERR_WRONGUSAGE;
  if (int err = CopyAnimForLayers(a)) return err;
  a->frames[static_cast<std::size_t>(index)].delay = delay;
  return 0;
}

// Locks are not consulted here, and freeing a play lowers the lock count of its anim, so plays
// must be freed before this runs.
void FreeAnimObjects(VmState* state) {
  // A reference to the list head itself: assigning to it below is what takes an anim off the list.
  ObjectHeader*& anims = AnimLib().anims;
  while (anims != nullptr) {
    auto* a = reinterpret_cast<AnimNode*>(anims);
    // Layers still showing it free it with the last of them.
    if (HandAnimToLayers(a)) continue;
    anims = anims->next;
    DestroyAnim(state, a);
  }
}

}  // namespace qz
