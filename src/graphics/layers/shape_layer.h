// Shape layers: with layers on, a box, circle, ellipse, arc, polygon or
// line becomes a layer of the current background picture that keeps what
// it needs to draw the shape again: the geometry, the drawing state it was
// drawn with and a polygon's own vertices. The layer carries the shape's
// matrix, shadow, border and transparency; its image is the shape rendered
// from this record whenever the layer needs it: untransformed, and under
// the layer's matrix when that is not the identity, so that a turned or
// scaled shape layer is drawn as the same shape is drawn with layers off.
//
// Code that changes a shape layer (layer styles) edits the record and
// calls RerenderShapeLayer:
//
//   if (ShapeLayerRecord* r = ShapeLayerOf(layer)) {
//     r->shape.corners[0] = 50;
//     if (int err = RerenderShapeLayer(state, layer)) return err;
//   }
#pragma once

#include <cstdint>

#include "graphics/draw.h"
#include "graphics/layers/layer.h"

namespace qz {

struct ObjectKind;

struct ShapeLayerRecord {
  // The geometry as the command gave it, resolved: type (OBJ_BOX,
  // OBJ_CIRCLE, OBJ_ELLIPSE, OBJ_LINE, OBJ_POLYGON or OBJ_ARC), position,
  // box size (width x height), radii rx / ry, angles, corner levels
  // (a..d, the "roundlevel"), clockwise flag and colour (its top byte is
  // the layer's transparency now, so it is 0). `shape.points` points at
  // `vertices` and `shape.pointCount` counts them, the closing pair
  // included. `shape.display` is the identity: the layer holds the matrix.
  ShapeRecord shape;
  // The drawing state in force when the shape was drawn (fill style,
  // gradient, texture, line width, anti-aliasing), without the shadow and
  // border bits, which moved to the layer.
  DrawStyle style;
  double* vertices;  // owned: 2 * shape.pointCount doubles, polygons only
  // Lines: the two end points on the picture and the pen width.
  int32_t x1, y1, x2, y2;
  int32_t thickness;
  // The rendered image (owned; made again when null) and where its
  // top-left lies relative to the shape's position.
  LayerImageSet image;
  int32_t imageX, imageY;
  int32_t imageWidth, imageHeight;
  // Where the top-left of the image drawn under the layer's matrix lies
  // relative to the shape's position (set each time it is drawn).
  int32_t turnedX, turnedY;
};

// Types 14 BOX, 15 CIRCLE, 16 ELLIPSE, 17 LINE, 27 POLYGON and 31 ARC.
bool IsShapeLayerType(uint32_t type);
// The record of a shape layer; null for any other layer.
ShapeLayerRecord* ShapeLayerOf(LayerNode* layer);

// A fresh record of a type: the geometry zeroed (clockwise 1, end angle
// 360) and the style the draw library's defaults. Null when memory runs
// out. A layer given it owns it (ownsObject = 1) and frees it with itself.
ShapeLayerRecord* NewShapeLayerRecord(uint32_t type);
void FreeShapeLayerRecord(ShapeLayerRecord* record);
// Replaces a polygon record's vertices by a copy of `count` pairs (the
// closing pair included). 0, ERR_WRONGUSAGE for a count outside 2..1000,
// or ERR_MEM with the old vertices kept.
int SetShapeLayerVertices(ShapeLayerRecord* record, const double* points, int32_t count);

// Renders a record's image (untransformed, without the layer's shadow and
// border) and sets where it lies from the shape's position; the old image,
// if any, stays the caller's. 0 or an error code.
int RenderShapeLayerImage(VmState* state, ShapeLayerRecord* record);

// Draws the layer's shape again from its record after the record changed:
// the new image replaces the old at the layer's position and its old and
// new areas are refreshed. 0 or an error code (the old image kept).
int RerenderShapeLayer(VmState* state, LayerNode* layer);

// The kinds of the shape types, with their layer rows (the draw library
// registers them).
constexpr int kShapeKindCount = 6;
extern const ObjectKind* const kShapeKinds[kShapeKindCount];

}  // namespace qz
