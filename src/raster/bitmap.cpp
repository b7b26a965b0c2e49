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

// The bitmap's storage is ours (plain memory), not the back end's.
bool InMemory(const Bitmap* b) { return b->store == &kMemoryStorage; }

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
  // A block the heap takes back and hands out again has its pages already,
  // and asking for them once more walks its page table (a twentieth of a
  // photo's decode): when its last page is there, so are the others.
  if (bytes >= kPopulatedBuffer && bytes <= kPopulatedBufferMax &&
      InnerPages(block, bytes, kPage, &start, &length)) {
    unsigned char resident = 0;
    void* last = static_cast<unsigned char*>(start) + length - kPage;
    if (mincore(last, kPage, &resident) != 0 || (resident & 1) == 0)
      madvise(start, length, MADV_POPULATE_WRITE);
  }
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

void* MemoryNewColor(Bitmap* b, uint32_t flags, const QzAdapterTag*) {
  const bool clear = (flags & kBitmapUncleared) == 0;
  const bool scratch = (flags & kBitmapScratch) == kBitmapScratch;
  const int32_t format = EffectivePixelFormat();
  const int32_t bpp = GetPixelFormatBytes(format);
  const int64_t pitch = int64_t{(b->width + 3) & ~3} * bpp;
  if (bpp == 0 || pitch * b->height > kMaxBufferBytes) return nullptr;
  MemPtr<ImageBuffer> ib = MemAllocPtr<ImageBuffer>(sizeof(ImageBuffer), 1);
  if (ib == nullptr) return nullptr;
  ib->kind = 0;
  ib->width = b->width;
  ib->height = b->height;
  ib->pitch = static_cast<int32_t>(pitch);
  ib->bytesPerPixel = bpp;
  ib->format = format;
  // Cleared in every format, unless the caller fills it: a new bitmap
  // never shows stale memory.
  ib->pixels = PixelMemAlloc(static_cast<size_t>(pitch * b->height), clear, scratch);
  if (ib->pixels == nullptr) return nullptr;
  b->sync = 0;
  return ib.release();
}

void* MemoryNewPlane(Bitmap* b, const Bitmap* reference, bool, void* pixels, BytePitch pitch, bool scratch) {
  int32_t p = pitch.bytes;
  if (pixels == nullptr && b->kind == BITMAP_ALPHA) {
    p = (b->width + 3) & ~3;
  } else if (pixels == nullptr) {
    // Rows line up with the reference bitmap's rows when one is given.
    const int32_t row =
        reference != nullptr ? static_cast<int32_t>(BitmapGetAttr(reference, BMATTR_ROWLENGTH)) : b->width;
    p = MaskPitchFor(std::max(row, b->width));
  }
  return NewPlane(b->kind, b->width, b->height, pixels, p, scratch);
}

void MemoryFree(Bitmap* b) {
  if (b->kind != BITMAP_COLOR) {
    FreePlane(static_cast<PlaneBuffer*>(b->storage));
  } else if (auto* ib = static_cast<ImageBuffer*>(b->storage)) {
    MemFree(ib->pixels);
    MemFree(ib);
  }
}

intptr_t MemoryAttr(const Bitmap* b, int32_t id) {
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

intptr_t MemoryLockBitmap(const Bitmap* b, int32_t, PixelLock* lock) {
  if (b->kind == BITMAP_COLOR) {
    FillLockFromImage(static_cast<const ImageBuffer*>(b->storage), lock);
  } else {
    FillLockFromPlane(static_cast<const PlaneBuffer*>(b->storage), lock);
    lock->width = b->width;
    lock->height = b->height;
  }
  return lock->status;
}

intptr_t MemoryLockStorage(void* storage, int32_t, PixelLock* lock) {
  const int32_t kind = *static_cast<const int32_t*>(storage);
  if (kind == BITMAP_COLOR)
    FillLockFromImage(static_cast<const ImageBuffer*>(storage), lock);
  else if (kind == BITMAP_ALPHA || kind == BITMAP_MASK)
    FillLockFromPlane(static_cast<const PlaneBuffer*>(storage), lock);
  return lock->status;
}

// Memory storage needs nothing to unlock, and an offscreen bitmap in memory
// nothing to sync.
void MemoryUnlock(PixelLock*) {}
void MemorySync(Bitmap*) {}

}  // namespace

const BitmapStorage kMemoryStorage{MemoryNewColor,   MemoryNewPlane,    MemoryFree,   MemoryAttr,
                                   MemoryLockBitmap, MemoryLockStorage, MemoryUnlock, MemorySync};

Bitmap* BitmapNew(int32_t width, int32_t height, uint32_t flags, const QzAdapterTag* extra) {
  if (!ValidSize(width, height)) return nullptr;
  MemPtr<Bitmap> b = NewRecord(BITMAP_COLOR, width, height);
  if (b == nullptr) return nullptr;
  b->store = (flags & kBitmapOffscreen) ? RasterBack().offscreen : RasterBack().plain;
  b->storage = b->store->newColor(b.get(), flags, extra);
  if (b->storage == nullptr) return nullptr;
  return b.release();
}

Bitmap* BitmapAdoptARGB(uint32_t* pixels, int32_t width, int32_t height) {
  if (pixels == nullptr || !ValidSize(width, height) || width % 4 != 0 ||
      RasterBack().plain != &kMemoryStorage || EffectivePixelFormat() != PIXFMT_BGRA32 ||
      int64_t{width} * 4 * height > kMaxBufferBytes)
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
  b->store = &kMemoryStorage;
  b->storage = ib.release();
  b->sync = 0;
  return b.release();
}

void BitmapFree(Bitmap* bitmap) {
  if (bitmap == nullptr) return;
  if (bitmap->storage != nullptr) bitmap->store->free(bitmap);
  MemFree(bitmap);
}

namespace {

Bitmap* PlaneNew(int32_t kind, const Bitmap* reference, int32_t width, int32_t height, int clear,
                 void* pixels, BytePitch pitch, bool scratch) {
  if (!ValidSize(width, height)) return nullptr;
  MemPtr<Bitmap> b = NewRecord(kind, width, height);
  if (b == nullptr) return nullptr;
  b->store = RasterBack().plain;
  b->storage = b->store->newPlane(b.get(), reference, clear != 0, pixels, pitch, scratch);
  if (b->storage == nullptr) return nullptr;
  return b.release();
}

void FreePlaneBitmap(Bitmap* b) { BitmapFree(b); }

}  // namespace

Bitmap* AlphaNew(int32_t width, int32_t height, int clear, void* pixels, BytePitch pitch) {
  return PlaneNew(BITMAP_ALPHA, nullptr, width, height, clear, pixels, pitch, false);
}

Bitmap* AlphaNewScratch(int32_t width, int32_t height) {
  return PlaneNew(BITMAP_ALPHA, nullptr, width, height, 0, nullptr, BytePitch(0), true);
}

Bitmap* MaskNew(const Bitmap* reference, int32_t width, int32_t height, int clear, void* pixels,
                BytePitch pitch) {
  return PlaneNew(BITMAP_MASK, reference, width, height, clear, pixels, pitch, false);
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
    // An offscreen bitmap whose storage the back end no longer offers.
    case BMATTR_NODIRECTACCESS: return (b->offscreen && b->store != RasterBack().offscreen) ? 1 : 0;
    default: break;
  }
  return b->storage != nullptr ? b->store->attr(b, id) : 0;
}

intptr_t BitmapLock(void* object, int32_t mode, PixelLock* lock) {
  *lock = PixelLock{};
  if (object == nullptr) return 0;
  // A bare storage handle is one of the plain bitmaps' storage.
  const BitmapStorage* store = RasterBack().plain;
  intptr_t status = 0;
  if (mode & kLockStorage) {
    status = store->lockStorage(object, mode, lock);
  } else {
    const auto* b = static_cast<const Bitmap*>(object);
    if (b->kind < BITMAP_COLOR || b->kind > BITMAP_MASK || b->storage == nullptr) return 0;
    store = b->store;
    status = store->lockBitmap(b, mode, lock);
  }
  if (status != 0) lock->store = store;
  return status;
}

void BitmapUnlock(PixelLock* lock) {
  if (lock == nullptr || lock->status == 0) return;
  if (lock->store != nullptr) lock->store->unlock(lock);
  lock->status = 0;
}

void BitmapAdapterSync(Bitmap* bitmap) {
  if (bitmap == nullptr || !bitmap->offscreen || bitmap->sync != 0) return;
  // Storage the back end no longer offers is not told.
  if (bitmap->store == RasterBack().offscreen) bitmap->store->sync(bitmap);
  bitmap->sync = 1;
}

uint32_t QueryDisplayFlags(uint32_t asked) { return RasterBack().displayFlags(asked); }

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
