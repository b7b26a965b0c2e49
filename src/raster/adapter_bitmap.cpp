/*
 * Connects raster's bitmap and drawing calls to the installed display adapter, or to stubs when
 * there is none to call. SelectRasterBackend starts from the stub table, replaces the slots whose
 * adapter operation is bound, picks the storage tables for new bitmaps from the adapter's flags
 * and publishes the result in g_rasterBackend. A bitmap's store pointer then leads to the Kept or
 * Video functions, which go through RasterBack() to the Adapter functions and so to the adapter's
 * operations. Those last functions dereference g_displayAdapter unchecked, so the pointer must
 * match the published table whenever a slot is called.
 */
#include "raster/adapter_bitmap.h"

#include <algorithm>

#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"

namespace qz {

namespace {

// The built-in back end's slots: no bitmap is the back end's, and raster
// draws everything itself.
void* NoBitmap(int32_t, int32_t, int32_t, int32_t, const QzAdapterTag*) { return nullptr; }
void NoFree(void*) {}
// Zero is the failed lock, so callers return before they look at the record, which stays as they
// initialised it.
intptr_t NoLock(void*, int32_t, QzAdapterLockRecord*) { return 0; }
void NoUnlock(intptr_t) {}
intptr_t NoAttr(void*, int32_t) { return 0; }
void* NoVideoBitmap(int32_t, int32_t, uint32_t, int32_t*, const QzAdapterTag*) { return nullptr; }
intptr_t NoMethod(void*, int32_t, intptr_t) { return 0; }
void* NoPixels(void*, const QzAdapterTag*) { return nullptr; }
// False sends the caller on to raster's own loops; the same holds for the three drawing stubs
// below.
bool RasterBlits(Bitmap*, int32_t, int32_t, Bitmap*, int32_t, int32_t, int32_t, int32_t, uint32_t, bool,
                 Bitmap*, Bitmap*) {
  return false;
}
bool RasterFills(Bitmap*, int32_t, int32_t, int32_t, int32_t, uint32_t) { return false; }
bool RasterWritesPixel(Bitmap*, int32_t, int32_t, uint32_t) { return false; }
bool RasterDrawsLine(Bitmap*, int32_t, int32_t, int32_t, int32_t, uint32_t) { return false; }
uint32_t NoDisplayFlags(uint32_t) { return 0; }
bool NoBlendedBlit(Bitmap*, Bitmap*, int32_t, int32_t, void*, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return false;
}

// The initialisers are positional and must follow the field order of RasterBackend. NoFree serves
// three slots, for bitmaps, video bitmaps and read-back pixels.
constexpr RasterBackend kBuiltinRaster{NoBitmap,
                                       NoFree,
                                       NoLock,
                                       NoUnlock,
                                       NoAttr,
                                       NoVideoBitmap,
                                       NoFree,
                                       NoMethod,
                                       NoPixels,
                                       NoFree,
                                       RasterBlits,
                                       RasterFills,
                                       RasterWritesPixel,
                                       RasterDrawsLine,
                                       &kMemoryStorage,
                                       &kMemoryStorage,
                                       NoDisplayFlags,
                                       NoBlendedBlit};

// Bitmaps the back end keeps (adapter bitmaps): made, locked and freed
// through the bitmap slots.
void* KeptNewColor(Bitmap* b, uint32_t, const QzAdapterTag*) {
  return RasterBack().newBitmap(QZ_BITMAPKIND_COLOR, b->width, b->height, 0, nullptr);
}

// A null result makes PlaneNew drop the new record, so a refused plane never reaches the caller
// half made.
void* KeptNewPlane(Bitmap* b, const Bitmap* reference, bool clear, void* pixels, BytePitch pitch, bool) {
  // At most three entries are filled, so at least one all-zero entry is left to end the list.
  QzAdapterTag tags[4] = {};
  int n = 0;
  // Only a mask takes a reference, and it goes over as the reference's storage handle, not as the
  // Bitmap.
  if (b->kind == BITMAP_MASK && reference != nullptr)
    tags[n++] = {QZ_BITMAPTAG_REFERENCE, 0, reinterpret_cast<uintptr_t>(reference->storage)};
  // The pitch describes the caller's pixels and is sent only along with them.
  if (pixels != nullptr) {
    tags[n++] = {QZ_BITMAPTAG_PIXELS, 0, reinterpret_cast<uintptr_t>(pixels)};
    tags[n++] = {QZ_BITMAPTAG_PITCH, 0, static_cast<uintptr_t>(pitch.bytes)};
  }
  const int32_t kind = b->kind == BITMAP_MASK ? QZ_BITMAPKIND_MASK : QZ_BITMAPKIND_ALPHA;
  return RasterBack().newBitmap(kind, b->width, b->height, clear ? 1 : 0, tags);
}

void KeptFree(Bitmap* b) { RasterBack().freeBitmap(b->storage); }

// Translates the adapter's lock record into a PixelLock. A planeKind of alpha or mask fixes the
// format at one byte per pixel; any other value takes the adapter's colour format.
intptr_t KeptLock(void* handle, int32_t mode, int32_t planeKind, PixelLock* lock) {
  QzAdapterLockRecord record{};
  const intptr_t status = RasterBack().lockBitmap(handle, mode & kLockWrite, &record);
  // On failure the lock is left untouched; BitmapLock has already zeroed it.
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
  // The adapter's own lock value is kept as the status, because KeptUnlock has to hand exactly
  // that value back.
  lock->status = status;
  return status;
}

intptr_t KeptLockBitmap(const Bitmap* b, int32_t mode, PixelLock* lock) {
  return KeptLock(b->storage, mode, b->kind, lock);
}
intptr_t KeptLockStorage(void* storage, int32_t mode, PixelLock* lock) {
  // A bare handle carries no Bitmap to ask for its kind, and -1 matches neither plane kind.
  return KeptLock(storage, mode, -1, lock);
}
// Runs before BitmapUnlock zeroes the status, which is still needed here to name the lock.
void KeptUnlock(PixelLock* lock) { RasterBack().unlockBitmap(lock->status); }

intptr_t KeptAttr(const Bitmap* b, int32_t id) {
  const RasterBackend& r = RasterBack();
  switch (id) {
    case BMATTR_PITCH:
    case BMATTR_MASKPITCH: return r.bitmapAttr(b->storage, QZ_BITMAPATTR_PITCH);
    case BMATTR_ROWLENGTH: {
      const intptr_t pitch = r.bitmapAttr(b->storage, QZ_BITMAPATTR_PITCH);
      const int bpp = b->kind == BITMAP_COLOR ? GetPixelFormatBytes(AdapterPixelFormat()) : 1;
      // Turns bytes into pixels: a pitch of 2560 at 4 bytes per pixel gives 640. A format without
      // a byte size gives 0 instead of a division by zero.
      return bpp > 0 ? pitch / bpp : 0;
    }
    case BMATTR_PIXELS:
    case BMATTR_MASKPIXELS: {
      // The adapter reveals the pixel address only through a lock, so a read lock is taken and
      // released at once just to learn it.
      QzAdapterLockRecord record{};
      const intptr_t lock = r.lockBitmap(b->storage, 0, &record);
      if (lock == 0) return 0;
      r.unlockBitmap(lock);
      return reinterpret_cast<intptr_t>(record.pixels);
    }
    case BMATTR_FORMAT: return AdapterPixelFormat();
    default: return 0;
  }
}

void NoSync(Bitmap*) {}

// What the adapter offers, while it keeps video bitmaps.
uint32_t AdapterOffers(uint32_t asked) { return AdapterKeepsVideoBitmaps() ? AdapterDisplayFlags(asked) : 0; }

// Used when the adapter keeps every bitmap. The order of entries must follow the fields of
// BitmapStorage, as in the two video tables below.
constexpr BitmapStorage kKeptStorage{KeptNewColor,   KeptNewPlane,    KeptFree,   KeptAttr,
                                     KeptLockBitmap, KeptLockStorage, KeptUnlock, NoSync};

// Offscreen bitmaps in the back end's video memory. Their pixels are read
// back whole (ReadVideoPixels), not locked; where the back end keeps every
// bitmap, they are locked like its other bitmaps.
void* VideoNewColor(Bitmap* b, uint32_t flags, const QzAdapterTag* extra) {
  // Set before the allocation is known to succeed; on failure BitmapNew discards the whole record.
  b->offscreen = 1;
  // The uncleared and scratch bits matter only to raster's own memory storage and are taken out of
  // the adapter's flags. The adapter receives the address of the record's sync field, which
  // AdapterBlits later reads to tell a synced source from an unsynced one.
  return RasterBack().allocVideoBitmap(b->width, b->height, flags & ~(kBitmapUncleared | kBitmapScratch),
                                       &b->sync, extra);
}
// Planes are never offscreen.
void* VideoNoPlane(Bitmap*, const Bitmap*, bool, void*, BytePitch, bool) { return nullptr; }
void VideoFree(Bitmap* b) { RasterBack().freeVideoBitmap(b->storage); }
// BitmapAdapterSync calls this only while sync is 0 and sets it to 1 afterwards, so repeated
// requests do not reach the adapter again.
void VideoSync(Bitmap* b) { RasterBack().videoBitmapMethod(b->storage, QZ_VIDEOBITMAP_SYNC, 1); }
intptr_t VideoNoAttr(const Bitmap*, int32_t) { return 0; }
// A zero status makes BitmapLock report failure, so callers cannot reach these pixels directly.
intptr_t VideoNoLock(const Bitmap*, int32_t, PixelLock*) { return 0; }
intptr_t VideoNoStorageLock(void*, int32_t, PixelLock*) { return 0; }
void VideoNoUnlock(PixelLock*) {}

constexpr BitmapStorage kVideoStorage{VideoNewColor, VideoNoPlane,       VideoFree,     VideoNoAttr,
                                      VideoNoLock,   VideoNoStorageLock, VideoNoUnlock, VideoSync};
// Allocation, freeing and sync still use the video slots, while attributes and locks use the
// ordinary bitmap slots on the same handle.
constexpr BitmapStorage kVideoKeptStorage{VideoNewColor,  VideoNoPlane,    VideoFree,  KeptAttr,
                                          KeptLockBitmap, KeptLockStorage, KeptUnlock, VideoSync};

// The adapter's slots. They are chosen only while this adapter is stored
// and callable, with the operation they call bound.
const QzDisplayAdapter& Stored() { return *detail::g_displayAdapter; }

void* AdapterAlloc(int32_t kind, int32_t width, int32_t height, int32_t clear, const QzAdapterTag* tags) {
  return Stored().ops.AllocBitMap(kind, width, height, clear, tags);
}
void AdapterFree(void* handle) {
  // Null handles stop here and in the other wrappers that test for them, so the adapter does not
  // have to accept null.
  if (handle != nullptr) Stored().ops.FreeBitMap(handle);
}
intptr_t AdapterLock(void* handle, int32_t write, QzAdapterLockRecord* record) {
  return handle != nullptr ? Stored().ops.LockBitMap(handle, write, record, 0) : 0;
}
// Needs no test for 0: BitmapUnlock and KeptAttr both return early when the lock failed.
void AdapterUnlock(intptr_t lock) { Stored().ops.UnLockBitMap(lock); }
intptr_t AdapterAttr(void* handle, int32_t attribute) {
  return handle != nullptr ? Stored().ops.GetBitMapAttr(handle, attribute, 0) : 0;
}
void* AdapterVideoAlloc(int32_t width, int32_t height, uint32_t flags, int32_t* syncWord,
                        const QzAdapterTag* extra) {
  return Stored().ops.AllocVideoBitMap(width, height, flags, syncWord, extra);
}
void AdapterVideoFree(void* handle) {
  if (handle != nullptr) Stored().ops.FreeVideoBitMap(handle);
}
intptr_t AdapterVideoMethod(void* handle, int32_t method, intptr_t argument) {
  return Stored().ops.DoVideoBitMapMethod(handle, method, argument);
}
void* AdapterVideoPixels(void* handle, const QzAdapterTag* tags) {
  return handle != nullptr ? Stored().ops.ReadVideoPixels(handle, tags) : nullptr;
}
void AdapterVideoPixelsFree(void* pixels) {
  if (pixels != nullptr) Stored().ops.FreeVideoPixels(pixels);
}

// An offscreen bitmap in the adapter's video memory is drawn by the
// adapter whatever its drawing capabilities.
bool AdapterDestination(const Bitmap* dst) { return dst->offscreen && AdapterKeepsVideoBitmaps(); }

// The adapter's flags word of a path: 4 for an offscreen destination, 2 for
// the capability path.
uint32_t PathFlags(const Bitmap* dst) {
  return AdapterDestination(dst) ? kAdapterPathOffscreen : kAdapterPathCapability;
}

bool AdapterBlits(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                  int32_t h, uint32_t cap, bool adapterBitmapsToo, Bitmap* mask, Bitmap* alpha) {
  const QzDisplayAdapter& a = Stored();
  // Two cases go to the adapter without a capability bit: an offscreen destination in its video
  // memory, and a caller that asks for it while the adapter keeps all bitmaps.
  const bool toAdapter = AdapterDestination(dst) || (adapterBitmapsToo && AdapterKeepsBitmaps());
  if (!toAdapter && (a.drawCaps & cap) == 0) return false;
  uint32_t flags = PathFlags(dst);
  // Only offscreen sources carry a sync state; for others neither bit is set.
  if (src->offscreen) flags |= src->sync ? kAdapterSourceSynced : kAdapterSourceUnsynced;
  QzAdapterBlit blit = AdapterBlitRecord(src, sx, sy, dx, dy, w, h);
  // Scaled size equal to the source size means a one-to-one copy.
  blit.scaleWidth = w;
  blit.scaleHeight = h;
  blit.maskHandle = mask != nullptr ? mask->storage : nullptr;
  blit.alphaHandle = alpha != nullptr ? alpha->storage : nullptr;
  // The adapter reads the source through its storage handle, as every
  // other operation hands it bitmaps; the record keeps the Bitmap.
  a.ops.BltBitMap(src->storage, dst->storage, &blit, flags, 0);
  // True means the adapter was given the work; its result is not examined, and raster will not
  // draw the rectangle again.
  return true;
}
bool AdapterFills(Bitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
  const QzDisplayAdapter& a = Stored();
  // Lacking the capability alone is not enough to decline, since an offscreen bitmap's pixels may
  // not be lockable for raster's own loops.
  if ((a.drawCaps & QZ_ADAPTERCAP_FILL) == 0 && !AdapterDestination(bitmap)) return false;
  a.ops.RectFill(bitmap->storage, x, y, w, h, ColorToAdapter(color), PathFlags(bitmap));
  return true;
}
bool AdapterWritesPixel(Bitmap* bitmap, int32_t x, int32_t y, uint32_t color) {
  const QzDisplayAdapter& a = Stored();
  if ((a.drawCaps & QZ_ADAPTERCAP_PIXEL) == 0 && !AdapterDestination(bitmap)) return false;
  a.ops.WritePixel(bitmap->storage, x, y, ColorToAdapter(color), PathFlags(bitmap));
  return true;
}
bool AdapterDrawsLine(Bitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color) {
  const QzDisplayAdapter& a = Stored();
  if ((a.drawCaps & QZ_ADAPTERCAP_LINE) == 0 && !AdapterDestination(bitmap)) return false;
  a.ops.Line(bitmap->storage, x1, y1, x2, y2, ColorToAdapter(color), PathFlags(bitmap));
  return true;
}
// Draws in two passes: first `under` with no flags, then `over` mixed into it. The order matters,
// because the second pass blends with what the first one left in the window.
bool AdapterBlendedBlit(Bitmap* under, Bitmap* over, int32_t sx, int32_t sy, void* window, int32_t dx,
                        int32_t dy, int32_t w, int32_t h, int32_t level) {
  const QzDisplayAdapter& a = Stored();
  QzAdapterBlit blit = AdapterBlitRecord(under, sx, sy, dx, dy, w, h);
  a.ops.BltBitMap(BitmapGetHandle(under), window, &blit, 0, 0);
  // The rest of the record is reused, so both bitmaps are read from the same source position and
  // land on the same rectangle.
  blit.source = over;
  // A level of 300 is passed as 255 and one of -5 as 0.
  a.ops.BltBitMap(BitmapGetHandle(over), window, &blit, QZ_BLIT_BLENDED, std::clamp(level, 0, 255));
  return true;
}

}  // namespace

namespace detail {
// Initialised from a constant, so the slots are already callable while other static objects are
// being constructed.
RasterBackend g_rasterBackend = kBuiltinRaster;
}  // namespace detail

void SelectRasterBackend(const QzDisplayAdapter* adapter) {
  // Starting from the built-in table each time means no slot of a previous adapter survives.
  RasterBackend b = kBuiltinRaster;
  if (adapter != nullptr && adapter->callKind != QZ_ADAPTERCALL_FOREIGN) {
    const QzDisplayAdapterOps& ops = adapter->ops;
    // Testing each operation for null once here is what lets the Adapter functions call it without
    // a test.
    if (ops.AllocBitMap != nullptr) b.newBitmap = AdapterAlloc;
    if (ops.FreeBitMap != nullptr) b.freeBitmap = AdapterFree;
    if (ops.LockBitMap != nullptr) b.lockBitmap = AdapterLock;
    if (ops.UnLockBitMap != nullptr) b.unlockBitmap = AdapterUnlock;
    if (ops.GetBitMapAttr != nullptr) b.bitmapAttr = AdapterAttr;
    if (ops.AllocVideoBitMap != nullptr) b.allocVideoBitmap = AdapterVideoAlloc;
    if (ops.FreeVideoBitMap != nullptr) b.freeVideoBitmap = AdapterVideoFree;
    if (ops.DoVideoBitMapMethod != nullptr) b.videoBitmapMethod = AdapterVideoMethod;
    if (ops.ReadVideoPixels != nullptr) b.readVideoPixels = AdapterVideoPixels;
    if (ops.FreeVideoPixels != nullptr) b.freeVideoPixels = AdapterVideoPixelsFree;
    // One adapter operation backs both slots, so the blended blit is either available together
    // with the plain one or not at all.
    if (ops.BltBitMap != nullptr) {
      b.blit = AdapterBlits;
      b.blendedBlit = AdapterBlendedBlit;
    }
    if (ops.RectFill != nullptr) b.fillRect = AdapterFills;
    if (ops.WritePixel != nullptr) b.writePixel = AdapterWritesPixel;
    if (ops.Line != nullptr) b.line = AdapterDrawsLine;
  }
  // The storage follows the adapter's words even when it cannot be called:
  // its bitmaps are then refused, as its operations yield nothing.
  if (adapter != nullptr && (adapter->flags & QZ_ADAPTER_BITMAPS) != 0) b.plain = &kKeptStorage;
  // Without video memory, offscreen requests fall back to the plain storage, whichever that turned
  // out to be.
  b.offscreen = b.plain;
  if (adapter != nullptr && (adapter->flags & QZ_ADAPTER_VIDEOBITMAPS) != 0) {
    b.offscreen = (adapter->flags & QZ_ADAPTER_BITMAPS) != 0 ? &kVideoKeptStorage : &kVideoStorage;
  }
  // The optional services follow the adapter's words as they are now.
  if (adapter != nullptr) b.displayFlags = AdapterOffers;
  // Bitmaps made earlier keep their store pointer, but the Kept and Video functions look up the
  // slots at each call, so from here on they use the new ones.
  detail::g_rasterBackend = b;
}

// Reads the flags at each call, whereas the storage tables were fixed when SelectRasterBackend
// last ran. A change to the flags therefore needs a new selection to keep the two in step.
bool AdapterKeepsBitmaps() { return DisplayAdapterHasFlag(QZ_ADAPTER_BITMAPS); }
bool AdapterKeepsVideoBitmaps() { return DisplayAdapterHasFlag(QZ_ADAPTER_VIDEOBITMAPS); }

int32_t AdapterPixelFormat() {
  const QzDisplayAdapter* a = GetDisplayAdapter();
  return a != nullptr ? a->pixelFormat : kDefaultPixelFormat;
}

void* AdapterAllocVideoBitmap(int32_t width, int32_t height, uint32_t flags, int32_t* syncWord,
                              const QzAdapterTag* extra) {
  // Unlike VideoNewColor, this passes the caller's flags through unaltered.
  return RasterBack().allocVideoBitmap(width, height, flags, syncWord, extra);
}

void AdapterFreeVideoBitmap(void* handle) { RasterBack().freeVideoBitmap(handle); }

intptr_t AdapterVideoBitmapMethod(void* handle, int32_t method, intptr_t argument) {
  return RasterBack().videoBitmapMethod(handle, method, argument);
}

void* AdapterReadVideoPixels(void* handle, int32_t* hasAlpha, int32_t* format) {
  *hasAlpha = 0;
  *format = QZ_ADAPTER_DEFAULT_PIXELFORMAT;
  // Entries 1 and 2 carry the addresses the adapter writes its answers to, and the zero entry ends
  // the list. Both outputs already hold defaults, which stand if the adapter writes nothing.
  const QzAdapterTag tags[3] = {
      {1, 0, reinterpret_cast<uintptr_t>(hasAlpha)}, {2, 0, reinterpret_cast<uintptr_t>(format)}, {0, 0, 0}};
  return RasterBack().readVideoPixels(handle, tags);
}

void AdapterFreeVideoPixels(void* pixels) { RasterBack().freeVideoPixels(pixels); }

// Collects all the services on offer, then keeps those asked for. With the video bitmap flag and
// an extraWord of 5 the offer is 8 + 4 + 64 = 76; asking for 12 returns 12, asking for 2 returns
// 0.
uint32_t AdapterDisplayFlags(uint32_t asked) {
  const QzDisplayAdapter* a = GetDisplayAdapter();
  if (a == nullptr) return 0;
  uint32_t offered = 0;
  if (a->flags & QZ_ADAPTER_VIDEOBITMAPS) offered |= 8;
  if (a->flags & 0x2) offered |= 32;
  if (a->extraWord & 1) offered |= 4;
  if (a->extraWord & 2) offered |= 16;
  if (a->extraWord & 4) offered |= 64;
  if (a->extraWord & 8) offered |= 128;
  if (a->extraWord & QZ_ADAPTEREXTRA_BLENDEDBLIT) offered |= 2;
  return offered & asked;
}

uint32_t ColorToAdapter(uint32_t color) {
  if (!DisplayAdapterHasFlag(QZ_ADAPTER_INVERTEDALPHA)) return color;
  // Only the top byte changes: 0xFF102030 becomes 0x00102030, and an alpha of 0x80 becomes 0x7F.
  // Converting twice restores the colour, so it must be applied exactly once on the way to the
  // adapter.
  return (color & 0x00FFFFFF) | ((255 - (color >> 24)) << 24);
}

}  // namespace qz
