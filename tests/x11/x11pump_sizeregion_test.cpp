#include "x11window_fixture.h"  // gtest before Xlib's macros

#include <X11/extensions/Xfixes.h>

#include "display/display_backend.h"

namespace qz::xtest {
namespace {

TEST(SizeRegionEdges, CodesFollowTheTenPixelBandsOfTheDisplay) {
  struct Case {
    DisplayRegion region;
    int code;
  } cases[] = {
      {{14, 0, 0, 10, 10}, 0},     // top left
      {{14, 9, 9, 40, 40}, 0},     // starts inside both bands
      {{14, 0, 90, 10, 10}, 1},    // bottom left
      {{14, 10, 95, 5, 5}, 1},     // the bottom-left test reaches one column further
      {{14, 10, 0, 5, 5}, 6},      // ... the top-left one does not
      {{14, 190, 0, 10, 10}, 2},   // top right
      {{14, 190, 90, 10, 10}, 3},  // bottom right
      {{14, 0, 40, 5, 20}, 4},     // left
      {{14, 195, 40, 5, 20}, 5},   // right
      {{14, 50, 0, 100, 5}, 6},    // top
      {{14, 50, 95, 100, 5}, 7},   // bottom
      {{14, 50, 40, 10, 10}, 7},   // inside, on no band
      {{14, 200, 40, 5, 5}, 8},    // right of the display
      {{14, -20, 40, 10, 10}, 8},  // ends before the display
      {{14, 40, -15, 10, 10}, 8},  // ends above the display
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SizeRegionEdgeCode(c.region, 200, 100), c.code)
        << c.region.x << "," << c.region.y << " " << c.region.width << "x" << c.region.height;
  }
}

class SizeRegionTest : public XDisplayTest {
 protected:
  // A borderless display at (100, 100) of 200 x 150 with a size region in
  // its bottom-right and top-left corners and a drag region along the top.
  Display* OpenSizeable(uint32_t extraFlags, int id = 1) {
    return Open(id, [&](Display* r) {
      r->flags |= DISPF_BORDERLESS | extraFlags;
      r->x = 100;
      r->y = 100;
      r->width = 200;
      r->height = 150;
      r->sizeRegions[0] = DisplayRegion{14, 180, 130, 20, 20};
      r->sizeRegions[1] = DisplayRegion{14, 0, 0, 10, 10};
      r->sizeRegionCount = 2;
      r->dragRegions[0] = DisplayRegion{14, 20, 0, 160, 20};
      r->dragRegionCount = 1;
    });
  }

  void Drag(int fromX, int fromY, int toX, int toY) {
    client->MovePointer(fromX, fromY);
    Pump();
    client->Button(1, true);
    Pump();
    client->MovePointer((fromX + toX) / 2, (fromY + toY) / 2);
    Pump();
    client->MovePointer(toX, toY);
    Pump();
  }

  void ExpectGeometry(Display* d, int x, int y, unsigned width, unsigned height) {
    SyncPlayer(d);
    int gx, gy;
    unsigned gw, gh;
    ASSERT_TRUE(client->Geometry(WindowId(d), &gx, &gy, &gw, &gh));
    EXPECT_EQ(gx, x);
    EXPECT_EQ(gy, y);
    EXPECT_EQ(gw, width);
    EXPECT_EQ(gh, height);
  }
};

TEST_F(SizeRegionTest, DraggingASizeRegionResizesByTheDragAndReportsOnceAfterRelease) {
  // "fixed" keeps the display from being moved, not from being sized.
  int id = 1;
  for (uint32_t extra : {uint32_t{DISPF_SIZEABLE}, uint32_t{DISPF_SIZEABLE | DISPF_FIXED}}) {
    SCOPED_TRACE(extra);
    Display* d = OpenSizeable(extra, id++);
    Pump();
    Take();
    // Bottom-right corner: the far edges follow the pointer.
    Drag(290, 240, 330, 270);
    std::vector<Seen> during = Take();
    EXPECT_TRUE(OfType(during, {5}).empty());  // not while the button is down
    EXPECT_EQ(d->width, 200);
    client->Button(1, false);
    Pump();
    std::vector<Seen> after = Take();
    EXPECT_EQ(OfType(after, {5}).size(), 1u);
    EXPECT_TRUE(OfType(after, {1}).empty());  // neither press nor release reaches the script
    EXPECT_EQ(d->width, 240);
    EXPECT_EQ(d->height, 180);
    ExpectGeometry(d, 100, 100, 240, 180);
    Pump();
    EXPECT_TRUE(OfType(Take(), {5}).empty());  // reported once

    // Top-left corner: the near edges follow, the far ones stay.
    Drag(105, 105, 85, 95);
    client->Button(1, false);
    Pump();
    EXPECT_EQ(OfType(Take(), {5}).size(), 1u);
    EXPECT_EQ(d->x, 80);
    EXPECT_EQ(d->y, 90);
    EXPECT_EQ(d->width, 260);
    EXPECT_EQ(d->height, 190);
    ExpectGeometry(d, 80, 90, 260, 190);
    ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
    Pump();
    Take();
  }
}

TEST_F(SizeRegionTest, PressWithoutMovingAndDisplaysThatAreNotSizeable) {
  // A press and release in a size region that never moves changes nothing
  // and ends nothing.
  Display* d = OpenSizeable(DISPF_SIZEABLE);
  Pump();
  Take();
  client->MovePointer(290, 240);
  Pump();
  client->Click(1);
  Pump();
  int error = 0;
  EXPECT_EQ(HandleX11Events(vm, &error), 0);
  EXPECT_EQ(error, 0);
  std::vector<Seen> seen = Take();
  EXPECT_TRUE(OfType(seen, {1, 5}).empty());
  EXPECT_EQ(d->width, 200);
  EXPECT_EQ(d->height, 150);

  // Without "sizeable" a size region is part of the picture: a drag there is
  // an ordinary press, motion and release.
  ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  d->flags &= ~DISPF_SIZEABLE;
  ASSERT_EQ(OpenDisplayWindow(vm, d, true), 0);
  Pump();
  Take();
  Drag(290, 240, 330, 270);
  client->Button(1, false);
  Pump();
  seen = Take();
  EXPECT_EQ(OfType(seen, {1}).size(), 2u);
  EXPECT_TRUE(OfType(seen, {5}).empty());
  EXPECT_EQ(d->width, 200);
  ExpectGeometry(d, 100, 100, 200, 150);
}

struct CursorState {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  unsigned long first = 0;
  bool invisible = false;
  bool operator==(const CursorState& o) const {
    return width == o.width && height == o.height && xhot == o.xhot && yhot == o.yhot && first == o.first;
  }
};

TEST_F(SizeRegionTest, RegionsShowTheirPointersAndGiveTheScriptsPointerBack) {
  if (!OptLibHandle(OptLib::Xcursor)) GTEST_SKIP() << "libXcursor is not installed";
  Display* d = OpenSizeable(DISPF_SIZEABLE);
  std::vector<uint32_t> pixels(12 * 10, 0xFFFF0000u);
  void* pointer = Backend().ops.CreatePointer(pixels.data(), 12, 10, 3, 4, 0);
  ASSERT_NE(pointer, nullptr);
  Backend().ops.SetPointer(d->window, 2, pointer);
  auto shotAt = [&](int x, int y) {
    client->MovePointer(x, y);
    Pump(20);
    SyncPlayer(d);
    CursorState s;
    XFixesCursorImage* img = XFixesGetCursorImage(dpy());
    if (!img) return s;
    s.width = img->width;
    s.height = img->height;
    s.xhot = img->xhot;
    s.yhot = img->yhot;
    s.first = img->pixels[0] & 0xFFFFFFFFul;
    s.invisible = true;
    for (int i = 0; i < img->width * img->height; ++i) {
      if (img->pixels[i] & 0xFF000000ul) s.invisible = false;
    }
    XFree(img);
    return s;
  };
  CursorState own = shotAt(200, 200);
  EXPECT_EQ(own.width, 12);
  CursorState move = shotAt(200, 105);    // drag region
  CursorState corner = shotAt(290, 240);  // bottom-right size region
  EXPECT_FALSE(move == own);
  EXPECT_FALSE(corner == own);
  EXPECT_FALSE(corner == move);
  EXPECT_TRUE(shotAt(200, 200) == own);  // off the regions: the script's pointer again
  EXPECT_TRUE(shotAt(205, 105) == move);

  // A hidden pointer stays hidden off the regions.
  Backend().ops.ShowHidePointer(d->window, 0);
  EXPECT_TRUE(shotAt(200, 200).invisible);
  EXPECT_TRUE(shotAt(291, 241) == corner);
  EXPECT_TRUE(shotAt(200, 201).invisible);
  Backend().ops.ShowHidePointer(d->window, 1);
  Backend().ops.SetPointer(d->window, 0, nullptr);
  Backend().ops.FreePointer(pointer);
}

}  // namespace
}  // namespace qz::xtest
