// X test bench: the anchor of the window benchmarks, an image put from
// client memory into a plain window of a private server on a connection of
// its own, each put waited for. Header only: the programs that use it link
// Xlib themselves.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qz::xbench {

class BareWindowPut {
 public:
  // A mapped window of windowWidth x windowHeight and an image of
  // width x height filled with `color`.
  BareWindowPut(const std::string& server, int windowWidth, int windowHeight, int width, int height,
                uint32_t color)
      : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, color) {
    dpy_ = XOpenDisplay(server.c_str());
    if (dpy_ == nullptr) return;
    const int screen = DefaultScreen(dpy_);
    window_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, static_cast<unsigned>(windowWidth),
                                  static_cast<unsigned>(windowHeight), 0, 0, 0);
    XMapWindow(dpy_, window_);
    gc_ = XCreateGC(dpy_, window_, 0, nullptr);
    image_ =
        XCreateImage(dpy_, DefaultVisual(dpy_, screen), static_cast<unsigned>(DefaultDepth(dpy_, screen)),
                     ZPixmap, 0, reinterpret_cast<char*>(pixels_.data()), static_cast<unsigned>(width),
                     static_cast<unsigned>(height), 32, 0);
    XSync(dpy_, False);
  }
  ~BareWindowPut() {
    if (dpy_ == nullptr) return;
    if (image_ != nullptr) {
      image_->data = nullptr;  // the pixels are the vector's
      XDestroyImage(image_);
    }
    XFreeGC(dpy_, gc_);
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }
  BareWindowPut(const BareWindowPut&) = delete;
  BareWindowPut& operator=(const BareWindowPut&) = delete;

  bool ok() const { return image_ != nullptr; }
  // The whole image at (x, y), waited for.
  void Put(int x, int y) {
    XPutImage(dpy_, window_, gc_, image_, 0, 0, x, y, static_cast<unsigned>(width_),
              static_cast<unsigned>(height_));
    XSync(dpy_, False);
  }

 private:
  int width_, height_;
  std::vector<uint32_t> pixels_;
  ::Display* dpy_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  XImage* image_ = nullptr;
};

}  // namespace qz::xbench
