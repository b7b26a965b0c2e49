/*
 * Turns script arguments into load options and a picture file into a bitmap with an optional mask
 * or alpha plane, palette and kept loader handle. The two Read functions fill PictureLoadOptions,
 * and the palette reader checks against the transparency and alpha options, so these must be read
 * first. LoadPictureFile then opens the file through the loaders, settles which transparency
 * applies, builds the planes and, if asked, draws them over a fill. Failures come back as error
 * codes, except for a bad palette entry, which raises a script error.
 */
#include "graphics/core/picture_load.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "engine/vm.h"
#include "graphics/brush.h"
#include "pictures/pictures.h"
#include "plugins/plugins.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// A size key: a number, or a percentage of the loaded size (negative).
int32_t ReadSize(VmState* state, int table, const char* key) {
  const auto v = GetTableFieldIntOrPercent(state, table, key, true);
  // A missing key gives 0, so no size is requested on that axis.
  return v.value_or(0);
}

}  // namespace

// Accepts a plain number as the transparent colour, nil for no change to the options, or a table
// of keys; other types are refused. On an error the options may already be partly filled.
int ReadPictureLoadArg(VmState* state, int index, PictureLoadOptions* o) {
  const int type = VmType(state, index);
  if (type == VM_TNUMBER) {
    o->transparentColor = static_cast<uint32_t>(VmCheckSignedInt(state, index));
    return 0;
  }
  if (type != VM_TTABLE) return type == VM_TNIL ? 0 : ERR_WRONGUSAGE;
  bool hasColor = false;
  if (const auto v = GetTableFieldInt(state, index, "transparency")) {
    o->transparentColor = static_cast<uint32_t>(*v);
    // An explicit -1 means no colour, so it does not clash with loadalpha or loadtransparency
    // below.
    hasColor = o->transparentColor != 0xFFFFFFFFu;
  }
  o->loadAlpha = GetTableFieldFlag(state, index, "loadalpha").value_or(false);
  o->loadTransparency = GetTableFieldFlag(state, index, "loadtransparency").value_or(false);
  o->fillStyle = GetTableFieldInt(state, index, "fillstyle").value_or(0);
  // 0 is no fill, 1 a plain colour, 2 a gradient and 3 a brush texture; the keys of a style are
  // read only when that style is chosen.
  if (o->fillStyle < 0 || o->fillStyle > 3) return ERR_WRONGUSAGE;
  if (o->fillStyle == 1)
    o->fillColor = static_cast<uint32_t>(GetTableFieldInt(state, index, "fillcolor").value_or(0));
  if (o->fillStyle == 2) {
    if (int err = ReadGradientOptions(state, index, &o->gradient, true, nullptr)) return err;
  }
  if (o->fillStyle == 3) {
    // Only the ID is kept here; the brush is looked up in MakeFillBitmap, so an unknown one fails
    // at load time.
    o->textureBrush = GetTableFieldID(state, index, "texturebrush").value_or(ObjectID{});
    o->textureX = GetTableFieldInt(state, index, "texturex").value_or(0);
    o->textureY = GetTableFieldInt(state, index, "texturey").value_or(0);
  }
  o->scaleWidth = ReadSize(state, index, "scalewidth");
  o->scaleHeight = ReadSize(state, index, "scaleheight");
  o->smooth = GetTableFieldFlag(state, index, "smoothscale").value_or(false);
  for (auto [key, field] : {std::pair{"loader", &o->loader}, std::pair{"adapter", &o->adapter}}) {
    if (const auto v = GetTableFieldString(state, index, key)) {
      if (v->size() > 255) return ERR_NAMETOOLONG;
      *field = *v;
    }
  }
  if (o->loadAlpha && o->loadTransparency) return ERR_WRONGUSAGE;
  if (o->loadTransparency && hasColor) return ERR_WRONGUSAGE;
  if (o->loadAlpha && hasColor) return ERR_MASKNALPHA;
  return 0;
}

// Reads colours from index 0 up to a -1 entry, or 256 of them. With 0xFF0000, 0x00FF00, -1 the
// count becomes 2 and pens[2] is -1. A shorter table without the -1 reaches a nil entry and raises
// the error.
int ReadPaletteArg(VmState* state, int index, PictureLoadOptions* o) {
  VmCheckTable(state, index);
  o->hasPalette = true;
  o->paletteCount = 0;
  for (int i = 0; i < 256; ++i) {
    VmPushNumber(state, i);
    VmGetTable(state, index);
    if (VmType(state, -1) != VM_TNUMBER) {
      SetErrorDetail("palette");
      VmRaiseError(state, ERR_NUMTABLEARG);
    }
    const int32_t colour = ScriptInt32(VmToNumber(state, -1));
    VmSetTop(state, -2);
    // Must be tested before the masking below, which would turn -1 into 0xFFFFFF, a valid white.
    if (colour == -1) break;
    o->pens[o->paletteCount++] = colour & 0xFFFFFF;
  }
  // With 256 colours the terminator lands in pens[256], so the array needs 257 entries.
  o->pens[o->paletteCount] = -1;
  if (o->loadAlpha && o->transparentColor != 0xFFFFFFFFu) return ERR_MASKNALPHA;
  return 0;
}

int OpenPictureThroughLoaders(const char* fileName, const PictureOpenSpec& spec, ImageOpenResult* opened) {
  ImageLoadRequest builtin;
  builtin.fileName = fileName;
  // An empty name is passed as null. The pointers refer to the strings of the spec, which must
  // stay alive during the call.
  builtin.loaderList = spec.loader == nullptr || spec.loader->empty() ? nullptr : spec.loader->c_str();
  builtin.adapter = spec.adapter == nullptr || spec.adapter->empty() ? nullptr : spec.adapter->c_str();
  builtin.pens = spec.pens;
  // The file's own transparency: a key colour from an ILBM that names one,
  // the alpha bytes of a GIF's transparent index.
  if (spec.loadTransparency) builtin.maskMode = 2;
  ImageOpenRequest request;
  request.fileName = fileName;
  request.loaderList = builtin.loaderList;
  request.builtin = &builtin;
  request.width = spec.scaleWidth;
  request.height = spec.scaleHeight;
  request.alphaMode = spec.loadAlpha ? IMAGEALPHA_REQUIRED : IMAGEALPHA_OFF;
  request.transparency = spec.loadTransparency;
  request.callerFlags = spec.callerFlags;
  request.smooth = spec.smooth;
  return OpenImageThroughLoader(request, opened);
}

// The asked key stands unless the file's transparency was wanted and the file has some. Asked
// 0xFFFFFFFF with file key 0x00FF00 gives 0x00FF00; an alpha mask instead clears the key and has
// the alpha taken from the pixels.
PictureTransparency LoadedTransparency(uint32_t asked, bool loadTransparency, int64_t fileKey) {
  PictureTransparency t;
  t.key = asked;
  if (!loadTransparency || fileKey == kKeyNone) return t;
  if (fileKey == kKeyAlphaMask) {
    t.key = 0xFFFFFFFFu;
    t.alphaFromPixels = true;
  } else {
    t.key = static_cast<uint32_t>(fileKey);
  }
  return t;
}

int BuildImagePlanes(const ImageRegion& r, uint32_t key, int32_t alphaMode, bool mayTake, ImagePlanes* out) {
  *out = ImagePlanes{};
  const uint32_t k = key == 0xFFFFFFFFu ? kNoKeyColor : key & 0xFFFFFF;
  const bool whole = r.x == 0 && r.y == 0 && r.width == r.imageWidth && r.height == r.imageHeight;
  // The loader's buffer can be taken over only when the region is the entire image with no gap
  // between rows, since no row length is passed on. If the handle gives up no buffer, the pixels
  // are read from it below.
  if (mayTake && whole && r.rowLength == r.width) {
    if (uint32_t* own = TakeLoaderHandlePixels(r.handle))
      return BitmapFromOwnedARGB(own, k, r.width, r.height, alphaMode, &out->bitmap, &out->mask, &out->alpha);
  }
  const uint32_t* pixels = LoaderHandleSource(r.handle);
  if (pixels == nullptr) return ERR_BITMAP;
  // The start is y rows plus x pixels: x 5, y 2 and a row length of 100 start at pixel 205. The
  // cast widens the product where pointers are 64 bits.
  return BitmapFromARGB(pixels + static_cast<intptr_t>(r.y) * r.rowLength + r.x, k, r.width, r.height,
                        PixelPitch(r.rowLength), 0, alphaMode, &out->bitmap, &out->mask, &out->alpha);
}

namespace {

// The background a picture with a fill style is drawn over.
int MakeFillBitmap(VmState* state, const PictureLoadOptions& o, int32_t w, int32_t h, Bitmap** out) {
  *out = nullptr;
  if (o.fillStyle == 2) return MakeGradientBitmap(o.gradient, w, h, out);
  BrushNode* texture = nullptr;
  if (o.fillStyle == 3) {
    // Looked up before the bitmap is allocated, so a failure here leaves nothing to free.
    if (int err = FindBrush(state, o.textureBrush, &texture, 0)) return err;
  }
  Bitmap* filled = BitmapNew(w, h, 0, nullptr);
  if (filled == nullptr) return ERR_BITMAP;
  if (texture != nullptr) {
    BlitBitmapTiled(texture->bitmap, filled, 0, 0, w, h, o.textureX, o.textureY);
  } else {
    BitmapFillRect(filled, 0, 0, w, h, o.fillColor & 0xFFFFFF);
  }
  *out = filled;
  return 0;
}

}  // namespace

// Resets `out` without freeing what it held, so a picture still in it must be released first. On
// an error `out` is left empty.
int LoadPictureFile(VmState* state, const char* fileName, const PictureLoadOptions& o, LoadedPicture* out) {
  *out = LoadedPicture{};
  // Room for 256 colours and the -1 terminator; declared at this level so that it outlives the
  // open call that reads it through the spec.
  int32_t pens[257];
  PictureOpenSpec spec;
  spec.loader = &o.loader;
  spec.adapter = &o.adapter;
  spec.scaleWidth = o.scaleWidth;
  spec.smooth = o.smooth;
  spec.scaleHeight = o.scaleHeight;
  spec.loadAlpha = o.loadAlpha;
  spec.loadTransparency = o.loadTransparency;
  if (o.hasPalette) {
    std::memcpy(pens, o.pens, sizeof pens);
    spec.pens = pens;
  }
  ImageOpenResult opened;
  if (int err = OpenPictureThroughLoaders(fileName, spec, &opened)) return err;
  const PictureTransparency transparency =
      LoadedTransparency(o.transparentColor, o.loadTransparency, opened.transparentColour);
  const int32_t w = opened.width, h = opened.height;
  const void* loaderId = opened.loaderId;
  ImageRegion region;
  region.handle = opened.handle;
  region.imageWidth = region.width = w;
  region.imageHeight = region.height = h;
  region.rowLength = opened.rowLength;
  ImagePlanes planes;
  // The condition covers both alpha sources: 2 when either applies, otherwise 1. Pixels are not
  // taken from a vector image, whose handle may be kept below.
  int err = BuildImagePlanes(region, transparency.key, o.loadAlpha || transparency.alphaFromPixels ? 2 : 1,
                             !opened.vector, &planes);
  out->bitmap = planes.bitmap;
  out->mask = planes.mask;
  out->alpha = planes.alpha;
  // A vector picture drawn over a fill could not be rendered again alone.
  if (o.keepVectorLoader && opened.vector && o.fillStyle == 0)
    out->loader = opened.handle;
  else
    ReleaseLoaderHandle(opened.handle);
  // Checked only after the planes and any kept loader are in `out`, so that one call releases them
  // all.
  if (err != 0) {
    FreeLoadedPicture(out);
    return err;
  }
  out->width = w;
  out->height = h;
  if (o.fillStyle != 0) {
    // The picture drawn over its fill: nothing transparent remains.
    Bitmap* filled = nullptr;
    if (int fillErr = MakeFillBitmap(state, o, w, h, &filled)) {
      FreeLoadedPicture(out);
      return fillErr;
    }
    // An alpha plane takes precedence over a mask; with neither, the picture covers the fill
    // completely.
    if (out->alpha != nullptr) {
      BlitBitmapAlpha(out->bitmap, 0, 0, filled, 0, 0, w, h, out->alpha);
    } else if (out->mask != nullptr) {
      BlitMasked(out->bitmap, 0, 0, filled, 0, 0, w, h, out->mask);
    } else {
      BlitBitmap(out->bitmap, 0, 0, filled, 0, 0, w, h);
    }
    // This also resets the size, which is why it is set again below. The palette and loader id are
    // stored after this step, as they would be lost here.
    FreeLoadedPicture(out);
    out->bitmap = filled;
    out->width = w;
    out->height = h;
  }
  if (o.hasPalette) {
    // The block has 256 entries whatever the count; only the first paletteCount are copied.
    out->palette = static_cast<uint32_t*>(MemAlloc(256 * sizeof(uint32_t), true));
    if (out->palette == nullptr) {
      FreeLoadedPicture(out);
      return ERR_MEM;
    }
    for (int i = 0; i < o.paletteCount; ++i) out->palette[i] = static_cast<uint32_t>(o.pens[i]);
    out->paletteCount = o.paletteCount;
  }
  out->loaderId = loaderId;
  return 0;
}

// Releases what the picture owns and empties it, so a second call finds no planes or loader. Code
// that takes over a member must null it here first, or it is freed too.
void FreeLoadedPicture(LoadedPicture* p) {
  if (p->bitmap != nullptr) BitmapFree(p->bitmap);
  if (p->mask != nullptr) MaskFree(p->mask);
  if (p->alpha != nullptr) AlphaFree(p->alpha);
  MemFree(p->palette);
  if (p->loader != nullptr) ReleaseLoaderHandle(p->loader);
  *p = LoadedPicture{};
}

}  // namespace qz
