// The "draw" library: one program-wide drawing state (fill style, form
// style, line width, border, shadow, gradient and texture), the shape record
// that carries a box, circle, ellipse, arc or polygon from its command to
// the renderer, the outline builders that turn every shape but a plain box
// into a closed polygon, and the renderer that puts shapes, lines and points
// on the current output.
#pragma once

#include <cstdint>

#include "base/display_flags.h"
#include "base/object_id.h"
#include "graphics/draw/draw_options.h"
#include "scene/gradient_options.h"
#include "raster/gradient.h"
#include "runtime/library_module.h"

namespace qz {

struct Bitmap;
struct VmState;

// Form style bits; bit 0 always stays set.
enum FormStyleBits : uint32_t {
  FORM_NORMAL = 1,
  FORM_ANTIALIAS = 16,
  FORM_SHADOW = 32,
  FORM_EDGE = 64,
};

// The gradient of #FILLSTYLE_GRADIENT shapes; `spec.stops` points into `stops`.
struct DrawStyle {
  int32_t fillStyle;   // FillStyle
  uint32_t formStyle;  // FormStyleBits
  GradientDesc gradient;
  ObjectID textureBrush;
  int32_t borderSize;  // 1..64
  uint32_t borderColor;
  int32_t shadowSize;  // 1..64
  uint32_t shadowDir;  // 0 north .. 7 north-west, clockwise
  uint32_t shadowColor;
  int32_t lineWidth;  // >= 1
  int32_t textureX, textureY;
};

// The program-wide state (valid between OpenDrawLibrary and its free).
DrawStyle& CurrentDrawStyle();
void ResetDrawStyle(DrawStyle* style);
// Brings every field into range.
void ClampDrawStyle(DrawStyle* style);

// The style commands' work: `n` arguments were given in all, the style
// included, then colour, size and direction. 0 or an error code.
int SetFormStyle(DrawStyle* style, int32_t formStyle, int n, uint32_t color, int32_t size, int32_t direction);
int SetLineWidth(DrawStyle* style, int32_t width);

// Entry i (0..360) holds cos(i degrees) and -sin(i degrees).
const double* DrawCosTable();
const double* DrawSinTable();

// The largest number of points any outline has.
inline constexpr int kMaxShapePoints = 1001;

// One shape on its way to the renderer (boxes, circles, ellipses, arcs and
// polygons).
struct ShapeRecord {
  int32_t type;   // OBJ_BOX, OBJ_CIRCLE, OBJ_ELLIPSE, OBJ_POLYGON or OBJ_ARC
  int32_t route;  // 1 line-based, 0 exact
  int32_t x, y;
  int32_t width, height;
  int32_t rx, ry;
  int32_t startAngle, endAngle;
  int32_t corners[4];    // a top-left, b bottom-left, c bottom-right, d top-right; 0..100
  const double* points;  // polygon vertices as pairs, closing vertex included
  int32_t pointCount;
  uint32_t color;  // 0xAARRGGBB, the top byte a transparency level
  int32_t clockwise;
  DisplayOptions display;
  EffectOptions effect;
};

// --- Outlines -------------------------------------------------------------------------

// (x, y) turned about the pivot (trunc(width anchorX), trunc(height anchorY)).
void TransformShapePoint(int32_t x, int32_t y, int32_t width, int32_t height, const Matrix2 m, int32_t* outX,
                         int32_t* outY, double anchorX, double anchorY);

// The points of an elliptic arc as (x, y) pairs; the number of pairs.
// `out` holds kMaxShapePoints pairs.
int ShapeArcPoints(double* out, int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t start, int32_t end,
                   const Matrix2 m, bool pie, bool bounds, double anchorX, double anchorY);

// The closed outline of a shape of box size width x height into `out`
// (kMaxShapePoints pairs): the number of pairs, 0 for a type without an
// outline. An arc's outline starts with its two bounds pairs.
int BuildShapeOutline(const ShapeRecord& shape, int32_t width, int32_t height, double* out);

// A polygon's vertices read from a script table (indexed from 0), closed
// and moved to start at (0, 0).
struct PolygonTable {
  double* points = nullptr;  // MemAlloc'd kMaxShapePoints pairs; the caller frees with MemFree
  int32_t count = 0;         // pairs, the closing one included
  int32_t width = 0, height = 0;
  int32_t minX = 0, minY = 0;  // the rounded minimum, added to the script's position
};
// 0, ERR_WRONGUSAGE for a count outside 2..999, ERR_MEM, or
// ERR_NUMTABLEARG (detail "polygon") for a vertex that is not a number.
int ReadPolygonTable(VmState* state, int tableIndex, int32_t count, PolygonTable* out);
void FreePolygonTable(PolygonTable* table);

struct PointBounds {
  int32_t x, y, width, height;
};
// The bounding box of integer pairs, which are shifted to start at (0, 0).
PointBounds PointListBounds(int32_t* points, int count);
// The points turned about the pivot, truncating; their box, and with
// `normalise` the points shifted to start at (0, 0).
PointBounds TransformedPointBounds(int32_t* points, int count, int32_t width, int32_t height, const Matrix2 m,
                                   bool normalise, double anchorX, double anchorY);

bool IsCurvedShape(const ShapeRecord& shape);

// With layers on, the style's border, shadow, a #FILLNONE pen wider than
// one pixel and the colour's transparency move to the layer's effects
// (s->effect) and leave the style and the colour. Paths drawn as layers
// hand theirs over the same way.
void MoveStyleEffectsToLayer(DrawStyle* style, ShapeRecord* s);

struct ShadowExtents {
  int32_t left, top, right, bottom;
};
ShadowExtents ShadowDirOffsets(int32_t size, uint32_t direction);
void AddShadowExtent(uint32_t direction, int32_t size, int32_t* width, int32_t* height);

// The mitred border outline of a polygon (vertices from (0, 0), closing
// vertex included) grown by `border`, rounded to integer pairs into `out`
// (kMaxShapePoints pairs) and shifted to start at (0, 0). Returns the
// number of pairs; *box gets its size and the (never positive) minimum.
int PolygonBorderOutline(const double* points, int count, int32_t border, int32_t* out, PointBounds* box);

// --- The exact route of curved anti-aliased shapes -----------------------------------

// What the vector library's exact rasteriser is asked for: the coverage of
// one curved shape in an 8-bit alpha plane.
struct ShapeCoverageRequest {
  int32_t type;  // OBJ_BOX (round corners), OBJ_CIRCLE, OBJ_ELLIPSE or OBJ_ARC
  int32_t width, height;
  int32_t rx, ry;
  int32_t startAngle, endAngle;
  int32_t corners[4];
  int32_t clockwise;
  double matrix[4];
  double anchorX, anchorY;
  int32_t grow;       // border size of a filled shape, else 0
  int32_t lineWidth;  // outline width of a #FILLSTYLE_NONE shape, else 0
  // With `limited`, only the part of the plane within this rectangle
  // (relative to the shape's position, right and bottom exclusive) is made.
  bool limited;
  int64_t keepLeft, keepTop, keepRight, keepBottom;
  // Results: the plane (the caller frees it with AlphaFree), its size and
  // where its top-left lies from the shape's position; no plane when
  // nothing of the shape lies within the rectangle kept.
  Bitmap* alpha;
  int32_t outWidth, outHeight;
  int32_t outX, outY;
};
// The vectorgraphics library answers such requests through its service
// (VectorShapeService, runtime/library_services.h) while it is open; until
// then every shape takes the line-based route. While its ForcePathUse is
// on, the boxes, circles, ellipses, arcs and polygons the shape commands
// draw go to it as temporary paths.

// --- Rendering ------------------------------------------------------------------------

// One image of a drawn shape: a colour bitmap with a mask or an alpha
// plane, where it goes, and its colour's opacity (255 opaque).
struct ShapePart {
  Bitmap* bitmap = nullptr;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t level = 255;
  void Free();
};
// The three images of a shape; each is freed with the record.
struct ShapeParts {
  ShapePart shadow, border, object;
  ShapeParts() = default;
  ShapeParts(const ShapeParts&) = delete;
  ShapeParts& operator=(const ShapeParts&) = delete;
  ~ShapeParts() {
    shadow.Free();
    border.Free();
    object.Free();
  }
};
// The rectangle of the output that drawing can reach, in output
// coordinates (right and bottom exclusive): parts are rendered over it
// only, so a huge shape of which little can show costs only that little.
// Unlimited where the images are kept for later (layers).
struct OutputReach {
  bool limited = false;
  int64_t left = 0, top = 0, right = 0, bottom = 0;
};
// The most pixels a shape's whole image may have where it is kept whole
// (layers, gradient fills): beyond it (a circle of radius 4096 and more) the
// shape is refused with ERR_BITMAP rather than made over seconds in
// gigabytes.
inline constexpr int64_t kMaxWholeShapePixels = int64_t{1} << 26;
// The widest and tallest such whole image (a shape's, a path's, a layer's),
// within that bound of pixels: ERR_BITMAP beyond.
inline constexpr int32_t kMaxWholeShapeSide = 3 << 16;
// The images of a shape drawn with `style` (the renderer's private copy),
// cut to what can show within `reach`; a part of which nothing can show
// has no bitmap.
int RenderShapeParts(VmState* state, const ShapeRecord& shape, const DrawStyle& style, ShapeParts* parts,
                     const OutputReach& reach = {});
// Lays the parts down on the current output: shadow, border, object.
int BlitShapeParts(VmState* state, ShapeParts& parts);

// --- Drawing ------------------------------------------------------------------------

// RenderShape call flags.
enum RenderShapeFlags : uint32_t {
  RSF_BUILD_MATRIX = 8,  // build the options' matrix from their scale and rotation first
  RSF_RERENDER = 16,     // a layer re-renders its own shape
};

// Draws a shape on the current output. 0 or an error code; nothing is drawn
// on an error.
int RenderShape(VmState* state, ShapeRecord& shape, uint32_t flags);
// True while the shape commands' drawings go to the vector library as
// paths (ForcePathUse): RenderShape then hands them on untouched.
bool ShapesDrawnAsPaths();

struct LineRequest {
  int32_t x1, y1, x2, y2;
  uint32_t color;
  int32_t thickness;
  DisplayOptions display;
  EffectOptions effect;
};
int RenderLine(VmState* state, const LineRequest& line);

// One pixel at opacity 255 minus the colour's top byte.
int PlotPoint(VmState* state, int32_t x, int32_t y, uint32_t color);
// The colour (or mask bit, or alpha byte) of the output at (x, y).
int ReadOutputPixel(VmState* state, int32_t x, int32_t y, uint32_t* out);
int ClearOutput(VmState* state, uint32_t color);

extern const LibraryModule kDrawLibrary;

}  // namespace qz
