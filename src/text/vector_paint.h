// What the path renderer's callers share: how one path is painted (its
// items, the engine's style, the draw style, colour, origin and matrix),
// the boxes that painting covers, and the painting itself onto an image
// laid over part of the drawing. Drawing on the output and vector brushes
// both paint through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "text/text_render.h"
#include "text/vector.h"

namespace qz {

struct VmState;

// The widest and tallest box a path may have (ERR_BITMAP beyond), so that
// every position and size of its painting stays well within 32 bits, and
// an outline placed at any window of its box stays within the 2^18 pixels
// either way that FreeType's rasteriser takes, its curves' control points
// included. Only what the output shows of a box is painted; an image made
// whole has these sides at most too.
inline constexpr std::int32_t kMaxPathBoxSide = kMaxWholeShapeSide;

// One outline's box in whole pixels: from the floored minimum to the
// ceiled maximum, as the coverage planes are laid out.
struct PixelBox {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
};

// An image kept whole (a layer's, a turned drawing's) and a plane made over
// a whole box have at most as many pixels as the draw library's shapes kept
// whole; beyond, they are refused with ERR_BITMAP.
inline bool FitsWhole(const PixelBox& box) {
  return std::int64_t{box.width} * box.height <= kMaxWholeShapePixels;
}

struct PathPaintJob {
  const std::uint8_t* items = nullptr;
  const VectorEngine* engine = nullptr;  // null: the built-in engine
  VectorStyle vector;
  DrawStyle style{};                // clamped
  std::uint32_t colour = 0;         // 0xAARRGGBB, the top byte a transparency level
  double originX = 0, originY = 0;  // added to the absolute coordinates
  const double* matrix = nullptr;   // applied after the origin; null: identity
};

// A copy of a path as it is to be painted, kept by brushes and layers
// made from it: its items (the terminator included), the engine's style,
// the draw style and colour, and where it is placed.
struct PaintedPath {
  std::vector<std::uint8_t> items;
  const VectorEngine* engine = nullptr;
  VectorStyle vector;
  std::vector<double> dashes;  // what vector.dashes points at in a job
  DrawStyle style{};
  std::uint32_t colour = 0;
  double x = 0, y = 0;
  // The job painting it under `matrix` (null: identity), moved by (dx, dy)
  // first.
  PathPaintJob Job(const double* matrix, double dx = 0, double dy = 0) const;
  // Takes the engine, style and a copy of the dash lengths of `job`.
  void KeepStyleOf(const PathPaintJob& job);
};
// Copies the path's items (ERR_EMPTYPATH for none; ERR_MEM), the style
// clamped and the engine's style built from `settings`.
int CopyPaintedPath(const PathNode& path, const VectorSettings& settings, const DrawStyle& style,
                    std::uint32_t colour, PaintedPath* out);

// What a job covers. The main box is what the main coverage covers (the
// stroke of an unfilled path, the border's outline, or the fill); the path
// box is the fill's. `reach` is how far the shadow reaches beyond the main
// box on each side.
struct PathPaintBoxes {
  PixelBox main, path;
  ShadowExtents reach{};
  bool filled = true, border = false, shadow = false;
  std::int32_t mainWidth = 1;  // the main stroke's width (unused for a plain fill)
};

// 0, ERR_EMPTYPATH when the path has no such outline or an empty one, or
// ERR_BITMAP when a box is beyond kMaxPathBoxSide.
int MeasurePathPaint(const PathPaintJob& job, PathPaintBoxes* boxes);
// The main box grown by the shadow's reach: what the painting covers.
PixelBox PaintedBox(const PathPaintBoxes& boxes);
// A cleared width x height image with an alpha plane; ERR_BITMAP.
int NewPathImage(std::int32_t width, std::int32_t height, TextImage* image);
// Paints the job over `image`, whose pixel (0, 0) is pixel (left, top) of
// the drawing: shadow, border (covering the inside too), then the fill or
// the stroke, each on top of what is there. 0, ERR_ALLOCALPHA,
// ERR_DRAWPATH, ERR_MEM or the texture's lookup error.
int PaintPath(VmState* vm, const PathPaintJob& job, const PathPaintBoxes& boxes, TextImage* image,
              std::int32_t left, std::int32_t top);
// The job under `matrix` about the top-left of the image `painted` is the
// box of: a path point p lands at M (p - top-left) from that corner.
PathPaintJob PaintAbout(PathPaintJob job, const PixelBox& painted, const double* matrix);
// Paints a measured job into new planes; `box` gets where they lie. The
// whole painted box is made: ERR_BITMAP when it does not fit (FitsWhole).
int PaintPlanes(VmState* vm, const PathPaintJob& job, const PathPaintBoxes& boxes, LibraryImage* out,
                PixelBox* box);

// How many fills and strokes DrawPath has laid straight onto the output
// rather than through a painted image (tests tell the two routes apart).
std::uint64_t PathsLaidOntoOutput();
// Tests compare the two ways DrawPath paints a path under a matrix (layers
// off): only what the output shows of it, or its whole turned box, which
// a filter gets and `whole` forces. The count is of drawings painted
// whole.
void PaintTurnedPathsWhole(bool whole);
std::uint64_t TurnedPathsPaintedWhole();

// VECTORPATH layers: a record of the path `job` paints (`itemBytes` of its
// items are copied), whose untransformed image is `image` (taken) over
// `painted`; null when memory runs out (the image stays the caller's).
void* NewPathLayerRecord(const PathPaintJob& job, std::size_t itemBytes, const PixelBox& painted,
                         const LibraryImage& image);
void FreePathLayerRecord(VmState* vm, void* record);

}  // namespace qz
