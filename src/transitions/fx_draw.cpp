// How a routine's pieces reach the screen. Direct drawing copies the piece
// of the new image into the bitmap the display shows (the picture's bitmap,
// or the composition of a layered display) and shows it after the frame;
// realtime drawing writes the piece into the layer's own image while it
// runs, and the compositor shows the layer with whatever covers it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "display/display.h"
#include "graphics/bgpic.h"
#include "graphics/layers.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "transitions/fx_context.h"
#include "transitions/fx_engine.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

void AddDirty(FxContext* c, int32_t x, int32_t y, int32_t w, int32_t h) {
  FxDirty& d = c->dirty;
  if (d.count == 0) {
    d.bx1 = x;
    d.by1 = y;
    d.bx2 = x + w;
    d.by2 = y + h;
  } else {
    d.bx1 = std::min(d.bx1, x);
    d.by1 = std::min(d.by1, y);
    d.bx2 = std::max(d.bx2, x + w);
    d.by2 = std::max(d.by2, y + h);
  }
  if (d.count < FxDirty::kRoom) {
    int32_t* r = d.rects[d.count];
    r[0] = x;
    r[1] = y;
    r[2] = w;
    r[3] = h;
  }
  ++d.count;
}

// Copies a rectangle of one alpha plane into another of the same geometry.
void CopyAlphaRect(Bitmap* from, Bitmap* to, int32_t x, int32_t y, int32_t w, int32_t h) {
  ScopedPixelLock s(from, 0), d(to, kLockWrite);
  if (!s.ok() || !d.ok()) return;
  for (int32_t row = 0; row < h; ++row) {
    std::memcpy(d.bytes() + static_cast<intptr_t>(y + row) * d->rowLength + x,
                s.bytes() + static_cast<intptr_t>(y + row) * s->rowLength + x, static_cast<size_t>(w));
  }
}

}  // namespace

Bitmap* FxFrameBitmap(FxContext* c) {
  Display* d = c->display;
  if (d == nullptr) return nullptr;
  return d->layersOn ? CompositionBitmap(d) : d->screenBitmap;
}

void FxShowPiece(FxContext* c, int32_t x, int32_t y, int32_t w, int32_t h, bool visible) {
  if (visible) {
    BlitBitmap(c->newImage, x, y, c->drawBitmap, x, y, w, h);
    if (c->drawAlpha != nullptr) {
      if (c->newAlpha != nullptr)
        CopyAlphaRect(c->newAlpha, c->drawAlpha, x, y, w, h);
      else
        BitmapPixelOp(c->drawAlpha, x, y, w, h, 255);
    } else if (c->newMask != nullptr) {
      MaskBlit(c->newMask, nullptr, BytePitch(0), x, y, c->drawMask, x, y, w, h, 2);
    } else {
      MaskFillRect(c->drawMask, x, y, w, h, 0);
    }
  } else if (c->drawAlpha != nullptr) {
    BitmapPixelOp(c->drawAlpha, x, y, w, h, 0);
  } else {
    MaskFillRect(c->drawMask, x, y, w, h, 1);
  }
}

void FxDraw(FxContext* c, int64_t rx, int64_t ry, int64_t w, int64_t h) {
  // Clip to the new image: nothing outside the rectangle changes.
  int64_t x1 = std::max<int64_t>(rx, 0), y1 = std::max<int64_t>(ry, 0);
  int64_t x2 = std::min<int64_t>(rx + w, c->width), y2 = std::min<int64_t>(ry + h, c->height);
  if (w < 1 || h < 1 || x1 >= x2 || y1 >= y2) return;
  const auto x = static_cast<int32_t>(x1), y = static_cast<int32_t>(y1);
  const auto cw = static_cast<int32_t>(x2 - x1), ch = static_cast<int32_t>(y2 - y1);
  if (c->realtime) {
    FxShowPiece(c, x, y, cw, ch, !c->reverse);
    if (!c->catchingUp) AddDirty(c, c->x + x, c->y + y, cw, ch);
    return;
  }
  Bitmap* frame = FxFrameBitmap(c);
  if (frame == nullptr) return;
  BlitBitmap(c->newImage, x, y, frame, c->x + x, c->y + y, cw, ch);
  if (!c->catchingUp) AddDirty(c, c->x + x, c->y + y, cw, ch);
}

void FxPushFrame(FxContext* c) {
  FxDirty& d = c->dirty;
  if (d.count == 0) return;
  const FxServices& svc = CurrentFxServices();
  Bitmap* frame = c->realtime ? nullptr : FxFrameBitmap(c);
  auto show = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    // Only what lies on the picture is shown.
    const BGPicNode* picture = c->display->bgpic;
    if (picture == nullptr) return;
    const int32_t x1 = std::max(x, 0), y1 = std::max(y, 0);
    const int32_t x2 = std::min(x + w, picture->width), y2 = std::min(y + h, picture->height);
    if (x1 >= x2 || y1 >= y2) return;
    if (c->realtime)
      svc.recompose(c->state, c->display, x1, y1, x2 - x1, y2 - y1);
    else if (frame != nullptr)
      svc.refresh(frame, x1, y1, c->display, x2 - x1, y2 - y1);
  };
  if (d.count > FxDirty::kRoom) {
    show(d.bx1, d.by1, d.bx2 - d.bx1, d.by2 - d.by1);
  } else {
    for (int32_t i = 0; i < d.count; ++i) show(d.rects[i][0], d.rects[i][1], d.rects[i][2], d.rects[i][3]);
  }
  d.count = 0;
}

}  // namespace qz
