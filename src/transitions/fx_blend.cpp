// Effects that blend rather than move: the old image mixed into the new
// one over 256 levels (115 CROSSFADE), the old image tinted towards a
// colour and the new one emerging from it (116 FADE) or the new one tinted
// there and back (117 BLEND), the new image appearing pixel by pixel in a
// random order (139 DISSOLVE), and the new image sharpening out of coarse
// blocks (132 PIXELZOOM1; 133 PIXELZOOM2 first coarsens the old image).
// In a layer's own image the fades scale the layer's alpha channel.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/random.h"
#include "scene/display_record.h"
#include "graphics/bgpic.h"
#include "graphics/layers.h"
#include "graphics/sprite.h"
#include "raster/bitmap.h"
#include "raster/effects.h"
#include "raster/fx_kernels.h"
#include "raster/pixel_loops.h"
#include "raster/primitives.h"
#include "transitions/fx_effects.h"
#include "transitions/fx_engine.h"
#include "transitions/transitionfx.h"

namespace qz {

Bitmap* FxMakeAlphaChannel(const FxContext* c) {
  Bitmap* made = AlphaNew(c->width, c->height, 0, nullptr, BytePitch(0));
  if (made == nullptr) return nullptr;
  BitmapPixelOp(made, 0, 0, c->width, c->height, 255);
  if (c->newAlpha != nullptr) {
    ScopedPixelLock s(c->newAlpha, 0), d(made, kLockWrite);
    if (s.ok() && d.ok())
      for (int32_t y = 0; y < c->height; ++y)
        std::memcpy(d.bytes() + static_cast<intptr_t>(y) * d->rowLength,
                    s.bytes() + static_cast<intptr_t>(y) * s->rowLength, static_cast<size_t>(c->width));
  } else if (c->newMask != nullptr) {
    BitmapPixelOp(made, 0, 0, c->width, c->height, 0);
    AlphaBlitRaw(c->newMask, 0, 0, made, 0, 0, c->width, c->height, 255);
  }
  return made;
}

namespace {

// The layer's alpha channel = the plane scaled by level / 255.
void ScaleIntoLayer(FxContext* c, Bitmap* plane, int32_t level) {
  if (c->drawAlpha == nullptr || plane == nullptr) return;
  c->fadeLevel = level;
  ScopedPixelLock s(plane, 0), d(c->drawAlpha, kLockWrite);
  if (!s.ok() || !d.ok()) return;
  for (int32_t y = 0; y < c->height; ++y)
    PlaneScale(s.bytes() + static_cast<intptr_t>(y) * s->rowLength,
               d.bytes() + static_cast<intptr_t>(y) * d->rowLength, level, c->width, 1);
}

void FreeBitmap(Bitmap*& b) {
  if (b != nullptr) BitmapFree(b);
  b = nullptr;
}

// The rectangle's part on the picture shown as `over` mixed into `under`
// at `level` by the adapter; false when it cannot.
bool ShowMixed(FxContext* c, Bitmap* under, Bitmap* over, int32_t level) {
  const BGPicNode* picture = c->display->bgpic;
  const int32_t x1 = std::max(c->x, 0), y1 = std::max(c->y, 0);
  const int32_t x2 = std::min(c->x + c->width, picture->width),
                y2 = std::min(c->y + c->height, picture->height);
  if (x1 >= x2 || y1 >= y2) return true;
  return CurrentFxServices().blend(under, over, x1 - c->x, y1 - c->y, c->display, x1, y1, x2 - x1, y2 - y1,
                                   level);
}

// ---- cross-fade ---------------------------------------------------------------------------

struct CrossFadeState {
  int32_t t;
  Bitmap* mixed;  // direct: the frame composed, when it cannot be mixed onto the frame
  Bitmap* alpha;  // realtime: the new image's transparency
  // The fast path: the display adapter mixes the frames in the window.
  // Drawn directly the old and new images are mixed; in a layer, the
  // rectangle composed without the layer (under) and with it whole (over),
  // as long as nothing that shows there changes.
  bool fast;
  Bitmap* under;
  Bitmap* over;
  int32_t drawn[4];      // the layer's drawn rectangle at set-up
  int32_t overlapCount;  // visible layers above it that overlap it, at set-up
  FxOverlap* overlaps;
};

bool RectsOverlap(const int32_t a[4], const int32_t b[4]) {
  return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

void DrawnRectOf(const LayerNode* l, int32_t out[4]) {
  const LayerStateImage* i = l->images.drawn();
  out[0] = i->drawnX;
  out[1] = i->drawnY;
  out[2] = i->drawnWidth;
  out[3] = i->drawnHeight;
}

// The layer composes as its own image at its place and nothing else: no
// shadow, border, filter or transparency of its own, and no other layer
// over it.
bool LayerComposesPlainly(FxContext* c) {
  const LayerNode* l = c->layer;
  return !FxLayerHasEffects(l) && l->transparency == 0 && LayerUncovered(c->display->bgpic, l) != 0;
}

// Whether the adapter may mix the frames: it offers blended blits, the
// display is neither scaled nor watched by satellites, and (drawn
// directly) the transition waits for its frames with no sprite shown, or
// (in a layer) the frames are a plain mix of the rectangle without and
// with the layer: the new image has no partial transparency and the layer
// composes plainly.
bool MayUseFastPath(FxContext* c) {
  const Display* d = c->display;
  if (CurrentFxServices().blend == nullptr || QueryDisplayFlags(2) == 0) return false;
  if (d == nullptr || d->bgpic == nullptr || FxDisplayScaled(d) || d->satellites != nullptr) return false;
  if (!c->realtime) return c->async == 0 && c->layer == nullptr && CountShownSprites(d->bgpic) == 0;
  return c->layer != nullptr && c->newAlpha == nullptr && LayerComposesPlainly(c);
}

// Nothing that shows in the layer's rectangle changed since set-up.
bool LayerScenesHold(FxContext* c, const CrossFadeState* st) {
  int32_t now[4];
  DrawnRectOf(c->layer, now);
  if (!std::equal(now, now + 4, st->drawn) || !LayerComposesPlainly(c)) return false;
  const int32_t count = FxCollectOverlaps(c->display->bgpic, c->layer, nullptr, 0);
  if (count != st->overlapCount) return false;
  if (count == 0) return true;
  MemPtr<FxOverlap[]> records =
      MemAllocPtr<FxOverlap[]>(sizeof(FxOverlap) * static_cast<size_t>(count), false);
  if (!records) return false;
  FxCollectOverlaps(c->display->bgpic, c->layer, records.get(), count);
  return std::memcmp(records.get(), st->overlaps, sizeof(FxOverlap) * static_cast<size_t>(count)) == 0;
}

// Set-up of the fast path in a layer: the two compositions of its
// rectangle and what shows there now. ERR_MEM or ERR_BITMAP.
int SetUpLayerFastPath(FxContext* c, CrossFadeState* st) {
  DrawnRectOf(c->layer, st->drawn);
  st->overlapCount = FxCollectOverlaps(c->display->bgpic, c->layer, nullptr, 0);
  if (st->overlapCount > 0) {
    const auto bytes = sizeof(FxOverlap) * static_cast<size_t>(st->overlapCount);
    if ((st->overlaps = static_cast<FxOverlap*>(MemAlloc(bytes, true))) == nullptr) return ERR_MEM;
    FxCollectOverlaps(c->display->bgpic, c->layer, st->overlaps, st->overlapCount);
  }
  if (int err = FxComposeRect(c, false, &st->under)) return err;
  // The layer whole for the second, then as the frames start it.
  ScaleIntoLayer(c, st->alpha, 255);
  const int err = FxComposeRect(c, true, &st->over);
  FxShowPiece(c, 0, 0, c->width, c->height, c->reverse != 0);
  return err;
}

}  // namespace

int32_t FxCollectOverlaps(BGPicNode* picture, const LayerNode* layer, FxOverlap* records, int32_t room) {
  if (picture == nullptr || layer == nullptr) return 0;
  int32_t own[4];
  DrawnRectOf(layer, own);
  const LayerNode* top = layer;
  while (top->next != nullptr) top = top->next;
  int32_t count = 0;
  for (const LayerNode* l = top; l != nullptr && l != layer; l = l->prev) {
    if (l->hidden || l->type == OBJ_NOOBJECT) continue;
    int32_t r[4];
    DrawnRectOf(l, r);
    if (!RectsOverlap(own, r)) continue;
    if (records != nullptr && count < room) {
      FxOverlap& o = records[count];
      o = FxOverlap{};
      o.layer = l;
      o.image = l->images.drawn();
      std::copy(r, r + 4, o.rect);
    }
    ++count;
  }
  return count;
}

int FxCrossFade(FxContext* c, int32_t* done) {
  auto* st = FxState<CrossFadeState>(c);
  if (st == nullptr) return ERR_MEM;
  if (c->phase == FXP_SETUP) {
    int32_t step = c->speed < 1 ? 10 : std::min(c->speed, 120);
    c->speed = step;
    if (c->realtime) {
      BlitBitmap(c->newImage, 0, 0, c->drawBitmap, 0, 0, c->width, c->height);
      if ((st->alpha = FxMakeAlphaChannel(c)) == nullptr) return ERR_MEM;
    }
    st->fast = MayUseFastPath(c);
    if (st->fast && c->realtime)
      if (int err = SetUpLayerFastPath(c, st)) return err;
    c->frameCount = FxFrameCount(255, step, 1);
    return 0;
  }
  if (c->phase == FXP_SEEK)
    st->t = static_cast<int32_t>(std::min<int64_t>(int64_t{c->speed} * c->frame, 255));
  else if (c->phase == FXP_FRAME)
    st->t = static_cast<int32_t>(std::min<int64_t>(int64_t{st->t} + c->speed, 255));
  else
    return 0;
  int32_t t = st->t;
  if (t > 254) {
    t = st->t = 255;
    *done = 1;
  }
  // The fast path's frames before the last: the window shows the mix, the
  // display's bitmaps keep what was there until the last frame.
  const bool mixInWindow = st->fast && c->phase == FXP_FRAME && !*done && !c->catchingUp;
  if (c->realtime) {
    const int32_t level = c->reverse ? 255 - t : t;
    ScaleIntoLayer(c, st->alpha, level);
    // Anything that changed in the layer's rectangle ends the fast path
    // for good: the compositor shows the frames from here on.
    if (mixInWindow && !LayerScenesHold(c, st)) st->fast = false;
    if (!(mixInWindow && st->fast && ShowMixed(c, st->under, st->over, level))) FxDirtyAll(c);
    return 0;
  }
  if (mixInWindow && ShowMixed(c, c->oldImage, c->newImage, t)) return 0;
  if (t == 255) {
    FxPut(c, FxImage{c->newImage, nullptr, nullptr}, 0, 0, c->width, c->height, 0, 0);
    return 0;
  }
  // out = old + ((t (new - old)) >> 8) per channel, read from both images
  // and written onto the frame in one pass where the frame allows it.
  if (Bitmap* frame = FxFrameBitmap(c)) {
    if (BitmapMixTo(c->oldImage, c->newImage, frame, c->x, c->y, c->width, c->height, 255 - t)) {
      FxDirtyRect(c, c->x, c->y, c->width, c->height);
      return 0;
    }
  }
  if (st->mixed == nullptr && (st->mixed = BitmapNew(c->width, c->height, 0, nullptr)) == nullptr)
    return ERR_BITMAP;
  BitmapCopyPixels(c->newImage, st->mixed);
  BitmapMix(c->oldImage, st->mixed, nullptr, 0, 0, 0, 0, c->width, c->height, 255 - t, nullptr, 0, 0);
  FxPut(c, FxImage{st->mixed, nullptr, nullptr}, 0, 0, c->width, c->height, 0, 0);
  return 0;
}

void FxCrossFadeFree(FxContext* c, int32_t) {
  auto* st = static_cast<CrossFadeState*>(c->priv);
  if (st == nullptr) return;
  FreeBitmap(st->mixed);
  FreeBitmap(st->under);
  FreeBitmap(st->over);
  if (st->alpha != nullptr) AlphaFree(st->alpha);
  st->alpha = nullptr;
  MemFree(st->overlaps);
  st->overlaps = nullptr;
}

namespace {

// ---- fade and blend ----------------------------------------------------------------------------

struct FadeState {
  int64_t t;      // 0..511: tinting up to 255, back down after
  Bitmap* tint;   // direct: the tinted picture
  Bitmap* alpha;  // realtime: the new image's transparency
};

}  // namespace

int FxFade(FxContext* c, int32_t* done) {
  auto* st = FxState<FadeState>(c);
  if (st == nullptr) return ERR_MEM;
  const bool fade = c->effect == 116;
  const bool reverse = c->realtime && c->reverse != 0;
  if (c->phase == FXP_SETUP) {
    const int32_t step = c->speed < 1 ? 10 : std::min(c->speed, 255);
    c->speed = step;
    if (c->parameter == kFxRandomParameter) c->parameter = RandomInt() % (1 << 24);
    st->t = step;
    if (c->realtime) {
      if ((st->alpha = FxMakeAlphaChannel(c)) == nullptr) return ERR_MEM;
    } else if ((st->tint = BitmapNew(c->width, c->height, 0, nullptr)) == nullptr) {
      return ERR_BITMAP;
    }
    c->frameCount = FxFrameCount(511 - step, step, 0);
    return 0;
  }
  if (c->phase == FXP_SEEK) {
    st->t = int64_t{c->speed} * c->frame;
    // The start: the old picture as it stood.
    if (c->frame == 0) {
      st->t = c->speed;
      if (c->realtime) ScaleIntoLayer(c, st->alpha, reverse ? 255 : 0);
      return 0;
    }
  } else if (c->phase != FXP_FRAME) {
    return 0;
  }
  int64_t& t = st->t;
  int32_t k;
  if (t < 256) {
    k = static_cast<int32_t>(t);
  } else if (t < 511) {
    k = 255 - static_cast<int32_t>(t % 256);
  } else {
    t = 511;
    k = 0;
    *done = 1;
  }
  const uint32_t colour = static_cast<uint32_t>(c->parameter) & 0xFFFFFF;
  if (c->realtime) {
    if (fade && t < 256 && !reverse) {
      // The colour fades in over what lies beneath.
      BitmapFillRect(c->drawBitmap, 0, 0, c->width, c->height, colour);
      ScaleIntoLayer(c, st->alpha, static_cast<int32_t>(t));
    } else if (t > 256 && reverse) {
      // The colour fades out, uncovering what lies beneath.
      BitmapFillRect(c->drawBitmap, 0, 0, c->width, c->height, colour);
      ScaleIntoLayer(c, st->alpha, k);
    } else {
      // The new image tinted straight into the layer's image in one pass
      // where the layouts allow it; else copied, then tinted there.
      if (!BitmapTintTo(c->newImage, c->drawBitmap, 0, 0, c->width, c->height, colour, k)) {
        BlitBitmap(c->newImage, 0, 0, c->drawBitmap, 0, 0, c->width, c->height);
        if (k > 0) BitmapTint(c->drawBitmap, 0, 0, c->width, c->height, colour, k);
      }
      ScaleIntoLayer(c, st->alpha, 255);
    }
    FxDirtyAll(c);
  } else {
    // FADE tints the old image up to the colour, then the new one down
    // from it; BLEND only the new one.
    Bitmap* faded = fade && t <= 255 ? c->oldImage : c->newImage;
    // Without transparency the tinted picture is written onto the frame in
    // one pass.
    Bitmap* frame = c->newMask == nullptr && c->newAlpha == nullptr ? FxFrameBitmap(c) : nullptr;
    if (frame != nullptr && BitmapTintTo(faded, frame, c->x, c->y, c->width, c->height, colour, k)) {
      FxDirtyRect(c, c->x, c->y, c->width, c->height);
    } else {
      BitmapCopyPixels(faded, st->tint);
      if (k > 0) BitmapTint(st->tint, 0, 0, c->width, c->height, colour, k);
      if (c->newMask != nullptr || c->newAlpha != nullptr)
        FxPut(c, FxOldImage(c), 0, 0, c->width, c->height, 0, 0);
      FxPut(c, FxImage{st->tint, c->newMask, c->newAlpha}, 0, 0, c->width, c->height, 0, 0);
    }
  }
  if (c->phase == FXP_SEEK)
    t = int64_t{c->speed} * (int64_t{c->frame} + 1);
  else
    t += c->speed;
  return 0;
}

void FxFadeFree(FxContext* c, int32_t) {
  auto* st = static_cast<FadeState*>(c->priv);
  if (st == nullptr) return;
  FreeBitmap(st->tint);
  if (st->alpha != nullptr) AlphaFree(st->alpha);
  st->alpha = nullptr;
}

namespace {

// ---- dissolve -----------------------------------------------------------------------------------

struct DissolveState {
  int64_t t;
  Bitmap* mask;    // direct: where the new image shows
  uint8_t* noise;  // W x H thresholds 0..254
};

// Runs the dissolve kernel at threshold t into the plane (a mask, or the
// layer's alpha) from the new image's own transparency.
void Dissolve(FxContext* c, DissolveState* st, Bitmap* mask, Bitmap* alpha, bool reverse, int32_t t) {
  ScopedPixelLock dm(mask, kLockWrite), da(alpha, kLockWrite);
  ScopedPixelLock sm(c->realtime ? c->newMask : nullptr, 0), sa(c->realtime ? c->newAlpha : nullptr, 0);
  FxRecord r;
  if (mask != nullptr) {
    if (!dm.ok()) return;
    r.dstMask = dm.bytes();
    r.dstMaskPitch = BytePitch(dm->rowLength);
  }
  if (alpha != nullptr) {
    if (!da.ok()) return;
    r.dstAlpha = da.bytes();
    r.dstAlphaPitch = BytePitch(da->rowLength);
  }
  if (sm.ok()) {
    r.srcMask = sm.bytes();
    r.srcMaskPitch = BytePitch(sm->rowLength);
  }
  if (sa.ok()) {
    r.srcAlpha = sa.bytes();
    r.srcAlphaPitch = BytePitch(sa->rowLength);
  }
  r.width = c->width;
  r.height = c->height;
  r.reverse = reverse ? 1 : 0;
  DissolveKernel(r, st->noise, BytePitch(c->width), t);
}

}  // namespace

int FxDissolve(FxContext* c, int32_t* done) {
  auto* st = FxState<DissolveState>(c);
  if (st == nullptr) return ERR_MEM;
  const int64_t W = c->width, H = c->height;
  if (c->phase == FXP_SETUP) {
    int32_t step = c->speed;
    if (step == kFxFastSpeed)
      step = 8;
    else if (step == kFxNormalSpeed)
      step = 4;
    else if (step == kFxSlowSpeed)
      step = 2;
    else
      step = std::clamp(step, 1, 8);
    c->speed = step;
    if (c->realtime) {
      BlitBitmap(c->newImage, 0, 0, c->drawBitmap, 0, 0, c->width, c->height);
    } else if ((st->mask = MaskNew(c->newImage, c->width, c->height, 1, nullptr, BytePitch(0))) == nullptr) {
      return ERR_ALLOCMASK;
    }
    st->noise = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(W) * static_cast<size_t>(H), false));
    if (st->noise == nullptr) return ERR_MEM;
    for (int64_t i = 0; i < W * H; ++i) st->noise[i] = static_cast<uint8_t>(RandomInt() % 255);
    c->frameCount = FxFrameCount(256, step, 1);
    return 0;
  }
  if (c->phase == FXP_SEEK) {
    st->t = int64_t{c->speed} * c->frame;
    if (c->realtime) BlitBitmap(c->newImage, 0, 0, c->drawBitmap, 0, 0, c->width, c->height);
  } else if (c->phase == FXP_FRAME) {
    st->t += c->speed;
  } else {
    return 0;
  }
  const bool reverse = c->realtime && c->reverse != 0;
  if (st->t >= 256) {
    // The last frame shows the whole picture (or none of it), whatever
    // the last threshold let through.
    *done = 1;
    if (!c->realtime)
      FxPut(c, FxNewImage(c), 0, 0, W, H, 0, 0);
    else if (reverse)
      FxErase(c, 0, 0, W, H);
    else
      FxPut(c, FxNewImage(c), 0, 0, W, H, 0, 0);
    return 0;
  }
  const auto t = static_cast<int32_t>(st->t);
  if (c->realtime) {
    Dissolve(c, st, c->drawMask, c->drawAlpha, reverse, t);
    FxDirtyAll(c);
  } else {
    Dissolve(c, st, st->mask, nullptr, false, t);
    FxPut(c, FxImage{c->newImage, st->mask, nullptr}, 0, 0, W, H, 0, 0);
  }
  return 0;
}

void FxDissolveFree(FxContext* c, int32_t) {
  auto* st = static_cast<DissolveState*>(c->priv);
  if (st == nullptr) return;
  if (st->mask != nullptr) MaskFree(st->mask);
  st->mask = nullptr;
  MemFree(st->noise);
  st->noise = nullptr;
}

namespace {

// ---- pixel zoom ---------------------------------------------------------------------------------

struct PixelZoomState {
  int32_t f;
  Bitmap* work;  // the picture in blocks
  Bitmap* mask;  // its transparency, from the new image's
  Bitmap* alpha;
};

// The picture in b x b blocks of their top-left pixel, into the working
// bitmap (and its mask or alpha from the picture's).
void Pixelate(PixelZoomState* st, const FxImage& from, int32_t b, int32_t W, int32_t H) {
  ScopedPixelLock s(from.image, 0), d(st->work, kLockWrite);
  ScopedPixelLock sm(from.mask, 0), sa(from.alpha, 0), dm(st->mask, kLockWrite), da(st->alpha, kLockWrite);
  if (!s.ok() || !d.ok() || s->bytesPerPixel != d->bytesPerPixel) return;
  FxRecord r;
  r.src = s->pixels;
  r.srcPitch = PixelPitch(s->rowLength);
  r.dst = d->pixels;
  r.dstPitch = PixelPitch(d->rowLength);
  if (sm.ok() && dm.ok()) {
    r.srcMask = sm.bytes();
    r.srcMaskPitch = BytePitch(sm->rowLength);
    r.dstMask = dm.bytes();
    r.dstMaskPitch = BytePitch(dm->rowLength);
  } else if (sa.ok() && da.ok()) {
    r.srcAlpha = sa.bytes();
    r.srcAlphaPitch = BytePitch(sa->rowLength);
    r.dstAlpha = da.bytes();
    r.dstAlphaPitch = BytePitch(da->rowLength);
  }
  r.width = W;
  r.height = H;
  r.format = s->format;
  r.block = b;
  if (s->bytesPerPixel == 4)
    PixelateKernel32(r);
  else if (s->bytesPerPixel == 2)
    PixelateKernel16(r);
}

}  // namespace

int FxPixelZoom(FxContext* c, int32_t* done) {
  auto* st = FxState<PixelZoomState>(c);
  if (st == nullptr) return ERR_MEM;
  const int32_t W = c->width, H = c->height;
  // In a layer's image the second form cannot coarsen the old picture.
  const bool twice = c->effect == 133 && !c->realtime;
  const bool reverse = c->realtime && c->reverse != 0;
  if (c->phase == FXP_SETUP) {
    if ((st->work = BitmapNew(W, H, 0, nullptr)) == nullptr) return ERR_BITMAP;
    if (c->newMask != nullptr && (st->mask = MaskNew(st->work, W, H, 1, nullptr, BytePitch(0))) == nullptr)
      return ERR_ALLOCMASK;
    if (c->newAlpha != nullptr && (st->alpha = AlphaNew(W, H, 1, nullptr, BytePitch(0))) == nullptr)
      return ERR_ALLOCALPHA;
    c->frameCount = twice ? 49 : 25;
    return 0;
  }
  if (c->phase == FXP_SEEK) {
    st->f = c->frame;
    if (st->f == 0) return 0;  // the start: nothing of the new picture yet
  } else if (c->phase == FXP_FRAME) {
    ++st->f;
  } else {
    return 0;
  }
  const int32_t f = st->f;
  const bool last = reverse || !twice ? f > 24 : f > 48;
  // Drawn directly, a transparent picture stands over the old image.
  const bool transparent = c->newMask != nullptr || c->newAlpha != nullptr;
  auto oldUnder = [&] {
    if (transparent && !c->realtime) FxPut(c, FxOldImage(c), 0, 0, W, H, 0, 0);
  };
  if (last) {
    *done = 1;
    if (reverse) {
      FxErase(c, 0, 0, W, H);
    } else {
      oldUnder();
      FxPut(c, FxNewImage(c), 0, 0, W, H, 0, 0);
    }
    return 0;
  }
  bool old = false;
  int32_t b;
  if (reverse) {
    b = f + 1;
  } else if (!twice) {
    b = 25 - f;
  } else if (f < 24) {
    old = true;
    b = f + 1;
  } else {
    b = 49 - f;
  }
  const FxImage picture = old ? FxOldImage(c) : FxNewImage(c);
  if (!old) oldUnder();
  if (b <= 1) {
    FxPut(c, picture, 0, 0, W, H, 0, 0);
    return 0;
  }
  Pixelate(st, picture, b, W, H);
  const bool blocksTransparent = !old && transparent;
  FxPut(c, FxImage{st->work, blocksTransparent ? st->mask : nullptr, blocksTransparent ? st->alpha : nullptr},
        0, 0, W, H, 0, 0);
  return 0;
}

void FxPixelZoomFree(FxContext* c, int32_t) {
  auto* st = static_cast<PixelZoomState*>(c->priv);
  if (st == nullptr) return;
  FreeBitmap(st->work);
  if (st->mask != nullptr) MaskFree(st->mask);
  if (st->alpha != nullptr) AlphaFree(st->alpha);
  st->mask = st->alpha = nullptr;
}

}  // namespace qz
