/*
 * Turns a display request into pixels on the current output or into a new layer. DisplayObject
 * reduces the object to a colour bitmap with an optional mask and alpha plane, then settles size,
 * options, position and source rectangle in that order, since each step uses the one before. With
 * layers on, the request goes to AddLayer with its options still unapplied. Otherwise the matrix,
 * the filters and the transparency work on temporary planes, so the object's own pixels stay
 * unchanged, and the result is blitted.
 */
#include "graphics/core/object_display.h"

#include <cmath>

#include "base/error_codes.h"
#include "scene/display_list.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/core/filter_chain.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/core/output.h"
#include "graphics/layers/layer.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "raster/transform.h"

namespace qz {

namespace {

// Planes made on the way, freed on every path unless handed on.
struct TempSet {
  Bitmap* bitmap = nullptr;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  ~TempSet() { Clear(); }
  // Each kind of plane has its own free function. The pointers are nulled afterwards, so the
  // destructor can run after an explicit Clear without freeing twice.
  void Clear() {
    if (bitmap != nullptr) BitmapFree(bitmap);
    if (mask != nullptr) MaskFree(mask);
    if (alpha != nullptr) AlphaFree(alpha);
    bitmap = mask = alpha = nullptr;
  }
  // The colour bitmap alone decides, because a set may have neither mask nor alpha.
  bool made() const { return bitmap != nullptr; }
};

// The comparison is exact: a scale of 1.0001 counts as a transformation and costs a copy.
bool IsIdentity(const Matrix2 m) { return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1; }

}  // namespace

int TransformBitmapSet(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t srcX, int32_t srcY, int32_t width,
                       int32_t height, const Matrix2 m, int smooth, Bitmap** outBitmap, Bitmap** outMask,
                       Bitmap** outAlpha, int32_t* outWidth, int32_t* outHeight) {
  // Negative diagonal entries take this path too: the mirror {-1, 0, 0, 1} has no rotation terms,
  // but the plain scaler below is given only a target size and could not express the flip.
  if (m[1] != 0 || m[2] != 0 || m[0] < 0 || m[3] < 0) {
    TransformMatrix matrix;
    for (int i = 0; i < 4; ++i) matrix.m[i] = m[i];
    return BitmapSetRotate(bitmap, mask, alpha, srcX, srcY, width, height, matrix, smooth, 0, outBitmap,
                           outMask, outAlpha, outWidth, outHeight);
  }
  // Even an unchanged rectangle is copied, so that on success the caller owns the planes whichever
  // branch made them.
  if (IsIdentity(m)) {
    *outWidth = width;
    *outHeight = height;
    return BitmapSetCopy(bitmap, mask, alpha, srcX, srcY, width, height, 0, 0, 0, outBitmap, outMask,
                         outAlpha);
  }
  // Only a scale without rotation or mirroring is left here. The size must be known first, as the
  // scaler takes it as input.
  ScaledSizeFromMatrix(m, width, height, outWidth, outHeight);
  return BitmapSetScale(bitmap, mask, alpha, srcX, srcY, nullptr, width, height, *outWidth, *outHeight,
                        smooth, 0, outBitmap, outMask, outAlpha);
}

// Level 0 is invisible and 255 leaves an existing alpha plane unchanged. Both planes may be
// replaced or written in place, so they must belong to the caller and not to a displayed object.
int ApplyTransparencyLevel(Bitmap** alpha, Bitmap** mask, int32_t width, int32_t height, int32_t level) {
  if (*alpha == nullptr) {
    // The new plane is allocated before the mask is touched, so a failure leaves the set as it
    // was.
    Bitmap* made = AlphaNew(width, height, 1, nullptr, BytePitch(0));
    if (made == nullptr) return ERR_ALLOCALPHA;
    if (*mask != nullptr) {
      AlphaBlitRaw(*mask, 0, 0, made, 0, 0, width, height, static_cast<uint8_t>(level));
      MaskFree(*mask);
      *mask = nullptr;
    } else {
      BitmapPixelOp(made, 0, 0, width, height, static_cast<uint8_t>(level));
    }
    *alpha = made;
    return 0;
  }
  ScopedPixelLock lock(*alpha, kLockWrite);
  if (!lock.ok()) return ERR_LOCKBMAP;
  for (int32_t y = 0; y < lock->height; ++y) {
    uint8_t* row = lock.bytes() + static_cast<intptr_t>(y) * lock->rowLength;
    // The product is formed in int and only the quotient is narrowed: alpha 200 at level 128 gives
    // 25600 / 255, stored as 100.
    for (int32_t x = 0; x < lock->width; ++x) row[x] = static_cast<uint8_t>(row[x] * level / 255);
  }
  return 0;
}

// The request is also written to: a whole brush sets its width and height, and a layer update
// rebuilds the transform in the caller's options.
int DisplayObject(VmState* state, uint32_t type, ObjectID id, DisplayRequest& r) {
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  // 1. The object.
  Bitmap *bitmap = r.bitmap, *mask = nullptr, *alpha = nullptr;
  int32_t objectWidth = 0, objectHeight = 0;
  bool hardware = false;
  void* record = nullptr;  // the brush a layer will show
  const uint32_t pending = (r.flags & (DRF_PENDING | DRF_UPDATE_LAYER)) ? uint32_t{FB_PENDING} : 0u;
  if (type == OBJ_BRUSH || type == OBJ_BRUSHPART) {
    // Hardware brushes are drawn by the display adapter: only into an
    // output it keeps (a selected hardware brush or its own back buffer).
    const bool adapterOutput =
        d->offscreenOutput != 0 || (d->doubleBuffer != 0 && d->doubleBufferHardware != 0);
    BrushNode* b = nullptr;
    if (int err = FindBrush(state, id, &b, pending | (adapterOutput ? uint32_t{FB_ACCEPT_HARDWARE} : 0u)))
      return err;
    // A hardware brush can be drawn only on the display it belongs to.
    if (b->hardware && b->display != d) return ERR_INCOMPATBRUSH;
    // Drawing the brush that is the output ends that redirection first.
    if (d->outputObject == &b->head) EndSelectOutput(state, d);
    if (type == OBJ_BRUSHPART && b->vectorKind == BRUSH_VECTOR) return ERR_BRUSHTYPE;
    if (b->vectorKind == BRUSH_VECTOR && b->transformedVector && DrawsIntoLayers(d)) return ERR_TFVBRUSH;
    // The planes are read after EndSelectOutput, so they are the ones in place once the
    // redirection has ended.
    bitmap = b->bitmap;
    mask = b->mask;
    alpha = b->alpha;
    record = b;
    hardware = b->hardware != 0;
    objectWidth = b->width;
    objectHeight = b->height;
    // A whole brush ignores the requested size; a brush part keeps it.
    if (type == OBJ_BRUSH) {
      r.width = b->width;
      r.height = b->height;
    }
  } else if (type == OBJ_BGPICPART) {
    BGPicNode* p = d->bgpic;
    // Number -1 with a null pointer stands for the current display's picture; any other id is
    // looked up.
    if (id.number != -1 || id.pointer != nullptr) {
      if (int err = FindBGPic(id, &p, pending ? uint32_t{FBG_PENDING} : 0u)) return err;
    }
    if (p == nullptr) return ERR_WRONGUSAGE;
    bitmap = p->current.bitmap;
    mask = p->current.mask;
    alpha = p->current.alpha;
    objectWidth = p->width;
    objectHeight = p->height;
  } else if (bitmap != nullptr) {
    mask = r.mask;
    alpha = r.alpha;
    objectWidth = bitmap->width;
    objectHeight = bitmap->height;
  }
  // This catches a type without a branch above that brought no bitmap, as well as an object that
  // holds no colour bitmap.
  if (bitmap == nullptr) return ERR_WRONGUSAGE;
  // 2. Size.
  if (r.width <= 0 || r.height <= 0) return ERR_BADDIMENSIONS;
  // 3. Options.
  DisplayOptions displayOptions;
  EffectOptions effectOptions;
  // The references hide whether the options are the caller's or the locals, so the later steps
  // need not ask.
  DisplayOptions& o = r.display != nullptr ? *r.display : displayOptions;
  EffectOptions& e = r.effect != nullptr ? *r.effect : effectOptions;
  if (r.display == nullptr) {
    if (r.optionArg != 0) {
      const uint32_t flags = type == OBJ_BGPICPART ? DOF_RESET : DOF_RESET | DOF_TABLE_REQUIRED;
      if (int err = GetDisplayOptions(state, r.optionArg, r.width, r.height, 0, 0, 0, &o, &e, flags))
        return err;
    } else {
      ResetDisplayOptions(&o);
      ResetEffectOptions(&e);
    }
  } else if (r.flags & DRF_UPDATE_LAYER) {
    // The caller's matrix may belong to another size, so it is rebuilt for this one; without the
    // flag it is used as it stands.
    BuildDisplayTransform(&o, r.width, r.height);
  }
  // 4., 5. Positions and the source rectangle. A place a caller resolved
  // already is where the object goes, even where that number lies in a
  // band.
  const bool placed = (r.flags & DRF_PLACED) != 0;
  int32_t x = placed ? r.x : ResolveSpecialX(r.x, r.width, 0, o.anchorX);
  int32_t y = placed ? r.y : ResolveSpecialY(r.y, r.height, 0, o.anchorY);
  // Special source positions resolve within the object's own size and ignore the anchor, which
  // applies only to the destination.
  int32_t srcX = ResolveSpecialX(r.srcX, r.width, objectWidth, 0);
  int32_t srcY = ResolveSpecialY(r.srcY, r.height, objectHeight, 0);
  if (type == OBJ_BGPICPART) {
    // The requested value is tested, not the resolved one: a part taken from srcX 40 with x given
    // as -1 lands at 40, its own place in the picture.
    if (r.x == -1) x = srcX;
    if (r.y == -1) y = srcY;
  }
  if (srcX < 0 || srcY < 0) return ERR_NEGCOORDS;
  if (srcX >= objectWidth || srcY >= objectHeight) return ERR_COORDSRANGE;
  // The checks above leave at least one pixel: with an object 100 wide, srcX 90 and a request of
  // 20, the width becomes 10.
  int32_t width = std::min(r.width, objectWidth - srcX);
  int32_t height = std::min(r.height, objectHeight - srcY);
  // 8. With layers on the object becomes a layer of the current picture,
  // unless an object was selected to draw into.
  if (DrawsIntoLayers(d)) {
    if (r.flags & (DRF_UPDATE_LAYER | DRF_RERENDER)) return ERR_UNIMPLCMD;
    LayerRequest lr;
    lr.type = type;
    lr.id = id;
    lr.object = record;
    lr.x = x;
    lr.y = y;
    lr.width = width;
    lr.height = height;
    lr.display = &o;
    lr.effect = &e;
    // The layer remembers the rectangle it shows; a picture part also keeps
    // its own copy of it, drawn from then on.
    lr.partX = srcX;
    lr.partY = srcY;
    if (type == OBJ_BGPICPART) {
      if (int err = BitmapSetCopy(bitmap, mask, alpha, srcX, srcY, width, height, 0, 0, 0, &lr.image.bitmap,
                                  &lr.image.mask, &lr.image.alpha))
        return err;
    }
    return AddLayer(state, lr, nullptr);
  }
  // 9. The object turns about its anchor point, which stays at (x, y).
  int32_t left = x - static_cast<int32_t>(std::trunc(width * o.anchorX));
  int32_t top = y - static_cast<int32_t>(std::trunc(height * o.anchorY));
  TempSet temp;
  if (!IsIdentity(o.matrix)) {
    int32_t newWidth = 0, newHeight = 0;
    if (int err = TransformBitmapSet(bitmap, mask, alpha, srcX, srcY, width, height, o.matrix, o.smoothScale,
                                     &temp.bitmap, &temp.mask, &temp.alpha, &newWidth, &newHeight)) {
      return err;
    }
    // This needs the width and height from before the transformation, so it has to run before they
    // are overwritten below.
    MatrixRectBounds(left, top, width, height, o.matrix, &left, &top, nullptr, nullptr, o.anchorX, o.anchorY);
    // The new planes hold just the transformed rectangle, so the source restarts at their origin
    // and the object size becomes theirs.
    srcX = srcY = 0;
    width = objectWidth = newWidth;
    height = objectHeight = newHeight;
  }
  // Filters and transparency write in place, so they need planes of their own. A set already made
  // by the transformation is reused, and a second call does nothing.
  auto ensureCopy = [&]() -> int {
    if (temp.made()) return 0;
    if (int err = BitmapSetCopy(bitmap, mask, alpha, srcX, srcY, width, height, 0, 0, 0, &temp.bitmap,
                                &temp.mask, &temp.alpha)) {
      return err;
    }
    srcX = srcY = 0;
    objectWidth = width;
    objectHeight = height;
    return 0;
  };
  if (FiltersActive(e.filters)) {
    if (hardware) return ERR_HWBRUSHFUNC;
    if (int err = ensureCopy()) return err;
    if (int err = ApplyFilterChain(e.filters, temp.bitmap, temp.mask, temp.alpha, width, height, false))
      return err;
  }
  // Transparency is the inverse of the level: 64 becomes 191. It runs after the filters, on the
  // same temporary set.
  if (e.transparency > 0) {
    if (hardware) return ERR_HWBRUSHFUNC;
    if (int err = ensureCopy()) return err;
    if (int err = ApplyTransparencyLevel(&temp.alpha, &temp.mask, width, height, 255 - e.transparency))
      return err;
  }
  // These pointers only borrow from temp, which frees the planes when the function returns, after
  // the blit.
  if (temp.made()) {
    bitmap = temp.bitmap;
    mask = temp.mask;
    alpha = temp.alpha;
  }
  if (r.flags & (DRF_UPDATE_LAYER | DRF_NO_BLIT)) return 0;
  // 10. The blit. Under either scaling engine the display draws at its
  // picture's size; the display refresh scales what reaches the window.
  OutputTarget target;
  // This must precede the blit: it creates a missing mask or alpha plane of a selected object and
  // fills in the target's planes and size.
  if (int err = BeginOutputDrawing(state, d, &target)) return err;
  BlitToOutput(state, target, bitmap, srcX, srcY, left, top, width, height, objectWidth, objectHeight,
               SBF_SCREENFIRST | SBF_RECOMPOSE | SBF_DIRECT, mask, alpha, ActiveClipRegion());
  return 0;
}

}  // namespace qz
