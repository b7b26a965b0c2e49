// The installed display adapter, and calls into its bitmap operations. Each
// call yields 0 (a null bitmap, a failed lock) when no adapter is installed,
// when the adapter is of the foreign call kind, or when it left the
// operation unbound.
//
// Which adapter is installed is kept here, at the lowest layer that reads
// it; the display library stores it (StoreDisplayAdapter in
// display/display_adapter.h) and rebuilds its back-end table at the same
// time, so nothing else sets it.
#pragma once

#include <cstdint>

#include "quazelite_plugin.h"

namespace qz {

namespace detail {
inline QzDisplayAdapter* g_displayAdapter = nullptr;
}  // namespace detail

// The installed display adapter, null for the built-in X11 back-end.
inline QzDisplayAdapter* GetDisplayAdapter() { return detail::g_displayAdapter; }

// An adapter that may be called: installed and not of the foreign call kind.
inline QzDisplayAdapter* CallableDisplayAdapter() {
  QzDisplayAdapter* a = detail::g_displayAdapter;
  return (a != nullptr && a->callKind != QZ_ADAPTERCALL_FOREIGN) ? a : nullptr;
}

// A blit record of one rectangle from `source` (the source Bitmap): no
// scaling, mask or alpha until the caller sets them.
inline QzAdapterBlit AdapterBlitRecord(void* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                                       int32_t w, int32_t h) {
  QzAdapterBlit blit{};
  blit.source = source;
  blit.srcX = sx;
  blit.srcY = sy;
  blit.dstX = dx;
  blit.dstY = dy;
  blit.width = w;
  blit.height = h;
  return blit;
}

// Adapter flag test; false without an adapter.
inline bool DisplayAdapterHasFlag(uint32_t flag) {
  return detail::g_displayAdapter != nullptr && (detail::g_displayAdapter->flags & flag) != 0;
}

struct Bitmap;
struct BitmapStorage;

// The bitmap and drawing operations raster hands to the display back end,
// one slot each, all filled whenever an adapter is stored or removed: for
// the built-in back end (and an adapter of the foreign call kind, or an
// operation the adapter left unbound) a bitmap slot keeps nothing and
// yields 0, and a drawing slot leaves the work to raster's own loops; for
// an adapter they call its operations. A call is one indirect call, with
// no check of which back end is in place.
struct RasterBackend {
  void* (*newBitmap)(int32_t kind, int32_t width, int32_t height, int32_t clear, const QzAdapterTag* tags);
  void (*freeBitmap)(void* handle);
  intptr_t (*lockBitmap)(void* handle, int32_t write, QzAdapterLockRecord* record);
  void (*unlockBitmap)(intptr_t lock);
  intptr_t (*bitmapAttr)(void* handle, int32_t attribute);
  void* (*allocVideoBitmap)(int32_t width, int32_t height, uint32_t flags, int32_t* syncWord,
                            const QzAdapterTag* extra);
  void (*freeVideoBitmap)(void* handle);
  intptr_t (*videoBitmapMethod)(void* handle, int32_t method, intptr_t argument);
  // `tags` carry where the pixels' alpha flag and format are written.
  void* (*readVideoPixels)(void* handle, const QzAdapterTag* tags);
  void (*freeVideoPixels)(void* pixels);
  // Drawing: true when the back end drew, false leaves it to raster. `cap`
  // is the drawing capability the blit needs; `adapterBitmapsToo` sends it
  // to the back end whenever it keeps the bitmaps.
  bool (*blit)(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
               uint32_t cap, bool adapterBitmapsToo, Bitmap* mask, Bitmap* alpha);
  bool (*fillRect)(Bitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color);
  bool (*writePixel)(Bitmap* bitmap, int32_t x, int32_t y, uint32_t color);
  bool (*line)(Bitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
  // Where new bitmaps are kept: colour bitmaps, alpha planes and masks in
  // `plain`, offscreen colour bitmaps in `offscreen` (the plain storage
  // when the back end has no video memory). The built-in back end keeps
  // them all in memory.
  const BitmapStorage* plain;
  const BitmapStorage* offscreen;
  // Which of the asked optional display services the back end offers
  // (bits of QueryDisplayFlags); 0 for the built-in back end.
  uint32_t (*displayFlags)(uint32_t asked);
  // The blended blit: `under` put in the window `window` at (dx, dy), then
  // `over` mixed into it at `level` (0..255). False when the back end has
  // none; nothing is drawn then.
  bool (*blendedBlit)(Bitmap* under, Bitmap* over, int32_t sx, int32_t sy, void* window, int32_t dx,
                      int32_t dy, int32_t w, int32_t h, int32_t level);
};

namespace detail {
extern RasterBackend g_rasterBackend;
}  // namespace detail

inline const RasterBackend& RasterBack() { return detail::g_rasterBackend; }

// Fills the slots for `adapter` (null: the built-in back end). Called by
// StoreDisplayAdapter, which every change of the adapter goes through.
void SelectRasterBackend(const QzDisplayAdapter* adapter);

// Adapter bitmaps (flag 0x20) and video bitmaps (flag 0x10) in use.
bool AdapterKeepsBitmaps();
bool AdapterKeepsVideoBitmaps();
// The pixel format of the adapter's bitmaps (10 without an adapter).
int32_t AdapterPixelFormat();

void* AdapterAllocVideoBitmap(int32_t width, int32_t height, uint32_t flags, int32_t* syncWord,
                              const QzAdapterTag* extra);
void AdapterFreeVideoBitmap(void* handle);
intptr_t AdapterVideoBitmapMethod(void* handle, int32_t method, intptr_t argument);
// The pixels of a video bitmap as the adapter hands them out
// (ReadVideoPixels): rows of the bitmap's width in *format, with alpha in
// them when *hasAlpha. Null when refused; else released with
// AdapterFreeVideoPixels.
void* AdapterReadVideoPixels(void* handle, int32_t* hasAlpha, int32_t* format);
void AdapterFreeVideoPixels(void* pixels);

// Which of the asked optional services the adapter offers: 8 for video
// bitmaps (flag 0x10), 32 for flag 0x2, 4, 16, 64, 128 for bits 1, 2, 4
// and 8 of the further adapter word, and 2 (blended blits) for its bit
// 0x10; 0 without an adapter.
uint32_t AdapterDisplayFlags(uint32_t asked);

// A 0xAARRGGBB colour as the adapter counts it: with flag 0x80 the alpha
// byte is inverted (0 then means opaque).
uint32_t ColorToAdapter(uint32_t color);

}  // namespace qz
