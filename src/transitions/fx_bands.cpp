// Effects that uncover the new image in bands laid where they finally
// stay: stripes, blinds, curtains, bars, quarters, interlaced lines and
// reveals. Steps, sizes and divisors are kept at 1 or more, so a rectangle
// one pixel wide still ends.
#include <algorithm>
#include <cstdint>

#include "base/error_codes.h"
#include "base/random.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

// The two axes of an effect that exists for rows and for columns: `along`
// is the extent its bands sweep over, `across` the other one. Draw takes
// (position along, position across, length along, length across).
struct Axis {
  FxContext* c;
  bool columns;  // the bands are columns: the sweep runs down the y axis
  int32_t along() const { return columns ? c->height : c->width; }
  int32_t across() const { return columns ? c->width : c->height; }
  // Swaps the pairs for columns, since FxDraw takes x, y, width, height. Draw(10, 0, 5, 8) then
  // becomes x 0, y 10, width 8, height 5.
  void Draw(int64_t a, int64_t b, int64_t la, int64_t lb) const {
    if (columns)
      FxDraw(c, b, a, lb, la);
    else
      FxDraw(c, a, b, la, lb);
  }
};

// ---- stripes -----------------------------------------------------------------------

struct StripeState {
  int32_t size;    // stripe height (rows) or width (columns)
  int64_t offset;  // the sweep's offset
};

// The setup phase turns c->speed from the requested speed into the step in pixels, and the frame
// phase reads it back as such. The other effects here do the same where they have a speed.
int Stripes(FxContext* c, int32_t* done, bool columns) {
  const Axis ax{c, columns};
  auto* s = FxState<StripeState>(c);
  if (s == nullptr) return ERR_MEM;
  // Effect numbers for stripes start at 0 for rows and at 7 for columns. The first of each takes
  // its size from the parameter; the others use powers of two, so number 3 gives 8 and number 9
  // gives 4.
  const int32_t first = columns ? 7 : 0;
  const int32_t extent = ax.along();
  if (c->phase == FXP_SETUP) {
    int64_t size;
    if (c->effect == first) {
      if (c->parameter == kFxRandomParameter) {
        const int a = RandomInt(), b = RandomInt();
        // With an extent of 640 and b % 8 equal to 6, the divisor is 80 and the size falls below
        // 80. For a tiny extent the division can give 0, which must not reach the modulo.
        const int32_t divisor = extent / (b % 8 + 2);
        size = divisor > 0 ? a % divisor : 0;
      } else {
        size = c->parameter;
      }
    } else {
      size = int64_t{1} << (c->effect - first);
    }
    // A size of 0 would keep the drawing loop below from ever advancing.
    s->size = static_cast<int32_t>(std::max<int64_t>(size, 1));
    int32_t step = SpeedToStep(c->speed, extent, 70, 30, 200);
    if (extent <= step) step = extent - 1;
    c->speed = std::max(step, 1);
    c->frameCount = FxFrameCount(int64_t{extent} - c->speed, c->speed, 0);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  const int64_t step = c->speed, n = s->size;
  if (c->frame == 0) s->offset = 0;
  // The last strip is pulled back to end exactly at the edge: extent 100 and step 30 give offsets
  // 0, 30, 60, 70. The frame that sets *done is still drawn.
  if (extent - step <= s->offset) {
    s->offset = std::max<int64_t>(extent - step, 0);
    *done = 1;
  }
  const int64_t o = s->offset;
  // Stripes alternate in direction: one sweeps from the near edge, its neighbour from the far
  // edge.
  for (int64_t r = 0; r < ax.across(); r += 2 * n) {
    ax.Draw(o, r, step, n);
    ax.Draw(extent - o - step, r + n, step, n);
  }
  s->offset += step;
  return 0;
}

// ---- blinds ------------------------------------------------------------------------

struct BlindState {
  int32_t size, count;
  int64_t extent;
};

int Blinds(FxContext* c, int32_t* done, bool columns) {
  // Blinds of rows open down (a sweep along y), so the axis is the other way round.
  const Axis ax{c, !columns};
  auto* s = FxState<BlindState>(c);
  if (s == nullptr) return ERR_MEM;
  if (c->phase == FXP_SETUP) {
    // Sizes double from 8 with each effect number, counting from 14 for rows and from 19 for
    // columns: 15 gives 16.
    s->size = 8 << (c->effect - (columns ? 19 : 14));
    // Counts whole blinds only. The drawing loop runs up to and including this count, so a partial
    // blind at the end is opened too: extent 100 and size 16 give 6, and the seventh starts at 96.
    s->count = ax.along() / s->size;
    int32_t step = SpeedToStep(c->speed, s->size, 8, 3, 20);
    c->speed = std::min(step, s->size / 2);
    c->frameCount = FxFrameCount(int64_t{s->size} - c->speed, c->speed, 0);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  const int64_t step = c->speed, size = s->size;
  // This is the far edge of the strip drawn in each blind. Size 8 with step 3 gives 3, 6, 8, so
  // the strips cover 0 to 2, 3 to 5 and 5 to 7.
  if (c->frame == 0) s->extent = step;
  if (size <= s->extent) {
    s->extent = size;
    *done = 1;
  }
  for (int64_t i = 0; i <= s->count; ++i) ax.Draw(i * size + s->extent - step, 0, step, ax.across());
  s->extent += step;
  return 0;
}

// ---- curtains ------------------------------------------------------------------------

struct CurtainState {
  // Here a is the edge nearer the start and b the one nearer the end. Opening moves them apart
  // from the middle, closing brings them together from the borders.
  int64_t a, b;
};

// `columns`: the edges are vertical lines moving along x.
int Curtain(FxContext* c, int32_t* done, bool columns, bool open) {
  const Axis ax{c, !columns};
  auto* s = FxState<CurtainState>(c);
  if (s == nullptr) return ERR_MEM;
  const int64_t extent = ax.along();
  if (c->phase == FXP_SETUP) {
    int32_t step = SpeedToStep(c->speed, ax.along(), 140, 60, 320);
    if (open) {
      // Opening limits the step to a quarter of the extent, while closing falls back to 1 once the
      // step exceeds half.
      step = std::max(std::min(step, ax.along() / 4), 1);
      c->frameCount = FxFrameCount((extent - 1 - step) - (extent / 2 - 1), step + 1, 0);
    } else {
      if (step > ax.along() / 2) step = 1;
      c->frameCount = FxFrameCount(extent / 2, step + 1, 0);
    }
    c->speed = step;
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  const int64_t step = c->speed;
  if (open) {
    if (c->frame == 0) {
      s->a = extent / 2;
      s->b = extent / 2 - 1;
    }
    if (extent - 1 - step <= s->b) {
      s->b = extent - 1 - step;
      *done = 1;
    }
    if (s->a - step < 0) s->a = step;
    ax.Draw(s->b, 0, step + 1, ax.across());
    ax.Draw(s->a - step, 0, step + 1, ax.across());
    s->a -= step + 1;
    s->b += step + 1;
  } else {
    if (c->frame == 0) {
      s->a = 0;
      s->b = extent - 1;
    }
    // Closing ends when a reaches the middle. With extent 100 and step 9 the last strips are 50 to
    // 59 and 40 to 49, each past the centre, so no gap remains.
    if (extent / 2 <= s->a) {
      s->a = extent / 2;
      *done = 1;
    }
    ax.Draw(s->a, 0, step + 1, ax.across());
    ax.Draw(s->b - step, 0, step + 1, ax.across());
    s->a += step + 1;
    s->b -= step + 1;
  }
  return 0;
}

// ---- interlaced lines ------------------------------------------------------------------

struct LineState {
  // Lines uses only a, as a counter. FxVLines2 and FxHLines2 use both: b climbs over the even
  // lines while a descends over the odd ones.
  int64_t a, b;
};

// HLINES and VLINES: even lines down, then odd lines back up.
int Lines(FxContext* c, int32_t* done, bool columns) {
  // A line of rows runs across x; the lines step along y.
  const Axis ax{c, !columns};
  auto* s = FxState<LineState>(c);
  if (s == nullptr) return ERR_MEM;
  const int64_t extent = ax.along();
  if (c->phase == FXP_SETUP) {
    c->frameCount = FxFrameCount(2 * extent, 2, 0);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  if (c->frame == 0) s->a = 0;
  if (s->a >= 2 * extent) *done = 1;
  int64_t line = s->a;
  if (line >= extent) {
    int64_t t = 2 * extent - line;
    if (t % 2 == 0) ++t;
    t = std::max<int64_t>(t, 0);
    line = t < extent ? t : extent - 1;
  }
  ax.Draw(line, 0, 1, ax.across());
  s->a += 2;
  return 0;
}

// ---- reveals -----------------------------------------------------------------------------

struct RevealState {
  // The meaning depends on the effect: a line in Reveal, a progress value from 0 to 23 in FxBars
  // and a row offset within a quarter in FxQuarters.
  int64_t cursor;
};

// A strip of step + 1 lines moving from one edge to the other; `backward`
// starts at the far edge.
int Reveal(FxContext* c, int32_t* done, bool columns, bool backward) {
  auto* s = FxState<RevealState>(c);
  if (s == nullptr) return ERR_MEM;
  const int64_t extent = columns ? c->width : c->height;
  auto draw = [&](int64_t at, int64_t length) {
    if (columns)
      FxDraw(c, at, 0, length, c->height);
    else
      FxDraw(c, 0, at, c->width, length);
  };
  if (c->phase == FXP_SETUP) {
    int32_t step = SpeedToStep(c->speed, static_cast<int32_t>(extent), 70, 30, 200);
    // A step past half the extent falls back to 1 across and to half down.
    if (step > extent / 2) step = columns ? 1 : static_cast<int32_t>(extent / 2);
    c->speed = std::max(step, 1);
    c->frameCount = FxFrameCount(extent - 1 - c->speed, c->speed + 1, 0);
    s->cursor = backward ? extent - 1 : 0;
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  const int64_t step = c->speed;
  // Set again on frame 0, so a run started over from there does not continue at an old position.
  if (c->frame == 0) s->cursor = backward ? extent - 1 : 0;
  if (!backward) {
    if (s->cursor >= extent - 1 - step) {
      s->cursor = std::max<int64_t>(extent - 1 - step, 0);
      *done = 1;
    }
    draw(s->cursor, step + 1);
    s->cursor += step + 1;
  } else {
    if (s->cursor <= step) {
      s->cursor = step;
      *done = 1;
    }
    draw(s->cursor - step, step + 1);
    s->cursor -= step + 1;
  }
  return 0;
}

}  // namespace

// These wrappers give the shared bodies one common signature. For stripes and blinds the flag also
// selects the base of the effect numbers, so each wrapper fits only its own range.
int FxHStripes(FxContext* c, int32_t* done) { return Stripes(c, done, false); }
int FxVStripes(FxContext* c, int32_t* done) { return Stripes(c, done, true); }
int FxHBlinds(FxContext* c, int32_t* done) { return Blinds(c, done, false); }
int FxVBlinds(FxContext* c, int32_t* done) { return Blinds(c, done, true); }
int FxVOpenCurtain(FxContext* c, int32_t* done) { return Curtain(c, done, true, true); }
int FxVCloseCurtain(FxContext* c, int32_t* done) { return Curtain(c, done, true, false); }
int FxHOpenCurtain(FxContext* c, int32_t* done) { return Curtain(c, done, false, true); }
int FxHCloseCurtain(FxContext* c, int32_t* done) { return Curtain(c, done, false, false); }
int FxHLines(FxContext* c, int32_t* done) { return Lines(c, done, false); }
int FxVLines(FxContext* c, int32_t* done) { return Lines(c, done, true); }
int FxRevealLeft(FxContext* c, int32_t* done) { return Reveal(c, done, true, false); }
int FxRevealRight(FxContext* c, int32_t* done) { return Reveal(c, done, true, true); }
int FxRevealTop(FxContext* c, int32_t* done) { return Reveal(c, done, false, false); }
int FxRevealBottom(FxContext* c, int32_t* done) { return Reveal(c, done, false, true); }

int FxBars(FxContext* c, int32_t* done) {
  auto* s = FxState<RevealState>(c);  // one progress value
  if (s == nullptr) return ERR_MEM;
  if (c->phase == FXP_SETUP) {
    // The limit of 8 means progress advances by at most 9 of its 23 units per frame.
    c->speed = std::min(SpeedToStep(c->speed, 16, 16, 8, 40), 8);
    c->frameCount = FxFrameCount(23, c->speed + 1, 0);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  const int64_t W = c->width, H = c->height;
  if (c->frame == 0) s->cursor = 0;
  if (s->cursor > 22) {
    s->cursor = 23;
    *done = 1;
  }
  const int64_t k = s->cursor;
  // On a grid of 16 pixels, columns first grow to at most 9 wide, then rows take over at 2 high.
  // At the final value 23 the rows are 23 - 7 = 16 high and cover the grid, whatever the columns
  // left open.
  if (k < 9) {
    for (int64_t x = 0; x < W / 16 * 16; x += 16) FxDraw(c, x, 0, k + 1, H);
    // The part beyond the last full 16 is uncovered whole: a width of 100 leaves the 4 columns
    // from 96 on.
    if (W % 16 > 0) FxDraw(c, W / 16 * 16, 0, W % 16, H);
  } else {
    for (int64_t y = 0; y < H / 16 * 16; y += 16) FxDraw(c, 0, y, W, k - 7);
    if (H % 16 > 0) FxDraw(c, 0, H / 16 * 16, W, H % 16);
  }
  s->cursor += c->speed + 1;
  return 0;
}

int FxQuarters(FxContext* c, int32_t* done) {
  auto* s = FxState<RevealState>(c);
  if (s == nullptr) return ERR_MEM;
  const int64_t W = c->width, H = c->height, halfW = W / 2, halfH = H / 2;
  if (c->phase == FXP_SETUP) {
    const int32_t step = SpeedToStep(c->speed, c->width, 70, 30, 200);
    c->speed = std::max(std::min(step, c->height / 4), 1);
    c->frameCount = FxFrameCount((H - 1 - halfH) - c->speed, c->speed + 1, 0);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  const int64_t step = c->speed;
  if (c->frame == 0) s->cursor = 0;
  // The last offset at which a strip still ends on the bottom row. With height 100 and step 9 it
  // is 40, which gives rows 40 to 49 and 90 to 99 on the left.
  const int64_t last = H - 1 - halfH - step;
  if (last <= s->cursor) {
    s->cursor = last;
    *done = 1;
  }
  const int64_t p = s->cursor;
  FxDraw(c, 0, p, halfW, step + 1);
  FxDraw(c, 0, halfH + p, halfW, step + 1);
  // The right quarters, and the odd last column with them.
  const int64_t rightWidth = halfW + W % 2;
  // The right quarters run upward while the left ones run down. At the last offset in that example
  // the strips are rows 0 to 9 and 50 to 59.
  FxDraw(c, halfW, H - halfH - p - step - 1, rightWidth, step + 1);
  FxDraw(c, halfW, H - 1 - p - step, rightWidth, step + 1);
  s->cursor += step + 1;
  return 0;
}

int FxVLines2(FxContext* c, int32_t* done) {
  auto* s = FxState<LineState>(c);
  if (s == nullptr) return ERR_MEM;
  const int64_t W = c->width;
  if (c->phase == FXP_SETUP) {
    c->frameCount = FxFrameCount(W, 2, 0);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  if (c->frame == 0) {
    // Either branch gives the highest odd column: 5 for a width of 6 and 3 for a width of 5.
    // Together with the even columns from b, every column gets drawn.
    s->a = W % 2 ? W - 2 : W - 1;
    s->b = 0;
  }
  if (W <= s->b) *done = 1;
  // The clamp is applied to copies and the stored counters run on. On the closing frame they may
  // lie outside the image.
  const int64_t a = std::max<int64_t>(s->a, 0), b = std::min(s->b, W - 1);
  FxDraw(c, b, 0, 1, c->height);
  FxDraw(c, a, 0, 1, c->height);
  s->b += 2;
  s->a -= 2;
  return 0;
}

int FxHLines2(FxContext* c, int32_t* done) {
  auto* s = FxState<LineState>(c);
  if (s == nullptr) return ERR_MEM;
  const int64_t H = c->height;
  if (c->phase == FXP_SETUP) {
    c->frameCount = FxFrameCount(H, 2, 0);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  if (c->frame == 0) {
    // The same pairing as in FxVLines2, turned to rows: a takes the odd ones from the bottom up
    // and b the even ones from the top down.
    s->a = H % 2 ? H - 2 : H - 1;
    s->b = 0;
  }
  if (s->b >= H) {
    *done = 1;
    // Here the stored values themselves are clamped, so the closing frame draws rows inside the
    // image.
    s->b = H - 1;
  }
  if (s->a < 0) s->a = 0;
  FxDraw(c, 0, s->b, c->width, 1);
  FxDraw(c, 0, s->a, c->width, 1);
  s->b += 2;
  s->a -= 2;
  return 0;
}

}  // namespace qz
