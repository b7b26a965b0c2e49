// Effects that blend the new image in through a moving distortion: ripples
// spreading from the centre that swell and calm again while the old image
// fades into the new one (134-137 WATER1-WATER4, wave lengths 32, 64, 16
// and 8), and a swirl that turns the old image into the new one (138
// STRUDEL). The raster's kernels render each frame from the new image and
// the old one (drawn directly) or into a layer's image with its alpha
// channel scaled by the level (realtime). Phase 2 renders any frame at once.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/bitmap.h"
#include "raster/fx_kernels.h"
#include "platform/linux/thread.h"
#include "raster/primitives.h"
#include "transitions/fx_effects.h"
#include "transitions/fx_state.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

// Pictures below this many pixels are rendered on one thread.
constexpr int64_t kThreadedPixels = 64 * 1024;

struct RowSlice {
  const FxRecord* record;
  int32_t at;
  bool water, wide;
  int32_t begin, end;
};

void RenderRows(const RowSlice& s) {
  FxRecord r = *s.record;
  r.rowBegin = s.begin;
  r.rowEnd = s.end;
  if (s.water)
    (s.wide ? RippleRender32 : RippleRender16)(r, s.at);
  else
    (s.wide ? SwirlRender32 : SwirlRender16)(r, s.at);
}

void* RowWorker(void* argument) {
  RenderRows(*static_cast<const RowSlice*>(argument));
  return nullptr;
}

// Renders the frame in bands of rows, the bands after the first on worker
// threads, all joined before it returns. Each row is written by one band
// from pixels nobody writes, so the result is that of one thread.
void RenderInBands(const FxRecord& r, int32_t at, bool water, bool wide) {
  int32_t workers = TransitionFxLib().rowWorkers.load(std::memory_order_relaxed);
  if (workers <= 0) {
    const int64_t n = sysconf(_SC_NPROCESSORS_ONLN);
    workers = static_cast<int32_t>(std::clamp<int64_t>(n, 1, 8));
    if (int64_t{r.width} * r.height < kThreadedPixels) workers = 1;
  }
  workers = std::clamp(workers, 1, std::max(r.height, 1));
  constexpr int32_t kMostWorkers = 16;
  workers = std::min(workers, kMostWorkers);
  RowSlice slices[kMostWorkers];
  ThreadHandle threads[kMostWorkers] = {};
  for (int32_t i = 0; i < workers; ++i) {
    const int64_t begin = int64_t{r.height} * i / workers, end = int64_t{r.height} * (i + 1) / workers;
    slices[i] = RowSlice{&r, at, water, wide, static_cast<int32_t>(begin), static_cast<int32_t>(end)};
  }
  for (int32_t i = 1; i < workers; ++i) threads[i] = CreateThread(RowWorker, &slices[i], 0, "fx rows");
  RenderRows(slices[0]);
  for (int32_t i = 1; i < workers; ++i) {
    // A thread that could not start leaves its band to this one.
    if (threads[i] != ThreadHandle{})
      JoinThread(threads[i]);
    else
      RenderRows(slices[i]);
  }
}

struct RippleState {
  FxRecord record;  // tables, centre, radius, wave; the pixels each frame
  Bitmap* work;     // direct: the frame rendered
  Bitmap* alpha;    // realtime: the new image's transparency
  int64_t at;       // water: the frame f; strudel: the angle in degrees
  int64_t end;      // 2T frames, or 720 degrees
};

bool Water(const FxContext* c) { return c->effect != 138; }

double WaveLength(int32_t effect) {
  switch (effect) {
    case 134: return 32.0;
    case 135: return 64.0;
    case 136: return 16.0;
    default: return 8.0;
  }
}

// Water: frames per half; strudel: degrees per frame.
int32_t ResolveSpeed(const FxContext* c) {
  const int32_t s = c->speed;
  if (Water(c)) {
    switch (s) {
      case kFxFastSpeed: return 10;
      case kFxNormalSpeed: return 25;
      case kFxSlowSpeed: return 50;
      default: return std::clamp(s, 5, 100);
    }
  }
  switch (s) {
    case kFxFastSpeed: return 16;
    case kFxNormalSpeed: return 8;
    case kFxSlowSpeed: return 4;
    default: return std::clamp(s, 2, 16);
  }
}

// Renders the frame (water) or angle (strudel) `at`: drawn directly into
// the working bitmap from the new and the old image, in realtime into the
// layer's image and alpha. A lock that fails, or a pixel size the kernels
// do not know, leaves the frame as it was.
void Render(FxContext* c, RippleState* st, int32_t at) {
  Bitmap* target = c->realtime ? c->drawBitmap : st->work;
  ScopedPixelLock s(c->newImage, 0), d(target, kLockWrite);
  ScopedPixelLock old(c->realtime ? nullptr : c->oldImage, 0);
  ScopedPixelLock sa(c->realtime ? st->alpha : nullptr, 0),
      da(c->realtime ? c->drawAlpha : nullptr, kLockWrite);
  if (!s.ok() || !d.ok() || s->bytesPerPixel != d->bytesPerPixel) return;
  const int32_t bpp = s->bytesPerPixel;
  if (bpp != 2 && bpp != 4) return;
  FxRecord r = st->record;
  r.src = s->pixels;
  r.srcPitch = PixelPitch(s->rowLength);
  r.dst = d->pixels;
  r.dstPitch = PixelPitch(d->rowLength);
  r.format = s->format;
  if (c->realtime) {
    if (!sa.ok() || !da.ok()) return;
    // The kernels scale the layer's alpha by the level when handed a
    // second picture with both planes; the pixels come from the source.
    r.second = s->pixels;
    r.secondPitch = r.srcPitch;
    r.srcAlpha = sa.bytes();
    r.srcAlphaPitch = BytePitch(sa->rowLength);
    r.dstAlpha = da.bytes();
    r.dstAlphaPitch = BytePitch(da->rowLength);
    r.reverse = c->reverse;
  } else {
    if (!old.ok() || old->bytesPerPixel != bpp) return;
    r.second = old->pixels;
    r.secondPitch = PixelPitch(old->rowLength);
    r.reverse = 0;
  }
  RenderInBands(r, at, Water(c), bpp == 4);
}

int Ripple(FxContext* c, int32_t* done) {
  auto* st = FxState<RippleState>(c);
  if (st == nullptr) return ERR_MEM;
  const int32_t W = c->width, H = c->height;
  if (c->phase == FXP_SETUP) {
    const int32_t speed = ResolveSpeed(c);
    c->speed = speed;
    if (c->realtime) {
      if ((st->alpha = FxMakeAlphaChannel(c)) == nullptr) return ERR_MEM;
    } else if ((st->work = BitmapNew(W, H, 0, nullptr)) == nullptr) {
      return ERR_BITMAP;
    }
    FxRecord& r = st->record;
    r.width = W;
    r.height = H;
    r.sine = static_cast<double*>(MemAlloc(sizeof(double) * kFxSineEntries, false));
    if (r.sine == nullptr) return ERR_MEM;
    if (Water(c)) {
      r.distance = static_cast<uint32_t*>(
          MemAlloc(sizeof(uint32_t) * static_cast<size_t>(W) * static_cast<size_t>(H), false));
      if (r.distance == nullptr) return ERR_MEM;
      r.centreX = r.centreY = 0.5;
      RippleSetup(r);
      // The ripples fade out at the nearer edge.
      r.radius = std::max(std::min(W / 2, H / 2), 1);
      r.wavelength = WaveLength(c->effect);
      r.amplitudePerFrame = 0.05;
      r.halfFrames = speed;
      st->end = 2 * int64_t{speed};
      c->frameCount = 2 * speed;
    } else {
      r.cosine = static_cast<double*>(MemAlloc(sizeof(double) * kFxSineEntries, false));
      if (r.cosine == nullptr) return ERR_MEM;
      SwirlSetup(r);
      st->end = 720;
      c->frameCount = FxFrameCount(720, speed, 1);
    }
    return 0;
  }
  // Water counts frames, the strudel degrees.
  const int64_t unit = Water(c) ? 1 : c->speed;
  if (c->phase == FXP_SEEK) {
    st->at = unit * c->frame;
    // The start: what the engine put back.
    if (c->frame == 0) return 0;
  } else if (c->phase == FXP_FRAME) {
    st->at += unit;
  } else {
    return 0;
  }
  if (st->at >= st->end) {
    *done = 1;
    if (c->realtime && c->reverse)
      FxErase(c, 0, 0, W, H);
    else
      FxPut(c, FxNewImage(c), 0, 0, W, H, 0, 0);
    return 0;
  }
  Render(c, st, static_cast<int32_t>(st->at));
  if (c->realtime)
    FxDirtyAll(c);
  else
    FxPut(c, FxImage{st->work, nullptr, nullptr}, 0, 0, W, H, 0, 0);
  return 0;
}

}  // namespace

void FxSetRowWorkers(int32_t workers) {
  TransitionFxLib().rowWorkers.store(workers, std::memory_order_relaxed);
}

int FxWater(FxContext* c, int32_t* done) { return Ripple(c, done); }
int FxStrudel(FxContext* c, int32_t* done) { return Ripple(c, done); }

void FxRippleFree(FxContext* c, int32_t) {
  auto* st = static_cast<RippleState*>(c->priv);
  if (st == nullptr) return;
  if (st->work != nullptr) BitmapFree(st->work);
  if (st->alpha != nullptr) AlphaFree(st->alpha);
  MemFree(st->record.sine);
  MemFree(st->record.cosine);
  MemFree(st->record.distance);
  st->work = st->alpha = nullptr;
  st->record.sine = st->record.cosine = nullptr;
  st->record.distance = nullptr;
}

}  // namespace qz
