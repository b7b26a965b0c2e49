// Refreshes of a display opened through the display library: what SafeBlt
// draws into its back buffer, and what another thread queues for the event
// pump, reaches the window on the server.
#include "x11window_fixture.h"  // gtest before Xlib's macros

#include <memory>
#include <string>

#include "base/memory.h"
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

}  // namespace
}  // namespace qz::xtest
