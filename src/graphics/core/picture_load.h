// Reading a picture file into a bitmap set for the picture objects: the
// load options of a table argument (transparent colour, alpha, a fill
// behind the picture, a size, the loader choice) and the palette table.
#pragma once

#include <cstdint>
#include <string>

#include "base/object_id.h"
#include "scene/gradient_options.h"

namespace qz {

struct Bitmap;
struct ImageOpenResult;
struct LoaderHandle;
struct VmState;

struct PictureLoadOptions {
  uint32_t transparentColor = 0xFFFFFFFFu;  // none
  bool loadAlpha = false;
  bool loadTransparency = false;
  int32_t fillStyle = 0;  // 0 none, 1 colour, 2 gradient, 3 texture
  uint32_t fillColor = 0;
  GradientDesc gradient;
  ObjectID textureBrush{};
  int32_t textureX = 0, textureY = 0;
  int32_t scaleWidth = 0, scaleHeight = 0;  // 0: as loaded; negative: percent
  bool smooth = false;
  std::string loader, adapter;
  bool hasPalette = false;
  int32_t pens[257];  // the palette, ended by -1
  int32_t paletteCount = 0;
  // Keep the loader's handle of a picture the loader keeps to render again
  // at other sizes (a vector picture, without a fill behind it).
  bool keepVectorLoader = false;
};

// The third argument of a picture loader: a number is the transparent
// colour, a table holds the load keys. 0 or ERR_WRONGUSAGE,
// ERR_MASKNALPHA or the gradient keys' errors.
int ReadPictureLoadArg(VmState* state, int index, PictureLoadOptions* options);
// A palette table: up to 256 colours from index 0, ended early by -1.
int ReadPaletteArg(VmState* state, int index, PictureLoadOptions* options);

// Opens a picture file through the loaders the names admit, at the asked
// size, with the alpha and transparency requests: what the picture and
// brush loaders share. `pens` (ended by -1, or null) go to the built-in
// loader, `callerFlags` to the plug-ins. 0 or the loaders' error.
struct PictureOpenSpec {
  const std::string* loader = nullptr;
  const std::string* adapter = nullptr;
  int32_t scaleWidth = 0, scaleHeight = 0;  // 0: as loaded; negative: percent
  bool loadAlpha = false, loadTransparency = false;
  int32_t* pens = nullptr;
  intptr_t callerFlags = 0;
  bool smooth = false;  // interpolate when the loader scales
};
int OpenPictureThroughLoaders(const char* fileName, const PictureOpenSpec& spec, ImageOpenResult* opened);

// What stays transparent of a picture opened with `loadTransparency`: the
// file's key colour, or, for a GIF's transparent index, the alpha bytes of
// its pixels (no key then). `fileKey` is the opener's transparent colour.
// Without the request, or when the file names none, the caller's own key
// colour `asked` (0xFFFFFFFF: none).
struct PictureTransparency {
  uint32_t key = 0xFFFFFFFFu;
  bool alphaFromPixels = false;
};
PictureTransparency LoadedTransparency(uint32_t asked, bool loadTransparency, int64_t fileKey);

// The planes of a rectangle of an opened image: the colour bitmap, a mask
// from `key` (0xFFFFFFFF: none) and with alpha mode 2 the alpha plane.
// With `mayTake`, the whole of an image the built-in loader decoded and
// only this handle holds becomes the bitmap's own pixels without a copy
// where the layout allows; the handle then keeps no pixels. 0 or the
// bitmaps' error.
struct ImageRegion {
  LoaderHandle* handle = nullptr;
  int32_t imageWidth = 0, imageHeight = 0, rowLength = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
};
struct ImagePlanes {
  Bitmap* bitmap = nullptr;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
};
int BuildImagePlanes(const ImageRegion& region, uint32_t key, int32_t alphaMode, bool mayTake,
                     ImagePlanes* out);

struct LoadedPicture {
  Bitmap* bitmap = nullptr;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  int32_t width = 0, height = 0;
  uint32_t* palette = nullptr;  // 256 words (MemAlloc) with a palette
  int32_t paletteCount = 0;
  const void* loaderId = nullptr;  // the loader that read the file
  // With keepVectorLoader, the handle of a vector picture (one reference,
  // the caller's; FreeLoadedPicture releases it), else null.
  LoaderHandle* loader = nullptr;
};

// Opens the file through the loader choice and builds its bitmap set:
// with a fill (a colour, a gradient or the texture brush tiled from its
// offsets) the picture is drawn over it (no mask or alpha remain). 0 or the
// loader's, the texture brush's or the bitmaps' error; nothing stays made
// on failure.
int LoadPictureFile(VmState* state, const char* fileName, const PictureLoadOptions& options,
                    LoadedPicture* out);
void FreeLoadedPicture(LoadedPicture* picture);

}  // namespace qz
