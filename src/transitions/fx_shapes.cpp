// Effects that reveal the new image through a growing shape gathered in a
// 1-bit mask: CLOCKWIPE (97) sweeps a hand clockwise from twelve o'clock
// round the border, STAR (98) grows a five-pointed star from the centre,
// SUN (114) an ellipse of the rectangle's proportions. Each frame adds its
// shape to the mask (so every mask holds the one before) and draws the
// area it changed through it; reversed in a layer's image the shape cuts
// the picture away instead. The frame that finishes draws the whole
// picture. A seek clears the mask and adds the shapes of as many frames.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {

int32_t FxClipPolygonEdge(int32_t count, int32_t* in, int32_t* out, int32_t at, int32_t mode) {
  const int32_t c = at;
  if (count < 1) return 0;
  in[2 * count] = in[0];
  in[2 * count + 1] = in[1];
  const bool vertical = mode == 0 || mode == 2;
  auto kept = [&](int32_t x, int32_t y) {
    switch (mode) {
      case 0: return x >= c;
      case 1: return y >= c;
      case 2: return x <= c;
      default: return y <= c;
    }
  };
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x0 = in[2 * i], y0 = in[2 * i + 1], x1 = in[2 * i + 2], y1 = in[2 * i + 3];
    const bool k0 = kept(x0, y0), k1 = kept(x1, y1);
    if (k0) {
      out[2 * n] = x0;
      out[2 * n + 1] = y0;
      ++n;
    }
    if (k0 != k1) {
      const double slope = static_cast<double>(y1 - y0) / static_cast<double>(x1 - x0);
      if (vertical) {
        out[2 * n] = c;
        out[2 * n + 1] = y0 + static_cast<int32_t>(slope * (c - x0));
      } else {
        out[2 * n] = x0 + static_cast<int32_t>((c - y0) / slope);
        out[2 * n + 1] = c;
      }
      ++n;
    }
  }
  return n;
}

int32_t FxEllipsePoints(int32_t* points, int32_t rx, int32_t ry, int32_t start, int32_t end) {
  static const auto tables = [] {
    struct Tables {
      int32_t cos[360], sin[360];
    } t{};
    for (int a = 0; a < 360; ++a) {
      const double r = a * M_PI / 180.0;
      t.cos[a] = static_cast<int32_t>(std::cos(r) * 1024.0);
      t.sin[a] = static_cast<int32_t>(std::sin(r) * 1024.0);
    }
    return t;
  }();
  int32_t n = 0;
  auto put = [&](int64_t x, int64_t y) {
    points[2 * n] = static_cast<int32_t>(x);
    points[2 * n + 1] = static_cast<int32_t>(y);
    ++n;
  };
  for (int64_t a = start; a <= end; ++a) {
    const int32_t k = static_cast<int32_t>(((a % 360) + 360) % 360);
    put(rx + int64_t{tables.cos[k]} * (2 * int64_t{rx} + 1) / 2048,
        ry + int64_t{tables.sin[k]} * (2 * int64_t{ry} + 1) / 2048);
  }
  if (!(start == 0 && end == 360)) {
    put(rx, ry);
    put(points[0], points[1]);
  }
  return n;
}

namespace {

// Room for the sun's ellipse and what the clipping adds to it.
constexpr int32_t kPointRoom = 1024;

struct ShapeState {
  Bitmap* mask;   // the shape so far, W x H
  Bitmap* alpha;  // the new alpha through the shape (a new image with alpha, shown)
  int32_t* points;
  int32_t* clipped;
  int32_t* work;
  int32_t step;
  // Clock wipe: hand, previous point, segment 0..5, a corner passed on the
  // last advance.
  int32_t cx, cy, qx, qy, segment;
  bool corner;
  // Star and sun: the size.
  int64_t d;
};

bool Reversed(const FxContext* c) { return c->realtime && c->reverse != 0; }

int SetUpShapes(FxContext* c, ShapeState* st) {
  const int32_t W = c->width, H = c->height;
  if ((st->mask = MaskNew(c->newImage, W, H, 1, nullptr, BytePitch(0))) == nullptr) return ERR_ALLOCMASK;
  MaskFillRect(st->mask, 0, 0, W, H, 1);
  if (c->newAlpha != nullptr && !Reversed(c) &&
      (st->alpha = AlphaNew(W, H, 1, nullptr, BytePitch(0))) == nullptr)
    return ERR_ALLOCALPHA;
  const size_t room = sizeof(int32_t) * 2 * (kPointRoom + 1);
  st->points = static_cast<int32_t*>(MemAlloc(room, true));
  st->clipped = static_cast<int32_t*>(MemAlloc(room, true));
  st->work = static_cast<int32_t*>(MemAlloc(room, true));
  if (st->points == nullptr || st->clipped == nullptr || st->work == nullptr) return ERR_MEM;
  return 0;
}

// Clips the polygon in `points` to the rectangle; the result is in
// `points` again. The count left.
int32_t ClipToRect(const FxContext* c, ShapeState* st, int32_t count) {
  const int32_t edges[4][2] = {{0, 0}, {1, 0}, {2, c->width - 1}, {3, c->height - 1}};
  for (const auto& e : edges) {
    count = FxClipPolygonEdge(count, st->points, st->clipped, e[1], e[0]);
    std::memcpy(st->points, st->clipped, sizeof(int32_t) * 2 * static_cast<size_t>(count));
  }
  return count;
}

struct Box {
  int32_t x1, y1, x2, y2;  // inclusive
};

// Adds the polygon (clipped) to the shape; its bounding box, or an empty one.
Box AddShape(FxContext* c, ShapeState* st, int32_t count) {
  Box b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  count = ClipToRect(c, st, count);
  if (count < 3) return b;
  for (int32_t i = 0; i < count; ++i) {
    b.x1 = std::min(b.x1, st->points[2 * i]);
    b.x2 = std::max(b.x2, st->points[2 * i]);
    b.y1 = std::min(b.y1, st->points[2 * i + 1]);
    b.y2 = std::max(b.y2, st->points[2 * i + 1]);
  }
  MaskFillPolygon(st->mask, st->points, count, st->work);
  return b;
}

// Alpha where the mask bit is set (mode 0) or where it is clear (mode 1),
// 0 elsewhere; full alpha for a missing source.
void MaskToAlphaRect(Bitmap* mask, Bitmap* source, Bitmap* target, int32_t x, int32_t y, int32_t w, int32_t h,
                     int mode) {
  ScopedPixelLock m(mask, 0), s(source, 0), t(target, kLockWrite);
  if (!m.ok() || !t.ok()) return;
  for (int32_t j = y; j < y + h; ++j) {
    const uint8_t* bits = m.bytes() + static_cast<intptr_t>(j) * m->rowLength;
    const uint8_t* from = s.ok() ? s.bytes() + static_cast<intptr_t>(j) * s->rowLength : nullptr;
    uint8_t* to = t.bytes() + static_cast<intptr_t>(j) * t->rowLength;
    for (int32_t i = x; i < x + w; ++i) {
      const bool set = (bits[i >> 3] & (0x80u >> (i & 7))) != 0;
      const uint8_t value = from != nullptr ? from[i] : 255;
      to[i] = set == (mode == 0) ? value : 0;
    }
  }
}

// Shows the shape over the box (clipped to the rectangle): the new image
// through it over the old one, or, reversed in a layer, the picture cut
// away where it is.
void DrawShape(FxContext* c, ShapeState* st, Box b) {
  b.x1 = std::max(b.x1, 0);
  b.y1 = std::max(b.y1, 0);
  b.x2 = std::min(b.x2, c->width - 1);
  b.y2 = std::min(b.y2, c->height - 1);
  if (b.x1 > b.x2 || b.y1 > b.y2) return;
  const int32_t x = b.x1, y = b.y1, w = b.x2 - b.x1 + 1, h = b.y2 - b.y1 + 1;
  if (Reversed(c)) {
    if (c->drawAlpha != nullptr)
      MaskToAlphaRect(st->mask, c->newAlpha, c->drawAlpha, x, y, w, h, 1);
    else
      MaskBlit(st->mask, nullptr, BytePitch(0), x, y, c->drawMask, x, y, w, h, 1);
    FxDirtyRect(c, c->x + x, c->y + y, w, h);
    return;
  }
  FxImage through{c->newImage, st->mask, nullptr};
  if (c->newMask != nullptr) {
    MaskBlit(c->newMask, nullptr, BytePitch(0), x, y, st->mask, x, y, w, h, 4);
  } else if (st->alpha != nullptr) {
    MaskToAlphaRect(st->mask, c->newAlpha, st->alpha, x, y, w, h, 0);
    through = FxImage{c->newImage, nullptr, st->alpha};
  }
  FxDrawPart(c, through, x, y, w, h, x, y);
}

// The finishing frame: the whole picture, or none of it reversed.
void DrawWhole(FxContext* c) {
  if (Reversed(c))
    FxErase(c, 0, 0, c->width, c->height);
  else
    FxDrawPart(c, FxNewImage(c), 0, 0, c->width, c->height, 0, 0);
}

void ClearShape(FxContext* c, ShapeState* st) {
  MaskFillRect(st->mask, 0, 0, c->width, c->height, 1);
  if (st->alpha != nullptr) BitmapPixelOp(st->alpha, 0, 0, c->width, c->height, 0);
}

// ---- clock wipe -----------------------------------------------------------------------------

void StartHand(const FxContext* c, ShapeState* st) {
  st->cx = c->width / 2 + st->step;
  st->cy = 0;
  st->qx = c->width / 2;
  st->qy = 0;
  st->segment = 0;
  st->corner = false;
}

// The hand one step further round the border, the overshoot carried round
// a corner.
void AdvanceHand(const FxContext* c, ShapeState* st) {
  const int64_t W = c->width, H = c->height, s = st->step;
  int64_t cx = st->cx, cy = st->cy;
  st->qx = st->cx;
  st->qy = st->cy;
  st->corner = false;
  switch (st->segment) {
    case 0:
      cx += s;
      if (cx >= W) {
        cy = cx - (W - 1);
        cx = W - 1;
        st->segment = 1;
        st->corner = true;
      }
      break;
    case 1:
      cy += s;
      if (cy >= H) {
        cx = (W - 1) - (cy - (H - 1));
        cy = H - 1;
        st->segment = 2;
        st->corner = true;
      }
      break;
    case 2:
      cx -= s;
      if (cx < 0) {
        cy = (H - 1) + cx;
        cx = 0;
        st->segment = 3;
        st->corner = true;
      }
      break;
    case 3:
      cy -= s;
      if (cy < 0) {
        cx = -cy;
        cy = 0;
        st->segment = 4;
        st->corner = true;
      }
      break;
    default:
      cx += s;
      if (cx >= W / 2 + 1) {
        cx = W / 2 + 1;
        st->segment = 5;
      }
      break;
  }
  st->cx = static_cast<int32_t>(cx);
  st->cy = static_cast<int32_t>(cy);
}

// The wedge of this frame: centre, previous point, the corner just turned,
// current point. Its count.
int32_t Wedge(const FxContext* c, ShapeState* st) {
  const int32_t W = c->width, H = c->height;
  int32_t* p = st->points;
  int32_t n = 0;
  auto put = [&](int32_t x, int32_t y) {
    p[2 * n] = x;
    p[2 * n + 1] = y;
    ++n;
  };
  put(W / 2, H / 2);
  put(st->qx, st->qy);
  if (st->corner) {
    switch (st->segment) {
      case 1: put(W - 1, 0); break;
      case 2: put(W - 1, H - 1); break;
      case 3: put(0, H - 1); break;
      default: put(0, 0); break;
    }
  }
  put(st->cx, st->cy);
  return n;
}

// One frame of the hand: its wedge added (and drawn), then the hand moved
// on. True on the last.
bool ClockFrame(FxContext* c, ShapeState* st, bool draw) {
  const Box b = AddShape(c, st, Wedge(c, st));
  if (st->segment == 5) return true;
  if (draw) DrawShape(c, st, b);
  AdvanceHand(c, st);
  return false;
}

int32_t ClockStep(int32_t speed) {
  switch (speed) {
    case kFxFastSpeed: return 15;
    case kFxNormalSpeed: return 10;
    case kFxSlowSpeed: return 5;
    default: return std::clamp(speed, 1, 30);
  }
}

// ---- star and sun ---------------------------------------------------------------------------

int32_t ShapeStep(const FxContext* c) {
  const int32_t reference = std::max(c->width, c->height);
  return std::clamp(SpeedToStep(c->speed, reference, 12, 6, 24), 1, 100);
}

// The shape's box for size d: (d, t) across a wide rectangle, (t, d) on a
// tall one, t the other side in the rectangle's proportion.
void ShapeBox(const FxContext* c, int64_t d, int64_t* w, int64_t* h) {
  const int64_t W = c->width, H = c->height;
  const double ratio = static_cast<double>(std::min(W, H)) / static_cast<double>(std::max(W, H));
  const auto t = static_cast<int64_t>(1.0 + static_cast<double>(d) * ratio);
  if (W < H) {
    *w = std::max<int64_t>(t, 1);
    *h = d;
  } else {
    *w = d;
    *h = std::max<int64_t>(t, 1);
  }
}

// The star of size d into `points`; false once it has outgrown the
// rectangle (its width at four times the rectangle's).
bool StarPoints(const FxContext* c, ShapeState* st, int64_t d) {
  int64_t w, h;
  ShapeBox(c, d, &w, &h);
  if (w >= 4 * int64_t{c->width}) return false;
  const int64_t ox = (c->width - w) / 2, oy = (c->height - h) / 2;
  const auto at = [](double v) { return static_cast<int32_t>(v); };
  const double W = static_cast<double>(w), Hh = static_cast<double>(h), X = static_cast<double>(ox),
               Y = static_cast<double>(oy);
  const int32_t xy[10][2] = {
      {at(X), at(Y + 0.375 * Hh)},
      {at(X + 0.4 * W), at(Y + 0.375 * Hh)},
      {at(X + static_cast<double>(w / 2)), at(Y)},
      {at(X + W - 0.4 * W), at(Y + 0.375 * Hh)},
      {at(X + W - 1), at(Y + 0.375 * Hh)},
      {at(X + W - 0.3 * W), at(Y + 0.6 * Hh)},
      {at(X + W - static_cast<double>(w / 5)), at(Y + Hh - 1)},
      {at(X + static_cast<double>(w / 2)), at(Y + Hh - static_cast<double>(h / 4))},
      {at(X + static_cast<double>(w / 5)), at(Y + Hh - 1)},
      {at(X + 0.3 * W), at(Y + 0.6 * Hh)},
  };
  for (int i = 0; i < 10; ++i) {
    st->points[2 * i] = xy[i][0];
    st->points[2 * i + 1] = xy[i][1];
  }
  return true;
}

// The sun of size d: its ellipse into `points` (the count in *count); false
// once the ellipse covers the whole rectangle (every clipped point a
// corner).
bool SunPoints(const FxContext* c, ShapeState* st, int64_t d, int32_t* count) {
  const int64_t W = c->width, H = c->height;
  int64_t w, h;
  ShapeBox(c, d, &w, &h);
  auto odd = [](int64_t v) { return v % 2 == 0 ? v + 1 : v; };
  // The short side at least 3, both odd.
  int64_t a = odd(w), b = odd(h);
  if (W < H && w < 3) a = 3;
  if (W >= H && h < 3) b = 3;
  // Far beyond covering the rectangle; the sizes stay in int32.
  const int64_t limit = 4 * (W + H) + 8;
  a = std::min(a, limit | 1);
  b = std::min(b, limit | 1);
  const auto rx = static_cast<int32_t>(a / 2), ry = static_cast<int32_t>(b / 2);
  int32_t n = FxEllipsePoints(st->points, rx, ry, 0, 360);
  const auto sx = static_cast<int32_t>((W - a) / 2), sy = static_cast<int32_t>((H - b) / 2);
  for (int32_t i = 0; i < n; ++i) {
    st->points[2 * i] += sx;
    st->points[2 * i + 1] += sy;
  }
  n = ClipToRect(c, st, n);
  bool corners = true;
  for (int32_t i = 0; i < n && corners; ++i) {
    const int32_t x = st->points[2 * i], y = st->points[2 * i + 1];
    corners = (x == 0 || x == W - 1) && (y == 0 || y == H - 1);
  }
  *count = n;
  return !corners && a < limit;
}

// One frame of a star or sun; true on the last.
bool GrowFrame(FxContext* c, ShapeState* st, bool draw) {
  const bool star = c->effect == 98;
  int32_t count = 10;
  const bool growing = star ? StarPoints(c, st, st->d) : SunPoints(c, st, st->d, &count);
  if (!growing) return true;
  const Box b = AddShape(c, st, count);
  if (draw) DrawShape(c, st, b);
  st->d += st->step;
  return false;
}

bool ShapeFrame(FxContext* c, ShapeState* st, bool draw) {
  return c->effect == 97 ? ClockFrame(c, st, draw) : GrowFrame(c, st, draw);
}

void StartShape(FxContext* c, ShapeState* st) {
  if (c->effect == 97)
    StartHand(c, st);
  else
    st->d = st->step + 10;
}

}  // namespace

int FxShape(FxContext* c, int32_t* done) {
  auto* st = FxState<ShapeState>(c);
  if (st == nullptr) return ERR_MEM;
  if (c->phase == FXP_SETUP) {
    st->step = c->effect == 97 ? ClockStep(c->speed) : ShapeStep(c);
    c->speed = st->step;
    if (int err = SetUpShapes(c, st)) return err;
    // The frames counted by running the shapes without drawing them.
    StartShape(c, st);
    int32_t frames = 1;
    while (!ShapeFrame(c, st, false) && frames < INT32_MAX) ++frames;
    c->frameCount = frames;
    ClearShape(c, st);
    StartShape(c, st);
    return 0;
  }
  if (c->phase == FXP_SEEK) {
    ClearShape(c, st);
    StartShape(c, st);
    bool last = false;
    for (int32_t i = 0; i < c->frame && !last; ++i) last = ShapeFrame(c, st, false);
    if (last) {
      *done = 1;
      DrawWhole(c);
    } else if (c->frame > 0) {
      DrawShape(c, st, Box{0, 0, c->width - 1, c->height - 1});
    }
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  if (ShapeFrame(c, st, true)) {
    *done = 1;
    DrawWhole(c);
  }
  return 0;
}

void FxShapeFree(FxContext* c, int32_t) {
  auto* st = static_cast<ShapeState*>(c->priv);
  if (st == nullptr) return;
  if (st->mask != nullptr) MaskFree(st->mask);
  if (st->alpha != nullptr) AlphaFree(st->alpha);
  MemFree(st->points);
  MemFree(st->clipped);
  MemFree(st->work);
  st->mask = st->alpha = nullptr;
  st->points = st->clipped = st->work = nullptr;
}

}  // namespace qz
