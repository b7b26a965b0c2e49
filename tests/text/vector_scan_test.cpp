// The one-pass scan must give FreeType's direct rendering to the bit: the
// same coverage at every pixel of the clip box, each pixel in at most one
// run. FreeType's own span callback is the reference, for random outlines
// of lines, cubic and conic arcs under both fill rules, for large paths
// whose rows overflow FreeType's cell pool into thin bands, and for the
// edges that sit exactly on pixel boundaries or outside the clip box.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_OUTLINE_H

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "text/font_engines.h"
#include "text/vector.h"
#include "text/vector_scan.h"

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
  FT_Outline Outline() {
    FT_Outline o{};
    o.n_points = static_cast<short>(points.size());
    o.n_contours = static_cast<short>(contours.size());
    o.points = points.data();
    o.tags = tags.data();
    o.contours = contours.data();
    o.flags = evenOdd ? FT_OUTLINE_EVEN_ODD_FILL : 0;
    return o;
  }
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

Plane ScanCoverage(const FT_Outline& outline, int width, int height, ScanResult* result) {
  std::vector<CoverageSpan> spans;
  *result = ScanOutlineSpans(outline, width, height, &spans);
  Plane plane(width, height);
  for (const CoverageSpan& s : spans) plane.Lay(s.y, s.x, s.length, s.coverage);
  return plane;
}

// Scans the shape, expecting it taken, and compares with FreeType.
void ExpectSame(Shape& shape, int width, int height, const std::string& what) {
  SCOPED_TRACE(what);
  const FT_Outline outline = shape.Outline();
  ScanResult result;
  const Plane scanned = ScanCoverage(outline, width, height, &result);
  ASSERT_EQ(result, ScanResult::kDone);
  const Plane reference = FreeTypeCoverage(outline, width, height);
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

// A comb of thin triangles in one row, three cells each: FreeType holds
// 680 cells in a row and renders a row of more only in part, so one tooth
// more than fits is left to it; the scan keeps nothing of a declined outline.
TEST(VectorScan, RowsBeyondFreeTypesPoolAndBadOutlinesAreDeclined) {
  auto comb = [](int teeth) {
    Shape s;
    for (int k = 0; k < teeth; ++k)
      s.Point(4 * k + 0.25, 0.2).Point(4 * k + 2.75, 0.5).Point(4 * k + 0.25, 0.8).Close();
    return s;
  };
  Shape fits = comb(226);
  ExpectSame(fits, 4 * 226 + 4, 2, "226 teeth");
  Shape over = comb(227);
  ScanResult result;
  const Plane none = ScanCoverage(over.Outline(), 4 * 227 + 4, 2, &result);
  EXPECT_EQ(result, ScanResult::kDeclined);
  for (int c : none.coverage) ASSERT_EQ(c, 0);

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
  EXPECT_EQ(ScanOutlineSpans(far.Outline(), 10, 10, &spans), ScanResult::kDeclined);
  EXPECT_EQ(ScanOutlineSpans(square.Outline(), 0, 10, &spans), ScanResult::kDone);
  EXPECT_TRUE(spans.empty());
}

}  // namespace
}  // namespace qz
