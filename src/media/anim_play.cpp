// Playing anims on the current display, waiting or as async draw jobs:
// without layers each frame is drawn over a saved copy of what lay beneath;
// with layers the anim is a layer whose frame is replaced at each step.
#include <algorithm>
#include <chrono>
#include <new>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/object_types.h"
#include "display/display.h"
#include "event/event.h"
#include "graphics/graphics.h"
#include "graphics/layers.h"
#include "graphics/sprite.h"
#include "media/anim.h"
#include "media/anim_layer.h"
#include "media/anim_play.h"
#include "raster/bitmap.h"
#include "raster/clip_rect.h"
#include "raster/primitives.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the display shows: the unscaled drawing bitmap of a scaled display,
// else the window's.
Bitmap* Canvas(const Display* d) { return d->workBitmap != nullptr ? d->workBitmap : d->screenBitmap; }

void FreeBitmaps(AnimPlay* p) {
  if (p->saved != nullptr) BitmapFree(p->saved);
  if (p->work != nullptr) BitmapFree(p->work);
  p->saved = p->work = nullptr;
}

int SaveBackgroundOf(AnimPlay* p) { return SaveAnimBackground(p, p->x, p->y, p->drawWidth, p->drawHeight); }

// The layer the play changes: the picture's top layer right after it was
// made, followed through the stack by its record.
LayerNode* FindPlayLayer(AnimPlay* p) {
  BGPicNode* picture = p->display->bgpic;
  if (picture == nullptr) return nullptr;
  for (int32_t n = CountLayers(picture); n >= 1; --n) {
    LayerNode* l = GetLayerByIndex(picture, n);
    if (l != nullptr && l->type == OBJ_ANIM && l->object == p->layerFrame) return l;
  }
  return nullptr;
}

// The current frame on the layer: its record shows that frame and the
// layer is rebuilt from it.
int StepLayer(AnimPlay* p) {
  LayerNode* layer = FindPlayLayer(p);
  if (layer == nullptr) return 0;  // the script removed it: nothing to draw into
  if (int err = ShowAnimLayerFrame(p->layerFrame, p->frame - 1)) return err;
  return RecreateLayer(p->state, p->display, layer, nullptr);
}

// The current frame over the saved background (a frame with a mask or an
// alpha plane) or straight (an opaque one).
int StepDrawn(AnimPlay* p) {
  if (p->saved == nullptr) return 0;
  AnimFramePlanes planes;
  if (int err = GetAnimFrameBitmaps(p->anim, p->frame - 1, false, true, &planes)) return err;
  LibraryImage image{planes.bitmap, planes.mask, planes.alpha, planes.width, planes.height};
  LibraryImage transformed;
  if (p->transformed) {
    const int err = TransformLibraryImage(image, p->options.matrix, p->options.smoothScale, &transformed);
    FreeAnimFramePlanes(&planes);
    if (err != 0) return err;
    image = transformed;
  }
  int err = 0;
  LibraryImageShow show;
  show.type = OBJ_ANIM;
  show.id = p->id;
  // The play's place was resolved when it started.
  show.placed = true;
  if (image.mask == nullptr && image.alpha == nullptr) {
    show.image = image;
    show.x = p->x;
    show.y = p->y;
  } else {
    // Composed in the work buffer over a fresh copy of the background.
    const std::int32_t w = p->saveWidth, h = p->saveHeight;
    BlitBitmap(p->saved, 0, 0, p->work, 0, 0, w, h);
    const std::int32_t sx = p->offsetX, sy = p->offsetY;
    const std::int32_t cw = std::min(w, image.width - sx), ch = std::min(h, image.height - sy);
    if (cw > 0 && ch > 0) {
      if (image.alpha != nullptr)
        BlitBitmapAlpha(image.bitmap, sx, sy, p->work, 0, 0, cw, ch, image.alpha);
      else
        BlitMasked(image.bitmap, sx, sy, p->work, 0, 0, cw, ch, image.mask);
    }
    show.image = LibraryImage{p->work, nullptr, nullptr, w, h};
    show.x = p->saveX;
    show.y = p->saveY;
  }
  DisplayOptions plain = p->plain;
  EffectOptions effect = p->plainEffect;
  err = ShowLibraryImage(p->state, show, &plain, &effect);
  if (p->transformed) {
    if (transformed.bitmap != nullptr) BitmapFree(transformed.bitmap);
    if (transformed.mask != nullptr) MaskFree(transformed.mask);
    if (transformed.alpha != nullptr) AlphaFree(transformed.alpha);
  } else {
    FreeAnimFramePlanes(&planes);
  }
  return err;
}

void FreeAnimPlayRecord(AnimPlay* p) {
  if (p == nullptr) return;
  if (p->anim != nullptr) --p->anim->locked;
  if (LayerNode* layer = p->layerFrame != nullptr ? FindPlayLayer(p) : nullptr) --layer->asyncUsers;
  FreeBitmaps(p);
  p->~AnimPlay();
  MemFree(p);
}

int AsyncFrame(void* user, int32_t* done) {
  auto* p = static_cast<AnimPlay*>(user);
  if (p->layerGone) {
    *done = 1;
    return 0;
  }
  bool ended = false;
  const int err = StepAnimPlay(p, &ended);
  *done = ended ? 1 : 0;
  return err;
}
void AsyncFree(void* user, int32_t) { FreeAnimPlay(static_cast<AnimPlay*>(user)); }
int AsyncQuery(int32_t operation, intptr_t* value, void* user) {
  auto* p = static_cast<AnimPlay*>(user);
  switch (operation) {
    case ADQ_OBJECT:
      *value = p->layerFrame != nullptr ? reinterpret_cast<intptr_t>(FindPlayLayer(p)) : 0;
      break;
    case ADQ_FRAMES: *value = p->anim->frameCount; break;
    case ADQ_CURRENT: *value = p->frame; break;
    case ADQ_PENDING: *value = 0; break;
    case ADQ_LAYER_GONE: {
      // The layer frees the frame record it owns: the play forgets both.
      auto* layer = reinterpret_cast<LayerNode*>(*value);
      if (p->layerFrame != nullptr && layer->object == p->layerFrame) {
        --layer->asyncUsers;
        p->layerFrame = nullptr;
        p->layerGone = true;
        *value = 1;
      }
      break;
    }
    default: break;
  }
  return 0;
}
constexpr AsyncDrawOps kPlayOps = {AsyncFrame, nullptr, AsyncFree, AsyncQuery};

}  // namespace

std::int32_t AnimSpeedWait(std::int32_t speed) {
  switch (speed) {
    case kAnimFastSpeed: return 0;
    case kAnimNormalSpeed: return 60;
    case kAnimSlowSpeed: return 160;
    case kAnimDefaultSpeed: return kAnimDefaultSpeed;
    default: return speed >= 0 ? SaturateToInt32(std::int64_t{speed} * 20) : 0;
  }
}

int SaveAnimBackground(AnimPlay* p, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  FreeBitmaps(p);
  p->offsetX = p->offsetY = 0;
  std::int64_t w = width, h = height;
  // From -2^31 on, the offset is past any frame: nothing is left to show.
  if (x < 0) {
    p->offsetX = SaturateToInt32(-std::int64_t{x});
    w += x;
    x = 0;
  }
  if (y < 0) {
    p->offsetY = SaturateToInt32(-std::int64_t{y});
    h += y;
    y = 0;
  }
  const Display* d = p->display;
  // Nothing of the anim on the display, left, above, right or below it.
  if (w <= 0 || h <= 0 || x >= d->width || y >= d->height) return ERR_WRONGUSAGE;
  w = std::min<std::int64_t>(w, d->width - x);
  h = std::min<std::int64_t>(h, d->height - y);
  p->saveX = x;
  p->saveY = y;
  p->saveWidth = static_cast<std::int32_t>(w);
  p->saveHeight = static_cast<std::int32_t>(h);
  p->saved = BitmapNew(p->saveWidth, p->saveHeight, 0, nullptr);
  p->work = BitmapNew(p->saveWidth, p->saveHeight, 0, nullptr);
  if (p->saved == nullptr || p->work == nullptr) {
    FreeBitmaps(p);
    return ERR_BITMAP;
  }
  if (Bitmap* canvas = Canvas(d)) BlitBitmap(canvas, x, y, p->saved, 0, 0, p->saveWidth, p->saveHeight);
  return 0;
}

int StartAnimPlay(VmState* state, AnimNode* anim, const AnimPlayRequest& r, AnimPlay** out) {
  *out = nullptr;
  Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  void* block = MemAlloc(sizeof(AnimPlay), 1);
  if (block == nullptr) return ERR_MEM;
  auto* p = new (block) AnimPlay{};
  p->state = state;
  p->anim = anim;
  p->id = ObjectIdOf(&anim->header);
  p->display = d;
  ++anim->locked;
  p->options = r.options;
  p->effect = r.effect;
  p->wait = AnimSpeedWait(r.speed);
  p->times = r.times;
  p->frame = 1;
  p->loop = 1;
  p->async = r.async;
  ReadImageDisplayOptions(state, 0, anim->sourceWidth, anim->sourceHeight, &p->plain, &p->plainEffect);
  const double* m = r.options.matrix;
  p->transformed = !(m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1);
  p->drawWidth = anim->sourceWidth;
  p->drawHeight = anim->sourceHeight;
  if (p->transformed) {
    // The size under the matrix, as the transformed frames will have it.
    const double w = anim->sourceWidth, h = anim->sourceHeight;
    const double xs[4] = {0, m[0] * w, m[2] * h, m[0] * w + m[2] * h};
    const double ys[4] = {0, m[1] * w, m[3] * h, m[1] * w + m[3] * h};
    p->drawWidth =
        static_cast<std::int32_t>(*std::max_element(xs, xs + 4) - *std::min_element(xs, xs + 4) + 0.5);
    p->drawHeight =
        static_cast<std::int32_t>(*std::max_element(ys, ys + 4) - *std::min_element(ys, ys + 4) + 0.5);
  }
  p->x = r.x;
  p->y = r.y;
  ResolveLibraryImagePosition(&p->x, &p->y, p->drawWidth, p->drawHeight, r.options);
  int err = 0;
  if (d->layersOn) {
    err = NewAnimLayerFrame(anim, 0, true, &p->layerFrame);
    if (err == 0) {
      LibraryImageShow show;
      show.type = OBJ_ANIM;
      show.id = p->id;
      show.record = p->layerFrame;
      show.layerOwnsRecord = true;
      show.image = p->layerFrame->image;
      show.x = p->x;
      show.y = p->y;
      show.placed = true;
      DisplayOptions o = r.options;
      EffectOptions e = r.effect;
      // The position is resolved already: the anchor is not applied twice.
      o.anchorX = o.anchorY = 0;
      err = ShowLibraryImage(state, show, &o, &e);
      if (err != 0) {
        FreeAnimLayerFrame(state, p->layerFrame);
        p->layerFrame = nullptr;
      }
    }
    if (err == 0) {
      if (LayerNode* layer = FindPlayLayer(p)) ++layer->asyncUsers;
    }
  } else {
    err = SaveBackgroundOf(p);
  }
  if (err != 0) {
    p->layerFrame = nullptr;
    FreeAnimPlayRecord(p);
    return err;
  }
  p->canvasWidth = d->width;
  p->canvasHeight = d->height;
  p->last = NowMs();
  p->due = p->last;
  *out = p;
  return 0;
}

int StepAnimPlay(AnimPlay* p, bool* ended) {
  *ended = false;
  const std::int64_t now = NowMs();
  if (p->async) {
    if (now < p->due) return 0;
    p->due = now;
  }
  const int err = p->layerFrame != nullptr ? StepLayer(p) : StepDrawn(p);
  if (err != 0) return err;
  const std::int32_t wait = p->wait == kAnimDefaultSpeed ? GetAnimFrameDelay(p->anim, p->frame - 1) : p->wait;
  if (p->async) {
    p->due += wait;
  } else if (wait > 0) {
    const std::int64_t left = wait - (NowMs() - p->last);
    if (left > 0) {
      if (int e = PlatformSleep(p->state, static_cast<std::int32_t>(left))) return e;
    }
    p->last = NowMs();
  }
  if (++p->frame > p->anim->frameCount) {
    if (p->loop == p->times) {
      p->frame = p->anim->frameCount;
      *ended = true;
      return 0;
    }
    ++p->loop;
    p->frame = 1;
  }
  return 0;
}

void FreeAnimPlay(AnimPlay* p) { FreeAnimPlayRecord(p); }

int RefuseAnimPlayOutput() {
  const Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  if (int err = RefuseOutput(d, kDrawingOutputRules)) return err;
  return RefreshWordsOf(d).hold > 0 ? ERR_BEGINREFRESH : 0;
}

int PlayAnimObject(VmState* state, AnimNode* anim, const AnimPlayRequest& r, ObjectID* asyncId) {
  if (int err = RefuseAnimPlayOutput()) return err;
  Display* d = CurrentDisplay();
  AnimPlay* p = nullptr;
  if (int err = StartAnimPlay(state, anim, r, &p)) return err;
  if (r.async) {
    if (int err = AddAsyncDrawNode(ADF_ANIM, kPlayOps, 0, p, asyncId)) {
      FreeAnimPlay(p);
      return err;
    }
    return 0;
  }
  int err = 0;
  bool ended = false;
  {
    ScopedRunningJob waiting(ADF_ANIM, p->display, kPlayOps, p);
    while (err == 0 && !ended) {
      if ((err = RunEventPass(state)) != 0) break;
      // The display went, or the layer: the play ends where it is.
      if (CurrentDisplay() != d || d->state != DISPSTATE_OPEN || p->layerGone) break;
      if (p->layerFrame == nullptr && (p->canvasWidth != d->width || p->canvasHeight != d->height)) {
        if ((err = SaveBackgroundOf(p)) != 0) break;
      }
      p->canvasWidth = d->width;
      p->canvasHeight = d->height;
      if ((err = StepAnimPlay(p, &ended)) != 0) break;
      err = DisplayVWait(state, d, 0);
    }
  }
  FreeAnimPlay(p);
  return err;
}

}  // namespace qz
