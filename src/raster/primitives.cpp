/*
 * Copies, fills and draws on bitmaps, works on their mask and alpha planes, and converts them to
 * and from ARGB arrays. A typical bitmap call checks its arguments, clips the rectangle, offers
 * the work to RasterBack() where that has an entry for it, and otherwise locks the bitmaps and
 * passes raw buffers to the pixel loops. Those loops do not clip, so clipping has to be finished
 * before a row pointer is formed. Functions without a result quietly do nothing when a check or
 * lock fails; the others return an error code, a null pointer or zero.
 */
#include "raster/primitives.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/sysinfo.h"
#include "raster/aa_rasteriser.h"
#include "raster/adapter_bitmap.h"
#include "raster/composite_kernels.h"
#include "raster/pixel_format.h"
#include "raster/pixel_kernels.h"
#include "raster/pixel_loops.h"
#include "raster/plot_kernels.h"
#include "raster/row_copy.h"

namespace qz {

namespace {

// Clips a rectangle against one buffer of sw x sh.
bool ClipOne(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t sw, int32_t sh) {
  // The far edges are computed in 64 bits so that x + w cannot overflow. x = -3, w = 10 on a
  // buffer 5 wide becomes x = 0, w = 5. When nothing is left the arguments stay unchanged.
  int64_t x0 = x, y0 = y, x1 = int64_t{x} + w, y1 = int64_t{y} + h;
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, sw);
  y1 = std::min<int64_t>(y1, sh);
  if (x1 <= x0 || y1 <= y0) return false;
  x = static_cast<int32_t>(x0);
  y = static_cast<int32_t>(y0);
  w = static_cast<int32_t>(x1 - x0);
  h = static_cast<int32_t>(y1 - y0);
  return true;
}

// Clips a source and a destination rectangle of one size together.
bool ClipTwo(int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, int32_t sw,
             int32_t sh, int32_t dw, int32_t dh) {
  // The columns to drop on the left are the larger overhang of the two rectangles, and both move
  // by it so that they stay paired. With sx = -2, dx = -5, w = 10 on wide buffers, lx is 5 and the
  // result is sx = 3, dx = 0, w = 5.
  int64_t lx = std::max<int64_t>({0, -int64_t{sx}, -int64_t{dx}});
  int64_t ly = std::max<int64_t>({0, -int64_t{sy}, -int64_t{dy}});
  // Measured from the original left edge, which is why lx is still to be subtracted for the final
  // width.
  const int64_t nw = std::min<int64_t>({int64_t{w}, int64_t{sw} - sx, int64_t{dw} - dx});
  const int64_t nh = std::min<int64_t>({int64_t{h}, int64_t{sh} - sy, int64_t{dh} - dy});
  if (nw - lx <= 0 || nh - ly <= 0) return false;
  sx = static_cast<int32_t>(sx + lx);
  dx = static_cast<int32_t>(dx + lx);
  sy = static_cast<int32_t>(sy + ly);
  dy = static_cast<int32_t>(dy + ly);
  w = static_cast<int32_t>(nw - lx);
  h = static_cast<int32_t>(nh - ly);
  return true;
}

// The leftmost pixel is the top bit of its byte: x = 10 tests 0x20 in byte 1.
inline bool MaskBit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80u >> (x & 7))) != 0; }

// Combines one bit with a source bit of one, so set, copy and or all come to the same thing. An
// and with one changes nothing and falls into the default case.
void ApplyMaskMode(uint8_t* row, int32_t x, int32_t mode) {
  uint8_t& byte = row[x >> 3];
  const auto bit = static_cast<uint8_t>(0x80u >> (x & 7));
  switch (mode) {
    case MASKMODE_SET:
    case MASKMODE_COPY:
    case MASKMODE_OR: byte |= bit; break;
    case MASKMODE_CLEAR: byte &= static_cast<uint8_t>(~bit); break;
    case MASKMODE_XOR: byte ^= bit; break;
    default: break;
  }
}

}  // namespace

// --- Copies ----------------------------------------------------------------------------------

void RawBlit(const void* src, int32_t sx, int32_t sy, PixelPitch srcRow, void* dst, int32_t dx, int32_t dy,
             PixelPitch dstRow, int32_t w, int32_t h, int32_t bytesPerPixel) {
  if (w <= 0 || h <= 0 || src == nullptr || dst == nullptr) return;
  switch (bytesPerPixel) {
    // Convert is 0 and both layouts are the same, so words are copied as they are, whatever format
    // the buffers really have.
    case 4:
      Copy32(static_cast<const uint32_t*>(src), sx, sy, srcRow, static_cast<uint32_t*>(dst), dx, dy, dstRow,
             w, h, 0, PIXFMT_BGRA32, PIXFMT_BGRA32);
      return;
    case 2:
      Copy16(static_cast<const uint16_t*>(src), sx, sy, srcRow, static_cast<uint16_t*>(dst), dx, dy, dstRow,
             w, h);
      return;
    // These sizes have no loop of their own and are copied as bytes. With 3-byte pixels and rows
    // of 100, pixel (5, 2) starts at (200 + 5) * 3 = 615.
    case 1:
    case 3:
      CopyRows(
          static_cast<uint8_t*>(dst) + (static_cast<intptr_t>(dy) * dstRow.pixels + dx) * bytesPerPixel,
          static_cast<ptrdiff_t>(dstRow.pixels) * bytesPerPixel,
          static_cast<const uint8_t*>(src) + (static_cast<intptr_t>(sy) * srcRow.pixels + sx) * bytesPerPixel,
          static_cast<ptrdiff_t>(srcRow.pixels) * bytesPerPixel,
          static_cast<size_t>(w) * static_cast<size_t>(bytesPerPixel), h);
      return;
    default: return;
  }
}

void RawBlitMasked(const void* src, int32_t sx, int32_t sy, PixelPitch srcRow, void* dst, int32_t dx,
                   int32_t dy, PixelPitch dstRow, int32_t w, int32_t h, int32_t bytesPerPixel,
                   const uint8_t* mask, BytePitch maskPitch) {
  if (w <= 0 || h <= 0 || mask == nullptr) return;
  // The mask shares the source's coordinates: its pointer must already be at row sy, and sx serves
  // as the start bit. Pixel sizes other than 2 and 4 draw nothing.
  if (bytesPerPixel == 4)
    CopyMasked32(static_cast<const uint32_t*>(src), sx, sy, srcRow, static_cast<uint32_t*>(dst), dx, dy,
                 dstRow, mask, sx, maskPitch, w, h, 0);
  else if (bytesPerPixel == 2)
    CopyMasked16(static_cast<const uint16_t*>(src), sx, sy, srcRow, static_cast<uint16_t*>(dst), dx, dy,
                 dstRow, mask, sx, maskPitch, w, h);
}

void RawBlitMode(const void* src, int32_t sx, int32_t sy, PixelPitch srcRow, void* dst, int32_t dx,
                 int32_t dy, PixelPitch dstRow, int32_t w, int32_t h, int32_t bytesPerPixel,
                 const uint8_t* plane, BytePitch planePitch, const uint8_t* dstAlpha, BytePitch dstAlphaPitch,
                 int32_t mode, int32_t format) {
  if (w <= 0 || h <= 0 || plane == nullptr) return;
  // A null kernel means that this pixel size and mode cannot be combined, and nothing is drawn.
  const CompositeKernel kernel = SelectCompositeKernel(bytesPerPixel, mode);
  if (kernel == nullptr) return;
  // The composite reads the destination's own alpha; without one there is nothing to composite over.
  if (mode == COMPOSITE_COMPOSITE && dstAlpha == nullptr) return;
  // The plane is given by its first byte and read at the source's coordinates, while dstAlpha must
  // already point at the byte for (dx, dy), as LockedBlitMode arranges.
  CompositeRecord r{};
  r.src = src;
  r.srcX = sx;
  r.srcY = sy;
  r.planeX = sx;
  r.planeY = sy;
  r.srcPitch = srcRow;
  r.dst = dst;
  r.dstX = dx;
  r.dstY = dy;
  r.dstPitch = dstRow;
  r.width = w;
  r.height = h;
  r.plane = plane;
  r.dstAlpha = dstAlpha;
  r.planePitch = planePitch;
  r.dstAlphaPitch = dstAlphaPitch;
  r.format = format;
  kernel(r);
}

void BlitBitmap(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                int32_t h) {
  if (src == nullptr || dst == nullptr) return;
  if (!ClipTwo(sx, sy, dx, dy, w, h, src->width, src->height, dst->width, dst->height)) return;
  // Asked before the locks are taken, with the clipped rectangle. A true result means the copy is
  // done; false falls through to the copy in memory.
  if (RasterBack().blit(src, sx, sy, dst, dx, dy, w, h, QZ_ADAPTERCAP_BLIT, false, nullptr, nullptr)) return;
  ScopedPixelLock s(src, 0), d(dst, kLockWrite);
  // Equal pixel size is what counts here, not equal format: RawBlit moves the words without
  // converting them.
  if (!s.ok() || !d.ok() || s->bytesPerPixel != d->bytesPerPixel) return;
  RawBlit(s->pixels, sx, sy, PixelPitch(s->rowLength), d->pixels, dx, dy, PixelPitch(d->rowLength), w, h,
          d->bytesPerPixel);
}

void BlitMasked(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                int32_t h, Bitmap* mask) {
  if (src == nullptr || dst == nullptr) return;
  if (mask == nullptr) {
    BlitBitmap(src, sx, sy, dst, dx, dy, w, h);
    return;
  }
  // The mask is read at the source's coordinates, so the usable source is the smaller of the two
  // in each direction: a source 100 wide with a mask 80 wide counts as 80.
  if (!ClipTwo(sx, sy, dx, dy, w, h, std::min(src->width, mask->width), std::min(src->height, mask->height),
               dst->width, dst->height))
    return;
  if (RasterBack().blit(src, sx, sy, dst, dx, dy, w, h, QZ_ADAPTERCAP_MASKBLIT, false, mask, nullptr)) return;
  ScopedPixelLock s(src, 0), d(dst, kLockWrite), m(mask, 0);
  if (!s.ok() || !d.ok() || !m.ok() || s->bytesPerPixel != d->bytesPerPixel) return;
  // The mask's rowLength counts bytes, so this moves to row sy; the column follows as a start bit
  // inside RawBlitMasked.
  RawBlitMasked(s->pixels, sx, sy, PixelPitch(s->rowLength), d->pixels, dx, dy, PixelPitch(d->rowLength), w,
                h, d->bytesPerPixel, m.bytes() + static_cast<intptr_t>(sy) * m->rowLength,
                BytePitch(m->rowLength));
}

void LockedBlitMode(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                    int32_t h, Bitmap* alpha, Bitmap* dstAlpha, int32_t mode) {
  if (src == nullptr || dst == nullptr || alpha == nullptr) return;
  // The destination's alpha plane is read at the destination's coordinates, so it limits that side
  // just as the source's alpha limits the other.
  int32_t dw = dst->width, dh = dst->height;
  if (dstAlpha != nullptr) {
    dw = std::min(dw, dstAlpha->width);
    dh = std::min(dh, dstAlpha->height);
  }
  if (!ClipTwo(sx, sy, dx, dy, w, h, std::min(src->width, alpha->width), std::min(src->height, alpha->height),
               dw, dh))
    return;
  ScopedPixelLock s(src, 0), d(dst, kLockWrite), a(alpha, 0);
  if (!s.ok() || !d.ok() || !a.ok() || s->bytesPerPixel != d->bytesPerPixel) return;
  const uint8_t* da = nullptr;
  BytePitch daPitch;
  // Declared at function level, not inside the block below, so that the plane stays locked until
  // the blit through da has finished.
  ScopedPixelLock dal(dstAlpha, 0);
  if (dstAlpha != nullptr) {
    if (!dal.ok()) return;
    da = dal.bytes() + static_cast<intptr_t>(dy) * dal->rowLength + dx;
    daPitch = BytePitch(dal->rowLength);
  }
  RawBlitMode(s->pixels, sx, sy, PixelPitch(s->rowLength), d->pixels, dx, dy, PixelPitch(d->rowLength), w, h,
              d->bytesPerPixel, a.bytes(), BytePitch(a->rowLength), da, daPitch, mode, d->format);
}

void BlitBitmapAlpha(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                     int32_t h, Bitmap* alpha) {
  if (src == nullptr || dst == nullptr) return;
  if (alpha == nullptr) {
    BlitBitmap(src, sx, sy, dst, dx, dy, w, h);
    return;
  }
  int32_t csx = sx, csy = sy, cdx = dx, cdy = dy, cw = w, ch = h;
  if (!ClipTwo(csx, csy, cdx, cdy, cw, ch, std::min(src->width, alpha->width),
               std::min(src->height, alpha->height), dst->width, dst->height))
    return;
  if (RasterBack().blit(src, csx, csy, dst, cdx, cdy, cw, ch, QZ_ADAPTERCAP_ALPHABLIT, true, nullptr, alpha))
    return;
  // The clip is repeated in there, but a rectangle already cut to the same limits comes through
  // unchanged.
  LockedBlitMode(src, csx, csy, dst, cdx, cdy, cw, ch, alpha, nullptr, COMPOSITE_ALPHABLEND);
}

void BlitClipped(Bitmap* src, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                 int32_t h, int32_t mode, uint32_t value) {
  // The kind decides the loop, so both sides must agree. Mode and value reach alpha planes alone:
  // masks are copied bit for bit, and colour bitmaps are copied when their formats match.
  if (src == nullptr || dst == nullptr || src->kind != dst->kind) return;
  if (!ClipTwo(sx, sy, dx, dy, w, h, src->width, src->height, dst->width, dst->height)) return;
  ScopedPixelLock s(src, 0), d(dst, kLockWrite);
  if (!s.ok() || !d.ok()) return;
  if (src->kind == BITMAP_ALPHA) {
    BlitRecord r{
        s.bytes(), sx,   sy, d.bytes(), dx, dy, w, h, BytePitch(s->rowLength), BytePitch(d->rowLength),
        mode,      value};
    PlaneBlit(r);
  } else if (src->kind == BITMAP_MASK) {
    // MaskCombine wants pointers to the first row and start bits, whereas PlaneBlit above takes
    // whole planes with coordinates.
    MaskCombine(s.bytes() + static_cast<intptr_t>(sy) * s->rowLength, sx, BytePitch(s->rowLength),
                d.bytes() + static_cast<intptr_t>(dy) * d->rowLength, dx, BytePitch(d->rowLength), w, h,
                MASKMODE_COPY);
  } else if (s->format == d->format) {
    RawBlit(s->pixels, sx, sy, PixelPitch(s->rowLength), d->pixels, dx, dy, PixelPitch(d->rowLength), w, h,
            d->bytesPerPixel);
  }
}

void BlitBitmapTiled(Bitmap* src, Bitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h, int32_t offX,
                     int32_t offY) {
  if (src == nullptr || dst == nullptr || src->width <= 0 || src->height <= 0) return;
  if (!ClipOne(x, y, w, h, dst->width, dst->height)) return;
  ScopedPixelLock s(src, 0), d(dst, kLockWrite);
  if (!s.ok() || !d.ok() || s->bytesPerPixel != d->bytesPerPixel) return;
  const int32_t tw = src->width, th = src->height;
  // The second modulo brings negative offsets into range: offY = -3 with th = 8 gives -3, then 5,
  // then 5. C++ alone would leave the remainder negative.
  int32_t ty = ((offY % th) + th) % th;
  for (int32_t j = 0; j < h;) {
    const int32_t rows = std::min(th - ty, h - j);
    int32_t tx = ((offX % tw) + tw) % tw;
    for (int32_t i = 0; i < w;) {
      // The first piece may start inside a tile; later ones start at its edge because tx is reset.
      // With w = 20, tw = 8 and offX = 5 the pieces are 3, 8, 8 and 1 wide.
      const int32_t cols = std::min(tw - tx, w - i);
      RawBlit(s->pixels, tx, ty, PixelPitch(s->rowLength), d->pixels, x + i, y + j, PixelPitch(d->rowLength),
              cols, rows, d->bytesPerPixel);
      i += cols;
      tx = 0;
    }
    j += rows;
    ty = 0;
  }
}

void BitmapCopyPixels(Bitmap* src, Bitmap* dst) {
  if (src == nullptr || dst == nullptr || src->width != dst->width || src->height != dst->height) return;
  ScopedPixelLock s(src, 0), d(dst, kLockWrite);
  if (!s.ok() || !d.ok() || s->bytesPerPixel != d->bytesPerPixel) return;
  // At least one byte per pixel, so that a plane reporting 0 still gets a usable row size.
  const int32_t bpp = std::max(s->bytesPerPixel, 1);
  // Masks hold a bit per pixel: a row is its pitch.
  const size_t rowBytes = src->kind == BITMAP_MASK
                              ? static_cast<size_t>(std::min(s->rowLength, d->rowLength))
                              : static_cast<size_t>(src->width) * static_cast<size_t>(bpp);
  // rowLength counts pixels in colour bitmaps but bytes in masks and alpha planes, so the factor
  // applies to colour alone.
  const intptr_t sp = static_cast<intptr_t>(s->rowLength) * (src->kind == BITMAP_COLOR ? bpp : 1);
  const intptr_t dp = static_cast<intptr_t>(d->rowLength) * (src->kind == BITMAP_COLOR ? bpp : 1);
  for (int32_t y = 0; y < src->height; ++y) std::memcpy(d.bytes() + y * dp, s.bytes() + y * sp, rowBytes);
}

// --- Fills, pixels, lines ----------------------------------------------------------------------

void RawFillRect(void* pixels, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color, int32_t alpha,
                 PixelPitch rowLength, int32_t format) {
  if (pixels == nullptr || w <= 0 || h <= 0) return;
  const int bpp = GetPixelFormatBytes(format);
  // Opaque fills are stored directly because the blend stops short of the full colour: at level
  // 255 a channel goes from 0 towards 255 as far as (255 * 255) >> 8 = 254.
  if (alpha >= 255) {
    const uint32_t value = ColorToPixel(color, format, 0);
    if (bpp == 4)
      FillSolid32(static_cast<uint32_t*>(pixels), rowLength, x, y, w, h, value);
    else if (bpp == 2)
      FillSolid16(static_cast<uint16_t*>(pixels), rowLength, x, y, w, h, static_cast<uint16_t>(value));
    return;
  }
  // Negative alpha counts as 0, a level at which the blend formula gives each channel back
  // unchanged.
  FillRecord r{pixels, x, y, w, h, 0, std::max(alpha, 0), rowLength, format};
  if (bpp == 4) {
    // The two blend loops want different colour forms: the 32-bit one takes 0x00RRGGBB, the 16-bit
    // one an RGB565 word even when the buffer has another 16-bit layout.
    r.color = color & 0xFFFFFF;
    FillBlend32(r);
  } else if (bpp == 2) {
    r.color = ColorToPixel(color, PIXFMT_RGB565, 0);
    FillBlend16(r);
  }
}

void BitmapFillRect(Bitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
  if (bitmap == nullptr || !ClipOne(x, y, w, h, bitmap->width, bitmap->height)) return;
  // The rectangle is already clipped here, so the back end and the fallback below fill the same
  // pixels.
  if (RasterBack().fillRect(bitmap, x, y, w, h, color)) return;
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return;
  RawFillRect(l->pixels, x, y, w, h, color, 255, PixelPitch(l->rowLength), l->format);
}

void BitmapWritePixel(Bitmap* bitmap, int32_t x, int32_t y, uint32_t colorOrMode, int maskFlag) {
  if (bitmap == nullptr || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return;
  // With maskFlag set, colorOrMode is a mask mode and not a colour. This branch comes first so
  // that the back end's writePixel is handed colours alone.
  if (maskFlag) {
    ScopedPixelLock l(bitmap, kLockWrite);
    if (!l.ok()) return;
    ApplyMaskMode(l.bytes() + static_cast<intptr_t>(y) * l->rowLength, x, static_cast<int32_t>(colorOrMode));
    return;
  }
  if (RasterBack().writePixel(bitmap, x, y, colorOrMode)) return;
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return;
  const uint32_t v = ColorToPixel(colorOrMode, l->format, 0);
  uint8_t* p = l.bytes() + (static_cast<intptr_t>(y) * l->rowLength + x) * l->bytesPerPixel;
  switch (l->bytesPerPixel) {
    case 2: {
      const auto w16 = static_cast<uint16_t>(v);
      std::memcpy(p, &w16, 2);
      break;
    }
    case 3:
      // Stored byte by byte from the top, independent of the machine's byte order: v = 0x112233 is
      // written as 11, 22, 33.
      p[0] = static_cast<uint8_t>(v >> 16);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v);
      break;
    case 4: std::memcpy(p, &v, 4); break;
    default: break;
  }
}

uint32_t BitmapReadPixel(Bitmap* bitmap, int32_t x, int32_t y, int maskFlag) {
  // Zero also stands for a point outside and for a failed lock, so a caller cannot tell these from
  // a black pixel or a clear bit.
  if (bitmap == nullptr || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return 0;
  ScopedPixelLock l(bitmap, 0);
  if (!l.ok()) return 0;
  if (maskFlag) return MaskBit(l.bytes() + static_cast<intptr_t>(y) * l->rowLength, x) ? 1 : 0;
  return ReadPixelRGB(&*l, x, y);
}

void RawDrawLine(void* pixels, PixelPitch rowLength, int32_t bytesPerPixel, int32_t format, int32_t width,
                 int32_t height, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                 int32_t level) {
  if (pixels == nullptr || (bytesPerPixel != 2 && bytesPerPixel != 4)) return;
  // Starting from zeros matters: the clip origin stays at (0, 0), and the thickness word stays 0,
  // which makes LineKernel draw runs of one pixel.
  PlotContext c{};
  c.pixels = pixels;
  c.pitch = rowLength;
  c.bytesPerPixel = bytesPerPixel;
  c.mode = 1;
  c.format = format;
  c.color = color;
  c.pixelValue = ColorToPixel(color, format, 0);
  // LineKernel does not touch the level, so this value holds for the whole line.
  c.level = level;
  c.drawAlpha = 255;
  c.red = static_cast<int32_t>((color >> 16) & 0xFF);
  c.green = static_cast<int32_t>((color >> 8) & 0xFF);
  c.blue = static_cast<int32_t>(color & 0xFF);
  if (bytesPerPixel == 2) {
    // The 16-bit blend works on the RGB565 channels.
    const uint32_t w = ColorToPixel(color, PIXFMT_RGB565, 0);
    // Channels are widened with their low bits zero, as in the 16-bit loops: w = 0xFFFF gives 248,
    // 252 and 248.
    c.red = static_cast<int32_t>((w & 0xF800) >> 8);
    c.green = static_cast<int32_t>((w & 0x07E0) >> 3);
    c.blue = static_cast<int32_t>((w << 3) & 0xFF);
  }
  // The buffer's own bounds are the clip: a line may run outside it.
  c.clip = 1;
  c.clipWidth = width;
  c.clipHeight = height;
  // A line running far outside would be walked pixel by pixel for
  // nothing: such a line is first cut to the buffer.
  constexpr int32_t kFar = 1 << 20;
  // Widening before abs keeps INT32_MIN in range. Ends within 1048576 of the origin also keep
  // LineKernel's 32-bit differences and doubled error terms from overflowing.
  if (std::abs(int64_t{x1}) > kFar || std::abs(int64_t{y1}) > kFar || std::abs(int64_t{x2}) > kFar ||
      std::abs(int64_t{y2}) > kFar) {
    RasterPoint a{x1, y1}, b{x2, y2};
    // A false result means that no part of the line falls in the buffer. An empty buffer is turned
    // away first.
    if (width < 1 || height < 1 || !ClipLine(width, height, &a, &b)) return;
    x1 = a.x;
    y1 = a.y;
    x2 = b.x;
    y2 = b.y;
  }
  LineKernel(c, x1, y1, x2, y2);
}

void BitmapDrawLine(Bitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color) {
  if (bitmap == nullptr) return;
  if (RasterBack().line(bitmap, x1, y1, x2, y2, color)) return;
  ScopedPixelLock l(bitmap, kLockWrite);
  if (!l.ok()) return;
  RawDrawLine(l->pixels, PixelPitch(l->rowLength), l->bytesPerPixel, l->format, bitmap->width, bitmap->height,
              x1, y1, x2, y2, color, 255);
}

int DrawGradient(Bitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h, const GradientSpec* spec) {
  if (dst == nullptr) {
    PrintOut("ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n");
    return ERR_BITMAP;
  }
  if (spec == nullptr) return ERR_WRONGUSAGE;
  // The gradient spans the whole rectangle asked for; only the part on the
  // bitmap is made and written.
  int32_t cx = x, cy = y, cw = w, ch = h;
  // A gradient wholly off the bitmap is a success with nothing to draw, not an error.
  if (!ClipOne(cx, cy, cw, ch, dst->width, dst->height)) return 0;
  ScopedPixelLock l(dst, kLockWrite);
  if (!l.ok()) return ERR_LOCKBMAP;
  // Width and height stay those of the full rectangle, so clipping does not squeeze the colour
  // run, while cx and cy say where on the bitmap the visible part begins.
  GradientFillRecord r{l->pixels, w, h, PixelPitch(l->rowLength), l->bytesPerPixel, l->format, cx, cy, spec};
  // Gives the visible part relative to the full gradient. x = -10, w = 100 on a bitmap 50 wide
  // gives partX = 10 and partWidth = 50. An unclipped gradient leaves these fields at their
  // defaults.
  if (cx != x || cy != y || cw != w || ch != h) {
    r.partX = cx - x;
    r.partY = cy - y;
    r.partWidth = cw;
    r.partHeight = ch;
  }
  return GradientFillPixels(r);
}

// --- Drawing through 8-bit planes ------------------------------------------------------------------

void BltAlphaChannel(Bitmap* alpha, int32_t sx, int32_t sy, Bitmap* dst, int32_t dx, int32_t dy, int32_t w,
                     int32_t h, uint32_t color, int32_t mode, Bitmap* dstAlpha, int32_t opacity,
                     Bitmap* image, const uint8_t* planePixels, BytePitch planePitch) {
  if (dst == nullptr) {
    PrintOut("ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n");
    return;
  }
  if (mode == 1 && image == nullptr && dstAlpha == nullptr && QueryDisplayFlags(1) != 0) return;
  if (mode < 0 || mode > 4 || w <= 0 || h <= 0) return;
  // These two modes are refused without a destination alpha plane.
  if ((mode == 2 || mode == 3) && dstAlpha == nullptr) return;
  ScopedPixelLock d(dst, kLockWrite);
  if (!d.ok() || (d->bytesPerPixel != 2 && d->bytesPerPixel != 4)) return;
  // A raw plane takes precedence over the alpha bitmap, which is then not locked at all.
  ScopedPixelLock a(planePixels == nullptr ? alpha : nullptr, 0);
  const uint8_t* plane = planePixels;
  BytePitch pitch = planePitch;
  if (plane == nullptr) {
    if (!a.ok()) return;
    plane = a.bytes();
    pitch = BytePitch(a->rowLength);
    // The plane's own size limits the source rectangle.
    int32_t ax = sx, ay = sy, adx = dx, ady = dy;
    if (!ClipTwo(ax, ay, adx, ady, w, h, alpha->width, alpha->height, dst->width, dst->height)) return;
    sx = ax;
    sy = ay;
    dx = adx;
    dy = ady;
  } else {
    // A raw plane carries no size, so only the destination can limit the rectangle. The caller
    // must make sure that the plane covers every row and column from (sx, sy) on; negative offsets
    // are refused instead of clipped.
    if (sx < 0 || sy < 0) return;
    if (!ClipTwo(sx, sy, dx, dy, w, h, INT32_MAX, INT32_MAX, dst->width, dst->height)) return;
  }
  ScopedPixelLock da(dstAlpha, kLockWrite);
  ScopedPixelLock im(image, 0);
  if (dstAlpha != nullptr) {
    if (!da.ok()) return;
    // The alpha plane and the image are both addressed at (dx, dy), which is no longer negative
    // after the clip, so only the right and bottom edges need trimming.
    w = std::min(w, dstAlpha->width - dx);
    h = std::min(h, dstAlpha->height - dy);
  }
  if (image != nullptr) {
    if (!im.ok() || im->bytesPerPixel != d->bytesPerPixel) return;
    w = std::min(w, image->width - dx);
    h = std::min(h, image->height - dy);
  }
  // The trimming can leave nothing: an image 20 wide with dx = 30 gives w = -10.
  if (w <= 0 || h <= 0) return;
  CoverageRecord r{};
  r.dst = d->pixels;
  r.dstX = dx;
  r.dstY = dy;
  r.dstPitch = PixelPitch(d->rowLength);
  if (dstAlpha != nullptr) {
    // Moved to the first pixel of the rectangle, unlike the coverage plane, which is passed whole
    // with its coordinates.
    r.dstAlpha = da.bytes() + static_cast<intptr_t>(dy) * da->rowLength + dx;
    r.dstAlphaPitch = BytePitch(da->rowLength);
  }
  r.coverage = plane;
  r.coverageX = sx;
  r.coverageY = sy;
  r.coveragePitch = pitch;
  // The blit takes the working form of the colour, not the buffer's own layout; the format field
  // carries that.
  r.color = d->bytesPerPixel == 4 ? (color & 0xFFFFFF) : ColorToPixel(color, PIXFMT_RGB565, 0);
  if (image != nullptr) {
    r.image = im->pixels;
    r.imageX = dx;
    r.imageY = dy;
    r.imagePitch = PixelPitch(im->rowLength);
  }
  r.opacity = std::clamp(opacity, 0, 255);
  r.mode = mode;
  r.width = w;
  r.height = h;
  r.format = d->format;
  if (d->bytesPerPixel == 4)
    CoverageBlit32(r);
  else
    CoverageBlit16(r);
}

// Draws one colour at full opacity from the plane's top left corner. If planePixels is given, the
// plane bitmap is ignored and the raw bytes must cover the rectangle.
void BlitCoverage(Bitmap* plane, Bitmap* dst, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color,
                  const uint8_t* planePixels, BytePitch planePitch) {
  BltAlphaChannel(plane, 0, 0, dst, x, y, w, h, color, 1, nullptr, 255, nullptr, planePixels, planePitch);
}

// --- Masks and alpha planes ---------------------------------------------------------------------------

void MaskBlit(Bitmap* srcMask, const uint8_t* srcPixels, BytePitch srcPitch, int32_t sx, int32_t sy,
              Bitmap* dstMask, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t mode) {
  if (dstMask == nullptr || mode < 0 || mode > 5) return;
  ScopedPixelLock s(srcPixels == nullptr ? srcMask : nullptr, 0);
  const uint8_t* bits = srcPixels;
  BytePitch pitch = srcPitch;
  // Raw bits have no known size, so the limits stay at the maximum and the caller answers for the
  // extent. A mask bitmap replaces them with its own size.
  int32_t sw = INT32_MAX, sh = INT32_MAX;
  if (bits == nullptr) {
    if (!s.ok()) return;
    bits = s.bytes();
    pitch = BytePitch(s->rowLength);
    sw = srcMask->width;
    sh = srcMask->height;
  }
  if (!ClipTwo(sx, sy, dx, dy, w, h, sw, sh, dstMask->width, dstMask->height)) return;
  ScopedPixelLock d(dstMask, kLockWrite);
  if (!d.ok()) return;
  // Rows are resolved into the pointers, while sx and dx stay bit positions, since a rectangle may
  // start in the middle of a byte.
  MaskCombine(bits + static_cast<intptr_t>(sy) * pitch.bytes, sx, pitch,
              d.bytes() + static_cast<intptr_t>(dy) * d->rowLength, dx, BytePitch(d->rowLength), w, h, mode);
}

void MaskFillRect(Bitmap* mask, int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode) {
  if (mask == nullptr || mode < 0 || mode > 5 || !ClipOne(x, y, w, h, mask->width, mask->height)) return;
  ScopedPixelLock d(mask, kLockWrite);
  if (!d.ok()) return;
  // A null source counts as all ones: modes 0, 2 and 5 set the bits, 1 clears them, 3 inverts them
  // and 4 leaves them as they are.
  MaskCombine(nullptr, 0, BytePitch(0), d.bytes() + static_cast<intptr_t>(y) * d->rowLength, x,
              BytePitch(d->rowLength), w, h, mode);
}

// Overwrites the whole w x h area, putting 0 where the bit is clear. Nothing is clipped, so both
// buffers must hold that many rows and columns.
void MaskToAlpha(const uint8_t* mask, BytePitch maskPitch, uint8_t* plane, BytePitch planePitch, int32_t w,
                 int32_t h, uint8_t value) {
  if (mask == nullptr || plane == nullptr) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* m = mask + static_cast<intptr_t>(y) * maskPitch.bytes;
    uint8_t* p = plane + static_cast<intptr_t>(y) * planePitch.bytes;
    for (int32_t x = 0; x < w; ++x) p[x] = MaskBit(m, x) ? value : 0;
  }
}

void AlphaBlitRaw(Bitmap* srcMask, int32_t sx, int32_t sy, Bitmap* dstAlpha, int32_t dx, int32_t dy,
                  int32_t w, int32_t h, uint8_t value) {
  if (srcMask == nullptr || dstAlpha == nullptr) return;
  if (!ClipTwo(sx, sy, dx, dy, w, h, srcMask->width, srcMask->height, dstAlpha->width, dstAlpha->height))
    return;
  ScopedPixelLock s(srcMask, 0), d(dstAlpha, kLockWrite);
  if (!s.ok() || !d.ok()) return;
  // The mask goes in by row and start bit, the plane by its first byte and coordinates.
  PlaneFillMasked(s.bytes() + static_cast<intptr_t>(sy) * s->rowLength, sx, BytePitch(s->rowLength),
                  d.bytes(), dx, dy, BytePitch(d->rowLength), w, h, value);
}

void BitmapApplyMask(Bitmap* alpha, Bitmap* mask, int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode) {
  if (alpha == nullptr || mask == nullptr || alpha->kind != BITMAP_ALPHA || mask->kind != BITMAP_MASK) return;
  if (!ClipOne(x, y, w, h, std::min(alpha->width, mask->width), std::min(alpha->height, mask->height)))
    return;
  ScopedPixelLock a(alpha, 0), m(mask, kLockWrite);
  if (!a.ok() || !m.ok()) return;
  // Both planes are used at the same place: x is the column in the alpha plane and, at the end,
  // the start bit in the mask, whose pointer is already at row y.
  AlphaToMask(a.bytes(), BytePitch(a->rowLength), m.bytes() + static_cast<intptr_t>(y) * m->rowLength,
              BytePitch(m->rowLength), x, y, w, h, x, mode);
}

void BitmapPixelOp(Bitmap* plane, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value) {
  if (plane == nullptr || plane->kind != BITMAP_ALPHA || !ClipOne(x, y, w, h, plane->width, plane->height))
    return;
  ScopedPixelLock d(plane, kLockWrite);
  if (!d.ok()) return;
  PlaneFillRect(d.bytes(), x, y, w, h, BytePitch(d->rowLength), value);
}

int MaskFillPolygon(Bitmap* plane, const int32_t* points, int32_t count, int32_t* work) {
  // An empty polygon returns 0 before the kind is looked at, so it succeeds on a colour bitmap
  // too.
  if (plane == nullptr || points == nullptr || count <= 0) return 0;
  if (plane->kind != BITMAP_MASK && plane->kind != BITMAP_ALPHA) return ERR_WRONGUSAGE;
  // Owns the scratch array when the caller brings none. It has to outlive the fill below, hence
  // its place outside that block.
  MemPtr<int32_t[]> own;
  if (work == nullptr) {
    // One entry per point is what the scan needs, as a row cannot cross more edges than the
    // polygon has.
    own = MemAllocPtr<int32_t[]>(sizeof(int32_t) * static_cast<size_t>(count), 0);
    if (own == nullptr) return ERR_MEM;
    work = own.get();
  }
  int rc = 0;
  {
    ScopedPixelLock d(plane, kLockWrite);
    if (!d.ok()) {
      rc = ERR_LOCKBMAP;
    } else if (plane->kind == BITMAP_MASK) {
      PolygonFillPlane(d.bytes(), BytePitch(d->rowLength), work, points, count, plane->width, plane->height);
    } else {
      PolygonFillBytes(d.bytes(), BytePitch(d->rowLength), work, points, count, plane->width, plane->height);
    }
  }
  return rc;
}

// --- ARGB arrays ---------------------------------------------------------------------------------------

namespace {

// The mask (from the key) and the alpha plane (alpha mode 2) of a bitmap
// made from the words; the bitmap goes when they cannot be made.
int AddPlanesFromARGB(Bitmap* b, const uint32_t* argb, uint32_t key, int32_t w, int32_t h,
                      PixelPitch rowLength, int32_t alphaMode, Bitmap** bitmap, Bitmap** mask,
                      Bitmap** alpha) {
  // Takes charge of b: on failure it is freed here and the output pointers are not written, so a
  // caller must not free it again. On success all planes are handed over together at the end.
  Bitmap* m = nullptr;
  if (key != kNoKeyColor && mask != nullptr) {
    m = MaskNew(b, w, h, 1, nullptr, BytePitch(0));
    ScopedPixelLock l(m, kLockWrite);
    // Covers both failures, a mask that could not be made and one that could not be locked, which
    // is why m is tested before it is freed.
    if (!l.ok()) {
      if (m != nullptr) MaskFree(m);
      BitmapFree(b);
      return ERR_ALLOCMASK;
    }
    // The key loses its top byte and the comparison ignores it too, so words match on colour
    // whatever their alpha.
    MaskFromKey32(argb, l.bytes(), w, h, BytePitch(l->rowLength), key & 0xFFFFFF, rowLength, 0xFFFFFF);
  }
  Bitmap* a = nullptr;
  if (alphaMode == 2 && alpha != nullptr) {
    a = AlphaFromARGB(argb, w, h, rowLength);
    if (a == nullptr) {
      if (m != nullptr) MaskFree(m);
      BitmapFree(b);
      return ERR_ALLOCALPHA;
    }
  }
  *bitmap = b;
  if (mask != nullptr) *mask = m;
  if (alpha != nullptr) *alpha = a;
  return 0;
}

}  // namespace

int BitmapFromARGB(const uint32_t* argb, uint32_t key, int32_t w, int32_t h, PixelPitch rowLength,
                   int pluginFlag, int32_t alphaMode, Bitmap** bitmap, Bitmap** mask, Bitmap** alpha) {
  (void)pluginFlag;  // no image plug-in path is offered to: the conversion is always ours
  // Outputs are cleared before any check, so every error return leaves the caller with null
  // pointers.
  if (bitmap != nullptr) *bitmap = nullptr;
  if (mask != nullptr) *mask = nullptr;
  if (alpha != nullptr) *alpha = nullptr;
  if (argb == nullptr || bitmap == nullptr || rowLength.pixels < w) return ERR_BITMAP;
  Bitmap* b = BitmapNew(w, h, 0, nullptr);
  if (b == nullptr) return ERR_BITMAP;
  {
    // The block ends the write lock before b is passed on, where it may be freed.
    ScopedPixelLock l(b, kLockWrite);
    if (!l.ok()) {
      BitmapFree(b);
      return ERR_BITMAP;
    }
    if (l->bytesPerPixel == 4)
      ArgbToFormat32(argb, 0, 0, rowLength, static_cast<uint32_t*>(l->pixels), 0, 0, PixelPitch(l->rowLength),
                     w, h, l->format);
    else if (l->bytesPerPixel == 2)
      ArgbToFormat16(argb, 0, 0, rowLength, static_cast<uint16_t*>(l->pixels), 0, 0, PixelPitch(l->rowLength),
                     w, h, l->format);
  }
  return AddPlanesFromARGB(b, argb, key, w, h, rowLength, alphaMode, bitmap, mask, alpha);
}

int BitmapFromOwnedARGB(uint32_t* argb, uint32_t key, int32_t w, int32_t h, int32_t alphaMode,
                        Bitmap** bitmap, Bitmap** mask, Bitmap** alpha) {
  if (bitmap != nullptr) *bitmap = nullptr;
  // If the bitmap adopts the array, the words are used in place and not freed here. They must be
  // rows of w words without gaps.
  Bitmap* b = bitmap != nullptr ? BitmapAdoptARGB(argb, w, h) : nullptr;
  if (b == nullptr) {
    const int err = BitmapFromARGB(argb, key, w, h, PixelPitch(w), 0, alphaMode, bitmap, mask, alpha);
    // The fallback has copied what it needs, so the array goes on success and on failure alike: it
    // belongs to this function from the call on.
    MemFree(argb);
    return err;
  }
  // The other path leaves this to BitmapFromARGB; here it must be done before AddPlanesFromARGB
  // can fail.
  if (mask != nullptr) *mask = nullptr;
  if (alpha != nullptr) *alpha = nullptr;
  return AddPlanesFromARGB(b, argb, key, w, h, PixelPitch(w), alphaMode, bitmap, mask, alpha);
}

bool IsVideoBitmap(const Bitmap* bitmap) { return bitmap != nullptr && bitmap->offscreen != 0; }

uint32_t* VideoBitmapToARGB(const Bitmap* bitmap, bool* hasAlpha) {
  *hasAlpha = false;
  if (!IsVideoBitmap(bitmap)) return nullptr;
  const int32_t w = bitmap->width, h = bitmap->height;
  int32_t alphaGiven = 0, format = PIXFMT_BGRA32;
  // This buffer belongs to the adapter and goes back through AdapterFreeVideoPixels on each way
  // out below.
  void* pixels = AdapterReadVideoPixels(bitmap->storage, &alphaGiven, &format);
  if (pixels == nullptr) return nullptr;
  const int32_t bytes = GetPixelFormatBytes(format);
  auto owned = MemAllocPtr<uint32_t[]>(sizeof(uint32_t) * static_cast<size_t>(w) * h, 1);
  if (owned == nullptr || (bytes != 2 && bytes != 4)) {
    AdapterFreeVideoPixels(pixels);
    return nullptr;
  }
  uint32_t* out = owned.get();
  // Brings the colours into ARGB order; the loop below then sets the top byte of every word, from
  // the source or to 255.
  PixelsToArgb(pixels, out, PixelRect{0, 0, w, h}, PixelPitch(w), bytes, format);
  // Where a 32-bit format keeps its alpha byte.
  int alphaByte = -1;
  if (alphaGiven && (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32)) alphaByte = 3;
  if (alphaGiven && (format == PIXFMT_ARGB32 || format == PIXFMT_ABGR32)) alphaByte = 0;
  const auto* source = static_cast<const uint8_t*>(pixels);
  const size_t count = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < count; ++i) {
    // Stepping by 4 bytes is valid because alphaByte is set for 32-bit formats alone; 16-bit
    // pixels take 255 without reading the source again.
    const uint32_t a = alphaByte >= 0 ? source[i * 4 + static_cast<size_t>(alphaByte)] : 255u;
    out[i] = (out[i] & 0x00FFFFFFu) | (a << 24);
  }
  AdapterFreeVideoPixels(pixels);
  *hasAlpha = alphaByte >= 0;
  // The array passes to the caller, who has to free it with MemFree.
  return owned.release();
}

Bitmap* VideoBitmapFromARGB(const uint32_t* argb, int32_t w, int32_t h, bool withAlpha, void* displayHandle) {
  // Where offscreen bitmaps are plain ones there is no video bitmap to make.
  if (argb == nullptr || RasterBack().offscreen == RasterBack().plain) return nullptr;
  // At most two of the three are filled, so a zeroed one is left at the end of the list.
  QzAdapterTag tags[3] = {};
  int n = 0;
  if (displayHandle != nullptr) tags[n++] = {6, 0, reinterpret_cast<uintptr_t>(displayHandle)};
  tags[n++] = {1, 0, reinterpret_cast<uintptr_t>(argb)};
  Bitmap* b = BitmapNew(w, h, kBitmapOffscreen | (withAlpha ? 1u : 0u), tags);
  // BitmapNew may answer with a plain bitmap. That is not what was asked for, so it is dropped and
  // the caller gets null.
  if (b != nullptr && !b->offscreen) {
    BitmapFree(b);
    return nullptr;
  }
  return b;
}

uint32_t* BitmapToARGB(Bitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (bitmap == nullptr || w <= 0 || h <= 0) return nullptr;
  if (IsVideoBitmap(bitmap)) {
    // The adapter hands out the whole picture; the rectangle is cut from it.
    bool alpha = false;
    // Freed on every return unless the whole picture was asked for, in which case it is released
    // to the caller without another copy.
    MemPtr<uint32_t> whole(VideoBitmapToARGB(bitmap, &alpha));
    if (whole == nullptr) return nullptr;
    if (x == 0 && y == 0 && w == bitmap->width && h == bitmap->height) return whole.release();
    // Allocated cleared, so parts of the rectangle outside the picture read 0, up to the whole of
    // it when the clip below finds nothing.
    auto* out = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * static_cast<size_t>(w) * h, 1));
    if (out == nullptr) return nullptr;
    int32_t cx = x, cy = y, cw = w, ch = h;
    if (!ClipOne(cx, cy, cw, ch, bitmap->width, bitmap->height)) return out;
    // The clipped part lands where it belongs in the rectangle asked for: with x = -2 the copy
    // starts at column 2 of each output row.
    for (int32_t j = 0; j < ch; ++j)
      std::memcpy(out + static_cast<intptr_t>(cy - y + j) * w + (cx - x),
                  whole.get() + static_cast<intptr_t>(cy + j) * bitmap->width + cx, sizeof(uint32_t) * cw);
    return out;
  }
  const int64_t words = int64_t{w} * h;
  // Caps the result at 2^29 words, which is 2 GiB.
  if (words > (int64_t{1} << 29)) return nullptr;
  int32_t cx = x, cy = y, cw = w, ch = h;
  const bool inside = ClipOne(cx, cy, cw, ch, bitmap->width, bitmap->height);
  // A rectangle wholly outside takes no lock, and the check after the allocation then returns the
  // zeroed array.
  ScopedPixelLock l(inside ? bitmap : nullptr, 0);
  // Words no pixel lands on read 0; a rectangle read whole is not cleared
  // first.
  const bool whole = l.ok() && cx == x && cy == y && cw == w && ch == h;
  auto* out = static_cast<uint32_t*>(MemAlloc(static_cast<size_t>(words) * 4, whole ? 0 : 1));
  if (out == nullptr || !l.ok()) return out;
  uint32_t* first = out + static_cast<intptr_t>(cy - y) * w + (cx - x);
  const int32_t f = l->format;
  if (f == PIXFMT_RGB565 || (f >= PIXFMT_BGRA32 && f <= PIXFMT_RGBA32)) {
    // PixelsToArgb takes no output pitch and packs its rows tightly. A part narrower than the
    // rectangle is therefore converted row by row, each placed w words after the last.
    if (cw == w) {
      PixelsToArgb(l->pixels, first, PixelRect{cx, cy, cw, ch}, PixelPitch(l->rowLength), l->bytesPerPixel,
                   f);
    } else {
      for (int32_t j = 0; j < ch; ++j)
        PixelsToArgb(l->pixels, first + static_cast<intptr_t>(j) * w, PixelRect{cx, cy + j, cw, 1},
                     PixelPitch(l->rowLength), l->bytesPerPixel, f);
    }
    return out;
  }
  // Other formats go through ReadPixelRGB one pixel at a time, which is slower but needs no bulk
  // converter.
  for (int32_t j = 0; j < ch; ++j)
    for (int32_t i = 0; i < cw; ++i)
      first[static_cast<intptr_t>(j) * w + i] = ReadPixelRGB(&*l, cx + i, cy + j);
  return out;
}

uint32_t* BitmapSetToARGB(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t x, int32_t y, int32_t w,
                          int32_t h) {
  uint32_t* out = BitmapToARGB(bitmap, x, y, w, h);
  if (out == nullptr) return nullptr;
  // A video bitmap carries its transparency in its own pixels.
  if (IsVideoBitmap(bitmap) && mask == nullptr && alpha == nullptr) return out;
  // The alpha plane wins over the mask, which is locked only when there is no alpha plane.
  ScopedPixelLock a(alpha, 0);
  ScopedPixelLock m(alpha == nullptr ? mask : nullptr, 0);
  for (int32_t j = 0; j < h; ++j) {
    const int32_t sy = y + j;
    for (int32_t i = 0; i < w; ++i) {
      const int32_t sx = x + i;
      // Pixels count as opaque when neither plane is given or the chosen one cannot be locked.
      uint32_t value = 255;
      if (a.ok()) {
        // Beyond the plane's own size a pixel is transparent, so a plane smaller than the bitmap
        // hides the rest. The mask branch follows the same rule.
        value = (sx >= 0 && sy >= 0 && sx < alpha->width && sy < alpha->height)
                    ? a.bytes()[static_cast<intptr_t>(sy) * a->rowLength + sx]
                    : 0;
      } else if (m.ok()) {
        const bool inside = sx >= 0 && sy >= 0 && sx < mask->width && sy < mask->height;
        value = inside && MaskBit(m.bytes() + static_cast<intptr_t>(sy) * m->rowLength, sx) ? 255 : 0;
      }
      uint32_t& word = out[static_cast<intptr_t>(j) * w + i];
      // Replaces the whole top byte, including the alpha a video bitmap brought along when a mask
      // or alpha plane is given with it.
      word = (word & 0xFFFFFF) | (value << 24);
    }
  }
  return out;
}

}  // namespace qz
