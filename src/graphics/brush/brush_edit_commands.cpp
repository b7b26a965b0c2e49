// The brush commands that change a brush in place. Every one runs the same
// steps: read its arguments, refuse the brush the output is redirected
// into, look the brush up to modify it (raster brushes only unless the
// command says otherwise), run the raster routine, and put new planes in
// the record when the routine made some.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/core/command_args.h"
#include "graphics/core/geometry.h"
#include "plugins/plugins.h"
#include "raster/bitmap.h"
#include "raster/distort.h"
#include "raster/effects.h"
#include "raster/pixel_format.h"
#include "raster/pixel_loops.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// Object type codes that name what ChangeBrushTransparency makes.
constexpr int32_t kKindMask = OBJ_MASK, kKindAlpha = OBJ_ALPHACHANNEL, kKindNone = -1;
// The largest side a brush may be given.
constexpr double kMaxSide = 0x100000;
// The largest radius and sigma of the convolutions: the kernels grow with
// them (a blur's is 2 radius + 1 wide), and beyond this they would hold a
// script up for hours or overflow the raster's sizes.
constexpr double kMaxRadius = 255;

using BrushEdit = std::function<int(BrushNode*)>;

// The one pattern every modifying command runs.
int ModifyBrush(VmState* state, ObjectID id, uint32_t flags, const BrushEdit& edit) {
  // The redirect check runs before the lookup, so a brush that is the current output is refused
  // before its record is fetched for modification.
  if (int err = CheckBrushNotSelected(id)) return err;
  BrushNode* b = nullptr;
  if (int err = FindBrush(state, id, &b, FB_MODIFY | flags)) return err;
  // Whatever the edit returns becomes the result of the whole command step: 0 for success,
  // otherwise an error code. The callers hand it on unchanged, except TrimBrush, which still has
  // two numbers to push.
  return edit(b);
}
// Adds the raster-only flag to ModifyBrush. The commands that also take vector brushes (scale,
// rotate, transform, rasterize) call ModifyBrush directly.
int ModifyRaster(VmState* state, ObjectID id, const BrushEdit& edit) {
  return ModifyBrush(state, id, FB_RASTER_ONLY, edit);
}

// The record takes new planes and size; the old planes go.
void ReplacePlanes(BrushNode* b, Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height) {
  // The old planes are freed before the new pointers are stored, so none of the new planes may be
  // one of the old ones. Callers must build the complete new set first and come here only once
  // that has succeeded; after this call the record owns the planes passed in.
  FreeBrushPlanes(b->bitmap, b->mask, b->alpha);
  b->bitmap = bitmap;
  b->mask = mask;
  b->alpha = alpha;
  b->width = width;
  b->height = height;
  // A memory copy is no adapter bitmap any more.
  if (bitmap != nullptr && !bitmap->offscreen) {
    // These four fields describe the adapter bitmap and are cleared together, so the record never
    // keeps a display reference for a plain memory bitmap. With an offscreen bitmap, or none, they
    // stay as they were.
    b->hardware = 0;
    b->hardwareChannels = 0;
    b->display = nullptr;
    b->displayId = ObjectID{};
  }
}

// A number argument (or its default) that must be finite: NaN and
// infinities are refused rather than handed to the pixel arithmetic.
int FiniteArg(VmState* state, int index, double fallback, double* out) {
  *out = VmGetTop(state) >= index && VmType(state, index) != VM_TNIL ? VmCheckNumber(state, index) : fallback;
  // An explicit nil takes the fallback just like a missing argument, so a script can skip one in
  // the middle: rotating with (id, 90, nil, 2) leaves sx at 1 and sets sy to 2. The value is
  // already stored in the output when this returns an error, so callers must test the result
  // before using it.
  return std::isfinite(*out) ? 0 : ERR_WRONGUSAGE;
}

// A level given as a number or a percentage of 255.
int LevelArg(VmState* state, int index, double* out) {
  int fraction = 0;
  *out = GetNumberOrPercent(state, index, 255, true, &fraction);
  // Only finiteness is checked here, not the range. Each caller decides about that: tint and mix
  // clamp to 0..255, reduce refuses what lies outside, solarize clamps to -1..256 and sepia passes
  // the value on as it is.
  return std::isfinite(*out) ? 0 : ERR_WRONGUSAGE;
}

// The clamp comes before the cast because converting a double that does not fit an int32_t is
// undefined. NaN would slip through the clamp, so the value must have passed LevelArg first. The
// fraction is cut off: 127.5 becomes 127, and 300 becomes 255.
int32_t ClampLevel(double v) { return static_cast<int32_t>(std::clamp(v, 0.0, 255.0)); }

// --- Geometry -----------------------------------------------------------------

}  // namespace

// Draws the brush afresh from its loader instead of resampling the current bitmap. The matrix must
// therefore be relative to the loader's source size, not to the brush's present size, and no
// earlier matrix is combined with it. The result has a bitmap and perhaps an alpha channel, but no
// mask.
int RenderVectorBrush(BrushNode* b, const double matrix[4], int32_t w, int32_t h) {
  Bitmap *bitmap = nullptr, *alpha = nullptr;
  // On an error the record has not been touched yet, so the brush keeps its previous planes and
  // size.
  if (int err = TransformLoaderImageToBitmaps(b->loader, matrix, w, h, &bitmap, &alpha)) return err;
  ReplacePlanes(b, bitmap, nullptr, alpha, w, h);
  // Marks the planes as the product of a transformation; RasterizeBrush clears the mark again.
  b->transformedVector = 1;
  return 0;
}

namespace {

// The source size of a vector brush: its loader's size tags, else the
// brush's own size.
void VectorSourceSize(const BrushNode* b, int32_t* w, int32_t* h) {
  // Both start at zero so that a tag the loader does not fill in counts as absent. Width and
  // height fall back separately.
  intptr_t tw = 0, th = 0;
  GetLoaderHandleTag(b->loader, &tw, &th);
  *w = tw > 0 ? static_cast<int32_t>(tw) : b->width;
  *h = th > 0 ? static_cast<int32_t>(th) : b->height;
}

// The shared end of RotateBrush and TransformBrush. It accepts vector and raster brushes: a vector
// brush is redrawn from its loader, a raster brush has its planes resampled. The smooth flag
// matters only to the raster path.
int TransformBrushCore(VmState* state, ObjectID id, const double m[4], bool smooth) {
  if (int err = CheckScriptMatrix(m)) return err;
  return ModifyBrush(state, id, FB_ACCEPT_HARDWARE, [&](BrushNode* b) {
    int32_t sw = b->width, sh = b->height;
    if (b->vectorKind == BRUSH_VECTOR) VectorSourceSize(b, &sw, &sh);
    // The bounding box in doubles first: a size no bitmap can have is
    // refused before any integer holds it.
    const double bw = std::fabs(m[0]) * sw + std::fabs(m[2]) * sh;
    // The absolute values add up because the corners of the box may go either way along an axis. A
    // 100 x 50 brush turned by 90 degrees has m[0] and m[3] near 0 and m[1] and m[2] near 1 or -1,
    // which gives a box of about 50 x 100.
    const double bh = std::fabs(m[1]) * sw + std::fabs(m[3]) * sh;
    // Written as a negated "less than" so that a NaN, for which every comparison is false, is
    // refused as well. A side of exactly kMaxSide is refused here too.
    if (!(bw < kMaxSide) || !(bh < kMaxSide)) return static_cast<int>(ERR_BITMAP);
    if (b->vectorKind == BRUSH_VECTOR) {
      int32_t w = 0, h = 0;
      // The size comes from the source size, the same one the matrix is applied to, and becomes
      // the brush's new width and height.
      ScaledSizeFromMatrix(m, sw, sh, &w, &h);
      return RenderVectorBrush(b, m, w, h);
    }
    TransformMatrix matrix{{m[0], m[1], m[2], m[3]}};
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t w = 0, h = 0;
    // The routine reports the size of the planes it made through w and h, since a rotation changes
    // both. The record takes that size together with the planes.
    if (int err = BitmapSetRotate(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height, matrix, smooth, 0,
                                  &bitmap, &mask, &alpha, &w, &h)) {
      return err;
    }
    ReplacePlanes(b, bitmap, mask, alpha, w, h);
    return 0;
  });
}

int CmdScaleBrush(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const bool smooth = OptionalTruth(state, 4, false);
  // No raster-only flag, because vector brushes can be scaled by redrawing them. The sizes are
  // read inside the edit since their defaults are the brush's own width and height, known only
  // after the lookup.
  return ModifyBrush(state, id, 0, [&](BrushNode* b) {
    int32_t w = SizeArg(state, 2, b->width), h = SizeArg(state, 3, b->height);
    // This may rewrite w and h from the brush's proportions, so the comparisons and limits below
    // must come after it.
    if (int err = ScaleKeepAspect(b->width, b->height, &w, &h)) return err;
    // Nothing to do at the same size; returning here saves a resampling and leaves the planes as
    // they are.
    if (w == b->width && h == b->height) return 0;
    if (w > kMaxSide || h > kMaxSide) return static_cast<int>(ERR_BITMAP);
    if (b->vectorKind == BRUSH_VECTOR) {
      int32_t sw = 0, sh = 0;
      VectorSourceSize(b, &sw, &sh);
      // The factors are relative to the loader's source size because the redraw starts from there.
      // For a source 200 wide and a requested width of 100, m[0] is 0.5, whatever width the brush
      // has at the moment.
      const double m[4] = {double(w) / sw, 0, 0, double(h) / sh};
      return RenderVectorBrush(b, m, w, h);
    }
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    // The new planes go into local pointers first; the record is changed only after the routine
    // has succeeded.
    if (int err = BitmapSetScale(b->bitmap, b->mask, b->alpha, 0, 0, nullptr, b->width, b->height, w, h,
                                 smooth, 0, &bitmap, &mask, &alpha)) {
      return err;
    }
    ReplacePlanes(b, bitmap, mask, alpha, w, h);
    return 0;
  });
}

int CmdRotateBrush(VmState* state) {
  CheckArgCount(state, 2, 5, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double angle = 0, sx = 1, sy = 1;
  // All three numbers are checked for finiteness before the matrix is built from them. A scale
  // left out, or given as nil, is 1.
  if (int err = FiniteArg(state, 2, 0, &angle)) return err;
  if (int err = FiniteArg(state, 3, 1, &sx)) return err;
  if (int err = FiniteArg(state, 4, 1, &sy)) return err;
  const bool smooth = OptionalTruth(state, 5, false);
  TransformMatrix m{};
  SetupTransform(&m, 0, 0, 0, 0, sx, sy, angle);
  return TransformBrushCore(state, id, m.m, smooth);
}

int CmdTransformBrush(VmState* state) {
  CheckArgCount(state, 5, 6, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double m[4];
  // Arguments 2 to 5 fill the matrix in order. They are taken without a finiteness check because
  // TransformBrushCore tests the matrix before it looks up the brush.
  for (int i = 0; i < 4; ++i) m[i] = VmCheckNumber(state, 2 + i);
  return TransformBrushCore(state, id, m, OptionalTruth(state, 6, false));
}

int CmdFlipBrush(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const int32_t direction = VmCheckSignedInt(state, 2);
  return ModifyRaster(state, id, [&](BrushNode* b) {
    // The flip keeps the size and works on the existing planes, mask and alpha included, so the
    // record needs no ReplacePlanes. The direction goes to the raster routine unchecked, and its
    // result is the command's.
    return BitmapFlip(b->bitmap, b->mask, b->alpha, b->width, b->height, direction);
  });
}

// Cuts the rectangle out of the brush; it becomes the brush.
int CropPlanes(BrushNode* b, int32_t x, int32_t y, int32_t w, int32_t h) {
  // Shared by CropBrush and TrimBrush. The caller must pass a rectangle that is not empty and lies
  // inside the brush; nothing is clipped here.
  Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
  if (int err = BitmapSetCopy(b->bitmap, b->mask, b->alpha, x, y, w, h, 0, 0, 0, &bitmap, &mask, &alpha))
    return err;
  ReplacePlanes(b, bitmap, mask, alpha, w, h);
  return 0;
}

int CmdCropBrush(VmState* state) {
  CheckArgCount(state, 5, 5, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const int32_t x0 = VmCheckSignedInt(state, 2), y0 = VmCheckSignedInt(state, 3);
  int32_t w = VmCheckSignedInt(state, 4), h = VmCheckSignedInt(state, 5);
  // An empty or negative size is refused before the brush is looked up.
  if (w <= 0 || h <= 0) return ERR_BADDIMENSIONS;
  return ModifyRaster(state, id, [&](BrushNode* b) {
    // Special positions are resolved with the size the script asked for, before it is clipped
    // below, and against this brush's own size.
    const int32_t x = ResolveSpecialX(x0, w, b->width, 0), y = ResolveSpecialY(y0, h, b->height, 0);
    if (x < 0 || y < 0) return static_cast<int>(ERR_NEGCOORDS);
    if (x >= b->width || y >= b->height) return static_cast<int>(ERR_COORDSRANGE);
    // A rectangle that hangs over the right or bottom edge is cut off rather than refused: x = 80
    // and w = 50 on a brush 100 wide leaves w = 20. The origin was checked above, so at least one
    // pixel remains.
    w = std::min(w, b->width - x);
    h = std::min(h, b->height - y);
    return CropPlanes(b, x, y, w, h);
  });
}

int CmdTrimBrush(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const ObjectID id = IdArg(state, 1);
  // The offset of the kept rectangle within the old brush, which the script receives. It stays 0,
  // 0 when nothing is cut off.
  int32_t left = 0, top = 0;
  const int err = ModifyRaster(state, id, [&](BrushNode* b) {
    // The mask decides what is visible if there is one, otherwise the alpha channel. Without
    // either, every pixel counts as visible and there is nothing to trim.
    Bitmap* plane = b->mask != nullptr ? b->mask : b->alpha;
    if (plane == nullptr) return 0;
    ScopedPixelLock l(plane, 0);
    if (!l.ok()) return static_cast<int>(ERR_LOCKBMAP);
    // An inverted, empty box: the first visible pixel sets all four sides, and maxX stays at -1 if
    // there is none.
    int32_t minX = b->width, minY = b->height, maxX = -1, maxY = -1;
    for (int32_t y = 0; y < b->height; ++y) {
      const uint8_t* row = l.bytes() + static_cast<intptr_t>(y) * l->rowLength;
      for (int32_t x = 0; x < b->width; ++x) {
        // Mask pixels are single bits with the leftmost pixel in the highest bit: x = 10 is byte
        // 1, bit 0x80 >> 2 = 0x20. In an alpha channel any value above 0 is visible, however
        // faint.
        const bool visible = b->mask != nullptr ? (row[x >> 3] & (0x80 >> (x & 7))) != 0 : row[x] > 0;
        if (!visible) continue;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        // Rows are visited from top to bottom, so the latest visible row is always the largest and
        // needs no comparison.
        maxY = y;
      }
    }
    // The lock must go before the crop, which copies from this plane and then frees it. It cannot
    // wait for the end of the scope.
    l.Release();
    // A fully transparent brush is an error, because no bitmap can be made from an empty
    // rectangle.
    if (maxX < 0) return static_cast<int>(ERR_TRANSBRUSH);
    // Both ends are inclusive, hence the + 1: visible columns 3 to 7 give a width of 5.
    const int32_t w = maxX - minX + 1, h = maxY - minY + 1;
    if (w == b->width && h == b->height) return 0;
    if (int e = CropPlanes(b, minX, minY, w, h)) return e;
    // Set only after the crop has succeeded, so the offsets describe the brush as it now is.
    left = minX;
    top = minY;
    return 0;
  });
  if (err != 0) return err;
  // The results are pushed only once the edit has succeeded; the 2 returned below matches the two
  // numbers pushed.
  VmPushNumber(state, left);
  VmPushNumber(state, top);
  return 2;
}

// The distortions: up to `count` parameters, then the smooth flag. The
// raster is handed as many numbers as were given: which counts a method
// takes, and what it makes of the numbers left out (the barrel's centre,
// the arc's radii), is the raster's to say, and a count it does not take
// is refused there before the brush changes.
int DistortBrush(VmState* state, int32_t method, int minNumbers, int maxNumbers, int count) {
  // The id adds 1 to both limits. minNumbers counts required parameters only, while maxNumbers
  // also covers the smooth flag, which is why it is one more than count for every caller.
  CheckArgCount(state, 1 + minNumbers, 1 + maxNumbers, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double params[16] = {};
  // Capped at count so that the smooth flag is not taken for a parameter. A barrel call with the
  // id, ten numbers and the flag has 12 arguments, and given is 10.
  const int given = std::min(VmGetTop(state) - 1, count);
  for (int i = 0; i < given; ++i) {
    // A nil in this range reads as 0 but still counts as a given number.
    if (int err = FiniteArg(state, 2 + i, 0, &params[i])) return err;
  }
  // The flag has a fixed place behind all possible parameters, not behind the last one given. To
  // pass it, a script must fill the places between, and with nil those become zeros that count as
  // given.
  const bool smooth = OptionalTruth(state, 2 + count, false);
  return ModifyRaster(state, id, [&](BrushNode* b) {
    double args[16];
    int32_t n = given;
    if (method == DISTORT_PERSPECTIVE) {
      // Each corner of the brush (top-left, top-right, bottom-left,
      // bottom-right) goes to the point the script gives for it.
      const double cx[4] = {0, double(b->width - 1), 0, double(b->width - 1)};
      // Corners are pixel positions, so the last one is the size minus 1. On a 100 x 50 brush the
      // second corner is (99, 0) and the fourth (99, 49).
      const double cy[4] = {0, 0, double(b->height - 1), double(b->height - 1)};
      for (int i = 0; i < 4; ++i) {
        // Each corner takes four numbers: source x, source y, target x, target y. Corner 2 uses
        // args[8] to args[11], with its target from params[4] and params[5].
        args[i * 4] = cx[i];
        args[i * 4 + 1] = cy[i];
        args[i * 4 + 2] = params[i * 2];
        args[i * 4 + 3] = params[i * 2 + 1];
      }
      // The script gave 8 numbers, but the raster receives 4 corners of 4 numbers each.
      n = 16;
    } else {
      // Copies the zeros of the parameters left out too, so args is defined up to count; n still
      // tells the raster how many were really given.
      std::copy(params, params + count, args);
    }
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t w = 0, h = 0;
    if (int err = BitmapSetDistort(b->bitmap, b->mask, b->alpha, b->width, b->height, method, n, args, smooth,
                                   &bitmap, &mask, &alpha, &w, &h)) {
      return err;
    }
    ReplacePlanes(b, bitmap, mask, alpha, w, h);
    return 0;
  });
}

int CmdBarrelDistortBrush(VmState* state) { return DistortBrush(state, DISTORT_BARREL, 3, 11, 10); }
int CmdPolarDistortBrush(VmState* state) { return DistortBrush(state, DISTORT_POLAR, 0, 7, 6); }
int CmdArcDistortBrush(VmState* state) { return DistortBrush(state, DISTORT_ARC, 1, 5, 4); }
// All eight numbers are required, as each of the four corners needs a target point; only the
// smooth flag is optional.
int CmdPerspectiveDistortBrush(VmState* state) { return DistortBrush(state, DISTORT_PERSPECTIVE, 8, 9, 8); }

// --- Mask and alpha channel ---------------------------------------------------------

int CmdSetBrushTransparency(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const uint32_t color = ColorArg(state, 2);
  return ModifyRaster(state, id, [&](BrushNode* b) {
    Bitmap* mask = nullptr;
    // The colour 0xFFFFFFFF stands for "none": no mask is made, and the brush ends up without any
    // transparency.
    if (color != 0xFFFFFFFFu) {
      // The new mask is built before the old planes are freed, so running out of memory leaves the
      // brush's transparency as it was.
      mask = BitmapSetTransparentColor(b->bitmap, b->width, b->height, color & 0xFFFFFF);
      if (mask == nullptr) return static_cast<int>(ERR_MEM);
    }
    // The null first argument keeps the bitmap out of the release. An alpha channel goes as well,
    // since the colour key replaces it.
    FreeBrushPlanes(nullptr, b->mask, b->alpha);
    b->mask = mask;
    b->alpha = nullptr;
    // The top byte is removed from a real colour so that it cannot be confused with the "none"
    // value: white is stored as 0x00FFFFFF, not 0xFFFFFFFF.
    b->keyColor = color == 0xFFFFFFFFu ? color : color & 0xFFFFFF;
    return 0;
  });
}

int CmdChangeBrushTransparency(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const int32_t kind = VmCheckSignedInt(state, 2);
  // The kind is checked before the lookup, so the edit below can treat whatever is neither none
  // nor mask as alpha.
  if (kind != kKindMask && kind != kKindAlpha && kind != kKindNone) return ERR_WRONGUSAGE;
  return ModifyRaster(state, id, [&](BrushNode* b) {
    const int32_t w = b->width, h = b->height;
    if (kind == kKindNone) {
      FreeBrushPlanes(nullptr, b->mask, b->alpha);
      b->mask = b->alpha = nullptr;
      return 0;
    }
    if (kind == kKindMask) {
      // The brush already has the wanted kind, so its content is kept.
      if (b->mask != nullptr) return 0;
      Bitmap* mask = MaskNew(b->bitmap, w, h, 1, nullptr, BytePitch(0));
      if (mask == nullptr) return static_cast<int>(ERR_ALLOCMASK);
      // An existing alpha channel is turned into the mask and then freed; the order matters
      // because the conversion reads it.
      if (b->alpha != nullptr) {
        BitmapApplyMask(b->alpha, mask, 0, 0, w, h, MASKMODE_SET);
        AlphaFree(b->alpha);
        b->alpha = nullptr;
      } else {
        // A brush without transparency gets a mask with every bit set, meaning all pixels visible,
        // so its look does not change.
        MaskFillRect(mask, 0, 0, w, h, MASKMODE_SET);
      }
      b->mask = mask;
      return 0;
    }
    // From here on it is the mirror image of the mask case: keep an existing alpha channel,
    // convert a mask, or start with 255 everywhere, which is fully opaque.
    if (b->alpha != nullptr) return 0;
    Bitmap* alpha = AlphaNew(w, h, 1, nullptr, BytePitch(0));
    if (alpha == nullptr) return static_cast<int>(ERR_ALLOCALPHA);
    if (b->mask != nullptr) {
      AlphaBlitRaw(b->mask, 0, 0, alpha, 0, 0, w, h, 255);
      MaskFree(b->mask);
      b->mask = nullptr;
    } else {
      BitmapPixelOp(alpha, 0, 0, w, h, 255);
    }
    // Stored last, after the mask was converted and freed, so the conversion leaves one kind of
    // transparency and not both.
    b->alpha = alpha;
    return 0;
  });
}

int CmdDeleteMask(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return ModifyRaster(state, IdArg(state, 1), [](BrushNode* b) {
    if (b->mask != nullptr) MaskFree(b->mask);
    b->mask = nullptr;
    // The key colour described how the mask was made, so it is reset to "none" along with it. A
    // brush without a mask is no error here, unlike in InvertMask.
    b->keyColor = 0xFFFFFFFFu;
    return 0;
  });
}

int CmdDeleteAlphaChannel(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return ModifyRaster(state, IdArg(state, 1), [](BrushNode* b) {
    if (b->alpha != nullptr) AlphaFree(b->alpha);
    b->alpha = nullptr;
    return 0;
  });
}

int CmdInvertMask(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return ModifyRaster(state, IdArg(state, 1), [](BrushNode* b) {
    if (b->mask == nullptr) return static_cast<int>(ERR_WRONGUSAGE);
    // XOR over the whole area flips each pixel's bit, so a second call restores the mask.
    MaskFillRect(b->mask, 0, 0, b->width, b->height, MASKMODE_XOR);
    return 0;
  });
}

// Every alpha value through `op`.
int EditAlphaBytes(BrushNode* b, const std::function<uint8_t(uint8_t)>& op) {
  if (b->alpha == nullptr) return ERR_WRONGUSAGE;
  ScopedPixelLock l(b->alpha, kLockWrite);
  if (!l.ok()) return ERR_LOCKBMAP;
  // The function runs once per possible value, not once per pixel, so its result must depend on
  // the value alone. The pixel loop is then a plain table lookup.
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) table[v] = op(static_cast<uint8_t>(v));
  for (int32_t y = 0; y < b->height; ++y) {
    // Rows are rowLength bytes apart, which may be more than the width. The cast makes the
    // multiplication run at pointer width, so tall planes do not overflow 32 bits.
    uint8_t* row = l.bytes() + static_cast<intptr_t>(y) * l->rowLength;
    for (int32_t x = 0; x < b->width; ++x) row[x] = table[row[x]];
  }
  return 0;
}

int CmdInvertAlphaChannel(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return ModifyRaster(state, IdArg(state, 1), [](BrushNode* b) {
    return EditAlphaBytes(b, [](uint8_t v) { return uint8_t(255 - v); });
  });
}

int CmdReduceAlphaChannel(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double level = 0;
  if (int err = LevelArg(state, 2, &level)) return err;
  // Outside 0..255 the product below would no longer fit a byte, so such levels are refused rather
  // than clamped.
  if (level < 0 || level > 255) return ERR_WRONGUSAGE;
  const int32_t n = static_cast<int32_t>(level);
  return ModifyRaster(state, id, [&](BrushNode* b) {
    // Scales in integers and rounds down: value 200 at level 128 gives 25600 / 255 = 100. Level
    // 255 changes nothing, and level 0 makes every pixel transparent.
    return EditAlphaBytes(b, [n](uint8_t v) { return uint8_t(v * n / 255); });
  });
}

// --- Colour and image effects -----------------------------------------------------------

int CmdTintBrush(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const uint32_t color = ColorArg(state, 2);
  double level = 0;
  if (int err = LevelArg(state, 3, &level)) return err;
  return ModifyRaster(state, id, [&](BrushNode* b) {
    return BitmapTint(b->bitmap, 0, 0, b->width, b->height, color & 0xFFFFFF, ClampLevel(level));
  });
}

int CmdMixBrush(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  const ObjectID id = IdArg(state, 1), second = IdArg(state, 2);
  double level = 0;
  if (int err = LevelArg(state, 3, &level)) return err;
  return ModifyRaster(state, id, [&](BrushNode* b) {
    BrushNode* other = nullptr;
    // The second brush is only read, so it is looked up without the modify flag. It must be a
    // raster brush too.
    if (int err = FindBrush(state, second, &other, FB_RASTER_ONLY)) return err;
    // Only the area both brushes share, from the top-left corner, is mixed; the first brush keeps
    // its size and the rest of its pixels.
    const int32_t w = std::min(b->width, other->width), h = std::min(b->height, other->height);
    if (other->alpha == nullptr)
      return BitmapMix(other->bitmap, b->bitmap, other->mask, 0, 0, 0, 0, w, h, ClampLevel(level), nullptr, 0,
                       0);
    // The second brush's alpha bytes are read straight from memory during the mix, so this lock
    // must last until BitmapMix has returned. Its mask is not passed in this case.
    ScopedPixelLock a(other->alpha, 0);
    if (!a.ok()) return static_cast<int>(ERR_LOCKBMAP);
    return BitmapMix(other->bitmap, b->bitmap, nullptr, 0, 0, 0, 0, w, h, ClampLevel(level), a.bytes(),
                     a->rowLength, other->height);
  });
}

int CmdReplaceColors(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  VmCheckTable(state, 2);
  // The pairs are read and checked before the brush is looked up.
  std::vector<uint32_t> pairs;
  // The table is read from index 0 as old, new, old, new: entries 0 and 1 are the first pair. The
  // loop has no fixed end; it stops at the first old colour that is no number or is 0xFFFFFFFF.
  for (int i = 0;; i += 2) {
    VmRawGetI(state, 2, i);
    VmRawGetI(state, 2, i + 1);
    const int fromType = VmType(state, -2), toType = VmType(state, -1);
    const double from = VmToNumber(state, -2), to = VmToNumber(state, -1);
    // Removes both table values again, so the stack does not grow with the number of pairs. Types
    // and numbers were read above while they were still there.
    VmSetTop(state, -3);
    if (fromType != VM_TNUMBER) break;
    // Colours are 32-bit words; a number that is none is no colour.
    const std::optional<uint32_t> old = NumberToWord32(from);
    if (!old) return ERR_WRONGUSAGE;
    if (*old == 0xFFFFFFFFu) break;
    const std::optional<uint32_t> now = NumberToWord32(to);
    // An old colour without a proper new one is an error, not the end of the list. The type is
    // tested as well as the value, so only real numbers are accepted.
    if (toType != VM_TNUMBER || !now) return ERR_WRONGUSAGE;
    pairs.push_back(*old & 0xFFFFFF);
    pairs.push_back(*now & 0xFFFFFF);
  }
  // With no pairs there is nothing to change, and the command succeeds without looking up the
  // brush.
  if (pairs.empty()) return 0;
  return ModifyRaster(state, id, [&](BrushNode* b) {
    ScopedPixelLock l(b->bitmap, kLockWrite);
    if (!l.ok()) return static_cast<int>(ERR_LOCKBMAP);
    std::vector<uint32_t> converted;
    converted.reserve(pairs.size() + 1);
    // The colours are converted to the format of the locked bitmap so that the loops can compare
    // raw pixel values.
    for (uint32_t c : pairs) converted.push_back(ColorToPixel(c, l->format, 0));
    // Ends the list for the replace loops, which receive no count. The reserve above has room for
    // this extra entry.
    converted.push_back(0xFFFFFFFFu);
    if (l->bytesPerPixel == 4) {
      ReplaceColors32(b->width, b->height, converted.data(), static_cast<uint32_t*>(l->pixels),
                      PixelPitch(l->rowLength), ColorToPixel(0xFFFFFF, l->format, 0));
    } else if (l->bytesPerPixel == 2) {
      ReplaceColors16(b->width, b->height, converted.data(), static_cast<uint16_t*>(l->pixels),
                      PixelPitch(l->rowLength));
    }
    return 0;
  });
}

int CmdInvertBrush(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return ModifyRaster(state, IdArg(state, 1),
                      [](BrushNode* b) { return BitmapInvert(b->bitmap, b->width, b->height, nullptr); });
}

int CmdBrushToGray(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return ModifyRaster(state, IdArg(state, 1),
                      [](BrushNode* b) { return BitmapGray(b->bitmap, b->width, b->height, 0, nullptr); });
}

int CmdBrushToMonochrome(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  // Left out, the second argument is 1; its meaning is left to the raster routine. Like the invert
  // and gray commands, this one passes only the bitmap, so mask and alpha channel stay as they
  // are.
  const int32_t second = VmGetTop(state) >= 2 ? VmCheckSignedInt(state, 2) : 1;
  return ModifyRaster(state, id,
                      [&](BrushNode* b) { return BitmapMonochrome(b->bitmap, b->width, b->height, second); });
}

int CmdSepiaToneBrush(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double level = 0;
  if (int err = LevelArg(state, 2, &level)) return err;
  return ModifyRaster(state, id,
                      [&](BrushNode* b) { return BitmapSepia(b->bitmap, b->width, b->height, level); });
}

int CmdSolarizeBrush(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double level = 0;
  if (int err = LevelArg(state, 2, &level)) return err;
  // The clamp keeps one step beyond each end of the byte range, so a threshold below or above
  // every channel value remains possible: 300 becomes 256, and -20 becomes -1. It also keeps the
  // cast to int32_t defined.
  return ModifyRaster(state, id, [&](BrushNode* b) {
    return BitmapSolarize(b->bitmap, b->width, b->height,
                          static_cast<int32_t>(std::clamp(level, -1.0, 256.0)));
  });
}

int CmdModulateBrush(VmState* state) {
  CheckArgCount(state, 4, 4, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double v[3];
  for (int i = 0; i < 3; ++i) {
    // Any failure, including a negative factor, is reported as wrong usage. A nil reads as 0,
    // since that is the fallback.
    if (FiniteArg(state, 2 + i, 0, &v[i]) != 0 || v[i] < 0) return ERR_WRONGUSAGE;
  }
  return ModifyRaster(state, id, [&](BrushNode* b) {
    return BitmapModulate(b->bitmap, b->width, b->height, v[0], v[1], v[2]);
  });
}

int CmdContrastBrush(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  const ObjectID id = IdArg(state, 1);
  // The amount is how many times the contrast step runs; a count beyond
  // 255 would only hold the script up.
  const int32_t amount = VmCheckSignedInt(state, 2);
  const int32_t sharpen = VmGetTop(state) >= 3 ? VmCheckSignedInt(state, 3) : 1;
  // The range is checked before the lookup, so a bad count never reaches the brush.
  if (amount < 0 || amount > 255) return ERR_WRONGUSAGE;
  return ModifyRaster(state, id, [&](BrushNode* b) {
    return BitmapContrast(b->bitmap, b->width, b->height, sharpen, amount, nullptr);
  });
}

int CmdGammaBrush(VmState* state) {
  CheckArgCount(state, 4, 4, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double v[3];
  for (int i = 0; i < 3; ++i) {
    // Finiteness is the only condition here; zero and negative values go on to the raster routine.
    if (int err = FiniteArg(state, 2 + i, 0, &v[i])) return err;
  }
  return ModifyRaster(
      state, id, [&](BrushNode* b) { return BitmapGamma(b->bitmap, b->width, b->height, v[0], v[1], v[2]); });
}

// A radius (or sigma) argument: finite, 0 to kMaxRadius.
int RadiusArg(VmState* state, int index, double fallback, double* out) {
  // The fallback goes through the same range check as a given value, so defaults must lie within 0
  // to kMaxRadius.
  if (FiniteArg(state, index, fallback, out) != 0 || *out < 0 || *out > kMaxRadius) return ERR_WRONGUSAGE;
  return 0;
}

// Sharpen, edge, emboss and blur: a radius (and the blur's sigma).
int Convolve(VmState* state, char letter, int maxArgs, double sigmaDefault) {
  CheckArgCount(state, 1, maxArgs, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double radius = 0, sigma = sigmaDefault;
  if (int err = RadiusArg(state, 2, 0, &radius)) return err;
  // Only the blur allows a third argument. The others always run with their default sigma of 1.0.
  if (maxArgs >= 3) {
    if (int err = RadiusArg(state, 3, sigmaDefault, &sigma)) return err;
  }
  return ModifyRaster(state, id, [&](BrushNode* b) {
    // The letter selects the kernel in the raster routine. The alpha channel is handed over with
    // the bitmap, the mask is not. A radius left out arrives as 0.
    return BitmapConvolve(b->bitmap, letter, b->alpha, b->width, b->height, nullptr, radius, sigma);
  });
}

int CmdSharpenBrush(VmState* state) { return Convolve(state, 's', 2, 1.0); }
int CmdEdgeBrush(VmState* state) { return Convolve(state, 'g', 2, 1.0); }
int CmdEmbossBrush(VmState* state) { return Convolve(state, 'e', 2, 1.0); }
int CmdBlurBrush(VmState* state) { return Convolve(state, 'b', 3, 3.0); }

int CmdPixelateBrush(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const int32_t size = VmCheckSignedInt(state, 2);
  return ModifyRaster(state, id, [&](BrushNode* b) {
    // Needs the brush's size, so it is checked inside the edit. A block must fit both sides: a 64
    // x 16 brush takes sizes 1 to 16.
    if (size < 1 || size > b->width || size > b->height) return static_cast<int>(ERR_WRONGUSAGE);
    return BitmapPixelate(b->bitmap, b->mask, b->alpha, b->width, b->height, size);
  });
}

int CmdSwirlBrush(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double degrees = 0;
  if (int err = FiniteArg(state, 2, 0, &degrees)) return err;
  return ModifyRaster(state, id, [&](BrushNode* b) {
    // Swirling moves pixels, so mask and alpha channel are passed along to stay in step with the
    // colours.
    return BitmapSwirl(b->bitmap, b->mask, b->alpha, b->width, b->height, degrees);
  });
}

int CmdCharcoalBrush(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double radius = 0;
  if (int err = RadiusArg(state, 2, 0, &radius)) return err;
  return ModifyRaster(state, id, [&](BrushNode* b) {
    return BitmapCharcoal(b->bitmap, b->alpha, b->width, b->height, radius, 1.0);
  });
}

int CmdOilPaintBrush(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID id = IdArg(state, 1);
  double radius = 0;
  if (int err = RadiusArg(state, 2, 0, &radius)) return err;
  return ModifyRaster(state, id,
                      [&](BrushNode* b) { return BitmapOilPaint(b->bitmap, b->width, b->height, radius); });
}

int CmdWaterRippleBrush(VmState* state) {
  CheckArgCount(state, 1, 6, 0, 0);
  const ObjectID id = IdArg(state, 1);
  // Defaults for arguments 2 to 6, in that order. Each applies on its own when its argument is
  // missing or nil.
  const double defaults[5] = {32, 1, 0, 0.5, 0.5};
  double v[5];
  for (int i = 0; i < 5; ++i) {
    if (int err = FiniteArg(state, 2 + i, defaults[i], &v[i])) return err;
  }
  return ModifyRaster(state, id, [&](BrushNode* b) {
    return BitmapWaterRipple(b->bitmap, b->mask, b->alpha, b->width, b->height, v[0], v[1], v[2], v[3], v[4]);
  });
}

int CmdQuantizeBrush(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const int32_t colors = VmGetTop(state) >= 2 ? VmCheckSignedInt(state, 2) : 256;
  const bool dither = OptionalTruth(state, 3, true);
  // Limits the palette to 1..256 colours before the brush is looked up; without an argument it is
  // 256.
  if (colors < 1 || colors > 256) return ERR_WRONGUSAGE;
  return ModifyRaster(state, id, [&](BrushNode* b) {
    return BitmapQuantize(b->bitmap, b->width, b->height, colors, dither);
  });
}

// --- Pixels and fills -----------------------------------------------------------------

int CmdReadBrushPixel(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  BrushNode* b = nullptr;
  // Reading needs neither the modify flag nor the check for a brush in use as output, so this
  // command does not go through ModifyBrush.
  if (int err = FindBrush(state, IdArg(state, 1), &b, 0)) return err;
  const int32_t x = ResolveSpecialX(VmCheckSignedInt(state, 2), 1, b->width, 0);
  const int32_t y = ResolveSpecialY(VmCheckSignedInt(state, 3), 1, b->height, 0);
  if (x < 0 || y < 0 || x >= b->width || y >= b->height) {
    // A position outside the brush is no error: the script gets 0xFFFFFFFF, which no 24-bit colour
    // can equal, and -1 for the transparency.
    VmPushNumber(state, 4294967295.0);
    VmPushNumber(state, -1);
    return 2;
  }
  VmPushNumber(state, BitmapReadPixel(b->bitmap, x, y, 0) & 0xFFFFFF);
  if (b->mask != nullptr) {
    // The second result depends on the kind of transparency: 0 or 1 from a mask, 0 to 255 from an
    // alpha channel, -1 if the brush has neither.
    VmPushNumber(state, BitmapReadPixel(b->mask, x, y, 1) ? 1 : 0);
  } else if (b->alpha != nullptr) {
    ScopedPixelLock l(b->alpha, 0);
    // If the plane cannot be locked, the value is reported as 0 rather than as an error, so two
    // results are returned either way.
    VmPushNumber(state, l.ok() ? l.bytes()[static_cast<intptr_t>(y) * l->rowLength + x] : 0);
  } else {
    VmPushNumber(state, -1);
  }
  return 2;
}

int CmdWriteBrushPixel(VmState* state) {
  CheckArgCount(state, 4, 5, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const int32_t x0 = VmCheckSignedInt(state, 2), y0 = VmCheckSignedInt(state, 3);
  const uint32_t color = ColorArg(state, 4);
  const int32_t alpha = VmGetTop(state) >= 5 ? VmCheckSignedInt(state, 5) : -1;
  return ModifyRaster(state, id, [&](BrushNode* b) {
    const int32_t x = ResolveSpecialX(x0, 1, b->width, 0), y = ResolveSpecialY(y0, 1, b->height, 0);
    // Writing outside the brush is silently ignored, whereas FloodFill reports an error for such a
    // position.
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) return 0;
    BitmapWritePixel(b->bitmap, x, y, color & 0xFFFFFF, 0);
    // -1, also the default, changes the colour only and leaves the pixel's transparency alone.
    if (alpha == -1) return 0;
    if (b->mask != nullptr) {
      // A mask knows only on and off: 0 clears the bit and any other value sets it, so 1 and 200
      // have the same effect.
      BitmapWritePixel(b->mask, x, y, alpha == 0 ? MASKMODE_CLEAR : MASKMODE_SET, 1);
    } else if (b->alpha != nullptr) {
      ScopedPixelLock l(b->alpha, kLockWrite);
      if (!l.ok()) return static_cast<int>(ERR_LOCKBMAP);
      // Values are limited to a byte: 300 is stored as 255, and -5 as 0. A brush with neither
      // plane ignores the argument.
      l.bytes()[static_cast<intptr_t>(y) * l->rowLength + x] =
          static_cast<uint8_t>(std::clamp(alpha, 0, 255));
    }
    return 0;
  });
}

int CmdFloodFill(VmState* state) {
  CheckArgCount(state, 5, 5, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const int32_t x0 = VmCheckSignedInt(state, 2), y0 = VmCheckSignedInt(state, 3);
  const uint32_t border = ColorArg(state, 4) & 0xFFFFFF;
  const uint32_t fill = ColorArg(state, 5) & 0xFFFFFF;
  return ModifyRaster(state, id, [&](BrushNode* b) {
    const int32_t x = ResolveSpecialX(x0, 1, b->width, 0), y = ResolveSpecialY(y0, 1, b->height, 0);
    // The start must lie inside the brush, because the fill begins by using that pixel in the
    // locked memory.
    if (x < 0 || y < 0) return static_cast<int>(ERR_NEGCOORDS);
    if (x >= b->width || y >= b->height) return static_cast<int>(ERR_COORDSRANGE);
    ScopedPixelLock l(b->bitmap, kLockWrite);
    if (!l.ok()) return static_cast<int>(ERR_LOCKBMAP);
    FloodRecord r{};
    r.pixels = l->pixels;
    r.areaWidth = b->width;
    r.areaHeight = b->height;
    // The pitch is converted from bytes to pixels, since the fill routines step through whole
    // pixels.
    r.pitch = PixelPitch(l->rowLength);
    // Border and fill colour are converted to the bitmap's own format so that they compare
    // directly with what is in memory.
    r.border = ColorToPixel(border, l->format, 0);
    r.fill = ColorToPixel(fill, l->format, 0);
    if (l->bytesPerPixel == 4) return FloodFill32(r, x, y, ColorToPixel(0xFFFFFF, l->format, 0));
    if (l->bytesPerPixel == 2) return FloodFill16(r, x, y);
    return 0;
  });
}

int CmdRasterizeBrush(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // No raster-only flag here: the command exists for vector brushes and refuses raster ones
  // itself.
  return ModifyBrush(state, IdArg(state, 1), 0, [](BrushNode* b) {
    if (b->vectorKind != BRUSH_VECTOR) return static_cast<int>(ERR_WRONGUSAGE);
    // The current planes become the brush's picture at their present size. From now on the
    // raster-only commands accept it, and scaling resamples these pixels instead of redrawing from
    // the loader.
    b->vectorKind = BRUSH_RASTER;
    b->transformedVector = 0;
    if (b->loader != nullptr) ReleaseLoaderHandle(b->loader);
    // Cleared after the release so that nothing uses or releases the handle a second time.
    b->loader = nullptr;
    return 0;
  });
}

}  // namespace

// Maps the script's command names to the functions above. The pair of null pointers marks the end,
// so new commands must be added before it.
const VmCommandEntry kBrushEditCommands[] = {
    {"ScaleBrush", CmdScaleBrush},
    {"RotateBrush", CmdRotateBrush},
    {"TransformBrush", CmdTransformBrush},
    {"FlipBrush", CmdFlipBrush},
    {"CropBrush", CmdCropBrush},
    {"TrimBrush", CmdTrimBrush},
    {"BarrelDistortBrush", CmdBarrelDistortBrush},
    {"PolarDistortBrush", CmdPolarDistortBrush},
    {"ArcDistortBrush", CmdArcDistortBrush},
    {"PerspectiveDistortBrush", CmdPerspectiveDistortBrush},
    {"SetBrushTransparency", CmdSetBrushTransparency},
    {"ChangeBrushTransparency", CmdChangeBrushTransparency},
    {"DeleteMask", CmdDeleteMask},
    {"DeleteAlphaChannel", CmdDeleteAlphaChannel},
    {"InvertMask", CmdInvertMask},
    {"InvertAlphaChannel", CmdInvertAlphaChannel},
    {"ReduceAlphaChannel", CmdReduceAlphaChannel},
    {"TintBrush", CmdTintBrush},
    {"MixBrush", CmdMixBrush},
    {"ReplaceColors", CmdReplaceColors},
    {"InvertBrush", CmdInvertBrush},
    {"BrushToGray", CmdBrushToGray},
    {"BrushToMonochrome", CmdBrushToMonochrome},
    {"SepiaToneBrush", CmdSepiaToneBrush},
    {"SolarizeBrush", CmdSolarizeBrush},
    {"ModulateBrush", CmdModulateBrush},
    {"ContrastBrush", CmdContrastBrush},
    {"GammaBrush", CmdGammaBrush},
    {"SharpenBrush", CmdSharpenBrush},
    {"EdgeBrush", CmdEdgeBrush},
    {"EmbossBrush", CmdEmbossBrush},
    {"BlurBrush", CmdBlurBrush},
    {"PixelateBrush", CmdPixelateBrush},
    {"SwirlBrush", CmdSwirlBrush},
    {"CharcoalBrush", CmdCharcoalBrush},
    {"OilPaintBrush", CmdOilPaintBrush},
    {"WaterRippleBrush", CmdWaterRippleBrush},
    {"QuantizeBrush", CmdQuantizeBrush},
    {"ReadBrushPixel", CmdReadBrushPixel},
    {"WriteBrushPixel", CmdWriteBrushPixel},
    {"FloodFill", CmdFloodFill},
    {"RasterizeBrush", CmdRasterizeBrush},
    {nullptr, nullptr},
};

}  // namespace qz
