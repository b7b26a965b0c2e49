// Loader handles: a counted owner of the image a loader produced, kept by
// brushes, background pictures, cache entries and icons, so that an image
// can be drawn again at another size from its source and a plug-in's image
// is freed through the plug-in that made it.
#pragma once

#include "quazelite_plugin.h"

#include <cstdint>

namespace qz {

struct Bitmap;
struct ImageLoadRequest;

// The functions of a custom source (NewLoaderHandle): GetImage fills the
// image request and answers the pixels; TransformImage answers 0 on failure.
using LoaderGetImageFunction = std::uint32_t* (*)(void* source, QzImageRequest* request);
using LoaderFreeFunction = void (*)(void* source);
using LoaderTransformFunction = int (*)(void* source, const QzImageTransform* transform, std::int32_t width,
                                        std::int32_t height);
// A render function does every transformation itself: with the source, the
// matrix and the target size it answers 0 and the pixels (which stay the
// renderer's) or an error code.
using LoaderRenderFunction = int (*)(void* source, const double matrix[4], std::int32_t width,
                                     std::int32_t height, std::uint32_t** pixels, std::int32_t* rowLength);

struct LoaderHandle {
  QzPluginInfo* owner;    // the image plug-in holding the image; null for built-in and custom sources
  void* source;           // the plug-in's image, the built-in DecodedImage, or a custom source
  std::uint32_t* pixels;  // 0xAARRGGBB at the loaded size
  std::uint32_t* scaled;  // made at the requested size, owned by the handle; null when none
  std::int64_t references;
  bool ownsPixels;  // `pixels` belongs to the handle
  bool custom;      // made by NewLoaderHandle
  bool stubCalls;   // call the custom functions through the zero-returning stub
  LoaderGetImageFunction getImage;
  LoaderFreeFunction freeSource;
  LoaderTransformFunction transform;
  LoaderRenderFunction render;
  std::intptr_t tag[2];                   // the size of a vector image as loaded
  std::int64_t width, height, rowLength;  // of `pixels`
  std::int64_t scaledWidth, scaledHeight;
};

// A custom handle, reference count 1; null without memory.
LoaderHandle* NewLoaderHandle(void* source, LoaderGetImageFunction getImage, LoaderFreeFunction freeSource,
                              LoaderTransformFunction transform, LoaderRenderFunction render, bool stubCalls);
// A handle owning a width x height pixel buffer (not cleared); null without
// memory or for a size no picture may have.
LoaderHandle* NewPixelLoaderHandle(std::int32_t width, std::int32_t height);
void RetainLoaderHandle(LoaderHandle* handle);
// Drops one reference; the last frees the source (through its owner plug-in
// unless a render function holds it, through the built-in loader, or
// through the custom free function), the pixels the handle owns and the
// handle.
void ReleaseLoaderHandle(LoaderHandle* handle);
// For holders that keep a handle as an untyped pointer (the image cache):
// +1 retains, -1 releases.
void AdjustLoaderHandle(void* handle, int delta);
// The loaded pixels of an image the built-in loader decoded, handed to the
// caller (who frees them with MemFree) when this handle is their only
// holder and keeps them at the loaded size, rows back to back; the handle
// has no pixels afterwards. Else null, and the handle is unchanged.
std::uint32_t* TakeLoaderHandlePixels(LoaderHandle* handle);
// The scaled pixels when there are any, else the loaded ones.
const std::uint32_t* LoaderHandleSource(const LoaderHandle* handle);
bool IsPixelLoaderHandle(const LoaderHandle* handle);
void GetLoaderHandleTag(const LoaderHandle* handle, std::intptr_t* first, std::intptr_t* second);
void SetLoaderHandleTag(LoaderHandle* handle, std::intptr_t first, std::intptr_t second);

// Alpha modes of an open.
enum ImageAlphaMode : std::int32_t {
  IMAGEALPHA_OFF = 0,
  IMAGEALPHA_REQUIRED = 1,  // an image without alpha fails with ERR_NOALPHA
  IMAGEALPHA_IFANY = 2      // alpha when the image has it
};

struct ImageOpenRequest {
  const char* fileName = nullptr;
  const char* loaderList = nullptr;
  // Passed on to the built-in loader (file adapters, pens, mask mode).
  const ImageLoadRequest* builtin = nullptr;
  std::int32_t width = 0;  // negative: percent of the loaded width; 0: loaded
  std::int32_t height = 0;
  std::int32_t alphaMode = IMAGEALPHA_OFF;
  bool transparency = false;  // the caller wants the transparent colour
  std::intptr_t callerFlags = 0;
  bool smooth = false;           // a raster image scaled to the size asked for is interpolated
  bool wantAlphaObject = false;  // make `alpha` when the image has alpha and the mode is on
};

struct ImageOpenResult {
  LoaderHandle* handle = nullptr;
  Bitmap* alpha = nullptr;  // with wantAlphaObject
  std::int32_t width = 0;   // of LoaderHandleSource
  std::int32_t height = 0;
  std::int32_t rowLength = 0;
  bool hasAlpha = false;
  bool alphaMode = false;  // the alpha mode as the open left it
  bool vector = false;
  std::int32_t transparentColour = -1;
  const void* loaderId = nullptr;  // the owner plug-in's info block; null: the built-in loader
};

// Opens an image file through the loaders `request.loaderList` admits, in
// their fixed order (the image list's plug-ins, then the built-in loader).
// 0 or an error code; on failure nothing stays allocated.
int OpenImageThroughLoader(const ImageOpenRequest& request, ImageOpenResult* result);

// Renders or transforms the held image at width x height: 0 with the pixels
// (owned by the handle's source) and their row length, or ERR_TFIMAGE.
int TransformLoaderImage(LoaderHandle* handle, const double matrix[4], std::int32_t width,
                         std::int32_t height, std::uint32_t** pixels, std::int32_t* rowLength);
// The same image as a new bitmap and, when the image has alpha, a new alpha
// plane made from the top bytes of its pixels: 0, ERR_TFIMAGE, ERR_BITMAP or
// ERR_ALLOCALPHA, with nothing made on failure.
int TransformLoaderImageToBitmaps(LoaderHandle* handle, const double matrix[4], std::int32_t width,
                                  std::int32_t height, Bitmap** bitmap, Bitmap** alpha);

// While an old release of the "svgimage" plug-in loads a file linked into
// the applet under a rewritten name, the file the host is loading when
// `name` is that rewritten name: file opens and path locks of it are served
// from that file. Null for every other name, and at any other time.
const char* SvgImageLoadingFile(const char* name);

// The picture probe: the image list's plug-ins (without the joined-through-a
// -list rule), then the built-in detection. 0 when a loader knows the file,
// with its size and facts; else the built-in detection's code (ERR_READFILE,
// ERR_LOADPICTURE2, with the file name as detail).
struct ImageProbeResult {
  bool vector = false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool hasAlpha = false;
  bool secondFlag = false;
};
int ProbePluginImage(const char* fileName, const char* loaderList, std::intptr_t callerFlags,
                     ImageProbeResult* result);

}  // namespace qz
