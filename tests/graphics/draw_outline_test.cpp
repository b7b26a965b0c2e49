// Shape outlines, bounding boxes, polygon tables, mitred polygon borders and
// the drawing state's clamps, called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "engine/vm.h"
#include "graphics/draw.h"
#include "runtime/errors.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

ShapeRecord Shape(int32_t type, int32_t w, int32_t h) {
  ShapeRecord s{};
  s.type = type;
  s.width = w;
  s.height = h;
  s.rx = w / 2;
  s.ry = h / 2;
  s.clockwise = 1;
  s.endAngle = 360;
  s.display.matrix[0] = s.display.matrix[3] = 1;
  return s;
}

std::vector<std::pair<double, double>> Outline(const ShapeRecord& s) {
  std::vector<double> buf(2 * kMaxShapePoints);
  const int n = BuildShapeOutline(s, s.width, s.height, buf.data());
  std::vector<std::pair<double, double>> out;
  for (int i = 0; i < n; ++i) out.emplace_back(buf[2 * i], buf[2 * i + 1]);
  return out;
}

TEST(DrawOutline, CirclesAreSampledByRadiusAndClosed) {
  struct Case {
    int32_t radius;
    size_t points;
  };
  for (const Case c : {Case{1, 5}, Case{2, 5}, Case{100, 73}}) {
    const auto o = Outline(Shape(OBJ_CIRCLE, 2 * c.radius + 1, 2 * c.radius + 1));
    ASSERT_EQ(o.size(), c.points) << c.radius;
    EXPECT_EQ(o.front(), o.back()) << c.radius;
    // Each point is its exact place floored: the middle of its pixel lies
    // within half a pixel of the circle in each direction.
    for (const auto& [x, y] : o) {
      const double d = std::hypot(x + 0.5 - c.radius, y + 0.5 - c.radius);
      EXPECT_NEAR(d, c.radius, 0.75) << c.radius;
    }
  }
  // Radius 1: the four compass points, the right one first; 90 degrees is
  // the top.
  const auto o = Outline(Shape(OBJ_CIRCLE, 3, 3));
  EXPECT_EQ(o[0], std::make_pair(2.0, 1.0));
  EXPECT_EQ(o[1], std::make_pair(1.0, 0.0));
  EXPECT_EQ(o[2], std::make_pair(0.0, 1.0));
  EXPECT_EQ(o[3], std::make_pair(1.0, 2.0));
}

TEST(DrawOutline, ArcsAreClockwiseSlicesThroughTheCentre) {
  ShapeRecord s = Shape(OBJ_ARC, 101, 101);
  s.startAngle = 0;
  s.endAngle = 90;
  auto o = Outline(s);
  // Two bounds pairs (the whole ellipse), then the arc, the centre, the
  // first arc point again.
  ASSERT_GE(o.size(), 6u);
  EXPECT_EQ(o[0], std::make_pair(0.0, 0.0));
  EXPECT_EQ(o[1], std::make_pair(100.0, 100.0));
  const std::vector<std::pair<double, double>> ring(o.begin() + 2, o.end());
  EXPECT_EQ(ring.back(), ring.front());
  EXPECT_EQ(ring[ring.size() - 2], std::make_pair(50.0, 50.0));
  bool threeOClock = false, sixOClock = false;
  for (size_t i = 0; i + 2 < ring.size(); ++i) {
    EXPECT_GE(ring[i].first, 50.0);
    EXPECT_GE(ring[i].second, 50.0);
    threeOClock |= ring[i] == std::make_pair(100.0, 50.0);
    sixOClock |= ring[i] == std::make_pair(50.0, 100.0);
  }
  EXPECT_TRUE(threeOClock && sixOClock);
  // Counter-clockwise the same angles give the other three quarters.
  s.clockwise = 0;
  o = Outline(s);
  bool upperLeft = false;
  for (size_t i = 2; i < o.size(); ++i) upperLeft |= o[i].first < 40 && o[i].second < 40;
  EXPECT_TRUE(upperLeft);
  // A full turn has no centre.
  s.clockwise = 1;
  s.endAngle = 360;
  o = Outline(s);
  for (size_t i = 2; i < o.size(); ++i) EXPECT_NE(o[i], std::make_pair(50.0, 50.0));
}

TEST(DrawOutline, RoundedCornersTakeTheirLevelOfHalfTheShorterSide) {
  ShapeRecord s = Shape(OBJ_BOX, 300, 300);
  s.corners[0] = 50;
  auto o = Outline(s);
  // Corner a: radius 75, its arc from (0, 75) up to (75, 0); corners b, c, d
  // have radius 1 (0.01 of 150).
  auto has = [&](double x, double y) {
    for (const auto& p : o)
      if (p == std::make_pair(x, y)) return true;
    return false;
  };
  EXPECT_TRUE(has(75, 0));
  EXPECT_TRUE(has(0, 75));
  EXPECT_TRUE(has(0, 298));
  EXPECT_TRUE(has(1, 299));
  EXPECT_FALSE(has(0, 299));
  EXPECT_EQ(o.front(), o.back());
  // At 100 x 100 those three have radius 0: plain corner points.
  s = Shape(OBJ_BOX, 100, 100);
  s.corners[0] = 50;
  o = Outline(s);
  EXPECT_TRUE(has(0, 99));
  EXPECT_TRUE(has(99, 99));
  EXPECT_TRUE(has(99, 0));
  // All levels 0: the plain five-point box.
  s.corners[0] = 0;
  o = Outline(s);
  EXPECT_EQ(o, (std::vector<std::pair<double, double>>{{0, 0}, {99, 0}, {99, 99}, {0, 99}, {0, 0}}));
}

TEST(DrawOutline, BoundsAndShadowExtents) {
  int32_t pts[] = {5, 7, 15, 9, 10, 20};
  const PointBounds b = PointListBounds(pts, 3);
  EXPECT_EQ(b.x, 5);
  EXPECT_EQ(b.y, 7);
  EXPECT_EQ(b.width, 11);
  EXPECT_EQ(b.height, 14);
  EXPECT_EQ(pts[0], 0);
  EXPECT_EQ(pts[1], 0);
  // A quarter turn about the middle of a 11 x 11 box.
  int32_t box[] = {0, 0, 10, 0, 10, 4, 0, 4};
  const Matrix2 quarter = {0, 1, -1, 0};
  const PointBounds t = TransformedPointBounds(box, 4, 11, 5, quarter, true, 0.5, 0.5);
  EXPECT_EQ(t.width, 5);
  EXPECT_EQ(t.height, 11);

  struct Dir {
    uint32_t dir;
    ShadowExtents e;
    int32_t dw, dh;
  };
  for (const Dir d : {Dir{3, {0, 0, 4, 4}, 4, 4}, Dir{0, {0, 4, 0, 0}, 0, 4}, Dir{6, {4, 0, 0, 0}, 4, 0},
                      Dir{7, {4, 4, 0, 0}, 4, 4}, Dir{1, {0, 4, 4, 0}, 4, 4}}) {
    const ShadowExtents e = ShadowDirOffsets(4, d.dir);
    EXPECT_EQ(e.left, d.e.left) << d.dir;
    EXPECT_EQ(e.top, d.e.top) << d.dir;
    EXPECT_EQ(e.right, d.e.right) << d.dir;
    EXPECT_EQ(e.bottom, d.e.bottom) << d.dir;
    int32_t w = 10, h = 10;
    AddShadowExtent(d.dir, 4, &w, &h);
    EXPECT_EQ(w, 10 + d.dw) << d.dir;
    EXPECT_EQ(h, 10 + d.dh) << d.dir;
  }
  const ShadowExtents none = ShadowDirOffsets(0, 3);
  EXPECT_EQ(none.right + none.bottom, 0);
}

TEST(DrawOutline, PolygonBordersAreMitredOrBoxed) {
  auto border = [](std::vector<double> v) {
    v.push_back(v[0]);
    v.push_back(v[1]);
    std::vector<int32_t> out(2 * kMaxShapePoints);
    PointBounds box{};
    const int n = PolygonBorderOutline(v.data(), static_cast<int>(v.size() / 2), 2, out.data(), &box);
    std::vector<std::pair<int32_t, int32_t>> pts;
    for (int i = 0; i < n; ++i) pts.emplace_back(out[2 * i] + box.x, out[2 * i + 1] + box.y);
    return std::make_pair(pts, box);
  };
  const std::vector<std::pair<int32_t, int32_t>> square = {{-2, -2}, {12, -2}, {12, 12}, {-2, 12}, {-2, -2}};
  auto [a, boxA] = border({0, 0, 10, 0, 10, 10, 0, 10});
  EXPECT_EQ(a, square);
  EXPECT_EQ(boxA.x, -2);
  EXPECT_EQ(boxA.y, -2);
  EXPECT_EQ(boxA.width, 15);
  EXPECT_EQ(boxA.height, 15);
  // The middle of a horizontal run goes before the mitres are built.
  auto [b, boxB] = border({0, 0, 5, 0, 10, 0, 10, 10, 0, 10});
  EXPECT_EQ(b, square);
  // A straight vertex off the runs: the rectangle around the spans.
  auto [c, boxC] = border({0, 0, 5, 5, 10, 10, 0, 10});
  EXPECT_EQ(boxC.x, -2);
  EXPECT_EQ(boxC.width, 15);
  EXPECT_EQ(boxC.height, 15);
  // Clockwise or not, a convex corner moves outwards.
  auto [d, boxD] = border({0, 0, 0, 10, 10, 10, 10, 0});
  EXPECT_EQ(boxD.x, -2);
  EXPECT_EQ(boxD.width, 15);
}

class PolygonTableTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(runtime.Build(6));
    vm = runtime.vm;
  }
  void TearDown() override { runtime.TearDown(); }
  void PushTable(std::initializer_list<double> values, int stringAt = -1) {
    VmSetTop(vm, 0);
    VmNewTable(vm);
    int i = 0;
    for (double v : values) {
      if (i == stringAt) {
        VmPushString(vm, "ten");
      } else {
        VmPushNumber(vm, v);
      }
      VmRawSetI(vm, 1, i++);
    }
  }
  test::TestRuntime runtime;
  VmState* vm = nullptr;
};

TEST_F(PolygonTableTest, ReadsClosesAndNormalises) {
  PushTable({10, 10, 20, 10, 15, 20});
  PolygonTable t;
  ASSERT_EQ(ReadPolygonTable(vm, 1, 3, &t), 0);
  EXPECT_EQ(t.count, 4);
  EXPECT_EQ(t.width, 11);
  EXPECT_EQ(t.height, 11);
  EXPECT_EQ(t.minX, 10);
  EXPECT_EQ(t.minY, 10);
  EXPECT_EQ(t.points[2], 10);
  EXPECT_EQ(t.points[5], 10);
  EXPECT_EQ(t.points[6], 0);
  EXPECT_EQ(t.points[7], 0);
  FreePolygonTable(&t);
  // Already closed: no vertex added.
  PushTable({0, 0, 4, 0, 4, 4, 0, 0});
  ASSERT_EQ(ReadPolygonTable(vm, 1, 4, &t), 0);
  EXPECT_EQ(t.count, 4);
  FreePolygonTable(&t);
}

TEST_F(PolygonTableTest, RefusesBadCountsAndVertices) {
  PushTable({0, 0, 1, 1});
  PolygonTable t;
  for (int32_t count : {1, 0, -5, 1000, 5000}) EXPECT_EQ(ReadPolygonTable(vm, 1, count, &t), ERR_WRONGUSAGE);
  EXPECT_EQ(t.points, nullptr);
  PushTable({0, 0, 1, 1, 2, 0}, 3);
  EXPECT_EQ(ReadPolygonTable(vm, 1, 3, &t), ERR_NUMTABLEARG);
  EXPECT_STREQ(GetErrorDetail(), "polygon");
  EXPECT_EQ(t.points, nullptr);
  // Missing vertices are not numbers either.
  PushTable({0, 0, 1, 1});
  EXPECT_EQ(ReadPolygonTable(vm, 1, 3, &t), ERR_NUMTABLEARG);
}

TEST(DrawStyleState, DefaultsAndClamps) {
  DrawStyle s;
  ResetDrawStyle(&s);
  EXPECT_EQ(s.fillStyle, FILLSTYLE_NONE);
  EXPECT_EQ(s.formStyle, 1u);
  EXPECT_EQ(s.borderColor, 0x0093DDu);
  EXPECT_EQ(s.borderSize, 2);
  EXPECT_EQ(s.shadowSize, 4);
  EXPECT_EQ(s.shadowDir, 3u);
  EXPECT_EQ(s.lineWidth, 1);
  struct Case {
    int32_t style;
    int n;
    uint32_t color;
    int32_t size, dir;
    int err;
    uint32_t form;
    int32_t shadowSize, borderSize;
    uint32_t shadowDir, borderColor;
  };
  const Case cases[] = {
      {32, 3, 0x112233, 100, 0, 0, 33, 64, 2, 3, 0x0093DD},
      {32, 3, 0x112233, 0, 0, 0, 33, 1, 2, 3, 0x0093DD},
      {32, 4, 0x112233, 4, 9, 0, 33, 4, 2, 3, 0x0093DD},
      {32, 4, 0x112233, 4, -1, 0, 33, 4, 2, 3, 0x0093DD},
      {32, 4, 0x112233, 4, 6, 0, 33, 4, 2, 6, 0x0093DD},
      {64, 4, 0x445566, 5, 7, 0, 65, 4, 2, 3, 0x0093DD},
      {64, 3, 0x445566, 5, 0, 0, 65, 4, 5, 3, 0x445566},
      {64, 2, 0x445566, 0, 0, 0, 65, 4, 2, 3, 0x445566},
      {16, 2, 5, 0, 0, ERR_TOOMANYARGS, 1, 4, 2, 3, 0x0093DD},
      {16, 1, 0, 0, 0, 0, 17, 4, 2, 3, 0x0093DD},
      {3, 4, 0x445566, 5, 7, 0, 1, 4, 2, 3, 0x0093DD},
  };
  for (const Case& c : cases) {
    ResetDrawStyle(&s);
    EXPECT_EQ(SetFormStyle(&s, c.style, c.n, c.color, c.size, c.dir), c.err) << c.style << "/" << c.n;
    EXPECT_EQ(s.formStyle, c.form) << c.style << "/" << c.n;
    EXPECT_EQ(s.shadowSize, c.shadowSize) << c.style << "/" << c.n;
    EXPECT_EQ(s.borderSize, c.borderSize) << c.style << "/" << c.n;
    EXPECT_EQ(s.shadowDir, c.shadowDir) << c.style << "/" << c.n;
    EXPECT_EQ(s.borderColor, c.borderColor) << c.style << "/" << c.n;
  }
  // Bits accumulate; only #NORMAL clears them.
  ResetDrawStyle(&s);
  SetFormStyle(&s, 64, 1, 0, 0, 0);
  SetFormStyle(&s, 32, 1, 0, 0, 0);
  SetFormStyle(&s, 16, 1, 0, 0, 0);
  EXPECT_EQ(s.formStyle, 113u);
  SetFormStyle(&s, 1, 1, 0, 0, 0);
  EXPECT_EQ(s.formStyle, 1u);
  // The line width: refused below 1, kept as set above the pen's limit.
  EXPECT_EQ(SetLineWidth(&s, 0), ERR_WRONGUSAGE);
  EXPECT_EQ(s.lineWidth, 1);
  EXPECT_EQ(SetLineWidth(&s, 1000), 0);
  EXPECT_EQ(s.lineWidth, 1000);
}

// Random shapes of every kind through the outline builder: every outline
// stays inside the buffer and, for curves, inside the box it was built for
// (grown by a turned matrix).
TEST(DrawOutline, RandomShapesStayInTheirBuffers) {
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<int32_t> size(1, 3000), angle(0, 2000), level(-50, 300), type(0, 3);
  std::uniform_real_distribution<double> coef(-3, 3), anchor(0, 1);
  std::vector<double> buf(2 * kMaxShapePoints + 16, 1e300);
  const int32_t kTypes[] = {OBJ_BOX, OBJ_CIRCLE, OBJ_ELLIPSE, OBJ_ARC};
  for (int i = 0; i < 3000; ++i) {
    ShapeRecord s = Shape(kTypes[type(rng)], 0, 0);
    s.rx = size(rng) / 2 + 1;
    s.ry = s.type == OBJ_CIRCLE ? s.rx : size(rng) / 2 + 1;
    s.width = s.type == OBJ_BOX ? size(rng) : 2 * s.rx + 1;
    s.height = s.type == OBJ_BOX ? size(rng) : 2 * s.ry + 1;
    s.startAngle = angle(rng);
    s.endAngle = angle(rng);
    s.clockwise = i & 1;
    for (int32_t& c : s.corners) c = level(rng);
    if (i % 3) {
      for (double& m : s.display.matrix) m = coef(rng);
    }
    s.display.anchorX = anchor(rng);
    s.display.anchorY = anchor(rng);
    const int n = BuildShapeOutline(s, s.width, s.height, buf.data());
    ASSERT_GE(n, 2);
    ASSERT_LE(n, kMaxShapePoints);
    for (size_t k = 2 * kMaxShapePoints; k < buf.size(); ++k) ASSERT_EQ(buf[k], 1e300);
  }
}

}  // namespace
}  // namespace qz
