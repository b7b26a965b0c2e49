// A path is measured and placed by the exact box of its outline: a cubic
// whose first control point lies just beyond the box of its on-curve
// points, on a 300 x 200 display, has the extents of the curve itself and
// is painted whole, from its own leftmost pixel; and so does an open path
// of the same kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/display_flags.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "graphics/layers_library.h"
#include "raster/bitmap.h"
#include "text/vector.h"

namespace qz {
namespace {

constexpr int kWidth = 300, kHeight = 200;

class ExactBoxTest : public test::GraphicsLibFixture {
 protected:
  ExactBoxTest()
      : GraphicsLibFixture(0, kWidth, kHeight, {&kDrawLibrary, &kLayersLibrary, &kVectorGraphicsLibrary}) {}

  // GetPathExtents(id).
  void Extents(int id, double out[4]) {
    VmSetTop(vm, 0);
    ASSERT_EQ(CallN("GetPathExtents", {double(id)}), 0);
    ASSERT_EQ(VmGetTop(vm), 4);
    for (int i = 0; i < 4; ++i) out[i] = VmToNumber(vm, i + 1);
  }

  struct Ink {
    int count = 0, left = kWidth;
  };
  Ink Inked() {
    Ink k;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (At(x, y) == 0) continue;
        ++k.count;
        k.left = std::min(k.left, x);
      }
    return k;
  }
};

// A coordinate as the path code keeps it: in 64ths, truncated.
double Fixed(double v) { return std::trunc(v * 64) / 64; }

// The box of the cubics (x0, y0, then three points each) in doubles, from
// their points in 64ths, sampled finely enough that the box is within a
// 10,000th of a pixel of the curves' own.
void ReferenceBox(const std::vector<double>& points, double box[4]) {
  box[0] = box[1] = 1e300;
  box[2] = box[3] = -1e300;
  auto take = [&](double x, double y) {
    box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
  };
  std::vector<double> p;
  for (double v : points) p.push_back(Fixed(v));
  take(p[0], p[1]);
  for (size_t i = 2; i + 5 < p.size(); i += 6) {
    const double* q = &p[i - 2];
    constexpr int kSteps = 400000;
    for (int s = 0; s <= kSteps; ++s) {
      const double t = double(s) / kSteps, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      take(a * q[0] + b * q[2] + c * q[4] + d * q[6], a * q[1] + b * q[3] + c * q[5] + d * q[7]);
    }
  }
}

// The closed curve of the report, its first control point at x 50, 50.01,
// 50.03 and 50.05: the same extents as the curves in doubles within a 64th
// of a pixel, and painted whole: from the curve's own leftmost pixel, with
// as many pixels as the variant FreeType's box got right.
TEST_F(ExactBoxTest, ACurveJustBeyondItsEndsIsMeasuredAndPaintedWhole) {
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  int wholeCount = 0;
  for (double c1x : {50.05, 50.03, 50.01, 50.0}) {
    SCOPED_TRACE(c1x);
    BitmapFillRect(display->screenBitmap, 0, 0, kWidth, kHeight, 0);
    ASSERT_EQ(CallN("StartPath", {1}), 0);
    ASSERT_EQ(CallN("MoveTo", {1, 150.1, 50}), 0);
    ASSERT_EQ(CallN("CurveTo", {1, c1x, 88, 150.0625, 150.101, 50.03125, 50}), 0);
    ASSERT_EQ(CallN("ClosePath", {1}), 0);
    double box[4], reference[4];
    ASSERT_NO_FATAL_FAILURE(Extents(1, box));
    ReferenceBox({150.1, 50, c1x, 88, 150.0625, 150.101, 50.03125, 50}, reference);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], reference[i], 1 / 64.0) << i;
    ASSERT_EQ(CallN("DrawPath", {1, 0, 0, 0xFFFFFF}), 0);
    const Ink ink = Inked();
    EXPECT_EQ(ink.left, int(std::floor(reference[0])));
    if (wholeCount == 0) wholeCount = ink.count;
    EXPECT_GT(ink.count, 2000);
    EXPECT_NEAR(ink.count, wholeCount, 10);
  }
}

// An open path of the same kind, far from the output: its extents reach
// the end it draws to, filled and stroked.
TEST_F(ExactBoxTest, AnOpenCurveReachesItsOwnEnd) {
  ASSERT_EQ(CallN("StartPath", {1}), 0);
  ASSERT_EQ(CallN("MoveTo", {1, 0.1, -100}), 0);
  ASSERT_EQ(CallN("CurveTo", {1, -100, -62, 0.0625, 0.101, -99.96875, -100}), 0);
  double reference[4], box[4];
  ReferenceBox({0.1, -100, -100, -62, 0.0625, 0.101, -99.96875, -100}, reference);
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  ASSERT_NO_FATAL_FAILURE(Extents(1, box));
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], reference[i], 1 / 64.0) << i;
  // The stroke, a pixel wide, reaches past the curve's end.
  ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_NONE}), 0);
  ASSERT_NO_FATAL_FAILURE(Extents(1, box));
  EXPECT_LT(box[0], reference[0]);
  EXPECT_GT(box[0], reference[0] - 1);
}

}  // namespace
}  // namespace qz
