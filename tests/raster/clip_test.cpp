/*
 * Drives the clip region, pointer, image cache and rectangle clipping code through fakes instead
 * of a real graphics library. The fixture installs a table of hooks; creation, freeing and purging
 * call back into them, and the tests read the outcome from the list, the error code and the
 * counters the hooks keep. Those fakes hold static state, so it has to be reset before a test
 * relies on it. The transform test swaps in a second table with geometry hooks. The cache test
 * counts references per handle, and the allocation sweep repeats a creation while memory requests
 * fail.
 */
#include "raster/clip_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "raster/clip_rect.h"
#include "raster/image_cache.h"
#include "raster/primitives.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

// The graphics library as the clip regions see it: one brush with a mask,
// one without, a 100 x 80 picture, and layers that show what the test says.
struct Host {
  // Made in SetUp and freed in TearDown. Regions get their own copies, so a region must never end
  // up holding this pointer.
  static inline Bitmap* brushMask = nullptr;
  // Keyed by object address, with the number of layers or displays that show it. A test sets an
  // entry to 1 to hold an object and to 0 to let it go.
  static inline std::map<void*, int> shown;
  static inline int releases = 0;
  static inline int cursorsFreed = 0;
  // Brush 1 gives a 20 x 10 size and the mask, brush 2 gives a size but a null mask, and other
  // numbers fail without touching the outputs. That makes three distinct outcomes for shape
  // creation.
  static int FindBrush(ObjectID id, Bitmap** mask, int32_t* w, int32_t* h) {
    if (id.number == 1) {
      *mask = brushMask;
      *w = 20;
      *h = 10;
      return 0;
    }
    if (id.number == 2) {
      *mask = nullptr;
      *w = 5;
      *h = 5;
      return 0;
    }
    return ERR_FINDBRUSH;
  }
  static void PictureSize(int32_t* w, int32_t* h) {
    *w = 100;
    *h = 80;
  }
  // -1000 stands for #CENTER in this test.
  static int32_t ResolveX(int32_t x, int32_t w, int32_t pw) { return x == -1000 ? (pw - w) / 2 : x; }
  static void ReleaseActive(ClipRegion*) { ++releases; }
  // The count test comes first because operator[] would insert an entry for each object merely
  // asked about.
  static int Shows(void* object) { return shown.count(object) ? shown[object] : 0; }
  static int ShowsPointer(PointerImage* p) { return Shows(p); }
  static void FreeCursor(void*) { ++cursorsFreed; }
};

class ClipRegions : public testing::Test {
 protected:
  void SetUp() override {
    // Value-initialised, so hooks not assigned below are null. The geometry hooks stay null here,
    // which is why the transform test brings its own table.
    ClipRegionHost h{};
    h.findBrush = &Host::FindBrush;
    h.pictureSize = &Host::PictureSize;
    h.resolveX = &Host::ResolveX;
    h.releaseActive = &Host::ReleaseActive;
    // Detaching answers with the same number as asking whether a layer shows the object. A nonzero
    // entry in the map therefore means that the detach did not get rid of the last use.
    h.detachFromLayers = &Host::Shows;
    h.layerShows = &Host::Shows;
    h.displayShowsPointer = &Host::ShowsPointer;
    h.freeCursor = &Host::FreeCursor;
    SetClipRegionHost(&h);
    Host::brushMask = MaskNew(nullptr, 20, 10, 1, nullptr, BytePitch(0));
    // Brush mask: the column x = 3 and the row y = 4.
    for (int32_t y = 0; y < 10; ++y) BitmapWritePixel(Host::brushMask, 3, y, MASKMODE_SET, 1);
    // The two lines cross at (3, 4). The coordinates differ, so a mask shifted wrongly or with its
    // axes swapped does not match the expected pattern.
    for (int32_t x = 0; x < 20; ++x) BitmapWritePixel(Host::brushMask, x, 4, MASKMODE_SET, 1);
    // These are static and outlive the fixture object, so values from the preceding test would
    // otherwise leak into the counts.
    Host::shown.clear();
    Host::releases = 0;
    Host::cursorsFreed = 0;
  }
  void TearDown() override {
    // The regions go first, while the hooks are still installed and the brush mask still exists.
    // The host is taken away last.
    ClipRegionsFreeAll(&list);
    MaskFree(Host::brushMask);
    SetClipRegionHost(nullptr);
  }
  static ClipRegionArgs Box(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The leading false turns automatic IDs off, and the trailing empty braces leave the brush ID
    // zero because a box needs none.
    return {false, id, OBJ_BOX, x, y, w, h, {}};
  }
  ClipRegion* list = nullptr;
};

TEST_F(ClipRegions, BoxesAreClippedToThePictureCorner) {
  ClipRegion* r = nullptr;
  EXPECT_EQ(CreateClipRegion(&list, Box(1, -10, 5, 10, 10), &r), ERR_WRONGUSAGE) << "x + width < 1";
  // The same rule on the other axis: -20 + 20 = 0, so not one row reaches the picture.
  EXPECT_EQ(CreateClipRegion(&list, Box(1, 5, -20, 10, 20), &r), ERR_WRONGUSAGE);
  // A refused creation must leave the list as it was, here empty.
  EXPECT_EQ(list, nullptr);
  // One column and seven rows are left over: -9 + 10 = 1 and -3 + 10 = 7. The position moves to 0
  // on both axes.
  ASSERT_EQ(CreateClipRegion(&list, Box(1, -9, -3, 10, 10), &r), 0);
  EXPECT_EQ(r->x, 0);
  EXPECT_EQ(r->width, 1);
  EXPECT_EQ(r->y, 0);
  EXPECT_EQ(r->height, 7);
  EXPECT_EQ(r->mask, nullptr);
  EXPECT_EQ(r->header.type, OBJ_CLIPREGION);
  EXPECT_EQ(FindClipRegion(list, ObjectID{1, nullptr}), r);
  // Other kinds and empty boxes are refused.
  ClipRegionArgs other = Box(3, 0, 0, 5, 5);
  other.kind = 7;
  EXPECT_EQ(CreateClipRegion(&list, other, nullptr), ERR_WRONGUSAGE);
  EXPECT_EQ(CreateClipRegion(&list, Box(3, 10, 10, 0, 5), nullptr), ERR_WRONGUSAGE);
  // Position constants resolve against the picture.
  ASSERT_EQ(CreateClipRegion(&list, Box(4, -1000, 2, 20, 5), &r), 0);
  // The constant is resolved with the region's width: (100 - 20) / 2 = 40.
  EXPECT_EQ(r->x, 40);
  // The same number again replaces the region.
  ASSERT_EQ(CreateClipRegion(&list, Box(1, 30, 30, 4, 4), &r), 0);
  EXPECT_EQ(FindClipRegion(list, ObjectID{1, nullptr}), r);
  EXPECT_EQ(r->x, 30);
  // Walks the links themselves. Regions 1 and 4 make two nodes; a replaced region 1 left behind
  // would make three, which a lookup by ID would not reveal.
  int n = 0;
  for (ObjectHeader* h = &list->header; h != nullptr; h = h->next) ++n;
  EXPECT_EQ(n, 2);
  // An automatic ID is the node itself.
  ClipRegionArgs automatic = Box(0, 1, 1, 2, 2);
  automatic.automaticId = true;
  ASSERT_EQ(CreateClipRegion(&list, automatic, &r), 0);
  // With number 0 the lookup goes by the pointer half of the ID, which is the node address that
  // creation handed back.
  EXPECT_EQ(FindClipRegion(list, ObjectID{0, r}), r);
  EXPECT_EQ(FreeClipRegion(&list, ObjectID{77, nullptr}), ERR_FINDCLIPREGION);
}

TEST_F(ClipRegions, ShapesTakeTheBrushMask) {
  ClipRegion* r = nullptr;
  // Width and height are 0 and still accepted, since a shape takes its size from the brush: 20 x
  // 10 further down. ID 9 is a brush that the fake does not know.
  ClipRegionArgs shape{false, 5, OBJ_MASK, 10, 10, 0, 0, ObjectID{9, nullptr}};
  EXPECT_EQ(CreateClipRegion(&list, shape, &r), ERR_FINDBRUSH);
  shape.brush = ObjectID{2, nullptr};
  // Brush 2 is found but has no mask, so this has its own error rather than the one for an unknown
  // brush.
  EXPECT_EQ(CreateClipRegion(&list, shape, &r), ERR_NOMASKBRUSH);
  // Both refusals happen before the scratch plane is made. The check holds only if no plane is
  // left over from an earlier creation.
  EXPECT_EQ(ClipScratchPlane(), nullptr);
  shape.brush = ObjectID{1, nullptr};
  ASSERT_EQ(CreateClipRegion(&list, shape, &r), 0);
  ASSERT_NE(r->mask, nullptr);
  EXPECT_NE(r->mask, Host::brushMask) << "the region owns a copy";
  EXPECT_EQ(r->width, 20);
  // The region caches the pitch next to the mask, and the two must agree because rows are stepped
  // with the cached value.
  EXPECT_EQ(r->maskPitch, BitmapGetAttr(r->mask, BMATTR_MASKPITCH));
  EXPECT_NE(ClipScratchPlane(), nullptr);
  // Clipped at the left and top: the mask moves with the visible part.
  shape.id = 6;
  shape.x = -2;
  shape.y = -3;
  ASSERT_EQ(CreateClipRegion(&list, shape, &r), 0);
  // Two columns and three rows fall outside: 20 - 2 = 18 and 10 - 3 = 7.
  EXPECT_EQ(r->width, 18);
  EXPECT_EQ(r->height, 7);
  // The brush's column 3 lands at 3 - 2 = 1 and its row 4 at 4 - 3 = 1. A mask cut at the right
  // and bottom instead would keep the lines at 3 and 4.
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 18; ++x)
      EXPECT_EQ(BitmapReadPixel(r->mask, x, y, 1), (x == 1 || y == 1) ? 1u : 0u) << x << "," << y;
}

TEST_F(ClipRegions, FreedWhileALayerShowsItStaysUntilDropped) {
  ClipRegion* r = nullptr;
  ASSERT_EQ(CreateClipRegion(&list, Box(8, 0, 0, 10, 10), &r), 0);
  // Holds the region as if one layer were using it, so the free below cannot destroy it.
  Host::shown[r] = 1;
  EXPECT_EQ(FreeClipRegion(&list, ObjectID{8, nullptr}), 0);
  EXPECT_EQ(Host::releases, 1);
  EXPECT_EQ(list, r) << "still in the list for the layer";
  // Reading r after the free is valid only because the region was shown; the mark tells a later
  // purge to finish the job.
  EXPECT_EQ(r->pendingDelete, 1);
  EXPECT_EQ(FindClipRegion(list, ObjectID{8, nullptr}), nullptr) << "out of reach of its old ID";
  // A purge has to ask again whether the object is in use. The region is still shown here, so a
  // marked node must survive it.
  ClipRegionsPurge(&list);
  EXPECT_EQ(list, r);
  // From here on r serves as a map key and an address to compare, since the next purge frees the
  // node.
  Host::shown[r] = 0;
  ClipRegionsPurge(&list);
  EXPECT_EQ(list, nullptr);
}

TEST_F(ClipRegions, PointersShownStayVisibleUntilSwitched) {
  PointerImage* pointers = nullptr;
  // Pushes each new pointer at the head, so after two calls the list runs from b to a.
  auto make = [&](int32_t id) {
    auto* p = static_cast<PointerImage*>(MemAlloc(sizeof(PointerImage), 1));
    p->header.type = OBJ_POINTER;
    p->header.idNumber = id;
    p->bitmap = BitmapNew(4, 4, 0, nullptr);
    p->mask = MaskNew(nullptr, 4, 4, 1, nullptr, BytePitch(0));
    // A made-up handle that is not null. The fake hook just counts calls and never looks at the
    // value.
    p->cursor = reinterpret_cast<void*>(0x1234);
    p->header.next = pointers != nullptr ? &pointers->header : nullptr;
    pointers = p;
    return p;
  };
  PointerImage* a = make(1);
  PointerImage* b = make(2);
  Host::shown[a] = 1;
  PointerRelease(&pointers, ObjectID{1, nullptr});
  // Pointer a is shown, so releasing it marks it and keeps its memory; that is what makes this
  // read valid.
  EXPECT_EQ(a->pendingDelete, 1);
  EXPECT_EQ(FindPointer(pointers, ObjectID{1, nullptr}), nullptr);
  PointerRelease(&pointers, ObjectID{99, nullptr});  // names nothing: no error
  PointerRelease(&pointers, ObjectID{2, nullptr});
  // Pointer b was not shown and goes at once with its cursor. The count of 1 also proves that a
  // still has its own cursor.
  EXPECT_EQ(Host::cursorsFreed, 1);
  EXPECT_EQ(pointers, a);
  (void)b;
  Host::shown[a] = 0;
  PointersPurge(&pointers);
  EXPECT_EQ(pointers, nullptr);
  EXPECT_EQ(Host::cursorsFreed, 2);
}

// Geometry hooks written from their contracts: corners transformed about
// the anchor, bounding boxes from the extreme corners.
struct Geometry {
  static inline double scaleX = 1.0, scaleY = 1.0;
  // Makes the mask hook report ERR_MEM, so a test can reach the failure path without a real
  // shortage of memory.
  static inline bool failMask = false;
  // The matrix is stored by rows. The quarter turn {0, -1, 1, 0} takes (5, 2) to (-2, 5).
  static void Apply(const double m[4], double x, double y, double* ox, double* oy) {
    *ox = m[0] * x + m[1] * y;
    *oy = m[2] * x + m[3] * y;
  }
  static void RectBounds(const double m[4], int32_t x, int32_t y, int32_t w, int32_t h, double ax, double ay,
                         int32_t* left, int32_t* top) {
    // The anchor is given as fractions of the size. For the box 5, 6, 10 x 4 with 0.5 and 0.5 it
    // is the centre, (10, 8).
    const double px = x + ax * w, py = y + ay * h;
    // Start values far beyond 32-bit coordinates, so the first corner replaces them.
    double minX = 1e18, minY = 1e18;
    for (int i = 0; i < 4; ++i) {
      // Corners run clockwise from the top left: i of 1 and 2 take the right edge, 2 and 3 the
      // bottom edge.
      const double cx = (i == 1 || i == 2) ? x + w : x, cy = i >= 2 ? y + h : y;
      double tx, ty;
      // The corner is made relative to the anchor, transformed, and moved back afterwards, so the
      // anchor itself stays where it is.
      Apply(m, cx - px, cy - py, &tx, &ty);
      minX = std::min(minX, tx + px);
      minY = std::min(minY, ty + py);
    }
    *left = static_cast<int32_t>(std::floor(minX));
    *top = static_cast<int32_t>(std::floor(minY));
  }
  static void PointBounds(const double m[4], int32_t* pts, int32_t n, int32_t* w, int32_t* h) {
    double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
    // The results are kept as doubles until the smallest x and y are known, because the points are
    // rewritten relative to them.
    std::vector<double> t(static_cast<size_t>(2 * n));
    for (int32_t i = 0; i < n; ++i) {
      Apply(m, pts[2 * i], pts[2 * i + 1], &t[2 * i], &t[2 * i + 1]);
      minX = std::min(minX, t[2 * i]);
      maxX = std::max(maxX, t[2 * i]);
      minY = std::min(minY, t[2 * i + 1]);
      maxY = std::max(maxY, t[2 * i + 1]);
    }
    for (int32_t i = 0; i < n; ++i) {
      // The points are changed in place and now start at 0, 0. The sizes below add 1 because they
      // count pixels: extremes 3 apart cover 4 columns.
      pts[2 * i] = static_cast<int32_t>(std::lround(t[2 * i] - minX));
      pts[2 * i + 1] = static_cast<int32_t>(std::lround(t[2 * i + 1] - minY));
    }
    *w = static_cast<int32_t>(std::lround(maxX - minX)) + 1;
    *h = static_cast<int32_t>(std::lround(maxY - minY)) + 1;
  }
  // Does not transform at all: it ignores the matrix and hands out a plain copy moved by -3 and
  // -1. The position and pixels expected by the test then follow from simple subtraction.
  static int TransformMask(Bitmap* mask, const double*, double, double, Bitmap** out, int32_t* x, int32_t* y,
                           int32_t* w, int32_t* h) {
    // Fails before allocating, so the outputs stay untouched and there is nothing to free.
    if (failMask) return ERR_MEM;
    *out = MaskNew(nullptr, mask->width, mask->height, 1, nullptr, BytePitch(0));
    MaskBlit(mask, nullptr, BytePitch(0), 0, 0, *out, 0, 0, mask->width, mask->height, MASKMODE_COPY);
    *x -= 3;
    *y -= 1;
    *w = mask->width;
    *h = mask->height;
    return 0;
  }
  static void DisplayScale(double* sx, double* sy) {
    *sx = scaleX;
    *sy = scaleY;
  }
};

TEST_F(ClipRegions, TransformedCopiesForLayers) {
  // Replaces the fixture's table for this test; TearDown clears whichever one is installed.
  ClipRegionHost h{};
  h.findBrush = &Host::FindBrush;
  h.transformMask = &Geometry::TransformMask;
  h.matrixRectBounds = &Geometry::RectBounds;
  h.transformedPointBounds = &Geometry::PointBounds;
  h.displayScale = &Geometry::DisplayScale;
  SetClipRegionHost(&h);
  ClipRegion* box = nullptr;
  ASSERT_EQ(CreateClipRegion(&list, Box(1, 5, 6, 10, 4), &box), 0);
  // Scale only: the rectangle scales, no mask.
  const double twice[4] = {2.0, 0.0, 0.0, 2.0};
  // Position and size both scale from the origin: 5 and 6 become 10 and 12, 10 x 4 becomes 20 x 8.
  // The anchor of 0.5 has no effect here.
  ClipRegion* c = TransformedMaskBuild(box, twice, twice, 0, 0, 0.5, 0.5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pendingDelete, 1);
  EXPECT_EQ(c->header.type, 0u) << "not an object of the list";
  EXPECT_EQ(c->x, 10);
  EXPECT_EQ(c->width, 20);
  EXPECT_EQ(c->y, 12);
  EXPECT_EQ(c->height, 8);
  EXPECT_EQ(c->mask, nullptr);
  // The copy is not linked into the list, so freeing the list would miss it; whoever built it must
  // free it.
  ClipRegionFreeCopy(c);
  // A quarter turn: a 4 x 10 mask, filled whole, placed by the position matrix.
  const double turn[4] = {0.0, -1.0, 1.0, 0.0};
  c = TransformedMaskBuild(box, turn, turn, 0, 0, 0.5, 0.5);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->mask, nullptr);
  EXPECT_EQ(c->width, 4);
  EXPECT_EQ(c->height, 10);
  // The centre is (10, 8) and the turned box reaches 2 to the left and 5 up, which gives 10 - 2 =
  // 8 and 8 - 5 = 3.
  EXPECT_EQ(c->x, 8);
  EXPECT_EQ(c->y, 3);
  EXPECT_EQ(c->maskPitch, BitmapGetAttr(c->mask, BMATTR_MASKPITCH));
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(BitmapReadPixel(c->mask, x, y, 1), 1u) << x << "," << y;
  ClipRegionFreeCopy(c);
  // The display's scale stands in for both matrices.
  Geometry::scaleX = 3.0;
  Geometry::scaleY = 0.5;
  // The same turning matrices are passed, yet the result is a plain scaled box: 5 * 3 = 15, 6 *
  // 0.5 = 3, 10 * 3 = 30 and 4 * 0.5 = 2.
  c = TransformedMaskBuild(box, turn, turn, 1, 1, 0.0, 0.0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->x, 15);
  EXPECT_EQ(c->y, 3);
  EXPECT_EQ(c->width, 30);
  EXPECT_EQ(c->height, 2);
  ClipRegionFreeCopy(c);
  // The scales are static, so they go back to 1 for whatever uses the hook next.
  Geometry::scaleX = Geometry::scaleY = 1.0;
  // A masked region: the transformed mask, clipped at the top-left corner.
  ClipRegion* shape = nullptr;
  ClipRegionArgs args{false, 2, OBJ_MASK, 1, 0, 0, 0, ObjectID{1, nullptr}};
  ASSERT_EQ(CreateClipRegion(&list, args, &shape), 0);
  // The hook moves the region from (1, 0) to (-2, -1). Clipping then drops two columns and one
  // row, leaving 20 - 2 = 18 by 10 - 1 = 9.
  c = TransformedMaskBuild(shape, turn, turn, 0, 0, 0.5, 0.5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->x, 0);
  EXPECT_EQ(c->y, 0);
  EXPECT_EQ(c->width, 18);
  EXPECT_EQ(c->height, 9);
  EXPECT_EQ(BitmapReadPixel(c->mask, 1, 0, 1), 1u) << "column 3 of the brush moved to 1";
  EXPECT_EQ(BitmapReadPixel(c->mask, 0, 3, 1), 1u) << "row 4 moved to 3";
  // This pixel comes from (2, 1) in the brush, which lies on neither line.
  EXPECT_EQ(BitmapReadPixel(c->mask, 0, 0, 1), 0u);
  ClipRegionFreeCopy(c);
  Geometry::failMask = true;
  // A failing mask hook gives null rather than a copy without its mask, which would show the full
  // rectangle.
  EXPECT_EQ(TransformedMaskBuild(shape, turn, turn, 0, 0, 0.5, 0.5), nullptr);
  Geometry::failMask = false;
}

// --- Image cache --------------------------------------------------------------------------------------

struct Refs {
  static inline std::map<void*, int> count;
  // A handle seen for the first time starts at 0, so the count is the balance of references taken
  // and given back.
  static void Ref(void* h, int delta) { count[h] += delta; }
};

TEST(ImageCache, MissesNamesAndReferences) {
  Refs::count.clear();
  SetImageCacheHandleRef(&Refs::Ref);
  // Handles here are mere numbers; the cache passes them to the hook, which uses them as keys.
  void* const h1 = reinterpret_cast<void*>(0x100);
  void* const h2 = reinterpret_cast<void*>(0x200);
  Bitmap* alpha = AlphaNew(3, 2, 1, nullptr, BytePitch(0));
  // One marked pixel in the second row, so the copy can be checked for its row pitch as well as
  // its contents.
  BitmapPixelOp(alpha, 1, 1, 1, 1, 99);
  ASSERT_EQ(ImageCacheAdd("Pictures/Title.PNG", 320, 200, 7, h1, alpha, 8), 0);
  AlphaFree(alpha);  // the cache keeps its own copy
  ASSERT_EQ(ImageCacheAdd("plain", 16, 16, 0, h2, nullptr, 0), 0);
  EXPECT_EQ(Refs::count[h1], 1);
  EXPECT_EQ(ImageCacheCount(), 2);

  int32_t w = 0, h = 0;
  intptr_t word = 0, word2 = 0;
  void* handle = nullptr;
  Bitmap* copy = nullptr;
  EXPECT_EQ(ImageCacheFind("missing", 0, &w, &h, &word, &handle, &copy, &word2), ERR_CACHEERROR);
  EXPECT_EQ(ImageCacheFind("PLAIN", 1, &w, &h, &word, &handle, &copy, &word2), ERR_CACHEERROR)
      << "an alpha copy of an entry without alpha";
  // The failed lookup must not have taken a reference, as its caller has no handle to release.
  EXPECT_EQ(Refs::count[h2], 1);
  // The stored name has capitals and the query has none, so names match without regard to case.
  ASSERT_EQ(ImageCacheFind("pictures/title.png", 1, &w, &h, &word, &handle, &copy, &word2), 0);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(word, 7);
  EXPECT_EQ(word2, 8);
  EXPECT_EQ(handle, h1);
  EXPECT_EQ(Refs::count[h1], 2) << "one reference for the caller";
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->width, 3);
  const auto* bytes = reinterpret_cast<const uint8_t*>(BitmapGetAttr(copy, BMATTR_PIXELS));
  // Row 1, column 1: one pitch plus one byte reaches the pixel marked before the original was
  // freed.
  EXPECT_EQ(bytes[BitmapGetAttr(copy, BMATTR_PITCH) + 1], 99);
  AlphaFree(copy);
  // Outputs the caller has no use for may be null. The handle is still returned, and it still
  // takes a reference.
  ASSERT_EQ(ImageCacheFind("Plain", 0, nullptr, nullptr, nullptr, &handle, nullptr, nullptr), 0);
  EXPECT_EQ(Refs::count[h2], 2);

  // A long name is cut to the entry's size.
  const std::string longName(3000, 'x');
  ASSERT_EQ(ImageCacheAdd(longName.c_str(), 1, 1, 0, nullptr, nullptr, 0), 0);
  // The entry keeps 1023 characters, so a query of exactly that length finds it, again in the
  // other case.
  EXPECT_EQ(
      ImageCacheFind(std::string(1023, 'X').c_str(), 0, nullptr, nullptr, nullptr, &handle, nullptr, nullptr),
      0);

  ImageCacheFreeAll();
  EXPECT_EQ(ImageCacheCount(), 0);
  // Taken by the add and by the find, then one released with the cache, leaves 2 - 1 = 1 for the
  // caller.
  EXPECT_EQ(Refs::count[h1], 1) << "the cache's own reference released";
  EXPECT_EQ(Refs::count[h2], 1);
  EXPECT_EQ(ImageCacheFind("plain", 0, nullptr, nullptr, nullptr, &handle, nullptr, nullptr), ERR_CACHEERROR);
  SetImageCacheHandleRef(nullptr);
}

TEST_F(ClipRegions, EveryAllocationFailureOfACreationIsCleanAndRegistersNothing) {
  const ClipRegionArgs shape{false, 5, OBJ_MASK, 10, 10, 0, 0, ObjectID{1, nullptr}};
  // The scratch plane is kept between calls: have it before counting blocks.
  ClipRegion* r = nullptr;
  ASSERT_EQ(CreateClipRegion(&list, shape, &r), 0);
  ASSERT_EQ(FreeClipRegion(&list, ObjectID{5, nullptr}), 0);
  // The two cases cover different paths: a box has no mask, while a shape also copies one from the
  // brush.
  for (const ClipRegionArgs& args : {Box(1, 2, 2, 10, 10), shape}) {
    const int allocations = test::SweepAllocationFailures(
        [&] {
          ClipRegion* made = nullptr;
          if (const int err = CreateClipRegion(&list, args, &made)) {
            // An allocation that fails halfway must not leave a partly built region in the list.
            EXPECT_EQ(list, nullptr);
            return err;
          }
          // A round that succeeds frees its region, so the next one starts from an empty list and
          // equal conditions.
          return FreeClipRegion(&list, ObjectID{args.id, nullptr});
        },
        {ERR_MEM, ERR_ALLOCMASK});
    // Zero would mean that the sweep never met an allocation and so proved nothing.
    EXPECT_GT(allocations, 0);
  }
}

// A rectangle clipped to an area at the origin: what sticks out left or
// above moves the source offset, what sticks out right or below is cut.
TEST(ClipRectToArea, CutsAtEveryEdgeAndMovesTheSourceOffset) {
  struct Case {
    int32_t x, y, w, h;
    ClippedRect want;
  };
  // The area is 100 x 80. At x = -5 with width 30, five columns are lost: width 25, source offset
  // 5. Sizes are not raised to 0 when nothing is visible, so INT32_MIN + INT32_MAX leaves -1. An
  // offset of 2^31 does not fit and stops at INT32_MAX.
  const Case cases[] = {
      {10, 20, 30, 40, {10, 20, 30, 40, 0, 0}},       // inside
      {-5, -7, 30, 40, {0, 0, 25, 33, 5, 7}},         // left and above
      {90, 70, 30, 40, {90, 70, 10, 10, 0, 0}},       // right and below
      {-10, -10, 200, 150, {0, 0, 100, 80, 10, 10}},  // over the whole area
      {100, 0, 30, 40, {100, 0, 0, 40, 0, 0}},        // just right of it
      {-30, 0, 30, 40, {0, 0, 0, 40, 30, 0}},         // just left of it
      // The ends of the 32-bit range: nothing wraps.
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, {0, 0, -1, -1, INT32_MAX, INT32_MAX}},
      {INT32_MIN, 0, 30, 40, {0, 0, INT32_MIN + 30, 40, INT32_MAX, 0}},
      {INT32_MAX,
       INT32_MAX,
       INT32_MAX,
       INT32_MAX,
       {INT32_MAX, INT32_MAX, 100 - INT32_MAX, 80 - INT32_MAX, 0, 0}},
      {-10, 5, INT32_MAX, 10, {0, 5, 100, 10, 10, 0}},
  };
  for (const Case& c : cases) {
    const ClippedRect r = ClipRectToArea(c.x, c.y, c.w, c.h, 100, 80);
    EXPECT_EQ(r.x, c.want.x) << c.x << "," << c.y;
    EXPECT_EQ(r.y, c.want.y) << c.x << "," << c.y;
    EXPECT_EQ(r.width, c.want.width) << c.x << "," << c.y;
    EXPECT_EQ(r.height, c.want.height) << c.x << "," << c.y;
    EXPECT_EQ(r.sourceX, c.want.sourceX) << c.x << "," << c.y;
    EXPECT_EQ(r.sourceY, c.want.sourceY) << c.x << "," << c.y;
    // Negative sizes count as empty just as 0 does, so callers must ask Empty() rather than
    // compare with 0.
    EXPECT_EQ(r.Empty(), c.want.width < 1 || c.want.height < 1);
  }
}

}  // namespace
}  // namespace qz
