// The "bgpic" library's command handlers, command table and descriptor.
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/core/command_args.h"
#include "graphics/core/geometry.h"
#include "graphics/core/object_attributes.h"
#include "graphics/core/object_display.h"
#include "graphics/core/picture_load.h"
#include "graphics/bgpic/scene_services.h"
#include "graphics/core/select_commands.h"
#include "plugins/plugins.h"
#include "raster/bitmap.h"
#include "raster/transform.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"
#include "runtime/vfs_reports.h"

namespace qz {

namespace {

// Cleans up a copied image set that no record has taken over. Each plane has its own free
// function, and a picture may lack a mask or an alpha plane, so null entries are skipped.
void FreeSet(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha) {
  if (bitmap != nullptr) BitmapFree(bitmap);
  if (mask != nullptr) MaskFree(mask);
  if (alpha != nullptr) AlphaFree(alpha);
}

// Makes a picture of one colour, 0 when the fourth argument is left out. The size is checked
// before the old holder of the id is freed, so a call with width 0 leaves an existing picture as
// it was.
int CmdCreateBGPic(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const int32_t width = VmCheckSignedInt(state, 2), height = VmCheckSignedInt(state, 3);
  const uint32_t color = VmGetTop(state) >= 4 ? static_cast<uint32_t>(VmCheckSignedInt(state, 4)) : 0;
  if (width <= 0 || height <= 0) return ERR_WRONGUSAGE;
  // An id chosen by the script may already be taken. FreeBGPicByID reports success when there is
  // nothing to free, so an error here means the old picture exists but can't go now, for example
  // because it is locked.
  if (!IsAutomatic(id)) {
    if (int err = FreeBGPicByID(state, id, 0)) return err;
  }
  if (int err = CreateBlankBGPic(&id, width, height, color, nullptr)) return err;
  return CreatedResult(state, 1, id);
}

int CmdFreeBGPic(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return FreeBGPicByID(state, IdArg(state, 1), 0);
}

// Reads the options first, then frees the old picture, loads the file and hands everything loaded
// to a new record. Once AddBGPicNode has succeeded the record owns the bitmaps, the palette and
// the loader handle, so FreeLoadedPicture belongs only on the failure path before that.
int CmdLoadBGPic(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const char* name = GetFileNameArg(state, 2, 0, nullptr);
  PictureLoadOptions options;
  const int top = VmGetTop(state);
  if (top == 3) {
    if (int err = ReadPictureLoadArg(state, 3, &options)) return err;
  } else if (top == 4) {
    // The third argument and the palette table both count.
    if (int err = ReadPictureLoadArg(state, 3, &options)) return err;
    if (int err = ReadPaletteArg(state, 4, &options)) return err;
  }
  if (!IsAutomatic(id)) {
    if (int err = FreeBGPicByID(state, id, 0)) return err;
  }
  PrintFileMessage("Loading background picture %s", name, 1);
  // Set after the option arguments are read, so it holds whatever they contain. The loader is
  // needed later by ScaleBGPic, which renders from it.
  options.keepVectorLoader = true;
  LoadedPicture picture;
  if (int err = LoadPictureFile(state, name, options, &picture)) {
    ReportLoadFailed();
    return err;
  }
  BGPicNode* p = nullptr;
  if (int err = AddBGPicNode(&id, BGPicImages{picture.bitmap, picture.mask, picture.alpha}, picture.width,
                             picture.height, &p)) {
    FreeLoadedPicture(&picture);
    return err;
  }
  // AddBGPicNode has just set kNoTransparentColor, so the colour from the options must be stored
  // after it.
  p->transparentColor = options.transparentColor;
  p->palette = picture.palette;
  p->paletteCount = picture.paletteCount;
  p->fill.kind = options.fillStyle;
  p->fill.color = options.fillColor;
  p->fill.gradient = options.gradient;
  p->fill.textureBrush = options.textureBrush;
  p->fill.textureX = options.textureX;
  p->fill.textureY = options.textureY;
  p->loaderId = picture.loaderId;
  // A vector picture stays with its loader, which renders it again at
  // other sizes.
  if (picture.loader != nullptr) {
    // The record takes over the handle and gives it back when it is freed. ScaleBGPic and
    // BGPicToBrush both test fromLoader.
    p->loader = picture.loader;
    p->fromLoader = 1;
  }
  ReportLoadDone();
  return CreatedResult(state, 1, id);
}

// Copies the pixels at their present size, together with the palette and the fill settings. A
// picture loaded at 640x480 and scaled to 320x240 gives a copy whose loaded size is 320x240, so
// scaling the copy up again starts from the smaller pixels.
int CmdCopyBGPic(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID source = IdArg(state, 1);
  ObjectID dest = NewIdArg(state, 2);
  // With equal ids the source would be freed below, before its pixels are copied.
  if (source == dest) return ERR_WRONGUSAGE;
  BGPicNode* from = nullptr;
  if (int err = FindBGPic(source, &from, FBG_NO_LOAD)) return err;
  if (!IsAutomatic(dest)) {
    if (int err = FreeBGPicByID(state, dest, 0)) return err;
  }
  Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
  if (int err = BitmapSetCopy(from->current.bitmap, from->current.mask, from->current.alpha, 0, 0,
                              from->width, from->height, 0, 0, 0, &bitmap, &mask, &alpha)) {
    return err;
  }
  // Each record frees its own palette, so the copy needs a separate block. All 256 entries are
  // allocated and copied, whatever paletteCount says.
  uint32_t* palette = nullptr;
  if (from->palette != nullptr) {
    palette = static_cast<uint32_t*>(MemAlloc(256 * sizeof(uint32_t), false));
    if (palette == nullptr) {
      FreeSet(bitmap, mask, alpha);
      return ERR_MEM;
    }
    std::memcpy(palette, from->palette, 256 * sizeof(uint32_t));
  }
  BGPicNode* p = nullptr;
  if (int err = AddBGPicNode(&dest, BGPicImages{bitmap, mask, alpha}, from->width, from->height, &p)) {
    FreeSet(bitmap, mask, alpha);
    MemFree(palette);
    return err;
  }
  // The loader handle is not carried over: each record releases the handle it holds, and two
  // records with the same one would release it twice. The copy is therefore scaled from its
  // pixels.
  p->transparentColor = from->transparentColor;
  p->palette = palette;
  p->paletteCount = from->paletteCount;
  p->fill = from->fill;
  p->loaderWord = from->loaderWord;
  p->loaderId = from->loaderId;
  return CreatedResult(state, 2, dest);
}

// Copies the current images into a template and makes a brush from it. The picture itself stays
// unchanged, and the new brush owns the copied planes once AddBrushNode succeeds.
int CmdBGPicToBrush(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  BGPicNode* from = nullptr;
  if (int err = FindBGPic(IdArg(state, 1), &from, FBG_NO_LOAD)) return err;
  // A loader picture is accepted only at its loaded size: one loaded at 100x100 and scaled to
  // 200x100 is refused. The test comes before the old brush is freed, so a refusal costs the
  // script nothing.
  if (from->fromLoader && (from->width != from->loadedWidth || from->height != from->loadedHeight))
    return ERR_TFVBGPICBRUSH;
  ObjectID id = NewIdArg(state, 2);
  if (!IsAutomatic(id)) {
    if (int err = FreeBrushByID(state, id, false)) return err;
  }
  BrushTemplate t;
  if (int err = BitmapSetCopy(from->current.bitmap, from->current.mask, from->current.alpha, 0, 0,
                              from->width, from->height, 0, 0, 0, &t.bitmap, &t.mask, &t.alpha)) {
    return err;
  }
  t.width = t.rowLength = from->width;
  t.height = from->height;
  t.keyColor = from->transparentColor;
  t.loaderId = from->loaderId;
  if (int err = AddBrushNode(&id, t, nullptr)) {
    FreeSet(t.bitmap, t.mask, t.alpha);
    return err;
  }
  return CreatedResult(state, 2, id);
}

// The reverse of BGPicToBrush: the brush's planes are copied into a new picture, and its key
// colour becomes the picture's transparent colour. A transformed vector brush is refused before
// the old picture with the target id is freed.
int CmdBrushToBGPic(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  BrushNode* from = nullptr;
  if (int err = FindBrush(state, IdArg(state, 1), &from, 0)) return err;
  if (from->vectorKind == BRUSH_VECTOR && from->transformedVector) return ERR_TFVBRUSHBGPIC;
  ObjectID id = NewIdArg(state, 2);
  if (!IsAutomatic(id)) {
    if (int err = FreeBGPicByID(state, id, 0)) return err;
  }
  Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
  if (int err = BitmapSetCopy(from->bitmap, from->mask, from->alpha, 0, 0, from->width, from->height, 0, 0, 0,
                              &bitmap, &mask, &alpha)) {
    return err;
  }
  BGPicNode* p = nullptr;
  if (int err = AddBGPicNode(&id, BGPicImages{bitmap, mask, alpha}, from->width, from->height, &p)) {
    FreeSet(bitmap, mask, alpha);
    return err;
  }
  p->transparentColor = from->keyColor;
  p->loaderId = from->loaderId;
  return CreatedResult(state, 2, id);
}

int CmdDisplayBGPic(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  BGPicNode* p = nullptr;
  if (int err = FindBGPic(IdArg(state, 1), &p, 0)) return err;
  // These values go on to ShowDisplayPicture for each coordinate the script leaves out. With a
  // table holding only x = 10, x becomes 10 and y stays 99999. A second argument that is no table
  // is ignored.
  int32_t x = 99999, y = 99999;
  if (VmGetTop(state) == 2 && VmType(state, 2) == VM_TTABLE) {
    x = GetTableFieldInt(state, 2, "x").value_or(x);
    y = GetTableFieldInt(state, 2, "y").value_or(y);
  }
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  return ShowDisplayPicture(state, d, p, x, y);
}

// Collects the source rectangle and the target position in a request for DisplayObject. Only the
// rectangle is required; an omitted x or y is passed on as -1.
int CmdDisplayBGPicPart(VmState* state) {
  CheckArgCount(state, 5, 8, 0, 0);
  DisplayRequest r;
  r.srcX = VmCheckSignedInt(state, 2);
  r.srcY = VmCheckSignedInt(state, 3);
  r.width = VmCheckSignedInt(state, 4);
  r.height = VmCheckSignedInt(state, 5);
  const int top = VmGetTop(state);
  r.x = top >= 6 ? VmCheckSignedInt(state, 6) : -1;
  r.y = top >= 7 ? VmCheckSignedInt(state, 7) : -1;
  if (top >= 8) {
    // The eighth argument has two forms: a table, whose "layers" field is read here and whose
    // stack index is passed on in optionArg, or a plain number that sets withLayers directly.
    if (VmType(state, 8) == VM_TTABLE) {
      r.withLayers = GetTableFieldFlag(state, 8, "layers").value_or(false);
      r.optionArg = 8;
    } else {
      r.withLayers = VmCheckSignedInt(state, 8);
    }
  }
  return DisplayObject(state, OBJ_BGPICPART, IdArg(state, 1), r);
}

// Gives the picture a new size, from its loader if it has one and otherwise from its loaded
// pixels. All checks and the making of the new images come before ReplaceBGPicImages, so a failure
// leaves the picture as it was.
int CmdScaleBGPic(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  BGPicNode* p = nullptr;
  if (int err = FindBGPic(IdArg(state, 1), &p, FBG_REFUSE_LOCKED)) return err;
  int isFraction = 0;
  // The present size is passed as the reference for percentages, not the size at loading.
  const double w = GetNumberOrPercent(state, 2, p->width, true, &isFraction);
  const double h = GetNumberOrPercent(state, 3, p->height, true, &isFraction);
  const int smooth = VmGetTop(state) >= 4 ? ScriptTruth(state, 4) : 0;
  // Replacing the images frees the shown and current bitmaps, which a display showing the picture
  // or drawing into it still uses.
  if (p->shownBy > 0) return ERR_SCALEBGPIC;
  const Display* d = CurrentDisplay();
  if (d != nullptr && d->outputObject == &p->head) return ERR_MODIFYABGPIC;
  // A size with no 32-bit integer (1e308, infinity, NaN) can never be made,
  // as ScaleBrush refuses it.
  const std::optional<int32_t> wi = NumberToInt32(w), hi = NumberToInt32(h);
  if (!wi || !hi) return ERR_BITMAP;
  int32_t width = *wi, height = *hi;
  // May change both values, so the test for an unchanged size has to come after it.
  if (int err = ScaleKeepAspect(p->width, p->height, &width, &height)) return err;
  if (width == p->width && height == p->height) return 0;
  Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
  if (p->fromLoader && p->loader != nullptr) {
    // Rendered again at the new size, not its pixels scaled.
    if (p->loadedWidth <= 0 || p->loadedHeight <= 0) return ERR_BITMAP;
    // The factors relate to the loaded size, not to the present one. A picture loaded at 200x100
    // and scaled to 300x50 gets 1.5 and 0.5, whatever size it had in between.
    const double m[4] = {double(width) / p->loadedWidth, 0, 0, double(height) / p->loadedHeight};
    if (int err = TransformLoaderImageToBitmaps(p->loader, m, width, height, &bitmap, &alpha)) return err;
    ReplaceBGPicImages(p, BGPicImages{bitmap, nullptr, alpha}, width, height);
    return 0;
  }
  // Starts from the loaded set each time, so scaling down and up again does not add up losses.
  // From 640x480 to 64x48 and back to 640x480, the last step reads the 640x480 pixels.
  if (int err =
          BitmapSetScale(p->loaded.bitmap, p->loaded.mask, p->loaded.alpha, 0, 0, nullptr, p->loadedWidth,
                         p->loadedHeight, width, height, smooth, 0, &bitmap, &mask, &alpha)) {
    return err;
  }
  // The old shown and current sets go where they are not the loaded set.
  ReplaceBGPicImages(p, BGPicImages{bitmap, mask, alpha}, width, height);
  return 0;
}

// The null row marks the end, since JoinCommandTables gets the tables without their lengths. It
// must stay last.
const VmCommandEntry kBGPicCommands[] = {
    {"DisplayBGPic", CmdDisplayBGPic},
    {"DisplayBGPicPart", CmdDisplayBGPicPart},
    {"ScaleBGPic", CmdScaleBGPic},
    {"BrushToBGPic", CmdBrushToBGPic},
    {"BGPicToBrush", CmdBGPicToBrush},
    {"CreateBGPic", CmdCreateBGPic},
    {"FreeBGPic", CmdFreeBGPic},
    {"LoadBGPic", CmdLoadBGPic},
    {"CopyBGPic", CmdCopyBGPic},
    // Output redirection.
    {"SelectBGPic", CmdSelectBGPic},
    {"EndSelect", CmdEndSelect},
    {nullptr, nullptr},
};

// The library's table with the gradient and textured pictures joined on,
// put together when it opens.
VmCommandEntry g_bgpicCommands[32];

// Pictures whose free waits for their last user are gone for scripts.
ObjectHeader* FindLiveBGPic(ObjectID id) {
  BGPicNode* picture = nullptr;
  // The cast relies on the header being the first member of BGPicNode.
  return FindBGPic(id, &picture, 0) == 0 ? reinterpret_cast<ObjectHeader*>(picture) : nullptr;
}
constexpr ObjectKind kBGPicKind{.type = OBJ_BGPIC,
                                .name = "BGPIC",
                                .notFound = ERR_FINDBGPIC,
                                .listHead = BGPicListHead,
                                .find = FindLiveBGPic};
const ObjectKind* const kBGPicObjectKinds[] = {&kBGPicKind};
int OpenBGPicLibrary(VmState*) {
  // Fills the array the descriptor points to, so the command rows are there only after the library
  // has opened. The 11 commands above and the 3 gradient and texture ones take 14 of the 32 rows,
  // plus one for the end mark; the array must grow if the tables outgrow it.
  JoinCommandTables({kBGPicCommands, kGradientBGPicCommands}, g_bgpicCommands, std::size(g_bgpicCommands));
  InstallPictureAttributes();
  return 0;
}
void FreeBGPicLibrary(VmState* state) {
  FreeAllBGPics(state);
  RemovePictureAttributes();
}
const LibraryFreeFunction kBGPicFree[] = {FreeBGPicLibrary};

}  // namespace

// The commands pointer refers to an array that OpenBGPicLibrary fills, so open has to run before
// the commands are read.
const LibraryModule kBGPicLibrary = {
    .name = LibraryName::kBGPic,
    .open = OpenBGPicLibrary,
    .freeAll = kBGPicFree,
    .commands = g_bgpicCommands,
    .constants = nullptr,
    .kinds = kBGPicObjectKinds,
    .eventSources = {},
    .services = kBGPicServices,
};

}  // namespace qz
