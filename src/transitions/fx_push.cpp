// Effects that move whole pictures about: the push (78-81) slides the new
// image in while it pushes the old one out; the gates split the old image
// at its middle line and open it (74 rows, 76 columns) or close the new
// image's halves over it (75, 77); the slide (101-104) moves the old image
// out over a fill colour and the new one in from the same side; the card
// (111, 112) turns the area over about a horizontal line; the strange push
// (99 rows, 100 columns) pushes the new image in from both sides at once,
// its odd rows from one side and its even rows from the other. Each frame puts
// the pictures where that frame has them; phase 2 draws any frame's state
// at once.
#include <algorithm>
#include <cstdint>

#include "base/error_codes.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

// Lines [from, from + n) of a picture at line `at`: rows (rows = true) or
// columns.
void PutLines(FxContext* c, const FxImage& image, bool rows, int64_t from, int64_t n, int64_t at) {
  if (n < 1) return;
  if (rows)
    FxPut(c, image, 0, from, c->width, n, 0, at);
  else
    FxPut(c, image, from, 0, n, c->height, at, 0);
}

void PutWhole(FxContext* c, const FxImage& image, int64_t x, int64_t y) {
  FxPut(c, image, 0, 0, c->width, c->height, x, y);
}

struct TravelState {
  int64_t d;       // how far the movement has come
  int64_t px, py;  // the slide: where the moving picture stood the frame before
};

// The travel of the frame about to be drawn: kept in phase 1, s * n in a
// seek to frame n.
bool Travel(FxContext* c, TravelState* st) {
  if (c->phase == FXP_SEEK) st->d = int64_t{c->speed} * c->frame;
  return c->phase == FXP_SEEK || c->phase == FXP_FRAME;
}

}  // namespace

int FxPush(FxContext* c, int32_t* done) {
  auto* st = FxState<TravelState>(c);
  if (st == nullptr) return ERR_MEM;
  const bool across = c->effect == 78 || c->effect == 79;
  const int64_t D = across ? c->width : c->height;
  if (c->phase == FXP_SETUP) {
    const int32_t s = SpeedToStep(c->speed, static_cast<int32_t>(D), 40, 10, 100);
    c->speed = s;
    st->d = s;
    c->frameCount = FxFrameCount(D - s, s, 0);
    return 0;
  }
  if (!Travel(c, st)) return 0;
  int64_t& d = st->d;
  if (d >= D) {
    d = D;
    *done = 1;
  }
  const int64_t W = c->width, H = c->height;
  switch (c->effect) {
    case 78:
      PutWhole(c, FxNewImage(c), d - W, 0);
      PutWhole(c, FxOldImage(c), d, 0);
      break;
    case 79:
      PutWhole(c, FxNewImage(c), W - d, 0);
      PutWhole(c, FxOldImage(c), -d, 0);
      break;
    case 80:
      PutWhole(c, FxNewImage(c), 0, d - H);
      PutWhole(c, FxOldImage(c), 0, d);
      break;
    default:  // 81
      PutWhole(c, FxNewImage(c), 0, H - d);
      PutWhole(c, FxOldImage(c), 0, -d);
      break;
  }
  d += c->speed;
  return 0;
}

namespace {

struct GateState {
  int64_t t, b;  // opening: the gap's edges; closing: a (lower half's top) in t, b
};

}  // namespace

// The old image's halves move apart, the gap between them showing the new
// image in place.
int FxOpenGate(FxContext* c, int32_t* done) {
  auto* st = FxState<GateState>(c);
  if (st == nullptr) return ERR_MEM;
  const bool rows = c->effect == 74;
  const int64_t L = rows ? c->height : c->width;
  const int64_t centre = L / 2 + (L & 1), half = L / 2;
  if (c->phase == FXP_SETUP) {
    const int32_t s = SpeedToStep(c->speed, static_cast<int32_t>(L), 80, 30, 200);
    c->speed = s;
    st->t = centre - s;
    st->b = L - centre + s;
    c->frameCount = FxFrameCount(centre - s, s, 0);
    return 0;
  }
  const int64_t s = c->speed;
  bool wholeGap = false;
  if (c->phase == FXP_SEEK) {
    const int64_t n = c->frame;
    st->t = centre - s * std::max<int64_t>(n, 1);
    st->b = L - centre + s * std::max<int64_t>(n, 1);
    // Frame 0 is the old image as it stood.
    if (n == 0) return 0;
    wholeGap = true;
  } else if (c->phase != FXP_FRAME) {
    return 0;
  }
  int64_t &t = st->t, &b = st->b;
  if (!(b < L && t >= 1)) {
    b = L;
    t = 0;
    *done = 1;
  }
  const FxImage fresh = FxNewImage(c), old = FxOldImage(c);
  if (wholeGap) {
    PutLines(c, fresh, rows, t, b - t + 1, t);
  } else {
    PutLines(c, fresh, rows, t, s, t);
    PutLines(c, fresh, rows, b - s, s, b - s);
  }
  PutLines(c, old, rows, 0, half, t - half);
  PutLines(c, old, rows, half, L - half, b);
  t -= s;
  b += s;
  return 0;
}

// The new image's halves close over the old image from both edges.
int FxCloseGate(FxContext* c, int32_t* done) {
  auto* st = FxState<GateState>(c);
  if (st == nullptr) return ERR_MEM;
  const bool rows = c->effect == 75;
  const int64_t L = rows ? c->height : c->width;
  const int64_t half = L / 2;
  int64_t &a = st->t, &b = st->b;
  if (c->phase == FXP_SETUP) {
    const int32_t s = SpeedToStep(c->speed, static_cast<int32_t>(L), 80, 30, 200);
    c->speed = s;
    a = L - s;
    b = s;
    c->frameCount = FxFrameCount(half - s, s, 0);
    // In a layer's own image the halves close over the old image.
    if (c->realtime) PutWhole(c, FxOldImage(c), 0, 0);
    return 0;
  }
  const int64_t s = c->speed;
  if (c->phase == FXP_SEEK) {
    PutWhole(c, FxOldImage(c), 0, 0);
    a = L - s * c->frame;
    b = s * c->frame;
    if (c->frame == 0) {
      a = L - s;
      b = s;
      return 0;
    }
  } else if (c->phase != FXP_FRAME) {
    return 0;
  }
  if (!(L - half < a && half > b)) {
    a = L - half;
    b = half;
  }
  if (a != L - half || b != half) {
    PutLines(c, FxNewImage(c), rows, 0, half, b - half);
    PutLines(c, FxNewImage(c), rows, half, L - half, a);
  } else {
    *done = 1;
    PutWhole(c, FxNewImage(c), 0, 0);
  }
  b += s;
  a -= s;
  return 0;
}

// The old image slides out over the fill colour, then the new image slides
// in from the same side.
int FxSlide(FxContext* c, int32_t* done) {
  auto* st = FxState<TravelState>(c);
  if (st == nullptr) return ERR_MEM;
  const bool across = c->effect == 101 || c->effect == 102;
  const int64_t W = c->width, H = c->height, D = across ? W : H;
  if (c->phase == FXP_SETUP) {
    if (c->parameter == kFxRandomParameter) c->parameter = 0;
    const int32_t s = std::clamp(SpeedToStep(c->speed, static_cast<int32_t>(D), 60, 30, 120), 1, 30);
    c->speed = s;
    st->d = s;
    c->frameCount = FxFrameCount(2 * D - s, s, 0);
    return 0;
  }
  const auto fill = static_cast<uint32_t>(c->parameter);
  const int64_t s = c->speed;
  const bool seek = c->phase == FXP_SEEK;
  if (seek && c->frame == 0) {
    st->d = s;
    st->px = st->py = 0;
    return 0;
  }
  if (!Travel(c, st)) return 0;
  int64_t& d = st->d;
  if (seek) FxFill(c, fill, 0, 0, W, H);
  if (d >= 2 * D) {
    d = 2 * D;
    *done = 1;
  }
  const bool firstHalf = d <= D;
  int64_t x = 0, y = 0;
  switch (c->effect) {
    case 101: x = firstHalf ? d : 2 * W - d; break;
    case 102: x = firstHalf ? -d : d - 2 * W; break;
    case 103: y = firstHalf ? d : 2 * H - d; break;
    default: y = firstHalf ? -d : d - 2 * H; break;  // 104
  }
  if (*done) {
    PutWhole(c, FxNewImage(c), 0, 0);
  } else if (firstHalf) {
    if (!seek) {
      switch (c->effect) {
        case 101: FxFill(c, fill, st->px, st->py, s, H); break;
        case 102: FxFill(c, fill, W - d, 0, s, H); break;
        case 103: FxFill(c, fill, st->px, st->py, W, s); break;
        default: FxFill(c, fill, 0, H - d, W, s); break;
      }
    }
    if (d < D) PutWhole(c, FxOldImage(c), x, y);
  } else {
    // The first frame of the second half also clears what a last step
    // short of the edge left of the old image.
    if (!seek && d - s <= D) FxFill(c, fill, 0, 0, W, H);
    PutWhole(c, FxNewImage(c), x, y);
  }
  st->px = x;
  st->py = y;
  d += s;
  return 0;
}

// The area turns over like a card: the boundary runs down (CARDTOP) or up
// (CARDBOTTOM), the pictures changing their windows at half time.
int FxCard(FxContext* c, int32_t* done) {
  auto* st = FxState<TravelState>(c);
  if (st == nullptr) return ERR_MEM;
  const int64_t W = c->width, H = c->height;
  if (c->phase == FXP_SETUP) {
    const int32_t s =
        std::clamp(SpeedToStep(c->speed, static_cast<int32_t>(std::max(W, H)), 60, 30, 120), 1, 30);
    c->speed = s;
    st->d = s;
    c->frameCount = FxFrameCount(H - s, s, 0);
    return 0;
  }
  if (!Travel(c, st)) return 0;
  int64_t& d = st->d;
  if (d >= H) {
    d = H;
    *done = 1;
  }
  // The first half lasts while its window of new rows [e, 2e) fits: on an
  // odd height up to the middle's top row, where the second half's window
  // would start above the picture and leave a row of the frame before.
  const bool firstHalf = 2 * d < H;
  const int64_t e = firstHalf ? d : H - d;
  const FxImage fresh = FxNewImage(c), old = FxOldImage(c);
  if (c->effect == 111) {
    if (firstHalf) {
      PutLines(c, fresh, true, e, e, 0);
      PutLines(c, old, true, 0, H - e, e);
    } else {
      PutLines(c, fresh, true, e, H - e, 0);
      PutLines(c, old, true, H - 2 * e, e, H - e);
    }
  } else if (firstHalf) {
    PutLines(c, old, true, e, H - e, 0);
    PutLines(c, fresh, true, H - 2 * e, e, H - e);
  } else {
    PutLines(c, old, true, e, e, 0);
    PutLines(c, fresh, true, 0, H - e, e);
  }
  d += c->speed;
  return 0;
}

// The odd rows of the new image come in from the left (99) or the top
// (100), the even ones from the right or the bottom; s is the extent
// pushed in. Every row shows at most one piece, so each frame draws its
// rows whole; reversed (in a layer's image) the rows leave the same way.
int FxStrangePush(FxContext* c, int32_t* done) {
  auto* st = FxState<TravelState>(c);
  if (st == nullptr) return ERR_MEM;
  const bool across = c->effect == 99;
  const int64_t W = c->width, H = c->height, R = across ? W : H;
  const bool reverse = c->realtime && c->reverse != 0;
  if (c->phase == FXP_SETUP) {
    int32_t step = SpeedToStep(c->speed, static_cast<int32_t>(R), 60, 30, 120);
    // Even, so that every row keeps its side from frame to frame.
    if (step <= 0) step = 2;
    if (step % 2 != 0) step = step == INT32_MAX ? step - 1 : step + 1;
    c->speed = step;
    st->d = reverse ? R - step : step;
    c->frameCount = FxFrameCount(R - step, step, 0);
    return 0;
  }
  const int64_t step = c->speed;
  if (c->phase == FXP_SEEK)
    st->d = reverse ? R - step * c->frame : step * c->frame;
  else if (c->phase != FXP_FRAME)
    return 0;
  int64_t& s = st->d;
  if (!reverse && s >= R) {
    s = R;
    *done = 1;
  } else if (reverse && s < 1) {
    s = 0;
    *done = 1;
  }
  // In a layer's image what the pieces no longer cover goes.
  if (c->realtime) FxErase(c, 0, 0, W, H);
  const FxImage fresh = FxNewImage(c);
  if (across) {
    for (int64_t y = 0; y < H; ++y) {
      if (y % 2 != 0)
        FxDrawPart(c, fresh, W - s, y, s, 1, 0, y);
      else
        FxDrawPart(c, fresh, 0, y, s, 1, W - s, y);
    }
  } else {
    // Destination row y shows source row y + H - s from the top piece when
    // that is odd, or source row y - (H - s) from the bottom piece when
    // that is even (both have the same parity).
    for (int64_t y = 0; y < H; ++y) {
      const int64_t top = y + H - s, bottom = y - (H - s);
      if (top < H && top % 2 != 0)
        FxDrawPart(c, fresh, 0, top, W, 1, 0, y);
      else if (bottom >= 0 && bottom % 2 == 0)
        FxDrawPart(c, fresh, 0, bottom, W, 1, 0, y);
    }
  }
  s += reverse ? -step : step;
  return 0;
}

}  // namespace qz
