// Display refresh on a private Xvfb server: what SafeBlt draws reaches the
// window through RefreshDisplayRect, BlitToDisplay and XPutImage, and the
// pixels read back with XGetImage equal the back buffer at depth 24 and 16.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <thread>

#include "display/display.h"
#include "display/display_refresh.h"
#include "display/x11/x11_refresh.h"
#include "display/x11/x11_window.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "raster/safeblt.h"
#include "support/xbench_xvfb.h"
#include "support/ref_tools.h"

namespace qz {
namespace {

constexpr int kW = 96, kH = 64;

struct ImageDeleter {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// A window the test makes itself, wrapped in the records the refresh reads.
class WindowBench {
 public:
  bool Open(int depth) {
    xbench::XvfbServer::Options o;
    o.width = 320;
    o.height = 240;
    o.depth = depth;
    if (!server_.Start(o)) return false;
    client_ = std::make_unique<xbench::XClient>(server_.name());
    if (!*client_) return false;
    ::Display* dpy = client_->get();
    const int screen = DefaultScreen(dpy);
    window_.dpy = dpy;
    window_.screen = screen;
    window_.visual = DefaultVisual(dpy, screen);
    window_.depth = DefaultDepth(dpy, screen);
    window_.root = RootWindow(dpy, screen);
    window_.window = XCreateSimpleWindow(dpy, window_.root, 0, 0, kW, kH, 0, 0, 0);
    window_.gc = XCreateGC(dpy, window_.window, 0, nullptr);
    XMapWindow(dpy, window_.window);
    XSync(dpy, False);
    // Viewable before the test draws (half a minute at most).
    const auto viewableBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      XWindowAttributes a{};
      XGetWindowAttributes(dpy, window_.window, &a);
      if (a.map_state == IsViewable) break;
      if (std::chrono::steady_clock::now() >= viewableBy) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    display_ = std::make_unique<Display>();
    display_->width = kW;
    display_->height = kH;
    display_->state = DISPSTATE_OPEN;
    display_->visibility = 1;
    display_->window = &window_;
    window_.owner = display_.get();
    return true;
  }
  ~WindowBench() {
    if (window_.gc != nullptr) XFreeGC(window_.dpy, window_.gc);
  }
  // The window's pixel at (x, y) as the server holds it.
  ImagePtr Read() {
    return ImagePtr(XGetImage(window_.dpy, window_.window, 0, 0, kW, kH, AllPlanes, ZPixmap));
  }
  Display* display() { return display_.get(); }
  DisplayWindow& window() { return window_; }

 private:
  xbench::XvfbServer server_;
  std::unique_ptr<xbench::XClient> client_;
  DisplayWindow window_{};
  std::unique_ptr<Display> display_;
};

// The bitmap's stored pixel, as the window format carries it.
uint32_t Stored(Bitmap* b, int x, int y) {
  PixelLock l{};
  if (BitmapLock(b, 0, &l) == 0) return 0xDEADBEEF;
  uint32_t v = l.bytesPerPixel == 4 ? static_cast<const uint32_t*>(l.pixels)[y * l.rowLength + x] & 0xFFFFFF
                                    : static_cast<const uint16_t*>(l.pixels)[y * l.rowLength + x];
  BitmapUnlock(&l);
  return v;
}

int CountDifferences(XImage* image, Bitmap* b, int x0, int y0, int w, int h) {
  int bad = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      uint32_t px = static_cast<uint32_t>(XGetPixel(image, x, y));
      if (b->width > 0 && GetPixelFormatBytes(GetGlobalPixelFormat()) == 4) px &= 0xFFFFFF;
      if (px != Stored(b, x, y)) ++bad;
    }
  return bad;
}

class RefreshWindowTest : public ::testing::TestWithParam<int> {};

TEST_P(RefreshWindowTest, WindowPixelsEqualTheBackBuffer) {
  QZ_REQUIRE_TOOLS("Xvfb");
  const int depth = GetParam();
  WindowBench bench;
  ASSERT_TRUE(bench.Open(depth));
  ASSERT_EQ(bench.window().depth, depth);
  const int32_t saved = GetGlobalPixelFormat();
  SetGlobalPixelFormat(depth == 16 ? PIXFMT_RGB565 : PIXFMT_BGRA32);

  Bitmap* screen = BitmapNew(kW, kH, 0, nullptr);
  Bitmap* source = BitmapNew(kW, kH, 0, nullptr);
  ASSERT_NE(screen, nullptr);
  BitmapFillRect(screen, 0, 0, kW, kH, 0x000000);
  uint32_t s = 7;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      s = s * 1103515245u + 12345u;
      BitmapWritePixel(source, x, y, (s >> 8) & 0xFFFFFF, 0);
    }
  bench.display()->screenBitmap = screen;
  DrawOutput output{OBJ_DISPLAY, bench.display(), nullptr, nullptr};
  CurrentDrawState() = DrawState{};
  CurrentDrawState().output = &output;
  InstallDisplayRefresh();

  // The whole frame.
  SafeBlt(nullptr, source, 0, 0, nullptr, 0, 0, kW, kH, kW, kH, kW, kH, SBF_SCREENBITMAP, nullptr, nullptr,
          nullptr);
  auto image = bench.Read();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(CountDifferences(image.get(), screen, 0, 0, kW, kH), 0);

  // While refreshes are held the bitmap changes and the window does not.
  HoldRefresh(bench.display());
  BitmapFillRect(source, 0, 0, 20, 20, 0xFFFFFF);
  SafeBlt(nullptr, source, 0, 0, nullptr, 10, 10, 20, 20, kW, kH, kW, kH, SBF_SCREENBITMAP, nullptr, nullptr,
          nullptr);
  EXPECT_EQ(Stored(screen, 10, 10), Stored(source, 0, 0));
  auto held = bench.Read();
  EXPECT_NE(static_cast<uint32_t>(XGetPixel(held.get(), 10, 10)) & (depth == 16 ? 0xFFFF : 0xFFFFFF),
            Stored(screen, 10, 10));
  EXPECT_EQ(CountDifferences(held.get(), screen, 30, 30, kW - 30, kH - 30), 0);
  // Released, a redraw of the rectangle shows it; the rest stays as it was.
  ReleaseRefresh(bench.display());
  RedrawDisplayRect(nullptr, 10, 10, bench.display(), 10, 10, 20, 20);
  auto shown = bench.Read();
  EXPECT_EQ(CountDifferences(shown.get(), screen, 0, 0, kW, kH), 0);

  CurrentDrawState() = DrawState{};
  SetSafeBltDisplay(SafeBltDisplay{});
  BitmapFree(screen);
  BitmapFree(source);
  SetGlobalPixelFormat(saved);
}

INSTANTIATE_TEST_SUITE_P(Depths, RefreshWindowTest, ::testing::Values(24, 16));

TEST(RefreshWindow, NothingReachesAHiddenOrMovingWindow) {
  QZ_REQUIRE_TOOLS("Xvfb");
  WindowBench bench;
  ASSERT_TRUE(bench.Open(24));
  const int32_t saved = GetGlobalPixelFormat();
  SetGlobalPixelFormat(PIXFMT_BGRA32);
  Bitmap* white = BitmapNew(kW, kH, 0, nullptr);
  BitmapFillRect(white, 0, 0, kW, kH, 0xFFFFFF);
  bench.display()->visibility = 2;
  PutRectToWindow(white, 0, 0, bench.display(), 0, 0, kW, kH, 0);
  bench.display()->visibility = 1;
  bench.window().moving = 1;
  PutRectToWindow(white, 0, 0, bench.display(), 0, 0, kW, kH, 0);
  bench.window().moving = 0;
  auto image = bench.Read();
  EXPECT_EQ(XGetPixel(image.get(), 5, 5) & 0xFFFFFF, 0u);
  // A rectangle reaching past the bitmap is cut to it.
  PutRectToWindow(white, kW - 4, kH - 4, bench.display(), 0, 0, 50, 50, 0);
  auto cut = bench.Read();
  EXPECT_EQ(XGetPixel(cut.get(), 3, 3) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(XGetPixel(cut.get(), 4, 4) & 0xFFFFFF, 0u);
  BitmapFree(white);
  SetGlobalPixelFormat(saved);
}

// A bitmap in another layout than its window (made before the screen was
// known, or for another screen than the one bitmaps follow) reaches the
// window converted; the window's own drawing packs its colour too.
TEST(RefreshWindow, ABitmapOfAnotherLayoutIsConverted) {
  QZ_REQUIRE_TOOLS("Xvfb");
  struct Case {
    int depth;
    int32_t bitmapFormat;
    uint32_t want[3];  // 0x123456, 0xFEDCBA and 0x11AA-as-drawn on the window
  } cases[] = {
      {16, PIXFMT_BGRA32, {0x11AA, 0xFEF7, 0x11AA}},
      {24, PIXFMT_RGB565, {0x103450, 0xF8DCB8, 0x123456}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    WindowBench bench;
    ASSERT_TRUE(bench.Open(c.depth));
    const int32_t saved = GetGlobalPixelFormat();
    SetGlobalPixelFormat(c.bitmapFormat);
    Bitmap* b = BitmapNew(kW, kH, 0, nullptr);
    ASSERT_NE(b, nullptr);
    BitmapFillRect(b, 0, 0, kW, kH, 0x123456);
    BitmapFillRect(b, 12, 6, 4, 4, 0xFEDCBA);
    // A part of it, at another place: the rows are read from (8, 4).
    PutRectToWindow(b, 8, 4, bench.display(), 30, 20, 20, 10, 0);
    FillWindowRect(bench.display(), 0, 0, 4, 4, 0x123456);
    auto image = bench.Read();
    ASSERT_NE(image, nullptr);
    const uint32_t mask = c.depth == 16 ? 0xFFFF : 0xFFFFFF;
    auto at = [&](int x, int y) { return static_cast<uint32_t>(XGetPixel(image.get(), x, y)) & mask; };
    for (int y = 20; y < 30; ++y)
      for (int x = 30; x < 50; ++x) {
        const bool square = x >= 34 && x < 38 && y >= 22 && y < 26;
        EXPECT_EQ(at(x, y), c.want[square ? 1 : 0]) << x << "," << y;
      }
    EXPECT_EQ(at(50, 20), 0u) << "nothing beyond the rectangle";
    EXPECT_EQ(at(2, 2), c.want[2]);
    BitmapFree(b);
    SetGlobalPixelFormat(saved);
  }
}

TEST(RefreshPremultiply, ColourBytesScaleByTheWindowAlpha) {
  const uint32_t src[] = {0x00FF0000u, 0xFFFFFFFFu, 0x12345678u, 0x00808080u, 0x00FFFFFFu};
  const uint8_t alpha[] = {0x80, 0xFF, 0x00, 0x80, 0x01};
  uint32_t out[5] = {};
  PremultiplyRow(src, alpha, out, 5);
  EXPECT_EQ(out[0], 0x80800000u);
  EXPECT_EQ(out[1], 0xFFFFFFFFu);
  EXPECT_EQ(out[2], 0x00000000u);
  EXPECT_EQ(out[3], 0x80404040u);  // 128 * 128 / 255 = 64, rounded down
  EXPECT_EQ(out[4], 0x01010101u);
}

}  // namespace
}  // namespace qz
