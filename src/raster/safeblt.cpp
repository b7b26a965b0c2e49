/*
 * Clips an image rectangle, writes it to the current output through a mask or alpha plane, and
 * then brings the output's own planes and the window up to date. SafeBlt runs these steps in a
 * fixed order and calls itself for the inner blits of the sprite pass. CombineRegionMask merges a
 * region's mask with the image's into one scratch plane that is reused from call to call. Window
 * updates pass through Refresh, where holds and double buffering are decided. The state, hooks,
 * display callbacks and scratch plane are process-wide and used without a lock, so callers on
 * several threads must take turns.
 */
#include "raster/safeblt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "raster/bitmap.h"
#include "raster/clip_region.h"
#include "raster/pixel_loops.h"
#include "raster/primitives.h"
#include "platform/linux/sysinfo.h"

namespace qz {

namespace {

DrawState g_state;
SafeBltHooks g_hooks;
SafeBltDisplay g_display;

// The scratch plane of the clip-region pass: grows, never shrinks, and is
// not cleared between calls.
struct Scratch {
  // Comes from realloc, so it has to go back through free.
  uint8_t* bytes = nullptr;
  size_t size = 0;
  ~Scratch() { std::free(bytes); }
  // Makes room for n bytes. When realloc fails the old block and its size stay as they were, so a
  // later, smaller request still succeeds. Bytes gained by growing hold no defined value.
  bool Reserve(size_t n) {
    if (n <= size) return true;
    void* p = std::realloc(bytes, n);
    if (p == nullptr) return false;
    bytes = static_cast<uint8_t*>(p);
    size = n;
    return true;
  }
};
Scratch g_scratch;

// Both the type word and the display pointer must agree: a display output without a display is
// handled as if it had no window.
bool IsDisplay(const DrawOutput* o) {
  return o != nullptr && o->type == OBJ_DISPLAY && o->display != nullptr;
}

// Returns a copy taken at this moment. Its bitmap pointers can go stale once a redraw has run, so
// code that redraws asks again. Without an installed display library the copy holds null bitmaps
// and zero sizes.
DisplaySurfaces SurfacesOf(const Display* d) {
  return g_display.surfaces != nullptr ? g_display.surfaces(d) : DisplaySurfaces{};
}

bool ScalingOn(const DisplaySurfaces& s) { return s.scaleWidth > 0 && s.scaleHeight > 0; }
// The scaling engine draws into the work bitmap and refreshes scaled from it.
bool ScaleEngine(const DisplaySurfaces& s) { return ScalingOn(s) && s.work != nullptr; }

// The hook's size wins over the display's canvas, because a background picture may be larger or
// smaller than the window it is shown in.
void PictureSize(const DisplaySurfaces& s, int32_t* w, int32_t* h) {
  if (g_hooks.pictureSize != nullptr) {
    g_hooks.pictureSize(w, h);
    return;
  }
  *w = s.width;
  *h = s.height;
}

// The first shown sprite that overlaps the rectangle (corners inclusive).
bool OverlapsSprite(int32_t x, int32_t y, int32_t w, int32_t h) {
  // Both hooks are needed to walk the sprites; with either one absent the answer is that nothing
  // overlaps.
  if (g_hooks.spriteCount == nullptr || g_hooks.spriteRect == nullptr) return false;
  const int n = g_hooks.spriteCount();
  for (int i = 0; i < n; ++i) {
    const SpriteRect s = g_hooks.spriteRect(i);
    // Each right and bottom edge is start + size - 1. A sprite at x = 10 of width 5 covers 10..14,
    // so a rectangle starting at 15 fails 15 <= 14 and merely touching sides do not count.
    if (x <= s.x + s.w - 1 && s.x <= x + w - 1 && y <= s.y + s.h - 1 && s.y <= y + h - 1) return true;
  }
  return false;
}

void Redraw(VmState* ctx, Display* d, int32_t x, int32_t y, int32_t w, int32_t h, int pass) {
  if (g_hooks.redraw != nullptr) g_hooks.redraw(ctx, d, x, y, w, h, pass);
}

// Temporary planes of one call; freed whatever way the call ends.
struct CallPlanes {
  // Bitmap header around the scratch bytes. The blit reads through it, so the CallPlanes object
  // has to live until that blit is done.
  Bitmap* wrapper = nullptr;
  // Chooses the matching free function, so it must be set together with the wrapper.
  bool isMask = false;
  ~CallPlanes() {
    if (wrapper == nullptr) return;
    if (isMask)
      MaskFree(wrapper);
    else
      AlphaFree(wrapper);
  }
};

// Restores a missing output after a call made with the fall-back display.
struct FallbackGuard {
  // Set when SafeBlt put the fall-back display in place itself. The destructor also checks that
  // the fall-back is still the output, so an output chosen by a hook in the meantime is kept.
  bool active = false;
  ~FallbackGuard() {
    if (active && g_state.output == g_state.fallback) g_state.output = nullptr;
  }
};

// Combines the clip region's mask with the source mask (or alpha plane) into
// the scratch plane, laid out like the source over rows 0 .. sy + h.
bool CombineRegionMask(const ClipRegion* clip, Bitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                       int32_t w, int32_t h, Bitmap** mask, Bitmap** alpha, CallPlanes* planes) {
  ScopedPixelLock cl(clip->mask, 0);
  if (!cl.ok()) return false;
  const uint8_t* clipBits = cl.bytes();
  // The destination position seen from the region's corner: with dx = 25 and clip->x = 20 the mask
  // is read from column 5.
  const int32_t cx = dx - clip->x, cy = dy - clip->y;  // both >= 0 after clipping
  // The region's mask may be smaller than the region's rectangle. A read beyond it is refused, and
  // the caller then draws nothing.
  if (cx < 0 || cy < 0 || cx + w > clip->mask->width || cy + h > clip->mask->height) return false;
  const BytePitch clipPitch(cl->rowLength);

  // A source mask takes precedence over an alpha plane; with neither, the bit path below copies
  // the region's bits alone.
  const bool useAlpha = *mask == nullptr && *alpha != nullptr;
  // The scratch keeps the source's coordinates, so the later blit can use the same (sx, sy) for
  // image and plane. For sy = 10 and h = 5 it has 15 rows, of which the first ten hold leftovers
  // that the blit does not read.
  const int32_t rows = sy + h;
  if (useAlpha) {
    const int32_t pitch = (*alpha)->width;
    if (!g_scratch.Reserve(static_cast<size_t>(pitch) * static_cast<size_t>(rows))) return false;
    ClipMaskRecord r{};
    {
      ScopedPixelLock al(*alpha, 0);
      if (!al.ok()) return false;
      // The clip start is split into a byte and a bit: cx = 13 gives byte 1 and start bit 5.
      r.clip = clipBits + static_cast<intptr_t>(cy) * clipPitch.bytes + (cx >> 3);
      r.clipStartBit = cx & 7;
      r.clipPitch = clipPitch;
      r.srcAlpha = al.bytes() + static_cast<intptr_t>(sy) * al->rowLength + sx;
      r.srcPitch = BytePitch(al->rowLength);
      r.dst = g_scratch.bytes + static_cast<intptr_t>(sy) * pitch + sx;
      r.dstPitch = BytePitch(pitch);
      r.dstIsAlpha = 1;
      r.width = w;
      r.height = h;
      CombineClipMask(r);
    }
    planes->wrapper = AlphaNew((*alpha)->width, rows, 0, g_scratch.bytes, BytePitch(pitch));
    planes->isMask = false;
    if (planes->wrapper == nullptr) return false;
    *alpha = planes->wrapper;
    return true;
  }

  const int32_t rowLength = static_cast<int32_t>(BitmapGetAttr(source, BMATTR_ROWLENGTH));
  // Wide enough for the source's row length and for the last column touched, sx + w, whichever is
  // larger.
  const int32_t pitch = MaskPitchFor(std::max(rowLength, sx + w));
  if (!g_scratch.Reserve(static_cast<size_t>(pitch) * static_cast<size_t>(rows))) return false;
  ScopedPixelLock ml;
  const uint8_t* srcBits = nullptr;
  if (*mask != nullptr) {
    if (!ml.Take(*mask, 0)) return false;
    srcBits = ml.bytes();
  }
  // Bit (sx + x, sy + y) of the scratch = clip bit AND source bit.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* c = clipBits + static_cast<intptr_t>(cy + y) * clipPitch.bytes;
    const uint8_t* s = srcBits != nullptr ? srcBits + static_cast<intptr_t>(sy + y) * ml->rowLength : nullptr;
    uint8_t* d = g_scratch.bytes + static_cast<intptr_t>(sy + y) * pitch;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t cb = cx + x, sb = sx + x;
      bool on = (c[cb >> 3] & (0x80u >> (cb & 7))) != 0;
      if (s != nullptr) on = on && (s[sb >> 3] & (0x80u >> (sb & 7))) != 0;
      // Bits are cleared as well as set, since the scratch still holds the bits of an earlier
      // call.
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (sb & 7));
      if (on)
        d[sb >> 3] |= bit;
      else
        d[sb >> 3] &= static_cast<uint8_t>(~bit);
    }
  }
  ml.Release();
  planes->wrapper = MaskNew(source, sx + w, rows, 0, g_scratch.bytes, BytePitch(pitch));
  planes->isMask = true;
  if (planes->wrapper == nullptr) return false;
  *mask = planes->wrapper;
  return true;
}

// The source alpha plane read at (sx, sy) into the output mask at (dx, dy),
// mode 2: bits set where the alpha byte is 255, cleared elsewhere.
void AlphaIntoMask(Bitmap* alpha, int32_t sx, int32_t sy, Bitmap* mask, int32_t dx, int32_t dy, int32_t w,
                   int32_t h) {
  if (alpha->kind != BITMAP_ALPHA || mask->kind != BITMAP_MASK) return;
  // Narrows the rectangle to both planes, because the conversion below works on raw rows and is
  // given no plane sizes.
  w = std::min({w, alpha->width - sx, mask->width - dx});
  h = std::min({h, alpha->height - sy, mask->height - dy});
  if (w < 1 || h < 1 || dx < 0 || dy < 0) return;
  ScopedPixelLock a(alpha, 0);
  if (!a.ok()) return;
  ScopedPixelLock m(mask, kLockWrite);
  if (!m.ok()) return;
  // The destination pointer is moved down to row dy here, but dx is handed over as a number: a
  // mask column is a bit and cannot be expressed as a byte offset.
  AlphaToMask(a.bytes(), BytePitch(a->rowLength), m.bytes() + static_cast<intptr_t>(dy) * m->rowLength,
              BytePitch(m->rowLength), sx, sy, w, h, dx, 2);
}

}  // namespace

DrawState& CurrentDrawState() { return g_state; }
void SetSafeBltHooks(const SafeBltHooks& hooks) { g_hooks = hooks; }
void SetSafeBltDisplay(const SafeBltDisplay& display) { g_display = display; }
size_t SafeBltScratchSize() { return g_scratch.size; }

// Gives a usable record in every case, so callers need no null test. A null display and a display
// without words share one static record, and holds taken on them are counted there together.
DisplayRefreshWords& RefreshWordsOf(const Display* display) {
  static DisplayRefreshWords none;
  if (display == nullptr) return none;
  DisplayRefreshWords* words = SurfacesOf(display).words;
  return words != nullptr ? *words : none;
}
void HoldRefresh(Display* display) { ++RefreshWordsOf(display).hold; }
// Holds nest: after two holds and one release the refresh is still held. The count stops at zero,
// so a surplus release does not cancel a later hold.
void ReleaseRefresh(Display* display) {
  DisplayRefreshWords& w = RefreshWordsOf(display);
  if (w.hold > 0) --w.hold;
}

namespace {

void Refresh(Bitmap* bitmap, int32_t sx, int32_t sy, Display* display, const DisplaySurfaces& surfaces,
             int32_t dx, int32_t dy, int32_t w, int32_t h, uint32_t flags) {
  if (bitmap == nullptr) return;
  DisplayRefreshWords& words = RefreshWordsOf(display);
  // A held refresh is dropped without being noted anywhere; whoever releases the hold has to
  // refresh the area again.
  if (words.hold != 0 && (flags & 0x80) == 0) return;
  // With double buffering the window waits, and the changed word records that there is something
  // to show. Flags 0x02 and 0x04 pass this gate.
  if (surfaces.doubleBuffer != 0 && (flags & 0x06) == 0) {
    words.changed = 1;
    return;
  }
  if (g_display.blit == nullptr) return;
  if ((flags & 0x01) != 0 && ScalingOn(surfaces) &&
      (surfaces.scaleWidth != bitmap->width || surfaces.scaleHeight != bitmap->height)) {
    // Without double buffering a scaled refresh shows the whole bitmap. A 10x10 change in a
    // 640x480 bitmap scaled to 1280x960 is sent as 0, 0, 640, 480 with that scale size.
    if (surfaces.doubleBuffer == 0) {
      sx = sy = dx = dy = 0;
      w = bitmap->width;
      h = bitmap->height;
    }
    g_display.blit(bitmap, sx, sy, display, dx, dy, w, h, surfaces.scaleWidth, surfaces.scaleHeight, flags,
                   nullptr, nullptr);
    return;
  }
  g_display.blit(bitmap, sx, sy, display, dx, dy, w, h, 0, 0, flags, nullptr, nullptr);
}

}  // namespace

void RefreshDisplayRect(Bitmap* bitmap, int32_t sx, int32_t sy, Display* display, int32_t dx, int32_t dy,
                        int32_t w, int32_t h, uint32_t flags) {
  if (display == nullptr || bitmap == nullptr) return;
  Refresh(bitmap, sx, sy, display, SurfacesOf(display), dx, dy, w, h, flags);
}

void RedrawDisplayRect(VmState* ctx, int32_t x, int32_t y, Display* display, int32_t dx, int32_t dy,
                       int32_t w, int32_t h) {
  if (display == nullptr) return;
  const DisplaySurfaces surfaces = SurfacesOf(display);
  int32_t pw = 0, ph = 0;
  PictureSize(surfaces, &pw, &ph);
  // A start left of the picture moves the window position along: x = -5, w = 20, dx = 0 becomes x
  // = 0, w = 15, dx = 5.
  if (x < 0) {
    w += x;
    dx -= x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    dy -= y;
    y = 0;
  }
  w = std::min(w, pw - x);
  h = std::min(h, ph - y);
  if (w < 1 || h < 1) return;
  if (OverlapsSprite(x, y, w, h) && surfaces.work != nullptr) {
    Redraw(ctx, display, x, y, w, h, 3);
    // The redraw makes the composition anew when the picture's size
    // changed, freeing the one read above: show from the one it left.
    const DisplaySurfaces after = SurfacesOf(display);
    if (after.work == nullptr) return;
    w = std::min(w, after.work->width - x);
    h = std::min(h, after.work->height - y);
    if (w < 1 || h < 1) return;
    Refresh(after.work, x, y, display, after, dx, dy, w, h, 0x01);
    return;
  }
  // While the scaling engine is on, drawing lands in the work bitmap, so the window is refreshed
  // from there.
  Bitmap* from = ScaleEngine(surfaces) ? surfaces.work : surfaces.screen;
  Refresh(from, x, y, display, surfaces, dx, dy, w, h, 0x01);
}

bool BlitThroughRegionMask(Bitmap* source, int32_t sx, int32_t sy, Bitmap* target, int32_t dx, int32_t dy,
                           int32_t w, int32_t h, Bitmap* mask, Bitmap* alpha, const ClipRegion* clip) {
  if (source == nullptr || target == nullptr || clip == nullptr || clip->mask == nullptr || w < 1 || h < 1)
    return false;
  CallPlanes planes;
  // Replaces the local mask or alpha pointer with the combined plane. After success at least one
  // of the two is set, which the choice below relies on.
  if (!CombineRegionMask(clip, source, sx, sy, dx, dy, w, h, &mask, &alpha, &planes)) return false;
  if (mask != nullptr)
    BlitMasked(source, sx, sy, target, dx, dy, w, h, mask);
  else
    BlitBitmapAlpha(source, sx, sy, target, dx, dy, w, h, alpha);
  return true;
}

void SafeBlt(VmState* ctx, Bitmap* source, int32_t sx, int32_t sy, Bitmap* target, int32_t dx, int32_t dy,
             int32_t w, int32_t h, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
             uint32_t flags, Bitmap* mask, Bitmap* alpha, const ClipRegion* clip) {
  // 1. The output.
  FallbackGuard fallback;
  if (g_state.output == nullptr) {
    if (target != nullptr && (flags & SBF_TARGETONLY) != 0 && g_state.fallback != nullptr) {
      g_state.output = g_state.fallback;
      fallback.active = true;
      // The fall-back stands in just for this one blit into the target, so its sprites must not be
      // composed into the result.
      flags |= SBF_NOSPRITES;
    } else {
      PrintOut("ERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\n");
      std::fflush(stdout);
      return;
    }
  }
  DrawOutput* out = g_state.output;
  Display* display = IsDisplay(out) ? out->display : nullptr;
  const DisplaySurfaces surfaces = display != nullptr ? SurfacesOf(display) : DisplaySurfaces{};

  // 2. Negative source positions draw nothing; so does a missing source.
  if (sx < 0 || sy < 0 || source == nullptr) return;

  // 3. Clip.
  // In 64 bits: a destination far off the picture (as far as -2^31) moves
  // the source start by more than 32 bits hold.
  int64_t limitW = dstWidth, limitH = dstHeight;
  const bool regionClip = clip != nullptr && (flags & SBF_NOCLIP) == 0;
  const int32_t left = regionClip ? clip->x : 0, top = regionClip ? clip->y : 0;
  if (regionClip) {
    // The region's right and bottom edges replace dstWidth and dstHeight as limits.
    limitW = int64_t{clip->x} + clip->width;
    limitH = int64_t{clip->y} + clip->height;
  }
  if (dx < left) {
    const int64_t d = int64_t{left} - dx;
    // With dx = -10, left = 0, sx = 5 and w = 50, d is 10 and the blit goes on with sx = 15, w =
    // 40, dx = 0. Testing d first also guarantees that the casts below fit 32 bits.
    if (d >= w || sx + d >= srcWidth) return;  // nothing would be left
    sx = static_cast<int32_t>(sx + d);
    w = static_cast<int32_t>(w - d);
    dx = left;
  }
  if (dy < top) {
    const int64_t d = int64_t{top} - dy;
    if (d >= h || sy + d >= srcHeight) return;
    sy = static_cast<int32_t>(sy + d);
    h = static_cast<int32_t>(h - d);
    dy = top;
  }
  // The given source limits never exceed the source itself.
  srcWidth = std::min(srcWidth, source->width);
  srcHeight = std::min(srcHeight, source->height);
  w = std::min(w, srcWidth - sx);
  h = std::min(h, srcHeight - sy);
  // A mask or alpha plane smaller than its source limits what can be drawn through it.
  for (const Bitmap* plane : {mask, alpha}) {
    if (plane == nullptr) continue;
    w = std::min(w, plane->width - sx);
    h = std::min(h, plane->height - sy);
  }
  w = static_cast<int32_t>(std::min<int64_t>(w, limitW - dx));
  h = static_cast<int32_t>(std::min<int64_t>(h, limitH - dy));
  if (w < 1 || h < 1) return;

  DisplayRefreshWords* words = display != nullptr ? &RefreshWordsOf(display) : nullptr;

  // 4. Direct hand-over.
  if (display != nullptr && words->directOutput != 0 && (flags & SBF_DIRECT) != 0) {
    if (g_display.blit != nullptr)
      g_display.blit(source, sx, sy, display, dx, dy, w, h, 0, 0, flags, mask, alpha);
    return;
  }

  // 5. Sprite pass: what is drawn under a shown sprite is recomposed so the sprite stays on top.
  // The inner blits do not refresh: the composed rectangle is shown once at the end.
  if ((flags & SBF_NOSPRITES) == 0 && display != nullptr && surfaces.work != nullptr &&
      OverlapsSprite(dx, dy, w, h)) {
    int32_t pw = 0, ph = 0;
    PictureSize(surfaces, &pw, &ph);
    // A redraw may make the composition bitmap anew (when the picture's size
    // changed since it was made), so the work bitmap is looked up again after
    // each one, never kept across it.
    Bitmap* work = nullptr;
    const auto currentWork = [&] {
      const DisplaySurfaces now = SurfacesOf(display);
      PictureSize(now, &pw, &ph);
      work = now.work;
      return work != nullptr;
    };
    // With SBF_SCREENFIRST the image becomes part of the screen bitmap and one full redraw
    // composes over it. Otherwise it is slipped between the layers (pass 1) and the sprites (pass
    // 2).
    if ((flags & SBF_SCREENFIRST) != 0) {
      SafeBlt(ctx, source, sx, sy, surfaces.screen, dx, dy, w, h, srcWidth, srcHeight, pw, ph,
              SBF_NOSPRITES | SBF_NOREFRESH, mask, alpha, clip);
      Redraw(ctx, display, dx, dy, w, h, 3);
    } else {
      Redraw(ctx, display, dx, dy, w, h, 1);
      if (!currentWork()) return;
      // SBF_NOSPRITES stops the inner call from entering this pass again, which would recurse
      // without end.
      SafeBlt(ctx, source, sx, sy, work, dx, dy, w, h, srcWidth, srcHeight, pw, ph,
              SBF_NOSPRITES | SBF_NOREFRESH, mask, alpha, clip);
      Redraw(ctx, display, dx, dy, w, h, 2);
    }
    if (!currentWork()) return;
    // With no target, mask or alpha plane, the inner call's step 7 does nothing but refresh the
    // window from the work bitmap.
    if ((flags & SBF_NOREFRESH) == 0)
      SafeBlt(ctx, work, dx, dy, nullptr, dx, dy, w, h, work->width, work->height, pw, ph,
              SBF_NOCLIP | SBF_NOSPRITES, nullptr, nullptr, nullptr);
    return;
  }

  // 6. Clip-region mask: region AND source mask (or alpha plane).
  CallPlanes planes;
  // The nested blits of the sprite pass have returned by now, so they cannot overwrite the scratch
  // plane filled here.
  if (regionClip && clip->mask != nullptr) {
    if (!CombineRegionMask(clip, source, sx, sy, dx, dy, w, h, &mask, &alpha, &planes)) return;
  }

  // 7. Write the pixels.
  Bitmap* dest = target;
  // Turned off when the source itself has been shown, since a second refresh from the screen
  // bitmap would paint over it.
  bool refreshFromScreen = true;
  if (dest == nullptr && display != nullptr) {
    if (((flags & SBF_SCREENFIRST) != 0 && surfaces.bitmapMode == 0) || (flags & SBF_SCREENBITMAP) != 0) {
      dest = surfaces.screen;
    } else if (surfaces.bitmapMode == 1 && (flags & SBF_RECOMPOSE) != 0) {
      Redraw(ctx, display, dx, dy, w, h, 3);
      Refresh(surfaces.work, dx, dy, display, surfaces, dx, dy, w, h, 0x01);
      return;
    } else if (mask == nullptr && alpha == nullptr) {
      const bool fromBuffers = source == surfaces.screen || source == surfaces.work;
      Refresh(source, sx, sy, display, surfaces, dx, dy, w, h,
              fromBuffers && ScaleEngine(surfaces) ? 0x01u : 0u);
      refreshFromScreen = false;
    }
  }
  const bool ownAlpha = out->alpha != nullptr && (flags & SBF_TARGETONLY) == 0;
  // A mask wins over an alpha plane. When the output has its own alpha plane and the blend mode is
  // 0, the colours are copied unblended and the source's alpha goes to that plane in step 8.
  auto blitInto = [&](Bitmap* d) {
    if (mask != nullptr) {
      BlitMasked(source, sx, sy, d, dx, dy, w, h, mask);
    } else if (alpha != nullptr) {
      if (!ownAlpha)
        BlitBitmapAlpha(source, sx, sy, d, dx, dy, w, h, alpha);
      else if (g_state.alphaBlendMode == 1 || g_state.alphaBlendMode == 2)
        LockedBlitMode(source, sx, sy, d, dx, dy, w, h, alpha,
                       g_state.alphaBlendMode == 2 ? out->alpha : nullptr, g_state.alphaBlendMode);
      else
        BlitBitmap(source, sx, sy, d, dx, dy, w, h);
    } else {
      BlitBitmap(source, sx, sy, d, dx, dy, w, h);
    }
  };
  if (dest != nullptr) {
    blitInto(dest);
    // Refreshes read the work bitmap while scaling is on, so an image drawn into the screen bitmap
    // has to be repeated there to become visible.
    if (display != nullptr && dest == surfaces.screen && ScaleEngine(surfaces) && surfaces.work != dest)
      blitInto(surfaces.work);
  }

  // 8. Keep the output's planes in step, then refresh.
  if ((flags & SBF_TARGETONLY) != 0) return;
  const bool intoBitmap = target != nullptr;
  // A blit into a target bitmap writes opaque alpha, as does an unset alphaWrite; otherwise its
  // low byte is used, for instance 0x80 gives 128.
  const uint8_t alphaValue =
      g_state.alphaWrite == 0xFFFFFFFFu || intoBitmap ? 255 : static_cast<uint8_t>(g_state.alphaWrite);
  // The output's mask follows the shape that was drawn: the source mask, the fully opaque alpha
  // pixels, or the whole rectangle.
  if (out->mask != nullptr) {
    if (mask != nullptr)
      MaskBlit(mask, nullptr, BytePitch(0), sx, sy, out->mask, dx, dy, w, h,
               intoBitmap ? 2 : g_state.maskMode);
    else if (alpha != nullptr)
      AlphaIntoMask(alpha, sx, sy, out->mask, dx, dy, w, h);
    else
      MaskFillRect(out->mask, dx, dy, w, h, intoBitmap ? 2 : g_state.maskMode);
  }
  if (out->alpha != nullptr) {
    if (mask != nullptr) {
      AlphaBlitRaw(mask, sx, sy, out->alpha, dx, dy, w, h, alphaValue);
    } else if (alpha != nullptr) {
      int32_t mode = g_state.alphaBlendMode == 1 ? 1 : g_state.alphaBlendMode == 2 ? 9 : 0;
      if (display != nullptr && !intoBitmap && g_state.alphaWrite != 0xFFFFFFFFu) mode = 6;
      BlitClipped(alpha, sx, sy, out->alpha, dx, dy, w, h, mode, alphaValue);
    } else {
      BitmapPixelOp(out->alpha, dx, dy, w, h, alphaValue);
    }
  }
  if ((flags & SBF_NOREFRESH) != 0 || display == nullptr || !refreshFromScreen) return;
  Bitmap* from = ScaleEngine(surfaces) ? surfaces.work : surfaces.screen;
  Refresh(from, dx, dy, display, surfaces, dx, dy, w, h, 0x01);
}

}  // namespace qz
