// The loops under the draw library's hairlines, thick lines and coverage
// maps, which draw into a locked bitmap pixel by pixel through a
// PlotContext (every pixel through PlotPixel), and the scan-line polygon
// fill of 1-bit masks and 8-bit planes.
#pragma once

#include <cstdint>

#include "raster/pitch.h"
#include "raster/pixel_kernels.h"

namespace qz {

// The line kernels keep the line thickness (pixels) in the first kernel word.
inline constexpr int kPlotThicknessWord = 0;

// Anti-aliased one-pixel line, two pixels across per step (16.16 walk).
// Pixels whose coverage comes out 0 are not plotted: a plot of coverage 0
// would still set mask bits and write alpha beside the line.
void PlotLine(PlotContext& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Bresenham line of the context's thickness, runs across the minor axis.
void LineKernel(PlotContext& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Plots a width x height 8-bit coverage map at (x, y); zero bytes are
// skipped. With `plain` every non-zero byte plots at the context's level.
void PlotCoverage(const uint8_t* map, int32_t x, int32_t y, PlotContext& c, int32_t width, int32_t height,
                  BytePitch mapPitch, int plain);

// Scan-line fill of a closed polygon of (x, y) pairs into a 1-bit mask
// (bits only ever set). `work` holds one entry per point. Spans are clipped
// to `columns` x `rows` of the mask.
void PolygonFillPlane(uint8_t* bits, BytePitch pitch, int32_t* work, const int32_t* points, int32_t count,
                      int32_t columns, int32_t rows);
// The same fill into an 8-bit plane: covered bytes become 255.
void PolygonFillBytes(uint8_t* plane, BytePitch pitch, int32_t* work, const int32_t* points, int32_t count,
                      int32_t columns, int32_t rows);

}  // namespace qz
