/*
 * Answers whether two objects touch, first by their rectangles and then pixel by pixel. The
 * Collision command turns each brush, sprite, layer or box into a CollisionSide in shared picture
 * coordinates; only two plain boxes skip this and are compared directly. MaskCollision then locks
 * the planes that limit each side's solid area, such as alpha, mask and clip mask, and searches
 * the common area for a pixel set in all of them. A side without planes is solid over its whole
 * rectangle.
 */
#include "graphics/core/collision.h"

#include <algorithm>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/layers/layer.h"
#include "graphics/sprite.h"
#include "raster/bitmap.h"
#include "raster/clip_region.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"

namespace qz {

namespace {

// A plane of one side locked for reading, addressed in picture coordinates.
struct Plane {
  ScopedPixelLock lock;
  bool bits = false;                 // a mask: one bit a pixel
  int32_t originX = 0, originY = 0;  // the picture position of the plane's pixel (0, 0)

  // False for a missing bitmap or a failed lock; the plane must then not be read.
  bool Open(Bitmap* bitmap, bool isMask, int32_t ox, int32_t oy) {
    if (bitmap == nullptr) return false;
    bits = isMask;
    originX = ox;
    originY = oy;
    return lock.Take(bitmap, 0);
  }
  const uint8_t* Row(int32_t y) const {
    // Multiplied at pointer width, so a tall plane does not overflow 32 bits. There is no range
    // check: y must lie inside the plane.
    return lock.bytes() + static_cast<intptr_t>(y - originY) * lock->rowLength;
  }
  // Whether pixel x of a row of the plane is set (x in picture coordinates).
  bool Set(const uint8_t* row, int32_t x) const {
    // In a mask the highest bit is the leftmost pixel: with originX 100, x 110 gives px 10, so
    // byte 1 and bit 0x20. In an alpha plane any value but 0 counts as set, however faint.
    const int32_t px = x - originX;
    return bits ? (row[px >> 3] & (0x80u >> (px & 7))) != 0 : row[px] != 0;
  }
};

// The planes a side's pixels must pass; returns how many were opened, or
// -1 when one could not be read.
int OpenPlanes(const CollisionSide& s, Plane* planes) {
  // Opens at most two planes, so the caller must leave room for both.
  int n = 0;
  // Alpha takes precedence; the mask is read only when there is none.
  if (s.alpha != nullptr || s.mask != nullptr) {
    const bool isMask = s.alpha == nullptr;
    // The plane's own corner lies left of and above the shown part: a side at x 100 that shows its
    // source from column 30 puts plane pixel 0 at 70, so x 100 reads column 30.
    if (!planes[n].Open(isMask ? s.mask : s.alpha, isMask, s.x - s.srcX, s.y - s.srcY)) return -1;
    ++n;
  }
  // A region without a mask is a plain rectangle, to which LayerCollisionSide has already narrowed
  // the side.
  if (s.clip != nullptr && s.clip->mask != nullptr) {
    if (!planes[n].Open(s.clip->mask, true, s.clip->x, s.clip->y)) return -1;
    ++n;
  }
  return n;
}

CollisionSide BrushSide(const BrushNode* b, int32_t x, int32_t y) {
  CollisionSide s;
  s.x = x;
  s.y = y;
  s.width = b->width;
  s.height = b->height;
  s.mask = b->mask;
  s.alpha = b->alpha;
  return s;
}

CollisionSide BoxSide(int32_t x, int32_t y, int32_t w, int32_t h) {
  CollisionSide s;
  s.x = x;
  s.y = y;
  s.width = w;
  s.height = h;
  return s;
}

// With no flags a hardware brush is refused, while a locked or vector brush is accepted, since
// nothing is changed.
int BrushArg(VmState* state, int index, BrushNode** out) {
  return FindBrush(state, IdArg(state, index), out, 0);
}

// The sprite must both exist and be shown on the current display's picture: place and size come
// from the shown entry, the planes from its current frame.
int SpriteArg(VmState* state, int index, CollisionSide* out) {
  const Display* d = CurrentDisplay();
  if (d == nullptr || d->bgpic == nullptr) return ERR_WRONGUSAGE;
  const ObjectID id = IdArg(state, index);
  SpriteNode* sprite = nullptr;
  if (int err = FindSprite(id, &sprite, 0)) return err;
  ShownSprite* e = nullptr;
  int32_t at = 0;
  if (int err = FindShownSprite(d->bgpic, id, &e, &at)) return err;
  Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
  // Shown frames count from 1 and GetSpriteFrame from 0; a frame of 0 also means the first, so 0
  // and 1 give index 0 and 3 gives 2.
  GetSpriteFrame(e->sprite, std::max(e->frame, 1) - 1, &bitmap, &mask, &alpha);
  *out = BoxSide(e->x, e->y, e->width, e->height);
  out->mask = mask;
  out->alpha = alpha;
  return 0;
}

int LayerArgSide(VmState* state, int index, CollisionSide* out) {
  Display* d = CurrentDisplay();
  if (d == nullptr || !d->layersOn) return ERR_NOLAYERS;
  BGPicNode* picture = CurrentLayerPicture();
  int32_t position = 0;
  if (int err = GetLayerArg(state, index, picture, &position)) return err;
  LayerNode* layer = GetLayerByIndex(picture, position);
  if (layer == nullptr) return ERR_LAYERRANGE;
  return LayerCollisionSide(state, layer, out);
}

int Int(VmState* state, int index) { return VmCheckSignedInt(state, index); }

int CmdCollision(VmState* state) {
  // The widest range of all kinds, from 3 for two layers or sprites to 9 for two boxes; each case
  // then demands its exact count.
  CheckArgCount(state, 3, 9, 0, 0);
  const int32_t kind = Int(state, 1);
  CollisionSide a, b;
  switch (kind) {
    case OBJ_BOX:
      CheckArgCount(state, 9, 9, 0, 0);
      VmPushNumber(state, RectsOverlap(Int(state, 2), Int(state, 3), Int(state, 4), Int(state, 5),
                                       Int(state, 6), Int(state, 7), Int(state, 8), Int(state, 9)));
      return 1;
    case OBJ_BRUSH: {
      CheckArgCount(state, 7, 7, 0, 0);
      BrushNode *b1 = nullptr, *b2 = nullptr;
      if (int err = BrushArg(state, 2, &b1)) return err;
      if (int err = BrushArg(state, 5, &b2)) return err;
      a = BrushSide(b1, Int(state, 3), Int(state, 4));
      b = BrushSide(b2, Int(state, 6), Int(state, 7));
      break;
    }
    case OBJ_BRUSH_VS_BOX: {
      CheckArgCount(state, 8, 8, 0, 0);
      BrushNode* b1 = nullptr;
      if (int err = BrushArg(state, 2, &b1)) return err;
      a = BrushSide(b1, Int(state, 3), Int(state, 4));
      b = BoxSide(Int(state, 5), Int(state, 6), Int(state, 7), Int(state, 8));
      break;
    }
    case OBJ_LAYER:
      CheckArgCount(state, 3, 3, 0, 0);
      if (int err = LayerArgSide(state, 2, &a)) return err;
      if (int err = LayerArgSide(state, 3, &b)) return err;
      break;
    case OBJ_LAYER_VS_BOX: {
      CheckArgCount(state, 6, 6, 0, 0);
      if (int err = LayerArgSide(state, 2, &a)) return err;
      // The rectangle and the layers both lie in the picture's coordinates,
      // also while a scaling engine shows the picture at another size.
      b = BoxSide(Int(state, 3), Int(state, 4), Int(state, 5), Int(state, 6));
      break;
    }
    case OBJ_SPRITE:
      CheckArgCount(state, 3, 3, 0, 0);
      if (int err = SpriteArg(state, 2, &a)) return err;
      if (int err = SpriteArg(state, 3, &b)) return err;
      break;
    case OBJ_SPRITE_VS_BOX:
      CheckArgCount(state, 6, 6, 0, 0);
      if (int err = SpriteArg(state, 2, &a)) return err;
      b = BoxSide(Int(state, 3), Int(state, 4), Int(state, 5), Int(state, 6));
      break;
    case OBJ_SPRITE_VS_BRUSH: {
      CheckArgCount(state, 5, 5, 0, 0);
      if (int err = SpriteArg(state, 2, &a)) return err;
      BrushNode* b2 = nullptr;
      if (int err = BrushArg(state, 3, &b2)) return err;
      b = BrushSide(b2, Int(state, 4), Int(state, 5));
      break;
    }
    default: return ERR_WRONGUSAGE;
  }
  VmPushNumber(state, MaskCollision(a, b));
  return 1;
}

}  // namespace

int RectsOverlap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                 int32_t h2) {
  // In 64 bits: a rectangle near the integer limits must not wrap round.
  const int64_t r1 = int64_t{x1} + w1, b1 = int64_t{y1} + h1, r2 = int64_t{x2} + w2, b2 = int64_t{y2} + h2;
  // Right and bottom edges are exclusive, so rectangles that merely touch do not overlap: with x1
  // 0 and w1 10, x2 10 gives 0 and x2 9 can give 1.
  return x2 < r1 && x1 < r2 && y2 < b1 && y1 < b2 ? 1 : 0;
}

int MaskCollision(const CollisionSide& a, const CollisionSide& b) {
  if (!RectsOverlap(a.x, a.y, a.width, a.height, b.x, b.y, b.width, b.height)) return 0;
  Plane planes[4];
  // The second side's planes follow directly after the first's; two a side at most fill the four
  // places.
  const int na = OpenPlanes(a, planes);
  const int nb = na < 0 ? -1 : OpenPlanes(b, planes + na);
  // A plane that cannot be read cannot show a solid pixel.
  if (na < 0 || nb < 0) return 0;
  const int required = na + nb;
  // Both sides are solid throughout, so the overlap of the rectangles already decides.
  if (required == 0) return 1;
  // The common area, with exclusive ends: sides at x 0 and x 6, each 10 wide, share columns 6 to
  // 9.
  int64_t x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
  int64_t x2 = std::min(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  int64_t y2 = std::min(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  // Outside a plane no pixel is set: the walk stays inside all of them.
  for (int i = 0; i < required; ++i) {
    const Plane& p = planes[i];
    // Row and Set do not check their arguments, so this narrowing is what keeps the reads inside
    // every plane. If nothing remains, the loops do not run and the result is 0.
    x1 = std::max<int64_t>(x1, p.originX);
    y1 = std::max<int64_t>(y1, p.originY);
    x2 = std::min<int64_t>(x2, int64_t{p.originX} + p.lock->width);
    y2 = std::min<int64_t>(y2, int64_t{p.originY} + p.lock->height);
  }
  const uint8_t* rows[4] = {};
  for (auto y = static_cast<int32_t>(y1); y < y2; ++y) {
    // Row starts are found once a line, leaving only the column test for each pixel.
    for (int i = 0; i < required; ++i) rows[i] = planes[i].Row(y);
    for (auto x = static_cast<int32_t>(x1); x < x2; ++x) {
      int passed = 0;
      while (passed < required && planes[passed].Set(rows[passed], x)) ++passed;
      // One pixel set in every plane is enough; the inner walk stops at the first plane that lacks
      // it.
      if (passed == required) return 1;
    }
  }
  return 0;
}

// Uses the image the layer currently draws, at its drawn position, with the part of the source
// that GetLayerImage reports.
int LayerCollisionSide(VmState* state, LayerNode* layer, CollisionSide* out) {
  if (layer->type == OBJ_NOOBJECT) return ERR_WRONGUSAGE;
  LayerStateImage* image = layer->images.drawn();
  LayerImageSet set{};
  int32_t sx = 0, sy = 0, w = 0, h = 0;
  if (int err = GetLayerImage(state, layer, image, true, &set, &sx, &sy, &w, &h)) return err;
  CollisionSide s = BoxSide(image->drawnX, image->drawnY, w, h);
  s.mask = set.mask;
  s.alpha = set.alpha;
  s.srcX = sx;
  s.srcY = sy;
  if (const ClipRegion* c = image->clip; c != nullptr) {
    // Narrowed to the region's rectangle; the offsets follow the left and top edges.
    const int32_t x1 = std::max(s.x, c->x), y1 = std::max(s.y, c->y);
    const int32_t x2 = std::min(s.x + s.width, c->x + c->width),
                  y2 = std::min(s.y + s.height, c->y + c->height);
    // The source offset moves with the cut edge, so each position keeps its pixel: a layer at x
    // 50, 100 wide, under a region at x 70, 40 wide, becomes x 70, width 40, with srcX 20 higher.
    s.srcX += x1 - s.x;
    s.srcY += y1 - s.y;
    s.x = x1;
    s.y = y1;
    // A region that misses the layer would give a negative width; 0 is kept instead.
    s.width = std::max(0, x2 - x1);
    s.height = std::max(0, y2 - y1);
    // Kept so that OpenPlanes can also test the region's mask, if it has one.
    s.clip = c;
  }
  *out = s;
  return 0;
}

const VmCommandEntry kCollisionCommands[] = {
    {"Collision", CmdCollision},
    {nullptr, nullptr},
};

}  // namespace qz
