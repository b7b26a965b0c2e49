// Bitmaps: colour bitmaps, 8-bit alpha planes and 1-bit masks, held in
// memory (ImageBuffer, PlaneBuffer) or by the display back end's storage.
// Each bitmap keeps the storage table it was made with; all access goes
// through BitmapGetAttr, BitmapLock and BitmapUnlock, so callers never see
// the difference.
#pragma once

#include <cstdint>

#include "quazelite_plugin.h"
#include "raster/pitch.h"
#include "raster/pixel_format.h"

namespace qz {

enum BitmapKind : int32_t { BITMAP_COLOR = 0, BITMAP_ALPHA = 1, BITMAP_MASK = 2 };

// Memory storage of a colour bitmap. Rows are padded to a multiple of 4
// pixels.
struct ImageBuffer {
  int32_t kind;  // 0
  int32_t width, height;
  void* pixels;
  int32_t pitch;  // bytes
  int32_t bytesPerPixel;
  int32_t format;
};

// Memory storage of an alpha plane (kind 1) or a mask (kind 2).
struct PlaneBuffer {
  int32_t kind;
  int32_t width, height;  // 0 for a mask over caller-owned pixels
  void* pixels;
  int32_t pitch;  // bytes
  int32_t unused1, unused2;
  int32_t borrowed;  // the pixels belong to the caller
};

struct BitmapStorage;

struct Bitmap {
  int32_t kind;   // BitmapKind
  void* storage;  // ImageBuffer, PlaneBuffer, adapter bitmap or video bitmap
  int32_t width, height;
  int32_t offscreen;           // held in the adapter's video memory
  int32_t sync;                // the platform word; set by BitmapAdapterSync
  const BitmapStorage* store;  // what made `storage`, and frees and locks it
};

// What a lock fills in. Pixel (x, y) lies at
// pixels + (y * rowLength + x) * bytesPerPixel.
struct PixelLock {
  void* pixels;
  intptr_t status;  // 0 failed / not locked; the adapter's lock handle for adapter bitmaps
  int32_t format;   // PixelFormat, 14 alpha, 15 mask
  int32_t bytesPerPixel;
  int32_t rowLength;  // pixels for colour storage, bytes for planes
  int32_t width, height;
  int32_t memory;              // 1: unlocking has nothing to do
  const BitmapStorage* store;  // what unlocks it
};

// Where a bitmap's pixels are kept: one table per kind of storage, every
// slot filled. The display back end picks the tables new bitmaps get
// (raster/adapter_bitmap.h); a bitmap keeps its own to the end.
struct BitmapStorage {
  // The storage of a new colour bitmap `b` (kind and size set; it may set
  // b->offscreen and b->sync). `flags` are BitmapNew's. Null when refused.
  void* (*newColor)(Bitmap* b, uint32_t flags, const QzAdapterTag* extra);
  // The storage of a new alpha plane or mask `b`: over the caller's
  // `pixels` (rows `pitch` apart) when given, else new; a mask's rows line
  // up with `reference`'s rows when one is given. Null when refused.
  void* (*newPlane)(Bitmap* b, const Bitmap* reference, bool clear, void* pixels, BytePitch pitch,
                    bool scratch);
  void (*free)(Bitmap* b);
  // The attributes that depend on the storage (pitch, pixels, row length,
  // format); b->storage is set.
  intptr_t (*attr)(const Bitmap* b, int32_t id);
  // Locks b's storage (set) or a bare storage handle of this table (of the
  // kind its header says, for memory storage); fills `lock` and returns its
  // status, 0 when refused or when the pixels cannot be reached.
  intptr_t (*lockBitmap)(const Bitmap* b, int32_t mode, PixelLock* lock);
  intptr_t (*lockStorage)(void* storage, int32_t mode, PixelLock* lock);
  void (*unlock)(PixelLock* lock);
  // Tells the storage of an offscreen bitmap that drawing into it started.
  void (*sync)(Bitmap* b);
};

// The player's own memory: ImageBuffer and PlaneBuffer.
extern const BitmapStorage kMemoryStorage;

// Attribute ids of BitmapGetAttr.
enum BitmapAttr : int32_t {
  BMATTR_WIDTH = 0,
  BMATTR_PITCH = 1,
  BMATTR_MASKPITCH = 2,
  BMATTR_PIXELS = 3,
  BMATTR_MASKPIXELS = 4,
  BMATTR_ROWLENGTH = 13,
  BMATTR_HEIGHT = 14,
  BMATTR_OFFSCREEN = 18,
  BMATTR_SYNC = 19,
  BMATTR_HANDLE = 20,
  BMATTR_FORMAT = 21,
  BMATTR_NODIRECTACCESS = 22,
  BMATTR_STORAGEPIXELS = 23,
};

// The largest width or height a bitmap may have; larger sizes are refused
// before any buffer or table is made for them.
inline constexpr int32_t kMaxBitmapSide = 0x100000;
// BitmapNew flag: an offscreen bitmap in the adapter's video memory.
inline constexpr uint32_t kBitmapOffscreen = 8;
// BitmapNew flag for a caller that writes every pixel at once: the player's
// own buffer is not cleared first. Never handed to an adapter.
inline constexpr uint32_t kBitmapUncleared = 0x10000;
// BitmapNew flag for a short-lived buffer written whole at once (a text's
// planes): uncleared, and its pages are not taken from the system ahead of
// the writes. It includes kBitmapUncleared, since a cleared buffer's pages
// are all touched by the clear anyway.
inline constexpr uint32_t kBitmapScratch = kBitmapUncleared | 0x20000;
// BitmapLock mode bits.
inline constexpr int32_t kLockWrite = 1;
inline constexpr int32_t kLockStorage = 2;

Bitmap* BitmapNew(int32_t width, int32_t height, uint32_t flags, const QzAdapterTag* extra);
// Whether a colour bitmap that BitmapNew has just made cleared already shows
// the opaque colour `rgb` (0xRRGGBB) everywhere: its pixels are the player's
// own memory and that colour's pixel is all zero bits. Its fill can then be
// left out.
bool ClearedBitmapShows(const Bitmap* bitmap, uint32_t rgb);
// A memory colour bitmap that takes over `pixels` (MemAlloc'd, width x
// height words 0xAARRGGBB, rows back to back) as its own, when that is its
// own layout: 32-bit BGRA pixels in memory and a width whose rows need no
// padding. Else null, and the pixels stay the caller's.
Bitmap* BitmapAdoptARGB(uint32_t* pixels, int32_t width, int32_t height);
void BitmapFree(Bitmap* bitmap);
Bitmap* AlphaNew(int32_t width, int32_t height, int clear, void* pixels, BytePitch pitch);
Bitmap* MaskNew(const Bitmap* reference, int32_t width, int32_t height, int clear, void* pixels,
                BytePitch pitch);
// An alpha plane of the player's memory that the caller fills whole at
// once, briefly kept: neither cleared nor pre-faulted (see kBitmapScratch).
// Under an adapter that keeps bitmaps, a plain AlphaNew.
Bitmap* AlphaNewScratch(int32_t width, int32_t height);
void AlphaFree(Bitmap* alpha);
void MaskFree(Bitmap* mask);
Bitmap* AlphaClone(const Bitmap* alpha, int32_t width, int32_t height);
Bitmap* AlphaFromARGB(const uint32_t* pixels, int32_t width, int32_t height, PixelPitch pitch);

void* BitmapGetHandle(const Bitmap* bitmap);
intptr_t BitmapGetAttr(const void* object, int32_t id);
intptr_t BitmapLock(void* object, int32_t mode, PixelLock* lock);
void BitmapUnlock(PixelLock* lock);
void BitmapAdapterSync(Bitmap* bitmap);
uint32_t QueryDisplayFlags(uint32_t asked);

// The one way to hold a pixel lock: taken on construction (or by Take),
// released when the object goes, on every path. ok() is true when the lock
// was granted and reaches pixels; a lock granted without pixels (a bitmap in
// video memory) is released all the same. A null object gives no lock.
class ScopedPixelLock {
 public:
  ScopedPixelLock() = default;
  ScopedPixelLock(void* object, int32_t mode) { Take(object, mode); }
  ~ScopedPixelLock() { BitmapUnlock(&lock_); }
  ScopedPixelLock(const ScopedPixelLock&) = delete;
  ScopedPixelLock& operator=(const ScopedPixelLock&) = delete;

  // Releases any lock held, then locks `object`; returns ok().
  bool Take(void* object, int32_t mode) {
    BitmapUnlock(&lock_);
    if (object != nullptr) BitmapLock(object, mode, &lock_);
    return ok();
  }
  void Release() { BitmapUnlock(&lock_); }

  bool ok() const { return lock_.status != 0 && lock_.pixels != nullptr; }
  PixelLock* get() { return &lock_; }
  const PixelLock& operator*() const { return lock_; }
  const PixelLock* operator->() const { return &lock_; }
  uint8_t* bytes() const { return static_cast<uint8_t*>(lock_.pixels); }

 private:
  PixelLock lock_{};
};

// Reads pixel (x, y) of a lock as 0xRRGGBB.
uint32_t ReadPixelRGB(const PixelLock* lock, int32_t x, int32_t y);

// Mask pitch for a row of `row` pixels: even number of bytes.
constexpr int32_t MaskPitchFor(int32_t row) { return ((row + 15) >> 3) & ~1; }

// Ids 5-12 and 15-17 are not bitmap properties: they are asked of Display
// objects and answered by the platform layer, which installs this query.
using PlatformAttributeQuery = intptr_t (*)(const void* object, int32_t id);
void SetPlatformAttributeQuery(PlatformAttributeQuery query);

}  // namespace qz
