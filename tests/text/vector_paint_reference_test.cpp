// Painting a path with the built-in engine takes FreeType's coverage runs
// straight to the image. The images must stay exactly those of the plain
// way: the engine's coverage plane over the path's box, laid over the image
// pixel by pixel. That plain painter is kept here as the reference for a
// table of shapes, fill rules, styles, colours and placements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "base/memory.h"
#include "scene/gradient_options.h"
#include "raster/bitmap.h"
#include "raster/gradient.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "text/vector.h"
#include "text/vector_paint.h"

namespace qz {
namespace {

using std::numbers::pi;

// Owns the item buffer that the Append functions grow in path.items. The destructor releases it
// with std::free, so the buffer has to come from the malloc family, and the cases below hold only
// pointers to `path`, which must not outlive the owner.
struct PathItems {
  PathNode path{};
  ~PathItems() { std::free(path.items); }
  // ASSERT_EQ returns from this helper only, so after a failed append the test is marked failed
  // but goes on to the next point.
  void Point(PathItemCode code, double x, double y) { ASSERT_EQ(AppendPoint(&path, code, false, x, y), 0); }
};

// The plain painter of a fill or a stroke (no border, optionally a
// shadow): the engine's plane over each box, laid pixel by pixel.
void ReferenceLay(TextImage* image, const std::vector<std::uint8_t>& plane, const PixelBox& box,
                  std::int32_t ox, std::int32_t oy, std::uint32_t colour, const std::uint32_t* fill) {
  // The top byte of a colour is transparency, not opacity: 0x00 gives level 255 and 0x80 gives
  // level 127.
  const std::uint32_t level = 255 - (colour >> 24);
  for (std::int32_t y = 0; y < box.height; ++y) {
    for (std::int32_t x = 0; x < box.width; ++x) {
      const std::int32_t tx = ox + x, ty = oy + y;
      // With a cut case the image is smaller than the box, so tx and ty can be negative or past
      // the far edge. Without this test a pixel would land in a neighbouring row or outside the
      // image.
      if (tx < 0 || ty < 0 || tx >= image->width || ty >= image->height) continue;
      // The index is relative to the box, not to the image. `fill` is read with the same index, so
      // it must have exactly the plane's width and height.
      const std::size_t from = static_cast<std::size_t>(y * box.width + x);
      // The division truncates, and the images are compared for equality, so the rounding matters:
      // coverage 255 at level 127 gives 127, while coverage 1 gives 127 / 255 = 0 and leaves the
      // pixel alone.
      const std::uint32_t a = plane[from] * level / 255;
      if (a != 0)
        ComposePixel(image, static_cast<std::size_t>(ty * image->width + tx), a,
                     (fill == nullptr ? colour : fill[from]) & 0xFFFFFF);
    }
  }
}

std::vector<std::uint8_t> ReferencePlane(const PathPaintJob& job, bool fillOnly, std::int32_t lineWidth,
                                         const PixelBox& box) {
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(box.width * box.height), 0);
  // The origin goes in negated, so the job's 3.25 and -1.5 arrive as -3.25 and 1.5. EXPECT_TRUE is
  // used because an ASSERT cannot return from a function that yields a value.
  EXPECT_TRUE(EngineDraw(job.engine, job.items, job.vector, fillOnly, lineWidth, 0.0 - job.originX,
                         0.0 - job.originY, job.matrix, plane.data(), box.width, box.width, box.height));
  return plane;
}

void ReferencePaint(const PathPaintJob& job, const PathPaintBoxes& b, TextImage* image, std::int32_t left,
                    std::int32_t top) {
  // A filled path is laid as shadow and then body from one plane; otherwise only the stroke is
  // laid, and no shadow is drawn for it.
  const DrawStyle& style = job.style;
  if (b.filled) {
    const std::vector<std::uint8_t> cover = ReferencePlane(job, true, 1, b.path);
    const std::int32_t px = b.path.left - left, py = b.path.top - top;
    // The shadow has to be laid before the body, which then composes over it. Its shift is the
    // difference of opposite reaches: 4 to the right and 0 to the left moves it by +4, the reverse
    // by -4.
    if (b.shadow) {
      ReferenceLay(image, cover, b.path, px + b.reach.right - b.reach.left, py + b.reach.bottom - b.reach.top,
                   style.shadowColor, nullptr);
    }
    std::vector<std::uint32_t> words;
    // The gradient is drawn at the size of the path's box, so its words line up with the coverage
    // plane. They are copied into `words` before the array and the bitmap are released.
    if (style.fillStyle == FILLSTYLE_GRADIENT) {
      Bitmap* fill = BitmapNew(b.path.width, b.path.height, 0, nullptr);
      GradientSpec spec = ToRasterSpec(style.gradient);
      EXPECT_EQ(DrawGradient(fill, 0, 0, b.path.width, b.path.height, &spec), 0);
      std::uint32_t* made = BitmapToARGB(fill, 0, 0, b.path.width, b.path.height);
      words.assign(made, made + b.path.width * b.path.height);
      MemFree(made);
      BitmapFree(fill);
    }
    // An empty `words` means a plain fill in job.colour. With a gradient the colour comes from the
    // words, but the transparency still comes from the top byte of job.colour.
    ReferenceLay(image, cover, b.path, px, py, job.colour, words.empty() ? nullptr : words.data());
  } else {
    const std::vector<std::uint8_t> cover = ReferencePlane(job, false, b.mainWidth, b.main);
    ReferenceLay(image, cover, b.main, b.main.left - left, b.main.top - top, job.colour, nullptr);
  }
}

TEST(PaintReferenceTest, PathsPaintedFromSpansMatchThePlanesLaidPixelByPixel) {
  SetGlobalPixelFormat(PIXFMT_BGRA32);
  PathItems star, circle, blob, crossing, sliver, open;
  for (int i = 0; i < 100; ++i) {
    // Odd points lie on the inner radius and even ones on the outer, which makes 50 thin spikes.
    // The first point is at x = 100 + 90.25 = 190.25.
    const double r = i % 2 ? 37.5 : 90.25, a = i * 2 * pi / 100;
    star.Point(i == 0 ? PATH_MOVETO : PATH_LINETO, 100 + r * std::cos(a), 100 + r * std::sin(a));
  }
  ASSERT_EQ(AppendBare(&star.path, PATH_CLOSEPATH), 0);
  ASSERT_EQ(AppendArc(&circle.path, 60.3, 50.7, 45.2, 45.2, 0, 360, 1), 0);
  ASSERT_EQ(AppendBare(&circle.path, PATH_CLOSEPATH), 0);
  blob.Point(PATH_MOVETO, 10, 40);
  const double curves[][6] = {
      {30, -20, 120, 0, 140, 50}, {160, 100, 60, 130, 40, 90}, {20, 60, 0, 50, 10, 40}};
  // Each row holds two control points and an end point. The last one ends at 10, 40, where the
  // blob began, so closing it adds no visible edge.
  for (const auto& c : curves) ASSERT_EQ(AppendCurve(&blob.path, false, c), 0);
  ASSERT_EQ(AppendBare(&blob.path, PATH_CLOSEPATH), 0);
  // A five-point star drawn in one stroke: its middle is inside twice.
  for (int i = 0; i < 5; ++i) {
    // Each step turns 144 degrees, so five steps go round twice (720 degrees). That gives the
    // middle a winding count of 2: filled by the winding rule, a hole by even-odd.
    const double a = i * 4 * pi / 5 - pi / 2;
    crossing.Point(i == 0 ? PATH_MOVETO : PATH_LINETO, 50 + 45 * std::cos(a), 50 + 45 * std::sin(a));
  }
  ASSERT_EQ(AppendBare(&crossing.path, PATH_CLOSEPATH), 0);
  // Nearly flat: long runs of one partial coverage.
  sliver.Point(PATH_MOVETO, 0.3, 10.2);
  // The shape is a triangle that starts as a point on the left and is 11.1 - 10.6 = 0.5 high at
  // its right end.
  sliver.Point(PATH_LINETO, 300.7, 10.6);
  sliver.Point(PATH_LINETO, 300.7, 11.1);
  ASSERT_EQ(AppendBare(&sliver.path, PATH_CLOSEPATH), 0);
  open.Point(PATH_MOVETO, 5, 5);
  for (int i = 1; i <= 30; ++i) open.Point(PATH_LINETO, 5 + i * 4.3, i % 2 ? 60.5 : 5.25);

  // A pure rotation: 0.8 and 0.6 have squares that sum to 1, so shapes turn without changing size.
  static const double kTurn[4] = {0.8, 0.6, -0.6, 0.8};
  struct Case {
    const char* what;
    const PathNode* path;
    std::int32_t fillStyle = FILLSTYLE_COLOR;
    std::uint32_t colour = 0xFF0000;
    std::int32_t fillRule = FILLRULEWINDING;
    bool shadow = false;
    const double* matrix = nullptr;
    // The image is the painted box cut by these on each side.
    std::int32_t cut = 0;
    std::int32_t lineWidth = 1;
  };
  // Fields are filled in declaration order, so a row that needs a late one, such as `cut`, must
  // spell out all those before it.
  const Case cases[] = {
      {"star", &star.path},
      {"circle, half transparent", &circle.path, FILLSTYLE_COLOR, 0x80336699},
      {"blob under a turning matrix", &blob.path, FILLSTYLE_COLOR, 0x00FF00, FILLRULEWINDING, false, kTurn},
      {"crossing star, winding", &crossing.path},
      {"crossing star, even-odd", &crossing.path, FILLSTYLE_COLOR, 0x0000FF, FILLRULEEVENODD},
      {"sliver", &sliver.path, FILLSTYLE_COLOR, 0x404040},
      {"star with a shadow over it", &star.path, FILLSTYLE_COLOR, 0xFFFFFF, FILLRULEWINDING, true},
      {"circle with a see-through shadow, clipped", &circle.path, FILLSTYLE_COLOR, 0x20FFFF00,
       FILLRULEWINDING, true, nullptr, 17},
      {"blob, gradient fill", &blob.path, FILLSTYLE_GRADIENT},
      {"star clipped on every side", &star.path, FILLSTYLE_COLOR, 0xFF00FF, FILLRULEWINDING, false, nullptr,
       40},
      {"open zig-zag stroked", &open.path, FILLSTYLE_NONE, 0xFFFF00, FILLRULEWINDING, false, nullptr, 0, 5},
      {"circle stroked, turned", &circle.path, FILLSTYLE_NONE, 0x7F00FFFF, FILLRULEWINDING, false, kTurn, 3,
       3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PathPaintJob job;
    job.items = k.path->items;
    job.vector = VectorStyle{JOINROUND, CAPBUTT, k.fillRule, 1, 10.0};
    job.matrix = k.matrix;
    // Fractional origins keep the shapes off whole pixels, so the edges get partial coverage.
    job.originX = 3.25;
    job.originY = -1.5;
    ResetDrawStyle(&job.style);
    job.style.fillStyle = k.fillStyle;
    job.style.formStyle = FORM_NORMAL | FORM_ANTIALIAS | (k.shadow ? std::uint32_t{FORM_SHADOW} : 0u);
    job.style.shadowSize = 6;
    job.style.shadowDir = 3;
    // Shape and shadow take opposite transparency: an opaque shape gets a shadow of level 255 -
    // 0x60 = 159, and a shape with a nonzero top byte gets an opaque grey one.
    job.style.shadowColor = k.colour >> 24 ? 0x00808080 : 0x60000000;
    job.style.lineWidth = k.lineWidth;
    job.style.gradient.startColor = 0xFF0000;
    job.style.gradient.endColor = 0x0000FF;
    job.style.gradient.angle = 30;
    job.colour = k.colour;
    PathPaintBoxes boxes;
    // Both painters work from these boxes, so measuring comes first. The test therefore compares
    // painting only; a wrong box would mislead both alike.
    ASSERT_EQ(MeasurePathPaint(job, &boxes), 0);
    PixelBox box = PaintedBox(boxes);
    // A cut of 17 moves the left and top edges in by 17 and takes 34 off the width and the height.
    // Both painters get the moved corner, so they crop the same part. A cut must stay below half
    // the smaller side.
    box = {box.left + k.cut, box.top + k.cut, box.width - 2 * k.cut, box.height - 2 * k.cut};
    TextImage image, reference;
    ASSERT_EQ(NewPathImage(box.width, box.height, &image), 0);
    ASSERT_EQ(NewPathImage(box.width, box.height, &reference), 0);
    ASSERT_EQ(PaintPath(nullptr, job, boxes, &image, box.left, box.top), 0);
    ReferencePaint(job, boxes, &reference, box.left, box.top);
    std::size_t alphaDiffs = 0, colourDiffs = 0, partial = 0, full = 0;
    for (std::size_t i = 0; i < image.alpha.size(); ++i) {
      // Differences are counted rather than checked one by one, so a mismatch reports one number
      // instead of a failure for each pixel. Colour is compared even where alpha is 0.
      alphaDiffs += image.alpha[i] != reference.alpha[i];
      colourDiffs += image.colour[i] != reference.colour[i];
      partial += reference.alpha[i] != 0 && reference.alpha[i] != 255;
      full += reference.alpha[i] == 255;
    }
    EXPECT_EQ(alphaDiffs, 0u);
    EXPECT_EQ(colourDiffs, 0u);
    // Every case has edges to blend; the opaque fills of some width have
    // inside runs too.
    EXPECT_GT(partial, 0u);
    // The sliver is left out because it is at most half a pixel high and can cover no pixel fully.
    // Colours with a top byte are left out because their level stays below 255.
    if (k.colour >> 24 == 0 && k.fillStyle != FILLSTYLE_NONE && k.path != &sliver.path) {
      EXPECT_GT(full, 0u);
    }
  }
}

}  // namespace
}  // namespace qz
