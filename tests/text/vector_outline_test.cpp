// Paths into outlines and coverage: extents against hand-computed boxes,
// fill rules, stroke ends and joins, arc accuracy, sub-pixel placement, the
// two stroker additions against FreeType's own calls, the exact coverage of
// curved shapes, and bad coordinates.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "text/font_engines.h"
#include "text/vector.h"
#include "text/vector_stroker.h"

namespace qz {
namespace {

// A path's items built without the script layer.
struct Items {
  PathNode path{};
  ~Items() { std::free(path.items); }
  Items& Move(double x, double y, bool rel = false) {
    return Check(AppendPoint(&path, PATH_MOVETO, rel, x, y));
  }
  Items& Line(double x, double y, bool rel = false) {
    return Check(AppendPoint(&path, PATH_LINETO, rel, x, y));
  }
  Items& Close() { return Check(AppendBare(&path, PATH_CLOSEPATH)); }
  Items& Arc(double xc, double yc, double ra, double rb, double a0, double a1, int cw = 1) {
    return Check(AppendArc(&path, xc, yc, ra, rb, a0, a1, cw));
  }
  Items& Box(double x, double y, double w, double h, int level = 0) {
    const std::int32_t corners[4] = {level, level, level, level};
    return Check(AppendBox(&path, x, y, w, h, corners));
  }
  Items& Check(int code) {
    EXPECT_EQ(code, 0);
    return *this;
  }
  const std::uint8_t* data() const { return path.items; }
};

VectorStyle Style(std::int32_t join = JOINMITER, std::int32_t cap = CAPBUTT,
                  std::int32_t rule = FILLRULEWINDING, bool antiAlias = true) {
  return {join, cap, rule, antiAlias ? 1 : 0, 10.0};
}

std::vector<double> Extents(const Items& items, const VectorStyle& style, bool fill, int width) {
  double box[4] = {-1, -1, -1, -1};
  EXPECT_TRUE(PathExtents(items.data(), style, fill, width, 0, 0, nullptr, box));
  return {box[0], box[1], box[2], box[3]};
}

// Coverage drawn the way the renderer places it: the plane's first pixel is
// (floor(x1), floor(y1)) of the extents.
struct Canvas {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<std::uint8_t> plane;
  int At(int x, int y) const {
    x -= x0;
    y -= y0;
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return plane[static_cast<std::size_t>(y * width + x)];
  }
  double Sum(int x1, int y1, int x2, int y2) const {  // [x1, x2) x [y1, y2), in coverage units of one pixel
    double sum = 0;
    for (int y = y1; y < y2; ++y)
      for (int x = x1; x < x2; ++x) sum += At(x, y) / 255.0;
    return sum;
  }
};

Canvas Render(const Items& items, const VectorStyle& style, bool fill, int lineWidth) {
  double box[4];
  Canvas c;
  EXPECT_TRUE(PathExtents(items.data(), style, fill, lineWidth, 0, 0, nullptr, box));
  c.x0 = static_cast<int>(std::floor(box[0]));
  c.y0 = static_cast<int>(std::floor(box[1]));
  c.width = static_cast<int>(std::ceil(box[2])) - c.x0 + 1;
  c.height = static_cast<int>(std::ceil(box[3])) - c.y0 + 1;
  c.plane.assign(static_cast<std::size_t>(c.width * c.height), 0);
  EXPECT_TRUE(DrawPathCoverage(items.data(), style, fill, lineWidth, 0, 0, nullptr, c.plane.data(), c.width,
                               c.width, c.height));
  return c;
}

TEST(VectorOutline, ExtentsOfBoxesAndEllipses) {
  Items box;
  box.Box(5, 5, 10, 10);
  EXPECT_EQ(Extents(box, Style(), true, 1), (std::vector<double>{5, 5, 15, 15}));
  EXPECT_EQ(Extents(box, Style(), false, 4), (std::vector<double>{3, 3, 17, 17}));
  Items ellipse;
  ellipse.Arc(100, 100, 50, 25, 0, 360);
  EXPECT_EQ(Extents(ellipse, Style(), true, 1), (std::vector<double>{50, 75, 150, 125}));
  // Negative radii count positive; an empty path has no outline.
  Items negative;
  negative.Arc(100, 100, -50, -25, 0, 360);
  EXPECT_EQ(Extents(negative, Style(), true, 1), (std::vector<double>{50, 75, 150, 125}));
  double out[4];
  EXPECT_FALSE(PathExtents(nullptr, Style(), true, 1, 0, 0, nullptr, out));
}

// Coordinates beyond 32768 pixels: the extents are the true box, and a
// path far out keeps its shape and its coverage, as if it lay at the
// origin.
TEST(VectorOutline, PathsFarOutKeepTheirShape) {
  for (const double r : {40000.0, 70000.0, 1e6}) {
    SCOPED_TRACE(r);
    Items circle;
    circle.Arc(0, 0, r, r, 0, 360).Close();
    const std::vector<double> fill = Extents(circle, Style(), true, 1);
    const std::vector<double> stroke = Extents(circle, Style(), false, 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(fill[i], i < 2 ? -r : r, 1.0 / 32) << i;
      EXPECT_NEAR(stroke[i], i < 2 ? -r - 0.5 : r + 0.5, 1.0 / 32) << i;
    }
  }
  // A circle 10^8 pixels out, and the same circle at the origin: the same
  // box moved, and the same coverage.
  Items near, far;
  near.Arc(0.25, 0.5, 10, 10, 0, 360).Close();
  far.Arc(1e8 + 0.25, -3e7 + 0.5, 10, 10, 0, 360).Close();
  const std::vector<double> a = Extents(near, Style(), true, 1), b = Extents(far, Style(), true, 1);
  EXPECT_EQ(b, (std::vector<double>{a[0] + 1e8, a[1] - 3e7, a[2] + 1e8, a[3] - 3e7}));
  for (const bool fill : {true, false}) {
    const Canvas c = Render(near, Style(), fill, 3), d = Render(far, Style(), fill, 3);
    EXPECT_EQ(d.x0, c.x0 + 100000000);
    EXPECT_EQ(d.y0, c.y0 - 30000000);
    EXPECT_EQ(d.plane, c.plane);
  }
}

TEST(VectorOutline, FillRulesAndOpenSubpaths) {
  Items closed, open;
  closed.Move(10, 10).Line(100, 10).Line(100, 100).Close();
  open.Move(10, 10).Line(100, 10).Line(100, 100);
  const Canvas winding = Render(closed, Style(), true, 1);
  const Canvas evenOdd = Render(closed, Style(JOINMITER, CAPBUTT, FILLRULEEVENODD), true, 1);
  EXPECT_EQ(winding.plane, evenOdd.plane);
  EXPECT_NEAR(winding.Sum(0, 0, 120, 120), 90.0 * 90 / 2, 1);
  const Canvas unclosed = Render(open, Style(), true, 1);
  EXPECT_EQ(unclosed.Sum(0, 0, 120, 120), 0);

  // Two nested squares in the same direction: a ring under even-odd, all
  // of the outer square under the winding rule.
  Items nested;
  nested.Move(0, 0).Line(0, 40).Line(40, 40).Line(40, 0).Close();
  nested.Move(10, 10).Line(10, 30).Line(30, 30).Line(30, 10).Close();
  const Canvas ring = Render(nested, Style(JOINMITER, CAPBUTT, FILLRULEEVENODD), true, 1);
  const Canvas full = Render(nested, Style(), true, 1);
  EXPECT_EQ(ring.At(20, 20), 0);
  EXPECT_EQ(ring.At(5, 20), 255);
  EXPECT_EQ(full.At(20, 20), 255);
  EXPECT_EQ(full.Sum(0, 0, 40, 40), 1600);
  // Without anti-aliasing too: the same ring, all or nothing.
  const Canvas plainRing = Render(nested, Style(JOINMITER, CAPBUTT, FILLRULEEVENODD, false), true, 1);
  const Canvas plainFull = Render(nested, Style(JOINMITER, CAPBUTT, FILLRULEWINDING, false), true, 1);
  EXPECT_EQ(plainRing.plane, ring.plane);
  EXPECT_EQ(plainFull.At(20, 20), 255);
  EXPECT_EQ(plainFull.Sum(0, 0, 40, 40), 1600);
}

TEST(VectorOutline, WithoutAntiAliasingCoverageIsAllOrNothing) {
  Items circle;
  circle.Arc(30, 30, 20, 20, 0, 360).Close();
  const Canvas c = Render(circle, Style(JOINMITER, CAPBUTT, FILLRULEWINDING, false), true, 1);
  int full = 0;
  for (std::uint8_t v : c.plane) {
    ASSERT_TRUE(v == 0 || v == 255);
    full += v == 255;
  }
  EXPECT_NEAR(full, std::numbers::pi * 400, 40);
}

TEST(VectorOutline, EveryOpenSubpathEndsWithItsOwnCaps) {
  // Round caps at both ends of an open polyline, mitre joins: what lies
  // beyond the far end equals what lies before the start.
  Items polyline;
  polyline.Move(10, 10).Line(60, 10).Line(60, 40);
  const Canvas c = Render(polyline, Style(JOINMITER, CAPROUND), false, 8);
  const double before = c.Sum(0, 0, 10, 20);    // left of the start
  const double beyond = c.Sum(50, 40, 70, 50);  // below the end
  EXPECT_GT(before, 20);
  EXPECT_NEAR(beyond, before, 0.5);

  // An open subpath before a box keeps its first segment.
  Items withBox;
  withBox.Move(10, 10).Line(60, 10).Line(60, 40).Box(80, 80, 10, 10);
  const Canvas b = Render(withBox, Style(), false, 4);
  EXPECT_EQ(b.At(35, 10), 255);
  EXPECT_EQ(b.At(35, 9), 255);
  EXPECT_EQ(b.At(60, 25), 255);
}

TEST(VectorOutline, CirclesAreWithinHalfAPercentOfTheirArea) {
  for (double r : {50.0, 500.0}) {
    Items circle;
    circle.Arc(r + 2, r + 2, r, r, 0, 360).Close();
    const Canvas c = Render(circle, Style(), true, 1);
    const double area = c.Sum(c.x0, c.y0, c.x0 + c.width, c.y0 + c.height);
    EXPECT_NEAR(area / (std::numbers::pi * r * r), 1.0, 0.005) << r;
  }
  // One segment per quarter at the least, more where 0.1 pixel needs it.
  EXPECT_EQ(ArcSegments(std::numbers::pi / 2, 50, nullptr), 1);
  EXPECT_EQ(ArcSegments(std::numbers::pi, 1, nullptr), 2);
  EXPECT_GT(ArcSegments(std::numbers::pi / 2, 500, nullptr), 1);
  const double twice[4] = {2, 0, 0, 2};
  EXPECT_EQ(ArcSegments(std::numbers::pi / 2, 250, twice), ArcSegments(std::numbers::pi / 2, 500, nullptr));
}

TEST(VectorOutline, SubPixelBoxesKeepTheirPlace) {
  Items box;
  box.Move(5.5, 5.5).Line(15.5, 5.5).Line(15.5, 15.5).Line(5.5, 15.5).Close();
  const Canvas c = Render(box, Style(), true, 1);
  EXPECT_EQ(c.x0, 5);
  EXPECT_NEAR(c.At(5, 10), 128, 1);
  EXPECT_EQ(c.At(10, 10), 255);
  EXPECT_NEAR(c.At(15, 10), 128, 1);
  EXPECT_EQ(c.At(16, 10), 0);
  EXPECT_EQ(c.At(4, 10), 0);
}

TEST(VectorOutline, TranslateMovesOnlyAbsoluteItemsAndTheCurrentPointFollows) {
  Items path;
  path.Move(20, 30).Line(10, 0, true).Line(0, 10, true).Close();
  double box[4];
  ASSERT_TRUE(PathExtents(path.data(), Style(), true, 1, 0, 0, nullptr, box));
  TranslatePathItems(path.path.items, -box[0], -box[1]);
  double xy[2];
  std::memcpy(xy, path.path.items + 8, 16);
  EXPECT_EQ(xy[0], 0);
  EXPECT_EQ(xy[1], 0);
  std::memcpy(xy, path.path.items + 24 + 8, 16);
  EXPECT_EQ(xy[0], 10);
  EXPECT_EQ(xy[1], 0);
  // After ClosePath the current point is the subpath's start.
  EXPECT_EQ(PathCurrentPoint(path.data()).x, 0);
  Items line;
  line.Line(50, 50).Line(100, 50);
  EXPECT_EQ(PathCurrentPoint(line.data()).x, 100);
  const Canvas c = Render(line, Style(), false, 2);
  EXPECT_EQ(c.x0, 50);  // nothing is drawn up to (50, 50)
  Items arc;
  arc.Arc(0, 0, 10, 10, 0, 90);
  const PathPoint end = PathCurrentPoint(arc.data());
  EXPECT_NEAR(end.x, 0, 1e-9);
  EXPECT_NEAR(end.y, 10, 1e-9);
}

TEST(VectorOutline, BadCoordinatesStayBounded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Items bad;
  bad.Move(nan, 1e300)
      .Line(inf, -inf)
      .Arc(nan, 0, inf, 1e308, -1e300, 1e300)
      .Box(-inf, 0, 1e300, nan, 100)
      .Close();
  double box[4];
  ASSERT_TRUE(PathExtents(bad.data(), Style(), false, 4, 0, 0, nullptr, box));
  // The finite coordinates, as far as they reach.
  for (double v : box) EXPECT_TRUE(std::isfinite(v)) << v;
  EXPECT_GT(std::fabs(box[1]), 1e299);
  // Clamped, the outline reaches millions of pixels either way, farther
  // than the rasteriser takes: no coverage, and nothing written (the
  // renderer refuses a box that large before it asks for coverage).
  std::vector<std::uint8_t> plane(64 * 64, 7);
  EXPECT_FALSE(DrawPathCoverage(bad.data(), Style(), true, 1, 0, 0, nullptr, plane.data(), 64, 64, 64));
  EXPECT_EQ(plane, std::vector<std::uint8_t>(64 * 64, 7));
}

// ---- the two stroker additions against FreeType --------------------------------

struct Stroker {
  FT_Stroker s = nullptr;
  Stroker() {
    EXPECT_EQ(StartFreeType(), 0);
    EXPECT_EQ(FT_Stroker_New(static_cast<FT_Library>(FreeTypeLibrary()), &s), 0);
    FT_Stroker_Set(s, 4 * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0x10000);
  }
  ~Stroker() { FT_Stroker_Done(s); }
  std::pair<FT_UInt, FT_UInt> Counts() {
    FT_UInt points = 0, contours = 0;
    EXPECT_EQ(FT_Stroker_GetCounts(s, &points, &contours), 0);
    return {points, contours};
  }
};

TEST(VectorStroker, EndSubPathAsMatchesABeginWithTheKnownFlag) {
  const FT_Vector pts[] = {{0, 0}, {640, 0}, {640, 640}, {0, 640}};
  for (bool open : {false, true}) {
    Stroker direct, buffered;
    FT_Vector start = pts[0];
    ASSERT_EQ(FT_Stroker_BeginSubPath(direct.s, &start, open), 0);
    SubpathBuffer subpath;
    subpath.Begin(pts[0]);
    for (int i = 1; i < 4; ++i) {
      FT_Vector p = pts[i];
      ASSERT_EQ(FT_Stroker_LineTo(direct.s, &p), 0);
      subpath.LineTo(p);
    }
    FT_Vector c1{700, 700}, c2{-100, 700}, to{0, 0};
    ASSERT_EQ(FT_Stroker_CubicTo(direct.s, &c1, &c2, &to), 0);
    subpath.CubicTo(c1, c2, to);
    ASSERT_EQ(FT_Stroker_EndSubPath(direct.s), 0);
    ASSERT_EQ(StrokerEndSubPathAs(buffered.s, &subpath, open), 0);
    EXPECT_EQ(buffered.Counts(), direct.Counts()) << open;
    EXPECT_EQ(buffered.Counts().second, open ? 1u : 2u);
  }
}

// Curves whose consecutive points each lie within a unit of the one before
// only move the stroker's pen; a subpath of nothing else draws nothing. Ending
// one through the stroker wrote outside its borders (found by fuzzing).
TEST(VectorStroker, SubpathsOfCurvesTheStrokerSkipsDrawNothing) {
  struct Case {
    FT_Vector start, c1, c2, to;
    bool drawn;
  } cases[] = {
      {{100, -5}, {100, -5}, {100, -4}, {100, -3}, false},  // pen to end 2 units, steps of 1
      {{0, 0}, {1, 1}, {2, 2}, {3, 3}, false},
      {{0, 0}, {0, 0}, {0, 0}, {2, 0}, true},  // the last step is 2 units
      {{0, 0}, {2, 0}, {2, 0}, {2, 0}, true},
  };
  for (const Case& c : cases) {
    for (bool open : {false, true}) {
      Stroker stroker;
      SubpathBuffer subpath;
      subpath.Begin(c.start);
      subpath.CubicTo(c.c1, c.c2, c.to);
      subpath.CubicTo({c.to.x + 1, c.to.y}, {c.to.x + 1, c.to.y}, {c.to.x + 1, c.to.y + 1});
      EXPECT_EQ(subpath.Drawn() != 0, c.drawn) << c.start.x << "," << c.start.y << " open " << open;
      ASSERT_EQ(StrokerEndSubPathAs(stroker.s, &subpath, open), 0);
      EXPECT_EQ(stroker.Counts().first != 0, c.drawn) << c.start.x << "," << c.start.y << " open " << open;
    }
  }
}

TEST(VectorStroker, ParseOutlineAppendMatchesFreeTypeAndKeepsEarlierBorders) {
  ASSERT_EQ(StartFreeType(), 0);
  const BuiltinFace& vera = BuiltinFaces()[0];
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(static_cast<FT_Library>(FreeTypeLibrary()), vera.data,
                               static_cast<FT_Long>(vera.size), 0, &face),
            0);
  ASSERT_EQ(FT_Set_Char_Size(face, 0, 40 * 64, 72, 72), 0);
  for (char ch : {'O', 'g', 'B'}) {
    ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, static_cast<FT_ULong>(ch)), FT_LOAD_NO_BITMAP), 0);
    FT_Outline* glyph = &face->glyph->outline;
    Stroker freetype, ours;
    ASSERT_EQ(FT_Stroker_ParseOutline(freetype.s, glyph, false), 0);
    ASSERT_EQ(StrokerParseOutlineAppend(ours.s, glyph, false), 0);
    EXPECT_EQ(ours.Counts(), freetype.Counts()) << ch;
    // Appended twice: twice the borders, where FreeType's own call rewinds.
    ASSERT_EQ(StrokerParseOutlineAppend(ours.s, glyph, false), 0);
    EXPECT_EQ(ours.Counts().first, 2 * freetype.Counts().first) << ch;
  }
  EXPECT_EQ(StrokerParseOutlineAppend(nullptr, &face->glyph->outline, false), FT_Err_Invalid_Argument);
  FT_Done_Face(face);
}

// ---- exact coverage of curved shapes ----------------------------------------------

std::vector<std::uint8_t> CurvedShapeCoverage(const CurvedShapeRequest& q, int* w, int* h) {
  EXPECT_TRUE(RasterizeCurvedShape(q, nullptr, 0, w, h));
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(*w * *h));
  EXPECT_TRUE(RasterizeCurvedShape(q, plane.data(), *w, w, h));
  return plane;
}

TEST(CurvedShapes, CirclesPiesAndOutlines) {
  CurvedShapeRequest circle;
  circle.rx = circle.ry = 10;
  int w = 0, h = 0;
  CurvedShapeCoverage(circle, &w, &h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 20);

  // A quarter pie sits in the bottom-right quarter of its circle's image.
  CurvedShapeRequest pie = circle;
  pie.type = CurvedShape::kArc;
  pie.start = 0;
  pie.end = 90;
  pie.clockwise = 1;
  int pw = 0, ph = 0;
  const auto quarter = CurvedShapeCoverage(pie, &pw, &ph);
  ASSERT_EQ(pw, 20);
  ASSERT_EQ(ph, 20);
  double inside = 0, outside = 0;
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) (x >= 10 && y >= 10 ? inside : outside) += quarter[y * pw + x];
  EXPECT_EQ(outside, 0);
  EXPECT_NEAR(inside / 255, std::numbers::pi * 100 / 4, 1);

  // The same pie the other way round.
  CurvedShapeRequest reversed = pie;
  reversed.start = 90;
  reversed.end = 0;
  reversed.clockwise = 0;
  int rw = 0, rh = 0;
  const auto same = CurvedShapeCoverage(reversed, &rw, &rh);
  ASSERT_EQ(same.size(), quarter.size());
  for (std::size_t i = 0; i < same.size(); ++i) EXPECT_NEAR(same[i], quarter[i], 1) << i;

  // An outlined ellipse under a 2x scale keeps a ring of the line width.
  CurvedShapeRequest ring;
  ring.type = CurvedShape::kEllipse;
  ring.rx = 20;
  ring.ry = 10;
  ring.filled = false;
  ring.lineWidth = 3;
  ring.matrix[0] = ring.matrix[3] = 2;
  int ew = 0, eh = 0;
  const auto ellipse = CurvedShapeCoverage(ring, &ew, &eh);
  EXPECT_EQ(ew, 83);
  double across = 0;  // the middle row crosses the ring twice
  for (int x = 0; x < ew; ++x) across += ellipse[(eh / 2) * ew + x] / 255.0;
  EXPECT_NEAR(across, 2 * 3, 0.2);
}

TEST(CurvedShapes, RoundedBoxesAndGrowth) {
  CurvedShapeRequest box;
  box.type = CurvedShape::kBox;
  box.width = 40;
  box.height = 20;
  box.grow = 2;
  int w = 0, h = 0;
  const auto square = CurvedShapeCoverage(box, &w, &h);
  EXPECT_EQ(w, 44);
  EXPECT_EQ(h, 24);
  EXPECT_EQ(square[0], 255);
  for (int& c : box.corners) c = 100;
  const auto round = CurvedShapeCoverage(box, &w, &h);
  EXPECT_EQ(round[0], 0);
  double area = 0;
  for (std::uint8_t v : round) area += v / 255.0;
  const double exact = 44 * 24 - (4 - std::numbers::pi) * 12 * 12;
  EXPECT_NEAR(area, exact, 0.005 * exact);  // FreeType flattens curves a little inside
}

}  // namespace
}  // namespace qz
