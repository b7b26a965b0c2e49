// Operations between bitmaps that every drawing module uses: copies
// (plain, through a mask, through an alpha plane), fills, pixel writes and
// reads, lines, gradients, mask and alpha-plane operations and conversion to
// and from ARGB arrays. Each hands the work to the installed display adapter
// when it announces the matching capability, else locks the bitmaps and runs
// a pixel loop chosen by bytes per pixel (2 or 4). Rectangles are clipped to
// the bitmaps here; a failed lock makes an operation do nothing.
#pragma once

#include <cstdint>

#include "raster/bitmap.h"
#include "raster/gradient.h"
#include "raster/pitch.h"

namespace qz {

// Mask modes: source bit s into destination bit d. For a rectangle or a
// single pixel the source is all ones: 0, 2 and 5 set, 1 clears, 3 inverts,
// 4 leaves the bits. Modes above 5 do nothing.
enum MaskMode : int32_t {
  MASKMODE_SET = 0,
  MASKMODE_CLEAR = 1,
  MASKMODE_COPY = 2,
  MASKMODE_XOR = 3,
  MASKMODE_AND = 4,
  MASKMODE_OR = 5,
};

// The adapter flags word of the blit, fill and pixel paths: the base for the
// capability path and for an offscreen destination, and the source bits.
inline constexpr uint32_t kAdapterPathCapability = 2;
inline constexpr uint32_t kAdapterPathOffscreen = 4;
inline constexpr uint32_t kAdapterSourceSynced = 1;
inline constexpr uint32_t kAdapterSourceUnsynced = 9;

// --- Copies ---------------------------------------------------------------------------
void BlitBitmap(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                int32_t h);
void BlitMasked(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                int32_t h, Bitmap* mask);
void BlitBitmapAlpha(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                     int32_t h, Bitmap* alpha);
// Mode 0 blends through `alpha`, 1 copies where its bytes are non-zero, 2
// composites over a destination whose own alpha plane is `dstAlpha`.
void LockedBlitMode(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                    int32_t h, Bitmap* alpha, Bitmap* dstAlpha, int32_t mode);

// Raw copies on buffers already clipped by the caller.
void RawBlit(const void* src, int32_t sx, int32_t sy, PixelPitch srcRow, void* dst, int32_t dx, int32_t dy,
             PixelPitch dstRow, int32_t w, int32_t h, int32_t bytesPerPixel);
// Through a 1-bit mask whose first row is the source rectangle's first row.
void RawBlitMasked(const void* src, int32_t sx, int32_t sy, PixelPitch srcRow, void* dst, int32_t dx,
                   int32_t dy, PixelPitch dstRow, int32_t w, int32_t h, int32_t bytesPerPixel,
                   const uint8_t* mask, BytePitch maskPitch);
// Through an 8-bit plane addressed at (sx, sy) like the source.
void RawBlitMode(const void* src, int32_t sx, int32_t sy, PixelPitch srcRow, void* dst, int32_t dx,
                 int32_t dy, PixelPitch dstRow, int32_t w, int32_t h, int32_t bytesPerPixel,
                 const uint8_t* plane, BytePitch planePitch, const uint8_t* dstAlpha, BytePitch dstAlphaPitch,
                 int32_t mode, int32_t format);

// Clips to both bitmaps, then copies: planes through the plane blit of
// `mode` and `value`, colour bitmaps of one format row by row.
void BlitClipped(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                 int32_t h, int32_t mode, uint32_t value);
// Repeats the source over the rectangle from the start offsets (modulo the tile).
void BlitBitmapTiled(Bitmap* src, Bitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h, int32_t offX,
                     int32_t offY);
// Copies the rows of two bitmaps of one size and format.
void BitmapCopyPixels(Bitmap* src, Bitmap* dst);

// --- Fills, pixels, lines ------------------------------------------------------------------
void BitmapFillRect(Bitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color);
// Alpha 255: opaque; below: blended at that level.
void RawFillRect(void* pixels, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color, int32_t alpha,
                 PixelPitch rowLength, int32_t format);
// A mask (maskFlag set) applies mode colorOrMode to bit (x, y).
void BitmapWritePixel(Bitmap* bitmap, int32_t x, int32_t y, uint32_t colorOrMode, int maskFlag);
// A mask bit as 1 or 0, else the pixel as 0xRRGGBB; 0 when the lock fails or (x, y) is outside.
uint32_t BitmapReadPixel(Bitmap* bitmap, int32_t x, int32_t y, int maskFlag);
void BitmapDrawLine(Bitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
// A one-pixel line into a locked buffer of width x height pixels at a level.
void RawDrawLine(void* pixels, PixelPitch rowLength, int32_t bytesPerPixel, int32_t format, int32_t width,
                 int32_t height, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                 int32_t level);
// 0 or an error code; a null destination is reported on standard output.
// The gradient spans the whole rectangle; only the part of it on the
// bitmap is made.
int DrawGradient(Bitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h, const GradientSpec* spec);

// --- Drawing through 8-bit planes ---------------------------------------------------------------
// Draws `color` (or `image`, read at the destination position) through an
// 8-bit plane (planePixels/planePitch, else the alpha object's) into the
// destination, mode as the coverage blit's (0..4), `dstAlpha` the
// destination's alpha plane for modes 2 and 3.
void BltAlphaChannel(Bitmap* alpha, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                     int32_t h, uint32_t color, int32_t mode, Bitmap* dstAlpha, int32_t opacity,
                     Bitmap* image, const uint8_t* planePixels, BytePitch planePitch);
// The same: BltAlphaChannel clips its rectangles to every plane and bitmap itself.
inline void BltAlphaChannelClipped(Bitmap* alpha, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy,
                                   int32_t w, int32_t h, uint32_t color, int32_t mode, Bitmap* dstAlpha,
                                   int32_t opacity, Bitmap* image, const uint8_t* planePixels,
                                   BytePitch planePitch) {
  BltAlphaChannel(alpha, sx, sy, dst, dx, dy, w, h, color, mode, dstAlpha, opacity, image, planePixels,
                  planePitch);
}
// One colour through a coverage plane (glyphs).
void BlitCoverage(Bitmap* plane, Bitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color,
                  const uint8_t* planePixels, BytePitch planePitch);

// --- Masks and alpha planes -----------------------------------------------------------------
// Source bits (a mask object, or pixels and pitch) into destination bits by mode.
void MaskBlit(Bitmap* srcMask, const uint8_t* srcPixels, BytePitch srcPitch, int32_t sx, int32_t sy,
              Bitmap* dstMask, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t mode);
void MaskFillRect(Bitmap* mask, int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode);
// A set bit becomes `value`, a clear bit 0 (rows start at bit 0).
void MaskToAlpha(const uint8_t* mask, BytePitch maskPitch, uint8_t* plane, BytePitch planePitch, int32_t w,
                 int32_t h, uint8_t value);
// Alpha bytes = value where the source mask bit is set.
void AlphaBlitRaw(Bitmap* srcMask, int32_t sx, int32_t sy, Bitmap* dstAlpha, int32_t dx, int32_t dy,
                  int32_t w, int32_t h, uint8_t value);
// Applies an alpha plane to a mask over the rectangle: by mode, bits where
// the alpha byte is 255 are set (0, 2, 5), cleared (1) or toggled (3), and
// modes 0 and 2 clear the others while mode 1 sets them.
void BitmapApplyMask(Bitmap* alpha, Bitmap* mask, int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode);
// Every byte of the rectangle of an alpha plane = value.
void BitmapPixelOp(Bitmap* plane, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value);
// Fills a polygon of (x, y) pairs into a mask (bits set) or an alpha plane
// (bytes 255). `work` holds one int per point, or null to allocate one.
// 0 or ERR_MEM / ERR_LOCKBMAP.
int MaskFillPolygon(Bitmap* plane, const int32_t* points, int32_t count, int32_t* work);

// --- ARGB arrays ------------------------------------------------------------------------------
inline constexpr uint32_t kNoKeyColor = 0xFFFFFFFFu;
// Builds a bitmap from 0xAARRGGBB words; a mask when the key is not -1
// (pixels whose low 24 bits equal it are transparent); with alpha mode 2 an
// alpha plane from the top bytes. 0, ERR_BITMAP, ERR_ALLOCMASK or ERR_ALLOCALPHA.
int BitmapFromARGB(const uint32_t* argb, uint32_t key, int32_t w, int32_t h, PixelPitch rowLength,
                   int pluginFlag, int32_t alphaMode, Bitmap** bitmap, Bitmap** mask, Bitmap** alpha);
// As BitmapFromARGB for w x h words in a buffer the caller hands over
// (MemAlloc'd, rows back to back): the buffer becomes the bitmap's pixels
// where the layout allows (BitmapAdoptARGB), else it is converted. The
// buffer is the callee's on every path.
int BitmapFromOwnedARGB(uint32_t* argb, uint32_t key, int32_t w, int32_t h, int32_t alphaMode,
                        Bitmap** bitmap, Bitmap** mask, Bitmap** alpha);
// w x h words (MemAlloc; the caller frees) or null; parts outside the bitmap read 0.
// A video bitmap is read through the adapter (its alpha in the top byte).
uint32_t* BitmapToARGB(Bitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h);

// Video bitmaps: offscreen bitmaps the display adapter keeps (adapter flag
// 0x10). Whether the bitmap is one.
bool IsVideoBitmap(const Bitmap* bitmap);
// Its pixels as width x height ARGB words (MemAlloc), the top byte the
// adapter's alpha when it keeps one (*hasAlpha), else 255; null when the
// adapter refuses or the bitmap is no video bitmap.
uint32_t* VideoBitmapToARGB(const Bitmap* bitmap, bool* hasAlpha);
// A video bitmap made from w x h ARGB words (rows back to back), with their
// alpha when `withAlpha`, for the display window `displayHandle` (may be
// null); null when the adapter keeps no video bitmaps or refuses.
Bitmap* VideoBitmapFromARGB(const uint32_t* argb, int32_t w, int32_t h, bool withAlpha, void* displayHandle);
// As BitmapToARGB, then the alpha bytes: from the alpha plane, else 255
// where the mask bit is set and 0 where clear, else 255.
uint32_t* BitmapSetToARGB(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t x, int32_t y, int32_t w,
                          int32_t h);

}  // namespace qz
