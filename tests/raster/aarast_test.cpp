#include "raster/aa_rasteriser.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "raster/bitmap.h"

namespace qz {
namespace {

// A coverage image that frees itself.
struct Image {
  RasterImage* img = nullptr;
  Image(int32_t w, int32_t h) {
    uint8_t* px = nullptr;
    int32_t pitch = 0;
    EXPECT_EQ(RasterImageNew(w, h, &img, &px, &pitch), 0);
    EXPECT_EQ(px, img->pixels);
    EXPECT_EQ(pitch, (w + 3) & ~3);
  }
  ~Image() { RasterImageFree(img); }
  uint8_t at(int32_t x, int32_t y) const { return img->pixels[y * img->pitch + x]; }
  int64_t Sum() const {
    int64_t s = 0;
    for (int32_t y = 0; y < img->height; ++y)
      for (int32_t x = 0; x < img->width; ++x) s += at(x, y);
    return s;
  }
  std::vector<uint8_t> Copy() const { return {img->pixels, img->pixels + img->dataSize}; }
};

// Rows as strings of '#' (255), '.' (0) and '+' (anything between).
std::vector<std::string> AsciiRows(const Image& im) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < im.img->height; ++y) {
    std::string r;
    for (int32_t x = 0; x < im.img->width; ++x)
      r += im.at(x, y) == 255 ? '#' : (im.at(x, y) == 0 ? '.' : '+');
    rows.push_back(r);
  }
  return rows;
}

TEST(Rasteriser, SquareFillsExactly) {
  for (int aa : {0, 1}) {
    Image im(12, 12);
    const RasterPoint sq[4] = {{2, 3}, {6, 3}, {6, 7}, {2, 7}};
    ASSERT_EQ(RasterPolygon(im.img, sq, 4, aa, 0), 0);
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        // With anti-aliasing the bottom row comes from the drawn
        // edge alone: covered, but not fully.
        const bool inside = x >= 2 && x <= 6 && y >= 3 && y <= (aa ? 6 : 7);
        if (aa && x >= 2 && x <= 6 && y == 7) {
          EXPECT_GT(im.at(x, y), 192) << x;
        }
        if (inside) {
          EXPECT_EQ(im.at(x, y), 255) << x << "," << y << " aa " << aa;
        }
        // Without anti-aliasing nothing outside is touched; with it
        // only the pixel ring beside the edges.
        const bool ring = x >= 1 && x <= 7 && y >= 2 && y <= 8;
        if (!inside && (!aa || !ring) && !(aa && y == 7 && x >= 2 && x <= 6)) {
          EXPECT_EQ(im.at(x, y), 0) << x << "," << y << " aa " << aa;
        }
      }
  }
  // The square from (0, 0) to (3, 3): rows 0 to 2 by the fill, row 3 by its edge.
  Image im(6, 6);
  const RasterPoint sq[4] = {{0, 0}, {3, 0}, {3, 3}, {0, 3}};
  RasterPolygon(im.img, sq, 4, 0, 0);
  const std::vector<std::string> want = {"####..", "####..", "####..", "####..", "......", "......"};
  EXPECT_EQ(AsciiRows(im), want);
}

TEST(Rasteriser, ConcaveNotchFillsToItsLowestRow) {
  // The edges of the notch sort last and end at row 8; the sides go on to row 10.
  Image im(14, 14);
  const RasterPoint notch[5] = {{0, 0}, {5, 8}, {10, 0}, {10, 10}, {0, 10}};
  ASSERT_EQ(RasterPolygon(im.img, notch, 5, 0, 0), 0);
  for (int32_t y = 8; y <= 10; ++y)
    for (int32_t x = 0; x <= 10; ++x) EXPECT_EQ(im.at(x, y), 255) << x << "," << y;
  EXPECT_EQ(im.at(5, 3), 0) << "inside the notch";
  EXPECT_EQ(im.at(5, 11), 0);
  EXPECT_EQ(im.at(1, 5), 255);
  EXPECT_EQ(im.at(9, 5), 255);
}

TEST(Rasteriser, DegenerateAndOffImagePolygons) {
  Image im(10, 10);
  // All points on one row: no fill, but the edges are drawn.
  const RasterPoint flat[3] = {{1, 4}, {5, 4}, {8, 4}};
  ASSERT_EQ(RasterPolygon(im.img, flat, 3, 0, 0), 0);
  for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(im.at(x, 4), (x >= 1 && x <= 8) ? 255 : 0) << x;
  EXPECT_EQ(im.Sum(), 8 * 255);
  // Wholly to the left: nothing at all.
  Image left(10, 10);
  const RasterPoint off[3] = {{-30, 1}, {-20, 8}, {-25, 9}};
  ASSERT_EQ(RasterPolygon(left.img, off, 3, 1, 0), 0);
  ASSERT_EQ(RasterPolygon(left.img, off, 3, 0, 0), 0);
  EXPECT_EQ(left.Sum(), 0);
  // A polygon larger than the image fills all of it.
  Image big(9, 7);
  const RasterPoint huge[4] = {{-32767, -32767}, {32767, -32767}, {32767, 32767}, {-32767, 32767}};
  ASSERT_EQ(RasterPolygon(big.img, huge, 4, 0, 0), 0);
  EXPECT_EQ(big.Sum(), 9 * 7 * 255);
  // Points as far out as a bitmap's side reaches: the half below the
  // diagonal x = y, anti-aliased or not, is what points 1,000 out give.
  for (const int antiAlias : {0, 1}) {
    Image nearer(9, 7), farther(9, 7);
    const RasterPoint n[3] = {{-1000, -1000}, {1000, 1000}, {-1000, 1000}};
    const int32_t k = kMaxBitmapSide;
    const RasterPoint f[3] = {{-k, -k}, {k, k}, {-k, k}};
    ASSERT_EQ(RasterPolygon(nearer.img, n, 3, antiAlias, 0), 0);
    ASSERT_EQ(RasterPolygon(farther.img, f, 3, antiAlias, 0), 0);
    EXPECT_GT(nearer.Sum(), 0);
    EXPECT_EQ(farther.Copy(), nearer.Copy()) << "anti-aliased " << antiAlias;
  }
}

TEST(Rasteriser, ManyEdgesSpanSeveralStoreBlocks) {
  // 720 edges: several blocks of the edge store.
  std::vector<RasterPoint> circle;
  for (int i = 0; i < 720; ++i) {
    const double a = i * M_PI / 360;
    circle.push_back({static_cast<int32_t>(std::lround(100 + 90 * std::cos(a))),
                      static_cast<int32_t>(std::lround(100 + 90 * std::sin(a)))});
  }
  Image im(201, 201);
  ASSERT_EQ(RasterPolygon(im.img, circle.data(), static_cast<int32_t>(circle.size()), 0, 0), 0);
  int64_t filled = 0;
  for (int32_t y = 0; y < 201; ++y)
    for (int32_t x = 0; x < 201; ++x) {
      const double d = std::hypot(x - 100.0, y - 100.0);
      if (d < 88) {
        EXPECT_EQ(im.at(x, y), 255) << x << "," << y;
      }
      if (d > 92) {
        EXPECT_EQ(im.at(x, y), 0) << x << "," << y;
      }
      filled += im.at(x, y) == 255;
    }
  EXPECT_NEAR(static_cast<double>(filled), M_PI * 90.5 * 90.5, 300);
}

// A windowed image keeps exactly the window's pixels of the whole image,
// for fills, outlines and lines, plain and anti-aliased, whatever part of
// the shape the window cuts.
TEST(Rasteriser, WindowsKeepTheWholeImagesPixels) {
  const RasterPoint star[] = {{40, 2}, {52, 70}, {3, 25}, {77, 25}, {28, 70}};
  struct Window {
    int32_t x, y, w, h;
  };
  const Window windows[] = {{0, 0, 80, 74}, {10, 12, 30, 20}, {0, 40, 80, 1}, {79, 73, 1, 1}, {37, 0, 5, 74}};
  for (const int aa : {0, 1}) {
    for (const int32_t thickness : {0, -1, 1, 6}) {
      Image whole(80, 74);
      ASSERT_EQ(RasterPolygon(whole.img, star, 5, aa, thickness), 0);
      ASSERT_EQ(RasterDrawLine(whole.img, -30, 90, 100, -9, aa, 3), 0);
      ASSERT_GT(whole.Sum(), 0);
      for (const Window& w : windows) {
        RasterImage* part = nullptr;
        uint8_t* px = nullptr;
        int32_t pitch = 0;
        ASSERT_EQ(RasterImageNewWindow(80, 74, w.x, w.y, w.w, w.h, &part, &px, &pitch), 0);
        EXPECT_EQ(pitch, (w.w + 3) & ~3);
        ASSERT_EQ(RasterPolygon(part, star, 5, aa, thickness), 0);
        ASSERT_EQ(RasterDrawLine(part, -30, 90, 100, -9, aa, 3), 0);
        int differ = 0;
        for (int32_t y = 0; y < w.h; ++y)
          for (int32_t x = 0; x < w.w; ++x) differ += px[y * pitch + x] != whole.at(w.x + x, w.y + y);
        EXPECT_EQ(differ, 0) << "aa " << aa << " thickness " << thickness << " window " << w.x << "," << w.y;
        RasterImageFree(part);
      }
    }
  }
  // A window must lie within the image.
  RasterImage* img = nullptr;
  EXPECT_EQ(RasterImageNewWindow(10, 10, 5, 0, 6, 10, &img, nullptr, nullptr), RASTER_ERANGE);
  EXPECT_EQ(RasterImageNewWindow(10, 10, -1, 0, 5, 5, &img, nullptr, nullptr), RASTER_ERANGE);
  EXPECT_EQ(RasterImageNewWindow(10, 10, 0, 0, -1, 5, &img, nullptr, nullptr), RASTER_ENEGSIZE);
  EXPECT_EQ(img, nullptr);
}

TEST(Rasteriser, StatusCodes) {
  RasterImage* img = nullptr;
  EXPECT_EQ(RasterImageNew(-1, 4, &img, nullptr, nullptr), RASTER_ENEGSIZE);
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(RasterImageNew(4, -1, &img, nullptr, nullptr), RASTER_ENEGSIZE);
  EXPECT_EQ(RasterStatus(), RASTER_ENEGSIZE);
  EXPECT_EQ(RasterImageNew(0x40000, 0x40000, &img, nullptr, nullptr), RASTER_ERANGE);
  EXPECT_EQ(RasterImageNew(4, 4, nullptr, nullptr, nullptr), RASTER_ENULL);

  Image im(16, 16);
  const RasterPoint tri[3] = {{2, 2}, {12, 3}, {6, 12}};
  EXPECT_EQ(RasterPolygon(im.img, tri, -1, 0, 0), RASTER_ERANGE);
  EXPECT_EQ(RasterPolygon(im.img, tri, 3, 0, -2), RASTER_EBADHEADER);
  EXPECT_EQ(RasterPolygon(nullptr, tri, 3, 0, 0), RASTER_ENULL);
  EXPECT_EQ(RasterPolygon(im.img, nullptr, 3, 0, 0), RASTER_ENULL);
  const RasterPoint far[3] = {{2, 2}, {kMaxBitmapSide + 1, 3}, {6, 12}};
  EXPECT_EQ(RasterPolygon(im.img, far, 3, 1, 0), RASTER_ERANGE) << "beyond a bitmap's side";
  EXPECT_EQ(RasterDrawLine(im.img, -kMaxBitmapSide - 1, 0, 5, 5, 0, 1), RASTER_ERANGE);
  EXPECT_EQ(im.Sum(), 0) << "refused calls draw nothing";
  // A line of 256 or more is refused; the image stays as it was.
  EXPECT_EQ(RasterDrawLine(im.img, 2, 2, 12, 12, 1, 300), RASTER_ERANGE);
  EXPECT_EQ(im.Sum(), 0);
  EXPECT_EQ(RasterDrawLine(im.img, 2, 2, 12, 12, 1, 3), 0);
  EXPECT_GT(im.Sum(), 0);

  // Another channel layout, then a header whose size field is wrong.
  im.img->channels = 3;
  EXPECT_EQ(RasterPolygon(im.img, tri, 3, 0, 0), RASTER_EBADDEPTH);
  im.img->channels = 1;
  im.img->size += 4;
  EXPECT_EQ(RasterPolygon(im.img, tri, 3, 0, 0), RASTER_EBADIMAGE);
  EXPECT_EQ(RasterImageFree(im.img), RASTER_EBADHEADER);
  im.img->size -= 4;
  EXPECT_EQ(RasterImageFree(nullptr), 0);

  // A misaligned block is not freed.
  auto* block = static_cast<uint8_t*>(RasterBlockAlloc(100));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) & 31, 0u);
  auto* big = static_cast<uint8_t*>(RasterBlockAlloc(5000));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) & 31, 0u);
  std::memset(big, 1, 5000);
  RasterImageFree(nullptr);
  RasterBlockFree(block + 4);
  EXPECT_EQ(RasterStatus(), RASTER_EUNALIGNED);
  RasterBlockFree(block);
  RasterBlockFree(big);

  // A disc of negative radius.
  RasterImageFree(nullptr);
  RasterDisc(im.img, 8 << 16, 8 << 16, -65536, 1);
  EXPECT_EQ(RasterStatus(), RASTER_EINTERNAL);
}

bool FailAll(std::size_t, void*) { return true; }

TEST(Rasteriser, FailedAllocationsReportAndKeepTheEdges) {
  Image im(16, 16);
  const RasterPoint tri[3] = {{2, 2}, {12, 3}, {6, 12}};
  SetMemAllocFailHook(&FailAll, nullptr);
  const int32_t fill = RasterPolygon(im.img, tri, 3, 0, 0);
  const int32_t thin = RasterPolygon(im.img, tri, 3, 0, -1);
  RasterImage* other = nullptr;
  const int32_t made = RasterImageNew(4, 4, &other, nullptr, nullptr);
  SetMemAllocFailHook(nullptr, nullptr);
  EXPECT_EQ(fill, RASTER_ENOBLOCK);
  EXPECT_EQ(thin, RASTER_ENOBLOCK);
  EXPECT_EQ(made, RASTER_ENOHEADER);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(im.at(2, 2), 255) << "the edges drawn before the failure stay";
  EXPECT_EQ(im.at(7, 6), 0) << "no fill";
}

TEST(Rasteriser, OutlinesWiderThanTheWidestLineAreClampedAndReported) {
  const RasterPoint tri[3] = {{100, 100}, {500, 120}, {300, 500}};
  Image clamped(600, 600), widest(600, 600);
  EXPECT_EQ(RasterPolygon(clamped.img, tri, 3, 1, 300), RASTER_ERANGE);
  EXPECT_EQ(RasterPolygon(widest.img, tri, 3, 1, 255), 0);
  EXPECT_GT(widest.Sum(), 0);
  EXPECT_EQ(clamped.Copy(), widest.Copy());
}

TEST(Rasteriser, ThickLinesAndOutlines) {
  Image im(40, 20);
  ASSERT_EQ(RasterDrawLine(im.img, 10, 10, 30, 10, 0, 5), 0);
  EXPECT_EQ(im.at(20, 10), 255);
  EXPECT_EQ(im.at(20, 12), 255);
  EXPECT_EQ(im.at(20, 8), 255);
  EXPECT_EQ(im.at(20, 14), 0);
  EXPECT_EQ(im.at(20, 6), 0);
  // Round ends of radius 2 beyond the end points.
  EXPECT_EQ(im.at(8, 10), 255);
  EXPECT_EQ(im.at(32, 10), 255);
  EXPECT_EQ(im.at(6, 10), 0);
  EXPECT_EQ(im.at(34, 10), 0);

  // Thin outline: the border only.
  Image sq(10, 10);
  const RasterPoint pts[4] = {{1, 1}, {8, 1}, {8, 8}, {1, 8}};
  for (int32_t thickness : {1, -1}) {
    std::memset(sq.img->pixels, 0, static_cast<size_t>(sq.img->dataSize));
    ASSERT_EQ(RasterPolygon(sq.img, pts, 4, 0, thickness), 0);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        const bool border = (x == 1 || x == 8 || y == 1 || y == 8) && x >= 1 && x <= 8 && y >= 1 && y <= 8;
        EXPECT_EQ(sq.at(x, y), border ? 255 : 0) << x << "," << y << " thickness " << thickness;
      }
  }
  // An anti-aliased disc is symmetric about its centre.
  Image disc(41, 41);
  RasterImageFree(nullptr);
  RasterDisc(disc.img, 20 << 16, 20 << 16, 12 << 16, 1);
  EXPECT_EQ(RasterStatus(), 0);
  EXPECT_EQ(disc.at(20, 20), 255);
  EXPECT_EQ(disc.at(20, 3), 0);
  EXPECT_EQ(disc.at(20, 10), 255);
}

TEST(Rasteriser, ClipLine) {
  struct Case {
    RasterPoint a, b;
    int inside;
    RasterPoint wantA, wantB;
  };
  const Case cases[] = {
      {{1, 1}, {5, 5}, 1, {1, 1}, {5, 5}},      // inside
      {{-5, 1}, {-1, 8}, 0, {-5, 1}, {-1, 8}},  // wholly left
      {{-5, 5}, {14, 5}, 1, {0, 5}, {9, 5}},    // across
      {{5, -10}, {5, 20}, 1, {5, 0}, {5, 9}},   // down through
      {{-10, 0}, {19, 9}, 1, {0, 3}, {9, 6}},   // both ends moved
      {{-3, 5}, {5, -3}, 1, {0, 2}, {2, 0}},    // cutting a corner
      {{-8, 1}, {1, -8}, 0, {-8, 1}, {1, -8}},  // passing outside the corner
  };
  for (const Case& c : cases) {
    RasterPoint a = c.a, b = c.b;
    EXPECT_EQ(ClipLine(10, 10, &a, &b), c.inside) << c.a.x << "," << c.a.y;
    if (c.inside) {
      EXPECT_EQ(a.x, c.wantA.x) << c.a.x << "," << c.a.y;
      EXPECT_EQ(a.y, c.wantA.y) << c.a.x << "," << c.a.y;
      EXPECT_EQ(b.x, c.wantB.x) << c.a.x << "," << c.a.y;
      EXPECT_EQ(b.y, c.wantB.y) << c.a.x << "," << c.a.y;
    }
  }
  // A rectangle away from the origin, and ends anywhere in the 32-bit range.
  const Case far[] = {
      {{-5 + 100, 5 + 50}, {14 + 100, 5 + 50}, 1, {100, 55}, {109, 55}},
      {{INT32_MIN, 55}, {INT32_MAX, 55}, 1, {100, 55}, {109, 55}},
      {{105, INT32_MIN}, {105, INT32_MAX}, 1, {105, 50}, {105, 59}},
      {{INT32_MIN, INT32_MIN},
       {INT32_MIN + 5, INT32_MAX},
       0,
       {INT32_MIN, INT32_MIN},
       {INT32_MIN + 5, INT32_MAX}},
  };
  for (const Case& c : far) {
    RasterPoint a = c.a, b = c.b;
    EXPECT_EQ(ClipLineTo(100, 50, 10, 10, &a, &b), c.inside) << c.a.x << "," << c.a.y;
    EXPECT_EQ(a.x, c.wantA.x) << c.a.x << "," << c.a.y;
    EXPECT_EQ(a.y, c.wantA.y) << c.a.x << "," << c.a.y;
    EXPECT_EQ(b.x, c.wantB.x) << c.a.x << "," << c.a.y;
    EXPECT_EQ(b.y, c.wantB.y) << c.a.x << "," << c.a.y;
  }
  RasterPoint a{0, 0}, b{1, 1};
  RasterImageFree(nullptr);
  EXPECT_EQ(ClipLine(10, 10, nullptr, &b), 0);
  EXPECT_EQ(RasterStatus(), RASTER_ENULL);
  RasterImageFree(nullptr);
  EXPECT_EQ(ClipLine(0, 10, &a, &b), 0);
  EXPECT_EQ(RasterStatus(), RASTER_ERANGE);
}

// --- Against cairo ----------------------------------------------------------------------

// Distance from (px, py) to the segment a-b.
double SegmentDistance(double px, double py, const RasterPoint& a, const RasterPoint& b) {
  const double vx = b.x - a.x, vy = b.y - a.y;
  const double len2 = vx * vx + vy * vy;
  double t = len2 > 0 ? ((px - a.x) * vx + (py - a.y) * vy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double dx = px - (a.x + t * vx), dy = py - (a.y + t * vy);
  return std::sqrt(dx * dx + dy * dy);
}

// cairo's A8 coverage of the same polygon, even-odd. A point names the
// centre of its pixel, so the path runs through (x + 0.5, y + 0.5).
std::vector<uint8_t> CairoCoverage(const std::vector<RasterPoint>& pts, int32_t w, int32_t h,
                                   int32_t* stride) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
  for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x + 0.5, pts[i].y + 0.5);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_surface_flush(s);
  *stride = cairo_image_surface_get_stride(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  std::vector<uint8_t> out(data, data + static_cast<size_t>(*stride) * h);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return out;
}

std::vector<RasterPoint> Star(int32_t n, double cx, double cy, double outer, double inner, double turn) {
  std::vector<RasterPoint> pts;
  for (int32_t i = 0; i < 2 * n; ++i) {
    const double r = (i & 1) ? inner : outer;
    const double a = turn + i * M_PI / n;
    pts.push_back({static_cast<int32_t>(std::lround(cx + r * std::cos(a))),
                   static_cast<int32_t>(std::lround(cy + r * std::sin(a)))});
  }
  return pts;
}

TEST(Rasteriser, AntiAliasedPolygonsAgreeWithCairo) {
  struct Shape {
    const char* name;
    std::vector<RasterPoint> pts;
  };
  // A pentagram (self-intersecting: the even-odd rule leaves its centre
  // empty), stars, a concave notch and a thin sliver.
  std::vector<RasterPoint> pentagram;
  for (int i = 0; i < 5; ++i) {
    const double a = -M_PI / 2 + i * 4 * M_PI / 5;
    pentagram.push_back({static_cast<int32_t>(std::lround(60 + 50 * std::cos(a))),
                         static_cast<int32_t>(std::lround(60 + 50 * std::sin(a)))});
  }
  const Shape shapes[] = {
      {"pentagram", pentagram},
      {"star7", Star(7, 60, 60, 52, 21, 0.3)},
      {"star23", Star(23, 60, 60, 55, 40, 0.1)},
      {"notch", {{5, 5}, {60, 70}, {115, 5}, {115, 115}, {5, 115}}},
      {"sliver", {{3, 10}, {117, 40}, {110, 47}}},
      {"quad", {{10, 20}, {100, 7}, {113, 90}, {30, 111}}},
  };
  const int32_t w = 120, h = 120;
  for (const Shape& sh : shapes) {
    Image im(w, h);
    ASSERT_EQ(RasterPolygon(im.img, sh.pts.data(), static_cast<int32_t>(sh.pts.size()), 1, 0), 0);
    int32_t stride = 0;
    const std::vector<uint8_t> ref = CairoCoverage(sh.pts, w, h, &stride);
    double perimeter = 0;
    const size_t n = sh.pts.size();
    for (size_t i = 0; i < n; ++i) {
      const RasterPoint& a = sh.pts[i];
      const RasterPoint& b = sh.pts[(i + 1) % n];
      perimeter += std::hypot(b.x - a.x, b.y - a.y);
    }
    int64_t ours = 0, theirs = 0, far = 0, mismatches = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t c = ref[static_cast<size_t>(y) * stride + x];
        ours += im.at(x, y);
        theirs += c;
        double d = 1e9;
        for (size_t i = 0; i < n; ++i) d = std::min(d, SegmentDistance(x, y, sh.pts[i], sh.pts[(i + 1) % n]));
        if (d > 1.5) {
          ++far;
          if (im.at(x, y) != c) ++mismatches;
        }
      }
    EXPECT_GT(far, w * h / 4) << sh.name;
    EXPECT_EQ(mismatches, 0) << sh.name << ": pixels more than 1.5 from every edge differ";
    // Every pixel whose centre is inside is filled, and the edges are
    // drawn centred on the outline with the bold three-pixel filter
    // (two blends per touched pixel): the part of that line outside the
    // outline adds about two thirds of a pixel per pixel of perimeter.
    // Nothing is ever lighter than the exact coverage.
    const double perPixel = static_cast<double>(ours - theirs) / 255.0 / perimeter;
    EXPECT_GE(perPixel, 0.0) << sh.name;
    EXPECT_LE(perPixel, 0.75) << sh.name << ": total coverage off by " << perPixel
                              << " per pixel of perimeter";
  }
}

}  // namespace
}  // namespace qz
