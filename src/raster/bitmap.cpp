#include "raster/bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "raster/adapter_bitmap.h"
#include "raster/pixel_format.h"
#include "raster/pixel_loops.h"
#include "raster/pixel_memory.h"

namespace qz {

namespace {

PlatformAttributeQuery g_platformQuery = nullptr;

// Largest pixel buffer a bitmap may have; larger sizes are refused rather
// than overflowing the pitch arithmetic.
constexpr int64_t kMaxBufferBytes = int64_t{1} << 31;

bool ValidSize(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= kMaxBitmapSide && height <= kMaxBitmapSide;
}

// The bitmap's storage is ours (plain memory), not the adapter's.
bool InMemory(const Bitmap* b) {
  if (AdapterKeepsBitmaps()) return false;
  return !(b->offscreen && AdapterKeepsVideoBitmaps());
}

MemPtr<Bitmap> NewRecord(int32_t kind, int32_t width, int32_t height) {
  MemPtr<Bitmap> b = MemAllocPtr<Bitmap>(sizeof(Bitmap), 1);
  if (b == nullptr) return nullptr;
  b->kind = kind;
  b->width = width;
  b->height = height;
  return b;
}

// Below this a buffer spans too few huge pages to be worth the advice.
constexpr size_t kHugePageBuffer = size_t{4} << 20;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// From this size on a buffer comes straight from the system, untouched. Up
// to the upper bound (a picture of a 4K screen) its pages are taken at once;
// a larger one may be used only in part and is left to fault in.
constexpr size_t kPopulatedBuffer = size_t{128} << 10;
constexpr size_t kPopulatedBufferMax = size_t{64} << 20;
constexpr uintptr_t kPage = 4096;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// The whole `unit`-aligned pages inside [block, block + bytes).
bool InnerPages(void* block, size_t bytes, uintptr_t unit, void** start, size_t* length) {
  const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + unit - 1) & ~(unit - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(unit - 1);
  if (end <= first) return false;
  *start = reinterpret_cast<void*>(first);
  *length = end - first;
  return true;
}

}  // namespace

void* PixelMemAlloc(size_t bytes, bool clear, bool scratch) {
  void* block = MemAlloc(bytes, clear ? 1 : 0);
  if (block == nullptr || scratch) return block;
  void* start = nullptr;
  size_t length = 0;
  if (bytes >= kHugePageBuffer && InnerPages(block, bytes, kHugePage, &start, &length)) {
    // Advice only, its failure changes nothing.
    madvise(start, length, MADV_HUGEPAGE);
  }
  // A pixel buffer is written whole soon after it is made. Taking its pages
  // from the system in one call costs a fraction of one fault per page
  // (tens of microseconds each in a virtual machine). Advice too: a system
  // without it faults the pages in as before.
  if (bytes >= kPopulatedBuffer && bytes <= kPopulatedBufferMax &&
      InnerPages(block, bytes, kPage, &start, &length))
    madvise(start, length, MADV_POPULATE_WRITE);
  return block;
}

bool ClearedBitmapShows(const Bitmap* b, uint32_t rgb) {
  if (b == nullptr || b->kind != BITMAP_COLOR || !InMemory(b)) return false;
  const auto* ib = static_cast<const ImageBuffer*>(b->storage);
  if (ib == nullptr || (ib->bytesPerPixel != 4 && ib->bytesPerPixel != 2)) return false;
  return ColorToPixel(0xFF000000u | rgb, ib->format, 0) == 0;
}

namespace {

PlaneBuffer* NewPlane(int32_t kind, int32_t width, int32_t height, void* pixels, int32_t pitch,
                      bool scratch = false) {
  MemPtr<PlaneBuffer> p = MemAllocPtr<PlaneBuffer>(sizeof(PlaneBuffer), 1);
  if (p == nullptr) return nullptr;
  p->kind = kind;
  p->pitch = pitch;
  if (pixels != nullptr) {
    p->pixels = pixels;
    p->borrowed = 1;
    if (kind == BITMAP_ALPHA) {
      p->width = width;
      p->height = height;
    }
    return p.release();
  }
  p->width = width;
  p->height = height;
  // New planes start zero-filled (transparent, invisible), unless the
  // caller writes all of a scratch plane at once.
  p->pixels = PixelMemAlloc(static_cast<size_t>(pitch) * static_cast<size_t>(height), !scratch, scratch);
  if (p->pixels == nullptr) return nullptr;
  return p.release();
}

void FreePlane(PlaneBuffer* p) {
  if (p == nullptr) return;
  if (!p->borrowed) MemFree(p->pixels);
  MemFree(p);
}

void FillLockFromImage(const ImageBuffer* ib, PixelLock* lock) {
  lock->pixels = ib->pixels;
  lock->width = ib->width;
  lock->height = ib->height;
  lock->bytesPerPixel = ib->bytesPerPixel;
  lock->rowLength = ib->bytesPerPixel > 0 ? ib->pitch / ib->bytesPerPixel : 0;
  lock->format = ib->format;
  lock->status = 1;
  lock->memory = 0;
}

void FillLockFromPlane(const PlaneBuffer* pb, PixelLock* lock) {
  lock->pixels = pb->pixels;
  lock->width = pb->width;
  lock->height = pb->height;
  lock->rowLength = pb->pitch;
  lock->bytesPerPixel = 1;
  lock->format = pb->kind == BITMAP_ALPHA ? PIXFMT_ALPHA8 : PIXFMT_MASK1;
  lock->status = 1;
  lock->memory = 1;
}

intptr_t LockThroughAdapter(void* handle, int32_t mode, int32_t planeKind, PixelLock* lock) {
  QzAdapterLockRecord record{};
  const intptr_t status = AdapterLockBitmap(handle, mode & kLockWrite, &record);
  if (status == 0) return 0;
  lock->pixels = record.pixels;
  lock->rowLength = static_cast<int32_t>(record.rowLength);
  lock->width = static_cast<int32_t>(record.width);
  lock->height = static_cast<int32_t>(record.height);
  if (planeKind == BITMAP_ALPHA || planeKind == BITMAP_MASK) {
    lock->format = planeKind == BITMAP_ALPHA ? PIXFMT_ALPHA8 : PIXFMT_MASK1;
    lock->bytesPerPixel = 1;
  } else {
    lock->format = AdapterPixelFormat();
    lock->bytesPerPixel = GetPixelFormatBytes(lock->format);
  }
  lock->memory = 0;
  lock->status = status;
  return status;
}

}  // namespace

Bitmap* BitmapNew(int32_t width, int32_t height, uint32_t flags, const QzAdapterTag* extra) {
  if (!ValidSize(width, height)) return nullptr;
  MemPtr<Bitmap> b = NewRecord(BITMAP_COLOR, width, height);
  if (b == nullptr) return nullptr;
  const bool clear = (flags & kBitmapUncleared) == 0;
  const bool scratch = (flags & kBitmapScratch) == kBitmapScratch;
  flags &= ~(kBitmapUncleared | kBitmapScratch);
  if ((flags & kBitmapOffscreen) && AdapterKeepsVideoBitmaps()) {
    b->storage = AdapterAllocVideoBitmap(width, height, flags, &b->sync, extra);
    b->offscreen = 1;
  } else if (!(flags & kBitmapOffscreen) && AdapterKeepsBitmaps()) {
    b->storage = AdapterNewBitmap(QZ_BITMAPKIND_COLOR, width, height, 0, nullptr);
  } else {
    const int32_t format = EffectivePixelFormat();
    const int32_t bpp = GetPixelFormatBytes(format);
    const int64_t pitch = int64_t{(width + 3) & ~3} * bpp;
    if (bpp == 0 || pitch * height > kMaxBufferBytes) return nullptr;
    MemPtr<ImageBuffer> ib = MemAllocPtr<ImageBuffer>(sizeof(ImageBuffer), 1);
    if (ib != nullptr) {
      ib->kind = 0;
      ib->width = width;
      ib->height = height;
      ib->pitch = static_cast<int32_t>(pitch);
      ib->bytesPerPixel = bpp;
      ib->format = format;
      // Cleared in every format, unless the caller fills it: a new bitmap
      // never shows stale memory.
      ib->pixels = PixelMemAlloc(static_cast<size_t>(pitch * height), clear, scratch);
      if (ib->pixels == nullptr) ib.reset();
    }
    b->storage = ib.release();
    b->sync = 0;
  }
  if (b->storage == nullptr) return nullptr;
  return b.release();
}

Bitmap* BitmapAdoptARGB(uint32_t* pixels, int32_t width, int32_t height) {
  if (pixels == nullptr || !ValidSize(width, height) || width % 4 != 0 || AdapterKeepsBitmaps() ||
      EffectivePixelFormat() != PIXFMT_BGRA32 || int64_t{width} * 4 * height > kMaxBufferBytes)
    return nullptr;
  MemPtr<Bitmap> b = NewRecord(BITMAP_COLOR, width, height);
  MemPtr<ImageBuffer> ib = MemAllocPtr<ImageBuffer>(sizeof(ImageBuffer), 1);
  if (b == nullptr || ib == nullptr) return nullptr;
  ib->kind = 0;
  ib->width = width;
  ib->height = height;
  ib->pitch = width * 4;
  ib->bytesPerPixel = 4;
  ib->format = PIXFMT_BGRA32;
  ib->pixels = pixels;
  b->storage = ib.release();
  b->sync = 0;
  return b.release();
}

void BitmapFree(Bitmap* bitmap) {
  if (bitmap == nullptr) return;
  if (bitmap->offscreen && AdapterKeepsVideoBitmaps()) {
    AdapterFreeVideoBitmap(bitmap->storage);
  } else if (AdapterKeepsBitmaps()) {
    AdapterFreeBitmap(bitmap->storage);
  } else if (auto* ib = static_cast<ImageBuffer*>(bitmap->storage)) {
    MemFree(ib->pixels);
    MemFree(ib);
  }
  MemFree(bitmap);
}

Bitmap* AlphaNew(int32_t width, int32_t height, int clear, void* pixels, BytePitch pitch) {
  if (!ValidSize(width, height)) return nullptr;
  MemPtr<Bitmap> b = NewRecord(BITMAP_ALPHA, width, height);
  if (b == nullptr) return nullptr;
  if (AdapterKeepsBitmaps()) {
    QzAdapterTag tags[3] = {};
    if (pixels != nullptr) {
      tags[0] = {QZ_BITMAPTAG_PIXELS, 0, reinterpret_cast<uintptr_t>(pixels)};
      tags[1] = {QZ_BITMAPTAG_PITCH, 0, static_cast<uintptr_t>(pitch.bytes)};
    }
    b->storage = AdapterNewBitmap(QZ_BITMAPKIND_ALPHA, width, height, clear != 0, tags);
  } else {
    const int32_t p = pixels != nullptr ? pitch.bytes : (width + 3) & ~3;
    b->storage = NewPlane(BITMAP_ALPHA, width, height, pixels, p);
  }
  if (b->storage == nullptr) return nullptr;
  return b.release();
}

Bitmap* AlphaNewScratch(int32_t width, int32_t height) {
  if (AdapterKeepsBitmaps()) return AlphaNew(width, height, 0, nullptr, BytePitch(0));
  if (!ValidSize(width, height)) return nullptr;
  MemPtr<Bitmap> b = NewRecord(BITMAP_ALPHA, width, height);
  if (b == nullptr) return nullptr;
  b->storage = NewPlane(BITMAP_ALPHA, width, height, nullptr, (width + 3) & ~3, true);
  if (b->storage == nullptr) return nullptr;
  return b.release();
}

Bitmap* MaskNew(const Bitmap* reference, int32_t width, int32_t height, int clear, void* pixels,
                BytePitch pitch) {
  if (!ValidSize(width, height)) return nullptr;
  MemPtr<Bitmap> b = NewRecord(BITMAP_MASK, width, height);
  if (b == nullptr) return nullptr;
  if (AdapterKeepsBitmaps()) {
    QzAdapterTag tags[4] = {};
    int n = 0;
    if (reference != nullptr)
      tags[n++] = {QZ_BITMAPTAG_REFERENCE, 0, reinterpret_cast<uintptr_t>(reference->storage)};
    if (pixels != nullptr) {
      tags[n++] = {QZ_BITMAPTAG_PIXELS, 0, reinterpret_cast<uintptr_t>(pixels)};
      tags[n++] = {QZ_BITMAPTAG_PITCH, 0, static_cast<uintptr_t>(pitch.bytes)};
    }
    b->storage = AdapterNewBitmap(QZ_BITMAPKIND_MASK, width, height, clear != 0, tags);
  } else {
    int32_t p = pitch.bytes;
    if (pixels == nullptr) {
      // Rows line up with the reference bitmap's rows when one is given.
      const int32_t row =
          reference != nullptr ? static_cast<int32_t>(BitmapGetAttr(reference, BMATTR_ROWLENGTH)) : width;
      p = MaskPitchFor(std::max(row, width));
    }
    b->storage = NewPlane(BITMAP_MASK, width, height, pixels, p);
  }
  if (b->storage == nullptr) return nullptr;
  return b.release();
}

static void FreePlaneBitmap(Bitmap* b) {
  if (b == nullptr) return;
  if (AdapterKeepsBitmaps())
    AdapterFreeBitmap(b->storage);
  else
    FreePlane(static_cast<PlaneBuffer*>(b->storage));
  MemFree(b);
}

void AlphaFree(Bitmap* alpha) { FreePlaneBitmap(alpha); }
void MaskFree(Bitmap* mask) { FreePlaneBitmap(mask); }

Bitmap* AlphaClone(const Bitmap* alpha, int32_t width, int32_t height) {
  if (alpha == nullptr) return nullptr;
  Bitmap* clone = AlphaNew(width, height, 1, nullptr, BytePitch(0));
  if (clone == nullptr) return nullptr;
  PixelLock src{}, dst{};
  if (BitmapLock(const_cast<Bitmap*>(alpha), 0, &src) == 0) {
    AlphaFree(clone);
    return nullptr;
  }
  if (BitmapLock(clone, kLockWrite, &dst) == 0) {
    BitmapUnlock(&src);
    AlphaFree(clone);
    return nullptr;
  }
  // Only what both planes hold is copied, so a clone of another size
  // neither reads nor writes beyond either plane.
  const int32_t rows = std::min(height, alpha->height);
  const int32_t bytes = std::min(src.rowLength, dst.rowLength);
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(static_cast<uint8_t*>(dst.pixels) + static_cast<size_t>(y) * dst.rowLength,
                static_cast<const uint8_t*>(src.pixels) + static_cast<size_t>(y) * src.rowLength,
                static_cast<size_t>(bytes));
  BitmapUnlock(&dst);
  BitmapUnlock(&src);
  return clone;
}

Bitmap* AlphaFromARGB(const uint32_t* pixels, int32_t width, int32_t height, PixelPitch pitch) {
  Bitmap* alpha = AlphaNew(width, height, 1, nullptr, BytePitch(0));
  if (alpha == nullptr) return nullptr;
  PixelLock lock{};
  if (BitmapLock(alpha, kLockWrite, &lock) == 0) {
    AlphaFree(alpha);
    return nullptr;
  }
  AlphaFromArgbRows(pixels, pitch, static_cast<uint8_t*>(lock.pixels), BytePitch(lock.rowLength), width,
                    height);
  BitmapUnlock(&lock);
  return alpha;
}

void* BitmapGetHandle(const Bitmap* bitmap) { return bitmap != nullptr ? bitmap->storage : nullptr; }

intptr_t BitmapGetAttr(const void* object, int32_t id) {
  if ((id >= 5 && id <= 12) || (id >= 15 && id <= 17))
    return g_platformQuery != nullptr ? g_platformQuery(object, id) : 0;
  const auto* b = static_cast<const Bitmap*>(object);
  if (b == nullptr) return 0;
  switch (id) {
    case BMATTR_WIDTH: return b->width;
    case BMATTR_HEIGHT: return b->height;
    case BMATTR_OFFSCREEN: return b->offscreen;
    case BMATTR_SYNC: return b->sync;
    case BMATTR_HANDLE: return reinterpret_cast<intptr_t>(b->storage);
    case BMATTR_NODIRECTACCESS: return (b->offscreen && !AdapterKeepsVideoBitmaps()) ? 1 : 0;
    default: break;
  }
  if (AdapterKeepsBitmaps()) {
    switch (id) {
      case BMATTR_PITCH:
      case BMATTR_MASKPITCH: return AdapterGetBitmapAttr(b->storage, QZ_BITMAPATTR_PITCH);
      case BMATTR_ROWLENGTH: {
        const intptr_t pitch = AdapterGetBitmapAttr(b->storage, QZ_BITMAPATTR_PITCH);
        const int bpp = b->kind == BITMAP_COLOR ? GetPixelFormatBytes(AdapterPixelFormat()) : 1;
        return bpp > 0 ? pitch / bpp : 0;
      }
      case BMATTR_PIXELS:
      case BMATTR_MASKPIXELS: {
        QzAdapterLockRecord record{};
        const intptr_t lock = AdapterLockBitmap(b->storage, 0, &record);
        if (lock == 0) return 0;
        AdapterUnlockBitmap(lock);
        return reinterpret_cast<intptr_t>(record.pixels);
      }
      case BMATTR_FORMAT: return AdapterPixelFormat();
      default: return 0;
    }
  }
  if (!InMemory(b) || b->storage == nullptr) return 0;
  if (b->kind == BITMAP_COLOR) {
    const auto* ib = static_cast<const ImageBuffer*>(b->storage);
    switch (id) {
      case BMATTR_PITCH:
      case BMATTR_MASKPITCH: return ib->pitch;
      case BMATTR_PIXELS:
      case BMATTR_MASKPIXELS:
      case BMATTR_STORAGEPIXELS: return reinterpret_cast<intptr_t>(ib->pixels);
      case BMATTR_ROWLENGTH: return ib->bytesPerPixel > 0 ? ib->pitch / ib->bytesPerPixel : 0;
      case BMATTR_FORMAT: return ib->format;
      default: return 0;
    }
  }
  const auto* pb = static_cast<const PlaneBuffer*>(b->storage);
  switch (id) {
    case BMATTR_PITCH:
    case BMATTR_MASKPITCH:
    case BMATTR_ROWLENGTH: return pb->pitch;
    case BMATTR_PIXELS:
    case BMATTR_MASKPIXELS: return reinterpret_cast<intptr_t>(pb->pixels);
    case BMATTR_FORMAT: return pb->kind == BITMAP_ALPHA ? PIXFMT_ALPHA8 : PIXFMT_MASK1;
    default: return 0;
  }
}

intptr_t BitmapLock(void* object, int32_t mode, PixelLock* lock) {
  *lock = PixelLock{};
  if (object == nullptr) return 0;
  if (mode & kLockStorage) {
    if (AdapterKeepsBitmaps()) return LockThroughAdapter(object, mode, -1, lock);
    const int32_t kind = *static_cast<const int32_t*>(object);
    if (kind == BITMAP_COLOR)
      FillLockFromImage(static_cast<const ImageBuffer*>(object), lock);
    else if (kind == BITMAP_ALPHA || kind == BITMAP_MASK)
      FillLockFromPlane(static_cast<const PlaneBuffer*>(object), lock);
    return lock->status;
  }
  const auto* b = static_cast<const Bitmap*>(object);
  if (b->kind < BITMAP_COLOR || b->kind > BITMAP_MASK) return 0;
  if (AdapterKeepsBitmaps()) return LockThroughAdapter(b->storage, mode, b->kind, lock);
  // A bitmap in the adapter's video memory has no pixels here: callers
  // read it back through the adapter.
  if (!InMemory(b) || b->storage == nullptr) return 0;
  if (b->kind == BITMAP_COLOR) {
    FillLockFromImage(static_cast<const ImageBuffer*>(b->storage), lock);
  } else {
    FillLockFromPlane(static_cast<const PlaneBuffer*>(b->storage), lock);
    lock->width = b->width;
    lock->height = b->height;
  }
  return lock->status;
}

void BitmapUnlock(PixelLock* lock) {
  if (lock == nullptr || lock->status == 0) return;
  if (AdapterKeepsBitmaps()) AdapterUnlockBitmap(lock->status);
  // Memory storage needs nothing to unlock.
  lock->status = 0;
}

void BitmapAdapterSync(Bitmap* bitmap) {
  if (bitmap == nullptr || !bitmap->offscreen || bitmap->sync != 0) return;
  if (AdapterKeepsVideoBitmaps()) AdapterVideoBitmapMethod(bitmap->storage, QZ_VIDEOBITMAP_SYNC, 1);
  bitmap->sync = 1;
}

uint32_t QueryDisplayFlags(uint32_t asked) {
  return AdapterKeepsVideoBitmaps() ? AdapterDisplayFlags(asked) : 0;
}

uint32_t ReadPixelRGB(const PixelLock* lock, int32_t x, int32_t y) {
  const auto* p = static_cast<const uint8_t*>(lock->pixels) +
                  (static_cast<intptr_t>(y) * lock->rowLength + x) * lock->bytesPerPixel;
  if (lock->format < 0 || lock->format >= kPixelFormatCount) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return PixelToColor(w, PIXFMT_ARGB32, 0);
  }
  uint32_t value = 0;
  switch (lock->bytesPerPixel) {
    case 2: {
      uint16_t w;
      std::memcpy(&w, p, 2);
      value = w;
      break;
    }
    case 3: value = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; break;
    case 4: std::memcpy(&value, p, 4); break;
    default: return 0;
  }
  return PixelToColor(value, lock->format, 0);
}

void SetPlatformAttributeQuery(PlatformAttributeQuery query) { g_platformQuery = query; }

}  // namespace qz
