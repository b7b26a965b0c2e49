// The pixel format of bitmaps follows the screen: a 16-bit RGB565 server
// makes every bitmap RGB565, a later screen of another layout is refused,
// and a screen grab widens or packs the server's pixels into the bitmap's
// layout whichever the two are.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/monitors.h"
#include "display/x11/x11_window.h"
#include "platform/linux/files.h"
#include "platform/x11/platform_globals.h"
#include "platform/x11/screen_connection.h"
#include "platform/x11/x_errors.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "support/ref_tools.h"
#include "support/xbench_xvfb.h"

namespace qz {
namespace {

class ScreenFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    QZ_REQUIRE_TOOLS("Xvfb");
    InstallXErrorHandlers();
    g_platform.noPointerWatch = true;
    savedFormat_ = GetGlobalPixelFormat();
    SetGlobalPixelFormat(-1);
    g_platform.bitmapPixelFormat = -1;
  }
  void TearDown() override {
    CloseScreenConnections();
    SetPixelFormatSource(nullptr);
    SetGlobalPixelFormat(savedFormat_);
    g_platform.bitmapPixelFormat = -1;
    g_platform.noPointerWatch = false;
    if (const char* d = savedDisplay_.empty() ? nullptr : savedDisplay_.c_str())
      setenv("DISPLAY", d, 1);
    else
      unsetenv("DISPLAY");
  }
  bool Start(xbench::XvfbServer* server, int depth) {
    xbench::XvfbServer::Options o;
    o.width = 64;
    o.height = 48;
    o.depth = depth;
    return server->Start(o);
  }
  void UseDefaultDisplay(const std::string& name) {
    if (const char* d = std::getenv("DISPLAY")) savedDisplay_ = d;
    setenv("DISPLAY", name.c_str(), 1);
  }
  int32_t savedFormat_ = -1;
  std::string savedDisplay_;
};

int32_t FormatOf(Bitmap* b) { return static_cast<int32_t>(BitmapGetAttr(b, BMATTR_FORMAT)); }

TEST_F(ScreenFormat, TheFirstBitmapTakesTheLayoutOfTheDefaultScreen) {
  xbench::XvfbServer server;
  ASSERT_TRUE(Start(&server, 16)) << server.error();
  UseDefaultDisplay(server.name());
  SetPixelFormatSource(NativeScreenPixelFormat);
  Bitmap* first = BitmapNew(5, 3, 0, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FormatOf(first), PIXFMT_RGB565);
  EXPECT_EQ(BitmapGetAttr(first, BMATTR_PITCH), 16) << "8 pixels of 2 bytes";
  EXPECT_EQ(ScreenDepth(), 16);
  EXPECT_EQ(g_platform.bitmapPixelFormat, PIXFMT_RGB565) << "later screens must match";
  BitmapFree(first);
}

TEST_F(ScreenFormat, TheSourceIsAskedOnceAndOnlyWhileTheFormatIsUnset) {
  static int asked;
  asked = 0;
  SetPixelFormatSource([]() -> int32_t {
    ++asked;
    return PIXFMT_RGB565;
  });
  SetGlobalPixelFormat(PIXFMT_BGRA32);  // as an adapter's install does
  Bitmap* b = BitmapNew(4, 4, 0, nullptr);
  EXPECT_EQ(FormatOf(b), PIXFMT_BGRA32);
  EXPECT_EQ(asked, 0);
  BitmapFree(b);
  SetGlobalPixelFormat(-1);
  EXPECT_EQ(ScreenDepth(), 16);
  EXPECT_EQ(EffectivePixelFormat(), PIXFMT_RGB565);
  EXPECT_EQ(asked, 1);
  // No screen to ask (no X server): 10, and it is not asked again.
  SetGlobalPixelFormat(-1);
  SetPixelFormatSource([]() -> int32_t {
    ++asked;
    return -1;
  });
  EXPECT_EQ(EffectivePixelFormat(), PIXFMT_BGRA32);
  EXPECT_EQ(EffectivePixelFormat(), PIXFMT_BGRA32);
  EXPECT_EQ(ScreenDepth(), 32);
  EXPECT_EQ(asked, 2);
}

TEST_F(ScreenFormat, AnUnreachableScreenLeavesTheFormatUnsetAndNamesNoDetail) {
  static std::string detail;
  detail.clear();
  SetErrorDetailSink([](const char* text) { detail = text; });
  UseDefaultDisplay(":65000");  // no server there
  SetPixelFormatSource(NativeScreenPixelFormat);
  EXPECT_EQ(EffectivePixelFormat(), PIXFMT_BGRA32);
  EXPECT_EQ(GetGlobalPixelFormat(), -1);
  EXPECT_EQ(FirstScreenConnection(), nullptr);
  EXPECT_EQ(detail, "") << "a probe, not an error of the script's";
  // The display that then opens there names the server it tried.
  ScreenConnection* sc = nullptr;
  EXPECT_EQ(OpenScreenConnection(nullptr, &sc), ERR_XDISPLAY);
  EXPECT_EQ(detail, ":65000");
  SetErrorDetailSink(nullptr);
}

TEST_F(ScreenFormat, AScreenOfAnotherLayoutIsRefused) {
  xbench::XvfbServer sixteen, deep;
  ASSERT_TRUE(Start(&sixteen, 16)) << sixteen.error();
  ASSERT_TRUE(Start(&deep, 24)) << deep.error();
  Display d{};
  std::snprintf(d.xserver, sizeof d.xserver, "%s", sixteen.name().c_str());
  ASSERT_EQ(GetNativePixelFormat(&d), 0);
  EXPECT_EQ(GetGlobalPixelFormat(), PIXFMT_RGB565);
  ScreenConnection* sc = nullptr;
  EXPECT_EQ(OpenScreenConnection(deep.name().c_str(), &sc), ERR_PIXELFORMAT);
  EXPECT_EQ(OpenScreenConnection(deep.name().c_str(), &sc), ERR_PIXELFORMAT) << "and again";
  // The same screen again is fine; the format, once set, stays.
  EXPECT_EQ(OpenScreenConnection(sixteen.name().c_str(), &sc), 0);
  std::snprintf(d.xserver, sizeof d.xserver, "%s", deep.name().c_str());
  GetNativePixelFormat(&d);
  EXPECT_EQ(GetGlobalPixelFormat(), PIXFMT_RGB565);
}

// A screen whose pixels have none of the known layouts (8-bit pseudo
// colour, 15-bit) is refused at every open, also after the format source
// (the first bitmap) asked it: the windows there could not show bitmaps.
TEST_F(ScreenFormat, AScreenOfAnUnknownLayoutStaysRefused) {
  for (int depth : {8, 15}) {
    SCOPED_TRACE(depth);
    xbench::XvfbServer server;
    ASSERT_TRUE(Start(&server, depth)) << server.error();
    UseDefaultDisplay(server.name());
    SetGlobalPixelFormat(-1);
    SetPixelFormatSource(NativeScreenPixelFormat);
    EXPECT_EQ(EffectivePixelFormat(), PIXFMT_BGRA32);
    ScreenConnection* sc = nullptr;
    EXPECT_EQ(OpenScreenConnection(nullptr, &sc), ERR_PIXELFORMAT);
    EXPECT_EQ(OpenScreenConnection(nullptr, &sc), ERR_PIXELFORMAT);
    CloseScreenConnections();
  }
}

// Grabs of a 16-bit screen showing 0x11AA and 0xFEF7, and of a 24-bit one
// showing 0x123456 and 0xFEDCBA, into bitmaps of either layout.
TEST_F(ScreenFormat, GrabsConvertBetweenTheScreenAndTheBitmap) {
  struct Case {
    int depth;
    int32_t bitmapFormat;
    uint32_t want[2];  // the bitmap's stored pixels
  } cases[] = {
      {16, PIXFMT_RGB565, {0x11AA, 0xFEF7}},
      {16, PIXFMT_BGRA32, {0x103450, 0xF8DCB8}},  // each field widened, low bits 0
      {24, PIXFMT_BGRA32, {0x123456, 0xFEDCBA}},
      {24, PIXFMT_RGB565, {0x11AA, 0xFEF7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " into " << c.bitmapFormat);
    xbench::XvfbServer server;
    ASSERT_TRUE(Start(&server, c.depth)) << server.error();
    xbench::XClient client(server.name());
    ASSERT_TRUE(client);
    ::Display* dpy = client.get();
    const Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    const unsigned long left = c.depth == 16 ? 0x11AA : 0x123456, right = c.depth == 16 ? 0xFEF7 : 0xFEDCBA;
    XSetForeground(dpy, gc, left);
    XFillRectangle(dpy, root, gc, 0, 0, 8, 4);
    XSetForeground(dpy, gc, right);
    XFillRectangle(dpy, root, gc, 8, 0, 8, 4);
    XFreeGC(dpy, gc);
    XSync(dpy, False);

    SetGlobalPixelFormat(c.bitmapFormat);
    g_platform.bitmapPixelFormat = -1;
    ScreenConnection* sc = nullptr;
    ASSERT_EQ(OpenScreenConnection(server.name().c_str(), &sc), 0);
    Bitmap* grab = GrabNativeScreen(sc, 4, 1, 9, 2);
    ASSERT_NE(grab, nullptr);
    PixelLock l{};
    ASSERT_NE(BitmapLock(grab, 0, &l), 0);
    EXPECT_EQ(l.format, c.bitmapFormat);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 9; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, static_cast<const uint8_t*>(l.pixels) + (y * l.rowLength + x) * l.bytesPerPixel,
                    static_cast<size_t>(l.bytesPerPixel));
        if (l.bytesPerPixel == 4) v &= 0xFFFFFF;
        EXPECT_EQ(v, c.want[x < 4 ? 0 : 1]) << x << "," << y;
      }
    BitmapUnlock(&l);
    BitmapFree(grab);
    CloseScreenConnections();
  }
}

}  // namespace
}  // namespace qz
