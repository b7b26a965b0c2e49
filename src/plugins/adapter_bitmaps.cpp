// Pictures in a display adapter's own memory: video bitmaps made from host
// bitmaps or ARGB pixels, and read back into host bitmaps. Every call goes
// to the installed adapter's operations; an adapter of the foreign call kind
// answers 0 to all of them.
#include "plugins/adapter_bitmaps.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/adapter_bitmap.h"
#include "raster/pixel_kernels.h"

#include <algorithm>
#include <cstddef>

namespace qz {

namespace {

// The display adapter's flag that lets a refused adapter bitmap pass as a
// success without a bitmap.
constexpr uint32_t kAdapterMayRefuseBitmaps = 0x4;

// The row length counts pixels, not bytes: with 10 pixels a row at 4 bytes each, pixel (3, 2)
// starts at byte 2 * 10 * 4 + 3 * 4 = 92. The top byte of the result stays 0, so a caller that
// needs alpha adds it.
uint32_t ReadArgbOf(const PixelLock& lock, int32_t x, int32_t y) {
  const auto* row =
      static_cast<const uint8_t*>(lock.pixels) +
      static_cast<std::size_t>(y) * lock.rowLength * static_cast<std::size_t>(lock.bytesPerPixel);
  uint8_t rgb[3];
  ReadPixelRgb(row + static_cast<std::size_t>(x) * lock.bytesPerPixel, lock.format, rgb);
  return (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
}

// An ARGB copy of a host picture, alpha from its alpha plane or mask (a set
// bit 255, rows scanned from the top bit of each byte), else 255, made in
// one pass over the rows. Null without memory or when a plane cannot be
// locked.
uint32_t* ArgbCopy(const AdapterBitmapRequest& request, int32_t width, int32_t height, bool* alphaGiven) {
  *alphaGiven = false;
  ScopedPixelLock lock(const_cast<Bitmap*>(request.source), 0);
  if (!lock.ok()) return nullptr;
  // The alpha plane wins when both are given. `fromAlpha` must follow the same choice, as it
  // decides whether a plane byte is one pixel's alpha or the mask bits of eight pixels.
  const Bitmap* plane = request.alpha != nullptr ? request.alpha : request.mask;
  ScopedPixelLock planeLock;
  if (plane != nullptr && !planeLock.Take(const_cast<Bitmap*>(plane), 0)) return nullptr;
  const bool fromAlpha = request.alpha != nullptr;
  const int32_t w = std::min(width, lock->width), h = std::min(height, lock->height);
  // Only a picture smaller than the bitmap leaves pixels to clear.
  const bool covered = w == width && h == height;
  // Sized for the requested bitmap, not the picture, so rows are `width` apart. For a 10 x 10
  // request and an 8 x 8 picture, columns 8 and 9 and rows 8 and 9 stay 0, transparent black.
  auto* argb = static_cast<uint32_t*>(
      MemAlloc(sizeof(uint32_t) * static_cast<std::size_t>(width) * height, covered ? 0 : 1));
  if (argb == nullptr) return nullptr;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* out = argb + static_cast<std::size_t>(y) * width;
    const uint8_t* bits =
        plane != nullptr ? planeLock.bytes() + static_cast<std::size_t>(y) * planeLock->rowLength : nullptr;
    if (lock->format == PIXFMT_BGRA32) {
      // The common layout: the pixel word already is 0x..RRGGBB.
      const auto* row =
          reinterpret_cast<const uint32_t*>(lock.bytes()) + static_cast<std::size_t>(y) * lock->rowLength;
      if (bits == nullptr) {
        for (int32_t x = 0; x < w; ++x) out[x] = 0xFF000000u | (row[x] & 0x00FFFFFFu);
      } else if (fromAlpha) {
        for (int32_t x = 0; x < w; ++x) out[x] = (row[x] & 0x00FFFFFFu) | (uint32_t{bits[x]} << 24);
      } else {
        // Eight pixels per mask byte, its top bit first.
        int32_t x = 0;
        // The extracted bit, 0 or 1, times 0xFF000000 gives the alpha without a branch: mask byte
        // 0xA0 makes pixels 0 and 2 opaque and the other six transparent. With w = 10 this loop
        // covers pixels 0 to 7, and the next one takes 8 and 9 from the top two bits of byte 1.
        for (; x + 8 <= w; x += 8) {
          const uint32_t b = bits[x >> 3];
          for (int k = 0; k < 8; ++k)
            out[x + k] = (row[x + k] & 0x00FFFFFFu) | (((b >> (7 - k)) & 1u) * 0xFF000000u);
        }
        for (; x < w; ++x)
          out[x] = (row[x] & 0x00FFFFFFu) | (((bits[x >> 3] >> (7 - (x & 7))) & 1u) * 0xFF000000u);
      }
      continue;
    }
    // Other formats are converted pixel by pixel: the row is first made opaque, then the plane's
    // alpha, if there is one, replaces the top byte.
    for (int32_t x = 0; x < w; ++x) out[x] = 0xFF000000u | ReadArgbOf(*lock, x, y);
    if (bits == nullptr) continue;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t a = fromAlpha ? bits[x] : ((bits[x >> 3] >> (7 - (x & 7))) & 1u) * 255u;
      out[x] = (out[x] & 0x00FFFFFFu) | (a << 24);
    }
  }
  *alphaGiven = plane != nullptr;
  return argb;
}

uintptr_t Word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

// Takes one source, in this order: raw pixels, the handle of a picture already in the adapter
// (adds flag 2), or a temporary ARGB copy (adds flag 1 when a plane gave its alpha). With neither
// pixels nor a source bitmap, tag 1 carries 0.
void* AdapterAllocBitMap(int32_t width, int32_t height, uint32_t flags, const AdapterBitmapRequest& request,
                         int* outFlag) {
  uint32_t* copy = nullptr;
  uintptr_t source = 0;
  if (request.rawPixels != nullptr) {
    source = Word(request.rawPixels);
  } else if (request.source != nullptr && request.source->offscreen) {
    source = Word(request.source->storage);
    flags |= 2;
  } else if (request.source != nullptr) {
    bool alphaGiven = false;
    copy = ArgbCopy(request, width, height, &alphaGiven);
    if (copy == nullptr) return nullptr;
    source = Word(copy);
    if (alphaGiven) flags |= 1;
  }
  // At most six of the eight entries are filled, so zeroed entries always remain to end the list.
  QzAdapterTag tags[8] = {};
  int n = 0;
  if (request.displayHandle != nullptr) tags[n++] = {6, 0, Word(request.displayHandle)};
  tags[n++] = {1, 0, source};
  tags[n++] = {2, 0, static_cast<uintptr_t>(request.width)};
  tags[n++] = {3, 0, static_cast<uintptr_t>(request.height)};
  if (request.matrix != nullptr) tags[n++] = {5, 0, Word(request.matrix)};
  tags[n++] = {4, 0, static_cast<uintptr_t>(request.scaleMode)};
  int32_t sync = 0;
  void* handle = AdapterAllocVideoBitmap(width, height, flags, &sync, tags);
  // Tag 1 holds the copy's address, so it can be freed only after the adapter call has returned.
  MemFree(copy);
  if ((flags & 1) && outFlag != nullptr) *outFlag = 1;
  return handle;
}

int AdapterBitmapFromARGB(const uint32_t* pixels, int64_t key, int32_t width, int32_t height,
                          int32_t rowLength, int mode, Bitmap** out, Bitmap** alpha, int* outFlag) {
  *out = nullptr;
  MemPtr<uint32_t[]> copy;
  // Holds for the modes other than 0, which pass the caller's pixels on as they are and leave
  // *alpha alone; `rowLength` plays no part there. Mode 0 chooses the kind again below.
  uint32_t kind = mode == 1 ? 8 : 9;
  const uint32_t* use = pixels;
  if (mode == 0) {
    copy = MemAllocPtr<uint32_t[]>(sizeof(uint32_t) * static_cast<std::size_t>(width) * height, 0);
    if (!copy) return ERR_MEM;
    ScopedPixelLock plane;
    // On this failure *alpha still belongs to the caller.
    if (alpha != nullptr && *alpha != nullptr && !plane.Take(*alpha, 0)) return ERR_LOCKBMAP;
    const bool fromPlane = plane.ok();
    kind = fromPlane || (key != -1 && key != -2) ? 9 : 8;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        // The top byte is cleared before the comparison, so key 0xFF00FF matches pixel 0x80FF00FF
        // and turns it into 0x00FF00FF. An alpha plane takes precedence, and the key is then not
        // looked at.
        const uint32_t rgb = pixels[static_cast<std::size_t>(y) * rowLength + x] & 0x00FFFFFFu;
        uint32_t a = 255;
        if (fromPlane)
          a = plane.bytes()[static_cast<std::size_t>(y) * plane->rowLength + x];
        else if (kind == 9 && rgb == static_cast<uint32_t>(key))
          a = 0;
        // The copy is packed to `width`: with width 10 and rowLength 16, the first pixel of row 1
        // moves from index 16 to index 10.
        copy[static_cast<std::size_t>(y) * width + x] = rgb | (a << 24);
      }
    }
    if (fromPlane) {
      // The lock is given up before its plane is freed. The plane is used up before BitmapNew
      // runs, so the caller has lost it even when ERR_BITMAP follows.
      plane.Release();
      AlphaFree(*alpha);
      *alpha = nullptr;
    }
    use = copy.get();
  }
  const QzAdapterTag tags[2] = {{1, 0, Word(use)}, {0, 0, 0}};
  *out = BitmapNew(width, height, kind, tags);
  // The tags point into the copy, so it must outlive the BitmapNew call.
  copy.reset();
  if (*out != nullptr) return 0;
  // Because of this case, a result of 0 does not prove that *out is set.
  const QzDisplayAdapter* adapter = GetDisplayAdapter();
  if (adapter != nullptr && (adapter->flags & kAdapterMayRefuseBitmaps)) {
    if (outFlag != nullptr) *outFlag = 1;
    return 0;
  }
  return ERR_BITMAP;
}

int ReadAdapterBitmapPixels(void* handle, Bitmap* destination, int32_t width, int32_t height,
                            Bitmap** outAlpha) {
  *outAlpha = nullptr;
  QzDisplayAdapter* adapter = CallableDisplayAdapter();
  ScopedPixelLock lock(destination, kLockWrite);
  if (!lock.ok()) return ERR_LOCKBMAP;
  if (adapter == nullptr || adapter->ops.ReadVideoPixels == nullptr) return ERR_READVIDEOPIXELS;
  // Preset, so that an adapter which fills in neither value is read as opaque pixels in the
  // default format.
  int32_t hasAlpha = 0, format = QZ_ADAPTER_DEFAULT_PIXELFORMAT;
  const QzAdapterTag tags[3] = {{1, 0, Word(&hasAlpha)}, {2, 0, Word(&format)}, {0, 0, 0}};
  void* pixels = adapter->ops.ReadVideoPixels(handle, tags);
  if (pixels == nullptr) return ERR_READVIDEOPIXELS;
  // Released on every path below.
  struct Release {
    void* pixels;
    ~Release() { FreeAdapterPixels(pixels); }
  } release{pixels};

  const int32_t bytes = GetPixelFormatBytes(format);
  const int32_t w = std::min(width, lock->width), h = std::min(height, lock->height);
  // Describes the adapter's buffer as a lock so that ReadArgbOf can read it. Its rows are taken to
  // be exactly `width` pixels long, without padding.
  PixelLock from{};
  from.pixels = pixels;
  from.format = format;
  from.bytesPerPixel = bytes;
  from.rowLength = width;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t rgb = ReadArgbOf(from, x, y);
      const uint8_t bytesRgb[3] = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                   static_cast<uint8_t>(rgb)};
      WritePixelRgbAny(
          lock.bytes() + (static_cast<std::size_t>(y) * lock->rowLength + x) * lock->bytesPerPixel,
          lock->format, bytesRgb);
    }
  }
  // The colours are written by now, so the alpha errors below return with the destination already
  // changed and *outAlpha null.
  lock.Release();
  if (!hasAlpha) return 0;
  // The alpha byte's place in memory within a pixel. All four accepted formats have 4 bytes a
  // pixel, which the fixed factor 4 in the copy below relies on.
  int alphaByte;
  if (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32)
    alphaByte = 3;
  else if (format == PIXFMT_ARGB32 || format == PIXFMT_ABGR32)
    alphaByte = 0;
  else
    return ERR_WRONGUSAGE;
  Bitmap* plane = AlphaNew(width, height, 1, nullptr, BytePitch(0));
  if (plane == nullptr) return ERR_ALLOCALPHA;
  ScopedPixelLock alphaLock(plane, kLockWrite);
  if (!alphaLock.ok()) {
    AlphaFree(plane);
    return ERR_ALLOCALPHA;
  }
  const auto* source = static_cast<const uint8_t*>(pixels);
  // Covers the full requested size, while the colours were clipped to the destination. With width
  // 100 and alpha last, pixel (2, 1) has its alpha at byte (100 + 2) * 4 + 3 = 411.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      alphaLock.bytes()[static_cast<std::size_t>(y) * alphaLock->rowLength + x] =
          source[(static_cast<std::size_t>(y) * width + x) * 4 + alphaByte];
  alphaLock.Release();
  *outAlpha = plane;
  return 0;
}

void FreeAdapterPixels(void* pixels) {
  // Looks the adapter up afresh; without one, or without its FreeVideoPixels, the call does
  // nothing.
  QzDisplayAdapter* adapter = CallableDisplayAdapter();
  if (pixels != nullptr && adapter != nullptr && adapter->ops.FreeVideoPixels != nullptr)
    adapter->ops.FreeVideoPixels(pixels);
}

}  // namespace qz
