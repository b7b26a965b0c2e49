// The shape rasteriser under the draw library: filled polygons, polygon
// outlines and thick lines are rasterised into an 8-bit coverage image (255
// inside, intermediate values on anti-aliased edges, 0 outside) which the
// caller then draws through with a coverage blit. Everything is 16.16 fixed
// point (in 64 bits); points are whole pixels and a point names the centre
// of its pixel.
//
// Every operation reports through one status word (RasterStatus): 0 success,
// negative on failure. The public operations clear it on entry and also
// return it. Main thread only.
#pragma once

#include <cstdint>

namespace qz {

enum RasterStatusCode : int32_t {
  RASTER_OK = 0,
  RASTER_ENOBLOCK = -4,     // a block allocation failed
  RASTER_EBADHEADER = -5,   // wrong header size, or an outline thickness out of range
  RASTER_ENOHEADER = -9,    // no memory for a new image header
  RASTER_EBADDEPTH = -24,   // not an 8-bit single-channel image
  RASTER_ENEGSIZE = -25,    // negative width or height
  RASTER_ENULL = -27,       // a required pointer is null
  RASTER_EUNALIGNED = -49,  // freeing a block that is not 32-byte aligned
  RASTER_EINTERNAL = -201,  // inconsistent edge store, or a disc of negative radius
  RASTER_EBADIMAGE = -206,  // an image header not valid for drawing
  RASTER_ERANGE = -211,     // a size or count out of range
};

struct RasterImage {
  int32_t size;  // sizeof(RasterImage): checked by every operation
  int32_t channels;
  int32_t depth;  // 8, unsigned
  int32_t width, height;
  int32_t pitch;  // (window width + 3) & ~3
  int64_t dataSize;
  uint8_t* pixels;  // the window's pixels
  // The rectangle of the image that is kept: shapes are rasterised over the
  // whole width x height as always, but only the window's pixels are
  // stored, so a huge shape of which little can be seen costs only that
  // little memory. The whole image unless made with RasterImageNewWindow.
  int32_t windowX, windowY, windowWidth, windowHeight;
};

struct RasterPoint {
  int32_t x, y;
};

// Points lie within +-kMaxBitmapSide (raster/bitmap.h, the largest side a
// bitmap may have); others give -211.

// The status of the last operation.
int32_t RasterStatus();

// A zero-filled coverage image; *out is null on failure and the status says why.
int32_t RasterImageNew(int32_t width, int32_t height, RasterImage** out, uint8_t** pixels, int32_t* pitch);
// The same for an image of width x height of which only the window (a
// rectangle within it, at least 1 x 1) is kept: *pixels and *pitch describe
// the window. Every pixel of the window ends up as it would in the whole image.
int32_t RasterImageNewWindow(int32_t width, int32_t height, int32_t windowX, int32_t windowY,
                             int32_t windowWidth, int32_t windowHeight, RasterImage** out, uint8_t** pixels,
                             int32_t* pitch);
// Null does nothing; a header with a wrong size field gives -5.
int32_t RasterImageFree(RasterImage* image);

// Thickness 0 fills the polygon (even-odd); 1 to 255 draws its closed
// outline with lines of that width; -1 draws it with thin lines. A thickness
// above 255 is drawn at 255 and reported with -211; any other negative
// thickness gives -5.
int32_t RasterPolygon(RasterImage* image, const RasterPoint* points, int32_t count, int antiAlias,
                      int32_t thickness);

// One line with round ends; a thickness of 256 or more gives -211.
int32_t RasterDrawLine(RasterImage* image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int antiAlias,
                       int32_t thickness);

// --- Internals, exposed for the tests ---------------------------------------------

// 32-byte aligned blocks from MemAlloc; the raw address is kept before the block.
void* RasterBlockAlloc(int64_t size);
void RasterBlockFree(void* block);

// Clips the line p1-p2 to [0, width - 1] x [0, height - 1] (whole pixels, or
// 16.16 values with a 16.16 size): 1 when a part lies inside (the points
// moved onto it), else 0.
int ClipLine(int32_t width, int32_t height, RasterPoint* p1, RasterPoint* p2);
// The same for the rectangle at (left, top), worked in 64 bits so that
// points anywhere in the 32-bit range clip without wrapping; the points
// move only when a part lies inside.
int ClipLineTo(int32_t left, int32_t top, int32_t width, int32_t height, RasterPoint* p1, RasterPoint* p2);

// A filled disc of radius r (16.16) at (cx, cy) (16.16); a negative radius gives -201.
void RasterDisc(RasterImage* image, int32_t cx, int32_t cy, int32_t r, int antiAlias);

}  // namespace qz
