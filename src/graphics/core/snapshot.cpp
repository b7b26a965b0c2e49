/*
 * Captures the desktop, the display's window or its picture as a bitmap and writes bitmaps to
 * image files. CmdSaveSnapshot reads the save options, gets the bitmap from SnapshotBitmap and
 * hands it to SaveBitmapAsImage, which folds colour, mask and alpha into one ARGB array for the
 * image writer. Some captures are new bitmaps and some belong to the display, so an `owned` flag
 * travels with the bitmap and decides whether the command frees it.
 */
#include "graphics/core/snapshot.h"

#include <cstdlib>

#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_list.h"
#include "display/graphics.h"
#include "engine/vm.h"
#include "graphics/bgpic.h"
#include "graphics/layers/compositor.h"
#include "pictures/pictures.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

int ReadSaveOptions(VmState* state, int index, SaveOptions* options) {
  // Only a call with exactly `index` arguments has its options here; in any other case the
  // defaults stay and 0 is returned.
  if (VmGetTop(state) != index) return 0;
  const int type = VmType(state, index);
  if (type == VM_TNUMBER) {
    options->quality = VmCheckSignedInt(state, index);
  } else if (type == VM_TTABLE) {
    if (auto v = GetTableFieldInt(state, index, "quality")) options->quality = *v;
    if (auto v = GetTableFieldInt(state, index, "colors")) options->colours = *v;
    if (auto v = GetTableFieldFlag(state, index, "dither")) options->dither = *v;
  } else if (type != VM_TNIL) {
    return ERR_WRONGUSAGE;
  }
  // The check runs on the final values whichever way they came, so a quality of 101 fails both as
  // a number and as a table field.
  if (options->quality < 0 || options->quality > 100 || options->colours < 1 || options->colours > 256)
    return ERR_WRONGUSAGE;
  return 0;
}

int SaveBitmapAsImage(const SaveBitmapRequest& r) {
  if (r.bitmap == nullptr || r.width <= 0 || r.height <= 0) return ERR_WRONGUSAGE;
  // The array holds just the requested rectangle, so everything below indexes it from 0 without x
  // and y. It must live until WriteImageFile returns, because the request only borrows the
  // pointer.
  MemPtr<uint32_t[]> pixels(BitmapSetToARGB(r.bitmap, r.mask, r.alpha, r.x, r.y, r.width, r.height));
  if (!pixels) return ERR_MEM;
  if (r.format == IMGFMT_GIF && r.transparentColour >= 0 && (r.mask != nullptr || r.alpha != nullptr)) {
    const uint32_t stand = static_cast<uint32_t>(r.transparentColour) & 0xFFFFFF;
    // An alpha of 127 is replaced by the key colour and 128 stays. The count is 64-bit because a
    // product such as 65536 x 65536 does not fit in 32 bits.
    for (int64_t i = 0, n = int64_t{r.width} * r.height; i < n; ++i)
      if ((pixels[i] >> 24) < 128) pixels[i] = stand;
  }
  ImageWriteRequest write;
  write.format = r.format;
  write.pixels = pixels.get();
  write.width = r.width;
  write.height = r.height;
  write.fileName = r.fileName;
  write.transparentColour = r.transparentColour;
  write.alpha = r.keepAlpha;
  write.quality = r.options.quality;
  write.colours = r.options.colours;
  write.dither = r.options.dither;
  return WriteImageFile(write);
}

namespace {

// The picture as the display shows it: its layers and shown sprites
// composed over it, in a bitmap of its own (the display's composition
// bitmap stays what the window shows).
int ComposePicture(VmState* state, Display* d, BGPicNode* picture, Bitmap** bitmap, bool* owned) {
  // Tested before the new bitmap is made, so this return has nothing to free.
  if (picture->current.bitmap == nullptr) return ERR_WRONGUSAGE;
  Bitmap* made = BitmapNew(picture->width, picture->height, 0, nullptr);
  if (made == nullptr) return ERR_BITMAP;
  // Without layers the display draws into the picture itself, so the
  // picture is the background; with layers it is what the display keeps
  // of it.
  Redraw(state, d, picture, made, 0, 0, picture->width, picture->height,
         d->layersOn ? 0u : uint32_t{RDF_NO_SAVED});
  *bitmap = made;
  *owned = true;
  return 0;
}

}  // namespace

int SnapshotBitmap(VmState* state, Display* d, int32_t mode, Bitmap** bitmap, int32_t* width, int32_t* height,
                   bool* owned) {
  *bitmap = nullptr;
  *owned = false;
  if (mode < SNAP_WINDOW || mode > SNAP_DESKTOP) return ERR_WRONGUSAGE;
  // The desktop is handled before the null test on the display, since this mode does not need an
  // open one.
  if (mode == SNAP_DESKTOP) {
    int32_t x = 0, y = 0;
    if (int err = GetDisplayMonitorGeometry(d, &x, &y, width, height)) return err;
    *owned = true;
    return GrabScreenImage(d, x, y, *width, *height, bitmap);
  }
  if (d == nullptr) return mode == SNAP_WINDOW ? ERR_CLOSEDDISPLAY : ERR_WRONGUSAGE;
  if (mode == SNAP_WINDOW) {
    if (d->state != DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
    // Scaling counts only when both sides are set. A 640 x 480 display scaled to 1280 x 960 with
    // border totals of 8 and 30 is grabbed as 1288 x 990.
    const bool scaled = d->scaleWidth > 0 && d->scaleHeight > 0;
    *width = (scaled ? d->scaleWidth : d->width) + d->borderWidth;
    *height = (scaled ? d->scaleHeight : d->height) + d->borderHeight;
    *owned = true;
    // The display's position is that of its inner area, so the left and top borders are taken off
    // to reach the window's corner: x 100 with a left border of 4 starts at 96.
    return GrabScreenImage(d, d->x - d->borderLeft, d->y - d->borderTop, *width, *height, bitmap);
  }
  // The picture as drawn: while double buffering the back buffer holds
  // what the next Flip shows.
  BGPicNode* picture = d->bgpic;
  if (picture == nullptr) return ERR_WRONGUSAGE;
  *width = picture->width;
  *height = picture->height;
  // `owned` stays false here: the back buffer belongs to the display and the caller must not free
  // it.
  if (d->doubleBuffer != 0 && d->backBuffers[0] != nullptr) {
    *bitmap = d->backBuffers[0];
    return 0;
  }
  return ComposePicture(state, d, picture, bitmap, owned);
}

int CmdSaveSnapshot(VmState* state) {
  CheckArgCount(state, 1, 4, 0, 0);
  const char* fileName = VmCheckString(state, 1, nullptr);
  const int top = VmGetTop(state);
  const int32_t mode = top >= 2 ? VmCheckSignedInt(state, 2) : SNAP_WINDOW;
  const int32_t format = top >= 3 ? VmCheckSignedInt(state, 3) : IMGFMT_BMP;
  SaveBitmapRequest request;
  // Options are read before the capture, so a wrong quality fails without a bitmap having been
  // made.
  if (int err = ReadSaveOptions(state, 4, &request.options)) return err;
  bool owned = false;
  if (int err = SnapshotBitmap(state, CurrentDisplay(), mode, &request.bitmap, &request.width,
                               &request.height, &owned))
    return err;
  request.format = format;
  request.fileName = fileName;
  const int err = SaveBitmapAsImage(request);
  // The bitmap is freed whether or not the write succeeded, but only when it was made for this
  // call.
  if (owned) BitmapFree(request.bitmap);
  return err;
}

}  // namespace qz
