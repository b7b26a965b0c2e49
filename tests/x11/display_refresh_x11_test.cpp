// Refreshes of a display opened through the display library: what SafeBlt
// draws into its back buffer, and what another thread queues for the event
// pump, reaches the window on the server.
#include "x11window_fixture.h"  // gtest before Xlib's macros

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "display/display_object.h"
#include "display/display_refresh.h"
#include "display/x11/x11_refresh.h"
#include "display/x11/x11_window.h"
#include "platform/x11/screen_connection.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"

namespace qz::xtest {
namespace {

// Every case runs twice: with the shared-memory path (the X server here is
// local, so it must be taken) and with it forced off (XPutImage, as for a
// remote server); the pixels read back must not differ.
class DisplayRefreshX11Test : public XDisplayTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SetSharedMemoryRefresh(GetParam());
    XDisplayTest::SetUp();
  }
  void TearDown() override {
    XDisplayTest::TearDown();
    SetSharedMemoryRefresh(true);
  }
  // The path the refreshes took matches the parameter.
  void ExpectPath(Display* d) {
    ScreenConnection* sc = WindowOf(d)->connection;
    EXPECT_EQ(sc->sharedImages, GetParam() ? 1 : 0);
  }
};
INSTANTIATE_TEST_SUITE_P(SharedMemory, DisplayRefreshX11Test, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Shm") : std::string("PutImage");
                         });

constexpr int kW = 80, kH = 60;

// Counts the pixels of the window's rectangle that are not `color`.
int CountOther(XImage* image, int x0, int y0, int w, int h, uint32_t color) {
  int other = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      if ((static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF) != color) ++other;
  return other;
}

TEST_P(DisplayRefreshX11Test, SafeBltOntoTheBackBufferReachesTheWindow) {
  Display* d = Open(1, [](Display* display) {
    display->width = kW;
    display->height = kH;
  });
  ASSERT_EQ(d->state, DISPSTATE_OPEN);
  ASSERT_NE(d->screenBitmap, nullptr);
  Pump();
  const int bw = d->screenBitmap->width, bh = d->screenBitmap->height;
  ASSERT_GE(bw, kW);
  ASSERT_GE(bh, kH);

  Bitmap* source = BitmapNew(kW, kH, 0, nullptr);
  ASSERT_NE(source, nullptr);
  BitmapFillRect(source, 0, 0, kW, kH, 0x3366CC);
  BitmapFillRect(source, 0, 0, kW / 2, kH, 0xCC3311);
  DrawOutput output{OBJ_DISPLAY, d, nullptr, nullptr};
  CurrentDrawState() = DrawState{};
  CurrentDrawState().output = &output;
  SafeBlt(nullptr, source, 0, 0, nullptr, 0, 0, kW, kH, kW, kH, bw, bh, SBF_SCREENBITMAP, nullptr, nullptr,
          nullptr);
  CurrentDrawState() = DrawState{};
  BitmapFree(source);
  SyncPlayer(d);

  ImagePtr image(XGetImage(dpy(), WindowId(d), 0, 0, kW, kH, AllPlanes, ZPixmap));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(CountOther(image.get(), 0, 0, kW / 2, kH, 0xCC3311), 0);
  EXPECT_EQ(CountOther(image.get(), kW / 2, 0, kW - kW / 2, kH, 0x3366CC), 0);
  ExpectPath(d);
}

TEST_P(DisplayRefreshX11Test, ExposedWindowIsRedrawnFromThePicture) {
  Display* d = Open(1, [](Display* display) {
    display->width = kW;
    display->height = kH;
  });
  ASSERT_EQ(d->state, DISPSTATE_OPEN);
  ASSERT_NE(d->screenBitmap, nullptr);
  Pump();
  // Drawn into the picture without a refresh: the window does not have it yet.
  BitmapFillRect(d->screenBitmap, 0, 0, kW, kH, 0x5522EE);
  SyncPlayer(d);
  ImagePtr before(XGetImage(dpy(), WindowId(d), 0, 0, kW, kH, AllPlanes, ZPixmap));
  ASSERT_NE(before, nullptr);
  ASSERT_GT(CountOther(before.get(), 0, 0, kW, kH, 0x5522EE), 0);
  // An exposure makes the pump show the whole picture again.
  XClearArea(dpy(), WindowId(d), 0, 0, 0, 0, True);
  XSync(dpy(), False);
  Pump();
  SyncPlayer(d);
  ImagePtr after(XGetImage(dpy(), WindowId(d), 0, 0, kW, kH, AllPlanes, ZPixmap));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(CountOther(after.get(), 0, 0, kW, kH, 0x5522EE), 0);
  ExpectPath(d);
}

TEST_P(DisplayRefreshX11Test, QueuedRefreshIsShownByTheEventPump) {
  Display* d = Open(1, [](Display* display) {
    display->width = kW;
    display->height = kH;
  });
  ASSERT_EQ(d->state, DISPSTATE_OPEN);
  Pump();

  auto* request = static_cast<PendingRefresh*>(MemAlloc(sizeof(PendingRefresh), 1));
  ASSERT_NE(request, nullptr);
  request->bitmap = BitmapNew(20, 10, 0, nullptr);
  ASSERT_NE(request->bitmap, nullptr);
  BitmapFillRect(request->bitmap, 0, 0, 20, 10, 0x22AA44);
  request->x = 5;
  request->y = 7;
  request->width = 20;
  request->height = 10;
  PostRefresh(d, request);
  SyncPlayer(d);
  ImagePtr before(XGetImage(dpy(), WindowId(d), 5, 7, 20, 10, AllPlanes, ZPixmap));
  ASSERT_NE(before, nullptr);
  EXPECT_GT(CountOther(before.get(), 0, 0, 20, 10, 0x22AA44), 0);  // not drawn until the pump runs

  int error = 0;
  HandleX11Events(vm, &error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(d->pendingRefresh, nullptr);
  SyncPlayer(d);
  ImagePtr after(XGetImage(dpy(), WindowId(d), 5, 7, 20, 10, AllPlanes, ZPixmap));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(CountOther(after.get(), 0, 0, 20, 10, 0x22AA44), 0);
}

// A window resized step by step, growing and shrinking, shows its scaled
// picture whole at every step: red on the left and blue on the right, the
// edge between them straight down every row (a segment wider than the
// rectangle put keeps its rows apart).
// Through shared memory the window's segment outlives the steps: growing
// makes a segment a large step bigger than needed, a fitting one is reused.
TEST_P(DisplayRefreshX11Test, ResizeStepsShowTheWholePictureAndReuseTheSegment) {
  Display* d = Open(1, [](Display* display) {
    display->width = kW;
    display->height = kH;
  });
  ASSERT_EQ(d->state, DISPSTATE_OPEN);
  ASSERT_NE(d->screenBitmap, nullptr);
  Pump();
  BitmapFillRect(d->screenBitmap, 0, 0, kW / 2, kH, 0xCC2200);
  BitmapFillRect(d->screenBitmap, kW / 2, 0, kW - kW / 2, kH, 0x0033DD);
  const uint64_t before = SharedSegmentsMade();
  std::vector<std::pair<int, int>> walk;
  for (int k = 1; k <= 20; ++k) walk.emplace_back(kW + 12 * k, kH + 9 * k);
  for (int k = 19; k >= 0; --k) walk.emplace_back(kW + 12 * k, kH + 9 * k);
  for (const auto& [w, h] : walk) {
    ASSERT_EQ(ResizeDisplay(vm, d, w, h, kKeepPosition, kKeepPosition), 0) << w << "x" << h;
    Pump();
    SyncPlayer(d);
    ImagePtr image(XGetImage(dpy(), WindowId(d), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                             AllPlanes, ZPixmap));
    ASSERT_NE(image, nullptr) << w << "x" << h;
    // Each step scales the picture of the step before, so the border
    // wanders; it stays one straight edge.
    int red = 0;
    while (red < w && (XGetPixel(image.get(), red, 0) & 0xFFFFFF) == 0xCC2200) ++red;
    EXPECT_GT(red, 0) << w << "x" << h;
    EXPECT_LT(red, w) << w << "x" << h;
    EXPECT_EQ(CountOther(image.get(), 0, 0, red, h, 0xCC2200), 0) << w << "x" << h;
    EXPECT_EQ(CountOther(image.get(), red, 0, w - red, h, 0x0033DD), 0) << w << "x" << h;
  }
  ExpectPath(d);
  // 40 steps, 20 of them growing: a segment per growing step before.
  if (GetParam()) {
    EXPECT_LE(SharedSegmentsMade() - before, 3u);
  }
}

// The window segment's size through a resize: grown a large step (half as
// much again, at least 256, up to the screen), kept while it fits and is
// not far too big for the window, made again at the window's size when it
// is.
TEST(SharedSegmentSize, GrowsInLargeStepsAndShrinksOnlyWhenFarTooBig) {
  struct Case {
    const char* what;
    SharedSegmentSize have, need, shown, want;
  };
  const SharedSegmentSize screen{1920, 1080};
  const Case cases[] = {
      {"first growing step of 1280x720 takes the screen",
       {1280, 720},
       {1301, 732},
       {1301, 732},
       {1920, 1080}},
      {"a step that fits is served as it is", {1920, 1080}, {1301, 732}, {1301, 732}, {1920, 1080}},
      {"a small rectangle of a big window keeps it", {1920, 1080}, {40, 30}, {1300, 730}, {1920, 1080}},
      {"growing half as much again below the screen", {400, 300}, {420, 310}, {420, 310}, {630, 465}},
      {"a small window grows to the floor", {80, 60}, {92, 69}, {92, 69}, {256, 256}},
      {"one side grows, the other keeps", {1920, 300}, {1920, 320}, {1920, 320}, {1920, 480}},
      {"past the screen: exactly what is needed", {1920, 1080}, {2500, 1200}, {2500, 1200}, {2500, 1200}},
      {"four times the window's pixels and more: the window's size",
       {1920, 1080},
       {200, 150},
       {300, 200},
       {300, 200}},
      {"a small segment is never too big", {500, 500}, {50, 50}, {60, 60}, {500, 500}},
      {"at four times the window it is kept", {1280, 720}, {640, 360}, {640, 360}, {1280, 720}},
  };
  for (const Case& c : cases) {
    const SharedSegmentSize got = NextSharedSegmentSize(c.have, c.need, c.shown, screen);
    EXPECT_EQ(got.width, c.want.width) << c.what;
    EXPECT_EQ(got.height, c.want.height) << c.what;
  }
}

}  // namespace
}  // namespace qz::xtest
