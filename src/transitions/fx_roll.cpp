// The roll and wallpaper effects (84 ROLLTOP, 85 ROLLLEFT, 86 WALLPAPERTOP,
// 87 WALLPAPERLEFT): a fold line runs down (or right) over the rectangle;
// behind it the new picture lies flat, at it a band shows the rest of the
// picture wound up on a cylinder (the roll kernel copies the lines the
// cylinder shows into a band bitmap), beyond it the old picture still
// shows. Reversed (in a layer's image) the picture rolls itself up again
// from the far edge. Phase 2 draws any frame's state at once.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/bitmap.h"
#include "raster/fx_kernels.h"
#include "raster/primitives.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

constexpr int32_t kNoLine = -100000;

struct RollState {
  Bitmap* band;  // W x H: the band's lines at their place
  Bitmap* bandMask;
  Bitmap* bandAlpha;
  double* angles;  // N entries, from pi down towards 0
  int32_t n;       // band length
  int64_t p;       // fold position
  int32_t lf;      // flat up to here
};

bool Columns(const FxContext* c) { return c->effect == 85 || c->effect == 87; }
int64_t Extent(const FxContext* c) { return Columns(c) ? c->width : c->height; }

// Lines [from, to) of a picture at their own place.
void PutLines(FxContext* c, const FxImage& image, int64_t from, int64_t to, bool over) {
  from = std::max<int64_t>(from, 0);
  to = std::min(to, Extent(c));
  if (to <= from) return;
  const int64_t n = to - from;
  if (Columns(c)) {
    if (over)
      FxDrawPart(c, image, from, 0, n, c->height, from, 0);
    else
      FxPut(c, image, from, 0, n, c->height, from, 0);
  } else if (over) {
    FxDrawPart(c, image, 0, from, c->width, n, 0, from);
  } else {
    FxPut(c, image, 0, from, c->width, n, 0, from);
  }
}

// The new picture flat over lines [from, to).
void Flat(FxContext* c, int64_t from, int64_t to) { PutLines(c, FxNewImage(c), from, to, true); }

// Lines [from, to) give the old picture back.
void Restore(FxContext* c, int64_t from, int64_t to) {
  from = std::max<int64_t>(from, 0);
  to = std::min(to, Extent(c));
  if (to <= from) return;
  if (Columns(c))
    FxErase(c, from, 0, to - from, c->height);
  else
    FxErase(c, 0, from, c->width, to - from);
}

// The band at fold position p rolled into the band bitmap: the lines
// written (count) from `first` on.
void Roll(FxContext* c, RollState* st, int64_t p, int32_t* first, int32_t* count) {
  *first = kNoLine;
  *count = 0;
  ScopedPixelLock s(c->newImage, 0), d(st->band, kLockWrite);
  ScopedPixelLock sm(c->newMask, 0), sa(c->newAlpha, 0), dm(st->bandMask, kLockWrite),
      da(st->bandAlpha, kLockWrite);
  if (!s.ok() || !d.ok() || s->bytesPerPixel != d->bytesPerPixel) return;
  if (s->bytesPerPixel != 2 && s->bytesPerPixel != 4) return;
  RollRecord r;
  r.fx.src = s->pixels;
  r.fx.srcPitch = PixelPitch(s->rowLength);
  r.fx.dst = d->pixels;
  r.fx.dstPitch = PixelPitch(d->rowLength);
  if (sm.ok() && dm.ok()) {
    r.fx.srcMask = sm.bytes();
    r.fx.srcMaskPitch = BytePitch(sm->rowLength);
    r.fx.dstMask = dm.bytes();
    r.fx.dstMaskPitch = BytePitch(dm->rowLength);
  } else if (sa.ok() && da.ok()) {
    r.fx.srcAlpha = sa.bytes();
    r.fx.srcAlphaPitch = BytePitch(sa->rowLength);
    r.fx.dstAlpha = da.bytes();
    r.fx.dstAlphaPitch = BytePitch(da->rowLength);
  }
  r.fx.width = c->width;
  r.fx.height = c->height;
  r.fx.format = s->format;
  r.direction = Columns(c) ? 1 : 0;
  r.window = st->n;
  r.position = static_cast<int32_t>(p);
  r.table = st->angles;
  r.bytesPerPixel = s->bytesPerPixel;
  RollKernel(r);
  *first = r.firstLine;
  *count = r.linesCopied;
}

// The band's lines [f, f + count): over the new picture where the band
// is transparent.
void DrawBand(FxContext* c, RollState* st, int32_t f, int32_t count) {
  const bool transparent = c->newMask != nullptr || c->newAlpha != nullptr;
  if (transparent) PutLines(c, FxNewImage(c), f, int64_t{f} + count, true);
  PutLines(c, FxImage{st->band, st->bandMask, st->bandAlpha}, f, int64_t{f} + count, false);
}

int32_t RollStep(int32_t speed) {
  switch (speed) {
    case kFxFastSpeed: return 5;
    case kFxNormalSpeed: return 2;
    case kFxSlowSpeed: return 1;
    default: return std::clamp(speed / 5, 1, 8);
  }
}

}  // namespace

int FxRoll(FxContext* c, int32_t* done) {
  auto* st = FxState<RollState>(c);
  if (st == nullptr) return ERR_MEM;
  const int64_t E = Extent(c);
  const bool reverse = c->realtime && c->reverse != 0;
  if (c->phase == FXP_SETUP) {
    const int32_t step = RollStep(c->speed);
    c->speed = step;
    const bool wallpaper = c->effect == 86 || c->effect == 87;
    st->n = static_cast<int32_t>(std::max<int64_t>(20, E / (wallpaper ? 2 : 12)));
    if ((st->band = BitmapNew(c->width, c->height, 0, nullptr)) == nullptr) return ERR_BITMAP;
    if (c->newMask != nullptr &&
        (st->bandMask = MaskNew(st->band, c->width, c->height, 1, nullptr, BytePitch(0))) == nullptr)
      return ERR_ALLOCMASK;
    if (c->newAlpha != nullptr &&
        (st->bandAlpha = AlphaNew(c->width, c->height, 1, nullptr, BytePitch(0))) == nullptr)
      return ERR_ALLOCALPHA;
    st->angles = static_cast<double*>(MemAlloc(sizeof(double) * static_cast<size_t>(st->n), false));
    if (st->angles == nullptr) return ERR_MEM;
    for (int32_t i = 0; i < st->n; ++i) st->angles[i] = std::asin(1.0 - i * 2.0 / st->n) + M_PI / 2;
    st->p = reverse ? E : 0;
    st->lf = 0;
    c->frameCount = FxFrameCount(E, step, 1);
    return 0;
  }
  const int64_t step = c->speed;
  const bool seek = c->phase == FXP_SEEK;
  if (seek) {
    st->lf = 0;
    st->p = reverse ? E - step * c->frame : step * c->frame;
    // The start: nothing rolled yet.
    if (c->frame == 0) return 0;
  } else if (c->phase == FXP_FRAME) {
    st->p += reverse ? -step : step;
  } else {
    return 0;
  }
  const int64_t p = st->p;
  if (!reverse) {
    if (p >= E) {
      Flat(c, seek ? 0 : st->lf, E);
      *done = 1;
      return 0;
    }
    int32_t f, count;
    Roll(c, st, p, &f, &count);
    if (count > 0) {
      // Everything behind the band lies flat, also lines of the band's
      // window that had no line of the picture to show.
      Flat(c, seek ? 0 : st->lf, f);
      DrawBand(c, st, f, count);
      st->lf = f;
    } else {
      Flat(c, seek ? 0 : st->lf, p);
      st->lf = static_cast<int32_t>(p);
    }
    return 0;
  }
  if (p < 1) {
    Restore(c, 0, E);
    *done = 1;
    return 0;
  }
  int32_t f, count;
  Roll(c, st, p, &f, &count);
  if (count == 0) {
    if (seek) Flat(c, 0, p);
    Restore(c, p, E);
  } else {
    Flat(c, seek ? 0 : p - st->n + 1, f);
    DrawBand(c, st, f, count);
    // What the band uncovered as it rolled back, up to where the band
    // ended the frame before, gives the old picture back.
    Restore(c, int64_t{f} + count, seek ? E : p + step + 1);
  }
  return 0;
}

void FxRollFree(FxContext* c, int32_t) {
  auto* st = static_cast<RollState*>(c->priv);
  if (st == nullptr) return;
  if (st->band != nullptr) BitmapFree(st->band);
  if (st->bandMask != nullptr) MaskFree(st->bandMask);
  if (st->bandAlpha != nullptr) AlphaFree(st->bandAlpha);
  MemFree(st->angles);
  st->band = st->bandMask = st->bandAlpha = nullptr;
  st->angles = nullptr;
}

}  // namespace qz
