// The one-pass scan must give FreeType's direct rendering to the bit: the
// same coverage at every pixel of the clip box, each pixel in at most one
// run. FreeType's own span callback is the reference, for random outlines
// of lines, cubic and conic arcs under both fill rules, for large paths
// whose rows overflow FreeType's cell pool into thin bands, and for the
// edges that sit exactly on pixel boundaries or outside the clip box. An
// outline clipped to the box before it is rasterised keeps that coverage to
// the bit, through either rasteriser.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_BBOX_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "text/font_engines.h"
#include "text/outline_clip.h"
#include "text/vector.h"
#include "text/vector_scan.h"
#include "text/vector_stroker.h"

namespace qz {
namespace {

using std::numbers::pi;

FT_Library Library() {
  if (FreeTypeLibrary() == nullptr && StartFreeType() != 0) std::abort();
  return static_cast<FT_Library>(FreeTypeLibrary());
}

// An outline under construction, in pixels.
struct Shape {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  bool evenOdd = false;

  Shape& Point(double x, double y, char tag = FT_CURVE_TAG_ON) {
    points.push_back({std::lround(x * 64), std::lround(y * 64)});
    tags.push_back(tag);
    return *this;
  }
  Shape& Close() {
    contours.push_back(static_cast<short>(points.size() - 1));
    return *this;
  }
  FT_Outline Outline() { return OutlineOver(points, tags, contours, evenOdd ? FT_OUTLINE_EVEN_ODD_FILL : 0); }
};

struct Plane {
  int width = 0, height = 0;
  std::vector<int> coverage;
  int overlaps = 0, outside = 0;
  Plane(int w, int h) : width(w), height(h), coverage(static_cast<std::size_t>(w * h), 0) {}
  void Lay(int y, int x, int length, int value) {
    for (int i = x; i < x + length; ++i) {
      if (y < 0 || y >= height || i < 0 || i >= width) {
        ++outside;
        continue;
      }
      int& c = coverage[static_cast<std::size_t>(y * width + i)];
      if (c != 0) ++overlaps;
      c = value;
    }
  }
};

void TakeSpans(int y, int count, const FT_Span* spans, void* user) {
  auto* plane = static_cast<Plane*>(user);
  for (int i = 0; i < count; ++i)
    if (spans[i].coverage != 0) plane->Lay(y, spans[i].x, spans[i].len, spans[i].coverage);
}

Plane FreeTypeCoverage(FT_Outline outline, int width, int height) {
  Plane plane(width, height);
  FT_Raster_Params params{};
  params.source = &outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = TakeSpans;
  params.user = &plane;
  params.clip_box = {0, 0, width, height};
  FT_Outline_Render(Library(), &outline, &params);
  return plane;
}

// FreeType's direct rendering in vertical strips, each through its own clip
// box: cells right of a clip box are not kept and those left of it fold into
// one column, so each strip's rows fit FreeType's pool however many edges
// cross the whole row. Stitched, the strips are FreeType's coverage of
// outlines it cannot render whole.
Plane FreeTypeInStrips(FT_Outline outline, int width, int height) {
  constexpr int kStrip = 200;
  Plane plane(width, height);
  for (int x = 0; x < width; x += kStrip) {
    FT_Raster_Params params{};
    params.source = &outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = TakeSpans;
    params.user = &plane;
    params.clip_box = {x, 0, std::min(x + kStrip, width), height};
    EXPECT_EQ(FT_Outline_Render(Library(), &outline, &params), 0) << "the strip at " << x;
  }
  EXPECT_EQ(plane.overlaps, 0);
  EXPECT_EQ(plane.outside, 0);
  return plane;
}

Plane SpanPlane(const std::vector<CoverageSpan>& spans, int width, int height) {
  Plane plane(width, height);
  for (const CoverageSpan& s : spans)
    for (int r = 0; r < s.rows; ++r) plane.Lay(s.y + r, s.x, s.length, s.coverage);
  return plane;
}

Plane ScanCoverage(const FT_Outline& outline, int width, int height, ScanResult* result,
                   ScanSums sums = ScanSums::kAsFreeType) {
  std::vector<CoverageSpan> spans;
  *result = ScanOutlineSpans(outline, width, height, &spans, sums);
  return SpanPlane(spans, width, height);
}

void ExpectSamePlanes(const Plane& scanned, const Plane& reference) {
  const int width = scanned.width;
  EXPECT_EQ(scanned.overlaps, 0);
  EXPECT_EQ(scanned.outside, 0);
  int differing = 0, first = -1;
  for (std::size_t i = 0; i < scanned.coverage.size(); ++i) {
    if (scanned.coverage[i] != reference.coverage[i]) {
      if (first < 0) first = static_cast<int>(i);
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << "first at x " << first % width << " y " << first / width << ": scan "
                          << scanned.coverage[static_cast<std::size_t>(first < 0 ? 0 : first)]
                          << ", FreeType "
                          << reference.coverage[static_cast<std::size_t>(first < 0 ? 0 : first)];
}

// Scans the shape, expecting it taken, and compares with FreeType: whole,
// or in strips for outlines whose rows overflow its pool.
void ExpectSame(Shape& shape, int width, int height, const std::string& what, bool inStrips = false,
                ScanSums sums = ScanSums::kAsFreeType) {
  SCOPED_TRACE(what);
  const FT_Outline outline = shape.Outline();
  ScanResult result;
  const Plane scanned = ScanCoverage(outline, width, height, &result, sums);
  ASSERT_EQ(result, ScanResult::kDone);
  ExpectSamePlanes(scanned, inStrips ? FreeTypeInStrips(outline, width, height)
                                     : FreeTypeCoverage(outline, width, height));
}

// Contours of random lines and arcs over a box a little larger than the
// clip box on every side, at 1/64-pixel positions.
TEST(VectorScan, RandomOutlinesMatchFreeType) {
  std::mt19937 random(57);
  std::uniform_int_distribution<int> coordinate(-12 * 64, 52 * 64);
  std::uniform_int_distribution<int> pick(0, 9);
  for (int round = 0; round < 600; ++round) {
    Shape shape;
    shape.evenOdd = round % 2 == 1;
    const int kinds = round % 3;  // lines only, lines and cubics, lines and conics
    const int contours = 1 + pick(random) % 3;
    for (int c = 0; c < contours; ++c) {
      const int n = 3 + pick(random);
      for (int i = 0; i < n; ++i) {
        const int p = pick(random);
        auto add = [&](char tag) {
          shape.points.push_back({coordinate(random), coordinate(random)});
          shape.tags.push_back(tag);
        };
        if (i > 0 && kinds == 1 && p < 4) {
          add(FT_CURVE_TAG_CUBIC);
          add(FT_CURVE_TAG_CUBIC);
          if (i == n - 1) break;  // closes with a curve back to the start
        } else if (i > 0 && kinds == 2 && p < 4) {
          add(FT_CURVE_TAG_CONIC);
          if (p < 2) add(FT_CURVE_TAG_CONIC);  // an implied point halfway between
          if (i == n - 1) break;
        }
        add(FT_CURVE_TAG_ON);
      }
      shape.Close();
    }
    ExpectSame(shape, 40, 40, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// Long edges: FreeType's divisions along a line round by a reciprocal
// whose error grows with the line's length.
TEST(VectorScan, LongEdgesMatchFreeType) {
  std::mt19937 random(1080);
  std::uniform_int_distribution<int> coordinate(-20 * 64, 620 * 64);
  for (int round = 0; round < 80; ++round) {
    Shape shape;
    shape.evenOdd = round % 4 == 3;
    for (int i = 0; i < 3 + round % 4; ++i) {
      shape.points.push_back({coordinate(random), coordinate(random)});
      shape.tags.push_back(FT_CURVE_TAG_ON);
    }
    shape.Close();
    ExpectSame(shape, 600, 600, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// Contours that start on a conic control point: at the last point when it
// is on the curve, else halfway between the first and last.
TEST(VectorScan, ContoursStartingOnAControlPoint) {
  Shape onLast;
  onLast.Point(20, 2, FT_CURVE_TAG_CONIC)
      .Point(38, 20)
      .Point(20, 38, FT_CURVE_TAG_CONIC)
      .Point(2, 20)
      .Close();
  ExpectSame(onLast, 40, 40, "last point on the curve");
  Shape bothControls;
  bothControls.Point(20, 2, FT_CURVE_TAG_CONIC).Point(38, 20).Point(20, 38).Point(2, 20, FT_CURVE_TAG_CONIC);
  bothControls.Close();
  ExpectSame(bothControls, 40, 40, "first and last control points");
}

// The benchmarks' large paths and windings beyond one: rows of far more
// cells than FreeType's band start with, taken in one pass.
TEST(VectorScan, LargePathsAndWindingsMatchFreeType) {
  Shape star;
  for (int i = 0; i < 100; ++i) {
    const double r = i % 2 ? 200 : 500, a = i * 2 * pi / 100;
    star.Point(500.3 + r * std::cos(a), 500.6 + r * std::sin(a));
  }
  star.Close();
  ExpectSame(star, 1001, 1002, "100-point star");

  // A circle of four cubic quarters, and the same circle wound three times
  // (coverage capped, or the parity under even-odd) with a hole the other way.
  auto circle = [](Shape* s, double cx, double cy, double r, int turns, bool reverse) {
    const double k = 0.5522847498 * r;
    for (int t = 0; t < turns; ++t) {
      for (int q = 0; q < 4; ++q) {
        const int j = reverse ? 4 - q : q;
        const double a0 = j * pi / 2, sign = reverse ? -1 : 1;
        const double a1 = a0 + sign * pi / 2;
        s->Point(cx + r * std::cos(a0), cy + r * std::sin(a0));
        s->Point(cx + r * std::cos(a0) - sign * k * std::sin(a0),
                 cy + r * std::sin(a0) + sign * k * std::cos(a0), FT_CURVE_TAG_CUBIC);
        s->Point(cx + r * std::cos(a1) + sign * k * std::sin(a1),
                 cy + r * std::sin(a1) - sign * k * std::cos(a1), FT_CURVE_TAG_CUBIC);
      }
    }
    s->Close();
  };
  Shape disc;
  circle(&disc, 400.2, 400.7, 399.5, 1, false);
  ExpectSame(disc, 801, 802, "circle r 400");
  for (bool evenOdd : {false, true}) {
    Shape wound;
    wound.evenOdd = evenOdd;
    circle(&wound, 100.5, 100.25, 90, 3, false);
    circle(&wound, 100.5, 100.25, 40.3, 1, true);
    circle(&wound, 60.1, 80.9, 30.6, 2, false);
    ExpectSame(wound, 201, 201, evenOdd ? "wound three times, even-odd" : "wound three times");
  }
}

// Edges on pixel boundaries (vertical, horizontal, diagonals through
// corners), points repeated or alone, and parts beyond the clip box: the
// column left of it still carries its cover into the row.
TEST(VectorScan, BoundariesDegenerateContoursAndClipping) {
  Shape shapes[6];
  shapes[0].Point(2, 2).Point(2, 20).Point(30, 20).Point(30, 2).Close();
  shapes[0].Point(5, 5).Point(25, 25).Point(35, 5).Point(5, 5).Point(5, 5).Close();
  shapes[1].Point(-10, -3).Point(-10, 30).Point(20.5, 30).Point(20.5, -3).Close();  // left, top
  shapes[1].Point(30, 35.5).Point(50, 50).Point(50, 20).Close();                    // right, bottom
  shapes[2].Point(7, 7).Close();                                                    // a point alone
  shapes[2].Point(3, 3).Point(3, 3).Point(9, 9).Point(9, 9).Close();                // a line there and back
  shapes[2].Point(10, 1).Point(12, 1).Point(12, 1).Point(10, 1).Close();            // flat
  shapes[3].Point(-100, 10.5).Point(-100, 12.25).Point(-50, 12.25).Point(-50, 10.5).Close();  // all left
  shapes[3].Point(1.01, 30).Point(1.02, 31).Point(39.99, 30.5).Close();                       // a sliver
  shapes[4].Point(0, 0).Point(40, 40).Point(40, 0).Close();  // corner to corner
  shapes[4].Point(0, 40).Point(0, 0).Point(40, 40).Close();
  shapes[5].Point(0.5, -20).Point(39.5, 60).Point(20.25, -30).Point(-5, 70).Close();  // through, beyond
  for (int i = 0; i < 6; ++i) {
    ExpectSame(shapes[i], 40, 40, "shape " + std::to_string(i));
    shapes[i].evenOdd = true;
    ExpectSame(shapes[i], 40, 40, "shape " + std::to_string(i) + ", even-odd");
  }
}

// A 16 KB cell pool is all FreeType has: a row of more than 680 cells makes
// it fail even in a band of one row, and it renders nothing of that row (or
// of the rest of the outline). The scan takes such outlines whole; FreeType
// in strips narrow enough for its pool is the reference.
TEST(VectorScan, RowsBeyondFreeTypesPoolMatchFreeTypeInStrips) {
  // Thin triangles in one row, three cells each: 227 make 681 cells.
  auto comb = [](int teeth) {
    Shape s;
    for (int k = 0; k < teeth; ++k)
      s.Point(4 * k + 0.25, 0.2).Point(4 * k + 2.75, 0.5).Point(4 * k + 0.25, 0.8).Close();
    return s;
  };
  Shape fits = comb(226);
  ExpectSame(fits, 4 * 226 + 4, 2, "226 teeth");
  for (int teeth : {227, 600}) {
    Shape over = comb(teeth);
    ExpectSame(over, 4 * teeth + 4, 2, std::to_string(teeth) + " teeth", true);
  }

  // The 1000-segment zig-zag of the path benchmarks (every row between its
  // tips crosses 1000 edges), a dense random polygon and a star polygon
  // whose every edge crosses many others, under both fill rules.
  Shape zigzag;
  zigzag.Point(0, 100);
  for (int i = 1; i <= 1000; ++i) zigzag.Point(i, i % 2 ? 10.5 : 190.25);
  zigzag.Close();
  std::mt19937 random(680);
  std::uniform_real_distribution<double> across(-10, 710), down(-5, 155);
  Shape scribble;
  for (int i = 0; i < 1000; ++i) scribble.Point(across(random), down(random));
  scribble.Close();
  Shape star;
  for (int i = 0; i < 701; ++i) {
    const double a = i * 300.0 * 2 * pi / 701;
    star.Point(360.3 + 355 * std::cos(a), 360.6 + 355 * std::sin(a));
  }
  star.Close();
  for (bool evenOdd : {false, true}) {
    const std::string rule = evenOdd ? ", even-odd" : "";
    zigzag.evenOdd = scribble.evenOdd = star.evenOdd = evenOdd;
    ExpectSame(zigzag, 1001, 201, "zig-zag" + rule, true);
    ExpectSame(scribble, 700, 150, "random polygon" + rule, true);
    ExpectSame(star, 721, 721, "star polygon {701/300}" + rule, true);
  }
  // The fixture is what FreeType fails on whole.
  FT_Outline whole = zigzag.Outline();
  FT_Raster_Params params{};
  params.source = &whole;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = TakeSpans;
  Plane partial(1001, 201);
  params.user = &partial;
  params.clip_box = {0, 0, 1001, 201};
  EXPECT_NE(FT_Outline_Render(Library(), &whole, &params), 0);
}

// Past 8000 pieces FreeType's 32-bit sums could wrap, so the scan leaves
// such outlines to FreeType unless asked for 64-bit sums; where FreeType's
// sums do not wrap both agree.
TEST(VectorScan, ManyPiecesAreTakenOnlyWithWideSums) {
  Shape polygon;
  for (int i = 0; i < 9000; ++i) {
    const double a = i * 2 * pi / 9000, r = i % 2 ? 290 : 300;
    polygon.Point(300.5 + r * std::cos(a), 300.25 + r * std::sin(a));
  }
  polygon.Close();
  ScanResult result;
  const Plane none = ScanCoverage(polygon.Outline(), 601, 601, &result);
  EXPECT_EQ(result, ScanResult::kDeclined);
  EXPECT_TRUE(std::all_of(none.coverage.begin(), none.coverage.end(), [](int c) { return c == 0; }));
  ExpectSame(polygon, 601, 601, "9000 pieces", false, ScanSums::kWide);
}

// Outlines FreeType refuses are declined, with nothing kept.
TEST(VectorScan, BadOutlinesAreDeclined) {
  Shape square;
  square.Point(1, 1).Point(1, 9).Point(9, 9).Point(9, 1).Close();
  FT_Outline wrongCount = square.Outline();
  wrongCount.n_points = 3;  // the last contour does not end at the last point
  std::vector<CoverageSpan> spans;
  EXPECT_EQ(ScanOutlineSpans(wrongCount, 10, 10, &spans), ScanResult::kDeclined);
  Shape leadingCubic;
  leadingCubic.Point(1, 1, FT_CURVE_TAG_CUBIC).Point(1, 9).Point(9, 9).Close();
  EXPECT_EQ(ScanOutlineSpans(leadingCubic.Outline(), 10, 10, &spans), ScanResult::kDeclined);
  Shape far = square;
  far.points[2].x = 0x1000001;  // beyond what FreeType renders
  EXPECT_EQ(ScanOutlineSpans(far.Outline(), 10, 10, &spans, ScanSums::kWide), ScanResult::kDeclined);
  EXPECT_TRUE(spans.empty());
  EXPECT_EQ(ScanOutlineSpans(square.Outline(), 0, 10, &spans), ScanResult::kDone);
  EXPECT_TRUE(spans.empty());
}

// The painter's entry points choose FreeType or the scan per outline, and
// the scan where FreeType fails: the same coverage either way, as runs and
// as a plane, for a circle FreeType takes and for the dense zig-zag and
// star polygon it cannot render whole.
TEST(VectorScan, PathsAreDrawnWholeWhicheverRasteriserTakesThem) {
  PathNode zigzag{}, circle{}, star{};
  AppendPoint(&zigzag, PATH_MOVETO, false, 0, 100);
  for (int i = 1; i <= 1000; ++i) AppendPoint(&zigzag, PATH_LINETO, false, i, i % 2 ? 10.5 : 190.25);
  AppendBare(&zigzag, PATH_CLOSEPATH);
  AppendArc(&circle, 400.3, 400.6, 400, 400, 0, 360, 1);
  AppendBare(&circle, PATH_CLOSEPATH);
  for (int i = 0; i < 701; ++i) {
    const double a = i * 300.0 * 2 * pi / 701;
    AppendPoint(&star, i == 0 ? PATH_MOVETO : PATH_LINETO, false, 360 + 355 * std::cos(a),
                360 + 355 * std::sin(a));
  }
  AppendBare(&star, PATH_CLOSEPATH);
  const std::pair<const char*, PathNode*> paths[] = {
      {"zig-zag", &zigzag}, {"circle", &circle}, {"star", &star}};
  for (const auto& [name, path] : paths) {
    for (std::int32_t rule : {FILLRULEWINDING, FILLRULEEVENODD}) {
      SCOPED_TRACE(std::string(name) + (rule == FILLRULEEVENODD ? ", even-odd" : ""));
      const VectorStyle style{JOINMITER, CAPBUTT, rule, 1, 10.0};
      FT_Outline outline{};
      ASSERT_TRUE(PathToOutline(path->items, style, 1, true, 0, 0, &outline));
      FT_BBox box;
      FT_Outline_Get_BBox(&outline, &box);
      FT_Outline_Translate(&outline, -(box.xMin & ~63), -(box.yMin & ~63));
      const int width = static_cast<int>((box.xMax - (box.xMin & ~63) + 63) >> 6);
      const int height = static_cast<int>((box.yMax - (box.yMin & ~63) + 63) >> 6);
      const Plane reference = FreeTypeInStrips(outline, width, height);
      FT_Outline_Done(Library(), &outline);

      std::vector<CoverageSpan> spans;
      ASSERT_TRUE(DrawPathSpans(path->items, style, true, 1, 0, 0, nullptr, width, height, &spans));
      ExpectSamePlanes(SpanPlane(spans, width, height), reference);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * height), 0);
      ASSERT_TRUE(
          DrawPathCoverage(path->items, style, true, 1, 0, 0, nullptr, bytes.data(), width, width, height));
      Plane plane(width, height);
      for (std::size_t i = 0; i < bytes.size(); ++i) plane.coverage[i] = bytes[i];
      ExpectSamePlanes(plane, reference);
    }
  }
  for (PathNode* path : {&zigzag, &circle, &star}) std::free(path->items);
}

// How many clipped outlines the side cover took whole.
int g_sideCovered = 0;

// Clips the outline to the [0, width) x [0, height) box and expects the
// clipped outline to have FreeType's coverage of the whole one there, as
// FreeType and the scan render it. False when the clip left the outline
// as it was.
bool ExpectClipKeepsCoverage(const FT_Outline& outline, int width, int height) {
  ClippedOutline clipped;
  if (!clipped.Clip(outline, width, height)) return false;
  const Plane reference = FreeTypeCoverage(outline, width, height);
  {
    SCOPED_TRACE("FreeType");
    ExpectSamePlanes(FreeTypeCoverage(*clipped.Outline(), width, height), reference);
  }
  ScanResult result;
  const Plane scanned = ScanCoverage(*clipped.Outline(), width, height, &result, ScanSums::kWide);
  EXPECT_EQ(result, ScanResult::kDone);
  {
    SCOPED_TRACE("scan");
    ExpectSamePlanes(scanned, reference);
  }
  // Where nothing is left inside the box, the rows' side cover gives it.
  std::vector<CoverageSpan> spans;
  if (SideCoverSpans(*clipped.Outline(), width, height, &spans)) {
    ++g_sideCovered;
    SCOPED_TRACE("side cover");
    EXPECT_TRUE(std::all_of(spans.begin(), spans.end(), [](const CoverageSpan& s) { return s.rows == 1; }));
    ExpectSamePlanes(SpanPlane(spans, width, height), reference);
    // In blocks of rows: as many rows, fewer spans where rows repeat.
    std::vector<CoverageSpan> blocks;
    EXPECT_TRUE(SideCoverSpans(*clipped.Outline(), width, height, &blocks, true));
    EXPECT_LE(blocks.size(), spans.size());
    for (std::size_t i = 1; i < blocks.size(); ++i)
      EXPECT_TRUE(blocks[i - 1].y + blocks[i - 1].rows < blocks[i].y ||
                  blocks[i - 1].coverage != blocks[i].coverage)
          << "rows that could be one block at " << blocks[i].y;
    SCOPED_TRACE("side cover in blocks");
    ExpectSamePlanes(SpanPlane(blocks, width, height), reference);
  }
  return true;
}

// Contours of random lines, cubic and conic arcs (implied points between
// conic controls, contours that start on one) over a box three times the
// size of the clip box, under both fill rules: runs of pieces lie beyond
// every side and corner of it, others cross it.
TEST(OutlineClip, RandomOutlinesKeepTheirCoverageInTheBox) {
  std::mt19937 random(4040);
  std::uniform_int_distribution<int> pick(0, 9);
  int clipped = 0;
  for (int round = 0; round < 800; ++round) {
    const int width = 20 + round % 23, height = 40 - round % 17;
    std::uniform_int_distribution<int> across(-width * 64, 2 * width * 64),
        down(-height * 64, 2 * height * 64);
    Shape shape;
    shape.evenOdd = round % 2 == 1;
    const int kinds = round % 3;  // lines only, lines and cubics, lines and conics
    const int contours = 1 + pick(random) % 3;
    for (int c = 0; c < contours; ++c) {
      const int n = 3 + pick(random) + pick(random);
      const bool startOnControl = kinds == 2 && pick(random) < 2;
      for (int i = 0; i < n; ++i) {
        const int p = pick(random);
        auto add = [&](char tag) {
          shape.points.push_back({across(random), down(random)});
          shape.tags.push_back(tag);
        };
        if (i == 0 && startOnControl) {
          add(FT_CURVE_TAG_CONIC);
          continue;
        }
        if (i > 0 && kinds == 1 && p < 5) {
          add(FT_CURVE_TAG_CUBIC);
          add(FT_CURVE_TAG_CUBIC);
          if (i == n - 1) break;  // closes with a curve back to the start
        } else if (i > 0 && kinds == 2 && p < 5) {
          add(FT_CURVE_TAG_CONIC);
          if (p < 3) add(FT_CURVE_TAG_CONIC);  // an implied point halfway between
          if (i == n - 1) break;
        }
        add(FT_CURVE_TAG_ON);
      }
      shape.Close();
    }
    SCOPED_TRACE("round " + std::to_string(round));
    clipped += ExpectClipKeepsCoverage(shape.Outline(), width, height);
    if (HasFailure()) return;
  }
  EXPECT_GT(clipped, 700);
  // Nothing beyond the box: nothing to clip.
  Shape inside;
  inside.Point(0, 0)
      .Point(0, 9.9)
      .Point(4, 9.9, FT_CURVE_TAG_CUBIC)
      .Point(9.9, 4, FT_CURVE_TAG_CUBIC)
      .Point(9.9, 0);
  ClippedOutline none;
  EXPECT_FALSE(none.Clip(inside.Close().Outline(), 10, 10));
}

// Stroke outlines (curves and lines, wide pens, every join and cap, open
// and closed subpaths) crossing the box's sides and corners.
TEST(OutlineClip, StrokesKeepTheirCoverageInTheBox) {
  std::mt19937 random(77);
  std::uniform_real_distribution<double> at(-60, 110);
  const std::int32_t joins[] = {JOINMITER, JOINROUND, JOINBEVEL};
  const std::int32_t caps[] = {CAPBUTT, CAPROUND, CAPSQUARE};
  for (int round = 0; round < 60; ++round) {
    PathNode path{};
    AppendPoint(&path, PATH_MOVETO, false, at(random), at(random));
    for (int i = 0; i < 6; ++i) {
      if (i % 2 == 1) {
        const double c[6] = {at(random), at(random), at(random), at(random), at(random), at(random)};
        AppendCurve(&path, false, c);
      } else {
        AppendPoint(&path, PATH_LINETO, false, at(random), at(random));
      }
    }
    if (round % 2 == 0) AppendBare(&path, PATH_CLOSEPATH);
    AppendArc(&path, at(random), at(random), 30, 20, 0, 300, 1);
    const VectorStyle style{joins[round % 3], caps[round / 3 % 3], FILLRULEWINDING, 1, 4.0};
    FT_Outline outline{};
    ASSERT_TRUE(PathToOutline(path.items, style, 1 + round % 19, false, 0, 0, &outline));
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_TRUE(ExpectClipKeepsCoverage(outline, 50, 40));
    FT_Outline_Done(Library(), &outline);
    std::free(path.items);
    if (HasFailure()) return;
  }
}

// A 5000-pixel box turned about a 200 x 150 box at every few degrees, from
// corners on its rows' edges, covering it, crossing it and passing it by:
// lines that run from beyond one side to beyond another past a corner, and
// the line that closes the contour, become short lines along the sides,
// and the coverage stays FreeType's.
TEST(OutlineClip, ATurnedBoxPassingTheCornersOfTheBox) {
  int short_ = 0, cases = 0;
  g_sideCovered = 0;
  for (int degrees = 0; degrees < 360; degrees += 11) {
    const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
    for (const double shift : {0.0, -4990.0, -2600.5, 180.25}) {
      Shape shape;
      shape.evenOdd = degrees % 2 == 1;
      // The corner sits on row 0's edge at (shift, 0).
      for (const auto& [u, v] :
           {std::pair{0, 0}, std::pair{5000, 0}, std::pair{5000, 5000}, std::pair{0, 5000}})
        shape.Point(shift + c * u - s * v, s * u + c * v);
      shape.Close();
      SCOPED_TRACE(testing::Message() << degrees << " degrees from " << shift);
      if (!ExpectClipKeepsCoverage(shape.Outline(), 200, 150)) continue;
      ++cases;
      if (HasFailure()) return;
      // No line is left that runs across the box's rows far beyond it (it
      // would be walked cell by cell) while passing the box by two pixels
      // or more all along.
      ClippedOutline clipped;
      ASSERT_TRUE(clipped.Clip(shape.Outline(), 200, 150));
      const FT_Outline& o = *clipped.Outline();
      bool walks = false;
      for (int i = 0; i < o.n_points; ++i) {
        const FT_Vector p = o.points[i], q = o.points[(i + 1) % o.n_points];
        const bool beyondRows = (p.y < 0 && q.y <= 0) || (p.y >= 150 * 64 && q.y >= 150 * 64);
        const bool near = std::min(p.x, q.x) >= -64 && std::max(p.x, q.x) <= 201 * 64;
        bool passes = true;
        for (int k = 0; k <= 1000 && passes; ++k) {
          const double x = p.x + (q.x - p.x) * (k / 1000.0), y = p.y + (q.y - p.y) * (k / 1000.0);
          passes = x < -128 || x > 202 * 64 || y < -128 || y > 152 * 64;
        }
        walks |= !beyondRows && !near && p.y != q.y && passes;
      }
      short_ += !walks;
    }
  }
  EXPECT_GT(cases, 100);
  EXPECT_EQ(short_, cases) << "a line across the box's rows far beyond it was kept";
  // Those covering the box or passing it by.
  EXPECT_GT(g_sideCovered, 30);
}

// A circle of radius 9999 seen through windows of its box (across its left,
// right, top and bottom edges, and deep inside) is rasterised from a few
// lines where its arcs lie beyond the window, and the painter's runs and
// plane there are FreeType's coverage of the whole outline.
TEST(OutlineClip, AHugeCircleThroughWindowsOfItsBox) {
  PathNode circle{};
  AppendArc(&circle, 0.3, 0.6, 9999, 9999, 0, 360, 1);
  AppendBare(&circle, PATH_CLOSEPATH);
  const VectorStyle style{JOINMITER, CAPBUTT, FILLRULEWINDING, 1, 10.0};
  FT_Outline outline{};
  ASSERT_TRUE(PathToOutline(circle.items, style, 1, true, 0, 0, &outline));
  FT_BBox box;
  FT_Outline_Get_BBox(&outline, &box);
  // Window corners in the box: the left edge's middle, the right edge's, the
  // top's, the bottom's, a point near 45 degrees, and the centre.
  struct Window {
    int x, y;
  };
  const Window windows[] = {{-20, 9970},   {19950, 9980}, {9960, -15},
                            {9975, 19960}, {2900, 2880},  {9980, 9980}};
  constexpr int kW = 64, kH = 48;
  for (const Window& w : windows) {
    SCOPED_TRACE(testing::Message() << "window at " << w.x << "," << w.y);
    FT_Outline_Translate(&outline, -(box.xMin & ~63) - w.x * 64, -(box.yMin & ~63) - w.y * 64);
    const Plane reference = FreeTypeCoverage(outline, kW, kH);
    ClippedOutline clipped;
    ASSERT_TRUE(clipped.Clip(outline, kW, kH));
    EXPECT_LT(clipped.Outline()->n_points, outline.n_points);
    if (w.x == 9980) {
      // Every arc lies beyond the window: lines alone are left.
      for (int i = 0; i < clipped.Outline()->n_points; ++i)
        EXPECT_EQ(FT_CURVE_TAG(clipped.Outline()->tags[i]), FT_CURVE_TAG_ON) << i;
      EXPECT_TRUE(
          std::all_of(reference.coverage.begin(), reference.coverage.end(), [](int c) { return c == 255; }));
    }
    FT_Outline_Translate(&outline, (box.xMin & ~63) + w.x * 64, (box.yMin & ~63) + w.y * 64);
    std::vector<CoverageSpan> spans;
    ASSERT_TRUE(DrawPathSpans(circle.items, style, true, 1, 0, 0, nullptr, kW, kH, &spans, w.x, w.y));
    ExpectSamePlanes(SpanPlane(spans, kW, kH), reference);
    std::vector<std::uint8_t> bytes(kW * kH, 0);
    ASSERT_TRUE(
        DrawPathCoverage(circle.items, style, true, 1, 0, 0, nullptr, bytes.data(), kW, kW, kH, w.x, w.y));
    Plane plane(kW, kH);
    for (std::size_t i = 0; i < bytes.size(); ++i) plane.coverage[i] = bytes[i];
    ExpectSamePlanes(plane, reference);
  }
  FT_Outline_Done(Library(), &outline);
  std::free(circle.items);
}

}  // namespace
}  // namespace qz
