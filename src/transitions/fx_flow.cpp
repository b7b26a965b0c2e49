// Flow effects: the new image pours in from one edge, the lines it reached
// in place and the line at its front stretched out to the far edge (70
// HFLOWTOP, 71 HFLOWBOTTOM rows; 72 VFLOWLEFT, 73 VFLOWRIGHT columns).
// Reversed (always in a layer's own image) the front runs back and the
// layer disappears in the last frame.
#include <algorithm>
#include <cstdint>

#include "base/error_codes.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

struct FlowState {
  int64_t p;  // the cursor: the line the front has reached
};

// The geometry of one flow: lines are rows or columns, and the front moves
// towards the far end (top, left) or back towards 0 (bottom, right).
struct Flow {
  FxContext* c;
  bool rows;
  bool fromStart;
  int64_t D;  // lines

  // Lines [from, from + n) of a picture put at line `at`.
  void Lines(const FxImage& image, int64_t from, int64_t n, int64_t at) const {
    if (n < 1) return;
    if (rows)
      FxPut(c, image, 0, from, c->width, n, 0, at);
    else
      FxPut(c, image, from, 0, n, c->height, at, 0);
  }
  // Line `line` of the new image repeated over [from, to).
  void Stretch(int64_t line, int64_t from, int64_t to) const {
    if (line < 0 || line >= D) return;
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min(to, D); ++i) Lines(FxNewImage(c), line, 1, i);
  }
  // Direct drawing of a transparent picture: the lines [from, to) show the
  // old image again before the new one is drawn over them.
  void OldUnder(int64_t from, int64_t to) const {
    if (c->realtime || (c->newMask == nullptr && c->newAlpha == nullptr)) return;
    from = std::max<int64_t>(from, 0);
    Lines(FxOldImage(c), from, std::min(to, D) - from, from);
  }
  // The state with the new image in place over [0, q) (fromStart) or
  // [q, D), and the line beside it stretched over the rest.
  void State(int64_t q) const {
    q = std::clamp<int64_t>(q, 0, D);
    OldUnder(0, D);
    if (fromStart) {
      Lines(FxNewImage(c), 0, q, 0);
      Stretch(q - 1, q, D);
    } else {
      Lines(FxNewImage(c), q, D - q, q);
      Stretch(q - 1, 0, q);
    }
  }
};

int FlowRoutine(FxContext* c, int32_t* done, bool rows, bool fromStart) {
  auto* st = FxState<FlowState>(c);
  if (st == nullptr) return ERR_MEM;
  const Flow f{c, rows, fromStart, rows ? c->height : c->width};
  const int64_t D = f.D;
  const bool reverse = c->reverse != 0;
  // Whether the cursor grows: forwards from the start edge, reversed back
  // from the far one.
  const bool increasing = fromStart != reverse;
  auto startCursor = [&](int64_t s) { return increasing ? s : D - s; };
  if (c->phase == FXP_SETUP) {
    const int32_t s = std::clamp(
        rows ? SpeedToStep(c->speed, c->height, 50, 20, 120) : SpeedToStep(c->speed, c->width, 30, 10, 80), 1,
        30);
    c->speed = s;
    st->p = startCursor(s);
    c->frameCount = FxFrameCount(reverse ? D - 2 * int64_t{s} : D - s, s, 0);
    return 0;
  }
  const int64_t s = c->speed;
  if (c->phase == FXP_SEEK) {
    const int64_t n = c->frame;
    if (n == 0) {
      st->p = startCursor(s);
      return 0;
    }
    if (n >= c->frameCount) {
      // The last frame: the whole picture shown, or the layer gone.
      if (reverse)
        FxErase(c, 0, 0, c->width, c->height);
      else
        f.State(fromStart ? D : 0);
      return 0;
    }
    const int64_t e = s * n;
    // The edge of the lines in place after n frames.
    const int64_t q = increasing ? e : D - e;
    f.State(q);
    st->p = q + (increasing ? s : -s);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  int64_t& p = st->p;
  if (reverse) {
    // The front runs back; at the start edge the layer goes.
    const bool last = fromStart ? p <= s : p >= D - s;
    if (last) {
      *done = 1;
      FxErase(c, 0, 0, c->width, c->height);
      p = fromStart ? 0 : D;
      return 0;
    }
  } else if (fromStart ? p >= D : p < 1) {
    p = fromStart ? D : 0;
    *done = 1;
  }
  if (fromStart) {
    f.OldUnder(p - s, D);
    f.Lines(FxNewImage(c), p - s, s, p - s);
    f.Stretch(p - 1, p, D);
  } else {
    f.OldUnder(0, p + s);
    f.Lines(FxNewImage(c), p, s, p);
    f.Stretch(p - 1, 0, p);
  }
  p += increasing ? s : -s;
  return 0;
}

}  // namespace

int FxHFlowTop(FxContext* c, int32_t* done) { return FlowRoutine(c, done, true, true); }
int FxHFlowBottom(FxContext* c, int32_t* done) { return FlowRoutine(c, done, true, false); }
int FxVFlowLeft(FxContext* c, int32_t* done) { return FlowRoutine(c, done, false, true); }
int FxVFlowRight(FxContext* c, int32_t* done) { return FlowRoutine(c, done, false, false); }

}  // namespace qz
