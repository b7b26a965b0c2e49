// qzxpixels WINDOW X Y WIDTH HEIGHT: prints the raw pixel values of a
// rectangle of the X window WINDOW (decimal or 0x hex) on the X server named
// by DISPLAY, as the server holds them: on a 16-bit screen the 16-bit words
// of the visual, on a 24-bit one the 0x00RRGGBB words. The first line is
// "depth D"; then one line per row, each value as 0x and four hex digits
// (depth 16 and below) or six (deeper). Exits 2 on a usage or connection
// error, 3 when the rectangle cannot be read (a window that is gone or a
// rectangle outside it).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool g_failed = false;
int Remember(Display*, XErrorEvent*) {
  g_failed = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: qzxpixels WINDOW X Y WIDTH HEIGHT\n");
    return 2;
  }
  const Window window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const int width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  if (window == 0 || width < 1 || height < 1) {
    std::fprintf(stderr, "qzxpixels: bad window or rectangle\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "qzxpixels: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(Remember);
  XWindowAttributes attributes{};
  XImage* image = nullptr;
  if (XGetWindowAttributes(dpy, window, &attributes))
    image = XGetImage(dpy, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                      AllPlanes, ZPixmap);
  XSync(dpy, False);
  if (image == nullptr || g_failed) {
    std::fprintf(stderr, "qzxpixels: cannot read the rectangle\n");
    XCloseDisplay(dpy);
    return 3;
  }
  const int digits = attributes.depth <= 16 ? 4 : 6;
  std::printf("depth %d\n", attributes.depth);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col)
      std::printf("%s0x%0*lX", col ? " " : "", digits,
                  XGetPixel(image, col, row) & (digits == 4 ? 0xFFFF : 0xFFFFFF));
    std::printf("\n");
  }
  XDestroyImage(image);
  XCloseDisplay(dpy);
  return 0;
}
