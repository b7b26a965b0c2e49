// The draw library's shapes through the vector code: drawn as paths while
// ForcePathUse is on, and the exact coverage of anti-aliased curved shapes,
// checked against cairo's fill of the same circle and placed where the
// line-based route places the shape.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "base/error_codes.h"
#include "graphics/draw.h"
#include "graphics/graphics_lib_fixture.h"
#include "raster/clip_region.h"
#include "text/vector.h"

namespace qz {
namespace {

// Shapes are drawn by running the draw library's commands on a 160 by 160 screen bitmap, and the
// pixels are read back and compared. A test sets a form style, clears the screen, draws, then
// takes either a full copy of the pixels for an exact match or the bounds of the non-black ones
// for a check of position. Styles, ForcePathUse, the installed libraries and the active clip
// region outlive a single draw, so tests set them before drawing and put them back where a later
// step needs another state. Drawing is on black because the bounds and the coverage readings both
// count from 0.
constexpr int kSide = 160;

class VectorShapesTest : public test::GraphicsLibFixture {
 protected:
  VectorShapesTest() : GraphicsLibFixture(0, kSide, kSide, {&kDrawLibrary, &kVectorGraphicsLibrary}) {}
  void SetUp() override {
    GraphicsLibFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before Clear uses the display.
    if (HasFatalFailure()) return;
    Clear();
    ASSERT_EQ(CallN("SetFillStyle", {FILLSTYLE_COLOR}), 0);
  }
  void Clear() { BitmapFillRect(display->screenBitmap, 0, 0, kSide, kSide, 0); }
  // Pixels go row by row, so (x, y) is at y * kSide + x and two copies can be compared as whole
  // vectors.
  std::vector<std::uint32_t> Screen() {
    std::vector<std::uint32_t> px;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) px.push_back(At(x, y));
    return px;
  }
  // The bounds are inclusive. They start inside out, so the first inked pixel sets all four, and a
  // blank screen leaves left at 160 and right at -1.
  struct Ink {
    int left = kSide, top = kSide, right = -1, bottom = -1;
  };
  Ink Inked() {
    Ink k;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        if (At(x, y) != 0) {
          k.left = std::min(k.left, x), k.top = std::min(k.top, y);
          k.right = std::max(k.right, x), k.bottom = std::max(k.bottom, y);
        }
    return k;
  }
};

// The A8 coverage cairo gives a circle (gray anti-aliasing).
std::vector<std::uint8_t> CairoCircle(double cx, double cy, double r) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, kSide, kSide);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  // Cairo must finish any pending drawing before its pixel memory is read directly.
  cairo_surface_flush(s);
  // Rows in cairo's memory may be padded, so they are stepped by its stride; the copy is packed at
  // kSide bytes a row, which is how compare indexes it.
  const int stride = cairo_image_surface_get_stride(s);
  const std::uint8_t* data = cairo_image_surface_get_data(s);
  std::vector<std::uint8_t> out;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) out.push_back(data[y * stride + x]);
  // The pixel memory belongs to the surface, so the copy has to be complete before this.
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return out;
}

TEST_F(VectorShapesTest, UnderForcePathUseShapesAreDrawnAsTheirPaths) {
  struct Case {
    const char* command;
    std::vector<double> args;               // the shape command's, colour included
    // The first number picks the path command and the rest are its arguments, in the path's own
    // coordinates. The circle command takes the corner of its box, 30,40 with radius 20, so the
    // path has its centre at 20,20 and is moved by 30,40: both are centred on 50,60.
    std::vector<std::vector<double>> path;  // the same shape as path commands on path 1
    std::vector<double> at;
  } cases[] = {
      {"Box", {5, 5, 10, 10, 0xFF0000}, {{5, 0, 0, 10, 10}}, {5, 5}},
      {"Circle", {30, 40, 20, 0x00FF00}, {{4, 20, 20, 20}}, {30, 40}},
      {"Ellipse", {10, 60, 30, 12, 0x0000FF}, {{3, 30, 12, 30, 12, 0, 360}}, {10, 60}},
  };
  const char* pathCommands[] = {"", "", "", "AddEllipseToPath", "AddCircleToPath", "AddBoxToPath"};
  for (bool aa : {false, true}) {
    ASSERT_EQ(CallN("SetFormStyle", {aa ? 16.0 : 1.0}), 0);
    for (const Case& c : cases) {
      Clear();
      ASSERT_EQ(CallN("ForcePathUse", {1}), 0);
      ASSERT_EQ(Call(c.command,
                     [&] {
                       for (double a : c.args) VmPushNumber(vm, a);
                     }),
                0)
          << c.command;
      // Kept before the screen is cleared for the same shape built by hand as a path.
      const std::vector<std::uint32_t> forced = Screen();
      ASSERT_EQ(CallN("ForcePathUse", {0}), 0);
      Clear();
      ASSERT_EQ(CallN("StartPath", {1}), 0);
      const std::vector<double>& p = c.path[0];
      const int kind = static_cast<int>(p[0]);
      if (kind == 3) {
        ASSERT_EQ(CallN("AddEllipseToPath", {1, p[1], p[2], p[3], p[4]}), 0);
      } else if (kind == 4) {
        ASSERT_EQ(CallN("AddCircleToPath", {1, p[1], p[2], p[3]}), 0);
      } else {
        ASSERT_EQ(CallN(pathCommands[kind], {1, p[1], p[2], p[3], p[4]}), 0);
      }
      ASSERT_EQ(CallN("ClosePath", {1}), 0);
      // The colour is the last of the shape command's arguments, so both drawings share it.
      ASSERT_EQ(CallN("DrawPath", {1, c.at[0], c.at[1], c.args.back()}), 0);
      EXPECT_EQ(forced, Screen()) << c.command << " aa " << aa;
    }
  }
  // The forced box is the path's: pixels 5..14 each way.
  Clear();
  ASSERT_EQ(CallN("SetFormStyle", {1}), 0);
  ASSERT_EQ(CallN("ForcePathUse", {1}), 0);
  ASSERT_EQ(CallN("Box", {5, 5, 10, 10, 0xFF0000}), 0);
  // Ten pixels from 5 end at 5 + 10 - 1 = 14; an outline drawn one pixel too wide would reach 15.
  const Ink k = Inked();
  EXPECT_EQ(k.left, 5);
  EXPECT_EQ(k.right, 14);
  EXPECT_EQ(k.bottom, 14);
  ASSERT_EQ(CallN("ForcePathUse", {0}), 0);
}

TEST_F(VectorShapesTest, AnAntiAliasedCircleIsExactAgainstCairo) {
  ASSERT_EQ(CallN("SetFormStyle", {16}), 0);
  // The command's 20,20 is the corner of the circle's box, so with radius 50 the centre is at
  // 70,70.
  const std::vector<std::uint8_t> ref = CairoCircle(70, 70, 50);
  // Pixels more than 1.5 from the edge must match; the summed difference
  // of the others in pixels of coverage, and how many far ones differ.
  auto compare = [&](double* edgeError, int* farOff) {
    *edgeError = 0;
    *farOff = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        // The circle is pure red on black, so the red byte is the coverage from 0 to 255.
        const int ours = static_cast<int>(At(x, y) >> 16),
                  theirs = ref[static_cast<std::size_t>(y * kSide + x)];
        // Distance from the pixel's centre to the circle's edge. Pixel 20,70 has its centre about
        // 49.5 from 70,70, so it is 0.5 from the edge and counts as an edge pixel.
        const double distance = std::fabs(std::hypot(x + 0.5 - 70, y + 0.5 - 70) - 50);
        if (distance > 1.5)
          *farOff += ours != theirs;
        else
          *edgeError += std::abs(ours - theirs) / 255.0;
      }
  };
  ASSERT_EQ(CallN("Circle", {20, 20, 50, 0xFF0000}), 0);
  double exactError = 0;
  int exactFar = 0;
  compare(&exactError, &exactFar);
  EXPECT_EQ(exactFar, 0);
  // Half a pixel of coverage for each pixel of circumference: 0.5 * 314.16, about 157.
  EXPECT_LT(exactError, 0.5 * 2 * std::numbers::pi * 50);

  // The line-based route, for comparison, is further off: a stand-in for
  // the vectorgraphics library offers the draw library no service.
  static constexpr LibraryModule kNoService{.name = LibraryName::kVectorGraphics};
  const LibraryModule* const standIn[] = {&kNoService};
  const LibraryModule* const vectors[] = {&kVectorGraphicsLibrary};
  InstallLibraries(standIn);
  Clear();
  const int lineDrawn = CallN("Circle", {20, 20, 50, 0xFF0000});
  InstallLibraries(vectors);
  // Checked only once the real library is back, since a failing ASSERT leaves the test at once and
  // would skip the reinstall.
  ASSERT_EQ(lineDrawn, 0);
  double lineError = 0;
  int lineFar = 0;
  compare(&lineError, &lineFar);
  // The comparison is strict, so it also fails if both drawings took the same route and had equal
  // errors.
  EXPECT_LT(exactError, lineError);
}

// After the vectorgraphics library's free no shape takes its routes, even
// with ForcePathUse left on: the circle is the line-based route's.
TEST_F(VectorShapesTest, AfterTheFreeShapesAreDrawnHere) {
  ASSERT_EQ(CallN("SetFormStyle", {16}), 0);
  static constexpr LibraryModule kNoService{.name = LibraryName::kVectorGraphics};
  const LibraryModule* const standIn[] = {&kNoService};
  const LibraryModule* const vectors[] = {&kVectorGraphicsLibrary};
  InstallLibraries(standIn);
  const int lineDrawn = CallN("Circle", {20, 20, 50, 0xFF0000});
  InstallLibraries(vectors);
  ASSERT_EQ(lineDrawn, 0);
  const std::vector<std::uint32_t> lineBased = Screen();
  Clear();
  ASSERT_EQ(CallN("Circle", {20, 20, 50, 0xFF0000}), 0);
  // The two routes must give different pixels here, or the equality at the end would prove
  // nothing.
  ASSERT_NE(Screen(), lineBased);

  ASSERT_EQ(CallN("ForcePathUse", {1}), 0);
  FreeLibrary(vm, kVectorGraphicsLibrary);
  Clear();
  ASSERT_EQ(CallN("Circle", {20, 20, 50, 0xFF0000}), 0);
  EXPECT_EQ(Screen(), lineBased);
}

// The exact route makes only the part of the coverage that the display or
// the clip region can show; that part is exactly the whole coverage's.
TEST_F(VectorShapesTest, ClippedExactShapesMatchTheirWholeDrawing) {
  struct Case {
    const char* command;
    std::vector<double> args;
    bool border;
  } cases[] = {
      {"Circle", {-30, -20, 70, 0xFF0000}, false},
      {"Ellipse", {10, 40, 120, 50, 0x80FF0000}, true},
      {"Arc", {20, 20, 60, 60, 30, 200, 0xFF0000}, false},
      {"Box", {30, 30, 140, 50, 0xFF0000, 50}, true},
  };
  struct Rect {
    int x, y, w, h;
  };
  // The whole display, an inner rectangle, a single column and a strip of two rows. All lie within
  // the screen, so every pixel in them can be read.
  const Rect clips[] = {{0, 0, kSide, kSide}, {37, 41, 50, 33}, {90, 0, 1, kSide}, {5, 77, 150, 2}};
  ClipRegion clip{};
  for (const Case& c : cases) {
    for (const Rect& r : clips) {
      std::vector<std::uint32_t> whole;
      // Pass 0 draws without a clip region and records the rectangle's pixels; pass 1 draws the
      // same shape clipped and compares.
      for (int pass = 0; pass < 2; ++pass) {
        Clear();
        // Going back to style 1 first keeps the ellipse's border from carrying over into the arc,
        // which has none.
        ASSERT_EQ(CallN("SetFormStyle", {1}), 0);
        ASSERT_EQ(CallN("SetFormStyle", {16}), 0);
        if (c.border) {
          ASSERT_EQ(CallN("SetFormStyle", {64, 0x00FF00, 3}), 0);
        }
        if (pass == 1) {
          clip.x = r.x;
          clip.y = r.y;
          clip.width = r.w;
          clip.height = r.h;
          SetActiveClipRegion(&clip);
        }
        ASSERT_EQ(Call(c.command,
                       [&] {
                         for (double a : c.args) VmPushNumber(vm, a);
                       }),
                  0);
        // Removed before the next pass 0, which needs the unclipped drawing as its reference.
        SetActiveClipRegion(nullptr);
        int differ = 0;
        for (int y = r.y; y < r.y + r.h; ++y)
          for (int x = r.x; x < r.x + r.w; ++x) {
            // The record holds only the rectangle, so its index is relative to the corner: in the
            // clip at 37,41 of width 50, pixel 40,43 is entry 2 * 50 + 3 = 103.
            if (pass == 0)
              whole.push_back(At(x, y));
            else
              differ += At(x, y) != whole[static_cast<std::size_t>((y - r.y) * r.w + (x - r.x))];
          }
        EXPECT_EQ(differ, 0) << c.command << " in " << r.x << "," << r.y << " " << r.w << "x" << r.h;
      }
    }
  }
  // A huge anti-aliased circle makes only the display's part: every pixel.
  Clear();
  ASSERT_EQ(CallN("SetFormStyle", {1}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {16}), 0);
  // The centre is at 999,999 and the farthest display corner, 0,0, is about 1413 away, far inside
  // the radius, so no edge crosses the screen.
  ASSERT_EQ(CallN("Circle", {-9000, -9000, 9999, 0xFF0000}), 0);
  for (const std::uint32_t p : Screen()) ASSERT_EQ(p, 0xFF0000u);
}

TEST_F(VectorShapesTest, ExactShapesLieWhereTheLineBasedRoutePutsThem) {
  struct Case {
    const char* command;
    std::vector<double> args;
    bool border;
  } cases[] = {
      {"Circle", {30, 20, 25, 0xFF0000}, false},
      {"Ellipse", {10, 40, 60, 20, 0xFF0000}, true},
      {"Arc", {20, 20, 40, 40, 0, 90, 0xFF0000}, false},
      {"Box", {30, 30, 70, 50, 0xFF0000, 50}, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(CallN("SetFormStyle", {1}), 0);
    if (c.border) {
      ASSERT_EQ(CallN("SetFormStyle", {64, 0x00FF00, 3}), 0);
    }
    Clear();
    ASSERT_EQ(Call(c.command,
                   [&] {
                     for (double a : c.args) VmPushNumber(vm, a);
                   }),
              0);
    const Ink lines = Inked();
    // Added without going back to style 1, so a bordered case keeps its border and the two
    // drawings differ only in anti-aliasing.
    ASSERT_EQ(CallN("SetFormStyle", {16}), 0);
    Clear();
    ASSERT_EQ(Call(c.command,
                   [&] {
                     for (double a : c.args) VmPushNumber(vm, a);
                   }),
              0);
    const Ink exact = Inked();
    EXPECT_NEAR(exact.left, lines.left, 1) << c.command;
    EXPECT_NEAR(exact.top, lines.top, 1) << c.command;
    EXPECT_NEAR(exact.right, lines.right, 1) << c.command;
    EXPECT_NEAR(exact.bottom, lines.bottom, 1) << c.command;
  }
  // A quarter pie lies in the bottom-right quarter of its circle's box.
  Clear();
  ASSERT_EQ(CallN("SetFormStyle", {1}), 0);
  ASSERT_EQ(CallN("SetFormStyle", {16}), 0);
  ASSERT_EQ(CallN("Arc", {20, 20, 40, 40, 0, 90, 0xFF0000}), 0);
  const Ink pie = Inked();
  // The centre is at 60,60 and the radius 40, so the quarter covers pixels 60 to 99 each way; the
  // limits allow one more pixel on each side.
  EXPECT_GE(pie.left, 59);
  EXPECT_GE(pie.top, 59);
  EXPECT_LE(pie.right, 100);
  EXPECT_LE(pie.bottom, 100);
}

}  // namespace
}  // namespace qz
