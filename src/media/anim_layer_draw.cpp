// Anim layers drawn into: the frames of the anim a layer steps through
// become that layer's own before drawing changes them, and the blank anims
// that CreateLayer shows as layers of several frames.
#include <new>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "media/anim.h"
#include "media/anim_handle.h"
#include "media/anim_layer.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"

namespace qz {

namespace {

// The key colour a blank anim with a mask reports.
constexpr std::uint32_t kBlankAnimKeyColor = 0xAFC0DE;

// A failure part way leaves the planes made so far in the frame, for whoever owns the anim to
// free.
int NewBlankFrame(std::int32_t w, std::int32_t h, std::uint32_t colour, std::uint32_t planes, bool clear,
                  AnimFrame* f) {
  f->bitmap = BitmapNew(w, h, 0, nullptr);
  if (f->bitmap == nullptr) return ERR_BITMAP;
  // The top byte is dropped, so 0xFF102030 fills with 0x102030.
  BitmapFillRect(f->bitmap, 0, 0, w, h, colour & 0xFFFFFF);
  // A value of 1 adds a mask and 2 adds an alpha plane; with others the frame has its bitmap
  // alone.
  if (planes == 1) {
    f->mask = MaskNew(f->bitmap, w, h, 1, nullptr, BytePitch(0));
    if (f->mask == nullptr) return ERR_ALLOCMASK;
    MaskFillRect(f->mask, 0, 0, w, h, clear ? MASKMODE_CLEAR : MASKMODE_SET);
  } else if (planes == 2) {
    f->alpha = AlphaNew(w, h, 1, nullptr, BytePitch(0));
    if (f->alpha == nullptr) return ERR_ALLOCALPHA;
    if (!clear) BitmapPixelOp(f->alpha, 0, 0, w, h, 255);
  }
  return 0;
}

}  // namespace

int OwnAnimFrameForDrawing(VmState*, void* record, std::int32_t frame, ObjectHeader** object) {
  auto* r = static_cast<AnimLayerFrame*>(record);
  if (r->anim == nullptr) return ERR_ANIMFRAME;
  // The refusals come before the copy, so a bad frame number doesn't cost the layer a private
  // anim.
  if (r->anim->fromDisk) return ERR_ANIMDISK;
  if (frame < 1 || frame > r->anim->frameCount) return ERR_ANIMFRAME;
  // This may switch the record to another anim, so the header handed out must be read from the
  // record afterwards.
  if (int err = OwnAnimForLayer(r)) return err;
  *object = &r->anim->header;
  return 0;
}

int NewBlankAnimLayerRecord(VmState* state, std::int32_t width, std::int32_t height, std::int32_t frames,
                            std::uint32_t colour, std::uint32_t planes, bool clear, void** record,
                            LibraryImage* image) {
  *record = nullptr;
  if (width <= 0 || height <= 0 || frames <= 0) return ERR_WRONGUSAGE;
  if (!FramesFitAnimBudget(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                           static_cast<std::uint64_t>(frames)))
    return ERR_MEM;
  void* block = MemAlloc(sizeof(AnimNode), 1);
  if (block == nullptr) return ERR_MEM;
  auto* a = new (block) AnimNode;
  a->header.type = OBJ_ANIM;
  a->header.idPointer = a;
  a->heldByLayers = true;
  a->width = a->sourceWidth = width;
  a->height = a->sourceHeight = height;
  if (planes == 1) a->transparentColor = kBlankAnimKeyColor;
  int err = 0;
  // The exception is turned into an error code here, so the anim is still destroyed below.
  try {
    a->frames.resize(static_cast<std::size_t>(frames));
  } catch (const std::bad_alloc&) {
    err = ERR_MEM;
  }
  // Taking the count from the real size keeps it at 0 when the resize failed.
  a->frameCount = static_cast<std::int32_t>(a->frames.size());
  for (AnimFrame& f : a->frames) {
    if (err != 0) break;
    err = NewBlankFrame(width, height, colour, planes, clear, &f);
  }
  AnimLayerFrame* made = nullptr;
  if (err == 0) err = NewAnimLayerFrame(a, 0, false, &made);
  // No record holds the anim on this path, so it is destroyed directly, together with the frames
  // already made.
  if (err != 0) {
    DestroyAnimRecord(state, a);
    return err;
  }
  *record = made;
  *image = made->image;
  return 0;
}

}  // namespace qz
