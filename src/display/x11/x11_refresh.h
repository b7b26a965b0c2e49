// The built-in window side of a display refresh: a rectangle of a bitmap put
// to the display's X window, premultiplied by the window's alpha for an
// alpha-transparent display. Where the server offers MIT-SHM and shares
// memory with us, large rectangles go through one shared segment per window
// (XShmPutImage: the pixels are copied once in memory instead of written
// down the socket); everything else, and every server without the extension
// or on another machine, takes XPutImage.
#pragma once

#include <cstdint>

namespace qz {

struct Bitmap;
struct Display;

// The planes of an alpha-transparent display: the window's alpha and the
// colour bitmap of its size that receives the premultiplied image. The
// window code registers them when it opens such a window; null removes them.
void SetWindowAlphaPlanes(const Display* display, Bitmap* alpha, Bitmap* premultiplied);

// Writes `count` pixels of pixel format 10 (0xAARRGGBB words) premultiplied
// by the alpha bytes: each colour byte times alpha / 255, rounded down, and
// the alpha byte the alpha.
void PremultiplyRow(const uint32_t* src, const uint8_t* alpha, uint32_t* dst, int32_t count);

// Shows (sx, sy, w, h) of the bitmap at (dx, dy) of the display's window,
// when the window is shown and neither moving nor sizing. The flags word
// (0x20: the source carries no separate alpha) is passed through unchanged.
void PutRectToWindow(Bitmap* bitmap, int32_t sx, int32_t sy, Display* display, int32_t dx, int32_t dy,
                     int32_t w, int32_t h, uint32_t flags);

// Frees the window's shared segment (the window is closing).
struct DisplayWindow;
void ReleaseWindowSharedImage(DisplayWindow* window);

// The size of a window's shared segment. A segment outlives a resize: a
// window that grows takes a segment a large step bigger than it needs (half
// as much again per side, at least kSharedGrowFloor, up to the screen), one
// that fits is reused, and one far bigger than the window shows (more than
// four times its pixels, and more than kSharedKeepPixels) is made again at
// the window's size. `have` is the segment's size (0 x 0: none yet), `need`
// the rectangle to put, `shown` the window's size (at least `need`),
// `screen` the screen's.
struct SharedSegmentSize {
  int32_t width, height;
};
constexpr int32_t kSharedGrowFloor = 256;
constexpr int64_t kSharedKeepPixels = 512 * 512;
SharedSegmentSize NextSharedSegmentSize(SharedSegmentSize have, SharedSegmentSize need,
                                        SharedSegmentSize shown, SharedSegmentSize screen);

// Switches the shared-memory path on (the default) or off for later
// refreshes; off frees nothing until windows close.
void SetSharedMemoryRefresh(bool enabled);

// How many window segments have been made since the process started.
uint64_t SharedSegmentsMade();

}  // namespace qz
