// The window of a display rebuilt from the blits the fake display adapter
// receives (its onBlit callback): each blit's source pixels, colour only,
// land at its destination; fills (its onFill callback) land too. Blits that
// ask the adapter to scale are counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quazelite_plugin.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"

namespace qz::test {

struct WindowPixels {
  WindowPixels(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}

  void Take(const QzAdapterBlit& b) {
    if (b.scaleWidth != 0 || b.scaleHeight != 0) ++scaledBlits;
    auto* source = static_cast<Bitmap*>(b.source);
    for (int32_t y = 0; y < b.height; ++y)
      for (int32_t x = 0; x < b.width; ++x) {
        const int32_t wx = b.dstX + x, wy = b.dstY + y;
        if (wx < 0 || wy < 0 || wx >= width || wy >= height) continue;
        pixels[static_cast<std::size_t>(wy) * width + wx] =
            BitmapReadPixel(source, b.srcX + x, b.srcY + y, 0) & 0xFFFFFF;
      }
  }
  // A RectFill the adapter receives (its onFill callback).
  void Fill(int32_t x0, int32_t y0, int32_t w, int32_t h, uint32_t color) {
    for (int32_t y = y0; y < y0 + h; ++y)
      for (int32_t x = x0; x < x0 + w; ++x)
        if (x >= 0 && y >= 0 && x < width && y < height)
          pixels[static_cast<std::size_t>(y) * width + x] = color & 0xFFFFFF;
  }
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // The pixels of a rectangle, row by row.
  std::vector<uint32_t> Rect(int32_t x, int32_t y, int32_t w, int32_t h) const {
    std::vector<uint32_t> v;
    for (int32_t j = y; j < y + h; ++j)
      for (int32_t i = x; i < x + w; ++i) v.push_back(At(i, j));
    return v;
  }

  int32_t width, height;
  std::vector<uint32_t> pixels;
  int scaledBlits = 0;
};

}  // namespace qz::test
