#include "x11window_fixture.h"  // gtest before Xlib's macros

#include <X11/extensions/shape.h>

#include <functional>

#include "base/error_codes.h"
#include "graphics/bgpic.h"
#include "display/x11/x11_window_shape.h"
#include "raster/bitmap.h"
#include "raster/safeblt.h"

namespace qz::xtest {
namespace {

using Inside = std::function<bool(int x, int y)>;

// Pixel coverage of a list of rectangles over width x height.
std::vector<bool> Coverage(const XRectangle* rects, int count, int width, int height) {
  std::vector<bool> out(static_cast<size_t>(width * height), false);
  for (int i = 0; i < count; ++i) {
    for (int y = rects[i].y; y < rects[i].y + rects[i].height; ++y) {
      for (int x = rects[i].x; x < rects[i].x + rects[i].width; ++x) {
        if (x >= 0 && y >= 0 && x < width && y < height) out[static_cast<size_t>(y * width + x)] = true;
      }
    }
  }
  return out;
}

std::vector<bool> Expected(const Inside& inside, int width, int height) {
  std::vector<bool> out(static_cast<size_t>(width * height), false);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out[static_cast<size_t>(y * width + x)] = inside(x, y);
  }
  return out;
}

// A frame with a hole, a cut corner and a one-pixel island.
bool FrameWithHole(int x, int y) {
  if (x >= 10 && x < 20 && y >= 8 && y < 16) return false;  // the hole
  if (x + y < 6) return false;                              // cut corner
  if (y == 25 && x > 30) return x == 35;                    // island on an otherwise empty row end
  return true;
}

// Packs `inside` into a mask (most significant bit first) or an alpha plane.
std::vector<uint8_t> Plane(const Inside& inside, int width, int height, bool mask, int* pitch) {
  *pitch = mask ? (width + 7) / 8 + 1 : width + 3;  // padding bytes stay 0
  std::vector<uint8_t> out(static_cast<size_t>(*pitch * height), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!inside(x, y)) continue;
      if (mask) {
        out[static_cast<size_t>(y * *pitch + x / 8)] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else {
        out[static_cast<size_t>(y * *pitch + x)] =
            static_cast<uint8_t>(1 + (x * 7 + y) % 255);  // any non-zero
      }
    }
  }
  return out;
}

TEST(WindowShapeRuns, CoverExactlyTheInsidePixelsAndMergeEqualRuns) {
  struct Case {
    const char* name;
    Inside inside;
    int width, height;
    int rects;  // after merging equal runs of following rows
  } cases[] = {
      {"solid", [](int, int) { return true; }, 33, 20, 1},
      {"empty", [](int, int) { return false; }, 17, 5, 0},
      {"square hole", [](int x, int y) { return !(x >= 4 && x < 8 && y >= 4 && y < 8); }, 12, 12, 4},
      {"frame", FrameWithHole, 40, 30, -1},
      {"stripes", [](int x, int) { return x % 2 == 0; }, 9, 7, 5},
      {"checker", [](int x, int y) { return (x + y) % 2 == 0; }, 8, 8, 32},
  };
  for (const Case& c : cases) {
    for (bool mask : {true, false}) {
      int pitch = 0;
      std::vector<uint8_t> plane = Plane(c.inside, c.width, c.height, mask, &pitch);
      ShapeRects rects;
      ASSERT_EQ(CollectShapeRectsRaw(plane.data(), pitch, mask, c.width, c.height, &rects), 0);
      EXPECT_EQ(Coverage(rects.rects, rects.count, c.width, c.height), Expected(c.inside, c.width, c.height))
          << c.name << (mask ? " mask" : " alpha");
      if (c.rects >= 0) {
        EXPECT_EQ(rects.count, c.rects) << c.name;
      }
    }
  }
}

TEST(WindowShapeRuns, RunsOfTheSameRowReachingTheRightEdgeStayApart) {
  // Two runs per row: the right one ends at the last column.
  auto inside = [](int x, int) { return x < 3 || x >= 6; };
  int pitch = 0;
  std::vector<uint8_t> plane = Plane(inside, 8, 4, true, &pitch);
  ShapeRects rects;
  ASSERT_EQ(CollectShapeRectsRaw(plane.data(), pitch, true, 8, 4, &rects), 0);
  ASSERT_EQ(rects.count, 2);
  EXPECT_EQ(rects.rects[0].x, 0);
  EXPECT_EQ(rects.rects[0].width, 3);
  EXPECT_EQ(rects.rects[0].height, 4);
  EXPECT_EQ(rects.rects[1].x, 6);
  EXPECT_EQ(rects.rects[1].width, 2);
  EXPECT_EQ(rects.rects[1].height, 4);
}

class X11WindowShapeTest : public XDisplayTest {
 protected:
  // A picture of `width` x `height` in `color` with a mask or alpha plane of
  // `inside`, as picture 5.
  BGPicNode* Picture(int width, int height, uint32_t color, const Inside& inside, bool mask) {
    BGPicNode* pic = nullptr;
    ObjectID id{5, nullptr};
    EXPECT_EQ(CreateBlankBGPic(&id, width, height, color, &pic), 0);
    if (!pic) return nullptr;
    Bitmap* plane = mask ? MaskNew(nullptr, width, height, 1, nullptr, BytePitch{0})
                         : AlphaNew(width, height, 1, nullptr, BytePitch{0});
    PixelLock lock{};
    EXPECT_TRUE(BitmapLock(plane, kLockWrite, &lock));
    int pitch = 0;
    std::vector<uint8_t> bits = Plane(inside, width, height, mask, &pitch);
    for (int y = 0; y < height; ++y) {
      std::memcpy(static_cast<uint8_t*>(lock.pixels) + y * lock.rowLength, bits.data() + y * pitch,
                  static_cast<size_t>(mask ? (width + 7) / 8 : width));
    }
    BitmapUnlock(&lock);
    (mask ? pic->current.mask : pic->current.alpha) = plane;
    (mask ? pic->shown.mask : pic->shown.alpha) = plane;
    (mask ? pic->loaded.mask : pic->loaded.alpha) = plane;
    return pic;
  }

  // CreateDisplay(id, {bgpic = 5, borderless = True, x = 50, y = 60}) as a
  // script calls it; the command's error code, 0 when it succeeded.
  int CreateWithPicture(int id) {
    VmPushString(vm, "createdisplay");
    VmGetTable(vm, VM_GLOBALSINDEX);
    VmPushNumber(vm, id);
    VmNewTable(vm);
    auto set = [&](const char* key, double value) {
      VmPushString(vm, key);
      VmPushNumber(vm, value);
      VmRawSet(vm, -3);
    };
    set("bgpic", 5);
    set("borderless", 1);
    set("x", 50);
    set("y", 60);
    return VmPCall(vm, 2, 0, 0);
  }

  Display* OpenWithPicture(int id, int expectError = 0) {
    EXPECT_EQ(CreateWithPicture(id), 0);
    Display* d = nullptr;
    EXPECT_EQ(FindDisplay(ObjectID{id, nullptr}, &d), 0);
    if (!d) return nullptr;
    EXPECT_EQ(OpenDisplayWindow(vm, d, true), expectError);
    return d;
  }

  // The window's shape of `kind` as the server holds it.
  std::vector<bool> ServerShape(Window window, int kind, int width, int height) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy(), window, kind, &count, &ordering);
    std::vector<bool> out = Coverage(rects, count, width, height);
    if (rects) XFree(rects);
    return out;
  }

  int TopLevelWindows() {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(dpy(), DefaultRootWindow(dpy()), &root, &parent, &children, &count);
    if (children) XFree(children);
    return static_cast<int>(count);
  }
};

TEST_F(X11WindowShapeTest, MaskShapesBoundingAndInputOfTheWindow) {
  ASSERT_NE(Picture(40, 30, 0x00FF00, FrameWithHole, true), nullptr);
  Display* d = OpenWithPicture(1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->width, 40);  // the display took the picture's size
  EXPECT_EQ(d->height, 30);
  SyncPlayer(d);
  std::vector<bool> expected = Expected(FrameWithHole, 40, 30);
  EXPECT_EQ(ServerShape(WindowId(d), ShapeBounding, 40, 30), expected);
  EXPECT_EQ(ServerShape(WindowId(d), ShapeInput, 40, 30), expected);
  EXPECT_EQ(WindowOf(d)->depth,
            DefaultDepth(dpy(), DefaultScreen(dpy())));  // a mask keeps the default visual

  // A click in the hole goes through the window: no button event.
  Pump();
  Take();
  client->MovePointer(50 + 15, 60 + 12);
  client->Click(1);
  Pump();
  EXPECT_TRUE(OfType(Take(), {1}).empty());
  client->MovePointer(50 + 30, 60 + 12);
  client->Click(1);
  Pump();
  EXPECT_EQ(OfType(Take(), {1}).size(), 2u);

  // Closed and opened again, the window gets its shape again.
  ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  ASSERT_EQ(OpenDisplayWindow(vm, d, true), 0);
  SyncPlayer(d);
  EXPECT_EQ(ServerShape(WindowId(d), ShapeBounding, 40, 30), expected);
}

TEST_F(X11WindowShapeTest, AlphaPlaneShapesAnArgbWindowAndPremultipliesItsPixels) {
  // Inside where the alpha is non-zero; two pixels of known alpha.
  auto inside = [](int x, int y) { return FrameWithHole(x, y); };
  BGPicNode* pic = Picture(40, 30, 0xFF0000, inside, false);
  ASSERT_NE(pic, nullptr);
  {
    PixelLock lock{};
    ASSERT_TRUE(BitmapLock(pic->current.alpha, kLockWrite, &lock));
    static_cast<uint8_t*>(lock.pixels)[2 * lock.rowLength + 30] = 64;
    static_cast<uint8_t*>(lock.pixels)[3 * lock.rowLength + 30] = 255;
    BitmapUnlock(&lock);
  }
  Display* d = OpenWithPicture(1);
  ASSERT_NE(d, nullptr);
  SyncPlayer(d);
  DisplayWindow* w = WindowOf(d);
  EXPECT_EQ(w->depth, 32);
  EXPECT_EQ(w->visual, w->connection->argbVisual);
  std::vector<bool> expected = Expected(inside, 40, 30);
  EXPECT_EQ(ServerShape(WindowId(d), ShapeBounding, 40, 30), expected);
  EXPECT_EQ(ServerShape(WindowId(d), ShapeInput, 40, 30), expected);
  // The picture reaches the window premultiplied by the window's alpha.
  Pump();
  RedrawDisplayRect(vm, 0, 0, d, 0, 0, 40, 30);
  SyncPlayer(d);
  EXPECT_EQ(client->ReadPixel(WindowId(d), 30, 2), 0x400000u);  // 255 * 64 / 255
  EXPECT_EQ(client->ReadPixel(WindowId(d), 30, 3), 0xFF0000u);
}

TEST_F(X11WindowShapeTest, RefusalsLeaveNoWindowBehind) {
  ASSERT_NE(Picture(40, 30, 0x0000FF, FrameWithHole, false), nullptr);
  ASSERT_EQ(CreateWithPicture(1), 0);
  Display* d = nullptr;
  ASSERT_EQ(FindDisplay(ObjectID{1, nullptr}, &d), 0);
  ASSERT_EQ(ConnectNativeDisplay(d), 0);
  ScreenConnection* sc = WindowOf(d)->connection;
  int windowsBefore = TopLevelWindows();

  // XFixes older than 2 (asked first: a window asks only when it needs a shape).
  ASSERT_TRUE(EnsureXfixes(sc));
  int major = sc->xfixesMajor;
  sc->xfixesMajor = 1;
  EXPECT_EQ(OpenDisplayWindow(vm, d, true), ERR_XFIXES);
  sc->xfixesMajor = major;
  EXPECT_EQ(d->state, DISPSTATE_CLOSED);

  // No ARGB visual for an alpha-transparent display.
  Visual* argb = sc->argbVisual;
  sc->argbVisual = nullptr;
  EXPECT_EQ(OpenDisplayWindow(vm, d, true), ERR_NOARGBVISUAL);
  sc->argbVisual = argb;
  XSync(sc->display, False);
  EXPECT_EQ(TopLevelWindows(), windowsBefore);

  // A picture named by CreateDisplay must exist.
  VmPushString(vm, "createdisplay");
  VmGetTable(vm, VM_GLOBALSINDEX);
  VmPushNumber(vm, 2);
  VmNewTable(vm);
  VmPushString(vm, "bgpic");
  VmPushNumber(vm, 77);
  VmRawSet(vm, -3);
  EXPECT_EQ(VmPCall(vm, 2, 0, 0), ERR_FINDBGPIC);
  Display* missing = nullptr;
  EXPECT_NE(FindDisplay(ObjectID{2, nullptr}, &missing), 0);

  // With XFixes back the same display opens.
  EXPECT_EQ(OpenDisplayWindow(vm, d, true), 0);
}

}  // namespace
}  // namespace qz::xtest
