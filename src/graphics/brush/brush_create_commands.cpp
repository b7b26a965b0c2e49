// The brush commands that make brushes: blank, loaded from picture files,
// copied, grabbed from the screen, from and to ARGB tables, shadows and
// borders of another brush's shape, other objects rendered into a brush,
// and saving a brush as a picture file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_list.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/core/command_args.h"
#include "graphics/core/filter_chain.h"
#include "graphics/core/geometry.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer.h"
#include "graphics/core/object_display.h"
#include "graphics/core/picture_load.h"
#include "graphics/core/snapshot.h"
#include "graphics/sprite.h"
#include "pictures/pictures.h"
#include "plugins/plugins.h"
#include "raster/bitmap.h"
#include "raster/effects.h"
#include "raster/image_cache.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/runtime_lists.h"
#include "runtime/vfs_reports.h"

namespace qz {

// Turns script arguments into new brush records, and gives a brush's pixels back as a table or a
// picture file. The handlers share one course: read and check the arguments, look up the source or
// display, free the old brush of the target number, add the record and push the result with
// CreatedResult. Some paths build the new planes before the old brush goes, others after, which
// decides what a failure leaves behind. Planes belong to the code that made them until
// AddBrushNode succeeds; from then on the record owns them.
void FreeBrushPlanes(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha) {
  if (bitmap != nullptr) BitmapFree(bitmap);
  if (mask != nullptr) MaskFree(mask);
  if (alpha != nullptr) AlphaFree(alpha);
}

// Takes over the three planes whatever the outcome. AddBrushNode leaves them with its caller on
// failure, so they are freed here, and a caller must not free them again after an error. The
// template's other fields keep their defaults: a raster brush with no loader.
int AddBrushFromPlanes(ObjectID* id, Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width,
                       int32_t height, uint32_t keyColor, BrushNode** out) {
  BrushTemplate t;
  t.bitmap = bitmap;
  t.mask = mask;
  t.alpha = alpha;
  t.width = t.rowLength = width;
  t.height = height;
  t.keyColor = keyColor;
  if (int err = AddBrushNode(id, t, out)) {
    FreeBrushPlanes(bitmap, mask, alpha);
    return err;
  }
  return 0;
}

// Builds the planes one after another, and a failed step frees those made before it. An automatic
// ID in *id is replaced by the record's address, so callers must use *id afterwards and not the
// value they passed in.
int CreateBrushCore(ObjectID* id, int32_t width, int32_t height, uint32_t color, const BlankBrushFlags& f,
                    BrushNode** out) {
  if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
  Bitmap* bitmap = BitmapNew(width, height, 0, nullptr);
  if (bitmap == nullptr) return ERR_BITMAP;
  // The fill drops the top byte of the colour: 0x80FF0000 fills with 0xFF0000. With noFill the
  // pixels stay as BitmapNew delivers them.
  if (!f.noFill) BitmapFillRect(bitmap, 0, 0, width, height, color & 0xFFFFFF);
  Bitmap *mask = nullptr, *alpha = nullptr;
  if (f.mask) {
    mask = MaskNew(bitmap, width, height, 1, nullptr, BytePitch(0));
    if (mask == nullptr) {
      BitmapFree(bitmap);
      return ERR_ALLOCMASK;
    }
    // Without `clear` the whole mask is set, so the new brush shows everywhere. With it the mask
    // stays as MaskNew made it. The alpha plane below follows the same rule with 255, fully
    // opaque.
    if (!f.clear) MaskFillRect(mask, 0, 0, width, height, MASKMODE_SET);
  }
  if (f.alpha) {
    alpha = AlphaNew(width, height, 1, nullptr, BytePitch(0));
    if (alpha == nullptr) {
      FreeBrushPlanes(bitmap, mask, nullptr);
      return ERR_ALLOCALPHA;
    }
    if (!f.clear) BitmapPixelOp(alpha, 0, 0, width, height, 255);
  }
  // Only a brush with a mask gets the blank mask key colour; 0xFFFFFFFF records that there is
  // none.
  return AddBrushFromPlanes(id, bitmap, mask, alpha, width, height, f.mask ? kBlankMaskKeyColor : 0xFFFFFFFFu,
                            out);
}

// An automatic ID names no existing brush, so there is nothing to free. A number not in use is no
// error either, because reportMissing is false. What remains are real refusals, such as a locked
// brush or one that is the current output, and callers must stop on those before adding a record
// under the same number.
int FreeOldBrush(VmState* state, ObjectID id) {
  if (IsAutomatic(id)) return 0;
  return FreeBrushByID(state, id, false);
}

namespace {

// The "hardware" and "display" keys of an options table.
struct HardwareRequest {
  // `given` tells an explicit hardware = false from a missing key; `asked` is false in both cases.
  // CmdCopyBrush needs the difference, as it refuses an explicit false for a hardware source but
  // accepts a missing key.
  bool asked = false, given = false;
  std::optional<ObjectID> display;
};

HardwareRequest ReadHardwareRequest(VmState* state, int index) {
  HardwareRequest r;
  if (const auto v = GetTableFieldFlag(state, index, "hardware")) {
    r.asked = *v;
    r.given = true;
  }
  r.display = GetTableFieldID(state, index, "display");
  return r;
}

// The display a hardware brush is made for: null when none was asked for,
// or when the adapter keeps no offscreen bitmaps (the brush is then an
// ordinary one). 0 or the display's error.
int HardwareDisplay(const HardwareRequest& r, Display** out) {
  *out = nullptr;
  if (!r.asked || !HardwareBrushesOffered()) return 0;
  // A null pointer stands for a table without a "display" key. Otherwise the pointer leads into
  // `r`, which outlives the call.
  return GetHardwareBitmapDisplay(r.display ? &*r.display : nullptr, out);
}

// Makes a new brush a hardware brush of `d` (when not null); a brush the
// adapter refuses goes again.
int FinishHardware(VmState* state, BrushNode* b, Display* d) {
  // A vector brush stays as it is and counts as success, even when hardware was asked for.
  if (d == nullptr || b->vectorKind != BRUSH_RASTER) return 0;
  if (int err = MoveBrushToAdapter(b, d)) {
    // The record is already in the list here, so it has to be removed and not just its planes. `b`
    // is gone after an error, and so is the old brush of that number, which the callers freed
    // earlier.
    FreeBrushRecord(state, b);
    return err;
  }
  return 0;
}

}  // namespace

int CmdCreateBrush(VmState* state) {
  CheckArgCount(state, 3, 5, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const int32_t width = VmCheckSignedInt(state, 2), height = VmCheckSignedInt(state, 3);
  const int top = VmGetTop(state);
  const uint32_t color = top >= 4 ? ColorArg(state, 4) : 0;
  BlankBrushFlags f;
  HardwareRequest hardware;
  if (top >= 5 && VmType(state, 5) == VM_TTABLE) {
    f.alpha = GetTableFieldFlag(state, 5, "alphachannel").value_or(false);
    f.mask = GetTableFieldFlag(state, 5, "mask").value_or(false);
    f.clear = GetTableFieldFlag(state, 5, "clear").value_or(false);
    hardware = ReadHardwareRequest(state, 5);
  }
  // CreateBrushCore tests the size again, but by then the old brush would be gone. Testing here,
  // and looking up the display before FreeOldBrush, means that bad arguments leave the old brush
  // in place.
  if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
  // The script may have a mask or an alpha plane, not both. CreateBrushCore does not check this
  // and would make the two.
  if (f.mask && f.alpha) return ERR_WRONGUSAGE;
  Display* hwDisplay = nullptr;
  if (int err = HardwareDisplay(hardware, &hwDisplay)) return err;
  if (int err = FreeOldBrush(state, id)) return err;
  BrushNode* b = nullptr;
  if (int err = CreateBrushCore(&id, width, height, color, f, &b)) return err;
  if (int err = FinishHardware(state, b, hwDisplay)) return err;
  // For an automatic ID, `id` now holds the record's address, written back by AddBrushNode.
  return CreatedResult(state, 1, id);
}

// --- LoadBrush ------------------------------------------------------------

namespace {

// The defaults double as "not given": 0xFFFFFFFF is no key colour, a globalAlpha of -1 is no
// level, and a width or height of 0 means the rest of the image from x or y.
struct BrushLoadOptions {
  uint32_t transparentColor = 0xFFFFFFFFu;
  bool loadAlpha = false, loadTransparency = false;
  int32_t globalAlpha = -1;
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t scaleWidth = 0, scaleHeight = 0;  // negative: percent
  bool smooth = false;
  std::string loader, adapter, cache, cachedLoad;
  bool cacheAlpha = false;
  intptr_t legacy1 = 0;
  HardwareRequest hardware;
};

int ReadBrushLoadTable(VmState* state, int index, BrushLoadOptions* o) {
  bool hasColor = false;
  if (const auto v = GetTableFieldInt(state, index, "transparency")) {
    // A value of -1 becomes 0xFFFFFFFF, which is the same as no colour, so it does not set
    // hasColor and passes the conflict checks at the end.
    o->transparentColor = static_cast<uint32_t>(*v);
    hasColor = o->transparentColor != 0xFFFFFFFFu;
  }
  o->loadAlpha = GetTableFieldFlag(state, index, "loadalpha").value_or(false);
  o->loadTransparency = GetTableFieldFlag(state, index, "loadtransparency").value_or(false);
  // Any number given switches the level on, since the clamp brings it into 0 to 255: 300 becomes
  // 255, and -5 becomes 0, not "none".
  if (const auto v = GetTableFieldInt(state, index, "globalalpha")) o->globalAlpha = std::clamp(*v, 0, 255);
  o->x = GetTableFieldInt(state, index, "x").value_or(0);
  o->y = GetTableFieldInt(state, index, "y").value_or(0);
  o->width = GetTableFieldInt(state, index, "width").value_or(0);
  o->height = GetTableFieldInt(state, index, "height").value_or(0);
  o->hardware = ReadHardwareRequest(state, index);
  o->scaleWidth = GetTableFieldIntOrPercent(state, index, "scalewidth", true).value_or(0);
  o->scaleHeight = GetTableFieldIntOrPercent(state, index, "scaleheight", true).value_or(0);
  o->smooth = GetTableFieldFlag(state, index, "smoothscale").value_or(false);
  const std::pair<const char*, std::string*> names[] = {
      {"loader", &o->loader}, {"adapter", &o->adapter}, {"cache", &o->cache}, {"cachedload", &o->cachedLoad}};
  for (auto [key, field] : names) {
    if (const auto v = GetTableFieldString(state, index, key)) {
      // The 255 byte limit holds for the loader and adapter names only. The cache name limit below
      // is tested for all four, so a loader or adapter name must pass both.
      if (v->size() > 255 && field != &o->cache && field != &o->cachedLoad) return ERR_NAMETOOLONG;
      if (v->size() >= static_cast<size_t>(kImageCacheNameBytes)) return ERR_NAMETOOLONG;
      *field = *v;
    }
  }
  o->cacheAlpha = GetTableFieldFlag(state, index, "cachealpha").value_or(false);
  // These keys compete for the same planes. A key colour makes a mask, while loadalpha and
  // globalalpha make an alpha plane, so a colour excludes both; loadtransparency excludes a colour
  // and loadalpha. The combination of loadtransparency and globalalpha is allowed: the level is
  // applied after the planes are built.
  if (o->loadAlpha && o->loadTransparency) return ERR_WRONGUSAGE;
  if (o->loadTransparency && hasColor) return ERR_WRONGUSAGE;
  if ((o->loadAlpha || o->globalAlpha >= 0) && hasColor) return ERR_MASKNALPHA;
  return 0;
}

// The loaded image: a loader handle with its pixels at the delivered size.
struct OpenedBrushImage {
  // One reference, held by CmdLoadBrush. It either passes to the record of a vector brush or is
  // given back with ReleaseLoaderHandle.
  LoaderHandle* handle = nullptr;
  int32_t width = 0, height = 0, rowLength = 0;
  bool vector = false;
  int32_t transparentColour = -1;
  Bitmap* cachedAlpha = nullptr;  // the cache's alpha copy, when loaded from it
  const void* loaderId = nullptr;
};

// Fills *out from the image cache or from a picture file. With the cache on and a cachedload name
// set, only the cache is asked: a miss is returned as an error and the file `name` is not tried.
// On an error *out is untouched, so the caller has nothing to release.
int OpenBrushImage(const char* name, const BrushLoadOptions& o, bool cacheOn, OpenedBrushImage* out) {
  if (cacheOn && !o.cachedLoad.empty()) {
    int32_t w = 0, h = 0;
    intptr_t word = 0, word2 = 0;
    void* handle = nullptr;
    Bitmap* alpha = nullptr;
    // The two words come back as ImageCacheAdd was given them in CmdLoadBrush: first the row
    // length, then 1 for a vector image or 0. The alpha copy is requested only with loadalpha, and
    // the caller has to free it.
    if (int err = ImageCacheFind(o.cachedLoad.c_str(), o.loadAlpha ? 1 : 0, &w, &h, &word, &handle,
                                 o.loadAlpha ? &alpha : nullptr, &word2)) {
      return err;
    }
    out->handle = static_cast<LoaderHandle*>(handle);
    out->width = w;
    out->height = h;
    out->rowLength = static_cast<int32_t>(word);
    out->vector = word2 != 0;
    out->cachedAlpha = alpha;
    // A cached image has no open result to name its loader, so the handle's owner stands in for
    // it.
    out->loaderId = out->handle != nullptr ? out->handle->owner : nullptr;
    return 0;
  }
  PictureOpenSpec spec;
  spec.loader = &o.loader;
  spec.adapter = &o.adapter;
  spec.scaleWidth = o.scaleWidth;
  spec.smooth = o.smooth;
  spec.scaleHeight = o.scaleHeight;
  spec.loadAlpha = o.loadAlpha;
  spec.loadTransparency = o.loadTransparency;
  spec.callerFlags = o.legacy1;
  ImageOpenResult opened;
  if (int err = OpenPictureThroughLoaders(name, spec, &opened)) return err;
  out->handle = opened.handle;
  out->width = opened.width;
  out->height = opened.height;
  out->rowLength = opened.rowLength;
  out->vector = opened.vector;
  out->transparentColour = opened.transparentColour;
  out->loaderId = opened.loaderId;
  return 0;
}

// Builds the brush's planes from the rectangle of the opened image; with
// `mayTake` the image's pixels may become the bitmap's (nothing needs the
// handle's pixels afterwards).
int BuildLoadedPlanes(const OpenedBrushImage& img, const BrushLoadOptions& o, int32_t x, int32_t y, int32_t w,
                      int32_t h, const PictureTransparency& transparency, bool mayTake, BrushTemplate* t) {
  // With an alpha copy from the cache there is no need to take alpha out of the pixels; the copy
  // is cut to the rectangle below.
  const bool alphaFromPixels = (o.loadAlpha && img.cachedAlpha == nullptr) || transparency.alphaFromPixels;
  const uint32_t key = transparency.key;
  ImageRegion region;
  region.handle = img.handle;
  region.imageWidth = img.width;
  region.imageHeight = img.height;
  region.rowLength = img.rowLength;
  region.x = x;
  region.y = y;
  region.width = w;
  region.height = h;
  ImagePlanes planes;
  const int err = BuildImagePlanes(region, key, alphaFromPixels ? 2 : 1, mayTake, &planes);
  // The planes are stored before the error is looked at, so that whatever was made reaches the
  // caller's template and is freed there.
  t->bitmap = planes.bitmap;
  t->mask = planes.mask;
  t->alpha = planes.alpha;
  if (err != 0) return err;
  // The cached plane covers the whole image, while the brush may keep only a part. For a rectangle
  // of 50 by 40 at (10, 20) the new plane is 50 by 40, and its pixel (0, 0) comes from (10, 20) of
  // the cached one.
  if (o.loadAlpha && img.cachedAlpha != nullptr) {
    t->alpha = AlphaNew(w, h, 1, nullptr, BytePitch(0));
    if (t->alpha == nullptr) return ERR_ALLOCALPHA;
    BlitClipped(img.cachedAlpha, x, y, t->alpha, 0, 0, w, h, 0, 0);
  }
  return 0;
}

}  // namespace

// Opens the image, cuts the rectangle, builds the planes, optionally stores the image in the
// cache, then adds the record. Option errors and display errors come before the old brush is
// freed; a load that fails later leaves the number without a brush. Until AddBrushNode succeeds,
// the handle, the cached alpha and the planes belong to this function.
int CmdLoadBrush(VmState* state) {
  CheckArgCount(state, 2, 5, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const char* name = GetFileNameArg(state, 2, 0, nullptr);
  BrushLoadOptions o;
  const int top = VmGetTop(state);
  if (top == 3 && VmType(state, 3) == VM_TTABLE) {
    if (int err = ReadBrushLoadTable(state, 3, &o)) return err;
  } else if ((top == 3 && VmType(state, 3) != VM_TNIL) || top == 5) {
    o.transparentColor = ColorArg(state, 3);
    if (top == 5) {
      // The opener takes the first legacy number as its caller flags; the
      // second has no reader left.
      o.legacy1 = VmCheckSignedInt(state, 4);
      (void)VmCheckNumber(state, 5);
    }
  }
  std::string fileName = name;  // the argument stays on the stack, but the resolver's buffer is shared
  uint32_t preload = 0;
  GetRuntimeAttrs(state, {{kAttrPreload, &preload}});
  // While preloading no display is open yet: the brush is an ordinary one
  // until its display opens.
  Display* hwDisplay = nullptr;
  if (preload == 0) {
    if (int err = HardwareDisplay(o.hardware, &hwDisplay)) return err;
  }
  // The wish for hardware is kept for later only when the adapter offers such brushes at all;
  // otherwise the brush stays an ordinary one.
  const bool deferHardware = preload != 0 && o.hardware.asked && HardwareBrushesOffered();
  if (int err = FreeOldBrush(state, id)) return err;
  PrintFileMessage("Loading brush %s", fileName.c_str(), 1);
  OpenedBrushImage img;
  if (int err = OpenBrushImage(fileName.c_str(), o, preload != 0, &img)) {
    ReportLoadFailed();
    return err;
  }
  // Gives back everything still owned after the image was opened and hands the error through. `t`
  // is null while no planes exist. It must not be called once the record is made, because the
  // record owns the planes then, and the handle of a vector image too.
  auto fail = [&](int err, BrushTemplate* t) {
    if (t != nullptr) FreeBrushPlanes(t->bitmap, t->mask, t->alpha);
    if (img.cachedAlpha != nullptr) AlphaFree(img.cachedAlpha);
    ReleaseLoaderHandle(img.handle);
    ReportLoadFailed();
    return err;
  };
  // The rectangle to keep starts inside the image and is cut to it.
  if (o.x < 0 || o.y < 0) return fail(ERR_NEGCOORDS, nullptr);
  // Since x and y lie inside the image from here on, the width and height worked out below are at
  // least 1.
  if (o.x >= img.width || o.y >= img.height) return fail(ERR_COORDSRANGE, nullptr);
  // With an image 100 wide and x at 30, a width of 0 or 90 gives 70, and a width of 20 stays 20.
  // Comparing with what is left, instead of adding x and width, cannot overflow.
  const int32_t w = (o.width <= 0 || o.width > img.width - o.x) ? img.width - o.x : o.width;
  const int32_t h = (o.height <= 0 || o.height > img.height - o.y) ? img.height - o.y : o.height;
  // A vector brush keeps the handle and is drawn again from it as a whole, so any rectangle
  // smaller than the full image is refused.
  if (img.vector && (o.x != 0 || o.y != 0 || w != img.width || h != img.height))
    return fail(ERR_BRUSHTYPE, nullptr);
  const PictureTransparency transparency = LoadedTransparency(img.vector ? 0xFFFFFFFFu : o.transparentColor,
                                                              o.loadTransparency, img.transparentColour);
  // A separate copy, because a global alpha level clears the record's key below while the planes
  // are still built with the original one.
  uint32_t key = transparency.key;
  BrushTemplate t;
  // A raster brush that no cache keeps has no further use for the image's
  // pixels: they may become its bitmap.
  const bool caching = preload != 0 && !o.cache.empty() && o.cachedLoad.empty();
  // The pixels may be taken only when nobody needs them later: a vector record keeps the handle
  // for redrawing, and the cache keeps it for later loads.
  if (int err = BuildLoadedPlanes(img, o, o.x, o.y, w, h, transparency, !img.vector && !caching, &t))
    return fail(err, &t);
  if (o.globalAlpha >= 0) {
    // The level works on the planes through their addresses, so it can add or replace them. The
    // key is dropped afterwards; one can still be present here from loadtransparency, as the
    // options refuse only an explicit colour beside a level.
    if (int err = ApplyTransparencyLevel(&t.alpha, &t.mask, w, h, o.globalAlpha)) return fail(err, &t);
    key = 0xFFFFFFFFu;
  }
  if (caching) {
    Bitmap* alpha = o.loadAlpha ? img.cachedAlpha : nullptr;
    Bitmap* whole = nullptr;
    // The cache entry describes the whole image, not the rectangle, so that a later cachedload can
    // cut a different part. Its alpha therefore has to be made at full image size and cannot be
    // the brush's own plane. `whole` stays this function's and is freed whether or not the add
    // succeeds.
    if (o.loadAlpha && alpha == nullptr) {
      whole = AlphaFromARGB(LoaderHandleSource(img.handle), img.width, img.height, PixelPitch(img.rowLength));
      if (whole == nullptr) return fail(ERR_ALLOCALPHA, &t);
      alpha = whole;
    }
    const int err = ImageCacheAdd(o.cache.c_str(), img.width, img.height, img.rowLength, img.handle, alpha,
                                  img.vector ? 1 : 0);
    if (whole != nullptr) AlphaFree(whole);
    if (err != 0) return fail(err, &t);
  }
  if (img.cachedAlpha != nullptr) {
    AlphaFree(img.cachedAlpha);
    // Cleared because `fail` may still run when AddBrushNode refuses, and would free the plane a
    // second time.
    img.cachedAlpha = nullptr;
  }
  t.width = w;
  t.height = h;
  t.rowLength = img.rowLength;
  t.keyColor = key;
  t.loaderId = img.loaderId;
  if (img.vector) {
    t.vectorKind = BRUSH_VECTOR;
    // The record takes over the reference held in `img`, which is why only raster images release
    // the handle after the record is made.
    t.loader = img.handle;
    t.transformedVector = (o.scaleWidth != 0 || o.scaleHeight != 0) ? 1 : 0;
  }
  BrushNode* b = nullptr;
  // The planes and the handle stay here when this fails. `fail` frees the planes through `t` and
  // releases the handle through `img`.
  if (int err = AddBrushNode(&id, t, &b)) {
    t.loader = nullptr;
    return fail(err, &t);
  }
  // A raster brush has no further use for its source.
  if (!img.vector) ReleaseLoaderHandle(img.handle);
  // `fail` would be wrong here: the planes went to the record, and FinishHardware has already
  // removed that record. Only the report is left to do.
  if (int err = FinishHardware(state, b, hwDisplay)) {
    ReportLoadFailed();
    return err;
  }
  if (deferHardware && b->vectorKind == BRUSH_RASTER) DeferHardwareBrush(b, o.hardware.display);
  ReportLoadDone();
  return CreatedResult(state, 1, id);
}

// --- CopyBrush, FreeBrush ----------------------------------------------------

int CmdCopyBrush(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  const ObjectID source = IdArg(state, 1);
  ObjectID dest = NewIdArg(state, 2);
  HardwareRequest hardware;
  if (VmGetTop(state) >= 3 && VmType(state, 3) == VM_TTABLE) hardware = ReadHardwareRequest(state, 3);
  // The old brush under the target number is freed before the copy is made, so copying a brush
  // onto itself would destroy the source first.
  if (source == dest) return ERR_WRONGUSAGE;
  BrushNode* from = nullptr;
  if (int err = FindBrush(state, source, &from, FB_ACCEPT_HARDWARE)) return err;
  // The copy of a hardware brush is made in hardware too, so an explicit hardware = false cannot
  // be met. Leaving the key out is fine.
  if (from->hardware && hardware.given && !hardware.asked) return ERR_WRONGUSAGE;
  // A hardware brush's copy is one too, on the display asked for or on the
  // source's own.
  if (from->hardware) {
    hardware.asked = true;
    if (!hardware.display) hardware.display = from->displayId;
  }
  Display* hwDisplay = nullptr;
  if (int err = HardwareDisplay(hardware, &hwDisplay)) return err;
  if (from->hardware) {
    if (int err = CopyHardwareBrush(state, from, hwDisplay, &dest)) return err;
    return CreatedResult(state, 2, dest);
  }
  if (int err = FreeOldBrush(state, dest)) return err;
  BrushNode* copy = nullptr;
  // `from` is still valid here because the brush just freed had a different ID.
  if (int err = DuplicateBrush(state, from, &dest, &copy)) return err;
  if (int err = FinishHardware(state, copy, hwDisplay)) return err;
  return CreatedResult(state, 2, dest);
}

int CmdFreeBrush(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return FreeBrushByID(state, IdArg(state, 1), true);
}

// --- GrabDesktop ----------------------------------------------------------

int CmdGrabDesktop(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const Display* d = CurrentDisplay();
  int32_t mx = 0, my = 0, mw = 0, mh = 0;
  if (int err = GetDisplayMonitorGeometry(d, &mx, &my, &mw, &mh)) return err;
  int32_t x = mx, y = my, w = mw, h = mh;
  if (VmGetTop(state) >= 2 && VmType(state, 2) == VM_TTABLE) {
    x = GetTableFieldInt(state, 2, "x").value_or(x);
    y = GetTableFieldInt(state, 2, "y").value_or(y);
    w = GetTableFieldInt(state, 2, "width").value_or(w);
    h = GetTableFieldInt(state, 2, "height").value_or(h);
  }
  if (x < 0 || y < 0) return ERR_WRONGUSAGE;
  // The sum is taken in 64 bits, so a huge width cannot wrap round. On a monitor 1920 wide, x =
  // 1900 with width 100 is cut to 20. An x of 1920 or more leaves less than 1, which the next
  // check refuses.
  if (int64_t{x} + w > mw) w = mw - x;
  if (int64_t{y} + h > mh) h = mh - y;
  if (w < 1 || h < 1) return ERR_WRONGUSAGE;
  if (int err = FreeOldBrush(state, id)) return err;
  Bitmap* bitmap = nullptr;
  // Success without a bitmap is treated like a failure, so AddBrushFromPlanes gets a real bitmap.
  if (GrabScreenImage(d, x, y, w, h, &bitmap) != 0 || bitmap == nullptr) return ERR_MEM;
  if (int err = AddBrushFromPlanes(&id, bitmap, nullptr, nullptr, w, h, 0xFFFFFFFFu, nullptr)) return err;
  return CreatedResult(state, 1, id);
}

// --- ARGB tables ----------------------------------------------------------

int CmdRGBArrayToBrush(VmState* state) {
  CheckArgCount(state, 4, 6, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  VmCheckTable(state, 2);
  const int32_t width = VmCheckSignedInt(state, 3), height = VmCheckSignedInt(state, 4);
  const int top = VmGetTop(state);
  const uint32_t key = top >= 5 ? ColorArg(state, 5) : 0xFFFFFFFFu;
  const bool withAlpha = top >= 6 && ScriptTruth(state, 6);
  if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
  // The table is read whole before anything changes: a short table or a
  // stray value leaves the old brush where it was.
  const int64_t count = int64_t{width} * height;
  // The limits keep the count at 268435456 or less, so the table index fits an int and the buffer
  // size cannot overflow. The count itself is computed in 64 bits.
  if (width > 0x100000 || height > 0x100000 || count > (int64_t{1} << 28)) return ERR_BITMAP;
  MemPtr<uint32_t> pixels = MemAllocPtr<uint32_t>(static_cast<size_t>(count) * 4, 0);
  if (pixels == nullptr) return ERR_MEM;
  uint32_t* p = pixels.get();
  for (int64_t i = 0; i < count; ++i) {
    // The table counts from 0, row by row: the pixel at (x, y) is entry y * width + x.
    // BrushToRGBArray writes the same order.
    VmRawGetI(state, 2, static_cast<int>(i));
    const int type = VmType(state, -1);
    if (type != VM_TNUMBER) {
      // Takes the value just read off the stack again, as the normal path does after each pixel,
      // so the stack does not grow with the table.
      VmSetTop(state, -2);
      SetErrorDetail("table");
      return type == VM_TNIL ? ERR_MISSINGPARAMTR : ERR_NUMTABLEARG;
    }
    p[i] = ColourBits(VmToNumber(state, -1));
    VmSetTop(state, -2);
  }
  if (int err = FreeOldBrush(state, id)) return err;
  BrushTemplate t;
  // 0xFFFFFFFF means no key and has to become kNoKeyColor before the masking, which would
  // otherwise turn it into the valid colour 0xFFFFFF.
  if (int err = BitmapFromARGB(p, key == 0xFFFFFFFFu ? kNoKeyColor : key & 0xFFFFFF, width, height,
                               PixelPitch(width), 0, withAlpha ? 2 : 1, &t.bitmap, &t.mask, &t.alpha)) {
    return err;
  }
  if (int err = AddBrushFromPlanes(&id, t.bitmap, t.mask, t.alpha, width, height, key, nullptr)) return err;
  return CreatedResult(state, 1, id);
}

int CmdBrushToRGBArray(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  const bool withAlpha = VmGetTop(state) >= 2 && ScriptTruth(state, 2);
  BrushNode* b = nullptr;
  if (int err = FindBrush(state, IdArg(state, 1), &b, FB_ACCEPT_HARDWARE)) return err;
  uint32_t* words = withAlpha ? BitmapSetToARGB(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height)
                              : BitmapToARGB(b->bitmap, 0, 0, b->width, b->height);
  if (words == nullptr) return ERR_LOCKBMAP;
  const int64_t count = int64_t{b->width} * b->height;
  // The count is only a size hint, capped at 2^26 entries; the loop below still writes every
  // pixel.
  VmNewTableSized(state, static_cast<int>(std::min<int64_t>(count, 1 << 26)), 0);
  // Without the alpha request the top byte is cleared, so 0xFF102030 reaches the script as
  // 0x102030.
  const uint32_t keep = withAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
  for (int64_t i = 0; i < count; ++i) {
    VmPushNumber(state, static_cast<double>(words[i] & keep));
    VmRawSetI(state, -2, static_cast<int>(i));
  }
  MemFree(words);
  return 1;
}

// --- Shadow and border brushes ---------------------------------------------

namespace {

// Both commands make a bitmap filled with one colour and put the shape into the alpha plane.
// Everything new is built before the old target brush goes, so a failure up to that point leaves
// it in place.
int ShadowOrBorder(VmState* state, bool border) {
  CheckArgCount(state, 3, 5, 0, 0);
  ObjectID dest = NewIdArg(state, 1);
  const ObjectID source = IdArg(state, 2);
  const uint32_t color = ColorArg(state, 3);
  const int top = VmGetTop(state);
  const double radius = top >= 4 ? VmCheckNumber(state, 4) : 5.0;
  // The default sigma follows the radius: a radius of 6 gives 2. With neither argument it is 5 /
  // 3.
  const double sigma = top >= 5 ? VmCheckNumber(state, 5) : radius / 3.0;
  if (!IsAutomatic(dest) && dest == source) return ERR_WRONGUSAGE;
  // A radius wider than the shadow maker takes is refused like one below 1.
  if (!(radius >= 1.0) || radius > kMaxEffectRadius || !std::isfinite(sigma) || sigma < 0)
    return ERR_WRONGUSAGE;
  BrushNode* from = nullptr;
  if (int err = FindBrush(state, source, &from, FB_ACCEPT_HARDWARE)) return err;
  // The margin is a whole number of pixels, while the effect gets the full value: a radius of 4.7
  // adds 4 pixels on each side. A brush of 100 by 50 with radius 5 becomes 110 by 60.
  const int32_t r = static_cast<int32_t>(radius);
  const int64_t w = int64_t{from->width} + 2 * int64_t{r}, h = int64_t{from->height} + 2 * int64_t{r};
  if (w > 0x100000 || h > 0x100000) return ERR_BITMAP;
  Bitmap* bitmap = BitmapNew(static_cast<int32_t>(w), static_cast<int32_t>(h), 0, nullptr);
  if (bitmap == nullptr) return ERR_BITMAP;
  BitmapFillRect(bitmap, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h), color & 0xFFFFFF);
  Bitmap* alpha = nullptr;
  // A border round a brush with neither mask nor alpha is a plain filled rectangle and needs no
  // alpha plane. A shadow gets one in any case.
  if (!border || from->mask != nullptr || from->alpha != nullptr) {
    // The top byte of the colour counts as transparency, so it is turned round into opacity: 0x00
    // gives 255 and 0x80 gives 127.
    alpha = BitmapShadowBorder(from->alpha, from->mask, 0, 0, from->width, from->height,
                               255 - static_cast<int32_t>(color >> 24), border ? 1 : 0, radius >= 4.0 ? 1 : 0,
                               radius, sigma);
    if (alpha == nullptr) {
      BitmapFree(bitmap);
      return ERR_MEM;
    }
  }
  // The source may be the brush this number held: it goes only now.
  if (int err = FreeOldBrush(state, dest)) {
    FreeBrushPlanes(bitmap, nullptr, alpha);
    return err;
  }
  if (int err = AddBrushFromPlanes(&dest, bitmap, nullptr, alpha, static_cast<int32_t>(w),
                                   static_cast<int32_t>(h), 0xFFFFFFFFu, nullptr)) {
    return err;
  }
  return CreatedResult(state, 1, dest);
}

}  // namespace

int CmdCreateShadowBrush(VmState* state) { return ShadowOrBorder(state, false); }
int CmdCreateBorderBrush(VmState* state) { return ShadowOrBorder(state, true); }

// --- ConvertToBrush, GetBrushLink -------------------------------------------

namespace {

// A new brush `dest` of copies of the planes' rectangle at (x, y), made
// before the old brush of that number goes, so that a failed copy leaves it.
int BrushFromPlaneCopies(VmState* state, ObjectID* dest, const LibraryImage& from, int32_t x, int32_t y,
                         uint32_t transparentColor, BrushNode** out) {
  Bitmap *b = nullptr, *m = nullptr, *a = nullptr;
  if (int err = BitmapSetCopy(from.bitmap, from.mask, from.alpha, x, y, from.width, from.height, 0, 0, 0, &b,
                              &m, &a))
    return err;
  // The copies are not in any record yet, so they are freed here when the old brush cannot go.
  // After this AddBrushFromPlanes looks after them.
  if (int err = FreeOldBrush(state, *dest)) {
    FreeBrushPlanes(b, m, a);
    return err;
  }
  return AddBrushFromPlanes(dest, b, m, a, from.width, from.height, transparentColor, out);
}

// A brush taking new planes (they are freed when it cannot be made).
int BrushFromNewPlanes(VmState* state, ObjectID* dest, const LibraryImage& made, uint32_t transparentColor) {
  if (int err = FreeOldBrush(state, *dest)) {
    FreeBrushPlanes(made.bitmap, made.mask, made.alpha);
    return err;
  }
  return AddBrushFromPlanes(dest, made.bitmap, made.mask, made.alpha, made.width, made.height,
                            transparentColor, nullptr);
}

// Frame `frame` (from 1) of an anim: a copy of its planes.
int AnimFrameToBrush(VmState* state, ObjectID source, int32_t frame, ObjectID* dest) {
  ObjectHeader* anim = nullptr;
  const LibraryObjectFrames* frames = nullptr;
  if (int err = FindFramesObject(OBJ_ANIM, source, ERR_FINDANIM, &anim, &frames)) return err;
  int32_t count = 0, width = 0, height = 0;
  frames->size(anim, &count, &width, &height);
  // Scripts count frames from 1 and the anim interface from 0, hence frame - 1 below.
  if (frame < 1 || frame > count) return ERR_ANIMFRAME;
  LibraryImage image;
  bool owned = false;
  // The planes must be separate copies, since BrushFromNewPlanes either gives them to the new
  // record or frees them.
  if (int err = frames->image(anim, frame - 1, true, &image, &owned)) return err;
  return BrushFromNewPlanes(state, dest, image, frames->keyColor(anim));
}

// Frame `frame` (from 1) of a sprite, through the links of a linked one.
int SpriteFrameToBrush(VmState* state, ObjectID source, int32_t frame, ObjectID* dest) {
  SpriteNode* s = nullptr;
  if (int err = FindSprite(source, &s, 0)) return err;
  if (frame < 1 || frame > s->frameCount) return ERR_ANIMFRAME;
  LibraryImage i{nullptr, nullptr, nullptr, s->width, s->height};
  GetSpriteFrame(s, frame - 1, &i.bitmap, &i.mask, &i.alpha);
  if (i.bitmap == nullptr) return ERR_ANIMFRAME;
  // GetSpriteFrame hands out the sprite's own planes, so the brush has to be made from copies.
  return BrushFromPlaneCopies(state, dest, i, 0, 0, kNoKeyColor, nullptr);
}

// Another frame of an anim layer than the one it shows: drawn as the layer
// draws its own, under the layer's matrix and through its filters.
int OtherAnimLayerFrame(const LayerNode* layer, const LibraryObjectFrames* frames, ObjectHeader* anim,
                        int32_t index, LibraryImage* out) {
  LibraryImage image;
  bool owned = false;
  if (int err = frames->image(anim, index, true, &image, &owned)) return err;
  // The matrix comes before the filters. The transform writes new planes, so the old ones are
  // freed whether it worked or not, and `image` then takes the turned planes with their new size.
  if (!IsIdentityMatrix(layer->display.matrix)) {
    LibraryImage turned;
    const int err = TransformLibraryImage(image, layer->display.matrix, layer->display.smoothScale, &turned);
    FreeBrushPlanes(image.bitmap, image.mask, image.alpha);
    if (err != 0) return err;
    image = turned;
  }
  if (FiltersActive(layer->filters)) {
    if (int err = ApplyFilterChain(layer->filters, image.bitmap, image.mask, image.alpha, image.width,
                                   image.height, false)) {
      FreeBrushPlanes(image.bitmap, image.mask, image.alpha);
      return err;
    }
  }
  *out = image;
  return 0;
}

// A layer of the current picture (by position or name) as it is drawn:
// its object under its display options and filters, without border or
// shadow, and not scaled by the display's scaling engine. An anim layer gives frame `frame` (from 1) of what it steps
// through.
int LayerToBrush(VmState* state, int sourceIndex, int32_t frame, ObjectID* dest) {
  const Display* d = CurrentDisplay();
  if (d == nullptr || !d->layersOn) return ERR_NOLAYERS;
  BGPicNode* picture = CurrentLayerPicture();
  int32_t position = 0;
  if (int err = GetLayerArg(state, sourceIndex, picture, &position)) return err;
  LayerNode* layer = picture != nullptr ? GetLayerByIndex(picture, position) : nullptr;
  if (layer == nullptr) return ERR_LAYERRANGE;
  const LibraryObjectFrames* frames = ObjectFramesOf(OBJ_ANIM);
  if (layer->type == OBJ_ANIM && layer->object != nullptr && frames != nullptr) {
    int32_t shown = 0, count = 0, width = 0, height = 0;
    // Also sets `shown`, the frame the layer shows, counted from 0. If no anim comes back, the
    // count stays 0 and any frame number is refused below.
    ObjectHeader* anim = frames->ofRecord(layer->object, &shown);
    if (anim != nullptr) frames->size(anim, &count, &width, &height);
    if (frame < 1 || frame > count) return ERR_ANIMFRAME;
    // The frame on show takes the common path below, which uses the layer's present image. With
    // `shown` at 2, frame 3 goes there, and any other frame is drawn afresh.
    if (frame - 1 != shown) {
      LibraryImage made;
      if (int err = OtherAnimLayerFrame(layer, frames, anim, frame - 1, &made)) return err;
      return BrushFromNewPlanes(state, dest, made, kNoKeyColor);
    }
  }
  LayerImageSet set{};
  int32_t sx = 0, sy = 0, w = 0, h = 0;
  // The wanted part starts at (sx, sy) inside the returned planes. They are not this function's to
  // give away, so the brush is made from copies of that part.
  if (int err = GetLayerImage(state, layer, layer->images.transformed(), true, &set, &sx, &sy, &w, &h))
    return err;
  if (set.bitmap == nullptr || w < 1 || h < 1) return ERR_LAYERRANGE;
  return BrushFromPlaneCopies(state, dest, LibraryImage{set.bitmap, set.mask, set.alpha, w, h}, sx, sy,
                              kNoKeyColor, nullptr);
}

// Serves two commands with different argument orders, so the source and target positions on the
// stack are passed in. Each case makes the brush under `dest`, a local copy into which an
// automatic ID is written back, and the shared end pushes the result.
int ObjectToBrush(VmState* state, int32_t type, int sourceIndex, ObjectID dest, int destIndex,
                  int32_t frame) {
  int err = 0;
  switch (type) {
    case OBJ_BRUSH: {
      const ObjectID source = IdArg(state, sourceIndex);
      if (source == dest) return ERR_WRONGUSAGE;
      BrushNode* from = nullptr;
      // Without FB_ACCEPT_HARDWARE a hardware brush is refused here, unlike in CopyBrush. This and
      // the ID check above come before FreeOldBrush, so neither error costs the old brush.
      if ((err = FindBrush(state, source, &from, 0)) != 0) return err;
      if ((err = FreeOldBrush(state, dest)) != 0) return err;
      if ((err = DuplicateBrush(state, from, &dest, nullptr)) != 0) return err;
      break;
    }
    case OBJ_BGPIC: {
      BGPicNode* from = nullptr;
      if ((err = FindBGPic(IdArg(state, sourceIndex), &from, FBG_NO_LOAD)) != 0) return err;
      const BGPicImages& c = from->current;
      BrushNode* b = nullptr;
      if ((err = BrushFromPlaneCopies(state, &dest,
                                      LibraryImage{c.bitmap, c.mask, c.alpha, from->width, from->height}, 0,
                                      0, from->transparentColor, &b)) != 0)
        return err;
      // Set afterwards because AddBrushFromPlanes has no parameter for the loader. `b` is valid,
      // as an error has already returned.
      b->loaderId = from->loaderId;
      break;
    }
    case OBJ_TEXTOBJECT: {
      LibraryObject from;
      if ((err = FindLibraryObject(state, OBJ_TEXTOBJECT, IdArg(state, sourceIndex), ERR_FINDTEXTOBJECT,
                                   &from)) != 0)
        return err;
      if ((err = BrushFromPlaneCopies(state, &dest, from.image, 0, 0, kNoKeyColor, nullptr)) != 0) return err;
      break;
    }
    case OBJ_ANIM: err = AnimFrameToBrush(state, IdArg(state, sourceIndex), frame, &dest); break;
    case OBJ_SPRITE: err = SpriteFrameToBrush(state, IdArg(state, sourceIndex), frame, &dest); break;
    // The stack position is passed on instead of an ID, since a layer is found by position or
    // name.
    case OBJ_LAYER: err = LayerToBrush(state, sourceIndex, frame, &dest); break;
    default: return ERR_WRONGUSAGE;
  }
  if (err != 0) return err;
  return CreatedResult(state, destIndex, dest);
}

}  // namespace

int CmdConvertToBrush(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  const int32_t type = VmCheckSignedInt(state, 1);
  ObjectID dest = NewIdArg(state, 3);
  const int32_t frame = VmGetTop(state) >= 4 ? VmCheckSignedInt(state, 4) : 1;
  // Vector paths are rendered and not copied, so they have their own maker, which gets the stack
  // positions of source and target.
  if (type == OBJ_VECTORPATH) return ConvertPathsToBrush(state, 2, dest, 3);
  return ObjectToBrush(state, type, 2, dest, 3, frame);
}

int CmdGetBrushLink(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  ObjectID dest = NewIdArg(state, 1);
  const int32_t type = VmCheckSignedInt(state, 2);
  const int32_t frame = VmGetTop(state) >= 4 ? VmCheckSignedInt(state, 4) : 1;
  if (type == OBJ_VECTORPATH) return ERR_WRONGUSAGE;
  // The result is an independent brush from the same code as ConvertToBrush. The differences are
  // the argument order and that vector paths are refused.
  return ObjectToBrush(state, type, 3, dest, 1, frame);
}

// --- SaveBrush ------------------------------------------------------------

int CmdSaveBrush(VmState* state) {
  CheckArgCount(state, 2, 5, 0, 0);
  const ObjectID id = IdArg(state, 1);
  // Held as a string of its own, because the request keeps only a pointer to the text until the
  // save at the end.
  const std::string fileName = VmCheckString(state, 2, nullptr);
  const int top = VmGetTop(state);
  const uint32_t third = top >= 3 ? ColorArg(state, 3) : 0;
  SaveBitmapRequest save;
  save.format = top >= 4 ? VmCheckSignedInt(state, 4) : IMGFMT_BMP;
  if (int err = ReadSaveOptions(state, 5, &save.options)) return err;
  BrushNode* b = nullptr;
  if (int err = FindBrush(state, id, &b, FB_ACCEPT_HARDWARE)) return err;
  save.bitmap = b->bitmap;
  save.mask = b->mask;
  save.alpha = b->alpha;
  save.width = b->width;
  save.height = b->height;
  save.fileName = fileName.c_str();
  // A hardware brush keeps its transparency in the adapter's picture.
  save.keepAlpha =
      b->mask != nullptr || b->alpha != nullptr || (b->hardware != 0 && b->hardwareChannels != 0);
  // A GIF keeps one colour transparent: the third argument names the
  // colour that stands for the brush's transparent pixels there.
  if (save.keepAlpha) save.transparentColour = third & 0xFFFFFF;
  return SaveBitmapAsImage(save);
}

// The empty pair marks the end. OpenBrushLibrary joins this table with three others into
// g_brushCommands, which has 96 entries in all, so new rows count against that size.
const VmCommandEntry kBrushCreateCommands[] = {
    {"CreateBrush", CmdCreateBrush},
    {"LoadBrush", CmdLoadBrush},
    {"CopyBrush", CmdCopyBrush},
    {"FreeBrush", CmdFreeBrush},
    {"GrabDesktop", CmdGrabDesktop},
    {"RGBArrayToBrush", CmdRGBArrayToBrush},
    {"BrushToRGBArray", CmdBrushToRGBArray},
    {"CreateShadowBrush", CmdCreateShadowBrush},
    {"CreateBorderBrush", CmdCreateBorderBrush},
    {"ConvertToBrush", CmdConvertToBrush},
    {"GetBrushLink", CmdGetBrushLink},
    {"SaveBrush", CmdSaveBrush},
    {nullptr, nullptr},
};

}  // namespace qz
