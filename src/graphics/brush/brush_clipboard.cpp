// Images on the clipboard as brushes: SetClipboard hands over a brush's
// pixels, GetClipboard makes a brush of the image it finds there. The
// system library's clipboard commands reach brushes only through the
// service the brush library's descriptor provides.
#include <cstdint>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "graphics/bgpic/scene_services.h"
#include "graphics/core/output.h"
#include "pictures/pictures.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/arg_readers.h"
#include "runtime/chunk_names.h"
#include "runtime/library_services.h"

namespace qz {

namespace {

int ReadBrushForClipboard(ObjectID id, std::vector<uint32_t>* argb, int* width, int* height,
                          bool* withAlpha) {
  BrushNode* b = nullptr;
  if (int err = FindBrush(nullptr, id, &b, FB_ACCEPT_HARDWARE)) return err;
  if (b->bitmap == nullptr) return ERR_LOCKBMAP;
  *withAlpha = b->mask != nullptr || b->alpha != nullptr;
  uint32_t* words = *withAlpha ? BitmapSetToARGB(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height)
                               : BitmapToARGB(b->bitmap, 0, 0, b->width, b->height);
  if (words == nullptr) return ERR_LOCKBMAP;
  const size_t count = static_cast<size_t>(b->width) * static_cast<size_t>(b->height);
  argb->assign(words, words + count);
  MemFree(words);
  *width = b->width;
  *height = b->height;
  return 0;
}

// The PNG bytes decoded by the player's own picture readers; the new
// brush has an alpha plane when the picture carries one.
int MakeBrushFromClipboard(VmState* state, const unsigned char* png, size_t size) {
  if (size == 0 || size > 0x7FFFFFFF) return ERR_LOADPICTURE2;
  MemoryFileName name;
  MakeMemoryFileName(&name, png, static_cast<uint32_t>(size));
  ImageLoadRequest request;
  request.fileName = name.name;
  DecodedImage* image = nullptr;
  ImageLoadResult info;
  if (int err = LoadImageAny(request, &image, &info)) return err;
  MemPtr<uint32_t> pixels(TakeDecodedImagePixels(image));
  FreeDecodedImage(image);
  if (pixels == nullptr) return ERR_LOADPICTURE2;
  const auto w = static_cast<int32_t>(info.width), h = static_cast<int32_t>(info.height);
  Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
  if (int err = BitmapFromARGB(pixels.get(), kNoKeyColor, w, h, PixelPitch(w), 0, info.alpha ? 2 : 1, &bitmap,
                               &mask, &alpha))
    return err;
  ObjectID id{0, nullptr};
  if (int err = AddBrushFromPlanes(&id, bitmap, mask, alpha, w, h, kNoKeyColor, nullptr)) return err;
  PushObjectID(state, id);
  return 0;
}

}  // namespace

const ClipboardBrushService kClipboardBrushService = {ReadBrushForClipboard, MakeBrushFromClipboard};
// The display's ATTRALPHAINTENSITY reads the brush library's setting.
const AlphaIntensityService kAlphaIntensityService = {AlphaIntensitySetting};
const LibraryService kBrushServices[3] = {{ServiceName::kClipboardBrushes, &kClipboardBrushService},
                                          {ServiceName::kHardwareBrushes, &kHardwareBrushService},
                                          {ServiceName::kAlphaIntensity, &kAlphaIntensityService}};

}  // namespace qz
