// Collision tests: whether two objects (rectangles, brushes, layers,
// sprites) overlap. Objects with a mask or an alpha channel are tested
// pixel by pixel, so their transparent parts never collide.
#pragma once

#include <cstdint>

#include "runtime/library_module.h"

namespace qz {

struct Bitmap;
struct ClipRegion;
struct VmState;
struct LayerNode;

// One side of a pixel test: where the object lies, its planes (each
// optional) and where the rectangle starts in them, and a clip region
// whose mask, in picture coordinates from the region's origin, must be set
// too.
struct CollisionSide {
  int32_t x = 0, y = 0, width = 0, height = 0;
  Bitmap* mask = nullptr;   // 1 bit a pixel, most significant bit first
  Bitmap* alpha = nullptr;  // a pixel with any alpha above 0 is solid
  int32_t srcX = 0, srcY = 0;
  const ClipRegion* clip = nullptr;
};

// 1 when the rectangles share a pixel (right and bottom edges exclusive).
int RectsOverlap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                 int32_t h2);
// 1 when a pixel of the overlap is solid on both sides.
int MaskCollision(const CollisionSide& a, const CollisionSide& b);
// A layer's final (transformed, filtered) image as a side, narrowed to its
// clip region. 0, ERR_WRONGUSAGE for a layer without an object, or the
// image's error.
int LayerCollisionSide(VmState* state, LayerNode* layer, CollisionSide* out);

extern const VmCommandEntry kCollisionCommands[];

}  // namespace qz
