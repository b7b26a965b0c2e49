// Tile and band effects: PUZZLE places one square tile per frame in a
// random order, DIAGONAL sweeps a staircase of tiles, UPNDOWN uncovers
// eight columns in pairs moving up and down, HSPLIT and VSPLIT open each
// half of the area from its middle line.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/random.h"
#include "transitions/fx_effects.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

// The root of x in a forest of "next free slot" links, with the path to
// it shortened for the next search.
int32_t FreeRoot(int32_t* link, int32_t x) {
  int32_t root = x;
  while (link[root] != root) root = link[root];
  while (link[x] != root) {
    const int32_t next = link[x];
    link[x] = root;
    x = next;
  }
  return root;
}

}  // namespace

// A pick that is taken moves to the nearest free tile below it, else to the
// nearest free tile above it. Two forests find those in near-constant time
// (a walk over the taken tiles would make 1080p's 83,545 tiles take
// seconds): below[t + 1] leads from tile t down to the free tile (slot 0:
// none below), above[t] from tile t up to the free tile (slot count: none).
bool PuzzleOrder(int32_t count, int32_t* order) {
  const size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(int32_t);
  MemPtr<int32_t[]> belowBlock = MemAllocPtr<int32_t[]>(bytes, false);
  MemPtr<int32_t[]> aboveBlock = MemAllocPtr<int32_t[]>(bytes, false);
  if (!belowBlock || !aboveBlock) return false;
  int32_t* below = belowBlock.get();
  int32_t* above = aboveBlock.get();
  for (int32_t i = 0; i <= count; ++i) below[i] = above[i] = i;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t pick = static_cast<int32_t>(RandomUnit() * count);
    int32_t k = FreeRoot(below, pick + 1) - 1;
    if (k < 0) k = FreeRoot(above, pick + 1);
    // A free tile always lies below or above the pick; the bound only
    // keeps a broken table from writing past the end.
    if (k >= count) k = count - 1;
    below[k + 1] = k;
    above[k] = k + 1;
    order[i] = k;
  }
  return true;
}

namespace {

struct PuzzleState {
  int32_t next, count, columns, rows;
  int32_t* order;
};

struct PairState {
  int64_t a, b;
};

}  // namespace

int FxPuzzle(FxContext* c, int32_t* done) {
  auto* s = FxState<PuzzleState>(c);
  if (s == nullptr) return ERR_MEM;
  if (c->phase == FXP_SETUP) {
    int32_t tile = SpeedToStep(c->speed, c->width, 20, 10, 30);
    if (tile <= 4) tile = 5;
    c->speed = tile;
    s->columns = c->width / tile + 1;
    s->rows = c->height / tile + 1;
    const int64_t count = int64_t{s->columns} * s->rows;
    // Tiles of at least 5 pixels over a bitmap's size stay well in range.
    if (count > INT32_MAX / 4) return ERR_MEM;
    s->count = static_cast<int32_t>(count);
    s->order = static_cast<int32_t*>(MemAlloc(static_cast<size_t>(count) * sizeof(int32_t), false));
    if (s->order == nullptr) return ERR_MEM;
    if (!PuzzleOrder(s->count, s->order)) return ERR_MEM;
    c->frameCount = FxFrameCount(count - 1, 1, 0);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  if (c->frame == 0) s->next = 0;
  if (s->next >= s->count - 1) *done = 1;
  const int32_t k = s->order[std::min(s->next, s->count - 1)];
  const int64_t t = c->speed;
  FxDraw(c, (k % s->columns) * t, (k / s->columns) * t, t, t);
  ++s->next;
  return 0;
}

void FxPuzzleFree(FxContext* c, int32_t) {
  auto* s = static_cast<PuzzleState*>(c->priv);
  if (s == nullptr) return;
  MemFree(s->order);
  s->order = nullptr;
}

int FxDiagonal(FxContext* c, int32_t* done) {
  auto* s = FxState<PairState>(c);
  if (s == nullptr) return ERR_MEM;
  if (c->phase == FXP_SETUP) {
    int32_t tile = SpeedToStep(c->speed, c->width, 60, 20, 130);
    if (tile > c->width / 4) tile = 1;
    c->speed = tile;
    s->a = tile;
    c->frameCount = FxFrameCount(int64_t{c->width} + c->height - tile, tile, 0);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  const int64_t t = c->speed, W = c->width, H = c->height;
  if (c->frame == 0) {
    s->a = t;
    s->b = 0;
  }
  if (s->a >= W + H) {
    s->a = W + H;
    *done = 1;
  }
  s->b = std::min(s->b + 1, H / t + 1);
  for (int64_t j = 0; j < s->b; ++j) FxDraw(c, s->a - (j + 1) * t, j * t, t, t);
  s->a += t;
  return 0;
}

int FxSplit(FxContext* c, int32_t* done) {
  auto* s = FxState<PairState>(c);
  if (s == nullptr) return ERR_MEM;
  const bool vertical = c->effect == 109;
  const int64_t Q = vertical ? c->height : c->width;
  if (c->phase == FXP_SETUP) {
    const int32_t step = SpeedToStep(c->speed, std::max(c->width, c->height), 120, 60, 240);
    c->speed = std::clamp(step, 1, 30);
    c->frameCount = FxFrameCount(Q / 4 + c->speed, c->speed, 1);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  const int64_t step = c->speed;
  if (c->frame == 0) {
    s->a = s->b = Q / 4;
  } else {
    s->a -= step;
    s->b += step;
  }
  if (s->a < 1) {
    s->a = 0;
    *done = 1;
  }
  const int64_t b = s->b;
  if (s->b > Q / 2) s->b = Q / 2;
  const int64_t second = Q / 2 + Q % 2;
  auto band = [&](int64_t at) {
    if (vertical)
      FxDraw(c, 0, at, c->width, step);
    else
      FxDraw(c, at, 0, step, c->height);
  };
  band(s->a);
  band(b);
  band(s->a + second);
  band(b + second);
  if (*done) FxDrawAll(c);
  return 0;
}

int FxUpNDown(FxContext* c, int32_t* done) {
  auto* s = FxState<PairState>(c);  // a: the travel, b: the pair drawn last
  if (s == nullptr) return ERR_MEM;
  const int64_t W = c->width, H = c->height;
  if (c->phase == FXP_SETUP) {
    const int32_t step = SpeedToStep(c->speed, std::max(c->width, c->height), 60, 30, 120);
    c->speed = std::clamp(step, 1, 30);
    c->frameCount = FxFrameCount(4 * H, c->speed, 0);
    return 0;
  }
  if (c->phase != FXP_FRAME) return 0;
  const int64_t step = c->speed, cw = W / 8 + 1;
  if (c->frame == 0) s->a = s->b = 0;
  // The columns moving down and up in each quarter of the travel.
  static constexpr int kDown[4] = {0, 3, 4, 7}, kUp[4] = {1, 2, 5, 6};
  auto band = [&](int column, int64_t row) { FxDraw(c, column * cw, row, cw, step + 2); };
  const int64_t H1 = std::max<int64_t>(H, 1);
  // A step larger than the area jumps past the last quarter: it ends there too.
  const int64_t q = std::min<int64_t>(s->a / H1, 4), m = s->a % H1;
  const int64_t u = std::max<int64_t>(1, H - m - step) - 1;
  if (q == 0) {
    band(0, m);
    band(1, u);
  } else if (q < 4 && q == s->b) {
    band(kDown[q], m);
    band(kUp[q], u);
  } else {
    band(0, m);
    band(1, 0);
    if (q == 4) {
      FxDrawAll(c);
      *done = 1;
      band(0, m);
      band(1, u);
    } else {
      s->b = q;
      band(kDown[q], 0);
      band(kUp[q], H - step - 1);
      band(kDown[q], m);
      band(kUp[q], u);
    }
  }
  s->a += step;
  return 0;
}

}  // namespace qz
