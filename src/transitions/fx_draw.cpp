// How a routine's pieces reach the screen. Direct drawing copies the piece
// of the new image into the bitmap the display shows (the picture's bitmap,
// or the composition of a layered display) and shows it after the frame;
// realtime drawing writes the piece into the layer's own image while it
// runs, and the compositor shows the layer with whatever covers it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "scene/display_record.h"
#include "graphics/bgpic.h"
#include "graphics/layers.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "transitions/fx_context.h"
#include "transitions/fx_engine.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

// Takes display coordinates. The bounding box grows with each call, while the list keeps only the
// first kRoom rectangles; FxPushFrame picks between the two by the count.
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
  // Counted even when the list had no room: a count above kRoom tells FxPushFrame that rectangles
  // are missing from the list and the box must be shown.
  ++d.count;
}

// Copies a rectangle of one alpha plane into another; the caller clipped it.
void CopyAlphaRect(Bitmap* from, int32_t sx, int32_t sy, Bitmap* to, int32_t dx, int32_t dy, int32_t w,
                   int32_t h) {
  ScopedPixelLock s(from, 0), d(to, kLockWrite);
  // A failed lock leaves the target plane as it was, and the caller is not told.
  if (!s.ok() || !d.ok()) return;
  for (int32_t row = 0; row < h; ++row) {
    // Alpha planes hold one byte a pixel, so x offsets and the width are byte counts; rowLength
    // steps between rows and may differ in the two planes.
    std::memcpy(d.bytes() + static_cast<intptr_t>(dy + row) * d->rowLength + dx,
                s.bytes() + static_cast<intptr_t>(sy + row) * s->rowLength + sx, static_cast<size_t>(w));
  }
}

// Clips a piece taken from (sx, sy) of a `sw` x `sh` source and put at
// (dx, dy) to the source and to the transition's rectangle.
bool ClipPiece(const FxContext* c, int32_t sw, int32_t sh, int64_t& sx, int64_t& sy, int64_t& w, int64_t& h,
               int64_t& dx, int64_t& dy) {
  // Source and target move in by the same amount, so each pixel keeps its place. With sx = -3, dx
  // = -5, w = 20, a source 100 wide and a transition 10 wide, lx is 5 and nw is min(20, 103, 15) =
  // 15: the piece becomes sx = 2, dx = 0, w = 10.
  const int64_t lx = std::max<int64_t>({0, -sx, -dx}), ly = std::max<int64_t>({0, -sy, -dy});
  const int64_t nw = std::min<int64_t>({w, sw - sx, c->width - dx});
  const int64_t nh = std::min<int64_t>({h, sh - sy, c->height - dy});
  if (nw - lx <= 0 || nh - ly <= 0) return false;
  sx += lx;
  dx += lx;
  sy += ly;
  dy += ly;
  w = nw - lx;
  h = nh - ly;
  return true;
}

// Realtime: the piece's visibility in the layer's image from the picture's
// own transparency (visible everywhere without one).
void PieceVisibility(FxContext* c, const FxImage& from, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                     int32_t w, int32_t h) {
  // AllocDrawPlanes gives the layer either an alpha plane or a mask, so one branch applies for the
  // whole run.
  if (c->drawAlpha != nullptr) {
    if (from.alpha != nullptr) {
      CopyAlphaRect(from.alpha, sx, sy, c->drawAlpha, dx, dy, w, h);
    } else if (from.mask != nullptr) {
      // Cleared first, so that pixels the mask blit leaves alone end up transparent and keep
      // nothing from an earlier frame.
      BitmapPixelOp(c->drawAlpha, dx, dy, w, h, 0);
      AlphaBlitRaw(from.mask, sx, sy, c->drawAlpha, dx, dy, w, h, 255);
    } else {
      BitmapPixelOp(c->drawAlpha, dx, dy, w, h, 255);
    }
  } else if (from.mask != nullptr) {
    MaskBlit(from.mask, nullptr, BytePitch(0), sx, sy, c->drawMask, dx, dy, w, h, 2);
  } else {
    // In a mask 0 is visible and 1 hidden; in an alpha plane 255 is visible and 0 hidden.
    MaskFillRect(c->drawMask, dx, dy, w, h, 0);
  }
}

}  // namespace

// Can be null; the drawing functions below then return without recording a dirty rectangle. It is
// looked up for each draw because switching pictures can change the bitmap.
Bitmap* FxFrameBitmap(FxContext* c) {
  Display* d = c->display;
  if (d == nullptr) return nullptr;
  return d->layersOn ? CompositionBitmap(d) : d->screenBitmap;
}

// Coordinates are relative to the layer and not clipped here, so callers pass a rectangle inside
// the image. It records no dirty rectangle either.
void FxShowPiece(FxContext* c, int32_t x, int32_t y, int32_t w, int32_t h, bool visible) {
  if (visible) {
    BlitBitmap(c->newImage, x, y, c->drawBitmap, x, y, w, h);
    if (c->drawAlpha != nullptr) {
      if (c->newAlpha != nullptr)
        CopyAlphaRect(c->newAlpha, x, y, c->drawAlpha, x, y, w, h);
      else
        BitmapPixelOp(c->drawAlpha, x, y, w, h, 255);
    } else if (c->newMask != nullptr) {
      MaskBlit(c->newMask, nullptr, BytePitch(0), x, y, c->drawMask, x, y, w, h, 2);
    } else {
      MaskFillRect(c->drawMask, x, y, w, h, 0);
    }
  } else if (c->drawAlpha != nullptr) {
    // Hiding changes only the transparency; the colours stay in drawBitmap.
    BitmapPixelOp(c->drawAlpha, x, y, w, h, 0);
  } else {
    MaskFillRect(c->drawMask, x, y, w, h, 1);
  }
}

void FxDraw(FxContext* c, int64_t rx, int64_t ry, int64_t w, int64_t h) {
  // Clip to the new image: nothing outside the rectangle changes.
  int64_t x1 = std::max<int64_t>(rx, 0), y1 = std::max<int64_t>(ry, 0);
  // Example: rx = -4 and w = 10 in a width of 100 give x1 = 0 and x2 = 6, so 6 columns are drawn.
  int64_t x2 = std::min<int64_t>(rx + w, c->width), y2 = std::min<int64_t>(ry + h, c->height);
  if (w < 1 || h < 1 || x1 >= x2 || y1 >= y2) return;
  const auto x = static_cast<int32_t>(x1), y = static_cast<int32_t>(y1);
  const auto cw = static_cast<int32_t>(x2 - x1), ch = static_cast<int32_t>(y2 - y1);
  if (c->realtime) {
    // A hiding layer runs the same routine, but each piece drawn is taken away from it.
    FxShowPiece(c, x, y, cw, ch, !c->reverse);
    // While catching up nothing is recorded: the caller shows the whole result once at the end.
    // Recorded positions have the transition's origin added.
    if (!c->catchingUp) AddDirty(c, c->x + x, c->y + y, cw, ch);
    return;
  }
  Bitmap* frame = FxFrameBitmap(c);
  if (frame == nullptr) return;
  BlitBitmap(c->newImage, x, y, frame, c->x + x, c->y + y, cw, ch);
  if (!c->catchingUp) AddDirty(c, c->x + x, c->y + y, cw, ch);
}

void FxPut(FxContext* c, const FxImage& from, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx,
           int64_t dy) {
  if (from.image == nullptr) return;
  int32_t sw = from.image->width, sh = from.image->height;
  // The usable source is the smallest of its planes, so a clipped piece lies inside each: an image
  // 64 wide with a mask 60 wide counts as 60.
  for (const Bitmap* plane : {from.mask, from.alpha}) {
    if (plane != nullptr) {
      sw = std::min(sw, plane->width);
      sh = std::min(sh, plane->height);
    }
  }
  if (!ClipPiece(c, sw, sh, sx, sy, w, h, dx, dy)) return;
  const auto x = static_cast<int32_t>(sx), y = static_cast<int32_t>(sy);
  const auto tx = static_cast<int32_t>(dx), ty = static_cast<int32_t>(dy);
  const auto pw = static_cast<int32_t>(w), ph = static_cast<int32_t>(h);
  if (c->realtime) {
    BlitBitmap(from.image, x, y, c->drawBitmap, tx, ty, pw, ph);
    PieceVisibility(c, from, x, y, tx, ty, pw, ph);
  } else {
    Bitmap* frame = FxFrameBitmap(c);
    if (frame == nullptr) return;
    if (from.alpha != nullptr)
      BlitBitmapAlpha(from.image, x, y, frame, c->x + tx, c->y + ty, pw, ph, from.alpha);
    else
      BlitMasked(from.image, x, y, frame, c->x + tx, c->y + ty, pw, ph, from.mask);
  }
  if (!c->catchingUp) AddDirty(c, c->x + tx, c->y + ty, pw, ph);
}

void FxDrawPart(FxContext* c, const FxImage& from, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx,
                int64_t dy) {
  // Drawn directly, a transparent piece would let the previous frame show through, so the old
  // image is put back beneath it first. In a layer, FxPut overwrites the visibility as well and
  // needs no such step.
  if (!c->realtime && (from.mask != nullptr || from.alpha != nullptr))
    FxPut(c, FxOldImage(c), dx, dy, w, h, dx, dy);
  FxPut(c, from, sx, sy, w, h, dx, dy);
}

void FxFill(FxContext* c, uint32_t colour, int64_t x, int64_t y, int64_t w, int64_t h) {
  int64_t sx = 0, sy = 0;
  // A colour has no source edges: the huge source size leaves only the transition's rectangle to
  // clip against.
  if (!ClipPiece(c, INT32_MAX, INT32_MAX, sx, sy, w, h, x, y)) return;
  const auto fx = static_cast<int32_t>(x), fy = static_cast<int32_t>(y);
  const auto fw = static_cast<int32_t>(w), fh = static_cast<int32_t>(h);
  colour &= 0xFFFFFF;
  if (c->realtime) {
    BitmapFillRect(c->drawBitmap, fx, fy, fw, fh, colour);
    // An empty FxImage has neither mask nor alpha, which makes the filled area visible everywhere.
    PieceVisibility(c, FxImage{}, 0, 0, fx, fy, fw, fh);
  } else {
    Bitmap* frame = FxFrameBitmap(c);
    if (frame == nullptr) return;
    // Only what lies on the frame bitmap.
    const int32_t x1 = std::max(c->x + fx, 0), y1 = std::max(c->y + fy, 0);
    // Example: c->x = -10, fx = 4 and fw = 20 give x1 = 0 and x2 = 14.
    const int32_t x2 = std::min(c->x + fx + fw, frame->width), y2 = std::min(c->y + fy + fh, frame->height);
    if (x1 < x2 && y1 < y2) BitmapFillRect(frame, x1, y1, x2 - x1, y2 - y1, colour);
  }
  if (!c->catchingUp) AddDirty(c, c->x + fx, c->y + fy, fw, fh);
}

void FxDirtyAll(FxContext* c) {
  if (!c->catchingUp) AddDirty(c, c->x, c->y, c->width, c->height);
}

// Unlike the drawing functions, this takes display coordinates: the transition's origin must
// already be added.
void FxDirtyRect(FxContext* c, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!c->catchingUp && w > 0 && h > 0) AddDirty(c, x, y, w, h);
}

void FxErase(FxContext* c, int64_t x, int64_t y, int64_t w, int64_t h) {
  if (!c->realtime) {
    // Erasing on the display means putting the old image back at the same place.
    FxPut(c, FxOldImage(c), x, y, w, h, x, y);
    return;
  }
  int64_t sx = 0, sy = 0;
  if (!ClipPiece(c, INT32_MAX, INT32_MAX, sx, sy, w, h, x, y)) return;
  // Hidden whatever the direction: c->reverse is not consulted here, unlike in FxDraw.
  FxShowPiece(c, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
              static_cast<int32_t>(h), false);
  if (!c->catchingUp)
    AddDirty(c, c->x + static_cast<int32_t>(x), c->y + static_cast<int32_t>(y), static_cast<int32_t>(w),
             static_cast<int32_t>(h));
}

void FxPushFrame(FxContext* c) {
  FxDirty& d = c->dirty;
  const FxServices& svc = CurrentFxServices();
  // Realtime frames go through the compositor, so no frame bitmap is needed.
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
  if (c->realtime && c->layer != nullptr && FxLayerHasEffects(c->layer)) {
    // Its shadow, border and filters change with every piece, and fade:
    // the whole layer each frame.
    d.count = 0;
    const LayerRect b = GetLayerBounds(c->layer, c->layer->images.drawn());
    show(b.x, b.y, b.w, b.h);
    return;
  }
  if (d.count == 0) return;
  // Exactly kRoom rectangles still fit the list and are shown one by one; one more switches to the
  // bounding box.
  if (d.count > FxDirty::kRoom) {
    show(d.bx1, d.by1, d.bx2 - d.bx1, d.by2 - d.by1);
  } else {
    for (int32_t i = 0; i < d.count; ++i) show(d.rects[i][0], d.rects[i][1], d.rects[i][2], d.rects[i][3]);
  }
  // The zero also makes the next AddDirty start a new bounding box instead of widening this
  // frame's.
  d.count = 0;
}

}  // namespace qz
