// SPIRAL lays a band along a clockwise rectangular spiral from the outside
// in; SWISS grows a rectangle out of each corner; QUADRECT grows one in the
// middle of each quarter, two diagonal quarters at a time. Each ends by
// drawing the whole new image.
#include <algorithm>
#include <cstdint>

#include "base/error_codes.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

// One leg of the spiral: a track `thickness` wide at `fixed` across the
// direction of travel, run from `from` to `to` (either way round).
struct Leg {
  bool vertical;  // runs along y
  int64_t fixed, thickness, from, to;
};

struct SpiralState {
  int64_t head;  // position along the current leg
  int32_t leg;   // 0..11; 12 after the end
};

constexpr int kLegs = 12;

// Leg n of a W x H area: ring n / 4 of columns W / 7 + 1 wide and rows
// H / 6 + 1 high. The first four run to the area's edges; later ones stop
// at the track an earlier leg laid.
Leg LegOf(int64_t W, int64_t H, int n) {
  const int64_t cw = W / 7 + 1, rh = H / 6 + 1, ring = n / 4;
  const int64_t inX = ring * cw, inY = ring * rh;  // tracks laid on each side before this ring
  switch (n % 4) {
    case 0:  // down the right-hand column
      return {true, W - (ring + 1) * cw, cw, ring == 0 ? 0 : inY, ring == 0 ? H : H - inY};
    case 1:  // left along the bottom row
      return {false, H - (ring + 1) * rh, rh, W - (ring + 1) * cw, ring == 0 ? 0 : inX};
    case 2:  // up the left-hand column
      return {true, inX, cw, H - (ring + 1) * rh, ring == 0 ? 0 : inY};
    default:  // right along the top row
      return {false, inY, rh, inX + cw, ring == 0 ? W : W - (ring + 1) * cw};
  }
}

// One frame of the spiral: the piece at the head, then the head moved on
// (turning onto the next non-empty leg at a leg's end). True when the
// spiral has ended.
bool SpiralStep(FxContext* c, SpiralState* s, bool draw) {
  const int64_t W = c->width, H = c->height, step = c->speed;
  if (s->leg >= kLegs) return true;
  const Leg leg = LegOf(W, H, s->leg);
  const bool forward = leg.to >= leg.from;
  const int64_t next = forward ? std::min(s->head + step, leg.to) : std::max(s->head - step, leg.to);
  if (draw) {
    const int64_t lo = std::min(s->head, next), length = std::abs(next - s->head);
    if (leg.vertical)
      FxDraw(c, leg.fixed, lo, leg.thickness, length);
    else
      FxDraw(c, lo, leg.fixed, length, leg.thickness);
  }
  s->head = next;
  while (s->leg < kLegs && s->head == LegOf(W, H, s->leg).to) {
    // Empty legs (a small area) are passed over at once.
    if (++s->leg < kLegs) s->head = LegOf(W, H, s->leg).from;
  }
  return s->leg >= kLegs;
}

struct SwissState {
  int64_t d, pa, pb;
};

struct QuadState {
  int64_t pa, pb, d, start;
  int32_t stage;
};

int SwissStep(FxContext* c) {
  const int32_t step = SpeedToStep(c->speed, std::max(c->width, c->height), 120, 60, 240);
  return std::clamp(step, 1, 30);
}

// The rectangle of extent e along the area's longer side, keeping its proportions.
void Proportional(const FxContext* c, int64_t e, int64_t* a, int64_t* b) {
  const int64_t W = c->width, H = c->height;
  const double ratio = static_cast<double>(std::min(W, H)) / static_cast<double>(std::max(W, H));
  const int64_t t = std::max<int64_t>(static_cast<int64_t>(1.0 + static_cast<double>(e) * ratio), 1);
  if (W >= H) {
    *a = e;
    *b = t;
  } else {
    *a = t;
    *b = e;
  }
}

}  // namespace

int FxSpiral(FxContext* c, int32_t* done) {
  auto* s = FxState<SpiralState>(c);
  if (s == nullptr) return ERR_MEM;
  if (c->phase == FXP_SETUP) {
    int32_t step;
    switch (c->speed) {
      case kFxFastSpeed: step = 15; break;
      case kFxNormalSpeed: step = 10; break;
      case kFxSlowSpeed: step = 5; break;
      default: step = std::clamp(c->speed, 1, 30); break;
    }
    c->speed = step;
    // A dry run counts the frames.
    *s = SpiralState{LegOf(c->width, c->height, 0).from, 0};
    int32_t frames = 1;
    while (!SpiralStep(c, s, false)) ++frames;
    c->frameCount = frames;
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  if (c->frame == 0) *s = SpiralState{LegOf(c->width, c->height, 0).from, 0};
  if (s->leg >= kLegs) {
    *done = 1;
    return 0;
  }
  if (SpiralStep(c, s, true)) {
    *done = 1;
    FxDrawAll(c);
  }
  return 0;
}

int FxSwiss(FxContext* c, int32_t* done) {
  auto* s = FxState<SwissState>(c);
  if (s == nullptr) return ERR_MEM;
  const int64_t W = c->width, H = c->height, half = std::max(W, H) / 2;
  if (c->phase == FXP_SETUP) {
    c->speed = SwissStep(c);
    c->frameCount = FxFrameCount(half, c->speed, 1);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  if (c->frame == 0) *s = SwissState{};
  s->d += c->speed;
  int64_t a, b;
  Proportional(c, s->d, &a, &b);
  if (s->d < half) {
    const int64_t pa = s->pa, pb = s->pb, da = a - pa, db = b - pb;
    FxDraw(c, pa, 0, da, b);  // top left
    FxDraw(c, 0, pb, a, db);
    FxDraw(c, 0, H - b, a, db);  // bottom left
    FxDraw(c, pa, H - pb, da, pb);
    FxDraw(c, W - a, H - b, a, db);  // bottom right
    FxDraw(c, W - a, H - pb, da, pb);
    FxDraw(c, W - a, 0, da, b);  // top right
    FxDraw(c, W - a, pb, a, db);
  } else {
    *done = 1;
    FxDrawAll(c);
  }
  s->pa = a;
  s->pb = b;
  return 0;
}

int FxQuadRect(FxContext* c, int32_t* done) {
  auto* s = FxState<QuadState>(c);
  if (s == nullptr) return ERR_MEM;
  const int64_t W = c->width, H = c->height, L = std::max(W, H);
  if (c->phase == FXP_SETUP) {
    c->speed = SwissStep(c);
    c->frameCount = FxFrameCount(L, c->speed, 1);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  if (c->frame == 0) *s = QuadState{};
  s->d += c->speed;
  int64_t a, b, ox, oy;
  Proportional(c, s->d - s->start, &a, &b);
  if (a >= W / 2) {
    a = W / 2;
    b = H / 2;
    ox = oy = 0;
  } else {
    ox = (W / 2 - a) / 2;
    oy = (H / 2 - b) / 2;
  }
  const int64_t rightX = W / 2 + W % 2, lowerY = H / 2 + H % 2;
  const int64_t sw = (a - s->pa) / 2 + 1, sh = (b - s->pb) / 2 + 1, pa = s->pa;
  auto ring = [&](int64_t qx, int64_t qy) {
    FxDraw(c, qx, qy, sw, b);
    FxDraw(c, qx + sw, qy, pa, sh);
    FxDraw(c, qx + a - sw, qy, sw, b);
    FxDraw(c, qx + sw, qy + b - sh, pa, sh);
  };
  if (s->stage == 0) {
    ring(ox, oy);
    ring(ox + rightX, oy + lowerY);
  } else {
    ring(ox + rightX, oy);
    ring(ox, oy + lowerY);
  }
  if (s->stage == 0 && s->d >= L / 2) {
    s->stage = 1;
    s->start = s->d;
    s->pa = s->pb = 0;
  } else if (s->d < L) {
    s->pa = a;
    s->pb = b;
  }
  if (s->d >= L) {
    *done = 1;
    FxDrawAll(c);
  }
  return 0;
}

}  // namespace qz
