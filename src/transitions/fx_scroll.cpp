// The scroll effects (47-54): the new picture slides in from outside the
// display to its place, or, reversed, from its place out of the display,
// along the move library's path (its movement effects are the effect
// parameter). A layer is moved itself; anything else is drawn at each step
// over what the display showed before, put back where it stood the step
// before. The frame count is the path's step count; a seek makes the path
// anew and steps it as often.
#include <algorithm>
#include <cstdint>

#include "base/error_codes.h"
#include "scene/display_record.h"
#include "graphics/bgpic.h"
#include "graphics/layers.h"
#include "graphics/moveobject.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "transitions/fx_effects.h"
#include "transitions/fx_engine.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

struct ScrollState {
  MovePath path;
  int32_t speed;   // pixels a step
  int32_t effect;  // the path's movement effect
  // Where the picture was drawn the step before (direct drawing).
  int32_t px, py;
  bool drawn;
  // Direct drawing: what the whole display showed before, unless that is
  // the picture switch's old screen.
  Bitmap* beneath;
};

// Start and end of the path: from outside towards the named side to the
// target's place, exchanged when reversed.
void Ends(const FxContext* c, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
  const int32_t W = c->width, H = c->height, dw = c->display->width, dh = c->display->height;
  int32_t sx = c->x, sy = c->y;
  const int32_t left = ResolveSpecialX(kPosLeftOut, W, dw, 0.0),
                right = ResolveSpecialX(kPosRightOut, W, dw, 0.0);
  const int32_t top = ResolveSpecialY(kPosTopOut, H, dh, 0.0),
                bottom = ResolveSpecialY(kPosBottomOut, H, dh, 0.0);
  switch (c->effect) {
    case 47: sx = left; break;
    case 48: sx = right; break;
    case 49: sy = top; break;
    case 50: sy = bottom; break;
    case 51: sx = right, sy = top; break;
    case 52: sx = right, sy = bottom; break;
    case 53: sx = left, sy = bottom; break;
    default: sx = left, sy = top; break;  // 54
  }
  *x1 = sx;
  *y1 = sy;
  *x2 = c->x;
  *y2 = c->y;
  if (c->reverse) {
    std::swap(*x1, *x2);
    std::swap(*y1, *y2);
  }
}

int MakePath(FxContext* c, ScrollState* st) {
  int32_t x1, y1, x2, y2;
  Ends(c, &x1, &y1, &x2, &y2);
  const int32_t pictureHeight = c->display->bgpic != nullptr ? c->display->bgpic->height : c->display->height;
  return InitMovePath(&st->path, x1, y1, x2, y2, st->speed, st->effect, pictureHeight);
}

// Moves a layer so that its drawn image stands at (x, y).
void PlaceLayer(FxContext* c, int32_t x, int32_t y, bool refresh) {
  const LayerStateImage* i = c->layer->images.drawn();
  const int32_t dx = i->requestedX - i->drawnX, dy = i->requestedY - i->drawnY;
  RepositionLayer(c->state, c->layer, x + dx, y + dy, !refresh, 0, nullptr);
}

// The rectangle (x, y, w, h) clipped to the bitmap; false when nothing is left.
bool ClipTo(const Bitmap* b, int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
  const int64_t x1 = std::max<int64_t>(x, 0), y1 = std::max<int64_t>(y, 0);
  const int64_t x2 = std::min<int64_t>(int64_t{x} + w, b->width),
                y2 = std::min<int64_t>(int64_t{y} + h, b->height);
  if (x1 >= x2 || y1 >= y2) return false;
  x = static_cast<int32_t>(x1);
  y = static_cast<int32_t>(y1);
  w = static_cast<int32_t>(x2 - x1);
  h = static_cast<int32_t>(y2 - y1);
  return true;
}

// Direct drawing: what the display showed before put back where the
// picture was drawn last.
void HideStep(FxContext* c, ScrollState* st) {
  Bitmap* frame = FxFrameBitmap(c);
  Bitmap* beneath = c->oldScreen != nullptr ? c->oldScreen : st->beneath;
  if (frame == nullptr || beneath == nullptr || !st->drawn) return;
  int32_t x = st->px, y = st->py, w = c->width, h = c->height;
  if (ClipTo(frame, x, y, w, h)) {
    BlitBitmap(beneath, x, y, frame, x, y, w, h);
    FxDirtyRect(c, x, y, w, h);
  }
  st->drawn = false;
}

// Direct drawing: the picture at the path's position over what the display
// showed before, the place it left put back.
void DrawStep(FxContext* c, ScrollState* st) {
  Bitmap* frame = FxFrameBitmap(c);
  Bitmap* beneath = c->oldScreen != nullptr ? c->oldScreen : st->beneath;
  if (frame == nullptr || beneath == nullptr) return;
  const int32_t W = c->width, H = c->height;
  HideStep(c, st);
  const int32_t nx = st->path.x, ny = st->path.y;
  st->px = nx;
  st->py = ny;
  st->drawn = true;
  int32_t x = nx, y = ny, w = W, h = H;
  if (!ClipTo(frame, x, y, w, h)) return;
  const int32_t sx = x - nx, sy = y - ny;
  if (c->newAlpha != nullptr)
    BlitBitmapAlpha(c->newImage, sx, sy, frame, x, y, w, h, c->newAlpha);
  else if (c->newMask != nullptr)
    BlitMasked(c->newImage, sx, sy, frame, x, y, w, h, c->newMask);
  else
    BlitBitmap(c->newImage, sx, sy, frame, x, y, w, h);
  FxDirtyRect(c, x, y, w, h);
}

// The picture where the path has it: the layer moved there, or drawn.
void Show(FxContext* c, ScrollState* st) {
  if (c->layer != nullptr)
    PlaceLayer(c, st->path.x, st->path.y, true);
  else
    DrawStep(c, st);
}

}  // namespace

int FxScroll(FxContext* c, int32_t* done) {
  auto* st = FxState<ScrollState>(c);
  if (st == nullptr) return ERR_MEM;
  if (c->phase == FXP_SETUP) {
    if (c->parameter == kFxRandomParameter) c->parameter = 0;
    if (c->parameter < MOVEFX_NONE || c->parameter > MOVEFX_UPPERCURVE) return ERR_WRONGUSAGE;
    const int32_t speed = PixelsPerFrame(c->speed);
    if (speed < 0) return -speed;
    st->speed = speed;
    st->effect = c->parameter;
    if (c->layer == nullptr && c->oldScreen == nullptr) {
      Bitmap* frame = FxFrameBitmap(c);
      if (frame == nullptr) return ERR_WRONGUSAGE;
      st->beneath = BitmapNew(frame->width, frame->height, 0, nullptr);
      if (st->beneath == nullptr) return ERR_BITMAP;
      BlitBitmap(frame, 0, 0, st->beneath, 0, 0, frame->width, frame->height);
    }
    // The step count of the path, stepped once without showing it.
    if (int err = MakePath(c, st)) return err;
    int64_t steps = 0;
    while (!st->path.done && steps < INT32_MAX) {
      StepMovePath(&st->path);
      ++steps;
    }
    FreeMovePath(&st->path);
    c->frameCount = static_cast<int32_t>(std::max<int64_t>(steps, 1));
    if (int err = MakePath(c, st)) return err;
    if (c->layer != nullptr) {
      PlaceLayer(c, st->path.x, st->path.y, false);
      c->layer->hidden = 0;
    }
    return 0;
  }
  if (c->phase == FXP_SEEK) {
    // The path anew, stepped to the frame asked for.
    FreeMovePath(&st->path);
    if (int err = MakePath(c, st)) return err;
    for (int32_t i = 0; i < c->frame && !st->path.done; ++i) StepMovePath(&st->path);
    if (c->layer == nullptr && c->frame == 0) {
      // Drawn directly, the start shows what the display showed before.
      HideStep(c, st);
      return 0;
    }
    Show(c, st);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  StepMovePath(&st->path);
  // The step that reaches the end is the last (a path whose start is its
  // end is done before it starts).
  if (st->path.done) *done = 1;
  Show(c, st);
  return 0;
}

void FxScrollFree(FxContext* c, int32_t) {
  auto* st = static_cast<ScrollState*>(c->priv);
  if (st == nullptr) return;
  FreeMovePath(&st->path);
  if (st->beneath != nullptr) BitmapFree(st->beneath);
  st->beneath = nullptr;
}

}  // namespace qz
