/*
 * Checks custom mouse pointers by asking the X server which cursor image it shows. The first test
 * creates a pointer through the backend's operations, puts it on a window, then hides, shows,
 * moves and replaces it. The second sets one native pointer on windows of two servers and counts
 * the nodes its list grows to. Both skip when libXcursor is missing.
 */
#include "x11window_fixture.h"  // gtest before Xlib's macros

#include <X11/extensions/Xfixes.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "base/error_codes.h"
#include "display/display_backend.h"
#include "display/x11/x11_pointer.h"

namespace qz::xtest {
namespace {

using PointerTest = XDisplayTest;

struct CursorShot {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  unsigned long first = 0;
  bool invisible = false;
};

// Syncs the player's connection before the test's own, so the image read back already reflects the
// last pointer call. `invisible` holds only if no pixel has a non-zero alpha byte; when the server
// gives no image, the zeroed shot comes back with `invisible` false.
CursorShot Shot(::Display* dpy, Display* shown) {
  CursorShot s;
  XSync(WindowOf(shown)->dpy, False);  // the player's requests first
  XSync(dpy, False);
  XFixesCursorImage* img = XFixesGetCursorImage(dpy);
  if (!img) return s;
  s.width = img->width;
  s.height = img->height;
  s.xhot = img->xhot;
  s.yhot = img->yhot;
  // XFixes stores each 32-bit ARGB pixel in an unsigned long, which can be wider, so the extra
  // bits are masked off.
  s.first = img->pixels[0] & 0xFFFFFFFFul;
  s.invisible = true;
  for (int i = 0; i < img->width * img->height; ++i) {
    if (img->pixels[i] & 0xFF000000ul) s.invisible = false;
  }
  XFree(img);
  return s;
}

TEST_F(PointerTest, CustomPointerHideShowAndMove) {
  if (!OptLibHandle(OptLib::Xcursor)) GTEST_SKIP() << "libXcursor is not installed";
  QZ_REQUIRE_TOOLS("xdotool");
  Display* d = Open(1, [](Display* r) {
    r->x = 100;
    r->y = 100;
  });
  std::vector<uint32_t> pixels(12 * 10, 0xFFFF0000u);
  void* pointer = Backend().ops.CreatePointer(pixels.data(), 12, 10, 3, 4, 0);
  ASSERT_NE(pointer, nullptr);
  Backend().ops.SetPointer(d->window, 2, pointer);
  client->MovePointer(150, 150);
  CursorShot custom = Shot(dpy(), d);
  EXPECT_EQ(custom.width, 12);
  EXPECT_EQ(custom.height, 10);
  EXPECT_EQ(custom.xhot, 3);
  EXPECT_EQ(custom.yhot, 4);
  EXPECT_EQ(custom.first, 0xFFFF0000ul);

  Backend().ops.ShowHidePointer(d->window, 0);
  EXPECT_TRUE(Shot(dpy(), d).invisible);
  Backend().ops.ShowHidePointer(d->window, 1);
  CursorShot back = Shot(dpy(), d);
  EXPECT_EQ(back.width, 12);  // the custom pointer, not the default one
  EXPECT_EQ(back.first, 0xFFFF0000ul);

  // Window coordinates: with the window placed at 100,100, the position 30,40 must read back as
  // 130,140 on the root.
  Backend().ops.MovePointer(d->window, 30, 40);
  XSync(dpy(), False);
  std::string location;
  test::RunTool({"env", "DISPLAY=" + server.name(), "xdotool", "getmouselocation", "--shell"}, &location);
  int x = -1, y = -1;
  std::istringstream lines(location);
  for (std::string line; std::getline(lines, line);) {
    // A line that does not match leaves the variable alone, so a missing coordinate stays -1 and
    // fails below.
    std::sscanf(line.c_str(), "X=%d", &x);
    std::sscanf(line.c_str(), "Y=%d", &y);
  }
  EXPECT_EQ(x, 130);
  EXPECT_EQ(y, 140);

  Backend().ops.SetPointer(d->window, 0, nullptr);  // the default pointer
  EXPECT_NE(Shot(dpy(), d).first, 0xFFFF0000ul);
  Backend().ops.FreePointer(pointer);
}

TEST_F(PointerTest, OnePointerOnTwoConnectionsMakesTwoCursors) {
  if (!OptLibHandle(OptLib::Xcursor)) GTEST_SKIP() << "libXcursor is not installed";
  xbench::XvfbServer second;
  ASSERT_TRUE(second.Start()) << second.error();
  Display* a = Open(1);
  Display* b =
      Open(2, [&](Display* r) { std::snprintf(r->xserver, sizeof r->xserver, "%s", second.name().c_str()); });
  ASSERT_NE(WindowOf(a)->connection, WindowOf(b)->connection);
  uint32_t px[4] = {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};
  NativePointer* p = nullptr;
  ASSERT_EQ(CreateNativePointer(px, 2, 2, 0, 0, &p), 0);
  SetNativePointer(WindowOf(a), p, 2);
  SetNativePointer(WindowOf(b), p, 2);
  SetNativePointer(WindowOf(a), p, 2);  // reuses the first connection's cursor
  int nodes = 0;
  for (NativePointer* n = p; n; n = n->next) ++nodes;
  EXPECT_EQ(nodes, 3);  // the image and one cursor per connection
  // `second` is destroyed when the test body ends, before the fixture's TearDown, so its window is
  // closed here.
  ASSERT_EQ(CloseDisplayWindow(vm, b), 0);
  FreeNativePointer(p);
}

}  // namespace
}  // namespace qz::xtest
