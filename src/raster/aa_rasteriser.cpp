/*
 * Draws lines, polygons and discs into an 8-bit single-channel image, either hard-edged with value
 * 255 or anti-aliased by blending weights. Shapes are worked in 16.16 fixed point and broken down:
 * a thick line becomes a four-point body plus round caps, an anti-aliased disc becomes a
 * many-sided polygon, and a filled polygon becomes its outline plus a scan-line fill. Drawing ends
 * in SetPixel, SetSpan or BlendPixel, which drop whatever falls outside the image's window.
 * Failures go to one shared status that keeps the first code. Image creation, image release,
 * RasterPolygon and RasterDrawLine clear it on entry; the other entry points leave it as it was.
 */
#include "raster/aa_rasteriser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/memory.h"
#include "raster/bitmap.h"

namespace qz {

namespace {

// Zero means no failure. Because RasterDisc, the clipping calls and the block functions do not
// clear it, a code set there stays readable until the next call that does.
int32_t g_status = 0;

// The first failure of an operation is kept; later ones do not overwrite it.
void Fail(int32_t code) {
  if (g_status == 0) g_status = code;
}

// Upper limit of one block, 1 GiB; the pixel store of an image is held to the same limit.
constexpr int64_t kMaxBlock = 0x40000000;
// RasterPolygon clamps to this value and reports it, while RasterDrawLine refuses anything above
// it and draws nothing.
constexpr int32_t kMaxThickness = 255;
// Points reach as far as a bitmap's side either way: in 16.16 they take
// 37 bits, held in 64-bit values; the products of two such values are
// worked in 128 bits.
constexpr int32_t kMaxCoordinate = kMaxBitmapSide;

// a * b / c in 128 bits; the quotient lies between values that fit.
inline int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
  __extension__ using Wide = __int128;
  // Truncates toward zero, and c must not be zero: callers compare the two coordinates whose
  // difference they pass before they get here.
  return static_cast<int64_t>(static_cast<Wide>(a) * b / c);
}

// Distance profile of the anti-aliased line: entries 0-31 weigh the pixel
// the line passes through by its sub-pixel position, 32-63 the neighbours.
constexpr uint8_t kFilter[64] = {168, 177, 185, 194, 202, 210, 218, 224, 231, 236, 241, 246, 249,
                                 252, 254, 254, 254, 254, 252, 249, 246, 241, 236, 231, 224, 218,
                                 210, 202, 194, 185, 177, 168, 158, 149, 140, 131, 122, 114, 105,
                                 97,  89,  82,  75,  68,  62,  56,  50,  45,  40,  36,  32,  28,
                                 25,  22,  19,  16,  14,  12,  11,  9,   8,   7,   5,   5};
// A diagonal line crosses more pixels per step than an axis-parallel one.
constexpr uint8_t kSlopeCorrection[32] = {181, 181, 181, 182, 182, 183, 184, 185, 187, 188, 190,
                                          192, 194, 196, 198, 201, 203, 206, 209, 211, 214, 218,
                                          221, 224, 227, 231, 235, 238, 242, 246, 250, 254};

// Gate for the drawing entry points. The size field doubles as a mark that the header was filled
// in by RasterImageNewWindow, so it is tested before the other fields are relied on.
bool DrawableImage(const RasterImage* image) {
  if (image == nullptr) {
    Fail(RASTER_ENULL);
    return false;
  }
  if (image->size != static_cast<int32_t>(sizeof(RasterImage))) {
    Fail(RASTER_EBADIMAGE);
    return false;
  }
  if (image->channels != 1 || image->depth != 8) {
    Fail(RASTER_EBADDEPTH);
    return false;
  }
  // An image with an empty window has no bytes to hold and still passes; the window tests then
  // turn every write away.
  return image->pixels != nullptr || image->dataSize == 0;
}

// Pixels are written only inside the window; the window lies within the image.
inline uint8_t* WindowPixel(RasterImage* img, int32_t x, int32_t y) {
  // x and y are image coordinates, and the stored rows begin at the window's corner, so the corner
  // is subtracted first. The subtraction is done in 64 bits so that extreme coordinates cannot
  // wrap into the window.
  const int64_t wx = int64_t{x} - img->windowX, wy = int64_t{y} - img->windowY;
  if (wx < 0 || wy < 0 || wx >= img->windowWidth || wy >= img->windowHeight) return nullptr;
  return img->pixels + static_cast<intptr_t>(wy) * img->pitch + static_cast<intptr_t>(wx);
}

inline void SetPixel(RasterImage* img, int32_t x, int32_t y) {
  if (uint8_t* p = WindowPixel(img, x, y)) *p = 255;
}

// Both ends are inclusive and may lie far outside the image, hence 64 bits. With a window starting
// at x = 10 and 5 wide, a span 8..12 is cut to 10..12 and three bytes are set from the row's
// start. An end left of its start writes nothing.
inline void SetSpan(RasterImage* img, int32_t y, int64_t left, int64_t right) {
  if (y < img->windowY || int64_t{y} - img->windowY >= img->windowHeight) return;
  left = std::max<int64_t>(left, img->windowX);
  right = std::min<int64_t>(right, int64_t{img->windowX} + img->windowWidth - 1);
  if (left > right) return;
  std::memset(img->pixels + static_cast<intptr_t>(y - img->windowY) * img->pitch + (left - img->windowX), 255,
              static_cast<size_t>(right - left + 1));
}

// Blends weight a (0..255) into a pixel twice, so that overlapping steps
// build up without ever passing 255.
inline void BlendPixel(RasterImage* img, int32_t x, int32_t y, int32_t a) {
  // A weight of zero or less skips the lookup and leaves the pixel as it is.
  uint8_t* at = a > 0 ? WindowPixel(img, x, y) : nullptr;
  if (at == nullptr) return;
  uint8_t& p = *at;
  // Each pass moves the pixel toward 255 by a/256 of what is left. From 0 with a = 100 the first
  // pass gives 100, the second adds (155 * 100 + 127) >> 8 = 61, so 161 is stored.
  const int32_t p1 = p + (((255 - p) * a + 127) >> 8);
  const int32_t p2 = p1 + (((255 - p1) * a + 127) >> 8);
  p = static_cast<uint8_t>(p2);
}

// --- Line clipping ------------------------------------------------------------------

struct P64 {
  // Whole pixels when used by ThinLine and ClipLineTo, 16.16 in the other drawing routines;
  // ClipLine64 works in either unit.
  int64_t x, y;
};

// One bit per side: 1 left, 2 right, 4 above, 8 below. The allowed area is 0..w-1 by 0..h-1
// inclusive, so two codes sharing a bit mean the whole line lies beyond that side.
int OutCode(int64_t x, int64_t y, int64_t w, int64_t h) {
  int code = 0;
  if (x < 0) code |= 1;
  if (x > w - 1) code |= 2;
  if (y < 0) code |= 4;
  if (y > h - 1) code |= 8;
  return code;
}

// Used once a point has been moved onto the top or bottom edge, when just the left and right sides
// remain to be tested.
int XCode(int64_t x, int64_t w) { return x < 0 ? 1 : (x > w - 1 ? 2 : 0); }

// Cuts the line to 0..w-1 by 0..h-1 in one pass, first against top and bottom, then against left
// and right. It returns true when a piece remains. On false the two points may already have been
// changed, so callers must not use them.
bool ClipLine64(int64_t w, int64_t h, P64* a, P64* b) {
  int ca = OutCode(a->x, a->y, w, h), cb = OutCode(b->x, b->y, w, h);
  if (ca & cb) return false;
  if ((ca | cb) == 0) return true;
  P64 p = *a, q = *b;
  // Slides the point along the line to the edge it lies beyond. In a 10 by 10 area, (2,-4) to
  // (8,8) gives p.x = 2 + 4 * 6 / 12 = 4, so the line now starts at (4,0), and its left/right code
  // is worked out afresh from that x.
  if (ca & 12) {
    const int64_t edge = (ca & 4) ? 0 : h - 1;
    if (q.y != p.y) p.x += MulDiv(edge - p.y, q.x - p.x, q.y - p.y);
    p.y = edge;
    ca = XCode(p.x, w);
  }
  if (cb & 12) {
    const int64_t edge = (cb & 4) ? 0 : h - 1;
    if (q.y != p.y) q.x += MulDiv(edge - q.y, p.x - q.x, p.y - q.y);
    q.y = edge;
    cb = XCode(q.x, w);
  }
  // Moving to the top or bottom can put both ends beyond the same side. For (-4,3) to (3,-4) the
  // second end becomes (-1,0), both are left of 0, and the line misses the area.
  if (ca & cb) {
    *a = p;
    *b = q;
    return false;
  }
  if ((ca | cb) != 0) {
    if (ca & 3) {
      const int64_t edge = (ca & 1) ? 0 : w - 1;
      if (q.x != p.x) p.y += MulDiv(edge - p.x, q.y - p.y, q.x - p.x);
      p.x = edge;
    }
    if (cb & 3) {
      const int64_t edge = (cb & 1) ? 0 : w - 1;
      if (q.x != p.x) q.y += MulDiv(edge - q.x, p.y - q.y, p.x - q.x);
      q.x = edge;
    }
  }
  *a = p;
  *b = q;
  // A line passing outside a corner lands outside after both moves:
  // nothing of it is inside, and nothing may be drawn from it.
  return OutCode(p.x, p.y, w, h) == 0 && OutCode(q.x, q.y, w, h) == 0;
}

// --- Thin lines -----------------------------------------------------------------------

// Bresenham from the left end; connectivity 0 counts as 8, 1 as 4.
void ThinLine(RasterImage* img, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int connectivity) {
  if (img->width < 1 || img->height < 1) return;
  P64 a{x1, y1}, b{x2, y2};
  // Clipping uses the whole image and not the window, so a line picks the same pixels whichever
  // part of the image is stored; SetPixel then filters by window. It also brings the coordinates
  // into 32-bit range and bounds the number of steps below.
  if (!ClipLine64(img->width, img->height, &a, &b)) return;
  // With the left end first, x can only grow in the loops, and sy alone carries the vertical
  // direction.
  if (b.x < a.x) std::swap(a, b);
  const bool four = connectivity == 1 || connectivity == 4;
  int32_t x = static_cast<int32_t>(a.x), y = static_cast<int32_t>(a.y);
  const int32_t dx = static_cast<int32_t>(b.x - a.x), dy = static_cast<int32_t>(std::llabs(b.y - a.y));
  const int32_t sy = b.y >= a.y ? 1 : -1;
  if (four) {
    // Each step moves along the axis whose next pixel boundary the line reaches first.
    int64_t ix = 0, iy = 0;
    SetPixel(img, x, y);
    for (int32_t i = 0; i < dx + dy; ++i) {
      // Compares (ix + 1/2) / dx with (iy + 1/2) / dy, multiplied out to stay in integers. For dx
      // = 2, dy = 1 the steps are x, y, x, which visits (0,0), (1,0), (1,1), (2,1): neighbours
      // always share a side.
      if ((1 + 2 * ix) * dy < (1 + 2 * iy) * dx) {
        ++ix;
        ++x;
      } else {
        ++iy;
        y += sy;
      }
      SetPixel(img, x, y);
    }
    return;
  }
  if (dx >= dy) {
    // The sign of err tells whether the line has passed the midpoint to the next row. For dx = 4,
    // dy = 1 it starts at -2 and goes 0, 2, so the row changes after the third pixel: rows 0, 0,
    // 0, 1, 1. A tie at 0 stays on the current row.
    int32_t err = 2 * dy - dx;
    for (int32_t i = 0; i <= dx; ++i) {
      SetPixel(img, x, y);
      if (err > 0) {
        y += sy;
        err -= 2 * dx;
      }
      err += 2 * dy;
      ++x;
    }
  } else {
    // The same walk with the axes exchanged: y moves each step and err decides when x follows.
    int32_t err = 2 * dx - dy;
    for (int32_t i = 0; i <= dy; ++i) {
      SetPixel(img, x, y);
      if (err > 0) {
        ++x;
        err -= 2 * dy;
      }
      err += 2 * dx;
      y += sy;
    }
  }
}

// Points in 16.16, a point naming the centre of its pixel; rounded to pixels.
void ThinLine16(RasterImage* img, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  // Adding half and shifting rounds to the nearest pixel with halves going up: 1.5 (0x18000)
  // becomes 2 and -0.5 becomes 0.
  ThinLine(img, (x1 + 0x8000) >> 16, (y1 + 0x8000) >> 16, (x2 + 0x8000) >> 16, (y2 + 0x8000) >> 16, 8);
}

// Anti-aliased one-pixel line, points in 16.16 (centre frame).
void AaLine(RasterImage* img, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  // Below 5 pixels a side the margins leave no room for the walk, so nothing is blended.
  if (img->width < 5 || img->height < 5) return;
  // In the walk a pixel covers [p, p + 1): move the centres there, then
  // keep the three-pixel footprint two pixels inside every border.
  constexpr int64_t kCentre = 0x8000, kMargin = 0x20000;
  P64 a{x1 + kCentre - kMargin, y1 + kCentre - kMargin}, b{x2 + kCentre - kMargin, y2 + kCentre - kMargin};
  // ClipLine64 allows values up to w - 1, so the added 1 makes the far limit itself reachable.
  // With a width of 20 the walk stays within 2.0 to 17.0. The spare pixel on each side covers the
  // half-pixel shift of v to the first pixel's centre and the neighbours at p - 1 and p + 1.
  const int64_t boxW = (int64_t{img->width - 5} << 16) + 1, boxH = (int64_t{img->height - 5} << 16) + 1;
  if (!ClipLine64(boxW, boxH, &a, &b)) return;
  a.x += kMargin;
  a.y += kMargin;
  b.x += kMargin;
  b.y += kMargin;
  const bool horizontal = std::llabs(b.x - a.x) >= std::llabs(b.y - a.y);
  // Walk along the major axis: u major, v minor.
  int64_t u1 = horizontal ? a.x : a.y, v1 = horizontal ? a.y : a.x;
  int64_t u2 = horizontal ? b.x : b.y, v2 = horizontal ? b.y : b.x;
  if (u1 > u2) {
    std::swap(u1, u2);
    std::swap(v1, v2);
  }
  const int64_t du = u2 - u1, dv = v2 - v1;
  // Minor-axis movement per major-axis pixel in 16.16. The | 1 keeps the divisor from being zero
  // when both ends coincide, and the choice of major axis keeps the result within 65536 either
  // way.
  const int64_t slope = (dv * 65536) / (du | 1);
  // A flat line takes entry 0 (181). At 45 degrees the slope is 65536 or just under, which gives
  // 32 or 31, and the cap holds the index at the last entry (254).
  const int32_t corr = kSlopeCorrection[std::min<int64_t>(31, std::llabs(slope) >> 11)];
  const int64_t first = u1 >> 16, last = u2 >> 16;
  // Moves v from the line's start to where the line crosses the centre of the first pixel, since
  // every step of the loop samples at a pixel centre.
  int64_t v = v1 + ((slope * ((first << 16) + 0x8000 - u1)) >> 16);
  for (int64_t c = first; c <= last; ++c, v += slope) {
    // The end pixels are covered only as far as the line reaches into them.
    int64_t cover = 65536;
    if (c == first || c == last) {
      // Length of the line inside this pixel, as a fraction of 65536. A walk from 10.5 to 13.5
      // gives half cover at pixels 10 and 13 and full cover at 11 and 12. A line of zero length
      // gets zero cover and so leaves no mark.
      const int64_t lo = std::max(u1, c << 16), hi = std::min(u2, (c + 1) << 16);
      cover = std::max<int64_t>(hi - lo, 0);
    }
    const int32_t p = static_cast<int32_t>(v >> 16);
    // The top five fraction bits of v: 0 at the near border of the pixel, 31 at the far one.
    const int32_t f = static_cast<int32_t>((v >> 11) & 31);
    // The neighbour half of the table is read forwards for the previous pixel and backwards for
    // the next. At f = 0 the raw weights are 158, 168 and 5; at f = 31 they are 5, 168 and 158, so
    // the weight moves across with the line.
    const int32_t wPrev = static_cast<int32_t>(((kFilter[32 + f] * corr) >> 8) * cover >> 16);
    const int32_t wMid = static_cast<int32_t>(((kFilter[f] * corr) >> 8) * cover >> 16);
    const int32_t wNext = static_cast<int32_t>(((kFilter[63 - f] * corr) >> 8) * cover >> 16);
    const auto cc = static_cast<int32_t>(c);
    if (horizontal) {
      BlendPixel(img, cc, p - 1, wPrev);
      BlendPixel(img, cc, p, wMid);
      BlendPixel(img, cc, p + 1, wNext);
    } else {
      BlendPixel(img, p - 1, cc, wPrev);
      BlendPixel(img, p, cc, wMid);
      BlendPixel(img, p + 1, cc, wNext);
    }
  }
}

void EdgeLine(RasterImage* img, const P64& a, const P64& b, bool aa) {
  if (aa)
    AaLine(img, a.x, a.y, b.x, b.y);
  else
    ThinLine16(img, a.x, a.y, b.x, b.y);
}

// --- Convex fill (thick line bodies, anti-aliased discs) -------------------------------

void ConvexFill(RasterImage* img, const P64* pts, int32_t n, bool aa) {
  // Draws the closed outline, then fills each row with one span from its leftmost to its rightmost
  // crossing. That is right for convex shapes alone: a dent in the outline would be filled over.
  if (n < 1) return;
  for (int32_t i = 0; i < n; ++i) EdgeLine(img, pts[(i + n - 1) % n], pts[i], aa);
  int64_t ymin = pts[0].y, ymax = pts[0].y;
  for (int32_t i = 1; i < n; ++i) {
    ymin = std::min(ymin, pts[i].y);
    ymax = std::max(ymax, pts[i].y);
  }
  // Takes the rows whose centres lie within the shape: a top at 2.25 starts at row 3, a bottom at
  // 6.5 ends at row 6. Rows off the image are cut here, so a tall shape costs no extra passes.
  const int64_t firstRow = std::max<int64_t>((ymin + 0xFFFF) >> 16, 0);
  const int64_t lastRow = std::min<int64_t>(ymax >> 16, img->height - 1);
  for (int64_t row = firstRow; row <= lastRow; ++row) {
    const int64_t y = row << 16;
    int64_t left = INT64_MAX, right = INT64_MIN;
    for (int32_t i = 0; i < n; ++i) {
      const P64& p = pts[(i + n - 1) % n];
      const P64& q = pts[i];
      // A level edge has no single crossing and would divide by zero below. If it lies exactly on
      // the row, both of its ends count.
      if (p.y == q.y) {
        if (p.y == y) {
          left = std::min({left, p.x, q.x});
          right = std::max({right, p.x, q.x});
        }
        continue;
      }
      if (y < std::min(p.y, q.y) || y > std::max(p.y, q.y)) continue;
      const int64_t x = p.x + MulDiv(y - p.y, q.x - p.x, q.y - p.y);
      left = std::min(left, x);
      right = std::max(right, x);
    }
    // No edge touched this row, so left and right still hold their starting extremes.
    if (left > right) continue;
    const int64_t from = aa ? (left + 0xFFFF) >> 16 : (left + 0x8000) >> 16;
    SetSpan(img, static_cast<int32_t>(row), from, (right + 0x8000) >> 16);
  }
}

// Centre and radius are in 16.16. The plain form fills rows of whole pixels; the anti-aliased one
// builds a polygon and leaves the drawing to ConvexFill.
void Disc(RasterImage* img, int64_t cx, int64_t cy, int64_t r, bool aa) {
  if (r < 0) {
    Fail(RASTER_EINTERNAL);
    return;
  }
  if (!aa) {
    const int64_t rad = r >> 16;
    const int64_t px = (cx + 0x8000) >> 16, py = (cy + 0x8000) >> 16;
    for (int64_t dy = -rad; dy <= rad; ++dy) {
      // Half the row's width from the circle equation, truncated. With rad = 5 and dy = 3 it is 4,
      // so the row covers px - 4 to px + 4, nine pixels.
      const auto half = static_cast<int64_t>(std::sqrt(static_cast<double>(rad * rad - dy * dy)));
      const int64_t row = py + dy;
      if (row < 0 || row >= img->height) continue;
      SetSpan(img, static_cast<int32_t>(row), px - half, px + half);
    }
    return;
  }
  // Larger discs get finer steps so that the sides of the polygon stay short. Each end value lets
  // the angle reach 360, and the finest step gives 73 points, which fits the array of 80.
  const int64_t rr = (r + 0x8000) >> 16;
  int32_t step, end;
  if (rr <= 2) {
    step = 90;
    end = 450;
  } else if (rr <= 9) {
    step = 30;
    end = 390;
  } else if (rr <= 14) {
    step = 18;
    end = 378;
  } else {
    step = 5;
    end = 365;
  }
  P64 pts[80];
  int32_t n = 0;
  const auto rf = static_cast<float>(r);
  for (int32_t a = 0; a < end && n < 80; a += step) {
    // The sine is subtracted because y grows downwards.
    const float rad = static_cast<float>(a) * 3.14159265f / 180.0f;
    const P64 v{static_cast<int64_t>(std::lrint(static_cast<float>(cx) + rf * std::cos(rad))),
                static_cast<int64_t>(std::lrint(static_cast<float>(cy) - rf * std::sin(rad)))};
    // On tiny radii neighbouring angles can round to the same point; the repeat would add an edge
    // of no length.
    if (n > 0 && pts[n - 1].x == v.x && pts[n - 1].y == v.y) continue;
    pts[n++] = v;
  }
  // With a radius of 0 every angle gives the centre and one point is left, so it is doubled to
  // form a pair.
  if (n < 2) pts[n++] = pts[0];
  ConvexFill(img, pts, n, true);
}

// caps: bit 0 a round cap at the start, bit 1 at the end.
void ThickLine(RasterImage* img, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t t, bool aa,
               int caps) {
  // Zero and negative thickness end up here too and give a one-pixel line; the caps are not drawn
  // for it.
  if (t < 2) {
    EdgeLine(img, P64{x1, y1}, P64{x2, y2}, aa);
    return;
  }
  // (ex, ey) is the line's direction turned by 90 degrees, in pixels and still as long as the
  // line.
  const double ex = static_cast<double>(y2 - y1) / 65536.0, ey = static_cast<double>(x1 - x2) / 65536.0;
  int64_t ox = 0, oy = 0;
  const double len2 = ex * ex + ey * ey;
  // A line without length has no direction, so the offsets stay 0, the body shrinks to a point,
  // and the caps alone give it size.
  if (len2 > 2.220446049250313e-16) {
    // Half the thickness in 16.16 divided by the length. For (0,0) to (10,0) with t = 4, ey is -10
    // and s is 131072 / 10, so oy is -131072: the body reaches two pixels to each side.
    const float s = static_cast<float>(t * 32768) * (1.0f / std::sqrt(static_cast<float>(len2)));
    ox = std::lrint(ex * s);
    oy = std::lrint(ey * s);
  }
  // The corners run around the body. Exchanging the last two would cross the sides, and ConvexFill
  // needs a convex outline.
  const P64 quad[4] = {{x1 + ox, y1 + oy}, {x1 - ox, y1 - oy}, {x2 - ox, y2 - oy}, {x2 + ox, y2 + oy}};
  ConvexFill(img, quad, 4, aa);
  if (caps & 1) Disc(img, x1, y1, int64_t{t} * 32768, aa);
  if (caps & 2) Disc(img, x2, y2, int64_t{t} * 32768, aa);
}

// --- Edge store ------------------------------------------------------------------------------

struct Edge {
  // Covers the rows from startY up to but not including endY, and startY is the smaller of the
  // two. The fill moves x along as it goes down, so an edge serves for one pass.
  int32_t startY, endY;
  int64_t x;    // 16.16 at the start row
  int64_t inc;  // 16.16 per row
  Edge* next;
};

// Edges are appended in place into chained blocks of a fixed size; a block
// never moves, so the edges stay where they were put.
class EdgeStore {
 public:
  static constexpr int64_t kBlockBytes = 3840;
  // RasterBlockAlloc returns 32-byte aligned memory, so an offset of 32 keeps that alignment for
  // the first edge.
  static constexpr int64_t kEntryOffset = 32;  // entries start 32-byte aligned after the header
  struct Block {
    Block* next;
    int32_t count;
    int32_t capacity;
  };
  ~EdgeStore() {
    for (Block* b = head_; b != nullptr;) {
      // The link lives inside the block, so it has to be read before the block is freed.
      Block* next = b->next;
      RasterBlockFree(b);
      b = next;
    }
  }
  Edge* Append() {
    // Returns room for one edge, which the caller must fill in, or null when no block could be
    // had; edges added earlier stay valid then.
    if (tail_ == nullptr || tail_->count == tail_->capacity) {
      auto* b = static_cast<Block*>(RasterBlockAlloc(kBlockBytes));
      if (b == nullptr) return nullptr;
      b->next = nullptr;
      b->count = 0;
      // Where an Edge takes 32 bytes this is (3840 - 32) / 32 = 119 edges a block.
      b->capacity = static_cast<int32_t>((kBlockBytes - kEntryOffset) / static_cast<int64_t>(sizeof(Edge)));
      (tail_ != nullptr ? tail_->next : head_) = b;
      tail_ = b;
    }
    ++total_;
    return Entries(tail_) + tail_->count++;
  }
  int32_t Count() const { return total_; }
  // Every edge in order; false when the chain does not hold what was put in.
  bool Collect(Edge** out) const {
    int32_t n = 0;
    for (const Block* b = head_; b != nullptr; b = b->next) {
      // Checked before copying, so that out, which must have room for Count() entries, is not
      // overrun.
      if (b->count < 0 || b->count > b->capacity || n + b->count > total_) return false;
      for (int32_t i = 0; i < b->count; ++i) out[n++] = Entries(const_cast<Block*>(b)) + i;
    }
    return n == total_;
  }

 private:
  static Edge* Entries(Block* b) {
    return reinterpret_cast<Edge*>(reinterpret_cast<uint8_t*>(b) + kEntryOffset);
  }
  Block* head_ = nullptr;
  Block* tail_ = nullptr;
  int32_t total_ = 0;
};
static_assert(sizeof(EdgeStore::Block) <= 32, "edges start at the block's second 32 bytes");

// Frees its block when it goes out of scope, which covers the early returns of FillPolygon.
struct BlockArray {
  void* p = nullptr;
  ~BlockArray() {
    if (p != nullptr) RasterBlockFree(p);
  }
};

// Filled polygon, even-odd, points in whole pixels.
void FillPolygon(RasterImage* img, const RasterPoint* pts, int32_t n, bool aa) {
  // The edges go in first: the scan-line fill leaves out the bottom rows
  // and right-hand pixels that the outline covers.
  for (int32_t i = 0; i < n; ++i) {
    const RasterPoint& p = pts[(i + n - 1) % n];
    const RasterPoint& q = pts[i];
    EdgeLine(img, P64{int64_t{p.x} << 16, int64_t{p.y} << 16}, P64{int64_t{q.x} << 16, int64_t{q.y} << 16},
             aa);
  }
  EdgeStore store;
  int32_t minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
  for (int32_t i = 0; i < n; ++i) {
    RasterPoint p = pts[(i + n - 1) % n];
    RasterPoint q = pts[i];
    minX = std::min(minX, q.x);
    maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y);
    maxY = std::max(maxY, q.y);
    // A level edge crosses no scan line, and the outline has already drawn it.
    if (p.y == q.y) continue;
    // Pointing each edge downwards makes its rows half-open. Where one edge ends at row 4 and the
    // next starts there, row 4 sees just the second, so the shared corner counts once and the
    // pairing below stays even.
    if (p.y > q.y) std::swap(p, q);
    Edge* e = store.Append();
    if (e == nullptr) {
      Fail(RASTER_ENOBLOCK);
      return;
    }
    e->startY = p.y;
    e->endY = q.y;
    e->x = int64_t{p.x} << 16;
    // Horizontal movement per row: from (0,0) to (3,2) it is (3 << 16) / 2 = 98304, or 1.5 pixels.
    e->inc = ((int64_t{q.x} - p.x) << 16) / (q.y - p.y);
    e->next = nullptr;
  }
  const int32_t count = store.Count();
  // The outline is already drawn, so leaving here loses only a fill that would have no visible
  // area.
  if (count < 2 || maxY < 0 || minY >= img->height || maxX < 0 || minX >= img->width) return;
  BlockArray sorted, active;
  sorted.p = RasterBlockAlloc(int64_t{count} * static_cast<int64_t>(sizeof(Edge*)));
  active.p = RasterBlockAlloc(int64_t{count} * static_cast<int64_t>(sizeof(Edge*)));
  if (sorted.p == nullptr || active.p == nullptr) {
    Fail(RASTER_ENOBLOCK);
    return;
  }
  auto** edges = static_cast<Edge**>(sorted.p);
  auto** act = static_cast<Edge**>(active.p);
  if (!store.Collect(edges)) {
    Fail(RASTER_EINTERNAL);
    return;
  }
  // Ordering by start row lets the walk take new edges from the front with a single index. Edges
  // leaving the same corner are ordered by inc, which puts them left to right from the next row
  // on.
  std::sort(edges, edges + count, [](const Edge* a, const Edge* b) {
    if (a->startY != b->startY) return a->startY < b->startY;
    if (a->x != b->x) return a->x < b->x;
    return a->inc < b->inc;
  });
  // Down to the lowest end of any edge: the edge sorted last need not be
  // the one that reaches lowest (a notch from above ends early).
  int32_t lastEnd = edges[0]->endY;
  for (int32_t i = 1; i < count; ++i) lastEnd = std::max(lastEnd, edges[i]->endY);
  // endY is exclusive, hence the - 1.
  const int32_t lastRow = std::min(lastEnd, img->height) - 1;
  // Rows above the image are not written: the walk starts at row 0 with
  // every edge's x advanced to it.
  int32_t next = 0, nActive = 0;
  for (int32_t row = std::max(edges[0]->startY, 0); row <= lastRow; ++row) {
    // Drops finished edges by closing the gaps in place, before new ones are added to the end of
    // the list.
    int32_t kept = 0;
    for (int32_t i = 0; i < nActive; ++i)
      if (act[i]->endY > row) act[kept++] = act[i];
    nActive = kept;
    while (next < count && edges[next]->startY <= row) {
      Edge* e = edges[next++];
      if (e->endY <= row) continue;
      // Zero for an edge that starts on this row. One that starts at row -10 is moved ten rows
      // along when the walk begins at row 0.
      e->x += e->inc * (row - e->startY);
      act[nActive++] = e;
    }
    // Keep the active list in x order (insertion sort: nearly sorted).
    for (int32_t i = 1; i < nActive; ++i) {
      Edge* e = act[i];
      int32_t j = i - 1;
      while (j >= 0 && act[j]->x > e->x) {
        act[j + 1] = act[j];
        --j;
      }
      act[j + 1] = e;
    }
    // Even-odd rule: crossings at 2, 5, 8 and 12 fill 2 to 5 and 8 to 12 and leave the gap between
    // them.
    for (int32_t i = 0; i + 1 < nActive; i += 2) {
      const int64_t l = std::min(act[i]->x, act[i + 1]->x), r = std::max(act[i]->x, act[i + 1]->x);
      // Rounds inwards to pixel centres: 2.5 to 6.25 fills pixels 3 to 6. If no centre lies
      // between the two, the ends cross and SetSpan writes nothing.
      SetSpan(img, row, (l + 0xFFFF) >> 16, r >> 16);
    }
    // Has to follow the fill: x now belongs to the next row, where the list is sorted again.
    for (int32_t i = 0; i < nActive; ++i) act[i]->x += act[i]->inc;
  }
}

bool PointsInRange(const RasterPoint* pts, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (std::abs(pts[i].x) > kMaxCoordinate || std::abs(pts[i].y) > kMaxCoordinate) return false;
  return true;
}

}  // namespace

// Reading the status does not clear it.
int32_t RasterStatus() { return g_status; }

// Returns memory aligned to 32 bytes, with the address MemAlloc gave stored just in front of it.
// It must therefore be released with RasterBlockFree and not with MemFree. A size of 0 still
// yields a block.
void* RasterBlockAlloc(int64_t size) {
  if (size < 0 || size > kMaxBlock) {
    Fail(RASTER_ERANGE);
    return nullptr;
  }
  // Room for the raw address in front and the rounding up to 32.
  const int64_t extra = size >= 4096 ? 64 : 32;
  auto* raw = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(size + extra + sizeof(void*)), 0));
  if (raw == nullptr) {
    Fail(RASTER_ENOBLOCK);
    return nullptr;
  }
  const auto base = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
  // For a raw address of 0x1010 and 8-byte pointers, base is 0x1018, the block starts at 0x1020
  // and the raw address is kept at 0x1018. The shift is at most 31 bytes, which the extra bytes
  // cover.
  auto* block = reinterpret_cast<uint8_t*>((base + 31) & ~uintptr_t{31});
  std::memcpy(block - sizeof(void*), &raw, sizeof(void*));
  return block;
}

void RasterBlockFree(void* block) {
  if (block == nullptr) return;
  // Blocks from RasterBlockAlloc are aligned, so any other address has no raw pointer in front of
  // it to read.
  if ((reinterpret_cast<uintptr_t>(block) & 31) != 0) {
    Fail(RASTER_EUNALIGNED);
    return;
  }
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(block) - sizeof(void*), sizeof(void*));
  MemFree(raw);
}

int ClipLine(int32_t width, int32_t height, RasterPoint* p1, RasterPoint* p2) {
  return ClipLineTo(0, 0, width, height, p1, p2);
}

// Works on copies shifted to the rectangle's corner, so the caller's points change only when 1 is
// returned. With left = 10 and width = 5 the resulting x values lie in 10..14. A result of 0 means
// either bad arguments or a line that misses the rectangle; the status is set for the former.
int ClipLineTo(int32_t left, int32_t top, int32_t width, int32_t height, RasterPoint* p1, RasterPoint* p2) {
  if (p1 == nullptr || p2 == nullptr) {
    Fail(RASTER_ENULL);
    return 0;
  }
  if (width < 1 || height < 1) {
    Fail(RASTER_ERANGE);
    return 0;
  }
  P64 a{int64_t{p1->x} - left, int64_t{p1->y} - top}, b{int64_t{p2->x} - left, int64_t{p2->y} - top};
  const bool inside = ClipLine64(width, height, &a, &b);
  if (!inside) return 0;
  // Inside the rectangle now, which lies in the 32-bit range.
  *p1 = RasterPoint{static_cast<int32_t>(a.x + left), static_cast<int32_t>(a.y + top)};
  *p2 = RasterPoint{static_cast<int32_t>(b.x + left), static_cast<int32_t>(b.y + top)};
  return 1;
}

// The window is the whole image.
int32_t RasterImageNew(int32_t width, int32_t height, RasterImage** out, uint8_t** pixels, int32_t* pitch) {
  return RasterImageNewWindow(width, height, 0, 0, width, height, out, pixels, pitch);
}

// Width and height give the coordinate space used for drawing, but memory is taken for the window
// alone. On success the caller owns *out and hands it to RasterImageFree; once out has been
// checked, any failure leaves *out null.
int32_t RasterImageNewWindow(int32_t width, int32_t height, int32_t windowX, int32_t windowY,
                             int32_t windowWidth, int32_t windowHeight, RasterImage** out, uint8_t** pixels,
                             int32_t* pitch) {
  g_status = 0;
  if (out == nullptr) {
    Fail(RASTER_ENULL);
    return g_status;
  }
  *out = nullptr;
  if (width < 0 || height < 0 || windowWidth < 0 || windowHeight < 0) {
    Fail(RASTER_ENEGSIZE);
    return g_status;
  }
  if (windowX < 0 || windowY < 0 || int64_t{windowX} + windowWidth > width ||
      int64_t{windowY} + windowHeight > height) {
    Fail(RASTER_ERANGE);
    return g_status;
  }
  // Rows are padded to a multiple of four bytes: a window 5 wide gets a pitch of 8, one 8 wide
  // keeps 8.
  const int32_t p = static_cast<int32_t>((int64_t{windowWidth} + 3) & ~int64_t{3});
  const int64_t bytes = int64_t{p} * windowHeight;
  if (bytes > kMaxBlock) {
    Fail(RASTER_ERANGE);
    return g_status;
  }
  auto img = MemAllocPtr<RasterImage>(sizeof(RasterImage), 1);
  if (img == nullptr) {
    Fail(RASTER_ENOHEADER);
    return g_status;
  }
  img->pixels = static_cast<uint8_t*>(RasterBlockAlloc(bytes));
  // RasterBlockAlloc has already recorded why it failed, so the status returned is not zero.
  if (img->pixels == nullptr) return g_status;
  std::memset(img->pixels, 0, static_cast<size_t>(bytes));
  // The value that drawing and RasterImageFree compare against before they accept the header.
  img->size = sizeof(RasterImage);
  img->channels = 1;
  img->depth = 8;
  img->width = width;
  img->height = height;
  img->windowX = windowX;
  img->windowY = windowY;
  img->windowWidth = windowWidth;
  img->windowHeight = windowHeight;
  img->pitch = p;
  img->dataSize = bytes;
  if (pixels != nullptr) *pixels = img->pixels;
  if (pitch != nullptr) *pitch = p;
  *out = img.release();
  return g_status;
}

int32_t RasterImageFree(RasterImage* image) {
  g_status = 0;
  // Freeing null is not an error.
  if (image == nullptr) return 0;
  if (image->size != static_cast<int32_t>(sizeof(RasterImage))) {
    Fail(RASTER_EBADHEADER);
    return g_status;
  }
  // The pixels go first, as their address is held in the header.
  RasterBlockFree(image->pixels);
  image->size = 0;
  MemFree(image);
  return g_status;
}

// Thickness chooses the form: 0 fills, -1 draws a one-pixel outline, and a positive value draws
// each side as a thick line. The last point is joined to the first.
int32_t RasterPolygon(RasterImage* image, const RasterPoint* points, int32_t count, int antiAlias,
                      int32_t thickness) {
  g_status = 0;
  if (!DrawableImage(image)) return g_status;
  if (count < 0) {
    Fail(RASTER_ERANGE);
    return g_status;
  }
  if (thickness < -1) {
    Fail(RASTER_EBADHEADER);
    return g_status;
  }
  // Comes before the null test, so an empty polygon may be passed without an array.
  if (count == 0) return 0;
  if (points == nullptr) {
    Fail(RASTER_ENULL);
    return g_status;
  }
  if (!PointsInRange(points, count)) {
    Fail(RASTER_ERANGE);
    return g_status;
  }
  // Wider outlines than the widest line are drawn at the widest and
  // reported, rather than left out with nobody told.
  const bool clamped = thickness > kMaxThickness;
  if (clamped) thickness = kMaxThickness;
  const bool aa = antiAlias != 0;
  if (thickness == 0) {
    FillPolygon(image, points, count, aa);
  } else if (thickness == -1) {
    auto* copy = static_cast<RasterPoint*>(
        RasterBlockAlloc(int64_t{count} * static_cast<int64_t>(sizeof(RasterPoint))));
    if (copy == nullptr) return g_status;
    std::memcpy(copy, points, sizeof(RasterPoint) * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      const RasterPoint& p = copy[(i + count - 1) % count];
      const RasterPoint& q = copy[i];
      EdgeLine(image, P64{int64_t{p.x} << 16, int64_t{p.y} << 16},
               P64{int64_t{q.x} << 16, int64_t{q.y} << 16}, aa);
    }
    RasterBlockFree(copy);
  } else {
    for (int32_t i = 0; i < count; ++i) {
      const RasterPoint& p = points[(i + count - 1) % count];
      const RasterPoint& q = points[i];
      // Caps value 2 rounds just the end of each side. The next side starts there, so every corner
      // gets one disc and no corner is left open.
      ThickLine(image, int64_t{p.x} << 16, int64_t{p.y} << 16, int64_t{q.x} << 16, int64_t{q.y} << 16,
                thickness, aa, 2);
    }
  }
  // Reported after drawing; a failure met while drawing came first and is the one kept.
  if (clamped) Fail(RASTER_ERANGE);
  return g_status;
}

// Takes whole pixels. Unlike the sides of a polygon, a single line is capped at both ends, since
// no neighbour covers its start.
int32_t RasterDrawLine(RasterImage* image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int antiAlias,
                       int32_t thickness) {
  g_status = 0;
  if (!DrawableImage(image)) return g_status;
  if (thickness >= 256) {
    Fail(RASTER_ERANGE);
    return g_status;
  }
  const RasterPoint pts[2] = {{x1, y1}, {x2, y2}};
  if (!PointsInRange(pts, 2)) {
    Fail(RASTER_ERANGE);
    return g_status;
  }
  ThickLine(image, int64_t{x1} << 16, int64_t{y1} << 16, int64_t{x2} << 16, int64_t{y2} << 16, thickness,
            antiAlias != 0, 3);
  return g_status;
}

void RasterDisc(RasterImage* image, int32_t cx, int32_t cy, int32_t r, int antiAlias) {
  if (!DrawableImage(image)) return;
  // The values are passed on unshifted, so they are in 16.16, unlike the whole pixels of
  // RasterDrawLine: a radius of 5 pixels is 327680.
  Disc(image, cx, cy, r, antiAlias != 0);
}

}  // namespace qz
