// Rectangle effects: a rectangle of the new image growing out of one of
// nine anchors (38-46), and a hole of the old image shrinking towards the
// opposite anchor (88-96). Each frame draws only the ring between the
// rectangle of this frame and that of the one before.
#include <algorithm>
#include <cstdint>

#include "base/error_codes.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

struct RectState {
  // Between frames this already holds the extent for the next one: FxRect adds a step after each
  // frame, FxRectBack subtracts one. Both set it afresh at frame 0, so a replay from the start
  // begins from the same state.
  int64_t d;       // the extent of the longer side
  int64_t px, py;  // FxRectBack: the hole of the frame before
};

// Size of the rectangle whose longer side (the one of the longer side of
// the area) is e: the other side keeps the area's proportions.
void SizeOf(const FxContext* c, int64_t e, bool atLeastOne, int64_t* w, int64_t* h) {
  const int64_t W = c->width, H = c->height;
  const double ratio = static_cast<double>(std::min(W, H)) / static_cast<double>(std::max(W, H));
  // The added 1 rounds up past the fraction and keeps a thin area from giving nothing: in a 400 by
  // 300 area e = 100 gives 1 + 75 = 76, and e = 0 gives 1. With e = 400 it would give 301, one
  // line more than the area has.
  int64_t other = static_cast<int64_t>(1.0 + static_cast<double>(e) * ratio);
  if (atLeastOne) other = std::max<int64_t>(other, 1);
  if (W < H) {
    *w = other;
    *h = e;
  } else {
    *w = e;
    *h = other;
  }
}

// Shared by both effects; only the starting extent differs, one step above nothing or one step
// short of the whole.
int Setup(FxContext* c, RectState* s, bool back) {
  const int32_t longer = std::max(c->width, c->height);
  int32_t step = SpeedToStep(c->speed, longer, 70, 30, 200);
  // A step above a quarter of the longer side is not cut to the limit but becomes 1: with 800
  // pixels, 200 stays and 201 turns into 1. Below 4 pixels the quarter is 0, so the step is 1 as
  // well.
  if (step < 1 || step > longer / 4) step = 1;
  c->speed = step;
  c->frameCount = FxFrameCount(int64_t{longer} - step, step, 0);
  s->d = back ? longer - step : step;
  return 0;
}

}  // namespace

// Works out this frame's rectangle and the size of an earlier one, then draws the difference as
// strips. Nothing is drawn for a seek, because each ring relies on the earlier ones being in place
// already.
int FxRect(FxContext* c, int32_t* done) {
  auto* s = FxState<RectState>(c);
  if (s == nullptr) return ERR_MEM;
  if (c->phase == FXP_SETUP) return Setup(c, s, false);
  if (c->phase != FXP_FRAME) return 0;
  const int64_t W = c->width, H = c->height, L = std::max(W, H), step = c->speed;
  if (c->frame == 0) s->d = step;
  int64_t cw, ch;
  if (s->d >= L) {
    // Stepping back makes the last ring reach one step further in. With L = 400 and step 30 the
    // extents run 30 to 390; at 420 d returns to 390 and the inner size is taken at 360, so the
    // ring overlaps the one before. The full size is set directly, as SizeOf could exceed the
    // area.
    s->d -= step;
    cw = W;
    ch = H;
    *done = 1;
  } else {
    SizeOf(c, s->d, true, &cw, &ch);
  }
  const int which = c->effect - 38;
  // Where the rectangle stands; one centred on an axis takes the odd pixel.
  const bool centreX = which == 0 || which == 1 || which == 5;
  const bool centreY = which == 0 || which == 3 || which == 7;
  const bool east = which >= 2 && which <= 4, south = which >= 4 && which <= 6;
  const int64_t ax = centreX ? (W - cw) / 2 : (east ? W - cw : 0);
  const int64_t ay = centreY ? (H - ch) / 2 : (south ? H - ch : 0);
  // Grown only after ax was taken, so the margins become equal: W = 101 and cw = 20 give ax = 40,
  // then cw = 21 leaves 40 on both sides.
  if (centreX) cw += (W - cw) & 1;
  if (centreY) ch += (H - ch) & 1;
  int64_t pw, ph;
  // When d equals the step the inner extent is 0 and one side of it is 0, so the strips fill the
  // whole first rectangle.
  SizeOf(c, s->d - step, false, &pw, &ph);
  s->d += step;
  // The odd pixel goes to the right and bottom strips. As cw now has the parity of W on a centred
  // axis, ax + lw is exactly the left edge of the earlier rectangle.
  const int64_t gw = cw - pw, lw = gw / 2, rw = lw + (gw & 1);
  const int64_t gh = ch - ph, th = gh / 2, bh = th + (gh & 1);
  auto draw = [&](int64_t x, int64_t y, int64_t w, int64_t h) { FxDraw(c, ax + x, ay + y, w, h); };
  switch (c->effect) {
    case 38:
      draw(0, 0, lw, ch);
      draw(lw, ph + th, cw - lw, bh);
      draw(lw, 0, cw - lw, th);
      draw(pw + lw, th, rw, ph);
      break;
    case 39:
      draw(0, 0, lw, ch);
      draw(lw + pw, 0, rw, ch);
      draw(lw, ph, pw, gh);
      break;
    case 40:
      draw(0, 0, gw, ch);
      draw(cw - pw, ph, pw, gh);
      break;
    case 41:
      draw(0, 0, cw, th);
      draw(0, th + ph, cw, bh);
      draw(0, th, gw, ph);
      break;
    case 42:
      draw(0, 0, gw, ch);
      draw(cw - pw, 0, pw, gh);
      break;
    case 43:
      draw(0, 0, lw, ch);
      draw(lw + pw, 0, rw, ch);
      draw(lw, 0, pw, gh);
      break;
    case 44:
      draw(0, 0, cw, gh);
      draw(pw, ch - ph, gw, ph);
      break;
    case 45:
      draw(0, 0, cw, th);
      draw(0, ph + th, cw, bh);
      draw(pw, th, gw, ph);
      break;
    default:  // 46
      draw(0, ph, cw, gh);
      draw(pw, 0, gw, ph);
      break;
  }
  return 0;
}

// Mirrors FxRect with a shrinking hole: what the hole of the frame before covered and this one
// does not is drawn. The old position comes from px and py, the old size is computed again from d.
int FxRectBack(FxContext* c, int32_t* done) {
  auto* s = FxState<RectState>(c);
  if (s == nullptr) return ERR_MEM;
  if (c->phase == FXP_SETUP) return Setup(c, s, true);
  if (c->phase != FXP_FRAME) return 0;
  const int64_t W = c->width, H = c->height, L = std::max(W, H), step = c->speed;
  if (c->frame == 0) {
    // Before the first frame the hole is the whole area, so its corner is (0, 0) and its extent, d
    // + step, is L.
    s->d = L - step;
    s->px = s->py = 0;
  }
  // An extent below 1 leaves an empty hole, and the strips then cover all that remained of the old
  // one.
  int64_t cw = 0, ch = 0;
  if (s->d < 1)
    *done = 1;
  else
    SizeOf(c, s->d, true, &cw, &ch);
  int64_t hx, hy;
  switch (c->effect) {
    case 88: hx = (W - cw) / 2, hy = (H - ch) / 2; break;
    case 89: hx = (W - cw) / 2, hy = H - ch; break;
    case 90: hx = 0, hy = H - ch; break;
    case 91: hx = 0, hy = (H - ch) / 2; break;
    case 92: hx = 0, hy = ch; break;  // the first row below the hole at (0, 0)
    case 93: hx = (W - cw) / 2, hy = 0; break;
    case 94: hx = W - cw, hy = 0; break;
    case 95: hx = W - cw, hy = (H - ch) / 2; break;
    default: hx = W - cw, hy = H - ch; break;  // 96
  }
  const int64_t px = s->px, py = s->py;
  s->px = hx;
  s->py = hy;
  int64_t pw, ph;
  // Must come before d is lowered, since d + step is the extent the frame before used.
  SizeOf(c, s->d + step, false, &pw, &ph);
  s->d -= step;
  auto draw = [&](int64_t x, int64_t y, int64_t w, int64_t h) { FxDraw(c, x, y, w, h); };
  switch (c->effect) {
    case 88:
      draw(px, py, pw, hy - py + 1);
      draw(px, hy, hx - px + 1, ch);
      // The extra row makes up for the rounding in centring. In 300 rows, a hole going from 100 to
      // 97 rows moves its top from 100 to 101 but its bottom from 200 to 198, so two rows are
      // needed here where hy - py is 1.
      draw(px, hy + ch, pw, hy - py + 1);
      draw(hx + cw, hy, hx - px + 1, ch);
      break;
    case 89:
      draw(px, py, pw, ph - ch);
      draw(px, hy, hx - px + 1, ch);
      draw(hx + cw, hy, hx - px + 1, ch);
      break;
    case 90:
      draw(px, py, pw, hy - py + 1);
      draw(px + cw, hy, pw - cw, ch);
      break;
    case 91:
      draw(px, py, pw, hy - py + 1);
      draw(px + cw, hy, pw - cw, ch);
      draw(px, hy + ch, pw, hy - py + 1);
      break;
    case 92:
      // The hole stays at (0, 0), so this case needs neither px nor py; hy serves as the top of
      // the strip below the hole.
      draw(hx, hy, pw, ph - ch);
      draw(hx + cw, 0, pw - cw, ph);
      break;
    case 93:
      draw(px, py, hx - px + 1, ph);
      draw(hx, py + ch, cw, ph - ch);
      draw(hx + cw, py, hx - px + 1, ph);
      break;
    case 94:
      draw(px, py, hx - px + 1, ph);
      draw(hx, py + ch, cw, ph - ch);
      break;
    case 95:
      draw(px, py, pw, hy - py + 1);
      draw(px, hy, hx - px + 1, ch);
      draw(px, hy + ch, pw, hy - py + 1);
      break;
    default:  // 96
      draw(px, py, pw, ph - ch);
      draw(px, py, pw - cw, ph);
      break;
  }
  return 0;
}

}  // namespace qz
