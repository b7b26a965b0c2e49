// Video pictures: decoded pictures into the player's slots, a slot onto its
// display (as a pending refresh that the script thread turns into a bitmap
// and blits), and the ARGB conversion into every pixel format.
#include "media/video_picture.h"

#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "display/display.h"
#include "media/video_player_internal.h"
#include "platform/linux/mutex.h"
#include "platform/linux/wakeup.h"
#include "raster/bitmap.h"
#include "raster/clip_rect.h"
#include "raster/pixel_format.h"
#include "raster/transform.h"
#include "raster/yuv.h"

namespace qz {

// Turns A,R,G,B byte pictures into what a display can show, from the player's slots to the screen.
// Decoded frames are converted or scaled into a slot, and DrawVideoPicture copies the visible part
// into a refresh of its own, so the slot can be reused at once. That refresh is either queued for
// the script thread or returned for FinishVideoDraw to blit. Formats are numbered 0 to 13, and any
// other number gives 0 bytes, which makes the conversion do nothing.
int ARGBTargetBytes(std::int32_t format) {
  if (format < 0 || format > 13) return 0;
  if (format <= 7) return 2;
  if (format <= 9) return 3;
  return 4;
}

// Row lengths count pixels, not bytes, and may be larger than the width, so each row's start is
// computed afresh. The source is read byte by byte as A, R, G, B.
void ConvertARGBPixels(const std::uint8_t* source, std::uint8_t* target, std::int32_t width,
                       std::int32_t height, std::int32_t sourceRowLength, std::int32_t targetRowLength,
                       std::int32_t format) {
  const int bpp = ARGBTargetBytes(format);
  if (bpp == 0) return;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* s = source + std::size_t(y) * sourceRowLength * 4;
    std::uint8_t* t = target + std::size_t(y) * targetRowLength * bpp;
    for (std::int32_t x = 0; x < width; ++x, s += 4, t += bpp) {
      const std::uint32_t a = s[0], r = s[1], g = s[2], b = s[3];
      std::uint32_t v = 0;
      switch (format) {
        case 0:
        case 2: v = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3); break;
        case 1:
        case 3: v = (b >> 3) << 10 | (g >> 3) << 5 | (r >> 3); break;
        case 4:
        // The lowest bits of each colour are dropped. For r = 255, g = 128, b = 0 this gives 31 <<
        // 11 | 32 << 5 | 0 = 0xFC00: format 4 stores the bytes 00 FC, format 6 stores FC 00.
        case 6: v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3); break;
        case 5:
        case 7: v = (b >> 3) << 11 | (g >> 2) << 5 | (r >> 3); break;
        // The formats from here on write their bytes themselves, and `continue` skips the 16-bit
        // store below the switch while still advancing both pointers.
        case 8: t[0] = r, t[1] = g, t[2] = b; continue;
        case 9: t[0] = b, t[1] = g, t[2] = r; continue;
        case 10: t[0] = b, t[1] = g, t[2] = r, t[3] = a; continue;
        case 11: t[0] = 0, t[1] = r, t[2] = g, t[3] = b; continue;
        case 12: t[0] = 0, t[1] = b, t[2] = g, t[3] = r; continue;
        default: t[0] = r, t[1] = g, t[2] = b, t[3] = a; continue;  // 13
      }
      // 16-bit values: formats 0, 1, 4 and 5 in the machine's order (little
      // endian), the others byte-swapped.
      const bool swapped = format == 2 || format == 3 || format == 6 || format == 7;
      t[0] = static_cast<std::uint8_t>(swapped ? v >> 8 : v);
      t[1] = static_cast<std::uint8_t>(swapped ? v : v >> 8);
    }
  }
}

namespace {

void (*g_layerSink)(VmState*, Display*, PendingRefresh*) = nullptr;

// The pending refresh of a video picture: a copy of the clipped picture in
// A,R,G,B bytes that the script thread makes a bitmap of.
Bitmap* MakeRefreshBitmap(PendingRefresh* r) {
  if (!r->pixels || r->width < 1 || r->height < 1) return nullptr;
  Bitmap* bitmap = BitmapNew(r->width, r->height, 0, nullptr);
  if (!bitmap) return nullptr;
  ScopedPixelLock lock(bitmap, kLockWrite);
  if (!lock.ok()) {
    // The lock is let go before the bitmap is freed, as its destructor would otherwise run on a
    // bitmap that no longer exists.
    lock.Release();
    BitmapFree(bitmap);
    return nullptr;
  }
  // The refresh holds tightly packed rows, so its width is also its row length; the bitmap brings
  // its own row length and format.
  ConvertARGBPixels(reinterpret_cast<const std::uint8_t*>(r->pixels),
                    static_cast<std::uint8_t*>((*lock).pixels), r->width, r->height, r->width,
                    (*lock).rowLength, (*lock).format);
  return bitmap;
}

}  // namespace

bool AllocatePictureSlots(VideoPlayer* p) {
  FreePictureSlots(p);
  // Computed in 64 bits so that large sizes cannot overflow before the limit is checked. Each row
  // has 64 spare pixels: a 640 by 360 target needs 360 * 704 = 253440 words per slot. A size below
  // 1 counts as 1.
  const std::uint64_t words =
      std::uint64_t(std::max(p->targetHeight, 1)) * (std::uint64_t(std::max(p->targetWidth, 1)) + 64);
  if (words > (std::uint64_t{1} << 30)) return false;
  for (PictureSlot& s : p->slots) {
    s.pixels = static_cast<std::uint32_t*>(MemAlloc(static_cast<std::size_t>(words) * 4, 1));
    s.rowLength = p->targetWidth + 64;
    if (!s.pixels) {
      // The slots work as a set, so one failed allocation gives back those already made.
      FreePictureSlots(p);
      return false;
    }
  }
  return true;
}

void FreePictureSlots(VideoPlayer* p) {
  for (PictureSlot& s : p->slots) {
    MemFree(s.pixels);
    // Cleared so that a second call cannot free the block twice, and so that ConvertToPictureSlot
    // sees that there is no slot.
    s.pixels = nullptr;
  }
}

void ScaleVideoPixels(const std::uint32_t* source, std::int32_t width, std::int32_t height,
                      std::int32_t rowLength, std::uint32_t* target, std::int32_t targetWidth,
                      std::int32_t targetHeight, std::int32_t targetRowLength, bool smooth,
                      ScaleTables* tables) {
  // If the tables cannot be reserved, the target keeps its old contents and the caller is not
  // told.
  if (ScaleTablesReserve(targetWidth, targetHeight, tables) != 0) return;
  ScaleRequest r{};
  r.srcPixels = source;
  r.dstPixels = target;
  r.srcWidth = width;
  r.srcHeight = height;
  r.dstWidth = targetWidth;
  r.dstHeight = targetHeight;
  r.srcPitch = PixelPitch(rowLength);
  r.dstPitch = PixelPitch(targetRowLength);
  r.smooth = smooth ? 1 : 0;
  r.format = PIXFMT_ARGB32;
  r.bytesPerPixel = 4;
  r.tables = tables;
  ScalePixelBuffer(r);
}

// Converts without scaling, at the frame's own size, so `out` must hold frame height rows of
// `rowLength` pixels.
void YuvPictureToPixels(const VideoPlayer* p, std::uint32_t* out, std::int32_t rowLength) {
  YuvFrameRecord r{};
  r.planes = reinterpret_cast<const std::uint8_t* const*>(p->planes);
  r.pitches = p->pitches;
  r.pixels = out;
  r.width = p->frameWidth;
  r.height = p->frameHeight;
  r.pitch = rowLength;
  r.format = PIXFMT_ARGB32;
  r.bytesPerPixel = 4;
  YuvToPixels(r);
}

void ConvertToPictureSlot(PictureSlot* slot, VideoPlayer* p) {
  if (!slot->pixels) return;
  if (!p->packed) {
    // Planar YUV from the reader: converted (and scaled) into the slot.
    const std::int32_t rowLength = p->targetWidth + 64;
    if (p->frameWidth == p->targetWidth && p->frameHeight == p->targetHeight) {
      YuvPictureToPixels(p, slot->pixels, rowLength);
    } else {
      VideoScaleRecord r{};
      r.planes = reinterpret_cast<const std::uint8_t* const*>(p->planes);
      r.pitches = p->pitches;
      r.pixels = slot->pixels;
      r.srcWidth = p->frameWidth;
      r.srcHeight = p->frameHeight;
      r.dstWidth = p->targetWidth;
      r.dstHeight = p->targetHeight;
      r.pitch = rowLength;
      r.format = PIXFMT_ARGB32;
      VideoFrameScale(r);
    }
    slot->rowLength = rowLength;
    return;
  }
  // The pitch is in bytes and the slots count pixels: 2816 bytes become 704. Without a pitch, the
  // rows are taken as packed.
  const std::int32_t pitch = p->pitches[0] > 0 ? p->pitches[0] / 4 : p->frameWidth;
  if (p->frameWidth == p->targetWidth && p->frameHeight == p->targetHeight) {
    // Same size: the decode buffer becomes the slot, the slot the next
    // decode buffer (both hold frame height rows of frame width + 64).
    std::swap(slot->pixels, p->decodeBuffer);
    // The row length goes with the swapped buffer, so it is the decoder's and not target width +
    // 64.
    slot->rowLength = pitch;
    return;
  }
  ScaleVideoPixels(p->decodeBuffer, p->frameWidth, p->frameHeight, pitch, slot->pixels, p->targetWidth,
                   p->targetHeight, p->targetWidth + 64, p->smooth, &p->serverScale);
  slot->rowLength = p->targetWidth + 64;
}

void SetVideoLayerSink(void (*sink)(VmState*, Display*, PendingRefresh*)) { g_layerSink = sink; }

VideoDraw DrawVideoPicture(VideoPlayer* p, const std::uint32_t* pixels, std::int32_t rowLength,
                           std::int32_t width, std::int32_t height, bool direct) {
  VideoDraw done;
  Display* display = p->display;
  // While drawing is suspended nothing may be queued, or a picture would turn up on a display that
  // is being held.
  if (!display || !pixels || p->drawingSuspended.load()) return done;
  if (p->layer && !g_layerSink) return done;
  // A layer takes the whole frame; the display only what lies on it.
  const ClippedRect c = p->layer ? ClipRectToArea(0, 0, width, height, width, height)
                                 : ClipRectToArea(p->x.load(), p->y.load(), width, height,
                                                  p->displayWidth.load(), p->displayHeight.load());
  if (c.Empty()) return done;
  const std::int32_t x = c.x, y = c.y, w = c.width, h = c.height, sx = c.sourceX, sy = c.sourceY;
  MemPtr<std::uint32_t[]> copy = MemAllocPtr<std::uint32_t[]>(std::size_t(w) * h * 4, 0);
  if (!copy) return done;
  // Only the visible rows are copied, packed to width `w`. The copy belongs to the refresh, so the
  // player can decode over the source while the refresh waits.
  for (std::int32_t row = 0; row < h; ++row)
    std::memcpy(copy.get() + std::size_t(row) * w, pixels + std::size_t(sy + row) * rowLength + sx,
                std::size_t(w) * 4);
  MemPtr<PendingRefresh> r = MemAllocPtr<PendingRefresh>(sizeof(PendingRefresh), 1);
  if (!r) return done;
  // The owner is what lets DropVideoRefreshes pick out this player's pictures on a display shared
  // with others.
  r->owner = p;
  r->pixels = copy.release();
  r->makeBitmap = MakeRefreshBitmap;
  r->x = x;
  r->y = y;
  r->width = w;
  r->height = h;
  // A layer's picture always goes through the drain, which recomposes the
  // layer stack around it.
  if (p->layer) r->apply = g_layerSink;
  if (direct && !p->layer) {
    // Ownership passes to the caller, who must hand the result to FinishVideoDraw to have it
    // blitted and freed.
    done.direct = r.release();
    return done;
  }
  // Queued while the drawing mutex is held, so that a suspension of the
  // drawing, which drops the queued pictures, cannot miss it.
  ReplacePendingRefresh(display, r.release());
  done.wake = true;
  return done;
}

void FinishVideoDraw(VideoPlayer* p, VideoDraw draw) {
  // The wake-up and the blit are left to this call, so neither has to happen while the drawing
  // mutex is held.
  if (draw.wake) WakeEventLoop();
  PendingRefresh* r = draw.direct;
  if (!r) return;
  if (p->display) {
    if (Bitmap* bitmap = MakeRefreshBitmap(r)) {
      BlitToDisplay(bitmap, 0, 0, p->display, r->x, r->y, r->width, r->height, 0, 0, 0x1020, nullptr,
                    nullptr);
      BitmapFree(bitmap);
    }
  }
  // Freed even when there was no display or no bitmap, since a direct refresh has no other owner.
  // The pixels go first because the pointer to them is in `r`.
  MemFree(r->pixels);
  MemFree(r);
}

void DropVideoRefreshes(VideoPlayer* p) {
  if (p->display) DropPendingRefreshes(p->display, p);
}

}  // namespace qz
