// A window of the given size on a private Xvfb server of the given depth
// (24, or 16 for RGB565), shown through the display refresh from a filled
// back buffer in the screen's layout: the scene of the refresh benchmarks.
#pragma once

#include <X11/Xlib.h>

#include <memory>

#include "display/display.h"
#include "display/x11/x11_refresh.h"
#include "display/x11/x11_window.h"
#include "platform/x11/screen_connection.h"
#include "platform/x11/x_errors.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "support/xbench_xvfb.h"

namespace qz::bench {

struct RefreshScene {
  xbench::XvfbServer server;
  std::unique_ptr<xbench::XClient> client;
  ScreenConnection connection{};  // what the refresh learns of the server (MIT-SHM)
  DisplayWindow window{};
  std::unique_ptr<qz::Display> display = std::make_unique<qz::Display>();
  Bitmap* frame = nullptr;
  int w, h;
  bool ok = false;

  RefreshScene(int width, int height, int depth = 24) : w(width), h(height) {
    xbench::XvfbServer::Options o;
    o.width = 1920;
    o.height = 1080;
    o.depth = depth;
    if (!xbench::HaveXvfb() || !server.Start(o)) return;
    client = std::make_unique<xbench::XClient>(server.name());
    if (!*client) return;
    ::Display* dpy = client->get();
    const int screen = DefaultScreen(dpy);
    InstallXErrorHandlers();
    connection.display = dpy;
    window.connection = &connection;
    window.dpy = dpy;
    window.visual = DefaultVisual(dpy, screen);
    window.depth = DefaultDepth(dpy, screen);
    window.window = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(w),
                                        static_cast<unsigned>(h), 0, 0, 0);
    window.gc = XCreateGC(dpy, window.window, 0, nullptr);
    XMapWindow(dpy, window.window);
    XSync(dpy, False);
    display->width = w;
    display->height = h;
    display->state = DISPSTATE_OPEN;
    display->visibility = 1;
    display->window = &window;
    window.owner = display.get();
    SetGlobalPixelFormat(depth == 16 ? PIXFMT_RGB565 : PIXFMT_BGRA32);
    frame = BitmapNew(w, h, 0, nullptr);
    BitmapFillRect(frame, 0, 0, w, h, 0x336699);
    ok = frame != nullptr;
  }
  ~RefreshScene() {
    if (frame != nullptr) BitmapFree(frame);
    if (window.dpy != nullptr) ReleaseWindowSharedImage(&window);
    if (window.gc != nullptr) XFreeGC(window.dpy, window.gc);
  }
};

}  // namespace qz::bench
