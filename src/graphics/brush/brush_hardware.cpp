// Hardware brushes: brushes whose picture is an offscreen bitmap that the
// display adapter keeps in its own memory (a video bitmap), bound to one
// display. The adapter's picture carries the brush's transparency in its
// own pixels; the record remembers whether that came from a mask or an
// alpha plane, so memory planes can be made again. While the display's
// window is away the brush keeps its pixels as ARGB words; it goes with
// the display.
#include <cstring>

#include "base/display_flags.h"
#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_list.h"
#include "graphics/brush.h"
#include "graphics/brush/brush_internal.h"
#include "plugins/plugins.h"
#include "raster/adapter_bitmap.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// The display back end's flag that lets a refused video bitmap fall back to
// an ordinary one in memory.
constexpr uint32_t kFallsBackToMemory = 0x4;

bool FallsBackToMemory() { return DisplayAdapterHasFlag(kFallsBackToMemory); }

// Largest picture whose pixels are copied as one ARGB block.
constexpr int64_t kMaxArgbWords = int64_t{1} << 28;

bool ArgbSizeOk(int32_t w, int32_t h) { return w > 0 && h > 0 && int64_t{w} * h <= kMaxArgbWords; }

uint32_t ChannelsOf(const Bitmap* mask, const Bitmap* alpha) {
  return (mask != nullptr ? BRUSHCH_MASK : 0u) | (alpha != nullptr ? BRUSHCH_ALPHA : 0u);
}

void Bind(BrushNode* b, Display* d, uint32_t channels) {
  b->hardware = 1;
  b->hardwareChannels = channels;
  b->display = d;
  b->displayId = ObjectIdOf(&d->head);
}

void Unbind(BrushNode* b) {
  b->hardware = 0;
  b->hardwareChannels = 0;
  b->display = nullptr;
  b->displayId = ObjectID{};
}

}  // namespace

bool HardwareBrushesOffered() { return QueryDisplayFlags(8) != 0; }

int GetHardwareBitmapDisplay(const ObjectID* id, Display** out) {
  *out = nullptr;
  Display* d = CurrentDisplay();
  if (id != nullptr) {
    if (int err = FindDisplay(*id, &d)) return err;
  }
  if (d == nullptr || d->state != DISPSTATE_OPEN) return ERR_HWBMCLOSEDISP;
  *out = d;
  return 0;
}

int MemoryPlanesFromARGB(const uint32_t* argb, int32_t w, int32_t h, uint32_t channels, Bitmap** bitmap,
                         Bitmap** mask, Bitmap** alpha) {
  *mask = *alpha = nullptr;
  Bitmap* unused = nullptr;
  if (int err = BitmapFromARGB(argb, kNoKeyColor, w, h, PixelPitch(w), 0, (channels & BRUSHCH_ALPHA) ? 2 : 1,
                               bitmap, &unused, alpha))
    return err;
  if (!(channels & BRUSHCH_MASK) || (channels & BRUSHCH_ALPHA)) return 0;
  // A mask: every pixel that is not fully transparent stays visible.
  Bitmap* m = MaskNew(*bitmap, w, h, 1, nullptr, BytePitch(0));
  ScopedPixelLock lock(m, kLockWrite);
  if (!lock.ok()) {
    if (m != nullptr) MaskFree(m);
    BitmapFree(*bitmap);
    *bitmap = nullptr;
    return ERR_ALLOCMASK;
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = lock.bytes() + static_cast<intptr_t>(y) * lock->rowLength;
    const uint32_t* from = argb + static_cast<intptr_t>(y) * w;
    for (int32_t x = 0; x < w; ++x)
      if ((from[x] >> 24) != 0) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
  }
  lock.Release();
  *mask = m;
  return 0;
}

int MoveBrushToAdapter(BrushNode* b, Display* d) {
  if (b->bitmap == nullptr || !ArgbSizeOk(b->width, b->height)) return ERR_BITMAP;
  const uint32_t channels = ChannelsOf(b->mask, b->alpha);
  MemPtr<uint32_t> argb(channels != 0
                            ? BitmapSetToARGB(b->bitmap, b->mask, b->alpha, 0, 0, b->width, b->height)
                            : BitmapToARGB(b->bitmap, 0, 0, b->width, b->height));
  if (argb == nullptr) return ERR_LOCKBMAP;
  Bitmap* video = VideoBitmapFromARGB(argb.get(), b->width, b->height, channels != 0, d->window);
  if (video == nullptr) return FallsBackToMemory() ? 0 : ERR_BITMAP;
  FreeBrushPlanes(b->bitmap, b->mask, b->alpha);
  b->bitmap = video;
  b->mask = b->alpha = nullptr;
  // The picture is the adapter's now: no loader pixels stand for it.
  if (b->loader != nullptr && b->vectorKind == BRUSH_RASTER) {
    ReleaseLoaderHandle(b->loader);
    b->loader = nullptr;
  }
  Bind(b, d, channels);
  return 0;
}

int CopyHardwareBrush(VmState* state, const BrushNode* source, Display* d, ObjectID* dest) {
  if (source->bitmap == nullptr) return ERR_READVIDEOPIXELS;
  bool hasAlpha = false;
  MemPtr<uint32_t> argb(VideoBitmapToARGB(source->bitmap, &hasAlpha));
  if (argb == nullptr) return ERR_READVIDEOPIXELS;
  const uint32_t channels = hasAlpha ? source->hardwareChannels : 0u;
  BrushTemplate t;
  if (d != nullptr) {
    t.bitmap = VideoBitmapFromARGB(argb.get(), source->width, source->height, hasAlpha, d->window);
    if (t.bitmap == nullptr && !FallsBackToMemory()) return ERR_BITMAP;
  }
  if (t.bitmap == nullptr) {
    if (int err = MemoryPlanesFromARGB(argb.get(), source->width, source->height, channels, &t.bitmap,
                                       &t.mask, &t.alpha))
      return err;
  }
  if (int err = FreeOldBrush(state, *dest)) {
    FreeBrushPlanes(t.bitmap, t.mask, t.alpha);
    return err;
  }
  t.width = t.rowLength = source->width;
  t.height = source->height;
  t.keyColor = source->keyColor;
  t.loaderId = source->loaderId;
  BrushNode* b = nullptr;
  if (int err = AddBrushNode(dest, t, &b)) {
    FreeBrushPlanes(t.bitmap, t.mask, t.alpha);
    return err;
  }
  b->loaderFormat = source->loaderFormat;
  if (t.bitmap->offscreen) Bind(b, d, source->hardwareChannels);
  if (state != nullptr) {
    if (int err = CopyObjectData(state, source->head.data, &b->head.data, true)) {
      FreeBrushRecord(state, b);
      return err;
    }
  }
  return 0;
}

void FreeDisplayHardwareBrushes(VmState* state, Display* display) {
  for (ObjectHeader* h = *BrushListHead(); h != nullptr;) {
    auto* b = reinterpret_cast<BrushNode*>(h);
    h = h->next;
    if (b->hardware && b->display == display) FreeBrushRecord(state, b);
  }
}

int DetachHardwareBrushes(Display* display) {
  for (ObjectHeader* h = *BrushListHead(); h != nullptr; h = h->next) {
    auto* b = reinterpret_cast<BrushNode*>(h);
    if (!b->hardware || b->display != display || b->bitmap == nullptr) continue;
    bool hasAlpha = false;
    uint32_t* argb = VideoBitmapToARGB(b->bitmap, &hasAlpha);
    if (argb == nullptr) return ERR_READVIDEOPIXELS;
    MemFree(b->savedPixels);
    b->savedPixels = argb;
    BitmapFree(b->bitmap);
    b->bitmap = nullptr;
    b->display = nullptr;
  }
  return 0;
}

void DeferHardwareBrush(BrushNode* b, std::optional<ObjectID> display) {
  if (display) {
    b->displayId = *display;
  } else if (Display* current = CurrentDisplay()) {
    b->displayId = ObjectIdOf(&current->head);
  } else {
    b->displayId = ObjectID{1, nullptr};
  }
}

namespace {

// The brushes loaded for `display` while preloading move into the adapter
// now that it is open; one the adapter refuses stays an ordinary brush.
void MakeDeferredHardwareBrushes(Display* display) {
  const ObjectID id = ObjectIdOf(&display->head);
  for (ObjectHeader* h = *BrushListHead(); h != nullptr; h = h->next) {
    auto* b = reinterpret_cast<BrushNode*>(h);
    if (b->hardware != 0 || b->savedPixels != nullptr || !(b->displayId == id)) continue;
    b->displayId = ObjectID{};
    if (!HardwareBrushesOffered() || b->vectorKind != BRUSH_RASTER || b->pendingFree != 0) continue;
    if (MoveBrushToAdapter(b, display) != 0) Unbind(b);
  }
}

}  // namespace

int RestoreHardwareBrushes(Display* display) {
  MakeDeferredHardwareBrushes(display);
  int first = 0;
  for (ObjectHeader* h = *BrushListHead(); h != nullptr; h = h->next) {
    auto* b = reinterpret_cast<BrushNode*>(h);
    if (b->savedPixels == nullptr || !(b->displayId == ObjectIdOf(&display->head))) continue;
    const uint32_t channels = b->hardwareChannels;
    Bitmap* video = HardwareBrushesOffered() ? VideoBitmapFromARGB(b->savedPixels, b->width, b->height,
                                                                   channels != 0, display->window)
                                             : nullptr;
    if (video != nullptr) {
      b->bitmap = video;
      Bind(b, display, channels);
    } else {
      // Back in memory: an ordinary brush from now on.
      if (int err = MemoryPlanesFromARGB(b->savedPixels, b->width, b->height, channels, &b->bitmap, &b->mask,
                                         &b->alpha)) {
        if (first == 0) first = err;
        continue;
      }
      Unbind(b);
    }
    MemFree(b->savedPixels);
    b->savedPixels = nullptr;
  }
  return first;
}

}  // namespace qz
