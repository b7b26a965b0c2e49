// Host table T3: images through the built-in loaders, brushes held for a
// plug-in, bitmap locks, the display's satellite calls and drawing into a
// plug-in's own pixel buffers. Every slot is a thin call into the routine
// the player uses itself; it checks what the plug-in hands in and answers
// null, 0 or an error code rather than reaching the routine with it.
#include "app/host_tables.h"
#include "plugins/plugin_border.h"
#include "plugins/plugins.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "graphics/brush.h"
#include "pictures/pictures.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "runtime/object_registry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// A decoded image handed to a plug-in (opaque to it).
struct QzLoadedImage {
  uint32_t* pixels;
};

namespace qz {

namespace {

// Every entry is stored as one function pointer type whatever its real signature. The caller has
// to cast an entry back to that signature before calling it, since a call through another function
// type is undefined in C++.
template <typename F>
QzPluginFunc Slot(F* function) {
  return reinterpret_cast<QzPluginFunc>(function);
}

// Stands in two places of the table so that the entries behind them keep their index. It takes no
// arguments, reads nothing and answers 0.
intptr_t NotServed() { return 0; }

// Reads the argument without a null test, so each caller tests it first. The number is cut to 32
// bits; the pointer half goes through unchanged.
ObjectID IdOf(const QzObjectIDArg* arg) { return ObjectID{static_cast<int32_t>(arg->number), arg->pointer}; }

// ---- Images -------------------------------------------------------------

int ImageSize(const char* file, intptr_t* width, intptr_t* height, intptr_t* hasAlpha) {
  if (file == nullptr) return 0;
  ImageLoadRequest request;
  request.fileName = file;
  ImageLoadResult facts;
  // With null for the image only the facts come back, so there is nothing to free here.
  if (LoadImageAny(request, nullptr, &facts) != 0) return 0;
  // The three outputs are optional and written only after success; on failure they keep what the
  // plug-in had in them.
  if (width != nullptr) *width = facts.width;
  if (height != nullptr) *height = facts.height;
  if (hasAlpha != nullptr) *hasAlpha = facts.alpha;
  return 1;
}

QzLoadedImage* LoadImage(const char* file, const QzAdapterTag* tags, intptr_t* width, intptr_t* height,
                         intptr_t* hasAlpha) {
  // The result is two allocations, the record and its pixel words, and FreeImage releases both. No
  // output is written unless the whole load succeeded.
  if (file == nullptr) return nullptr;
  bool raw = false;
  // The list ends at tag 0 and may be null. When the raw tag occurs more than once, the last one
  // decides.
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != 0; ++t)
    if (t->tag == QZ_IMAGETAG_RAW) raw = t->value != 0;
  ImageLoadRequest request;
  request.fileName = file;
  ImageLoadResult facts;
  DecodedImage* image = nullptr;
  if (LoadImageAny(request, &image, &facts) != 0) return nullptr;
  // The native slot's images have no pixels to hand out.
  MemPtr<uint32_t[]> pixels(TakeDecodedImagePixels(image));
  // The pixels were taken out just above, so they outlive the decoded image. Freeing it before the
  // null test covers the case without pixels too.
  FreeDecodedImage(image);
  if (!pixels) return nullptr;
  // The pixels still belong to the smart pointer here, so a failure of this small allocation frees
  // them on return.
  auto* out = static_cast<QzLoadedImage*>(MemAlloc(sizeof(QzLoadedImage), 0));
  if (out == nullptr) return nullptr;
  // From here on the record owns the pixels.
  out->pixels = pixels.release();
  if (!raw) {
    // R, G, B, A in memory: red and blue change places in the word.
    const uint32_t opaque = facts.alpha ? 0 : 0xFF000000u;
    // The width is widened before the multiplication, so the product is formed in size_t and not
    // in the narrower type of the fields.
    const std::size_t count = std::size_t{facts.width} * facts.height;
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t p = out->pixels[i];
      // Example: 0x80112233 keeps 0x80002200, gains 0x11 at the bottom and 0x330000 above it,
      // giving 0x80332211. In little-endian memory that reads 11 22 33 80, so red comes first. For
      // an image without alpha the top byte is forced to FF.
      out->pixels[i] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16) | opaque;
    }
  }
  if (width != nullptr) *width = facts.width;
  if (height != nullptr) *height = facts.height;
  if (hasAlpha != nullptr) *hasAlpha = facts.alpha;
  return out;
}

// The pointer still belongs to the image and ends with FreeImage; it must not be given to
// FreePixels as well.
uint32_t* ImagePixels(QzLoadedImage* image) { return image != nullptr ? image->pixels : nullptr; }

void FreeImage(QzLoadedImage* image) {
  if (image == nullptr) return;
  // The pixels go first, because their address is stored in the record freed next.
  MemFree(image->pixels);
  MemFree(image);
}

// ---- Brushes ------------------------------------------------------------

// A brush held for a plug-in: found again by its ID at unlock, so a lock
// never keeps a pointer to a record.
struct BrushLock {
  ObjectID id;
  // Color is locked for every brush, mask and alpha only when the brush has them. LockBrush reads
  // the pixels of planes it never locked, so the record has to start out zeroed.
  PixelLock color, mask, alpha;
};

// Runs over all three planes even if some were never locked or failed to lock, so it relies on
// BitmapUnlock accepting an untouched record.
void ReleasePixelLocks(BrushLock* lock) {
  BitmapUnlock(&lock->color);
  BitmapUnlock(&lock->mask);
  BitmapUnlock(&lock->alpha);
}

void* LockBrush(const QzObjectIDArg* brush, intptr_t flags, QzBrushLockRecord* out) {
  // Finds the brush, locks up to three planes, counts the lock on the brush and returns a handle
  // that UnlockBrush has to get back. On failure the answer is null and the plug-in's record stays
  // as it was.
  if (brush == nullptr || out == nullptr) return nullptr;
  const bool write = (flags & QZ_BRUSHLOCK_WRITE) != 0;
  BrushNode* b = nullptr;
  // FB_MODIFY joins the lookup only for a write lock. A brush that is found but has no bitmap is
  // refused like a missing one.
  if (FindBrush(PluginScriptState(), IdOf(brush), &b, FB_RASTER_ONLY | (write ? uint32_t{FB_MODIFY} : 0u)) !=
          0 ||
      b->bitmap == nullptr) {
    return nullptr;
  }
  // The smart pointer keeps the record until all planes are locked, so the early returns below
  // free it by themselves.
  MemPtr<BrushLock> made = MemAllocPtr<BrushLock>(sizeof(BrushLock), 1);
  if (!made) return nullptr;
  BrushLock* lock = made.get();
  // The ID is taken from the record found, not from the plug-in's argument, because UnlockBrush
  // searches with it later.
  lock->id = ObjectIdOf(&b->head);
  const int32_t mode = write ? kLockWrite : 0;
  // A lock counts only if it also yields pixels. Once one plane fails, the following ones are not
  // tried.
  bool ok = BitmapLock(b->bitmap, mode, &lock->color) != 0 && lock->color.pixels != nullptr;
  if (ok && b->mask != nullptr)
    ok = BitmapLock(b->mask, mode, &lock->mask) != 0 && lock->mask.pixels != nullptr;
  if (ok && b->alpha != nullptr)
    ok = BitmapLock(b->alpha, mode, &lock->alpha) != 0 && lock->alpha.pixels != nullptr;
  if (!ok) {
    // Planes locked before the failing one must be given back by hand; the smart pointer frees
    // only the memory of the record.
    ReleasePixelLocks(lock);
    return nullptr;
  }
  // The record now belongs to the plug-in as its handle, and UnlockBrush frees it.
  made.release();
  // Raised only after every lock succeeded, so the failure path has no count to take back.
  // UnlockBrush lowers it again.
  ++b->locked;
  *out = QzBrushLockRecord{};
  out->bitmap = b->bitmap;
  out->pixels = lock->color.pixels;
  out->rowLength = lock->color.rowLength;
  out->format = lock->color.format;
  out->width = b->width;
  out->height = b->height;
  // A brush without a mask reports null together with pitch 0, and the alpha plane below follows
  // the same rule.
  out->mask = lock->mask.pixels;
  out->maskPitch = lock->mask.pixels != nullptr ? lock->mask.rowLength : 0;
  out->alpha = lock->alpha.pixels;
  out->alphaPitch = lock->alpha.pixels != nullptr ? lock->alpha.rowLength : 0;
  return lock;
}

void UnlockBrush(void* handle) {
  // The record is freed whether or not the brush is still found, so a handle is good for one call
  // only. Null is accepted and does nothing.
  auto* lock = static_cast<BrushLock*>(handle);
  if (lock == nullptr) return;
  BrushNode* b = nullptr;
  // A brush gone meanwhile (only shutdown frees a held brush) took its
  // bitmaps with it: there is nothing left to unlock.
  if (FindBrush(nullptr, lock->id, &b, FB_PENDING | FB_RASTER_ONLY) == 0) {
    ReleasePixelLocks(lock);
    // The count stops at zero rather than going negative.
    if (b->locked > 0) --b->locked;
  }
  MemFree(lock);
}

uint32_t* ReadBrushARGB(const QzObjectIDArg* brush, intptr_t* width, intptr_t* height) {
  // Unlike LockBrush this hands out converted words and not the brush's own planes, so no lock has
  // to be given back. The words are not freed here: the plug-in owns them and returns them through
  // FreePixels.
  if (brush == nullptr) return nullptr;
  BrushNode* b = nullptr;
  if (FindBrush(PluginScriptState(), IdOf(brush), &b, FB_ACCEPT_HARDWARE) != 0 || b->bitmap == nullptr)
    return nullptr;
  uint32_t* words = BitmapSetToARGB(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height);
  if (words == nullptr) return nullptr;
  if (width != nullptr) *width = b->width;
  if (height != nullptr) *height = b->height;
  return words;
}

// Takes a bare pixel block such as the one from ReadBrushARGB. A loaded image goes to FreeImage
// instead, as it consists of two blocks.
void FreePixels(void* pixels) { MemFree(pixels); }

int CreateBrushFromARGB(QzObjectIDArg* brush, const uint32_t* argb, intptr_t width, intptr_t height,
                        intptr_t useAlpha, void* loaderHandle) {
  // Builds up to three planes from packed ARGB words and enters them as a brush. A nonzero number
  // replaces the brush that has it; the ID in use is written back only on success.
  if (brush == nullptr || argb == nullptr) return ERR_WRONGUSAGE;
  if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
  // The sides are tested first, so the product is formed only from bounded values. It may reach
  // 268435456 pixels: 16384 by 16384 is exactly that and passes this test, one more row does not.
  if (width > kMaxBitmapSide || height > kMaxBitmapSide || width * height > (intptr_t{1} << 28))
    return ERR_BITMAP;
  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  // Only the number is taken from the plug-in; a pointer it left in the ID is ignored.
  ObjectID id{static_cast<int32_t>(brush->number), nullptr};
  if (id.number != 0) {
    // The old brush goes before the new one is added, so two records never share the number. If it
    // cannot be freed, its error is returned and nothing is built.
    if (int err = FreeBrushByID(PluginScriptState(), id, false)) return err;
  }
  BrushTemplate t;
  if (int err = BitmapFromARGB(argb, kNoKeyColor, w, h, PixelPitch(w), 0, useAlpha ? 2 : 1, &t.bitmap,
                               &t.mask, &t.alpha)) {
    return err;
  }
  // The source rows are packed, so the row length equals the width, matching the pitch passed
  // above.
  t.width = t.rowLength = w;
  t.height = h;
  t.loader = static_cast<LoaderHandle*>(loaderHandle);
  if (int err = AddBrushNode(&id, t, nullptr)) {
    // The brush was not entered, so the planes still belong to this function. Each kind has its
    // own routine for freeing; mask and alpha may be missing.
    if (t.bitmap != nullptr) BitmapFree(t.bitmap);
    if (t.mask != nullptr) MaskFree(t.mask);
    if (t.alpha != nullptr) AlphaFree(t.alpha);
    return err;
  }
  // The ID was passed by address, so an ID assigned while adding reaches the plug-in here.
  brush->number = id.number;
  brush->pointer = id.pointer;
  return 0;
}

int FreeBrush(const QzObjectIDArg* brush) {
  if (brush == nullptr) return ERR_WRONGUSAGE;
  // Goes by the full ID, pointer included, where CreateBrushFromARGB replaces by number alone.
  return FreeBrushByID(PluginScriptState(), IdOf(brush), true);
}

int BrushOfBitmap(void* bitmap, QzObjectIDArg* out) {
  // Walks the whole brush list until a record owns the bitmap as its color, mask or alpha plane.
  // With a null output it is a plain test for ownership.
  if (bitmap == nullptr) return 0;
  for (ObjectHeader* h = *BrushListHead(); h != nullptr; h = h->next) {
    // The list links headers; the cast holds as long as the header is the first member of
    // BrushNode.
    const auto* b = reinterpret_cast<const BrushNode*>(h);
    // A brush already marked for freeing is passed over even when it still has the bitmap.
    if (b->pendingFree || (b->bitmap != bitmap && b->mask != bitmap && b->alpha != bitmap)) continue;
    if (out != nullptr) {
      out->number = h->idNumber;
      out->pointer = h->idPointer;
    }
    return 1;
  }
  return 0;
}

// ---- Bitmaps ------------------------------------------------------------

intptr_t LockBitmapSlot(void* bitmap, const QzAdapterTag* tags, QzBitmapLockRecord* out) {
  if (bitmap == nullptr || out == nullptr) return 0;
  int32_t mode = 0;
  // A write tag can only switch writing on: a later one with value 0 does not take it back.
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != 0; ++t)
    if (t->tag == QZ_LOCKTAG_WRITE && t->value != 0) mode = kLockWrite;
  MemPtr<PixelLock> made = MemAllocPtr<PixelLock>(sizeof(PixelLock), 1);
  if (!made) return 0;
  PixelLock* lock = made.get();
  if (BitmapLock(bitmap, mode, lock) == 0 || lock->pixels == nullptr) {
    // Also reached when the lock succeeded but gave no pixels, in which case it has to be undone.
    BitmapUnlock(lock);
    return 0;
  }
  // The address of the record becomes the handle. The plug-in gets copies of its fields, so
  // changing them does not disturb the unlock.
  made.release();
  out->pixels = lock->pixels;
  out->rowLength = lock->rowLength;
  out->format = lock->format;
  out->bytesPerPixel = lock->bytesPerPixel;
  out->width = lock->width;
  out->height = lock->height;
  return reinterpret_cast<intptr_t>(lock);
}

void UnlockBitmapSlot(intptr_t handle) {
  auto* lock = reinterpret_cast<PixelLock*>(handle);
  if (lock == nullptr) return;
  // Unlocking reads the record, so it comes before the record is freed.
  BitmapUnlock(lock);
  MemFree(lock);
}

// A rectangle (x, y, w, h) cut to [0, width) x [0, height); false when
// nothing is left.
bool Clip(intptr_t& x, intptr_t& y, intptr_t& w, intptr_t& h, intptr_t width, intptr_t height) {
  if (w <= 0 || h <= 0) return false;
  // The far edges stop at INTPTR_MAX instead of overflowing. Example for a width of 10: x = -5 and
  // w = 20 give x2 = 15, then x becomes 0, x2 becomes 10 and w ends as 10.
  intptr_t x2 = x > INTPTR_MAX - w ? INTPTR_MAX : x + w, y2 = y > INTPTR_MAX - h ? INTPTR_MAX : y + h;
  x = std::max<intptr_t>(x, 0);
  y = std::max<intptr_t>(y, 0);
  x2 = std::min(x2, width);
  y2 = std::min(y2, height);
  // The origin may already have been moved when this answers false, so callers must not use the
  // values then.
  if (x2 <= x || y2 <= y) return false;
  w = x2 - x;
  h = y2 - y;
  return true;
}

uint32_t* ReadBitmapARGB(void* bitmap, intptr_t x, intptr_t y, intptr_t width, intptr_t height) {
  // The limits make the casts to 32 bits below lossless. A negative origin within the limit is let
  // through to the reading routine.
  if (bitmap == nullptr || width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
      x < -kMaxBitmapSide || x > kMaxBitmapSide || y < -kMaxBitmapSide || y > kMaxBitmapSide) {
    return nullptr;
  }
  return BitmapToARGB(static_cast<Bitmap*>(bitmap), static_cast<int32_t>(x), static_cast<int32_t>(y),
                      static_cast<int32_t>(width), static_cast<int32_t>(height));
}

int GetBitmapDimension(void* bitmap, intptr_t* width, intptr_t* height) {
  if (bitmap == nullptr) return 0;
  if (width != nullptr) *width = BitmapGetAttr(bitmap, BMATTR_WIDTH);
  if (height != nullptr) *height = BitmapGetAttr(bitmap, BMATTR_HEIGHT);
  return 1;
}

// ---- Drawing into a plug-in's buffer ---------------------------------------

struct DrawTarget {
  void* pixels = nullptr;
  int32_t format = PIXFMT_BGRA32;
  int32_t bytesPerPixel = 4;
  // Row length counts pixels, not bytes; it is turned into a pitch where a drawing routine is
  // called.
  intptr_t width = 0, height = 0, rowLength = 0;
};

// The target the tags name; false when it cannot be drawn into: no buffer,
// no size, a row shorter than the width, or a format of other than 2 or 4
// bytes a pixel (the pixel loops know no other).
bool ReadTarget(const QzAdapterTag* tags, DrawTarget* target) {
  // The format stays in its wide type until its range is checked, so a huge value cannot wrap into
  // a valid index when it is narrowed.
  intptr_t format = PIXFMT_BGRA32, rowLength = 0;
  for (const QzAdapterTag* t = tags; t != nullptr && t->tag != 0; ++t) {
    const auto value = static_cast<intptr_t>(t->value);
    switch (t->tag) {
      case QZ_DRAWTAG_FORMAT: format = value; break;
      case QZ_DRAWTAG_TARGET: target->pixels = reinterpret_cast<void*>(t->value); break;
      case QZ_DRAWTAG_ROWLENGTH: rowLength = value; break;
      case QZ_DRAWTAG_WIDTH: target->width = value; break;
      case QZ_DRAWTAG_HEIGHT: target->height = value; break;
      default: break;
    }
  }
  if (target->pixels == nullptr || format < 0 || format >= kPixelFormatCount) return false;
  target->format = static_cast<int32_t>(format);
  // Asked only after the range test, so the lookup gets a known format number.
  target->bytesPerPixel = GetPixelFormatBytes(target->format);
  if (target->bytesPerPixel != 2 && target->bytesPerPixel != 4) return false;
  if (target->width <= 0 || target->height <= 0 || target->width > kMaxBitmapSide ||
      target->height > kMaxBitmapSide) {
    return false;
  }
  // A row length of 0, or no such tag, means packed rows: a width of 640 then gives 640. A
  // negative value fails the comparison with the width below.
  target->rowLength = rowLength == 0 ? target->width : rowLength;
  return target->rowLength >= target->width && target->rowLength <= kMaxBitmapSide;
}

// Does no clipping. FillRect and FillPolygon pass only areas inside the target, which also keeps
// the casts to 32 bits lossless.
void FillTarget(const DrawTarget& t, intptr_t x, intptr_t y, intptr_t w, intptr_t h, uint32_t color) {
  RawFillRect(t.pixels, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
              static_cast<int32_t>(h), color, 255, PixelPitch(static_cast<int32_t>(t.rowLength)), t.format);
}

int FillRect(intptr_t x, intptr_t y, intptr_t width, intptr_t height, uint32_t color,
             const QzAdapterTag* tags) {
  DrawTarget t;
  // The target must be read first, because clipping needs its size. A rectangle wholly outside
  // answers 0, just like an unusable target.
  if (!ReadTarget(tags, &t) || !Clip(x, y, width, height, t.width, t.height)) return 0;
  FillTarget(t, x, y, width, height, color);
  return 1;
}

int WritePixel(intptr_t x, intptr_t y, uint32_t color, const QzAdapterTag* tags) {
  // A pixel is a rectangle of one by one, so clipping, format check and the answer 0 for a point
  // outside come from FillRect.
  return FillRect(x, y, 1, 1, color, tags);
}

int DrawLine(intptr_t x1, intptr_t y1, intptr_t x2, intptr_t y2, uint32_t color, const QzAdapterTag* tags) {
  DrawTarget t;
  // Only an unusable target answers 0; a line that misses the buffer still answers 1.
  if (!ReadTarget(tags, &t)) return 0;
  // The line routine cuts a line reaching far out to the buffer itself; a
  // coordinate beyond 32 bits is brought into that range first.
  auto c = [](intptr_t v) { return static_cast<int32_t>(std::clamp<intptr_t>(v, -(1 << 30), 1 << 30)); };
  RawDrawLine(t.pixels, PixelPitch(static_cast<int32_t>(t.rowLength)), t.bytesPerPixel, t.format,
              static_cast<int32_t>(t.width), static_cast<int32_t>(t.height), c(x1), c(y1), c(x2), c(y2),
              color, 255);
  return 1;
}

int FillPolygon(const int32_t* points, intptr_t count, uint32_t color, const QzAdapterTag* tags) {
  DrawTarget t;
  // The points are x, y pairs, so the array must hold twice the count. The upper limit keeps the
  // later cast to 32 bits lossless.
  if (points == nullptr || count < 3 || count > (1 << 24) || !ReadTarget(tags, &t)) return 0;
  // The polygon is filled into a coverage plane of its bounding box, its
  // points moved into that box, then the covered runs are filled.
  int64_t minX = points[0], maxX = points[0], minY = points[1], maxY = points[1];
  // The extremes are kept in 64 bits, so their differences cannot overflow even for points at both
  // ends of the 32-bit range.
  for (intptr_t i = 1; i < count; ++i) {
    minX = std::min<int64_t>(minX, points[2 * i]);
    maxX = std::max<int64_t>(maxX, points[2 * i]);
    minY = std::min<int64_t>(minY, points[2 * i + 1]);
    maxY = std::max<int64_t>(maxY, points[2 * i + 1]);
  }
  // Only the part over the target matters.
  const int64_t left = std::max<int64_t>(minX, 0), top = std::max<int64_t>(minY, 0);
  // Right and bottom are exclusive, hence the added 1.
  const int64_t right = std::min<int64_t>(maxX + 1, t.width), bottom = std::min<int64_t>(maxY + 1, t.height);
  if (right <= left || bottom <= top) return 0;
  // The plane covers the whole polygon and not just its visible part, so a box that is too large
  // answers 0 even if a corner lies over the target.
  if (maxX - minX + 1 > kMaxBitmapSide || maxY - minY + 1 > kMaxBitmapSide) return 0;
  const auto boxW = static_cast<int32_t>(maxX - minX + 1), boxH = static_cast<int32_t>(maxY - minY + 1);
  std::vector<int32_t> moved(static_cast<std::size_t>(count) * 2);
  for (intptr_t i = 0; i < count; ++i) {
    // Example: x values from 10 to 14 become 0 to 4 in a box 5 wide.
    moved[2 * i] = static_cast<int32_t>(points[2 * i] - minX);
    moved[2 * i + 1] = static_cast<int32_t>(points[2 * i + 1] - minY);
  }
  Bitmap* plane = AlphaNew(boxW, boxH, 1, nullptr, BytePitch(0));
  if (plane == nullptr) return 0;
  int drawn = 0;
  if (MaskFillPolygon(plane, moved.data(), static_cast<int32_t>(count), nullptr) == 0) {
    // The lock ends with this block, before the plane is freed at the bottom.
    ScopedPixelLock lock(plane, 0);
    if (lock.ok()) {
      for (int64_t y = top; y < bottom; ++y) {
        // The loops count in target coordinates while the plane starts at the box corner. With
        // minY = -3 the first visible line, 0, is row 3 of the plane.
        const uint8_t* row = lock.bytes() + (y - minY) * lock->rowLength;
        int64_t x = left;
        while (x < right) {
          if (row[x - minX] != 255) {
            ++x;
            continue;
          }
          // Neighbouring covered pixels go out as one fill: coverage at 2 to 5 gives a single run
          // starting at 2 with width 4.
          const int64_t start = x;
          while (x < right && row[x - minX] == 255) ++x;
          FillTarget(t, start, y, x - start, 1, color);
        }
      }
      // Tells that the plane could be read, even if no covered pixel lay over the target.
      drawn = 1;
    }
  }
  AlphaFree(plane);
  return drawn;
}

void RawBlitSlot(const void* src, intptr_t sx, intptr_t sy, intptr_t srcRowLength, void* dst, intptr_t dx,
                 intptr_t dy, intptr_t dstRowLength, intptr_t width, intptr_t height,
                 intptr_t bytesPerPixel) {
  // The slot has no result, so a refused copy simply leaves the destination unchanged.
  if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || sx < 0 || sy < 0 || dx < 0 || dy < 0)
    return;
  if (bytesPerPixel != 2 && bytesPerPixel != 3 && bytesPerPixel != 4) return;
  const intptr_t limit = kMaxBitmapSide;
  // Each row must hold the copied part. Buffer heights are not passed in, so the plug-in has to
  // make sure that the rows from sy and dy onward exist.
  if (sx + width > srcRowLength || dx + width > dstRowLength || srcRowLength > limit ||
      dstRowLength > limit || sy > limit || dy > limit || height > limit) {
    return;
  }
  RawBlit(src, static_cast<int32_t>(sx), static_cast<int32_t>(sy),
          PixelPitch(static_cast<int32_t>(srcRowLength)), dst, static_cast<int32_t>(dx),
          static_cast<int32_t>(dy), PixelPitch(static_cast<int32_t>(dstRowLength)),
          static_cast<int32_t>(width), static_cast<int32_t>(height), static_cast<int32_t>(bytesPerPixel));
}

// ---- Displays -------------------------------------------------------------

void* DisplayOf(const QzObjectIDArg* id, intptr_t* width, intptr_t* height, void** handle) {
  // The returned pointer is the display record itself, the value DisplayAttributes expects.
  // Nothing is locked or counted, so it is good only while the display exists.
  if (id == nullptr) return nullptr;
  auto* d = reinterpret_cast<Display*>(FindObjectEntry(OBJ_DISPLAY, IdOf(id)));
  if (d == nullptr) return nullptr;
  if (width != nullptr) *width = d->width;
  if (height != nullptr) *height = d->height;
  if (handle != nullptr) *handle = d->window;
  return d;
}

int DisplayAttributes(void* display, QzAdapterTag* tags) {
  if (tags == nullptr) return 0;
  std::vector<DisplayAttrQuery> query;
  // Tags not served keep what they held.
  for (const QzAdapterTag* t = tags; t->tag != 0; ++t)
    query.push_back({t->tag, static_cast<intptr_t>(t->value)});
  // The engine side needs its own terminator; with an empty list this is the sole entry.
  query.push_back({0, 0});
  const int served = GetDisplayAttrsByTag(static_cast<Display*>(display), query.data());
  // Stops before the terminator: two tags make three entries, and only 0 and 1 are copied back.
  for (std::size_t i = 0; i + 1 < query.size(); ++i) tags[i].value = static_cast<uintptr_t>(query[i].value);
  return served;
}

int SetDisplayAdapterSlot(QzPluginInfo* info, uint32_t flags, const QzAdapterTag* tags) {
  // Comes before both lookups; a nonzero code ends the call with no adapter set.
  if (int code = BindInstalledOperations(info, QZ_PLUGINCAPS_DISPLAYADAPTER)) return code;
  // Plug-ins install adapters from InitPlugin, before they are listed.
  if (QzPluginRecord* loading = RecordOfInitialisingPlugin(info))
    return SetDisplayAdapter(loading, flags, tags);
  // Reached once the plug-in is no longer initialising: it must then be in the list and have a
  // record.
  PluginListNode* node = info != nullptr ? FindPluginByInfo(info) : nullptr;
  if (node == nullptr || node->record == nullptr) return ERR_WRONGUSAGE;
  return SetDisplayAdapter(node->record, flags, tags);
}

void RemoveHook(QzDisplaySatellite* satellite) { RemoveDisplayHook(satellite); }

}  // namespace

const QzPluginFunc* HostDrawingTable() {
  // The position is the contract, as a plug-in picks a routine by index, so entries must not be
  // moved. Too many entries fail to compile, while too few would leave null pointers at the end.
  // The casts hide signature changes from the compiler.
  static const QzPluginFunc kT3[QZ_T3_SLOTS] = {
      Slot(ImageSize),
      Slot(LoadImage),
      Slot(ImagePixels),
      Slot(FreeImage),
      Slot(LockBrush),
      Slot(UnlockBrush),
      Slot(ReadBrushARGB),
      Slot(FreePixels),
      Slot(AddDisplayHook),
      Slot(RemoveHook),
      Slot(QzRefreshSatelliteDisplay),
      Slot(QzSatelliteFeedInput),
      Slot(CreateBrushFromARGB),
      Slot(SetDisplayAdapterSlot),
      Slot(NotServed),
      Slot(NotServed),
      Slot(LockBitmapSlot),
      Slot(UnlockBitmapSlot),
      Slot(DisplayAttributes),
      Slot(QzRefreshDisplayByHandle),
      Slot(DisplayOf),
      Slot(RawBlitSlot),
      Slot(FillRect),
      Slot(WritePixel),
      Slot(DrawLine),
      Slot(ReadBitmapARGB),
      Slot(GetBitmapDimension),
      Slot(ColorToPixel),
      Slot(PixelToColor),
      Slot(FreeBrush),
      Slot(BrushOfBitmap),
      Slot(FillPolygon),
  };
  return kT3;
}

}  // namespace qz
