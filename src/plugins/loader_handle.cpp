/*
 * Opens pictures through image plug-ins or the built-in decoders and keeps each in a
 * reference-counted LoaderHandle that remembers how its source has to be freed.
 * OpenImageThroughLoader asks the plug-ins first, then the built-in decoders if the loader list
 * names them, brings the pixels to the requested size and checks the alpha and transparency
 * demands. Handles can also wrap caller-supplied functions or a plain pixel buffer, and the
 * transform functions redraw a held image through whichever functions it came with. Retain and
 * release calls must balance, because the last release frees the source and the pixel buffers. The
 * name of a linked file being opened by an old svgimage plug-in is shared through PluginHostLib
 * during the load.
 */
#include "plugins/loader_handle.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "pictures/pictures.h"
#include "plugins/plugin_state.h"
#include "plugins/plugins.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "raster/transform.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qz {

namespace {

// A new handle starts with one reference, owned by the caller. FreeHandle tests the other fields
// even on a half-built handle, so they must start as zero and null.
LoaderHandle* AllocHandle() {
  auto* h = static_cast<LoaderHandle*>(MemAlloc(sizeof(LoaderHandle), 1));
  if (h != nullptr) h->references = 1;
  return h;
}

// Undoes whatever the handle was built with. The source goes back to the plug-in that made it, to
// the decoder, or to the supplied free function, in that order of tests. A handle with a render
// function leaves its source alone, and so does one whose plug-in or functions cannot be called.
void FreeHandle(LoaderHandle* h) {
  if (h->source != nullptr) {
    if (h->owner != nullptr) {
      if (h->render == nullptr && PluginCallable(h->owner) && h->owner->FreeImage != nullptr)
        h->owner->FreeImage(h->source);
    } else if (!h->custom) {
      FreeDecodedImage(static_cast<DecodedImage*>(h->source));
    } else if (h->render == nullptr && !h->stubCalls && h->freeSource != nullptr) {
      h->freeSource(h->source);
    }
  }
  // Pixels normally belong to the source and went with it above; a separate free is right only for
  // a buffer the handle allocated itself. The scaled copy is the handle's own.
  if (h->ownsPixels) MemFree(h->pixels);
  MemFree(h->scaled);
  MemFree(h);
}

// The size a request asks for: negative is a percentage of the loaded size
// (the integer part), 0 the loaded size.
std::int64_t RequestedExtent(std::int32_t wanted, std::int64_t loaded) {
  if (wanted == 0) return loaded;
  if (wanted > 0) return wanted;
  // Widening to 64 bits before negating keeps the most negative 32-bit value from overflowing. For
  // example, -50 with a loaded width of 641 gives 0.5 * 641 = 320.5, cut to 320. A small
  // percentage can come out as 0, which the caller has to reject.
  return static_cast<std::int64_t>(static_cast<double>(-static_cast<std::int64_t>(wanted)) / 100.0 *
                                   static_cast<double>(loaded));
}

// Nearest-neighbour scaling of whole 0xAARRGGBB words, alpha included, with
// 16.16 steps.
void ScaleNearest(const std::uint32_t* src, std::int64_t srcWidth, std::int64_t srcHeight,
                  std::int64_t srcRow, std::uint32_t* dst, std::int64_t dstWidth, std::int64_t dstHeight) {
  // The target size must be positive, since it is the divisor. Going from 3 pixels to 2 gives a
  // step of 196608 / 2 = 98304, that is 1.5, so the targets 0 and 1 read the source pixels 0 and
  // 1.
  const std::uint64_t stepX =
      (static_cast<std::uint64_t>(srcWidth) << 16) / static_cast<std::uint64_t>(dstWidth);
  const std::uint64_t stepY =
      (static_cast<std::uint64_t>(srcHeight) << 16) / static_cast<std::uint64_t>(dstHeight);
  for (std::int64_t y = 0; y < dstHeight; ++y) {
    // The step is a fraction with 16 low bits; the shift drops them, and the limit keeps the index
    // inside the source. The source advances by srcRow, which may exceed its width, while target
    // rows are packed without a gap.
    const std::int64_t sy =
        std::min<std::int64_t>(static_cast<std::int64_t>((y * stepY) >> 16), srcHeight - 1);
    const std::uint32_t* row = src + sy * srcRow;
    std::uint32_t* out = dst + y * dstWidth;
    for (std::int64_t x = 0; x < dstWidth; ++x)
      out[x] = row[std::min<std::int64_t>(static_cast<std::int64_t>((x * stepX) >> 16), srcWidth - 1)];
  }
}

// Interpolated scaling of 0xAARRGGBB words: the colour and the top byte are
// each blended between the four nearest source pixels, with the arithmetic
// the bitmap scaler uses for a picture and its alpha plane, so a picture
// scaled while loading equals one loaded whole and scaled afterwards.
// 0, ERR_MEM, or the scale tables' refusal of a size.
int ScaleSmooth(const std::uint32_t* src, std::int64_t srcWidth, std::int64_t srcHeight, std::int64_t srcRow,
                std::uint32_t* dst, std::int64_t dstWidth, std::int64_t dstHeight) {
  const auto sw = static_cast<std::int32_t>(srcWidth), sh = static_cast<std::int32_t>(srcHeight);
  const auto dw = static_cast<std::int32_t>(dstWidth), dh = static_cast<std::int32_t>(dstHeight);
  const std::size_t srcCount = static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh);
  const std::size_t dstCount = static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh);
  // The scaler takes alpha as a separate byte plane, so the top bytes are split off here and
  // merged back afterwards. Both planes are packed, one byte per pixel.
  MemPtr<std::uint8_t[]> srcAlphaBlock = MemAllocPtr<std::uint8_t[]>(srcCount, 0);
  MemPtr<std::uint8_t[]> dstAlphaBlock = MemAllocPtr<std::uint8_t[]>(dstCount, 0);
  std::uint8_t* srcAlpha = srcAlphaBlock.get();
  std::uint8_t* dstAlpha = dstAlphaBlock.get();
  ScaleTables tables;
  // One code covers both allocation failures and a refused size, so every outcome reaches the
  // ScaleTablesFree call at the end.
  int code = srcAlpha == nullptr || dstAlpha == nullptr ? ERR_MEM : ScaleTablesReserve(dw, dh, &tables);
  if (code == 0) {
    for (std::int32_t y = 0; y < sh; ++y) {
      const std::uint32_t* row = src + static_cast<std::int64_t>(y) * srcRow;
      std::uint8_t* a = srcAlpha + static_cast<std::size_t>(y) * static_cast<std::size_t>(sw);
      for (std::int32_t x = 0; x < sw; ++x) a[x] = static_cast<std::uint8_t>(row[x] >> 24);
    }
    ScaleRequest r{};
    r.srcPixels = src;
    r.dstPixels = dst;
    r.srcAlpha = srcAlpha;
    r.dstAlpha = dstAlpha;
    r.srcWidth = sw;
    r.srcHeight = sh;
    r.dstWidth = dw;
    r.dstHeight = dh;
    // The source pitch comes from srcRow and not from the width, because a plug-in's rows may be
    // longer than the picture. The other three buffers are packed.
    r.srcPitch = PixelPitch(static_cast<std::int32_t>(srcRow));
    r.dstPitch = PixelPitch(dw);
    r.srcAlphaPitch = BytePitch(sw);
    r.dstAlphaPitch = BytePitch(dw);
    r.smooth = 1;
    r.format = PIXFMT_BGRA32;
    r.bytesPerPixel = 4;
    r.tables = &tables;
    ScalePixelBuffer(r);
    // Whatever the colour pass left in the top byte is replaced by the alpha scaled on its own: a
    // colour of 0x102030 with alpha 0x80 becomes 0x80102030.
    for (std::size_t i = 0; i < dstCount; ++i)
      dst[i] = (dst[i] & 0x00FFFFFFu) | (static_cast<std::uint32_t>(dstAlpha[i]) << 24);
  }
  ScaleTablesFree(&tables);
  return code;
}

// Records the file name as the error detail and hands the code back, so that a failure can be
// reported and returned in one expression.
int FailWithName(int code, const char* name) {
  SetErrorDetail(name);
  return code;
}

// The state of an open that may still fail. There is no destructor, so once the handle exists each
// error return has to go through Fail, which drops the alpha object made so far and the handle's
// reference; the release then frees the source and any scaled pixels.
struct Opening {
  LoaderHandle* handle;
  Bitmap* alpha = nullptr;
  int Fail(int code) {
    if (alpha != nullptr) AlphaFree(alpha);
    ReleaseLoaderHandle(handle);
    return code;
  }
};

// The first releases of the "svgimage" plug-in cannot open files linked
// into the applet by their names; they take ":::chunk<offset>:<size>*<file
// part>/<extension>" instead and open whatever the host is loading.
bool IsOldSvgImagePlugin(const QzPluginInfo* info) {
  return info->moduleName != nullptr && std::strcmp(info->moduleName, "svgimage") == 0 &&
         info->version == 1 && (info->revision == 0 || info->revision == 1);
}

// The rewritten name of a linked file for such a plug-in; false for any
// other name (it is passed unchanged).
bool OldSvgImageName(const char* fileName, char* buffer, std::size_t size) {
  // Ordinary files and string chunks are refused, and the plug-in then gets the name unchanged.
  if (fileName == nullptr || !IsChunkName(fileName)) return false;
  std::uint64_t offset = 0, bytes = 0;
  bool stringChunk = false;
  ChunkNameParts parts;
  parts.offset = &offset;
  parts.size = &bytes;
  parts.isStringChunk = &stringChunk;
  if (!ParseChunkName(fileName, parts) || stringChunk) return false;
  const char* part = GetFilePartOfName(fileName);
  const char* dot = std::strrchr(part, '.');
  // With offset 1200, size 340 and the file part logo.svg the result is
  // ":::chunk1200:340*logo.svg/svg". Without a dot the extension is left empty.
  const int n = std::snprintf(buffer, size, ":::chunk%u:%u*%s/%s", static_cast<unsigned>(offset),
                              static_cast<unsigned>(bytes), part, dot != nullptr ? dot + 1 : "");
  // snprintf returns the length the full text needs, so a name that was cut short counts as a
  // failure and is not used.
  return n > 0 && static_cast<std::size_t>(n) < size;
}

// Step 2 of the open: the first admitted image plug-in that returns an image
// holds it. Answers whether one did.
bool OpenThroughPlugins(const ImageOpenRequest& request, LoaderHandle* h, QzImageRequest* record,
                        bool* alphaMode, std::int64_t* wantWidth, std::int64_t* wantHeight) {
  for (QzPluginInfo* info : AdmittedLoaders(request.loaderList, QZ_PLUGINCAPS_IMAGE)) {
    if (!PluginCallable(info) || info->LoadImage == nullptr || info->GetImage == nullptr) continue;
    *record = QzImageRequest{};
    // The record is cleared for each plug-in, so nothing a refusing plug-in wrote into it reaches
    // the next one.
    record->flags = request.transparency ? QZ_IMAGEREQ_TRANSPARENCY : 0;
    record->wantWidth = request.width;
    record->wantHeight = request.height;
    record->callerFlags = request.callerFlags;
    char rewritten[1400];
    const bool oldSvg =
        IsOldSvgImagePlugin(info) && OldSvgImageName(request.fileName, rewritten, sizeof rewritten);
    if (oldSvg) {
      // Set before LoadImage because the plug-in may ask for the file while that call runs;
      // SvgImageLoadingFile answers from these two fields. The copy takes the full size of
      // svgImageName, so the local buffer must be at least that large.
      PluginHostLib().svgImageFile = request.fileName;
      std::memcpy(PluginHostLib().svgImageName, rewritten, sizeof PluginHostLib().svgImageName);
    }
    void* image = info->LoadImage(oldSvg ? rewritten : request.fileName, record);
    if (image == nullptr) {
      PluginHostLib().svgImageFile = nullptr;
      continue;
    }
    // Only the plug-in that returned the image owns it: a plug-in that
    // refused must never be asked to free an image it did not make.
    h->owner = info;
    h->source = image;
    // Must run before GetImage, which gets the same record and may change its sizes. With a size
    // tag, the tag words keep the plug-in's tag values and a size the caller left at 0 becomes the
    // reported size; otherwise the tag is the reported size itself.
    if (record->vector == 1) {
      if (record->flags & QZ_IMAGEREQ_SIZETAG) {
        h->tag[0] = record->tagWidth;
        h->tag[1] = record->tagHeight;
        if (*wantWidth == 0) *wantWidth = record->width;
        if (*wantHeight == 0) *wantHeight = record->height;
      } else {
        h->tag[0] = record->width;
        h->tag[1] = record->height;
      }
    }
    if (record->loadAlpha) *alphaMode = true;
    // GetImage may overwrite the vector field, so the answer given by LoadImage is saved and put
    // back.
    const bool vector = record->vector == 1;
    h->pixels = info->GetImage(image, record);
    PluginHostLib().svgImageFile = nullptr;
    record->vector = vector ? 1 : 0;
    h->width = record->width;
    h->height = record->height;
    // A row length of zero or less means packed rows, so the width stands in for it.
    h->rowLength = record->rowLength > 0 ? record->rowLength : record->width;
    // Returned even when GetImage gave no pixels: the plug-in has accepted the file, so no other
    // loader is tried and the caller reports the failure.
    return true;
  }
  return false;
}

}  // namespace

// Translates the rewritten chunk name back to the name the host is opening. It answers only while
// such a load is under way and for exactly that rewritten name, otherwise null. The result is the
// opener's own string and is not to be kept after the load.
const char* SvgImageLoadingFile(const char* name) {
  if (PluginHostLib().svgImageFile == nullptr || name == nullptr ||
      std::strcmp(name, PluginHostLib().svgImageName) != 0)
    return nullptr;
  return PluginHostLib().svgImageFile;
}

// Wraps a source served by the given functions. On success the source belongs to the handle; when
// null is returned, freeSource has not been called and the source is still the caller's. With a
// render function or stubCalls set, freeSource is not called at release either.
LoaderHandle* NewLoaderHandle(void* source, LoaderGetImageFunction getImage, LoaderFreeFunction freeSource,
                              LoaderTransformFunction transform, LoaderRenderFunction render,
                              bool stubCalls) {
  LoaderHandle* h = AllocHandle();
  if (h == nullptr) return nullptr;
  h->source = source;
  h->custom = true;
  h->getImage = getImage;
  h->freeSource = freeSource;
  h->transform = transform;
  h->render = render;
  h->stubCalls = stubCalls;
  return h;
}

// Makes a handle around its own packed buffer of 4 bytes per pixel. The size is checked before the
// multiplication, and the smart pointer gives the bare record back if the pixel allocation fails.
LoaderHandle* NewPixelLoaderHandle(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0 || !ImageSizeAcceptable(width, height)) return nullptr;
  MemPtr<LoaderHandle> h(AllocHandle());
  if (h == nullptr) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  h->pixels = static_cast<std::uint32_t*>(MemAlloc(bytes, 0));
  if (h->pixels == nullptr) return nullptr;
  h->ownsPixels = true;
  h->width = width;
  h->height = height;
  h->rowLength = width;
  return h.release();
}

void RetainLoaderHandle(LoaderHandle* handle) {
  if (handle != nullptr) ++handle->references;
}

// The handle must not be used after the call unless the caller holds another reference.
void ReleaseLoaderHandle(LoaderHandle* handle) {
  if (handle != nullptr && --handle->references <= 0) FreeHandle(handle);
}

// Only the sign of delta counts: 3 adds one reference, just as 1 does, and 0 changes nothing.
void AdjustLoaderHandle(void* handle, int delta) {
  auto* h = static_cast<LoaderHandle*>(handle);
  if (delta > 0)
    RetainLoaderHandle(h);
  else if (delta < 0)
    ReleaseLoaderHandle(h);
}

// Hands over the decoder's pixel buffer without a copy, or returns null. This needs a built-in
// decoded image with a single reference, packed rows and no scaled copy, so that nobody else
// relies on the buffer and it is the picture as opened.
std::uint32_t* TakeLoaderHandlePixels(LoaderHandle* handle) {
  LoaderHandle* h = handle;
  if (h == nullptr || h->references != 1 || h->owner != nullptr || h->custom || h->ownsPixels ||
      h->scaled != nullptr || h->source == nullptr || h->rowLength != h->width)
    return nullptr;
  auto* image = static_cast<DecodedImage*>(h->source);
  if (GetDecodedImagePixels(image) != h->pixels) return nullptr;
  std::uint32_t* pixels = TakeDecodedImagePixels(image);
  // Cleared because the buffer now belongs to the caller. The decoded image itself stays with the
  // handle and is freed with it.
  h->pixels = nullptr;
  return pixels;
}

// Prefers the scaled copy. Its rows are packed to scaledWidth, whereas the loaded pixels use
// rowLength, so a reader must take the row length that goes with the buffer returned.
const std::uint32_t* LoaderHandleSource(const LoaderHandle* handle) {
  return handle->scaled != nullptr ? handle->scaled : handle->pixels;
}

bool IsPixelLoaderHandle(const LoaderHandle* handle) { return handle->ownsPixels; }

void GetLoaderHandleTag(const LoaderHandle* handle, std::intptr_t* first, std::intptr_t* second) {
  *first = handle->tag[0];
  *second = handle->tag[1];
}

void SetLoaderHandleTag(LoaderHandle* handle, std::intptr_t first, std::intptr_t second) {
  handle->tag[0] = first;
  handle->tag[1] = second;
}

namespace {

// TransformLoaderImage, also telling whether the image has alpha. A render
// function draws coverage, so its images always do.
int TransformHeldImage(LoaderHandle* handle, const double matrix[4], std::int32_t width, std::int32_t height,
                       std::uint32_t** pixels, std::int32_t* rowLength, bool* hasAlpha) {
  *hasAlpha = true;
  // A render function does the whole job in one call; the other sources need a transform followed
  // by a fetch of the new pixels.
  if (handle->render != nullptr)
    return handle->render(handle->source, matrix, width, height, pixels, rowLength);
  LoaderGetImageFunction getImage = nullptr;
  LoaderTransformFunction transform = nullptr;
  bool stub = false;
  if (handle->owner != nullptr) {
    getImage = handle->owner->GetImage;
    transform = handle->owner->TransformImage;
    stub = !PluginCallable(handle->owner);
  } else if (handle->custom) {
    getImage = handle->getImage;
    transform = handle->transform;
    stub = handle->stubCalls;
  } else {
    // Images from the built-in decoders have no transform function, so they are refused here.
    return ERR_TFIMAGE;
  }
  QzImageTransform record{
      {matrix[0], matrix[1], matrix[2], matrix[3]}, static_cast<double>(width), static_cast<double>(height)};
  // A stub call answers 0: a refusal.
  if (stub || transform == nullptr || getImage == nullptr ||
      transform(handle->source, &record, width, height) == 0)
    return ERR_TFIMAGE;
  // The transform changes the held image, and the second call then fetches the result. The order
  // matters, as does the fresh record, which supplies the new row length and alpha flag. The
  // pixels are not copied.
  QzImageRequest image{};
  std::uint32_t* out = getImage(handle->source, &image);
  if (out == nullptr) return ERR_TFIMAGE;
  *pixels = out;
  *rowLength = static_cast<std::int32_t>(image.rowLength > 0 ? image.rowLength : image.width);
  *hasAlpha = image.hasAlpha != 0;
  return 0;
}

}  // namespace

int TransformLoaderImage(LoaderHandle* handle, const double matrix[4], std::int32_t width,
                         std::int32_t height, std::uint32_t** pixels, std::int32_t* rowLength) {
  bool hasAlpha = false;
  return TransformHeldImage(handle, matrix, width, height, pixels, rowLength, &hasAlpha);
}

// Both outputs are cleared first, so they are null if the transform fails. The transformed pixels
// are only read here and not freed. An image without alpha is converted with mode 0 instead of 2.
int TransformLoaderImageToBitmaps(LoaderHandle* handle, const double matrix[4], std::int32_t width,
                                  std::int32_t height, Bitmap** bitmap, Bitmap** alpha) {
  *bitmap = nullptr;
  *alpha = nullptr;
  std::uint32_t* pixels = nullptr;
  std::int32_t rowLength = 0;
  bool hasAlpha = false;
  if (int code = TransformHeldImage(handle, matrix, width, height, &pixels, &rowLength, &hasAlpha))
    return code;
  Bitmap* mask = nullptr;
  return BitmapFromARGB(pixels, kNoKeyColor, width, height, PixelPitch(rowLength), 0, hasAlpha ? 2 : 0,
                        bitmap, &mask, alpha);
}

// Builds the result in a local Opening and fills in the handle only at the end, so after a failure
// the caller has nothing to release.
int OpenImageThroughLoader(const ImageOpenRequest& request, ImageOpenResult* result) {
  *result = ImageOpenResult{};
  Opening o{AllocHandle()};
  if (o.handle == nullptr) return ERR_MEM;
  LoaderHandle* h = o.handle;
  QzImageRequest record{};
  bool alphaMode = request.alphaMode != IMAGEALPHA_OFF;
  bool transparency = request.transparency;
  bool hasAlpha = false;
  bool vector = false;
  // -1 stands for no transparent colour, and the transparency check near the end depends on it.
  std::int32_t key = -1;
  std::int64_t wantWidth = request.width, wantHeight = request.height;

  if (OpenThroughPlugins(request, h, &record, &alphaMode, &wantWidth, &wantHeight)) {
    if (h->pixels == nullptr) return o.Fail(FailWithName(ERR_LOADPICTURE2, request.fileName));
    hasAlpha = record.hasAlpha != 0;
    vector = record.vector == 1;
  } else if (MatchLoaderSpec(request.loaderList, "inbuilt", true) ||
             MatchLoaderSpec(request.loaderList, "native", true)) {
    // Works on a copy of the caller's decoder settings, so that the file name and loader list of
    // this request replace those in it.
    ImageLoadRequest load = request.builtin != nullptr ? *request.builtin : ImageLoadRequest{};
    load.fileName = request.fileName;
    load.loaderList = request.loaderList;
    DecodedImage* image = nullptr;
    ImageLoadResult facts;
    if (int code = LoadImageAny(load, &image, &facts)) return o.Fail(code);
    // Stored before the pixel check, so that Fail also frees the decoded image.
    h->source = image;
    h->pixels = GetDecodedImagePixels(image);
    if (h->pixels == nullptr) return o.Fail(FailWithName(ERR_LOADPICTURE2, request.fileName));
    h->width = facts.width;
    h->height = facts.height;
    h->rowLength = facts.width;
    hasAlpha = facts.alpha != 0;
    key = facts.key;
    // This key means the file's transparency came as an alpha mask. The open then goes on in alpha
    // mode, even if alpha was not requested, and the transparent-colour check no longer applies.
    if (key == kKeyAlphaMask) {
      alphaMode = true;
      transparency = false;
      hasAlpha = true;
    }
  } else {
    return o.Fail(FailWithName(ERR_LOADPICTURE2, request.fileName));
  }

  // The size asked for, in 64 bits: a percentage of a large picture or a
  // large request must not wrap.
  std::int64_t width = RequestedExtent(static_cast<std::int32_t>(wantWidth), h->width);
  std::int64_t height = RequestedExtent(static_cast<std::int32_t>(wantHeight), h->height);
  // Also catches percentages that shrink to nothing: 1 percent of 50 pixels is 0.5, cut to 0. Past
  // this point both sizes are positive and can be narrowed to 32 bits.
  if (width <= 0 || height <= 0 ||
      !ImageSizeAcceptable(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    return o.Fail(FailWithName(ERR_LOADPICTURE2, request.fileName));
  std::int64_t rowLength = h->rowLength;
  if (width != h->width || height != h->height) {
    if (vector) {
      // Vector images are redrawn at the new size instead of scaled as pixels. From 200x100 to
      // 400x50 the matrix is {2, 0, 0, 0.5}.
      const double matrix[4] = {static_cast<double>(width) / static_cast<double>(h->width), 0.0, 0.0,
                                static_cast<double>(height) / static_cast<double>(h->height)};
      std::uint32_t* pixels = nullptr;
      std::int32_t row = 0;
      if (int code = TransformLoaderImage(h, matrix, static_cast<std::int32_t>(width),
                                          static_cast<std::int32_t>(height), &pixels, &row))
        return o.Fail(code);
      // The new pixels belong to the source, like the old ones, so the pointer is replaced without
      // freeing anything, and the handle's size becomes the new one.
      h->pixels = pixels;
      h->width = width;
      h->height = height;
      h->rowLength = rowLength = row;
    } else {
      // The loaded pixels and their size stay in the handle beside the scaled copy, which the
      // handle owns at once, so a failure in the scaler frees it too.
      h->scaled = static_cast<std::uint32_t*>(
          MemAlloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0));
      if (h->scaled == nullptr) return o.Fail(ERR_MEM);
      if (!request.smooth)
        ScaleNearest(h->pixels, h->width, h->height, h->rowLength, h->scaled, width, height);
      else if (int code = ScaleSmooth(h->pixels, h->width, h->height, h->rowLength, h->scaled, width, height))
        return o.Fail(code);
      h->scaledWidth = width;
      h->scaledHeight = height;
      rowLength = width;
    }
  }

  // Alpha is read from the buffer at its final size, with the matching row length. If alpha mode
  // is on but the image has none, the open fails unless the request said IMAGEALPHA_IFANY; a
  // transparent colour is demanded only outside alpha mode.
  if (alphaMode && hasAlpha) {
    if (request.wantAlphaObject) {
      o.alpha =
          AlphaFromARGB(LoaderHandleSource(h), static_cast<std::int32_t>(width),
                        static_cast<std::int32_t>(height), PixelPitch(static_cast<std::int32_t>(rowLength)));
      if (o.alpha == nullptr) return o.Fail(ERR_MEM);
    }
  } else if (alphaMode && request.alphaMode != IMAGEALPHA_IFANY) {
    return o.Fail(FailWithName(ERR_NOALPHA, request.fileName));
  } else if (!alphaMode && transparency && key == -1) {
    return o.Fail(FailWithName(ERR_NOTRANSPARENCY, request.fileName));
  }

  // The handle's single reference passes to the caller here, together with the alpha object if one
  // was made.
  result->handle = h;
  result->alpha = o.alpha;
  result->width = static_cast<std::int32_t>(width);
  result->height = static_cast<std::int32_t>(height);
  result->rowLength = static_cast<std::int32_t>(rowLength);
  result->hasAlpha = hasAlpha;
  result->alphaMode = alphaMode;
  result->vector = vector;
  result->transparentColour = key;
  // Null when a built-in decoder supplied the image.
  result->loaderId = h->owner;
  return 0;
}

// Reports a picture's facts without creating a handle. The first admitted plug-in whose IsImage
// accepts the file decides the answer; the built-in decoders are asked when none does, and their
// error code is returned if they fail.
int ProbePluginImage(const char* fileName, const char* loaderList, std::intptr_t callerFlags,
                     ImageProbeResult* result) {
  *result = ImageProbeResult{};
  for (LoaderListNode* n = GetAdapterList(QZ_PLUGINCAPS_IMAGE); n; n = n->next) {
    QzPluginInfo* info = n->info;
    if (!LoaderTakesPart(info, loaderList, QZ_PLUGINCAPS_IMAGE, false) || !PluginCallable(info) ||
        info->IsImage == nullptr)
      continue;
    QzImageProbe probe{};
    probe.callerFlags = callerFlags;
    if (info->IsImage(fileName, &probe) == 0) continue;
    result->width = probe.width;
    result->height = probe.height;
    result->hasAlpha = probe.hasAlpha != 0;
    result->vector = probe.vector == 1;
    result->secondFlag = (probe.flags & QZ_IMAGEPROBE_SECOND) != 0;
    return 0;
  }
  ImageLoadRequest request;
  request.fileName = fileName;
  request.loaderList = loaderList;
  ImageLoadResult facts;
  // The null image pointer asks for the facts alone, so there is no decoded image to free
  // afterwards.
  if (int code = LoadImageAny(request, nullptr, &facts)) return code;
  result->width = facts.width;
  result->height = facts.height;
  result->hasAlpha = facts.alpha != 0;
  // The header names a transparent colour (a GIF's transparent index, an
  // ILBM's masking 2).
  result->secondFlag = facts.key == 1;
  return 0;
}

}  // namespace qz
