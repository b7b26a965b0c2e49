// Effects that scale whole pictures: the new image stretched out of an
// edge or a centre line or zoomed out of an anchor (55-69); crushed in
// while the old one is squeezed out (120-123); a coin turning over, the old
// image shrinking to a line and the new one growing out of it (124-127);
// a zoom through the old image into the new (118, 119); a page turned down
// at the centre line (128-131). Every frame scales its pieces afresh
// (nearest neighbour) and puts them where that frame has them; phase 2
// draws any frame's state at once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/error_codes.h"
#include "raster/bitmap.h"
#include "raster/transform.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

// Scales the piece (sx, sy, sw, sh) of a picture, with its mask or alpha,
// to w x h and puts it at (dx, dy). Nothing is scaled for a piece that
// would not show. 0 or the error of the scaling.
int PutScaled(FxContext* c, const FxImage& from, int64_t sx, int64_t sy, int64_t sw, int64_t sh, int64_t w,
              int64_t h, int64_t dx, int64_t dy) {
  if (from.image == nullptr || w < 1 || h < 1 || sw < 1 || sh < 1) return 0;
  if (dx >= c->width || dy >= c->height || dx + w <= 0 || dy + h <= 0) return 0;
  Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
  const int err =
      BitmapSetScale(from.image, from.mask, from.alpha, static_cast<int32_t>(sx), static_cast<int32_t>(sy),
                     nullptr, static_cast<int32_t>(sw), static_cast<int32_t>(sh), static_cast<int32_t>(w),
                     static_cast<int32_t>(h), 0, 0, &bitmap, &mask, &alpha);
  if (err == 0) FxPut(c, FxImage{bitmap, mask, alpha}, 0, 0, w, h, dx, dy);
  if (bitmap != nullptr) BitmapFree(bitmap);
  if (mask != nullptr) MaskFree(mask);
  if (alpha != nullptr) AlphaFree(alpha);
  return err;
}

int PutWholeScaled(FxContext* c, const FxImage& from, int64_t w, int64_t h, int64_t dx, int64_t dy) {
  return PutScaled(c, from, 0, 0, c->width, c->height, w, h, dx, dy);
}

// The new image without its transparency (the effects of a picture switch).
FxImage Opaque(const FxContext* c) { return FxImage{c->newImage, nullptr, nullptr}; }

struct Rect {
  int64_t x, y, w, h;
};

// What `before` covered and `now` does not, as four bands (each clipped to
// `before`), handed to `band`.
template <typename Band>
void Uncovered(const Rect& before, const Rect& now, Band band) {
  const int64_t bx2 = before.x + before.w, by2 = before.y + before.h;
  const int64_t nx2 = now.x + now.w, ny2 = now.y + now.h;
  if (now.w < 1 || now.h < 1 || now.x >= bx2 || now.y >= by2 || nx2 <= before.x || ny2 <= before.y) {
    band(before.x, before.y, before.w, before.h);
    return;
  }
  const int64_t top = std::max(now.y, before.y), bottom = std::min(ny2, by2);
  band(before.x, before.y, before.w, top - before.y);
  band(before.x, bottom, before.w, by2 - bottom);
  band(before.x, top, std::max(now.x, before.x) - before.x, bottom - top);
  const int64_t right = std::min(nx2, bx2);
  band(right, top, bx2 - right, bottom - top);
}

// ---- stretch and zoom ------------------------------------------------------------

struct StretchState {
  int64_t s;      // the current extent (offset for 56 and 58)
  Rect previous;  // drawn the frame before, in the rectangle's coordinates
};

enum class Grow { kLeft, kRight, kTop, kBottom, kMiddleRows, kMiddleColumns, kZoom };

Grow GrowOf(int32_t effect) {
  switch (effect) {
    case 55: return Grow::kLeft;
    case 56: return Grow::kRight;
    case 57: return Grow::kTop;
    case 58: return Grow::kBottom;
    case 59: return Grow::kMiddleRows;
    case 60: return Grow::kMiddleColumns;
    default: return Grow::kZoom;
  }
}

// Whether the extent counts down from the far edge (the offset of 56, 58).
bool Offset(Grow g) { return g == Grow::kRight || g == Grow::kBottom; }
// The reference length the extent runs over.
int64_t Reference(const FxContext* c, Grow g) {
  switch (g) {
    case Grow::kLeft:
    case Grow::kRight:
    case Grow::kMiddleColumns: return c->width;
    case Grow::kTop:
    case Grow::kBottom:
    case Grow::kMiddleRows: return c->height;
    default: return std::max(c->width, c->height);
  }
}

// The extent after n steps of p.
int64_t StretchProgress(const FxContext* c, Grow g, int64_t p, int64_t n) {
  const int64_t P = p * n, L = Reference(c, g);
  const bool down = Offset(g) != (c->reverse != 0);
  return down ? L - P : P;
}

}  // namespace

int FxStretchZoom(FxContext* c, int32_t* done) {
  auto* st = FxState<StretchState>(c);
  if (st == nullptr) return ERR_MEM;
  const Grow g = GrowOf(c->effect);
  const int64_t W = c->width, H = c->height, L = Reference(c, g);
  const bool reverse = c->reverse != 0;
  if (c->phase == FXP_SETUP) {
    const int32_t p = SpeedToStep(c->speed, static_cast<int32_t>(L), 30, 10, 80);
    c->speed = p;
    st->s = StretchProgress(c, g, p, 1);
    st->previous = Rect{0, 0, W, H};
    // The distance the extent still has to run after the first frame.
    const int64_t distance = Offset(g) != reverse ? st->s : L - st->s;
    c->frameCount = FxFrameCount(distance, p, 0);
    return 0;
  }
  const int64_t p = c->speed;
  if (c->phase == FXP_SEEK) {
    st->s = StretchProgress(c, g, p, c->frame);
    // A layer's image starts empty: the picture drawn is all it shows.
    if (c->realtime) FxErase(c, 0, 0, W, H);
  } else if (c->phase != FXP_FRAME) {
    return 0;
  }
  int64_t& s = st->s;
  int64_t w = W, h = H, x = 0, y = 0;
  bool last = false;
  switch (g) {
    case Grow::kLeft:
    case Grow::kMiddleColumns:
    case Grow::kTop:
    case Grow::kMiddleRows: {
      // The extent grows (shrinks reversed) from 0 to L.
      const bool across = g == Grow::kLeft || g == Grow::kMiddleColumns;
      if (!reverse && s >= L) {
        last = true;
        s = L;
      } else if (reverse && s < 1) {
        last = true;
        s = 0;
      }
      (across ? w : h) = s;
      if (g == Grow::kMiddleColumns) x = (W - s) / 2;
      if (g == Grow::kMiddleRows) y = (H - s) / 2;
      break;
    }
    case Grow::kRight:
    case Grow::kBottom: {
      // The offset runs down to 0 (up to L reversed).
      const bool across = g == Grow::kRight;
      if (!reverse && s < 1) {
        last = true;
        s = 0;
      } else if (reverse && s >= L) {
        last = true;
        s = L;
      }
      (across ? w : h) = L - s;
      (across ? x : y) = s;
      break;
    }
    case Grow::kZoom: {
      if (!reverse && s >= L) {
        last = true;
      } else if (reverse && s < 1) {
        last = true;
        w = h = 0;
      } else if (s < L) {
        // At the full extent (a reversed zoom's start) the picture keeps
        // its own size: the ratio in double precision can cut a side short.
        const auto t = static_cast<int64_t>(static_cast<double>(s) *
                                            (static_cast<double>(std::min(W, H)) / static_cast<double>(L)));
        if (W < H) {
          w = std::max<int64_t>(t, 1);
          h = s;
        } else {
          w = s;
          h = std::max<int64_t>(t, 1);
        }
      }
      const int32_t e = c->effect;
      const bool centreX = e == 61 || e == 62 || e == 66, centreY = e == 61 || e == 64 || e == 68;
      const bool east = e == 63 || e == 64 || e == 65, south = e == 65 || e == 66 || e == 67;
      x = centreX ? (W - w) / 2 : (east ? W - w : 0);
      y = centreY ? (H - h) / 2 : (south ? H - h : 0);
      break;
    }
  }
  if (last) *done = 1;
  const Rect now{x, y, w, h};
  // Hiding in a layer: what the picture no longer covers goes.
  if (c->realtime && reverse && c->phase == FXP_FRAME)
    Uncovered(st->previous, now, [c](int64_t bx, int64_t by, int64_t bw, int64_t bh) {
      if (bw > 0 && bh > 0) FxErase(c, bx, by, bw, bh);
    });
  int err = 0;
  if (w > 0 && h > 0) {
    // Drawn directly, a transparent picture shows the old image around it.
    if (!c->realtime && (c->newMask != nullptr || c->newAlpha != nullptr))
      FxPut(c, FxOldImage(c), x, y, w, h, x, y);
    err = PutWholeScaled(c, FxNewImage(c), w, h, x, y);
  }
  const bool grows = Offset(g) == reverse;
  s += grows ? p : -p;
  st->previous = now;
  return err;
}

// ---- crush ----------------------------------------------------------------------------------

namespace {

struct ProgressState {
  int64_t s;
  Rect previous;    // flip-coin and zoom-through: the rectangle drawn the frame before
  bool pastMiddle;  // flip-coin: the new picture has begun to grow
};

// The step of the scaling effects over a reference length.
int32_t ScaleStep(FxContext* c, int64_t reference) {
  const int32_t step =
      SpeedToStep(c->speed, static_cast<int32_t>(std::min<int64_t>(reference, INT32_MAX)), 60, 30, 120);
  c->speed = step;
  return step;
}

// The progress of the frame about to be drawn: kept in phase 1, step * n in
// a seek to frame n; false in another phase.
bool Progress(FxContext* c, ProgressState* st) {
  if (c->phase == FXP_SEEK) st->s = int64_t{c->speed} * c->frame;
  return c->phase == FXP_SEEK || c->phase == FXP_FRAME;
}

// The set-up of the effects that turn about a middle over twice the
// reference length (flip-coin, zoom-through): the parameter is the fill
// colour (0 when random), the previous frame the whole rectangle.
void SetUpTurn(FxContext* c, ProgressState* st, int64_t reference) {
  if (c->parameter == kFxRandomParameter) c->parameter = 0;
  const int32_t step = ScaleStep(c, reference);
  st->s = step;
  st->previous = Rect{0, 0, c->width, c->height};
  c->frameCount = FxFrameCount(2 * reference - step, step, 0);
}

}  // namespace

int FxCrush(FxContext* c, int32_t* done) {
  auto* st = FxState<ProgressState>(c);
  if (st == nullptr) return ERR_MEM;
  const bool across = c->effect == 120 || c->effect == 121;
  const int64_t W = c->width, H = c->height, R = across ? W : H;
  if (c->phase == FXP_SETUP) {
    const int32_t step = ScaleStep(c, R);
    st->s = step;
    c->frameCount = FxFrameCount(R - step, step, 0);
    return 0;
  }
  if (!Progress(c, st)) return 0;
  const int64_t s = st->s;
  int64_t a = s, b = R - s;  // the new picture's extent, the old one's
  if (s >= R) {
    a = R;
    b = 0;
    *done = 1;
  }
  // Where the new and the old picture stand along the axis.
  const bool newFirst = c->effect == 120 || c->effect == 122;
  const int64_t newAt = newFirst ? 0 : b, oldAt = newFirst ? a : 0;
  int err =
      across ? PutWholeScaled(c, Opaque(c), a, H, newAt, 0) : PutWholeScaled(c, Opaque(c), W, a, 0, newAt);
  if (err == 0 && b > 0)
    err = across ? PutWholeScaled(c, FxOldImage(c), b, H, oldAt, 0)
                 : PutWholeScaled(c, FxOldImage(c), W, b, 0, oldAt);
  st->s += c->speed;
  return err;
}

// ---- flip-coin --------------------------------------------------------------------------

int FxFlipCoin(FxContext* c, int32_t* done) {
  auto* st = FxState<ProgressState>(c);
  if (st == nullptr) return ERR_MEM;
  const bool vertical = c->effect == 124 || c->effect == 125;
  const bool low = c->effect == 125 || c->effect == 127;
  const int64_t W = c->width, H = c->height, R = vertical ? H : W;
  if (c->phase == FXP_SETUP) {
    SetUpTurn(c, st, R);
    return 0;
  }
  if (!Progress(c, st)) return 0;
  const auto fill = static_cast<uint32_t>(c->parameter);
  const bool seek = c->phase == FXP_SEEK;
  if (seek) FxFill(c, fill, 0, 0, W, H);
  const int64_t s = st->s;
  st->s += c->speed;
  // Past the turn the last frame shows the whole new picture, whatever
  // the step left of the turn.
  if (s >= 2 * R) {
    *done = 1;
    return PutWholeScaled(c, Opaque(c), W, H, 0, 0);
  }
  const int64_t m = std::max<int64_t>(std::llabs(s - R), 1);
  const int64_t at = low ? R - m : (R - m) / 2;
  const Rect now = vertical ? Rect{0, at, W, m} : Rect{at, 0, m, H};
  const bool old = s <= R;
  if (!seek) {
    // The frame the coin turns clears what the old picture's last slice
    // covered, should the new one start smaller.
    const bool turning = !old && s - c->speed <= R;
    if (old || turning)
      Uncovered(st->previous, old ? now : Rect{0, 0, 0, 0},
                [c, fill](int64_t x, int64_t y, int64_t w, int64_t h) { FxFill(c, fill, x, y, w, h); });
  }
  st->previous = now;
  return PutWholeScaled(c, old ? FxOldImage(c) : Opaque(c), now.w, now.h, now.x, now.y);
}

// ---- zoom through --------------------------------------------------------------------------

int FxZoomThrough(FxContext* c, int32_t* done) {
  auto* st = FxState<ProgressState>(c);
  if (st == nullptr) return ERR_MEM;
  const bool in = c->effect == 118;
  const int64_t W = c->width, H = c->height, M = std::max(W, H);
  if (c->phase == FXP_SETUP) {
    SetUpTurn(c, st, M);
    return 0;
  }
  if (!Progress(c, st)) return 0;
  const auto fill = static_cast<uint32_t>(c->parameter);
  const bool seek = c->phase == FXP_SEEK;
  if (seek && in) FxFill(c, fill, 0, 0, W, H);
  int64_t& s = st->s;
  Rect now{0, 0, W, H};
  if (s >= 2 * M) {
    s = 2 * M;
    *done = 1;
  } else {
    const int64_t d = std::llabs(s - M);
    int64_t w, h;
    if (W < H) {
      h = std::max<int64_t>(d, 1);
      w = static_cast<int64_t>(1.0 +
                               static_cast<double>(W) / static_cast<double>(H) * static_cast<double>(h));
    } else {
      w = std::max<int64_t>(d, 1);
      h = static_cast<int64_t>(1.0 +
                               static_cast<double>(H) / static_cast<double>(W) * static_cast<double>(w));
    }
    // A side never below 1 nor beyond the rectangle.
    w = std::clamp<int64_t>(w, 1, W);
    h = std::clamp<int64_t>(h, 1, H);
    now = Rect{0 + (W - w) / 2, (H - h) / 2, w, h};
  }
  const bool old = s <= M && !*done;
  const FxImage picture = old ? FxOldImage(c) : Opaque(c);
  int err = 0;
  if (in) {
    // The fill goes first where the shrinking picture no longer is, and on
    // the frame that passes the middle where the old picture's last frame
    // (or, on a first frame past it, the whole old picture) still shows
    // around the new one, which may start smaller.
    const bool turning = !old && s - c->speed <= M;
    if (!seek && (old || turning))
      Uncovered(st->previous, now,
                [c, fill](int64_t x, int64_t y, int64_t w, int64_t h) { FxFill(c, fill, x, y, w, h); });
    err = PutWholeScaled(c, picture, now.w, now.h, now.x, now.y);
  } else {
    err = PutScaled(c, picture, now.x, now.y, now.w, now.h, W, H, 0, 0);
  }
  st->previous = now;
  s += c->speed;
  return err;
}

// ---- turn down ------------------------------------------------------------------------------

int FxTurnDown(FxContext* c, int32_t* done) {
  auto* st = FxState<ProgressState>(c);
  if (st == nullptr) return ERR_MEM;
  const bool rows = c->effect == 128 || c->effect == 129;
  const bool fromStart = c->effect == 128 || c->effect == 130;  // top or left
  const int64_t W = c->width, H = c->height, R = rows ? H : W, half = R / 2;
  if (c->phase == FXP_SETUP) {
    const int32_t step = ScaleStep(c, R);
    st->s = step;
    c->frameCount = FxFrameCount(R - step, step, 0);
    // In a layer's image the page turns over the old image.
    if (c->realtime) FxPut(c, FxOldImage(c), 0, 0, W, H, 0, 0);
    return 0;
  }
  if (!Progress(c, st)) return 0;
  const int64_t step = c->speed;
  int64_t& s = st->s;
  if (s >= R) {
    s = R;
    *done = 1;
    s += step;
    return PutWholeScaled(c, Opaque(c), W, H, 0, 0);
  }
  // Lines [from, from + n) of a picture scaled to `extent` lines at `at`.
  auto piece = [&](const FxImage& image, int64_t from, int64_t n, int64_t extent, int64_t at) {
    return rows ? PutScaled(c, image, 0, from, W, n, W, extent, 0, at)
                : PutScaled(c, image, from, 0, n, H, extent, H, at, 0);
  };
  // The first half: the new half-page folds down over the old one. From
  // the far edge of an odd extent, the half-page of `half` lines ends at the
  // edge and the old one starts at the middle: the line between them shows
  // the old picture at its place, as on the first frame, rather than what
  // an earlier frame left there.
  auto firstHalf = [&](int64_t d, bool withOld) {
    const int64_t from = fromStart ? 0 : half;
    int err = piece(Opaque(c), from, half, d, fromStart ? 0 : R - d);
    if (err == 0 && withOld && half - d > 0)
      err = piece(FxOldImage(c), from, half, half - d, fromStart ? d : half);
    if (err == 0 && !fromStart && (R & 1) != 0) {
      const int64_t line = 2 * half - d;
      rows ? FxPut(c, FxOldImage(c), 0, line, W, 1, 0, line)
           : FxPut(c, FxOldImage(c), line, 0, 1, H, line, 0);
    }
    return err;
  };
  int err = 0;
  if (s <= half) {
    const bool vanished = s > 0 && s + step > half;
    err = firstHalf(vanished ? half : s, !vanished);
  } else {
    // The second half unfolds the rest of the new image from the middle,
    // next to the whole first half of it. That half is drawn by the first
    // half's last frame; a step longer than the half has no such frame, and
    // its first frame draws it.
    if (c->phase == FXP_SEEK || s <= step) err = firstHalf(half, false);
    const int64_t d = s - half, lines = half + (R & 1);
    if (err == 0)
      err = fromStart ? piece(Opaque(c), half, lines, d, half) : piece(Opaque(c), 0, lines, d, R - s);
  }
  s += step;
  return err;
}

}  // namespace qz
